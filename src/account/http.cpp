/*
 * Sends one HTTP request per call and reduces the outcome to a JSON value or a classified error.
 * get_json and post_json run perform, which drives the libcurl transfer and returns status and
 * text, and then finish, which judges the two. server_health also uses perform but judges the
 * reply by its own rules. During a transfer libcurl calls back into on_body, which fills an
 * Exchange living on perform's stack. The one piece of process-wide state is libcurl's
 * initialisation.
 */
#include "src/account/http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "base/json.h"

namespace vt::account {
namespace {

// Threads that make their first request at the same moment wait here until a single initialisation
// is done, which has to precede the creation of handles.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reaches on_body through libcurl's untyped user pointer. The too_large flag is needed because
// libcurl reports the callback's refusal as a plain write error, which would not tell the user
// that the cap was the cause.
struct Exchange {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
};

// Called for one chunk after another as the body arrives. The test comes before the append, so the
// stored body stays within the cap: with a cap of 10 and 8 bytes held, a chunk of 2 is taken and a
// chunk of 3 ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (ex->body.size() + n > ex->cap) {
    ex->too_large = true;
    return 0;  // aborts the transfer with a write error
  }
  ex->body.append(data, n);
  return n;
}

// Adds the test authority to the verifying store that libcurl built from the system's bundle.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path->c_str(), "r"), &std::fclose);
  if (!f) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  bool any = false;
  // The file may hold several certificates; the loop ends at the first read that yields none.
  while (X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    // The store takes a reference of its own, so ours is released here.
    X509_free(cert);
    any = true;
  }
  // A file without a single readable certificate fails the connection instead of silently falling
  // back to the system's bundle.
  return any ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct Response {
  long status = 0;
  std::string text;  // the body as UTF-8 text
};

// Sends one request on a handle of its own. Errors are the transport and body-read texts.
Result<Response> perform(const std::string& url, const std::string* post_body,
                         const HttpOptions& options) {
  global_init();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Err(ErrKind::http_client_failed, {});
  CURL* h = curl.get();
  // libcurl writes its detailed message here during the transfer. Starting at zero lets the code
  // below tell "no message" from a real one.
  char error[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  ex.cap = options.max_body_bytes;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as an ordinary response, so a 302 reaches the caller as an HTTP status
  // error and the request body is not sent on to another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name; VERIFYPEER alone checks just the
  // chain.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Loopback never goes through a proxy from the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (!options.extra_ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    // libcurl keeps this pointer, so the options must stay alive until the transfer ends;
    // perform's caller holds them.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &options.extra_ca_file);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  // No headers of our own beyond a POST's Content-Type.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, &curl_slist_free_all);
  // A name with nothing after the colon removes a header libcurl would add itself. Dropping
  // "Expect:" for a POST also avoids waiting for a 100 Continue before the body is sent.
  curl_slist* list = curl_slist_append(nullptr, "Accept:");
  if (post_body) {
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  // libcurl does not copy the list, so its owner has to live past curl_easy_perform.
  headers.reset(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Read before the result code is examined, because the status also decides which kind of failure
  // is reported.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    // The most specific reason wins: our own cap, then libcurl's detailed message, then the
    // general text for the code.
    std::string why = ex.too_large ? "响应超过 " + std::to_string(ex.cap) + " 字节"
                      : error[0]   ? std::string(error)
                                   : std::string(curl_easy_strerror(rc));
    // A status means the response headers had arrived: the failure was in reading the body.
    if (status != 0) return Err(ErrKind::response_read_failed, {why});
    return Err(ErrKind::request_failed, {why});
  }
  return Response{status, utf8_lossy(ex.body)};
}

Result<nlohmann::json> finish(const Response& r, bool is_post) {
  if (r.status >= 200 && r.status <= 299) {
    auto v = json::parse(r.text);
    if (!v) return Err(ErrKind::server_answer_odd, {body_preview(r.text)});
    return std::move(v).value();
  }
  // Applies to POST alone; a 401 answering a GET falls through to the general status error below.
  if (is_post && (r.status == 401 || r.status == 403)) {
    return Err(ErrKind::session_invalid, {body_preview(r.text)});
  }
  return Err(ErrKind::server_http_status, {status_text(r.status), body_preview(r.text)});
}

}  // namespace

std::string body_preview(std::string_view text) {
  std::size_t i = 0;
  int count = 0;
  // The text is valid UTF-8 here (utf8_lossy ran first), so lead bytes mark the scalars.
  while (i < text.size() && count < 160) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence: 0xE4 lies below 0xF0, so it starts three
    // bytes. A preview of 160 such characters is therefore 480 bytes long.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i += len;
    ++count;
  }
  if (i > text.size()) i = text.size();
  if (i == 0) return "<空响应>";
  return std::string(text.substr(0, i));
}

std::string status_text(long code) {
  struct Phrase {
    long code;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& p : kPhrases) {
    if (p.code == code) return std::to_string(code) + " " + p.text;
  }
  return std::to_string(code) + " <unknown status code>";
}

Result<nlohmann::json> get_json(const std::string& url, const HttpOptions& options) {
  VT_TRY(auto r, perform(url, nullptr, options));
  return finish(r, false);
}

Result<nlohmann::json> post_json(const std::string& url, const nlohmann::json& body,
                                 const HttpOptions& options) {
  // Held in a local because libcurl reads the POST body in place, without copying it, while
  // perform runs.
  std::string text = json::write_compact(body);
  VT_TRY(auto r, perform(url, &text, options));
  return finish(r, true);
}

// Does not go through finish: here a 2xx body that is not JSON counts as a failed health check,
// not as an odd server answer.
Status server_health(const std::string& base, const HttpOptions& options) {
  VT_TRY(auto r, perform(base + "/api/health", nullptr, options));
  if (r.status < 200 || r.status > 299) {
    return Err(ErrKind::server_http_status, {status_text(r.status), body_preview(r.text)});
  }
  auto v = json::parse(r.text);
  // The order matters, since each test makes the next one valid. A body of [] or {"ok":1} ends as
  // false instead of throwing on a wrong type.
  const bool ok =
      v && v->is_object() && v->contains("ok") && (*v)["ok"].is_boolean() && (*v)["ok"].get<bool>();
  if (!ok) return Err(ErrKind::health_check_failed, {body_preview(r.text)});
  return ok_status();
}

// Drops the reason, so an unreachable server and an unhealthy one both give false.
bool check_server_health(const std::string& base, const HttpOptions& options) {
  return static_cast<bool>(server_health(base, options));
}

}  // namespace vt::account
