/*
 * Turns each calculator command into a JSON answer: decode or check the arguments, run the
 * inductor, microstrip, stripline or filter model, then build an object that starts with "ok":
 * true. Checks come before the model call and end the function with an error, because the models
 * themselves floor or accept bad values instead of refusing them. Result structs are written
 * through constexpr record tables, which the to_json overloads pass to the shared record writer,
 * with value_json covering complex numbers and component lists. The functions share no mutable
 * state, so an answer depends on its arguments alone.
 */
#include "eda/rf/rf_json.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/field_check.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/text.h"

namespace vt::rf {

namespace {

// Positions matter as much as names: the decoder stores a field at its index here and spec_of
// reads it back by the same index, so this order must stay that of the InductorSpec members. Index
// 3, for example, is turns in all three places.
constexpr std::array<std::string_view, 6> kSpecFields = {"dout_um", "width_um", "spacing_um",
                                                         "turns",   "freq_hz",  "rsheet_ohm_sq"};

InductorSpec spec_of(const std::array<double, 6>& v) {
  // Positional aggregate initialisation of six doubles: reordering the struct's members would
  // still compile and silently swap values.
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Answers are built member by member: nlohmann's initializer lists copy every value twice.
Json pair_json(double a, double b) {
  Json j = Json::array();
  // Reserves exactly the two slots needed, so the pushes below do not reallocate; sweeps and
  // filter responses build many of these pairs.
  j.get_ref<Json::array_t&>().reserve(2);
  j.push_back(finite_or_null(a));
  j.push_back(finite_or_null(b));
  return j;
}

// A complex number becomes [re, im], so 0.5 − 0.25i is written as [0.5, -0.25].
Json pair_json(Cx z) { return pair_json(z.re, z.im); }

// Keeps the order of the points; an empty list gives [] rather than null.
Json sparams_json(const std::vector<SParamPoint>& points) {
  Json a = Json::array();
  for (const SParamPoint& p : points) a.push_back(to_json(p));
  return a;
}

// A refused input as the commands answer it.
Status argument_status(Status s) {
  // The checker's text becomes the single argument of params_invalid, so every refused argument
  // reaches the caller as the same error kind.
  if (!s) return Err(ErrKind::params_invalid, {s.error()});
  return s;
}

Status check_arguments(std::initializer_list<fields::Check> checks) {
  return argument_status(fields::check(checks));
}

// Where the closed forms still answer finite numbers that mean something: lengths from 1 nm to
// 1 m, lines up to 1 km, εr up to 1e5, tan δ up to 10, frequencies from 1 Hz to 1 THz
// (the quasi-static models mean nothing far beyond), impedances from 1 mΩ to 1 MΩ, cut-offs
// from 1 Hz to 1 PHz and a ripple from 1e-6 to 100 dB.
constexpr fields::Span kLengthUm{1e-3, 1e6};
// Starts at 0, unlike kLengthUm, because stripline_z0 has a defined limit for a strip of no
// thickness.
constexpr fields::Span kThicknessUm{0.0, 1e6};
constexpr fields::Span kLineMm{0.0, 1e6};
constexpr fields::Span kEr{1.0, 1e5};
constexpr fields::Span kTanD{0.0, 10.0};
constexpr fields::Span kLineHz{1.0, 1e12};
// Applied to the filter's z0 only; a microstrip target impedance is bounded by check_reach
// instead, whose limits depend on εr.
constexpr fields::Span kOhm{1e-3, 1e6};
constexpr fields::Span kCutoffHz{1.0, 1e15};
constexpr fields::Span kRippleDb{1e-6, 100.0};

// The narrowest strip of the microstrip model, as w/h.
constexpr double kMinStripRatio = 1e-6;

// A target impedance the width synthesis reaches on εr; else the reachable range, rounded
// inwards to 0.01 Ω so that both ends shown are themselves reachable.
Status check_reach(std::string_view key, double z0, double er) {
  // The low end comes from the widest strip (w/h = 100) and the high end from the narrowest (w/h =
  // 0.01), since impedance falls with width. This evaluates the line model on er, so er must have
  // passed its own check first.
  auto [lo, hi] = synthesis_reach(er);
  // With a reach of 17.234 to 289.876, the ends become 17.24 and 289.87.
  fields::Span shown{std::ceil(lo * 100.0) / 100.0, std::floor(hi * 100.0) / 100.0};
  // The test uses the rounded ends, so a target that lies in the sliver between a true end and its
  // rounded one is refused, in agreement with the range shown. A NaN target fails both comparisons
  // and is refused too.
  if (z0 >= shown.lo && z0 <= shown.hi) return ok_status();
  return Err(ErrKind::params_invalid, {fields::span_text(key, shown, z0,
                                                         "（εr = " + fields::number_text(er) +
                                                             " 时线宽综合所能达到的范围）")});
}

}  // namespace

// Record field kinds of this library, found by the record writers through the field's type.
static Json value_json(Cx z) { return pair_json(z); }
static Json value_json(const std::vector<FilterComponent>& list) {
  Json a = Json::array();
  for (const FilterComponent& c : list) a.push_back(to_json(c));
  return a;
}

namespace {

// The answer records: each field once, in declaration order.
constexpr auto kInductorRecord = json::record(
    json::field("l_h", &InductorResult::l_h), json::field("r_ohm", &InductorResult::r_ohm),
    json::field("c_f", &InductorResult::c_f), json::field("q", &InductorResult::q),
    json::field("srf_hz", &InductorResult::srf_hz),
    json::field("length_um", &InductorResult::length_um),
    json::field("din_um", &InductorResult::din_um),
    json::field("area_um2", &InductorResult::area_um2),
    json::field("q_peak_freq_hz", &InductorResult::q_peak_freq_hz),
    json::field("q_peak", &InductorResult::q_peak));

// s11 and s21 are complex, so they go through value_json and come out as [re, im] pairs, while f
// stays a plain number.
constexpr auto kSParamRecord =
    json::record(json::field("f", &SParamPoint::f), json::field("s11", &SParamPoint::s11),
                 json::field("s21", &SParamPoint::s21));

constexpr auto kMicrostripRecord = json::record(
    json::field("z0_ohm", &MicrostripResult::z0_ohm), json::field("eeff", &MicrostripResult::eeff),
    json::field("w_um", &MicrostripResult::w_um), json::field("h_um", &MicrostripResult::h_um),
    json::field("alpha_db_per_mm", &MicrostripResult::alpha_db_per_mm),
    json::field("tdr_ps_per_mm", &MicrostripResult::tdr_ps_per_mm),
    json::field("lambda_g_mm", &MicrostripResult::lambda_g_mm),
    json::field("s21_db", &MicrostripResult::s21_db),
    json::field("phase_deg", &MicrostripResult::phase_deg));

constexpr auto kComponentRecord = json::record(json::field("kind", &FilterComponent::kind),
                                               json::field("value", &FilterComponent::value),
                                               json::field("position", &FilterComponent::position));

// The components member is written as a nested array by the value_json overload for lists.
// filter_design_answer reads it back under the key "components", so renaming that key means
// changing both places.
constexpr auto kFilterRecord = json::record(
    json::field("kind", &FilterDesign::kind), json::field("order", &FilterDesign::order),
    json::field("ripple_db", &FilterDesign::ripple_db),
    json::field("fcut_hz", &FilterDesign::fcut_hz), json::field("z0", &FilterDesign::z0),
    json::field("load_ohm", &FilterDesign::load_ohm), json::field("g", &FilterDesign::g),
    json::field("components", &FilterDesign::components));

}  // namespace

Result<InductorSpec> inductor_spec_from_json(const Json& v) {
  std::array<double, 6> values{};
  // All six fields are marked as required. The callback receives a field's index in this list,
  // which must therefore match the order of kSpecFields and of values.
  VT_CHECK(json::decode_record(v, "InductorSpec",
                               {{kSpecFields[0], true},
                                {kSpecFields[1], true},
                                {kSpecFields[2], true},
                                {kSpecFields[3], true},
                                {kSpecFields[4], true},
                                {kSpecFields[5], true}},
                               [&](std::size_t field, const Json& value) -> Status {
                                 VT_TRY(values[field], json::to_f64(value));
                                 return ok_status();
                               }));
  return spec_of(values);
}

Json to_json(const InductorResult& r) { return json::record_json<kInductorRecord>(r); }
Json to_json(const SParamPoint& p) { return json::record_json<kSParamRecord>(p); }
Json to_json(const MicrostripResult& r) { return json::record_json<kMicrostripRecord>(r); }
Json to_json(const FilterComponent& c) { return json::record_json<kComponentRecord>(c); }
Json to_json(const FilterDesign& d) { return json::record_json<kFilterRecord>(d); }

Result<Json> inductor_answer(const Json& spec_value) {
  auto spec = inductor_spec_from_json(spec_value);
  // A decoding failure is wrapped as params_invalid, the same kind that a failed range check
  // gives.
  if (!spec) return Err(ErrKind::params_invalid, {spec.error()});
  // Must precede compute_inductor, which raises values that are too small to its floors and would
  // answer for a different spiral.
  VT_CHECK(argument_status(check_inductor_spec(*spec)));
  InductorResult r = compute_inductor(*spec);
  std::vector<SParamPoint> sp = inductor_sparams(r);
  Json freqs = Json::array();
  // Repeats the frequency of each sweep point in the same order, so freqs[k] belongs to
  // sparams[k]; freqs[0] is 1e8 Hz and freqs[30] is 1e9 Hz.
  for (const SParamPoint& p : sp) freqs.push_back(finite_or_null(p.f));
  Json j = Json::object();
  j["ok"] = true;
  j["result"] = to_json(r);
  j["sparams"] = sparams_json(sp);
  j["model"] = inductor_model(r);
  j["freqs"] = std::move(freqs);
  return j;
}

Result<Json> microstrip_analyze_answer(double w_um, double h_um, double er, double tan_d,
                                       double length_mm, double freq_hz) {
  VT_CHECK(check_arguments({{"w_um", w_um, fields::kPositive, kLengthUm},
                            {"h_um", h_um, fields::kPositive, kLengthUm},
                            {"er", er, fields::kAtLeastOne, kEr},
                            {"tan_d", tan_d, fields::kNonNegative, kTanD},
                            {"length_mm", length_mm, fields::kPositive, kLineMm},
                            {"freq_hz", freq_hz, fields::kPositive, kLineHz}}));
  // Width and height can each be in range while their ratio is not: 0.001 µm over 1e6 µm is 1e-9.
  // microstrip_z0 would floor that at 1e-6 and answer for a wider strip.
  if (!(w_um / h_um >= kMinStripRatio)) {
    return Err(ErrKind::strip_ratio_small,
               {fields::number_text(kMinStripRatio), fields::number_text(w_um / h_um)});
  }
  Json j = Json::object();
  j["ok"] = true;
  j["result"] = to_json(analyze_microstrip(w_um, h_um, er, tan_d, length_mm, freq_hz));
  return j;
}

Result<Json> microstrip_synth_answer(double z0, double h_um, double er) {
  // z0 is only required to be positive here; check_reach sets its real limits once er is known to
  // be valid.
  VT_CHECK(check_arguments({{"z0", z0, fields::kPositive},
                            {"h_um", h_um, fields::kPositive, kLengthUm},
                            {"er", er, fields::kAtLeastOne, kEr}}));
  VT_CHECK(check_reach("z0", z0, er));
  // The returned z0_ohm is recomputed from the width found, so it can differ slightly from the
  // requested z0.
  MicrostripSynthesis s = synth_microstrip_width(z0, h_um, er);
  // The synthesised width on a typical FR-4 loss tangent, over 10 mm at 1 GHz.
  MicrostripResult a = analyze_microstrip(s.w_um, h_um, er, 0.02, 10.0, 1e9);
  Json j = Json::object();
  j["ok"] = true;
  j["w_um"] = finite_or_null(s.w_um);
  j["z0_ohm"] = finite_or_null(s.z0_ohm);
  j["eeff"] = finite_or_null(s.eeff);
  // Only the loss depends on the assumed loss tangent. The 10 mm length affects just s21_db and
  // phase_deg, which this answer leaves out.
  j["loss_db_per_mm"] = finite_or_null(a.alpha_db_per_mm);
  j["tdr_ps_per_mm"] = finite_or_null(a.tdr_ps_per_mm);
  j["lambda_g_mm"] = finite_or_null(a.lambda_g_mm);
  return j;
}

Result<Json> stripline_answer(double w_um, double b_um, double t_um, double er) {
  VT_CHECK(check_arguments({{"w_um", w_um, fields::kPositive, kLengthUm},
                            {"b_um", b_um, fields::kPositive, kLengthUm},
                            {"t_um", t_um, fields::kNonNegative, kThicknessUm},
                            {"er", er, fields::kAtLeastOne, kEr}}));
  // Equal thickness and spacing are refused as well, because stripline_z0 divides by b − t.
  if (!(t_um < b_um)) {
    return Err(ErrKind::strip_thickness_large,
               {fields::number_text(b_um), fields::number_text(t_um)});
  }
  Json j = Json::object();
  j["ok"] = true;
  j["z0_ohm"] = finite_or_null(stripline_z0(w_um, b_um, t_um, er));
  return j;
}

Result<Json> microstrip_sparams_answer(double h_um, double er, double tan_d, double z0_target,
                                       double zl, double length_mm) {
  // A zl of 0 is accepted: with z0 above 0 the reflection (z0 − zl)/(z0 + zl) is then 1, a full
  // reflection, and its denominator stays nonzero.
  VT_CHECK(check_arguments({{"h_um", h_um, fields::kPositive, kLengthUm},
                            {"er", er, fields::kAtLeastOne, kEr},
                            {"tan_d", tan_d, fields::kNonNegative, kTanD},
                            {"z0_target", z0_target, fields::kPositive},
                            {"zl", zl, fields::kNonNegative},
                            {"length_mm", length_mm, fields::kPositive, kLineMm}}));
  VT_CHECK(check_reach("z0_target", z0_target, er));
  MicrostripSweep s = microstrip_sweep(h_um, er, tan_d, z0_target, zl, length_mm);
  Json j = Json::object();
  j["ok"] = true;
  // The width, impedance and εeff are those of the synthesised line that was swept, not an echo of
  // the request.
  j["w_um"] = finite_or_null(s.line.w_um);
  j["z0_ohm"] = finite_or_null(s.line.z0_ohm);
  j["eeff"] = finite_or_null(s.line.eeff);
  j["sparams"] = sparams_json(s.points);
  j["tl"] = to_json(s.tl);
  return j;
}

Result<Json> filter_design_answer(std::string_view kind, std::uint64_t order, double ripple_db,
                                  double fcut_hz, double z0) {
  if (!is_filter_kind(kind)) {
    std::string list;
    for (std::string_view k : kFilterKinds) list += (list.empty() ? "" : "、") + std::string(k);
    // The first argument is the list of accepted kinds joined by "、", the second the kind as
    // received, untrimmed.
    return Err(ErrKind::rf_kind_unknown, {list, std::string(kind)});
  }
  // The ripple is a Chebyshev design's only; the other kinds answer 0 whatever was sent.
  if (text::equals_ascii_ci(text::trim(kind), "chebyshev")) {
    // The kind is compared trimmed and without regard to case, so " Chebyshev " has its ripple
    // checked too.
    VT_CHECK(check_arguments({{"ripple_db", ripple_db, fields::kPositive, kRippleDb}}));
  }
  VT_CHECK(check_arguments(
      {{"fcut_hz", fcut_hz, fields::kPositive, kCutoffHz}, {"z0", z0, fields::kPositive, kOhm}}));
  FilterDesign d = design_filter(kind, order, ripple_db, fcut_hz, z0);
  Json response = Json::array();
  for (const ResponsePoint& p : filter_response(d)) {
    // Each response point is a [frequency in Hz, S21 in dB] pair; an infinite attenuation would
    // appear as null in the second place.
    response.push_back(pair_json(p.f_hz, p.s21_db));
  }
  Json design = to_json(d);
  // Copied before design is moved into the answer below; after that move the local object no
  // longer holds the list. The components thus appear twice, at the top level and inside "design".
  Json components = design["components"];
  Json j = Json::object();
  j["ok"] = true;
  j["design"] = std::move(design);
  j["components"] = std::move(components);
  j["response"] = std::move(response);
  return j;
}

}  // namespace vt::rf
