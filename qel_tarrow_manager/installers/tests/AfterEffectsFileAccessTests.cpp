/*
 * Tests for AfterEffectsFileAccess. A recording environment stores shell commands instead of
 * running them, so several tests check which runner, user or privileged, receives the batch and
 * with which exact arguments. Other tests use the system environment on temporary folders whose
 * names are full of shell characters, or a generated pkexec script, to check real file changes and
 * error mapping. Several tests also check that the temporary folder is left empty.
 */
#include "InstallerTestSupport.h"
#include "tarrow/manager/installers/AfterEffectsFileAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarrow::manager {
namespace {


using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using ShellCommand = AfterEffectsFileAccess::ShellCommand;

// Commands are captured in the order the runners receive them.
struct Recorder {
  std::vector<ShellCommand> userScripts;
  std::vector<ShellCommand> privilegedScripts;
};

// With no predicate every folder counts as writable; the runners capture recorder by reference, so
// it must outlive every use of the environment.
AfterEffectsFileAccess::Environment recordingEnvironment(const fs::path& temporary, Recorder& recorder,
                                                         std::function<bool(const fs::path&)> writable = nullptr) {
  AfterEffectsFileAccess::Environment environment;
  environment.temporaryFolder = temporary;
  environment.isWritableFolder = writable ? writable : [](const fs::path&) { return true; };
  environment.userRunner = [&recorder](const ShellCommand& command) { recorder.userScripts.push_back(command); };
  environment.privilegedRunner = [&recorder](const ShellCommand& command) {
    recorder.privilegedScripts.push_back(command);
  };
  return environment;
}

// Counts direct entries only; the tests use it to show nothing was staged or left behind.
size_t entryCount(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// An empty batch must neither create staging files nor call either runner.
TEST(AfterEffectsFileAccess, EmptyBatchCreatesAndRunsNothing) {
  TempDir temp;
  Recorder recorder;
  AfterEffectsFileAccess::applyPanelFileChanges({}, {}, recordingEnvironment(temp.path(), recorder));
  EXPECT_EQ(entryCount(temp.path()), 0u);
  EXPECT_TRUE(recorder.userScripts.empty());
  EXPECT_TRUE(recorder.privilegedScripts.empty());
}

// A folder, a symbolic link to a real file and a dangling link are each refused with code 1 before
// anything is staged or run, even though the batch's first change is valid; real.jsx keeping its
// text shows the link was not followed.
TEST(AfterEffectsFileAccess, RefusesFoldersAndSymbolicLinksAsTargets) {
  TempDir temp;
  fs::create_directories(temp / "tmp");
  writeFile(temp / "panels" / "real.jsx", "old");
  fs::create_directories(temp / "panels" / "folder.jsx");
  fs::create_symlink(temp / "panels" / "real.jsx", temp / "panels" / "link.jsx");
  fs::create_symlink(temp / "nowhere", temp / "panels" / "dangling.jsx");
  for (const char* name : {"folder.jsx", "link.jsx", "dangling.jsx"}) {
    Recorder recorder;
    fs::path target = temp / "panels" / name;
    try {
      AfterEffectsFileAccess::applyPanelFileChanges({{"new", temp / "panels" / "fresh.jsx"}, {"new", target}}, {},
                                                    recordingEnvironment(temp / "tmp", recorder));
      FAIL() << name << " was accepted";
    } catch (const PanelFileError& error) {
      EXPECT_EQ(error.code(), 1) << name;
      EXPECT_EQ(std::string(error.what()), "面板目标不是普通文件：" + target.string());
    }
    EXPECT_EQ(entryCount(temp / "tmp"), 0u) << name;
    EXPECT_TRUE(recorder.userScripts.empty() && recorder.privilegedScripts.empty()) << name;
  }
  EXPECT_EQ(readFile(temp / "panels" / "real.jsx"), "old");
}

// Paths are the program's arguments, never its text: whatever a folder is called, the
// program stays the same.
TEST(AfterEffectsFileAccess, PathsTravelAsArgumentsNotAsScriptText) {
  // Arguments are the three tool paths, then "write" with source, target and a staging path, then
  // "remove" with the removal paths; the staging path is the target's folder plus ".", the file
  // name and ".qel-new".
  AfterEffectsFileAccess::Tools tools;
  ShellCommand command = AfterEffectsFileAccess::panelCommand(
      {"/tmp/s/0"}, {{"x", "/A E/it's \"new\"\n$(reboot).jsx"}}, {"/A E/old one.jsx", "/b/o'ld;rm.jsxinc"}, tools);
  EXPECT_EQ(command.script, AfterEffectsFileAccess::panelProgram());
  EXPECT_EQ(command.script.find("/A E"), std::string::npos);
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"/usr/bin/install", "/bin/mv", "/bin/rm", "write", "/tmp/s/0",
                                      "/A E/it's \"new\"\n$(reboot).jsx", "/A E/.it's \"new\"\n$(reboot).jsx.qel-new",
                                      "remove", "/A E/old one.jsx", "/b/o'ld;rm.jsxinc"}));
}

