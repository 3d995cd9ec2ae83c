/*
 * Runs the layout commands for rule checking, GDS and SPEF export, schematic comparison and the
 * layer table against an application state set up in a temporary folder. Most tests call a command
 * directly with JSON; others go through the dispatcher by name, which adds the decoding of
 * arguments and its error texts. Exported files are read back from the folder's exports directory
 * and compared with the answer, the writer's own stream or expected text. The rule check also
 * leaves a line in the state's recent activity, so a fixed clock keeps that line predictable.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "base/json.h"
#include "eda/layout/drc.h"
#include "eda/layout/gds.h"
#include "eda/layout/layers.h"
#include "eda/layout/layout.h"
#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "src/commands/layout.h"
#include "src/store/demo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own folder and state. Members are destroyed in reverse order, so the state
// goes before the folder it was set up on; keep dir_ declared first.
class LayoutCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(dir_.path()));
    state_ = vt::app::setup_app_state(dir_.path());
    // Activity lines begin with the time, so a constant clock lets the tests compare them whole,
    // as in "1700000000|DRC：0 个违例".
    vt::state::set_clock(*state_, [] { return std::int64_t{1700000000}; });
  }

  // The result is dereferenced without a check, so pass only text that is known to be valid JSON.
  static json parse(const std::string& text) { return *vt::json::parse(text); }
  static std::string read(const fs::path& p) { return vt::testing::read_text(p); }
  fs::path exports() const { return dir_.path() / "exports"; }

  // Starts from an error so that a command which never calls back is seen as a failure. The
  // callback writes to a local variable by reference, so the answer must arrive before
  // dispatch_command returns. A true result only says that the command was taken, not that it
  // succeeded.
  vt::state::CommandResult dispatch(const std::string& name, json args) {
    vt::state::CommandResult out = vt::Err("not answered");
    EXPECT_TRUE(vt::app::dispatch_command(*state_, name, std::move(args),
                                          [&](vt::state::CommandResult r) { out = std::move(r); }));
    return out;
  }

  vt::testing::TempDir dir_;
  std::unique_ptr<vt::state::AppState> state_;
};

TEST_F(LayoutCommands, CheckLayoutAnswersAndRecordsActivity) {
  // The count is taken first because the test relies on one added entry, not on an initially empty
  // list.
  const auto before = state_->store.settings.recent.size();
  auto empty = vt::commands::check_layout(*state_, json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(vt::app::answer_text(*empty),
            R"({"nets":[],"ok":true,"port_count":0,"shape_count":0,"violations":[]})");
  ASSERT_EQ(state_->store.settings.recent.size(), before + 1);
  EXPECT_EQ(state_->store.settings.recent.front(), "1700000000|DRC：0 个违例");

  // Shape a is 0.1 µm wide, under the 0.14 rule of M1, and ends at x = 0.1 where b begins, a gap
  // of 0. This gives two violations, the width one first and then the pair.
  auto got = vt::commands::check_layout(*state_, parse(R"({"shapes":[
      {"id":"a","layer":"M1","x":0,"y":0,"w":0.1,"h":1,"net":"a"},
      {"id":"b","layer":"M1","x":0.1,"y":0,"w":1,"h":1}],"ports":[{"name":"p"}]})"));
  ASSERT_TRUE(got.ok());
  // The answer is written as text and parsed again, so the checks below index what a receiver of
  // the text would see.
  got = parse(vt::app::answer_text(*got));
  EXPECT_EQ((*got)["shape_count"], 2);
  EXPECT_EQ((*got)["port_count"], 1);
  ASSERT_EQ((*got)["violations"].size(), 2u);
  EXPECT_EQ((*got)["violations"][0]["message"], "M1 线宽 0.100µm < 0.140µm");
  EXPECT_EQ((*got)["violations"][1]["shapes"], json::array({"a", "b"}));
  // Shape b names no net and falls under the placeholder, which sorts ahead of "a" because '<' has
  // the lower byte value.
  EXPECT_EQ((*got)["nets"][0]["net"], "<未命名>");
  EXPECT_EQ((*got)["nets"][1]["layers"], json::array({"M1"}));
  EXPECT_EQ(state_->store.settings.recent.front(), "1700000000|DRC：2 个违例");
  // The line stays in memory until the next settings write.
  EXPECT_FALSE(fs::exists(dir_.path() / "settings.json"));
}

// The rule check puts its own prefix before the decoder's text, while the other three commands
// return that text bare. A layout that fails to decode must leave neither an activity line nor an
// exports folder behind.
TEST_F(LayoutCommands, DecodeErrorsDoNothing) {
  const auto before = state_->store.settings.recent;
  auto drc = vt::commands::check_layout(*state_, json());
  ASSERT_FALSE(drc.ok());
  EXPECT_EQ(drc.error(), "版图数据错误: invalid type: null, expected struct Layout");
  const json bad = parse(R"({"shapes":[{"id":"x"}]})");
  auto g = vt::commands::export_gds(*state_, bad, "c", "generic");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "missing field `layer`");
  auto sp = vt::commands::layout_spef(*state_, bad, "c");
  ASSERT_FALSE(sp.ok());
  EXPECT_EQ(sp.error(), "missing field `layer`");
  auto l = vt::commands::lvs(bad, vt::store::demo_cs_amp_schematic());
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), "missing field `layer`");
  EXPECT_EQ(state_->store.settings.recent, before);
  EXPECT_FALSE(fs::exists(exports()));
}

// The cell argument wins over the layout's own cell, and fixed names serve when both are empty:
// "cell" for the file but "CELL" for the structure. Replacing characters by underscores affects
// the file name only; the structure inside the stream keeps "a/b:c" as given.
TEST_F(LayoutCommands, ExportGdsNamesAndWritesTheStream) {
  struct Case {
    const char* name;
    const char* layout;
    const char* cell;
    const char* file;
    const char* structure;
  };
  const Case cases[] = {
      {"cell argument", R"({"cell":"amp"})", "inv", "inv.gds", "inv"},
      {"unsafe characters", "{}", "a/b:c", "a_b_c.gds", "a/b:c"},
      {"layout's own cell", R"({"cell":"amp"})", "", "amp.gds", "amp"},
      {"both empty", "{}", "", "cell.gds", "CELL"},
      {"non-ascii letters stay", "{}", "放大器 1", "放大器_1.gds", "放大器 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = vt::commands::export_gds(*state_, parse(c.layout), c.cell, "generic");
    ASSERT_TRUE(got.ok()) << got.error();
    const fs::path file = exports() / c.file;
    EXPECT_EQ((*got)["path"], file.string());
    const std::string bytes = read(file);
    EXPECT_EQ((*got)["bytes"], bytes.size());
    EXPECT_EQ((*got)["info"]["cell"], c.structure);
    EXPECT_EQ((*got)["info"]["library"], "VELTRANE");
    EXPECT_EQ((*got)["ok"], true);
  }
  // An empty cell named "inv" takes 6 bytes of HEADER, 28 of BGNLIB, 12 of LIBNAME, 20 of UNITS,
  // 28 of BGNSTR, 8 of STRNAME with "inv" padded to an even length, and 4 each for ENDSTR and
  // ENDLIB: 110 in total.
  EXPECT_EQ(read(exports() / "inv.gds").size(), 110u);

  // The demo cell: the file holds exactly the writer's stream, and the summary matches it.
  const json demo = vt::store::demo_cs_amp_layout();
  auto got = vt::commands::export_gds(*state_, demo, "cs_amp", "synopsys");
  ASSERT_TRUE(got.ok()) << got.error();
  auto model = vt::layout::layout_from_json(demo);
  // The stream is produced a second time and compared byte for byte, which works only while the
  // writer puts nothing in it that changes between two calls, such as the current time.
  auto want = vt::layout::write_gds(*model, "cs_amp", "VELTRANE", "synopsys");
  EXPECT_EQ(read(exports() / "cs_amp.gds"), *want);
  EXPECT_EQ((*got)["info"]["boundaries"], 7);
  EXPECT_EQ((*got)["info"]["paths"], 1);
  EXPECT_EQ((*got)["info"]["texts"], 3);
  EXPECT_EQ((*got)["info"]["layers"], parse("[[11,2],[14,1],[15,1],[12,1],[17,1],[13,1]]"));
  // No activity line for an export.
  EXPECT_TRUE(state_->store.settings.recent.empty() ||
              state_->store.settings.recent.front().find("DRC") == std::string::npos);
}

TEST_F(LayoutCommands, ExportGdsRefusesRecordsTooLongAndWritesNothing) {
  json points = json::array();
  // A GDS record's length is a 16-bit count that includes a 4-byte header, and each point takes 8
  // bytes. 8191 points need 65532 bytes and fit; 8192 need 65540 and exceed 65535. The alternating
  // y keeps the points from lying on one line.
  for (int k = 0; k < 8192; ++k) points.push_back(json::array({k, k % 2}));
  json layout = json::object();
  layout["shapes"] = json::array(
      {json{{"id", "w"}, {"layer", "M1"}, {"kind", "path"}, {"width", 1}, {"points", points}}});
  auto got = vt::commands::export_gds(*state_, layout, "big", "generic");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("8191"), std::string::npos) << got.error();
  EXPECT_FALSE(fs::exists(exports() / "big.gds"));
}

TEST_F(LayoutCommands, ExportFolderFailureIsTheSystemText) {
  // A plain file under the folder's name makes creating the folder fail, whatever rights the test
  // runs with.
  std::ofstream(exports()) << "a file where the folder should be";
  auto g = vt::commands::export_gds(*state_, json::object(), "x", "");
  ASSERT_FALSE(g.ok());
  EXPECT_NE(g.error().find("(os error "), std::string::npos) << g.error();
  auto s = vt::commands::layout_spef(*state_, json::object(), "x");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
}

// An empty cell argument gives the design name "cell" even though the layout calls itself "own",
// unlike the GDS export, which falls back on the layout's cell.
TEST_F(LayoutCommands, LayoutSpefWritesTheText) {
  struct Case {
    const char* cell;
    const char* file;
    const char* design;
  };
  const Case cases[] = {{"", "cell.spef", "cell"}, {"a/b", "a_b.spef", "a/b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto got = vt::commands::layout_spef(
        *state_, parse(R"({"cell":"own","shapes":[{"layer":"M1","w":10,"h":1,"net":"a"}]})"),
        c.cell);
    ASSERT_TRUE(got.ok()) << got.error();
    const std::string text = (*got)["text"];
    EXPECT_EQ(read(exports() / c.file), text);
    EXPECT_EQ((*got)["path"], (exports() / c.file).string());
    EXPECT_NE(text.find("*DESIGN \"" + std::string(c.design) + "\"\n"), std::string::npos);
    // The 10 × 1 µm M1 rectangle has a perimeter of 22 and an area of 10, so its capacitance is
    // 0.05·22 + 0.036·10 = 1.46. Its resistance in the next check is 0.08·10/1 = 0.8.
    EXPECT_NE(text.find("*D_NET a 1.4600\n"), std::string::npos);
    EXPECT_NE(text.find("1 a:1 a:2 0.8000\n*END\n*END\n"), std::string::npos);
  }
}

TEST_F(LayoutCommands, LvsAgainstTheSchematicEngine) {
  // The node between V1 and R1 carries no label and gets the generated name n1; the port names its
  // net "out", and the ground symbol gives net 0.
  const json sch = parse(R"({"name":"t","components":[
      {"id":"v1","kind":"V","name":"V1","value":"1"},{"id":"r1","kind":"R","name":"R1","value":"1k"},
      {"id":"p1","kind":"PORT","name":"out","value":"out"},{"id":"g1","kind":"GND","name":"GND","value":"0"}],
      "wires":[{"a":"v1:p","b":"r1:1"},{"a":"r1:2","b":"p1:p"},{"a":"v1:n","b":"g1:p"}],"analyses":[".op"]})");
  auto got = vt::commands::lvs(
      parse(
          R"({"shapes":[{"layer":"M1","net":"out"}],"ports":[{"name":"in"},{"name":"out"},{"name":"vdd"}]})"),
      sch);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["matched"], json::array({"out"}));
  EXPECT_EQ((*got)["missing_in_schematic"], json::array({"in", "vdd"}));
  EXPECT_EQ((*got)["schematic_nets"], json::array({"n1", "out", "0"}));
  // Net 0 is absent from the layout as well, but ground is not reported as missing.
  EXPECT_EQ((*got)["nets_missing_in_layout"], json::array({"n1"}));
  EXPECT_EQ((*got)["pass"], false);
  // "ok" says that the comparison ran, while "pass" holds its verdict, so a mismatch is not an
  // error of the command.
  EXPECT_EQ((*got)["ok"], true);

  // The demo cell: every layout port is a labelled net of the schematic, so a first LVS passes.
  auto demo =
      vt::commands::lvs(vt::store::demo_cs_amp_layout(), vt::store::demo_cs_amp_schematic());
  ASSERT_TRUE(demo.ok()) << demo.error();
  // The net "drain" appears here but neither in matched nor in missing_in_schematic, which follow
  // the ports; it does not keep the cell from passing.
  EXPECT_EQ((*demo)["layout_nets"], json::array({"vdd", "in", "drain", "out"}));
  EXPECT_EQ((*demo)["matched"], json::array({"in", "out", "vdd"}));
  EXPECT_EQ((*demo)["missing_in_schematic"], json::array());
  EXPECT_EQ((*demo)["shapes_without_net"], 0);
  EXPECT_EQ((*demo)["pass"], true);

  auto bad_sch = vt::commands::lvs(json::object(), 5);
  ASSERT_FALSE(bad_sch.ok());
  // rfind with position 0 tests for a prefix only, leaving the decoder's detail after it open.
  EXPECT_EQ(bad_sch.error().rfind("原理图数据格式错误: ", 0), 0u) << bad_sch.error();
  auto empty_sch = vt::commands::lvs(json::object(), parse(R"({"name":"e"})"));
  ASSERT_FALSE(empty_sch.ok());
  EXPECT_EQ(empty_sch.error(), "原理图为空");
}

// Going through the dispatcher, a missing or mistyped argument is refused before the command runs,
// and the text names both the argument and the command.
TEST_F(LayoutCommands, TableRowsDecodeTheirArguments) {
  struct Case {
    const char* command;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"check_layout", "{}",
       "invalid args `layout` for command `check_layout`: command "
       "check_layout missing required key layout"},
      {"export_gds", R"({"layout":{},"cell":"c"})",
       "invalid args `profile` for command `export_gds`: command export_gds missing required key "
       "profile"},
      {"layout_spef", R"({"layout":{},"cell":1})",
       "invalid args `cell` for command `layout_spef`: invalid type: integer `1`, expected a "
       "string"},
      {"lvs", R"({"schematic":{}})",
       "invalid args `layout` for command `lvs`: command lvs missing required key layout"},
      {"layer_table", "{}",
       "invalid args `profile` for command `layer_table`: command layer_table missing required "
       "key profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto got = dispatch(c.command, parse(c.args));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  auto ok = dispatch("export_gds", parse(R"({"layout":{},"cell":"inv","profile":"aether"})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)["bytes"], 110);

  // A layout kept as text by the front end reaches the command as text: its faults are the
  // decoder's, and the other arguments still decode from the value.
  EXPECT_EQ(vt::app::document_keys("check_layout"), std::vector<std::string_view>{"layout"});
  EXPECT_TRUE(vt::app::document_keys("save_view").empty());
  // Here the layout travels apart from the other arguments, as a named text, so args leaves it
  // out.
  struct TextCase {
    const char* command;
    const char* args;
    const char* layout;
    const char* want;  // error, or "" for success
  };
  const TextCase text_cases[] = {
      {"check_layout", "{}", "null", "版图数据错误: invalid type: null, expected struct Layout"},
      {"export_gds", R"({"cell":"c"})", "{}",
       "invalid args `profile` for command `export_gds`: command export_gds missing required key "
       "profile"},
      {"layout_spef", R"({"cell":"t"})", R"({"shapes":[{"layer":"M1","w":1,"h":1,"net":"a"}]})",
       ""},
  };
  for (const TextCase& c : text_cases) {
    SCOPED_TRACE(c.command);
    vt::state::CommandResult got = vt::Err("not answered");
    EXPECT_TRUE(vt::app::dispatch_command(*state_, c.command, parse(c.args), {{"layout", c.layout}},
                                          [&](vt::state::CommandResult r) { got = std::move(r); }));
    // An empty want means success, so the first character is tested instead of the pointer.
    if (*c.want) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
    }
  }
  // The profile is given in capitals and must select the same table as its lower-case name.
  auto table = dispatch("layer_table", parse(R"({"profile":"AETHER"})"));
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(*table, vt::layout::layer_table_to_json("aether"));
}

// The answer written record by record, from the value or from the text, is the text of the
// answer built as one value.
TEST_F(LayoutCommands, CheckLayoutAnswerTextEqualsTheBuiltAnswer) {
  // A small layout, and one large enough for the check's threads and the extraction beside it.
  for (const int count : {400, 60000}) {
    SCOPED_TRACE(count);
    json shapes = json::array();
    const char* layers[] = {"M1", "m1", "POLY", "中", "VIA"};
    // The multipliers and prime moduli scatter the shapes over the area repeatably, without a
    // random generator. Every ninth shape is a path, and its width 0.05·(k mod 4) is sometimes 0,
    // so zero-width violations occur as well.
    for (int k = 0; k < count; ++k) {
      const double x = (k * 37 % 1009) * 0.31, y = (k * 53 % 997) * 0.27;
      json s = {{"id", "s" + std::to_string(k)},
                {"layer", layers[k % 5]},
                {"net", "n" + std::to_string(k % 7)}};
      if (k % 9 == 0) {
        s["kind"] = "path";
        s["width"] = 0.05 * (k % 4);
        s["points"] = json::array({json::array({x, y}), json::array({x + 2, y})});
      } else {
        s.update({{"x", x}, {"y", y}, {"w", 0.1 + (k % 5) * 0.2}, {"h", 0.1 + (k % 3) * 0.3}});
      }
      shapes.push_back(std::move(s));
    }
    const json layout = {{"shapes", shapes}, {"ports", json::array({{{"name", "p"}}})}};

    auto model = vt::layout::layout_from_json(layout);
    ASSERT_TRUE(model.ok());
    // The reference is assembled from the plain check and extraction functions, record by record,
    // and written in one go by the general writer.
    json want = json::object();
    want["ok"] = true;
    want["violations"] = json::array();
    for (const auto& v : vt::layout::check_drc(model->shapes)) {
      want["violations"].push_back(vt::layout::violation_to_json(v));
    }
    want["nets"] = json::array();
    for (const auto& n : vt::layout::extract_nets(model->shapes)) {
      want["nets"].push_back(vt::layout::net_to_json(n));
    }
    want["shape_count"] = count;
    want["port_count"] = 1;
    // Guards against a layout so harmless that equal but nearly empty answers would pass.
    ASSERT_GT(want["violations"].size(), 20u);

    // The document made from this string is only a view of it, so the string has to outlive the
    // call.
    const std::string text = vt::json::write_compact(layout);
    auto from_value = vt::commands::check_layout(*state_, layout);
    auto from_text =
        vt::commands::check_layout(*state_, vt::state::Document(std::string_view(text)));
    ASSERT_TRUE(from_value.ok());
    ASSERT_TRUE(from_text.ok());
    EXPECT_EQ(vt::app::answer_text(*from_value), vt::app::answer_text(want));
    EXPECT_EQ(vt::app::answer_text(*from_text), vt::app::answer_text(want));
  }
}

// A cell name too long for a file name gets the program's own text, with the limit in bytes and
// the command's prefix, for every length the file system refuses.
TEST_F(LayoutCommands, OverLongCellNamesAnswerTheLengthLimit) {
  // The extension ".gds" adds 4 bytes, so 252 gives 256, the first length beyond 255. A name of
  // 65530 bytes still fits a GDS record with its 4-byte header, so the file name is what gets
  // refused.
  for (std::size_t size : {252u, 256u, 1000u, 65530u}) {
    SCOPED_TRACE(size);
    const std::string name(size, 'c');
    auto g = vt::commands::export_gds(*state_, json::object(), name, "generic");
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error(), "写入失败: 文件名过长: " + std::to_string(size + 4) +
                             " 字节，文件系统最多允许 255 字节");
  }
  // The folder is created before the write fails, but no partial file may remain in it.
  EXPECT_TRUE(fs::is_empty(exports()));
}

}  // namespace
