#pragma once
// The one application state. Locks: `store` before `session`, always through RAII guards.

#include <memory>
#include <mutex>
#include <optional>

#include "src/account/server_choice.h"
#include "src/account/session.h"
#include "src/state/jobs.h"
#include "src/store/store.h"

namespace vt::app {
class TaskPool;  // the command layer's worker pool, made by the dispatcher
}  // namespace vt::app

namespace vt::state {

struct AppState {
  std::mutex store_mutex;
  store::Store store;  // guarded by store_mutex
  std::mutex session_mutex;
  std::optional<account::Session> session;  // guarded by session_mutex
  // The clock of session expiry (and of the account calls); set before the first command and
  // only read afterwards, so it needs no lock. Tests fix it with set_clock.
  store::Clock clock = store::now_unix_secs;
  // The account client's settings and the last healthy server address (its own lock).
  account::AccountContext account;
  // Progress and cancel requests of the long calls (its own lock).
  Jobs jobs;
  // Workers of the account commands, made on the first one (dispatcher). Declared last: its
  // workers are joined before the store and the session they use go away.
  std::once_flag tasks_once;
  std::shared_ptr<app::TaskPool> tasks;
};

// Sets the clock of the state and of its store (before any command runs).
void set_clock(AppState& state, store::Clock clock);

}  // namespace vt::state
