/*
 * Table test of RulePermissions::permits. Each row builds permissions from an allowed list and
 * checks whether one rule id counts as waived. Some ids are waived even with an empty list. A
 * "group:*" entry waives its own group, but not the terminal, fs and shell groups, nor
 * git:force_push, and it also matches the bare group name. Entries must match exactly: case and a
 * leading space matter. The shell depth rule stays active even when listed.
 */
#include <gtest/gtest.h>

#include "tarrow/riskwarden/rule_permissions.h"

namespace tarrow::riskwarden {
namespace {

TEST(RulePermissions, Table) {
  struct Case {
    std::vector<std::string> allowed;
    const char* id;
    bool waived;
  };
  const Case cases[] = {
      {{}, "git:reset", true},
      {{}, "git:cherry_pick", true},
      {{}, "fs:flush_file_content", true},
      {{}, "fs-strict:any_deletion", true},
      {{}, "git-strict:add_all", true},
      {{}, "git:force_push", false},
      {{}, "aws:s3_remove_bucket", false},
      {{"terminal:literal-shell-depth"}, "terminal:literal-shell-depth", false},
      {{"git:*"}, "git:force_push", false},
      {{"git:force_push"}, "git:force_push", true},
      {{"helm:*"}, "helm:uninstall", true},
      {{"kubernetes:*"}, "helm:uninstall", false},
      {{"kubernetes:*"}, "kubernetes:delete_namespace", true},
      {{"kubernetes-strict:*"}, "kubernetes-strict:delete_resource", true},
      {{"aws"}, "aws:s3_remove_bucket", false},
      {{"aws"}, "aws", true},
      {{"database:*"}, "database", true},
      {{"AWS:*"}, "aws:s3_remove_bucket", false},
      {{" aws:*"}, "aws:s3_remove_bucket", false},
      {{"terminal:*"}, "terminal:rm-recursive-or-force", false},
      {{"terminal:rm-recursive-or-force"}, "terminal:rm-recursive-or-force", true},
      {{"fs:*"}, "fs:recursively_delete", false},
      {{"shell:*"}, "shell:curl_pipe_to_shell", false},
      {{"npm:*"}, "npm:unpublish", true},
  };
  for (const Case& c : cases) {
    const RulePermissions permissions(c.allowed);
    // Only the first allowed entry is printed; every row lists at most one.
    EXPECT_EQ(permissions.permits(c.id), c.waived) << c.id << " with " << (c.allowed.empty() ? "" : c.allowed[0]);
  }
}

}  // namespace
}  // namespace tarrow::riskwarden
