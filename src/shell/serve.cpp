#include "src/shell/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include "base/json.h"
#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "src/shell/assets.h"
#include "src/shell/bridge.h"
#include "src/shell/bridge_loop.h"
#include "src/shell/modes.h"
#include "src/store/folder_lock.h"

namespace vt::shell {

namespace {

Result<std::string> random_token() {
  unsigned char bytes[24];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(ErrKind::token_not_made, {std::strerror(errno)});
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

// The largest request body taken: enough for the largest project import.
constexpr goffset kMaxBody = goffset(256) << 20;

struct Server {
  state::AppState* state = nullptr;
  std::string token;        // for /invoke, in the token header only
  std::string page_cookie;  // a value of its own: cookies of 127.0.0.1 reach every port's server
  unsigned port = 0;
  std::string host;         // 127.0.0.1:PORT
  std::string origin;       // http://127.0.0.1:PORT
  std::string cookie_name;  // per port, so that two servers do not overwrite each other's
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

bool is_method(SoupServerMessage* msg, const char* method) {
  return std::strcmp(soup_server_message_get_method(msg), method) == 0;
}

void set_body(SoupServerMessage* msg, unsigned status, std::string_view type,
              std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, body.data(),
                                   body.size());
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  // No other site may frame the pages (and so trick clicks on them).
  soup_message_headers_replace(out, "Content-Security-Policy", "frame-ancestors 'none'");
  soup_message_headers_replace(out, "X-Frame-Options", "DENY");
}

void set_text(SoupServerMessage* msg, unsigned status, std::string_view text) {
  set_body(msg, status, "text/plain; charset=utf-8", text);
}

void set_envelope(SoupServerMessage* msg, unsigned status, const state::CommandResult& result) {
  set_body(msg, status, "application/json", envelope_text(result));
}

// A verbatim answer goes out as it stands: the body is the envelope's head, the answer's own
// bytes (the message holds the answer until they are sent) and its tail, so that a large answer
// is never copied into an envelope and again into the message.
void set_envelope(SoupServerMessage* msg, unsigned status, app::CommandResult&& result) {
  if (!result || !json::is_verbatim(*result)) return set_envelope(msg, status, result);
  set_body(msg, status, "application/json", "");
  auto* held = new app::CommandResult(std::move(result));
  const std::string_view value = json::verbatim_text(**held);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  static constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
  soup_message_body_append(body, SOUP_MEMORY_STATIC, kHead.data(), kHead.size());
  GBytes* bytes = g_bytes_new_with_free_func(
      value.data(), value.size(), [](gpointer p) { delete static_cast<app::CommandResult*>(p); },
      held);
  soup_message_body_append_bytes(body, bytes);
  g_bytes_unref(bytes);
  soup_message_body_append(body, SOUP_MEMORY_STATIC, "}", 1);
}

// Sends the response already set on `msg` straight onto its connection and closes it, so that
// the request's body is never read. Runs from the loop, outside libsoup's own reading.
gboolean answer_and_close(gpointer data) {
  auto* msg = static_cast<SoupServerMessage*>(data);
  std::string head = "HTTP/1.1 " + std::to_string(soup_server_message_get_status(msg)) + " " +
                     soup_status_get_phrase(soup_server_message_get_status(msg)) + "\r\n";
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_server_message_get_response_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    head += std::string(name) + ": " + value + "\r\n";
  }
  GBytes* body = soup_message_body_flatten(soup_server_message_get_response_body(msg));
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
  head += "Content-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
  if (!is_method(msg, SOUP_METHOD_HEAD)) head.append(bytes ? bytes : "", size);
  g_bytes_unref(body);

  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (stream) {
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), head.data(), head.size(),
                              nullptr, nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  g_object_unref(msg);
  return G_SOURCE_REMOVE;
}

// A refusal in the form of the endpoint: an envelope for /invoke, text for the pages. It is
// answered without reading the body.
void refuse(SoupServerMessage* msg, bool invoke, unsigned status, ErrKind kind) {
  Err why(kind, {});
  if (invoke) {
    set_envelope(msg, status, why);
  } else {
    set_text(msg, status, why.text);
  }
  soup_server_message_pause(msg);
  g_idle_add(answer_and_close, g_object_ref(msg));
}

// The request came through the served address itself: a page of another origin, a name that
// merely resolves here (DNS rebinding) or a request target naming another host does not.
bool from_served_origin(const Server& s, SoupServerMessage* msg) {
  if (header(msg, "Host") != s.host) return false;
  if (has_header(msg, "Origin") && header(msg, "Origin") != s.origin) return false;
  // The target as libsoup read it: from an absolute-form request line, else from Host.
  GUri* target = soup_server_message_get_uri(msg);
  if (!target) return false;
  const char* scheme = g_uri_get_scheme(target);
  const char* host = g_uri_get_host(target);
  return scheme && std::strcmp(scheme, "http") == 0 && host &&
         std::strcmp(host, "127.0.0.1") == 0 && g_uri_get_port(target) == int(s.port);
}

enum class PageCredential { none, query_token, header_token, page_cookie };

// How a page load proves that it comes from the printed address. The document (which carries
// the token in its bridge script) needs the token itself; the page cookie opens the other assets.
PageCredential page_credential(const Server& s, SoupServerMessage* msg, GHashTable* query,
                               bool document) {
  const char* query_token =
      query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  if (query_token && same_secret(query_token, s.token)) return PageCredential::query_token;
  if (same_secret(header(msg, std::string(kTokenHeader).c_str()), s.token)) {
    return PageCredential::header_token;
  }
  if (!document && same_secret(cookie_value(header(msg, "Cookie"), s.cookie_name), s.page_cookie)) {
    return PageCredential::page_cookie;
  }
  return PageCredential::none;
}

std::string_view asset_key(std::string_view path) {
  return path == "/" ? std::string_view("/index.html") : path;
}

bool is_document(std::string_view key) { return mime_type(key).starts_with("text/html"); }

// A call's body, gathered into one buffer of its announced size as it arrives (libsoup would keep
// its pieces and then a joined copy of them).
constexpr const char* kBodyKey = "veltrane-body";

void drop_body(gpointer data) {
  auto* body = static_cast<std::string*>(data);
  wipe_request_text(body->data(), body->size());
  delete body;
}

void on_body_chunk(SoupServerMessage*, GBytes* chunk, gpointer data) {
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (!bytes || size == 0) return;
  static_cast<std::string*>(data)->append(bytes, size);
  // The piece is dropped after this signal; what a request carried (a password) goes with it.
  wipe_request_text(const_cast<char*>(bytes), size);
}

// While a small call is read (one that may carry a password), memory freed is overwritten: the
// request passes through libsoup's own read buffers, which are freed unwiped.
constexpr std::size_t kSecretSizedBody = 64 << 10;
constexpr const char* kWipeKey = "veltrane-wipe-frees";
int g_wiping_reads = 0;

void end_wiping_read(gpointer) {
  if (--g_wiping_reads == 0) mallopt(M_PERTURB, 0);
}

void begin_wiping_read(SoupServerMessage* msg) {
  if (g_wiping_reads++ == 0) mallopt(M_PERTURB, 0x5a);
  g_object_set_data_full(G_OBJECT(msg), kWipeKey, msg, end_wiping_read);
}

void collect_body(SoupServerMessage* msg, std::size_t length) {
  if (length <= kSecretSizedBody) begin_wiping_read(msg);
  auto* body = new std::string();
  body->reserve(length);
  g_object_set_data_full(G_OBJECT(msg), kBodyKey, body, drop_body);
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(on_body_chunk), body);
}

// Runs as soon as a request's headers are in, before any of its body is read. Whatever it
// refuses is answered at once on a connection that is then closed unread, so a refused request
// costs nothing however large its body claims to be. Requests it lets through go on to `handle`
// once their body is in.
void screen(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
            gpointer data) {
  const Server& s = *static_cast<const Server*>(data);
  const std::string_view p = path ? path : "";
  const bool invoke = p == "/invoke";
  if (!from_served_origin(s, msg))
    return refuse(msg, invoke, SOUP_STATUS_FORBIDDEN, ErrKind::access_denied);

  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  if (invoke) {
    if (!is_method(msg, SOUP_METHOD_POST)) {
      soup_message_headers_replace(out, "Allow", "POST");
      return refuse(msg, invoke, SOUP_STATUS_METHOD_NOT_ALLOWED, ErrKind::post_only);
    }
    if (!same_secret(header(msg, std::string(kTokenHeader).c_str()), s.token)) {
      return refuse(msg, invoke, SOUP_STATUS_FORBIDDEN, ErrKind::access_denied);
    }
  } else {
    if (!is_method(msg, SOUP_METHOD_GET) && !is_method(msg, SOUP_METHOD_HEAD)) {
      soup_message_headers_replace(out, "Allow", "GET, HEAD");
      return refuse(msg, invoke, SOUP_STATUS_METHOD_NOT_ALLOWED, ErrKind::get_only);
    }
    if (page_credential(s, msg, query, is_document(asset_key(p))) == PageCredential::none) {
      return refuse(msg, invoke, SOUP_STATUS_FORBIDDEN, ErrKind::access_denied);
    }
  }

  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  goffset length = 0;
  switch (soup_message_headers_get_encoding(in)) {
    case SOUP_ENCODING_NONE:
      break;
    case SOUP_ENCODING_CONTENT_LENGTH:
      length = soup_message_headers_get_content_length(in);
      if (length > kMaxBody) {
        return refuse(msg, invoke, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, ErrKind::body_too_large);
      }
      break;
    default:
      // A body of unknown length could not be capped before it is read.
      return refuse(msg, invoke, SOUP_STATUS_LENGTH_REQUIRED, ErrKind::length_required);
  }
  if (invoke) collect_body(msg, static_cast<std::size_t>(length));
}

// One /invoke call in flight. The message is held (and the client kept waiting) until the
// command answers; a client that goes away meanwhile only makes the answer be dropped. A large
// answer goes out on the connection itself, taken from libsoup at its first piece.
struct PendingCall {
  SoupServerMessage* msg = nullptr;
  bool answered = false;
  bool gone = false;
  bool streaming = false;
  GIOStream* conn = nullptr;  // the connection of a streamed answer

