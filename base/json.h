#pragma once
// The one reader and writer of JSON text in the program, and the typed-decoding helpers whose
// error texts every record decoder shares.
//
// Values are nlohmann::json (object keys kept in byte order). Texts of errors follow one
// vocabulary everywhere:
//   "invalid type: {found}, expected {wanted}"   found = describe(value)
//   "invalid value: {found}, expected {wanted}"
//   "missing field `{}`", "duplicate field `{}`", "invalid length {}, expected {}"
// Errors about a text end with " at line {} column {}"; errors about a value have no position.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::json {

using Json = nlohmann::json;

inline constexpr int kMaxDepth = 127;

// ---- reading text -------------------------------------------------------------------------

struct ReadOptions {
  // Report a key that occurs twice in one object as "duplicate field `{}`"; otherwise the later
  // value replaces the earlier.
  bool reject_duplicate_keys = false;
};

// Reads one JSON value from the whole text (white space around it allowed, a byte-order mark is
// an error). Integers that fit 64 bits stay integers (signed, or unsigned above INT64_MAX); every
// other number is a double. Nesting deeper than kMaxDepth fails with "recursion limit exceeded".
Result<Json> parse(std::string_view text, const ReadOptions& options = {});

// ---- writing text -------------------------------------------------------------------------

// Pretty form of the files: two-space indent, "key": value, [] and {} for empty containers, no
// line end after the last bracket. Object members in byte order of their keys.
std::string write_pretty(const Json& value);
// Compact form of the answers: no white space at all.
std::string write_compact(const Json& value);
// A double as the writer writes it: shortest text that reads back, "2.0" for whole values,
// plain decimal for 1e-5 <= |x| < 1e16, else "1e-7" / "1.5e21"; "null" when not finite.
std::string format_double(double x);

// A record whose fields are written in their declared order rather than by key: build it with
// nlohmann::ordered_json and write it with these.
std::string write_pretty(const nlohmann::ordered_json& value);
std::string write_compact(const nlohmann::ordered_json& value);

// ---- typed decoding of values -------------------------------------------------------------

// The found part of a type or value error: null, boolean `true`, integer `5`,
// floating point `2.5`, string "text", sequence, map.
std::string describe(const Json& value);

std::string invalid_type(const Json& found, std::string_view wanted);
std::string invalid_value(const Json& found, std::string_view wanted);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view wanted);

// Primitive decoders; the wanted part of their type errors is given in each comment.
Result<std::string> to_string(const Json& v);  // "a string"
Result<double> to_f64(const Json& v);          // "f64"; any JSON number
Result<std::uint64_t> to_u64(const Json& v);   // "u64"; non-negative integers only
Result<std::int64_t> to_i64(const Json& v);    // "i64"; integers only
Result<bool> to_bool(const Json& v);           // "a boolean"

// A record decoded from a JSON value, given either as an object (fields by key, in any order,
// unknown keys skipped) or as an array (fields by position in declaration order).
//   - any other JSON type:        invalid_type(v, "struct {Name}")
//   - an array longer than the record: invalid_length(n, "fewer elements in array")
//   - a required field absent from an object: missing_field(key)
//   - an array too short for a required field: invalid_length(n, "struct {Name} with {N} elements")
// Fields must be asked for in declaration order (the first error in that order wins).
class RecordReader {
 public:
  // `fields` are the record's keys in declaration order.
  static Result<RecordReader> open(const Json& v, std::string_view struct_name,
                                   std::initializer_list<std::string_view> fields);

  // The value of a field, or nullptr when it is absent (the caller then takes its default).
  const Json* optional(std::string_view key) const;
  // The value of a required field, or the missing-field / invalid-length error.
  Result<const Json*> required(std::string_view key) const;

 private:
  RecordReader() = default;
  const Json* value_ = nullptr;
  std::string name_;
  std::vector<std::string_view> fields_;
};

}  // namespace vt::json
