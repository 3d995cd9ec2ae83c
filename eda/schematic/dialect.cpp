// Dialect export: header lines of the chosen dialect, the source without comments and ".end"
// cards, the ALPS level mark on model cards that name no level, and one closing ".end".

#include "eda/schematic/dialect.h"

#include "base/text.h"
#include "eda/netlist/text_util.h"

namespace vt::schematic {
namespace {

constexpr std::string_view kLevelMark = " level=1";

// Trimmed and lower-cased, the line begins with ".model". No character outside ASCII
// lower-cases to one of ".model", so an ASCII comparison of the first six bytes is exact.
bool is_model_card(std::string_view line) {
  const std::string t = text::trim(line);
  return t.size() >= 6 && text::equals_ascii_ci(std::string_view(t).substr(0, 6), ".model");
}

// True when a card line names a level parameter: "level" at the start of a word, then "=" after
// optional blanks, in any ASCII case.
bool names_level(std::string_view line) {
  const std::string t = text::to_lower(line);
  for (std::size_t at = t.find("level"); at != std::string::npos; at = t.find("level", at + 1)) {
    const char before = at == 0 ? ' ' : t[at - 1];
    if (before != ' ' && before != '\t' && before != '(' && before != ',' && before != '+')
      continue;
    std::size_t i = at + 5;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i < t.size() && t[i] == '=') return true;
  }
  return false;
}

bool is_continuation(std::string_view line) {
  const std::string t = text::trim(line);
  return !t.empty() && t.front() == '+';
}

}  // namespace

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
    // The cards that follow are SPICE cards; Spectre reads them as such after this line.
    t += "* Veltrane → Spectre 兼容导出\nsimulator lang=spice\n";
  } else if (alps) {
    t += "* Veltrane → ALPS(Aether) 兼容导出\n.option accurate\n";
  } else {
    t += "* Veltrane 原生网表\n";
  }
  std::vector<std::string_view> kept;
  for (std::string_view line : netlist::split_netlist_lines(src))
    if (keep_converted_line(line)) kept.push_back(line);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    t += kept[i];
    if (alps && is_model_card(kept[i])) {
      // A card with a level of its own, on its line or a continuation line, keeps it.
      bool has_level = names_level(kept[i]);
      for (std::size_t j = i + 1; !has_level && j < kept.size() && is_continuation(kept[j]); ++j)
        has_level = names_level(kept[j]);
      if (!has_level) t += kLevelMark;
    }
    t += '\n';
  }
  t += ".end\n";
  return out;
}

}  // namespace vt::schematic
