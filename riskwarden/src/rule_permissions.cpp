/*
 * Decides whether a rule id is waived. The depth-limit rule is never waived. A fixed list of ids,
 * and the fs-strict and git-strict groups, are always waived. Any other id is waived only by
 * naming it exactly in allowed_rules, or by "group:*" when its group is one of kWildcardGroups.
 */
#include "tarrow/riskwarden/rule_permissions.h"

#include <array>

#include "tarrow/riskwarden/messages.h"

namespace tarrow::riskwarden {
namespace {

// Rules of no use to the terminal runner: ordinary workflow (rebase, cherry-pick,
// ...) or already covered by the sandbox.
constexpr std::array<std::string_view, 7> kAlwaysWaived{
    "git:reset", "git:bisect", "git:cherry_pick", "git:merge_no_ff", "fs:flush_file_content",
    "git:interactive_rebase", "git:worktree_management"};

constexpr std::array<std::string_view, 19> kWildcardGroups{
    "aws", "gcp", "azure", "flyio", "mysql", "psql", "redis", "kubernetes", "kubernetes-strict", "helm",
    "terraform", "npm", "heroku", "vercel", "github", "docker", "netlify", "mongodb", "database"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (const auto item : list)
    if (item == value) return true;
  return false;
}

}  // namespace

bool RulePermissions::permits(std::string_view rule_id) const {
  if (rule_id == text::kLiteralDepthId) return false;
  if (contains(kAlwaysWaived, rule_id)) return true;
  // An id with no colon is its own group, since find returns npos and substr then takes the whole
  // id.
  const std::string_view group = rule_id.substr(0, rule_id.find(':'));
  if (group == "fs-strict" || group == "git-strict") return true;
  if (allowed_.count(rule_id)) return true;
  // For example "docker:*" waives every docker rule, but "git:*" waives nothing because git is not
  // a wildcard group.
  if (contains(kWildcardGroups, group)) return allowed_.count(std::string(group) + ":*") > 0;
  return false;
}

}  // namespace tarrow::riskwarden
