#include <windows.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "launcher/launch/app_browser_launch.h"
#include "launcher/process/child_process.h"
#include "launcher/process/program_search.h"
#include "launcher/text/mutex.h"
#include "launcher/text/system_text.h"
#include "launcher/window/app_window.h"
#include "launcher/window/window_host.h"

namespace launcher {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often the loop looks at the browser windows when nothing wakes it.
constexpr DWORD kLookEveryMs = 100;

// The program that the registry's App Paths entry names for `exe`, the
// user's entry before the machine's.
std::optional<fs::path> registered_app_path(std::string_view exe) {
  const std::wstring key =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(exe);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::wstring text = value;
    if (text.size() > 1 && text.front() == L'"' && text.back() == L'"') {
      text = text.substr(1, text.size() - 2);
    }
    if (is_file(text)) return fs::path(text);
  }
  return std::nullopt;
}

std::wstring window_text(HWND window) {
  wchar_t text[512];
  const int length = GetWindowTextW(window, text, 512);
  return std::wstring(text, length > 0 ? length : 0);
}

std::string window_class(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, 256);
  return narrow(std::wstring_view(name, length > 0 ? length : 0));
}

DWORD window_process(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

bool is_top_level(HWND window) {
  return IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr;
}

// The process that serves a browser profile: the owner of the hidden
// message-only window titled with the profile's folder. 0 when none does.
DWORD profile_process(const std::wstring& profile) {
  const HWND holder =
      FindWindowExW(HWND_MESSAGE, nullptr, widen(BROWSER_PROFILE_WINDOW_CLASS).c_str(),
                    profile.c_str());
  return holder ? window_process(holder) : 0;
}

// The visible, unowned browser windows of the process.
std::vector<HWND> browser_windows(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        if (is_top_level(window) && window_process(window) == search.process &&
            is_browser_window_class(window_class(window))) {
          search.found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// One app window of the browser, identified by its profile: the window that
// the process serving the profile shows. Once a window is kept, that window
// alone is followed, whatever else the browser opens.
class BrowserWindow {
 public:
  explicit BrowserWindow(fs::path profile) : profile_(profile.wstring()) {}

  struct Seen {
    bool profile_held = false;
    bool window_present = false;
  };

  // `keep`: a window that shows now is the one to follow (after a launch;
  // before it, a window of the profile is someone else's).
  Seen look(bool keep) {
    const DWORD holder = profile_process(profile_);
    if (kept_) {
      const bool present = IsWindow(kept_) && IsWindowVisible(kept_) &&
                           window_process(kept_) == kept_process_;
      if (!present) gone_ = true;
      return {holder != 0, present};
    }
    if (gone_ || holder == 0) return {holder != 0, false};
    HWND found = nullptr;
    for (const HWND window : browser_windows(holder)) {
      if (std::find(set_aside_.begin(), set_aside_.end(), window) == set_aside_.end()) {
        found = window;
        break;
      }
    }
    if (found && keep) {
      kept_ = found;
      kept_process_ = holder;
    }
    return {true, found != nullptr};
  }

  // Before a launch: the windows the profile's process shows now are not
  // the one the launch brings.
  void set_aside_current() {
    if (const DWORD holder = profile_process(profile_)) set_aside_ = browser_windows(holder);
  }

  // The window followed, while it is there.
  HWND window() const { return gone_ ? nullptr : kept_; }
  // The window followed was seen gone.
  bool gone() const { return gone_; }
  DWORD process() const { return kept_process_; }

 private:
  const std::wstring profile_;
  std::vector<HWND> set_aside_;
  HWND kept_ = nullptr;
  DWORD kept_process_ = 0;
  bool gone_ = false;
};

// Whether the program's standard output leads anywhere (a console, a pipe, a
// file); a program started from the desktop has none.
bool standard_output_leads_somewhere() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN;
}

// Says a notice where the user can see it: on standard output when it leads
// somewhere, else in a message box.
void tell(const std::string& notice, const std::string& caption) {
  if (standard_output_leads_somewhere()) {
    std::printf("%s\n", notice.c_str());
    std::fflush(stdout);
  } else {
    MessageBoxW(nullptr, widen(notice).c_str(), widen(caption).c_str(), MB_OK | MB_ICONERROR);
  }
}

// The work area of the primary monitor in pixels, and its DPI: the program
// is per-monitor DPI aware (its manifest says so), so these are the
// monitor's own.
std::pair<WindowSize, unsigned> primary_work_area() {
  const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return {{}, 0};
  UINT dpi_x = 0, dpi_y = 0;
  if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) != S_OK) dpi_x = 0;
  return {{info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top}, dpi_x};
}

