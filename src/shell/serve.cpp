#include "src/shell/serve.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <glib-unix.h>
#include <libsoup/soup.h>

#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "src/shell/assets.h"
#include "src/shell/bridge.h"
#include "src/shell/bridge_loop.h"
#include "src/shell/modes.h"
#include "src/store/folder_lock.h"

namespace vt::shell {

namespace {

constexpr std::string_view kForbidden = "禁止访问";

Result<std::string> random_token() {
  unsigned char bytes[24];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(std::string("无法生成访问令牌: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares without an early exit, so the time taken tells nothing about a guessed prefix.
bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return diff == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of one cookie of a Cookie header, or empty.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
  }
  return {};
}

struct Server {
  app::AppState* state = nullptr;
  std::string token;
  std::string host;         // 127.0.0.1:PORT
  std::string origin;       // http://127.0.0.1:PORT
  std::string cookie_name;  // per port: cookies of 127.0.0.1 are shared by every port
  std::string bridge;       // the bridge script with the token
};

std::string_view header(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? std::string_view(v) : std::string_view();
}

bool has_header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name) !=
         nullptr;
}

void set_body(SoupServerMessage* msg, unsigned status, std::string_view type,
              std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, body.data(),
                                   body.size());
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
}

void set_text(SoupServerMessage* msg, unsigned status, std::string_view text) {
  set_body(msg, status, "text/plain; charset=utf-8", text);
}

void set_envelope(SoupServerMessage* msg, unsigned status, const app::CommandResult& result) {
  set_body(msg, status, "application/json", envelope_text(result));
}

// The request came through the served address itself: a page of another origin, or a name
// that merely resolves here (DNS rebinding), does not.
bool from_served_origin(const Server& s, SoupServerMessage* msg) {
  if (header(msg, "Host") != s.host) return false;
  if (has_header(msg, "Origin") && header(msg, "Origin") != s.origin) return false;
  return true;
}

// One /invoke call in flight. The message is held (and the client kept waiting) until the
// command answers; a client that goes away meanwhile only makes the answer be dropped.
struct PendingCall {
  SoupServerMessage* msg = nullptr;
  bool answered = false;
  bool paused = false;
  bool gone = false;

  explicit PendingCall(SoupServerMessage* m) : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))) {}
  ~PendingCall() { g_object_unref(msg); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
};

// Signal data is a weak reference: the message must not keep alive what holds the message.
void mark_gone(SoupServerMessage*, gpointer data) {
  if (auto pending = static_cast<std::weak_ptr<PendingCall>*>(data)->lock()) pending->gone = true;
}

void handle_invoke(Server& s, SoupServerMessage* msg) {
  if (std::strcmp(soup_server_message_get_method(msg), SOUP_METHOD_POST) != 0) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "POST");
    set_envelope(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, Err("只接受 POST"));
    return;
  }
  if (!same_secret(header(msg, std::string(kTokenHeader).c_str()), s.token)) {
    set_envelope(msg, SOUP_STATUS_FORBIDDEN, Err(std::string(kForbidden)));
    return;
  }
  GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto call = parse_bridge_call(std::string_view(data ? data : "", size));
  g_bytes_unref(bytes);
  if (!call) {
    set_envelope(msg, SOUP_STATUS_BAD_REQUEST, Err(call.error()));
    return;
  }

  auto pending = std::make_shared<PendingCall>(msg);
  for (const char* signal : {"finished", "disconnected"}) {
    g_signal_connect_data(
        msg, signal, G_CALLBACK(mark_gone), new std::weak_ptr<PendingCall>(pending),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<PendingCall>*>(data); },
        GConnectFlags(0));
  }
  deliver_call(*s.state, std::move(*call), on_main_loop([pending](app::CommandResult result) {
    if (pending->answered) return;
    pending->answered = true;
    if (pending->gone) return;
    set_envelope(pending->msg, SOUP_STATUS_OK, result);
    if (pending->paused) soup_server_message_unpause(pending->msg);
  }));
  if (!pending->answered) {
    // A task command: keep the connection open until its worker answers through the loop.
    pending->paused = true;
    soup_server_message_pause(msg);
  }
}