// Runs the system shell on a folder whose name holds quotes, a newline, command substitution and
// backticks; the panel must be replaced, the include created with mode 0644, the legacy file
// removed, and the absent missing.jsx ignored without error.
TEST(AfterEffectsFileAccess, RunsTheScriptForRealWithAwkwardPaths) {
  TempDir temp;
  fs::create_directories(temp / "tmp");
  fs::path folder = temp / "Adobe After Effects 2025" / "it's \"Scripts\"\nnext $(touch pwned) `x`";
  fs::create_directories(folder);
  writeFile(folder / "qel-agent.jsx", "old panel");
  writeFile(folder / "qel-aftereffects.jsx", "legacy");
  AfterEffectsFileAccess::Environment environment = AfterEffectsFileAccess::Environment::system();
  environment.temporaryFolder = temp / "tmp";
  environment.isWritableFolder = [](const fs::path&) { return true; };
  AfterEffectsFileAccess::applyPanelFileChanges(
      {{"new panel", folder / "qel-agent.jsx"}, {"include", folder / "qel-agent.jsxinc"}},
      {folder / "qel-aftereffects.jsx", folder / "missing.jsx"}, environment);
  EXPECT_EQ(readFile(folder / "qel-agent.jsx"), "new panel");
  EXPECT_EQ(readFile(folder / "qel-agent.jsxinc"), "include");
  EXPECT_FALSE(testing::exists(folder / "qel-aftereffects.jsx"));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "qel-agent.jsxinc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(entryCount(folder), 2u);  // no temporary siblings left
  EXPECT_FALSE(testing::exists("pwned")) << "a folder name ran as a command";
  EXPECT_EQ(entryCount(temp / "tmp"), 0u);
}

// A single unwritable target folder sends the entire batch, including the writable folder's write
// and removal, to the privileged runner as one command.
TEST(AfterEffectsFileAccess, OneUnwritableFolderRunsTheWholeBatchOncePrivileged) {
  TempDir temp;
  fs::create_directories(temp / "tmp");
  Recorder recorder;
  fs::path locked = temp / "locked";
  auto environment =
      recordingEnvironment(temp / "tmp", recorder, [&](const fs::path& folder) { return folder != locked; });
  AfterEffectsFileAccess::applyPanelFileChanges({{"a", temp / "open" / "a.jsx"}, {"b", locked / "b.jsx"}},
                                                {temp / "open" / "c.jsx"}, environment);
  EXPECT_TRUE(recorder.userScripts.empty());
  ASSERT_EQ(recorder.privilegedScripts.size(), 1u);
  const auto& arguments = recorder.privilegedScripts[0].arguments;
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), (locked / "b.jsx").string()), arguments.end());
  // With one removal, "remove" sits second from the end, just before c.jsx.
  EXPECT_EQ(arguments[arguments.size() - 2], "remove");
  EXPECT_EQ(entryCount(temp / "tmp"), 0u);
}

// A batch with only removals has no write section, so the arguments go straight from the tools to
// "remove".
TEST(AfterEffectsFileAccess, OnlyRemovalsInWritableFoldersRunAsTheUser) {
  TempDir temp;
  Recorder recorder;
  AfterEffectsFileAccess::applyPanelFileChanges({}, {"/p/a.jsx", "/p/b c.jsx"},
                                                recordingEnvironment(temp.path(), recorder));
  ASSERT_EQ(recorder.userScripts.size(), 1u);
  EXPECT_EQ(recorder.userScripts[0].arguments,
            (std::vector<std::string>{"/usr/bin/install", "/bin/mv", "/bin/rm", "remove", "/p/a.jsx", "/p/b c.jsx"}));
  EXPECT_TRUE(recorder.privilegedScripts.empty());
}

