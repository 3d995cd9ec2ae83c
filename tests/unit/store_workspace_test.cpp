// The workspace model: reading from text and from values, the exact written form, the demo
// workspace, and saving workspace.json.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "base/json.h"
#include "src/store/demo.h"
#include "src/store/workspace.h"

namespace vt::store {
namespace {

using nlohmann::json;
using vt::testing::read_text;
using vt::testing::TempDir;
using vt::testing::write_text;

// A compact description of a workspace to compare against: "L[c{kind,...}] ...".
std::string shape(const Workspace& ws) {
  // Libraries and cells appear in stored order, so the string also shows reordering or merging of
  // equal names. A library L with a cell c that has no views gives L[c{}], and an empty workspace
  // gives the empty string.
  std::string s;
  for (const auto& lib : ws.libraries) {
    if (!s.empty()) s += ' ';
    s += lib.name + "[";
    for (std::size_t i = 0; i < lib.cells.size(); ++i) {
      if (i) s += ',';
      s += lib.cells[i].name + "{";
      bool first = true;
      for (const auto& [kind, view] : lib.cells[i].views) {
        if (!first) s += ',';
        first = false;
        // The dump keeps the number type visible, 2 against 2.0, which comparing json values
        // directly would treat as equal.
        s += kind + "=" + view.dump();
      }
      s += "}";
    }
    s += "]";
  }
  return s;
}

// Records may be objects or positional arrays, unknown object members are skipped, and lists that
// are left out count as empty. A name is required, and a known field may not be repeated, while a
// repeated key inside the free-form views lets the later value win.
TEST(ParseWorkspace, ReadsTheFormsAndReportsWhereReadingStopped) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // shape() of the result, or "error: ..." with the message
  };
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"empty array", "[]", ""},
      {"empty libraries", R"({"libraries": []})", ""},
      {"white space around", " \t\r\n{\"libraries\":[]}\n\n ", ""},
      {"library without cells", R"({"libraries":[{"name":"L"}]})", "L[]"},
      {"cell without views", R"({"libraries":[{"name":"L","cells":[{"name":"c"}]}]})", "L[c{}]"},
      {"keys in any order",
       R"({"libraries":[{"cells":[{"views":{"schematic":{"y":1,"x":2}},"name":"c"}],"name":"L"}]})",
       R"(L[c{schematic={"x":2,"y":1}}])"},
      {"unknown members skipped",
       R"({"extra":[1,{"a":2}],"libraries":[{"name":"L","x":1,"cells":[{"name":"c","y":null}]}]})",
       "L[c{}]"},
      {"null view kept",
       R"({"libraries":[{"name":"L","cells":[{"name":"c","views":{"v":null}}]}]})", "L[c{v=null}]"},
      {"repeated view kind keeps the later",
       R"({"libraries":[{"name":"L","cells":[{"name":"c","views":{"v":1,"v":{"k":1,"k":2}}}]}]})",
       R"(L[c{v={"k":2}}])"},
      {"positional forms", R"([[["L",[["c",{"v":[1,2.5]}]]]]])", "L[c{v=[1,2.5]}]"},
      {"positional defaults", R"([[["L"],["M",[["c"]]]]])", "L[] M[c{}]"},
      {"same names kept in order",
       R"({"libraries":[{"name":"L","cells":[{"name":"c"},{"name":"c"}]},{"name":"L"}]})",
       "L[c{},c{}] L[]"},
      {"missing library name", R"({"libraries":[{"cells":[]}]})",
       "error: missing field `name` at line 1 column 26"},
      {"missing cell name", "{\"libraries\":[\n{\"name\":\"L\",\"cells\":[{}]}]}",
       "error: missing field `name` at line 2 column 23"},
      {"repeated libraries", R"({"libraries":[],"libraries":[]})",
       "error: duplicate field `libraries` at line 1 column 27"},
      {"libraries not a list", R"({"libraries": 5})",
       "error: invalid type: integer `5`, expected a sequence at line 1 column 15"},
      {"views null", R"({"libraries":[{"name":"L","cells":[{"name":"c","views":null}]}]})",
       "error: invalid type: null, expected a map at line 1 column 59"},
      {"name not a string", R"({"libraries":[{"name":7}]})",
       "error: invalid type: integer `7`, expected a string at line 1 column 23"},
      {"top level a string", R"("ws")",
       "error: invalid type: string \"ws\", expected struct Workspace at line 1 column 4"},
      {"positional library without name", R"([[[]]])",
       "error: invalid length 0, expected struct Library with 2 elements at line 1 column 4"},
      {"positional element too many", R"([[],1])", "error: trailing characters at line 1 column 5"},
      {"second value", "{} {}", "error: trailing characters at line 1 column 4"},
      {"empty text", "", "error: EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
      {"not JSON", "{libraries}", "error: key must be a string at line 1 column 2"},
      {"cut short", R"({"libraries":[{"name":"L")",
       "error: EOF while parsing an object at line 1 column 25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = parse_workspace(c.text);
    const std::string got = ws ? shape(*ws) : "error: " + ws.error();
    EXPECT_EQ(got, c.want);
  }
}

