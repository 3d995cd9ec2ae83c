#include "src/shell/bridge_loop.h"

#include <memory>
#include <optional>
#include <utility>

#include <glib.h>

namespace vt::shell {

namespace {

struct Hop {
  std::function<void(state::CommandResult)> deliver;
};

struct Parcel {
  std::shared_ptr<Hop> hop;
  std::optional<state::CommandResult> result;
};

void run(Hop& hop, state::CommandResult result) {
  // Moved out so that the front end's closure (GObject references among it) dies on this thread.
  auto deliver = std::move(hop.deliver);
  hop.deliver = nullptr;
  if (deliver) deliver(std::move(result));
}

gboolean run_parcel(gpointer data) {
  auto* parcel = static_cast<Parcel*>(data);
  run(*parcel->hop, std::move(*parcel->result));
  return G_SOURCE_REMOVE;
}

}  // namespace

app::Responder on_main_loop(std::function<void(state::CommandResult)> deliver) {
  auto hop = std::make_shared<Hop>();
  hop->deliver = std::move(deliver);
  return [hop](state::CommandResult result) {
    GMainContext* loop = g_main_context_default();
    if (g_main_context_is_owner(loop)) {
      run(*hop, std::move(result));
      return;
    }
    // Always queued, never run here: g_main_context_invoke would run it on this worker if the
    // loop happened to be idle and unowned.
    auto* parcel = new Parcel{hop, std::move(result)};
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_parcel, parcel,
                          [](gpointer data) { delete static_cast<Parcel*>(data); });
    g_source_attach(source, loop);
    g_source_unref(source);
  };
}

}  // namespace vt::shell
