// The command table: every command the pages and `veltrane call` can name, one row each. A row
// declares the command's arguments (key and kind, in decoding order) and the one typed function,
// named after the command, that gets them.

#include "src/app/detail/account_module.h"
#include "src/app/dispatcher.h"

// Commands by area (each area adds its include here).
#include "src/commands/circuit.h"
#include "src/commands/core.h"
#include "src/commands/layout.h"
#include "src/commands/rf.h"
#include "src/commands/schematic.h"
#include "src/commands/workspace.h"

namespace vt::app {

// Builds the table on the first call and hands out the same object afterwards; if several threads
// arrive together, one builds it while the others wait. The dispatcher's find_command walks the
// rows from the top and stops at the first equal name, so a second row with the same name would
// never be reached, and a name without a row makes dispatch return false.
const std::vector<Command>& command_table() {
  using arg::count;
  using arg::document;
  using arg::number;
  using arg::optional_number;
  using arg::optional_text;
  using arg::text;
  using arg::text_list;
  using arg::value;
  namespace c = commands;
  namespace a = account_module;
  // The handler runs inside dispatch on the calling thread, and the responder is called before
  // dispatch returns. A slow handler therefore holds up its caller for as long as it works.
  constexpr Runs main = Runs::main_thread;
  // The handler is queued on the task pool and answered from a worker, possibly after dispatch has
  // returned. Workers share one AppState with each other and with the main-thread rows, so a
  // function marked this way must cope with other commands, or a second call of itself, running
  // beside it. If the pool cannot be created, the call is answered with internal_error on the
  // calling thread instead.
  constexpr Runs task = Runs::task;

  // The string is the name callers send and may differ from the function, as "register" does from
  // register_account. carries_secret compares the literals login, register and change_password, so
  // renaming one of those rows alone would leave its password arguments unwiped. Arguments follow
  // the function's parameter order; two swapped text entries have the same kind, so their types
  // would not reveal the mistake. document_keys reports the arguments declared with document: for
  // lvs that is "layout" but not "schematic", which is a plain value.
  static const std::vector<Command> table = {
      // ---- core ----
      command<c::app_info>("app_info", main),
      command<c::get_settings>("get_settings", main),
      command<c::session_info>("session_info", main),
      command<c::logout>("logout", main),
      command<c::create_cell>("create_cell", main, text("library"), text("cell")),
      command<c::save_workspace>("save_workspace", main, value("workspace")),
      command<c::save_settings>("save_settings", main, value("settings")),
      command<c::recent_activity>("recent_activity", main),

      // ---- workspace ----
      command<c::get_workspace>("get_workspace", main),
      command<c::create_library>("create_library", main, text("name")),
      command<c::delete_library>("delete_library", main, text("name")),
      command<c::delete_cell>("delete_cell", main, text("library"), text("cell")),
      command<c::duplicate_cell>("duplicate_cell", main, text("library"), text("cell"),
                                 text("new_name")),
      command<c::save_view>("save_view", main, text("library"), text("cell"), text("kind"),
                            value("data")),
      command<c::load_view>("load_view", main, text("library"), text("cell"), text("kind")),
      command<c::export_file>("export_file", main, text("name"), text("content")),
      command<c::export_project>("export_project", main),
      command<c::import_project>("import_project", main, text("text")),
      command<c::open_export_dir>("open_export_dir", main),

      // ---- circuit: simulation, schematic, dialects, batch runs ----
      command<c::run_sim>("run_sim", main, text("netlist")),
      command<c::gen_netlist>("gen_netlist", main, value("schematic")),
      command<c::convert_netlist>("convert_netlist", main, text("src"), text("dialect")),
      // A batch runs on a worker, so its progress can be read and it can be stopped meanwhile.
      command<c::run_ade>("run_ade", task, text("netlist"), value("sweeps"), text_list("corners"),
                          text_list("analyses"), optional_text("job")),
      command<c::job_progress>("job_progress", main, text("job")),
      command<c::cancel_job>("cancel_job", main, text("job")),

      // ---- layout ----
      command<c::check_layout>("check_layout", main, document("layout")),
      command<c::export_gds>("export_gds", main, document("layout"), text("cell"), text("profile")),
      command<c::layout_spef>("layout_spef", main, document("layout"), text("cell")),
      command<c::lvs>("lvs", main, document("layout"), value("schematic")),
      command<c::layer_table>("layer_table", main, text("profile")),

      // ---- rf ----
      command<c::inductor>("inductor", main, value("spec")),
      command<c::microstrip_analyze>("microstrip_analyze", main, number("w_um"), number("h_um"),
                                     number("er"), number("tan_d"), number("length_mm"),
                                     number("freq_hz")),
      command<c::microstrip_synth>("microstrip_synth", main, number("z0"), number("h_um"),
                                   number("er")),
      command<c::stripline>("stripline", main, number("w_um"), number("b_um"), number("t_um"),
                            number("er")),
      command<c::microstrip_sparams>("microstrip_sparams", main, number("h_um"), number("er"),
                                     number("tan_d"), number("z0_target"), number("zl"),
                                     number("length_mm")),
      command<c::filter_design>("filter_design", main, text("kind"), count("order"),
                                number("ripple_db"), number("fcut_hz"), number("z0")),
      command<c::rf_chain_default>("rf_chain_default", main),
      command<c::rf_cascade>("rf_cascade", main, value("blocks"), number("pin_dbm"),
                             number("bw_hz"), number("temp_c")),
      command<c::rf_cosim>("rf_cosim", main, value("blocks"), text("netlist"), count("insert_at"),
                           number("pin_dbm"), number("bw_hz"), number("temp_c"), number("ic_nf_db"),
                           optional_number("ic_iip3_dbm")),

      // ---- account (tasks, in the account module) ----
      command<a::captcha>("captcha", task, text("server")),
      command<a::register_account>("register", task, text("server"), text("email"),
                                   text("password"), text("name"), text("captcha_id"),
                                   text("captcha_text")),
      command<a::login>("login", task, text("server"), text("email"), text("password"),
                        text("captcha_id"), text("captcha_text")),
      command<a::refresh_profile>("refresh_profile", task),
      command<a::change_password>("change_password", task, text("new_password")),
      command<a::probe_server>("probe_server", task),
  };
  // A queued job keeps a pointer to its row, so rows must stay at the same address while workers
  // run; a static vector that is const after construction gives that.
  return table;
}

}  // namespace vt::app
