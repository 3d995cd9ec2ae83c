#pragma once
// What a command gets and gives: its arguments, decoded by key, and its result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::state {

using Json = nlohmann::json;
using CommandResult = Result<Json>;

// The arguments of one call, decoded by key with the dispatcher's error texts:
//   "invalid args `{key}` for command `{name}`: {decoder text}"
//   decoder text for an absent key: "command {name} missing required key {key}"
// Texts and JSON values are handed out as references into the call's arguments, which outlive
// the command: a large document is never copied on its way in.
// Argument values that a front end kept as their JSON text (checked, not built), by key.
using ArgTexts = std::vector<std::pair<std::string, std::string_view>>;

// A document argument: the parsed value, or, when the front end kept it as text, its JSON text
// (already checked), which the command may decode in one pass without building the value.
struct Document {
  Document(const Json& v) : value(&v) {}  // NOLINT: implicit, a parsed value is a document
  explicit Document(std::string_view json_text) : text(json_text) {}

  const Json* value = nullptr;
  std::string_view text;  // when value is null
};

class Args {
 public:
  Args(std::string_view command, const Json& args, const ArgTexts* texts = nullptr)
      : command_(command), args_(args), texts_(texts) {}

  using TextRef = std::reference_wrapper<const std::string>;
  using ValueRef = std::reference_wrapper<const Json>;

  Result<TextRef> text(std::string_view key) const;                           // a JSON string
  Result<double> number(std::string_view key) const;                          // any JSON number
  Result<std::uint64_t> count(std::string_view key) const;                    // integer 0..2^64-1
  Result<std::optional<double>> optional_number(std::string_view key) const;  // absent/null: none
  Result<std::string> optional_text(std::string_view key) const;              // absent/null: empty
  Result<ValueRef> value(std::string_view key) const;                         // any JSON value
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<Document> document(std::string_view key) const;  // any JSON value, or its text

 private:
  std::string_view command_;
  const Json& args_;
  const ArgTexts* texts_;
};

}  // namespace vt::state
