// The command table: every command the pages and `veltrane call` can name, one row each.
// Each row decodes its arguments in order through Args and calls the area's handler.

#include "src/app/dispatcher.h"

// Handlers by area (each area adds its include here).
#include "src/commands/account.h"
#include "src/commands/circuit.h"
#include "src/commands/core.h"
#include "src/commands/layout.h"
#include "src/commands/rf.h"
#include "src/commands/schematic.h"
#include "src/commands/workspace.h"

namespace vt::app {

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      // ---- core (app_info, settings, session, create_cell, save_workspace) ----
      {"app_info", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::app_info(s); }},
      {"get_settings", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::get_settings(s); }},
      {"session_info", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::session_info(s); }},
      {"logout", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::logout(s); }},
      {"create_cell", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto library, a.text("library"));
         VT_TRY(auto cell, a.text("cell"));
         return commands::create_cell(s, library, cell);
       }},
      {"save_workspace", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto workspace, a.value("workspace"));
         return commands::save_workspace(s, workspace);
       }},
      {"save_settings", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto settings, a.value("settings"));
         return commands::save_settings(s, settings);
       }},
      {"recent_activity", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::recent_activity(s); }},

      // ---- workspace ----
      {"get_workspace", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::get_workspace(s); }},
      {"create_library", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto name, a.text("name"));
         return commands::create_library(s, name);
       }},
      {"delete_library", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto name, a.text("name"));
         return commands::delete_library(s, name);
       }},
      {"delete_cell", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto library, a.text("library"));
         VT_TRY(auto cell, a.text("cell"));
         return commands::delete_cell(s, library, cell);
       }},
      {"duplicate_cell", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto library, a.text("library"));
         VT_TRY(auto cell, a.text("cell"));
         VT_TRY(auto new_name, a.text("new_name"));
         return commands::duplicate_cell(s, library, cell, new_name);
       }},
      {"save_view", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto library, a.text("library"));
         VT_TRY(auto cell, a.text("cell"));
         VT_TRY(auto kind, a.text("kind"));
         VT_TRY(auto data, a.value("data"));
         return commands::save_view(s, library, cell, kind, data);
       }},
      {"load_view", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto library, a.text("library"));
         VT_TRY(auto cell, a.text("cell"));
         VT_TRY(auto kind, a.text("kind"));
         return commands::load_view(s, library, cell, kind);
       }},
      {"export_file", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto name, a.text("name"));
         VT_TRY(auto content, a.text("content"));
         return commands::export_file(s, name, content);
       }},
      {"export_project", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::export_project(s); }},
      {"import_project", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto text, a.text("text"));
         return commands::import_project(s, text);
       }},
      {"open_export_dir", Runs::main_thread,
       [](AppState& s, const Args&) -> CommandResult { return commands::open_export_dir(s); }},

      // ---- circuit: simulation ----
      {"run_sim", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto netlist, a.text("netlist"));
         return commands::run_sim_handler(s, netlist);
       }},

      // ---- circuit: schematic, dialects, batch runs ----
      {"gen_netlist", Runs::main_thread,
       [](AppState&, const Args& a) -> CommandResult {
         VT_TRY(auto schematic, a.value("schematic"));
         return commands::gen_netlist_handler(schematic);
       }},
      {"convert_netlist", Runs::main_thread,
       [](AppState&, const Args& a) -> CommandResult {
         VT_TRY(auto src, a.text("src"));
         VT_TRY(auto dialect, a.text("dialect"));
         return commands::convert_netlist_handler(src, dialect);
       }},
      {"run_ade", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto netlist, a.text("netlist"));
         VT_TRY(auto sweeps, a.value("sweeps"));
         VT_TRY(auto corners, a.text_list("corners"));
         VT_TRY(auto analyses, a.text_list("analyses"));
         return commands::run_ade_handler(s, netlist, sweeps, corners, analyses);
       }},

      // ---- layout ----
      {"check_layout", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto layout, a.value("layout"));
         return commands::check_layout(s, layout);
       }},
      {"export_gds", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto layout, a.value("layout"));
         VT_TRY(auto cell, a.text("cell"));
         VT_TRY(auto profile, a.text("profile"));
         return commands::export_gds(s, layout, cell, profile);
       }},
      {"layout_spef", Runs::main_thread,
       [](AppState& s, const Args& a) -> CommandResult {
         VT_TRY(auto layout, a.value("layout"));
         VT_TRY(auto cell, a.text("cell"));
         return commands::layout_spef(s, layout, cell);
       }},
      {"lvs", Runs::main_thread,
       [](AppState&, const Args& a) -> CommandResult {
         VT_TRY(auto layout, a.value("layout"));
         VT_TRY(auto schematic, a.value("schematic"));
         return commands::lvs(layout, schematic);
       }},

      // ---- rf ----
      {"inductor", Runs::main_thread, &commands::rf_inductor},
      {"microstrip_analyze", Runs::main_thread, &commands::rf_microstrip_analyze},
      {"microstrip_synth", Runs::main_thread, &commands::rf_microstrip_synth},
      {"stripline", Runs::main_thread, &commands::rf_stripline},
      {"microstrip_sparams", Runs::main_thread, &commands::rf_microstrip_sparams},
      {"filter_design", Runs::main_thread, &commands::rf_filter_design},
      {"rf_chain_default", Runs::main_thread, &commands::rf_chain_default},
      {"rf_cascade", Runs::main_thread, &commands::rf_cascade},
      {"rf_cosim", Runs::main_thread, &commands::rf_cosim},

      // ---- account (tasks) ----
      {"captcha", Runs::task, &commands::account_captcha},
      {"register", Runs::task, &commands::account_register},
      {"login", Runs::task, &commands::account_login},
      {"refresh_profile", Runs::task, &commands::account_refresh_profile},
      {"change_password", Runs::task, &commands::account_change_password},
      {"probe_server", Runs::task, &commands::account_probe_server},
  };
  return table;
}

}  // namespace vt::app
