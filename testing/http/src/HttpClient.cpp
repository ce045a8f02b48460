/*
 * A blocking HTTP/1.1 client over one IPv4 TCP socket, plus request helpers for tests. connect()
 * opens the socket. send() and sendSlowly() write to it. fill() pulls whatever arrives into
 * buffer_ under a deadline, and sets eof_ when the peer ends or recv fails. readResponse(),
 * readUntil() and waitClosed() work only from that buffer, so bytes past one response stay there
 * for the next call. buildRequest() formats a request; get(), post() and request() go through
 * oneShot(), which adds Host and "Connection: close" and throws when no response comes.
 */
#include "tarrow/testing/HttpClient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tarrow::testing {
namespace {

// Byte-wise ASCII case folding after an exact length check. The cast to unsigned char keeps bytes
// above 127 valid input for std::tolower.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Strips spaces and tabs from both ends and a trailing CR, e.g. " close\r" becomes "close".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Clamps a passed deadline to 0 so poll() returns at once; a negative poll time-out would wait
// without limit.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// Case-insensitive lookup in received order; with duplicate names the first one wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsIgnoreCase(n, name)) return v;
  return std::nullopt;
}

// Compares the whole trimmed value, so " Close " matches.
bool HttpResponse::closes() const {
  auto c = header("connection");
  return c && equalsIgnoreCase(trim(*c), "close");
}

// The host must be a numeric IPv4 address. Each failure closes the socket before throwing, so no
// descriptor is left open.
HttpClient HttpClient::connect(std::uint16_t port, const std::string& host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HttpClientError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    throw HttpClientError("not an IPv4 address: " + host);
  }
  // errno is saved first because ::close may overwrite it before the message is built.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    throw HttpClientError("connect " + host + ":" + std::to_string(port) + ": " + std::strerror(e));
  }
  // Disables Nagle so small writes, such as sendSlowly's pieces, leave at once instead of being
  // merged; the setsockopt result is not checked.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return HttpClient(fd);
}

// The source keeps -1, so its destructor and close() do nothing.
HttpClient::HttpClient(HttpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), eof_(other.eof_) {}

// The self-check matters: close() would otherwise drop the very descriptor about to be taken.
HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    eof_ = other.eof_;
  }
  return *this;
}

HttpClient::~HttpClient() { close(); }

// Idempotent: resetting to -1 makes later calls and the destructor skip ::close.
void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Half-close: the server sees the end of the request stream while responses can still be read.
void HttpClient::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a write to a closed peer fail
// with an error instead of raising SIGPIPE.
bool HttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A piece size of 0 is treated as 1. The pause falls only between pieces: 10 bytes with pieceSize
// 4 go as 4, 4, 2 with two pauses.
bool HttpClient::sendSlowly(std::string_view bytes, std::size_t pieceSize, std::chrono::milliseconds pause) {
  if (pieceSize == 0) pieceSize = 1;
  while (!bytes.empty()) {
    const std::size_t n = std::min(pieceSize, bytes.size());
    if (!send(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
    if (!bytes.empty()) std::this_thread::sleep_for(pause);  // the slowness is the point here
  }
  return true;
}

// One poll and at most one recv per call. Returns false on time-out, poll error, end of stream, or
// when already at end or closed. Because eof_ sticks, every later call returns false at once.
bool HttpClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_ || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  while (true) {
    // The wait is recomputed on each EINTR retry, so interruptions do not stretch the deadline.
    const int r = ::poll(&p, 1, remainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    break;
  }
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// One deadline covers the whole response, interim 1xx heads included. For "HTTP/1.1 404 Not
// Found", version is "HTTP/1.1", status 404 and reason "Not Found". Header lines split at their
// first colon; lines without one are dropped.
std::optional<HttpResponse> HttpClient::readResponse(std::chrono::milliseconds timeout, bool headRequest) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return std::nullopt;

    HttpResponse r;
    std::string_view head(buffer_.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    auto sp1 = statusLine.find(' ');
    if (sp1 == std::string_view::npos) return std::nullopt;
    r.version = std::string(statusLine.substr(0, sp1));
    auto rest = statusLine.substr(sp1 + 1);
    auto sp2 = rest.find(' ');
    // std::atoi yields 0 when the field has no leading digits.
    r.status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
    if (sp2 != std::string_view::npos) r.reason = std::string(rest.substr(sp2 + 1));
    // A head with no CRLF is a bare status line, and the header loop is skipped.
    std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      auto line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos)
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
      // Steps over the CRLF. For the last line end equals head.size(), so pos passes the end and
      // the loop stops.
      pos = end + 2;
    }
    // head views buffer_, so all parsing must finish before this erase removes the head and its
    // blank line.
    buffer_.erase(0, headEnd + 4);

    // The next head is parsed from what remains in buffer_, under the same deadline.
    if (r.status >= 100 && r.status < 200) continue;  // interim answer: read on

    // These responses carry no body even when they announce Content-Length; reading one would wait
    // for bytes that never come.
    const bool noBody = headRequest || r.status == 204 || r.status == 304;
    auto te = r.header("transfer-encoding");
    auto cl = r.header("content-length");
    if (noBody) {
      // nothing
    } else if (te && equalsIgnoreCase(trim(*te), "chunked")) {
      while (true) {
        std::size_t eol;
        while ((eol = buffer_.find("\r\n")) == std::string::npos)
          if (!fill(deadline)) return std::nullopt;
        // The size is hex, and strtoul stops at a ';' extension. "1a" gives 26, so 28 bytes (data
        // plus CRLF) are awaited.
        const std::size_t size = std::strtoul(buffer_.substr(0, eol).c_str(), nullptr, 16);
        buffer_.erase(0, eol + 2);
        // The zero chunk ends the body; only the single line after it is consumed.
        if (size == 0) {
          std::size_t end;
          while ((end = buffer_.find("\r\n")) == std::string::npos)
            if (!fill(deadline)) return std::nullopt;
          buffer_.erase(0, end + 2);
          break;
        }
        while (buffer_.size() < size + 2)
          if (!fill(deadline)) return std::nullopt;
        r.body += buffer_.substr(0, size);
        buffer_.erase(0, size + 2);
      }
    } else if (cl) {
      // Decimal length; text with no digits parses as 0, giving an empty body.
      const std::size_t size = std::strtoull(cl->c_str(), nullptr, 10);
      while (buffer_.size() < size)
        if (!fill(deadline)) return std::nullopt;
      r.body = buffer_.substr(0, size);
      buffer_.erase(0, size);
    } else {
      // Without framing, the body is everything until the peer closes. Reaching the deadline
      // before the end gives nullopt.
      while (fill(deadline)) {
      }
      if (!eof_) return std::nullopt;
      r.body = std::move(buffer_);
      buffer_.clear();
    }
    return r;
  }
}

