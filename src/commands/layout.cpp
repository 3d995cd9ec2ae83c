#include "src/commands/layout.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_record.h"
#include "eda/layout/drc.h"
#include "eda/layout/gds.h"
#include "eda/layout/layers.h"
#include "eda/layout/layout.h"
#include "eda/layout/lvs.h"
#include "eda/layout/parallel.h"
#include "eda/layout/spef.h"
#include "eda/layout/store.h"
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

// From this many shapes on, check_layout extracts the nets on a thread of its own and writes its
// answer on several.
constexpr std::size_t kBesideShapes = 50000;

// Large blocks (from 128 KiB, glibc's first threshold) mapped for themselves and given back to
// the system when freed. By default glibc raises the threshold to the size of each such block
// freed, after which the check's blocks, freed phase by phase on several threads, would stay in
// the threads' heaps and add to the peak of the phases after them.
void large_blocks_from_the_system() {
#ifdef __GLIBC__
  static const bool fixed = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
  (void)fixed;
#endif
}

Result<layout::Layout> decode_layout(const state::Document& doc) {
  return doc.value ? layout::layout_from_json(*doc.value) : layout::layout_from_text(doc.text);
}

// The layout of the checks, its shapes in a store.
Result<layout::StoredLayout> decode_stored_layout(const state::Document& doc) {
  return doc.value ? layout::layout_store_from_json(*doc.value)
                   : layout::layout_store_from_text(doc.text);
}

// The lists of the check_layout answer, written by kinds of field of their own: both are long, so
// they are written in runs, a thread each, the builder's text flushed between them. The answer
// is only ever streamed, so these kinds have no tree form.
struct NetList {
  const layout::NetSums* nets;  // each net's layer list made as it is written
  json::VerbatimBuilder* builder;
  std::size_t workers;
};
struct ViolationList {
  const layout::DrcFindings* findings;
  json::VerbatimBuilder* builder;
  std::size_t workers;
};
struct True {};

// The answer of check_layout, its fields in one place; the record writer puts them in byte order.
struct CheckAnswer {
  NetList nets;
  True ok;
  std::int64_t port_count = 0;
  std::int64_t shape_count = 0;
  ViolationList violations;
};

constexpr auto kCheckAnswer =
    json::record(json::field("nets", &CheckAnswer::nets), json::field("ok", &CheckAnswer::ok),
                 json::field("port_count", &CheckAnswer::port_count),
                 json::field("shape_count", &CheckAnswer::shape_count),
                 json::field("violations", &CheckAnswer::violations));

// Pieces [0, count) as an array: `piece(out, begin, end)` appends the comma-separated texts of
// pieces [begin, end). With a builder, runs of pieces are written on several threads, each run
// into a text of its own, and joined in order, so that the answer's text is never held whole.
template <class Piece>
void append_pieces(std::string& out, json::VerbatimBuilder* builder, std::size_t workers,
                   std::size_t count, std::size_t per_run, Piece piece) {
  out.push_back('[');
  if (!builder || workers < 2) {
    for (std::size_t begin = 0; begin < count; begin += per_run) {
      if (begin) out.push_back(',');
      piece(out, begin, std::min(count, begin + per_run));
      if (builder) builder->flush_if_large();
    }
    out.push_back(']');
    return;
  }
  // Twice as many runs held as there are threads: each thread has one to write while the
  // text of another waits to be sent.
  const std::size_t runs = (count + per_run - 1) / per_run;
  bool first = true;
  layout::detail::ordered_texts(
      runs, workers, 2 * workers,
      [&](std::string& text, std::size_t k) {
        piece(text, k * per_run, std::min(count, (k + 1) * per_run));
      },
      [&](const std::string& text) {
        if (!first) out.push_back(',');
        first = false;
        out += text;
        builder->flush_if_large();
      });
  out.push_back(']');
}

void append_value(std::string& out, const NetList& list) {
  append_pieces(out, list.builder, list.workers, list.nets->nets.size(), 1,
                [&](std::string& text, std::size_t begin, std::size_t end) {
                  for (std::size_t k = begin; k < end; ++k) {
                    if (k != begin) text.push_back(',');
                    layout::append_net_json(text, layout::net_with_layers(*list.nets, k));
                  }
                });
}

void append_value(std::string& out, const ViolationList& list) {
  append_pieces(out, list.builder, list.workers, list.findings->size(), 8192,
                [&](std::string& text, std::size_t begin, std::size_t end) {
                  list.findings->append_json(text, begin, end);
                });
}

void append_value(std::string& out, True) { out += "true"; }

}  // namespace

Result<Json> check_layout(state::AppState& state, const state::Document& layout_doc) {
  large_blocks_from_the_system();
  auto layout = decode_stored_layout(layout_doc);
  if (!layout) return Err(ErrKind::layout_data_invalid, {layout.error()});
  const layout::ShapeStore& shapes = layout->shapes;
  // The extraction only reads the shapes, as the check does: on a large layout with a second
  // processor to run on it runs beside the check (its exception, if any, comes back through
  // get()).
  const bool large = shapes.size() >= kBesideShapes && vt::usable_cpus() > 1;
  auto extraction = std::async(large ? std::launch::async : std::launch::deferred,
                               [&shapes] { return layout::sum_nets(shapes); });
  const layout::DrcFindings violations = layout::find_violations(shapes);
  const layout::NetSums nets = extraction.get();
  {
    std::lock_guard<std::mutex> lock(state.store_mutex);
    store::record_activity(state.store, "DRC：" + std::to_string(violations.size()) + " 个违例");
  }
  json::VerbatimBuilder answer;
  // A guess at the size (each shape's layer in its net, some 250 bytes per violation with short
  // names); a short guess only costs a move of the text as it grows.
  std::size_t room = 4096 + 256 * nets.nets.size() + 256 * violations.size();
  const std::size_t workers = large ? vt::usable_cpus() : 1;
  for (std::uint32_t text : nets.layers) room += nets.layer_texts[text].size() + 3;
  answer.reserve(room);
  const CheckAnswer record{{&nets, &answer, workers},
                           {},
                           static_cast<std::int64_t>(layout->ports.size()),
                           static_cast<std::int64_t>(shapes.size()),
                           {&violations, &answer, workers}};
  json::append_record<kCheckAnswer>(answer.text(), record);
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
