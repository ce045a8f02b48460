// The Houdini middle-mouse setting: the swap writes "HOUDINI_MMB_PAN = 0" into each
// chosen version's houdini.env, the reset takes every such assignment out again. Every
// other line is kept as it was. Synchronous; run on a background task by the
// controller. Each file is replaced atomically; nothing is locked.
#pragma once

#include "tarrow/manager/installers/FileOperations.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

struct HoudiniMousePanOutcome {
  enum class Kind { swapped, reset, failed };
  enum class Failure { none, noneSelected, noneWritable, io };
  Kind kind = Kind::failed;
  Failure failure = Failure::none;
  std::vector<std::string> versions;
  std::string ioText;

  bool isFailed() const { return kind == Kind::failed; }
  std::string message() const;
  bool operator==(const HoudiniMousePanOutcome&) const = default;
};

HoudiniMousePanOutcome editHoudiniEnv(const fs::path& preferencesRoot, const std::vector<std::string>& versions,
                                      bool reset, const FileOperations& operations = FileOperations::standard());

std::vector<std::string> cleanVersionNames(const std::vector<std::string>& names);
bool isSafeVersionName(const std::string& name);
std::vector<fs::path> writableVersionFolders(const fs::path& preferencesRoot, const std::vector<std::string>& names);

// The lines of a file's text: CRLF and lone CR become LF, then split at LF keeping
// empty pieces.
std::vector<std::string> envLines(const std::string& text);
bool isMousePanAssignment(const std::string& line);

// Throw the file system's error; a file that is not UTF-8 text is refused unchanged.
void swapMousePan(const fs::path& envFile, const FileOperations& operations = FileOperations::standard());
void resetMousePan(const fs::path& envFile, const FileOperations& operations = FileOperations::standard());
void writeEnvLines(const std::vector<std::string>& lines, const fs::path& envFile, bool createFolder,
                   const FileOperations& operations = FileOperations::standard());

}  // namespace tarrow::manager
