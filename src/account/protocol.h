#pragma once
// Constants of the account protocol, shared with the account server. The labels, the iteration
// count and the built-in addresses are settings of the build; the numbers below are fixed.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vt::account {

inline constexpr std::string_view kAccountLabel = VT_ACCOUNT_LABEL;
inline constexpr std::string_view kRegistrationLabel = VT_REGISTRATION_LABEL;
inline constexpr std::string_view kKeystreamLabel = VT_KEYSTREAM_LABEL;
inline constexpr std::string_view kTagLabel = VT_TAG_LABEL;
inline constexpr std::uint32_t kKdfIterations = VT_KDF_ITERATIONS;
inline constexpr std::string_view kDefaultServerUrl = VT_DEFAULT_SERVER_URL;
inline constexpr std::string_view kFallbackServerUrl = VT_FALLBACK_SERVER_URL;

inline constexpr std::uint64_t kSliceSeconds = 60;
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::uint8_t kEnvelopeVersion = 1;

// The server's one answer to every refused credential: an unknown account, a wrong password, a
// wrong or used captcha, a token it does not know, whatever the operation.
inline constexpr std::string_view kRefusedText = "邮箱、密码或验证码错误";

// The application version that sign-in reports to the server.
inline constexpr std::string_view kAppVersion = "1.0.1";

}  // namespace vt::account
