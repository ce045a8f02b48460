/*
 * Converts ViewTreeFixture to and from compact JSON with nlohmann::json. Decoding parses the whole
 * text and then passes the top-level object and each node through small typed readers. These throw
 * FixtureDecodeError with a path such as node 3: "frame" entry in the message. Encoding writes the
 * required members every time and optional members only when set. It rejects numbers that are not
 * finite with FixtureEncodeError. A null member is read as absent, and members with unknown keys
 * are ignored.
 */
#include "tarrow/viewtree/ViewTreeFixture.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tarrow::viewtree {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string& what) { throw FixtureDecodeError("view-tree fixture: " + what); }

// Null counts as missing: an optional null stays unset and a required null fails. where is empty
// at the top level and "node N: " for node members, giving messages like node 2: missing member
// "id".
const json* member(const json& object, const char* key, bool required, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) fail(where + "missing member \"" + key + "\"");
    return nullptr;
  }
  return &*it;
}

std::int64_t integer(const json& v, const std::string& what) {
  // Signed integers are accepted, and unsigned ones up to INT64_MAX; a larger unsigned value, or a
  // float such as 3.0, is rejected.
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) {
    return v.get<std::int64_t>();
  }
  fail(what + " is not an integer");
}

double number(const json& v, const std::string& what) {
  if (!v.is_number()) fail(what + " is not a number");
  // Any JSON number is accepted, integers included, and converted to double.
  return v.get<double>();
}

std::string string(const json& v, const std::string& what) {
  if (!v.is_string()) fail(what + " is not a string");
  return v.get<std::string>();
}

bool boolean(const json& v, const std::string& what) {
  if (!v.is_boolean()) fail(what + " is not a boolean");
  return v.get<bool>();
}

template <class T, class Read>
std::vector<T> array(const json& v, const std::string& what, Read read) {
  if (!v.is_array()) fail(what + " is not an array");
  std::vector<T> out;
  // Every entry goes through the same reader, so one bad entry fails the whole array under the
  // label what + " entry".
  for (const auto& e : v) out.push_back(read(e, what + " entry"));
  return out;
}

template <class T, class Read>
void optional(const json& object, const char* key, const std::string& where, std::optional<T>& out, Read read) {
  // The error label is where plus the quoted key, e.g. node 0: "title".
  if (const json* v = member(object, key, false, where)) out = read(*v, where + "\"" + key + "\"");
}

std::vector<std::int64_t> integers(const json& v, const std::string& what) {
  return array<std::int64_t>(v, what, integer);
}
std::vector<double> numbers(const json& v, const std::string& what) { return array<double>(v, what, number); }

void requireFinite(double v, const char* what) {
  if (!std::isfinite(v)) throw FixtureEncodeError(std::string("view-tree fixture: ") + what + " is not a finite number");
}

}  // namespace

ViewTreeFixture ViewTreeFixture::decode(std::string_view bytes) {
  json root;
  try {
    root = json::parse(bytes.begin(), bytes.end());
  } catch (const json::parse_error& e) {
    fail(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) fail("the top level is not an object");

  ViewTreeFixture f;
  optional(root, "app", "", f.app, string);
  // display and nodes are the only required top-level members; any length of display is accepted
  // here.
  f.display = numbers(*member(root, "display", true, ""), "\"display\"");
  optional(root, "window", "", f.window, integer);
  optional(root, "panels", "", f.panels, integers);
  optional(root, "menuBar", "", f.menuBar, integer);
  const json& nodes = *member(root, "nodes", true, "");
  if (!nodes.is_array()) fail("\"nodes\" is not an array");
  std::size_t index = 0;
  for (const json& n : nodes) {
    // The index counts from 0, so errors name the node's position in the array, not its id.
    std::string where = "node " + std::to_string(index++) + ": ";
    if (!n.is_object()) fail(where + "is not an object");
    Node node;
    // Duplicate ids are not checked here.
    node.id = integer(*member(n, "id", true, where), where + "\"id\"");
    node.role = string(*member(n, "role", true, where), where + "\"role\"");
    optional(n, "subrole", where, node.subrole, string);
    optional(n, "title", where, node.title, string);
    optional(n, "description", where, node.description, string);
    optional(n, "value", where, node.value, string);
    optional(n, "placeholder", where, node.placeholder, string);
    optional(n, "help", where, node.help, string);
    optional(n, "frame", where, node.frame, numbers);
    optional(n, "enabled", where, node.enabled, boolean);
    optional(n, "focused", where, node.focused, boolean);
    optional(n, "press", where, node.press, boolean);
    optional(n, "settable", where, node.settable, boolean);
    optional(n, "children", where, node.children, integers);
    optional(n, "visibleChildren", where, node.visibleChildren, integers);
    optional(n, "error", where, node.error, integer);
    optional(n, "incomplete", where, node.incomplete, boolean);
    optional(n, "axLabel", where, node.axLabel, string);
    optional(n, "identifier", where, node.identifier, string);
    optional(n, "shortcut", where, node.shortcut, string);
    optional(n, "number", where, node.number, number);
    f.nodes.push_back(std::move(node));
  }
  return f;
}

std::string ViewTreeFixture::encode() const {
  json root = json::object();
  if (app) root["app"] = *app;
  // JSON has no NaN or infinity, so every display number is checked before it is written.
  for (double v : display) requireFinite(v, "\"display\"");
  root["display"] = display;
  if (window) root["window"] = *window;
  if (panels) root["panels"] = *panels;
  if (menuBar) root["menuBar"] = *menuBar;
  json list = json::array();
  for (const Node& n : nodes) {
    json o = json::object();
    o["id"] = n.id;
    o["role"] = n.role;
    // Writes a member only when the optional is set, so an absent member stays absent rather than
    // becoming null.
    auto put = [&](const char* key, const auto& value) {
      if (value) o[key] = *value;
    };
    put("subrole", n.subrole);
    put("title", n.title);
    put("description", n.description);
    put("value", n.value);
    put("placeholder", n.placeholder);
    put("help", n.help);
    if (n.frame) {
      // Frame numbers are checked like display numbers; frame has no put call because put does not
      // check for finite values.
      for (double v : *n.frame) requireFinite(v, "a node's \"frame\"");
      o["frame"] = *n.frame;
    }
    put("enabled", n.enabled);
    put("focused", n.focused);
    put("press", n.press);
    put("settable", n.settable);
    put("children", n.children);
    put("visibleChildren", n.visibleChildren);
    put("error", n.error);
    put("incomplete", n.incomplete);
    put("axLabel", n.axLabel);
    put("identifier", n.identifier);
    put("shortcut", n.shortcut);
    if (n.number) {
      requireFinite(*n.number, "a node's \"number\"");
      o["number"] = *n.number;
    }
    list.push_back(std::move(o));
  }
  root["nodes"] = std::move(list);
  // dump() with no indent gives the compact form.
  return root.dump();
}

}  // namespace tarrow::viewtree
