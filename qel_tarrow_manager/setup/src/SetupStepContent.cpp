// The controls inside each open step, and the cards the page adds for some services.
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/installpanes/AfterEffectsGuides.h"
#include "tarrow/manager/installpanes/AfterEffectsInstallPane.h"
#include "tarrow/manager/installpanes/BlenderGuides.h"
#include "tarrow/manager/installpanes/BlenderInstallPane.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/plugins/PluginGuides.h"
#include "tarrow/manager/plugins/PluginPaneHost.h"
#include "tarrow/manager/setup/computeruse/ComputerUsePermissionsCard.h"
#include "tarrow/manager/setup/terminal/TerminalCapabilitiesCard.h"
#include "tarrow/manager/setup/terminal/TerminalDeveloperToolsCard.h"
#include "tarrow/manager/setup/terminal/TerminalHomeCard.h"
#include "tarrow/manager/setup/terminal/TerminalRiskCard.h"
#include "tarrow/manager/setup/terminal/TerminalSettingsSummary.h"
#include "tarrow/manager/setup/terminal/TerminalWorkspaceCard.h"
#include "tarrow/manager/setup/ServiceSetupView.h"
#include "tarrow/manager/setup/SetupTexts.h"
#include "tarrow/manager/windows/RuntimeCard.h"

#include "SetupWidgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tarrow::manager::setup {

using namespace kit;
using Step = ServiceSetupStepID;

namespace {


// A leading-aligned column of the step's pieces, 14 apart, that redraws its live
// parts whenever the service (or its installers) changes.
class StepContent : public QWidget {
 public:
  // The column starts without a parent, so whoever receives the finished step owns it. Changes to
  // the server, to each of its three installers and to the manager all run sync. Because each
  // connection uses this widget as its context, the connections end when the column is destroyed.
  explicit StepContent(ServiceSetupView& view) : QWidget(nullptr), view_(view) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(14);
    ServerRuntime* server = view.server();
    connect(server, &ServerRuntime::changed, this, &StepContent::sync);
    // Each installer is cast to the shared base so that one braced list can hold all three, and
    // one loop can connect their common changed signal.
    for (InstallerControllerBase* controller : {static_cast<InstallerControllerBase*>(server->pluginActions()),
                                                static_cast<InstallerControllerBase*>(server->blenderInstaller()),
                                                static_cast<InstallerControllerBase*>(server->afterEffectsInstaller())}) {
      connect(controller, &InstallerControllerBase::changed, this, &StepContent::sync);
    }
    connect(view.manager(), &ServerManager::changed, this, &StepContent::sync);
  }
  template <typename W>
  W* add(W* widget, Qt::Alignment alignment = {}) {
    widget->setParent(this);
    column_->addWidget(widget, 0, alignment);
    return widget;
  }
  // The column's layout owns the row. Widgets placed in the row still need a parent of their own,
  // which is why callers pass content.
  QHBoxLayout* addRow(int spacing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    column_->addLayout(row);
    return row;
  }
  // Parts that follow the service's state.
  std::vector<std::function<void()>> followers;
  // Builders that push followers call this once before returning, so the first state appears
  // before any signal arrives. Steps that push none never call it.
  void sync() {
    for (auto& follow : followers) follow();
  }

 protected:
  ServiceSetupView& view_;
  QVBoxLayout* column_;
};

// Makes a button with no glyph (std::nullopt) and the given title.
ChromeButton* makeButton(const QString& title, ChromeButtonKind kind, bool compact, QWidget* parent) {
  auto* button = new ChromeButton(kind, false, compact, parent);
  button->setLabel(std::nullopt, title);
  return button;
}

// ---- plug-in installed

QWidget* pluginInstalledContent(ServiceSetupView& view) {
  // Picks one installer pane by service kind: Blender, After Effects (embedded, with the section
  // label hidden and versions not scrolled), or the generic plug-in host. It pushes no followers.
  auto* content = new StepContent(view);
  ServerRuntime* server = view.server();
  const ServerDefinition& definition = server->definition();
  if (definition.isBlender()) {
    content->add(new installpanes::BlenderInstallPane(view.manager(), server->blenderInstaller(), server, true,
                                                      view.clock()));
  } else if (definition.isAfterEffects()) {
    installpanes::InstallPaneLayout layout;
    layout.hidesSectionLabel = true;
    layout.scrollsVersions = false;
    layout.embedded = true;
    content->add(new installpanes::AfterEffectsInstallPane(view.manager(), server->afterEffectsInstaller(), server,
                                                           layout, view.clock()));
  } else {
    content->add(new plugins::PluginPaneHost(view.manager(), server, true, false, true, server->pluginActions(), nullptr,
                                             &view.clock()));
  }
  return content;
}

