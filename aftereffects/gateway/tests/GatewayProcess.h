// Test support for the end-to-end tests: a raw HTTP/1.1 client that sends
// exact bytes, a child process with pipes, free ports and a fake After
// Effects bundle whose executable is the stand-in panel.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Supplies the plumbing for the end-to-end tests. freePort finds an unused loopback port, and
// connectTo, sendAll, readReply and roundTrip carry one hand-built HTTP/1.1 request and parse its
// single reply, whose bytes request composes. Child spawns a program with its standard input on a
// pipe the test writes to, standard output discarded and standard error in a file, and reaps it
// through wait or its destructor. eventually polls a condition until a deadline, and
// makeFakeAfterEffects lays out an application bundle whose executable is a symbolic link to a
// given program. The helpers share no state, and each call opens and closes its own descriptors.
// environ is declared here so posix_spawn can pass the test's own environment to the child.
extern char** environ;

namespace tarrow::framewarden::test {

// Binding to port 0 lets the kernel choose a free port; getsockname reads the chosen number back
// before the socket is closed.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Headers are keyed by lower-cased name, so a repeated header keeps only its last value.
struct HttpReply {
  int status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Connects to 127.0.0.1:port; -1 when nobody listens.
inline int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Ports above 65535 wrap when narrowed to 16 bits.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may accept fewer bytes than asked, so the loop resumes at the first unsent byte. EINTR
// retries, and any other error or a zero-byte send returns false. MSG_NOSIGNAL turns a write to a
// closed peer into an error instead of a SIGPIPE that would end the test process.
inline bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one response (the server closes after it: requests say Connection: close).
inline std::optional<HttpReply> readReply(int fd) {
  std::string data;
  char buffer[65536];
  // Reading stops when the peer closes or fails, or once the header block and the declared body
  // are complete. For example, with the blank line at offset 100 and Content-Length 5, it stops as
  // soon as 109 bytes are in.
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Only this exact spelling before the blank line counts; without it, reading goes on until
      // the server closes.
      std::size_t cl = data.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) {
        std::size_t length = std::stoul(data.substr(cl + 16));
        if (data.size() >= end + 4 + length) break;
      }
    }
  }
  // No blank line after the headers, for example after an early close, means no reply at all.
  std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  HttpReply reply;
  std::size_t lineEnd = data.find("\r\n");
  std::string statusLine = data.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11 and the reason starts at 13; a status
  // line of 13 characters or fewer leaves the reason empty.
  reply.status = std::stoi(statusLine.substr(9, 3));
  reply.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
  std::size_t at = lineEnd + 2;
  while (at < end) {
    std::size_t next = data.find("\r\n", at);
    std::string line = data.substr(at, next - at);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers[name] = value;
    at = next + 2;
  }
  reply.body = data.substr(end + 4);
  // Bytes past the declared length are dropped, while a shorter body is kept as it came.
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end()) {
    reply.body.resize(std::min<std::size_t>(reply.body.size(), std::stoul(it->second)));
  }
  return reply;
}

// Returns nothing when no server listens. A failed send is not checked, so the reply is whatever
// readReply then gets.
inline std::optional<HttpReply> roundTrip(int port, const std::string& bytes) {
  int fd = connectTo(port);
  if (fd < 0) return std::nullopt;
  sendAll(fd, bytes);
  auto reply = readReply(fd);
  ::close(fd);
  return reply;
}

inline std::string request(const std::string& method, const std::string& path, int port,
                           const std::string& body = "", const std::string& extraHeaders = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n" + extraHeaders;
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// A child process with its standard input on a pipe and its standard error in a file.
class Child {
 public:
  // The pipe is close-on-exec so the parent's write end does not leak into the child; the dup2
  // onto descriptor 0 makes a copy without that flag. Standard error goes to a truncated 0600
  // file. pid_ stays -1 when the spawn fails.
  Child(const std::string& path, std::vector<std::string> args, const std::string& stderrPath) {
    int in[2];
    ::pipe2(in, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // argv points into args, which outlives the posix_spawn call; the first element is the name
    // the child sees.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    stdin_ = in[1];
  }
  // Standard input is closed first. A child not yet reaped by wait is then killed and reaped so
  // that no zombie stays behind.
  ~Child() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // One write call whose count is ignored, so a partial write is not resumed.
  void write(const std::string& bytes) { [[maybe_unused]] auto n = ::write(stdin_, bytes.data(), bytes.size()); }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status, waiting at most `limit`; absent when still running then.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool exited_ = false;
};

// Waits for `condition` to hold, checking every few milliseconds, at most `limit`:
// generous, as the stand-in panel and the gateway may be slow to meet on a busy machine.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// "Adobe After Effects <year>.app" whose declared executable is a link to the stand-in panel.
inline std::string makeFakeAfterEffects(const std::string& parent, const std::string& panelProgram,
                                        const std::string& year = "2031") {
  namespace fs = std::filesystem;
  // The year is part of the bundle's folder name, so tests can make several bundles side by side.
  const std::string bundle = parent + "/Adobe After Effects " + year + ".app";
  fs::create_directories(bundle + "/Contents/MacOS");
  // CFBundleExecutable names the file under Contents/MacOS, so a lookup that goes through the
  // plist reaches the link made below.
  std::ofstream(bundle + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleName</key><string>After Effects</string>\n"
         "  <key>CFBundleExecutable</key><string>After Effects</string>\n</dict>\n</plist>\n";
  const std::string exe = bundle + "/Contents/MacOS/After Effects";
  // std::filesystem::create_symlink throws if the name already exists, so each parent can receive
  // one bundle per year.
  fs::create_symlink(panelProgram, exe);
  return exe;
}

}  // namespace tarrow::framewarden::test
