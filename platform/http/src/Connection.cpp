// One client connection: owns its socket, its buffers and its parser.
//
// The socket is read continuously, also while a handler works on a request,
// so that a client that goes away is noticed at once. Bytes that arrive while
// a request is pending are kept unparsed: they are the body (read only when a
// handler asks for it) or the next request.
#include "ServerImpl.h"

#include <cctype>
#include <cstring>

namespace tarrow::http {
namespace {

// Unparsed bytes kept while a request is pending; beyond this the socket is
// left to TCP flow control until the handler asks for the body or answers.
constexpr std::size_t kPendingBufferCap = 256 * 1024;
constexpr std::size_t kMaxTargetSize = 81920;
// After an answer that left request bytes unread, the socket is half-closed
// and drained, so that the client reads the answer instead of a reset: a
// close with unread bytes in the receive buffer makes the kernel send RST,
// and a client's kernel drops whatever it had received on RST. The drain ends
// when the client closes, when it has sent nothing for a moment (nothing is
// left unread then), or at the latest after a bounded time. It is bounded by
// time and not by bytes: a client that uploads at loopback speed reads the
// answer only once its upload is through.
constexpr auto kLingerIdle = std::chrono::seconds(2);
constexpr auto kLingerLimit = std::chrono::seconds(5);

Connection* connectionOf(llhttp_t* p) { return static_cast<Connection*>(p->data); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

Method toMethod(std::uint8_t m) {
  switch (static_cast<llhttp_method_t>(m)) {
    case HTTP_GET: return Method::Get;
    case HTTP_HEAD: return Method::Head;
    case HTTP_POST: return Method::Post;
    case HTTP_PUT: return Method::Put;
    case HTTP_DELETE: return Method::Delete;
    case HTTP_PATCH: return Method::Patch;
    case HTTP_OPTIONS: return Method::Options;
    default: return Method::Other;
  }
}

// RFC 9110 token characters; the parser lets a few others through (a blank
// before the colon, say), which could make "Origin :" slip past a check for
// "Origin". Such requests are refused instead.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- parser callbacks -------------------------------------------------------

int Connection::onMessageBegin(llhttp_t* p) {
  Connection* c = connectionOf(p);
  c->resetMessage();
  return 0;
}

int Connection::onUrl(llhttp_t* p, const char* at, std::size_t len) {
  Connection* c = connectionOf(p);
  if (c->request_.target.size() + len > kMaxTargetSize) {
    c->uriTooLong_ = true;
    return -1;
  }
  c->request_.target.append(at, len);
  return 0;
}

bool Connection::countHeadBytes(std::size_t len) {
  fieldSize_ += len;
  headerListSize_ += len;
  if (fieldSize_ > server_.config.maxFieldSize || headerListSize_ > server_.config.maxHeaderListSize) {
    headTooLarge_ = true;
    return false;
  }
  return true;
}

int Connection::onHeaderField(llhttp_t* p, const char* at, std::size_t len) {
  Connection* c = connectionOf(p);
  if (c->request_.headers.empty() || c->lastWasValue_) {
    if (c->request_.headers.size() >= c->server_.config.maxFieldCount) {
      c->headTooLarge_ = true;
      return -1;
    }
    c->request_.headers.emplace_back();
    c->fieldSize_ = 0;
    c->lastWasValue_ = false;
  }
  if (!c->countHeadBytes(len)) return -1;
  for (std::size_t i = 0; i < len; ++i)
    if (!isTokenChar(at[i])) return -1;
  c->request_.headers.back().name.append(at, len);
  return 0;
}

int Connection::onHeaderValue(llhttp_t* p, const char* at, std::size_t len) {
  Connection* c = connectionOf(p);
  if (!c->countHeadBytes(len)) return -1;
  // The parser joins folded lines with a blank; a bare CR or LF never
  // reaches a value.
  for (std::size_t i = 0; i < len; ++i)
    if (at[i] == '\r' || at[i] == '\n') return -1;
  if (!c->request_.headers.empty()) c->request_.headers.back().value.append(at, len);
  return 0;
}

int Connection::onHeadersComplete(llhttp_t* p) {
  Connection* c = connectionOf(p);
  Request& r = c->request_;
  r.method = toMethod(llhttp_get_method(p));
  r.methodText = llhttp_method_name(static_cast<llhttp_method_t>(llhttp_get_method(p)));
  r.versionMajor = llhttp_get_http_major(p);
  r.versionMinor = llhttp_get_http_minor(p);
  const auto q = r.target.find('?');
  if (q == std::string::npos) {
    r.path = r.target;
  } else {
    r.path = r.target.substr(0, q);
    r.query = r.target.substr(q + 1);
  }
  int hosts = 0;
  c->expectContinue_ = false;
  for (const auto& field : r.headers) {
    if (equalsIgnoreCase(field.name, "host")) ++hosts;
    if (equalsIgnoreCase(field.name, "expect") && equalsIgnoreCase(trim(field.value), "100-continue"))
      c->expectContinue_ = true;
  }
  if (hosts > 1) return -1;  // which authority was meant is ambiguous: 400

  const bool isConnect = llhttp_get_method(p) == HTTP_CONNECT;
  c->keepAlive_ = llhttp_should_keep_alive(p) != 0;
  c->upgrade_ = p->upgrade != 0 || isConnect;
  c->headRequest_ = r.method == Method::Head;
  c->declaredLength_.reset();
  if ((p->flags & F_CONTENT_LENGTH) && !(p->flags & F_CHUNKED)) c->declaredLength_ = p->content_length;
  c->hasBody_ = !isConnect && ((p->flags & F_CHUNKED) || ((p->flags & F_CONTENT_LENGTH) && p->content_length > 0));
  if (c->hasBody_) {
    c->event_ = Event::HeadComplete;
    return HPE_PAUSED;
  }
  return 0;
}

int Connection::onBody(llhttp_t* p, const char* at, std::size_t len) {
  Connection* c = connectionOf(p);
  if (c->body_.size() + len > c->bodyLimit_) {
    c->bodyTooLarge_ = true;
    return -1;
  }
  c->body_.append(at, len);
  return 0;
}

int Connection::onMessageComplete(llhttp_t* p) {
  Connection* c = connectionOf(p);
  c->event_ = Event::MessageComplete;
  // Stop after each message: the next request is parsed only once this one
  // has been answered.
  return HPE_PAUSED;
}

const llhttp_settings_t& Connection::settings() {
  static const llhttp_settings_t s = [] {
    llhttp_settings_t st;
    llhttp_settings_init(&st);
    st.on_message_begin = &Connection::onMessageBegin;
    st.on_url = &Connection::onUrl;
    st.on_header_field = &Connection::onHeaderField;
    st.on_header_value = &Connection::onHeaderValue;
    st.on_header_value_complete = [](llhttp_t* p) {
      Connection* c = connectionOf(p);
      c->lastWasValue_ = true;
      // The parser leaves trailing blanks in the value; they are not part of
      // it, and a Host of "127.0.0.1:18769 " names the same authority.
      if (!c->request_.headers.empty()) {
        std::string& value = c->request_.headers.back().value;
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      }
      return 0;
    };
    st.on_headers_complete = &Connection::onHeadersComplete;
    st.on_body = &Connection::onBody;
    st.on_message_complete = &Connection::onMessageComplete;
    return st;
  }();
  return s;
}

// ---- life cycle -------------------------------------------------------------

Connection::Connection(Server::Impl& server, asio::ip::tcp::socket socket)
    : server_(server), socket_(std::move(socket)), lingerTimer_(socket_.get_executor()) {
  llhttp_init(&parser_, HTTP_REQUEST, &settings());
  parser_.data = this;
  lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

Connection::~Connection() = default;

bool Connection::onOwnThread() {
  return socket_.get_executor().target<asio::io_context::executor_type>()->running_in_this_thread();
}

void Connection::start() {
  asio::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (server_.stopping) {
    close();
    return;
  }
  startRead();
}

void Connection::resetMessage() {
  request_ = Request{};
  lastWasValue_ = false;
  fieldSize_ = 0;
  headerListSize_ = 0;
  headTooLarge_ = false;
  uriTooLong_ = false;
}

void Connection::startRead() {
  if (reading_ || closed_) return;
  const bool parsing = !parserPaused_ && !parseFailed_;
  if (!lingering_ && !parsing && in_.size() >= kPendingBufferCap) {
    // No operation of ours is pending now, and a handler's Exchange reaches
    // the connection only weakly: without this, the connection would be
    // destroyed (and the client reset) before the handler answers.
    pinned_ = shared_from_this();
    return;
  }
  reading_ = true;
  socket_.async_read_some(asio::buffer(readBuf_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->onRead(ec, n);
                          });
  pinned_.reset();
}

void Connection::onRead(const asio::error_code& ec, std::size_t n) {
  reading_ = false;
  if (closed_) return;
  if (lingering_) {
    if (ec) {
      close();
      return;
    }
    armLingerTimer();
    startRead();
    return;
  }
  if (ec) {
    peerGone();
    return;
  }
  lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count();
  in_.append(readBuf_.data(), n);
  pump();
  startRead();
}

// Feeds unparsed bytes to the parser while it may run: between requests, and
// while a handler collects the body. An inline handler may ask for the body
// from inside a pass; that only schedules another pass.
void Connection::pump() {
  if (pumping_) {
    repump_ = true;
    return;
  }
  pumping_ = true;
  do {
    repump_ = false;
    pumpOnce();
  } while (repump_ && !closed_);
  pumping_ = false;
}

void Connection::pumpOnce() {
  std::size_t pos = 0;
  while (!closed_ && !parserPaused_ && !parseFailed_ && pos < in_.size()) {
    const char* data = in_.data() + pos;
    const std::size_t len = in_.size() - pos;
    event_ = Event::None;
    const llhttp_errno_t err = llhttp_execute(&parser_, data, len);
    if (err == HPE_OK) {
      pos = in_.size();
      break;
    }
    const char* stop = llhttp_get_error_pos(&parser_);
    if (stop && stop >= data && stop <= data + len) pos += static_cast<std::size_t>(stop - data);
    else pos = in_.size();

    if (err == HPE_PAUSED) {
      parserPaused_ = true;
      if (event_ == Event::HeadComplete) {
        bodyConsumed_ = false;
        dispatch();
      } else if (event_ == Event::MessageComplete) {
        if (collecting_) {
          bodyConsumed_ = true;
          finishBody(BodyResult::Status::Complete);
        } else if (!inRequest_) {
          bodyConsumed_ = true;
          dispatch();
        }
      }
      continue;
    }
    // A parse failure.
    parseFailed_ = true;
    if (collecting_) {
      finishBody(bodyTooLarge_ ? BodyResult::Status::TooLarge : BodyResult::Status::Disconnected);
    } else if (!inRequest_) {
      in_.clear();
      pos = 0;
      sendError(headTooLarge_ ? 431 : uriTooLong_ ? 414 : 400);
    }
  }
  if (pos > 0) in_.erase(0, pos);
}

void Connection::dispatch() {
  inRequest_ = true;
  responseStarted_ = false;
  collecting_ = false;
  bodyDone_ = false;
  bodyTooLarge_ = false;
  body_.clear();
  bodyResult_ = BodyResult{};
  exchangeId_ = server_.nextExchangeId.fetch_add(1, std::memory_order_relaxed);

  std::vector<std::pair<std::string, std::string>> params;
  const Route* route = server_.router.match(request_.method, request_.path, params);
  request_.params = std::move(params);
  auto state = std::make_shared<ExchangeState>(std::move(request_), weak_from_this(), exchangeId_, server_.lifeline);
  request_ = Request{};
  exchange_ = state;
  updateEvictable();

  if (route && route->runInline) {
    runRequest(std::move(state), route);
  } else {
    server_.postToWorkers([self = shared_from_this(), state = std::move(state), route]() mutable {
      self->runRequest(std::move(state), route);
    });
  }
}

// Middleware, then the route. Runs on a worker, or inline on the I/O thread.
// Touches no connection member: the connection may be on another thread.
void Connection::runRequest(std::shared_ptr<ExchangeState> state, const Route* route) {
  Exchange exchange(state);
  try {
    for (const Middleware& mw : server_.middleware) {
      std::optional<Response> answer = mw(state->request);
      if (answer) {
        exchange.respond(std::move(*answer));
        return;
      }
    }
    if (!route) {
      exchange.respond(Response::text(404, "Not Found\n"));
      return;
    }
    route->handler(exchange);
  } catch (const std::exception&) {
    exchange.respond(Response::text(500, "Internal Server Error\n"));
  } catch (...) {
    exchange.respond(Response::text(500, "Internal Server Error\n"));
  }
}

// ---- writing ----------------------------------------------------------------

void Connection::sendResponse(std::uint64_t exchangeId, Response response) {
  if (closed_ || !inRequest_ || exchangeId != exchangeId_ || responseStarted_) return;
  responseStarted_ = true;
  const bool keep = keepAlive_ && bodyConsumed_ && !response.closeConnection && !upgrade_ &&
                    !stopping_ && !server_.stopping && !peerClosed_ && !parseFailed_;
  closeAfterWrite_ = !keep;

  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  if (response.reason.empty()) head += reasonPhrase(response.status);
  else head += response.reason;
  head += "\r\n";
  for (const auto& field : response.headers) {
    if (equalsIgnoreCase(field.name, "content-length") || equalsIgnoreCase(field.name, "connection"))
      continue;
    head += field.name;
    head += ": ";
    head += field.value;
    head += "\r\n";
  }
  head += "Content-Length: ";
  head += std::to_string(response.body.size());
  head += "\r\n";
  if (!keep) head += "Connection: close\r\n";
  else if (parser_.http_major == 1 && parser_.http_minor == 0) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  if (headRequest_) response.body.clear();
  queueWrite(std::move(head), std::move(response.body), true);
}

void Connection::sendError(int status) {
  // An error found while reading the head: answer and close.
  inRequest_ = true;
  responseStarted_ = false;
  exchangeId_ = server_.nextExchangeId.fetch_add(1, std::memory_order_relaxed);
  keepAlive_ = false;
  headRequest_ = false;
  std::string text(reasonPhrase(status));
  text += '\n';
  sendResponse(exchangeId_, Response::text(status, std::move(text)));
}

void Connection::queueWrite(std::string head, std::string body, bool final) {
  writes_.push_back(Outgoing{std::move(head), std::move(body), final});
  if (!writing_) writeNext();
}

void Connection::writeNext() {
  if (writes_.empty() || closed_) return;
  writing_ = true;
  const Outgoing& out = writes_.front();
  std::array<asio::const_buffer, 2> buffers{asio::buffer(out.head), asio::buffer(out.body)};
  asio::async_write(socket_, buffers,
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      self->onWriteDone(ec);
                    });
}

void Connection::onWriteDone(const asio::error_code& ec) {
  writing_ = false;
  if (closed_) return;
  if (ec) {
    close();
    return;
  }
  const bool final = writes_.front().final;
  writes_.pop_front();
  if (!final) {
    writeNext();
    return;
  }
  // The exchange is over.
  auto waiters = std::move(bodyWaiters_);
  bodyWaiters_.clear();
  for (auto& [done, onWorker] : waiters) deliverBody(std::move(done), onWorker, BodyResult{BodyResult::Status::Disconnected, {}});
  collecting_ = false;
  inRequest_ = false;
  responseStarted_ = false;
  exchange_.reset();
  updateEvictable();
  if (closeAfterWrite_ || peerClosed_ || stopping_ || server_.stopping) {
    lingerClose();
    return;
  }
  llhttp_resume(&parser_);
  parserPaused_ = false;
  pump();
  startRead();
}

// ---- request body -----------------------------------------------------------

void Connection::startBody(std::uint64_t exchangeId, std::size_t limit, BodyCallback done, bool onWorker) {
  if (closed_ || !inRequest_ || exchangeId != exchangeId_ || responseStarted_) {
    deliverBody(std::move(done), onWorker, BodyResult{BodyResult::Status::Disconnected, {}});
    return;
  }
  if (bodyDone_) {
    deliverBody(std::move(done), onWorker, bodyResult_);
    return;
  }
  bodyWaiters_.emplace_back(std::move(done), onWorker);
  if (collecting_) return;
  if (!hasBody_) {
    bodyResult_ = BodyResult{BodyResult::Status::Complete, {}};
    bodyDone_ = true;
    auto waiters = std::move(bodyWaiters_);
    bodyWaiters_.clear();
    for (auto& [cb, w] : waiters) deliverBody(std::move(cb), w, bodyResult_);
    return;
  }
  if (declaredLength_ && *declaredLength_ > limit) {
    // Refused on its declared length: nothing is read, and no 100 is sent.
    finishBody(BodyResult::Status::TooLarge);
    return;
  }
  collecting_ = true;
  bodyLimit_ = limit;
  body_.clear();
  if (declaredLength_) body_.reserve(static_cast<std::size_t>(*declaredLength_));
  updateEvictable();
  if (expectContinue_ && parser_.http_major == 1 && parser_.http_minor >= 1)
    queueWrite("HTTP/1.1 100 Continue\r\n\r\n", {}, false);
  llhttp_resume(&parser_);
  parserPaused_ = false;
  pump();
  // A stopping server waits for no upload: what has not arrived by now is a
  // request the client never finished.
  if (collecting_ && (stopping_ || server_.stopping)) {
    close();
    return;
  }
  startRead();
}

void Connection::finishBody(BodyResult::Status status) {
  collecting_ = false;
  bodyDone_ = true;
  updateEvictable();
  bodyResult_.status = status;
  bodyResult_.body = status == BodyResult::Status::Complete ? std::move(body_) : std::string();
  body_.clear();
  auto waiters = std::move(bodyWaiters_);
  bodyWaiters_.clear();
  for (auto& [done, onWorker] : waiters) deliverBody(std::move(done), onWorker, bodyResult_);
}

void Connection::deliverBody(BodyCallback done, bool onWorker, BodyResult result) {
  if (onWorker && !server_.workers) onWorker = false;
  if (onWorker) {
    server_.postToWorkers([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  } else {
    done(std::move(result));
  }
}

// ---- closing ----------------------------------------------------------------

void Connection::peerGone() {
  peerClosed_ = true;
  if (inRequest_ && responseStarted_ && writing_) {
    // The answer is on its way; close once it is written.
    closeAfterWrite_ = true;
    return;
  }
  close();
}

void Connection::lingerClose() {
  // Nothing left unread (the peer's end of stream has been read, or the
  // request was consumed whole and nothing followed it): a plain close
  // cannot turn into a reset.
  const bool unread = !bodyConsumed_ || parseFailed_ || !in_.empty();
  if (peerClosed_ || !unread) {
    close();
    return;
  }
  // Also while the server stops: the drain is bounded, and the stop waits
  // for it as for any connection still in use.
  lingering_ = true;
  updateEvictable();
  lingerDeadline_ = std::chrono::steady_clock::now() + kLingerLimit;
  in_.clear();
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  armLingerTimer();
  startRead();
}

// Closes after kLingerIdle without input, never later than lingerDeadline_.
void Connection::armLingerTimer() {
  const auto idleEnd = std::chrono::steady_clock::now() + kLingerIdle;
  lingerTimer_.expires_at(std::min(idleEnd, lingerDeadline_));
  lingerTimer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->close();
  });
}

void Connection::beginStop() {
  stopping_ = true;
  if (closed_) return;
  // Idle, a head that never ended, or an upload still arriving: the client
  // has not sent a whole request, so there is nothing to answer.
  if ((!inRequest_ && !lingering_) || collecting_) close();
}

void Connection::updateEvictable() {
  evictable_.store(!inRequest_ || collecting_ || lingering_, std::memory_order_relaxed);
}

void Connection::forceClose() { close(); }

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  lingerTimer_.cancel();
  auto waiters = std::move(bodyWaiters_);
  bodyWaiters_.clear();
  for (auto& [done, onWorker] : waiters)
    deliverBody(std::move(done), onWorker, BodyResult{BodyResult::Status::Disconnected, {}});
  if (auto state = exchange_.lock()) {
    // Disconnect callbacks are short by contract; running them here spares
    // a pool hop and works even when every worker is busy waiting.
    for (auto& callback : state->markGone()) callback();
  }
  exchange_.reset();
  server_.unregister(this);
  // The caller's handler still holds a reference, so this never destroys us.
  pinned_.reset();
}

}  // namespace tarrow::http
