#pragma once
// One process at a time owns a data folder: an advisory lock (flock) on `veltrane.lock` in it.
//
// `call` takes the lock for its one command; the window and `serve` take it for their whole
// lifetime and also lock the folder itself, which tells a waiting process that the holder will
// not let go soon. So a `call` waits for another `call`, but gives up at once on a folder that
// a window or `serve` holds.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vt::store {

// The error of a folder held by another process.
inline constexpr std::string_view kFolderBusy = err_kind_row(ErrKind::folder_busy).format;

// The name of the lock file in the data folder.
inline constexpr const char* kLockFileName = "veltrane.lock";

// How long a process waits for a folder held by a `call`.
inline constexpr std::chrono::milliseconds kOwnerWait{5000};

class DataFolderLock {
 public:
  // For one command (`call`), or for the life of the process (window, `serve`).
  enum class Hold { run, lifetime };

  // Creates the folder if need be and takes its lock, waiting at most `wait` while another
  // process holds it for one command; a folder held for a lifetime fails at once. On success the
  // temporary files that killed writes left in the folder and its exports folder are removed.
  // A folder that is missing or read-only for this process (the lock file can be neither
  // created nor opened) cannot be written by it either: it is then used without a lock. Any
  // other failure to open or lock the file is its system text.
  static Result<DataFolderLock> acquire(const std::filesystem::path& data_dir, Hold hold,
                                        std::chrono::milliseconds wait = kOwnerWait);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

  // Whether the lock is held (false for a folder used without one).
  bool held() const { return file_fd_ >= 0; }

 private:
  DataFolderLock() = default;
  void release();

  int file_fd_ = -1;
  int dir_fd_ = -1;  // open and locked only for a lifetime hold
};

// Removes the temporary files of killed atomic writes from the data folder and its exports
// folder; the caller owns the folder. Returns the number removed.
int remove_stale_temporaries(const std::filesystem::path& data_dir);

}  // namespace vt::store
