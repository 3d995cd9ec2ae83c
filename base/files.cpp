/*
 * Wraps POSIX file calls so that failures come back as error values built from errno. A replacing
 * write goes through a temporary file in the target's folder: check the names, create, write,
 * sync, rename, then sync the folder. The temporary name's prefix, suffix and digit count are
 * shared with the test that recognises leftovers.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace vt::files {

namespace {

constexpr const char* kTempPrefix = ".veltrane-";
constexpr const char* kTempSuffix = ".tmp";
// Must match the %08x in write_file_atomic, because is_temporary_name cuts exactly this many
// digits off.
constexpr std::size_t kTempDigits = 8;

// Lower case only, as %x writes it.
bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string system_error_text(int errno_value) {
  // strerror_r: commands on worker threads report file errors too.
  char buf[256];
  // This is the GNU form, which may return a fixed string and leave buf untouched, so only the
  // returned pointer is used.
  const char* text = ::strerror_r(errno_value, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errno_value) + ")";
}

Err system_error(int errno_value) {
  return Err(ErrKind::system_error, {system_error_text(errno_value)});
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return system_error(EISDIR);
  }
  // The size is only a hint for reserving; the loop reads until end of file, so a file that
  // reports size 0 is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return system_error(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

Status check_name_length(const std::filesystem::path& dir, const std::filesystem::path& path) {
  const std::size_t size = path.filename().native().size();
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on failure or when there is no fixed limit.
  if (limit <= 0) limit = NAME_MAX;
  if (size > static_cast<std::size_t>(limit)) {
    return Err(ErrKind::file_name_too_long, {std::to_string(size), std::to_string(limit)});
  }
  // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
  if (path.native().size() >= PATH_MAX) {
    return Err(ErrKind::path_too_long,
               {std::to_string(path.native().size()), std::to_string(PATH_MAX - 1)});
  }
  return ok_status();
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path dir = path.parent_path();
  // A bare file name has no parent part; its folder is the current one.
  if (dir.empty()) dir = ".";
  VT_CHECK(check_name_length(dir, path));
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kTempPrefix, static_cast<unsigned>(rd()),
                  kTempSuffix);
    tmp = (dir / name).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL refuses an existing name, and only that failure is worth another random name.
    if (fd < 0 && errno != EEXIST) return system_error(errno);
  }
  if (fd < 0) return system_error(EEXIST);
  // Keep the permission bits of a file being replaced.
  struct stat st {};
  // fchmod is not subject to the umask, unlike the mode given to open.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return system_error(e);
    }
    // write may take only part of the bytes; continue after them.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return system_error(e);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return system_error(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return system_error(e);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a failure here is not reported.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

bool is_temporary_name(std::string_view name) {
  const std::string_view prefix = kTempPrefix;
  const std::string_view suffix = kTempSuffix;
  if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  if (name.size() < kTempDigits + 1 || !all_hex(name.substr(name.size() - kTempDigits))) {
    return false;
  }
  name.remove_suffix(kTempDigits);
  // ".veltrane-0a1b2c3d.tmp" is down to the prefix by now, while ".a.json.0a1b2c3d.tmp" is down to
  // ".a.json." and goes on to the last test.
  if (name == prefix) return true;
  // Also a temporary: "." + target name + "." + digits + ".tmp", with a non-empty target name.
  return name.size() >= 3 && name.ends_with('.');
}

Status create_dirs(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return system_error(ec.value());
  if (!std::filesystem::is_directory(path, ec)) return system_error(ENOTDIR);
  return ok_status();
}

int open_unnamed(const std::string& dir, std::string_view stem) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/" + std::string(stem) + "-XXXXXX";
  // mkostemp writes the chosen name into the string. After the unlink the file lives until the
  // caller closes the descriptor.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace vt::files
