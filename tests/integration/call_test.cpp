// Drives the built `veltrane call` against temporary data folders, one process per command.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class Call : public ::testing::Test {
 protected:
  vt::testing::TempDir tmp_{"vt-call-"};
  fs::path root_ = tmp_.path();
  fs::path data_;  // the data folder inside XDG_DATA_HOME

  void SetUp() override {
    fs::create_directories(root_ / "xdg");
    data_ = root_ / "xdg" / "com.veltrane.desktop";
  }

  // Starts the binary with `args`; `input` goes to its standard input, its output to files
  // named by `tag`. `path` replaces PATH. With a `gate` pipe the process starts only once the
  // pipe's writing end is closed, so that many can be let go together.
  pid_t start(const std::vector<std::string>& args, const std::string& input = "",
              const std::string& path = "/usr/bin:/bin", const std::string& tag = "",
              const int* gate = nullptr) {
    const fs::path in = root_ / ("stdin" + tag), out = root_ / ("stdout" + tag),
                   err = root_ / ("stderr" + tag);
    spill(in, input);
    const std::string xdg = (root_ / "xdg").string();
    pid_t pid = fork();
    if (pid == 0) {
      if (gate) {
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) > 0) {
        }
        close(gate[0]);
      }
      int fd_in = open(in.c_str(), O_RDONLY);
      int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd_in, 0);
      dup2(fd_out, 1);
      dup2(fd_err, 2);
      setenv("XDG_DATA_HOME", xdg.c_str(), 1);
      setenv("PATH", path.c_str(), 1);
      std::vector<char*> argv;
      std::string bin = VT_VELTRANE_BIN;
      argv.push_back(bin.data());
      std::vector<std::string> owned = args;
      for (auto& a : owned) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for a process of start() and collects what it wrote.
  Outcome finish(pid_t pid, const std::string& tag = "") {
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(root_ / ("stdout" + tag));
    r.err = slurp(root_ / ("stderr" + tag));
    return r;
  }

  // Runs the binary with `args` to its end (see start()).
  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
              const std::string& path = "/usr/bin:/bin") {
    return finish(start(args, input, path));
  }

  // The names in the data folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  Outcome call(const std::string& name, const json& args) {
    return run({"call", name, args.dump()});
  }
};

TEST_F(Call, AppInfoOnAFreshDataFolder) {
  Outcome r = run({"call", "app_info"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string dir = data_.string();
  EXPECT_EQ(r.out, R"({"arch":"x86_64","data_dir":")" + dir + R"(","exports_dir":")" + dir +
                       R"(/exports","logged_in":false,"platform":"linux","version":"1.0.1"})"
                       "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_directory(data_));
  EXPECT_EQ(entries(), std::vector<std::string>{"veltrane.lock"});  // start-up writes nothing else
}

