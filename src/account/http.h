#pragma once
// The HTTP transport of the account client: a fresh libcurl handle per request, JSON in and out,
// and one fixed set of error texts.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/text.h"

namespace vt::account {

struct HttpOptions {
  // Covers the whole request: connecting, sending, waiting and reading the whole body.
  std::chrono::milliseconds timeout{20000};
  // A PEM file of one more trusted certificate authority, added to the system's store. Tests
  // only; the program leaves it empty. Verification itself can never be turned off.
  std::string extra_ca_file;
  // Larger bodies are refused while reading ("读取响应失败：...").
  std::size_t max_body_bytes = 4u << 20;
};

// The texts, with full-width punctuation:
//   "网络请求失败：{}"   the request failed before a response arrived
//   "读取响应失败：{}"   the body could not be read (whatever the status)
//   "服务器返回异常：{}" a 2xx body that is not JSON (body preview)
//   "登录状态已失效，请重新登录（{}）"  post_json only, status 401 or 403 (body preview); its kind
//                                    is ErrKind::session_invalid
//   "服务器返回 HTTP {code reason}：{preview}"  any other status
Result<nlohmann::json> get_json(const std::string& url, const HttpOptions& options = {});
// The body goes as compact JSON with Content-Type application/json.
Result<nlohmann::json> post_json(const std::string& url, const nlohmann::json& body,
                                 const HttpOptions& options = {});

// The first 160 Unicode scalar values of the text, or "<空响应>" for an empty text.
std::string body_preview(std::string_view text);

// "404 Not Found"; "599 <unknown status code>" when the code has no standard phrase.
std::string status_text(long code);

// UTF-8 with every invalid sequence replaced by U+FFFD.
using text::utf8_lossy;

// GET {base}/api/health answers 2xx with a JSON object whose `ok` is true. Never an error.
bool check_server_health(const std::string& base, const HttpOptions& options = {});
// The same check with the reason of a failure: the transport's text, the status, or
// "健康检查未通过：{preview}" for a reply that is not a healthy one.
Status server_health(const std::string& base, const HttpOptions& options = {});

}  // namespace vt::account
