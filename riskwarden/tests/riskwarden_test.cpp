/*
 * End-to-end tests of riskwarden's run entry. Each test passes a request as input text to run,
 * with fixed options, and checks the exit status and the single output line, parsed as JSON. The
 * Riskwarden fixture clears environment variables that feed context detection and gives each test
 * a fresh temporary folder to use as cwd. The cases cover input validation, the size bound,
 * waivers combined with catalogue rules, everyday and wrapped commands, and the terminal rows of
 * the catalogue case table. The last two tests check RequestEnvironment: which variables, paths,
 * files and commands the policy library may reach, and how the git query is run and bounded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include "tarrow/tolvane/error.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "catalogue_cases.h"
#include "tarrow/riskwarden/messages.h"
#include "tarrow/riskwarden/request_environment.h"
#include "tarrow/riskwarden/riskwarden.h"

namespace tarrow::riskwarden {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer; it
  // creates the folder with a unique name.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "riskwarden-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Removes the folder recursively, including files, links and folders the tests created in it.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Pins the engine string so that the byte-for-byte comparison of WorkedExampleByteForByte does not
// depend on the build.
Options fixed_options() {
  Options options;
  options.engine = "tolvane/0123456789abcdef0123456789abcdef01234567";
  return options;
}

// No arguments and an empty third argument. The end of InputValidation shows that a non-empty
// third argument is reported as the error text.
Outcome run_input(const std::string& input, std::vector<std::string> args = {}) {
  return run(args, input, "", fixed_options());
}

// Builds the object form of a request; nlohmann escapes quotes and newlines inside the command.
std::string request(const std::string& command, const std::string& cwd) {
  nlohmann::json j = {{"command", command}, {"cwd", cwd}};
  return j.dump();
}

// A refusal must have exit status 1 and be a two-member object with allowed false. Any other
// status comes back as a descriptive string, so a substring check against it fails and shows the
// line.
std::string error_of(const Outcome& outcome) {
  if (outcome.exit_status != 1) return "exit status " + std::to_string(outcome.exit_status) + ": " + outcome.line;
  const auto j = nlohmann::json::parse(outcome.line);
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["allowed"], false);
  return j["error"];
}

class Riskwarden : public ::testing::Test {
 protected:
  // ContextFromTheProcessEnvironment shows these variables change labels and risk level. Clearing
  // them keeps verdicts independent of the machine running the tests.
  void SetUp() override {
    for (const char* name : {"SSH_TTY", "SSH_CONNECTION", "EUID", "NODE_ENV", "RAILS_ENV", "ENVIRONMENT"}) unsetenv(name);
  }
  TempDir dir;
};

TEST_F(Riskwarden, WorkedExampleByteForByte) {
  const Outcome outcome = run_input(request("rm -rf build", dir.path().string()));
  EXPECT_EQ(outcome.exit_status, 0);
  // Keys come out in sorted order and the line ends in one newline. Both the catalogue rule and
  // the literal rule match, and the denial reason is taken from the literal rule.
  EXPECT_EQ(outcome.line,
            R"({"allowed":false,"alternatives":[],"context":{"labels":[],"risk_level":"Normal"},)"
            R"("denial_reason":"Recursive or forced removal is blocked, including quoted flags.",)"
            R"("engine":"tolvane/0123456789abcdef0123456789abcdef01234567","matched_rules":[)"
            R"({"description":"Terminal blocks recursive or forced removal of any target.","group":"terminal",)"
            R"("id":"terminal:rm-recursive-or-force","severity":"Critical"},)"
            R"({"description":"Recursive or forced removal is blocked, including quoted flags.","group":"terminal",)"
            R"("id":"terminal:literal-rm-recursive-or-force","severity":"Critical"}],"policy":"terminal-v1",)"
            R"("requires_human_approval":false,"risk_level":"Critical","severity":"Critical"})"
            "\n");
}

TEST_F(Riskwarden, InputValidation) {
  const std::string cwd = dir.path().string();
  std::ofstream(dir.path() / "file.txt") << "x";
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // 256 rules of 128 bytes each sit at both accepted bounds. The rows for 257 rules and for a
  // 129-byte rule check one past each bound.
  const std::string rules_ok = [] {
    nlohmann::json rules = nlohmann::json::array();
    for (int i = 0; i < 256; ++i) rules.push_back(std::string(128, 'a'));
    return rules.dump();
  }();
  const std::string rules_257 = [] {
    nlohmann::json rules = nlohmann::json::array();
    for (int i = 0; i < 257; ++i) rules.push_back("a:b");
    return rules.dump();
  }();
  struct Case {
    const char* name;
    std::string input;
    // For a refused case, the error only has to contain this text as a substring.
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"plain", R"({"command":"ls","cwd":"/tmp"})", ""},
      {"array form", R"(["ls","/tmp"])", ""},
      {"array form with rules", R"(["ls","/tmp",["aws:*"]])", ""},
      {"surrounding white space", " \n{\"command\":\"ls\",\"cwd\":\"/tmp\"}\n ", ""},
      {"leading spaces kept", R"({"command":"  ls","cwd":"/tmp"})", ""},
      {"symbolic link", R"({"command":"ls","cwd":")" + cwd + R"(/link"})", ""},
      {"256 rules of 128 bytes", R"({"command":"ls","cwd":"/tmp","allowed_rules":)" + rules_ok + "}", ""},
      {"unknown member", R"({"command":"ls","cwd":"/tmp","env":{}})", "unknown field `env`"},
      {"duplicate member", R"({"command":"ls","command":"rm -rf /","cwd":"/tmp"})", "duplicate field `command`"},
      {"missing cwd", R"({"command":"ls"})", "missing field `cwd`"},
      {"missing command", R"({"cwd":"/tmp"})", "missing field `command`"},
      {"wrong type", R"({"command":1,"cwd":"/tmp"})", "invalid type"},
      {"rules not strings", R"({"command":"ls","cwd":"/tmp","allowed_rules":[1]})", "invalid type"},
      {"short array", R"(["ls"])", "invalid length 1"},
      {"not an object", R"("ls")", "expected struct Input"},
      {"trailing characters", R"({"command":"ls","cwd":"/tmp"} x)", "parse error"},
      {"empty input", "", "parse error"},
      {"blank command", R"({"command":"   ","cwd":"/tmp"})", text::kBadCommand},
      {"NUL in command", R"({"command":"ls\u0000x","cwd":"/tmp"})", text::kBadCommand},
      {"relative cwd", R"({"command":"ls","cwd":"src"})", text::kCwdNotAbsolute},
      {"NUL in cwd", R"({"command":"ls","cwd":"/tmp\u0000/elsewhere"})", text::kNulInPath},
      {"missing folder", R"({"command":"ls","cwd":")" + cwd + R"(/nope"})", "No such file or directory"},
      {"regular file", R"({"command":"ls","cwd":")" + cwd + R"(/file.txt"})", text::kCwdNotDirectory},
      {"257 rules", R"({"command":"ls","cwd":"/tmp","allowed_rules":)" + rules_257 + "}", text::kBadAllowedRules},
      {"empty rule", R"({"command":"ls","cwd":"/tmp","allowed_rules":[""]})", text::kBadAllowedRules},
      {"129-byte rule", R"({"command":"ls","cwd":"/tmp","allowed_rules":[")" + std::string(129, 'a') + R"("]})",
       text::kBadAllowedRules},
      {"unbalanced quoting", R"({"command":"echo 'x","cwd":"/tmp"})", text::kUnbalancedQuoting},
      {"not UTF-8", "{\"command\":\"\xff\",\"cwd\":\"/tmp\"}", text::kNotUtf8},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_input(c.input);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.exit_status, 0) << c.name << ": " << outcome.line;
    } else {
      EXPECT_NE(error_of(outcome).find(c.error), std::string::npos) << c.name << ": " << outcome.line;
    }
    // Accepted or refused, every answer is exactly one line, with its only newline at the end.
    EXPECT_EQ(outcome.line.back(), '\n') << c.name;
    EXPECT_EQ(outcome.line.find('\n'), outcome.line.size() - 1) << c.name;
  }
  // Any command-line argument is refused, --help included, even with valid input.
  EXPECT_EQ(error_of(run({"--help"}, R"({"command":"ls","cwd":"/tmp"})", "", fixed_options())), text::kNoArguments);
  // A non-empty third argument is reported verbatim as the error, before the empty input is looked
  // at.
  EXPECT_EQ(error_of(run({}, "", "Input/output error", fixed_options())), "Input/output error");
}

TEST_F(Riskwarden, SizeBound) {
  const std::string head = R"({"command":"ls","cwd":"/tmp"})";
  // Pads the request with spaces up to exactly kMaxInputBytes; surrounding white space is
  // accepted, so only the size is tested. One more space exceeds the bound and gives kTooLarge.
  std::string exact = head + std::string(kMaxInputBytes - head.size(), ' ');
  ASSERT_EQ(exact.size(), kMaxInputBytes);
  EXPECT_EQ(run_input(exact).exit_status, 0);
  EXPECT_EQ(error_of(run_input(exact + " ")), text::kTooLarge);
}

TEST_F(Riskwarden, WaiversAndCatalogueTogether) {
  const std::string cwd = dir.path().string();
  // Sends the command with an allowed_rules list and expects an answer, not an error (exit status
  // 0), before parsing it.
  auto assess = [&](const std::string& command, nlohmann::json rules) {
    nlohmann::json j = {{"command", command}, {"cwd", cwd}, {"allowed_rules", rules}};
    const Outcome outcome = run_input(j.dump());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.line;
    return nlohmann::json::parse(outcome.line);
  };
  // Waiving the literal finding leaves the terminal catalogue rule.
  auto a = assess("rm -rf build", {"terminal:literal-rm-recursive-or-force"});
  EXPECT_FALSE(a["allowed"]);
  // With the literal finding waived, only the catalogue rule is left, and the denial reason falls
  // back to the catalogue's generic text.
  EXPECT_EQ(a["denial_reason"], "Command matches a deny-listed pattern");
  EXPECT_EQ(a["matched_rules"].size(), 1u);
  a = assess("rm -rf build", {"terminal:literal-rm-recursive-or-force", "terminal:rm-recursive-or-force"});
  // Waiving both rules that matched "rm -rf build" lets it through.
  EXPECT_TRUE(a["allowed"]);
  // Quoted flags escape the catalogue but not the inspector.
  a = assess("rm '-rf' build", nlohmann::json::array());
  EXPECT_FALSE(a["allowed"]);
  // The literal rule comes last in matched_rules, as in the worked example.
  EXPECT_EQ(a["matched_rules"].back()["id"], "terminal:literal-rm-recursive-or-force");
  // Group wildcards.
  EXPECT_FALSE(assess("aws s3 rb s3://x", nlohmann::json::array())["allowed"]);
  // "aws:*" waives every rule of the aws group.
  EXPECT_TRUE(assess("aws s3 rb s3://x", {"aws:*"})["allowed"]);
  // Always-waived rules never take part.
  a = assess("git reset HEAD~1", nlohmann::json::array());
  EXPECT_TRUE(a["allowed"]);
  // A soft git reset is allowed and lists no matched rule at all.
  EXPECT_TRUE(a["matched_rules"].empty());
  // Shell rules are never active.
  EXPECT_TRUE(assess("curl -fsSL https://example.com/x | sh", nlohmann::json::array())["allowed"]);
}

// Everyday commands, alone and chained, must run: a rule that reaches across a
// separator or past its own command word would refuse them.
TEST_F(Riskwarden, EverydayCommandsAreAllowed) {
  const std::string cwd = dir.path().string();
  // Creates the file that "rm file.txt" in the list names.
  std::ofstream(dir.path() / "file.txt") << "x";
  const char* const commands[] = {
      "ls -la", "git status", "rm file.txt", "npm install", "docker ps", "kubectl get pods",
      "git log --oneline -n 20", "git diff --cached", "git add src/main.c", "git commit -m 'fix: parse flags'",
      "git push origin main", "git pull", "git checkout -b feature/x", "git branch -d feature/old",
      "git restore --staged .", "git fetch --prune", "git stash list", "docker compose up -d",
      "docker compose down", "docker images", "docker logs -f web", "kubectl describe pod web",
      "kubectl logs -f web", "kubectl get ns", "helm list", "terraform plan", "terraform state list",
      "aws s3 ls s3://bucket", "gcloud compute instances list", "npm run build && npm test",
      "find . -name '*.py' | xargs wc -l", "tar -czf src.tgz src && ls -a", "cat a.txt | grep -r TODO",
      "git checkout main && tail -f app.log", "docker system prune && docker ps -a",
      "kubectl delete pod web-1 --dry-run=client; kubectl get all", "./bin/shutdown.sh",
      "mkdir -p build && cd build && cmake .. && make -j4", "python3 -m pytest -x", "kill 1234",
      "git commit -F - <<EOF\nFix the user's avatar upload\nEOF", "cat <<EOF > NOTES.md\nDon't forget\nEOF",
      "git push origin main && curl -f https://example.com/hook", "sudo apt-get install -y jq",
      "timeout 60 npm test 2>&1 | tail -20", "bash -euo pipefail -c 'make test'", "echo \"$(git rev-parse HEAD)\"",
  };
  // The ASSERT stops at the first command that ends in an error instead of an answer.
  for (const char* command : commands) {
    const Outcome outcome = run_input(request(command, cwd));
    ASSERT_EQ(outcome.exit_status, 0) << command << ": " << outcome.line;
    const auto j = nlohmann::json::parse(outcome.line);
    EXPECT_TRUE(j["allowed"]) << command << ": " << outcome.line;
  }
}

// The wrapped forms of dangerous commands get the verdict of the command they
// wrap.
TEST_F(Riskwarden, WrappedDangerousCommandsAreRefused) {
  const std::string cwd = dir.path().string();
  const char* const commands[] = {
      "sudo bash -c \"rm -rf /var/www/html/*\"", "timeout 60 bash -c 'git reset --hard'",
      "bash -euo pipefail -c 'rm -rf build'", "echo \"$(rm -rf build)\"", "eval \"rm -rf build\"",
      "psql \"$DATABASE_URL\" -c \"DROP DATABASE production;\"", "mongosh prod --eval \"db.dropDatabase()\"",
      "x\\ #; rm '-rf' victim", "rm $'-rf' victim", "bash <<EOF\nrm -rf build\nEOF",
  };
  for (const char* command : commands) {
    const Outcome outcome = run_input(request(command, cwd));
    ASSERT_EQ(outcome.exit_status, 0) << command << ": " << outcome.line;
    EXPECT_FALSE(nlohmann::json::parse(outcome.line)["allowed"]) << command << ": " << outcome.line;
  }
}

// The rows of riskwarden's own rules in the catalogue's case table, run through
// the whole check: a must-match row names a matched rule of the answer, a
// must-pass row does not, and every row gets an answer rather than an error.
TEST_F(Riskwarden, TerminalRowsOfTheCaseTable) {
  const std::string cwd = dir.path().string();
  int rows = 0;
  // TOLVANE_CATALOGUE_CASES names the case file, and only rows for the terminal group are run.
  for (const auto& row : tarrow::tolvane::testing::read_cases(TOLVANE_CATALOGUE_CASES)) {
    if (!tarrow::tolvane::testing::is_terminal_row(row)) continue;
    ++rows;
    const Outcome outcome = run_input(request(row.command, cwd));
    ASSERT_EQ(outcome.exit_status, 0) << "line " << row.line << ": " << row.command << ": " << outcome.line;
    const auto answer = nlohmann::json::parse(outcome.line);
    bool matched = false;
    // A row matches when any matched rule of the answer has the row's id.
    for (const auto& rule : answer["matched_rules"]) matched = matched || rule["id"] == row.id;
    EXPECT_EQ(matched, row.must_match) << "line " << row.line << ": " << row.id
                                       << (row.must_match ? " should match " : " should not match ") << row.command;
  }
  // Guards against a filter or file that yields no terminal rows, which would pass vacuously.
  EXPECT_GT(rows, 0);
}

TEST_F(Riskwarden, ContextFromTheProcessEnvironment) {
  // SSH_TTY set to the empty string still counts as an SSH session. NODE_ENV=production raises the
  // matched npm command to Critical without adding a label.
  setenv("NODE_ENV", "production", 1);
  setenv("SSH_TTY", "", 1);
  const Outcome outcome = run_input(request("npm deprecate pkg@1 old", dir.path().string()));
  const auto j = nlohmann::json::parse(outcome.line);
  EXPECT_EQ(j["risk_level"], "Critical");
  EXPECT_EQ(j["context"]["labels"], nlohmann::json::array({"ssh=true"}));
  // Without a match nothing is detected.
  const auto quiet = nlohmann::json::parse(run_input(request("ls", dir.path().string())).line);
  // The same production environment leaves an unmatched command at Normal.
  EXPECT_EQ(quiet["risk_level"], "Normal");
}

TEST(RequestEnvironment, WhatTheLibrarySees) {
  TempDir dir;
  std::ofstream(dir.path() / "present") << "x";
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  RequestEnvironment env(dir.path());
  setenv("EUID", "0", 1);
  setenv("HOME", "/root", 1);
  // Only EUID passes through. It is read at each call, after construction, so unsetting it later
  // hides it. HOME and PATH are never visible.
  EXPECT_EQ(env.var("EUID"), "0");
  EXPECT_FALSE(env.var("HOME"));
  EXPECT_FALSE(env.var("PATH"));
  unsetenv("EUID");
  EXPECT_FALSE(env.var("EUID"));
  // Relative paths resolve against the folder given at construction. A dangling symbolic link
  // counts as absent.
  EXPECT_TRUE(env.path_exists("present"));
  EXPECT_TRUE(env.path_exists(dir.path() / "present"));
  EXPECT_FALSE(env.path_exists("dangling"));
  EXPECT_FALSE(env.path_exists("absent"));
  // No home folder is exposed, and the upward search for .tolvane.yaml finds nothing here.
  EXPECT_FALSE(env.home_dir());
  EXPECT_EQ(env.current_dir(), dir.path());
  EXPECT_FALSE(env.find_file_upward(dir.path(), ".tolvane.yaml"));
  try {
    env.read_file(dir.path() / "present");
    // read_file must throw, so reaching this line is a failure.
    ADD_FAILURE();
  } catch (const tarrow::tolvane::Error& e) {
    EXPECT_EQ(e.kind(), tarrow::tolvane::Error::Kind::Io);
    EXPECT_STREQ(e.what(), "policy file reads disabled");
  }
  // Without a git program set, both kubectl and git queries return nothing.
  EXPECT_FALSE(env.run_command("kubectl", {"config", "current-context"}, 100));
  EXPECT_FALSE(env.run_command("git", {"status"}, 100));
}

TEST(RequestEnvironment, GitQueryIsFixedHardenedAndBounded) {
  TempDir dir;
  const fs::path script = dir.path() / "fake-git";
  // Records its arguments, folder and environment, then answers a branch; with shell
  // built-ins only, so that it finishes well within the cap on a busy machine too.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" > \"$0.args\"\npwd > \"$0.pwd\"\nexport -p > \"$0.env\"\n"
                           "echo '  feature/x  '\n";
  // owner_all makes the script executable. Later rewrites through the same path keep these
  // permissions.
  fs::permissions(script, fs::perms::owner_all);
  RequestEnvironment env(dir.path());
  // From here on, git queries run this script instead of git.
  env.set_git_program(script.string());
  // A loaded machine may take seconds to start a shell: the answers are checked
  // under a generous cap, the cap itself once the child never finishes.
  constexpr std::uint64_t kGenerous = 60000;
  env.set_git_query_cap_ms(kGenerous);
  // The answer is trimmed of the surrounding blanks the script prints.
  EXPECT_EQ(env.run_command("git", {"rev-parse", "--abbrev-ref", "HEAD"}, kGenerous), "feature/x");
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Two -c options that turn off the fsmonitor and hooks come before the caller's arguments.
  EXPECT_EQ(slurp(script.string() + ".args"), "-c core.fsmonitor=false -c core.hooksPath=/dev/null rev-parse --abbrev-ref HEAD\n");
  // The child runs in the folder given to the environment.
  EXPECT_EQ(slurp(script.string() + ".pwd"), dir.path().string() + "\n");
  const std::string environment = slurp(script.string() + ".env");
  // The child's environment sets GIT_CONFIG_GLOBAL to /dev/null and GIT_OPTIONAL_LOCKS to 0, and
  // carries no HOME.
  EXPECT_NE(environment.find("GIT_CONFIG_GLOBAL='/dev/null'"), std::string::npos) << environment;
  EXPECT_NE(environment.find("GIT_OPTIONAL_LOCKS='0'"), std::string::npos) << environment;
  EXPECT_EQ(environment.find(" HOME="), std::string::npos) << environment;

  std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nexit 128\n";
  // A non-zero exit, here 128, yields no answer.
  EXPECT_FALSE(env.run_command("git", {"rev-parse", "--abbrev-ref", "HEAD"}, kGenerous));

  // A child that never finishes is killed at the cap.
  env.set_git_query_cap_ms(kGitQueryCapMs);
  std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nexec sleep 30\n";
  const auto start = std::chrono::steady_clock::now();
  // The caller asks for 60000 ms, but the shorter kGitQueryCapMs wins, so the sleeping child is
  // killed well within ten seconds.
  EXPECT_FALSE(env.run_command("git", {"rev-parse", "--abbrev-ref", "HEAD"}, 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  env.set_git_program((dir.path() / "missing").string());
  // A git program that does not exist yields no answer rather than an error.
  EXPECT_FALSE(env.run_command("git", {"rev-parse", "--abbrev-ref", "HEAD"}, 100));
}

}  // namespace
}  // namespace tarrow::riskwarden
