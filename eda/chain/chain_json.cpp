#include "eda/chain/chain_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/json.h"

namespace vt::chain {

namespace {

enum class BlockField { name, kind, gain_db, nf_db, oip3_dbm, rl_db, enabled };

constexpr std::array<std::string_view, 7> kBlockFields = {"name",     "kind",  "gain_db", "nf_db",
                                                          "oip3_dbm", "rl_db", "enabled"};

Json num(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

Status read_field(RfBlock& b, BlockField f, const Json& v) {
  switch (f) {
    case BlockField::name: {
      VT_TRY(b.name, json::to_string(v));
      return ok_status();
    }
    case BlockField::kind: {
      VT_TRY(b.kind, json::to_string(v));
      return ok_status();
    }
    case BlockField::gain_db: {
      VT_TRY(b.gain_db, json::to_f64(v));
      return ok_status();
    }
    case BlockField::nf_db: {
      VT_TRY(b.nf_db, json::to_f64(v));
      return ok_status();
    }
    case BlockField::oip3_dbm: {
      VT_TRY(b.oip3_dbm, json::to_f64(v));
      return ok_status();
    }
    case BlockField::rl_db: {
      VT_TRY(b.rl_db, json::to_f64(v));
      return ok_status();
    }
    case BlockField::enabled: {
      VT_TRY(b.enabled, json::to_bool(v));
      return ok_status();
    }
  }
  return ok_status();
}

Result<RfBlock> block_from_json(const Json& v) {
  RfBlock b;
  if (v.is_object()) {
    // The value keeps its keys in byte order, so that is the order errors are found in.
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < kBlockFields.size(); ++i) {
        if (it.key() == kBlockFields[i]) {
          VT_CHECK(read_field(b, static_cast<BlockField>(i), it.value()));
          break;
        }
      }
    }
    return b;
  }
  if (v.is_array()) {
    std::size_t n = std::min(v.size(), kBlockFields.size());
    for (std::size_t i = 0; i < n; ++i) {
      VT_CHECK(read_field(b, static_cast<BlockField>(i), v[i]));
    }
    if (v.size() > kBlockFields.size()) {
      return Err(json::invalid_length(v.size(), "fewer elements in array"));
    }
    return b;
  }
  return Err(json::invalid_type(v, "struct RfBlock"));
}

}  // namespace

Result<std::vector<RfBlock>> rf_blocks_from_json(const Json& v) {
  if (!v.is_array()) return Err(json::invalid_type(v, "a sequence"));
  std::vector<RfBlock> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    VT_TRY(RfBlock b, block_from_json(e));
    out.push_back(std::move(b));
  }
  return out;
}

Json to_json(const RfBlock& b) {
  return Json{{"name", b.name},
              {"kind", b.kind},
              {"gain_db", num(b.gain_db)},
              {"nf_db", num(b.nf_db)},
              {"oip3_dbm", num(b.oip3_dbm)},
              {"rl_db", num(b.rl_db)},
              {"enabled", b.enabled}};
}

Json to_json(const CascadeStage& s) {
  return Json{{"name", s.name},
              {"kind", s.kind},
              {"gain_db", num(s.gain_db)},
              {"nf_db", num(s.nf_db)},
              {"oip3_dbm", num(s.oip3_dbm)},
              {"cum_gain_db", num(s.cum_gain_db)},
              {"cum_nf_db", num(s.cum_nf_db)},
              {"cum_oip3_dbm", num(s.cum_oip3_dbm)},
              {"cum_iip3_dbm", num(s.cum_iip3_dbm)},
              {"p_out_dbm", num(s.p_out_dbm)},
              {"noise_floor_dbm", num(s.noise_floor_dbm)},
              {"snr_db", num(s.snr_db)}};
}

Json to_json(const CascadeResult& r) {
  Json stages = Json::array();
  for (const CascadeStage& s : r.stages) stages.push_back(to_json(s));
  return Json{{"stages", stages},
              {"total_gain_db", num(r.total_gain_db)},
              {"total_nf_db", num(r.total_nf_db)},
              {"total_oip3_dbm", num(r.total_oip3_dbm)},
              {"total_iip3_dbm", num(r.total_iip3_dbm)},
              {"snr_out_db", num(r.snr_out_db)},
              {"s11_db", num(r.s11_db)},
              {"pin_dbm", num(r.pin_dbm)},
              {"pout_dbm", num(r.pout_dbm)},
              {"s21_db", num(r.s21_db)}};
}

Json to_json(const IcResponse& ic) {
  Json op = Json::array();
  for (const auto& [name, value] : ic.op) op.push_back(Json::array({name, num(value)}));
  return Json{{"node", ic.node},        {"gain_db", num(ic.gain_db)}, {"f0_hz", num(ic.f0_hz)},
              {"bw_hz", num(ic.bw_hz)}, {"points", ic.points},        {"op", op}};
}

Json to_json(const CosimResult& r) {
  return Json{{"ic", to_json(r.ic)},
              {"ic_iip3_dbm", num(r.ic_iip3_dbm)},
              {"ic_oip3_dbm", num(r.ic_oip3_dbm)},
              {"ic_nf_db", num(r.ic_nf_db)},
              {"system", to_json(r.system)},
              {"system_without_ic", to_json(r.system_without_ic)}};
}

Json rf_chain_default_answer() {
  Json blocks = Json::array();
  for (const RfBlock& b : default_chain()) blocks.push_back(to_json(b));
  return Json{{"ok", true}, {"blocks", blocks}};
}

Result<Json> rf_cascade_answer(const Json& blocks, double pin_dbm, double bw_hz, double temp_c) {
  auto chain = rf_blocks_from_json(blocks);
  if (!chain) return Err("链路参数错误: " + chain.error());
  CascadeResult r = cascade_chain(*chain, pin_dbm, bw_hz, temp_c + 273.15);
  return Json{{"ok", true}, {"result", to_json(r)}};
}

}  // namespace vt::chain
