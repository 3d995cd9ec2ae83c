// Every local command with fuzzed arguments, through the dispatcher, on a throw-away data
// folder made afresh for each input. The input is the command name, a line end and the
// arguments as JSON text. Commands that reach the network (the account commands, which run as
// tasks) or start processes (open_export_dir) are left out. Each call is answered exactly once,
// at once, with an answer that can be written.
//
// Simulations as large as the simulator allows (two million transient steps) are what a user
// may ask for, not faults, and take minutes under the sanitizers: inputs whose analyses would
// cost more than a bounded amount of work are skipped, so every run stays short.

#include <stdlib.h>

#include <filesystem>

#include <cmath>
#include <variant>

#include "base/json.h"
#include "eda/netlist/netlist.h"
#include "fuzz/fuzz.h"
#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace vt;

bool is_local(std::string_view name) {
  if (name == "open_export_dir") return false;
  for (const auto& c : app::command_table()) {
    if (c.name == name) return c.runs == app::Runs::main_thread;
  }
  return false;
}

// Points of one analysis card, as the simulator counts them (bounded, NaN as huge).
double points_of(const netlist::Analysis& a) {
  auto count = [](double x) { return std::isfinite(x) ? std::fabs(x) : 1e30; };
  if (auto* dc = std::get_if<netlist::DcAnalysis>(&a)) {
    return count((dc->stop - dc->start) / std::max(std::fabs(dc->step), 1e-12)) + 1;
  }
  if (auto* ac = std::get_if<netlist::AcAnalysis>(&a)) {
    // A linear sweep names its points in all; decades and octaves are capped per span.
    if (ac->spacing == netlist::AcSpacing::lin) return std::clamp(ac->points_per_decade, 1, 50001);
    double f0 = std::max(ac->fstart, 1e-3);
    double ratio = std::max(ac->fstop, 1.0001 * f0) / f0;
    if (ac->spacing == netlist::AcSpacing::oct) {
      return count(std::log2(ratio) * std::clamp(ac->points_per_decade, 1, 30)) + 1;
    }
    return count(std::log10(ratio) * std::clamp(ac->points_per_decade, 1, 100)) + 1;
  }
  if (auto* tr = std::get_if<netlist::TranAnalysis>(&a)) {
    double h = std::max(std::fabs(tr->tstep), 1e-15);
    return count(std::max(std::fabs(tr->tstop), h) / h);
  }
  return 1;
}

// Whether simulating `args` (run_sim, run_ade, rf_cosim) stays within a small amount of work.
bool simulation_is_small(const nlohmann::json& args) {
  auto text = args.find("netlist");
  if (text == args.end() || !text->is_string()) return true;
  auto parsed = netlist::parse_netlist(text->get<std::string>());
  if (!parsed.ok()) return true;
  double runs = 1;  // run_ade: every grid point under every corner
  if (auto sweeps = args.find("sweeps"); sweeps != args.end() && sweeps->is_array()) {
    for (const auto& s : *sweeps) {
      if (s.is_object() && s.contains("values") && s["values"].is_array()) {
        runs *= std::max<double>(1, s["values"].size());
      }
    }
  }
  if (auto corners = args.find("corners"); corners != args.end() && corners->is_array()) {
    runs *= std::max<double>(1, corners->size());
  }
  double size = parsed->node_names.size() + parsed->elements.size() + 1;
  double points = 1;
  for (const auto& a : parsed->analyses) points += points_of(a);
  return points <= 20000 && runs * points * size * size <= 5e7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing::TempDir folder("vt-fuzz-commands-");
  std::string_view input = fuzz::text_of(data, size);
  std::size_t eol = input.find('\n');
  if (eol == std::string_view::npos) return 0;
  std::string_view name = input.substr(0, eol);
  if (!is_local(name)) return 0;
  auto args = json::parse(input.substr(eol + 1));
  if (!args.ok() || (args->is_object() && !simulation_is_small(*args))) return 0;

  std::error_code ec;
  std::filesystem::remove_all(folder.path() / "data", ec);
  auto state = app::setup_app_state(folder.path() / "data");
  int answers = 0;
  bool handled = app::dispatch_command(*state, name, std::move(*args), [&](state::CommandResult r) {
    ++answers;
    if (r.ok()) (void)app::answer_text(r.value());
  });
  fuzz::require(handled, "a command of the table was not handled");
  fuzz::require(answers == 1, "a local command was not answered exactly once, at once");
  return 0;
}
