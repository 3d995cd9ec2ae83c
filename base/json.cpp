// Typed decoding of JSON values and the shared texts of their errors.

#include <limits>

#include "base/detail/double_text.h"
#include "base/json.h"

namespace vt::json {

namespace {

// A text as a quoted literal for an error message: quotes, backslashes and control characters
// escaped, everything else as it is.
std::string quote_text(std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          // C1 control characters.
          unsigned char d = static_cast<unsigned char>(s[i + 1]);
          out += "\\u{";
          out.push_back(kHex[d >> 4]);
          out.push_back(kHex[d & 0xF]);
          out.push_back('}');
          // The second byte has been used up with the first.
          ++i;
        } else {
          // Bytes of other multi-byte characters pass through one at a time and stay in order.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string struct_wanted(std::string_view name) { return "struct " + std::string(name); }

}  // namespace

// The wording of a found value in type and value errors. Scalars show their value, while arrays
// and objects are only named, which keeps messages short for large inputs.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      // Signed and unsigned storage read the same in a message, but each needs its own getter to
      // keep its full range.
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + detail::plain_decimal(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

// For a value of the wrong JSON type; value_error is for one whose type fits but whose value is
// out of range.
Err type_error(const Json& found, std::string_view wanted) {
  return Err(ErrKind::json_invalid_type, {describe(found), std::string(wanted)});
}

Err value_error(const Json& found, std::string_view wanted) {
  return Err(ErrKind::json_invalid_value, {describe(found), std::string(wanted)});
}

Err missing_field_error(std::string_view key) {
  return Err(ErrKind::json_missing_field, {std::string(key)});
}

Err length_error(std::size_t length, std::string_view wanted) {
  return Err(ErrKind::json_invalid_length, {std::to_string(length), std::string(wanted)});
}

// This and the other string forms take the text from the error builders, so both forms keep the
// same words.
std::string invalid_type(const Json& found, std::string_view wanted) {
  return type_error(found, wanted).text;
}

std::string invalid_value(const Json& found, std::string_view wanted) {
  return value_error(found, wanted).text;
}

std::string missing_field(std::string_view key) { return missing_field_error(key).text; }

// Has no error kind behind it; the text is formed here.
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_length(std::size_t length, std::string_view wanted) {
  return length_error(length, wanted).text;
}

Result<std::string> to_string(const Json& v) {
  if (!v.is_string()) return type_error(v, "a string");
  return v.get<std::string>();
}

Result<double> to_f64(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  // Unsigned is tested before integer because is_number_integer is true for unsigned values too,
  // and reading a large one as int64 would turn it negative. Integers beyond 2^53 may be rounded:
  // 9007199254740993 becomes 9007199254740992.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return type_error(v, "f64");
}

Result<std::uint64_t> to_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    // Signed storage can also hold values from 0 up, so only the sign decides: -1 is refused, 5 is
    // converted.
    if (i < 0) return value_error(v, "u64");
    return static_cast<std::uint64_t>(i);
  }
  return type_error(v, "u64");
}

Result<std::int64_t> to_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more is refused rather than wrapped to a negative
    // number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return value_error(v, "i64");
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return type_error(v, "i64");
}

Result<bool> to_bool(const Json& v) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  return v.get<bool>();
}

// ---- records --------------------------------------------------------------------------------

Result<RecordReader> RecordReader::open(const Json& v, std::string_view struct_name,
                                        std::initializer_list<std::string_view> fields) {
  if (!v.is_object() && !v.is_array()) return type_error(v, struct_wanted(struct_name));
  // Only too many elements are refused here. A shorter array is accepted, and the gap shows when
  // `required` asks for a field beyond its end.
  if (v.is_array() && v.size() > fields.size()) {
    return length_error(v.size(), "fewer elements in array");
  }
  RecordReader r;
  // Keeps a pointer, not a copy: the JSON value must outlive the reader and the pointers it hands
  // out.
  r.value_ = &v;
  r.name_ = std::string(struct_name);
  r.fields_.assign(fields.begin(), fields.end());
  return r;
}

const Json* RecordReader::optional(std::string_view key) const {
  if (value_->is_object()) {
    auto it = value_->find(key);
    // A member that is present but null gives a pointer to that null; nullptr means the key is
    // absent.
    return it == value_->end() ? nullptr : &*it;
  }
  // An array holds its values in the order of the field list. With fields a, b and the value [7],
  // "a" gives 7 and "b" gives nullptr.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
  }
  return nullptr;
}

Result<const Json*> RecordReader::required(std::string_view key) const {
  if (const Json* v = optional(key)) return v;
  // An object can name the missing key; an array can only report its length, as in "invalid length
  // 1, expected struct P with 2 elements".
  if (value_->is_object()) return missing_field_error(key);
  return length_error(value_->size(), struct_wanted(name_) + " with " +
                                          std::to_string(fields_.size()) + " elements");
}

Status decode_record(const Json& v, std::string_view struct_name,
                     std::initializer_list<Field> fields,
                     const std::function<Status(std::size_t field, const Json& value)>& field) {
  if (v.is_array()) {
    const std::size_t n = v.size();
    std::size_t index = 0;
    for (const Field& f : fields) {
      if (index < n) {
        // The callback gets the field's position in `fields`, the same number for the array and
        // object forms, so one switch can serve both.
        VT_CHECK(field(index, v[index]));
      } else if (f.required) {
        return length_error(index, struct_wanted(struct_name) + " with " +
                                       std::to_string(fields.size()) + " elements");
      }
      ++index;
    }
    // Tested after the loop, so with three elements for two fields the callback has already run
    // twice when the error returns. RecordReader::open tests this first.
    if (n > fields.size()) return length_error(n, "fewer elements in array");
    return ok_status();
  }
  if (!v.is_object()) return type_error(v, struct_wanted(struct_name));
  std::vector<bool> seen(fields.size(), false);
  // Members in byte order of key, as the value holds them.
  for (const auto& [key, value] : v.items()) {
    std::size_t index = 0;
    // A key that matches no field falls out of this loop and is ignored.
    for (const Field& f : fields) {
      if (f.key == key) {
        seen[index] = true;
        VT_CHECK(field(index, value));
        break;
      }
      ++index;
    }
  }
  std::size_t index = 0;
  for (const Field& f : fields) {
    // Runs after the members are decoded, so an error inside a present member is reported before a
    // missing one. Among several missing fields the first in list order is named.
    if (f.required && !seen[index]) return missing_field_error(f.key);
    ++index;
  }
  return ok_status();
}

Status decode_array(const Json& v, const std::function<Status(const Json& element)>& element) {
  if (!v.is_array()) return type_error(v, "a sequence");
  // Elements go to the callback in order up to the first that fails; an empty array succeeds
  // without a call.
  for (const Json& e : v) VT_CHECK(element(e));
  return ok_status();
}

}  // namespace vt::json
