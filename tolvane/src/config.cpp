/*
 * Builds the active rule list from the built-in catalogue according to the enabled, excluded and
 * ignored settings. get_active_checks filters a catalogue that is converted once and cached.
 * get_active_checks_for filters the raw records, also drops those whose hints are absent from the
 * command, and converts only the survivors.
 */
#include "tarrow/tolvane/config.h"

#include <set>

#include "tarrow/tolvane/catalogue_records.h"
#include "tarrow/tolvane/checks.h"

namespace tarrow::tolvane {

std::vector<std::string> Settings::default_enabled_groups() {
  return {"aws",     "azure", "base",    "database", "docker",  "flyio",   "fs",        "gcp",
          "git",     "github", "heroku", "kubernetes", "mongodb", "mysql", "netlify", "network",
          "npm",     "psql",  "redis",   "terraform", "vercel"};
}

const std::vector<Check>& all_checks_cached() {
  // Converted on first call and reused afterwards.
  static const std::vector<Check> checks = records::to_checks(builtin::kChecks, builtin::kChecksCount);
  return checks;
}

std::vector<Check> Settings::get_active_checks_for(std::string_view command) const {
  const std::set<std::string_view> enabled(enabled_groups.begin(), enabled_groups.end());
  // An empty enabled list disables every rule.
  if (enabled.empty()) return {};
  const std::set<std::string_view> excluded(excluded_groups.begin(), excluded_groups.end());
  const std::set<std::string_view> ignored(ignored_rule_ids.begin(), ignored_rule_ids.end());
  // Every part the pipeline matches is a piece of the stripped text; the
  // scripts handed to database clients are pieces of the command itself.
  const TextIndex index(strip_quotes_regex().remove_all(command) + "\n" + std::string(command));
  std::vector<Check> active;
  for (std::size_t i = 0; i < builtin::kChecksCount; ++i) {
    const records::CheckRecord& r = builtin::kChecks[i];
    // Exclusion and ignoring take precedence over enablement.
    if (!enabled.count(r.from) || excluded.count(r.from) || ignored.count(r.id)) continue;
    if (!hints_present(index, r.hints, r.hint_count)) continue;
    active.push_back(records::to_check(r));
  }
  return active;
}

std::vector<Check> Settings::get_active_checks() const {
  const std::set<std::string> enabled(enabled_groups.begin(), enabled_groups.end());
  if (enabled.empty()) return {};
  const std::set<std::string> excluded(excluded_groups.begin(), excluded_groups.end());
  const std::set<std::string> ignored(ignored_rule_ids.begin(), ignored_rule_ids.end());
  std::vector<Check> active;
  for (const Check& check : all_checks_cached())
    if (enabled.count(check.from) && !excluded.count(check.from) && !ignored.count(check.id)) active.push_back(check);
  return active;
}

}  // namespace tarrow::tolvane
