#pragma once
// Replacing a data file that start-up could not use.

#include <filesystem>

#include "base/result.h"
#include "src/store/store.h"

namespace vt::store {

// When `pending` is set and `file` is a regular file, renames it to
// `{file}.unreadable-{unix seconds}` (with "-N" added when that name is taken) so that the write
// that follows does not destroy it; then clears `pending`. The error is the bare system text.
Status keep_unusable_file(const std::filesystem::path& file, bool& pending, const Clock& clock);

}  // namespace vt::store
