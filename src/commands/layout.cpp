#include "src/commands/layout.h"

#include <future>
#include <mutex>
#include <utility>

#include "base/cpu.h"
#include "base/files.h"
#include "base/json.h"
#include "eda/layout/drc.h"
#include "eda/layout/gds.h"
#include "eda/layout/layers.h"
#include "eda/layout/layout.h"
#include "eda/layout/lvs.h"
#include "eda/layout/spef.h"
#include "eda/netlist/netlist.h"
#include "eda/schematic/schematic.h"
#include "src/store/exports.h"

namespace vt::commands {

using Json = nlohmann::json;

namespace {

// The library name of every exported stream.
constexpr const char* kGdsLibrary = "VELTRANE";

// Writes `bytes` as exports/{stem made safe}{ext} under the store lock; answers the file's path.
Result<std::string> write_export(state::AppState& state, const std::string& stem,
                                 const std::string& ext, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  auto dir = store::ensure_exports_dir(state.store.data_dir);
  if (!dir) return Err(ErrKind::write_failed, {dir.error()});
  const auto path = *dir / (store::safe_file_name(stem) + ext);
  if (auto written = files::write_file_atomic(path, bytes); !written) {
    return Err(ErrKind::write_failed, {written.error()});
  }
  return store::path_text(path);
}

}  // namespace

namespace {

// From this many shapes on, check_layout extracts the nets on a thread of its own.
constexpr std::size_t kBesideShapes = 50000;

Result<layout::Layout> decode_layout(const state::Document& doc) {
  return doc.value ? layout::layout_from_json(*doc.value) : layout::layout_from_text(doc.text);
}

}  // namespace

Result<Json> check_layout(state::AppState& state, const state::Document& layout_doc) {
  auto layout = decode_layout(layout_doc);
  if (!layout) return Err(ErrKind::layout_data_invalid, {layout.error()});
  // The extraction only reads the shapes, as the check does: on a large layout with a second
  // processor to run on it runs beside the check (its exception, if any, comes back through
  // get()).
  const bool beside = layout->shapes.size() >= kBesideShapes && vt::usable_cpus() > 1;
  auto extraction = std::async(beside ? std::launch::async : std::launch::deferred,
                               [&shapes = layout->shapes] { return layout::extract_nets(shapes); });
  const layout::DrcFindings violations = layout::find_violations(layout->shapes);
  const std::vector<layout::NetParasitics> nets = extraction.get();
  {
    std::lock_guard<std::mutex> lock(state.store_mutex);
    store::record_activity(state.store, "DRC：" + std::to_string(violations.size()) + " 个违例");
  }
  // Keys in byte order, as every answer: nets, ok, port_count, shape_count, violations.
  json::VerbatimBuilder answer;
  // A guess at the size (each shape's layer in its net, some 250 bytes per violation with short
  // names); a short guess only costs a move of the text as it grows.
  std::size_t room = 4096 + 256 * nets.size() + 256 * violations.size();
  for (const auto& shape : layout->shapes) room += shape.layer.size() + 3;
  answer.reserve(room);
  std::string& out = answer.text();
  out += "{\"nets\":[";
  for (std::size_t k = 0; k < nets.size(); ++k) {
    if (k) out += ',';
    layout::append_net_json(out, nets[k]);
    answer.flush_if_large();
  }
  out += "],\"ok\":true,\"port_count\":" + std::to_string(layout->ports.size()) +
         ",\"shape_count\":" + std::to_string(layout->shapes.size()) + ",\"violations\":[";
  bool first = true;
  violations.for_each([&](const layout::DrcViolation& v) {
    if (!first) out += ',';
    first = false;
    layout::append_violation_json(out, v);
    answer.flush_if_large();
  });
  out += "]}";
  return std::move(answer).finish();
}

Result<Json> export_gds(state::AppState& state, const state::Document& layout_doc,
                        const std::string& cell, const std::string& profile) {
  VT_TRY(auto layout, decode_layout(layout_doc));
  const std::string name = !cell.empty() ? cell : layout.cell;
  VT_TRY(std::string bytes, layout::write_gds(layout, name, kGdsLibrary, profile));
  VT_TRY(auto info, layout::summarize_gds(bytes));
  // The stream falls back to "CELL" for an empty name, the file to "cell".
  VT_TRY(std::string path, write_export(state, name.empty() ? "cell" : name, ".gds", bytes));
  Json j = Json::object();
  j["ok"] = true;
  j["path"] = std::move(path);
  j["bytes"] = bytes.size();
  j["info"] = layout::gds_info_to_json(info);
  return j;
}

Result<Json> layout_spef(state::AppState& state, const state::Document& layout_doc,
                         const std::string& cell) {
  VT_TRY(auto layout, decode_layout(layout_doc));
  const std::string design = cell.empty() ? "cell" : cell;
  std::string text = layout::spef_text(design, layout::extract_nets(layout.shapes));
  VT_TRY(std::string path, write_export(state, design, ".spef", text));
  Json j = Json::object();
  j["ok"] = true;
  j["path"] = std::move(path);
  j["text"] = std::move(text);
  return j;
}

Result<Json> lvs(const state::Document& layout_doc, const Json& schematic_value) {
  VT_TRY(auto layout, decode_layout(layout_doc));
  VT_TRY(auto sch, schematic::schematic_from_json(schematic_value));
  VT_TRY(auto written, schematic::schematic_to_netlist(sch));
  VT_TRY(auto parsed, netlist::parse_netlist(written.netlist, {}));
  return layout::lvs_to_json(layout::compare_lvs(layout, parsed.node_names));
}

Result<Json> layer_table(const std::string& profile) {
  return layout::layer_table_to_json(profile);
}

}  // namespace vt::commands
