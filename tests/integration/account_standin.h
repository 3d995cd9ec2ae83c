#pragma once
// Runs the account stand-in server as a child process on a free loopback port.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

extern char** environ;

namespace vt::testing {

// Iterations of the account key in these tests: the wire format is the same, only cheaper.
inline constexpr std::uint32_t kTestIterations = 1000;
// Every stand-in's captcha code unless a test gives its own.
inline constexpr const char* kTestCaptcha = "0000";

// A new folder, removed when the test program ends.
inline std::filesystem::path fresh_dir(const std::string& tag) {
  static std::mutex mutex;
  static std::deque<TempDir> dirs;
  std::lock_guard<std::mutex> lock(mutex);
  return dirs.emplace_back("vt-account-" + tag + "-").path();
}

// A port that nothing listens on: bound for the life of the test program without listening,
// so connections are refused and no other test can take the port meanwhile.
inline std::uint16_t dead_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);  // fd stays open on purpose
}

inline std::string dead_url() { return "http://127.0.0.1:" + std::to_string(dead_port()); }

class StandIn {
 public:
  // `data` is shared by stand-ins that should see the same accounts.
  StandIn(const std::filesystem::path& data, std::vector<std::string> extra = {}) {
    log_ = data / ("requests-" + std::to_string(counter()++) + ".log");
    std::vector<std::string> args = {VT_STANDIN_BINARY, "--data", data.string(), "--port", "0",
                                     "--kdf-iterations", std::to_string(kTestIterations),
                                     "--request-log", log_.string(),
                                     // A known code for tests that register; extras override it.
                                     "--fixed-captcha", kTestCaptcha};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the stand-in");
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // First line: "listening http://127.0.0.1:PORT".
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    auto colon = line.rfind(':');
    if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) {
      throw std::runtime_error("stand-in did not start: " + line);
    }
    url_ = line.substr(10);
  }
  ~StandIn() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& url() const { return url_; }
  // The "METHOD PATH" lines served so far.
  std::vector<std::string> requests() const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }
  pid_t pid_ = -1;
  std::string url_;
  std::filesystem::path log_;
};

}  // namespace vt::testing
