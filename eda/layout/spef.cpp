/*
 * Appends the header and then the nets' blocks in the order given to one string, so equal inputs
 * give equal text.
 */
#include "eda/layout/spef.h"

#include "base/text.h"

namespace vt::layout {

std::string spef_text(std::string_view design, const std::vector<NetParasitics>& nets) {
  std::string out;
  out += "*SPEF \"Veltrane SPEF-lite 1.0\"\n";
  out += "*DESIGN \"";
  out += design;
  out += "\"\n";
  // A constant date keeps the file a pure function of the layout.
  out += "*DATE \"2026\"\n";
  out += "*VENDOR \"Veltrane\"\n";
  out += "*DIVIDER / *DELIMITER : *BUS_DELIMITER [ ]\n";
  out += "*T_UNIT 1 PS\n";
  out += "*C_UNIT 1 FF\n";
  out += "*R_UNIT 1 OHM\n";
  out += "*L_UNIT 1 HENRY\n";
  for (const NetParasitics& n : nets) {
    // Formatted once, so the net's total and its single *CAP entry agree to the last digit.
    const std::string cap = vt::text::fixed_form(n.cap_ff, 4);
    const std::string res = vt::text::fixed_form(n.res_ohm, 4);
    out += "*D_NET " + n.net + " " + cap + "\n";
    out += "*CONN\n";
    out += "*CAP\n";
    out += "1 " + n.net + ":1 " + cap + "\n";
    out += "*RES\n";
    // Net "a" gets its resistance between a:1 and a:2, its capacitance sitting on a:1.
    out += "1 " + n.net + ":1 " + n.net + ":2 " + res + "\n";
    out += "*END\n";
  }
  // Follows the last net's own *END, or the header when there are no nets.
  out += "*END\n";
  return out;
}

}  // namespace vt::layout
