#pragma once
// A small PNG picture of a captcha code (digits), as Base64.

#include <string>

namespace vt::standin {

// Digits are drawn with a 3x5 pixel font, scaled up, dark on light with a little noise. Other
// characters are left blank.
std::string captcha_png_base64(const std::string& code);

}  // namespace vt::standin
