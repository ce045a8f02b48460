/*
 * Applies After Effects panel file changes in one shell run. Each payload is first written into a
 * private staging folder. One sh script then installs each staged file to a hidden sibling of its
 * target and renames it over the target, and deletes the removals last. The script runs as the
 * user when every target folder is writable, and through pkexec otherwise. Injected runners in the
 * Environment can replace either way of running. Every failure surfaces as a PanelFileError or
 * std::system_error, and the staging folder is removed on every path.
 */
#include "tarrow/manager/installers/AfterEffectsFileAccess.h"

#include "tarrow/manager/installers/FileOperations.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/posix/AtomicFile.h"
#include "tarrow/text/Text.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarrow::manager {

namespace texts = installer_texts;

namespace {

// pkexec's status when the user dismissed the authentication dialog.
constexpr int kPkexecDismissed = 126;

// Exit status and trimmed standard error of one finished child; standard output is discarded.
struct ShellResult {
  int exitStatus = 0;
  std::string standardError;
};

// Runs `program` synchronously with no time limit. A start failure throws system_error with
// no_such_file_or_directory, whatever the real cause.
ShellResult runProgram(const fs::path& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QString::fromStdString(program.string()), arguments);
  if (!process.waitForStarted(-1)) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            program.string() + ": " + process.errorString().toStdString());
  }
  // Closing stdin gives the child end-of-file at once instead of leaving it waiting for input.
  process.closeWriteChannel();
  process.waitForFinished(-1);
  ShellResult result;
  result.standardError = QString::fromUtf8(process.readAllStandardError()).trimmed().toStdString();
  // A child that did not exit normally is reported as 128 + SIGKILL (137 on Linux), like a shell
  // reports a killed process, whatever signal ended it.
  result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + SIGKILL;
  return result;
}

// A hidden name beside the target: the new file is written there and renamed over the
// target, so that the target is always either the old or the new whole file.
fs::path temporarySibling(const fs::path& destination) {
  // For /p/Panels/qel.jsx this gives /p/Panels/.qel.jsx.qel-new, in the same folder, so the rename
  // stays on one file system.
  return destination.parent_path() / ("." + destination.filename().string() + ".qel-new");
}

}  // namespace

AfterEffectsFileAccess::Environment AfterEffectsFileAccess::Environment::system() {
  Environment environment;
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty; otherwise /tmp.
  environment.temporaryFolder = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  environment.isWritableFolder = [](const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; };
  return environment;
}

// The script reads the install, move and remove tools as $1 to $3. It then consumes steps: "write
// staged destination temporary" takes four words, and "remove" takes every remaining word and ends
// the script. Under set -e, the first failing tool stops the run with its status, and an unknown
// step exits with 2.
const std::string& AfterEffectsFileAccess::panelProgram() {
  // GNU install unlinks the target before it writes: each file is copied to a hidden
  // sibling and renamed over the target, so that a target is always a whole file.
  static const std::string program =
      "set -e\n"
      "install=$1 move=$2 remove=$3\n"
      "shift 3\n"
      "while [ \"$#\" -gt 0 ]; do\n"
      "  case $1 in\n"
      "    write) \"$install\" -m 644 -T \"$2\" \"$4\"; \"$move\" -f -T \"$4\" \"$3\"; shift 4 ;;\n"
      "    remove) shift; \"$remove\" -f -- \"$@\"; exit 0 ;;\n"
      "    *) echo \"unknown step: $1\" >&2; exit 2 ;;\n"
      "  esac\n"
      "done";
  return program;
}

// Pairs writes with staged files by index and stops at the shorter list. The remove step goes last
// because the script exits after it. For example, one write and two removals give 3 tool words, 4
// write words, then "remove" and 2 paths, which makes 10 arguments.
AfterEffectsFileAccess::ShellCommand AfterEffectsFileAccess::panelCommand(const std::vector<fs::path>& staged,
                                                                          const std::vector<Write>& writes,
                                                                          const std::vector<fs::path>& removals,
                                                                          const Tools& tools) {
  ShellCommand command{panelProgram(), {tools.install.string(), tools.move.string(), tools.remove.string()}};
  for (size_t i = 0; i < writes.size() && i < staged.size(); ++i) {
    command.arguments.insert(command.arguments.end(), {"write", staged[i].string(), writes[i].destination.string(),
                                                       temporarySibling(writes[i].destination).string()});
  }
  if (!removals.empty()) {
    command.arguments.push_back("remove");
    for (const auto& removal : removals) command.arguments.push_back(removal.string());
  }
  return command;
}