TEST_F(Call, ArgumentsFromTextFileOrStandardInput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int want_code;
    std::string want_out;
    std::string want_err;
  };
  spill(root_ / "args.json", R"({"library":"VELTRANE_DEMO","cell":"from_file"})");
  const Case cases[] = {
      {"text",
       {"call", "create_cell", R"({"library":"VELTRANE_DEMO","cell":" a "})"},
       "",
       0,
       R"({"cell":"a","library":"VELTRANE_DEMO","ok":true})"
       "\n",
       ""},
      {"file",
       {"call", "create_cell", "@" + (root_ / "args.json").string()},
       "",
       0,
       R"({"cell":"from_file","library":"VELTRANE_DEMO","ok":true})"
       "\n",
       ""},
      {"standard input",
       {"call", "create_cell", "-"},
       R"({"library":"VELTRANE_DEMO","cell":"in"})",
       0,
       R"({"cell":"in","library":"VELTRANE_DEMO","ok":true})"
       "\n",
       ""},
      {"unknown command",
       {"call", "Create_cell", "{}"},
       "",
       1,
       "",
       "Command Create_cell not found\n"},
      {"command error",
       {"call", "create_cell", R"({"library":"nope","cell":"x"})"},
       "",
       1,
       "",
       "库不存在\n"},
      {"argument error",
       {"call", "create_cell", "{}"},
       "",
       1,
       "",
       "invalid args `library` for command `create_cell`: command create_cell missing required "
       "key library\n"},
      {"no arguments means an empty object", {"call", "recent_activity"}, "", 0, "[]\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run(c.args, c.input);
    EXPECT_EQ(r.code, c.want_code);
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_EQ(r.err, c.want_err);
  }
  Outcome bad = run({"call", "get_settings", "{oops"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("key must be a string at line 1 column 2"), std::string::npos) << bad.err;
  Outcome missing = run({"call", "get_settings", "@" + (root_ / "none.json").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("No such file or directory (os error 2)"), std::string::npos);
  Outcome usage = run({"call"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.err.find("usage: veltrane call NAME"), std::string::npos);
}

// A layout command's layout is read straight from the argument text: the process answers as if
// the whole text had been parsed first, faults of the text included.
TEST_F(Call, LayoutFromTheArgumentTextAnswersAsTheParsedValue) {
  const std::string twice =
      R"({"layout":{"shapes":[{"id":"a","layer":5,"layer":"M1","w":0.1,"h":1},)"
      R"({"id":"b","layer":"M1","x":0.2,"w":1,"h":1}]}})";
  const std::string once = R"({"layout":{"shapes":[{"id":"a","layer":"M1","w":0.1,"h":1},)"
                           R"({"id":"b","layer":"M1","x":0.2,"w":1,"h":1}]}})";
  spill(root_ / "twice.json", twice);
  Outcome a = run({"call", "check_layout", "@" + (root_ / "twice.json").string()});
  Outcome b = run({"call", "check_layout", once});
  EXPECT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out.find(R"("shapes":["a","b"])"), std::string::npos) << a.out;

  struct Case {
    std::string args;
    std::string want_err;
  };
  const Case cases[] = {
      {R"({"layout":{"shapes":[{"layer":"M1",}]}})",
       "arguments are not JSON: trailing comma at line 1 column 36\n"},
      {R"({"layout":{"shapes":[],"zz":1e999}})",
       "arguments are not JSON: number out of range at line 1 column 33\n"},
      {R"({"layout":{"shapes":[]}} x)",
       "arguments are not JSON: trailing characters at line 1 column 26\n"},
      {R"({"layout":{"shapes":[{"layer":"M1","q":"\udc00"}]}})",
       "arguments are not JSON: lone leading surrogate in hex escape at line 1 column 46\n"},
      {R"({"layout":{"shapes":[{"x":"a","h":"b","layer":1}]}})",
       "版图数据错误: invalid type: string \"b\", expected f64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run({"call", "check_layout", c.args});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.want_err);
  }
}

// A large argument file is read into memory whose pages are given back as it is decoded: the
// same answer, and the same faults, as the same text given on standard input.
TEST_F(Call, LargeArgumentFileAnswersAsStandardInput) {
  std::string shapes;
  for (int k = 0; k < 200000; ++k) {
    if (k) shapes += ',';
    shapes += R"({"id":"s)" + std::to_string(k) + R"(","layer":")" + (k % 3 ? "M1" : "POLY") +
              R"(","net":"n)" + std::to_string(k % 7) + R"(","x":)" +
              std::to_string(0.37 * (k % 400)) + R"(,"y":)" + std::to_string(0.41 * (k / 400)) +
              R"(,"w":0.3,"h":0.25})";
  }
  const std::string good = R"({"layout":{"cell":"big","shapes":[)" + shapes + "]}}";
  ASSERT_GT(good.size(), std::size_t{16} << 20);
  const std::size_t half = good.find(R"({"id":"s100000")");
  const std::string texts[] = {
      good,
      good.substr(0, half) + R"({"id":"bad","layer":"M1","x":"a"},)" + good.substr(half),
      // Refused after the shapes were read (and their pages given back).
      good.substr(0, good.size() - 2) + R"(,"ports":[{"x":1}]}})",
      good.substr(0, half) + R"({"id":"bad",},)" + good.substr(half),
  };
  for (const std::string& text : texts) {
    spill(root_ / "big.json", text);
    Outcome mapped = run({"call", "check_layout", "@" + (root_ / "big.json").string()});
    Outcome piped = run({"call", "check_layout", "-"}, text);
    EXPECT_EQ(mapped.code, piped.code);
    EXPECT_EQ(mapped.err, piped.err);
    EXPECT_TRUE(mapped.out == piped.out);
  }
  Outcome first = run({"call", "check_layout", "@" + (root_ / "big.json").string()});
  EXPECT_EQ(first.code, 1);
  EXPECT_NE(first.err.find("trailing comma"), std::string::npos) << first.err;
}

// A large argument file rewritten (`>`: cut to nothing, then written anew) while the call reads
// it never kills the process: the call answers, or says what is wrong with the text it read.
TEST_F(Call, ArgumentFileRewrittenDuringTheCall) {
  std::string shapes;
  for (int k = 0; k < 220000; ++k) {
    if (k) shapes += ',';
    shapes += R"({"id":"s)" + std::to_string(k) + R"(","layer":"M1","net":"n","x":)" +
              std::to_string(0.37 * (k % 400)) + R"(,"y":)" + std::to_string(0.41 * (k / 400)) +
              R"(,"w":0.3,"h":0.25})";
  }
  const std::string text = R"({"layout":{"cell":"big","shapes":[)" + shapes + "]}}";
  ASSERT_GT(text.size(), std::size_t{16} << 20);
  const fs::path file = root_ / "big.json";
  int answered = 0;
  for (int delay_ms : {0, 1, 2, 5, 10, 20, 40, 80}) {
    spill(file, text);
    pid_t pid = start({"call", "check_layout", "@" + file.string()});
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    const int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string fresh = R"({"layout":{"cell":"small","shapes":[]}})";
    ASSERT_EQ(write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status))
        << "killed by signal " << WTERMSIG(status) << " after " << delay_ms << " ms";
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << WEXITSTATUS(status);
    if (WEXITSTATUS(status) == 0) ++answered;
  }
  // Cut before it was read, the file holds the small layout, which answers.
  EXPECT_GT(answered, 0);
}

