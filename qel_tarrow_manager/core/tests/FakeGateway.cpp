// A stand-in gateway for the manager's tests: answers GET /health on 127.0.0.1 with a
// configurable reply and any other request with 404, optionally logs its standard
// input, ignores SIGTERM or ends at once.
//
//   tarrow_fake_gateway --listen-port P | --port P
//     [--service-id ID] [--backend B] [--control C] [--message M] [--status N]
//     [--ignore-term] [--exit-at-once] [--close-stdin] [--stdin-log FILE] [--args-log FILE]
//   Any other option and its value are accepted and ignored.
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
#include <vector>

int main(int argc, char** argv) {
  int port = 0;
  std::string serviceId = "houdini", backend = "not_connected", control, message, stdinLog, argsLog;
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
  if (closeStdin) ::close(STDIN_FILENO);

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    std::perror("tarrow_fake_gateway: bind");
    return 1;
  }
  std::string body = "{\"serviceId\":\"" + serviceId + "\",\"backend\":\"" + backend + "\"";
  if (!control.empty()) body += ",\"control\":\"" + control + "\"";
  if (!message.empty()) body += ",\"message\":\"" + message + "\"";
  body += "}";

  bool watchStdin = !stdinLog.empty() && !closeStdin;
  std::string pendingInput;
  for (;;) {
    std::vector<pollfd> fds = {{listener, POLLIN, 0}};
    if (watchStdin) fds.push_back({STDIN_FILENO, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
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
    std::string replyBody = health ? body : "not found";
    int replyStatus = health ? status : 404;
    std::string reply = "HTTP/1.1 " + std::to_string(replyStatus) + " X\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(replyBody.size()) + "\r\nConnection: close\r\n\r\n" +
                        replyBody;
    ssize_t ignored = ::write(client, reply.data(), reply.size());
    (void)ignored;
    ::close(client);
  }
}
