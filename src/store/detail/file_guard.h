#pragma once
// Replacing a data file that start-up could not use, and writing the data files.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "src/store/store.h"

namespace vt::store {

// When `pending` is set and `file` is a regular file, renames it to
// `{file}.unreadable-{unix seconds}` (with "-N" added when that name is taken) so that the write
// that follows does not destroy it; then clears `pending`. The error is the bare system text.
Status keep_unusable_file(const std::filesystem::path& file, bool& pending, const Clock& clock);

// Writes `text` to `file` atomically, first keeping an unusable file aside as above. Either
// failure is `{failure}{system text}`.
Status save_data_file(const std::filesystem::path& file, std::string_view text, bool& pending,
                      const Clock& clock, std::string_view failure);

}  // namespace vt::store
