/*
 * Answers the core commands from the shared AppState: application facts, settings, the session,
 * and new or replaced workspaces. store_mutex guards the settings and workspace, session_mutex the
 * session, and each command holds its lock until the answer is built. Commands that change the
 * store check their input first, then change memory, then write the file.
 */
#include "src/commands/core.h"

#include <mutex>
#include <utility>

#include "base/text.h"
#include "src/store/exports.h"
#include "src/store/settings.h"
#include "src/store/workspace.h"

namespace vt::commands {

using Json = nlohmann::json;

namespace {

// A clock set in the state takes the place of the system time, so expiry can be worked out against
// a chosen moment.
std::int64_t now(const state::AppState& state) {
  return state.clock ? state.clock() : store::now_unix_secs();
}

}  // namespace

// Takes store_mutex and then session_mutex. Code that needs both must keep this order, or two
// threads could each wait for the other.
Answer app_info(state::AppState& state) {
  std::lock_guard<std::mutex> store_lock(state.store_mutex);
  Json j = Json::object();
  j["version"] = kAppVersion;
  j["data_dir"] = store::path_text(state.store.data_dir);
  j["exports_dir"] = store::path_text(state.store.data_dir / "exports");
  j["platform"] = "linux";
  j["arch"] = "x86_64";
  {
    std::lock_guard<std::mutex> session_lock(state.session_mutex);
    bool logged_in = false;
    if (state.session) {
      const std::int64_t expires = state.session->expires_at;
      // An expiry of 0 means the session does not expire. Otherwise it must lie strictly ahead:
      // with expires_at 1000, the session counts at 999 but not at 1000.
      logged_in = expires == 0 || expires > now(state);
    }
    j["logged_in"] = logged_in;
  }
  return j;
}

Answer get_settings(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  return store::settings_to_json(state.store.settings);
}

// Having no session is a successful null answer, not an error. An expires_at of 0 also gives
// seconds_left 0, so a caller must look at expires_at to tell an unlimited session from an expired
// one.
Answer session_info(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.session_mutex);
  if (!state.session) return Json(nullptr);
  const account::Session& s = *state.session;
  const std::int64_t t = now(state);
  Json j = Json::object();
  j["email"] = s.email;
  j["expires_at"] = s.expires_at;
  // Compared before subtracting so that no expiry time can overflow.
  j["seconds_left"] = s.expires_at > t ? s.expires_at - t : std::int64_t{0};
  j["server"] = s.server;
  j["settings"] = s.settings;
  j["token"] = s.token;
  j["user"] = s.user;
  return j;
}

Answer logout(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.session_mutex);
  state.session.reset();
  return ok_object();
}

// The trimmed name is what gets compared, stored and answered, while the library must match
// exactly. Cell names need to be unique within their own library only.
Answer create_cell(state::AppState& state, const std::string& library, const std::string& cell) {
  const std::string name = text::trim(cell);
  if (name.empty()) return Err(ErrKind::cell_name_empty, {});
  std::lock_guard<std::mutex> lock(state.store_mutex);
  // Points into the libraries vector, so it holds only while the lock is kept and no library is
  // added or removed.
  store::Library* lib = nullptr;
  for (auto& l : state.store.workspace.libraries) {
    if (l.name == library) {
      lib = &l;
      break;
    }
  }
  if (!lib) return Err(ErrKind::library_missing, {});
  for (const auto& c : lib->cells) {
    if (c.name == name) return Err(ErrKind::cell_exists, {});
  }
  store::Cell fresh;
  fresh.name = name;
  lib->cells.push_back(std::move(fresh));
  store::record_activity(state.store, "新建单元 " + library + "/" + name);
  VT_CHECK(store::save_workspace_file(state.store));
  Json j = ok_object();
  j["cell"] = name;
  j["library"] = library;
  return j;
}

// Conversion and the depth check both work on a separate value, so rejected input leaves the
// current workspace untouched.
Answer save_workspace(state::AppState& state, const Json& workspace) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  auto converted = store::workspace_from_value(workspace);
  if (!converted) return Err(ErrKind::project_data_invalid, {converted.error()});
  // A view nested deeper than the reader's limit would be written and then lose the whole
  // workspace at the next start.
  if (auto depth = store::check_view_depths(*converted); !depth) {
    return Err(ErrKind::project_data_invalid, {depth.error()});
  }
  state.store.workspace = std::move(*converted);
  VT_CHECK(store::save_workspace_file(state.store));
  Json j = ok_object();
  // Counted from the stored workspace, since converted has been moved from.
  j["libraries"] = state.store.workspace.libraries.size();
  return j;
}

Answer save_settings(state::AppState& state, const Json& settings) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  VT_TRY(store::Settings converted, store::settings_from_value(settings));
  // A blank address is replaced before storing, so memory and file both get the default.
  if (text::is_blank(converted.server_url)) converted.server_url = store::default_server_url();
  state.store.settings = std::move(converted);
  VT_CHECK(store::save_settings_file(state.store));
  return ok_object();
}

// The list is part of the settings, hence store_mutex; the answer is a copy made before the lock
// is released.
Answer recent_activity(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.store_mutex);
  return Json(state.store.settings.recent);
}

}  // namespace vt::commands
