/*
 * Classifies each UTF-8 sequence with sequenceAt, which returns either a well-formed length or the
 * length of the ill-formed prefix. Validation stops at the first bad sequence; repair copies good
 * sequences and puts one U+FFFD in place of each bad prefix. UUIDs come from kernel random bytes
 * with the version and variant bits set. Time stamps are formatted in UTC to the second. ASCII
 * case folding changes only A to Z.
 */
#include "tarrow/text/Text.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <sys/random.h>

namespace tarrow::text {

namespace {

// The length of the well-formed sequence at `i`, or, as a negative number, the
// length of its maximal ill-formed subpart (at least one byte): the longest
// prefix that could still have begun a well-formed sequence.
int sequenceAt(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  int length;
  // E0 needs A0 to BF next to rule out overlongs; ED needs 80 to 9F to rule out surrogates; F0 and
  // F4 bound the range to U+10000 through U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range; overlongs and surrogates fall outside
  if (c >= 0xC2 && c <= 0xDF) length = 2;
  else if (c == 0xE0) { length = 3; low = 0xA0; }
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) length = 3;
  else if (c == 0xED) { length = 3; high = 0x9F; }
  else if (c == 0xF0) { length = 4; low = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) length = 4;
  else if (c == 0xF4) { length = 4; high = 0x8F; }
  else return -1;
  for (int k = 1; k < length; ++k) {
    // A truncated sequence counts only the bytes present. For "E2 82" at the end this gives -2, so
    // the two bytes become one replacement.
    if (i + static_cast<std::size_t>(k) >= s.size()) return -k;
    unsigned char next = byte(i + static_cast<std::size_t>(k));
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    // The byte that does not fit is not used up, so it starts the next sequence. After ED, A0
    // gives -1, and A0 is then replaced on its own.
    if (next < lo || next > hi) return -k;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    int length = sequenceAt(bytes, i);
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  // The UTF-8 bytes for U+FFFD.
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int length = sequenceAt(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append(replacement);
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string makeUuid() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t r = getrandom(b + got, sizeof b - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
  }
  // Sets the top nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to 10 (the
  // standard variant).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits plus 4 hyphens plus the terminator makes 37.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return out;
}

std::string iso8601Utc(std::chrono::system_clock::time_point when) {
  // to_time_t drops fractions of a second, and gmtime_r breaks the time down in UTC, not local
  // time.
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, so bytes of multi-byte UTF-8 sequences pass through untouched.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tarrow::text
