// Envelope and reply decoding on any JSON text: the envelope readers (object, array, text with
// duplicate keys refused), the remote call's reply rules with the fixture account's key, the
// sealed-box opening, the captcha reply and the server key decoding. What an envelope reader
// accepts writes and reads back to the same envelope.

#include "fuzz/account_fixture.h"
#include "fuzz/fuzz.h"
#include "src/account/rpc.h"

namespace {

bool same(const vt::account::Envelope& a, const vt::account::Envelope& b) {
  return a.v == b.v && a.u == b.u && a.ts == b.ts && a.n == b.n && a.d == b.d && a.t == b.t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vt;
  static const account::SecretKey key = fuzz::account_key();
  std::string_view text = fuzz::text_of(data, size);
  if (size <= 200) (void)account::decode_p256_point(text);
  auto from_text = account::envelope_from_text(text);
  auto value = json::parse(text);
  fuzz::require(!from_text.ok() || value.ok(), "an envelope was read from text that is not JSON");
  if (!value.ok()) return 0;
  auto from_json = account::envelope_from_json(*value);
  if (from_text.ok()) {
    fuzz::require(from_json.ok() && same(*from_text, *from_json),
                  "the text and the value read as different envelopes");
  }
  if (from_json.ok()) {
    auto again = account::envelope_from_json(account::envelope_to_json(*from_json));
    fuzz::require(again.ok() && same(*again, *from_json), "an envelope does not read back");
    auto opened = account::open_sealed(key, from_json->n, from_json->d, from_json->t);
    (void)opened;
  }
  auto reply = account::open_rpc_reply(*value, fuzz::kEmail, key, std::string(32, '0'));
  if (reply.ok()) (void)json::write_compact(*reply);
  if (value->is_object()) {
    nlohmann::json captcha = account::captcha_from_reply(*value);
    fuzz::require(captcha["png_base64"].is_string(), "png_base64 is not a string");
  }
  return 0;
}
