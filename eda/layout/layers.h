#pragma once
// The one table of the layers the system knows: the built-in rule deck and the GDSII layer
// numbers of each layer map. The rule check, the GDSII writer and the pages (through the
// layer_table command) all read it, so the numbers shown are those written.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vt::layout {

struct LayerRule {
  double min_width_um;
  double min_spacing_um;
  double sheet_res_ohm_sq;
  double cap_ff_per_um2;
};

// The rule of every name the table lacks.
inline constexpr LayerRule kDefaultRule = {0.2, 0.2, 0.1, 0.03};

// The profiles of the layer maps, in the order of LayerEntry::gds.
inline constexpr std::string_view kGdsProfiles[] = {"virtuoso", "synopsys", "aether"};

struct LayerEntry {
  std::string_view name;  // upper case; names are matched after upper-casing
  bool drawn;             // false for TEXT, which carries only the port labels
  LayerRule rule;
  std::uint16_t gds[3];  // layer number under each profile of kGdsProfiles
};

// In the order the editor offers the layers, TEXT last.
std::span<const LayerEntry> layer_table();
// The entry of an upper-cased name, or nullptr.
const LayerEntry* find_layer(std::string_view upper_name);

// The index in kGdsProfiles of the map whose name equals `profile` ignoring ASCII case; 0
// (virtuoso) for every other text.
std::size_t gds_profile_index(std::string_view profile);

// The table as the pages show it, for one profile: {"profile": the map's name, "layers": [{"name",
// "gds", "min_width_um", "min_spacing_um"} per drawn layer, in table order], "text_layer": the
// number the port labels are written on}.
nlohmann::json layer_table_to_json(std::string_view profile);

}  // namespace vt::layout
