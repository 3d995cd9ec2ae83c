#pragma once
// The SPEF-lite text: a fixed header, then one lumped block per extracted net (one capacitance
// to ground, one resistance between the net's two ends). Capacitance in fF, resistance in ohms.

#include <string>
#include <string_view>
#include <vector>

#include "eda/layout/drc.h"

namespace vt::layout {

// The whole text, LF line ends, every line ended. Names are written as they are, unescaped.
std::string spef_text(std::string_view design, const std::vector<NetParasitics>& nets);

}  // namespace vt::layout
