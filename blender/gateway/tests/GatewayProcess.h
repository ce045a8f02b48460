// Starting the real Meshwarden and Nodewarden executables for end-to-end
// tests: a temporary home, a free port, output captured in files.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support.h"

extern char** environ;

namespace meshwarden_test {

inline std::filesystem::path bundleProgram(const std::string& name) {
  const char* macos = std::getenv("TARROW_BUNDLE_MACOS");
  return std::filesystem::path(macos ? macos : "") / name;
}

// Environment of the current process with HOME replaced.
inline std::vector<std::string> environmentWithHome(const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
  env.push_back("HOME=" + home.string());
  return env;
}

class ChildProcess {
 public:
  // Runs `argv` with `env`; standard output and error go to files in `folder`.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& folder)
      : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  std::string standardOutput() const { return readFile(out_); }
  std::string standardError() const { return readFile(err_); }

  // The exit status, or -1 when it did not exit normally in time.
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    int status = 0;
    bool done = waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!done) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace meshwarden_test
