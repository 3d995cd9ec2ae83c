#pragma once
// Blank handling and case mapping shared by the parser files. "Blank" is Unicode White_Space.

#include <string>
#include <string_view>
#include <vector>

namespace vt::netlist::detail {

// Byte length of the White_Space character at s[i], or 0 when there is none.
std::size_t blank_at(std::string_view s, std::size_t i);
// Byte length of a White_Space character ending at s[end-1], or 0.
std::size_t blank_before(std::string_view s, std::size_t end);

std::string_view trim_view(std::string_view s);
std::string_view trim_end_view(std::string_view s);
// Splits at runs of blanks; no empty tokens.
std::vector<std::string> split_blanks(std::string_view s);
// Full Unicode lower case (an ASCII-only text is mapped directly).
std::string lower(std::string_view s);

}  // namespace vt::netlist::detail

namespace vt::netlist {

// Splits at LF, dropping one CR directly before each LF; text after the last LF is a line only
// when it is not empty. The line rule of the dialect export and of the batch runner.
std::vector<std::string_view> split_netlist_lines(std::string_view text);

}  // namespace vt::netlist
