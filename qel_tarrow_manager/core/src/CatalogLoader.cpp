/*
 * Turns the environment and a candidate folder into a services root, then reads that root's
 * catalog.json into server definitions. `TarrowsRoot::resolve` picks the folder and
 * `CatalogLoader::fromOutcome` maps its outcome to `load`, which decodes the file and then filters
 * and checks the entries. Structural decoding problems raise `DecodeError` and rule violations
 * raise `ManagerError`. Each is caught in `load` and becomes a `Result` carrying only a message.
 */
#include "tarrow/manager/CatalogLoader.h"

#include "tarrow/manager/ManagerTexts.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tarrow::manager {

// The error is built from the prefixed text and from the bare message, and the prefixed text is
// what `load` later reports through what().
ManagerError ManagerError::invalidCatalog(const std::string& message) {
  return ManagerError(std::string(texts::catalogInvalidPrefix) + message, message);
}

namespace TarrowsRoot {

Outcome resolve(const std::map<std::string, std::string>& environment, const std::optional<fs::path>& candidate) {
  std::error_code error;
  // A non-empty QEL_TARROWS_ROOT decides the outcome alone: if it names no folder, the candidate
  // is not tried.
  if (auto it = environment.find("QEL_TARROWS_ROOT"); it != environment.end() && !it->second.empty()) {
    // Like a file URL made from the path: relative to the working folder, without a
    // trailing slash.
    fs::path folder = fs::absolute(it->second, error);
    // If the path cannot be made absolute, the raw text is used as given.
    if (error) folder = it->second;
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    folder = text;
    // For example, "tarrows//" run from /work becomes "/work/tarrows"; a bare "/" keeps its slash.
    if (fs::is_directory(folder, error)) return Found{folder};
    return EnvironmentInvalid{text};
  }
  if (!candidate) return Unavailable{};
  if (fs::is_directory(*candidate, error)) return Found{*candidate};
  return Unavailable{};
}

}  // namespace TarrowsRoot

