// Small text helpers shared by the gateways: UTF-8 validity and repair, UUIDs and UTC
// time stamps. Pure or self-contained functions; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tarrow::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD (so a
// truncated sequence costs one replacement and the byte after it survives);
// well-formed text comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// A random (version 4) UUID in upper-case canonical form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUuid();

// ISO 8601 in UTC to the second: "2026-12-17T00:14:44Z".
std::string iso8601Utc(std::chrono::system_clock::time_point when);

// ASCII lower-casing; other bytes unchanged.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace tarrow::text
