// The real main window with a test harness on the loaded page: each line read from standard
// input is run in the page as the body of an async function, and answered on standard output
// as "OK <json>" or "ERR <text>", one line each. "READY" is printed once the page has loaded.

#include <cstdio>
#include <string>

#include <glib.h>

#include "src/shell/window.h"

namespace {

void print_line(const std::string& line) {
  std::string flat = line;
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fputs((flat + "\n").c_str(), stdout);
  std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* page = static_cast<vt::shell::PageControl*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(line);
    return G_SOURCE_REMOVE;
  }
  if (status == G_IO_STATUS_AGAIN || !line) return G_SOURCE_CONTINUE;
  std::string body(line, length);
  g_free(line);
  page->run_script(
      body, [](vt::Result<std::string> r) { print_line(r ? "OK " + *r : "ERR " + r.error()); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  vt::shell::WindowHooks hooks;
  hooks.page_loaded = [](vt::shell::PageControl& page) {
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &page);
    g_io_channel_unref(in);
    print_line("READY");
  };
  return vt::shell::open_main_window(hooks);
}
