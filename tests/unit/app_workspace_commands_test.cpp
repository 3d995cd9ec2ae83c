// Library, cell and view commands, project export and import, and files of the exports folder.

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "base/json.h"
#include "src/store/workspace.h"

namespace vt::app {
namespace {

using nlohmann::json;
using vt::testing::call;
using vt::testing::read_text;
using vt::testing::TempDir;
using vt::testing::write_text;

// Gives each test a new folder and a state started on it, which therefore begins with the demo
// workspace and no file on disk.
class WorkspaceCommands : public ::testing::Test {
 protected:
  // Declared before the state so that it is destroyed after it: the folder outlives the object
  // that works in it.
  TempDir dir_;
  std::unique_ptr<AppState> state_;
  void SetUp() override {
    state_ = setup_app_state(dir_.path());
    // With the clock fixed, activity lines start with "42|" and can be compared as whole strings.
    set_clock(*state_, [] { return std::int64_t{42}; });
  }
  std::string answer(const std::string& name, json args = json::object()) {
    return vt::testing::answer_or_error(*state_, name, std::move(args));
  }
  // The brackets make blanks and empty names visible, so a cell without a name shows as "[]".
  std::string library_names() const {
    std::string s;
    for (const auto& lib : state_->store.workspace.libraries) s += "[" + lib.name + "]";
    return s;
  }
  // at() throws for an index that does not exist, so a wrong index fails the test at once.
  std::string cell_names(std::size_t lib = 0) const {
    std::string s;
    for (const auto& c : state_->store.workspace.libraries.at(lib).cells) s += "[" + c.name + "]";
    return s;
  }
  // Comparing this with memory() shows that the last change reached the disk completely.
  std::string file() const { return read_text(dir_.path() / "workspace.json"); }
  std::string memory() const { return store::workspace_to_pretty_json(state_->store.workspace); }
  // Newest line first, so front() is the line of the latest command.
  std::vector<std::string>& recent() { return state_->store.settings.recent; }
};

TEST_F(WorkspaceCommands, GetWorkspaceAnswersTheWholeWorkspace) {
  auto r = call(*state_, "get_workspace");
  ASSERT_TRUE(r.ok());
  const std::string text = answer_text(*r);
  EXPECT_EQ(
      text.rfind(R"({"libraries":[{"cells":[{"name":"cs_amp","views":{"layout":{"cell":"cs_amp",)",
                 0),
      0u)
      << text.substr(0, 120);
  EXPECT_EQ((*r)["libraries"][0]["name"], "VELTRANE_DEMO");
  EXPECT_EQ((*r)["libraries"][0]["cells"][1]["name"], "rc_filter");
}

TEST_F(WorkspaceCommands, CreateLibraryTrimsAndIgnoresAsciiCaseOnly) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The rows build on each other: " Amp " is refused only because the first row stored "Amp".
  // Trimming covers Unicode blanks such as U+3000, U+00A0 and U+2028, while names are compared
  // without regard to case for ASCII letters only, so "äx" and "Äx" may stand side by side.
  const Case cases[] = {
      {"trimmed with ideographic and no-break spaces", "\u3000 Amp\u00A0\t",
       R"({"name":"Amp","ok":true})"},
      {"blank", " \u3000\u2028", "error: 库名不能为空"},
      {"ASCII case differs", "velTRANE_demo", "error: 库已存在"},
      {"same after trimming", " Amp ", "error: 库已存在"},
      {"non-ASCII case differs", "\u00E4x", R"({"name":"ä x","ok":true})"},
      {"non-ASCII capital is another name", "\u00C4x", R"({"name":"Äx","ok":true})"},
  };
  // Fix the one case whose answer names the stored text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.want;
    if (std::string(c.name) == "non-ASCII case differs") want = R"({"name":"äx","ok":true})";
    EXPECT_EQ(answer("create_library", {{"name", c.input}}), want);
  }
  // Only the three accepted names were added, in the order of the calls. The refused rows left
  // neither a library nor, as the next check shows, an activity line.
  EXPECT_EQ(library_names(), "[VELTRANE_DEMO][Amp][äx][Äx]");
  EXPECT_EQ(recent(), (std::vector<std::string>{"42|新建库 Äx", "42|新建库 äx", "42|新建库 Amp"}));
  EXPECT_EQ(file(), memory());
}

