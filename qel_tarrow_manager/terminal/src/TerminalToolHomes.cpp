/*
 * Prepares the on-disk tool homes that terminal sessions use. It picks a folder for each home
 * mode, creates the private subfolders, can write a git identity, and builds an SSH configuration
 * that layers the user's known hosts and config under the tool home's own. Helpers refuse symbolic
 * links where a real folder is needed and turn platform and atomic-write failures into
 * ConfigurationError with a readable message. writeToolHomeSSHConfig creates only the .ssh folder,
 * so the home folder must already exist, and prepareToolHome creates it.
 */
#include "tarrow/manager/TerminalServiceConfiguration.h"
#include "tarrow/posix/AtomicFile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrow::manager {

namespace {

using TerminalServiceConfiguration::ConfigurationError;
using TerminalServiceConfiguration::ensureRealDirectory;

bool isSymbolicLink(const fs::path& path) {
  struct stat st {};
  // lstat does not follow the link, so this is true even for a link whose target is missing.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool existsFollowingLinks(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a dangling link reports false here.
  return ::stat(path.c_str(), &st) == 0;
}

[[noreturn]] void throwPlatformError(const fs::path& path, int error) {
  throw ConfigurationError(path.string() + ": " + std::strerror(error));
}

// Creates one folder of a tool home when nothing is there yet and checks that what is
// there now is a real folder.
void ensureFolder(const fs::path& folder) {
  // A dangling link fails the stat but is caught by the lstat test, so nothing is created and
  // ensureRealDirectory rejects it. EEXIST is tolerated for a folder that appears between the
  // check and mkdir.
  if (!existsFollowingLinks(folder) && !isSymbolicLink(folder)) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwPlatformError(folder, errno);
  }
  // Also rejects a link to a folder, because ensureRealDirectory uses lstat.
  ensureRealDirectory(folder);
}

std::string contentOfRegularFile(const fs::path& file) {
  struct stat st {};
  // stat follows links, so a link to a regular file is read. A missing file, a folder, an
  // unopenable file or a read error all give empty text, which callers cannot tell apart from an
  // empty file.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return in.bad() ? std::string() : text.str();
}

}  // namespace

namespace TerminalServiceConfiguration {

void ensureRealDirectory(const fs::path& folder) {
  struct stat st {};
  // lstat makes a symbolic link count as not a folder, even when it points at one. The message
  // names only the last path component.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw ConfigurationError(std::string(terminal_texts::realFolderPrefix) + folder.filename().string() +
                             terminal_texts::realFolderSuffix);
  }
}

void writeAtomically(const fs::path& file, const std::string& bytes) {
  try {
    posix::writeFileAtomically(file, bytes, 0600);
  } catch (const posix::AtomicWriteError& error) {
    // Only a failure at the write step carries the system's error text. Failures at other steps
    // get a fixed message.
    if (error.step == posix::AtomicWriteStep::write)
      throw ConfigurationError(std::string(terminal_texts::sshWriteFailedPrefix) + std::strerror(error.code().value()));
    throw ConfigurationError(terminal_texts::sshWriteFailed);
  }
}

// Sums the allocated blocks (st_blocks, in 512-byte units) of every entry below folder, not
// apparent sizes. Subfolders count their own blocks, and the top folder is not counted. A start
// that cannot be opened gives 0, and an iteration error stops with the partial total.
std::uint64_t homesSize(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return 0;
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512u;
  }
  return total;
}

void removeHomes(const fs::path& folder) {
  struct stat st {};
  // Nothing at folder is not an error. A dangling link does exist for lstat and is passed on to
  // remove_all.
  if (::lstat(folder.c_str(), &st) != 0) return;
  fs::remove_all(folder);  // throws fs::filesystem_error
}

