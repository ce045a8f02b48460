#include "tarrow/json/Read.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::json {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number production of JSON, nothing more: "1.", "01" or "+1" do not match,
// so text that nlohmann refuses stays refused.
bool isNumberToken(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size()) return false;
  if (t[i] == '0') {
    ++i;
  } else if (isDigit(t[i])) {
    while (i < t.size() && isDigit(t[i])) ++i;
  } else {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  return i == t.size();
}

bool overflowsDouble(std::string_view token) {
  // The C locale, whatever the process set: JSON's decimal point is always ".".
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy(token);
  return std::isinf(::strtod_l(copy.c_str(), nullptr, cLocale));
}

bool hexUnit(std::string_view text, std::size_t at, unsigned& unit) {
  if (at + 4 > text.size()) return false;
  unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    unsigned v;
    if (isDigit(c)) v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    unit = unit * 16 + v;
  }
  return true;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct Overflow {
  std::size_t ordinal;  // among all number tokens of the text, in text order
  bool negative;
};

// The text with each lone surrogate escape made "\ufffd" and each overflowing
// number made "0" (the overflows are put back as infinities while parsing).
struct Prepared {
  std::optional<std::string> rewritten;
  std::vector<Overflow> overflows;
};

Prepared prepare(std::string_view text) {
  Prepared prepared;
  std::size_t copiedUpTo = 0;
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!prepared.rewritten) prepared.rewritten.emplace().reserve(text.size());
    prepared.rewritten->append(text.substr(copiedUpTo, at - copiedUpTo));
    prepared.rewritten->append(with);
    copiedUpTo = at + length;
  };

  std::size_t numbers = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
          ++i;
          continue;
        }
        unsigned unit = 0;
        if (i + 1 < text.size() && text[i + 1] == 'u' && hexUnit(text, i + 2, unit)) {
          unsigned next = 0;
          if (isHighSurrogate(unit) && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
              hexUnit(text, i + 8, next) && isLowSurrogate(next)) {
            i += 12;  // a proper pair
          } else {
            if (isHighSurrogate(unit) || isLowSurrogate(unit)) replace(i, 6, "\\ufffd");
            i += 6;
          }
        } else {
          i += 2;  // any other escape; a bad one is nlohmann's to refuse
        }
      }
      ++i;  // the closing quote
    } else if (c == '-' || isDigit(c)) {
      std::size_t start = i;
      while (i < text.size() && (isDigit(text[i]) || text[i] == '-' || text[i] == '+' || text[i] == '.' ||
                                 text[i] == 'e' || text[i] == 'E')) {
        ++i;
      }
      std::string_view token = text.substr(start, i - start);
      if (isNumberToken(token) && overflowsDouble(token)) {
        prepared.overflows.push_back({numbers, token.front() == '-'});
        replace(start, token.size(), "0");
      }
      ++numbers;
    } else {
      ++i;
    }
  }
  if (prepared.rewritten) prepared.rewritten->append(text.substr(std::min(copiedUpTo, text.size())));
  return prepared;
}

}  // namespace

nlohmann::json parse(std::string_view text, bool allowExceptions) {
  using Json = nlohmann::json;
  Prepared prepared = prepare(text);
  std::string_view input = prepared.rewritten ? std::string_view(*prepared.rewritten) : text;
  if (prepared.overflows.empty()) return Json::parse(input, nullptr, allowExceptions);

  // The parser reports every number in text order, the same order in which
  // prepare() counted them, so the n-th number is the n-th token.
  std::size_t ordinal = 0;
  auto next = prepared.overflows.begin();
  auto restore = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event != Json::parse_event_t::value || !parsed.is_number()) return true;
    if (next != prepared.overflows.end() && next->ordinal == ordinal) {
      constexpr double infinity = std::numeric_limits<double>::infinity();
      parsed = next->negative ? -infinity : infinity;
      ++next;
    }
    ++ordinal;
    return true;
  };
  return Json::parse(input, restore, allowExceptions);
}

}  // namespace tarrow::json