TEST_F(WorkspaceCommands, WhichCommandsRecordWhichLine) {
  struct Case {
    const char* command;
    json args;
    std::string want_line;  // empty: no line
  };
  // The rows run in order on one state, so L and c must be created before later rows use them.
  // Creating trims the name, but deleting does not: " L" is recorded with its blank, giving two
  // blanks in the line. Deleting something that does not exist still succeeds and is still
  // recorded.
  const Case cases[] = {
      {"create_library", {{"name", " L "}}, "42|新建库 L"},
      {"create_cell", {{"library", "L"}, {"cell", " c "}}, "42|新建单元 L/c"},
      {"save_view",
       {{"library", "L"}, {"cell", "c"}, {"kind", "schematic"}, {"data", {{"a", 1}}}},
       "42|保存视图 L/c/schematic"},
      {"duplicate_cell", {{"library", "L"}, {"cell", "c"}, {"new_name", "d"}}, ""},
      {"load_view", {{"library", "L"}, {"cell", "c"}, {"kind", "schematic"}}, ""},
      {"get_workspace", json::object(), ""},
      {"delete_cell", {{"library", "L"}, {"cell", "d"}}, "42|删除单元 L/d"},
      {"delete_cell", {{"library", "none"}, {"cell", "x"}}, "42|删除单元 none/x"},
      {"delete_library", {{"name", " L"}}, "42|删除库  L"},
      {"delete_library", {{"name", "L"}}, "42|删除库 L"},
      {"save_workspace", {{"workspace", json::object()}}, ""},
      {"import_project", {{"text", "{}"}}, ""},
      {"export_project", json::object(), ""},
      {"export_file", {{"name", "a"}, {"content", "b"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Taken anew for each row, because the list grows as the rows run and only this command's
    // effect matters.
    const std::size_t before = recent().size();
    auto r = call(*state_, c.command, c.args);
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.want_line.empty()) {
      EXPECT_EQ(recent().size(), before);
    } else {
      ASSERT_EQ(recent().size(), before + 1);
      EXPECT_EQ(recent().front(), c.want_line);
    }
  }
}

TEST_F(WorkspaceCommands, LookupsAreExactAndTakeTheFirstMatch) {
  // create_library refuses a name already in use, so two libraries called L can only be set up by
  // saving a whole workspace.
  ASSERT_TRUE(call(*state_, "save_workspace", {{"workspace", json::parse(R"({"libraries":[
                     {"name":"L","cells":[{"name":"c","views":{"k":1}}]},
                     {"name":"L","cells":[{"name":"c","views":{"k":2}},{"name":"only2"}]}]})")}})
                  .ok());
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string want;
  };
  // The search settles on the first library named L and does not go on to the second, so "only2"
  // is reported as a missing cell. A kind that was never saved is not an error and gives null.
  const Case cases[] = {
      {"load from the first", "load_view", {{"library", "L"}, {"cell", "c"}, {"kind", "k"}}, "1"},
      {"kind never saved", "load_view", {{"library", "L"}, {"cell", "c"}, {"kind", "x"}}, "null"},
      {"cell only in the second",
       "load_view",
       {{"library", "L"}, {"cell", "only2"}, {"kind", "k"}},
       "error: 单元不存在"},
      {"library case differs",
       "load_view",
       {{"library", "l"}, {"cell", "c"}, {"kind", "k"}},
       "error: 库不存在"},
      {"cell with a blank",
       "save_view",
       {{"library", "L"}, {"cell", "c "}, {"kind", "k"}, {"data", 1}},
       "error: 单元不存在"},
      {"duplicate missing library",
       "duplicate_cell",
       {{"library", "M"}, {"cell", "c"}, {"new_name", "d"}},
       "error: 库不存在"},
      {"duplicate missing cell",
       "duplicate_cell",
       {{"library", "L"}, {"cell", "only2"}, {"new_name", "d"}},
       "error: 单元不存在"},
      {"duplicate onto itself",
       "duplicate_cell",
       {{"library", "L"}, {"cell", "c"}, {"new_name", "c"}},
       "error: 目标单元名已存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows are either reads or refusals, so the workspace must be the same afterwards. This
    // also shows that asking for an unknown kind does not create it.
    const std::string before = memory();
    EXPECT_EQ(answer(c.command, c.args), c.want);
    EXPECT_EQ(memory(), before);
  }
  // Deleting a library name removes every library of that name.
  EXPECT_EQ(answer("delete_library", {{"name", "L"}}), R"({"ok":true})");
  EXPECT_EQ(library_names(), "");
}

// The new name is stored exactly as sent, with no trimming and no check for emptiness. " cs_amp "
// is therefore a different name from "cs_amp" and does not count as taken.
TEST_F(WorkspaceCommands, DuplicateCellIsADeepCopyNamedAsSent) {
  const std::string lib = "VELTRANE_DEMO";
  EXPECT_EQ(
      answer("duplicate_cell", {{"library", lib}, {"cell", "cs_amp"}, {"new_name", " cs_amp "}}),
      R"({"ok":true})");
  EXPECT_EQ(answer("duplicate_cell", {{"library", lib}, {"cell", "cs_amp"}, {"new_name", ""}}),
            R"({"ok":true})");
  EXPECT_EQ(cell_names(), "[cs_amp][rc_filter][ cs_amp ][]");
  // The original's layout is taken first and used twice below: to show that the copy starts out
  // equal, and that the original stays as it was once the copy has been changed.
  const std::string original =
      answer("load_view", {{"library", lib}, {"cell", "cs_amp"}, {"kind", "layout"}});
  EXPECT_EQ(answer("load_view", {{"library", lib}, {"cell", " cs_amp "}, {"kind", "layout"}}),
            original);
  // Overwriting the layout in the copy would also show up in the original if the two cells shared
  // their views.
  ASSERT_EQ(
      answer("save_view",
             {{"library", lib}, {"cell", " cs_amp "}, {"kind", "layout"}, {"data", {{"x", 1}}}}),
      R"({"ok":true})");
  EXPECT_EQ(answer("load_view", {{"library", lib}, {"cell", "cs_amp"}, {"kind", "layout"}}),
            original);
  EXPECT_EQ(answer("load_view", {{"library", lib}, {"cell", " cs_amp "}, {"kind", "layout"}}),
            R"({"x":1})");
  EXPECT_EQ(file(), memory());
}

TEST_F(WorkspaceCommands, SaveViewStoresAnyKindAndValue) {
  const json at = {{"library", "VELTRANE_DEMO"}, {"cell", "rc_filter"}};
  // Joins the fixed library and cell with the members of one call. It works on its own copy, so no
  // call leaves members behind for the next.
  auto with = [&](json extra) {
    json a = at;
    a.update(extra);
    return a;
  };
  EXPECT_EQ(answer("save_view", with({{"kind", ""}, {"data", nullptr}})), R"({"ok":true})");
  // This answer alone proves little, since a kind that was never saved gives null too. The count
  // taken further down shows that the empty kind was really stored.
  EXPECT_EQ(answer("load_view", with({{"kind", ""}})), "null");
  EXPECT_EQ(answer("save_view", with({{"kind", "rf"}, {"data", {{"b", 1}}}})), R"({"ok":true})");
  EXPECT_EQ(answer("save_view", with({{"kind", "rf"}, {"data", {{"y", 2.0}, {"x", "t"}}}})),
            R"({"ok":true})");
  // The second save replaces the view as a whole and does not merge: member b of the first save is
  // gone.
  EXPECT_EQ(answer("load_view", with({{"kind", "rf"}})), R"({"x":"t","y":2.0})");
  EXPECT_EQ(state_->store.workspace.libraries[0].cells[1].views.count(""), 1u);
  EXPECT_EQ(file(), memory());
}

TEST_F(WorkspaceCommands, SaveViewRefusesAViewTooDeepToReadBack) {
  json deep = 0;
  // Each pass wraps the value in one more array, so the result is one level deeper than the limit:
  // 122 levels for the 121 named in the message.
  for (int i = 0; i < store::kMaxViewDepth + 1; ++i) deep = json::array({deep});
  const std::string got =
      answer("save_view",
             {{"library", "VELTRANE_DEMO"}, {"cell", "cs_amp"}, {"kind", "deep"}, {"data", deep}});
  EXPECT_EQ(got, "error: 视图数据嵌套过深（超过 121 层），无法保存");
  // The refusal has to come before anything changes. The view is not in memory, no activity line
  // exists, and workspace.json has not been created.
  EXPECT_EQ(state_->store.workspace.libraries[0].cells[0].views.count("deep"), 0u);
  EXPECT_TRUE(recent().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "workspace.json"));

  // One level less is written and reads back at the next start.
  deep = deep[0];
  ASSERT_EQ(
      answer("save_view",
             {{"library", "VELTRANE_DEMO"}, {"cell", "cs_amp"}, {"kind", "deep"}, {"data", deep}}),
      R"({"ok":true})");
  // A second state on the same folder has to read the file just written. Had the file been
  // unreadable, the demo would have been loaded, and that has no "deep" view.
  auto again = setup_app_state(dir_.path());
  EXPECT_EQ(again->store.workspace.libraries[0].cells[0].views.count("deep"), 1u);
}

TEST_F(WorkspaceCommands, FailingWriteAnswersTheErrorAndKeepsTheChange) {
  // A folder in the place of workspace.json makes each attempt to write the file fail, while the
  // commands can still work in memory.
  std::filesystem::create_directory(dir_.path() / "workspace.json");
  const std::string fail = "error: 保存工程失败: Is a directory (os error 21)";
  EXPECT_EQ(answer("create_library", {{"name", "X"}}), fail);
  // The message complains about the cell and not the library, so X was added although writing it
  // failed.
  EXPECT_EQ(answer("save_view", {{"library", "X"}, {"cell", "c"}, {"kind", "k"}, {"data", 1}}),
            "error: 单元不存在");
  EXPECT_EQ(answer("create_cell", {{"library", "X"}, {"cell", "c"}}), fail);
  EXPECT_EQ(answer("save_view", {{"library", "X"}, {"cell", "c"}, {"kind", "k"}, {"data", 1}}),
            fail);
  // The view answered here was kept in memory by a save that reported an error, so an error from
  // such a command does not mean that nothing changed.
  EXPECT_EQ(answer("load_view", {{"library", "X"}, {"cell", "c"}, {"kind", "k"}}), "1");
  // The text "[]" is accepted as a workspace without libraries, and the import takes effect in
  // memory even though its write fails.
  EXPECT_EQ(answer("import_project", {{"text", "[]"}}), fail);
  EXPECT_EQ(library_names(), "");
  // The three lines come from create_library, create_cell and the second save_view. The save
  // refused for its missing cell and the import add none.
  EXPECT_EQ(recent().size(), 3u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "workspace.json"));
}

TEST_F(WorkspaceCommands, ImportProjectReportsTheReaderWithPositions) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Lines and columns count from 1. On the second line, two blanks, the quoted key of 11
  // characters, a colon and a blank fill columns 1 to 15, so the 5 stands in column 16. Empty text
  // ends before any character and gives column 0.
  const Case cases[] = {
      {"not JSON", "hello", "error: 工程文件解析失败: expected value at line 1 column 1"},
      {"second line", "{\n  \"libraries\": 5}",
       "error: 工程文件解析失败: invalid type: integer `5`, expected a sequence at line 2 column "
       "16"},
      {"missing name", "{\"libraries\":[{}]}",
       "error: 工程文件解析失败: missing field `name` at line 1 column 16"},
      {"trailing", "{} x", "error: 工程文件解析失败: trailing characters at line 1 column 4"},
      {"empty", "", "error: 工程文件解析失败: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer("import_project", {{"text", c.text}}), c.want);
    // A failed import must leave the current workspace in place and write nothing.
    EXPECT_EQ(library_names(), "[VELTRANE_DEMO]");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "workspace.json"));
  }
  // The reader also takes arrays in place of objects, with the fields by position: the outer array
  // is the workspace, its first element the list of libraries, and each library an array that
  // starts with its name.
  EXPECT_EQ(answer("import_project", {{"text", R"([[["A"],["B"],["C"]]])"}}),
            R"({"libraries":3,"ok":true})");
  EXPECT_EQ(library_names(), "[A][B][C]");
  EXPECT_EQ(file(), memory());
}

