#pragma once
// What a command gets and gives: its arguments, decoded by key, and its result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::app {

using Json = nlohmann::json;
using CommandResult = Result<Json>;

// The arguments of one call, decoded by key with the dispatcher's error texts:
//   "invalid args `{key}` for command `{name}`: {decoder text}"
//   decoder text for an absent key: "command {name} missing required key {key}"
// Texts and JSON values are handed out as references into the call's arguments, which outlive
// the command: a large document is never copied on its way in.
class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  using TextRef = std::reference_wrapper<const std::string>;
  using ValueRef = std::reference_wrapper<const Json>;

  Result<TextRef> text(std::string_view key) const;                           // a JSON string
  Result<double> number(std::string_view key) const;                          // any JSON number
  Result<std::uint64_t> count(std::string_view key) const;                    // integer 0..2^64-1
  Result<std::optional<double>> optional_number(std::string_view key) const;  // absent/null: none
  Result<ValueRef> value(std::string_view key) const;                         // any JSON value
  Result<std::vector<std::string>> text_list(std::string_view key) const;

 private:
  std::string_view command_;
  const Json& args_;
};

}  // namespace vt::app
