/*
 * Reads the library, cell and view tree from JSON and writes it back. The text route and the value
 * route each descend through one function per level, and the first error at a lower level ends the
 * whole read, so a caller gets a full workspace or none. Writing builds the tree again in one
 * template whose object type decides the key order. The depth checks walk the view values and are
 * separate calls: neither the readers nor the save function run them.
 */
#include "src/store/workspace.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "src/store/detail/file_guard.h"

namespace vt::store {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A cell without "views" is accepted and keeps an empty map, while a missing name is an error. The
// view values are copied as they are, whatever their type.
Result<Cell> cell_from_value(const Json& v) {
  VT_TRY(auto rec, json::RecordReader::open(v, "Cell", {"name", "views"}));
  Cell cell;
  VT_TRY(const Json* name, rec.required("name"));
  VT_TRY(cell.name, json::to_string(*name));
  if (const Json* views = rec.optional("views")) {
    if (!views->is_object()) return json::type_error(*views, "a map");
    for (const auto& [kind, view] : views->items()) cell.views[kind] = view;
  }
  return cell;
}

Result<Library> library_from_value(const Json& v) {
  VT_TRY(auto rec, json::RecordReader::open(v, "Library", {"name", "cells"}));
  Library lib;
  VT_TRY(const Json* name, rec.required("name"));
  VT_TRY(lib.name, json::to_string(*name));
  if (const Json* cells = rec.optional("cells")) {
    VT_CHECK(json::decode_array(*cells, [&](const Json& c) -> Status {
      VT_TRY(Cell cell, cell_from_value(c));
      lib.cells.push_back(std::move(cell));
      return ok_status();
    }));
  }
  return lib;
}

// Counts by recursion, taking the deepest child plus one: in {"a":[1]} the 1 gives 0, the array 1
// and the object 2. An empty container has no children, so it gives 1.
int depth_of(const Json& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  for (const Json& child : v) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

}  // namespace

// A value without "libraries" gives an empty workspace, not an error.
Result<Workspace> workspace_from_value(const Json& value) {
  VT_TRY(auto rec, json::RecordReader::open(value, "Workspace", {"libraries"}));
  Workspace ws;
  if (const Json* libs = rec.optional("libraries")) {
    VT_CHECK(json::decode_array(*libs, [&](const Json& l) -> Status {
      VT_TRY(Library lib, library_from_value(l));
      ws.libraries.push_back(std::move(lib));
      return ok_status();
    }));
  }
  return ws;
}

namespace {

// Text readers: one pass that reads and decodes, so every error carries the position where
// reading stopped.
Result<Cell> read_cell(json::TextReader& r) {
  Cell cell;
  VT_CHECK(
      json::read_record(r, "Cell", {{"name", true}, {"views"}}, [&](std::size_t field) -> Status {
        if (field == 0) {
          VT_TRY(cell.name, r.read_string());
          return ok_status();
        }
        return json::read_map(r, [&](std::string kind) -> Status {
          VT_TRY(Json view, r.read_value());
          // Assigning through the key means that a view kind met twice would keep the value read
          // last.
          cell.views[std::move(kind)] = std::move(view);
          return ok_status();
        });
      }));
  return cell;
}

Result<Library> read_library(json::TextReader& r) {
  Library lib;
  VT_CHECK(json::read_record(r, "Library", {{"name", true}, {"cells"}},
                             [&](std::size_t field) -> Status {
                               if (field == 0) {
                                 VT_TRY(lib.name, r.read_string());
                                 return ok_status();
                               }
                               lib.cells.clear();
                               return json::read_array(r, [&]() -> Status {
                                 VT_TRY(Cell cell, read_cell(r));
                                 lib.cells.push_back(std::move(cell));
                                 return ok_status();
                               });
                             }));
  return lib;
}

}  // namespace

Result<Workspace> parse_workspace(std::string_view text) {
  json::TextReader r(text);
  Workspace ws;
  // The record has one field, so the callback has no need of its position.
  VT_CHECK(json::read_record(r, "Workspace", {{"libraries"}}, [&](std::size_t) -> Status {
    return json::read_array(r, [&]() -> Status {
      VT_TRY(Library lib, read_library(r));
      ws.libraries.push_back(std::move(lib));
      return ok_status();
    });
  }));
  VT_CHECK(r.finish());
  return ws;
}

namespace {

// The workspace as a value, members in the order of the file; J is nlohmann::json for the pages
// (keys then in byte order) or Ordered for the file.
template <typename J>
J workspace_object(const Workspace& workspace) {
  // Containers start as explicit arrays and objects, so an empty workspace is written with [] and
  // a cell without views with {}, where a default JSON value would be null.
  J libs = J::array();
  for (const Library& lib : workspace.libraries) {
    J cells = J::array();
    for (const Cell& cell : lib.cells) {
      J views = J::object();
      // Converts the view to the target type. For the file this is a change from sorted to ordered
      // objects, so keys inside a view come out in the byte order in which they were held.
      for (const auto& [kind, view] : cell.views) views[kind] = J(view);
      J c = J::object();
      c["name"] = cell.name;
      c["views"] = std::move(views);
      cells.push_back(std::move(c));
    }
    J l = J::object();
    l["name"] = lib.name;
    l["cells"] = std::move(cells);
    libs.push_back(std::move(l));
  }
  J root = J::object();
  root["libraries"] = std::move(libs);
  return root;
}

}  // namespace

Json workspace_to_json(const Workspace& workspace) { return workspace_object<Json>(workspace); }

std::string workspace_to_pretty_json(const Workspace& workspace) {
  return json::write_pretty(workspace_object<Ordered>(workspace));
}

int json_depth(const Json& value) { return depth_of(value); }

Status check_view_depth(const Json& view) {
  // The limit itself passes: a view of 121 levels is accepted and one of 122 is refused.
  if (depth_of(view) > kMaxViewDepth) {
    return Err(ErrKind::view_too_deep, {std::to_string(kMaxViewDepth)});
  }
  return ok_status();
}

// Stops at the first view that is too deep; the error gives the limit and does not say which cell
// it was.
Status check_view_depths(const Workspace& workspace) {
  for (const Library& lib : workspace.libraries) {
    for (const Cell& cell : lib.cells) {
      for (const auto& [kind, view] : cell.views) VT_CHECK(check_view_depth(view));
    }
  }
  return ok_status();
}

Status save_workspace_file(Store& store) {
  return save_data_file(store.data_dir / "workspace.json",
                        workspace_to_pretty_json(store.workspace), store.keep_unusable_workspace,
                        store.clock, "保存工程失败: ");
}

}  // namespace vt::store
