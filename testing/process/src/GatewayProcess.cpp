/*
 * Starts a program as a forked child and follows its end through a process descriptor. Its
 * standard streams go to files under the launch's home, with an optional input pipe. The
 * constructor builds every string, vector and limit before fork(), so the child only redirects,
 * adjusts descriptors, sets the limit and execs. It reports failure by exit status: 126 when a
 * file cannot be opened, 125 for setrlimit, 127 for exec. exitWatch_ becomes readable when the
 * child ends. waitAccepting, hasExited and waitExit poll it; waitExit reaps and caches the result
 * in exit_, which signal() and the destructor consult.
 */
#include "tarrow/testing/GatewayProcess.h"

#include "tarrow/posix/ProcessDescriptor.h"
#include "tarrow/testing/WaitUntil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

// The parent's environment, copied as the child's base.
extern char** environ;

namespace tarrow::testing {

namespace fs = std::filesystem;

namespace {

// Rereads the whole file on every call, so callers see what the child has written so far.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A bare program name is looked up here, before fork(): the child may only
// make async-signal-safe calls, and a PATH search allocates.
std::string programPath(const std::string& program) {
  // A name containing '/' is used as given, and an empty PATH entry means the current folder. When
  // nothing matches, the bare name is returned, so execve fails and the child exits 127.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return program;
}

}  // namespace

GatewayProcess::GatewayProcess(const GatewayLaunch& launch)
    : out_(launch.home / (launch.name + "-stdout.txt")), err_(launch.home / (launch.name + "-stderr.txt")) {
  // The map removes duplicate names. HOME is set before the launch variables, so those can still
  // override it; an empty value removes a variable, e.g. {"LANG", ""}.
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) variables[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  variables["HOME"] = launch.home.string();
  for (const auto& [name, value] : launch.environment) {
    if (value.empty()) variables.erase(name);
    else variables[name] = value;
  }
  // Everything the child touches is made before fork(): between fork and
  // exec only async-signal-safe calls are allowed in a threaded parent.
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : variables) envStrings.push_back(name + "=" + value);
  if (launch.argv.empty()) throw std::runtime_error("no program to start");
  const std::string program = programPath(launch.argv.front());
  std::vector<char*> args, envp;
  for (const auto& a : launch.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp and args point into strings that outlive the fork; the child's copy of memory holds them
  // until execve.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = out_.string(), errPath = err_.string();
  rlimit limit{};
  const bool setLimit = launch.descriptorLimit.has_value();
  if (setLimit) {
    limit.rlim_cur = launch.descriptorLimit->first;
    limit.rlim_max = launch.descriptorLimit->second;
  }
  // Both ends are close-on-exec. dup2 onto 0 clears that flag for the child's copy, while the
  // write end closes at exec, so the child sees end of input once input_ is closed.
  int inputPipe[2] = {-1, -1};
  if (launch.inputPipe) {
    if (::pipe2(inputPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // A child that stops reading must fail a write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
  }
  const bool errorsToOutput = launch.errorsToOutput;
  const int passFrom = launch.passDescriptor ? launch.passDescriptor->first : -1;
  const int passTo = launch.passDescriptor ? launch.passDescriptor->second : -1;

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = inputPipe[0] >= 0 ? inputPipe[0] : ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sharing one descriptor interleaves both streams in write order.
    int err = errorsToOutput ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (passFrom >= 0) {
      // dup2 onto itself keeps close-on-exec: clear it by hand.
      if (passFrom == passTo) ::fcntl(passTo, F_SETFD, 0);
      else ::dup2(passFrom, passTo);
    }
    if (setLimit && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  // The parent keeps only the write end.
  if (inputPipe[0] >= 0) {
    ::close(inputPipe[0]);
    input_ = posix::UniqueFd(inputPipe[1]);
  }
  exitWatch_ = posix::openProcessDescriptor(pid_);
  if (!exitWatch_) throw std::runtime_error("no process descriptor for the child");
}

// input_ is reset first so a child reading its input sees the end. Nothing happens when the child
// was never started or is already reaped. Otherwise it gets SIGTERM, up to stopBound to end, then
// SIGKILL and a blocking reap.
GatewayProcess::~GatewayProcess() {
  input_.reset();
  if (pid_ <= 0 || exit_) return;
  ::kill(pid_, SIGTERM);
  if (waitExit(stopBound)) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Retries about every 5 ms until the deadline; a readable process descriptor ends the wait early
// with nullopt.
std::optional<HttpClient> GatewayProcess::waitAccepting(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    try {
      return HttpClient::connect(port);
    } catch (const HttpClientError&) {
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // The pause between attempts doubles as the watch for an early exit.
    pollfd ended{exitWatch_.get(), POLLIN, 0};
    if (::poll(&ended, 1, 5) > 0) return std::nullopt;
  }
}

// waitUntil's result is not needed: the final check alone decides.
bool GatewayProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  auto written = [&] { return standardOutput().find(text) != std::string::npos; };
  waitUntil([&] { return written() || hasExited(); }, timeout);
  // After the exit the file holds everything the child wrote.
  return written();
}

// After the reap the pid may belong to another process, so no signal is sent then.
void GatewayProcess::signal(int number) {
  if (!exit_) ::kill(pid_, number);
}

// A readable process descriptor means the child has ended, even if not yet reaped.
bool GatewayProcess::hasExited() const {
  if (exit_) return true;
  pollfd ended{exitWatch_.get(), POLLIN, 0};
  return ::poll(&ended, 1, 0) > 0;
}

// The result is cached in exit_, so repeated calls return the same end. Example: death by SIGTERM
// (15) gives exited false, status 15, code() 143.
std::optional<GatewayExit> GatewayProcess::waitExit(std::chrono::milliseconds timeout) {
  if (exit_) return exit_;
  pollfd ended{exitWatch_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&ended, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;
  GatewayExit result;
  // Taken when poll reports the end, before waitpid.
  result.at = std::chrono::steady_clock::now();
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  exit_ = result;
  return exit_;
}

// Handles partial writes and retries on EINTR. With SIGPIPE ignored by the constructor, a closed
// reader makes write fail, returning false.
bool GatewayProcess::writeInput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the soft and hard columns of the "Max open files" line. An "unlimited" value fails the
// numeric read, giving nullopt.
std::optional<std::pair<std::uint64_t, std::uint64_t>> GatewayProcess::descriptorLimit() const {
  std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::uint64_t soft = 0, hard = 0;
    if (fields >> soft >> hard) return std::make_pair(soft, hard);
  }
  return std::nullopt;
}

std::string GatewayProcess::standardOutput() const { return readFile(out_); }
std::string GatewayProcess::standardError() const { return readFile(err_); }

// mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created folder.
fs::path makeTemporaryFolder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// With the variable unset, the result is the bare name as a relative path.
fs::path bundleProgram(std::string_view name) {
  const char* macos = std::getenv("TARROW_BUNDLE_MACOS");
  return fs::path(macos ? macos : "") / name;
}

std::string hostField(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Declares `declared` bytes but sends only the head and four body bytes; with 100 declared, 96
// stay outstanding. The send result is not checked.
HttpClient stalledUpload(std::uint16_t port, std::string_view path, std::size_t declared,
                         std::string_view contentType) {
  HttpClient client = HttpClient::connect(port);
  client.send("POST " + std::string(path) + " HTTP/1.1\r\nHost: " + hostField(port) +
              "\r\nContent-Type: " + std::string(contentType) + "\r\nContent-Length: " + std::to_string(declared) +
              "\r\n\r\n{\"co");
  return client;
}

// Sends the request line and the start of a header, with no blank line, so the head never
// completes.
HttpClient halfHead(std::uint16_t port) {
  HttpClient client = HttpClient::connect(port);
  client.send("GET /health HTTP/1.1\r\nHo");
  return client;
}

}  // namespace tarrow::testing
