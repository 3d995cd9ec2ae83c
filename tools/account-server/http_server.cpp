#include "tools/account-server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads one request; false when the peer sent something we do not serve.
bool read_request(Conn& c, std::size_t max_body, Request& req, int& fail_status) {
  std::string data;
  char buf[4096];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 16384) return fail_status = 400, false;
    long n = c.read(buf, sizeof buf);
    if (n <= 0) return fail_status = 0, false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, header_end);
  std::string rest = data.substr(header_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return fail_status = 400, false;
  req.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.path = target.substr(0, target.find('?'));
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    std::size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[lower(h.substr(0, colon))] = value;
    }
    pos = e + 2;
  }
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    try {
      length = std::stoul(it->second);
    } catch (...) {
      return fail_status = 400, false;
    }
  }
  if (length > max_body) return fail_status = 413, false;
  while (rest.size() < length) {
    long n = c.read(buf, sizeof buf);
    if (n <= 0) return fail_status = 0, false;
    rest.append(buf, static_cast<std::size_t>(n));
  }
  req.body = rest.substr(0, length);
  return true;
}

std::string head_of(const Response& r, std::size_t length) {
  return "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
         "\r\nContent-Type: " + r.content_type +
         "; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

}  // namespace

HttpServer::HttpServer(ServerOptions options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
  stop();
  while (active_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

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
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

void HttpServer::stop() { stopping_ = true; }

void HttpServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (active_.load() >= options_.max_connections) {
      ::close(fd);
      continue;
    }
    ++active_;
    std::thread([this, fd] {
      handle(fd);
      --active_;
    }).detach();
  }
  // A client that keeps its connection open without sending would hold the shutdown for the
  // whole read time-out; end those reads now.
  std::lock_guard<std::mutex> lock(open_mutex_);
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

void HttpServer::handle(int fd) {
  timeval tv{10, 0};  // a silent client is dropped after ten seconds
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Conn c(fd, static_cast<SSL_CTX*>(tls_));
  // Declared after the connection, so the socket leaves the open set before it is closed.
  struct OpenEntry {
    HttpServer* server;
    int fd;
    OpenEntry(HttpServer* s, int f) : server(s), fd(f) {
      std::lock_guard<std::mutex> lock(server->open_mutex_);
      if (server->stopping_) ::shutdown(fd, SHUT_RDWR);
      server->open_fds_.insert(fd);
    }
    ~OpenEntry() {
      std::lock_guard<std::mutex> lock(server->open_mutex_);
      server->open_fds_.erase(fd);
    }
  } open_entry(this, fd);
  if (!c.handshake()) return;
  Request req;
  int fail = 0;
  if (!read_request(c, options_.max_body_bytes, req, fail)) {
    if (fail) {
      Response r{fail, "{\"error\":\"bad request\"}"};
      c.write(head_of(r, r.body.size()) + r.body);
    }
    return;
  }
  Response r;
  try {
    r = handler_(req);
  } catch (const std::exception&) {
    // A request that trips the service answers 500 instead of ending the process.
    r = Response{500, "{\"error\":\"internal error\"}"};
  }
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
    case Delivery::drop:
      break;
    case Delivery::stall_body:
      c.write(head_of(r, r.body.size() + 64) + r.body.substr(0, r.body.size() / 2));
      wait_out();
      break;
    case Delivery::drop_body:
      c.write(head_of(r, r.body.size() + 64) + r.body.substr(0, r.body.size() / 2));
      break;
  }
}

}  // namespace vt::standin
