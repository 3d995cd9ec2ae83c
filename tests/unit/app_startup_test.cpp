// Start-up: the data folder, the fall-backs of workspace.json and settings.json, and keeping an
// unusable file aside before the first write replaces it.

#include <stdlib.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "src/store/demo.h"
#include "src/store/settings.h"
#include "src/store/workspace.h"

namespace vt::app {
namespace {

using vt::testing::call;
using vt::testing::read_text;
using vt::testing::TempDir;
using vt::testing::write_text;

// A complete settings file on a single line. Cases below build variants by cutting or adding text,
// so its last character has to stay the closing brace.
const std::string kSettings =
    R"({"server_url":"http://mine","last_email":"me@x","recent":["5|hi"],"grid":false,"snap":false})";

// Lists the direct entries of a folder, files and folders alike. The iterator gives no fixed
// order, so the names are sorted to be comparable with a literal list.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Startup, FirstStartCreatesTheFolderAndWritesNothing) {
  TempDir tmp;
  // Neither of the two levels exists yet, so the parent has to be created along with the data
  // folder.
  const auto dir = tmp.path() / "deep" / "com.veltrane.desktop";
  auto state = setup_app_state(dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(names_in(dir).empty());
  EXPECT_EQ(state->store.data_dir, dir);
  // Comparing the written form covers the whole content in one check, without a comparison per
  // field.
  EXPECT_EQ(store::workspace_to_pretty_json(state->store.workspace),
            store::workspace_to_pretty_json(store::build_demo_workspace()));
  EXPECT_EQ(store::settings_to_pretty_json(state->store.settings),
            store::settings_to_pretty_json(store::default_settings()));
  EXPECT_FALSE(state->session.has_value());
}

TEST(Startup, WorkspaceFileFallsBackToTheDemoAndStaysUntouched) {
  struct Case {
    const char* name;
    std::string content;  // empty with is_dir: a folder named workspace.json
    bool is_dir;
    std::size_t want_libraries;  // 1 with want_demo
    bool want_demo;
  };
  // C3 opens a two-byte character but 28 cannot continue it, so that row is not UTF-8. The row
  // with the byte-order mark would hold a valid file without those three bytes. A readable file
  // with no libraries is respected: it gives zero libraries, not the demo.
  const Case cases[] = {
      {"empty file", "", false, 1, true},
      {"not UTF-8", "{\"libraries\":[{\"name\":\"\xC3\x28\"}]}", false, 1, true},
      {"not JSON", "libraries", false, 1, true},
      {"other shape", "{\"libraries\":{}}", false, 1, true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, 1, true},
      {"a folder", "", true, 1, true},
      {"valid but empty", "{\"libraries\":[]}", false, 0, false},
      {"valid", "{\"libraries\":[{\"name\":\"A\"},{\"name\":\"B\"}]}", false, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto file = tmp.path() / "workspace.json";
    if (c.is_dir) {
      std::filesystem::create_directory(file);
    } else {
      write_text(file, c.content);
    }
    auto state = setup_app_state(tmp.path());
    EXPECT_EQ(state->store.workspace.libraries.size(), c.want_libraries);
    if (c.want_demo) {
      EXPECT_EQ(state->store.workspace.libraries[0].name, "VELTRANE_DEMO");
    }
    // A folder has no text to compare; the list of names below still shows that it is in place.
    if (!c.is_dir) {
      EXPECT_EQ(read_text(file), c.content);
    }
    // Start-up must not write anything: no settings.json and no kept copy may appear beside the
    // file.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"workspace.json"});
  }
}

TEST(Startup, SettingsFileIsAllOrNothing) {
  struct Case {
    const char* name;
    std::string content;
    bool want_file_values;
  };
  // The extra-key row drops the closing brace and adds another member, which is accepted. A
  // missing key, a repeated key, a wrong type or text after the object rejects the whole file.
  const Case cases[] = {
      {"valid", kSettings, true},
      {"extra key", kSettings.substr(0, kSettings.size() - 1) + ",\"theme\":\"dark\"}", true},
      {"blank server kept",
       R"({"server_url":"  ","last_email":"me@x","recent":["5|hi"],"grid":false,"snap":false})",
       true},
      {"lacks snap", R"({"server_url":"http://mine","last_email":"me@x","recent":[],"grid":false})",
       false},
      {"byte-order mark", "\xEF\xBB\xBF" + kSettings, false},
      {"grid twice",
       R"({"server_url":"u","last_email":"me@x","recent":[],"grid":false,"grid":true,"snap":false})",
       false},
      {"trailing text", kSettings + " {}", false},
      {"wrong type",
       R"({"server_url":1,"last_email":"me@x","recent":[],"grid":false,"snap":false})", false},
      {"not UTF-8",
       "{\"server_url\":\"\xFF\",\"last_email\":\"\",\"recent\":[],\"grid\":true,"
       "\"snap\":true}",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_text(tmp.path() / "settings.json", c.content);
    auto state = setup_app_state(tmp.path());
    const store::Settings& s = state->store.settings;
    // The address and the switched-off grid serve as markers for values that came from the file.
    if (c.want_file_values) {
      EXPECT_EQ(s.last_email, "me@x");
      EXPECT_FALSE(s.grid);
    } else {
      // Nothing is rescued from a rejected file: the row without `snap` still holds a readable
      // last_email, yet the defaults are expected throughout.
      EXPECT_EQ(store::settings_to_pretty_json(s),
                store::settings_to_pretty_json(store::default_settings()));
    }
    EXPECT_EQ(read_text(tmp.path() / "settings.json"), c.content);
  }
}

TEST(Startup, EveryProcessStartsWithoutSession) {
  TempDir tmp;
  {
    auto first = setup_app_state(tmp.path());
    // The session is set in memory only, and the first state is gone before the second one starts
    // on the same folder.
    first->session = account::Session{};
  }
  auto second = setup_app_state(tmp.path());
  EXPECT_FALSE(second->session.has_value());
}

// The data folder comes from XDG_DATA_HOME, then HOME, then the working folder.
TEST(Startup, ResolvesTheDataFolder) {
  const char* old_xdg = getenv("XDG_DATA_HOME");
  const char* old_home = getenv("HOME");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned. The old
  // pointers serve afterwards only to tell whether a variable was set.
  const std::string xdg = old_xdg ? old_xdg : "";
  const std::string home = old_home ? old_home : "";
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/x/data/com.veltrane.desktop"));
  // An empty XDG_DATA_HOME counts as unset, so the path is built from HOME instead.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/home/u/.local/share/com.veltrane.desktop"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path("."));
  // Both variables are unset at this point, so one that was absent before the test simply stays
  // absent.
  if (old_xdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  if (old_home) setenv("HOME", home.c_str(), 1);
}

// A corrupt file is never silently replaced by the demo on disk: the first write keeps it.
TEST(Startup, UnusableFilesAreKeptBesideTheFirstWrite) {
  TempDir tmp;
  // The text breaks off inside a string, like a file whose writing was interrupted.
  write_text(tmp.path() / "workspace.json", "{\"libraries\":[{\"name\":\"half-writ");
  write_text(tmp.path() / "settings.json", "{\"server_url\":1}");
  auto state = setup_app_state(tmp.path());
  // The clock supplies the number at the end of the kept file's name, so it has to be fixed before
  // the first write.
  set_clock(*state, [] { return std::int64_t{1700000000}; });

  ASSERT_TRUE(call(*state, "create_library", {{"name", "NEW"}}).ok());
  EXPECT_EQ(read_text(tmp.path() / "workspace.json.unreadable-1700000000"),
            "{\"libraries\":[{\"name\":\"half-writ");
  EXPECT_EQ(read_text(tmp.path() / "workspace.json"),
            store::workspace_to_pretty_json(state->store.workspace));
  // Only the first write keeps a copy; later ones replace the new file as usual.
  ASSERT_TRUE(call(*state, "create_library", {{"name", "NEWER"}}).ok());

  auto settings = store::settings_to_json(store::default_settings());
  ASSERT_TRUE(call(*state, "save_settings", {{"settings", settings}}).ok());
  EXPECT_EQ(read_text(tmp.path() / "settings.json.unreadable-1700000000"), "{\"server_url\":1}");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{"settings.json", "settings.json.unreadable-1700000000",
                                      "workspace.json", "workspace.json.unreadable-1700000000"}));
}

TEST(Startup, UsableOrMissingFilesAreReplacedWithoutCopies) {
  TempDir tmp;
  // An empty list of libraries is still a usable file, and settings.json is missing altogether, so
  // the two writes below cover both situations.
  write_text(tmp.path() / "workspace.json", "{\"libraries\":[]}");
  auto state = setup_app_state(tmp.path());
  ASSERT_TRUE(call(*state, "create_library", {{"name", "A"}}).ok());
  auto settings = store::settings_to_json(store::default_settings());
  ASSERT_TRUE(call(*state, "save_settings", {{"settings", settings}}).ok());
  // No name with ".unreadable-" may appear, since nothing was lost by either write.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"settings.json", "workspace.json"}));
}

}  // namespace
}  // namespace vt::app
