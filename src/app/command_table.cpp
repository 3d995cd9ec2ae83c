// The command table: every command the pages and `veltrane call` can name, one row each.
// Each row decodes its arguments in order through Args and calls the area's handler.

#include "src/app/dispatcher.h"

// Handlers by area (each area adds its include here).

namespace vt::app {

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      // ---- core (app_info, settings, session, create_cell, save_workspace) ----

      // ---- workspace ----

      // ---- circuit: simulation ----

      // ---- circuit: schematic, dialects, batch runs ----

      // ---- layout ----

      // ---- rf ----

      // ---- account (tasks) ----
  };
  return table;
}

}  // namespace vt::app