// A stand-in for pkexec: exits with the status in its first line, or runs its arguments.
fs::path fakePkexec(const fs::path& folder, const std::string& body) {
  // Owner read, write and execute let the tests run the script as pkexec; its body decides the
  // exit status.
  fs::path program = folder / "pkexec";
  writeFile(program, "#!/bin/sh\n" + body + "\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST(AfterEffectsFileAccess, PrivilegedShellMapsDismissalMissingToolAndFailure) {
  TempDir temp;
  fs::create_directories(temp / "tmp");
  writeFile(temp / "panels" / "qel-agent.jsx", "old");
  AfterEffectsFileAccess::Environment environment = AfterEffectsFileAccess::Environment::system();
  environment.temporaryFolder = temp / "tmp";
  // No folder is writable, so every batch here goes through pkexec.
  environment.isWritableFolder = [](const fs::path&) { return false; };

  struct Row {
    std::string name;
    std::string body;  // empty: no pkexec at all
    int code;
    std::string message;
  };
  // Each row pairs a script body with the expected error code and message: exit 126 maps to -128,
  // a missing pkexec to 1, and other statuses pass through with the stderr text or a fallback
  // text.
  const std::vector<Row> rows = {
      {"dismissed", "exit 126", -128, "已取消管理员授权。请重新操作并在系统窗口中完成授权。"},
      {"missing", "", 1, "无法创建管理员授权请求。"},
      {"refused", "echo 'Not authorized' >&2; exit 127", 127, "面板文件操作失败（错误码 127）：Not authorized"},
      {"silent", "exit 3", 3, "面板文件操作失败（错误码 3）：系统未返回详细原因。"},
  };
  for (const auto& row : rows) {
    fs::path tools = temp / ("tools-" + row.name);
    fs::create_directories(tools);
    // An empty body leaves pkexec pointing at a file that was never written.
    environment.tools.pkexec = row.body.empty() ? tools / "pkexec" : fakePkexec(tools, row.body);
    try {
      AfterEffectsFileAccess::applyPanelFileChanges({{"new", temp / "panels" / "qel-agent.jsx"}}, {}, environment);
      FAIL() << row.name;
    } catch (const PanelFileError& error) {
      EXPECT_EQ(error.code(), row.code) << row.name;
      EXPECT_EQ(std::string(error.what()), row.message) << row.name;
    }
    // Every failure must leave the staging folder empty and the panel unchanged.
    EXPECT_EQ(entryCount(temp / "tmp"), 0u) << row.name;
    EXPECT_EQ(readFile(temp / "panels" / "qel-agent.jsx"), "old") << row.name;
  }

  // A pkexec that grants runs the very same command.
  environment.tools.pkexec = fakePkexec(temp.path(), "exec \"$@\"");
  // The panel changing to "new" shows that the privileged command carries the write.
  AfterEffectsFileAccess::applyPanelFileChanges({{"new", temp / "panels" / "qel-agent.jsx"}}, {}, environment);
  EXPECT_EQ(readFile(temp / "panels" / "qel-agent.jsx"), "new");
}

TEST(AfterEffectsFileAccess, UserShellFailureCarriesExitStatusAndTrimmedError) {
  AfterEffectsFileAccess::Tools tools;
  try {
    // A nonzero exit from the user shell becomes a PanelFileError carrying the exit status; with
    // nothing on stderr, the message ends at the colon.
    AfterEffectsFileAccess::runShell({"exit 1", {}}, tools);
    FAIL();
  } catch (const PanelFileError& error) {
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(std::string(error.what()), "面板文件操作失败（退出码 1）：");
  }
  try {
    // The script writes "  $1 \n" to stderr with $1 set to "no room"; the surrounding spaces and
    // the newline are trimmed from the message.
    AfterEffectsFileAccess::runShell({"echo \"  $1 \n\" >&2; exit 4", {"no room"}}, tools);
    FAIL();
  } catch (const PanelFileError& error) {
    EXPECT_EQ(std::string(error.what()), "面板文件操作失败（退出码 4）：no room");
  }
}

}  // namespace
}  // namespace tarrow::manager
