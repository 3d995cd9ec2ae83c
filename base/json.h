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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
  // Check skipped values as check_value does, so that a text read through is one parse() takes.
  bool check_skipped_values = false;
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
// Pieces of the compact form, for an answer written out record by record as it is produced
// rather than built as one value: each appends what write_compact writes for the same value.
void append_compact(std::string& out, const Json& value);
void append_string(std::string& out, std::string_view text);
void append_double(std::string& out, double x);  // null when not finite
// The numbers separated by commas (one before the first too when `comma_first`), no brackets.
void append_doubles(std::string& out, std::span<const double> values, bool comma_first);
void append_string_list(std::string& out, const std::vector<std::string>& texts);

// A value that stands for JSON text already written in the compact form; the writers put its
// bytes in place as they stand. Built piece by piece with VerbatimBuilder, for answers with very
// many records, which are then never held as one value.
class VerbatimSink;
class VerbatimBuilder {
 public:
  VerbatimBuilder() = default;
  VerbatimBuilder(const VerbatimBuilder&) = delete;
  VerbatimBuilder& operator=(const VerbatimBuilder&) = delete;
  // Room for about this many bytes, so that the text is not moved as it grows. Pages that are
  // never written take no memory, so a generous guess costs nothing.
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  // Append the compact text here (with the append_* pieces above), in order.
  std::string& text() { return buffer_; }
  // Moves what text() holds into the value once it passes a chunk, so that the text is never
  // held twice whole.
  void flush_if_large();
  Json finish() &&;

 private:
  std::string buffer_;
  std::vector<std::uint8_t> bytes_;
  VerbatimSink* sink_ = nullptr;
};

// For a front end that writes the answer to a stream anyway (`veltrane call`), so that a large
// answer is never held whole. While one is alive, the first builder whose text passes a chunk
// claims it and writes each finished chunk, and at finish() the rest, to the stream instead of
// keeping them; its value is then empty and written() is true, so the front end writes only what
// follows the answer. Small answers never claim it. Only a builder that makes a whole answer
// may pass a chunk (the commands build theirs once their work has succeeded), and nothing else
// may be written to the stream meanwhile. A fault while the text is written (out of memory)
// then leaves the text cut short on the stream before the error is answered.
class VerbatimSink {
 public:
  explicit VerbatimSink(std::ostream& out);
  ~VerbatimSink();
  VerbatimSink(const VerbatimSink&) = delete;
  VerbatimSink& operator=(const VerbatimSink&) = delete;
  bool written() const { return written_; }

 private:
  friend class VerbatimBuilder;
  std::ostream& out_;
  bool written_ = false;
};
bool is_verbatim(const Json& value);
// The text of a verbatim value (empty for any other value).
std::string_view verbatim_text(const Json& value);

// A number for an answer: the value, or null when it is NaN or an infinity.
Json finite_or_null(double x);
// [name, number] pairs for an answer, each number through finite_or_null.
Json named_numbers(const std::vector<std::pair<std::string, double>>& pairs);

// A record whose fields are written in their declared order rather than by key: build it with
// nlohmann::ordered_json and write it with these.
std::string write_pretty(const nlohmann::ordered_json& value);
std::string write_compact(const nlohmann::ordered_json& value);

// ---- typed decoding of values -------------------------------------------------------------

// The found part of a type or value error: null, boolean `true`, integer `5`,
// floating point `2.5`, string "text", sequence, map.
std::string describe(const Json& value);

// The texts of the decoding errors (kinds json_invalid_type, json_invalid_value,
// json_missing_field, json_invalid_length), for texts that hold one ...
std::string invalid_type(const Json& found, std::string_view wanted);
std::string invalid_value(const Json& found, std::string_view wanted);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view wanted);
// ... and the errors themselves.
Err type_error(const Json& found, std::string_view wanted);
Err value_error(const Json& found, std::string_view wanted);
Err missing_field_error(std::string_view key);
Err length_error(std::size_t length, std::string_view wanted);

// Primitive decoders; the wanted part of their type errors is given in each comment.
Result<std::string> to_string(const Json& v);  // "a string"
Result<double> to_f64(const Json& v);          // "f64"; any JSON number
Result<std::uint64_t> to_u64(const Json& v);   // "u64"; non-negative integers only
Result<std::int64_t> to_i64(const Json& v);    // "i64"; integers only
Result<bool> to_bool(const Json& v);           // "a boolean"

// One field of a record: its key, and whether its absence is an error (a field that is not
// required takes its default when absent).
struct Field {
  std::string_view key;
  bool required = false;
};

// Decodes a whole record from a JSON value the way the text readers below meet it: the present
// fields in the order met (object members in byte order of key, unknown keys skipped; array
// elements by position), each passed to `field` with its index in `fields`; then the first absent
// required field in declaration order ("missing field `{}`" or "invalid length {}, expected
// struct {Name} with {N} elements"); then, for an array longer than the record, "invalid length
// {}, expected fewer elements in array". Any other JSON type: invalid_type(v, "struct {Name}").
Status decode_record(const Json& v, std::string_view struct_name,
                     std::initializer_list<Field> fields,
                     const std::function<Status(std::size_t field, const Json& value)>& field);

