// The netlist parser: logical lines, cleaning, control cards, element lines and overrides.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "eda/netlist/netlist.h"
#include "eda/netlist/text_util.h"

namespace vt::netlist {

const std::string& element_name(const Element& e) {
  // The explicit return type matters: a lambda returning plain auto would copy the name, and the
  // function would hand back a reference to a string that is already gone. The reference lives as
  // long as the element does.
  return std::visit([](const auto& x) -> const std::string& { return x.name; }, e);
}

// The kind picks the alternative that std::get then reads, so each case must name the type whose
// kind_of overload returns that kind; a mismatch would throw std::bad_variant_access. The result
// holds raw node numbers, so ground appears as 0 and a node used twice appears twice.
std::vector<NodeId> element_nodes(const Element& e) {
  switch (element_kind(e)) {
    case ElementKind::R: {
      auto& x = std::get<Resistor>(e);
      return {x.n_pos, x.n_neg};
    }
    case ElementKind::C: {
      auto& x = std::get<Capacitor>(e);
      return {x.n_pos, x.n_neg};
    }
    case ElementKind::L: {
      auto& x = std::get<Inductor>(e);
      return {x.n_pos, x.n_neg};
    }
    case ElementKind::V: {
      auto& x = std::get<VoltageSource>(e);
      return {x.n_pos, x.n_neg};
    }
    case ElementKind::I: {
      auto& x = std::get<CurrentSource>(e);
      return {x.n_pos, x.n_neg};
    }
    case ElementKind::D: {
      auto& x = std::get<Diode>(e);
      return {x.anode, x.cathode};
    }
    case ElementKind::M: {
      auto& x = std::get<Mosfet>(e);
      return {x.d, x.g, x.s, x.b};
    }
    case ElementKind::E: {
      auto& x = std::get<Vcvs>(e);
      return {x.n_pos, x.n_neg, x.nc_pos, x.nc_neg};
    }
    case ElementKind::G: {
      auto& x = std::get<Vccs>(e);
      return {x.n_pos, x.n_neg, x.nc_pos, x.nc_neg};
    }
  }
  return {};
}

namespace {

using detail::lower;
using detail::trim_end_view;
using detail::trim_view;

// Physical lines joined into logical lines; continuation lines do not count in the numbering.
std::vector<std::string> logical_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    bool last = nl == std::string_view::npos;
    std::string_view phys = text.substr(pos, last ? std::string_view::npos : nl - pos);
    // Text ending in a newline leaves an empty rest after it, which is not a line: "a\nb\n" gives
    // two entries, not three. An empty text gives none.
    if (last && phys.empty()) break;
    // Removes the carriage return of a Windows line ending, so that the tests below see the line's
    // real last character.
    if (!phys.empty() && phys.back() == '\r') phys.remove_suffix(1);
    std::string_view t = trim_end_view(phys);
    std::string_view lead = trim_view(t);
    bool cont = (!lead.empty() && lead.front() == '+') || (!t.empty() && t.back() == '\\');
    if (cont) {
      std::string_view c = lead;
      while (!c.empty() && (c.front() == '+' || c.front() == '\\')) c.remove_prefix(1);
      c = trim_view(c);
      while (!c.empty() && c.back() == '\\') c.remove_suffix(1);
      c = trim_view(c);
      // A continuation is joined with one blank, so its first token does not fuse with the last
      // one before it: "R1 a b" and "+ 1k" become "R1 a b 1k". With no line before it there is
      // nothing to extend, and its text is dropped.
      if (!out.empty()) {
        out.back() += ' ';
        out.back() += c;
      }
    } else {
      out.emplace_back(t);
    }
    if (last) break;
    pos = nl + 1;
  }
  return out;
}

// Cuts the line at the first semicolon and turns parentheses and commas into blanks, which reduces
// the call-like forms to plain tokens: "sin(0,1,1k)" becomes "sin 0 1 1k". They are replaced
// rather than removed, since otherwise "sin(0" would fuse into one token. The second trim takes
// off blanks that a replaced character left at either end.
std::string clean_line(std::string_view line) {
  auto semi = line.find(';');
  if (semi != std::string_view::npos) line = line.substr(0, semi);
  std::string s(trim_view(line));
  for (char& c : s) {
    if (c == '(' || c == ')' || c == ',') c = ' ';
  }
  return std::string(trim_view(s));
}