// Every workspace command in one sequence of processes: each one loads what the last one saved.
TEST_F(Call, WorkspaceCommandsEndToEnd) {
  struct Step {
    const char* command;
    json args;
    std::string want;  // stdout without the line end, or "error: " and stderr
  };
  const Step steps[] = {
      {"create_library", {{"name", "\u3000 RF \u00A0"}}, R"({"name":"RF","ok":true})"},
      {"create_library", {{"name", "rf"}}, "error: 库已存在"},
      {"create_cell",
       {{"library", "RF"}, {"cell", "lna"}},
       R"({"cell":"lna","library":"RF","ok":true})"},
      {"save_view",
       {{"library", "RF"},
        {"cell", "lna"},
        {"kind", "rf"},
        {"data", {{"z", 1}, {"a", {2.5, nullptr}}}}},
       R"({"ok":true})"},
      {"load_view",
       {{"library", "RF"}, {"cell", "lna"}, {"kind", "rf"}},
       R"({"a":[2.5,null],"z":1})"},
      {"duplicate_cell",
       {{"library", "RF"}, {"cell", "lna"}, {"new_name", "lna2"}},
       R"({"ok":true})"},
      {"load_view",
       {{"library", "RF"}, {"cell", "lna2"}, {"kind", "rf"}},
       R"({"a":[2.5,null],"z":1})"},
      {"duplicate_cell",
       {{"library", "RF"}, {"cell", "lna"}, {"new_name", "lna2"}},
       "error: 目标单元名已存在"},
      {"delete_cell", {{"library", "RF"}, {"cell", "lna"}}, R"({"ok":true})"},
      {"load_view", {{"library", "RF"}, {"cell", "lna"}, {"kind", "rf"}}, "error: 单元不存在"},
      {"delete_library", {{"name", "VELTRANE_DEMO"}}, R"({"ok":true})"},
      {"get_workspace", json::object(),
       R"({"libraries":[{"cells":[{"name":"lna2","views":{"rf":{"a":[2.5,null],"z":1}}}],"name":"RF"}]})"},
      {"save_workspace",
       {{"workspace", json::array({json::array({{{"name", "P"}}})})}},
       R"({"libraries":1,"ok":true})"},
      {"import_project",
       {{"text", "{\"libraries\": [1]}"}},
       "error: 工程文件解析失败: invalid type: integer `1`, expected struct Library at line 1 "
       "column 16"},
      {"get_workspace", json::object(), R"({"libraries":[{"cells":[],"name":"P"}]})"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
    Outcome r = call(s.command, s.args);
    const std::string got = r.code == 0 ? r.out.substr(0, r.out.size() - 1)
                                        : "error: " + r.err.substr(0, r.err.size() - 1);
    EXPECT_EQ(got, s.want);
  }
  json recent = json::parse(call("recent_activity", json::object()).out);
  std::vector<std::string> messages;
  for (const auto& line : recent) {
    const std::string text = line.get<std::string>();
    messages.push_back(text.substr(text.find('|') + 1));
  }
  // Activity lines live in memory until settings.json is written, so each process sees none of
  // the earlier ones.
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

TEST_F(Call, SettingsAndActivityReachTheFileOnSave) {
  json settings = {{"server_url", "  "},
                   {"last_email", "me@x"},
                   {"recent", {"7|旧的"}},
                   {"grid", false},
                   {"snap", true}};
  Outcome saved = call("save_settings", {{"settings", settings}});
  ASSERT_EQ(saved.code, 0) << saved.err;
  EXPECT_EQ(slurp(data_ / "settings.json"),
            "{\n  \"server_url\": \"" VT_DEFAULT_SERVER_URL
            "\",\n  \"last_email\": \"me@x\",\n  \"recent\": [\n    \"7|旧的\"\n  ],\n"
            "  \"grid\": false,\n  \"snap\": true\n}");
  Outcome got = call("get_settings", json::object());
  EXPECT_EQ(
      got.out,
      R"({"grid":false,"last_email":"me@x","recent":["7|旧的"],"server_url":")" VT_DEFAULT_SERVER_URL
      R"(","snap":true})"
      "\n");
  settings.erase("snap");
  Outcome bad = call("save_settings", {{"settings", settings}});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "missing field `snap`\n");
}

