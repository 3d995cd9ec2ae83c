#pragma once
// JSON forms of the chain budget: the RfBlock list reader and the answers of rf_chain_default
// and rf_cascade. Numbers that are not finite are written as null.

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "eda/chain/chain.h"
#include "eda/chain/cosim.h"

namespace vt::chain {

using Json = nlohmann::json;

// An array of blocks, each an object (known keys by name, others skipped, absent ones take
// their defaults) or an array of at most seven fields in declaration order. The first failure
// is the JSON reader's text; nothing is returned then.
Result<std::vector<RfBlock>> rf_blocks_from_json(const Json& v);
// The chain argument of a command: the same, a failure as "链路参数错误: {reader text}".
Result<std::vector<RfBlock>> rf_chain_argument(const Json& blocks);

Json to_json(const RfBlock& b);
Json to_json(const CascadeStage& s);
Json to_json(const CascadeResult& r);
Json to_json(const IcResponse& ic);
Json to_json(const CosimResult& r);

// {blocks, ok} of the built-in chain.
Json rf_chain_default_answer();
// Reads the chain ("链路参数错误: {reader text}" on failure), refuses a block outside check_blocks
// or a bandwidth or temperature outside check_cascade_conditions ("参数错误: " and its text), and
// cascades the chain at temp_c + 273.15 K.
Result<Json> rf_cascade_answer(const Json& blocks, double pin_dbm, double bw_hz, double temp_c);

}  // namespace vt::chain
