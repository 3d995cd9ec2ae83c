// The file-name rule of the exports folder and the folder itself.

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "src/store/exports.h"

namespace vt::store {
namespace {

// Exercises how a suggested name becomes a single file name, how the exports folder is made, and
// how a path is shown as text. In the cases below letters, numbers, dots, dashes and underscores
// survive, while another character gives one underscore per Unicode scalar: the three bytes of
// U+3000 between a and b yield a_b, not a___b.
TEST(SafeFileName, KeepsLettersAndDigitsOfAnyScript) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", "export.txt"},
      {"plain", "sim_report.txt", "sim_report.txt"},
      {"dots and dashes", "a-b.c_d", "a-b.c_d"},
      {"parent escape", "../x", ".._x"},
      {"separators and space", "a/b\\c:d e", "a_b_c_d_e"},
      {"chinese kept, space replaced", "仿真 报告.txt", "仿真_报告.txt"},
      {"latin and number letters", "\u00E9\u00AA\u00B2\u00BD\u00B5",
       "\u00E9\u00AA\u00B2\u00BD\u00B5"},
      {"no-break space, copyright, degree", "a\u00A0b\u00A9c\u00B0", "a_b_c_"},
      {"ideographic space is one scalar", "a\u3000b", "a_b"},
      {"emoji is one scalar", "x\U0001F600y", "x_y"},
      {"control characters", "a\tb\nc", "a_b_c"},
      {"only dots stay dots", "..", ".."},
      {"malformed byte", std::string("a\xFF") + "b", "a_b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_file_name(c.input), c.want);
  }
}

TEST(ExportsDir, CreatedWithParentsOrSystemText) {
  vt::testing::TempDir dir;
  auto made = ensure_exports_dir(dir.path() / "a" / "b");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, dir.path() / "a" / "b" / "exports");
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  EXPECT_TRUE(ensure_exports_dir(dir.path() / "a" / "b").ok());  // existing is fine

  // A plain file now holds the folder's name, so the call must fail with the bare system text for
  // ENOTDIR, without a prefix.
  vt::testing::write_text(dir.path() / "exports", "a file in the way");
  auto blocked = ensure_exports_dir(dir.path());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

// The byte 0xFF cannot occur in UTF-8, so it shows as U+FFFD, whereas well-formed Chinese text
// passes unchanged.
TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/数据")), "/tmp/数据");
  EXPECT_EQ(path_text(std::filesystem::path(std::string("/tmp/a\xFFz"))), "/tmp/a\uFFFDz");
}

}  // namespace
}  // namespace vt::store