// Nothing is read when the request could not be fully sent.
std::optional<HttpResponse> HttpClient::roundTrip(std::string_view requestBytes, std::chrono::milliseconds timeout,
                                                  bool headRequest) {
  if (!send(requestBytes)) return std::nullopt;
  return readResponse(timeout, headRequest);
}

// Consumes nothing: the matched text stays in buffer_ for a later readResponse.
bool HttpClient::readUntil(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer_.find(text) == std::string::npos)
    if (!fill(deadline)) return false;
  return true;
}

// Keeps reading, and buffering, until the peer ends. A fill that fails without setting eof_ means
// the deadline passed.
bool HttpClient::waitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    if (!fill(deadline) && !eof_) return false;
  }
  return true;
}

// Non-blocking check that reads no data and leaves eof_ unchanged. POLLRDHUP reports a peer's
// half-close even while data is still queued.
bool HttpClient::closedByPeer() {
  if (eof_) return true;
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  return false;
}

// Headers go out in the given order and spelling. Content-Length is added only for a non-empty
// body with no caller framing header: body "abc" adds "Content-Length: 3".
std::string buildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body, std::string_view version) {
  std::string out;
  out.reserve(128 + body.size());
  out.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
  bool framed = false;
  for (const auto& [name, value] : headers) {
    out.append(name).append(": ").append(value).append("\r\n");
    if (equalsIgnoreCase(name, "content-length") || equalsIgnoreCase(name, "transfer-encoding")) framed = true;
  }
  if (!body.empty() && !framed) out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n");
  out.append(body);
  return out;
}

// Binding to port 0 lets the kernel choose a port, which getsockname then reads back. Once the
// socket is closed, nothing holds that port.
std::uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HttpClientError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int e = errno;
    ::close(fd);
    throw HttpClientError(std::string("bind: ") + std::strerror(e));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// Host is added first only when no header of that name exists; "Connection: close" is appended
// regardless. The "HEAD" comparison is case-sensitive.
HttpResponse oneShot(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                     std::vector<std::pair<std::string, std::string>> headers, std::chrono::milliseconds timeout) {
  bool hasHost = false;
  for (const auto& [n, v] : headers)
    if (equalsIgnoreCase(n, "host")) hasHost = true;
  if (!hasHost) headers.insert(headers.begin(), {"Host", "127.0.0.1:" + std::to_string(port)});
  headers.emplace_back("Connection", "close");
  auto client = HttpClient::connect(port);
  if (!client.send(buildRequest(method, target, headers, body)))
    throw HttpClientError("the server closed the connection while the request was sent");
  auto r = client.readResponse(timeout, method == "HEAD");
  if (!r) throw HttpClientError("no response to " + std::string(method) + " " + std::string(target));
  return *r;
}

}  // namespace

HttpResponse get(std::uint16_t port, std::string_view target,
                 const std::vector<std::pair<std::string, std::string>>& headers, std::chrono::milliseconds timeout) {
  return oneShot(port, "GET", target, {}, headers, timeout);
}

// Unlike buildRequest, Content-Length is added even for an empty body, as "0".
HttpResponse post(std::uint16_t port, std::string_view target, std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers, std::chrono::milliseconds timeout) {
  auto h = headers;
  bool framed = false;
  for (const auto& [n, v] : h)
    if (equalsIgnoreCase(n, "content-length") || equalsIgnoreCase(n, "transfer-encoding")) framed = true;
  if (!framed) h.emplace_back("Content-Length", std::to_string(body.size()));
  return oneShot(port, "POST", target, body, std::move(h), timeout);
}

HttpResponse request(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     std::chrono::milliseconds timeout) {
  return oneShot(port, method, target, body, headers, timeout);
}

// Counts /proc/self/fd entries other than "." and "..". The result is 0 when that directory cannot
// be opened.
std::size_t openDescriptorCount() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
    if (count > 0) --count;  // the directory's own descriptor
  }
  return count;
}

}  // namespace tarrow::testing