// ---- host setup

QString houdiniSnippet(qint64 port) {
  // With port 19000 this gives the import line, then "agent.start(gateway_port=19000)".
  return q("import qel_tarrow_plugin_houdini as agent\nagent.start(gateway_port=") + QString::number(port) + q(")");
}

// The opening note names the service. Then come the guides, a confirm row, an install-first note
// and, for After Effects only, a status note. Buttons and notes are enabled or shown by the
// follower pushed below.
QWidget* hostSetupContent(ServiceSetupView& view) {
  auto* content = new StepContent(view);
  ServerRuntime* server = view.server();
  const ServerDefinition& definition = server->definition();
  const bool afterEffects = definition.isAfterEffects();
  content->add(makeNote(q("打开或重启 ") + q(definition.displayName) + q("，在软件中完成以下两项操作。"), content));
  if (definition.isBlender()) {
    content->add(new installpanes::BlenderGuides(server->port()));
  } else if (afterEffects) {
    content->add(new installpanes::AfterEffectsGuides(server->port()));
  } else {
    content->add(new plugins::PluginGuides());
    auto* portNote = content->add(makeNote(QString(), content));
    auto* snippet = content->add(new SelectableText(monospacedFont(10), &Palette::textPrimary, content));
    snippet->setObjectName(QStringLiteral("houdiniSnippet"));
    // Only services that are neither Blender nor After Effects get this. At port 18765 the note
    // shows texts::houdiniDefaultPort and the snippet is hidden. At any other port, such as 19000,
    // the note names that port and the snippet shows the matching command.
    content->followers.push_back([server, portNote, snippet] {
      const qint64 port = server->port();
      if (port == 18765) {
        portNote->setText(q(texts::houdiniDefaultPort));
        snippet->hide();
      } else {
        portNote->setText(q("当前 Gateway Port 为 ") + QString::number(port) +
                          q("。先点击 Shelf 中的 Stop，再在 Houdini 的 Python Shell 中运行："));
        snippet->setText(houdiniSnippet(port));
        snippet->show();
      }
    });
  }
  QHBoxLayout* row = content->addRow(10);
  auto* confirm = makeButton(q(afterEffects ? texts::afterEffectsConfirm : texts::hostConfirm), ChromeButtonKind::primary,
                             false, content);
  confirm->setObjectName(QStringLiteral("hostConfirm"));
  row->addWidget(confirm);
  row->addWidget(new TextLabel(q(afterEffects ? texts::nextToAgent : texts::nextToGateway), kitFont(10),
                               &Palette::textSecondary, content));
  row->addStretch(1);
  // The QPointer lets the click handler skip page calls once the page has been destroyed. The
  // server is captured raw.
  QPointer<ServiceSetupView> page = &view;
  // For After Effects a click only refreshes the page and does not record confirmation. For other
  // services it sets host setup confirmed first, then opens the gatewayRunning step.
  QObject::connect(confirm, &QAbstractButton::clicked, content, [page, server, afterEffects] {
    if (afterEffects) {
      if (page) page->refresh();
      return;
    }
    server->setHostSetupConfirmed(true);
    if (page) page->expandSetupStep(Step::gatewayRunning);
  });
  auto* installFirst = content->add(makeNote(q(texts::installFirst), content));
  // This pointer is null for every service except After Effects, so the follower skips the note.
  TextLabel* aeNote = afterEffects ? content->add(makeNote(QString(), content)) : nullptr;
  // Confirm needs at least one installed plug-in, and for After Effects also a running gateway.
  // For example, After Effects with one plug-in and a stopped gateway leaves confirm disabled and
  // shows afterEffectsStartFirst. A running gateway with an unconnected backend shows
  // afterEffectsWaiting. A connected backend hides the note.
  content->followers.push_back([server, confirm, installFirst, aeNote, afterEffects] {
    const bool installed = installedPluginCount(*server) >= 1;
    const bool running = server->gatewayState() == GatewayState::running;
    confirm->setEnabled(installed && (!afterEffects || running));
    installFirst->setVisible(!installed);
    if (aeNote != nullptr) {
      if (!running) {
        aeNote->setText(q(texts::afterEffectsStartFirst));
        aeNote->show();
      } else if (server->backendState() != BackendState::connected) {
        aeNote->setText(q(texts::afterEffectsWaiting));
        aeNote->show();
      } else {
        aeNote->hide();
      }
    }
  });
  content->sync();
  return content;
}

