/*
 * Reads and writes each service's gateway port in the user defaults, parses port text the user
 * types, and probes a gateway URL on this machine. Both probes first pass the URL through
 * probeAddress, which yields a host and port or nothing. isAcceptingConnections tries a
 * non-blocking IPv4 TCP connect and waits at most one second for it. listeningPIDs asks the posix
 * helper which processes listen on that address.
 */
#include "tarrow/manager/GatewayPorts.h"

#include "tarrow/posix/ListeningSockets.h"
#include "tarrow/posix/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace tarrow::manager {

namespace {

// Host and port as the probes use them; none when the URL has no usable address.
struct ProbeAddress {
  std::string host;
  int port;
};

std::optional<ProbeAddress> probeAddress(const QUrl& url) {
  QString host = url.host();
  if (host.isEmpty()) return std::nullopt;
  int port = url.port(-1);
  if (port == -1) port = url.scheme() == "https" ? 443 : 80;
  if (port <= 0) return std::nullopt;
  if (port > 65535) port = 65535;
  if (host == "localhost") host = "127.0.0.1";
  return ProbeAddress{host.toStdString(), port};
}

}  // namespace

// A stored value wins only when the gateway-ports object holds a number for this id in 1..65535; a
// stored 8080.7 is truncated to 8080. Otherwise the URL's own port is used, or 443/80 by scheme.
qint64 storedGatewayPort(const ServerDefinition& definition, const UserDefaults& defaults) {
  if (auto ports = defaults.value(kGatewayPortsKey); ports && ports->is_object() && !ports->empty()) {
    if (auto it = ports->find(definition.id); it != ports->end() && it->is_number()) {
      double value = it->get<double>();
      if (value >= 1 && value < 65536) return static_cast<qint64>(value);
    }
  }
  int port = definition.baseURL.port(-1);
  if (port != -1) return port;
  return definition.baseURL.scheme() == "https" ? 443 : 80;
}

bool saveGatewayPort(qint64 port, const std::string& serviceId, UserDefaults& defaults) {
  if (port < 1 || port > 65535 || serviceId.empty()) return false;
  auto stored = defaults.value(kGatewayPortsKey);
  // A missing or non-object stored value is replaced by a fresh object, so other services' entries
  // are kept only when the stored value was already an object.
  nlohmann::json ports = stored && stored->is_object() ? *stored : nlohmann::json::object();
  ports[serviceId] = port;
  try {
    // Out-of-range ports and an empty id never reach the store; a throwing store reports false.
    defaults.setValue(kGatewayPortsKey, ports);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// After trimming, the text may hold one sign and then ASCII digits only. So "+80" gives 80 and
// "-5" gives -5, left for the caller to range-check, while "8a" or a lone "+" give nothing. A
// digit run too long for 64 bits fails toLongLong.
std::optional<qint64> parsePortText(const QString& text) {
  QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  int start = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  if (start == trimmed.size()) return std::nullopt;
  for (int i = start; i < trimmed.size(); ++i) {
    if (trimmed[i] < '0' || trimmed[i] > '9') return std::nullopt;
  }
  bool ok = false;
  qint64 value = trimmed.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

bool isAcceptingConnections(const QUrl& url) {
  auto address = probeAddress(url);
  if (!address) return false;
  posix::UniqueFd socketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socketFd) return false;
  // The socket is made non-blocking so that connect returns at once and the wait is bounded by
  // poll below.
  int flags = ::fcntl(socketFd.get(), F_GETFL);
  if (flags < 0) return false;
  ::fcntl(socketFd.get(), F_SETFL, flags | O_NONBLOCK);
  sockaddr_in target {};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(address->port));
  // A host that is not numeric IPv4 text ends the probe as not accepting.
  if (::inet_pton(AF_INET, address->host.c_str(), &target.sin_addr) != 1) return false;
  if (::connect(socketFd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return true;
  // Any error other than a connect still in progress means the port refused or is unreachable.
  if (errno != EINPROGRESS && errno != EWOULDBLOCK) return false;
  struct pollfd entry {socketFd.get(), POLLOUT, 0};
  int ready;
  do {
    // Waits up to 1000 ms for the socket to become writable and restarts when a signal interrupts
    // the wait; a timeout gives false.
    ready = ::poll(&entry, 1, 1000);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int pending = 0;
  socklen_t length = sizeof pending;
  // SO_ERROR holds the outcome of the finished connect; zero means the connection was accepted.
  if (::getsockopt(socketFd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return false;
  return pending == 0;
}

std::vector<pid_t> listeningPIDs(const QUrl& url) {
  auto address = probeAddress(url);
  if (!address) return {};
  // At most 16 PIDs are collected; a negative count from the helper means failure and yields an
  // empty list.
  pid_t pids[16] = {};
  int count = posix::findListeningPIDs(address->host.c_str(), static_cast<std::uint16_t>(address->port), pids, 16);
  if (count < 0) return {};
  return std::vector<pid_t>(pids, pids + count);
}

}  // namespace tarrow::manager