// Decodes a list: anything but an array fails with invalid_type(v, "a sequence"); otherwise each
// element in order, the first failure ending the list.
Status decode_array(const Json& v, const std::function<Status(const Json& element)>& element);

// A record decoded from a JSON value, given either as an object (fields by key, in any order,
// unknown keys skipped) or as an array (fields by position in declaration order).
//   - any other JSON type:        invalid_type(v, "struct {Name}")
//   - an array longer than the record: invalid_length(n, "fewer elements in array")
//   - a required field absent from an object: missing_field(key)
//   - an array too short for a required field: invalid_length(n, "struct {Name} with {N} elements")
// Fields must be asked for in declaration order (the first error in that order wins). The reader
// refers to the value it was opened on, which must outlive it. decode_record above meets the
// fields in the order of a streaming decoder instead.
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

// ---- typed reading of text -----------------------------------------------------------------
//
// TextReader reads JSON text one value at a time, so that a record decoder reads and decodes in
// one pass: it stops at the first fault in the order of the text and reports it where reading
// stands, followed by " at line {} column {}". The syntax messages, the nesting limit and the
// positions are those of parse(). Every error a TextReader returns already carries the position.
//
// The cursor stands before a value; each read_* / skip_value / begin_* call consumes one value
// (or opens one container). A value of the wrong type is read whole (a scalar) or left in place
// (an array or object) and reported with invalid_type: "invalid type: integer `5`, expected a
// sequence at line 1 column 15".
//
// Reading a record {"name": string (required), "cells": [Cell] (default empty)}, given as an
// object (keys in any order, unknown keys skipped, a known key twice is "duplicate field `{}`")
// or as an array by position:
//
//   Result<Library> read_library(vt::json::TextReader& r) {
//     Library lib;
//     VT_CHECK(vt::json::read_record(r, "Library", {{"name", true}, {"cells"}},
//                                    [&](std::size_t field) -> Status {
//       if (field == 0) {
//         VT_TRY(lib.name, r.read_string());
//         return ok_status();
//       }
//       return vt::json::read_array(r, [&]() -> Status {
//         VT_TRY(Cell cell, read_cell(r));
//         lib.cells.push_back(std::move(cell));
//         return ok_status();
//       });
//     }));
//     return lib;
//   }
//
//   Result<Workspace> parse_workspace(std::string_view text) {
//     vt::json::TextReader r(text);
//     VT_TRY(Workspace ws, read_workspace(r));
//     VT_CHECK(r.finish());  // only white space may follow: else "trailing characters"
//     return ws;
//   }
//
// A map with free keys (such as the views of a cell) is read with read_map, each value with
// read_value (which keeps the later of two equal keys).

class TextReader {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Position {
    std::size_t line = 1;    // from 1
    std::size_t column = 0;  // bytes of the line read, 0 before the first
  };

  // The reader refers to `text`, which must outlive it.
  explicit TextReader(std::string_view text, const ReadOptions& options = {});

  // Skips white space and tells the kind of the next value without reading it. At the end of the
  // text "EOF while parsing a value"; at a byte that starts no value "expected value".
  Result<Kind> peek();

  // Any value, checked and built (objects keep the later of two equal keys unless the options
  // reject them).
  Result<Json> read_value();
  // Any value, checked for form and nesting and thrown away.
  Status skip_value();
  // The same, with numbers also checked for range and escapes for whole characters: the value is
  // then one that parse() accepts.
  Status check_value();

  Result<std::string> read_string();  // wanted "a string"
  Result<bool> read_bool();           // wanted "a boolean"
  Result<double> read_f64();          // wanted "f64"; any number
  Result<std::uint64_t> read_u64();   // wanted "u64"; a negative integer is an invalid value
  Result<std::int64_t> read_i64();    // wanted "i64"

  // Opens an array (`wanted` names it in the type error). Then next_element() tells whether an
  // element follows (the caller reads it) or consumes the closing `]` and answers false.
  Status begin_array(std::string_view wanted = "a sequence");
  Result<bool> next_element();
  // Closes an array read by position before its end: `]`, else "trailing characters" (or
  // "trailing comma" for `, ]`).
  Status end_array();

  // Opens an object. Then next_key() reads the next key into `key` (the caller reads its value;
  // the `:` is checked on the way; a value left unread is skipped by the next next_key) or
  // consumes the closing `}` and answers false.
  Status begin_object(std::string_view wanted = "a map");
  Result<bool> next_key(std::string& key);

  // Reports the value at the cursor as being of the wrong type, reading it as a streaming
  // reader does (scalars whole, the bracket of an array or object not).
  Err invalid_type(std::string_view wanted);
  // An error with the given message at the current position.
  Err error(std::string_view message) const;
  // "duplicate field `{}`" for the key just read, where a streaming reader reports it.
  Err duplicate_field_error(std::string_view key);

