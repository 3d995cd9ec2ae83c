#include "src/store/load.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "src/store/demo.h"
#include "src/store/settings.h"
#include "src/store/workspace.h"

namespace vt::store {

namespace {

enum class FileState { missing, unusable, read };

// Reads a data file whole as UTF-8 text: missing is told apart from present-but-unusable, so
// that only the latter is kept aside before the first write replaces it.
FileState read_text(const std::filesystem::path& path, std::string& text) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return FileState::missing;
  auto bytes = files::read_file(path);
  if (!bytes) return FileState::unusable;
  if (!text::is_utf8(*bytes)) return FileState::unusable;
  text = std::move(*bytes);
  return FileState::read;
}

// A data file read and parsed, or nothing: missing, or (then `unusable` is set, so that the
// first write keeps it aside) unreadable, not UTF-8 or not parsed.
template <typename T, typename Parse>
std::optional<T> load_data_file(const std::filesystem::path& path, Parse parse, bool& unusable) {
  std::string text;
  switch (read_text(path, text)) {
    case FileState::missing:
      return std::nullopt;
    case FileState::unusable:
      unusable = true;
      return std::nullopt;
    case FileState::read:
      break;
  }
  auto parsed = parse(text);
  if (!parsed) {
    unusable = true;
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

Store load_store(const std::filesystem::path& data_dir) {
  Store store;
  store.data_dir = data_dir;
  auto workspace = load_data_file<Workspace>(data_dir / "workspace.json", parse_workspace,
                                             store.keep_unusable_workspace);
  store.workspace = workspace ? std::move(*workspace) : build_demo_workspace();
  auto settings = load_data_file<Settings>(data_dir / "settings.json", parse_settings,
                                           store.keep_unusable_settings);
  store.settings = settings ? std::move(*settings) : default_settings();
  return store;
}

}  // namespace vt::store
