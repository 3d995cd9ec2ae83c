#include "src/shell/bridge.h"

#include <string.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace vt::shell {

namespace {

// Shared by both bridges: the request text, the unwrapping of the envelope, and the rule that
// every rejection is a plain string, as the pages' command wrapper expects, except an error of a
// kind: an Error whose `kind` and `args` are the answer's and whose text is the same string.
constexpr std::string_view kCommonPrelude = R"JS(
  'use strict';
  if (window.__VELTRANE_IPC__) return;
  function errorText(e) {
    return String(e && typeof e === 'object' && 'message' in e ? e.message : e);
  }
  function requestText(cmd, args) {
    try {
      return JSON.stringify({cmd: String(cmd), args: args === undefined ? {} : args});
    } catch (e) {
      throw errorText(e);
    }
  }
  function unwrap(reply) {
    var isObject = reply && typeof reply === 'object';
    if (isObject && reply.ok === true) return reply.value;
    var text = String(isObject && 'error' in reply ? reply.error : reply);
    if (!isObject || typeof reply.kind !== 'string') throw text;
    var e = new Error(text);
    e.kind = reply.kind;
    e.args = Array.isArray(reply.args) ? reply.args.map(String) : [];
    e.toString = function () { return text; };
    throw e;
  }
  function define(invoke) {
    Object.defineProperty(window, '__VELTRANE_IPC__', {
      value: Object.freeze({invoke: invoke}),
      writable: false,
      enumerable: false,
      configurable: false
    });
  }
)JS";

constexpr std::string_view kWindowBody = R"JS(
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.veltrane;
  if (!handler) return;
  define(async function invoke(cmd, args) {
    var request = requestText(cmd, args);
    var reply;
    try {
      reply = JSON.parse(await handler.postMessage(request));
      // A large answer is fetched whole from where the window wrote it.
      if (reply && reply.ok === true && typeof reply.stream === 'string') {
        var response = await fetch(reply.stream, {cache: 'no-store'});
        reply = JSON.parse(await response.text());
      }
    } catch (e) {
      throw errorText(e);
    }
    return unwrap(reply);
  });
)JS";

constexpr std::string_view kHttpBody = R"JS(
  define(async function invoke(cmd, args) {
    var request = requestText(cmd, args);
    var reply;
    try {
      var response = await fetch('/invoke', {
        method: 'POST',
        headers: {'Content-Type': 'application/json', 'X-Veltrane-Token': token},
        body: request,
        cache: 'no-store',
        credentials: 'omit'
      });
      reply = JSON.parse(await response.text());
    } catch (e) {
      throw '无法连接 Veltrane 服务: ' + errorText(e);
    }
    return unwrap(reply);
  });
)JS";

// Offset just past the opening tag `<name ...>`, or npos. `<header>` does not open `<head>`.
std::size_t after_open_tag(std::string_view html, std::string_view name) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (at + 1 + name.size() > html.size()) break;
    if (!text::equals_ascii_ci(html.substr(at + 1, name.size()), name)) continue;
    const std::size_t next = at + 1 + name.size();
    if (next < html.size()) {
      const char c = html[next];
      if (c != '>' && c != '/' && !std::isspace(static_cast<unsigned char>(c))) continue;
    }
    const std::size_t close = html.find('>', next);
    return close == std::string_view::npos ? std::string_view::npos : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string window_bridge_script() {
  std::string s = "(function () {";
  s += kCommonPrelude;
  s += kWindowBody;
  s += "})();\n";
  return s;
}

std::string http_bridge_script(std::string_view token) {
  std::string s = "(function () {";
  s += kCommonPrelude;
  s += "  var token = '";
  s += token;
  s += "';\n";
  s += kHttpBody;
  s += "})();\n";
  return s;
}

std::string inject_script(std::string_view html, std::string_view script) {
  std::size_t at = after_open_tag(html, "head");
  if (at == std::string_view::npos) at = after_open_tag(html, "html");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + script.size() + 20);
  out.append(html.substr(0, at));
  out += "<script>";
  out.append(script);
  out += "</script>";
  out.append(html.substr(at));
  return out;
}