// How long a re-titling may wait for the browser before it is left for the
// next look.
constexpr UINT kRetitleWaitMs = 200;

class AppWindowHost;
AppWindowHost* the_host = nullptr;  // for the session window and the title hook

// The window component: each window an app-mode window of the browser, each
// watched from the window loop on the main thread.
class AppWindowHost final : public WindowHost {
 public:
  AppWindowHost(fs::path browser, fs::path workdir, std::string program_title)
      : browser_(std::move(browser)),
        workdir_(std::move(workdir)),
        program_title_(std::move(program_title)),
        wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    create_session_window();
  }

  ~AppWindowHost() override {
    for (auto& window : windows_) unhook(*window);
  }

  // The browser starts at the window loop's next look, once the profile is
  // free.
  void open(const WindowSpec& spec) override {
    auto window = std::make_unique<Window>(spec, workdir_ / utf8_path(spec.profile_dir));
    if (!opened_any_) first_ = window.get();
    opened_any_ = true;
    note_opened(spec.title);
    windows_.push_back(std::move(window));
    SetEvent(wake_.get());
  }

  int run() override {
    while (!windows_.empty()) {
      MsgWaitForMultipleObjects(1, wake_.address(), FALSE, kLookEveryMs, QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      std::deque<std::function<void()>> requests;
      {
        MutexLock lock(mutex_);
        requests.swap(requests_);
      }
      for (auto& request : requests) request();
      if (close_requested_.exchange(false)) ask_every_window_to_close();
      look();
    }
    return exit_status_;
  }

  // Asks each browser window to close; the loop then sees it gone.
  void close_all() override {
    close_requested_ = true;
    SetEvent(wake_.get());
  }

  std::function<bool()> watch_browser_window(std::shared_ptr<ChildProcess> browser,
                                             const fs::path& profile) override {
    struct Watched {
      Watched(std::shared_ptr<ChildProcess> process, BrowserWindow found)
          : browser(std::move(process)), window(std::move(found)) {
        watch.launched();
      }
      const std::shared_ptr<ChildProcess> browser;
      Mutex mutex;  // the checks may come from several threads
      BrowserWindow window GUARDED_BY(mutex);
      AppWindowWatch watch GUARDED_BY(mutex){1};
    };
    auto watched = std::make_shared<Watched>(std::move(browser), BrowserWindow(profile));
    return [watched] {
      MutexLock lock(watched->mutex);
      const BrowserWindow::Seen seen = watched->window.look(/*keep=*/true);
      watched->watch.next({watched->browser && watched->browser->running(), seen.profile_held,
                           seen.window_present, AppWindowWatch::Clock::now()});
      return watched->watch.live();
    };
  }

  // The session ends as soon as this returns: the closing handlers run now.
  void end_session() {
    first_ = nullptr;
    for (auto& window : windows_) run_closing(window->spec.on_closing);
  }

  // The browser changed a window's title: the panel's own goes back at once.
  void title_changed(HWND changed) {
    for (auto& window : windows_) {
      if (window->found.window() == changed) keep_title(*window);
    }
  }

 protected:
  void post_to_loop(std::function<void()> work) override {
    {
      MutexLock lock(mutex_);
      requests_.push_back(std::move(work));
    }
    SetEvent(wake_.get());
  }

  // The knocking start allowed it to take the foreground. A window seen gone
  // is closing: the next look runs its closing.
  bool raise_first_window() override {
    if (!first_) return !opened_any_;
    if (first_->found.gone()) return false;
    const HWND hwnd = first_->found.window();
    if (!hwnd) return true;  // still to show
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd)) return false;
    if (IsIconic(hwnd)) ShowWindowAsync(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
    return true;
  }

 private:
  class Event {
   public:
    explicit Event(HANDLE handle) : handle_(handle) {}
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }
    const HANDLE* address() const { return &handle_; }

   private:
    HANDLE handle_;
  };

  struct Window {
    Window(const WindowSpec& window_spec, fs::path profile_folder)
        : spec(window_spec), profile(std::move(profile_folder)), found(profile) {}
    WindowSpec spec;
    fs::path profile;
    BrowserWindow found;
    std::shared_ptr<ChildProcess> browser;  // the last launch
    AppWindowWatch watch;
    HWINEVENTHOOK title_hook = nullptr;
  };

  void launch(Window& window) {
    const auto [work_area, dpi] = primary_work_area();
    const WindowSize size =
        fit_to_work_area({window.spec.width, window.spec.height}, work_area, dpi);
    const AppWindowPage page{window.spec.url, size.width, size.height, window.profile};
    window.found.set_aside_current();
    try {
      window.browser = ChildProcess::start(app_browser_launch(
          path_utf8(browser_), page, current_environment(), app_window_extra_arguments()));
    } catch (const std::exception& failure) {
      // A launch that fails counts as one that went nowhere.
      std::fprintf(stderr, "launcher: window: %s\n", failure.what());
      window.browser = nullptr;
    }
  }

  // Re-titles a window whose title is not the panel's; never waits long for
  // a browser that does not answer.
  void keep_title(Window& window) {
    const HWND hwnd = window.found.window();
    if (!hwnd) return;
    const std::wstring title = widen(window.spec.title);
    if (window_text(hwnd) == title || IsHungAppWindow(hwnd)) return;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title.c_str()),
                        SMTO_ABORTIFHUNG | SMTO_NORMAL, kRetitleWaitMs, &result);
  }

  // Hears the browser's title changes as they happen, out of its process.
  void hook_title(Window& window) {
    window.title_hook = SetWinEventHook(
        EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
        [](HWINEVENTHOOK, DWORD, HWND changed, LONG object, LONG, DWORD, DWORD) {
          if (object == OBJID_WINDOW && the_host) the_host->title_changed(changed);
        },
        window.found.process(), 0, WINEVENT_OUTOFCONTEXT);
  }

  static void unhook(Window& window) {
    if (window.title_hook) UnhookWinEvent(window.title_hook);
    window.title_hook = nullptr;
  }

  void ask_every_window_to_close() {
    for (auto& window : windows_) {
      if (const HWND hwnd = window->found.window()) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
      } else if (window->browser) {
        window->browser->terminate();
      }
    }
  }

  // One look at every window: launched, found, titled, or gone.
  void look() {
    const auto now = AppWindowWatch::Clock::now();
    for (auto it = windows_.begin(); it != windows_.end();) {
      Window& window = **it;
      const bool had_window = window.found.window() != nullptr;
      const BrowserWindow::Seen seen = window.found.look(/*keep=*/window.browser != nullptr);
      if (!had_window && window.found.window()) hook_title(window);
      keep_title(window);
      const AppWindowWatch::Step step =
          window.watch.next({window.browser && window.browser->running(), seen.profile_held,
                             seen.window_present, now});
      if (step == AppWindowWatch::Step::launch) launch(window);
      if (step != AppWindowWatch::Step::closed && step != AppWindowWatch::Step::failed) {
        ++it;
        continue;
      }
      if (step == AppWindowWatch::Step::failed && !window.spec.not_found_notice.empty()) {
        tell(window.spec.not_found_notice, program_title_);
        exit_status_ = 1;
      }
      unhook(window);
      if (first_ == &window) first_ = nullptr;
      run_closing(window.spec.on_closing);
      note_closed(window.spec.title);
      it = windows_.erase(it);
    }
  }

  // A hidden top-level window: the only way a program without windows of its
  // own hears that the user's session ends. (A GUI program has no console,
  // so no Ctrl+C ever reaches it.)
  void create_session_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
      if (message == WM_QUERYENDSESSION) return TRUE;
      if (message == WM_ENDSESSION && w && the_host) the_host->end_session();
      return DefWindowProcW(window, message, w, l);
    };
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"LauncherSessionWatch";
    RegisterClassW(&window_class);
    CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                    window_class.hInstance, nullptr);
  }

  const fs::path browser_;
  const fs::path workdir_;
  const std::string program_title_;
  Event wake_;
  std::atomic<bool> close_requested_{false};
  int exit_status_ = 0;                            // the loop's thread only
  std::vector<std::unique_ptr<Window>> windows_;  // the loop's thread only
  // The first window opened, the panel's, until its closing begins.
  Window* first_ = nullptr;  // the loop's thread only
  bool opened_any_ = false;  // the loop's thread only
  Mutex mutex_;
  std::deque<std::function<void()>> requests_ GUARDED_BY(mutex_);  // for the loop
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::load(const fs::path& workdir,
                                             const std::string& program_title,
                                             std::string& problem) {
  const std::string browser = find_app_browser(
      is_file, registered_app_path,
      utf8_path(environment_value(current_environment(), "LOCALAPPDATA").value_or("")));
  if (browser.empty()) {
    problem = "Composant fenetre introuvable: Microsoft Edge ou Google Chrome";
    // Started from the desktop, the program has nowhere to write the notice.
    if (!standard_output_leads_somewhere()) {
      MessageBoxW(nullptr, widen(problem).c_str(), widen(program_title).c_str(),
                  MB_OK | MB_ICONERROR);
    }
    return nullptr;
  }
  auto host = std::make_unique<AppWindowHost>(utf8_path(browser), workdir, program_title);
  the_host = host.get();
  return host;
}

}  // namespace launcher
