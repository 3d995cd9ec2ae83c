/*
 * Turns the settings into JSON and back. Reading has two routes that apply the same rules: one
 * goes through text in a single pass with a reader, the other picks members out of a value that is
 * already parsed. Writing has one template that lists the members, and its two callers choose the
 * object type and with it the key order. Saving joins the pretty text with the shared data-file
 * writer, which first moves aside a file that start-up could not use.
 */
#include "src/store/settings.h"

#include <utility>

#include "base/json.h"
#include "src/store/detail/file_guard.h"

#ifndef VELTRANE_DEFAULT_SERVER_URL
#error "VELTRANE_DEFAULT_SERVER_URL must be set by the build"
#endif

namespace vt::store {

namespace {

using Json = nlohmann::json;

// A missing key returns the reader's error before any conversion is tried; a value that is there
// still has to pass the string conversion.
Result<std::string> text_field(const json::RecordReader& rec, std::string_view key) {
  VT_TRY(const Json* v, rec.required(key));
  return json::to_string(*v);
}

Result<bool> bool_field(const json::RecordReader& rec, std::string_view key) {
  VT_TRY(const Json* v, rec.required(key));
  return json::to_bool(*v);
}

}  // namespace

std::string default_server_url() { return VELTRANE_DEFAULT_SERVER_URL; }

// Sets the address alone; grid and snap stay true through their member initialisers, and the
// e-mail and the activity list stay empty.
Settings default_settings() {
  Settings s;
  s.server_url = default_server_url();
  return s;
}

Result<Settings> settings_from_value(const Json& value) {
  VT_TRY(auto rec, json::RecordReader::open(
                       value, "Settings", {"server_url", "last_email", "recent", "grid", "snap"}));
  Settings s;
  VT_TRY(s.server_url, text_field(rec, "server_url"));
  VT_TRY(s.last_email, text_field(rec, "last_email"));
  VT_TRY(const Json* recent, rec.required("recent"));
  // Without this check the loop below would accept other shapes: iterating a JSON null gives no
  // elements, a scalar gives itself once, and an object gives its values.
  if (!recent->is_array()) return json::type_error(*recent, "a sequence");
  s.recent.reserve(recent->size());
  for (const Json& line : *recent) {
    VT_TRY(std::string text, json::to_string(line));
    s.recent.push_back(std::move(text));
  }
  VT_TRY(s.grid, bool_field(rec, "grid"));
  VT_TRY(s.snap, bool_field(rec, "snap"));
  return s;
}

Result<Settings> parse_settings(std::string_view text) {
  json::TextReader r(text);
  Settings s;
  // The callback gets a field's position in this list, so the list and the switch must keep the
  // same order: "recent" is the third entry and arrives as 2.
  VT_CHECK(json::read_record(r, "Settings",
                             {{"server_url", true},
                              {"last_email", true},
                              {"recent", true},
                              {"grid", true},
                              {"snap", true}},
                             [&](std::size_t field) -> Status {
                               switch (field) {
                                 case 0: {
                                   VT_TRY(s.server_url, r.read_string());
                                   return ok_status();
                                 }
                                 case 1: {
                                   VT_TRY(s.last_email, r.read_string());
                                   return ok_status();
                                 }
                                 case 2:
                                   s.recent.clear();
                                   return json::read_array(r, [&]() -> Status {
                                     VT_TRY(std::string line, r.read_string());
                                     s.recent.push_back(std::move(line));
                                     return ok_status();
                                   });
                                 case 3: {
                                   VT_TRY(s.grid, r.read_bool());
                                   return ok_status();
                                 }
                                 // Position 4, "snap", lands here. A sixth entry in the list would
                                 // land here too unless it gets a case of its own.
                                 default: {
                                   VT_TRY(s.snap, r.read_bool());
                                   return ok_status();
                                 }
                               }
                             }));
  VT_CHECK(r.finish());
  return s;
}

namespace {

// The members of the settings in the order of the file; J is nlohmann::json for the pages
// (keys then in byte order) or nlohmann::ordered_json for the file.
template <typename J>
J settings_object(const Settings& settings) {
  // With ordered_json the order of these assignments is the key order in the file. With
  // nlohmann::json the keys sort themselves: grid, last_email, recent, server_url, snap.
  J j = J::object();
  j["server_url"] = settings.server_url;
  j["last_email"] = settings.last_email;
  j["recent"] = settings.recent;
  j["grid"] = settings.grid;
  j["snap"] = settings.snap;
  return j;
}

}  // namespace

Json settings_to_json(const Settings& settings) { return settings_object<Json>(settings); }

std::string settings_to_pretty_json(const Settings& settings) {
  return json::write_pretty(settings_object<nlohmann::ordered_json>(settings));
}

// The flag is passed by reference, so once the old file is out of the way it is cleared in the
// store and later saves skip that step.
Status save_settings_file(Store& store) {
  return save_data_file(store.data_dir / "settings.json", settings_to_pretty_json(store.settings),
                        store.keep_unusable_settings, store.clock, "保存设置失败: ");
}

}  // namespace vt::store
