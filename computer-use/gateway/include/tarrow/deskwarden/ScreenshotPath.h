// Screenshot files: the rules a path the agent names must meet, the PNG
// signature test, and the atomic write (temporary file beside the target,
// then one rename). Thread-safety: stateless.
#pragma once

#include <string>
#include <variant>

namespace tarrow::deskwarden {

struct ScreenshotPath {
  ScreenshotPath() = delete;

  struct Rejection {
    enum class Kind { invalid, exists };
    Kind kind = Kind::invalid;
    std::string message;
    friend bool operator==(const Rejection&, const Rejection&) = default;
  };

  // The path unchanged when it may be written, else why not.
  static std::variant<std::string, Rejection> validate(const std::string& path);
  static bool hasPNGSignature(const std::string& path);
  // Throws std::system_error.
  static void writeAtomically(const std::string& bytes, const std::string& path);
  // shot.png and shot.PNG both give shot.marked.png.
  static std::string annotatedPath(const std::string& path);
};

}  // namespace tarrow::deskwarden
