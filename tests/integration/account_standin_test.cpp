// The stand-in's HTTP front against raw loopback sockets: strict request parsing and a flood of
// connections that trickle their requests in.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/account/http.h"
#include "tests/integration/account_standin.h"

namespace vt::account {
namespace {

using vt::testing::fresh_dir;
using vt::testing::StandIn;

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends `raw` at once and answers the status code of the reply (0 when there is none).
int status_of(std::uint16_t port, const std::string& raw) {
  int fd = connect_to(port);
  if (fd < 0) return -1;
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  for (long n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  ::close(fd);
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}

TEST(AccountStandIn, ParsesRequestsStrictly) {
  StandIn s(fresh_dir("strict"));
  const std::uint16_t port = port_of(s.url());
  const std::string get = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Pads the header block (request line and headers, without the blank line) to `size` bytes.
  auto head_of_size = [&](std::size_t size) {
    std::string h = get + "X-Pad: ";
    h += std::string(size - h.size() - 2, 'a') + "\r\n";
    return h + "\r\n";
  };
  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  const Case cases[] = {
      {"plain GET", get + "\r\n", 200},
      {"length with blanks around it", get + "Content-Length:  0 \r\n\r\n", 200},
      {"length given twice alike", get + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 200},
      {"length with letters after it", get + "Content-Length: 2abc\r\n\r\n{}", 400},
      {"length with a sign", get + "Content-Length: +2\r\n\r\n{}", 400},
      {"negative length", get + "Content-Length: -1\r\n\r\n", 400},
      {"empty length", get + "Content-Length:\r\n\r\n", 400},
      {"length of 20 digits", get + "Content-Length: 18446744073709551617\r\n\r\n", 400},
      {"two different lengths", get + "Content-Length: 0\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"length over the body cap", get + "Content-Length: 2000000\r\n\r\n", 413},
      {"chunked body", get + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"header line without colon", get + "Nonsense\r\n\r\n", 400},
      {"blank before the colon", get + "Host : x\r\n\r\n", 400},
      {"folded header line", get + "X-A: 1\r\n  more\r\n\r\n", 400},
      {"control byte in a value", get + "X-A: a\x01z\r\n\r\n", 400},
      {"three parts missing", "GET /api/health\r\n\r\n", 400},
      {"extra part", "GET /api/health HTTP/1.1 x\r\n\r\n", 400},
      {"unknown version", "GET /api/health HTTP/2.0\r\n\r\n", 400},
      {"target not a path", "GET api/health HTTP/1.1\r\n\r\n", 400},
      {"header block of 16 KB", head_of_size(16384), 200},
      {"header block of 16 KB and one byte", head_of_size(16385), 400},
      {"header block of 17 KB", head_of_size(17 * 1024), 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(port, c.raw), c.status) << c.name;
  }
}

// Seventy connections that each send a byte a second would, if they could hold every slot,
// lock everyone out for as long as they last. Requests that arrive complete are still served
// meanwhile, and every trickling connection is ended by the whole-request deadline. Loopback
// only, 70 connections, at most about 25 seconds.
TEST(AccountStandIn, TricklingConnectionsDoNotLockOutClients) {
  StandIn s(fresh_dir("flood"));
  const std::uint16_t port = port_of(s.url());
  const std::string slow =
      "POST /api/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n";
  struct Drip {
    int fd;
    std::size_t sent = 0;
    bool ended = false;
  };
  std::vector<Drip> drips;
  for (int i = 0; i < 70; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    drips.push_back({fd});
  }
  HttpOptions client;
  client.timeout = std::chrono::milliseconds(3000);
  int served = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto give_up = start + std::chrono::seconds(25);
  for (int round = 0; std::chrono::steady_clock::now() < give_up; ++round) {
    int open = 0;
    for (auto& d : drips) {
      if (d.ended) continue;
      pollfd p{d.fd, POLLIN, 0};
      char buf[512];
      if (::poll(&p, 1, 0) > 0 && ::recv(d.fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
        d.ended = true;  // the server answered (408) or closed
        continue;
      }
      // The whole request would take a byte a second for well over a minute.
      if (d.sent < slow.size() && ::send(d.fd, slow.data() + d.sent, 1, MSG_NOSIGNAL) == 1) {
        ++d.sent;
      }
      ++open;
    }
    if (open == 0) break;
    // While the trickle goes on, a normal request is served.
    if (round % 3 == 1 && open > 0) {
      auto r = get_json(s.url() + "/api/health", client);
      EXPECT_TRUE(r.ok()) << "round " << round << ": " << (r.ok() ? "" : r.error());
      served += r.ok();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  int ended = 0;
  for (auto& d : drips) {
    ended += d.ended;
    EXPECT_LT(d.sent, slow.size());
    ::close(d.fd);
  }
  EXPECT_EQ(ended, 70);
  EXPECT_GE(served, 2);
}

}  // namespace
}  // namespace vt::account