namespace {

// From this size on, a text argument is decoded inside the body instead of into a copy.
constexpr std::size_t kInPlaceText = 1 << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> hex4(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// Decodes the checked JSON string text at p[0..n) (quotes included) into p itself, which the
// decoded form never outgrows; with `write` false only checks that it can. Answers the decoded
// length, or nothing for a form left to the ordinary parser (a lone surrogate).
std::optional<std::size_t> unescape_in_place(char* p, std::size_t n, bool write) {
  std::size_t w = 0;
  char sink[4];
  auto out = [&](char c) {
    if (write) {
      p[w] = c;
    } else {
      sink[w & 3] = c;
    }
    ++w;
  };
  for (std::size_t r = 1; r + 1 < n;) {
    if (p[r] != '\\') {
      out(p[r++]);
      continue;
    }
    const char e = p[r + 1];
    r += 2;
    if (e != 'u') {
      static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      const std::size_t at = kFrom.find(e);
      if (at == std::string_view::npos) return std::nullopt;
      out(kTo[at]);
      continue;
    }
    if (r + 4 > n) return std::nullopt;
    auto cp = hex4(p + r);
    if (!cp) return std::nullopt;
    r += 4;
    if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
      if (r + 6 > n || p[r] != '\\' || p[r + 1] != 'u') return std::nullopt;
      auto low = hex4(p + r + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      r += 6;
      *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (*cp < 0x80) {
      out(static_cast<char>(*cp));
    } else if (*cp < 0x800) {
      out(static_cast<char>(0xC0 | (*cp >> 6)));
      out(static_cast<char>(0x80 | (*cp & 0x3F)));
    } else if (*cp < 0x10000) {
      out(static_cast<char>(0xE0 | (*cp >> 12)));
      out(static_cast<char>(0x80 | ((*cp >> 6) & 0x3F)));
      out(static_cast<char>(0x80 | (*cp & 0x3F)));
    } else {
      out(static_cast<char>(0xF0 | (*cp >> 18)));
      out(static_cast<char>(0x80 | ((*cp >> 12) & 0x3F)));
      out(static_cast<char>(0x80 | ((*cp >> 6) & 0x3F)));
      out(static_cast<char>(0x80 | (*cp & 0x3F)));
    }
  }
  (void)sink;
  return w;
}

// The arguments of a command whose largest text argument is decoded where it lies in `body`,
// which then becomes that text: a large text costs no second copy. Nothing when the ordinary
// parse should run (small texts, another form, an error it will report).
std::optional<nlohmann::json> args_in_place(std::string& body, std::string_view args,
                                            std::string_view cmd) {
  std::vector<std::string_view> keys;
  for (const app::Command& c : app::command_table()) {
    if (c.name != cmd) continue;
    for (const app::Param& p : c.params) {
      if (p.kind == app::Kind::text) keys.push_back(p.key);
    }
  }
  if (keys.empty()) return std::nullopt;
  auto kept = json::parse_keeping_text(args, keys);
  if (!kept || !kept->value.is_object() || kept->texts.empty()) return std::nullopt;
  std::size_t big = 0;
  for (std::size_t i = 1; i < kept->texts.size(); ++i) {
    if (kept->texts[i].second.size() > kept->texts[big].second.size()) big = i;
  }
  const std::string_view text = kept->texts[big].second;
  if (text.size() < kInPlaceText || text.front() != '"') return std::nullopt;
  nlohmann::json value = std::move(kept->value);
  for (std::size_t i = 0; i < kept->texts.size(); ++i) {
    if (i == big) continue;
    auto v = json::parse(kept->texts[i].second);
    if (!v) return std::nullopt;
    value[kept->texts[i].first] = std::move(*v);
  }
  // Decoded last: it overwrites the rest of the body.
  const std::size_t at = static_cast<std::size_t>(text.data() - body.data());
  if (!unescape_in_place(body.data() + at, text.size(), false)) return std::nullopt;
  auto size = unescape_in_place(body.data() + at, text.size(), true);
  std::memmove(body.data(), body.data() + at, *size);
  body.resize(*size);
  value[kept->texts[big].first] = nlohmann::json(std::move(body));
  return value;
}

// `owner`, when given, holds `body`: the documents then stay text where they lie in it.
Result<BridgeCall> parse_call(std::string_view body, std::shared_ptr<const std::string> owner) {
  // The arguments are first only checked, so that a command's documents can stay text.
  auto parsed = json::parse_keeping_text(body, {"args"});
  if (!parsed) return Err(ErrKind::request_malformed, {parsed.error()});
  if (!parsed->value.is_object()) return Err(ErrKind::request_malformed, {"应为 JSON 对象"});
  auto cmd = parsed->value.find("cmd");
  if (cmd == parsed->value.end() || !cmd->is_string())
    return Err(ErrKind::request_malformed, {"缺少文本 cmd"});
  BridgeCall call;
  call.cmd = cmd->get<std::string>();
  if (parsed->texts.empty()) {
    call.args = nlohmann::json::object();
    return call;
  }
  const std::string_view args = parsed->texts.front().second;
  const auto keys = app::document_keys(call.cmd);
  if (keys.empty()) {
    if (owner && owner.use_count() == 1 && args.size() >= kInPlaceText) {
      // The body is this call's alone: its largest text may become the argument itself.
      auto& whole = const_cast<std::string&>(*owner);
      if (auto value = args_in_place(whole, args, call.cmd)) {
        call.args = std::move(*value);
        return call;
      }
    }
    auto value = json::parse(args);
    if (!value) return Err(ErrKind::request_malformed, {value.error()});
    call.args = std::move(*value);
    return call;
  }
  std::shared_ptr<const std::string> text = std::move(owner);
  std::string_view view = args;
  if (!text) {
    text = std::make_shared<const std::string>(args);
    view = *text;
  }
  auto kept = json::parse_keeping_text(view, keys);
  if (!kept) return Err(ErrKind::request_malformed, {kept.error()});
  call.args = std::move(kept->value);
  call.texts = std::move(kept->texts);
  call.args_text = std::move(text);
  return call;
}

}  // namespace

Result<BridgeCall> parse_bridge_call(std::string_view body) { return parse_call(body, nullptr); }

Result<BridgeCall> parse_bridge_call(std::shared_ptr<const std::string> body) {
  const std::string_view text = *body;
  return parse_call(text, std::move(body));
}

void wipe_request_text(char* data, std::size_t size) {
  if (data && size > 0) explicit_bzero(data, size);
}

std::string envelope_text(const state::CommandResult& result) {
  if (result && json::is_verbatim(*result)) {
    // Keys in byte order; the answer's text is put in as it stands rather than copied twice.
    const std::string_view value = json::verbatim_text(*result);
    std::string out;
    out.reserve(value.size() + 21);
    out += "{\"ok\":true,\"value\":";
    out += value;
    out += '}';
    return out;
  }
  nlohmann::json envelope = nlohmann::json::object();
  if (result) {
    envelope["ok"] = true;
    envelope["value"] = *result;
  } else {
    envelope["ok"] = false;
    envelope["error"] = result.error();
    // Only a kind the pages act on is named, so that every other error answer keeps its bytes.
    if (const Err& e = result.err(); err_kind_row(e.kind).carried) {
      envelope["kind"] = err_kind_row(e.kind).name;
      envelope["args"] = e.args;
    }
  }
  return app::answer_text(envelope);
}

namespace {
constexpr std::string_view kEnvelopeHead = "{\"ok\":true,\"value\":";
}  // namespace

bool AnswerStream::Pieces::put(std::string_view piece) {
  if (failed_) return false;
  if (!head_) {
    head_ = true;
    if (!write_(kEnvelopeHead)) failed_ = true;
  }
  if (!failed_ && !piece.empty() && !write_(piece)) failed_ = true;
  return !failed_;
}

std::streamsize AnswerStream::Pieces::xsputn(const char* s, std::streamsize n) {
  return put(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
}

AnswerStream::Pieces::int_type AnswerStream::Pieces::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char one = traits_type::to_char_type(c);
  return put(std::string_view(&one, 1)) ? c : traits_type::eof();
}

AnswerStream::AnswerStream(Write write) : pieces_(std::move(write)), out_(&pieces_) {
  sink_.emplace(out_);
}

void AnswerStream::stop_taking() {
  started_ = started();
  sink_.reset();
}

bool AnswerStream::finish() { return pieces_.put("}") && !pieces_.failed(); }

void deliver_call(state::AppState& state, BridgeCall call, app::Responder respond) {
  if (call.args_text) {
    // The kept texts point into args_text, which lives until the call is answered.
    app::Responder keep_text = [text = call.args_text, respond](state::CommandResult r) {
      respond(std::move(r));
    };
    if (app::dispatch_command(state, call.cmd, std::move(call.args), std::move(call.texts),
                              std::move(keep_text))) {
      return;
    }
  } else if (app::dispatch_command(state, call.cmd, std::move(call.args), respond)) {
    return;
  }
  respond(Err(ErrKind::command_not_found, {call.cmd}));
}

}  // namespace vt::shell
