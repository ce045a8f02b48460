#include "tarrow/posix/BundleInfo.h"

#include <cstdint>
#include <fcntl.h>

#include "tarrow/posix/ReadFile.h"

namespace tarrow::posix {
namespace {

constexpr std::size_t kMaxPlistBytes = 4u << 20;

void skipSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
}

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

// Character data with XML's five entities and numeric references resolved.
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view entity = raw.substr(i + 1, semi - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      bool hex = entity[1] == 'x';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return std::nullopt;
      std::uint32_t cp = 0;
      for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      appendUtf8(out, cp);
    } else {
      return std::nullopt;
    }
    i = semi;
  }
  return out;
}

// Skips one element (with everything nested in it) that starts at `at` ("<name...").
bool skipElement(std::string_view text, std::size_t& at) {
  int depth = 0;
  while (at < text.size()) {
    std::size_t open = text.find('<', at);
    if (open == std::string_view::npos) return false;
    if (text.compare(open, 4, "<!--") == 0) {
      std::size_t end = text.find("-->", open + 4);
      if (end == std::string_view::npos) return false;
      at = end + 3;
      continue;
    }
    std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) return false;
    bool closing = text[open + 1] == '/';
    bool selfClosing = text[close - 1] == '/';
    at = close + 1;
    if (closing) --depth;
    else if (!selfClosing) ++depth;
    if (depth <= 0) return depth == 0;
  }
  return false;
}

// Moves past white space and comments; false on a comment that never ends.
bool skipSpaceAndComments(std::string_view xml, std::size_t& at) {
  skipSpace(xml, at);
  while (xml.compare(at, 4, "<!--") == 0) {
    std::size_t end = xml.find("-->", at);
    if (end == std::string_view::npos) return false;
    at = end + 3;
    skipSpace(xml, at);
  }
  return true;
}

}  // namespace

std::optional<std::string> plistString(std::string_view xml, std::string_view key) {
  // The top-level <dict> of the <plist> element.
  std::size_t plist = xml.find("<plist");
  if (plist == std::string_view::npos) return std::nullopt;
  std::size_t dict = xml.find("<dict>", plist);
  if (dict == std::string_view::npos) return std::nullopt;
  std::size_t at = dict + 6;
  for (;;) {
    if (!skipSpaceAndComments(xml, at)) return std::nullopt;
    if (xml.compare(at, 7, "</dict>") == 0 || at >= xml.size()) return std::nullopt;
    if (xml.compare(at, 5, "<key>") != 0) return std::nullopt;
    std::size_t keyEnd = xml.find("</key>", at + 5);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    auto name = unescape(xml.substr(at + 5, keyEnd - at - 5));
    at = keyEnd + 6;
    if (!skipSpaceAndComments(xml, at)) return std::nullopt;
    if (name && *name == key) {
      if (xml.compare(at, 8, "<string>") == 0) {
        std::size_t end = xml.find("</string>", at + 8);
        if (end == std::string_view::npos) return std::nullopt;
        return unescape(xml.substr(at + 8, end - at - 8));
      }
      return std::nullopt;  // present, but not a string (an empty <string/> included)
    }
    if (!skipElement(xml, at)) return std::nullopt;
  }
}

std::optional<std::string> bundleExecutablePath(const std::string& bundlePath) {
  auto plist = readFileBounded(bundlePath + "/Contents/Info.plist", kMaxPlistBytes, O_NONBLOCK);
  if (!plist || plist->exceeded) return std::nullopt;
  auto name = plistString(plist->content, "CFBundleExecutable");
  if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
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