// ---- permissions and workspace

QWidget* permissionsContent(ServiceSetupView& view) {
  auto* content = new StepContent(view);
  QPointer<ServiceSetupView> page = &view;
  // The card reports each grant change through this callback. It reaches the page only while the
  // page still exists.
  content->add(new ComputerUsePermissionsCard(view.permissionsEnvironment(), [page](bool granted) {
    if (page) page->setPermissionsGranted(granted);
  }));
  return content;
}

QWidget* workspaceContent(ServiceSetupView& view) {
  auto* content = new StepContent(view);
  content->add(new terminal::TerminalWorkspaceCard(view.manager(), view.server(), view.folderChooser(), &view.clock()));
  return content;
}

// ---- gateway running

QWidget* gatewayContent(ServiceSetupView& view) {
  auto* content = new StepContent(view);
  ServerRuntime* server = view.server();
  const ServerDefinition& definition = server->definition();
  QPointer<ServiceSetupView> page = &view;
  if (definition.api == api_ids::computerUse) {
    content->add(new ComputerUseSafetyCard());
    auto* aborted = content->add(makeNote(q(texts::abortedNote), content));
    auto* restart = content->add(makeButton(q(texts::restart), ChromeButtonKind::primary, false, content), Qt::AlignLeft);
    restart->setObjectName(QStringLiteral("restart"));
    QObject::connect(restart, &QAbstractButton::clicked, content, [page] {
      if (page) page->restart();
    });
    // The aborted note and the restart button show together, and only while the control state is
    // aborted.
    content->followers.push_back([server, aborted, restart] {
      const bool isAborted = server->controlState() == ComputerUseControlState::aborted;
      aborted->setVisible(isAborted);
      restart->setVisible(isAborted);
    });
  } else if (definition.api == api_ids::terminalExec) {
    content->add(makeNote(q(texts::terminalGatewayNote), content));
  } else {
    content->add(makeNote(q(texts::pluginGatewayNote), content));
  }
  content->add(new windows::RuntimeCard(view.manager(), server, true, content));
  if (definition.hasPluginInstaller()) {
    auto* note = content->add(makeNote(q(texts::notConnectedNote), content));
    auto* guide = content->add(makeButton(q(texts::showHostGuide), ChromeButtonKind::secondary, true, content),
                               Qt::AlignLeft);
    guide->setObjectName(QStringLiteral("showHostGuide"));
    QObject::connect(guide, &QAbstractButton::clicked, content, [page] {
      if (page) page->expandSetupStep(Step::hostSetup);
    });
    // Both appear only while the gateway is running and the backend is not connected. A stopped
    // gateway hides them, and so does a connected backend.
    content->followers.push_back([server, note, guide] {
      const bool waiting =
          server->gatewayState() == GatewayState::running && server->backendState() != BackendState::connected;
      note->setVisible(waiting);
      guide->setVisible(waiting);
    });
  }
  content->sync();
  return content;
}

// ---- prompt copied

// The link glyph beside the selectable gateway address.
class AddressRow : public QWidget {
 public:
  // The address stays on one line and takes all the width left after the icon.
  explicit AddressRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    icon_ = new ChromeIcon(ChromeGlyph::link, 13, this);
    row->addWidget(icon_);
    text_ = new SelectableText(monospacedFont(11), &Palette::textSecondary, this);
    text_->setWordWrap(false);
    row->addWidget(text_, 1);
  }
  void setAddress(const QString& address) { text_->setText(address); }
  QString address() const { return text_->text(); }

 protected:
  // Draws nothing itself. It only gives the icon the current secondary colour, so palette changes
  // reach it on the next repaint.
  void paintEvent(QPaintEvent*) override { icon_->setColor(Palette::textSecondary()); }

 private:
  ChromeIcon* icon_;
  SelectableText* text_;
};

