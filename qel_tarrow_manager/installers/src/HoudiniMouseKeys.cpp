/*
 * Turns the Houdini middle-mouse pan setting on or off by editing houdini.env in chosen version
 * folders under the preferences root. editHoudiniEnv cleans the requested names and keeps only
 * those matching scanned version folders. For each folder it either swaps, dropping every
 * HOUDINI_MMB_PAN assignment and appending HOUDINI_MMB_PAN = 0, or resets, dropping them only.
 * envLines splits the text with every line-ending style folded to a line feed. The lines are
 * written back through followLinks and replaceEnvFile, so a linked file is rewritten where it
 * really lives and keeps its mode and owner. The outcome's message() turns the result into user
 * text.
 */
#include "tarrow/manager/installers/HoudiniMouseKeys.h"

#include "tarrow/manager/installers/HoudiniPackageCore.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/StandardizedPath.h"
#include "tarrow/text/Text.h"

#include <QString>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <utf8proc.h>

namespace tarrow::manager {

namespace texts = installer_texts;

namespace {

constexpr const char* kAssignment = "HOUDINI_MMB_PAN = 0";
constexpr const char* kName = "HOUDINI_MMB_PAN";

// Spaces and tabs: the tab and the Unicode space separators.
std::string trimSpacesAndTabs(const std::string& text) {
  // Returns the byte length of the code point at the given offset when it is a tab or a Unicode
  // space separator. It returns 0 for any other code point or for bytes that do not decode.
  auto isBlankAt = [&](size_t at, utf8proc_int32_t& codepoint) {
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
    if (length <= 0) return utf8proc_ssize_t{0};
    bool blank = codepoint == '\t' || utf8proc_category(codepoint) == UTF8PROC_CATEGORY_ZS;
    return blank ? length : utf8proc_ssize_t{0};
  };
  size_t start = 0;
  utf8proc_int32_t codepoint = 0;
  while (start < text.size()) {
    auto length = isBlankAt(start, codepoint);
    if (length == 0) break;
    start += static_cast<size_t>(length);
  }
  // Scan forward once more to find where the trailing blank run begins.
  size_t end = start, at = start;
  while (at < text.size()) {
    auto length = isBlankAt(at, codepoint);
    if (length > 0) {
      at += static_cast<size_t>(length);
      continue;
    }
    auto step = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                 static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
    // Undecodable bytes count as content and advance one byte at a time.
    at += step > 0 ? static_cast<size_t>(step) : 1;
    end = at;
  }
  return text.substr(start, end - start);
}

std::vector<std::string> readLines(const fs::path& envFile) {
  std::string text = readWholeFileOrThrow(envFile);
  // Lines we cannot read as text are not ours to rewrite: refusing keeps them intact.
  if (!tarrow::text::isValidUtf8(text)) throw std::runtime_error(envFile.string() + ": not UTF-8 text");
  return envLines(text);
}

bool isBlank(const std::string& line) { return trimSpacesAndTabs(line).empty(); }

// Where a write of the environment file lands: the file itself or, through each
// symbolic link in turn, the file the link names. Users keep houdini.env in their
// dotfiles and link it in; a copy in place of the link would cut the setting off
// from the file they keep.
fs::path followLinks(const fs::path& envFile) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  fs::path at = envFile;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code ignored;
    if (!fs::is_symlink(fs::symlink_status(at, ignored))) return at;
    fs::path target = fs::read_symlink(at);
    // A relative link target is resolved against the folder holding the link. After 40 hops
    // without reaching a non-link, the function gives up with ELOOP.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  throw std::system_error(ELOOP, std::generic_category(), envFile.string());
}

// The file is often the user's own, holding licence keys: the rewrite keeps its mode
// and owner, and writes beside the file a link points to so that the link stays.
void replaceEnvFile(const fs::path& envFile, const std::string& text, const FileOperations& operations) {
  fs::path destination = followLinks(envFile);
  fs::path folder = destination.parent_path();
  // This check applies only when a link redirected the path. A missing folder beside the link's
  // target gets a user-facing error and is not created.
  if (destination != envFile && !fileExists(folder)) {
    throw std::runtime_error(texts::envLinkFolderMissingBefore + standardizedPath(folder) +
                             texts::envLinkFolderMissingAfter);
  }
  // A new file gets 0644 and no explicit owner. An existing file keeps its permission bits, owner
  // and group.
  mode_t mode = 0644;
  std::optional<posix::FileOwner> owner;
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0) {
    // Permission bits only: set-id bits mean nothing on a text file.
    mode = existing.st_mode & 0777;
    owner = posix::FileOwner{existing.st_uid, existing.st_gid};
  }
  operations.writeFile(destination, text, mode, owner);
}

}  // namespace

std::string HoudiniMousePanOutcome::message() const {
  switch (kind) {
    // Both success messages embed the count of edited versions.
    case Kind::swapped: return texts::mouseSwappedBefore + std::to_string(versions.size()) + texts::mouseSwappedAfter;
    case Kind::reset: return texts::mouseResetBefore + std::to_string(versions.size()) + texts::mouseResetAfter;
    case Kind::failed: break;
  }
  switch (failure) {
    case Failure::noneSelected: return texts::mouseNoneSelected;
    case Failure::noneWritable: return texts::mouseNoneWritable;
    case Failure::io:
    // I/O failures carry their own text. A failed kind with Failure::none falls back to that text
    // as well.
    case Failure::none: return ioText;
  }
  return ioText;
}