TEST_F(WorkspaceCommands, ExportThenImportGivesTheSameFileByteForByte) {
  // A Chinese library name puts non-ASCII text through the whole round trip.
  ASSERT_TRUE(call(*state_, "create_library", {{"name", "模拟库"}}).ok());
  ASSERT_TRUE(call(*state_, "save_view",
                   {{"library", "VELTRANE_DEMO"},
                    {"cell", "rc_filter"},
                    {"kind", "netlist"},
                    {"data", {{"netlist", "R1 a b 1k\n"}}}})
                  .ok());
  const std::string saved = file();
  auto exported = call(*state_, "export_project");
  ASSERT_TRUE(exported.ok()) << exported.error();
  const auto project = dir_.path() / "exports" / "veltrane_project.json";
  EXPECT_EQ(answer_text(*exported),
            R"({"file":"veltrane_project.json","ok":true,"path":")" + project.string() + R"("})");
  // The exported project has the same bytes as workspace.json at that moment, so the two forms are
  // interchangeable.
  EXPECT_EQ(read_text(project), saved);

  // Emptying the workspace first makes sure that the final comparison depends on the import and
  // not on what was still in memory.
  ASSERT_TRUE(call(*state_, "save_workspace", {{"workspace", json::object()}}).ok());
  EXPECT_EQ(answer("import_project", {{"text", read_text(project)}}),
            R"({"libraries":2,"ok":true})");
  EXPECT_EQ(file(), saved);
}

