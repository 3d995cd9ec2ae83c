#include "src/store/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/files.h"

namespace vt::store {

namespace {

constexpr std::chrono::milliseconds kPoll{10};

// Whether a window or `serve` holds the folder: they keep the folder itself locked.
bool held_for_lifetime(int dir_fd) {
  if (dir_fd < 0) return false;
  while (flock(dir_fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EINTR) return errno == EWOULDBLOCK;
  }
  flock(dir_fd, LOCK_UN);
  return false;
}

// The folder is missing, read-only or not ours: nothing this process does can change it.
bool cannot_write_folder(int errno_value) {
  return errno_value == ENOENT || errno_value == ENOTDIR || errno_value == EACCES ||
         errno_value == EPERM || errno_value == EROFS;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<DataFolderLock> DataFolderLock::acquire(const std::filesystem::path& data_dir, Hold hold,
                                               std::chrono::milliseconds wait) {
  std::error_code ignored;  // a folder that cannot be made shows up in the first write's error
  std::filesystem::create_directories(data_dir, ignored);

  DataFolderLock lock;
  const std::filesystem::path file = data_dir / kLockFileName;
  // Never through a link: it would create or lock a file outside the data folder.
  lock.file_fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A lock file that exists in a folder we may not write is still locked through a read.
  if (lock.file_fd_ < 0 && errno != ELOOP) {
    lock.file_fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (lock.file_fd_ < 0) {
    const int e = errno;
    if (e == ELOOP) {
      return Err(ErrKind::lock_file_symlink, {std::string(kLockFileName), file.string()});
    }
    if (cannot_write_folder(e)) return lock;
    return files::system_error(e);
  }
  lock.dir_fd_ = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (flock(lock.file_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) return files::system_error(e);
    if (held_for_lifetime(lock.dir_fd_) || std::chrono::steady_clock::now() >= deadline) {
      return Err(ErrKind::folder_busy, {});
    }
    std::this_thread::sleep_for(kPoll);
  }

  if (hold == Hold::lifetime && lock.dir_fd_ >= 0) {
    // Only other processes' short probes can be in the way here.
    while (flock(lock.dir_fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close_fd(lock.dir_fd_);
        break;
      }
    }
  } else {
    close_fd(lock.dir_fd_);
  }
  remove_stale_temporaries(data_dir);
  return lock;
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : file_fd_(other.file_fd_), dir_fd_(other.dir_fd_) {
  other.file_fd_ = -1;
  other.dir_fd_ = -1;
}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    release();
    file_fd_ = other.file_fd_;
    dir_fd_ = other.dir_fd_;
    other.file_fd_ = -1;
    other.dir_fd_ = -1;
  }
  return *this;
}

DataFolderLock::~DataFolderLock() { release(); }

// Closing the descriptors releases their locks.
void DataFolderLock::release() {
  close_fd(dir_fd_);
  close_fd(file_fd_);
}

int remove_stale_temporaries(const std::filesystem::path& data_dir) {
  int removed = 0;
  for (const auto& folder : {data_dir, data_dir / "exports"}) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const auto& path = it->path();
      if (!files::is_temporary_name(path.filename().native())) continue;
      std::error_code stat_ec;
      if (!it->is_regular_file(stat_ec) || it->is_symlink(stat_ec)) continue;
      std::error_code gone;
      if (std::filesystem::remove(path, gone)) ++removed;
    }
  }
  return removed;
}

}  // namespace vt::store