namespace {
// The shell's words: "-c <program> sh <arguments...>" makes the arguments $1, $2, ...
QStringList shellWords(const AfterEffectsFileAccess::ShellCommand& command) {
  // "sh" becomes $0, so the first argument is $1 as the script expects.
  QStringList words{"-c", QString::fromStdString(command.script), "sh"};
  for (const auto& argument : command.arguments) words << QString::fromStdString(argument);
  return words;
}
}  // namespace

void AfterEffectsFileAccess::runShell(const ShellCommand& command, const Tools& tools) {
  ShellResult result = runProgram(tools.shell, shellWords(command));
  if (result.exitStatus == 0) return;
  // The exit status is both quoted in the message and kept as the error's code.
  throw PanelFileError(std::string(texts::shellFailedBefore) + std::to_string(result.exitStatus) + texts::codeAfter +
                           result.standardError,
                       result.exitStatus);
}

void AfterEffectsFileAccess::runPrivilegedShell(const ShellCommand& command, const Tools& tools) {
  if (::access(tools.pkexec.c_str(), X_OK) != 0) throw PanelFileError(texts::cannotCreateAuthorization, 1);
  ShellResult result;
  try {
    // pkexec runs the configured shell with the same -c words as the unprivileged path.
    result = runProgram(tools.pkexec, QStringList{QString::fromStdString(tools.shell.string())} + shellWords(command));
  } catch (const std::system_error&) {
    throw PanelFileError(texts::cannotCreateAuthorization, 1);
  }
  if (result.exitStatus == 0) return;
  // 126 is checked before the generic failure, so a dismissed dialog gets the cancelled text and
  // code rather than an error report.
  if (result.exitStatus == kPkexecDismissed) {
    throw PanelFileError(texts::authorizationCancelled, PanelFileError::cancelledCode);
  }
  std::string reason = result.standardError.empty() ? std::string(texts::noReasonGiven) : result.standardError;
  throw PanelFileError(std::string(texts::privilegedFailedBefore) + std::to_string(result.exitStatus) + texts::codeAfter +
                           reason,
                       result.exitStatus);
}

void AfterEffectsFileAccess::applyPanelFileChanges(const std::vector<Write>& writes,
                                                   const std::vector<fs::path>& removals,
                                                   const Environment& environment) {
  // Returns before creating a staging folder when there is nothing to do.
  if (writes.empty() && removals.empty()) return;

  // Runs before anything is written. A destination that cannot be stat'ed, usually because it does
  // not exist yet, is skipped. A directory or symbolic link (not followed) at a destination aborts
  // everything with code 1.
  for (const auto& write : writes) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(write.destination, error);
    if (error) continue;
    if (fs::is_directory(status) || fs::is_symlink(status)) {
      throw PanelFileError(std::string(texts::panelTargetNotRegular) + write.destination.string(), 1);
    }
  }

  // A fresh UUID-named folder with mode 0700; mkdir's errno is reported with the folder path.
  fs::path staging = environment.temporaryFolder / ("qel-ae-install-" + tarrow::text::makeUuid());
  if (::mkdir(staging.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), staging.string());
  }

  std::vector<fs::path> staged;
  try {
    for (size_t i = 0; i < writes.size(); ++i) {
      // Staged files are named by their index (0, 1, …) so panelCommand can pair them with writes
      // by position.
      fs::path file = staging / std::to_string(i);
      posix::writeFileAtomically(file, writes[i].data, 0600);
      staged.push_back(file);
    }
  } catch (...) {
    removeItemQuietly(staging);
    throw;
  }
  ShellCommand command = panelCommand(staged, writes, removals, environment.tools);

  // One unwritable parent folder, whether of a write or a removal, sends the whole batch down the
  // privileged path. The check stops calling isWritableFolder after the first failure.
  bool allWritable = true;
  auto check = [&](const fs::path& target) {
    if (allWritable && !environment.isWritableFolder(target.parent_path())) allWritable = false;
  };
  for (const auto& write : writes) check(write.destination);
  for (const auto& removal : removals) check(removal);

  try {
    if (allWritable) {
      // An injected runner takes precedence over the built-in shell for its path.
      if (environment.userRunner) {
        environment.userRunner(command);
      } else {
        runShell(command, environment.tools);
      }
    } else if (environment.privilegedRunner) {
      environment.privilegedRunner(command);
    } else {
      runPrivilegedShell(command, environment.tools);
    }
  } catch (...) {
    // The staging folder is removed before the error propagates, and again after success below.
    removeItemQuietly(staging);
    throw;
  }
  removeItemQuietly(staging);
}

}  // namespace tarrow::manager
