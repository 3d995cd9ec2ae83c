/*
 * Checks reading, atomic writing, the recognition of temporary names and the creation of folders,
 * using real files in a temporary folder. The fixture gives each of its tests a folder of its own,
 * and the writing tests list that folder afterwards, so a leftover temporary file shows up as an
 * extra name. Expected errors mostly carry the system's text and number, as in "No such file or
 * directory (os error 2)"; a name that is too long has a message of its own. The test of temporary
 * names works on strings alone and needs no folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "tests/harness/harness.h"

namespace vt::files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // Names in the folder, to prove that no temporary file is left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // A directory iterator gives names in no particular order, so they are sorted before a test
    // compares them.
    std::sort(out.begin(), out.end());
    return out;
  }
  vt::testing::TempDir tmp_{"vt-files-"};
  // Initialised from tmp_, which must therefore stay declared above it: members are built in the
  // order of declaration.
  fs::path dir_ = tmp_.path();
};

TEST_F(FilesTest, SystemErrorText) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

TEST_F(FilesTest, ReadErrors) {
  auto missing = read_file(dir_ / "nope.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // On Linux a folder can be opened for reading and the read then fails with EISDIR, so a check of
  // the open alone would miss this error.
  auto folder = read_file(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(FilesTest, WriteThenReadBytes) {
  std::string bytes = "line\n";
  // A NUL, and below it a byte that is not UTF-8, show that content is handled by length and as
  // raw bytes.
  bytes += '\0';
  bytes += "中\xff";
  bytes += std::string(200000, 'x');
  fs::path p = dir_ / "a.bin";
  ASSERT_TRUE(write_file_atomic(p, bytes).ok());
  auto back = read_file(p);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, bytes);
  EXPECT_EQ(entries(), std::vector<std::string>{"a.bin"});

  // Replacing keeps the name, the new content only, and the old permission bits.
  ::chmod(p.c_str(), 0600);
  // Five bytes replace more than 200000, so any tail of the old content would show.
  ASSERT_TRUE(write_file_atomic(p, "short").ok());
  EXPECT_EQ(read_file(p).value(), "short");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"a.bin"});

  // Empty content is a valid write and leaves an empty file behind.
  ASSERT_TRUE(write_file_atomic(p, "").ok());
  EXPECT_EQ(read_file(p).value(), "");
}

TEST_F(FilesTest, FailedWriteLeavesOldFileAndNoTemporary) {
  // The target is a folder that holds a file: the rename fails and nothing is lost.
  fs::create_directories(dir_ / "target");
  { std::ofstream(dir_ / "target" / "keep") << "kept"; }
  Status s = write_file_atomic(dir_ / "target", "new");
  ASSERT_FALSE(s.ok());
  // Any system error number will do here; which one the failed rename gives is left open.
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  EXPECT_EQ(read_file(dir_ / "target" / "keep").value(), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});

  Status no_dir = write_file_atomic(dir_ / "gone" / "w.json", "x");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error(), "No such file or directory (os error 2)");
  // A write does not create missing parent folders; that takes create_dirs.
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(FilesTest, EveryNameTheFileSystemTakesCanBeWritten) {
  struct Case {
    const char* name;
    std::string file;
    std::string want_error;  // empty: written
  };
  std::string han;  // 85 three-byte characters: 255 bytes
  for (int i = 0; i < 85; ++i) han += "报";
  const Case cases[] = {
      {"one byte", "a", ""},
      {"255 bytes", std::string(255, 'n'), ""},
      {"255 bytes of chinese", han, ""},
      {"a cell name of 251 bytes with its extension", std::string(251, 'c') + ".gds", ""},
      {"256 bytes", std::string(256, 'n'), "文件名过长: 256 字节，文件系统最多允许 255 字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = write_file_atomic(dir_ / c.file, "bytes");
    if (c.want_error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(read_file(dir_ / c.file).value(), "bytes");
      EXPECT_EQ(entries(), std::vector<std::string>{c.file});
      // The next row expects to find its own file alone in the folder, or nothing at all.
      fs::remove(dir_ / c.file);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.want_error);
      EXPECT_EQ(entries(), std::vector<std::string>{});
    }
  }
}

TEST(TemporaryName, TellsLeftoversOfKilledWritesFromOtherFiles) {
  struct Case {
    std::string name;
    bool temporary;
  };
  const Case cases[] = {
      {".veltrane-0123abcd.tmp", true},
      {".workspace.json.89abcdef.tmp", true},  // named after its target
      {".settings.json.00000000.tmp", true},
      {".a.01234567.tmp", true},
      {"workspace.json", false},
      {"veltrane.lock", false},
      {"veltrane-0123abcd.tmp", false},    // not hidden
      {".veltrane-0123ABCD.tmp", false},   // upper-case digits are not ours
      {".veltrane-0123abc.tmp", false},    // seven digits
      {".veltrane-0123abcde.tmp", false},  // nine digits
      {"..01234567.tmp", false},           // no target name
      {".x-01234567.tmp", false},
      {".report.01234567.txt", false},
      {".01234567.tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temporary_name(c.name), c.temporary);
  }
}

TEST_F(FilesTest, CreateDirs) {
  fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  // Creating a folder that already exists succeeds, so callers need not look first.
  EXPECT_TRUE(create_dirs(deep).ok());
  { std::ofstream(dir_ / "file") << "x"; }
  Status s = create_dirs(dir_ / "file");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  Status under_file = create_dirs(dir_ / "file" / "sub");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vt::files