// The view sits inside six enclosing levels: the root, the library list, a library, the cell list,
// a cell and its views. kMaxViewDepth counts only the levels of the view itself, so the reader has
// to have room for those six as well.
TEST(ParseWorkspace, NestingBeyondTheReaderLimitFails) {
  auto nested = [](int depth) {
    return R"({"libraries":[{"name":"L","cells":[{"name":"c","views":{"v":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}}]}]}";
  };
  EXPECT_TRUE(parse_workspace(nested(kMaxViewDepth)).ok());
  auto deep = parse_workspace(nested(kMaxViewDepth + 1));
  // One more bracket than the limit must be refused with an error, not by exhausting the stack.
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();
}

// The same structure rules apply to a value that is already parsed, but messages carry no line or
// column.
TEST(WorkspaceFromValue, ConvertsValuesWithoutPositions) {
  struct Case {
    const char* name;
    json value;
    std::string want;
  };
  // Surplus positional elements read differently here: a value's length is known, so two elements
  // are reported as a wrong length, where the text reader reports trailing characters.
  const Case cases[] = {
      {"object", json::parse(R"({"libraries":[{"name":"L","cells":[{"name":"c"}]}],"x":1})"),
       "L[c{}]"},
      {"object without libraries", json::object(), ""},
      {"empty array", json::array(), ""},
      {"array of the list", json::parse(R"([[{"name":"L"}]])"), "L[]"},
      {"array of two", json::parse(R"([[],[]])"),
       "error: invalid length 2, expected fewer elements in array"},
      {"null", json(nullptr), "error: invalid type: null, expected struct Workspace"},
      {"text", json("ws"), "error: invalid type: string \"ws\", expected struct Workspace"},
      {"number", json(3), "error: invalid type: integer `3`, expected struct Workspace"},
      {"library without name", json::parse(R"({"libraries":[{}]})"), "error: missing field `name`"},
      {"libraries a number", json::parse(R"({"libraries":5})"),
       "error: invalid type: integer `5`, expected a sequence"},
      {"cells a map", json::parse(R"({"libraries":[{"name":"L","cells":{}}]})"),
       "error: invalid type: map, expected a sequence"},
      {"views an array",
       json::parse(R"({"libraries":[{"name":"L","cells":[{"name":"c","views":[]}]}]})"),
       "error: invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = workspace_from_value(c.value);
    EXPECT_EQ(ws ? shape(*ws) : "error: " + ws.error(), c.want);
  }
}

// An empty list stays on one line as [], so the whole text is three lines with no newline at the
// end.
TEST(WorkspaceText, EmptyWorkspaceIsThreeLines) {
  EXPECT_EQ(workspace_to_pretty_json(Workspace{}), "{\n  \"libraries\": []\n}");
}

// Two orders meet in one text: name, cells and views follow the record's fields, while keys inside
// a view are sorted.
TEST(WorkspaceText, RecordsInFieldOrderViewsInKeyOrder) {
  Workspace ws;
  Library lib;
  lib.name = "a\"b\\c\nd 模拟";
  Cell cell;
  cell.name = "c";
  // The keys are given as y, x, w, e, o and must come out as e, o, w, x, y. The numbers keep their
  // types: 120 stays an integer and 2.0 keeps its fraction.
  cell.views["v"] = json::parse(R"({"y":120,"x":120.5,"w":2.0,"e":[],"o":{}})");
  lib.cells.push_back(cell);
  ws.libraries.push_back(lib);
  ws.libraries.push_back(Library{"empty", {}});
  const std::string want =
      "{\n"
      "  \"libraries\": [\n"
      "    {\n"
      "      \"name\": \"a\\\"b\\\\c\\nd 模拟\",\n"
      "      \"cells\": [\n"
      "        {\n"
      "          \"name\": \"c\",\n"
      "          \"views\": {\n"
      "            \"v\": {\n"
      "              \"e\": [],\n"
      "              \"o\": {},\n"
      "              \"w\": 2.0,\n"
      "              \"x\": 120.5,\n"
      "              \"y\": 120\n"
      "            }\n"
      "          }\n"
      "        }\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"name\": \"empty\",\n"
      "      \"cells\": []\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(workspace_to_pretty_json(ws), want);
  // Reading the text and writing it again must give the same bytes, so loading and saving an
  // unchanged workspace does not alter the file.
  auto back = parse_workspace(want);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(workspace_to_pretty_json(*back), want);
}

// Several checks below go by index, so reordering the demo's libraries, cells or components breaks
// them even when the content is the same.
TEST(DemoWorkspace, HoldsTheTwoCellsWithTheirViews) {
  const Workspace ws = build_demo_workspace();
  ASSERT_EQ(ws.libraries.size(), 1u);
  const Library& lib = ws.libraries[0];
  EXPECT_EQ(lib.name, "VELTRANE_DEMO");
  ASSERT_EQ(lib.cells.size(), 2u);
  EXPECT_EQ(lib.cells[0].name, "cs_amp");
  EXPECT_EQ(lib.cells[1].name, "rc_filter");
  EXPECT_EQ(lib.cells[0].views.size(), 2u);
  // The filter cell has a schematic only; its layout key must be absent, not present with a null
  // value.
  EXPECT_EQ(lib.cells[1].views.count("layout"), 0u);

  const json& layout = lib.cells[0].views.at("layout");
  ASSERT_EQ(layout["shapes"].size(), 8u);
  for (const json& s : layout["shapes"]) {
    SCOPED_TRACE(s["id"].get<std::string>());
    // A path has a width and a list of points, the other shapes have an empty points list and no
    // width member at all. That one member explains the totals of 10 and 9, which also catch any
    // extra key.
    if (s["kind"] == "path") {
      EXPECT_EQ(s["width"], 6);
      EXPECT_EQ(s["points"].size(), 3u);
      EXPECT_EQ(s.size(), 10u);
    } else {
      EXPECT_FALSE(s.contains("width"));
      EXPECT_TRUE(s["points"].is_array() && s["points"].empty());
      EXPECT_EQ(s.size(), 9u);
    }
  }
  EXPECT_EQ(layout["ports"].size(), 3u);

  const json& cs = lib.cells[0].views.at("schematic");
  EXPECT_EQ(cs["analyses"], json::parse(R"([".op", ".ac dec 20 10 1g"])"));
  EXPECT_EQ(cs["wires"].size(), 10u);
  // Port parts label every net the layout names, so the demo's first LVS passes.
  std::vector<std::string> ports;
  for (const json& c : cs["components"])
    if (c["kind"] == "PORT") ports.push_back(c["name"].get<std::string>());
  EXPECT_EQ(ports, (std::vector<std::string>{"out", "vdd", "in"}));
  // The fourth component takes its sizes from params, written as texts with unit suffixes, and
  // leaves value empty. The first has no parameters, yet params must still be an object and not
  // null.
  EXPECT_EQ(cs["components"][3]["value"], "");
  EXPECT_EQ(cs["components"][3]["params"], json::parse(R"({"w":"10u","l":"1u","m":"1"})"));
  EXPECT_TRUE(cs["components"][0]["params"].is_object() && cs["components"][0]["params"].empty());

  const json& rc = lib.cells[1].views.at("schematic");
  EXPECT_EQ(rc["analyses"].size(), 3u);
  for (const json& comp : rc["components"]) {
    // Eight members for each component, including those without parameters, because the keys are
    // written even when their values are empty.
    EXPECT_EQ(comp.size(), 8u);
    EXPECT_EQ(comp["rot"], comp["id"] == "r1" ? 90 : 0);
  }
  EXPECT_EQ(rc["components"][2]["value"], "159.155n");
  EXPECT_EQ(rc["components"][0]["params"]["wave"], "pulse(0 1 0 1n 1n 5u 10u)");
}

// Coordinates must be stored as integers: a demo built with floating-point numbers would write
// 120.0, which the second search rules out.
TEST(DemoWorkspace, WritesIntegersAndTextsAndReadsBackEqual) {
  const std::string text = workspace_to_pretty_json(build_demo_workspace());
  EXPECT_NE(text.find("\"x\": 120,"), std::string::npos);
  EXPECT_EQ(text.find("120.0"), std::string::npos);
  EXPECT_NE(text.find("\"value\": \"159.155n\""), std::string::npos);
  // Component keys in byte order: id, kind, name, params, rot, value, x, y.
  EXPECT_NE(text.find("\"id\": \"v1\",\n                  \"kind\": \"V\",\n"
                      "                  \"name\": \"VDD\",\n                  \"params\": {},\n"
                      "                  \"rot\": 0,\n                  \"value\": \"1.8\",\n"
                      "                  \"x\": 120,\n                  \"y\": 100\n"),
            std::string::npos);
  auto back = parse_workspace(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // The shapes are compared first because a difference there is easier to read than one between
  // two long texts.
  EXPECT_EQ(shape(*back), shape(build_demo_workspace()));
  EXPECT_EQ(workspace_to_pretty_json(*back), text);
}

// check_view_depth must agree with the text reader. If it accepted one level more, a view could be
// saved that makes the whole workspace.json unreadable at the next start.
TEST(ViewDepth, RefusesWhatTheReaderCouldNotReadBack) {
  // Wraps the number 1 in the given number of arrays. The number itself adds no depth, so
  // nested(5) is [[[[[1]]]]] with depth 5.
  auto nested = [](int depth) {
    json v = 1;
    // json::array is spelled out because a braced list holding a single json value may be taken as
    // a copy of it, which would add no level.
    for (int i = 0; i < depth; ++i) v = json::array({v});
    return v;
  };
  EXPECT_EQ(json_depth(json(1)), 0);
  EXPECT_EQ(json_depth(json::array()), 1);
  EXPECT_EQ(json_depth(nested(5)), 5);
  EXPECT_TRUE(check_view_depth(nested(kMaxViewDepth)).ok());
  EXPECT_FALSE(check_view_depth(nested(kMaxViewDepth + 1)).ok());

  // The limit is exactly what reads back: the deepest accepted view survives a write and a read.
  Workspace ws;
  ws.libraries.push_back(Library{"L", {Cell{"c", {{"v", nested(kMaxViewDepth)}}}}});
  EXPECT_TRUE(parse_workspace(workspace_to_pretty_json(ws)).ok());
}

// Each test gets its own Store and temporary folder, since the framework builds a fresh fixture
// object per test. The folder starts empty, so the entry counts below are exact.
class SaveWorkspaceFile : public ::testing::Test {
 protected:
  Store store_;
  TempDir dir_;
  void SetUp() override {
    store_.data_dir = dir_.path();
    store_.workspace = build_demo_workspace();
  }
  // Counts what lies directly in the data folder, hidden names included, so a temporary file left
  // by a save shows up as one entry too many.
  std::size_t entries() const {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.path());
         it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }
};

TEST_F(SaveWorkspaceFile, WritesTheExactText) {
  ASSERT_TRUE(save_workspace_file(store_).ok());
  EXPECT_EQ(read_text(dir_.path() / "workspace.json"), workspace_to_pretty_json(store_.workspace));
  // Only workspace.json may remain once the save has succeeded.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(SaveWorkspaceFile, DirectoryInTheWayIsReportedAndLeftAlone) {
  std::filesystem::create_directory(dir_.path() / "workspace.json");
  auto saved = save_workspace_file(store_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("保存工程失败: ", 0), 0u) << saved.error();
  // Only the form of the system text is checked, because the error number for replacing a
  // directory with a file may differ between systems.
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "workspace.json"));
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

