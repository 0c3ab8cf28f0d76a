/*
 * Checks the four lamp bitmaps at three levels: the raw bytes of each BMP file, the image Qt
 * decodes from it, and the picture that results when mask and lamp are combined over a window
 * colour. FullDisc and GreyDisc hold the wanted shapes as sets of pixels, and PixelsOf turns a
 * loaded image into the same kind of set, so the two compare directly. The parameterised tests run
 * once per LampCase; the plain ones check how the bitmaps relate to each other.
 */
#include "res/ResourceIds.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <utility>

namespace {

using Pixel = std::pair<int, int>;  // row, column
using Shape = std::set<Pixel>;

// Both column bounds are inclusive: {5, {10, 11}} gives the pixels (5,10) and (5,11).
Shape ShapeFromRows(const std::map<int, std::pair<int, int>>& rows) {
  Shape shape;
  for (const auto& [row, cols] : rows) {
    for (int col = cols.first; col <= cols.second; ++col) shape.insert({row, col});
  }
  return shape;
}

// The mask's disc, also the red and green lamps' disc.
const Shape& FullDisc() {
  // Rows 5 to 10 hold 2+6+8+10+10+12 = 48 pixels and rows 11 to 16 mirror them, which makes the 96
  // that the cases expect.
  static const Shape shape = ShapeFromRows({{5, {10, 11}},
                                            {6, {8, 13}},
                                            {7, {7, 14}},
                                            {8, {6, 15}},
                                            {9, {6, 15}},
                                            {10, {5, 16}},
                                            {11, {5, 16}},
                                            {12, {6, 15}},
                                            {13, {6, 15}},
                                            {14, {7, 14}},
                                            {15, {8, 13}},
                                            {16, {10, 11}}});
  return shape;
}

// Holds 78 pixels. In rows 7 to 14 its runs end in the same column as the mask's, so there it is
// narrower on the left only.
const Shape& GreyDisc() {
  static const Shape shape = ShapeFromRows({{6, {10, 12}},
                                            {7, {8, 14}},
                                            {8, {7, 15}},
                                            {9, {7, 15}},
                                            {10, {6, 16}},
                                            {11, {6, 16}},
                                            {12, {7, 15}},
                                            {13, {7, 15}},
                                            {14, {8, 14}},
                                            {15, {10, 12}}});
  return shape;
}

// Order matters: entry i is compared with palette slot i, in the file and in the decoded image.
// Slot 8 is the grey lamp's colour, 9 the red one's, 10 the green one's.
constexpr QRgb VGA[16] = {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
                          qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
                          qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
                          qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

constexpr QRgb BLACK = qRgb(0, 0, 0);
constexpr QRgb WHITE = qRgb(255, 255, 255);

// An id without a path gives a null image, so the tests assert on isNull() before they look at
// pixels.
QImage LoadLamp(int bitmapId) {
  const char* path = res::BitmapPath(bitmapId);
  return path ? QImage(QString::fromLatin1(path)) : QImage();
}

Shape PixelsOf(const QImage& image, QRgb colour) {
  Shape shape;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // QImage takes x first, while a Pixel is row first. qRgb sets alpha to 255, so a pixel with
      // another alpha would not count.
      if (image.pixel(x, y) == colour) shape.insert({y, x});
    }
  }
  return shape;
}

struct LampCase {
  int id;
  const char* path;
  // A function rather than a set, so the case table can name a shape that is built on first use.
  const Shape& (*disc)();
  std::size_t discPixels;
  QRgb discColour;
  QRgb surround;
};

// GoogleTest finds this by argument-dependent lookup for its messages; without it a case would be
// printed as raw bytes.
void PrintTo(const LampCase& c, std::ostream* os) { *os << "bitmap " << c.id; }

class LampBitmapTest : public ::testing::TestWithParam<LampCase> {};

TEST_P(LampBitmapTest, PathNamesTheBitmap) { EXPECT_STREQ(res::BitmapPath(GetParam().id), GetParam().path); }

