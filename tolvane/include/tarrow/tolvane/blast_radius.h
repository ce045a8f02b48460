// Estimates of how much a matched command would touch, made with small
// read-only probes (git, find, du, test, docker, kubectl) through the
// Environment, each bounded by a time-out. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarrow/tolvane/env.h"
#include "tarrow/tolvane/pattern.h"

namespace tarrow::tolvane {

enum class BlastScope { Resource, Project, Namespace, Machine };
std::string_view blast_scope_name(BlastScope scope);

struct BlastRadiusInfo {
  BlastScope scope = BlastScope::Resource;
  std::string detail;
};

inline constexpr std::uint64_t kProbeTimeoutMs = 3000;

std::optional<BlastRadiusInfo> compute(std::string_view rule_id, const Pattern& test, std::string_view part,
                                       const Environment& env);

// Exposed for tests.
std::size_t count_lines(std::string_view text);
std::string format_count(std::uint64_t n, std::string_view noun);

}  // namespace tarrow::tolvane