fs::path toolHomeFor(const fs::path& toolHomesFolder, TerminalHomeMode mode, const fs::path& validatedFolder) {
  // Shared mode maps every workspace to one folder. Per-workspace mode names the folder after the
  // first 16 hex digits of the SHA-256 of the path's bytes. Two spellings of one folder therefore
  // share a home only if the path was standardised first, as validateWorkspace does.
  if (mode == TerminalHomeMode::shared) return toolHomesFolder / "shared";
  const std::string& path = validatedFolder.native();
  QByteArray digest = QCryptographicHash::hash(QByteArray(path.data(), static_cast<qsizetype>(path.size())),
                                               QCryptographicHash::Sha256)
                          .toHex();
  return toolHomesFolder / digest.left(16).toStdString();
}

}  // namespace TerminalServiceConfiguration

void prepareToolHome(const fs::path& toolHome, const std::optional<std::string>& gitName,
                     const std::optional<std::string>& gitEmail, const std::optional<fs::path>& developerDirectory) {
  try {
    posix::createPrivateFolders(toolHome);
  } catch (const std::system_error& error) {
    // Rewrapped so that callers only ever see ConfigurationError.
    throw ConfigurationError(error.what());
  }
  ensureRealDirectory(toolHome);
  // Each subfolder is checked after creation, so a link planted under any of these names aborts
  // preparation.
  for (const char* name : {"home", "tmp", "cache", "config", "data"}) {
    fs::path entry = toolHome / name;
    // tmp is emptied on every preparation by removing and recreating it, and removal errors are
    // ignored. A link named tmp is not removed, so ensureFolder rejects it.
    if (std::strcmp(name, "tmp") == 0 && !isSymbolicLink(entry)) {
      std::error_code ignored;
      fs::remove_all(entry, ignored);
    }
    ensureFolder(entry);
  }
  // The identity is written only when both a name and a developer tools folder are given. A
  // missing email is written as empty text.
  if (gitName && developerDirectory) {
    fs::path gitFolder = toolHome / "config" / "git";
    ensureFolder(gitFolder);
    fs::path configFile = gitFolder / "config";
    struct stat st {};
    // An existing config that is not a regular file, such as a folder or a link, is refused before
    // git writes to it.
    if (::lstat(configFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw ConfigurationError(terminal_texts::gitConfigNotFile);
    fs::path git = *developerDirectory / "usr" / "bin" / "git";
    runTool(git, {"config", "--file", configFile.string(), "user.name", *gitName});
    runTool(git, {"config", "--file", configFile.string(), "user.email", gitEmail.value_or("")});
  }
}

void writeToolHomeSSHConfig(const fs::path& toolHome, const fs::path& userSSHFolder) {
  fs::path sshFolder = toolHome / "home" / ".ssh";
  ensureFolder(sshFolder);
  TerminalServiceConfiguration::writeAtomically(sshFolder / "known_hosts.host",
                                                contentOfRegularFile(userSSHFolder / "known_hosts"));
  TerminalServiceConfiguration::writeAtomically(sshFolder / "host_config",
                                                contentOfRegularFile(userSSHFolder / "config"));
  std::error_code error;
  // Resolves links in the tool home's path so the config names real absolute paths. On failure the
  // unresolved path is used.
  fs::path resolved = fs::canonical(sshFolder, error);
  if (error) resolved = sshFolder;
  // Double quotes keep a path that contains spaces as one argument.
  auto quoted = [&](const char* name) { return "\"" + (resolved / name).string() + "\""; };
  std::string text;
  text += std::string(terminal_texts::sshConfigHeader) + "\n";
  text += "Host *\n";
  // New host keys accepted under accept-new go to the tool home's own known_hosts.
  // known_hosts.host is the copy of the user's file written above.
  text += "  UserKnownHostsFile " + quoted("known_hosts") + " " + quoted("known_hosts.host") + "\n";
  text += "  StrictHostKeyChecking accept-new\n";
  text += "  ControlMaster no\n";
  text += "  ControlPath none\n";
  // The tool home's own config is included before the copied user config. ssh keeps the first
  // value it reads for each option, so the tool home's own settings win.
  text += "  Include " + quoted("config") + "\n";
  text += "  Include " + quoted("host_config") + "\n";
  // Written last, after the files it refers to.
  TerminalServiceConfiguration::writeAtomically(sshFolder / "tarrow_config", text);
}

}  // namespace tarrow::manager
