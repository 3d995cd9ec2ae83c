// Decoding of the schematic document. Object members are visited in the byte order of their keys
// (nlohmann keeps objects sorted), so when two members are bad the one whose key sorts first is
// reported; a missing required member is noticed only after every present member decoded.

#include <string>
#include <string_view>

#include "base/json.h"
#include "eda/schematic/schematic.h"

namespace vt::schematic {
namespace {

using Json = nlohmann::json;

// Turns the JSON form of a schematic into a Sch by recursive descent: schematic_from_json calls
// decode_sch, whose member decoder hands lists to decode_comp and decode_wire, and these end in
// the text, list and map readers. Each record is accepted as an object or as a positional array,
// and both forms pass through the same typed readers. The first error stops the descent and
// travels up unchanged until schematic_from_json wraps it. A record is filled in a local and
// returned only on success, so callers get no half-read schematic.
Status decode_text(const Json& v, std::string& out) {
  if (!v.is_string()) return json::type_error(v, "a string");
  out = v.get_ref<const std::string&>();
  return ok_status();
}

// An empty array is a valid empty list, while null is a type error. One item that is not text
// fails the whole list.
Status decode_text_list(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return json::type_error(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const Json& item : v) {
    std::string s;
    VT_CHECK(decode_text(item, s));
    out.push_back(std::move(s));
  }
  return ok_status();
}

Status decode_params(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return json::type_error(v, "a map");
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string s;
    VT_CHECK(decode_text(it.value(), s));
    out.emplace(it.key(), std::move(s));
  }
  return ok_status();
}

// Fails an array form that holds more elements than the record has members. Checked after the
// members decoded, so a bad member is reported before the surplus.
Status check_array_len(const Json& v, std::size_t members) {
  // Only a surplus fails here. A Comp or Sch array may be shorter than the record, and the members
  // it leaves out stay empty; decode_wire tests its own minimum length.
  if (v.size() > members) return json::length_error(v.size(), "fewer elements in array");
  return ok_status();
}

// ---- Wire ---------------------------------------------------------------------------------

Status decode_wire_member(std::string_view key, const Json& v, Wire& w, bool& seen_a,
                          bool& seen_b) {
  // The flags record that a key was present, which the text itself cannot show: {"a": "", "b":
  // "r1:1"} has an empty but present a and decodes.
  if (key == "a") {
    seen_a = true;
    return decode_text(v, w.a);
  }
  if (key == "b") {
    seen_b = true;
    return decode_text(v, w.b);
  }
  return ok_status();
}

Result<Wire> decode_wire(const Json& v) {
  Wire w;
  if (v.is_object()) {
    bool seen_a = false, seen_b = false;
    for (auto it = v.begin(); it != v.end(); ++it)
      VT_CHECK(decode_wire_member(it.key(), it.value(), w, seen_a, seen_b));
    if (!seen_a) return json::missing_field_error("a");
    if (!seen_b) return json::missing_field_error("b");
    return w;
  }
  if (v.is_array()) {
    constexpr std::string_view kShort = "struct Wire with 2 elements";
    // Length tests alternate with member decoding so that errors come in position order: [5]
    // reports the wrong type of element 0, and ["v1:p"] reports a length of 1.
    if (v.size() < 1) return json::length_error(0, kShort);
    VT_CHECK(decode_text(v[0], w.a));
    if (v.size() < 2) return json::length_error(1, kShort);
    VT_CHECK(decode_text(v[1], w.b));
    VT_CHECK(check_array_len(v, 2));
    return w;
  }
  return json::type_error(v, "struct Wire");
}

// ---- Comp ---------------------------------------------------------------------------------

Status decode_comp_member(std::size_t index, const Json& v, Comp& c) {
  // The case numbers are the positions in kCompKeys and also the positions in the array form. Both
  // callers keep index below kCompMembers, so the default is not reached from them.
  switch (index) {
    case 0:
      return decode_text(v, c.id);
    case 1:
      return decode_text(v, c.kind);
    case 2:
      return decode_text(v, c.name);
    case 3:
      return decode_text(v, c.value);
    case 4:
      return decode_params(v, c.params);
    default:
      return ok_status();
  }
}

// Order matters: entry i names the member that case i of decode_comp_member fills. Reordering
// entries alone would put texts into the wrong members and change the array form.
constexpr std::string_view kCompKeys[] = {"id", "kind", "name", "value", "params"};
constexpr std::size_t kCompMembers = std::size(kCompKeys);

Result<Comp> decode_comp(const Json& v) {
  Comp c;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < kCompMembers; ++i)
        if (it.key() == kCompKeys[i]) VT_CHECK(decode_comp_member(i, it.value(), c));
    }
    return c;
  }
  if (v.is_array()) {
    // The loop stops at the shorter of the two lengths, so ["r1", "R"] gives an id and a kind and
    // leaves name, value and params empty.
    for (std::size_t i = 0; i < kCompMembers && i < v.size(); ++i)
      VT_CHECK(decode_comp_member(i, v[i], c));
    VT_CHECK(check_array_len(v, kCompMembers));
    return c;
  }
  return json::type_error(v, "struct Comp");
}

// ---- Sch ----------------------------------------------------------------------------------

template <typename T, typename F>
Status decode_list(const Json& v, std::vector<T>& out, F decode_one) {
  if (!v.is_array()) return json::type_error(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const Json& item : v) {
    VT_TRY(T x, decode_one(item));
    out.push_back(std::move(x));
  }
  return ok_status();
}

// Components and wires go through decode_list with their record decoder, so an error inside one
// component fails the whole schematic.
Status decode_sch_member(std::size_t index, const Json& v, Sch& s) {
  switch (index) {
    case 0:
      return decode_text(v, s.name);
    case 1:
      return decode_list<Comp>(v, s.components, decode_comp);
    case 2:
      return decode_list<Wire>(v, s.wires, decode_wire);
    case 3:
      return decode_text_list(v, s.analyses);
    default:
      return ok_status();
  }
}

// Same contract as kCompKeys: the index selects the case in decode_sch_member and the position in
// the array form.
constexpr std::string_view kSchKeys[] = {"name", "components", "wires", "analyses"};
constexpr std::size_t kSchMembers = std::size(kSchKeys);

Result<Sch> decode_sch(const Json& v) {
  Sch s;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < kSchMembers; ++i)
        if (it.key() == kSchKeys[i]) VT_CHECK(decode_sch_member(i, it.value(), s));
    }
    return s;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < kSchMembers && i < v.size(); ++i)
      VT_CHECK(decode_sch_member(i, v[i], s));
    VT_CHECK(check_array_len(v, kSchMembers));
    return s;
  }
  return json::type_error(v, "struct Sch");
}

}  // namespace

Result<Sch> schematic_from_json(const nlohmann::json& value) {
  auto sch = decode_sch(value);
  if (!sch.ok()) return Err(ErrKind::schematic_data_invalid, {sch.error()});
  return sch;
}

}  // namespace vt::schematic
