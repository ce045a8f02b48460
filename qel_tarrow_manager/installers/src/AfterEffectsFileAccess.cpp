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

struct ShellResult {
  int exitStatus = 0;
  std::string standardError;
};

ShellResult runProgram(const fs::path& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QString::fromStdString(program.string()), arguments);
  if (!process.waitForStarted(-1)) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            program.string() + ": " + process.errorString().toStdString());
  }
  process.closeWriteChannel();
  process.waitForFinished(-1);
  ShellResult result;
  result.standardError = QString::fromUtf8(process.readAllStandardError()).trimmed().toStdString();
  result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + SIGKILL;
  return result;
}

// A hidden name beside the target: the new file is written there and renamed over the
// target, so that the target is always either the old or the new whole file.
fs::path temporarySibling(const fs::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + ".qel-new");
}

}  // namespace

AfterEffectsFileAccess::Environment AfterEffectsFileAccess::Environment::system() {
  Environment environment;
  const char* tmp = std::getenv("TMPDIR");
  environment.temporaryFolder = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  environment.isWritableFolder = [](const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; };
  return environment;
}

std::string AfterEffectsFileAccess::quotePath(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

std::string AfterEffectsFileAccess::panelScript(const std::vector<fs::path>& staged, const std::vector<Write>& writes,
                                                const std::vector<fs::path>& removals, const Tools& tools) {
  std::vector<std::string> lines{"set -e"};
  for (size_t i = 0; i < writes.size() && i < staged.size(); ++i) {
    // GNU install unlinks the target before it writes; the copy goes to a sibling and
    // mv renames it into place instead.
    fs::path sibling = temporarySibling(writes[i].destination);
    lines.push_back(tools.install.string() + " -m 644 -T " + quotePath(staged[i].string()) + " " +
                    quotePath(sibling.string()));
    lines.push_back(tools.move.string() + " -f -T " + quotePath(sibling.string()) + " " +
                    quotePath(writes[i].destination.string()));
  }
  if (!removals.empty()) {
    std::string line = tools.remove.string() + " -f --";
    for (const auto& removal : removals) line += " " + quotePath(removal.string());
    lines.push_back(line);
  }
  std::string script;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += '\n';
    script += lines[i];
  }
  return script;
}

void AfterEffectsFileAccess::runShell(const std::string& script, const Tools& tools) {
  ShellResult result = runProgram(tools.shell, {"-c", QString::fromStdString(script)});
  if (result.exitStatus == 0) return;
  throw PanelFileError(std::string(texts::shellFailedBefore) + std::to_string(result.exitStatus) + texts::codeAfter +
                           result.standardError,
                       result.exitStatus);
}

void AfterEffectsFileAccess::runPrivilegedShell(const std::string& script, const Tools& tools) {
  if (::access(tools.pkexec.c_str(), X_OK) != 0) throw PanelFileError(texts::cannotCreateAuthorization, 1);
  ShellResult result;
  try {
    result = runProgram(tools.pkexec, {QString::fromStdString(tools.shell.string()), "-c", QString::fromStdString(script)});
  } catch (const std::system_error&) {
    throw PanelFileError(texts::cannotCreateAuthorization, 1);
  }
  if (result.exitStatus == 0) return;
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
  if (writes.empty() && removals.empty()) return;

  for (const auto& write : writes) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(write.destination, error);
    if (error) continue;
    if (fs::is_directory(status) || fs::is_symlink(status)) {
      throw PanelFileError(std::string(texts::panelTargetNotRegular) + write.destination.string(), 1);
    }
  }

  fs::path staging = environment.temporaryFolder / ("qel-ae-install-" + tarrow::text::makeUuid());
  if (::mkdir(staging.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), staging.string());
  }

  std::vector<fs::path> staged;
  try {
    for (size_t i = 0; i < writes.size(); ++i) {
      fs::path file = staging / std::to_string(i);
      posix::writeFileAtomically(file, writes[i].data, 0600);
      staged.push_back(file);
    }
  } catch (...) {
    removeItemQuietly(staging);
    throw;
  }
  std::string script = panelScript(staged, writes, removals, environment.tools);

  bool allWritable = true;
  auto check = [&](const fs::path& target) {
    if (allWritable && !environment.isWritableFolder(target.parent_path())) allWritable = false;
  };
  for (const auto& write : writes) check(write.destination);
  for (const auto& removal : removals) check(removal);

  try {
    if (allWritable) {
      if (environment.userRunner) {
        environment.userRunner(script);
      } else {
        runShell(script, environment.tools);
      }
    } else if (environment.privilegedRunner) {
      environment.privilegedRunner(script);
    } else {
      runPrivilegedShell(script, environment.tools);
    }
  } catch (...) {
    removeItemQuietly(staging);
    throw;
  }
  removeItemQuietly(staging);
}

}  // namespace tarrow::manager