TEST_F(Call, ExportThenImportOfTheDemoIsByteForByte) {
  ASSERT_EQ(call("save_workspace", {{"workspace", json::object()}}).code, 0);  // empty first
  fs::remove(data_ / "workspace.json");  // back to the demo at the next start
  Outcome exported = call("export_project", json::object());
  ASSERT_EQ(exported.code, 0) << exported.err;
  const fs::path project = data_ / "exports" / "veltrane_project.json";
  EXPECT_EQ(exported.out,
            R"({"file":"veltrane_project.json","ok":true,"path":")" + project.string() + "\"}\n");
  const std::string text = slurp(project);
  Outcome imported = run({"call", "import_project", "-"}, json({{"text", text}}).dump());
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(imported.out, "{\"libraries\":1,\"ok\":true}\n");
  EXPECT_EQ(slurp(data_ / "workspace.json"), text);
  EXPECT_NE(text.find("\"name\": \"VELTRANE_DEMO\""), std::string::npos);
}

TEST_F(Call, ExportFileAndTheFolderOpener) {
  Outcome written = call("export_file", {{"name", "../报告 1.txt"}, {"content", "a\nb"}});
  ASSERT_EQ(written.code, 0) << written.err;
  const fs::path file = data_ / "exports" / ".._报告_1.txt";
  EXPECT_EQ(written.out, R"({"file":")" + file.filename().string() + R"(","ok":true,"path":")" +
                             file.string() + "\"}\n");
  EXPECT_EQ(slurp(file), "a\nb");

  // A stand-in opener records the one argument it was given; the path never meets a shell.
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path seen = root_ / "opened";
  spill(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + seen.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  Outcome opened = run({"call", "open_export_dir"}, "", bin.string() + ":/usr/bin:/bin");
  ASSERT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, R"({"ok":true,"path":")" + (data_ / "exports").string() + "\"}\n");
  for (int i = 0; i < 100 && !fs::exists(seen); ++i) usleep(20000);
  usleep(50000);
  EXPECT_EQ(slurp(seen), "1|" + (data_ / "exports").string());

  Outcome none = run({"call", "open_export_dir"}, "", (root_ / "empty").string());
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "打开目录失败: No such file or directory (os error 2)\n");
}

// Every name the file system takes can be exported: the temporary file of the write has a short
// name of its own. "." and ".." are refused by the file-name rule, not by the file system.
TEST_F(Call, ExportNamesUpToTheFileSystemLimit) {
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string want_file;  // empty: refused with want_err
    std::string want_err;
  };
  const json empty_layout = {{"cell", "x"}, {"shapes", json::array()}, {"ports", json::array()}};
  const auto gds = [&](const std::string& cell) {
    return json{{"layout", empty_layout}, {"cell", cell}, {"profile", ""}};
  };
  const auto text = [](const std::string& name) { return json{{"name", name}, {"content", "x"}}; };
  const Case cases[] = {
      {"export name of 255 bytes", "export_file", text(std::string(255, 'e')),
       std::string(255, 'e'), ""},
      {"export name of 242 bytes", "export_file", text(std::string(242, 'e')),
       std::string(242, 'e'), ""},
      {"cell name of 240 bytes", "export_gds", gds(std::string(240, 'c')),
       std::string(240, 'c') + ".gds", ""},
      {"cell name of 251 bytes", "export_gds", gds(std::string(251, 'c')),
       std::string(251, 'c') + ".gds", ""},
      {"export name \"..\"", "export_file", text(".."), "",
       "写入失败: 文件名不能是 \".\" 或 \"..\"\n"},
      {"export name \".\"", "export_file", text("."), "",
       "写入失败: 文件名不能是 \".\" 或 \"..\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = call(c.command, c.args);
    if (c.want_file.empty()) {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, c.want_err);
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["path"], (data_ / "exports" / c.want_file).string());
    EXPECT_TRUE(fs::is_regular_file(data_ / "exports" / c.want_file));
  }
}

