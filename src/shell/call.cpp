#include "src/shell/call.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "base/cpu.h"
#include "base/files.h"
#include "base/json.h"
#include "src/app/dispatcher.h"
#include "src/shell/modes.h"
#include "src/store/folder_lock.h"

namespace vt::shell {

namespace {

constexpr const char* kUsage = "usage: veltrane call NAME [JSON | @FILE | -]";

bool is_command(std::string_view name) {
  for (const auto& c : app::command_table()) {
    if (c.name == name) return true;
  }
  return false;
}

// From this size on, an argument file (a large layout) is read into memory of its own rather
// than into a string: the JSON reader then gives back its pages as it decodes them, so the text
// is not held whole beside what is decoded from it.
constexpr std::size_t kGivenBytes = std::size_t{16} << 20;
// Each thread that fills the memory reads at least this much of the file.
constexpr std::size_t kSliceBytes = std::size_t{8} << 20;

// A regular file of at least kGivenBytes read into private anonymous memory (which, unlike a
// mapping of the file, cannot fault when the file is cut short while it is read); empty for any
// other file (or any failure), which is then read as before, with its errors. A file that
// shrinks while it is read gives the text it had up to where it was found to end.
class GivenFile {
 public:
  explicit GivenFile(const std::string& path) {
    // Looked at before it is opened: opening a FIFO would wait for, and then lose, its writer.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        static_cast<std::size_t>(named.st_size) < kGivenBytes) {
      return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) < kGivenBytes) {
      return;
    }
    capacity_ = static_cast<std::size_t>(st.st_size);
    void* at =
        ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
      capacity_ = 0;
      return;
    }
    base_ = static_cast<char*>(at);
    const std::size_t size = fill();
    text_ = {base_, size};
    json::set_given_text(text_, [this](std::size_t from, std::size_t size) { refill(from, size); });
  }
  ~GivenFile() {
    if (!text_.empty()) json::set_given_text({}, nullptr);
    if (base_) ::munmap(base_, capacity_);
    if (fd_ >= 0) ::close(fd_);
  }
  GivenFile(const GivenFile&) = delete;
  GivenFile& operator=(const GivenFile&) = delete;
  std::string_view text() const { return text_; }

 private:
  int fd_ = -1;
  char* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::string_view text_;

  // Reads [from, to) of the file into place; answers the bytes read, fewer where the file ends
  // (or cannot be read) first.
  std::size_t read_range(std::size_t from, std::size_t to) const {
    std::size_t at = from;
    while (at < to) {
      const ssize_t got = ::pread(fd_, base_ + at, to - at, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
    }
    return at - from;
  }

  // Fills the memory from the file in slices, on several threads for a large file; answers the
  // length of the text: up to the first slice found short.
  std::size_t fill() const {
    const std::size_t slices =
        std::max<std::size_t>(1, std::min<std::size_t>(vt::usable_cpus(), capacity_ / kSliceBytes));
    std::vector<std::size_t> got(slices, 0);
    auto slice = [&](std::size_t k) {
      got[k] = read_range(capacity_ * k / slices, capacity_ * (k + 1) / slices);
    };
    vt::run_parts(slices, slice);
    std::size_t size = 0;
    for (std::size_t k = 0; k < slices; ++k) {
      size += got[k];
      if (got[k] < capacity_ * (k + 1) / slices - capacity_ * k / slices) break;
    }
    return size;
  }

  // [from, from + size) of the text again, for a read after its pages were given back; what the
  // file no longer holds reads as zeros, which the reader then refuses.
  void refill(std::size_t from, std::size_t size) const {
    const std::size_t got = read_range(from, from + size);
    std::memset(base_ + from + got, 0, size - got);
  }
};

