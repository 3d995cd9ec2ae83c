// Dialect export: header lines of the chosen dialect, the source without comments and ".end"
// cards, the ALPS level mark on model cards, and one closing ".end".

#include "eda/schematic/dialect.h"

#include "base/text.h"

namespace vt::schematic {
namespace {

constexpr std::string_view kLevelMark = " level=1";

// Trimmed and lower-cased, the line begins with ".model". No character outside ASCII
// lower-cases to one of ".model", so an ASCII comparison of the first six bytes is exact.
bool is_model_card(std::string_view line) {
  const std::string t = text::trim(line);
  return t.size() >= 6 && text::equals_ascii_ci(std::string_view(t).substr(0, 6), ".model");
}

}  // namespace

std::vector<std::string_view> split_netlist_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool keep_converted_line(std::string_view line) {
  const std::string t = text::trim(line);
  if (!t.empty() && t.front() == '*') return false;
  if (t.size() == 4 && text::equals_ascii_ci(t, ".end")) return false;
  return true;
}

ConvertedNetlist convert_netlist(std::string_view src, std::string_view dialect) {
  ConvertedNetlist out;
  out.dialect = text::to_lower(dialect);
  const std::string& d = out.dialect;
  const bool alps = d == "alps";

  std::string& t = out.netlist;
  t.reserve(src.size() + 128);
  if (d == "hspice") {
    t += "* Veltrane → HSPICE 兼容导出\n.options post=2 nomod\n.temp 27\n";
  } else if (d == "spectre") {
    t += "* Veltrane → Spectre 兼容导出\nsimulator lang=spectre\n";
  } else if (alps) {
    t += "* Veltrane → ALPS(Aether) 兼容导出\n.option accurate\n";
  } else {
    t += "* Veltrane 原生网表\n";
  }
  for (std::string_view line : split_netlist_lines(src)) {
    if (!keep_converted_line(line)) continue;
    t += line;
    if (alps && is_model_card(line)) t += kLevelMark;
    t += '\n';
  }
  t += ".end\n";
  return out;
}

}  // namespace vt::schematic
