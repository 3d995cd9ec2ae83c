#include "src/shell/window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "base/files.h"
#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "src/shell/assets.h"
#include "src/shell/bridge.h"
#include "src/shell/bridge_loop.h"
#include "src/shell/modes.h"
#include "src/store/folder_lock.h"

namespace vt::shell {

namespace {

// Documents of the app's own origin, the only ones that may load and reach the bridge.
bool own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == kPageOrigin || (u.starts_with(kPageOrigin) && u.size() > kPageOrigin.size() &&
                              u[kPageOrigin.size()] == '/');
}

// The text of a large answer, written to an unnamed file as the command writes it, until the
// page fetches it: the command runs on the loop that feeds the view, so the view cannot take the
// answer while it is written, and the file keeps it out of memory meanwhile.
class AnswerFile {
 public:
  AnswerFile() = default;
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;
  ~AnswerFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Appends a piece, making the file in `dir` at the first one.
  bool write(const std::string& dir, std::string_view piece) {
    if (fd_ < 0) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      fd_ = files::open_unnamed(dir, "answer");
      if (fd_ < 0) return false;
    }
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

constexpr std::string_view kAnswerPath = "/answer/";
// Answers written but not yet fetched that are kept; older ones are dropped (a page that went
// away before fetching its answer).
constexpr std::size_t kKeptAnswers = 4;

struct Window final : PageControl {
  state::AppState* state = nullptr;
  std::map<unsigned, int> answers;  // by number, the files of answers the page is to fetch
  unsigned next_answer = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowHooks hooks;
  bool loaded = false;
  bool asking = false;   // the page is asking whether unsaved edits may go
  bool closing = false;  // the page agreed: the next close goes through

  void run_script(const std::string& body, std::function<void(Result<std::string>)> done) override;

  // Keeps a written answer for the page to fetch; answers its path.
  std::string keep_answer(AnswerFile& file) {
    while (answers.size() >= kKeptAnswers) {
      ::close(answers.begin()->second);
      answers.erase(answers.begin());
    }
    const unsigned n = ++next_answer;
    answers[n] = file.release();
    return std::string(kAnswerPath) + std::to_string(n);
  }
  // The file of answer `path` (once: it is handed over), or -1.
  int take_answer(std::string_view path) {
    const std::string_view number = path.substr(kAnswerPath.size());
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec != std::errc() || end != number.data() + number.size()) return -1;
    const auto it = answers.find(n);
    if (it == answers.end()) return -1;
    const int fd = it->second;
    answers.erase(it);
    return fd;
  }
  ~Window() override {
    for (const auto& [n, fd] : answers) ::close(fd);
  }
};

// Answers a fetch of a kept answer with its file, read from the start as the view takes it.
void serve_answer(Window& w, WebKitURISchemeRequest* request, std::string_view path) {
  const int fd = w.take_answer(path);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) ::close(fd);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "未找到");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, st.st_size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---- pages from the asset table -----------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool own_host = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
  if (uri) g_uri_unref(uri);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (own_host && path.starts_with(kAnswerPath)) {
    return serve_answer(*static_cast<Window*>(data), request, path);
  }
  if (path.empty() || path == "/") path = "/index.html";
  auto bytes = own_host ? find_asset(path) : std::nullopt;

  std::string_view body = bytes ? *bytes : std::string_view("未找到");
  const std::string content_type(bytes ? mime_type(path) : "text/plain; charset=utf-8");
  // The table outlives every request: the stream reads it in place.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, body.size());
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, bytes ? 200 : 404, bytes ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(
      response, content_type.substr(0, content_type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---- the bridge -----------------------------------------------------------------------------

// The page's pending call: the reply and the script context it answers into, released on the
// main loop whether or not an answer ever comes.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const state::CommandResult& result) { reply_text(envelope_text(result)); }
  // A large answer: the page fetches its envelope from `path`.
  void answer_at(const std::string& path) {
    nlohmann::json where = nlohmann::json::object();
    where["ok"] = true;
    where["stream"] = path;
    reply_text(app::answer_text(where));
  }

 private:
  void reply_text(const std::string& envelope) {
    JSCValue* text = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  }
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  Window& w = *static_cast<Window*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // The handler is registered for the whole view; only the app's own documents may use it.
  if (!own_page(webkit_web_view_get_uri(w.view))) {
    pending->answer(Err(ErrKind::access_denied, {}));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    pending->answer(Err(ErrKind::request_malformed, {"应为文本"}));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  auto call = parse_bridge_call(text ? text : "");
  if (text) wipe_request_text(text, std::strlen(text));
  g_free(text);
  if (!call) {
    pending->answer(call.err());
    return TRUE;
  }
  std::string cache;
  {
    std::lock_guard<std::mutex> lock(w.state->store_mutex);
    cache = (w.state->store.data_dir / "cache").string();
  }
  auto file = std::make_shared<AnswerFile>();
  auto stream = std::make_shared<AnswerStream>(
      [file, cache](std::string_view piece) { return file->write(cache, piece); });
  deliver_call(*w.state, std::move(*call),
               on_main_loop([&w, pending, file, stream](state::CommandResult result) {
                 if (!stream->started() || !result) return pending->answer(result);
                 if (!stream->finish())
                   return pending->answer(Err(ErrKind::answer_file_failed, {}));
                 pending->answer_at(w.keep_answer(*file));
               }));
  stream->stop_taking();
  return TRUE;
}

// ---- what the view may load -----------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (own_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing is downloaded: a response the view cannot show is dropped.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Page zoom stays at 100 %: whichever gesture or shortcut changed it, it is set back.
void on_zoom_changed(GObject* view, GParamSpec*, gpointer) {
  auto* v = WEBKIT_WEB_VIEW(view);
  if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Window& w = *static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w.loaded) return;
  w.loaded = true;
  if (w.hooks.page_loaded) w.hooks.page_loaded(w);
}

// ---- window -------------------------------------------------------------------------------

GList* window_icons() {
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    gdk_pixbuf_fill(pixbuf, kIconRgba);
    icons = g_list_append(icons, pixbuf);
  }
  return icons;
}

