/*
 * Prefixes each "/" with a backslash, copying the text into a new string.
 */
#include "tarrow/json/Write.h"

namespace tarrow::json {

std::string escapeSlashes(std::string text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tarrow::json
