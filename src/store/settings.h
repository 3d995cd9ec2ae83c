#pragma once
// The JSON forms of the settings: settings.json, the `save_settings` argument, the defaults.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/store/store.h"

namespace vt::store {

// The built-in default account-server address (a build setting).
std::string default_server_url();

Settings default_settings();

// Reads settings.json text strictly: all five keys required, a repeated key fails, unknown keys
// skipped. Errors carry " at line {} column {}".
Result<Settings> parse_settings(std::string_view text);

// The same rules on a JSON value; errors have no position.
Result<Settings> settings_from_value(const nlohmann::json& value);

// The settings as the pages see them (keys in byte order).
nlohmann::json settings_to_json(const Settings& settings);

// The exact text of settings.json: keys server_url, last_email, recent, grid, snap.
std::string settings_to_pretty_json(const Settings& settings);

// Writes `{data_dir}/settings.json` atomically. Error: "保存设置失败: {system text}".
// The caller holds the store lock.
Status save_settings_file(Store& store);

}  // namespace vt::store
