#include "tarrow/posix/BundleInfo.h"

#include <cstdint>
#include <fcntl.h>

#include "tarrow/posix/ReadFile.h"

namespace tarrow::posix {
namespace {

constexpr std::size_t kMaxPlistBytes = 4u << 20;

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// XML's Char production: NUL and most other C0 controls may appear in no form.
bool isXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// One entity or character reference at `at` ("&..;"), resolved onto `out`.
bool appendReference(std::string_view text, std::size_t& at, std::string& out) {
  std::size_t semi = text.find(';', at);
  if (semi == std::string_view::npos) return false;
  std::string_view entity = text.substr(at + 1, semi - at - 1);
  if (entity == "amp") out += '&';
  else if (entity == "lt") out += '<';
  else if (entity == "gt") out += '>';
  else if (entity == "quot") out += '"';
  else if (entity == "apos") out += '\'';
  else if (entity.size() > 1 && entity[0] == '#') {
    bool hex = entity[1] == 'x';
    std::string_view digits = entity.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t cp = 0;
    for (char c : digits) {
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else return false;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    }
    if (!isXmlChar(cp)) return false;
    appendUtf8(out, cp);
  } else {
    return false;
  }
  at = semi + 1;
  return true;
}

// A comment at `at` ("<!--"). Its text may hold no "--", so the first "--"
// after the opening must be the end: "<!-->-->" is a comment holding ">".
bool skipComment(std::string_view text, std::size_t& at) {
  std::size_t dashes = text.find("--", at + 4);
  if (dashes == std::string_view::npos || dashes + 2 >= text.size() || text[dashes + 2] != '>') return false;
  at = dashes + 3;
  return true;
}

// A processing instruction at `at` ("<?").
bool skipInstruction(std::string_view text, std::size_t& at) {
  std::size_t end = text.find("?>", at + 2);
  if (end == std::string_view::npos) return false;
  at = end + 2;
  return true;
}

// Moves past white space, comments and processing instructions.
bool skipMisc(std::string_view xml, std::size_t& at) {
  for (;;) {
    while (at < xml.size() && isSpace(xml[at])) ++at;
    if (startsWith(xml, at, "<!--")) {
      if (!skipComment(xml, at)) return false;
    } else if (startsWith(xml, at, "<?")) {
      if (!skipInstruction(xml, at)) return false;
    } else {
      return true;
    }
  }
}

// Past the '>' that ends markup begun at `at`, with quoted values (which may
// hold '>') and a document type's internal subset in brackets skipped whole.
// Answers whether the markup closed itself ("/>").
std::optional<bool> skipMarkup(std::string_view text, std::size_t& at) {
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      at = i + 1;
      return text[i - 1] == '/';
    }
  }
  return std::nullopt;
}

// The start tag <name> (white space allowed before '>') or the empty element
// <name/> at `at`; answers whether it was empty, or nothing when another tag is there.
std::optional<bool> startTag(std::string_view xml, std::size_t& at, std::string_view name) {
  if (!startsWith(xml, at, "<") || !startsWith(xml, at + 1, name)) return std::nullopt;
  std::size_t after = at + 1 + name.size();
  if (after >= xml.size() || !(isSpace(xml[after]) || xml[after] == '>' || xml[after] == '/')) return std::nullopt;
  return skipMarkup(xml, at);
}

// Character data up to the end tag </name>, with references resolved, comments,
// instructions and CDATA sections taken as XML takes them. Refuses a raw '<'
// that begins nothing of these, "]]>" and characters XML does not allow.
std::optional<std::string> textUntilEndTag(std::string_view xml, std::size_t& at, std::string_view name) {
  std::string out;
  while (at < xml.size()) {
    char c = xml[at];
    if (c == '<') {
      if (startsWith(xml, at + 1, "/") && startsWith(xml, at + 2, name)) {
        std::size_t close = at + 2 + name.size();
        while (close < xml.size() && isSpace(xml[close])) ++close;
        if (close < xml.size() && xml[close] == '>') {
          at = close + 1;
          return out;
        }
        return std::nullopt;
      }
      if (startsWith(xml, at, "<!--")) {
        if (!skipComment(xml, at)) return std::nullopt;
      } else if (startsWith(xml, at, "<![CDATA[")) {
        std::size_t end = xml.find("]]>", at + 9);
        if (end == std::string_view::npos) return std::nullopt;
        for (std::size_t i = at + 9; i < end; ++i) {
          if (!isXmlChar(static_cast<unsigned char>(xml[i])) && static_cast<unsigned char>(xml[i]) < 0x80) {
            return std::nullopt;
          }
        }
        out.append(xml.substr(at + 9, end - at - 9));
        at = end + 3;
      } else if (startsWith(xml, at, "<?")) {
        if (!skipInstruction(xml, at)) return std::nullopt;
      } else {
        return std::nullopt;  // an element, or a raw '<': neither belongs in text
      }
    } else if (c == '&') {
      if (!appendReference(xml, at, out)) return std::nullopt;
    } else {
      unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x80 && !isXmlChar(byte)) return std::nullopt;
      if (startsWith(xml, at, "]]>")) return std::nullopt;
      out += c;
      ++at;
    }
  }
  return std::nullopt;
}

