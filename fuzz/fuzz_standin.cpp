// The stand-in's request handling on any bytes: the request parser fed in pieces of a size the
// first byte picks, and the service answering what it parsed, on a throw-away folder with the
// fixture account registered. Feeding in pieces parses like feeding at once.

#include <stdlib.h>

#include <filesystem>
#include <limits>
#include <memory>

#include "fuzz/account_fixture.h"
#include "fuzz/fuzz.h"
#include "tests/harness/temp_dir.h"
#include "tools/account-server/service.h"

namespace {

using namespace vt;

struct Server {
  testing::TempDir folder{"vt-fuzz-standin-"};
  std::unique_ptr<standin::Service> service;

  Server() {
    standin::ServiceOptions o;
    o.folder = folder.path();
    o.dev = true;
    o.fixed_captcha = "1234";
    o.kdf_iterations = fuzz::kIterations;
    // Every time stamp is inside the window and nobody is ever held back, so the seeds' sealed
    // requests reach the operations.
    o.window_secs = std::numeric_limits<std::int64_t>::max() / 4;
    o.account_failures = std::numeric_limits<int>::max();
    o.address_failures = std::numeric_limits<int>::max();
    std::string error;
    service = standin::Service::open(o, error);
    fuzz::require(service != nullptr, "the service does not open");
    standin::Request key{"GET", "/api/pubkey", {}, "", "127.0.0.1"};
    auto pubkey = json::parse(service->handle(key).body);
    fuzz::require(pubkey.ok() && (*pubkey)["pubkey"].is_string(), "no server key");
    standin::Request reg{
        "POST", "/api/bootstrap", {}, fuzz::bootstrap_body((*pubkey)["pubkey"]), "127.0.0.1"};
    service->handle(reg);
  }
  ~Server() { service.reset(); }
};

Server& server() {
  static Server s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0];
  std::string_view bytes = fuzz::text_of(data + 1, size - 1);
  const std::size_t max_body = 1u << 20;
  standin::RequestParser whole(max_body), pieces(max_body);
  whole.feed(bytes);
  for (std::size_t at = 0;
       at < bytes.size() && pieces.state() == standin::RequestParser::State::more; at += piece) {
    pieces.feed(bytes.substr(at, piece));
  }
  fuzz::require(whole.state() == pieces.state() && whole.fail_status() == pieces.fail_status(),
                "feeding in pieces parses differently");
  if (whole.state() != standin::RequestParser::State::done) return 0;
  standin::Request& req = whole.request();
  fuzz::require(req.method == pieces.request().method && req.path == pieces.request().path &&
                    req.body == pieces.request().body,
                "feeding in pieces reads another request");
  req.remote = "127.0.0.1";
  standin::Response r = server().service->handle(req);
  fuzz::require(r.status >= 200 && r.status < 600, "an answer without a status");
  return 0;
}
