// The layout decoder on any JSON text, through the GDSII writer of every layer map and the
// read-back of what it wrote: a stream the writer made always reads back, with its names, a
// boundary for every box and polygon, a path for every path and a text for every port.

#include "base/json.h"
#include "eda/layout/gds.h"
#include "eda/layout/layout.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vt;
  auto doc = json::parse(fuzz::text_of(data, size));
  if (!doc.ok()) return 0;
  auto lay = layout::layout_from_json(*doc);
  if (!lay.ok()) return 0;
  std::uint64_t boundaries = 0, paths = 0;
  for (const auto& s : lay->shapes) {
    if (s.kind == "path") {
      paths += s.points.size() >= 2;
    } else {
      boundaries += s.kind != "poly" || s.points.size() >= 3;
    }
  }
  const std::string cell = lay->cell.empty() ? "CELL" : lay->cell;
  for (const char* profile : {"virtuoso", "synopsys", "aether"}) {
    auto stream = layout::write_gds(*lay, "", "LIB", profile);
    if (!stream.ok()) continue;
    auto info = layout::summarize_gds(*stream);
    fuzz::require(info.ok(), "a stream the writer made does not read back");
    fuzz::require(info->library == "LIB" && info->cell == cell, "a name changed on the way");
    fuzz::require(
        info->boundaries == boundaries && info->paths == paths && info->texts == lay->ports.size(),
        "the read-back counts other elements than were written");
  }
  return 0;
}
