/*
 * Tests the blast radius estimates one rule at a time: a catalogue rule is looked up by id, given
 * one command part and a FakeEnvironment whose scripted program answers the estimate reads, and
 * the returned detail text and scope are checked. Count formatting, the cap on very large file
 * counts and the scope of a target are covered. The tests also check that a target taken from the
 * command never reaches a probe as an option. When the feature is off in Settings, only context
 * detection may run programs.
 */
#include <gtest/gtest.h>
#include "tarrow/tolvane/blast_radius.h"
#include "tarrow/tolvane/checks.h"
#include "tarrow/tolvane/config.h"

#include "fake_environment.h"

namespace tarrow::tolvane {
namespace {

using testing::FakeEnvironment;

// Linear search over the cached catalogue; throwing on an unknown id makes a misspelt id fail the
// test at once.
const Pattern& test_of(const std::string& id) {
  for (const Check& c : all_checks_cached())
    if (c.id == id) return c.test;
  throw std::runtime_error("no rule " + id);
}

// An empty optional means compute made no estimate for this part.
std::optional<BlastRadiusInfo> estimate(const std::string& id, const std::string& part, const Environment& env) {
  return compute(id, test_of(id), part, env);
}

TEST(BlastRadius, CountsAndNouns) {
  EXPECT_EQ(format_count(1, "file"), "1 file");
  EXPECT_EQ(format_count(0, "file"), "0 files");
  // Thousands are grouped with commas, and the noun takes a plain "s" for every count but 1,
  // including 0.
  EXPECT_EQ(format_count(2500, "file"), "2,500 files");
  EXPECT_EQ(format_count(1234567, "commit"), "1,234,567 commits");
  // Of the lines "a", "", "  " and "b", only the two with visible text are counted, so the result
  // is 2.
  EXPECT_EQ(count_lines("a\r\n\n  \nb\n"), 2u);
}

// Without any probe answer only the estimates that need none remain.
TEST(BlastRadius, ProbesWithoutAnswers) {
  FakeEnvironment env;
  struct Case {
    const char* id;
    const char* part;
    std::optional<std::string> detail;
  };
  // The first five ids still give a detail with no probe answered; the rest give no estimate at
  // all, because every probe they use goes unanswered.
  const Case cases[] = {
      {"git:force_delete_branch", "git branch -D feature/x", "Deletes branch 'feature/x'"},
      {"fs:move_to_dev_null", "mv data.db /dev/null", "Destroys file"},
      {"fs:flush_file_content", "echo > app.log", "Flushes 1 file"},
      {"fs-strict:any_deletion", "rm notes.txt", "Deletes file"},
      {"fs-strict:change_permissions", "chmod +x run.sh", "Changes permissions on 1 file"},
      {"git:reset", "git reset HEAD", std::nullopt},
      {"git:force_push", "git push -f origin main", std::nullopt},
      {"fs:recursively_delete", "rm -rf /", std::nullopt},
      {"docker:system_prune_all", "docker system prune -a", std::nullopt},
      {"kubernetes:delete_namespace", "kubectl delete ns shop", std::nullopt},
      {"aws:s3_remove_bucket", "aws s3 rb s3://x", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto info = estimate(c.id, c.part, env);
    // A missing estimate is mapped to nullopt, so both kinds of case share one comparison.
    EXPECT_EQ(info ? std::optional<std::string>(info->detail) : std::nullopt, c.detail) << c.id;
  }
}

TEST(BlastRadius, RecursiveDeleteScopeAndCap) {
  FakeEnvironment env;
  std::string many;
  // 150,000 lines; the expected text shows this capped as "~100,000 files+".
  for (int i = 0; i < 150000; ++i) many += "f\n";
  env.answers["find / -maxdepth 20 -type f"] = many;
  env.answers["find . -maxdepth 20 -type f"] = "a\nb\n";
  // Only "." gets a du answer, so only its detail shows a size in parentheses.
  env.answers["du -sh -- ."] = "8.0K\t.";
  const auto root = estimate("fs:recursively_delete", "rm -rf /", env);
  ASSERT_TRUE(root);
  // "/" counts as the whole machine, while "." stays within the project.
  EXPECT_EQ(root->scope, BlastScope::Machine);
  EXPECT_EQ(root->detail, "Deletes ~100,000 files+ in /");
  const auto dot = estimate("fs:recursively_delete", "rm -rf .", env);
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->scope, BlastScope::Project);
  EXPECT_EQ(dot->detail, "Deletes ~2 files (8.0K) in .");
}

TEST(BlastRadius, GitAndDockerEstimates) {
  FakeEnvironment env;
  env.answers["git diff --name-only"] = "a.txt";
  env.answers["git diff --cached --name-only"] = "";
  const auto reset = estimate("git:reset", "git reset HEAD", env);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->detail, "Resets 1 modified file");

