/*
 * Keeps the most recent limit_ bytes of interleaved stdout and stderr as a sequence of entries in
 * arrival order. Consecutive pieces from the same stream are merged up to maxEntryBytes, the
 * oldest bytes are trimmed first, and every cut lands on a UTF-8 lead byte. Any loss of output
 * sets truncated_. texts() splits the entries back into the two streams.
 */
#include "tarrow/terminal/OutputWindow.h"

#include "tarrow/text/Text.h"

namespace tarrow::terminal {

// Takes at most `count` bytes from the end, then skips continuation bytes (10xxxxxx) so the result
// starts on a lead byte. For "é" (C3 A9) with count 1, the start lands on A9, is skipped, and the
// result is empty.
std::string_view OutputWindow::utf8Suffix(std::string_view bytes, std::size_t count) {
  std::size_t start = count >= bytes.size() ? 0 : bytes.size() - count;
  while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
  return bytes.substr(start);
}

void OutputWindow::capture(std::string_view stream, std::string_view text) {
  if (text.empty()) return;
  bool isStdout = stream == "stdout";
  std::string_view piece = text;
  // A piece larger than the whole window replaces everything held so far with its own tail.
  if (piece.size() > limit_) {
    piece = utf8Suffix(piece, limit_);
    truncated_ = true;
    entries_.clear();
    bytes_ = 0;
  }
  // The UTF-8 cut can leave nothing, as in the "é" example above.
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
      // Keeps the last (size − excess) bytes of the oldest entry; because the UTF-8 cut may drop a
      // few more bytes, bytes_ can end slightly below limit_.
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
  // Each stream's bytes are joined and passed through text::repairUtf8 before they are returned.
  return {text::repairUtf8(out), text::repairUtf8(err)};
}

// The truncated flag survives clearing.
void OutputWindow::clear() {
  entries_.clear();
  bytes_ = 0;
}

}  // namespace tarrow::terminal