  explicit PendingCall(SoupServerMessage* m) : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))) {}
  ~PendingCall() {
    close_stream();
    g_object_unref(msg);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void close_stream() {
    if (!conn) return;
    g_io_stream_close(conn, nullptr, nullptr);
    g_object_unref(conn);
    conn = nullptr;
  }
};

// How long a streamed answer may wait on a client that reads none of it: the loop waits too.
constexpr guint kStreamTimeoutSeconds = 60;

bool write_all(GIOStream* conn, std::string_view bytes) {
  return g_output_stream_write_all(g_io_stream_get_output_stream(conn), bytes.data(), bytes.size(),
                                   nullptr, nullptr, nullptr);
}

// The response head of a streamed answer, its headers those of any other answer, on the
// connection taken from libsoup. Its length is not known: the body goes in chunks.
bool begin_stream(PendingCall& p) {
  p.streaming = true;
  if (p.gone) return false;
  set_body(p.msg, SOUP_STATUS_OK, "application/json", "");
  std::string head = "HTTP/1.1 200 OK\r\n";
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_server_message_get_response_headers(p.msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    head += std::string(name) + ": " + value + "\r\n";
  }
  head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  if (GSocket* socket = soup_server_message_get_socket(p.msg)) {
    g_socket_set_timeout(socket, kStreamTimeoutSeconds);
  }
  p.conn = soup_server_message_steal_connection(p.msg);
  return p.conn && write_all(p.conn, head);
}

