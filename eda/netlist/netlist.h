#pragma once
// The netlist parser: SPICE-like text into plain records (elements, nodes, models, analyses).
// It checks the syntax of each line, the numbers it must read, and that the models and swept
// sources a deck names exist in it; analysis limits are the simulator's business.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vt::netlist {

// Node number: 0 is ground, k >= 1 is entry k-1 of Netlist::node_names.
using NodeId = std::uint32_t;

// ---- waveforms of independent sources (volts for V, amperes for I; times in seconds) ---------

struct SinWave {
  double offset = 0, amplitude = 1, freq = 1000, td = 0, theta = 0, phase = 0;  // phase in degrees
};
struct PulseWave {
  double initial = 0, pulsed = 1, td = 0, tr = 1e-9, tf = 1e-9, pw = 1e-6, per = 1e-6;
};
// The parser always gives these six fixed values; the numbers after "exp" are not parameters.
struct ExpWave {
  double initial = 0, pulsed = 1, td1 = 0, tau1 = 1e-9, td2 = 1e9, tau2 = 1e-9;
};
using Waveform = std::variant<SinWave, PulseWave, ExpWave>;

// ---- elements, one record per kind, in the order of ElementKind ----------------------------

struct Resistor {
  std::string name;
  NodeId n_pos = 0, n_neg = 0;
  double value = 0;  // ohms
};
struct Capacitor {
  std::string name;
  NodeId n_pos = 0, n_neg = 0;
  double value = 0;  // farads
};
struct Inductor {
  std::string name;
  NodeId n_pos = 0, n_neg = 0;
  double value = 0;  // henries
};
struct VoltageSource {
  std::string name;
  NodeId n_pos = 0, n_neg = 0;
  double dc = 0, ac = 0;  // ac: small-signal magnitude
  std::optional<Waveform> wave;
  double ac_phase = 0;  // degrees
};
struct CurrentSource {
  std::string name;
  NodeId n_pos = 0, n_neg = 0;
  double dc = 0, ac = 0;
  std::optional<Waveform> wave;
  double ac_phase = 0;  // degrees
};
struct Diode {
  std::string name;
  NodeId anode = 0, cathode = 0;
  std::string model;  // lower-cased
};
struct Mosfet {
  std::string name;
  NodeId d = 0, g = 0, s = 0, b = 0;
  std::string model;          // lower-cased
  double w = 1e-6, l = 1e-7;  // metres
  double m = 1;               // multiplier
};
struct Vcvs {  // E: V(n_pos) - V(n_neg) = gain * (V(nc_pos) - V(nc_neg))
  std::string name;
  NodeId n_pos = 0, n_neg = 0, nc_pos = 0, nc_neg = 0;
  double gain = 0;
};
struct Vccs {  // G: gain * (V(nc_pos) - V(nc_neg)) flows from n_pos through the source to n_neg
  std::string name;
  NodeId n_pos = 0, n_neg = 0, nc_pos = 0, nc_neg = 0;
  double gain = 0;
};

enum class ElementKind : std::uint8_t { R, C, L, V, I, D, M, E, G };

using Element = std::variant<Resistor, Capacitor, Inductor, VoltageSource, CurrentSource, Diode,
                             Mosfet, Vcvs, Vccs>;

// Each alternative names its kind; the kind never depends on the alternative's position.
constexpr ElementKind kind_of(const Resistor&) { return ElementKind::R; }
constexpr ElementKind kind_of(const Capacitor&) { return ElementKind::C; }
constexpr ElementKind kind_of(const Inductor&) { return ElementKind::L; }
constexpr ElementKind kind_of(const VoltageSource&) { return ElementKind::V; }
constexpr ElementKind kind_of(const CurrentSource&) { return ElementKind::I; }
constexpr ElementKind kind_of(const Diode&) { return ElementKind::D; }
constexpr ElementKind kind_of(const Mosfet&) { return ElementKind::M; }
constexpr ElementKind kind_of(const Vcvs&) { return ElementKind::E; }
constexpr ElementKind kind_of(const Vccs&) { return ElementKind::G; }
inline ElementKind element_kind(const Element& e) {
  return std::visit([](const auto& x) { return kind_of(x); }, e);
}
// The element's name as written on its card (case kept).
const std::string& element_name(const Element& e);
// The element's nodes in card order (R: n_pos n_neg; D: anode cathode; M: d g s b; E/G: the
// output pair then the control pair).
std::vector<NodeId> element_nodes(const Element& e);

// ---- analyses ----------------------------------------------------------------------------

