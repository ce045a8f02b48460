// Reads what an application bundle (a "<Name>.app" folder with the macOS
// layout) declares about itself in its Contents/Info.plist.
//
// Only XML property lists are understood, and only what the gateways ask
// for: the executable the bundle names. Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow::posix {

// The value of the top-level string key `key` in an XML property list text: a
// key of the dictionary that is the <plist> element's own content. Absent when
// the text is no XML plist dictionary, lacks that string key, or breaks XML's
// rules on the way to it (a raw '<' or a NUL in the text, a bad comment).
std::optional<std::string> plistString(std::string_view xml, std::string_view key);

// The bundle's declared executable: `bundlePath`/Contents/MacOS/<CFBundleExecutable>;
// absent when the Info.plist cannot be read or names no executable.
std::optional<std::string> bundleExecutablePath(const std::string& bundlePath);

// The innermost bundle folder a path lies in as "<bundle>.app/Contents/MacOS/<file>"; absent
// for a path that is not an absolute path inside a bundle's Contents/MacOS.
std::optional<std::string> bundlePathOfExecutable(std::string_view executablePath);

}  // namespace tarrow::posix
