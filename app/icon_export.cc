// vantlow-icons <folder> <size>...: writes the product mark (without the offline dot) as
// <folder>/<size>x<size>/apps/vantlow.png for each size, the layout of the hicolor icon theme.
// Runs at build time, without a display.
#include "app/mark.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: vantlow-icons <folder> <size>...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) {
      std::fprintf(stderr, "vantlow-icons: \"%s\" is not an icon size (8 to 1024)\n", argv[i]);
      return 2;
    }
    const QString folder = QString("%1/%2x%2/apps").arg(argv[1]).arg(size);
    const QString file = folder + "/vantlow.png";
    if (!QDir().mkpath(folder) || !drawMark(size, false).save(file, "PNG")) {
      std::fprintf(stderr, "vantlow-icons: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
