/*
 * Reads the stored list of workspace folders and checks folders before they serve as workspaces.
 * Paths are compared first as text, after resolvedStandardized, then by device and inode, so two
 * spellings of one folder are still caught. validateWorkspace returns the resolved form that
 * callers compare and hash. checkOverlap rejects any folder that equals, lies inside, or contains
 * an earlier one.
 */
#include "tarrow/manager/TerminalServiceConfiguration.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarrow::manager::TerminalServiceConfiguration {

namespace {

bool startsWithFolder(const std::string& path, const std::string& folder) {
  // Needs a '/' right after the prefix. Example: /work/app is inside /work, but /workshop is not.
  // With folder "/", "/x" is not inside, because its second character is x.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool statOf(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// Whether `path` or one of its ancestors, stopping before "/", is the file `target`.
bool pathOrAncestorIs(const fs::path& path, const struct stat& target) {
  // stat follows links, so a link that leads to target matches. Example: /a/b/c checks /a/b/c,
  // then /a/b, then /a.
  for (fs::path current = path; !current.empty() && current != current.root_path(); current = current.parent_path()) {
    struct stat st {};
    if (statOf(current, st) && st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
    // Stops a path whose parent is itself from looping forever.
    if (current.parent_path() == current) break;
  }
  return false;
}

}  // namespace

std::vector<std::string> loadWorkspacePaths(const UserDefaults& defaults) {
  std::vector<std::string> paths;
  auto value = defaults.value(terminal_keys::workspaces);
  // Anything other than an array gives an empty list.
  if (!value || !value->is_array()) return paths;
  for (const auto& entry : *value) {
    // One non-text entry discards the whole array.
    if (!entry.is_string()) return {};
  }
  for (const auto& entry : *value) {
    auto path = entry.get<std::string>();
    // Empty entries are skipped; order and duplicates are kept.
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

fs::path resolvedStandardized(const fs::path& path) {
  std::error_code error;
  // Resolves links in the part of the path that exists and keeps the rest as written. On error the
  // input is used as it stands.
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) resolved = path;
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool isSameOrInside(const fs::path& container, const fs::path& candidate) {
  const std::string& outer = container.native();
  const std::string& inner = candidate.native();
  // The text tests come first. The inode test then catches a candidate that reaches container
  // through a link. A container that cannot be stat-ed, such as a missing one, gives false.
  if (outer == inner) return true;
  if (startsWithFolder(inner, outer)) return true;
  struct stat target {};
  if (!statOf(container, target)) return false;
  return pathOrAncestorIs(candidate, target);
}

fs::path validateWorkspace(const fs::path& folder, const std::vector<fs::path>& forbiddenRoots) {
  // Empty or relative paths are refused before any resolving.
  if (folder.native().empty() || folder.native()[0] != '/') throw ConfigurationError(terminal_texts::pickLocalFolder);
  fs::path resolved = resolvedStandardized(folder);
  std::error_code error;
  if (!fs::is_directory(resolved, error)) throw ConfigurationError(terminal_texts::folderMissing);
  // The filesystem root is refused as not writable, whatever its permissions.
  if (resolved == "/") throw ConfigurationError(terminal_texts::notWritable);
  if (::access(resolved.c_str(), W_OK) != 0) throw ConfigurationError(terminal_texts::notWritable);
  for (const auto& root : forbiddenRoots) {
    fs::path resolvedRoot = resolvedStandardized(root);
    // The check runs both ways: the workspace may neither be, nor lie inside, a forbidden root,
    // nor contain one.
    if (isSameOrInside(resolved, resolvedRoot) || isSameOrInside(resolvedRoot, resolved))
      throw ConfigurationError(terminal_texts::forbiddenRoot);
  }
  return resolved;
}

void checkOverlap(const std::vector<fs::path>& folders) {
  // Each folder is compared only with earlier ones, so the message names the earlier folder of the
  // pair. Empty and one-entry lists pass.
  for (size_t i = 0; i < folders.size(); ++i) {
    const fs::path& current = folders[i];
    struct stat currentStat {};
    bool currentKnown = statOf(current, currentStat);
    for (size_t j = 0; j < i; ++j) {
      const fs::path& earlier = folders[j];
      // The inode test covers an earlier folder that lies inside current through a link.
      // isSameOrInside covers current lying inside earlier.
      bool overlaps = earlier.native() == current.native() || startsWithFolder(earlier.native(), current.native()) ||
                      (currentKnown && pathOrAncestorIs(earlier, currentStat)) || isSameOrInside(earlier, current);
      if (overlaps) {
        throw ConfigurationError(std::string(terminal_texts::overlapPrefix) + earlier.string() +
                                 terminal_texts::overlapSuffix);
      }
    }
  }
}

}  // namespace tarrow::manager::TerminalServiceConfiguration
