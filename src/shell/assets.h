#pragma once
// The pages stored in the executable: a read-only table from path to bytes, generated at build
// time from the ui folder.

#include <optional>
#include <span>
#include <string_view>

namespace vt::shell {

struct Asset {
  std::string_view path;   // "/index.html", "/js/core.js": relative to ui/, leading "/"
  std::string_view bytes;  // the file as it is
};

// Every entry, sorted by path in byte order (generated).
std::span<const Asset> asset_table();

// The bytes stored under exactly `path`; nothing when the table has no such entry. No
// normalisation: "/js/../index.html" and "/Index.html" are not found.
std::optional<std::string_view> find_asset(std::string_view path);

// The Content-Type of a path by its extension (ASCII case ignored); text types carry
// "; charset=utf-8". Unknown extensions are "application/octet-stream".
std::string_view mime_type(std::string_view path);

}  // namespace vt::shell