void handle_page(Server& s, SoupServerMessage* msg, std::string_view path, GHashTable* query) {
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, SOUP_METHOD_GET) != 0 && std::strcmp(method, SOUP_METHOD_HEAD) != 0) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                 "GET, HEAD");
    set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "只接受 GET");
    return;
  }
  const char* query_token =
      query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  const bool by_query = query_token && same_secret(query_token, s.token);
  const bool allowed = by_query ||
                       same_secret(header(msg, std::string(kTokenHeader).c_str()), s.token) ||
                       same_secret(cookie_value(header(msg, "Cookie"), s.cookie_name), s.token);
  if (!allowed) {
    set_text(msg, SOUP_STATUS_FORBIDDEN, kForbidden);
    return;
  }

  const std::string_view key = path == "/" ? std::string_view("/index.html") : path;
  auto bytes = find_asset(key);
  if (!bytes) {
    set_text(msg, SOUP_STATUS_NOT_FOUND, "未找到");
    return;
  }
  const std::string_view type = mime_type(key);
  if (type.starts_with("text/html")) {
    set_body(msg, SOUP_STATUS_OK, type, inject_script(*bytes, s.bridge));
    // The address carries the token; it must not travel on in a Referer.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Referrer-Policy",
                                 "no-referrer");
  } else {
    set_body(msg, SOUP_STATUS_OK, type, *bytes);
  }
  if (by_query) {
    // Lets the document's own relative requests (style sheet, scripts) through without the
    // token in their addresses.
    const std::string cookie =
        s.cookie_name + "=" + s.token + "; Path=/; HttpOnly; SameSite=Strict";
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                cookie.c_str());
  }
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
            gpointer data) {
  Server& s = *static_cast<Server*>(data);
  const std::string_view p = path ? path : "";
  if (!from_served_origin(s, msg)) {
    if (p == "/invoke") {
      set_envelope(msg, SOUP_STATUS_FORBIDDEN, Err(std::string(kForbidden)));
    } else {
      set_text(msg, SOUP_STATUS_FORBIDDEN, kForbidden);
    }
    return;
  }
  if (p == "/invoke") {
    handle_invoke(s, msg);
  } else {
    handle_page(s, msg, p, query);
  }
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<ServeOptions> parse_serve_args(const std::vector<std::string>& args) {
  ServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view word = args[i];
    std::string_view value;
    if (word == "--port") {
      if (i + 1 >= args.size()) return Err("--port 缺少端口号");
      value = args[++i];
    } else if (word.starts_with("--port=")) {
      value = word.substr(7);
    } else {
      return Err("未知参数 " + std::string(word));
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
      return Err("无效的端口号 " + std::string(value));
    }
    options.port = static_cast<std::uint16_t>(port);
  }
  return options;
}

int serve_pages(const ServeOptions& options) {
  auto token = random_token();
  if (!token) return fail_start(token.error());

  // Browser mode owns the data folder for its lifetime. State first: no request can be taken
  // before the server listens, which comes after this.
  const auto data_dir = app::resolve_data_dir();
  auto lock = store::DataFolderLock::acquire(data_dir, store::DataFolderLock::Hold::lifetime);
  if (!lock) return fail_start(lock.error());
  auto state = app::setup_app_state(data_dir);

  SoupServer* server = soup_server_new("server-header", "Veltrane", nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, options.port);
  g_object_unref(loopback);
  GError* error = nullptr;
  const gboolean listening =
      soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::string reason = "无法在 127.0.0.1:" + std::to_string(options.port) +
                         " 上监听: " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(server);
    return fail_start(reason);
  }

  unsigned port = options.port;
  GSList* uris = soup_server_get_uris(server);
  if (uris) port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  Server s;
  s.state = state.get();
  s.token = std::move(*token);
  s.host = "127.0.0.1:" + std::to_string(port);
  s.origin = "http://" + s.host;
  s.cookie_name = "veltrane_token_" + std::to_string(port);
  s.bridge = http_bridge_script(s.token);
  soup_server_add_handler(server, nullptr, handle, &s, nullptr);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const guint on_int = g_unix_signal_add(SIGINT, quit_loop, loop);
  const guint on_term = g_unix_signal_add(SIGTERM, quit_loop, loop);

  std::printf("%s/?token=%s\n", s.origin.c_str(), s.token.c_str());
  std::fflush(stdout);

  g_main_loop_run(loop);

  g_source_remove(on_int);
  g_source_remove(on_term);
  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_loop_unref(loop);
  return 0;
}

int run_serve(const std::vector<std::string>& args) {
  auto options = parse_serve_args(args);
  if (!options) return fail_start(options.error());
  return serve_pages(*options);
}

}  // namespace vt::shell
