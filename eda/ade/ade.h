#pragma once
// The sweep-and-corner batch runner: one netlist run for every grid point of the swept
// parameters under every chosen process corner, each run condensed into one record.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::ade {

// One swept parameter: any override key form the netlist parser understands ("rd", "m1.w",
// "nmos.kp"), in any case; values in run order.
struct SweepSpec {
  std::string param;
  std::vector<double> values;
};

// A process corner. `temp_c` is carried in the record only; the simulation does not use it.
struct Corner {
  std::string name;
  double kp_scale = 1.0;   // factor on every MOS model's KP
  double vth_scale = 1.0;  // factor on every MOS model's VTH0
  double temp_c = 27.0;
};

using NamedValue = std::pair<std::string, double>;
// One grid point: (param as sent, value), one pair per sweep, in sweep order.
using GridPoint = std::vector<NamedValue>;

// The record of one run. `error` is set when the run failed; the lists are then empty.
struct AdeRun {
  std::string corner;
  GridPoint params;
  std::vector<NamedValue> metrics;
  std::optional<std::string> error;
  std::vector<std::string> analysis_kinds;
  std::vector<NamedValue> op;
};

// A run keeps at most this many measurements, so the answer stays small.
inline constexpr std::size_t kMaxMetrics = 400;

// TT, FF, SS, FS, SF.
std::vector<Corner> default_corners();
// The first corner whose name equals `name` ignoring ASCII case, spelt as the list spells it.
std::optional<Corner> find_corner(const std::vector<Corner>& corners, std::string_view name);
// The requested corners in order (unknown names skipped, repeats kept); TT alone when the list
// is empty or nothing matched.
std::vector<Corner> resolve_corners(const std::vector<std::string>& names);

// Every combination of the sweeps' values, the first sweep varying slowest. An empty value list
// counts as the single value 0; no sweeps give one empty grid point.
std::vector<GridPoint> sweep_grid(const std::vector<SweepSpec>& sweeps);

// True for a line that a requested analysis list replaces: trimmed and lower-cased it begins
// with ".op", ".dc", ".ac" or ".tran" (".option" lines included, by design of the prefix test).
bool is_analysis_card(std::string_view line);
// The card for one request: "op", "ac", "dc", "tran" (any case, leading full stops ignored) map to
// their standard cards; a request of several words or any other word is used as written.
std::string analysis_card_for(std::string_view request);
// Replaces the netlist's analysis cards by the requested ones, inserted before the first ".end"
// line (or appended). An empty request list returns the text unchanged.
std::string rewrite_analyses(std::string_view netlist, const std::vector<std::string>& requests);

// The text under which a swept value is handed to the parser: "0" for either zero, otherwise the
// shortest round-trip decimal written positionally (1000, 4700.5, 0.0000015, -2).
std::string override_value_text(double value);
// The override map of one grid point: lower-cased param -> value text; a later pair with the
// same key wins.
std::map<std::string, std::string> override_map(const GridPoint& point);

// Decodes the `sweeps` argument: an array of {param, values} objects or [param, values] arrays.
// Errors are the decoder's own texts ("missing field `values`"), without a prefix.
Result<std::vector<SweepSpec>> sweeps_from_json(const nlohmann::json& value);

// Refuses a batch whose sweeps name a parameter that nothing in the netlist uses, which would
// run every point unchanged: "扫描参数 {param as sent} 不在网表中". A netlist that does not parse
// passes here; every run then carries its parse error.
Status check_sweep_params(const std::string& netlist, const std::vector<SweepSpec>& sweeps);

// One run: parse with the grid point's overrides, scale the MOS models by the corner, simulate,
// condense. Never fails: a parse or simulation error goes into the record.
AdeRun run_one(const std::string& netlist, const GridPoint& point, const Corner& corner);

// Every run of a batch, in run order (grid order, then corner order). The runs are independent
// and are spread over `threads` workers (0: one per core); the records are placed by run index,
// so the result does not depend on the number of threads.
std::vector<AdeRun> run_batch(const std::string& netlist, const std::vector<GridPoint>& grid,
                              const std::vector<Corner>& corners, unsigned threads = 0);

// What a caller sees of a running batch and how it stops it.
struct BatchControl {
  // After every finished run: (runs finished, runs in all), from the worker that finished it.
  std::function<void(std::size_t, std::size_t)> progress;
  // Once set, no further run starts; the runs under way finish and are kept.
  const std::atomic<bool>* cancel = nullptr;
};

struct BatchOutcome {
  std::vector<AdeRun> runs;  // the finished runs, in run order
  std::size_t total = 0;     // runs the batch holds
  bool cancelled = false;    // stopped before every run was made
};

// run_batch with progress and a stop request.
BatchOutcome run_batch(const std::string& netlist, const std::vector<GridPoint>& grid,
                       const std::vector<Corner>& corners, const BatchControl& control,
                       unsigned threads = 0);

// JSON form of a record: {analysis_kinds, corner, error (null on success), metrics, op, params}.
nlohmann::json ade_run_to_json(const AdeRun& run);

}  // namespace vt::ade