// Saving must not create the data folder. If the folder vanishes while the program runs, the user
// gets an error instead of a new folder holding nothing but this file.
TEST_F(SaveWorkspaceFile, MissingDataFolderIsNotRecreated) {
  store_.data_dir = dir_.path() / "gone";
  auto saved = save_workspace_file(store_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "保存工程失败: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "gone"));
}

// A write that dies half-way (here: the file-size limit, as a full disk would) must leave the
// previous workspace.json whole.
TEST_F(SaveWorkspaceFile, WriteFailingHalfWayKeepsTheOldFile) {
  // The old content is the empty workspace, which differs from the demo in the store, so a partial
  // or completed overwrite would be noticed.
  const std::string old_text = "{\n  \"libraries\": []\n}";
  write_text(dir_.path() / "workspace.json", old_text);
  struct rlimit saved_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write returns EFBIG and the save can report it.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. The demo's text
  // is far longer than 256 bytes, so writing starts and then fails part of the way through.
  small.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save_workspace_file(store_);
  // The limit and the handler belong to the whole process. They are put back before the next
  // assertion, since a failing ASSERT leaves the test at once and would pass the small limit on to
  // later tests and to any report file.
  setrlimit(RLIMIT_FSIZE, &saved_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "保存工程失败: File too large (os error 27)");
  // Holds only if the new text goes to another file first and takes the final name after it is
  // complete; writing in place would have cut the old text.
  EXPECT_EQ(read_text(dir_.path() / "workspace.json"), old_text);
  // The partly written temporary file must be removed on failure as well.
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace vt::store
