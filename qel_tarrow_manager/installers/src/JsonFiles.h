// JSON files of the installers: pretty-printed with sorted keys, with or without "\/"
// and a final line feed, replaced atomically. Private to this library.
#pragma once

#include "tarrow/manager/installers/FileOperations.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace tarrow::manager {

struct JsonFileForm {
  bool escapeSlashes = false;
  bool finalLineFeed = true;
};

std::string jsonFileText(const nlohmann::json& value, JsonFileForm form);
void writeJsonFile(const FileOperations& operations, const fs::path& target, const nlohmann::json& value,
                   JsonFileForm form, mode_t mode = 0644);
// The file's JSON, or none when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> readJsonFile(const fs::path& path);

}  // namespace tarrow::manager
