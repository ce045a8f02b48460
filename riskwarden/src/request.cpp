/*
 * Turns the request text into an Input, or throws a RequestError whose message becomes the
 * output's "error". parse_without_duplicates parses first: it refuses equal keys within any one
 * object and turns nlohmann parse failures into RequestError. parse_input then accepts either an
 * object with known members only, or an array of two or three values in the order command, cwd,
 * allowed_rules. read_string and read_rules enforce the types of those values.
 */
#include "tarrow/riskwarden/request.h"

#include <nlohmann/json.hpp>

#include <set>

namespace tarrow::riskwarden {
namespace {

using nlohmann::json;

// Names a value's type for error text, for example 5 gives "integer `5`" and "x" gives "string
// "x"" through dump.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string read_string(const json& value) {
  if (!value.is_string()) throw RequestError("invalid type: " + describe(value) + ", expected a string");
  return value.get<std::string>();
}

std::vector<std::string> read_rules(const json& value) {
  if (!value.is_array()) throw RequestError("invalid type: " + describe(value) + ", expected a sequence");
  std::vector<std::string> rules;
  for (const json& item : value) rules.push_back(read_string(item));
  return rules;
}

// The reader's own parser takes the last of two equal keys; a request must not
// be able to say one thing to a reader that takes the first.
json parse_without_duplicates(std::string_view text) {
  // One key set per open object, pushed at object_start and popped at object_end, so the same key
  // in two different objects does not clash.
  std::vector<std::set<std::string>> seen;
  const json::parser_callback_t callback = [&seen](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: seen.emplace_back(); break;
      case json::parse_event_t::object_end: seen.pop_back(); break;
      case json::parse_event_t::key: {
        const std::string key = parsed.get<std::string>();
        // This RequestError is not a json::exception, so the catch below lets it through with its
        // message unchanged.
        if (!seen.back().insert(key).second) throw RequestError("duplicate field `" + key + "`");
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& e) {
    throw RequestError(e.what());
  }
}

}  // namespace

Input parse_input(std::string_view text) {
  const json value = parse_without_duplicates(text);
  Input input;
  if (value.is_object()) {
    bool has_command = false, has_cwd = false;
    // The default nlohmann object keeps keys sorted, so when several members are wrong, the first
    // one in key order is reported.
    for (const auto& [key, member] : value.items()) {
      if (key == "command") {
        input.command = read_string(member);
        has_command = true;
      } else if (key == "cwd") {
        input.cwd = read_string(member);
        has_cwd = true;
      } else if (key == "allowed_rules") {
        input.allowed_rules = read_rules(member);
      } else {
        throw RequestError("unknown field `" + key + "`, expected one of `command`, `cwd`, `allowed_rules`");
      }
    }
    // allowed_rules may be left out and then stays empty.
    if (!has_command) throw RequestError("missing field `command`");
    if (!has_cwd) throw RequestError("missing field `cwd`");
    return input;
  }
  if (value.is_array()) {
    // For example ["ls","/tmp"] is accepted with no allowed rules, while ["ls"] gives "invalid
    // length 1, ...".
    if (value.size() < 2 || value.size() > 3)
      throw RequestError("invalid length " + std::to_string(value.size()) + ", expected struct Input with 3 elements");
    input.command = read_string(value[0]);
    input.cwd = read_string(value[1]);
    if (value.size() == 3) input.allowed_rules = read_rules(value[2]);
    return input;
  }
  throw RequestError("invalid type: " + describe(value) + ", expected struct Input");
}

}  // namespace tarrow::riskwarden
