#pragma once
// A small HTTP/1.1 server for loopback use: one thread per connection, one request per
// connection, optional TLS. Enough for the account stand-in and its scripted faults.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vt::standin {

struct Request {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string remote;  // the peer's address, without the port
};

// How the answer leaves the server. Everything but `normal` exists to script faults.
enum class Delivery {
  normal,
  stall,       // send nothing until the client gives up
  drop,        // close without a response
  stall_body,  // headers and part of the body, then nothing
  drop_body,   // headers promising more body than is sent, then close
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Delivery delivery = Delivery::normal;
};

using Handler = std::function<Response(const Request&)>;

// The header block (request line and header lines with their line ends, without the blank line
// that ends it) may not exceed this.
inline constexpr std::size_t kMaxHeaderBytes = 16384;

// Reads one request from bytes as they arrive. Strict: a malformed request line or header
// line, a Content-Length that is not plain digits (or given twice with different values), a
// body framing we do not serve, or a header block over kMaxHeaderBytes fails with 400; a body
// over the limit with 413.
class RequestParser {
 public:
  enum class State { more, done, failed };
  explicit RequestParser(std::size_t max_body_bytes) : max_body_(max_body_bytes) {}

  State feed(std::string_view bytes);
  State state() const { return state_; }
  int fail_status() const { return fail_status_; }
  Request& request() { return req_; }

 private:
  State fail(int status) {
    fail_status_ = status;
    return state_ = State::failed;
  }
  State parse_head(std::string_view head);

  std::size_t max_body_;
  State state_ = State::more;
  int fail_status_ = 0;
  std::string buffer_;
  bool have_head_ = false;
  std::size_t body_length_ = 0;
  Request req_;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;  // 0 picks a free port
  std::string tls_cert_file;  // PEM; TLS when both are given
  std::string tls_key_file;
  std::size_t max_body_bytes = 1u << 20;
  int max_connections = 64;
  // The last `reserved_connections` slots only serve requests that arrive complete at once:
  // there the whole request must be in within `reserved_deadline`, elsewhere within
  // `request_deadline` (handshake, headers and body together). When every slot is taken, a new
  // connection takes the reserved slot that has waited longest for its request.
  int reserved_connections = 8;
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds reserved_deadline{2000};
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; false with `error` set when that fails.
  bool start(std::string& error);
  std::uint16_t port() const { return port_; }
  // Serves until stop() is called from another thread or a signal handler.
  void serve();
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    Clock::time_point deadline;  // Clock::time_point::max() once the request is in
    bool reserved = false;
    Clock::time_point since;
  };
  void handle(int fd, Slot slot);
  void cut_late_reads();
  bool evict_waiting_reserved();

  ServerOptions options_;
  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  void* tls_ = nullptr;  // SSL_CTX*
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  // Open client sockets and their slots, so late reads can be cut and a stop can end reads that
  // would otherwise wait.
  std::mutex open_mutex_;
  std::map<int, Slot> open_fds_;
};

}  // namespace vt::standin
