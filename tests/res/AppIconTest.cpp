#include "res/ResourceIds.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPoint>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <tuple>

namespace {

// QIcon needs a QGuiApplication; one for the whole program.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "res_test";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] const auto* const GUI_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

QByteArray IconBytes() {
  QFile file(QString::fromLatin1(res::APP_ICON_PATH));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::uint32_t Le(const QByteArray& bytes, qsizetype at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

// 64: the 32 x 32 icon on a screen of twice the scale.
constexpr int SIZES[] = {64, 48, 32, 16};
constexpr int DEPTHS[] = {4, 8, 24};

TEST(AppIcon, NumberAndPath) {
  EXPECT_EQ(res::IDI_APP_ICON, 128);
  EXPECT_STREQ(res::APP_ICON_PATH, ":/res/icons/128.ico");
}

// Each directory entry points at a BMP-style image: a BITMAPINFOHEADER of
// twice the height (colour bits, then the AND mask), with the entry's depth.
TEST(AppIcon, DirectoryHoldsTwelveClassicImages) {
  const QByteArray bytes = IconBytes();
  ASSERT_GE(bytes.size(), 6);
  EXPECT_EQ(Le(bytes, 0, 2), 0u);
  EXPECT_EQ(Le(bytes, 2, 2), 1u);  // icon, not cursor
  ASSERT_EQ(Le(bytes, 4, 2), 12u);
  ASSERT_GE(bytes.size(), 6 + 12 * 16);

  std::set<std::tuple<int, int, int>> images;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const qsizetype entry = 6 + 16 * i;
    const int width = static_cast<int>(Le(bytes, entry, 1));
    const int height = static_cast<int>(Le(bytes, entry + 1, 1));
    const int bits = static_cast<int>(Le(bytes, entry + 6, 2));
    const std::uint32_t size = Le(bytes, entry + 8, 4);
    const std::uint32_t offset = Le(bytes, entry + 12, 4);
    EXPECT_EQ(Le(bytes, entry + 2, 1), bits == 4 ? 16u : 0u);  // palette size
    EXPECT_EQ(Le(bytes, entry + 4, 2), 1u);                    // planes
    images.insert({width, height, bits});

    ASSERT_LE(static_cast<qsizetype>(offset) + size, bytes.size());
    EXPECT_EQ(Le(bytes, offset, 4), 40u);
    EXPECT_EQ(Le(bytes, offset + 4, 4), static_cast<std::uint32_t>(width));
    EXPECT_EQ(Le(bytes, offset + 8, 4), static_cast<std::uint32_t>(2 * height));
    EXPECT_EQ(Le(bytes, offset + 14, 2), static_cast<std::uint32_t>(bits));
    EXPECT_EQ(Le(bytes, offset + 16, 4), 0u);  // uncompressed
    const std::uint32_t palette = bits == 24 ? 0 : 4u << bits;
    const std::uint32_t colourStride = (width * bits + 31) / 32 * 4;
    const std::uint32_t maskStride = (width + 31) / 32 * 4;
    EXPECT_EQ(size, 40 + palette + (colourStride + maskStride) * height);
    // The tile fills the square: every AND-mask bit is 0, opaque.
    const QByteArray mask = bytes.mid(offset + size - maskStride * height, maskStride * height);
    EXPECT_EQ(mask.count('\0'), mask.size());
  }
  std::set<std::tuple<int, int, int>> expected;
  for (int s : SIZES) {
    for (int d : DEPTHS) expected.insert({s, s, d});
  }
  EXPECT_EQ(images, expected);
}

bool Greyish(QRgb c) {
  return std::abs(qRed(c) - qGreen(c)) < 32 && std::abs(qGreen(c) - qBlue(c)) < 32 && qRed(c) > 64;
}
bool GreenMost(QRgb c) { return qGreen(c) > 2 * qRed(c) + 32 && qGreen(c) > 2 * qBlue(c) + 32; }
bool BlueMost(QRgb c) { return qBlue(c) > 2 * qRed(c) + 32 && qBlue(c) > 2 * qGreen(c) + 32; }

// Every image is the same picture, opaque throughout (Qt reads no mask for
// 24-bit images, so all twelve must look right without one): blue tile corners,
// the arrow's shaft at the top, the grey chip at the bottom, the right way up.
TEST(AppIcon, ReaderDecodesEveryImageAsTheSamePicture) {
  QImageReader reader(QString::fromLatin1(res::APP_ICON_PATH));
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  ASSERT_EQ(reader.imageCount(), 12);
  std::multiset<int> sizes;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    ASSERT_EQ(image.width(), image.height());
    const int n = image.width();
    sizes.insert(n);
    int transparent = 0;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) transparent += qAlpha(image.pixel(x, y)) != 255;
    }
    EXPECT_EQ(transparent, 0);
    for (const QPoint corner : {QPoint(0, 0), QPoint(n - 1, 0), QPoint(0, n - 1), QPoint(n - 1, n - 1)}) {
      EXPECT_TRUE(BlueMost(image.pixel(corner))) << corner.x() << "," << corner.y();
    }
    EXPECT_TRUE(GreenMost(image.pixel(n / 2, n * 15 / 100)));
    EXPECT_TRUE(Greyish(image.pixel(n / 2, n * 85 / 100)));
  }
  EXPECT_EQ(sizes, (std::multiset<int>{16, 16, 16, 32, 32, 32, 48, 48, 48, 64, 64, 64}));
}

TEST(AppIcon, IconOffersTheFourSizes) {
  const QIcon icon(QString::fromLatin1(res::APP_ICON_PATH));
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> available = icon.availableSizes();
  const std::set<std::pair<int, int>> sizes = [&] {
    std::set<std::pair<int, int>> s;
    for (const QSize& size : available) s.insert({size.width(), size.height()});
    return s;
  }();
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
  EXPECT_EQ(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
}

}  // namespace
