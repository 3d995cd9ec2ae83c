/*
 * Carries out the workspace commands on the libraries, cells and views held in the shared state.
 * Each command holds store_mutex while it touches the store, and the editing ones change the
 * workspace in memory first and then save it to its file, a failed save becoming the command's
 * error. Exports write into a folder under the data directory, which is created on demand, and
 * import replaces the whole workspace in one step.
 */
#include "src/commands/workspace.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "src/commands/core.h"
#include "src/store/exports.h"
#include "src/store/workspace.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawnp so that the child
// inherits this process's environment.
extern char** environ;

namespace vt::commands {

using Json = nlohmann::json;

namespace {

// Exact, case-sensitive match; null when there is none. The pointer leads into the vector, so it
// holds only while the caller keeps the lock and adds or removes no library.
store::Library* find_library(store::Workspace& ws, const std::string& name) {
  for (auto& lib : ws.libraries) {
    if (lib.name == name) return &lib;
  }
  return nullptr;
}

store::Cell* find_cell(store::Library& lib, const std::string& name) {
  for (auto& cell : lib.cells) {
    if (cell.name == name) return &cell;
  }
  return nullptr;
}

// Tells a missing library from a missing cell in its error. The returned pointer is never null,
// and is bound to the lock and to an unchanged cell list.
Result<store::Cell*> named_cell(store::Workspace& ws, const std::string& library,
                                const std::string& cell) {
  store::Library* lib = find_library(ws, library);
  if (!lib) return Err(ErrKind::library_missing, {});
  store::Cell* found = find_cell(*lib, cell);
  if (!found) return Err(ErrKind::cell_missing, {});
  return found;
}

// Starts a program with its arguments, without a shell, and reaps it from a thread of its own
// so that no zombie is left behind. The error is the system text of a failed start.
Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = program;
  // argv needs writable char pointers, so the arguments are copied; neither copy may change once
  // its pointers are collected.
  std::vector<std::string> owned = args;
  argv.push_back(prog.data());
  for (auto& a : owned) argv.push_back(a.data());
  // The spawn call finds the end of the arguments by this null entry.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH for the program, and returns the error number itself instead of setting errno.
  const int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return files::system_error(rc);
  // The pid is captured by value because the thread outlives this call. The wait is repeated only
  // when a signal interrupts it, and the child's exit status is dropped.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

}  // namespace

Answer get_workspace(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  return store::workspace_to_json(state.store.workspace);
}

Answer create_library(state::AppState& state, const std::string& name) {
  // Trimmed before both checks, so a name of blanks counts as empty and " RF " is stored and
  // answered as "RF".
  const std::string trimmed = text::trim(name);
  if (trimmed.empty()) return Err(ErrKind::library_name_empty, {});
  std::lock_guard<std::mutex> lock(state.store_mutex);
  for (const auto& lib : state.store.workspace.libraries) {
    // Stricter than the lookups, which match case: with "RF" present, "rf" is refused.
    if (text::equals_ascii_ci(lib.name, trimmed)) return Err(ErrKind::library_exists, {});
  }
  store::Library lib;
  lib.name = trimmed;
  state.store.workspace.libraries.push_back(std::move(lib));
  store::record_activity(state.store, "新建库 " + trimmed);
  VT_CHECK(store::save_workspace_file(state.store));
  Json j = ok_object();
  j["name"] = trimmed;
  return j;
}

Answer delete_library(state::AppState& state, const std::string& name) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  auto& libs = state.store.workspace.libraries;
  // A name that matches nothing removes nothing, yet the command still records its line, saves and
  // answers ok.
  std::erase_if(libs, [&](const store::Library& lib) { return lib.name == name; });
  store::record_activity(state.store, "删除库 " + name);
  VT_CHECK(store::save_workspace_file(state.store));
  return ok_object();
}

Answer delete_cell(state::AppState& state, const std::string& library, const std::string& cell) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  // Neither an unknown library nor an unknown cell is an error: the deletion is then empty and the
  // answer is ok.
  if (store::Library* lib = find_library(state.store.workspace, library)) {
    std::erase_if(lib->cells, [&](const store::Cell& c) { return c.name == cell; });
  }
  store::record_activity(state.store, "删除单元 " + library + "/" + cell);
  VT_CHECK(store::save_workspace_file(state.store));
  return ok_object();
}

