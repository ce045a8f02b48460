// hostaddon: a stand-in host add-on for end-to-end runs and demos.
//
//   hostaddon --port 18769 [--service blender] [--prefix b] [--instance-id ID]
//             [--socket PATH] [--echo | --python]
//
// Connects to the gateway's plug-in socket under $HOME, says hello and
// answers until the gateway closes the connection or supersedes it. With
// --python (the default) a script runs in /usr/bin/python3 and its output is
// returned; with --echo the script text itself comes back as its output.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tarrow/testing/HostAddon.h"

extern char** environ;

namespace {

using tarrow::testing::AddonAnswer;
using json = nlohmann::json;

// Runs `code` in Python, gathering both output streams without letting either pipe fill up.
AddonAnswer runPython(const std::string& code) {
  AddonAnswer answer;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    answer.reply = {{"ok", false}, {"error", "cannot create pipes"}};
    return answer;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string python = "/usr/bin/python3";
  char* argv[] = {python.data(), const_cast<char*>("-c"), const_cast<char*>(code.c_str()), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  std::string stdoutText, stderrText;
  if (spawned == 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[8192];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? stdoutText : stderrText).append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  bool ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  answer.reply = {{"ok", ok}, {"stdout", stdoutText}, {"stderr", stderrText}};
  if (spawned != 0) answer.reply["error"] = "cannot start /usr/bin/python3";
  return answer;
}

int usage() {
  std::cerr << "usage: hostaddon --port PORT [--service blender|houdini] [--prefix b|h]"
               " [--instance-id ID] [--socket PATH] [--echo|--python]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int port = 0;
  std::string service = "blender", prefix, socket;
  std::optional<std::string> instance;
  bool python = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--port") port = std::atoi(value().c_str());
    else if (arg == "--service") service = value();
    else if (arg == "--prefix") prefix = value();
    else if (arg == "--instance-id") instance = value();
    else if (arg == "--socket") socket = value();
    else if (arg == "--echo") python = false;
    else if (arg == "--python") python = true;
    else return usage();
  }
  if (port <= 0) return usage();
  if (prefix.empty()) prefix = service == "houdini" ? "h" : "b";
  const char* home = std::getenv("HOME");
  std::filesystem::path path =
      socket.empty() ? tarrow::testing::gatewaySocketPath(home ? home : "/", prefix, port)
                     : std::filesystem::path(socket);

  auto addon = tarrow::testing::HostAddon::connect(path, std::chrono::seconds(10));
  if (!addon) {
    std::cerr << "hostaddon: cannot connect to " << path << "\n";
    return 1;
  }
  tarrow::testing::AddonHello hello;
  hello.service = service;
  hello.gatewayId = std::to_string(port);
  hello.instanceId = instance;
  auto reply = addon->hello(hello);
  if (!reply || !reply->is_object() || reply->value("ok", false) != true) {
    std::cerr << "hostaddon: hello refused: " << (reply ? reply->dump() : "no reply") << "\n";
    return 1;
  }
  std::cout << "hostaddon: connected to " << path << std::endl;
  if (python) {
    addon->serve([](const json& request) {
      if (request.value("type", "") == "execute") return runPython(request.value("code", ""));
      AddonAnswer answer;
      answer.reply = {{"ok", true}};
      return answer;
    });
  } else {
    addon->serve(tarrow::testing::echoBehaviour());
  }
  // Runs until the gateway hangs up or hands the session to a newer add-on.
  auto superseded = [](const json& m) { return m.is_object() && m.value("type", "") == "superseded"; };
  while (!addon->waitClosedByGateway(std::chrono::milliseconds(200))) {
    if (addon->waitForMessage(superseded, std::chrono::milliseconds(0))) break;
  }
  std::cout << "hostaddon: " << (addon->closedByGateway() ? "gateway closed the connection" : "superseded")
            << std::endl;
  return 0;
}
