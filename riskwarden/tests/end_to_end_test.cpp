// Runs the installed riskwarden executable as the terminal runner does.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the executable with the given arguments and input, and gathers its stdout, stderr and exit
// code; the code is -1 if a signal ended it.
Result run_riskwarden(const std::string& input, std::vector<std::string> args = {}) {
  // riskwarden stops reading past its limit; the rest of a long input meets a closed pipe.
  signal(SIGPIPE, SIG_IGN);
  // O_CLOEXEC keeps the pipe ends out of the child except the three that are copied onto its
  // stdin, stdout and stderr.
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv_text{RISKWARDEN_EXECUTABLE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, RISKWARDEN_EXECUTABLE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that its reads see end of file once the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed standard input from a thread so that a child that stops reading early
  // cannot block the test on a full pipe.
  std::thread writer([fd = in[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  Result result;
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  };
  // Standard error is drained on its own thread so that neither output pipe can fill and stall the
  // child.
  std::thread err_reader([&] { drain(err[0], result.err); });
  drain(out[0], result.out);
  err_reader.join();
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(RiskwardenProgram, OneLineOutAndExitStatus) {
  const Result allowed = run_riskwarden(R"({"command":"ls -la","cwd":"/tmp"})");
  EXPECT_EQ(allowed.status, 0);
  EXPECT_TRUE(allowed.err.empty());
  ASSERT_FALSE(allowed.out.empty());
  // The only newline is the last character, so the output is exactly one line.
  EXPECT_EQ(allowed.out.find('\n'), allowed.out.size() - 1);
  const auto a = nlohmann::json::parse(allowed.out);
  EXPECT_TRUE(a["allowed"]);
  EXPECT_EQ(a["policy"], "terminal-v1");
  const std::string engine = a["engine"];
  // Expects "tolvane/" followed by 40 lowercase hex characters; the search starts at 8, the
  // prefix's length.
  ASSERT_EQ(engine.size(), std::string("tolvane/").size() + 40);
  EXPECT_EQ(engine.find_first_not_of("0123456789abcdef", 8), std::string::npos) << engine;

  // A refusal is still a completed assessment and so exits 0; only request errors exit 1.
  const Result refused = run_riskwarden(R"({"command":"bash -c 'git reset --hard'","cwd":"/tmp"})");
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(nlohmann::json::parse(refused.out)["allowed"]);

  const Result bad = run_riskwarden(R"({"command":"ls","cwd":"relative"})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"allowed\":false,\"error\":\"cwd must be absolute\"}\n");

  const Result args = run_riskwarden("{}", {"--version"});
  EXPECT_EQ(args.status, 1);
  EXPECT_EQ(args.out, "{\"allowed\":false,\"error\":\"expected JSON on stdin, no arguments\"}\n");
}

TEST(RiskwardenProgram, InputBound) {
  const std::string head = R"({"command":"ls","cwd":"/tmp"})";
  // Padding the request with spaces to exactly 65536 bytes, the limit, must still be accepted.
  const std::string exact = head + std::string(65536 - head.size(), ' ');
  EXPECT_EQ(run_riskwarden(exact).status, 0);
  // 165536 bytes: the child reads 65537, one past the limit, reports the size error, and the
  // writer meets a closed pipe.
  const Result over = run_riskwarden(exact + std::string(100000, ' '));
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "{\"allowed\":false,\"error\":\"input exceeds 64 KiB\"}\n");
}

}  // namespace
