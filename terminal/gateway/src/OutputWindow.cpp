#include "tarrow/terminal/OutputWindow.h"

#include <cstdint>

namespace tarrow::terminal {

std::string_view OutputWindow::utf8Suffix(std::string_view bytes, std::size_t count) {
  std::size_t start = count >= bytes.size() ? 0 : bytes.size() - count;
  while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
  return bytes.substr(start);
}

void OutputWindow::capture(std::string_view stream, std::string_view text) {
  if (text.empty()) return;
  bool isStdout = stream == "stdout";
  std::string_view piece = text;
  if (piece.size() > limit_) {
    piece = utf8Suffix(piece, limit_);
    truncated_ = true;
    entries_.clear();
    bytes_ = 0;
  }
  if (piece.empty()) return;
  if (!entries_.empty() && entries_.back().isStdout == isStdout &&
      entries_.back().bytes.size() + piece.size() <= maxEntryBytes)
    entries_.back().bytes.append(piece);
  else
    entries_.push_back(Entry{isStdout, std::string(piece)});
  bytes_ += piece.size();

  while (bytes_ > limit_ && !entries_.empty()) {
    std::size_t excess = bytes_ - limit_;
    Entry& oldest = entries_.front();
    if (oldest.bytes.size() <= excess) {
      bytes_ -= oldest.bytes.size();
      entries_.pop_front();
    } else {
      std::string_view kept = utf8Suffix(oldest.bytes, oldest.bytes.size() - excess);
      bytes_ -= oldest.bytes.size() - kept.size();
      oldest.bytes = std::string(kept);
    }
    truncated_ = true;
  }
}

std::pair<std::string, std::string> OutputWindow::texts() const {
  std::string out, err;
  for (const auto& e : entries_) (e.isStdout ? out : err).append(e.bytes);
  return {repairUtf8(out), repairUtf8(err)};
}

void OutputWindow::clear() {
  entries_.clear();
  bytes_ = 0;
}

std::string OutputWindow::repairUtf8(std::string_view bytes) {
  static constexpr const char* replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    if (len == 0) { out += replacement; ++i; continue; }
    // Maximal subpart: replace the longest valid prefix of a broken sequence by one U+FFFD.
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char b = s[i + k];
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (k == len) out.append(bytes.substr(i, len));
    else out += replacement;
    i += k;
  }
  return out;
}

}  // namespace tarrow::terminal
