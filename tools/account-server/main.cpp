// The account stand-in: a development and test server that speaks the server side of the
// account protocol on loopback.
//
//   veltrane-account-server --data DIR [--host 127.0.0.1] [--port 8787] [--dev]
//       [--fixed-captcha CODE] [--kdf-iterations N] [--window SECONDS] [--captcha-ttl SECONDS]
//       [--session-seconds N] [--backoff-ms N] [--pubkey-form uncompressed|compressed|compact]
//       [--tls-cert PEM --tls-key PEM] [--fault PATH=MODE]... [--request-log FILE]
//
// `--port 0` picks a free port. The first line on stdout is "listening http(s)://HOST:PORT".

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "src/account/protocol.h"
#include "tools/account-server/http_server.h"
#include "tools/account-server/service.h"

namespace {

vt::standin::HttpServer* g_server = nullptr;

void on_signal(int) {
  if (g_server) g_server->stop();
}

int usage(const std::string& why) {
  std::cerr << "veltrane-account-server: " << why << "\n"
            << "usage: veltrane-account-server --data DIR [--host ADDR] [--port N] [--dev]\n"
               "  [--fixed-captcha CODE] [--kdf-iterations N] [--window S] [--captcha-ttl S]\n"
               "  [--session-seconds S] [--backoff-ms N]\n"
               "  [--pubkey-form uncompressed|compressed|compact]\n"
               "  [--tls-cert PEM --tls-key PEM] [--fault PATH=MODE]...\n";
  return 2;
}

bool is_loopback(const std::string& host) { return host.rfind("127.", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  vt::standin::ServiceOptions service;
  service.kdf_iterations = vt::account::kKdfIterations;
  vt::standin::ServerOptions server;
  bool allow_remote = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--data")
        service.folder = next();
      else if (a == "--host")
        server.host = next();
      else if (a == "--port")
        server.port = static_cast<std::uint16_t>(std::stoul(next()));
      else if (a == "--dev")
        service.dev = true;
      else if (a == "--fixed-captcha")
        service.fixed_captcha = next();
      else if (a == "--kdf-iterations")
        service.kdf_iterations = std::stoul(next());
      else if (a == "--window")
        service.window_secs = std::stoll(next());
      else if (a == "--captcha-ttl")
        service.captcha_ttl_secs = std::stoll(next());
      else if (a == "--session-seconds")
        service.session_secs = std::stoll(next());
      else if (a == "--backoff-ms")
        service.backoff_ms = std::stoll(next());
      else if (a == "--pubkey-form")
        service.pubkey_form = next();
      else if (a == "--tls-cert")
        server.tls_cert_file = next();
      else if (a == "--tls-key")
        server.tls_key_file = next();
      else if (a == "--request-log")
        service.request_log = next();
      else if (a == "--allow-remote")
        allow_remote = true;
      else if (a == "--fault") {
        std::string f = next();
        auto eq = f.find('=');
        if (eq == std::string::npos) return usage("--fault wants PATH=MODE");
        service.faults[f.substr(0, eq)] = f.substr(eq + 1);
      } else {
        return usage("unknown option " + a);
      }
    } catch (const std::exception& e) {
      return usage(e.what());
    }
  }
  if (service.folder.empty()) return usage("--data DIR is required");
  if (service.kdf_iterations == 0) return usage("--kdf-iterations must be positive");
  // A stand-in holds test accounts: it listens beyond loopback only when told so explicitly.
  if (!is_loopback(server.host) && !allow_remote) {
    return usage("refusing to listen on " + server.host + " without --allow-remote");
  }

  // Accounts, tokens and the server key are for this user's eyes only.
  ::umask(077);
  std::string error;
  auto svc = vt::standin::Service::open(service, error);
  if (!svc) {
    std::cerr << "veltrane-account-server: " << error << "\n";
    return 1;
  }
  vt::standin::HttpServer http(server,
                               [&](const vt::standin::Request& r) { return svc->handle(r); });
  if (!http.start(error)) {
    std::cerr << "veltrane-account-server: cannot listen on " << server.host << ":" << server.port
              << ": " << error << "\n";
    return 1;
  }
  g_server = &http;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << "listening " << (server.tls_cert_file.empty() ? "http" : "https") << "://"
            << server.host << ":" << http.port() << std::endl;
  http.serve();
  return 0;
}
