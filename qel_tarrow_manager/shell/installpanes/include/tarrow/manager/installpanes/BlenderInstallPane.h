// The Blender add-on installer pane: count text, version rows (an unrecognised add-on
// folder can never be ticked), a hint that the result notice covers, and the two
// buttons, enabled by what is selected. The guided setup embeds it; stand-alone it is
// a card that scans each time it comes on screen.
//
// A view only: it reads the service's BlenderInstallController, redraws on its
// `changed()`, and forwards every action to it. Main thread only.
#pragma once

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/installers/BlenderInstallController.h"
#include "tarrow/manager/installpanes/InstallPaneParts.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/VersionViews.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace tarrow::manager::kit {
class ChromeButton;
class StatusPill;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::installpanes {

kit::VersionStatusPill blenderStatusPill(BlenderInstallStatus status);

// One version: a check box, "Blender <version>" over the add-on folder's path, and
// the status pill. No hover and no background of its own.
class BlenderVersionRow : public QWidget {
  Q_OBJECT
 public:
  BlenderVersionRow(const BlenderVersionListing& listing, bool isSelected, bool isEnabled,
                    std::function<void(bool)> onChange, QWidget* parent = nullptr);
  void setState(bool isSelected, bool isEnabled);
  kit::CheckBox* checkbox() const { return checkbox_; }
  bool isSelected() const { return isSelected_; }

 private:
  bool isSelected_;
  kit::CheckBox* checkbox_;
};

class BlenderInstallPane : public QWidget {
  Q_OBJECT
 public:
  // `installer` is the service's own (ServerRuntime::blenderInstaller()).
  BlenderInstallPane(ServerManager* manager, BlenderInstallController* installer, ServerRuntime* server, bool embedded,
                     kit::NoticeClock& clock = kit::NoticeClock::system(), QWidget* parent = nullptr);

  BlenderInstallController* installer() const { return installer_.data(); }
  kit::ChromeButton* installButton() const { return install_; }
  kit::ChromeButton* uninstallButton() const { return uninstall_; }
  BlenderVersionRow* row(const std::string& versionName) const;
  QString countsText() const;
  // The text shown instead of rows when no version was found, else null.
  kit::TextLabel* emptyText() const { return empty_; }
  NoticeHint* hint() const { return hint_; }
  bool isEmbedded() const { return embedded_; }
  // The dismiss operation of the result notice.
  void dismissResult();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void rebuildList();

  QPointer<ServerManager> manager_;
  QPointer<ServerRuntime> server_;
  // Its runtime owns it; a catalog reload may take it away before the pane goes.
  QPointer<BlenderInstallController> installer_;
  bool embedded_;
  kit::TextLabel* counts_;
  QVBoxLayout* listHolder_;
  QWidget* listContent_ = nullptr;
  kit::TextLabel* empty_ = nullptr;
  NoticeHint* hint_;
  kit::ChromeButton* uninstall_;
  kit::ChromeButton* install_;
  std::optional<std::vector<BlenderVersionListing>> shownListings_;
  std::map<std::string, BlenderVersionRow*> rows_;
};

}  // namespace tarrow::manager::installpanes