// One piece of a streamed answer as one chunk, written before the command goes on.
bool stream_piece(PendingCall& p, std::string_view piece) {
  if (!p.streaming && !begin_stream(p)) return false;
  if (!p.conn) return false;
  char size[24];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  if (write_all(p.conn, std::string_view(size, static_cast<std::size_t>(n))) &&
      write_all(p.conn, piece) && write_all(p.conn, "\r\n")) {
    return true;
  }
  p.close_stream();
  return false;
}

// Ends a streamed answer. One that is not whole (the command failed after its first piece) is
// cut off without the last chunk, so that the client sees a broken answer, never a short one.
void end_stream(PendingCall& p, bool whole) {
  if (p.conn && whole) write_all(p.conn, "0\r\n\r\n");
  p.close_stream();
}

// Signal data is a weak reference: the message must not keep alive what holds the message.
void mark_gone(SoupServerMessage*, gpointer data) {
  if (auto pending = static_cast<std::weak_ptr<PendingCall>*>(data)->lock()) pending->gone = true;
}

gboolean scrub_stack_from_loop(gpointer) {
  app::scrub_stack();
  return G_SOURCE_REMOVE;
}

struct QueuedCall {
  Server* server;
  std::shared_ptr<PendingCall> pending;
  BridgeCall call;
};

