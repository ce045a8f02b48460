// Splitting a command into parts and matching it against rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarrow/tolvane/blast_radius.h"
#include "tarrow/tolvane/check.h"
#include "tarrow/tolvane/config.h"
#include "tarrow/tolvane/context.h"
#include "tarrow/tolvane/env.h"
#include "tarrow/tolvane/policy.h"
#include "tarrow/tolvane/prompt.h"

namespace tarrow::tolvane {

// What analyze_command reports about one command. assess_command reads matches, blast_radii,
// alternatives, group_context, deny_listed and max_severity from it. max_severity starts at
// Medium, so it carries no meaning while matches is empty; the agent reports it only when some
// rule matched.
struct PipelineResult {
  std::string stripped_command;
  std::vector<std::string> parts;
  std::vector<Check> matches;
  std::vector<Check> skipped_matches;
  RuntimeContext detected_context;
  RuntimeContext group_context;
  std::vector<AlternativeInfo> alternatives;
  MergedPolicy merged_policy;
  // Each rule id paired with its estimated reach. The agent looks up a matched rule by comparing
  // ids and uses the first pair whose id equals the rule's.
  std::vector<std::pair<std::string, BlastRadiusInfo>> blast_radii;
  bool deny_listed = false;
  Severity max_severity = Severity::Medium;
  std::optional<BlastScope> max_blast_scope;
};

// Quoted text: a single-quoted or a double-quoted run.
const Pattern& strip_quotes_regex();

std::vector<std::string> split_command(std::string_view command);

// The rules of `rules` whose expression matches `text` and whose filters hold.
std::vector<const Check*> match_checks(std::string_view text, const std::vector<Check>& rules, const Environment& env);
bool check_custom_filter_with_env(const Check& check, std::string_view text, const Environment& env);

std::vector<const Check*> dedup_check_matches(const std::vector<const Check*>& first,
                                              const std::vector<const Check*>& second);

// The minimum severity is a separate argument from `settings`; assess_command passes
// settings.min_severity(), which prefers the override to the base value. The quote-stripping
// pattern also comes from the caller, as strip_quotes_regex().
PipelineResult analyze_command(std::string_view command, const Settings& settings,
                               std::optional<Severity> min_severity, const std::vector<Check>& rules,
                               const Environment& env, const Pattern& strip_quotes);

}  // namespace tarrow::tolvane