TEST_F(WorkspaceCommands, ExportFileUsesTheFileNameRule) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string want_file;  // empty: the write is refused with want_error
    std::string want_error;
  };
  const std::string dots_refused = "写入失败: 文件名不能是 \".\" 或 \"..\"";
  std::string han;  // 85 three-byte characters
  for (int i = 0; i < 85; ++i) han += "报";
  // Separators, the colon and the blank each become an underscore, so "a/b\c: d" gives "a_b_c__d"
  // with two in a row. The replacement also turns "../x" into the plain name ".._x". The ASCII
  // name of 251 letters plus ".txt" is exactly 255 bytes, as is the Chinese one with 85 times 3.
  const Case cases[] = {
      {"empty name", "", "export.txt", ""},
      {"parent escape stays inside", "../x", ".._x", ""},
      {"separators", "a/b\\c: d", "a_b_c__d", ""},
      {"chinese", "仿真报告.txt", "仿真报告.txt", ""},
      {"parent folder", "..", "", dots_refused},
      {"the folder itself", ".", "", dots_refused},
      {"three dots are a name", "...", "...", ""},
      // The longest name the file system takes, in ASCII and in three-byte characters.
      {"255 bytes", std::string(251, 'n') + ".txt", std::string(251, 'n') + ".txt", ""},
      {"255 bytes of chinese", han, han, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(*state_, "export_file", {{"name", c.file_name}, {"content", "第一行\r\n"}});
    // An empty want_file marks a refused name. An empty file name is not refused, since it falls
    // back to export.txt.
    if (c.want_file.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want_error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const auto path = dir_.path() / "exports" / c.want_file;
    EXPECT_EQ((*r)["path"], path.string());
    EXPECT_EQ((*r)["file"], c.want_file);
    // The carriage return must still be there, so the content is written as given, without any
    // conversion of line ends.
    EXPECT_EQ(read_text(path), "第一行\r\n");
  }
  // A name too long for the file system gets the program's own text with the limit in bytes.
  for (std::size_t size : {256u, 300u, 4000u, 70000u}) {
    SCOPED_TRACE(size);
    auto too_long =
        call(*state_, "export_file", {{"name", std::string(size, 'n')}, {"content", "x"}});
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(),
              "写入失败: 文件名过长: " + std::to_string(size) + " 字节，文件系统最多允许 255 字节");
  }
  // The same name again replaces the content; empty content gives an empty file.
  ASSERT_TRUE(call(*state_, "export_file", {{"name", ""}, {"content", ""}}).ok());
  EXPECT_EQ(read_text(dir_.path() / "exports" / "export.txt"), "");
  // This is where "../x" would have ended up if it had been taken as a path from the exports
  // folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
}