WebKitWebView* make_view(Window& w) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_asset, &w,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  const std::string bridge = window_bridge_script();
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandler).c_str(), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  return view;
}

struct ScriptCall {
  std::function<void(Result<std::string>)> done;
};

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    std::string text = error ? error->message : "script failed";
    g_clear_error(&error);
    call->done(Err(ErrKind::script_failed, {std::move(text)}));
    return;
  }
  std::string json = "null";
  if (!jsc_value_is_undefined(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    if (text) json = text;
    g_free(text);
  }
  g_object_unref(value);
  call->done(std::move(json));
}

void Window::run_script(const std::string& body, std::function<void(Result<std::string>)> done) {
  auto* call = new ScriptCall{std::move(done)};
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, script_finished, call);
}

// Closing asks the page first: its answer (a promise that its own dialog settles when there are
// unsaved edits) is true to close, false to stay. A page that cannot answer does not keep the
// window open.
constexpr const char* kAskClose =
    "return typeof veltraneCloseRequest === 'function' ? await veltraneCloseRequest() : true;";

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Window& w = *static_cast<Window*>(data);
  if (w.closing || !w.loaded) return FALSE;
  if (w.asking) return TRUE;
  w.asking = true;
  w.run_script(kAskClose, [&w](Result<std::string> answer) {
    w.asking = false;
    if (answer && *answer == "false") return;
    w.closing = true;
    gtk_window_close(GTK_WINDOW(w.window));
  });
  return TRUE;
}

// The work area of the monitor the window opens on (the primary one, else the first); the
// minimum size when the display names no monitor.
WindowSize work_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {kWindowMinWidth, kWindowMinHeight};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return {kWindowMinWidth, kWindowMinHeight};
  return {area.width, area.height};
}

int fit_side(int work, int least) {
  const int share = static_cast<int>(work * kWindowWorkShare + 0.5);
  return std::min(work, std::max(share, least));
}

}  // namespace

WindowSize first_window_size(WindowSize work) {
  return {fit_side(work.width, kWindowMinWidth), fit_side(work.height, kWindowMinHeight)};
}

WindowSize min_window_size(WindowSize work) {
  return {std::min(work.width, kWindowMinWidth), std::min(work.height, kWindowMinHeight)};
}

int open_main_window(const WindowHooks& hooks) {
  g_set_prgname("veltrane");
  g_set_application_name("Veltrane");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail_start(display && *display ? std::string("无法打开显示 ") + display
                                          : std::string("无法打开显示（未设置 DISPLAY）"));
  }

  // The window owns the data folder for its lifetime; the state is loaded once it is ours, and
  // exists before the page can send its first call: the page loads from the loop.
  const auto data_dir = app::resolve_data_dir();
  auto lock = store::DataFolderLock::acquire(data_dir, store::DataFolderLock::Hold::lifetime);
  if (!lock) return fail_start(lock.error());
  auto state = app::setup_app_state(data_dir);

  Window w;
  w.state = state.get();
  w.hooks = hooks;

  GList* icons = window_icons();
  gtk_window_set_default_icon_list(icons);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_widget_set_name(w.window, std::string(kWindowLabel).c_str());
  gtk_window_set_role(window, std::string(kWindowLabel).c_str());
  gtk_window_set_title(window, std::string(kWindowTitle).c_str());
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  const WindowSize work = work_area();
  const WindowSize first = first_window_size(work);
  const WindowSize least = min_window_size(work);
  gtk_window_set_default_size(window, first.width, first.height);
  GdkGeometry hints{};
  hints.min_width = least.width;
  hints.min_height = least.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);

  w.view = make_view(w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show_all(w.window);
  gtk_window_present(window);
  webkit_web_view_load_uri(w.view, std::string(kEntryPage).c_str());

  gtk_main();
  return 0;
}

int run_window() { return open_main_window(); }

}  // namespace vt::shell
