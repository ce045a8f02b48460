/*
 * Keeps a JSON object of settings in memory, loaded once from the file at construction and written
 * back whole, atomically and with mode 0600, after every setValue. A missing file just leaves the
 * values empty. A file that holds no JSON object is moved aside on the first save.
 */
#include "tarrow/manager/platform/UserDefaults.h"

#include "tarrow/json/Write.h"
#include "tarrow/posix/AtomicFile.h"

#include <fstream>
#include <sstream>

namespace tarrow::manager {

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, text that fails to parse yields a discarded value, which is not an
  // object, so it takes the unreadable branch below.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_object()) {
    values_ = std::move(parsed);
  } else {
    unreadableFile_ = true;
  }
}

std::filesystem::path UserDefaults::standardLocation(const std::filesystem::path& homeFolder) {
  return homeFolder / "Library" / "Preferences" / (std::string(kBundleIdentifier) + ".json");
}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void UserDefaults::setValue(const std::string& key, nlohmann::json value) {
  values_[key] = std::move(value);
  save();
}

// The value is assigned in memory before save runs, so a save that throws here still leaves it set
// for later reads.
void UserDefaults::setValueQuietly(const std::string& key, nlohmann::json value) noexcept {
  try {
    setValue(key, std::move(value));
  } catch (...) {
  }
}

void UserDefaults::save() {
  posix::createPrivateFolders(file_.parent_path());
  if (unreadableFile_) {
    std::error_code ignored;
    // A failed rename is ignored and the flag is cleared anyway, so the move aside is tried only
    // once.
    std::filesystem::rename(file_, file_.string() + ".invalid", ignored);
    unreadableFile_ = false;
  }
  posix::writeFileAtomically(file_, tarrow::json::write(values_, {.indent = 2}) + "\n", 0600);
}

}  // namespace tarrow::manager
