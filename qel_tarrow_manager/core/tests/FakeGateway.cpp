// A stand-in gateway for the manager's tests: answers GET /health on 127.0.0.1 with a
// configurable reply and any other request with 404, optionally logs its standard
// input, ignores SIGTERM or ends at once.
//
//   tarrow_fake_gateway --listen-port P | --port P
//     [--service-id ID] [--backend B] [--control C] [--message M] [--status N]
//     [--ignore-term] [--exit-at-once] [--close-stdin] [--stdin-log FILE] [--args-log FILE]
//     [--hold-health FILE]
//   Any other option and its value are accepted and ignored.
//
// --hold-health answers the first /health request (a start's own check) at once and
// keeps the later ones unanswered, noting each in FILE (a line "health" once it has been
// read), until SIGTERM: then it answers them and ends, as a gateway does that finishes
// its requests before it exits.
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
int termPipe[2] = {-1, -1};
void noteTerm(int) {
  char byte = 1;
  ssize_t ignored = ::write(termPipe[1], &byte, 1);
  (void)ignored;
}
}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string serviceId = "houdini", backend = "not_connected", control, message, stdinLog, argsLog, holdLog;
  int status = 200;
  bool ignoreTerm = false, exitAtOnce = false, closeStdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (option == "--listen-port" || option == "--port") port = std::atoi(next().c_str());
    else if (option == "--service-id") serviceId = next();
    else if (option == "--backend") backend = next();
    else if (option == "--control") control = next();
    else if (option == "--message") message = next();
    else if (option == "--status") status = std::atoi(next().c_str());
    else if (option == "--stdin-log") stdinLog = next();
    else if (option == "--args-log") argsLog = next();
    else if (option == "--hold-health") holdLog = next();
    else if (option == "--ignore-term") ignoreTerm = true;
    else if (option == "--exit-at-once") exitAtOnce = true;
    else if (option == "--close-stdin") closeStdin = true;
    else next();
  }
  if (!argsLog.empty()) {
    std::ofstream out(argsLog);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  if (exitAtOnce) return 3;
  if (ignoreTerm) std::signal(SIGTERM, SIG_IGN);
  if (!holdLog.empty()) {
    if (::pipe(termPipe) != 0) return 1;
    std::signal(SIGTERM, noteTerm);
  }
  if (closeStdin) ::close(STDIN_FILENO);

  int listener = tarrow::manager::testing::bindLoopback(port, true, 16);
  if (listener < 0) {
    std::perror("tarrow_fake_gateway: bind");
    return 1;
  }
  std::string body = "{\"serviceId\":\"" + serviceId + "\",\"backend\":\"" + backend + "\"";
  if (!control.empty()) body += ",\"control\":\"" + control + "\"";
  if (!message.empty()) body += ",\"message\":\"" + message + "\"";
  body += "}";

  auto reply = [&](int client, bool health) {
    std::string replyBody = health ? body : "not found";
    int replyStatus = health ? status : 404;
    std::string text = "HTTP/1.1 " + std::to_string(replyStatus) + " X\r\nContent-Type: application/json\r\n" +
                       "Content-Length: " + std::to_string(replyBody.size()) + "\r\nConnection: close\r\n\r\n" +
                       replyBody;
    // The client may have given up already: no SIGPIPE for that.
    ssize_t ignored = ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
    (void)ignored;
    ::close(client);
  };

  bool watchStdin = !stdinLog.empty() && !closeStdin;
  std::vector<int> held;
  bool answeredHealth = false;
  for (;;) {
    std::vector<pollfd> fds = {{listener, POLLIN, 0}};
    if (watchStdin) fds.push_back({STDIN_FILENO, POLLIN, 0});
    if (termPipe[0] >= 0) fds.push_back({termPipe[0], POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (termPipe[0] >= 0 && (fds.back().revents & POLLIN) != 0) {
      for (int client : held) reply(client, true);
      return 0;
    }
    if (watchStdin && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[256];
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        watchStdin = false;
      } else {
        std::ofstream log(stdinLog, std::ios::app | std::ios::binary);
        log.write(buffer, n);
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    bool health = request.rfind("GET /health ", 0) == 0 || request.find(" /health HTTP") != std::string::npos;
    if (health && !holdLog.empty() && std::exchange(answeredHealth, true)) {
      held.push_back(client);
      std::ofstream(holdLog, std::ios::app) << "health\n";
      continue;
    }
    reply(client, health);
  }
}
