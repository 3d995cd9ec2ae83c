#pragma once
// What every C++ test program shares: temporary folders and the rule for a missing tool.
//
// Temporary folders are made under the system's temporary folder (TMPDIR, else /tmp), each new
// and removed with everything in it. A test that needs an outside program (ngspice, KLayout, a
// display) fails when it is missing; only VELTRANE_ALLOW_SKIP=1 in the environment turns that
// failure into a skip.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vt::testing {

// A fresh folder "{prefix}XXXXXX" under the system's temporary folder, removed with everything
// in it. Folders made read-only by a test are made writable again to be removed.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vt-") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary folder from " << tmpl;
      return;
    }
    path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True when the environment allows a test to skip for a missing tool.
inline bool skipping_allowed() {
  const char* v = std::getenv("VELTRANE_ALLOW_SKIP");
  return v != nullptr && std::string(v) == "1";
}

// True when `program` is on PATH.
inline bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace vt::testing

// In a test body: stops the test when `program` is not on PATH, as a failure unless skipping is
// allowed.
#define VT_REQUIRE_PROGRAM(program)                                                            \
  do {                                                                                         \
    if (!::vt::testing::on_path(program)) {                                                    \
      if (::vt::testing::skipping_allowed()) GTEST_SKIP() << (program) << " is not installed"; \
      FAIL() << (program) << " is not installed (scripts/install-deps installs it; "           \
             << "VELTRANE_ALLOW_SKIP=1 skips this test instead)";                              \
    }                                                                                          \
  } while (0)
