#include "src/commands/circuit.h"

#include <cmath>
#include <mutex>

#include "base/json.h"
#include "eda/netlist/netlist.h"
#include "src/store/store.h"

namespace vt::commands {

namespace {

using Json = nlohmann::json;

Json numbers(const std::vector<double>& xs) {
  Json a = Json::array();
  a.get_ref<Json::array_t&>().reserve(xs.size());
  for (double x : xs) a.push_back(json::finite_or_null(x));
  return a;
}

}  // namespace

Json sim_output_json(const sim::SimOutput& out) {
  Json results = Json::array();
  for (const sim::AnalysisResult& r : out.results) {
    Json traces = Json::array();
    for (const sim::Trace& t : r.traces) {
      Json tj = Json::object();
      tj["im"] = numbers(t.im);
      tj["name"] = t.name;
      tj["re"] = numbers(t.re);
      tj["unit"] = t.unit;
      traces.push_back(std::move(tj));
    }
    Json rj = Json::object();
    rj["kind"] = r.kind;
    rj["metrics"] = json::named_numbers(r.metrics);
    rj["op"] = json::named_numbers(r.op);
    rj["sweep"] = numbers(r.sweep);
    rj["sweep_name"] = r.sweep_name;
    rj["traces"] = std::move(traces);
    results.push_back(std::move(rj));
  }
  Json answer = Json::object();
  answer["log"] = out.log;
  answer["results"] = std::move(results);
  return answer;
}

Result<Json> run_sim(app::AppState& state, const std::string& netlist) {
  VT_TRY(netlist::Netlist parsed, netlist::parse_netlist(netlist, {}));
  VT_TRY(sim::SimOutput out, sim::simulate(parsed));
  std::lock_guard<std::mutex> lock(state.store_mutex);
  store::record_activity(state.store,
                         "仿真完成（" + std::to_string(out.results.size()) + " 个分析）");
  return sim_output_json(out);
}

}  // namespace vt::commands
