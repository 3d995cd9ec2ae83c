/*
 * Accepts plain or TLS connections and answers one HTTP request on each, in a detached thread.
 * start has to succeed before serve, which gives each accepted connection a slot with a deadline;
 * handle then feeds the received bytes to RequestParser, calls the handler and sends the answer in
 * the way its delivery asks. The accept loop and the connection threads share open_fds_ under
 * open_mutex_, and the loop ends a late read by shutting down the socket's reading side, which
 * wakes the blocked thread. Stopping is a flag that the loop and the stalled deliveries poll.
 */
#include "tools/account-server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace vt::standin {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// One connection, plain or TLS.
class Conn {
 public:
  // Takes over fd: the destructor closes it, after the TLS session has been ended and freed.
  Conn(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, fd);
    }
  }
  ~Conn() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
  long read(char* buf, std::size_t n) {
    if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::recv(fd_, buf, n, 0);
  }
  bool write(const std::string& s) {
    std::size_t off = 0;
    // One call may take only part of the data, so the rest is offered again from off. MSG_NOSIGNAL
    // makes send to a closed peer return an error instead of raising SIGPIPE.
    while (off < s.size()) {
      long w = ssl_ ? SSL_write(ssl_, s.data() + off, static_cast<int>(s.size() - off))
                    : ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<std::size_t>(w);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7f
  // can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// RFC 9110 token characters: header names and methods.
bool is_tchar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar);
}
// Visible characters and blanks: what a field value or a request target may hold.
bool is_field_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Takes the header block without its final blank line. Success is reported as State::more, because
// the body has still to be counted by feed; a failure has already been stored in state_ by fail.
RequestParser::State RequestParser::parse_head(std::string_view head) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two blanks are allowed, so "GET  / HTTP/1.1" with a doubled one is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return fail(400);
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty() || target.front() != '/' || !is_field_text(target) ||
      target.find_first_of(" \t") != std::string_view::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return fail(400);
  }
  req_.method = std::string(method);
  req_.path = std::string(target.substr(0, target.find('?')));
  // A request without header lines has no line end left in head; pos then starts at the end and
  // the loop is skipped.
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  bool have_length = false;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view h = head.substr(pos, e - pos);
    pos = e + 2;
    std::size_t colon = h.find(':');
    // No colon, a blank before it (also a folded continuation line) or a control character.
    if (colon == std::string_view::npos || !is_token(h.substr(0, colon)) ||
        !is_field_text(h.substr(colon + 1))) {
      return fail(400);
    }
    std::string name = lower(h.substr(0, colon));
    std::string_view value = trim_ows(h.substr(colon + 1));
    if (name == "transfer-encoding") return fail(400);  // only Content-Length frames a body
    if (name == "content-length") {
      // Eighteen digits always fit in 64 bits, so std::stoull cannot overflow, and the digit test
      // keeps out the signs and blanks it would accept.
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail(400);
      }
      std::size_t n = std::stoull(std::string(value));
      // A repeated equal value passes: 5 and 5 give a body length of 5, while the stored header
      // reads "5, 5".
      if (have_length && n != body_length_) return fail(400);
      have_length = true;
      body_length_ = n;
    }
    auto [it, fresh] = req_.headers.emplace(name, value);
    if (!fresh) it->second += ", " + std::string(value);
  }
  // The announced length is enough to refuse a body, before the rest of it is buffered. A body of
  // exactly max_body_ bytes is allowed.
  if (body_length_ > max_body_) return fail(413);
  return State::more;
}

// May be called with pieces of any size, since buffer_ keeps what is not yet complete. Once the
// state is done or failed, further bytes change nothing. Without a Content-Length the body length
// stays 0 and the request is done as soon as its head is in.
RequestParser::State RequestParser::feed(std::string_view bytes) {
  if (state_ != State::more) return state_;
  buffer_.append(bytes);
  if (!have_head_) {
    std::size_t header_end = buffer_.find("\r\n\r\n");
    if (header_end == std::string::npos) {
      // No end yet: fail as soon as an end could only come past the limit.
      return buffer_.size() >= kMaxHeaderBytes + 2 ? fail(400) : State::more;
    }
    // header_end lies before the last line's own line end, which counts towards the limit: 16382
    // passes, 16383 fails.
    if (header_end + 2 > kMaxHeaderBytes) return fail(400);
    // The view points into buffer_, so the head may be erased only after parse_head has copied
    // what it needs.
    if (parse_head(std::string_view(buffer_).substr(0, header_end)) == State::failed) {
      return state_;
    }
    have_head_ = true;
    buffer_.erase(0, header_end + 4);
  }
  if (buffer_.size() < body_length_) return State::more;
  buffer_.resize(body_length_);  // one request per connection: anything after it is ignored
  req_.body = std::move(buffer_);
  return state_ = State::done;
}