TEST_F(Call, SessionCommandsWithoutASession) {
  EXPECT_EQ(call("session_info", json::object()).out, "null\n");
  EXPECT_EQ(call("logout", json::object()).out, "{\"ok\":true}\n");
  EXPECT_EQ(call("session_info", json::object()).out, "null\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"veltrane.lock"});
}

TEST_F(Call, TaskCommandsAreWaitedFor) {
  // Accepted at once, answered from a worker with the argument error; `call` waits for it.
  Outcome r = call("captcha", json::object());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "invalid args `server` for command `captcha`: command captcha missing required key "
            "server\n");
}

}  // namespace

namespace {

// Processes that change one data folder at once: each either has its change kept or is refused
// with the busy text; none answers ok and then loses its change to another's save.
TEST_F(Call, ParallelChangesAreAllKept) {
  constexpr int kProcesses = 20;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    const json args = {{"library", "VELTRANE_DEMO"}, {"cell", "par" + std::to_string(i)}};
    pids.push_back(
        start({"call", "create_cell", args.dump()}, "", "/usr/bin:/bin", std::to_string(i), gate));
  }
  close(gate[0]);
  close(gate[1]);  // all start now
  std::vector<std::string> kept_cells;
  for (int i = 0; i < kProcesses; ++i) {
    Outcome r = finish(pids[static_cast<std::size_t>(i)], std::to_string(i));
    if (r.code == 0) {
      kept_cells.push_back("par" + std::to_string(i));
    } else {
      EXPECT_EQ(r.err, "数据文件夹正被另一个 Veltrane 进程使用\n") << i;
    }
  }
  // Each holds the folder for milliseconds against a time-out of seconds.
  EXPECT_EQ(kept_cells.size(), static_cast<std::size_t>(kProcesses));

  Outcome all = call("get_workspace", json::object());
  ASSERT_EQ(all.code, 0) << all.err;
  std::vector<std::string> cells;
  const json workspace = json::parse(all.out);
  for (const auto& lib : workspace["libraries"]) {
    for (const auto& cell : lib["cells"]) cells.push_back(cell["name"]);
  }
  for (const auto& name : kept_cells) {
    EXPECT_NE(std::find(cells.begin(), cells.end(), name), cells.end()) << name << " was lost";
  }
}

// A save killed half-way leaves its temporary file; the next process to own the folder removes
// it, and the workspace is the old one or the new one, whole.
TEST_F(Call, KilledSaveLeavesNothingForLong) {
  // A project big enough that its write takes a while.
  json big = {
      {"libraries",
       {{{"name", "BIG"},
         {"cells", {{{"name", "c"}, {"views", {{"blob", std::string(48 << 20, 'x')}}}}}}}}}};
  spill(root_ / "import.json", json{{"text", big.dump()}}.dump());
  big = json();
  ASSERT_EQ(call("create_library", {{"name", "BEFORE"}}).code, 0);

  bool left_behind = false;
  for (int attempt = 0; attempt < 10 && !left_behind; ++attempt) {
    pid_t pid = start({"call", "import_project", "@" + (root_ / "import.json").string()});
    // Kill it the moment its temporary file shows up.
    for (;;) {
      bool seen = false;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(data_, ec)) {
        const std::string name = e.path().filename();
        if (name.starts_with(".veltrane-") && name.ends_with(".tmp")) seen = true;
      }
      int status = 0;
      if (seen) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // finished first: try again
    }
    for (const auto& name : entries()) {
      if (name.starts_with(".veltrane-")) left_behind = true;
    }
  }
  ASSERT_TRUE(left_behind) << "no save was caught half-way";

  Outcome after = call("get_workspace", json::object());
  ASSERT_EQ(after.code, 0) << after.err;
  const std::string first = json::parse(after.out)["libraries"][0]["name"];
  EXPECT_TRUE(first == "VELTRANE_DEMO" || first == "BIG") << first;
  EXPECT_EQ(entries(), (std::vector<std::string>{"veltrane.lock", "workspace.json"}));
}

}  // namespace
