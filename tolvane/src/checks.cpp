#include "tolvane/checks.h"

#include <set>
#include <unordered_set>

#include "tolvane/diagnostics.h"
#include "tolvane/error.h"
#include "text_helpers.h"

namespace tolvane {
namespace {

using diagnostics::Level;

bool filter_path_exists_with_env(const Check& check, unsigned group,
                                 const std::vector<std::optional<std::string_view>>& captures,
                                 const Environment& env) {
  if (group >= captures.size() || !captures[group]) {
    diagnostics::log(Level::Warning, [&] {
      return "check " + check.id + ": PathExists references capture group " + std::to_string(group) +
             " which does not exist in regex";
    });
    return false;
  }
  if (captures[group]->empty()) return false;
  std::string path(trim(*captures[group]));
  if (!path.empty() && path.front() == '~') {
    const auto home = env.home_dir();
    if (!home) return true;
    path = home->string() + path.substr(1);
  }
  if (path.find('*') != std::string::npos) return true;
  std::filesystem::path cwd;
  try {
    cwd = env.current_dir();
  } catch (const Error& e) {
    diagnostics::log(Level::Warning, [&] { return std::string("could not get current dir. err: Io(") + e.what() + ")"; });
    return true;
  }
  const std::filesystem::path full = cwd / path;
  diagnostics::log(Level::Debug, [&] { return "check if \"" + full.string() + "\" path exists"; });
  return env.path_exists(full);
}

}  // namespace

const Pattern& strip_quotes_regex() {
  static const Pattern pattern = Pattern::compile(R"('[^']*'|"[^"]*")");
  return pattern;
}

std::vector<std::string> split_command(std::string_view command) {
  std::vector<std::string> parts;
  bool in_single = false;
  bool in_double = false;
  std::size_t start = 0;
  std::size_t i = 0;
  const std::size_t n = command.size();
  while (i < n) {
    const char c = command[i];
    if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (!in_single && !in_double) {
      std::size_t width = 0;
      if (i + 1 < n && ((c == '&' && command[i + 1] == '&') || (c == '|' && command[i + 1] == '|')))
        width = 2;
      else if (c == '|' || c == ';')
        width = 1;
      if (width) {
        parts.emplace_back(command.substr(start, i - start));
        i += width;
        start = i;
        continue;
      }
    }
    ++i;
  }
  if (start < n) parts.emplace_back(command.substr(start));
  return parts;
}

bool check_custom_filter_with_env(const Check& check, std::string_view text, const Environment& env) {
  if (check.filters.empty()) return true;
  const auto captures = check.test.captures(text);
  if (!captures) return false;
  for (const Filter& filter : check.filters) {
    diagnostics::log(Level::Debug, [&] {
      const char* type = filter.type == Filter::Type::PathExists    ? "PathExists"
                         : filter.type == Filter::Type::NotContains ? "NotContains"
                                                                    : "Contains";
      const std::string value =
          filter.type == Filter::Type::PathExists ? std::to_string(filter.group) : "\"" + filter.text + "\"";
      return "filter information: command \"" + std::string(text) + "\" filter: " + type + "(" + value + ")";
    });
    switch (filter.type) {
      case Filter::Type::NotContains:
        if (text.find(filter.text) != std::string_view::npos) return false;
        break;
      case Filter::Type::Contains:
        if (text.find(filter.text) == std::string_view::npos) return false;
        break;
      case Filter::Type::PathExists:
        if (!filter_path_exists_with_env(check, filter.group, *captures, env)) return false;
        break;
    }
  }
  return true;
}

std::vector<const Check*> match_checks(std::string_view text, const std::vector<Check>& rules,
                                       const Environment& env) {
  const TextIndex index(text);
  std::vector<const Check*> matched;
  for (const Check& rule : rules) {
    if (!rule.test.might_match(index)) continue;
    if (!rule.test.search(text)) continue;
    if (!check_custom_filter_with_env(rule, text, env)) continue;
    matched.push_back(&rule);
  }
  return matched;
}

std::vector<const Check*> dedup_check_matches(const std::vector<const Check*>& first,
                                              const std::vector<const Check*>& second) {
  std::unordered_set<std::string_view> seen;
  std::vector<const Check*> result;
  for (const auto* list : {&first, &second})
    for (const Check* check : *list)
      if (seen.insert(check->id).second) result.push_back(check);
  return result;
}

namespace {

std::vector<const Check*> match_command(const std::string& stripped, const std::vector<std::string>& parts,
                                        const std::vector<Check>& rules, const Environment& env) {
  std::vector<const Check*> per_part;
  for (const std::string& part : parts) {
    auto found = match_checks(part, rules, env);
    per_part.insert(per_part.end(), found.begin(), found.end());
  }
  if (parts.size() < 2) return per_part;
  // A per-part list may name a rule twice (two parts); the whole command adds
  // what only shows across the separators.
  return dedup_check_matches(per_part, match_checks(stripped, rules, env));
}

}  // namespace

PipelineResult analyze_command(std::string_view command, const Settings& settings,
                               std::optional<Severity> min_severity, const std::vector<Check>& rules,
                               const Environment& env, const Pattern& strip_quotes) {
  PipelineResult result;
  result.stripped_command = strip_quotes.remove_all(command);
  result.parts = split_command(result.stripped_command);
  diagnostics::log(Level::Debug, [&] { return "analyze_command: parts=" + debug_list(result.parts); });

  std::vector<const Check*> matches = match_command(result.stripped_command, result.parts, rules, env);
  diagnostics::log(Level::Debug, [&] { return "analyze_command: " + std::to_string(matches.size()) + " matches found"; });

  std::string current_dir;
  try {
    current_dir = env.current_dir().string();
  } catch (const Error&) {
  }
  const std::optional<ProjectPolicy> policy = discover(env, current_dir);
  if (matches.empty() && (!policy || policy->checks.empty())) {
    diagnostics::log(Level::Debug, [] { return std::string("analyze_command: no matches and no policy checks, skipping context detection"); });
    return result;
  }

  result.detected_context = detect(env, settings.context_config);
  if (policy) result.merged_policy = merge_into_settings(*policy, result.detected_context.git_branch);
  if (!result.merged_policy.checks.empty()) {
    auto extra = match_command(result.stripped_command, result.parts, result.merged_policy.checks, env);
    matches.insert(matches.end(), extra.begin(), extra.end());
  }

  for (const Check* check : matches) {
    if (min_severity && check->severity < *min_severity)
      result.skipped_matches.push_back(*check);
    else
      result.matches.push_back(*check);
  }

  std::optional<Severity> highest;
  for (const auto* list : {&result.matches, &result.skipped_matches})
    for (const Check& check : *list)
      if (!highest || check.severity > *highest) highest = check.severity;
  result.max_severity = highest.value_or(Severity::Medium);

  const std::set<std::string_view> denied(settings.denied_rule_ids.begin(), settings.denied_rule_ids.end());
  const std::set<std::string_view> policy_denied(result.merged_policy.deny.begin(), result.merged_policy.deny.end());
  for (const Check& check : result.matches)
    if (denied.count(check.id) || policy_denied.count(check.id)) result.deny_listed = true;

  for (const Check& check : result.matches) {
    if (!check.alternative) continue;
    bool known = false;
    for (const auto& alt : result.alternatives) known = known || alt.alternative == *check.alternative;
    if (!known) result.alternatives.push_back({*check.alternative, check.alternative_info});
  }

  if (settings.blast_radius_enabled) {
    for (const Check& check : result.matches) {
      std::string_view part = result.stripped_command;
      for (const std::string& candidate : result.parts)
        if (check.test.search(candidate)) {
          part = candidate;
          break;
        }
      if (auto info = compute(check.id, check.test, part, env)) {
        if (!result.max_blast_scope || info->scope > *result.max_blast_scope) result.max_blast_scope = info->scope;
        result.blast_radii.emplace_back(check.id, std::move(*info));
      }
    }
  }

  std::set<std::string> groups;
  for (const Check& check : result.matches) groups.insert(check.from);
  result.group_context = result.detected_context.filter_for_groups(groups, settings.context_config);
  return result;
}

}  // namespace tolvane