namespace {

// The length is a separate argument so that the faulty deliveries can announce more than they
// send.
std::string head_of(const Response& r, std::size_t length) {
  return "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
         "\r\nContent-Type: " + r.content_type +
         "; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

}  // namespace

HttpServer::HttpServer(ServerOptions options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

// Connection threads are detached and use this object, so it must outlive them: the wait for
// active_ to reach zero comes before anything is released. serve is not waited for and must have
// returned already.
HttpServer::~HttpServer() {
  stop();
  while (active_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// When a step after the socket call fails, listen_fd_ and tls_ stay set and the destructor
// releases them.
bool HttpServer::start(std::string& error) {
  if (!options_.tls_cert_file.empty() && !options_.tls_key_file.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options_.tls_cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options_.tls_key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      error = "cannot load the TLS certificate or key";
      if (ctx) SSL_CTX_free(ctx);
      return false;
    }
    tls_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return error = std::strerror(errno), false;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.host.c_str(), &addr.sin_addr) != 1) {
    error = "not an IPv4 address: " + options_.host;
    return false;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // With port 0 the system picks the port, so the real number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

// serve tests the flag once per round, and a round waits at most 100 ms in poll.
void HttpServer::stop() { stopping_ = true; }

void HttpServer::cut_late_reads() {
  auto now = Clock::now();
  std::lock_guard<std::mutex> lock(open_mutex_);
  for (auto& [fd, slot] : open_fds_) {
    if (slot.deadline <= now) {
      // The reading thread sees the end of its input and answers 408 if it still can.
      ::shutdown(fd, SHUT_RD);
      // The maximum marks the slot as settled: it is not cut again, and evict_waiting_reserved
      // passes over it.
      slot.deadline = Clock::time_point::max();
    }
  }
}

// Returns false when no reserved slot is still waiting for its request; the caller then turns the
// new connection away. The pointer into open_fds_ is valid only because the lock is held
// throughout.
bool HttpServer::evict_waiting_reserved() {
  std::lock_guard<std::mutex> lock(open_mutex_);
  Slot* oldest = nullptr;
  int oldest_fd = -1;
  for (auto& [fd, slot] : open_fds_) {
    if (slot.reserved && slot.deadline != Clock::time_point::max() &&
        (!oldest || slot.since < oldest->since)) {
      oldest = &slot;
      oldest_fd = fd;
    }
  }
  if (!oldest) return false;
  ::shutdown(oldest_fd, SHUT_RD);
  oldest->deadline = Clock::time_point::max();
  return true;
}

void HttpServer::serve() {
  // With the defaults this is 64 - 8 = 56, so a connection that finds 56 or more others active
  // gets a reserved slot and the shorter deadline.
  const int general = std::max(0, options_.max_connections - options_.reserved_connections);
  while (!stopping_) {
    cut_late_reads();
    pollfd p{listen_fd_, POLLIN, 0};
    // The time-out keeps the loop turning without new clients, so deadlines and the stop flag are
    // still checked.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only this loop raises active_, so the count can fall but not grow between this load and the
    // increment.
    int active = active_.load();
    // Past the general slots a request gets only a short time to arrive, so connections that
    // trickle in cannot hold every slot; an evicted one leaves within moments, hence the margin.
    if (active >= options_.max_connections + options_.reserved_connections ||
        (active >= options_.max_connections && !evict_waiting_reserved())) {
      ::close(fd);
      continue;
    }
    Slot slot;
    slot.since = Clock::now();
    slot.reserved = active >= general;
    slot.deadline =
        slot.since + (slot.reserved ? options_.reserved_deadline : options_.request_deadline);
    // Counted before the thread exists, so the destructor cannot miss a connection that is just
    // starting.
    ++active_;
    std::thread([this, fd, slot] {
      handle(fd, slot);
      // This has to be the thread's last use of the object, because at zero the destructor may go
      // on.
      --active_;
    }).detach();
  }
  // A client that keeps its connection open without sending would hold the shutdown for the
  // whole read time-out; end those reads now.
  std::lock_guard<std::mutex> lock(open_mutex_);
  // A thread that has not registered yet is missed here, but OpenEntry tests stopping_ under the
  // same lock and shuts its socket down itself.
  for (const auto& entry : open_fds_) ::shutdown(entry.first, SHUT_RDWR);
}

void HttpServer::handle(int fd, Slot slot) {
  // A backstop: the deadline cuts reads long before this time-out would.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Conn c(fd, static_cast<SSL_CTX*>(tls_));
  // Declared after the connection, so the socket leaves the open set before it is closed.
  struct OpenEntry {
    // If the number stayed in the map after the close, the system could give it to a new client,
    // and a late cut or the erase would hit the wrong connection.
    HttpServer* server;
    int fd;
    OpenEntry(HttpServer* s, int f, Slot slot) : server(s), fd(f) {
      std::lock_guard<std::mutex> lock(server->open_mutex_);
      if (server->stopping_) ::shutdown(fd, SHUT_RDWR);
      server->open_fds_[fd] = slot;
    }
    ~OpenEntry() {
      std::lock_guard<std::mutex> lock(server->open_mutex_);
      server->open_fds_.erase(fd);
    }
    void request_is_in() {
      std::lock_guard<std::mutex> lock(server->open_mutex_);
      server->open_fds_[fd].deadline = Clock::time_point::max();
    }
  } open_entry(this, fd, slot);
  // The socket is registered by now, so the deadline covers the handshake too.
  if (!c.handshake()) return;
  RequestParser parser(options_.max_body_bytes);
  char buf[4096];
  while (parser.state() == RequestParser::State::more) {
    long n = c.read(buf, sizeof buf);
    // A cut by the accept loop also ends up here, as a read that returns no bytes.
    if (n <= 0) break;
    parser.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  // From here on the slot can be neither cut nor evicted, however long the handler takes.
  open_entry.request_is_in();
  int fail = parser.state() == RequestParser::State::failed ? parser.fail_status() : 0;
  if (parser.state() == RequestParser::State::more) fail = 408;  // cut, or the peer went quiet
  if (fail) {
    const char* what = fail == 413   ? "request too large"
                       : fail == 408 ? "request timeout"
                                     : "bad request";
    Response r{fail, std::string("{\"error\":\"") + what + "\"}"};
    c.write(head_of(r, r.body.size()) + r.body);
    return;
  }
  Request& req = parser.request();
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  // Stays empty when the peer's address cannot be read.
  char host[INET6_ADDRSTRLEN] = "";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0) {
    if (peer.ss_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, host, sizeof host);
    } else if (peer.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, host, sizeof host);
    }
  }
  req.remote = host;
  Response r;
  try {
    // Runs on the connection's own thread, so the handler must cope with parallel calls.
    r = handler_(req);
  } catch (const std::exception&) {
    // A request that trips the service answers 500 instead of ending the process.
    r = Response{500, "{\"error\":\"internal error\"}"};
  }
  // At most 300 rounds of 100 ms, about 30 seconds.
  auto wait_out = [this] {
    // Long enough for any client time-out in the tests; ends early when the server stops.
    for (int i = 0; i < 300 && !stopping_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  switch (r.delivery) {
    case Delivery::normal:
      c.write(head_of(r, r.body.size()) + r.body);
      break;
    case Delivery::stall:
      wait_out();
      break;
    // Nothing is written; leaving the function closes the connection through Conn's destructor.
    case Delivery::drop:
      break;
    case Delivery::stall_body:
      // A body of 100 bytes is announced as 164 and only 50 are sent, so the client keeps waiting
      // for the rest.
      c.write(head_of(r, r.body.size() + 64) + r.body.substr(0, r.body.size() / 2));
      wait_out();
      break;
    case Delivery::drop_body:
      c.write(head_of(r, r.body.size() + 64) + r.body.substr(0, r.body.size() / 2));
      break;
  }
}

}  // namespace vt::standin
