// The After Effects panel installer: the pane (count text, version rows with check
// boxes, a hint that the result notice covers, the will-line and the two buttons, and
// the confirmation before an unrecognised panel may be overwritten) and the content of
// the window "aftereffects-install-sheet", which shows a fresh pane for every route.
//
// Views only: everything shown is read from the service's AfterEffectsInstallController
// and redrawn on its `changed()`; every action is one call on it. Main thread only.
#pragma once

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/installers/AfterEffectsInstallController.h"
#include "tarrow/manager/installpanes/InstallPaneParts.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/VersionViews.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

class QMessageBox;

namespace tarrow::manager::kit {
class ChromeButton;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::installpanes {

kit::VersionStatusPill afterEffectsStatusPill(AfterEffectsInstallStatus status);

// The three layout flags: in the window true, true, false; in the guided setup true,
// false, true (no card chrome, no heading, natural height, no scan of its own).
struct InstallPaneLayout {
  bool hidesSectionLabel = true;
  bool scrollsVersions = true;
  bool embedded = false;
};

class AfterEffectsInstallPane : public QWidget {
  Q_OBJECT
 public:
  // `installer` is the service's own (ServerRuntime::afterEffectsInstaller()); the
  // manager gives the services root and `server` the catalog entry's payload.
  AfterEffectsInstallPane(ServerManager* manager, AfterEffectsInstallController* installer, ServerRuntime* server,
                          InstallPaneLayout layout, kit::NoticeClock& clock = kit::NoticeClock::system(),
                          QWidget* parent = nullptr);

  AfterEffectsInstallController* installer() const { return installer_.data(); }
  kit::ChromeButton* installButton() const { return install_; }
  kit::ChromeButton* uninstallButton() const { return uninstall_; }
  // The row of a listed version, or null.
  kit::VersionRow* row(const std::string& versionName) const;
  QString countsText() const;
  kit::WillLine* willLine() const { return willLine_; }
  NoticeHint* hint() const { return hint_; }
  // The overwrite confirmation while it is shown, else null.
  QMessageBox* confirmation() const { return confirmation_; }
  VersionListFrame* list() const { return list_; }
  bool isEmbedded() const { return layout_.embedded; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void rebuildList();
  void syncConfirmation();
  void scan();

  QPointer<ServerManager> manager_;
  QPointer<ServerRuntime> server_;
  // Its runtime owns it; a catalog reload may take it away before the pane goes.
  QPointer<AfterEffectsInstallController> installer_;
  InstallPaneLayout layout_;
  kit::TextLabel* counts_;
  VersionListFrame* list_;
  NoticeHint* hint_;
  kit::WillLine* willLine_;
  kit::ChromeButton* uninstall_;
  kit::ChromeButton* install_;
  QMessageBox* confirmation_ = nullptr;
  std::optional<std::vector<AfterEffectsVersionListing>> shownListings_;
  std::map<std::string, kit::VersionRow*> rows_;
};

// The window's content: the pane for the route's service, identified by the route's
// openID (a new one replaces the pane and scans again), or "没有可管理的服务".
class AfterEffectsInstallSheetView : public QWidget {
  Q_OBJECT
 public:
  explicit AfterEffectsInstallSheetView(ServerManager* manager, kit::NoticeClock& clock = kit::NoticeClock::system(),
                                        QWidget* parent = nullptr);
  AfterEffectsInstallPane* pane() const { return pane_; }
  // The fallback text while there is no pane.
  kit::TextLabel* fallback() const { return fallback_; }
  static constexpr int width = 530;
  static constexpr int height = 560;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void followRoute();

  QPointer<ServerManager> manager_;
  kit::NoticeClock& clock_;
  std::optional<QUuid> shownOpenID_;
  QPointer<ServerRuntime> shownServer_;
  AfterEffectsInstallPane* pane_ = nullptr;
  kit::TextLabel* fallback_;
};

// The window "aftereffects-install-sheet" titled "安装 After Effects 面板".
QWidget* makeAfterEffectsInstallSheetWindow(ServerManager* manager);

}  // namespace tarrow::manager::installpanes