std::vector<std::string> cleanVersionNames(const std::vector<std::string>& names) {
  std::vector<std::string> cleaned;
  std::set<std::string> seen;
  for (const auto& name : names) {
    // QString::trimmed strips whitespace at both ends. Empty results and repeats after trimming
    // are dropped, keeping first-seen order, so [" 19.5", "19.5 ", ""] becomes ["19.5"].
    std::string trimmed = QString::fromStdString(name).trimmed().toStdString();
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    cleaned.push_back(trimmed);
  }
  return cleaned;
}

bool isSafeVersionName(const std::string& name) {
  if (name == "." || name == "..") return false;
  // Rejects the names "." and "..", and any name containing a slash, colon or backslash, so a name
  // cannot leave the preferences root or split into more path components.
  return name.find_first_of("/:\\") == std::string::npos;
}

std::vector<fs::path> writableVersionFolders(const fs::path& preferencesRoot, const std::vector<std::string>& names) {
  std::set<std::string> known;
  for (const auto& folder : scanHoudiniVersions(preferencesRoot)) known.insert(folder.filename().string());
  std::vector<fs::path> folders;
  for (const auto& name : names) {
    // A name is accepted only if it is also one of the folders scanHoudiniVersions finds, and the
    // joined path must still lie within the root.
    if (!isSafeVersionName(name) || known.count(name) == 0) continue;
    fs::path candidate = preferencesRoot / name;
    if (isWithin(candidate, preferencesRoot)) folders.push_back(candidate);
  }
  return folders;
}

std::vector<std::string> envLines(const std::string& text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both "\r\n" and a lone "\r" become one line feed.
    if (text[i] == '\r') {
      normalized += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized += text[i];
    }
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // The split keeps a trailing empty entry: "a\nb\n" gives ["a", "b", ""], and empty text gives
  // one empty line.
  for (;;) {
    size_t feed = normalized.find('\n', start);
    if (feed == std::string::npos) {
      lines.push_back(normalized.substr(start));
      break;
    }
    lines.push_back(normalized.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

bool isMousePanAssignment(const std::string& line) {
  std::string trimmed = trimSpacesAndTabs(line);
  // Commented-out lines never match. Only the trimmed name before the first '=' is compared, so "
  // HOUDINI_MMB_PAN\t= 1" matches but "HOUDINI_MMB_PANX=0" does not.
  if (!trimmed.empty() && trimmed.front() == '#') return false;
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return false;
  return trimSpacesAndTabs(trimmed.substr(0, equals)) == kName;
}

void writeEnvLines(const std::vector<std::string>& lines, const fs::path& envFile, bool createFolder,
                   const FileOperations& operations) {
  // A single empty line is what envLines returns for empty text, so it counts as no content.
  bool noLines = lines.empty() || (lines.size() == 1 && lines.front().empty());
  std::string text;
  // With no content and no createFolder, text stays empty and the file is rewritten empty.
  // Otherwise the parent folder is created and a line feed is added only if one is missing, so
  // ["A", ""] and ["A"] both give "A\n".
  if (!noLines || createFolder) {
    fs::create_directories(envFile.parent_path());
    if (!noLines) {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
      }
    }
    if (text.empty() || text.back() != '\n') text += '\n';
  }
  replaceEnvFile(envFile, text, operations);
}

void swapMousePan(const fs::path& envFile, const FileOperations& operations) {
  std::vector<std::string> lines;
  // A missing file starts from no lines, so a swap can create houdini.env.
  if (fileExists(envFile)) lines = readLines(envFile);
  std::erase_if(lines, isMousePanAssignment);
  while (!lines.empty() && isBlank(lines.back())) lines.pop_back();
  lines.push_back(kAssignment);
  writeEnvLines(lines, envFile, true, operations);
}

void resetMousePan(const fs::path& envFile, const FileOperations& operations) {
  // A dangling link is no file: there is no setting to take out.
  if (!fileExists(envFile)) return;
  std::vector<std::string> lines = readLines(envFile);
  std::erase_if(lines, isMousePanAssignment);
  // Unlike a swap, a reset leaves blank lines as they are and creates no folder.
  writeEnvLines(lines, envFile, false, operations);
}

HoudiniMousePanOutcome editHoudiniEnv(const fs::path& preferencesRoot, const std::vector<std::string>& versions,
                                      bool reset, const FileOperations& operations) {
  using Kind = HoudiniMousePanOutcome::Kind;
  using Failure = HoudiniMousePanOutcome::Failure;
  auto names = cleanVersionNames(versions);
  // There are two early failures: nothing is left after cleaning, or no cleaned name matches a
  // version folder.
  if (names.empty()) return {Kind::failed, Failure::noneSelected, {}, {}};
  auto folders = writableVersionFolders(preferencesRoot, names);
  if (folders.empty()) return {Kind::failed, Failure::noneWritable, {}, {}};
  std::vector<std::string> edited;
  for (const auto& folder : folders) {
    try {
      if (reset) {
        resetMousePan(folder / "houdini.env", operations);
      } else {
        swapMousePan(folder / "houdini.env", operations);
      }
    } catch (...) {
      return {Kind::failed, Failure::io, {}, currentSystemDescription()};
    }
    edited.push_back(folder.filename().string());
  }
  return {reset ? Kind::reset : Kind::swapped, Failure::none, edited, {}};
}

}  // namespace tarrow::manager
