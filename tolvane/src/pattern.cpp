/*
 * Implements the shared, lazily compiled expression behind each rule and the pre-filter that
 * decides whether running it is worthwhile. A TextIndex folds a text once and records which bytes
 * and adjacent byte pairs occur in it. hints_present checks a pattern's hint groups against that
 * index, and only when they pass does a caller need search, captures or remove_all, the first of
 * which compiles the expression through the shared once_flag. Hints are groups separated by empty
 * strings, the layout required_literals produces, and every copy of a Pattern shares one State.
 */
#include "tarrow/tolvane/pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <mutex>

#include "tarrow/tolvane/error.h"

namespace tarrow::tolvane {

// hint_pointers are c_str() pointers into hints, filled once hints is final; hints must not change
// afterwards or the pointers would dangle.
struct Pattern::State {
  std::string source;
  std::vector<std::string> hints;
  std::vector<const char*> hint_pointers;
  std::once_flag once;
  std::unique_ptr<RE2> regex;
};

namespace {

std::unique_ptr<RE2> build(const std::string& source) {
  RE2::Options options;
  options.set_log_errors(false);
  return std::make_unique<RE2>(source, options);
}

}  // namespace

Pattern Pattern::compile(std::string source) {
  auto state = std::make_shared<State>();
  state->source = std::move(source);
  // Building here lets an invalid expression throw before any hint is derived; the call_once below
  // then marks the shared flag done, so regex() reuses this object instead of building again.
  std::unique_ptr<RE2> regex = build(state->source);
  if (!regex->ok()) throw Error::yaml("regex parse error: " + regex->error() + " in `" + state->source + "`");
  state->hints = required_literals(state->source);
  for (const auto& hint : state->hints) state->hint_pointers.push_back(hint.c_str());
  std::call_once(state->once, [&] { state->regex = std::move(regex); });
  return Pattern(std::move(state));
}

// No validity check and no derivation: hints are used as given, and an expression that later fails
// to build makes search and captures report no match.
Pattern Pattern::deferred(std::string source, std::vector<std::string> hints) {
  auto state = std::make_shared<State>();
  state->source = std::move(source);
  state->hints = std::move(hints);
  for (const auto& hint : state->hints) state->hint_pointers.push_back(hint.c_str());
  return Pattern(std::move(state));
}

const std::string& Pattern::source() const { return state_->source; }
const std::vector<std::string>& Pattern::hints() const { return state_->hints; }

const RE2& Pattern::regex() const {
  std::call_once(state_->once, [this] { state_->regex = build(state_->source); });
  return *state_->regex;
}

namespace {

// The text as a case-insensitive expression sees it: ASCII letters lowered, and
// the two characters outside ASCII that fold onto ASCII letters (long s and the
// Kelvin sign) written as those letters, so that no literal is missed.
std::string fold(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned byte = static_cast<unsigned char>(text[i]);
    if (byte - 'A' < 26u) {
      folded += static_cast<char>(byte + ('a' - 'A'));
    } else if (byte == 0xC5 && text.substr(i, 2) == "\xC5\xBF") {
      folded += 's';
      i += 1;
    } else if (byte == 0xE2 && text.substr(i, 3) == "\xE2\x84\xAA") {
      folded += 'k';
      i += 2;
    } else {
      folded += static_cast<char>(byte);
    }
  }
  return folded;
}

}  // namespace

namespace {

// 1024 words of 64 bits, one bit for each of the 65536 ordered byte pairs.
constexpr std::size_t kPairWords = 65536 / 64;

struct PairTable {
  std::vector<std::uint64_t> bits = std::vector<std::uint64_t>(kPairWords, 0);
  bool taken = false;
};

// The first live TextIndex on a thread borrows this zeroed table; one built while it is taken,
// such as a nested index, allocates its own instead.
thread_local PairTable thread_pairs;

// Previous byte in the high 8 bits and current byte in the low 8, with 0 as the previous byte at
// index 0; "ab" gives 0x6162 = 24930, stored in word 389, bit 34.
unsigned pair_at(const unsigned char* bytes, std::size_t i) {
  return ((i ? unsigned{bytes[i - 1]} : 0u) << 8) | bytes[i];
}

}  // namespace