// Copy asks the manager to copy the skill prompt. The follower rewrites the address for the
// current port and turns the manager's copy message into a notice layered over the footnote.
QWidget* promptContent(ServiceSetupView& view) {
  auto* content = new StepContent(view);
  ServerRuntime* server = view.server();
  ServerManager* manager = view.manager();
  content->add(makeNote(q(texts::promptNote), content));
  auto* address = content->add(new AddressRow(content));
  address->setObjectName(QStringLiteral("promptAddress"));
  auto* copy = content->add(makeButton(q(texts::copyPrompt), ChromeButtonKind::primary, false, content), Qt::AlignLeft);
  copy->setObjectName(QStringLiteral("copyPrompt"));
  QObject::connect(copy, &QAbstractButton::clicked, content, [manager, server] { manager->copySkillPrompt(server); });
  auto* layer = new CardNoticeLayer(view.clock());
  layer->setObjectName(QStringLiteral("promptNotice"));
  // Created without a parent; NoticeOverlay adopts it.
  auto* footnote = makeNote(q(texts::promptFootnote), nullptr);
  content->add(new NoticeOverlay(footnote, layer, content));
  // Only onDismiss uses this guarded pointer, because the layer can keep that callback after this
  // follower returns.
  QPointer<ServerManager> owner = manager;
  content->followers.push_back([server, manager, owner, address, layer, footnote] {
    address->setAddress(server->definition().gatewayURL(server->port()).toString());
    const auto& message = manager->skillCopyMessage();
    if (message) {
      CardNoticeContent notice;
      notice.text = *message;
      // A message equal to texts::copyFailed shows as a warning. Any other message shows as ok.
      notice.tone = *message == q(texts::copyFailed) ? InlineNoticeTone::warn : InlineNoticeTone::ok;
      notice.onDismiss = [owner] {
        if (owner) owner->setSkillCopyMessage(std::nullopt);
      };
      layer->setNotice(notice);
    } else {
      layer->setNotice(std::nullopt);
    }
    // The footnote hides while any message shows, and returns once dismissing clears the message
    // to nullopt.
    footnote->setVisible(!message.has_value());
  });
  content->sync();
  return content;
}

}  // namespace

// Returns a new widget with no parent for each listed step. Any other value returns nullptr.
QWidget* makeSetupStepContent(ServiceSetupView& view, Step step) {
  switch (step) {
    case Step::pluginInstalled: return pluginInstalledContent(view);
    case Step::hostSetup: return hostSetupContent(view);
    case Step::permissions: return permissionsContent(view);
    case Step::workspace: return workspaceContent(view);
    case Step::gatewayRunning: return gatewayContent(view);
    case Step::promptCopied: return promptContent(view);
  }
  return nullptr;
}

// Both cards are parented to the view. The summary's callback opens the settings only while the
// page still exists.
std::vector<QWidget*> terminalSetupCards(ServiceSetupView& view) {
  ServerRuntime* server = view.server();
  QPointer<ServiceSetupView> page = &view;
  return {new terminal::TerminalDeveloperToolsCard(server, server->terminalTools(), {}, &view.clock(), &view),
          new terminal::TerminalSettingsSummary(
              server,
              [page] {
                if (page) page->setSettingsExpanded(true);
              },
              &view)};
}

// A Houdini package adds the mouse card. terminalExec adds the risk, home and capabilities cards,
// in that order. A service matching neither returns an empty list.
std::vector<QWidget*> furtherSettingsCards(ServiceSetupView& view, QWidget* parent) {
  ServerRuntime* server = view.server();
  const ServerDefinition& definition = server->definition();
  std::vector<QWidget*> cards;
  if (definition.isHoudiniPackage()) {
    cards.push_back(new plugins::MouseCard(server->pluginActions(), server->mouseKeys(), parent, &view.clock()));
  }
  if (definition.api == api_ids::terminalExec) {
    cards.push_back(new terminal::TerminalRiskCard(server, &view.clock(), parent));
    cards.push_back(new terminal::TerminalHomeCard(view.manager(), server, parent));
    cards.push_back(new terminal::TerminalCapabilitiesCard(parent));
  }
  return cards;
}

}  // namespace tarrow::manager::setup