TEST_F(WorkspaceCommands, ExportsFolderBlockedKeepsEachCommandsPrefix) {
  // An ordinary file where the folder should be stops all three commands for the same reason, so
  // only the prefix in front of the system's text differs.
  write_text(dir_.path() / "exports", "not a folder");
  const std::string why = "Not a directory (os error 20)";
  EXPECT_EQ(answer("export_file", {{"name", "a"}, {"content", "b"}}), "error: 写入失败: " + why);
  EXPECT_EQ(answer("export_project"), "error: 导出失败: " + why);
  EXPECT_EQ(answer("open_export_dir"), "error: 打开目录失败: " + why);
}

TEST_F(WorkspaceCommands, NamesMappedToOneFileAreNamedInTheAnswer) {
  for (const std::string& name :
       {std::string("a/b.txt"), std::string("a\0b.txt", 7), std::string("a_b.txt")}) {
    SCOPED_TRACE(name);
    auto r = call(*state_, "export_file", {{"name", name}, {"content", name}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The slash and the zero byte both become an underscore, so three different names lead to one
    // file. The answer carries the name actually used, which the caller could not tell from the
    // one it sent.
    EXPECT_EQ((*r)["file"], "a_b.txt");
  }
  auto project = call(*state_, "export_project", json::object());
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_EQ((*project)["file"], "veltrane_project.json");
}

TEST_F(WorkspaceCommands, SymlinkedExportsFolderIsNeverWrittenThrough) {
  // The target lies beside the test folder, not in it, and takes its name from that folder. The
  // test has to remove it itself at the end.
  const auto outside = dir_.path().parent_path() / (dir_.path().filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  // With the link in place before the first export, a write that followed it would land in the
  // outside folder.
  std::filesystem::create_directory_symlink(outside, dir_.path() / "exports");
  const std::string refused =
      "exports 文件夹是符号链接，已拒绝写入: " + (dir_.path() / "exports").string();
  EXPECT_EQ(answer("export_file", {{"name", "a"}, {"content", "b"}}),
            "error: 写入失败: " + refused);
  EXPECT_EQ(answer("export_project"), "error: 导出失败: " + refused);
  // The error text alone would not show that nothing was written before the refusal, so the target
  // is checked too.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace vt::app
