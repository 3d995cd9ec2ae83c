// The core commands: app_info, settings, the session in memory, create_cell, save_workspace.

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "base/json.h"
#include "src/store/settings.h"
#include "src/store/workspace.h"

namespace vt::app {
namespace {

using nlohmann::json;
using vt::testing::call;
using vt::testing::read_text;
using vt::testing::TempDir;

// Drives the application's commands by name, as a front end would, and compares their JSON answers
// or error texts. Each test also looks at the two places a command can change: the state in memory
// and the JSON files in a temporary folder. The clock is pinned to the constant below, so expiry
// results and activity stamps come out as fixed values.
constexpr std::int64_t kNow = 1700000000;

// GoogleTest builds a new fixture object for each test, so no folder, session or workspace carries
// over between tests. Within one test, table rows share the state and build on one another.
class CoreCommands : public ::testing::Test {
 protected:
  // Declared before the state so that it is destroyed after it: the folder object outlives the
  // state that was set up on its path.
  TempDir dir_;
  std::unique_ptr<AppState> state_;
  void SetUp() override {
    state_ = setup_app_state(dir_.path());
    set_clock(*state_, [] { return kNow; });
  }
  // Folds success and failure into one string, so a table can hold both; a failure is recognised
  // by its leading "error".
  std::string answer(const std::string& name, json args = json::object()) {
    return vt::testing::answer_or_error(*state_, name, std::move(args));
  }
  // Puts a session straight into the state, without any login request, replacing the one already
  // there. The lock is taken because the session is guarded by session_mutex.
  void sign_in(std::int64_t expires_at) {
    account::Session s;
    s.server = "http://srv";
    s.email = "a@b.c";
    s.token = "tok";
    s.user = {{"name", "N"}, {"id", 3}};
    s.settings = {{"session_hours", 24}};
    s.expires_at = expires_at;
    std::lock_guard<std::mutex> lock(state_->session_mutex);
    state_->session = s;
  }
  bool workspace_file() const { return std::filesystem::exists(dir_.path() / "workspace.json"); }
};

TEST_F(CoreCommands, AppInfoForAFreshFolder) {
  const std::string dir = dir_.path().string();
  EXPECT_EQ(answer("app_info"),
            R"({"arch":"x86_64","data_dir":")" + dir + R"(","exports_dir":")" + dir +
                R"(/exports","logged_in":false,"platform":"linux","version":"1.0.1"})");
  // Reporting the exports path must not create the folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "exports"));
}

TEST_F(CoreCommands, LoggedInFollowsTheExpiry) {
  struct Case {
    const char* name;
    std::int64_t expires_at;
    bool want;
  };
  // Zero means the session does not expire, while a negative time is simply in the past. The limit
  // is exclusive: at kNow itself the session has already ended.
  const Case cases[] = {
      {"no expiry", 0, true},     {"in the future", kNow + 1, true},
      {"right now", kNow, false}, {"an hour ago", kNow - 3600, false},
      {"negative", -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(c.expires_at);
    auto r = call(*state_, "app_info");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["logged_in"], c.want);
  }
}

TEST_F(CoreCommands, SessionInfoAndLogout) {
  EXPECT_EQ(answer("session_info"), "null");
  sign_in(kNow + 90);
  EXPECT_EQ(answer("session_info"),
            R"({"email":"a@b.c","expires_at":1700000090,"seconds_left":90,"server":"http://srv",)"
            R"("settings":{"session_hours":24},"token":"tok","user":{"id":3,"name":"N"}})");
  // An expired session is still reported, with its original expiry, and the seconds left stop at 0
  // rather than reading -3600.
  sign_in(kNow - 3600);
  auto expired = call(*state_, "session_info");
  EXPECT_EQ((*expired)["seconds_left"], 0);
  EXPECT_EQ((*expired)["expires_at"], kNow - 3600);
  // Subtracting the clock from the smallest 64-bit value would overflow, so the remaining time has
  // to be worked out without a wrapped, positive result.
  sign_in(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*call(*state_, "session_info"))["seconds_left"], 0);
  // Zero seconds left does not by itself mean expired: a session without expiry gives 0 too,
  // though app_info counts it as logged in.
  sign_in(0);
  EXPECT_EQ((*call(*state_, "session_info"))["seconds_left"], 0);

  EXPECT_EQ(answer("logout"), R"({"ok":true})");
  EXPECT_EQ(answer("session_info"), "null");
  // Logging out with no session succeeds as well, and neither call writes a file.
  EXPECT_EQ(answer("logout"), R"({"ok":true})");
  EXPECT_FALSE(workspace_file());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "settings.json"));
}

