/*
 * Finds the embedded page files by path and picks the content type to go with them. The two
 * lookups are independent: the type comes from the path text alone, whether or not the table has
 * such an entry.
 */
#include "src/shell/assets.h"

#include <algorithm>
#include <string>

namespace vt::shell {

std::optional<std::string_view> find_asset(std::string_view path) {
  const auto table = asset_table();
  // The binary search relies on the table's byte order, which this comparison must match.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  // The search stops at the first path not below the wanted one, which may be a neighbour: "/b"
  // lands on "/c" when only "/a" and "/c" exist.
  if (it == table.end() || it->path != path) return std::nullopt;
  return it->bytes;
}

std::string_view mime_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  // Cutting at the last slash keeps a folder's dot from counting: "/v1.2/readme" has no extension.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".html" alone gets the default type.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  // Only the last extension counts: "app.min.JS" gives ".js".
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const Type& t : kTypes) {
    if (t.extension == ext) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace vt::shell