Answer duplicate_cell(state::AppState& state, const std::string& library, const std::string& cell,
                      const std::string& new_name) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  store::Library* lib = find_library(state.store.workspace, library);
  if (!lib) return Err(ErrKind::library_missing, {});
  store::Cell* source = find_cell(*lib, cell);
  if (!source) return Err(ErrKind::cell_missing, {});
  if (find_cell(*lib, new_name)) return Err(ErrKind::target_cell_exists, {});
  store::Cell copy = *source;  // views are values: the copy shares nothing with the source
  copy.name = new_name;
  // Appending may move the cells and leave `source` dangling, which is why the copy is taken and
  // renamed first and `source` is not used afterwards.
  lib->cells.push_back(std::move(copy));
  VT_CHECK(store::save_workspace_file(state.store));
  return ok_object();
}

Answer save_view(state::AppState& state, const std::string& library, const std::string& cell,
                 const std::string& kind, const Json& data) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  VT_TRY(store::Cell * target, named_cell(state.store.workspace, library, cell));
  // A view nested deeper than the reader's limit would be written and then lose the whole
  // workspace at the next start.
  VT_CHECK(store::check_view_depth(data));
  // Adds the view, or replaces the one already stored under this kind.
  target->views[kind] = data;
  store::record_activity(state.store, "保存视图 " + library + "/" + cell + "/" + kind);
  VT_CHECK(store::save_workspace_file(state.store));
  return ok_object();
}

Answer load_view(state::AppState& state, const std::string& library, const std::string& cell,
                 const std::string& kind) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  VT_TRY(store::Cell * target, named_cell(state.store.workspace, library, cell));
  auto it = target->views.find(kind);
  // A cell without this view answers JSON null with success; only a missing library or cell is an
  // error.
  if (it == target->views.end()) return Json(nullptr);
  return it->second;
}

Answer export_file(state::AppState& state, const std::string& name, const std::string& content) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  auto dir = store::ensure_exports_dir(state.store.data_dir);
  if (!dir) return Err(ErrKind::write_failed, {dir.error()});
  // The caller's name goes through the store's rule before it is joined to the folder; a name the
  // rule rejects is reported as write_failed, like a failed write.
  auto file = store::export_file_name(name);
  if (!file) return Err(ErrKind::write_failed, {file.error()});
  const auto path = *dir / *file;
  if (auto written = files::write_file_atomic(path, content); !written) {
    return Err(ErrKind::write_failed, {written.error()});
  }
  Json j = ok_object();
  // The name actually written: names that the rule maps to one file show it.
  j["file"] = *file;
  j["path"] = store::path_text(path);
  return j;
}

Answer export_project(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  auto dir = store::ensure_exports_dir(state.store.data_dir);
  if (!dir) return Err(ErrKind::export_failed, {dir.error()});
  const auto path = *dir / "veltrane_project.json";
  // The text is produced and written under the lock, so no other command can change the workspace
  // halfway through the export.
  if (auto written =
          files::write_file_atomic(path, store::workspace_to_pretty_json(state.store.workspace));
      !written) {
    return Err(ErrKind::export_failed, {written.error()});
  }
  Json j = ok_object();
  j["file"] = "veltrane_project.json";
  j["path"] = store::path_text(path);
  return j;
}

Answer import_project(state::AppState& state, const std::string& text) {
  // Parsing and the depth check work on a local value before the lock is taken, so a rejected text
  // leaves the current workspace as it was.
  auto parsed = store::parse_workspace(text);
  if (!parsed) return Err(ErrKind::project_file_unreadable, {parsed.error()});
  if (auto depth = store::check_view_depths(*parsed); !depth) {
    return Err(ErrKind::project_file_unreadable, {depth.error()});
  }
  std::lock_guard<std::mutex> lock(state.store_mutex);
  // Replaces all libraries; nothing is merged with the old ones.
  state.store.workspace = std::move(*parsed);
  VT_CHECK(store::save_workspace_file(state.store));
  Json j = ok_object();
  // Counted in the store, since `parsed` has been moved from.
  j["libraries"] = state.store.workspace.libraries.size();
  return j;
}

Answer open_export_dir(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  auto found = store::ensure_exports_dir(state.store.data_dir);
  if (!found) return Err(ErrKind::open_folder_failed, {found.error()});
  const auto& dir = *found;
  // Only a failed start is reported; what the program does after that does not reach the answer.
  if (auto started = start_detached("xdg-open", {dir.native()}); !started) {
    return Err(ErrKind::open_folder_failed, {started.error()});
  }
  Json j = ok_object();
  j["path"] = store::path_text(dir);
  return j;
}

}  // namespace vt::commands
