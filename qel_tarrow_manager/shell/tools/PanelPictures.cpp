#include "Screenshots.h"

namespace tarrow::manager::screenshots {

std::vector<Picture> panelPictures(const QDir&) { return {}; }

std::vector<Picture> renderAll(const QDir& output) {
  std::vector<Picture> pictures = kitPictures();
  for (auto& picture : panelPictures(output)) pictures.push_back(std::move(picture));
  return pictures;
}

}  // namespace tarrow::manager::screenshots
