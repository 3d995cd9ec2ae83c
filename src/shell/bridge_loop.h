#pragma once
// Bringing answers home: the account commands answer from worker threads, but the window and
// the HTTP server may only be touched from the GLib main loop.

#include <functional>

#include "src/app/dispatcher.h"

namespace vt::shell {

// A responder that runs `deliver` on the thread of the default GLib main context: at once when
// the answer comes from that thread while it runs the loop, else queued to the loop. `deliver`
// is also destroyed there. An answer that arrives after the loop has stopped is dropped.
app::Responder on_main_loop(std::function<void(state::CommandResult)> deliver);

}  // namespace vt::shell
