#pragma once
// Window mode: one GTK window with a WebKit web view on the embedded pages.
//
// The pages are served from the asset table under veltrane://app/. The bridge script is
// injected at document start into documents of that origin only, and its messages are
// answered only while the view shows such a document; navigation to anything else (another
// scheme, a dropped file, a new window) is refused, so a foreign page never sees the bridge.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::shell {

inline constexpr std::string_view kWindowTitle = "Veltrane — 模拟 / 射频 IC 设计工作台";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr int kWindowMinWidth = 1120;  // logical pixels
inline constexpr int kWindowMinHeight = 700;
// The share of the screen's work area the window takes when it first opens.
inline constexpr double kWindowWorkShare = 0.9;

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The inner size the window opens at on a work area of `work`: about 90 % of it, at least the
// minimum where the screen has room for it, and never larger than the work area itself.
WindowSize first_window_size(WindowSize work);
// The minimum size, shrunk to the work area on a screen smaller than it.
WindowSize min_window_size(WindowSize work);
inline constexpr std::string_view kPageScheme = "veltrane";
inline constexpr std::string_view kPageOrigin = "veltrane://app";
inline constexpr std::string_view kEntryPage = "veltrane://app/index.html";
// Every pixel of every size of the window icon: opaque #D97757.
inline constexpr unsigned kIconRgba = 0xD97757FFu;
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 256};

// What a test harness may do with the loaded page. The product opens the window without one.
class PageControl {
 public:
  virtual ~PageControl() = default;
  // Runs `body` as the body of an async function in the page's own world and answers the JSON
  // text of what it returns ("null" for undefined), or the error text it throws.
  virtual void run_script(const std::string& body,
                          std::function<void(Result<std::string>)> done) = 0;
};

struct WindowHooks {
  // Called once on the main loop when the entry page has first finished loading.
  std::function<void(PageControl&)> page_loaded;
};

// Sets up the state, opens the main window and runs the GTK main loop until the window is
// closed (exit code 0). Without a display: "Veltrane 启动失败: {reason}" on stderr, 101.
int open_main_window(const WindowHooks& hooks = {});

}  // namespace vt::shell
