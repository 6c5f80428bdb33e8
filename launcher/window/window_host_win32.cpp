#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "launcher/launch/app_browser_launch.h"
#include "launcher/process/child_process.h"
#include "launcher/process/program_search.h"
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

std::string window_title(HWND window) {
  wchar_t text[512];
  const int length = GetWindowTextW(window, text, 512);
  return narrow(std::wstring_view(text, length > 0 ? length : 0));
}

bool is_top_level(HWND window) {
  return IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr;
}

// The browser's visible top-level window: one of the launched process, or,
// once that process has ended (the launch was handed to a running instance),
// any window titled as this app window.
HWND find_app_window(DWORD pid, bool by_title, const std::string& url, const std::string& title) {
  struct Search {
    DWORD pid;
    bool by_title;
    const std::string& url;
    const std::string& title;
    HWND found;
  } search{pid, by_title, url, title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        if (!is_top_level(window)) return TRUE;
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        const bool match = search.by_title
                               ? is_app_window_title(window_title(window), search.url, search.title)
                               : owner == search.pid;
        if (!match) return TRUE;
        search.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Whether the program's standard output leads anywhere (a console, a pipe, a
// file); a program started from the desktop has none.
bool standard_output_leads_somewhere() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN;
}

class AppWindowHost;
AppWindowHost* the_host = nullptr;  // for the session window

// The window component: each window an app-mode window of the browser, each
// watched from the window loop on the main thread.
class AppWindowHost final : public WindowHost {
 public:
  AppWindowHost(fs::path browser, fs::path workdir)
      : browser_(std::move(browser)),
        workdir_(std::move(workdir)),
        wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    create_session_window();
  }

  void open(const WindowSpec& spec) override {
    auto window = std::make_unique<Window>();
    window->spec = spec;
    const AppWindowPage page{spec.url, spec.width, spec.height, workdir_ / utf8_path(spec.profile_dir)};
    try {
      window->browser = ChildProcess::start(app_browser_launch(
          path_utf8(browser_), page, current_environment(), app_window_extra_arguments()));
    } catch (const std::exception& failure) {
      // A window that cannot open counts as closed at the next look.
      std::fprintf(stderr, "launcher: window: %s\n", failure.what());
    }
    note_opened(spec.title);
    windows_.push_back(std::move(window));
  }

  void post_to_loop(std::function<void()> work) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(work));
    }
    SetEvent(wake_.get());
  }

  void run() override {
    while (!windows_.empty()) {
      MsgWaitForMultipleObjects(1, wake_.address(), FALSE, kLookEveryMs, QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      std::deque<std::function<void()>> requests;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests.swap(requests_);
      }
      for (auto& request : requests) request();
      if (close_requested_.exchange(false)) ask_every_window_to_close();
      look();
    }
  }

  // Asks each browser window to close; the loop then sees it gone.
  void close_all() override {
    close_requested_ = true;
    SetEvent(wake_.get());
  }

  // The session ends as soon as this returns: the closing handlers run now.
  void end_session() {
    for (auto& window : windows_) run_closing(window->spec.on_closing);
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
    WindowSpec spec;
    std::shared_ptr<ChildProcess> browser;
    HWND hwnd = nullptr;
    AppWindowWatch watch;
  };

  void ask_every_window_to_close() {
    for (auto& window : windows_) {
      if (window->hwnd && IsWindow(window->hwnd)) {
        PostMessageW(window->hwnd, WM_CLOSE, 0, 0);
      } else if (window->browser) {
        window->browser->terminate();
      }
    }
  }

  // One look at every window: found, titled, or gone.
  void look() {
    const auto now = AppWindowWatch::Clock::now();
    for (auto it = windows_.begin(); it != windows_.end();) {
      Window& window = **it;
      const bool running = window.browser && window.browser->running();
      if (window.hwnd && !(IsWindow(window.hwnd) && is_top_level(window.hwnd))) {
        window.hwnd = nullptr;
      }
      if (!window.hwnd && window.browser) {
        window.hwnd = find_app_window(static_cast<DWORD>(window.browser->pid()), !running,
                                      window.spec.url, window.spec.title);
      }
      // The page has no title of its own: the browser would show the address.
      if (window.hwnd && window_title(window.hwnd) != window.spec.title) {
        SetWindowTextW(window.hwnd, widen(window.spec.title).c_str());
      }
      if (!window.watch.closed(running, window.hwnd != nullptr, now)) {
        ++it;
        continue;
      }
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
  Event wake_;
  std::atomic<bool> close_requested_{false};
  std::vector<std::unique_ptr<Window>> windows_;  // the loop's thread only
  std::mutex mutex_;
  std::deque<std::function<void()>> requests_;  // for the loop; guarded by mutex_
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::load(const fs::path& workdir,
                                             const std::string& program_title,
                                             std::string& problem) {
  const std::string browser = find_app_browser(is_file, registered_app_path);
  if (browser.empty()) {
    problem = "Composant fenetre introuvable: Microsoft Edge ou Google Chrome";
    // Started from the desktop, the program has nowhere to write the notice.
    if (!standard_output_leads_somewhere()) {
      MessageBoxW(nullptr, widen(problem).c_str(), widen(program_title).c_str(),
                  MB_OK | MB_ICONERROR);
    }
    return nullptr;
  }
  auto host = std::make_unique<AppWindowHost>(utf8_path(browser), workdir);
  the_host = host.get();
  return host;
}

}  // namespace launcher
