/*
 * Lexical path handling with no filesystem access: paths are normalized and stripped of trailing
 * slashes, relative payloads are appended one segment at a time, and containment is a string
 * prefix test on the standardized forms.
 */
#include "tarrow/manager/installers/StandardizedPath.h"

namespace tarrow::manager {

fs::path standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  size_t length = text.size();
  while (length > 1 && text[length - 1] == '/') --length;
  if (length == 0) return fs::path(".");
  return fs::path(text.substr(0, length));
}

std::string standardizedPath(const fs::path& path) { return standardized(path).string(); }

fs::path appendComponents(const fs::path& base, std::string_view relative) {
  fs::path result = base;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    // Empty segments are skipped, so "a//b/" adds a and b, and a leading slash never restarts the
    // path at the root.
    if (slash > start) result /= fs::path(std::string(relative.substr(start, slash - start)));
    start = slash + 1;
  }
  return standardized(result);
}

bool isWithin(const fs::path& url, const fs::path& root) {
  std::string rootPath = standardizedPath(root);
  std::string path = standardizedPath(url);
  if (path == rootPath) return true;
  // The added slash keeps "/a/bc" from counting as inside "/a/b".
  if (rootPath.empty() || rootPath.back() != '/') rootPath += '/';
  return path.compare(0, rootPath.size(), rootPath) == 0;
}

bool isStrictlyInside(const fs::path& url, const fs::path& root) {
  std::string rootPath = standardizedPath(root);
  std::string path = standardizedPath(url);
  if (rootPath.empty() || rootPath.back() != '/') rootPath += '/';
  return path.size() > rootPath.size() && path.compare(0, rootPath.size(), rootPath) == 0;
}

std::optional<fs::path> payloadFolderWithin(const fs::path& servicesRoot, std::string_view payload) {
  fs::path folder = appendComponents(servicesRoot, payload);
  // A payload such as "../x" under "/s" normalizes to "/x" and is refused.
  if (!isWithin(folder, servicesRoot)) return std::nullopt;
  return folder;
}

}  // namespace tarrow::manager
