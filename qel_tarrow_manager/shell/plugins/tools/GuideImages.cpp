// Writes the Houdini guide illustrations into a resources folder:
// `houdini_guide_images <folder>`.
#include "tarrow/manager/plugins/HoudiniGuideArt.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  if (auto failure = tarrow::manager::plugins::writeHoudiniGuideImages(argv[1])) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  return 0;
}
