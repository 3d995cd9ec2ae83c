#pragma once
// A small HTTP/1.1 server for loopback use: one thread per connection, one request per
// connection, optional TLS. Enough for the account stand-in and its scripted faults.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace vt::standin {

struct Request {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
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

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;  // 0 picks a free port
  std::string tls_cert_file;  // PEM; TLS when both are given
  std::string tls_key_file;
  std::size_t max_body_bytes = 1u << 20;
  int max_connections = 64;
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
  void handle(int fd);

  ServerOptions options_;
  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  void* tls_ = nullptr;  // SSL_CTX*
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  // Open client sockets, so a stop can cut reads that would otherwise wait out their time-out.
  std::mutex open_mutex_;
  std::set<int> open_fds_;
};

}  // namespace vt::standin
