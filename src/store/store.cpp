/*
 * Stamps activity lines and writes data files without losing one that could not be read. A save
 * first lets the old file be renamed if its flag is set, then replaces the file atomically; a
 * failure in either step becomes one error that starts with the caller's text.
 */
#include "src/store/store.h"

#include <chrono>
#include <string>
#include <system_error>

#include "base/files.h"
#include "src/store/detail/file_guard.h"

namespace vt::store {

namespace {
constexpr std::size_t kMaxRecent = 60;
}

std::int64_t now_unix_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// An empty clock function falls back to the system clock. A 61st line pushes out the last one,
// which is the oldest.
void record_activity(Store& store, std::string_view message) {
  const std::int64_t now = store.clock ? store.clock() : now_unix_secs();
  std::string line = std::to_string(now < 0 ? 0 : now);
  line += '|';
  line += message;
  auto& recent = store.settings.recent;
  recent.insert(recent.begin(), std::move(line));
  if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
}

Status keep_unusable_file(const std::filesystem::path& file, bool& pending, const Clock& clock) {
  if (!pending) return ok_status();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    // Gone, or a folder in the way: nothing of the user's is overwritten by the write.
    pending = false;
    return ok_status();
  }
  const std::int64_t now = clock ? clock() : now_unix_secs();
  const std::string base = file.filename().string() + ".unreadable-" + std::to_string(now);
  std::filesystem::path target = file.parent_path() / base;
  // Tries base, base-1, base-2 and so on, because rename would replace an existing target.
  // symlink_status makes a dangling link count as taken.
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    target = file.parent_path() / (base + "-" + std::to_string(n));
  }
  std::filesystem::rename(file, target, ec);
  // The flag stays set, so the next save tries the rename again.
  if (ec) return files::system_error(ec.value());
  pending = false;
  return ok_status();
}

Status save_data_file(const std::filesystem::path& file, std::string_view text, bool& pending,
                      const Clock& clock, std::string_view failure) {
  // Returning here leaves the unusable file untouched, since the write has not started.
  if (auto kept = keep_unusable_file(file, pending, clock); !kept) {
    return Err(ErrKind::data_file_not_saved, {std::string(failure), kept.error()});
  }
  if (auto written = files::write_file_atomic(file, text); !written) {
    return Err(ErrKind::data_file_not_saved, {std::string(failure), written.error()});
  }
  return ok_status();
}

}  // namespace vt::store