  // The remote branch is taken from the part of the refspec "HEAD:release" after the colon.
  env.answers["git rev-list --count origin/release..HEAD"] = "3";
  const auto push = estimate("git:force_push", "git push -f origin HEAD:release", env);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->detail, "Force-pushes 3 commits to origin/release");
  env.answers["git rev-parse --abbrev-ref HEAD"] = "main";
  env.answers["git rev-list --count origin/main..HEAD"] = "0";
  // With no refspec, the branch comes from rev-parse, and a count of 0 drops the number from the
  // text.
  EXPECT_EQ(estimate("git:force_push", "git push --force", env)->detail, "Force-pushes to origin/main");
  env.answers["git rev-list --count origin/main..HEAD"] = "-1";
  // A negative commit count gives no estimate at all rather than a detail.
  EXPECT_FALSE(estimate("git:force_push", "git push --force", env));

  env.answers["docker ps -aq"] = "c1\nc2";
  const auto prune = estimate("docker:system_prune_all", "docker system prune -a", env);
  ASSERT_TRUE(prune);
  // Once the container probe answers, the unanswered image and volume probes count as 0 instead of
  // dropping the estimate.
  EXPECT_EQ(prune->detail, "Prunes up to 0 images, 2 containers, 0 volumes");
  EXPECT_EQ(prune->scope, BlastScope::Machine);

  env.answers["find /var/www -maxdepth 20 -type f"] = "index.html\nstyle.css\napp.js";
  const auto chmod = estimate("fs:recursively_chmod", "chmod -R 777 /var/www", env);
  ASSERT_TRUE(chmod);
  EXPECT_EQ(chmod->detail, "Affects permissions on ~3 files");
  EXPECT_EQ(chmod->scope, BlastScope::Project);

  // "-n x" has the shape of an option, not a namespace name, so nothing is estimated.
  EXPECT_FALSE(estimate("kubernetes:delete_namespace", "kubectl delete ns -n x", env));
  env.answers["kubectl get all -n shop --no-headers"] = "pod/a\nsvc/b";
  EXPECT_EQ(estimate("kubernetes:delete_namespace", "kubectl delete ns shop", env)->detail,
            "Deletes namespace 'shop' with 2 resources");
}

// A target taken from the command must never reach a probe as an option.
TEST(BlastRadius, TargetsThatLookLikeOptionsNeverReachProbes) {
  FakeEnvironment env;
  const std::pair<const char*, const char*> cases[] = {
      {"fs-strict:any_deletion", "rm -v --files0-from=list"},
      {"fs-strict:folder_deletion", "rmdir -p -x"},
      {"fs:flush_file_content", "echo > -delete"},
      {"fs:move_to_dev_null", "mv -- -rf /dev/null"},
      {"fs:delete_find_files", "find -delete"},
      {"fs-strict:change_permissions", "chmod 600 -- -x"},
  };
  for (const auto& [id, part] : cases) {
    env.call_args.clear();
    (void)estimate(id, part, env);
    for (const auto& call : env.call_args) {
      const std::string& program = call.front();
      for (std::size_t i = 1; i < call.size(); ++i) {
        const std::string& arg = call[i];
        // Only the probes' own fixed options may begin with '-'; any other such argument would be
        // a target from the command arriving as an option.
        const bool fixed_option = arg == "-maxdepth" || arg == "-type" || arg == "-sh" || arg == "--" || arg == "-d";
        EXPECT_TRUE(fixed_option || arg.empty() || arg[0] != '-') << id << ": " << program << " got " << arg;
      }
    }
  }
  // du always separates its options from the path.
  env.calls.clear();
  (void)estimate("fs-strict:any_deletion", "rm notes.txt", env);
  ASSERT_FALSE(env.calls.empty());
  // The "--" keeps a file name that begins with '-' from being read as a du option.
  EXPECT_EQ(env.calls.front(), "du -sh -- notes.txt");
}

TEST(BlastRadius, OffMeansNoProbes) {
  FakeEnvironment env;
  // Every path exists, so the path filters let fs:recursively_delete match "rm -rf /".
  env.everything_exists = true;
  Settings settings;
  settings.blast_radius_enabled = false;
  const PipelineResult r = analyze_command("rm -rf /", settings, std::nullopt, settings.get_active_checks(), env,
                                           strip_quotes_regex());
  EXPECT_FALSE(r.matches.empty());
  EXPECT_TRUE(r.blast_radii.empty());
  // Only context detection runs programs.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"git rev-parse --abbrev-ref HEAD", "kubectl config current-context"}));
}

}  // namespace
}  // namespace tarrow::tolvane
