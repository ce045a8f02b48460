// The pictures the screenshot tool renders, each a laid-out widget made under the
// appearance in effect.
#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

namespace tarrow::manager::screenshots {

using Picture = std::pair<QString, std::unique_ptr<QWidget>>;
// The kit's views.
std::vector<Picture> kitPictures();
// The menu-bar panel in its states (services from a temporary catalog in `scratch`).
std::vector<Picture> panelPictures(const QDir& scratch);
std::vector<Picture> renderAll(const QDir& output);
// Ends the stand-in gateways the panel pictures started.
void finishPanelPictures();

}  // namespace tarrow::manager::screenshots