struct OpAnalysis {};
struct DcAnalysis {
  std::string source;  // as written on the card
  double start = 0, stop = 0, step = 0;
};
enum class AcSpacing : std::uint8_t { dec, oct, lin };
struct AcAnalysis {
  double fstart = 0, fstop = 0;  // hertz
  // Points per decade (dec), per octave (oct), or in all (lin), as written.
  std::int32_t points_per_decade = 0;
  AcSpacing spacing = AcSpacing::dec;
};
struct TranAnalysis {
  double tstep = 0, tstop = 0, tstart = 0;  // seconds
};
using Analysis = std::variant<OpAnalysis, DcAnalysis, AcAnalysis, TranAnalysis>;

// ---- models ------------------------------------------------------------------------------

// Level-1 MOS model; a p-channel model holds vth0 as a negative number.
struct MosModel {
  double vth0 = 0.45;    // V
  double kp = 2e-4;      // A/V^2
  double gamma = 0.4;    // V^0.5
  double phi = 0.7;      // V
  double lambda = 0.05;  // 1/V
  double cgso = 2e-10;   // F/m
  double cgdo = 2e-10;   // F/m
  double cj = 1e-3;      // F/m^2
  double cox = 0.0086;   // F/m^2
  bool is_pmos = false;
};

struct DiodeModel {
  double is = 1e-14;  // A
  double n = 1;
  double rs = 0;  // ohms; read but not simulated
};

struct Netlist {
  std::vector<std::string> node_names;             // nodes 1..N in order of first appearance
  std::vector<Element> elements;                   // in line order
  std::vector<Analysis> analyses;                  // in line order
  std::map<std::string, MosModel> mos_models;      // by lower-cased name
  std::map<std::string, DiodeModel> diode_models;  // by lower-cased name
  // What the parser read past without using it, one line per card or element, in line order
  // ("模型 nmos: 忽略未知参数 foo"). The simulation log starts with these.
  std::vector<std::string> notes;
};

// Keys (lower-case only can match): an element name (R, C, L value; V, I dc), "<mos>.w",
// "<mos>.l", "<mos>.model", or "<model>.<param>" for vth0 (alias vto) kp gamma lambda cgso cgdo
// cj cox.
using OverrideMap = std::map<std::string, std::string>;

// True when an override entry under `key` would change something in `netlist`: the key names
// one of its R, C, L, V or I elements, a size or the model of one of its transistors, or a
// parameter of one of its MOS models.
bool override_applies(const Netlist& netlist, std::string_view key);

// Parses netlist text. Errors name the logical line: "第 {} 行: {} ({})"; a text without an
// element line fails with "网表中没有任何元件". Parsing stops at the first error. After the
// last line: an M or D line naming a model that no card defines ("未定义的模型 nhc", unless the
// deck has no model card of that kind, or a transistor model comes from an "nmos"/"pmos"
// card) and a .dc naming no V or I source ("未定义的源 VX") are refused by their line.
Result<Netlist> parse_netlist(std::string_view text, const OverrideMap& overrides = {});

// Added to an error on line 1 (kind netlist_title_line): a standard SPICE deck begins with a
// title line, which this parser reads as a circuit line.
inline constexpr std::string_view kTitleLineHint =
    err_kind_row(ErrKind::netlist_title_line).format.substr(2);

// ---- value conventions -------------------------------------------------------------------

// A number with an optional scale suffix (f p n u m k meg g t, any case, longer suffixes by their
// first letter). Errors: "空数值", "无法解析数值: {}", "未知单位后缀: {}" (the argument as given).
// "inf" and "nan" read without error; a number too large for a double ("1e400") is refused with
// "无法解析数值: {}" rather than read as infinity.
Result<double> parse_spice_number(std::string_view text);

// Node name -> number table of one parse (names compared byte for byte).
using NodeTable = std::unordered_map<std::string, NodeId>;
// Ground names ("0", "gnd", "gnd!", "ground" in any ASCII case) give 0; a new name is appended
// to `names` and numbered by the new length.
NodeId resolve_node(NodeTable& table, std::vector<std::string>& names, std::string_view name);

// key=value tokens into lower-cased key -> value as written; the later token wins.
using ParamMap = std::map<std::string, std::string>;
ParamMap parse_param_map(const std::vector<std::string>& tokens);
// The parameter read as a number, or `fallback` when it is absent or does not read.
double param_or_default(const ParamMap& params, std::string_view key, double fallback);

// "第 {index+1} 行: {message} ({line})" (kind netlist_line).
Err line_error(std::size_t index, std::string_view line, std::string_view message);
// A number passes; an error text becomes line_error of the line.
Result<double> with_line_context(Result<double> number, std::size_t index, std::string_view line);

}  // namespace vt::netlist