// Runs a call from the loop, outside libsoup's handling of its message, where a streamed answer
// may take the connection.
gboolean run_queued_call(gpointer data) {
  std::unique_ptr<QueuedCall> queued(static_cast<QueuedCall*>(data));
  std::shared_ptr<PendingCall> pending = queued->pending;
  auto stream = std::make_shared<AnswerStream>(
      [pending](std::string_view piece) { return stream_piece(*pending, piece); });
  deliver_call(*queued->server->state, std::move(queued->call),
               on_main_loop([pending, stream](state::CommandResult result) {
                 if (pending->answered) return;
                 pending->answered = true;
                 if (stream->started()) return end_stream(*pending, result && stream->finish());
                 if (pending->gone) return;
                 set_envelope(pending->msg, SOUP_STATUS_OK, std::move(result));
                 soup_server_message_unpause(pending->msg);
               }));
  // A task command answers later, from a worker: its answer is held as it stands.
  stream->stop_taking();
  return G_SOURCE_REMOVE;
}

// A call that `screen` let through, its body read.
void handle_invoke(Server& s, SoupServerMessage* msg) {
  if (g_object_steal_data(G_OBJECT(msg), kWipeKey)) end_wiping_read(nullptr);
  auto* held = static_cast<std::string*>(g_object_steal_data(G_OBJECT(msg), kBodyKey));
  if (!held) held = new std::string();
  g_signal_handlers_disconnect_by_data(msg, held);
  // Parsed where it lies: documents stay text inside the body, which the call then holds; a
  // body no longer needed is overwritten as it goes.
  auto call = parse_bridge_call(std::shared_ptr<const std::string>(
      held, [](const std::string* b) { drop_body(const_cast<std::string*>(b)); }));
  if (!call) {
    set_envelope(msg, SOUP_STATUS_BAD_REQUEST, call.err());
    return;
  }
  // libsoup read the request through buffers on this thread's stack: clear it from the loop's
  // own depth, below which every such buffer lay.
  if (app::carries_secret(call->cmd)) g_idle_add(scrub_stack_from_loop, nullptr);

  auto pending = std::make_shared<PendingCall>(msg);
  for (const char* signal : {"finished", "disconnected"}) {
    g_signal_connect_data(
        msg, signal, G_CALLBACK(mark_gone), new std::weak_ptr<PendingCall>(pending),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<PendingCall>*>(data); },
        GConnectFlags(0));
  }
  // The connection is kept open until the command answers, from the loop or from a worker.
  soup_server_message_pause(msg);
  g_idle_add(run_queued_call, new QueuedCall{&s, std::move(pending), std::move(*call)});
}

// A page load that `screen` let through.
void handle_page(Server& s, SoupServerMessage* msg, std::string_view path, GHashTable* query) {
  const std::string_view key = asset_key(path);
  auto bytes = find_asset(key);
  if (!bytes) {
    set_text(msg, SOUP_STATUS_NOT_FOUND, "未找到");
    return;
  }
  const std::string_view type = mime_type(key);
  const bool document = is_document(key);
  if (document) {
    set_body(msg, SOUP_STATUS_OK, type, inject_script(*bytes, s.bridge));
    // The address carries the token; it must not travel on in a Referer.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Referrer-Policy",
                                 "no-referrer");
  } else {
    set_body(msg, SOUP_STATUS_OK, type, *bytes);
  }
  if (page_credential(s, msg, query, document) == PageCredential::query_token) {
    // Lets the document's own relative requests (style sheet, scripts) through without the
    // token in their addresses; the cookie is not the token and opens nothing else.
    const std::string cookie =
        s.cookie_name + "=" + s.page_cookie + "; Path=/; HttpOnly; SameSite=Strict";
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                cookie.c_str());
  }
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
            gpointer data) {
  Server& s = *static_cast<Server*>(data);
  const std::string_view p = path ? path : "";
  if (p == "/invoke") {
    handle_invoke(s, msg);
  } else {
    handle_page(s, msg, p, query);
  }
}

// The listening socket, accepted here rather than by libsoup: libsoup's own listener stops for
// good at the first failed accept, so a burst of connections past the descriptor limit (EMFILE)
// would leave the server deaf. Accepted connections are handed to libsoup one by one.
struct Listener {
  SoupServer* server = nullptr;
  int fd = -1;
  int spare = -1;   // held open to take and close one connection when descriptors run out
  guint watch = 0;  // the descriptor watch, or the pause after running out of descriptors
  GSocketAddress* local = nullptr;
};

// Room in the queue for a burst; the kernel caps it at its own somaxconn.
constexpr int kBacklog = 512;
// How long the listener rests when descriptors have run out, so that it does not spin.
constexpr guint kBackoffMs = 20;
// Connections taken per wake-up before other sources get their turn.
constexpr int kAcceptsPerWake = 64;

gboolean on_listen(gint fd, GIOCondition, gpointer data);

