#pragma once
// The one bridge between the pages and the core: the script that defines
// window.__VELTRANE_IPC__.invoke(command, args) -> Promise in each front end, and the call path
// from a bridge request to the dispatcher and back.
//
// The promise resolves to the command's answer and rejects with the error text as a plain
// string, or, for an error of a kind, with an Error whose message (and string) is that text and
// whose `kind` and `args` are the error's. Both front ends carry the answer as an envelope
// {"ok": true, "value": ...} or {"ok": false, "error": "..."} (with "kind" and "args" added only
// for an error of a kind) that the script unwraps.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "src/app/dispatcher.h"

namespace vt::shell {

// Name of the WebKit script message handler the window's bridge posts to.
inline constexpr std::string_view kMessageHandler = "veltrane";
// Header that carries the per-launch token of browser mode.
inline constexpr std::string_view kTokenHeader = "X-Veltrane-Token";

// Bridge of the window: posts {"cmd","args"} as JSON text to the script message handler and
// reads the envelope text it replies with.
std::string window_bridge_script();

// Bridge of browser mode: POSTs {"cmd","args"} to /invoke on the page's own origin with
// `token` in the token header. `token` must be plain ASCII letters and digits.
std::string http_bridge_script(std::string_view token);

// The document with `script` inserted as an inline script element before anything the document
// runs: right after the opening <head> tag, else after <html>, else at the very start.
std::string inject_script(std::string_view html, std::string_view script);

struct BridgeCall {
  std::string cmd;
  nlohmann::json args;  // {} when the request has none
  // The command's document arguments kept as text (app::document_keys), pointing into
  // args_text, which the call owns until it is answered; empty otherwise.
  state::ArgTexts texts = {};
  std::shared_ptr<const std::string> args_text = nullptr;
};

// A bridge request body: a JSON object with a string "cmd" and any "args". Errors are texts for
// the caller ("请求格式错误: ..."). The documents of the named command stay text.
Result<BridgeCall> parse_bridge_call(std::string_view body);
// The same for a body held by `body`: the documents are kept where they lie in it (no copy), and
// the call holds the body until it is answered.
Result<BridgeCall> parse_bridge_call(std::shared_ptr<const std::string> body);

// Overwrites a request's text once it has been parsed: the arguments may hold a password.
void wipe_request_text(char* data, std::size_t size);

// The envelope of an answer as compact JSON text (keys in byte order, non-finite numbers null).
std::string envelope_text(const state::CommandResult& result);

// The envelope of a large verbatim answer, written out piece by piece while the command writes
// the answer (json::VerbatimSink) instead of held whole: the envelope's head before the first
// piece, its tail once the command has answered. Answers that never pass a chunk are left to the
// command's value. The stream takes the first such answer while it takes answers at all; only
// synchronous commands write answers that large, so make it just around one call's dispatch.
class AnswerStream {
 public:
  // `write` takes each piece in order and answers false once it takes no more; the rest of the
  // answer is then dropped.
  using Write = std::function<bool(std::string_view)>;
  explicit AnswerStream(Write write);
  AnswerStream(const AnswerStream&) = delete;
  AnswerStream& operator=(const AnswerStream&) = delete;

  // No answer passes through after this; one already started goes on to its end.
  void stop_taking();
  // The answer went out through the stream (the command's value is then empty).
  bool started() const { return started_ || (sink_ && sink_->written()); }
  // Writes the envelope's tail; false when any piece was refused.
  bool finish();

 private:
  class Pieces : public std::streambuf {
   public:
    explicit Pieces(Write write) : write_(std::move(write)) {}
    bool failed() const { return failed_; }
    bool put(std::string_view piece);

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    Write write_;
    bool head_ = false;
    bool failed_ = false;
  };
  Pieces pieces_;
  std::ostream out_;
  std::optional<json::VerbatimSink> sink_;
  bool started_ = false;
};

// Hands the call to the dispatcher; a name that is no command is answered here with
// "Command {} not found". `respond` is called exactly once, possibly from a worker thread.
void deliver_call(state::AppState& state, BridgeCall call, app::Responder respond);

}  // namespace vt::shell
