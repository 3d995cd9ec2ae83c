#pragma once
// Registration as the page does it: a captcha fetched first, then solved.

#include <string>
#include <string_view>

#include "src/account/registration.h"
#include "tests/integration/account_standin.h"

namespace vt::account {

// Registers with a captcha freshly fetched from `url`, solved with the stand-in's fixed `code`.
inline Result<nlohmann::json> register_solved(AccountContext& ctx, const std::string& url,
                                              std::string_view email, std::string_view password,
                                              std::string_view name,
                                              const std::string& code = vt::testing::kTestCaptcha) {
  AccountContext fresh = ctx;
  VT_TRY(nlohmann::json c, fetch_captcha(fresh, url));
  return register_account(ctx, url, email, password, name, c["id"].get<std::string>(), code);
}

}  // namespace vt::account