void watch_listener(Listener& l) { l.watch = g_unix_fd_add(l.fd, G_IO_IN, on_listen, &l); }

gboolean resume_listener(gpointer data) {
  watch_listener(*static_cast<Listener*>(data));
  return G_SOURCE_REMOVE;
}

void hand_to_soup(Listener& l, int conn_fd) {
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(conn_fd, &error);
  if (!socket) {
    g_clear_error(&error);
    ::close(conn_fd);
    return;
  }
  GSocketConnection* conn = g_socket_connection_factory_create_connection(socket);
  GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
  if (!soup_server_accept_iostream(l.server, G_IO_STREAM(conn), l.local, remote, &error)) {
    g_clear_error(&error);
    g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
  }
  if (remote) g_object_unref(remote);
  g_object_unref(conn);
  g_object_unref(socket);
}

gboolean on_listen(gint fd, GIOCondition, gpointer data) {
  Listener& l = *static_cast<Listener*>(data);
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) {
      hand_to_soup(l, c);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
    if (errno == EMFILE || errno == ENFILE) {
      // Out of descriptors: give up the spare to take the waiting connection and close it,
      // so that the queue drains and the client hears a close instead of hanging.
      if (l.spare >= 0) {
        ::close(l.spare);
        const int excess = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (excess >= 0) ::close(excess);
        l.spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
    }
    // This error or any other (ENOBUFS, ENOMEM): rest briefly, then listen again.
    l.watch = g_timeout_add(kBackoffMs, resume_listener, &l);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Listens on 127.0.0.1:port (0 for any free port). Error: the system's reason.
Result<int> listen_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(ErrKind::system_error, {std::strerror(errno)});
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    const int e = errno;
    ::close(fd);
    return Err(ErrKind::system_error, {std::strerror(e)});
  }
  return fd;
}

unsigned bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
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
      if (i + 1 >= args.size()) return Err(ErrKind::port_missing, {});
      value = args[++i];
    } else if (word.starts_with("--port=")) {
      value = word.substr(7);
    } else {
      return Err(ErrKind::unknown_argument, {std::string(word)});
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
      return Err(ErrKind::port_invalid, {std::string(value)});
    }
    options.port = static_cast<std::uint16_t>(port);
  }
  return options;
}

int serve_pages(const ServeOptions& options) {
  auto token = random_token();
  if (!token) return fail_start(token.error());
  auto page_cookie = random_token();
  if (!page_cookie) return fail_start(page_cookie.error());

  // Browser mode owns the data folder for its lifetime. State first: no request can be taken
  // before the server listens, which comes after this.
  const auto data_dir = app::resolve_data_dir();
  auto lock = store::DataFolderLock::acquire(data_dir, store::DataFolderLock::Hold::lifetime);
  if (!lock) return fail_start(lock.error());
  auto state = app::setup_app_state(data_dir);

  SoupServer* server = soup_server_new("server-header", "Veltrane", nullptr);
  auto listening = listen_loopback(options.port);
  if (!listening) {
    g_object_unref(server);
    return fail_start("无法在 127.0.0.1:" + std::to_string(options.port) +
                      " 上监听: " + listening.error());
  }
  const unsigned port = bound_port(*listening);

  Listener listener;
  listener.server = server;
  listener.fd = *listening;
  listener.spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  listener.local = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  g_object_unref(loopback);

  Server s;
  s.state = state.get();
  s.token = std::move(*token);
  s.page_cookie = std::move(*page_cookie);
  s.port = port;
  s.host = "127.0.0.1:" + std::to_string(port);
  s.origin = "http://" + s.host;
  s.cookie_name = "veltrane_page_" + std::to_string(port);
  s.bridge = http_bridge_script(s.token);
  soup_server_add_early_handler(server, nullptr, screen, &s, nullptr);
  soup_server_add_handler(server, nullptr, handle, &s, nullptr);

  watch_listener(listener);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const guint on_int = g_unix_signal_add(SIGINT, quit_loop, loop);
  const guint on_term = g_unix_signal_add(SIGTERM, quit_loop, loop);

  std::printf("%s/?token=%s\n", s.origin.c_str(), s.token.c_str());
  std::fflush(stdout);

  g_main_loop_run(loop);

  g_source_remove(on_int);
  g_source_remove(on_term);
  if (listener.watch) g_source_remove(listener.watch);
  ::close(listener.fd);
  if (listener.spare >= 0) ::close(listener.spare);
  g_object_unref(listener.local);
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
