#pragma once
// Browser mode: the pages and the dispatcher over HTTP on 127.0.0.1.
//
//   GET /, GET /<asset path>   the embedded pages; the document with the bridge script injected
//   POST /invoke               {"cmd", "args"} -> {"ok": true, "value"} | {"ok": false, "error"}
//                              (an error of a kind adds "kind" and "args")
//
// Every request must come with the Host of the served address (127.0.0.1:PORT), a request
// target on that address, an Origin that is absent or that address, and the per-launch token:
// in the X-Veltrane-Token header (the only way for /invoke), or for page loads in the `token`
// query parameter of the printed address. Opening that address also sets a page cookie of its
// own random value (not the token), which opens the page's other files but not the document,
// which carries the token. Anything else gets 403. These checks, and the body cap (256 MiB,
// else 413; a body without a Content-Length gets 411), are made on the headers alone: a refused
// request is answered and its connection closed without its body being read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vt::shell {

struct ServeOptions {
  std::uint16_t port = 0;  // 0: the system picks a free port
};

// `--port N` / `--port=N`; errors are the start-up failure reason.
Result<ServeOptions> parse_serve_args(const std::vector<std::string>& args);

// Sets up the state, listens, prints "http://127.0.0.1:PORT/?token=TOKEN" on stdout and serves
// until SIGINT or SIGTERM (exit code 0). Start-up failures write
// "Veltrane 启动失败: {reason}" to stderr and return 101.
int serve_pages(const ServeOptions& options);

}  // namespace vt::shell
