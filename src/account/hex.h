#pragma once
// Hexadecimal text of bytes: two digits per byte, high nibble first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::account {

using Bytes = std::vector<unsigned char>;

// Lower-case digits.
std::string to_hex(const unsigned char* data, std::size_t size);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// Accepts upper- and lower-case digits; none for an odd length or a non-digit character.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace vt::account
