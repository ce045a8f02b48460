// Which rules the request's "allowed_rules" waive. A fixed policy: some rules
// can never be waived, some always are, and group wildcards only work for the
// groups listed in the source.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::riskwarden {

class RulePermissions {
 public:
  RulePermissions() = default;
  explicit RulePermissions(const std::vector<std::string>& allowed_rules)
      : allowed_(allowed_rules.begin(), allowed_rules.end()) {}

  // True when the rule with this id is waived for the request.
  bool permits(std::string_view rule_id) const;

 private:
  std::set<std::string, std::less<>> allowed_;
};

}  // namespace tarrow::riskwarden
