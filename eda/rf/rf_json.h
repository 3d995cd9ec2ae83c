#pragma once
// JSON forms of the RF calculators: the InductorSpec decoder and the answers of the inductor,
// microstrip, stripline and filter commands. Numbers that are not finite are written as null.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "eda/rf/filter.h"
#include "eda/rf/inductor.h"
#include "eda/rf/microstrip.h"

namespace vt::rf {

using Json = nlohmann::json;

// A number for an answer: the value, or null when it is NaN or an infinity.
using json::finite_or_null;

// An object (keys visited in byte order, unknown keys skipped, then the first absent field in
// declaration order reported) or an array of exactly six numbers. Texts are the JSON reader's.
Result<InductorSpec> inductor_spec_from_json(const Json& v);

Json to_json(const InductorResult& r);
Json to_json(const SParamPoint& p);
Json to_json(const MicrostripResult& r);
Json to_json(const FilterComponent& c);
Json to_json(const FilterDesign& d);

// The command answers. A spec that does not decode answers "参数错误: {reader text}"; an input
// outside its physical range answers "参数错误: " and the text of fields::check (the field, its
// range, the value), and nothing is computed. The ranges: lengths, widths, heights, diameters,
// frequencies, turns and impedances above 0; spacing, a stripline's thickness, the sheet
// resistance and the port impedance zl from 0 on; εr from 1 on, tan δ from 0 on; a stripline
// thinner than its ground spacing; and within those, where the models answer finite numbers
// (lines: widths and heights 0.001 … 1e6 µm, w/h from 1e-6, up to 1e6 mm, 1 … 1e12 Hz, εr up
// to 1e5, tan δ up to 10; filters: cut-off 1 … 1e15 Hz, z0 0.001 … 1e6 Ω, a Chebyshev ripple
// 1e-6 … 100 dB; the inductor's spans in inductor.h), refused as "`key` 须在 lo 到 hi 之间，
// 收到 v". A target impedance outside what the width synthesis reaches on εr is refused with
// that range, and a filter kind outside kFilterKinds with the list of kinds.
Result<Json> inductor_answer(const Json& spec);
Result<Json> microstrip_analyze_answer(double w_um, double h_um, double er, double tan_d,
                                       double length_mm, double freq_hz);
Result<Json> microstrip_synth_answer(double z0, double h_um, double er);
Result<Json> stripline_answer(double w_um, double b_um, double t_um, double er);
Result<Json> microstrip_sparams_answer(double h_um, double er, double tan_d, double z0_target,
                                       double zl, double length_mm);
Result<Json> filter_design_answer(std::string_view kind, std::uint64_t order, double ripple_db,
                                  double fcut_hz, double z0);

}  // namespace vt::rf