// The argument text: none means {}, "-" standard input, "@FILE" that file, else the text itself.
Result<std::string> argument_text(const std::vector<std::string>& args, std::istream& in) {
  if (args.size() < 2) return std::string("{}");
  const std::string& given = args[1];
  if (given == "-") {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!given.empty() && given[0] == '@') {
    auto bytes = files::read_file(given.substr(1));
    if (!bytes) return Err(ErrKind::call_file_unreadable, {given.substr(1), bytes.error()});
    return bytes;
  }
  return given;
}

// The arguments were written on the command line itself, not read from a file or the input.
bool given_on_command_line(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] != "-" && !(args[1].starts_with("@"));
}

}  // namespace

int call_command(state::AppState& state, const std::vector<std::string>& args, std::istream& in,
                 std::ostream& out, std::ostream& err) {
  if (args.empty() || args.size() > 2) {
    err << kUsage << "\n";
    return 2;
  }
  const std::string& name = args[0];
  if (!is_command(name)) {
    err << "Command " << name << " not found\n";
    return 1;
  }
  // A secret's text is wiped once read, so it is read as a string, which is.
  std::optional<GivenFile> given_file;
  if (!app::carries_secret(name) && args.size() == 2 && args[1].starts_with("@")) {
    given_file.emplace(args[1].substr(1));
  }
  const bool from_file = given_file && !given_file->text().empty();
  auto text = from_file ? Result<std::string>(std::string()) : argument_text(args, in);
  if (!text) {
    err << text.error() << "\n";
    return 1;
  }
  // A command's documents stay text (checked, not built), which it decodes in one pass; the
  // text outlives the call, which is answered before this returns.
  const std::string_view given = from_file ? given_file->text() : *text;
  auto parsed = json::parse_keeping_text(given, app::document_keys(name));
  if (app::carries_secret(name)) {
    // The text is read: no copy of a password outlives the parse.
    if (text->capacity() > 0) explicit_bzero(text->data(), text->capacity());
    if (given_on_command_line(args)) {
      err << "警告: 命令行上的密码可被本机其他用户看到（/proc/PID/cmdline），请改用 veltrane call "
          << name << " - 从标准输入读取参数\n";
    }
  }
  if (!parsed) {
    err << "arguments are not JSON: " << parsed.error() << "\n";
    return 1;
  }

  // Task commands answer from a worker; either way the answer arrives exactly once. A large
  // verbatim answer goes to `out` as it is produced (json::VerbatimSink).
  // A long call's progress goes to `err` as it happens, one line a step, so a script can follow.
  std::mutex err_mutex;
  state.jobs.sink = [&err, &err_mutex](std::string_view, std::size_t done, std::size_t total) {
    std::lock_guard<std::mutex> lock(err_mutex);
    err << "已完成 " << done << " / " << total << " 个工况\n" << std::flush;
  };
  json::VerbatimSink sink(out);
  std::promise<state::CommandResult> answered;
  auto result = answered.get_future();
  app::dispatch_command(state, name, std::move(parsed->value), std::move(parsed->texts),
                        [&answered](state::CommandResult r) { answered.set_value(std::move(r)); });
  state::CommandResult r = result.get();
  state.jobs.sink = nullptr;
  if (!r) {
    err << r.error() << "\n";
    return 1;
  }
  if (sink.written()) {
    out << "\n";  // the answer itself is already out
  } else if (json::is_verbatim(*r)) {
    out << json::verbatim_text(*r) << "\n";  // written as it stands, not copied again
  } else {
    out << app::answer_text(*r) << "\n";
  }
  return 0;
}

int run_call(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::cerr << kUsage << "\n";
    return 2;
  }
  // The folder is loaded only once it is ours, and saved before it is let go: the state (and
  // the workers of task commands) goes before the lock.
  const auto data_dir = app::resolve_data_dir();
  auto lock = store::DataFolderLock::acquire(data_dir, store::DataFolderLock::Hold::run);
  if (!lock) {
    std::cerr << lock.error() << "\n";
    return 1;
  }
  auto state = app::setup_app_state(data_dir);
  const int code = call_command(*state, args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return code;
}

}  // namespace vt::shell