// Skips one element (with everything nested in it) that starts at `at` ("<name...").
bool skipElement(std::string_view text, std::size_t& at) {
  int depth = 0;
  while (at < text.size()) {
    std::size_t open = text.find('<', at);
    if (open == std::string_view::npos) return false;
    at = open;
    if (startsWith(text, at, "<!--")) {
      if (!skipComment(text, at)) return false;
      continue;
    }
    if (startsWith(text, at, "<![CDATA[")) {
      std::size_t end = text.find("]]>", at + 9);
      if (end == std::string_view::npos) return false;
      at = end + 3;
      continue;
    }
    if (startsWith(text, at, "<?")) {
      if (!skipInstruction(text, at)) return false;
      continue;
    }
    bool closing = startsWith(text, at, "</");
    auto selfClosing = skipMarkup(text, at);
    if (!selfClosing) return false;
    if (closing) --depth;
    else if (!*selfClosing) ++depth;
    if (depth <= 0) return depth == 0;
  }
  return false;
}

// Moves `at` into the top-level dictionary: past the prolog, the <plist> start
// tag and what may stand before the dictionary. The dictionary must be the
// plist's own first element, not one nested further in.
bool enterTopDictionary(std::string_view xml, std::size_t& at) {
  if (startsWith(xml, at, "\xEF\xBB\xBF")) at += 3;
  if (!skipMisc(xml, at)) return false;
  if (startsWith(xml, at, "<!DOCTYPE")) {
    if (!skipMarkup(xml, at) || !skipMisc(xml, at)) return false;
  }
  auto plistEmpty = startTag(xml, at, "plist");
  if (!plistEmpty || *plistEmpty) return false;
  if (!skipMisc(xml, at)) return false;
  auto dictEmpty = startTag(xml, at, "dict");
  return dictEmpty && !*dictEmpty;
}

}  // namespace

std::optional<std::string> plistString(std::string_view xml, std::string_view key) {
  std::size_t at = 0;
  if (!enterTopDictionary(xml, at)) return std::nullopt;
  for (;;) {
    if (!skipMisc(xml, at)) return std::nullopt;
    auto keyEmpty = startTag(xml, at, "key");
    if (!keyEmpty) return std::nullopt;  // the dictionary's end, or something that is no key
    std::optional<std::string> name = *keyEmpty ? std::string() : textUntilEndTag(xml, at, "key");
    if (!name) return std::nullopt;
    if (!skipMisc(xml, at)) return std::nullopt;
    if (*name == key) {
      auto stringEmpty = startTag(xml, at, "string");
      if (!stringEmpty) return std::nullopt;  // present, but not a string
      if (*stringEmpty) return std::string();
      return textUntilEndTag(xml, at, "string");
    }
    if (!skipElement(xml, at)) return std::nullopt;
  }
}

std::optional<std::string> bundleExecutablePath(const std::string& bundlePath) {
  auto plist = readFileBounded(bundlePath + "/Contents/Info.plist", kMaxPlistBytes, O_NONBLOCK);
  if (!plist || plist->exceeded) return std::nullopt;
  auto name = plistString(plist->content, "CFBundleExecutable");
  // A file name inside Contents/MacOS: "." and ".." would name folders, not the executable.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
    return std::nullopt;
  }
  return bundlePath + "/Contents/MacOS/" + *name;
}

std::optional<std::string> bundlePathOfExecutable(std::string_view executablePath) {
  if (executablePath.empty() || executablePath.front() != '/') return std::nullopt;
  constexpr std::string_view marker = ".app/Contents/MacOS/";
  std::size_t at = executablePath.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = executablePath.substr(at + marker.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view bundle = executablePath.substr(0, at + 4);
  std::size_t slash = bundle.rfind('/');
  if (bundle.size() - slash - 1 <= 4) return std::nullopt;  // ".app" alone is no bundle name
  return std::string(bundle);
}

}  // namespace tarrow::posix
