// plenwick-icon-export ICON FOLDER: writes each size of the window's icon as
// FOLDER/<n>x<n>/apps/plenwick.png, the deepest colour image of each size, so
// the installed icon is the one the window shows.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QMap>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: plenwick-icon-export ICON FOLDER\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  QMap<int, QImage> best;
  for (int i = 0; i < reader.imageCount(); ++i) {
    if (!reader.jumpToImage(i)) break;
    const QImage image = reader.read();
    if (image.isNull() || image.width() != image.height()) continue;
    const auto found = best.find(image.width());
    if (found == best.end() || found->depth() < image.depth()) best[image.width()] = image;
  }
  if (best.isEmpty()) {
    std::fprintf(stderr, "plenwick-icon-export: no square image in %s\n", argv[1]);
    return 1;
  }
  for (auto it = best.begin(); it != best.end(); ++it) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(it.key());
    if (!QDir().mkpath(folder) || !it->save(folder + "/plenwick.png", "PNG")) {
      std::fprintf(stderr, "plenwick-icon-export: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
