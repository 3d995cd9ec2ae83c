#include "src/store/load.h"

#include <system_error>

#include <unicode/utf8.h>

#include "base/files.h"
#include "src/store/demo.h"
#include "src/store/settings.h"
#include "src/store/workspace.h"

namespace vt::store {

namespace {

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

enum class FileState { missing, unusable, read };

// Reads a data file whole as UTF-8 text: missing is told apart from present-but-unusable, so
// that only the latter is kept aside before the first write replaces it.
FileState read_text(const std::filesystem::path& path, std::string& text) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return FileState::missing;
  auto bytes = files::read_file(path);
  if (!bytes) return FileState::unusable;
  if (!valid_utf8(*bytes)) return FileState::unusable;
  text = std::move(*bytes);
  return FileState::read;
}

}  // namespace

Store load_store(const std::filesystem::path& data_dir) {
  Store store;
  store.data_dir = data_dir;

  std::string text;
  Workspace workspace;
  bool have_workspace = false;
  switch (read_text(data_dir / "workspace.json", text)) {
    case FileState::missing:
      break;
    case FileState::unusable:
      store.keep_unusable_workspace = true;
      break;
    case FileState::read:
      if (auto parsed = parse_workspace(text)) {
        workspace = std::move(*parsed);
        have_workspace = true;
      } else {
        store.keep_unusable_workspace = true;
      }
      break;
  }
  store.workspace = have_workspace ? std::move(workspace) : build_demo_workspace();

  text.clear();
  store.settings = default_settings();
  switch (read_text(data_dir / "settings.json", text)) {
    case FileState::missing:
      break;
    case FileState::unusable:
      store.keep_unusable_settings = true;
      break;
    case FileState::read:
      if (auto parsed = parse_settings(text)) {
        store.settings = std::move(*parsed);
      } else {
        store.keep_unusable_settings = true;
      }
      break;
  }
  return store;
}

}  // namespace vt::store
