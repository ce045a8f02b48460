// A rule text as the build left it: read with the rule reader and checked
// (every expression compiled) when the program was built, so that a process
// only turns these records into rules and compiles an expression when a
// command needs it. The generator (tools/embed_checks) writes the tables.
#pragma once

#include <cstddef>
#include <vector>

#include "tarrow/tolvane/check.h"

namespace tarrow::tolvane::records {

struct FilterRecord {
  Filter::Type type;
  unsigned group;
  const char* text;
};

struct CheckRecord {
  const char* id;
  const char* test;
  const char* description;
  const char* from;
  Challenge challenge;
  Severity severity;
  const char* alternative;       // null when absent
  const char* alternative_info;  // null when absent
  const FilterRecord* filters;
  std::size_t filter_count;
  const char* const* hints;
  std::size_t hint_count;
};

// Rules from records; expressions stay uncompiled until first used.
Check to_check(const CheckRecord& record);
std::vector<Check> to_checks(const CheckRecord* records, std::size_t count);

}  // namespace tarrow::tolvane::records

namespace tarrow::tolvane::builtin {

// The built-in catalogue, and its YAML text as written.
extern const records::CheckRecord kChecks[];
extern const std::size_t kChecksCount;
extern const char kCatalogueText[];

}  // namespace tarrow::tolvane::builtin