TEST_P(LampBitmapTest, FileIsA22By22FourBitDib) {
  QFile file(QString::fromLatin1(GetParam().path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // Headers and palette take 14 + 40 + 64 = 118 bytes, and each fixed offset read below lies
  // within them.
  ASSERT_GE(bytes.size(), 14 + 40 + 16 * 4);
  // BMP fields are little-endian: hex bytes 16 00 give 22. The unsigned cast keeps a byte above
  // 127 from being sign-extended where char is signed.
  auto u16 = [&](int at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
  };
  auto u32 = [&](int at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
  EXPECT_EQ(bytes.left(2), QByteArray("BM"));
  EXPECT_EQ(u32(2), static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(u32(14), 40u);  // BITMAPINFOHEADER
  EXPECT_EQ(u32(18), 22u);
  // A positive height also says that the rows are stored bottom up.
  EXPECT_EQ(u32(22), 22u);
  EXPECT_EQ(u16(26), 1u);                    // planes
  EXPECT_EQ(u16(28), 4u);                    // bits per pixel
  EXPECT_EQ(u32(30), 0u);                    // uncompressed
  EXPECT_EQ(u32(10), 14u + 40u + 16u * 4u);  // pixels follow a 16-entry palette
  for (int i = 0; i < 16; ++i) {
    const int at = 54 + 4 * i;  // RGBQUAD: blue, green, red, reserved
    // Entry 9 starts at 54 + 36 = 90 and must hold 0, 0, 255, so its red is read from offset 92.
    const QRgb entry = qRgb(static_cast<std::uint8_t>(bytes[at + 2]), static_cast<std::uint8_t>(bytes[at + 1]),
                            static_cast<std::uint8_t>(bytes[at]));
    EXPECT_EQ(entry, VGA[i]) << "palette entry " << i;
  }
}

TEST_P(LampBitmapTest, LoadsAsSixteenColourImage) {
  const QImage image = LoadLamp(GetParam().id);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 22);
  EXPECT_EQ(image.height(), 22);
  // Qt widens the four-bit indexes to a byte each, so the file's own depth shows only in the raw
  // bytes.
  EXPECT_EQ(image.format(), QImage::Format_Indexed8);
  ASSERT_EQ(image.colorCount(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(image.color(i), VGA[i]) << "colour " << i;
}

TEST_P(LampBitmapTest, DiscHasItsShapeAndColourOnItsSurround) {
  const LampCase& lamp = GetParam();
  const QImage image = LoadLamp(lamp.id);
  ASSERT_FALSE(image.isNull());
  const Shape disc = PixelsOf(image, lamp.discColour);
  EXPECT_EQ(disc.size(), lamp.discPixels);
  EXPECT_EQ(disc, lamp.disc());
  // Of 484 pixels, 388 must be surround beside a 96-pixel disc and 406 beside the grey one. As the
  // two colours differ, this leaves no room for a third.
  EXPECT_EQ(PixelsOf(image, lamp.surround).size(), 22u * 22u - lamp.discPixels);
}

INSTANTIATE_TEST_SUITE_P(
    Lamps, LampBitmapTest,
    ::testing::Values(LampCase{1000, ":/res/bitmaps/1000.bmp", FullDisc, 96, qRgb(255, 0, 0), BLACK},
                      LampCase{131, ":/res/bitmaps/131.bmp", FullDisc, 96, qRgb(0, 255, 0), BLACK},
                      LampCase{130, ":/res/bitmaps/130.bmp", GreyDisc, 78, qRgb(128, 128, 128), BLACK},
                      LampCase{132, ":/res/bitmaps/132.bmp", FullDisc, 96, BLACK, WHITE}));

TEST(LampBitmaps, NumbersAndLoadOrder) {
  EXPECT_EQ(res::IDB_LAMP_RED, 1000);
  EXPECT_EQ(res::IDB_LAMP_GREEN, 131);
  EXPECT_EQ(res::IDB_LAMP_GREY, 130);
  EXPECT_EQ(res::IDB_LAMP_MASK, 132);
  const int order[] = {1000, 131, 130, 132};
  // This form of std::equal takes its length from `order`, so LAMP_BITMAPS must hold at least four
  // entries.
  EXPECT_TRUE(std::equal(std::begin(order), std::end(order), std::begin(res::LAMP_BITMAPS)));
  EXPECT_EQ(res::BitmapPath(128), nullptr);
}

TEST(LampBitmaps, GreyDiscLeavesAOnePixelRimInsideTheMask) {
  const Shape& mask = FullDisc();
  const Shape& grey = GreyDisc();
  // std::includes needs both ranges sorted the same way, which std::set guarantees.
  EXPECT_TRUE(std::includes(mask.begin(), mask.end(), grey.begin(), grey.end()));
  int rim = 0;
  for (const auto& [row, col] : mask) {
    if (grey.count({row, col})) continue;
    ++rim;
    const Pixel around[] = {{row - 1, col}, {row + 1, col}, {row, col - 1}, {row, col + 1}};
    bool touchesGrey = false, touchesOutside = false;
    for (const Pixel& p : around) {
      touchesGrey |= grey.count(p) != 0;
      touchesOutside |= mask.count(p) == 0;
    }
    // Rim pixel (5,10), for example, has grey below it at (6,10) and lies against the outside at
    // (4,10).
    EXPECT_TRUE(touchesGrey && touchesOutside) << "rim pixel " << row << "," << col;
  }
  EXPECT_EQ(rim, 96 - 78);
}

// The window draws a lamp as (window AND mask) OR lamp: outside the mask the
// window shows through, inside it the lamp's colour, black where the lamp is black.
QRgb Composite(QRgb window, QRgb mask, QRgb lamp) {
  // With window red 212, a white mask and black lamp give (212 & 255) | 0 = 212; a black mask and
  // red lamp give (212 & 0) | 255 = 255.
  return qRgb((qRed(window) & qRed(mask)) | qRed(lamp), (qGreen(window) & qGreen(mask)) | qGreen(lamp),
              (qBlue(window) & qBlue(mask)) | qBlue(lamp));
}

TEST(LampBitmaps, MaskedDrawingShowsDiscOverTheWindow) {
  const QImage mask = LoadLamp(132);
  ASSERT_FALSE(mask.isNull());
  // This colour is in none of the palette slots, so window pixels cannot be mistaken for lamp or
  // rim.
  const QRgb window = qRgb(212, 208, 200);
  const struct {
    int id;
    QRgb colour;
  } lamps[] = {{1000, qRgb(255, 0, 0)}, {131, qRgb(0, 255, 0)}, {130, qRgb(128, 128, 128)}};
  for (const auto& lamp : lamps) {
    SCOPED_TRACE(lamp.id);
    const QImage image = LoadLamp(lamp.id);
    ASSERT_FALSE(image.isNull());
    const Shape& disc = lamp.id == 130 ? GreyDisc() : FullDisc();
    for (int y = 0; y < 22; ++y) {
      for (int x = 0; x < 22; ++x) {
        // The middle case, black, arises for the grey lamp alone: its 18 rim pixels are cleared by
        // the mask but not coloured.
        const QRgb want = disc.count({y, x}) ? lamp.colour : FullDisc().count({y, x}) ? BLACK : window;
        ASSERT_EQ(Composite(window, mask.pixel(x, y), image.pixel(x, y)), want) << "pixel " << y << "," << x;
      }
    }
  }
}

}  // namespace
