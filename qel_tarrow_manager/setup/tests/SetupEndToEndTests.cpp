// From a fresh home, the terminal service's guided setup walked through with the
// page's own controls: a folder, a real stand-in gateway started from the step's
// runtime card, and the Skill prompt copied onto the (memory) pasteboard.
#include "SetupFixture.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/setup/terminal/TerminalWorkspaceCard.h"
#include "tarrow/manager/windows/RuntimeCard.h"

namespace tarrow::manager::setup {
namespace {

using Step = ServiceSetupStepID;

// Picks the given folder without a dialog.
class PickFolder final : public terminal::FolderChooser {
 public:
  explicit PickFolder(fs::path folder) : folder_(std::move(folder)) {}
  std::optional<std::vector<fs::path>> choose(const terminal::FolderPickRequest&, QWidget*) override {
    return std::vector<fs::path>{folder_};
  }

 private:
  fs::path folder_;
};

TEST_F(SetupTest, TheTerminalServiceFromAFreshHomeToReady) {
  const int port = testing::freePort();
  load({testing::fakeEntry("terminal", "terminal-exec-v1", port)});
  ServerRuntime* terminal = manager->server("terminal");
  auto* pasteboard = static_cast<MemoryPasteboard*>(context->pasteboard.get());
  fs::path project = dir / "project";
  fs::create_directories(project);
  PickFolder chooser(project);
  folderChooser = &chooser;
  ServiceSetupView* view = page("terminal");
  EXPECT_EQ(view->steps().completedCount(), 0);
  EXPECT_EQ(view->expandedStep(), Step::workspace);

  // 1. A project folder, added with the folder card of the open step.
  auto* folders = view->timelineStep(Step::workspace)->content()->findChild<terminal::TerminalWorkspaceCard*>();
  ASSERT_NE(folders, nullptr);
  QTest::mouseClick(folders->addButton(), Qt::LeftButton);
  ASSERT_EQ(terminal->terminalWorkspacePaths().size(), 1u)
      << terminal->terminalConfigurationMessage().value_or("").toStdString();
  EXPECT_EQ(view->steps().summary(Step::workspace), QString::fromStdString(terminal->terminalWorkspacePaths().front()));
  EXPECT_EQ(view->statusRows()[0].value, q("已选择 1 个"));
  ASSERT_EQ(view->expandedStep(), Step::gatewayRunning);

  // 2. The gateway, started from the runtime card inside the open step.
  auto* card = view->timelineStep(Step::gatewayRunning)->content()->findChild<windows::RuntimeCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isEmbedded());
  ASSERT_TRUE(card->startButton()->isEnabled());
  QTest::mouseClick(card->startButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return terminal->gatewayState() == GatewayState::running && !terminal->isLaunching(); }))
      << terminal->errorMessage().value_or("").toStdString();
  EXPECT_EQ(view->steps().summary(Step::gatewayRunning), q("服务端运行中"));
  EXPECT_EQ(view->statusTitle(), q("服务已就绪"));
  ASSERT_EQ(view->expandedStep(), Step::promptCopied);

  // 3. The prompt, copied with the step's button.
  auto* address = inStep<QWidget>(view, Step::promptCopied, "promptAddress");
  ASSERT_NE(address, nullptr);
  auto* copy = inStep<QAbstractButton>(view, Step::promptCopied, "copyPrompt");
  ASSERT_NE(copy, nullptr);
  auto* notice = inStep<kit::CardNoticeLayer>(view, Step::promptCopied, "promptNotice");
  ASSERT_NE(notice, nullptr);
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_TRUE(pasteboard->contents.contains(QStringLiteral("127.0.0.1:") + QString::number(port)))
      << pasteboard->contents.left(400).toStdString();
  EXPECT_TRUE(terminal->skillPromptCopied());
  ASSERT_TRUE(notice->isShowingNotice());
  EXPECT_EQ(notice->notice()->content().text, q("已复制 Skill 提示词。"));
  EXPECT_EQ(notice->notice()->content().tone, kit::InlineNoticeTone::ok);

  // Ready: every step done, the notice above them, every step closed.
  EXPECT_EQ(view->steps().currentStep(), std::nullopt);
  EXPECT_EQ(view->timeline()->header()->progress().text, q("已完成 3 / 3 步"));
  EXPECT_FALSE(view->readyNotice()->isHidden());
  EXPECT_EQ(view->expandedStep(), std::nullopt);

  // A failed copy undoes the step and says so in the warning tone.
  pasteboard->refuses = true;
  view->expandSetupStep(Step::promptCopied);
  copy = inStep<QAbstractButton>(view, Step::promptCopied, "copyPrompt");
  notice = inStep<kit::CardNoticeLayer>(view, Step::promptCopied, "promptNotice");
  ASSERT_TRUE(copy && notice);
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_FALSE(terminal->skillPromptCopied());
  ASSERT_TRUE(notice->isShowingNotice());
  EXPECT_EQ(notice->notice()->content().text, q("复制失败"));
  EXPECT_EQ(notice->notice()->content().tone, kit::InlineNoticeTone::warn);
  EXPECT_TRUE(view->readyNotice()->isHidden());
  // Dismissed, the message leaves the manager, so every page showing it lets go.
  notice->notice()->content().onDismiss();
  EXPECT_FALSE(manager->skillCopyMessage());
  EXPECT_FALSE(notice->isShowingNotice());
}

}  // namespace
}  // namespace tarrow::manager::setup