TextIndex::TextIndex(std::string_view text) : lowered_(fold(text)) {
  if (!thread_pairs.taken) {
    thread_pairs.taken = true;
    borrowed_ = true;
    pairs_ = thread_pairs.bits.data();
  } else {
    own_pairs_.assign(kPairWords, 0);
    pairs_ = own_pairs_.data();
  }
  const std::size_t n = lowered_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(lowered_.data());
  std::uint64_t* pairs = pairs_;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned byte = bytes[i];
    bytes_[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    const unsigned pair = pair_at(bytes, i);
    pairs[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }
  // The loop also marked the pair (0, first byte), which no literal asks for
  // unless it holds a NUL; clear it so that answers stay exact.
  if (n > 0 && lowered_.find('\0') == std::string::npos) {
    const unsigned pair = bytes[0];
    pairs[pair >> 6] &= ~(std::uint64_t{1} << (pair & 63));
  }
}

TextIndex::~TextIndex() {
  if (!borrowed_) return;
  // Clearing the words this text touched leaves the table all zero again, at
  // the cost of the text's length rather than of the table's size.
  const auto* bytes = reinterpret_cast<const unsigned char*>(lowered_.data());
  for (std::size_t i = 0; i < lowered_.size(); ++i) pairs_[pair_at(bytes, i) >> 6] = 0;
  thread_pairs.taken = false;
}

// True may be wrong but false never is: each adjacent pair of the literal was seen somewhere, not
// necessarily in one place. Bytes are compared as given, so the literal must already be lower
// case.
bool TextIndex::may_contain(std::string_view literal) const {
  if (literal.empty()) return true;
  if (literal.size() == 1) {
    const auto byte = static_cast<unsigned char>(literal[0]);
    return (bytes_[byte >> 6] >> (byte & 63)) & 1;
  }
  for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
    const unsigned pair = (static_cast<unsigned>(static_cast<unsigned char>(literal[i])) << 8) |
                          static_cast<unsigned char>(literal[i + 1]);
    if (!((pairs_[pair >> 6] >> (pair & 63)) & 1)) return false;
  }
  return true;
}

bool TextIndex::contains(std::string_view literal) const {
  return may_contain(literal) && lowered_.find(literal) != std::string::npos;
}

// Each group ends at an empty string; one literal of every group must be present. With {"curl",
// "wget", "", "sh"} the text needs curl or wget, and also sh; the || stops calling contains once a
// group is satisfied.
bool hints_present(const TextIndex& text, const char* const* hints, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    bool found = false;
    for (; i < count && hints[i][0] != '\0'; ++i) found = found || text.contains(hints[i]);
    if (!found) return false;
    ++i;  // past the separator
  }
  return true;
}

bool Pattern::might_match(const TextIndex& text) const {
  const auto& hints = state_->hints;
  if (hints.empty()) return true;
  return hints_present(text, state_->hint_pointers.data(), state_->hint_pointers.size());
}

bool Pattern::search(std::string_view text) const {
  const RE2& re = regex();
  if (!re.ok()) return false;
  return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// Group 0 is included, so there are NumberOfCapturingGroups() + 1 entries; RE2 leaves a group that
// took no part with null data, which becomes none here.
std::optional<std::vector<std::optional<std::string_view>>> Pattern::captures(std::string_view text) const {
  const RE2& re = regex();
  if (!re.ok()) return std::nullopt;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups.data(),
                static_cast<int>(groups.size())))
    return std::nullopt;
  std::vector<std::optional<std::string_view>> result;
  result.reserve(groups.size());
  for (const auto& group : groups) {
    if (group.data() == nullptr)
      result.emplace_back(std::nullopt);
    else
      result.emplace_back(std::string_view(group.data(), group.size()));
  }
  return result;
}

std::string Pattern::remove_all(std::string_view text) const {
  std::string result(text);
  const RE2& re = regex();
  if (re.ok()) RE2::GlobalReplace(&result, re, "");
  return result;
}

int Pattern::group_count() const {
  const RE2& re = regex();
  return re.ok() ? re.NumberOfCapturingGroups() : 0;
}

}  // namespace tarrow::tolvane