// Optional sign and decimal digits only, within the 32-bit signed range.
bool parse_i32(std::string_view s, std::int32_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Checking after every digit keeps the 64-bit sum from overflowing on long input. The bound is
    // one above INT32_MAX so that "-2147483648" gets through; the range test after the sign is
    // applied then refuses "2147483648".
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Cards that change nothing here: output selection, titles, global node lists.
bool ignored_card(std::string_view w) {
  return w == ".save" || w == ".title" || w == ".print" || w == ".global";
}

// Cards that would change the answer elsewhere, read past with a log line saying why.
std::string_view ignored_note(std::string_view w) {
  if (w == ".temp") return "温度固定（热电压 0.025852 V）";
  if (w == ".ic") return "瞬态从工作点开始，不设初始条件";
  if (w == ".nodeset") return "工作点从零开始迭代，不设初始猜测";
  if (w == ".options" || w == ".option") return "仿真器选项固定";
  return {};
}

// Model-card parameters in token order, with "vto" (the name other tools write) read as "vth0",
// so that of the two the later one wins.
ParamMap model_params(const std::vector<std::string>& tokens) {
  ParamMap out;
  // Tokens are parsed one at a time because a ParamMap is sorted by key and loses their order. For
  // "vto=0.5 vth0=0.4" the later 0.4 must win; walking one map of both would visit "vth0" first
  // and let "vto" overwrite it with 0.5.
  for (const std::string& t : tokens) {
    for (auto& [key, value] : parse_param_map({t})) out[key == "vto" ? "vth0" : key] = value;
  }
  return out;
}

// Builds the model from the card alone: a parameter that is absent or does not read takes the
// default given here, which matches the one in MosModel.
MosModel mos_model_from(const ParamMap& p, bool pmos) {
  MosModel m;
  m.is_pmos = pmos;
  // The channel type alone decides the sign of the threshold, so a p-channel card may write it
  // either way: "vth0=0.5" and "vth0=-0.5" both end as -0.5. On an n-channel card both end as 0.5.
  double vth = std::abs(param_or_default(p, "vth0", pmos ? -0.45 : 0.45));
  m.vth0 = pmos ? -vth : vth;
  m.kp = std::abs(param_or_default(p, "kp", 2e-4));
  m.gamma = param_or_default(p, "gamma", 0.4);
  m.phi = param_or_default(p, "phi", 0.7);
  m.lambda = std::abs(param_or_default(p, "lambda", 0.05));
  m.cgso = std::abs(param_or_default(p, "cgso", 2e-10));
  m.cgdo = std::abs(param_or_default(p, "cgdo", 2e-10));
  m.cj = std::abs(param_or_default(p, "cj", 1e-3));
  m.cox = std::abs(param_or_default(p, "cox", 0.0086));
  return m;
}

// The field of a model that a "<model>.<param>" override sets, or null.
double* overridable_param(MosModel& m, std::string_view param) {
  return param == "vth0" || param == "vto" ? &m.vth0
         : param == "kp"                   ? &m.kp
         : param == "gamma"                ? &m.gamma
         : param == "lambda"               ? &m.lambda
         : param == "cgso"                 ? &m.cgso
         : param == "cgdo"                 ? &m.cgdo
         : param == "cj"                   ? &m.cj
         : param == "cox"                  ? &m.cox
                                           : nullptr;
}

// What a parameter list left unused: keys nobody reads, and known keys whose value does not
// read (or, for "level", names another model level than the one simulated).
struct Unused {
  std::vector<std::string> unknown;
  std::vector<std::string> invalid;
  // Keeps the order of first appearance and drops repeats, so a key written twice is named once in
  // the note.
  void add(std::vector<std::string>& to, std::string item) {
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(std::move(item));
  }
};

// Classifies `tokens` against `known` keys, judging each key by its final value in `params`.
// Tokens without "=" are unknown as written. On a model card "level=1" is the model simulated.
Unused unused_params(const std::vector<std::string>& tokens, const ParamMap& params,
                     std::initializer_list<std::string_view> known, bool model_card = false) {
  Unused u;
  for (const std::string& t : tokens) {
    ParamMap one = parse_param_map({t});
    // A token without "=" gives no key, and one such as "=5" gives an empty key; either is listed
    // whole, since there is no name to report.
    if (one.empty() || one.begin()->first.empty()) {
      u.add(u.unknown, t);
      continue;
    }
    const std::string& key = one.begin()->first;
    std::string folded = key == "vto" ? "vth0" : key;
    auto it = params.find(folded);
    // The value comes from `params`, where the last token won. For "w=1u w=abc" both tokens are
    // judged by "abc", which gives one entry "w=abc". The token's own value serves only when the
    // folded key is not in `params`, as with "vto" on a transistor line, whose map is not folded.
    const std::string& value = it != params.end() ? it->second : one.begin()->second;
    // "level" is tested before the list of known keys, which does not hold it. "level=1" leaves no
    // entry, while "level=3" or a value that does not read is listed as invalid.
    if (model_card && key == "level") {
      auto v = parse_spice_number(value);
      if (!v.ok() || *v != 1) u.add(u.invalid, "level=" + value);
    } else if (std::find(known.begin(), known.end(), folded) == known.end()) {
      u.add(u.unknown, key);
    } else if (!parse_spice_number(value).ok()) {
      u.add(u.invalid, key + "=" + value);
    }
  }
  return u;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// "{subject}: 忽略未知参数 a, b；忽略无效参数值 k=v", or empty when nothing was left unused.
std::string unused_note(std::string_view subject, const Unused& u) {
  if (u.unknown.empty() && u.invalid.empty()) return {};
  std::string out(subject);
  out += ": ";
  if (!u.unknown.empty()) out += "忽略未知参数 " + joined(u.unknown);
  if (!u.unknown.empty() && !u.invalid.empty()) out += "；";
  if (!u.invalid.empty()) out += "忽略无效参数值 " + joined(u.invalid);
  return out;
}

// These cards get an error that speaks of an analysis; other unread dot cards get the general one.
// Both stop the parse.
bool unsupported_analysis(std::string_view w) {
  return w == ".noise" || w == ".pz" || w == ".tf" || w == ".sens" || w == ".pss" || w == ".four" ||
         w == ".sp" || w == ".disto";
}

// What an element letter that is not simulated stands for in SPICE decks.
std::string_view letter_meaning(char letter) {
  switch (letter) {
    case 'a':
      return "XSPICE 代码模型";
    case 'b':
      return "任意行为源";
    case 'f':
      return "电流控制电流源";
    case 'h':
      return "电流控制电压源";
    case 'j':
      return "结型场效应晶体管";
    case 'k':
      return "电感耦合";
    case 'o':
      return "有损传输线";
    case 'p':
      return "耦合多导体传输线";
    case 'q':
      return "双极晶体管";
    case 's':
      return "电压控制开关";
    case 't':
      return "无损传输线";
    case 'u':
      return "均匀分布 RC 线";
    case 'w':
      return "电流控制开关";
    case 'x':
      return "子电路实例";
    case 'y':
      return "单导体有损传输线";
    case 'z':
      return "金属半导体场效应晶体管";
    default:
      return {};
  }
}

// "不支持的元件类型 Q（双极晶体管）" for an element line whose letter is not simulated.
std::string unsupported_element(std::string_view name) {
  auto lead = static_cast<unsigned char>(name[0]);
  // The first byte of a UTF-8 character tells its length, so a name that starts with a non-ASCII
  // character is quoted with that character whole: a lead byte of 0xE5 takes three bytes. The
  // length is cut to the size of the name in case the sequence is incomplete.
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::string letter(name.substr(0, std::min(len, name.size())));
  if (len == 1 && letter[0] >= 'a' && letter[0] <= 'z')
    letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
  std::string out = "不支持的元件类型 " + letter;
  // Only a single-byte letter is looked up; '\0' matches no case in letter_meaning, so the message
  // then goes without an explanation in brackets.
  char l = len == 1 ? static_cast<char>(std::tolower(lead)) : '\0';
  if (std::string_view meaning = letter_meaning(l); !meaning.empty()) {
    out += "（";
    out += meaning;
    out += "）";
  }
  return out;
}

// Holds the state of one parse. Lines are handled in order by card and element, which fill `nl_`
// and record what each line refers to; whatever depends on the whole deck waits until the last
// line is read. The finished netlist is moved out, so an object serves for one run.
class Parser {
 public:
  explicit Parser(const OverrideMap& overrides) : overrides_(overrides) {}

  Result<Netlist> run(std::string_view text) {
    std::vector<std::string> lines = logical_lines(text);
    for (std::size_t idx = 0; idx < lines.size(); ++idx) {
      std::string cleaned = clean_line(lines[idx]);
      // The test runs on the cleaned line, so comment marks may be indented. Skipped lines still
      // advance `idx`, which keeps the numbering true to the text.
      if (cleaned.empty() || cleaned[0] == '*' || cleaned.compare(0, 2, "//") == 0) continue;
      std::vector<std::string> tok = detail::split_blanks(cleaned);
      std::string word = lower(tok[0]);
      // Nothing after ".end" is looked at, not even for syntax; the checks on the whole deck still
      // follow.
      if (word == ".end") break;
      Status st = card(idx, cleaned, tok, word);
      if (!st.ok()) {
        // An error on the first logical line is wrapped in the kind that adds the title hint,
        // because a deck that opens with a title fails exactly there. The original message is kept
        // as its argument.
        if (idx == 0) return Err(ErrKind::netlist_title_line, {st.error()});
        return std::move(st).take_error();
      }
    }
    // Model overrides wait for the last line because a .model card replaces the whole entry of its
    // name; applied earlier, an override would be lost to a card further down.
    apply_model_overrides();
    // This comes before the reference check, so a deck holding only a .dc card is reported as
    // having no elements rather than an undefined source.
    if (nl_.elements.empty()) return Err(ErrKind::netlist_empty, {});
    VT_CHECK(check_references());
    return std::move(nl_);
  }

 private:
  Status card(std::size_t idx, const std::string& line, const std::vector<std::string>& tok,
              const std::string& word) {
    // The line quoted in the error is the cleaned one, so parentheses, commas and trailing
    // comments no longer appear in it.
    auto fail = [&](ErrKind kind, std::vector<std::string> args = {}) -> Status {
      return line_error(idx, line, err_kind_text(kind, args));
    };
    auto number = [&](const std::string& t) {
      return with_line_context(parse_spice_number(t), idx, line);
    };
    if (word == ".op") {
      nl_.analyses.emplace_back(OpAnalysis{});
      return ok_status();
    }
    if (word == ".dc") {
      if (tok.size() < 5) return fail(ErrKind::dc_args_short);
      DcAnalysis a;
      a.source = tok[1];
      // The source may be defined further down, so the card is only recorded here and
      // check_references looks the name up after the last line.
      dc_lines_.push_back({idx, line, tok[1]});
      VT_TRY(a.start, number(tok[2]));
      VT_TRY(a.stop, number(tok[3]));
      VT_TRY(a.step, number(tok[4]));
      nl_.analyses.emplace_back(std::move(a));
      return ok_status();
    }
    if (word == ".ac") {
      if (tok.size() < 5) return fail(ErrKind::ac_args_short);
      AcAnalysis a;
      const std::string spacing = lower(tok[1]);
      if (spacing == "oct") {
        a.spacing = AcSpacing::oct;
      } else if (spacing == "lin") {
        a.spacing = AcSpacing::lin;
      } else if (spacing != "dec") {
        return fail(ErrKind::ac_mode_unknown);
      }
      // The count must be a plain integer, unlike the two frequencies after it, which may carry a
      // suffix. Its sign and size are not judged here.
      if (!parse_i32(tok[2], a.points_per_decade)) return fail(ErrKind::ac_points_invalid);
      VT_TRY(a.fstart, number(tok[3]));
      VT_TRY(a.fstop, number(tok[4]));
      nl_.analyses.emplace_back(a);
      return ok_status();
    }
    if (word == ".tran") {
      if (tok.size() < 3) return fail(ErrKind::tran_args_short);
      TranAnalysis a;
      VT_TRY(a.tstep, number(tok[1]));
      VT_TRY(a.tstop, number(tok[2]));
      // `used` counts the tokens that were taken. In ".tran 1n 1u 0 10p uic" the 0 is read as the
      // start time, `used` becomes 4, and the note lists "10p, uic". If the fourth token is not a
      // number, the start time stays 0 and that token is listed too.
      std::size_t used = 3;
      if (tok.size() > 3) {
        auto start = parse_spice_number(tok[3]);
        if (start.ok()) {
          a.tstart = *start;
          used = 4;
        }
      }
      // A step ceiling or "uic" changes what runs, so say that they were not taken.
      if (tok.size() > used) {
        nl_.notes.push_back("分析 .tran: 忽略参数 " +
                            joined(std::vector<std::string>(
                                tok.begin() + static_cast<std::ptrdiff_t>(used), tok.end())));
      }
      nl_.analyses.emplace_back(a);
      return ok_status();
    }
    if (word == ".model") {
      if (tok.size() < 3) return fail(ErrKind::model_syntax);
      std::string name = lower(tok[1]);
      std::string type = lower(tok[2]);
      std::vector<std::string> params(tok.begin() + 3, tok.end());
      ParamMap p = model_params(params);
      char first = type.empty() ? '\0' : type[0];
      // The first letter of the lower-cased type decides: "NMOS" and "PMOS" give a MOS model, and
      // a type starting with another letter, such as "D", a diode model.
      const bool mos = first == 'n' || first == 'p';
      Unused u =
          mos ? unused_params(params, p,
                              {"vth0", "kp", "gamma", "phi", "lambda", "cgso", "cgdo", "cj", "cox"},
                              true)
              : unused_params(params, p, {"is", "n", "rs"}, true);
      if (std::string note = unused_note("模型 " + tok[1], u); !note.empty()) {
        nl_.notes.push_back(std::move(note));
      }
      (mos ? mos_cards_ : diode_cards_).push_back(name);
      if (mos) {
        // Assigning the whole entry replaces both an earlier card of this name and a default that
        // an element line put there. Parameters of the earlier card do not carry over.
        nl_.mos_models[name] = mos_model_from(p, first == 'p');
      } else {
        DiodeModel d;
        d.is = std::abs(param_or_default(p, "is", 1e-14));
        d.n = std::abs(param_or_default(p, "n", 1));
        d.rs = param_or_default(p, "rs", 0);
        nl_.diode_models[name] = d;
      }
      return ok_status();
    }
    if (word == ".control") return fail(ErrKind::control_block_unsupported);
    // Ignored cards must be recognised before the test for a leading dot, which refuses whatever
    // card is left.
    if (std::string_view why = ignored_note(word); !why.empty()) {
      nl_.notes.push_back("语句 " + tok[0] + " 已忽略：" + std::string(why));
      return ok_status();
    }
    if (ignored_card(word)) return ok_status();
    if (word[0] == '.') {
      // Skipping the card would answer for another circuit than the one written.
      return fail(
          unsupported_analysis(word) ? ErrKind::analysis_unsupported : ErrKind::card_unsupported,
          {tok[0]});
    }
    return element(idx, line, tok, word);
  }

  // Notes the tokens of an element line from `from` on, which the element does not read.
  void note_extra_tokens(const std::vector<std::string>& tok, std::size_t from) {
    if (tok.size() <= from) return;
    std::vector<std::string> rest(tok.begin() + static_cast<std::ptrdiff_t>(from), tok.end());
    std::string note =
        unused_note("元件 " + tok[0], unused_params(rest, parse_param_map(rest), {}));
    if (!note.empty()) nl_.notes.push_back(std::move(note));
  }

  // Keys are compared as they stand while callers pass lower-cased names, so an override under
  // "R1" does not reach the element R1, but one under "r1" does.
  const std::string* override_for(const std::string& key) const {
    auto it = overrides_.find(key);
    return it == overrides_.end() ? nullptr : &it->second;
  }

  // The first call with a new name fixes its number, which is why callers resolve nodes in
  // separate statements in card order. If the deck starts with "R1 in out 1k", "in" becomes 1 and
  // "out" becomes 2.
  NodeId node(const std::string& name) { return resolve_node(table_, nl_.node_names, name); }

  Status element(std::size_t idx, const std::string& line, const std::vector<std::string>& tok,
                 const std::string& word) {
    auto fail = [&](ErrKind kind, std::vector<std::string> args = {}) -> Status {
      return line_error(idx, line, err_kind_text(kind, args));
    };
    auto number = [&](const std::string& t) {
      return with_line_context(parse_spice_number(t), idx, line);
    };
    char letter = word[0];
    // This runs before the letter is examined, so a short line such as "Q1 a" is reported for its
    // missing fields, not its type. A resistor goes on to its own length check, which asks for
    // four tokens.
    if (tok.size() <= 2 && letter != 'r') return fail(ErrKind::element_args_short);
    const std::string& name = tok[0];
    std::string key = lower(name);
    switch (letter) {
      case 'r':
      case 'c':
      case 'l': {
        if (tok.size() < 4) return fail(ErrKind::rlc_args_short);
        NodeId p = node(tok[1]);
        NodeId q = node(tok[2]);
        VT_TRY(double value, number(tok[3]));
        // The written value is read first, so a line with a bad number is refused even when an
        // override would replace it. An override that does not read is refused too, under this
        // element's line.
        if (const std::string* o = override_for(key)) {
          VT_TRY(value, number(*o));
        }
        // Testing after the override gives an override of 0 the same replacement and note as a
        // written 0.
        if (value == 0) {
          // A zero resistance has no conductance to stamp, a zero capacitance or inductance no
          // step to take; each stand-in is said in the log.
          value = letter == 'r' ? 1e-9 : 1e-18;
          if (letter == 'r') nl_.notes.push_back("元件 " + name + ": 0 Ω 电阻按 1e-9 Ω 计算");
          if (letter == 'c') nl_.notes.push_back("元件 " + name + ": 0 F 电容按 1e-18 F 计算");
          if (letter == 'l') nl_.notes.push_back("元件 " + name + ": 0 H 电感按 1e-18 H 计算");
        }
        note_extra_tokens(tok, 4);
        if (letter == 'r') {
          nl_.elements.emplace_back(Resistor{name, p, q, value});
        } else if (letter == 'c') {
          nl_.elements.emplace_back(Capacitor{name, p, q, value});
        } else {
          nl_.elements.emplace_back(Inductor{name, p, q, value});
        }
        return ok_status();
      }
      case 'v':
      case 'i': {
        NodeId p = node(tok[1]);
        NodeId q = node(tok[2]);
        double dc = 0, ac = 0, ac_phase = 0;
        std::optional<Waveform> wave;
        // `k` is the next unread token. Each branch moves it past what it used, so the keyword
        // groups may come in any order: in "V1 a 0 ac 1 90 dc 2" the first group sets magnitude 1
        // and phase 90, the second sets dc to 2.
        std::size_t k = 3;
        // Reads up to `limit` numbers after a waveform keyword into `params`.
        auto read_params = [&](double* params, std::size_t limit) {
          // Stops at the first token that is not a number and leaves it for the outer loop, so
          // "sin 0 1 ac 1" still has its ac part read.
          for (std::size_t j = 0; j < limit && k < tok.size(); ++j) {
            auto v = parse_spice_number(tok[k]);
            if (!v.ok()) break;
            params[j] = *v;
            ++k;
          }
        };
        while (k < tok.size()) {
          std::string t = lower(tok[k]);
          if (t == "dc" || t == "ac") {
            ++k;
            // A keyword at the end of the line leaves its value at 0, but one followed by
            // something that is not a number is an error.
            if (k < tok.size()) {
              VT_TRY(double v, number(tok[k]));
              (t == "dc" ? dc : ac) = v;
              ++k;
            }
            // "ac MAG PHASE": a number after the magnitude is its phase in degrees.
            if (t == "ac" && k < tok.size()) {
              if (auto phase = parse_spice_number(tok[k]); phase.ok()) {
                ac_phase = *phase;
                ++k;
              }
            }
          } else if (t == "sin" || t == "sine") {
            ++k;
            SinWave w;
            // The array starts from the defaults of the struct, so a short list changes only the
            // leading values: "sin 0 2" sets offset 0 and amplitude 2 and keeps the frequency at
            // 1000. The array follows the field order, which the rebuilt struct relies on.
            double p6[6] = {w.offset, w.amplitude, w.freq, w.td, w.theta, w.phase};
            read_params(p6, 6);
            wave = SinWave{p6[0], p6[1], p6[2], p6[3], p6[4], p6[5]};
          } else if (t == "pulse") {
            ++k;
            PulseWave w;
            double p7[7] = {w.initial, w.pulsed, w.td, w.tr, w.tf, w.pw, w.per};
            read_params(p7, 7);
            wave = PulseWave{p7[0], p7[1], p7[2], p7[3], p7[4], p7[5], p7[6]};
          } else if (t == "exp") {
            ++k;
            wave = ExpWave{};
          } else {
            // Same number rule as element values: a token that does not read is refused,
            // never dropped.
            VT_TRY(dc, number(tok[k]));
            ++k;
          }
        }
        // An override replaces only the dc value, whether or not the line gave one; the waveform
        // and the ac part stay as written.
        if (const std::string* o = override_for(key)) {
          VT_TRY(dc, number(*o));
        }
        if (letter == 'v') {
          nl_.elements.emplace_back(VoltageSource{name, p, q, dc, ac, wave, ac_phase});
        } else {
          nl_.elements.emplace_back(CurrentSource{name, p, q, dc, ac, wave, ac_phase});
        }
        return ok_status();
      }
      case 'd': {
        if (tok.size() < 4) return fail(ErrKind::diode_args_short);
        NodeId a = node(tok[1]);
        NodeId c = node(tok[2]);
        std::string model = lower(tok[3]);
        model_uses_.push_back({idx, line, model, false});
        // Gives the name a default entry so that the map holds a model for each diode. A card
        // further down overwrites it, and check_references refuses the name if the deck has diode
        // cards but none for it.
        if (!nl_.diode_models.count(model)) nl_.diode_models[model] = DiodeModel{};
        note_extra_tokens(tok, 4);
        nl_.elements.emplace_back(Diode{name, a, c, std::move(model)});
        return ok_status();
      }
      case 'm': {
        if (tok.size() < 6) return fail(ErrKind::mos_args_short);
        Mosfet m;
        m.name = name;
        m.d = node(tok[1]);
        m.g = node(tok[2]);
        m.s = node(tok[3]);
        m.b = node(tok[4]);
        m.model = lower(tok[5]);
        model_uses_.push_back({idx, line, m.model, true});
        std::vector<std::string> params(tok.begin() + 6, tok.end());
        ParamMap p = parse_param_map(params);
        if (std::string note =
                unused_note("元件 " + name, unused_params(params, p, {"w", "l", "m"}));
            !note.empty()) {
          nl_.notes.push_back(std::move(note));
        }
        // An absent size, or one that does not read, takes the default; the latter has already
        // been noted above. The ".w" and ".l" overrides come after this and win over the line, but
        // an override that does not read is an error.
        m.w = param_or_default(p, "w", 1e-6);
        m.l = param_or_default(p, "l", 1e-7);
        m.m = param_or_default(p, "m", 1);
        if (const std::string* o = override_for(key + ".w")) {
          VT_TRY(m.w, number(*o));
        }
        if (const std::string* o = override_for(key + ".l")) {
          VT_TRY(m.l, number(*o));
        }
        // A transistor line may name a model that has no entry yet. The channel type is then
        // guessed from the name: with a "p" anywhere in it, as in "pch", it is p-channel,
        // otherwise n-channel. A "pmos" or "nmos" entry already present is copied; failing that,
        // defaults with a matching threshold sign are used.
        if (!nl_.mos_models.count(m.model)) {
          bool pmos = m.model.find('p') != std::string::npos;
          auto tmpl = nl_.mos_models.find(pmos ? "pmos" : "nmos");
          if (tmpl != nl_.mos_models.end()) {
            MosModel copy = tmpl->second;
            nl_.mos_models[m.model] = copy;
          } else {
            MosModel fresh;
            fresh.is_pmos = pmos;
            fresh.vth0 = pmos ? -0.45 : 0.45;
            nl_.mos_models[m.model] = fresh;
          }
        }
        if (const std::string* o = override_for(key + ".model")) m.model = lower(*o);
        nl_.elements.emplace_back(std::move(m));
        return ok_status();
      }
      case 'e':
      case 'g': {
        if (tok.size() < 6) return fail(ErrKind::controlled_source_args_short);
        NodeId p = node(tok[1]);
        NodeId q = node(tok[2]);
        NodeId cp = node(tok[3]);
        NodeId cq = node(tok[4]);
        VT_TRY(double gain, number(tok[5]));
        note_extra_tokens(tok, 6);
        if (letter == 'e') {
          nl_.elements.emplace_back(Vcvs{name, p, q, cp, cq, gain});
        } else {
          nl_.elements.emplace_back(Vccs{name, p, q, cp, cq, gain});
        }
        return ok_status();
      }
      default:
        // Skipping the line would answer for another circuit than the one written.
        return fail(ErrKind::element_unsupported, {unsupported_element(name)});
    }
  }

  void apply_model_overrides() {
    for (const auto& [key, value] : overrides_) {
      auto dot = key.find('.');
      // A key without a dot names an element and was handled on that element's line. A key such as
      // "m1.w" is passed over below when no model is called "m1".
      if (dot == std::string::npos) continue;
      auto model = nl_.mos_models.find(key.substr(0, dot));
      if (model == nl_.mos_models.end()) continue;
      double* field = overridable_param(model->second, std::string_view(key).substr(dot + 1));
      if (!field) continue;
      auto v = parse_spice_number(value);
      // Unlike an element override, a model value that does not read is skipped and the model
      // keeps its own value.
      if (v.ok()) *field = *v;
    }
  }

  // What element lines and sweep cards name must exist somewhere in the deck (a card may come
  // after the line that uses it): a misspelt model or source would otherwise run a default.
  // A deck without model cards of a kind runs on the built-in models, and a transistor model
  // made from a "nmos" or "pmos" card is defined by it.
  Status check_references() const {
    auto has = [](const std::vector<std::string>& cards, const std::string& name) {
      return std::find(cards.begin(), cards.end(), name) != cards.end();
    };
    for (const Use& u : model_uses_) {
      // The card lists are used rather than the model maps, because the maps also hold the
      // defaults that element lines added and would make every name look defined.
      const auto& cards = u.mos ? mos_cards_ : diode_cards_;
      if (cards.empty() || has(cards, u.name)) continue;
      // Uses the same "p" rule as the transistor line, so "nch" passes without a card of its own
      // when the deck has an "nmos" card.
      if (u.mos && has(cards, u.name.find('p') != std::string::npos ? "pmos" : "nmos")) continue;
      return line_error(u.index, u.line, err_kind_text(ErrKind::model_undefined, {u.name}));
    }
    for (const Use& u : dc_lines_) {
      const Element* found = nullptr;
      for (const Element& e : nl_.elements) {
        // Names match in any case, so ".dc vin" finds "VIN". If several elements share the name,
        // the last one decides whether it is a source.
        if (detail::lower(element_name(e)) == detail::lower(u.name)) found = &e;
      }
      if (!found) {
        return line_error(u.index, u.line, err_kind_text(ErrKind::source_undefined, {u.name}));
      }
      auto kind = element_kind(*found);
      if (kind != ElementKind::V && kind != ElementKind::I) {
        return line_error(u.index, u.line, err_kind_text(ErrKind::sweep_source_kind, {u.name}));
      }
    }
    return ok_status();
  }

  // A reference kept for the check after the last line. It carries the zero-based index and a copy
  // of the cleaned line, because the error is built when the loop's own strings are gone. `mos`
  // selects the card list and has no meaning for .dc entries.
  struct Use {
    std::size_t index;
    std::string line;
    std::string name;
    bool mos = false;
  };

  // Held by reference, so the map must outlive the parser; parse_netlist ensures this by finishing
  // the run within one expression.
  const OverrideMap& overrides_;
  Netlist nl_;
  NodeTable table_;
  std::vector<Use> model_uses_, dc_lines_;
  std::vector<std::string> mos_cards_, diode_cards_;
};

}  // namespace

Result<Netlist> parse_netlist(std::string_view text, const OverrideMap& overrides) {
  return Parser(overrides).run(text);
}

// Mirrors the lookups of the parser without changing the netlist. Names are lower-cased but the
// key is not, so a key with capitals gives false. Values are not examined: true means that the key
// has a target, not that its value would read.
bool override_applies(const Netlist& netlist, std::string_view key) {
  for (const Element& e : netlist.elements) {
    const std::string name = lower(element_name(e));
    switch (element_kind(e)) {
      case ElementKind::R:
      case ElementKind::C:
      case ElementKind::L:
      case ElementKind::V:
      case ElementKind::I:
        if (key == name) return true;
        break;
      case ElementKind::M:
        if (key == name + ".w" || key == name + ".l" || key == name + ".model") return true;
        break;
      // Diodes and controlled sources have no override keys, and the parser looks none up for
      // them.
      default:
        break;
    }
  }
  auto dot = key.find('.');
  if (dot == std::string_view::npos) return false;
  auto model = netlist.mos_models.find(std::string(key.substr(0, dot)));
  if (model == netlist.mos_models.end()) return false;
  // overridable_param needs a model it may write to, while the netlist is const, so a copy is
  // probed; only whether a field exists matters.
  MosModel probe = model->second;
  return overridable_param(probe, key.substr(dot + 1)) != nullptr;
}

}  // namespace vt::netlist
