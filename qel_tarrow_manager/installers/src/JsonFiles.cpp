/*
 * Renders JSON with two-space indents for the installers' files, writes it through FileOperations
 * and reads it back without throwing on bad input.
 */
#include "JsonFiles.h"

#include "tarrow/json/Write.h"

namespace tarrow::manager {

std::string jsonFileText(const nlohmann::json& value, JsonFileForm form) {
  std::string text = tarrow::json::write(value, {.escapeSlashes = form.escapeSlashes, .indent = 2});
  // Adds the line feed only when it is missing, so an empty rendering also ends with one.
  if (form.finalLineFeed && (text.empty() || text.back() != '\n')) text += '\n';
  return text;
}

void writeJsonFile(const FileOperations& operations, const fs::path& target, const nlohmann::json& value,
                   JsonFileForm form, mode_t mode) {
  operations.writeFile(target, jsonFileText(value, form), mode, std::nullopt);
}

std::optional<nlohmann::json> readJsonFile(const fs::path& path) {
  auto bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  // Parsing with exceptions turned off returns a discarded value for bad JSON, which becomes none.
  auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tarrow::manager
