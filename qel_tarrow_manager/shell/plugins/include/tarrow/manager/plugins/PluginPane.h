// The Houdini version pane: the version list with its check boxes, the scan counts,
// the will-line, the result notice over the hint, and the install and uninstall
// buttons. It draws a plain value, PluginPaneModel, and reaches the outside world only
// through the model's four operations, so that it can be shown without any controller.
// Its host hands it a fresh model whenever the state behind it changes.
//
// Main thread only.
#pragma once

#include "tarrow/manager/installers/HoudiniPackageCore.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarrow::manager::kit {
class CardNoticeLayer;
class ChromeButton;
class NoticeClock;
class TextLabel;
class VersionRow;
class WillLine;
}  // namespace tarrow::manager::kit

class QScrollArea;

namespace tarrow::manager::plugins {

struct PluginPaneModel {
  std::vector<HoudiniVersionListing> listings;
  std::set<std::string> selectedVersions;
  int scannedCount = 0;
  int installedCount = 0;
  int unrecognizedCount = 0;
  int installCount = 0;
  int uninstallCount = 0;
  bool isBusy = false;
  std::optional<QString> resultMessage;
  bool resultIsWarning = false;
  bool hidesSectionLabel = false;
  bool scrollsVersions = false;
  bool embedded = false;
  // Operations keep alive whatever they act on; each may be empty.
  std::function<void(const std::string& versionName, bool isOn)> onToggle;
  std::function<void()> onInstall;
  std::function<void()> onUninstall;
  std::function<void()> onDismissResult;
};

class PluginPane : public QWidget {
  Q_OBJECT
 public:
  explicit PluginPane(PluginPaneModel model, kit::NoticeClock& clock, QWidget* parent = nullptr);
  ~PluginPane() override;

  // Shows a new model. Rows are rebuilt only when the listings differ, so the row
  // under the pointer keeps its hover; other layout flags rebuild the whole pane.
  void setModel(PluginPaneModel model);
  const PluginPaneModel& model() const { return model_; }

  // What the pane shows, for its owners and tests.
  QString scanCountsText() const;
  std::vector<kit::VersionRow*> rows() const { return rows_; }
  kit::VersionRow* row(const std::string& versionName) const;
  bool showsEmptyScan() const { return emptyScan_ != nullptr; }
  bool showsSectionLabel() const { return sectionLabel_ != nullptr; }
  bool showsHeading() const { return heading_ != nullptr; }
  bool showsCardChrome() const { return !model_.embedded; }
  QScrollArea* scrollArea() const { return scroll_; }
  kit::WillLine* willLine() const { return willLine_; }
  kit::ChromeButton* installButton() const { return install_; }
  kit::ChromeButton* uninstallButton() const { return uninstall_; }
  kit::CardNoticeLayer* noticeLayer() const { return notice_; }
  QWidget* hint() const { return hint_; }

 private:
  void build();
  void rebuildRows();
  void sync();

  PluginPaneModel model_;
  kit::NoticeClock& clock_;
  QWidget* card_ = nullptr;
  QWidget* sectionLabel_ = nullptr;
  QWidget* heading_ = nullptr;
  kit::TextLabel* counts_ = nullptr;
  class VersionListFrame* list_ = nullptr;
  QWidget* rowsHolder_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* emptyScan_ = nullptr;
  std::vector<kit::VersionRow*> rows_;
  std::vector<std::string> rowNames_;  // the version of each row
  QWidget* hint_ = nullptr;
  kit::CardNoticeLayer* notice_ = nullptr;
  kit::WillLine* willLine_ = nullptr;
  kit::ChromeButton* uninstall_ = nullptr;
  kit::ChromeButton* install_ = nullptr;
};

}  // namespace tarrow::manager::plugins
