/*
 * Holds the layer table and answers lookups in it by layer name and by profile name. A profile is
 * first turned into an index, which then selects the same column of gds in every row.
 */
#include "eda/layout/layers.h"

#include "base/text.h"

namespace vt::layout {

namespace {

// The rule columns are width, spacing, sheet resistance and area capacitance. Names must be upper
// case, since find_layer compares them exactly.
constexpr LayerEntry kLayers[] = {
    {"M1", true, {0.14, 0.14, 0.08, 0.036}, {1, 11, 21}},
    {"M2", true, {0.14, 0.16, 0.06, 0.03}, {2, 12, 22}},
    {"M3", true, {0.2, 0.2, 0.045, 0.026}, {3, 13, 23}},
    {"M4", true, {0.2, 0.2, 0.035, 0.022}, {8, 18, 28}},
    {"POLY", true, {0.15, 0.18, 7.5, 0.055}, {4, 14, 24}},
    {"DIFF", true, {0.15, 0.2, 4.0, 0.06}, {5, 15, 25}},
    {"NWELL", true, {0.6, 0.6, 800, 0.02}, {6, 16, 26}},
    {"VIA", true, {0.1, 0.1, 0.5, 0.01}, {7, 17, 27}},
    {"MIM", true, {0.5, 0.5, 0.05, 1.0}, {9, 19, 29}},
    {"TEXT", false, kDefaultRule, {10, 20, 30}},
};

}  // namespace

std::span<const LayerEntry> layer_table() { return kLayers; }

// The pointer refers to the static table, so it stays valid for the whole run.
const LayerEntry* find_layer(std::string_view upper_name) {
  for (const LayerEntry& e : kLayers) {
    if (e.name == upper_name) return &e;
  }
  return nullptr;
}

std::size_t gds_profile_index(std::string_view profile) {
  for (std::size_t k = 0; k < std::size(kGdsProfiles); ++k) {
    if (profile.size() == kGdsProfiles[k].size() &&
        vt::text::equals_ascii_ci(profile, kGdsProfiles[k])) {
      return k;
    }
  }
  return 0;
}

nlohmann::json layer_table_to_json(std::string_view profile) {
  const std::size_t map = gds_profile_index(profile);
  nlohmann::json layers = nlohmann::json::array();
  std::uint16_t text_layer = 0;
  for (const LayerEntry& e : kLayers) {
    // The undrawn row supplies text_layer instead of a list row: for "synopsys" the index is 1, so
    // TEXT gives 20.
    if (!e.drawn) {
      text_layer = e.gds[map];
      continue;
    }
    nlohmann::json row = nlohmann::json::object();
    row["name"] = e.name;
    row["gds"] = e.gds[map];
    row["min_width_um"] = e.rule.min_width_um;
    row["min_spacing_um"] = e.rule.min_spacing_um;
    layers.push_back(std::move(row));
  }
  nlohmann::json j = nlohmann::json::object();
  j["profile"] = kGdsProfiles[map];
  j["layers"] = std::move(layers);
  j["text_layer"] = text_layer;
  return j;
}

}  // namespace vt::layout
