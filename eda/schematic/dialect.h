#pragma once
// Netlist dialect export: a line-by-line rewrite of netlist text for another simulator, with no
// parsing and no checks.

#include <string>
#include <string_view>
#include <vector>

namespace vt::schematic {

struct ConvertedNetlist {
  std::string netlist;  // header lines, kept source lines, ".end"; every line ends in LF
  std::string dialect;  // the dialect text as sent, Unicode lower-cased
};

// Rewrites `src` for the dialect named by `dialect` (after Unicode lower-casing: "hspice",
// "spectre", "alps"; anything else is the native dialect). Never fails.
ConvertedNetlist convert_netlist(std::string_view src, std::string_view dialect);

// True when a source line goes into the converted text: comment lines ("*" after leading white
// space) and bare ".end" cards (any ASCII case, white space around) are dropped.
bool keep_converted_line(std::string_view line);

}  // namespace vt::schematic