namespace CatalogLoader {

namespace {

// A decoding failure; what() describes it for the "无法读取 catalog.json：" message.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every message starts with `where`, so "servers[2] 缺少键 \"id\"。" says which entry lacks which key.
const nlohmann::json& member(const nlohmann::json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodeError(where + "缺少键 \"" + key + "\"。");
  return *it;
}

std::string stringMember(const nlohmann::json& object, const char* key, const std::string& where) {
  const auto& value = member(object, key, where);
  if (!value.is_string()) throw DecodeError(where + "键 \"" + key + "\" 的值应为字符串。");
  return value.get<std::string>();
}

// An absent key and a value of another type both read as none here, and neither raises an error.
std::optional<std::string> lenientString(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One decoded entry with the scheme exactly as the file spells it: QUrl lower-cases
// schemes, and the catalog check compares them case-sensitively.
struct DecodedEntry {
  ServerDefinition definition;
  std::string scheme;
};

DecodedEntry decodeEntry(const nlohmann::json& entry, size_t index) {
  std::string where = "servers[" + std::to_string(index) + "] ";
  if (!entry.is_object()) throw DecodeError(where + "应为对象。");
  ServerDefinition definition;
  definition.id = stringMember(entry, "id", where);
  definition.displayName = stringMember(entry, "displayName", where);
  definition.api = stringMember(entry, "api", where);
  definition.runtime = stringMember(entry, "runtime", where);
  std::string base = stringMember(entry, "baseURL", where);
  // StrictMode makes malformed text an invalid URL instead of being repaired, and an empty string
  // is rejected explicitly.
  QUrl url(QString::fromStdString(base), QUrl::StrictMode);
  if (base.empty() || !url.isValid()) throw DecodeError(where + "键 \"baseURL\" 不是有效的网址。");
  definition.baseURL = url;
  const auto& start = member(entry, "start", where);
  if (!start.is_object()) throw DecodeError(where + "键 \"start\" 的值应为对象。");
  const auto& argv = member(start, "argv", where + "start ");
  if (!argv.is_array()) throw DecodeError(where + "start 键 \"argv\" 的值应为字符串数组。");
  for (const auto& arg : argv) {
    if (!arg.is_string()) throw DecodeError(where + "start 键 \"argv\" 的值应为字符串数组。");
    definition.start.argv.push_back(arg.get<std::string>());
  }
  // A JSON null portArgument counts as absent; any other type other than a string fails the
  // decode.
  if (auto it = start.find("portArgument"); it != start.end() && !it->is_null()) {
    if (!it->is_string()) throw DecodeError(where + "start 键 \"portArgument\" 的值应为字符串。");
    definition.start.portArgument = it->get<std::string>();
  }
  // A plugin value that is not an object is dropped silently, so the entry ends up with no
  // plug-in.
  if (auto it = entry.find("plugin"); it != entry.end() && it->is_object()) {
    definition.plugin = PluginDefinition{lenientString(*it, "kind"), lenientString(*it, "payload")};
  }
  auto colon = base.find(':');
  return {std::move(definition), colon == std::string::npos ? std::string() : base.substr(0, colon)};
}

std::vector<DecodedEntry> decodeCatalog(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DecodeError("找不到文件或无法打开：" + file.string());
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw DecodeError("读取文件失败：" + file.string());
  // With exceptions disabled, a parse failure comes back as a discarded value and is reported as a
  // DecodeError.
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) throw DecodeError("文件不是有效的 JSON。");
  if (!json.is_object()) throw DecodeError("顶层应为对象。");
  const auto& servers = member(json, "servers", "");
  if (!servers.is_array()) throw DecodeError("键 \"servers\" 的值应为数组。");
  std::vector<DecodedEntry> entries;
  // The first malformed entry aborts the whole catalog; entries are never skipped at this stage.
  for (size_t i = 0; i < servers.size(); ++i) entries.push_back(decodeEntry(servers[i], i));
  return entries;
}

bool isSupportedApi(const std::string& api) {
  static const std::set<std::string> supported = {api_ids::exec, api_ids::computerUse, api_ids::terminalExec};
  return supported.count(api) != 0;
}

bool entryFieldsValid(const ServerDefinition& definition, const std::string& scheme) {
  if (definition.id.empty()) return false;
  // The comparison is case-sensitive, so an entry whose baseURL starts with "HTTPS:" fails this
  // check.
  if (scheme != "http" && scheme != "https") return false;
  if (definition.baseURL.host().isEmpty()) return false;
  if (definition.start.argv.empty() || definition.start.argv.front().empty()) return false;
  return true;
}

Result failure(const std::string& message) { return Result{{}, message, std::nullopt}; }

}  // namespace

Result load(const fs::path& root) {
  std::vector<DecodedEntry> decoded;
  try {
    decoded = decodeCatalog(root / "catalog.json");
  } catch (const DecodeError& error) {
    return failure(std::string(texts::catalogUnreadablePrefix) + error.what());
  }
  try {
    std::set<std::string> seen;
    std::vector<ServerDefinition> kept;
    // Entries with an unsupported api or a runtime other than "managed-process" are skipped before
    // validation. Their fields are never checked, and their ids do not count toward duplicates.
    for (auto& [definition, scheme] : decoded) {
      if (!isSupportedApi(definition.api)) continue;
      if (definition.runtime != "managed-process") continue;
      if (!entryFieldsValid(definition, scheme)) {
        std::string id = definition.id.empty() ? texts::missingId : definition.id;
        throw ManagerError::invalidCatalog(texts::serviceFieldPrefix + id + texts::serviceFieldSuffix);
      }
      // The first repeat of a kept id fails the catalog rather than replacing the earlier entry.
      if (!seen.insert(definition.id).second)
        throw ManagerError::invalidCatalog(texts::duplicateIdPrefix + definition.id);
      kept.push_back(std::move(definition));
    }
    // A catalog whose entries were all skipped is an error, just like an empty servers array.
    if (kept.empty()) throw ManagerError::invalidCatalog(texts::noManagedService);
    return Result{std::move(kept), std::nullopt, root};
  } catch (const ManagerError& error) {
    return failure(error.what());
  }
}

Result fromOutcome(const TarrowsRoot::Outcome& outcome) {
  if (auto* found = std::get_if<TarrowsRoot::Found>(&outcome)) return load(found->root);
  if (auto* invalid = std::get_if<TarrowsRoot::EnvironmentInvalid>(&outcome))
    return failure(texts::rootInvalidPrefix + invalid->path);
  // An Unavailable outcome gives a default Result rather than a failure message.
  return Result{};
}

}  // namespace CatalogLoader

}  // namespace tarrow::manager
