#pragma once
// The enveloped remote call: one POST of an Envelope to /api/rpc, whose reply is an Envelope
// sealed with a slot key of the same account key.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/account/secret.h"
#include "src/account/server_choice.h"

namespace vt::account {

// Seals `payload` under the slot key of the current minute and opens the reply with the slot
// keys of the reply's minute, the one before and the one after. The account key is derived by
// the caller from the address and the password (the session keeps only the key). A reply whose
// nonce equals the request's is a reflected request and answers "认证失败".
Result<nlohmann::json> call_rpc(AccountContext& ctx, const nlohmann::json& payload,
                                std::string_view server, std::string_view email,
                                const SecretKey& account_key);

// A refusal in the account server's own words, as an error: its one answer to a refused
// credential (kRefusedText) is credentials_refused, any other text is server_refused. Every
// refusal the server sends enters through here, so that callers act on the kind.
Err server_refusal(std::string text);

// Classifies and opens a reply (the steps after the POST), for the call above and its tests.
Result<nlohmann::json> open_rpc_reply(const nlohmann::json& reply, std::string_view email,
                                      const SecretKey& account_key,
                                      const std::string& request_nonce);

}  // namespace vt::account