TEST_F(CoreCommands, GetSettingsShowsActivityNotYetWritten) {
  // Creating a cell records an activity line in the settings held in memory but does not write
  // settings.json. Both queries must therefore answer from memory.
  ASSERT_EQ(answer("create_cell", {{"library", "VELTRANE_DEMO"}, {"cell", "x"}}),
            R"({"cell":"x","library":"VELTRANE_DEMO","ok":true})");
  EXPECT_EQ(
      answer("get_settings"),
      R"({"grid":true,"last_email":"","recent":["1700000000|新建单元 VELTRANE_DEMO/x"],"server_url":")" VT_DEFAULT_SERVER_URL
      R"(","snap":true})");
  EXPECT_EQ(answer("recent_activity"), R"(["1700000000|新建单元 VELTRANE_DEMO/x"])");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "settings.json"));
}

TEST_F(CoreCommands, CreateCellChecksInOrder) {
  struct Case {
    const char* name;
    std::string library;
    std::string cell;
    std::string want;
  };
  // The rows fix the order of the checks: blank name, then library, then duplicate. The cell name
  // is trimmed, including the no-break and ideographic spaces, but the library must match exactly.
  // Cell names are case-sensitive, so CS_AMP may stand beside cs_amp.
  const Case cases[] = {
      {"blank cell before missing library", "NOPE", " \u3000\t", "error: 单元名不能为空"},
      {"library with a leading blank", " VELTRANE_DEMO", "new", "error: 库不存在"},
      {"library in other case", "veltrane_demo", "new", "error: 库不存在"},
      {"existing cell after trimming", "VELTRANE_DEMO", "  cs_amp\u00A0", "error: 单元已存在"},
      {"trimmed name stored", "VELTRANE_DEMO", "\u3000 amp2 \n",
       R"({"cell":"amp2","library":"VELTRANE_DEMO","ok":true})"},
      {"case differs is another cell", "VELTRANE_DEMO", "CS_AMP",
       R"({"cell":"CS_AMP","library":"VELTRANE_DEMO","ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each row, since earlier rows may have added cells; a refusal must leave the
    // count as it was.
    const std::size_t cells = state_->store.workspace.libraries[0].cells.size();
    const std::string got = answer("create_cell", {{"library", c.library}, {"cell", c.cell}});
    EXPECT_EQ(got, c.want);
    const bool made = got.rfind("error", 0) != 0;
    EXPECT_EQ(state_->store.workspace.libraries[0].cells.size(), cells + (made ? 1 : 0));
  }
  const auto& cells = state_->store.workspace.libraries[0].cells;
  // New cells are appended but activity is listed newest first. With CS_AMP made last, amp2 is the
  // last cell but one and the second activity line.
  EXPECT_EQ(cells[cells.size() - 2].name, "amp2");
  EXPECT_EQ(state_->store.settings.recent.size(), 2u);
  EXPECT_EQ(state_->store.settings.recent[1], "1700000000|新建单元 VELTRANE_DEMO/amp2");
  EXPECT_EQ(read_text(dir_.path() / "workspace.json"),
            store::workspace_to_pretty_json(state_->store.workspace));
}

TEST_F(CoreCommands, SaveWorkspaceConvertsOrChangesNothing) {
  struct Case {
    const char* name;
    json workspace;
    std::string want;
  };
  // A workspace may also come as an array of its fields. An empty array gives no libraries, and
  // two elements are one too many. Unknown members are ignored, and a library may omit its cells
  // but not its name.
  const Case cases[] = {
      {"null", nullptr, "error: 工程数据格式错误: invalid type: null, expected struct Workspace"},
      {"text", "ws",
       "error: 工程数据格式错误: invalid type: string \"ws\", expected struct Workspace"},
      {"two elements", json::array({json::array(), json::array()}),
       "error: 工程数据格式错误: invalid length 2, expected fewer elements in array"},
      {"bad library",
       {{"libraries", {{{"cells", json::array()}}}}},
       "error: 工程数据格式错误: missing field `name`"},
      {"object with another member",
       {{"libraries", {{{"name", "A"}}}}, {"other", 1}},
       R"({"libraries":1,"ok":true})"},
      {"empty array", json::array(), R"({"libraries":0,"ok":true})"},
      {"empty object", json::object(), R"({"libraries":0,"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = store::workspace_to_pretty_json(state_->store.workspace);
    const std::string got = answer("save_workspace", {{"workspace", c.workspace}});
    EXPECT_EQ(got, c.want);
    // A conversion error must leave the old workspace whole, so the new one cannot be filled in
    // place. After a success, file and memory must agree.
    if (got.rfind("error", 0) == 0) {
      EXPECT_EQ(store::workspace_to_pretty_json(state_->store.workspace), before);
    } else {
      EXPECT_EQ(read_text(dir_.path() / "workspace.json"),
                store::workspace_to_pretty_json(state_->store.workspace));
    }
  }
  EXPECT_TRUE(state_->store.settings.recent.empty());
}

TEST_F(CoreCommands, SaveWorkspaceRefusesViewsTooDeepToReadBack) {
  json view = 1;
  // Each turn wraps the value in one more array, ending one level beyond kMaxViewDepth.
  for (int i = 0; i < store::kMaxViewDepth + 1; ++i) view = json::array({view});
  json ws = {
      {"libraries", {{{"name", "L"}, {"cells", {{{"name", "c"}, {"views", {{"v", view}}}}}}}}}};
  const std::string got = answer("save_workspace", {{"workspace", ws}});
  // Only the prefix is compared, leaving the wording of the reason open. The refusal comes before
  // both the replacement in memory and the write, as the next two checks show.
  EXPECT_EQ(got.rfind("error: 工程数据格式错误: ", 0), 0u) << got;
  EXPECT_EQ(state_->store.workspace.libraries[0].name, "VELTRANE_DEMO");
  EXPECT_FALSE(workspace_file());
}

TEST_F(CoreCommands, FailedWriteKeepsTheChangeInMemory) {
  // A directory in the file's place makes the write fail with the system's error 21, whatever the
  // permissions of the user running the test.
  std::filesystem::create_directory(dir_.path() / "workspace.json");
  const std::string got = answer("create_cell", {{"library", "VELTRANE_DEMO"}, {"cell", "kept"}});
  EXPECT_EQ(got, "error: 保存工程失败: Is a directory (os error 21)");
  // The change is made before the write and is not rolled back, so after this error memory is
  // ahead of the disk. The activity line stays too.
  EXPECT_EQ(state_->store.workspace.libraries[0].cells.back().name, "kept");
  EXPECT_EQ(state_->store.settings.recent.size(), 1u);
  const std::string saved = answer("save_workspace", {{"workspace", json::object()}});
  EXPECT_EQ(saved, "error: 保存工程失败: Is a directory (os error 21)");
  // The same rule holds for a whole replacement: the demo library is gone from memory although
  // nothing was saved.
  EXPECT_TRUE(state_->store.workspace.libraries.empty());
}

TEST_F(CoreCommands, SaveSettingsReplacesEverything) {
  // Leaves an activity line in memory first, so the later rows can show that saving replaces the
  // recent list instead of merging into it.
  ASSERT_TRUE(call(*state_, "create_cell", {{"library", "VELTRANE_DEMO"}, {"cell", "x"}}).ok());
  struct Case {
    const char* name;
    json settings;
    std::string want;
    std::string want_server;  // after a success
  };
  const json base = {{"server_url", "http://a"},
                     {"last_email", "e"},
                     {"recent", {"1|old"}},
                     {"grid", false},
                     {"snap", true}};
  json blank = base;
  blank["server_url"] = " \u3000\t";
  json padded = base;
  padded["server_url"] = " http://b ";
  json no_recent = base;
  no_recent.erase("recent");
  // Only an address made wholly of blanks is replaced by the default; one with blanks around it is
  // stored untouched. The recent list is required, so leaving it out is an error and not a request
  // to keep the old one.
  const Case cases[] = {
      {"without recent", no_recent, "error: missing field `recent`", ""},
      {"null", nullptr, "error: invalid type: null, expected struct Settings", ""},
      {"whole replacement", base, R"({"ok":true})", "http://a"},
      {"blank address becomes the default", blank, R"({"ok":true})", VT_DEFAULT_SERVER_URL},
      {"blanks around an address stay", padded, R"({"ok":true})", " http://b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = store::settings_to_pretty_json(state_->store.settings);
    EXPECT_EQ(answer("save_settings", {{"settings", c.settings}}), c.want);
    // An empty expected server marks a row that must fail and leave the settings as they were.
    if (c.want_server.empty()) {
      EXPECT_EQ(store::settings_to_pretty_json(state_->store.settings), before);
    } else {
      EXPECT_EQ(state_->store.settings.server_url, c.want_server);
      EXPECT_EQ(answer("recent_activity"), R"(["1|old"])");
      EXPECT_EQ(read_text(dir_.path() / "settings.json"),
                store::settings_to_pretty_json(state_->store.settings));
    }
  }
}

TEST_F(CoreCommands, SaveSettingsFailingWriteKeepsTheNewValues) {
  std::filesystem::create_directory(dir_.path() / "settings.json");
  // Starts from a complete default object because a missing field can be refused before any write
  // is tried.
  json s = store::settings_to_json(store::default_settings());
  s["last_email"] = "new@x";
  EXPECT_EQ(answer("save_settings", {{"settings", s}}),
            "error: 保存设置失败: Is a directory (os error 21)");
  // As with the workspace, the failed write does not undo the new values in memory.
  EXPECT_EQ((*call(*state_, "get_settings"))["last_email"], "new@x");
}

}  // namespace
}  // namespace vt::app
