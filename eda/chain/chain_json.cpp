/*
 * Decodes a JSON block list into RfBlock values, runs the cascade on it, and encodes blocks,
 * cascade results and co-simulation results as JSON. Input passes through three layers: one field,
 * one block, then the whole list, and the first error at any layer ends the decoding. The cascade
 * answer adds the range checks between decoding and computing, because the decoders check form and
 * not ranges. The encoders nest in the same way, a result calling the encoder of each part it
 * holds, and no state is kept between calls.
 */
#include "eda/chain/chain_json.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace vt::chain {

namespace {

// The order must match kBlockFields, since block_from_json casts a field's index straight to this
// enum: index 3 is "nf_db" there and nf_db here. Reordering one list alone would store values in
// the wrong members.
enum class BlockField { name, kind, gain_db, nf_db, oip3_dbm, rl_db, enabled };

constexpr std::array<std::string_view, 7> kBlockFields = {"name",     "kind",  "gain_db", "nf_db",
                                                          "oip3_dbm", "rl_db", "enabled"};

using json::finite_or_null;

// Converts one value and stores it in the member that `f` selects; a failed conversion returns at
// once with the converter's error.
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
  // Each enumerator returns inside the switch, so only a value outside the enum gets here, and it
  // leaves the block as it was.
  return ok_status();
}

Result<RfBlock> block_from_json(const Json& v) {
  RfBlock b;
  // No field is required: an absent one keeps its default.
  VT_CHECK(json::decode_record(v, "RfBlock",
                               {{kBlockFields[0]},
                                {kBlockFields[1]},
                                {kBlockFields[2]},
                                {kBlockFields[3]},
                                {kBlockFields[4]},
                                {kBlockFields[5]},
                                {kBlockFields[6]}},
                               [&](std::size_t field, const Json& value) {
                                 return read_field(b, static_cast<BlockField>(field), value);
                               }));
  return b;
}

}  // namespace

// One bad element discards the blocks already decoded. An empty array is accepted and gives an
// empty chain.
Result<std::vector<RfBlock>> rf_blocks_from_json(const Json& v) {
  if (!v.is_array()) return json::type_error(v, "a sequence");
  std::vector<RfBlock> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    VT_TRY(RfBlock b, block_from_json(e));
    out.push_back(std::move(b));
  }
  return out;
}

// Only the error is rewrapped; a decoded chain passes through without range checks, which are left
// to the caller.
Result<std::vector<RfBlock>> rf_chain_argument(const Json& blocks) {
  auto chain = rf_blocks_from_json(blocks);
  if (!chain) return Err(ErrKind::chain_params_invalid, {chain.error()});
  return chain;
}

// The keys are those of kBlockFields, so a block with finite figures can be read back by
// block_from_json.
Json to_json(const RfBlock& b) {
  Json j = Json::object();
  j["name"] = b.name;
  j["kind"] = b.kind;
  j["gain_db"] = finite_or_null(b.gain_db);
  j["nf_db"] = finite_or_null(b.nf_db);
  j["oip3_dbm"] = finite_or_null(b.oip3_dbm);
  j["rl_db"] = finite_or_null(b.rl_db);
  j["enabled"] = b.enabled;
  return j;
}

Json to_json(const CascadeStage& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["kind"] = s.kind;
  j["gain_db"] = finite_or_null(s.gain_db);
  j["nf_db"] = finite_or_null(s.nf_db);
  j["oip3_dbm"] = finite_or_null(s.oip3_dbm);
  j["cum_gain_db"] = finite_or_null(s.cum_gain_db);
  j["cum_nf_db"] = finite_or_null(s.cum_nf_db);
  j["cum_oip3_dbm"] = finite_or_null(s.cum_oip3_dbm);
  j["cum_iip3_dbm"] = finite_or_null(s.cum_iip3_dbm);
  j["p_out_dbm"] = finite_or_null(s.p_out_dbm);
  j["noise_floor_dbm"] = finite_or_null(s.noise_floor_dbm);
  j["snr_db"] = finite_or_null(s.snr_db);
  return j;
}

Json to_json(const CascadeResult& r) {
  // Starting from an array makes a chain with no enabled block give [] rather than null.
  Json stages = Json::array();
  for (const CascadeStage& s : r.stages) stages.push_back(to_json(s));
  Json j = Json::object();
  j["stages"] = std::move(stages);
  j["total_gain_db"] = finite_or_null(r.total_gain_db);
  j["total_nf_db"] = finite_or_null(r.total_nf_db);
  j["total_oip3_dbm"] = finite_or_null(r.total_oip3_dbm);
  j["total_iip3_dbm"] = finite_or_null(r.total_iip3_dbm);
  j["snr_out_db"] = finite_or_null(r.snr_out_db);
  j["s11_db"] = finite_or_null(r.s11_db);
  j["pin_dbm"] = finite_or_null(r.pin_dbm);
  j["pout_dbm"] = finite_or_null(r.pout_dbm);
  j["s21_db"] = finite_or_null(r.s21_db);
  return j;
}

Json to_json(const IcResponse& ic) {
  // Pairs in an array keep the order of the operating-point list and any repeated name; an object
  // would sort the keys and merge repeats.
  Json op = Json::array();
  for (const auto& [name, value] : ic.op) {
    Json pair = Json::array();
    pair.push_back(name);
    pair.push_back(finite_or_null(value));
    op.push_back(std::move(pair));
  }
  Json j = Json::object();
  j["node"] = ic.node;
  j["gain_db"] = finite_or_null(ic.gain_db);
  j["f0_hz"] = finite_or_null(ic.f0_hz);
  j["bw_hz"] = finite_or_null(ic.bw_hz);
  j["points"] = ic.points;
  j["op"] = std::move(op);
  return j;
}

Json to_json(const CosimResult& r) {
  Json j = Json::object();
  j["ic"] = to_json(r.ic);
  j["ic_iip3_dbm"] = finite_or_null(r.ic_iip3_dbm);
  j["ic_oip3_dbm"] = finite_or_null(r.ic_oip3_dbm);
  j["ic_nf_db"] = finite_or_null(r.ic_nf_db);
  j["system"] = to_json(r.system);
  j["system_without_ic"] = to_json(r.system_without_ic);
  return j;
}

Json rf_chain_default_answer() {
  Json blocks = Json::array();
  for (const RfBlock& b : default_chain()) blocks.push_back(to_json(b));
  Json j = Json::object();
  j["ok"] = true;
  j["blocks"] = std::move(blocks);
  return j;
}

Result<Json> rf_cascade_answer(const Json& blocks, double pin_dbm, double bw_hz, double temp_c) {
  VT_TRY(std::vector<RfBlock> chain, rf_chain_argument(blocks));
  // Both checks must come before the cascade, which takes logarithms of the temperature and
  // reports no error itself. `pin_dbm` is not checked: a NaN there shows up as null in the power
  // and SNR figures, while the gains stay numbers.
  if (Status s = check_blocks(chain); !s) return Err(ErrKind::params_invalid, {s.error()});
  if (Status s = check_cascade_conditions(bw_hz, temp_c); !s) {
    return Err(ErrKind::params_invalid, {s.error()});
  }
  // The cascade wants kelvin: 27 °C becomes 300.15 K.
  CascadeResult r = cascade_chain(chain, pin_dbm, bw_hz, temp_c + 273.15);
  Json j = Json::object();
  j["ok"] = true;
  j["result"] = to_json(r);
  return j;
}

}  // namespace vt::chain
