// The manager's user defaults: a typed key-value store kept as one JSON object in
// "Library/Preferences/<bundle identifier>.json" in the home folder. Values keep their
// JSON type, so a stored string never reads back as a number. Every change rewrites
// the file atomically. Main thread only.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarrow::manager {

inline constexpr const char* kBundleIdentifier = "com.qel.tarrow";

class UserDefaults {
 public:
  // Reads `file` when it exists. A file that is not a JSON object is left in place
  // until the first write, which moves it aside to "<file>.invalid" instead of losing it.
  explicit UserDefaults(std::filesystem::path file);

  // The standard store of the manager for `homeFolder`.
  static std::filesystem::path standardLocation(const std::filesystem::path& homeFolder);

  std::optional<nlohmann::json> value(const std::string& key) const;
  // Stores `value` under `key` and writes the file. Throws std::system_error when
  // the file cannot be written (the value stays set in memory).
  void setValue(const std::string& key, nlohmann::json value);
  // Like setValue, but a write failure is swallowed: callers that the interface
  // cannot report a failure from use this.
  void setValueQuietly(const std::string& key, nlohmann::json value) noexcept;

  const std::filesystem::path& file() const { return file_; }

 private:
  void save();

  std::filesystem::path file_;
  nlohmann::json values_ = nlohmann::json::object();
  bool unreadableFile_ = false;
};

}  // namespace tarrow::manager
