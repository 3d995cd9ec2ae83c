#pragma once
// One description of an answer record, its fields as (key, member) in the order they are
// declared, drives both of its writers: the JSON value (`record_json`) and the compact text
// appended record by record (`append_record`), which puts the keys in byte order as the answer
// writer does. A field added to the description is in both, in its place.
//
//   inline constexpr auto kPointRecord = json::record(json::field("x", &Point::x), ...);
//   json::record_json<kPointRecord>(p);  json::append_record<kPointRecord>(out, p);
//
// Field members are numbers (non-finite ones as null), whole numbers, texts, lists of numbers or
// of texts, [name, number] pairs, and lists of records of a description of their own
// (`RecordList`, made one record at a time). A library adds a kind of its own with `value_json`
// (and `append_value`) overloads in the kind's namespace, found by argument-dependent lookup.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vt::json {

template <class T, class M>
struct RecordField {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr RecordField<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

template <class T, class... M>
struct RecordDesc {
  std::tuple<RecordField<T, M>...> fields;
};

// Keys are written as they stand, so they must be plain: no quote, backslash or control byte.
constexpr bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

template <class T, class... M>
consteval RecordDesc<T, M...> record(RecordField<T, M>... fields) {
  const std::array<std::string_view, sizeof...(M)> keys = {fields.key...};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!plain_key(keys[i])) throw "a record key must be plain text";
    for (std::size_t k = 0; k < i; ++k) {
      if (keys[k] == keys[i]) throw "a record key appears twice";
    }
  }
  return {{fields...}};
}

namespace record_detail {

inline Json value_json(double x) { return finite_or_null(x); }
inline Json value_json(std::int64_t n) { return n; }
inline Json value_json(const std::string& s) { return s; }
inline Json value_json(const std::vector<std::string>& list) { return list; }
inline Json value_json(std::string_view s) { return std::string(s); }
inline Json value_json(std::span<const std::string> list) {
  return Json(std::vector<std::string>(list.begin(), list.end()));
}
inline Json value_json(const std::vector<double>& list) {
  Json a = Json::array();
  for (double x : list) a.push_back(finite_or_null(x));
  return a;
}
inline Json value_json(std::span<const std::pair<std::string, double>> pairs) {
  Json a = Json::array();
  for (const auto& [name, x] : pairs) a.push_back(Json::array({name, finite_or_null(x)}));
  return a;
}

inline void append_value(std::string& out, double x) { append_double(out, x); }
inline void append_value(std::string& out, std::int64_t n) { append_compact(out, Json(n)); }
inline void append_value(std::string& out, const std::string& s) { append_string(out, s); }
inline void append_value(std::string& out, const std::vector<double>& list) {
  out.push_back('[');
  append_doubles(out, list, false);
  out.push_back(']');
}
inline void append_value(std::string& out, const std::vector<std::string>& list) {
  append_string_list(out, list);
}
inline void append_value(std::string& out, std::string_view s) { append_string(out, s); }
inline void append_value(std::string& out, std::span<const std::string> list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    append_string(out, list[i]);
  }
  out.push_back(']');
}
inline void append_value(std::string& out, std::span<const std::pair<std::string, double>> pairs) {
  out.push_back('[');
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out += i ? ",[" : "[";
    append_string(out, pairs[i].first);
    out.push_back(',');
    append_double(out, pairs[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

// The field indices in byte order of their keys (the order of the answer writer's objects).
template <class T, class... M>
constexpr std::array<std::size_t, sizeof...(M)> byte_order(const RecordDesc<T, M...>& r) {
  std::array<std::string_view, sizeof...(M)> keys{};
  std::apply([&](const auto&... f) { keys = {f.key...}; }, r.fields);
  std::array<std::size_t, sizeof...(M)> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

}  // namespace record_detail

// The record as a JSON object.
template <const auto& R, class T>
Json record_json(const T& r) {
  using record_detail::value_json;  // with a library's own kinds, by argument-dependent lookup
  Json j = Json::object();
  std::apply([&](const auto&... f) { ((j[std::string(f.key)] = value_json(r.*f.member)), ...); },
             R.fields);
  return j;
}

// The record's compact text, exactly what the answer writer makes of record_json, appended.
template <const auto& R, class T>
void append_record(std::string& out, const T& r) {
  using record_detail::append_value;  // with a library's own kinds, by argument-dependent lookup
  static constexpr auto order = record_detail::byte_order(R);
  out.push_back('{');
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out += (I == 0 ? "\"" : ",\""), out += std::get<order[I]>(R.fields).key,
      out += "\":", append_value(out, r.*std::get<order[I]>(R.fields).member)),
     ...);
  }
  (std::make_index_sequence<order.size()>{});
  out.push_back('}');
}

// A list of records of description R, each made when it is written: `at(i)` gives record i
// (a view of what it shows), and `written(i)`, when set, runs once record i's text is appended,
// so that a writer of a large answer may free what the record showed as it goes.
template <const auto& R, class View>
struct RecordList {
  std::size_t size = 0;
  std::function<View(std::size_t)> at;
  std::function<void(std::size_t)> written = nullptr;
};

template <const auto& R, class View>
Json value_json(const RecordList<R, View>& list) {
  Json a = Json::array();
  for (std::size_t i = 0; i < list.size; ++i) {
    a.push_back(record_json<R>(list.at(i)));
    if (list.written) list.written(i);
  }
  return a;
}

template <const auto& R, class View>
void append_value(std::string& out, const RecordList<R, View>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size; ++i) {
    if (i) out.push_back(',');
    append_record<R>(out, list.at(i));
    if (list.written) list.written(i);
  }
  out.push_back(']');
}

}  // namespace vt::json
