// The window component: native windows that each host a web view, and the
// window loop that runs on the main thread until every window is closed.
// What both platforms do alike lives here, once: the titles of the open
// windows, the guarded call of a closing handler, and the opening of a window
// for another thread through the loop. Each platform's component
// (window_host_gtk.cpp, window_host_win32.cpp) holds only its system calls.
//
// Create, open and run on the main thread; close_all, raise, has_window and
// open_fixed_window may be called from any thread.
#ifndef LAUNCHER_WINDOW_WINDOW_HOST_H_
#define LAUNCHER_WINDOW_WINDOW_HOST_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "launcher/process/child_process.h"
#include "launcher/text/mutex.h"

namespace launcher {

// The web view draws without the GPU: these switches, set in this variable
// before the component starts, reach an embedded browser and the children.
inline constexpr std::string_view WEBVIEW_ARGUMENTS_VARIABLE =
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view WEBVIEW_ARGUMENTS = "--disable-gpu --disable-gpu-compositing";

struct WindowSpec {
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  std::string background;  // "#rrggbb"
  bool resizable = true;
  // Where a component that draws its windows with a browser keeps this
  // window's browser profile: a folder of the work folder.
  std::string profile_dir;
  // Said when the window never shows, after which the program ends with 1;
  // empty: such a window only counts as closed.
  std::string not_found_notice;
  // Runs to its end before the window goes; the close is never refused.
  std::function<void()> on_closing;
};

// What a fixed window opened for another thread (the overlay's) is: no
// minimum, no closing handler, the overlay's profile; and how long that
// thread waits for the window loop to open it.
WindowSpec fixed_window_spec(const std::string& title, const std::string& url, int width,
                             int height);
inline constexpr std::chrono::seconds kFixedWindowWait{5};

class WindowHost {
 public:
  // Loads the component; empty, with `problem` naming what is missing, when
  // it cannot be used (no display, no browser); a component that can show
  // the problem itself does so, captioned `program_title`. Whatever the
  // component keeps (a browser profile) lies in `workdir`.
  static std::unique_ptr<WindowHost> load(const std::filesystem::path& workdir,
                                          const std::string& program_title, std::string& problem);

  virtual ~WindowHost() = default;

  // Opens a window; main thread only.
  virtual void open(const WindowSpec& spec) = 0;

  // Returns once every window is closed: 0, or 1 when a window with a
  // not-found notice never showed.
  virtual int run() = 0;

  // Closes every window through its usual closing path.
  virtual void close_all() = 0;

  // Brings the first window opened (the panel's, never another) to the
  // front, restored if it was minimised, through the window loop; from any
  // thread. True once done, and while that window is still to show; false
  // when it is closing or gone, or when the loop did not come to it within
  // `wait` (it never does after that).
  bool raise(std::chrono::milliseconds wait);

  // Whether a window with this title is open.
  bool has_window(std::string_view title);

  // For a browser started outside the component to show one app window with
  // the given profile: whether that window is still to come or open. By
  // default, while the browser's process runs; a component that knows the
  // browser's windows follows the window itself. Safe from any thread.
  virtual std::function<bool()> watch_browser_window(std::shared_ptr<ChildProcess> browser,
                                                     const std::filesystem::path& profile);

  // Hands the opening of a fixed-size window to the window loop and waits
  // for it there, so the loop itself never waits. A loop that has ended, or
  // one that comes to it after the wait gave up, never opens it: false.
  bool open_fixed_window(const std::string& title, const std::string& url, int width, int height);

 protected:
  // Has `work` run on the window loop's thread, from any thread. Work that
  // the loop never comes to is never run.
  virtual void post_to_loop(std::function<void()> work) = 0;

  // The loop's part of raise, on its thread.
  virtual bool raise_first_window() = 0;

  // The components call these as their windows open and go.
  void note_opened(const std::string& title);
  void note_closed(const std::string& title);

  // Runs a window's closing handler once, then clears it; nothing it throws
  // may unwind through the system's window code.
  static void run_closing(std::function<void()>& on_closing) noexcept;

 private:
  Mutex titles_mutex_;
  std::multiset<std::string> titles_ GUARDED_BY(titles_mutex_);  // of the open windows
};

}  // namespace launcher

#endif  // LAUNCHER_WINDOW_WINDOW_HOST_H_
