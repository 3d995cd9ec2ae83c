/*
 * Looks up a command's arguments by key and turns each into a typed value, or into an invalid_args
 * error carrying the key, the command and the reason. Required getters fail on an absent key,
 * while the optional ones take absence and null alike as no value. The text and value getters
 * return references into the caller's JSON, so that object must outlive their results.
 */
#include "src/state/args.h"

#include <utility>

#include "base/json.h"

namespace vt::state {

namespace {

std::string missing_key(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s += command;
  s += " missing required key ";
  s += key;
  return s;
}

Err arg_error(std::string_view command, std::string_view key, std::string_view text) {
  return Err(ErrKind::invalid_args, {std::string(key), std::string(command), std::string(text)});
}

// Arguments that are not an object read as having no keys, so a required getter then reports its
// key as missing. The pointer leads into `args` and owns nothing.
const Json* find_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A required argument through one of the typed decoders; both its absence and the decoder's
// error name the argument and the command.
template <typename T>
Result<T> required_arg(std::string_view command, const Json& args, std::string_view key,
                       Result<T> (*decode)(const Json&)) {
  const Json* v = find_member(args, key);
  if (!v) return arg_error(command, key, missing_key(command, key));
  auto r = decode(*v);
  if (!r) return arg_error(command, key, r.error());
  return r;
}

}  // namespace

Result<Args::TextRef> Args::text(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v) return arg_error(command_, key, missing_key(command_, key));
  if (!v->is_string()) return arg_error(command_, key, json::invalid_type(*v, "a string"));
  return std::cref(v->get_ref<const std::string&>());
}

Result<double> Args::number(std::string_view key) const {
  return required_arg(command_, args_, key, &json::to_f64);
}

Result<std::uint64_t> Args::count(std::string_view key) const {
  return required_arg(command_, args_, key, &json::to_u64);
}

Result<std::optional<double>> Args::optional_number(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v || v->is_null()) return std::optional<double>();
  auto r = json::to_f64(*v);
  if (!r) return arg_error(command_, key, r.error());
  return std::optional<double>(*r);
}

// An absent key, null and an explicit "" give the same result, so the caller cannot tell them
// apart.
Result<std::string> Args::optional_text(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return arg_error(command_, key, json::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Result<Args::ValueRef> Args::value(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v) return arg_error(command_, key, missing_key(command_, key));
  return std::cref(*v);
}

Result<Document> Args::document(std::string_view key) const {
  if (texts_) {
    // Kept texts are searched first, so for a key present in both places the text wins over the
    // parsed value.
    for (const auto& [k, text] : *texts_) {
      if (k == key) return Document(text);
    }
  }
  // Without a kept text the key has to be in the parsed arguments; null counts as a value here.
  VT_TRY(ValueRef v, value(key));
  return Document(v.get());
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v) return arg_error(command_, key, missing_key(command_, key));
  if (!v->is_array()) return arg_error(command_, key, json::invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& element : *v) {
    // One wrong element fails the whole list: ["a", 1] gives an error, not ["a"].
    if (!element.is_string()) {
      return arg_error(command_, key, json::invalid_type(element, "a string"));
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace vt::state
