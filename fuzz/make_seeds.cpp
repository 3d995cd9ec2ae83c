// Writes the seeds that need the build's own protocol or stream writer: sealed envelopes and
// sealed requests of the fixture account, and GDSII streams of the layout fixture.
//
//   fuzz_make_seeds CORPUS_DIR LAYOUT_JSON

#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/files.h"
#include "eda/layout/gds.h"
#include "eda/layout/layout.h"
#include "fuzz/account_fixture.h"

namespace {

using namespace vt;
using Json = nlohmann::json;

void put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// A raw request for fuzz_standin: the first byte is the size of the pieces it is fed in.
std::string request(char piece, const std::string& method, const std::string& path,
                    const std::string& body = "") {
  std::string r(1, piece);
  r += method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (method == "POST") {
    r +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return r + "\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_make_seeds CORPUS_DIR LAYOUT_JSON\n";
    return 2;
  }
  const std::filesystem::path corpus = argv[1];

  // Replies as the remote call receives them.
  const auto env_dir = corpus / "fuzz_envelope";
  Json reply = fuzz::sealed_envelope({{"ok", true}, {"token", "t0"}, {"user", {{"role", "user"}}}});
  put(env_dir, "sealed-object.json", json::write_compact(reply));
  put(env_dir, "sealed-array.json",
      json::write_compact(
          Json::array({reply["v"], reply["u"], reply["ts"], reply["n"], reply["d"], reply["t"]})));
  put(env_dir, "plain-error.json", R"({"error":"登录已失效","relogin":true})");
  put(env_dir, "captcha.json",
      R"({"ok":true,"id":"c1","image":"data:image/png;base64,iVBORw0KGgo=","expires_at":1})");

  // Requests the stand-in serves.
  const auto req_dir = corpus / "fuzz_standin";
  put(req_dir, "health", request('\x40', "GET", "/api/health"));
  put(req_dir, "captcha", request('\x03', "GET", "/api/captcha?x=1"));
  put(req_dir, "pubkey", request('\xff', "GET", "/api/pubkey"));
  put(req_dir, "bootstrap",
      request('\x10', "POST", "/api/bootstrap", R"({"d":"00","n":"00","pubkey":"04","t":"00"})"));
  put(req_dir, "login",
      request('\x20', "POST", "/api/rpc",
              json::write_compact(fuzz::sealed_envelope({{"captcha_id", "x"},
                                                         {"captcha_text", "1234"},
                                                         {"op", "login"},
                                                         {"version", "1.0.1"}}))));
  put(req_dir, "profile",
      request('\x07', "POST", "/api/rpc",
              json::write_compact(fuzz::sealed_envelope({{"op", "profile"}, {"token", "t0"}}))));
  put(req_dir, "change-password",
      request('\x50', "POST", "/api/rpc",
              json::write_compact(fuzz::sealed_envelope(
                  {{"new_password", "n3w pass"}, {"op", "change_password"}, {"token", "t0"}}))));

  // Streams of our own writer, one per layer map.
  auto text = files::read_file(argv[2]);
  auto doc = text.ok() ? json::parse(*text) : Result<Json>(Err("unreadable"));
  auto lay = doc.ok() ? layout::layout_from_json(*doc) : Result<layout::Layout>(Err("bad"));
  if (!lay.ok()) {
    std::cerr << "cannot read the layout " << argv[2] << "\n";
    return 1;
  }
  for (const char* profile : {"virtuoso", "synopsys", "aether"}) {
    auto stream = layout::write_gds(*lay, "", "LIB", profile);
    if (stream.ok()) put(corpus / "fuzz_gds", std::string(profile) + ".gds", *stream);
  }
  return 0;
}