  // After the top-level value: only white space may follow ("trailing characters").
  Status finish();

  Position position() const;
  // Byte offset of the cursor in the text.
  std::size_t offset() const { return pos_; }
  // The reader's depth of open arrays and objects.
  int depth() const { return static_cast<int>(open_.size()); }

 private:
  friend class ReaderCore;
  std::string_view text_;
  std::size_t pos_ = 0;
  ReadOptions options_;
  bool colon_pending_ = false;
  // One entry per open container: true until its first element or key has been met.
  std::vector<bool> open_;
};

// The text of an object read as parse() reads it, except that the values of the given top-level
// keys are checked but not built: their texts are handed back instead, so that a large document
// can be decoded straight from its text. The later of two equal keys counts, as in parse(). A text
// that is not an object is parsed whole. Errors are those of parse().
struct PartlyParsed {
  Json value;  // the object without the kept keys, or the whole value
  std::vector<std::pair<std::string, std::string_view>> texts;  // kept key, text of its value
};
Result<PartlyParsed> parse_keeping_text(std::string_view text,
                                        const std::vector<std::string_view>& keys);

// The array at the cursor read by several readers at once, for a large document: its elements in
// up to `blocks` runs, each read in order by a reader of its own, starting at a guessed comma, the
// runs shared out over a thread per usable processor (each thread taking the next run); the runs
// are then proved to join, one ending exactly where the next begins. kRunsPerCpu runs a
// processor keep the threads busy to the end when some run slower than others.
// `element(reader, block)` is called before each element with its run's reader (which reports
// depth and positions as the one reader would) and must read the element whole; an element whose
// call failed may be called again from its start (when a given text was not yet filled that
// far), so a failed call must keep nothing of what it read. Answers the
// number of runs that make up the array, the cursor past it; or nothing, the cursor unmoved, when
// an element fails or the runs do not join: what the calls kept is then to be thrown away and the
// array read in one reader (which also finds the fault's message). The text from the cursor
// must be at least `min_bytes` long, else nothing is tried. The runs depend only on the text, the
// cursor and `blocks`: a second read of the same array meets the same elements in the same runs.
// With `give_back`, the pages of a given text (set_given_text) that a run has read through are
// given back as it reads: for the last read of the text only; pages a count gave back are filled
// again ahead of the runs. When the read answers nothing, the text is filled again first
// (refill_given_text).
inline constexpr std::size_t kRunsPerCpu = 4;
// kRunsPerCpu runs for each processor this process may use: the `blocks` of a large array.
std::size_t runs_for_usable_cpus();
std::optional<std::size_t> read_array_at_once(
    TextReader& r, std::size_t blocks, std::size_t min_bytes,
    const std::function<Status(TextReader& element, std::size_t block)>& element,
    bool give_back = false);

// The number of elements in each run read_array_at_once would make of the array at the cursor
// (so that a caller can place them before reading), counted at once without reading them; the
// reader is not moved. Nothing where read_array_at_once would not try. The counts of a text that
// is not JSON may be anything: the read that follows must prove them.
// With `give_back`, the pages of a given text (set_given_text) it has counted are given back,
// to be filled again by the read_array_at_once with `give_back` that follows (or, when the count
// answers nothing, at once).
std::optional<std::vector<std::size_t>> count_array_at_once(const TextReader& r, std::size_t blocks,
                                                            std::size_t min_bytes,
                                                            bool give_back = false);

// A text in private anonymous memory of the caller's (a large `call @FILE` argument), or an
// empty view for none: the count and the last read of a large array in it give back the pages
// they have passed (count_array_at_once and read_array_at_once with `give_back`), which then read
// as zeros until `refill(offset, size)` fills that part of the text again from its source.
void set_given_text(std::string_view text,
                    std::function<void(std::size_t offset, std::size_t size)> refill);
// Fills the given text again if any of it was given back since it was given or last filled.
void refill_given_text();

// An array of elements: `element` is called with the reader before each element and must read
// it whole. Wanted "a sequence" unless given.
Status read_array(TextReader& r, const std::function<Status()>& element,
                  std::string_view wanted = "a sequence");
// An object with free keys: `member` is called with each key in text order and must read its
// value whole (read_value, skip_value or a typed read). Wanted "a map" unless given.
Status read_map(TextReader& r, const std::function<Status(std::string key)>& member,
                std::string_view wanted = "a map");
// A record as an object or a positional array. `field` is called with the index (in `fields`)
// of each field met and must read its value whole; unknown keys are skipped. Errors, in the
// order a streaming decoder meets them: another type "invalid type: {}, expected struct {Name}";
// a known key twice "duplicate field `{}`"; after the closing brace the first absent required
// field "missing field `{}`"; a short array "invalid length {i}, expected struct {Name} with {N}
// elements"; an element too many "trailing characters".
Status read_record(TextReader& r, std::string_view struct_name, std::initializer_list<Field> fields,
                   const std::function<Status(std::size_t field)>& field);

}  // namespace vt::json
