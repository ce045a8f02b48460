// Two small cards that the Houdini guided setup places around the package pane: the
// two steps left to do inside Houdini once the package is installed, and the
// middle-mouse setting for the versions selected in the pane. Neither keeps state:
// the mouse card follows its controllers. Main thread only.
#pragma once

#include <QWidget>
#include <filesystem>
#include <optional>
#include <vector>

namespace tarrow::manager {
class HoudiniMouseKeysController;
class PluginActionController;
}  // namespace tarrow::manager

namespace tarrow::manager::kit {
class ChromeButton;
class GuideCard;
class NoticeClock;
class ToolCard;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::plugins {

// The image names of the two guide illustrations (PNG files among the bundle's resources).
inline constexpr const char* houdiniShelfGuideImage = "houdini-shelf-guide";
inline constexpr const char* houdiniStartGuideImage = "houdini-start-guide";

class PluginGuides : public QWidget {
  Q_OBJECT
 public:
  // The images come from the running bundle's resources unless `resources` names
  // another folder.
  explicit PluginGuides(std::optional<std::filesystem::path> resources = std::nullopt, QWidget* parent = nullptr);
  const std::vector<kit::GuideCard*>& cards() const { return cards_; }

 private:
  std::vector<kit::GuideCard*> cards_;
};

class MouseCard : public QWidget {
  Q_OBJECT
 public:
  MouseCard(PluginActionController* pluginActions, HoudiniMouseKeysController* mouseKeys, QWidget* parent = nullptr,
            kit::NoticeClock* clock = nullptr);
  kit::ChromeButton* resetButton() const { return reset_; }
  kit::ChromeButton* swapButton() const { return swap_; }
  kit::ToolCard* card() const { return card_; }

 private:
  void sync();
  std::vector<std::string> selectedVersions() const;

  PluginActionController* pluginActions_;
  HoudiniMouseKeysController* mouseKeys_;
  kit::ToolCard* card_;
  kit::ChromeButton* reset_;
  kit::ChromeButton* swap_;
};

}  // namespace tarrow::manager::plugins
