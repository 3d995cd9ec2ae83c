// The dispatcher: exact names, the six argument kinds and their texts, answers exactly once,
// compact answers with sorted keys, and the task path on the worker pool.

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "base/json.h"

namespace vt::app {
namespace {

using nlohmann::json;
using vt::testing::call;
using vt::testing::TempDir;

// Decodes one argument of each kind and reports it as text, or the error.
std::string decode(const char* kind, const json& args) {
  // The command name "cmd" and the key "k" are fixed here because the expected error texts spell
  // both out.
  Args a("cmd", args);
  const std::string k = kind;
  if (k == "text") {
    auto r = a.text("k");
    // On success r holds a reference-like wrapper, so get() is needed to reach the string itself.
    // It refers to the caller's args, which outlive this function.
    return r ? "text " + r->get() : r.error();
  }
  if (k == "number") {
    auto r = a.number("k");
    // Going through json shows the type as well as the value: a double prints with a fraction, so
    // an argument of 5 gives "number 5.0".
    return r ? "number " + json(*r).dump() : r.error();
  }
  if (k == "count") {
    auto r = a.count("k");
    return r ? "count " + std::to_string(*r) : r.error();
  }
  if (k == "optional") {
    auto r = a.optional_number("k");
    // There are two layers to open. The outer result tells whether decoding failed, and the inner
    // optional tells whether a number was given. Absent and null both end as "optional none",
    // while a string is an error.
    if (!r) return r.error();
    return r->has_value() ? "optional " + json(**r).dump() : "optional none";
  }
  if (k == "value") {
    auto r = a.value("k");
    return r ? "value " + r->get().dump() : r.error();
  }
  // Any kind not matched above lands here, so a misspelt kind in the case table would be decoded
  // as a list.
  auto r = a.text_list("k");
  if (!r) return r.error();
  // Each element is added after a blank, so ["a","b"] gives "list a b" and an empty list gives
  // just "list".
  std::string s = "list";
  for (const auto& e : *r) s += " " + e;
  return s;
}

TEST(Args, SixKindsWithTheirErrors) {
  // The same text is expected when the key is absent and when the arguments are not an object at
  // all, as the row with a JSON array shows.
  const std::string missing =
      "invalid args `k` for command `cmd`: command cmd missing required key k";
  const std::string pre = "invalid args `k` for command `cmd`: ";
  struct Case {
    const char* name;
    const char* kind;
    json args;
    std::string want;
  };
  // In these rows {{"k", x}} builds an object, since the inner pair starts with a string, while
  // {"a", "b"} inside it builds an array. Texts are passed on untrimmed: " a " follows "text " and
  // so gives two blanks. The largest count, 2^64 - 1, must survive without passing through a
  // double, which could not hold it exactly.
  const Case cases[] = {
      {"text", "text", {{"k", " a "}}, "text  a "},
      {"text missing", "text", json::object(), missing},
      {"text null", "text", {{"k", nullptr}}, pre + "invalid type: null, expected a string"},
      {"text integer", "text", {{"k", 42}}, pre + "invalid type: integer `42`, expected a string"},
      {"args not an object", "text", json::array({"k"}), missing},
      {"number integer", "number", {{"k", 5}}, "number 5.0"},
      {"number fraction", "number", {{"k", 2.5}}, "number 2.5"},
      {"number string", "number", {{"k", "1"}}, pre + "invalid type: string \"1\", expected f64"},
      {"number null", "number", {{"k", nullptr}}, pre + "invalid type: null, expected f64"},
      {"count", "count", {{"k", 5}}, "count 5"},
      {"count largest",
       "count",
       {{"k", std::numeric_limits<std::uint64_t>::max()}},
       "count 18446744073709551615"},
      {"count fraction",
       "count",
       {{"k", 2.5}},
       pre + "invalid type: floating point `2.5`, expected u64"},
      {"count negative", "count", {{"k", -1}}, pre + "invalid value: integer `-1`, expected u64"},
      {"count null", "count", {{"k", nullptr}}, pre + "invalid type: null, expected u64"},
      {"count missing", "count", json::object(), missing},
      {"optional absent", "optional", json::object(), "optional none"},
      {"optional null", "optional", {{"k", nullptr}}, "optional none"},
      {"optional number", "optional", {{"k", -3}}, "optional -3.0"},
      {"optional string",
       "optional",
       {{"k", "3"}},
       pre + "invalid type: string \"3\", expected f64"},
      {"value null passes", "value", {{"k", nullptr}}, "value null"},
      {"value object", "value", {{"k", {{"b", 1}, {"a", 2}}}}, "value {\"a\":2,\"b\":1}"},
      {"value missing", "value", json::object(), missing},
      {"list", "list", {{"k", {"a", "b"}}}, "list a b"},
      {"list empty", "list", {{"k", json::array()}}, "list"},
      {"list not a list",
       "list",
       {{"k", "a"}},
       pre + "invalid type: string \"a\", expected a sequence"},
      {"list element",
       "list",
       {{"k", {"a", 1}}},
       pre + "invalid type: integer `1`, expected a string"},
      {"list null", "list", {{"k", nullptr}}, pre + "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.kind, c.args), c.want);
  }
}

// An unknown name is reported by the return value alone: dispatch_command gives false and leaves
// the callback uncalled. A caller must therefore produce its own answer, as call() does with its
// "not found" text.
TEST(Dispatch, NamesMatchExactly) {
  TempDir tmp;
  auto state = setup_app_state(tmp.path());
  // The names differ from "app_info" by case, by a blank at either end, or by length, so trimming,
  // case folding or prefix matching would each let one of them through.
  for (const char* name : {"App_info", "app_info ", " app_info", "app", "", "APP_INFO"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    EXPECT_FALSE(
        dispatch_command(*state, name, json::object(), [&](CommandResult) { answered = true; }));
    EXPECT_FALSE(answered);
  }
  // The exact name succeeds on the same state, which shows that the refusals above came from the
  // names and not from the setup.
  EXPECT_TRUE(call(*state, "app_info").ok());
}

// Arguments are decoded in the order their row declares them, and the first failure is the answer.
// With neither argument of create_cell given, the error names `library`; once that is present, it
// names `cell`.
TEST(Dispatch, FirstFailingArgumentInTableOrder) {
  TempDir tmp;
  auto state = setup_app_state(tmp.path());
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string want;
  };
  const Case cases[] = {
      {"neither given", "create_cell", json::object(),
       "invalid args `library` for command `create_cell`: command create_cell missing required key "
       "library"},
      {"second missing",
       "create_cell",
       {{"library", "L"}},
       "invalid args `cell` for command `create_cell`: command create_cell missing required key "
       "cell"},
      {"null library",
       "load_view",
       {{"library", nullptr}, {"cell", "c"}, {"kind", "k"}},
       "invalid args `library` for command `load_view`: invalid type: null, expected a string"},
      {"number name",
       "create_library",
       {{"name", 42}},
       "invalid args `name` for command `create_library`: invalid type: integer `42`, expected a "
       "string"},
      {"data missing",
       "save_view",
       {{"library", "L"}, {"cell", "c"}, {"kind", "k"}},
       "invalid args `data` for command `save_view`: command save_view missing required key data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The workspace is taken as text before the call so that it can be compared afterwards. A
    // command whose arguments fail to decode must not have touched the state.
    const std::string before = vt::json::write_compact(call(*state, "get_workspace").value());
    auto r = call(*state, c.command, c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(vt::json::write_compact(call(*state, "get_workspace").value()), before);
    // One state serves every row, so an empty list here also covers the rows that ran before: no
    // refused call has left an activity line.
    EXPECT_TRUE(state->store.settings.recent.empty());
  }
  // Members no argument reads are ignored, a `state` member included.
  auto plain = call(*state, "get_workspace", json::object());
  // The two extra members must neither cause an error nor change the answer, which is compared
  // with the plain call below.
  auto extra = call(*state, "get_workspace", {{"state", 1}, {"x", "y"}});
  ASSERT_TRUE(plain.ok() && extra.ok());
  EXPECT_EQ(*plain, *extra);
}

TEST(AnswerText, CompactSortedAndNullForNonFinite) {
  // The members are added as ok, library, cell but expected as cell, library, ok, so the output
  // order comes from the keys and not from insertion.
  json built = json::object();
  built["ok"] = true;
  built["library"] = "L";
  built["cell"] = "c";
  EXPECT_EQ(answer_text(built), R"({"cell":"c","library":"L","ok":true})");
  // JSON has no form for NaN or infinity, so both become null. The double 2.0 keeps its fraction,
  // and the exponent is written as e-7, where the library's own dump() would pad it to e-07.
  json numbers = json::array({std::nan(""), std::numeric_limits<double>::infinity(), 2.0, 1e-7});
  EXPECT_EQ(answer_text(numbers), "[null,null,2.0,1e-7]");
  // Sorting reaches nested objects too, including one inside an array: {"y":1,"x":2} comes out
  // with x first.
  EXPECT_EQ(answer_text(json::parse(R"({"z":{"b":1,"a":[{"y":1,"x":2}]}})")),
            R"({"z":{"a":[{"x":2,"y":1}],"b":1}})");
}

// A table of our own shows what the product table cannot: handlers that throw, and tasks.
TEST(Dispatch, ThrowingHandlerIsAnsweredOnce) {
  // The rows cover an exception with a message on the main thread, a thrown value that is not a
  // std::exception, and an exception raised in a task, where no caller's stack could catch it.
  static const std::vector<Command> table = {
      {"throws",
       Runs::main_thread,
       [](AppState&, const Args&) -> CommandResult { throw std::runtime_error("boom"); },
       {}},
      {"throws_other",
       Runs::main_thread,
       [](AppState&, const Args&) -> CommandResult { throw 7; },
       {}},
      {"task_throws",
       Runs::task,
       [](AppState&, const Args&) -> CommandResult { throw std::runtime_error("late"); },
       {}},
  };
  TempDir tmp;
  auto state = setup_app_state(tmp.path());
  struct Case {
    const char* command;
    std::string want;
  };
  // The message of a std::exception follows the fixed text, as in "boom". The thrown int has no
  // message, so only the fixed text is expected.
  for (const Case& c : {Case{"throws", "内部错误: boom"}, Case{"throws_other", "内部错误"},
                        Case{"task_throws", "内部错误: late"}}) {
    SCOPED_TRACE(c.command);
    // The counter is atomic because the answer to the task row arrives on a worker thread while
    // this thread waits.
    std::atomic<int> answers{0};
    std::promise<std::string> text;
    auto got = text.get_future();
    ASSERT_TRUE(dispatch_command(table, *state, c.command, json::object(), [&](CommandResult r) {
      // Only the first answer sets the promise, since a second set_value would itself throw. The
      // counter is raised before the promise is set, so once get() returns the count already
      // includes that answer.
      if (answers++ == 0) text.set_value(r ? "ok" : r.error());
    }));
    EXPECT_EQ(got.get(), c.want);
    EXPECT_EQ(answers.load(), 1);
  }
}

// Sleeps for the given time and answers with the id of the thread it ran on. The delay lets a test
// see that the call is still open, and the id shows where the work was done.
CommandResult slow(double wait_ms) {
  // The cast drops any fraction of a millisecond, so 200.0 waits 200 ms and 0.9 does not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(wait_ms)));
  // A std::thread::id has no direct conversion to a string, but it can be written to a stream. The
  // test formats its own id in the same way so that the two can be compared.
  std::ostringstream id;
  id << std::this_thread::get_id();
  return json(id.str());
}

TEST(Dispatch, TasksRunOnWorkersAndDecodeThere) {
  static const std::vector<Command> table = {
      command<slow>("slow", Runs::task, arg::number("wait_ms")),
  };
  TempDir tmp;
  auto state = setup_app_state(tmp.path());
  std::ostringstream main_id;
  main_id << std::this_thread::get_id();

  // The call is accepted at once and answered from a worker, later.
  std::promise<CommandResult> slow;
  auto slow_answer = slow.get_future();
  ASSERT_TRUE(dispatch_command(table, *state, "slow", {{"wait_ms", 200}},
                               [&](CommandResult r) { slow.set_value(std::move(r)); }));
  // A wait of zero only polls. The handler sleeps 200 ms, so a timeout shows that dispatch_command
  // returned without running it; had it run on this thread, the answer would already be there.
  EXPECT_EQ(slow_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // An argument error of a task is answered from the task too.
  std::promise<CommandResult> bad;
  auto bad_answer = bad.get_future();
  // The call is accepted although wait_ms is missing, because the return value speaks only for the
  // name. The decoding error arrives through the callback like any other answer.
  ASSERT_TRUE(dispatch_command(table, *state, "slow", json::object(),
                               [&](CommandResult r) { bad.set_value(std::move(r)); }));
  auto bad_result = bad_answer.get();
  ASSERT_FALSE(bad_result.ok());
  EXPECT_EQ(bad_result.error(),
            "invalid args `wait_ms` for command `slow`: command slow missing required key wait_ms");
  auto r = slow_answer.get();
  ASSERT_TRUE(r.ok());
  // The answer is the id of the thread that ran the handler, and it must differ from this thread's
  // id.
  EXPECT_NE(r->get<std::string>(), main_id.str());
}

// Fails with a fixed kind and hands over `why` as an argument of the error, not as finished text.
CommandResult refuse(const std::string& why) { return Err(ErrKind::session_invalid, {why}); }

// An error's kind and arguments reach the front end as the command gave them, on either thread.
TEST(Dispatch, ErrorsKeepTheirKind) {
  static const std::vector<Command> table = {
      command<refuse>("on_main", Runs::main_thread, arg::text("why")),
      command<refuse>("on_task", Runs::task, arg::text("why")),
  };
  TempDir tmp;
  auto state = setup_app_state(tmp.path());
  // Both rows share one function and differ only in where they run, so the main-thread and the
  // task path are held to the same expectations.
  for (const char* name : {"on_main", "on_task"}) {
    SCOPED_TRACE(name);
    std::promise<CommandResult> answer;
    auto got = answer.get_future();
    ASSERT_TRUE(dispatch_command(table, *state, name, {{"why", "denied"}},
                                 [&](CommandResult r) { answer.set_value(std::move(r)); }));
    auto r = got.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind(), ErrKind::session_invalid);
    // The argument stays available by itself beside the readable text, which shows it in brackets
    // at the end of the sentence.
    EXPECT_EQ(r.err().args, std::vector<std::string>{"denied"});
    EXPECT_EQ(r.error(), "登录状态已失效，请重新登录（denied）");
    // An argument error has its own kind.
    std::promise<CommandResult> bad;
    auto bad_got = bad.get_future();
    ASSERT_TRUE(dispatch_command(table, *state, name, json::object(),
                                 [&](CommandResult r2) { bad.set_value(std::move(r2)); }));
    // Leaving out `why` fails before refuse() is reached, so the kind is invalid_args and not
    // session_invalid.
    EXPECT_EQ(bad_got.get().error_kind(), ErrKind::invalid_args);
  }
}

// Every row declares its arguments; the pages and `veltrane call` send exactly these.
TEST(CommandTable, DeclaredArguments) {
  using K = Kind;
  // One- and two-letter aliases keep each row of the table below on few lines.
  const auto T = K::text, N = K::number, C = K::count, O = K::optional_number, V = K::value,
             L = K::text_list, D = K::document, OT = K::optional_text;
  struct Row {
    const char* name;
    Runs runs;
    std::vector<Param> params;
  };
  const Runs m = Runs::main_thread, t = Runs::task;
  // The order of parameters within a row matters, because it decides which error is reported when
  // several arguments are wrong. Only `job` of run_ade and `ic_iip3_dbm` of rf_cosim are declared
  // optional. A new or changed command needs the same change here.
  const Row want[] = {
      {"app_info", m, {}},
      {"get_settings", m, {}},
      {"session_info", m, {}},
      {"logout", m, {}},
      {"create_cell", m, {{"library", T}, {"cell", T}}},
      {"save_workspace", m, {{"workspace", V}}},
      {"inductor", m, {{"spec", V}}},
      {"run_sim", m, {{"netlist", T}}},
      {"gen_netlist", m, {{"schematic", V}}},
      {"convert_netlist", m, {{"src", T}, {"dialect", T}}},
      {"run_ade", t, {{"netlist", T}, {"sweeps", V}, {"corners", L}, {"analyses", L}, {"job", OT}}},
      {"job_progress", m, {{"job", T}}},
      {"cancel_job", m, {{"job", T}}},
      {"get_workspace", m, {}},
      {"create_library", m, {{"name", T}}},
      {"delete_library", m, {{"name", T}}},
      {"delete_cell", m, {{"library", T}, {"cell", T}}},
      {"duplicate_cell", m, {{"library", T}, {"cell", T}, {"new_name", T}}},
      {"save_view", m, {{"library", T}, {"cell", T}, {"kind", T}, {"data", V}}},
      {"load_view", m, {{"library", T}, {"cell", T}, {"kind", T}}},
      {"save_settings", m, {{"settings", V}}},
      {"recent_activity", m, {}},
      {"export_file", m, {{"name", T}, {"content", T}}},
      {"export_project", m, {}},
      {"import_project", m, {{"text", T}}},
      {"open_export_dir", m, {}},
      {"check_layout", m, {{"layout", D}}},
      {"layout_spef", m, {{"layout", D}, {"cell", T}}},
      {"export_gds", m, {{"layout", D}, {"cell", T}, {"profile", T}}},
      {"lvs", m, {{"layout", D}, {"schematic", V}}},
      {"layer_table", m, {{"profile", T}}},
      {"microstrip_analyze",
       m,
       {{"w_um", N}, {"h_um", N}, {"er", N}, {"tan_d", N}, {"length_mm", N}, {"freq_hz", N}}},
      {"microstrip_synth", m, {{"z0", N}, {"h_um", N}, {"er", N}}},
      {"stripline", m, {{"w_um", N}, {"b_um", N}, {"t_um", N}, {"er", N}}},
      {"microstrip_sparams",
       m,
       {{"h_um", N}, {"er", N}, {"tan_d", N}, {"z0_target", N}, {"zl", N}, {"length_mm", N}}},
      {"filter_design",
       m,
       {{"kind", T}, {"order", C}, {"ripple_db", N}, {"fcut_hz", N}, {"z0", N}}},
      {"rf_chain_default", m, {}},
      {"rf_cascade", m, {{"blocks", V}, {"pin_dbm", N}, {"bw_hz", N}, {"temp_c", N}}},
      {"rf_cosim",
       m,
       {{"blocks", V},
        {"netlist", T},
        {"insert_at", C},
        {"pin_dbm", N},
        {"bw_hz", N},
        {"temp_c", N},
        {"ic_nf_db", N},
        {"ic_iip3_dbm", O}}},
      {"captcha", t, {{"server", T}}},
      {"register",
       t,
       {{"server", T},
        {"email", T},
        {"password", T},
        {"name", T},
        {"captcha_id", T},
        {"captcha_text", T}}},
      {"login",
       t,
       {{"server", T}, {"email", T}, {"password", T}, {"captcha_id", T}, {"captcha_text", T}}},
      {"refresh_profile", t, {}},
      {"change_password", t, {{"new_password", T}}},
      {"probe_server", t, {}},
  };
  // The map keeps pointers to the rows and looks them up by name, so the rows must outlive the
  // loop that fills it.
  std::map<std::string_view, const Command*> table;
  for (const Command& c : command_table()) {
    // emplace reports false when the name is already present, which catches two rows with the same
    // name; the lookup below could not tell them apart.
    EXPECT_TRUE(table.emplace(c.name, &c).second) << "twice: " << c.name;
  }
  // Equal sizes, together with finding each wanted name below, rule out a command in the table
  // that is not listed here.
  EXPECT_EQ(table.size(), std::size(want));
  for (const Row& row : want) {
    SCOPED_TRACE(row.name);
    auto it = table.find(row.name);
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->second->runs, row.runs);
    // Vectors compare element by element, so a changed name, a changed kind and a changed order
    // all fail here.
    EXPECT_EQ(it->second->params, row.params);
  }
}

// A row hands texts and JSON values to its function as references into the call's arguments:
// the function sees the very characters the caller sent, not a copy of them.
const char* seen_text = nullptr;
const char* seen_member = nullptr;
// Records where the characters lie, not what they are. The test only compares these addresses
// afterwards and does not read through them.
CommandResult by_reference(const std::string& text, const json& doc) {
  seen_text = text.data();
  // get_ref gives the string stored inside the JSON value. A plain get would make a new string,
  // and its address would prove nothing.
  seen_member = doc.at("big").get_ref<const std::string&>().data();
  return json(nullptr);
}

TEST(Command, ArgumentsReachTheFunctionUncopied) {
  static const std::vector<Command> table = {
      command<by_reference>("ref", Runs::main_thread, arg::text("text"), arg::value("doc")),
  };
  TempDir tmp;
  auto state = setup_app_state(tmp.path());
  // Each text is 65536 characters long, far beyond what a string can hold inside its own object,
  // so a copy would need a buffer at another address.
  json args = {{"text", std::string(1 << 16, 't')}, {"doc", {{"big", std::string(1 << 16, 'd')}}}};
  // The addresses must be taken before the move below, because args is no longer usable for this
  // afterwards.
  const char* text_chars = args["text"].get_ref<const std::string&>().data();
  const char* doc_chars = args["doc"]["big"].get_ref<const std::string&>().data();
  bool answered = false;
  // Moving a JSON value hands over its storage without relocating the strings, so the recorded
  // addresses stay valid for the comparison. Passing args by copy would make both checks fail.
  ASSERT_TRUE(dispatch_command(table, *state, "ref", std::move(args),
                               [&](CommandResult r) { answered = r.ok(); }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(seen_text, text_chars);
  EXPECT_EQ(seen_member, doc_chars);
}

}  // namespace
}  // namespace vt::app
