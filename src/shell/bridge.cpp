#include "src/shell/bridge.h"

#include <string.h>

#include <cctype>
#include <memory>
#include <utility>

#include "base/json.h"
#include "base/text.h"

namespace vt::shell {

namespace {

// Shared by both bridges: the request text, the unwrapping of the envelope, and the rule that
// every rejection is a plain string, as the pages' command wrapper expects.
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
    if (reply && typeof reply === 'object' && reply.ok === true) return reply.value;
    throw String(reply && typeof reply === 'object' && 'error' in reply ? reply.error : reply);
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

// `owner`, when given, holds `body`: the documents then stay text where they lie in it.
Result<BridgeCall> parse_call(std::string_view body, std::shared_ptr<const std::string> owner) {
  // The arguments are first only checked, so that a command's documents can stay text.
  auto parsed = json::parse_keeping_text(body, {"args"});
  if (!parsed) return Err("请求格式错误: " + parsed.error());
  if (!parsed->value.is_object()) return Err("请求格式错误: 应为 JSON 对象");
  auto cmd = parsed->value.find("cmd");
  if (cmd == parsed->value.end() || !cmd->is_string()) return Err("请求格式错误: 缺少文本 cmd");
  BridgeCall call;
  call.cmd = cmd->get<std::string>();
  if (parsed->texts.empty()) {
    call.args = nlohmann::json::object();
    return call;
  }
  const std::string_view args = parsed->texts.front().second;
  const auto keys = app::document_keys(call.cmd);
  if (keys.empty()) {
    auto value = json::parse(args);
    if (!value) return Err("请求格式错误: " + value.error());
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
  if (!kept) return Err("请求格式错误: " + kept.error());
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

std::string envelope_text(const app::CommandResult& result) {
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
  }
  return app::answer_text(envelope);
}

void deliver_call(app::AppState& state, BridgeCall call, app::Responder respond) {
  if (call.args_text) {
    // The kept texts point into args_text, which lives until the call is answered.
    app::Responder keep_text = [text = call.args_text, respond](app::CommandResult r) {
      respond(std::move(r));
    };
    if (app::dispatch_command(state, call.cmd, std::move(call.args), std::move(call.texts),
                              std::move(keep_text))) {
      return;
    }
  } else if (app::dispatch_command(state, call.cmd, std::move(call.args), respond)) {
    return;
  }
  respond(Err("Command " + call.cmd + " not found"));
}

}  // namespace vt::shell
