// Program entry: fixes the work folder, builds the panel and its page, binds
// the control service, then runs the panel window until it closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#ifdef _WIN32
#include <stdlib.h>
#else
#include <csignal>
#endif

#include "launcher/host/constants.h"
#include "launcher/host/executable_path.h"
#include "launcher/host/panel.h"
#include "launcher/host/routes.h"
#include "launcher/http/http_service.h"
#include "launcher/http/port_probe.h"
#include "launcher/launch/app_browser_launch.h"
#include "launcher/launch/live_bot_launch.h"
#include "launcher/page/panel_page.h"
#include "launcher/process/guardian.h"
#include "launcher/process/instance_lock.h"
#include "launcher/process/program_search.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/ready_sound.h"
#include "launcher/text/system_text.h"
#include "launcher/window/window_host.h"

namespace launcher {
namespace {

void set_environment(std::string_view name, std::string_view value) {
#ifdef _WIN32
  _putenv_s(std::string(name).c_str(), std::string(value).c_str());
#else
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
#endif
}

// The panel's own ports in order, then any port the system gives.
std::vector<int> control_port_candidates() {
  std::vector<int> ports;
  for (int port = FIRST_CTRL_PORT; port <= LAST_CTRL_PORT; ++port) ports.push_back(port);
  ports.push_back(0);
  return ports;
}

// How long a knock waits for the window loop to raise the panel window:
// well within the later start's wait for the answer.
constexpr std::chrono::milliseconds kRaiseWait{1000};

[[noreturn]] void end_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads may still run: no static destructor must race them.
  std::_Exit(status);
}

// The program itself in its guardian mode, with the panel's environment.
LaunchSpec guardian_launch(const std::filesystem::path& executable) {
  LaunchSpec spec;
  spec.argv = {path_utf8(executable), std::string(GUARDIAN_ARGUMENT)};
  spec.cwd = executable.parent_path();
  spec.env = current_environment();
  spec.creation_flags = NO_WINDOW;
  spec.pipe_output = false;
  spec.input_socket = true;
  return spec;
}

// What the panel takes from the running system: the window component lives
// as long as the program.
PanelEnvironment panel_environment(const std::filesystem::path& executable, WindowHost& windows,
                                   Guardian& guardian) {
  OverlayWindows overlay_windows{
      [&windows](std::string_view title) { return windows.has_window(title); },
      [&windows](const std::string& title, const std::string& url, int width, int height) {
        return windows.open_fixed_window(title, url, width, height);
      }};
  OverlayPlatform overlay_platform;
  overlay_platform.watch_browser = [&windows](std::shared_ptr<ChildProcess> browser,
                                              const std::filesystem::path& profile) {
    return windows.watch_browser_window(std::move(browser), profile);
  };
  return PanelEnvironment{
      .executable = executable,
      .python = resolve_python(find_command),
      .port_open = _port_open,
      .play_ready_sound = _play_ready_sound,
      .play_alert_sound = _play_alert_sound,
      .windows = std::move(overlay_windows),
      .overlay_platform = std::move(overlay_platform),
      .guardian = &guardian,
  };
}

int run(std::shared_ptr<ChildProcess> first_guardian) {
  // First of all: the window component starts threads that read the
  // environment, and the children inherit the variable with the rest.
  set_environment(WEBVIEW_ARGUMENTS_VARIABLE, WEBVIEW_ARGUMENTS);

  const std::filesystem::path executable = executable_path();
  // One panel per folder: a later start brings the first one's window to
  // the front and ends, having opened and started nothing; one that comes
  // while the first closes waits for it, and takes its place.
  static std::atomic<WindowHost*> shown{nullptr};
  static const std::unique_ptr<InstanceLock> instance =
      InstanceLock::take(executable.parent_path(), [] {
        WindowHost* windows = shown.load();
        // No window component yet: the panel window is still to show.
        return !windows || windows->raise(kRaiseWait);
      });
  if (!instance) end_now(0);

  std::string problem;
  std::unique_ptr<WindowHost> windows =
      WindowHost::load(executable.parent_path(), std::string(PANEL_TITLE), problem);
  if (!windows) {
    std::printf("%s\n", problem.c_str());
    end_now(1);
  }

#ifndef _WIN32
  // A write to an exited child or a closed socket must fail, not end the panel.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  // Everything a request can reach exists before the service is bound.
  static ConsoleLogs logs;
  static Guardian guardian(guardian_launch(executable), first_guardian);
  static Panel panel(logs, panel_environment(executable, *windows, guardian));
  static const std::string page = build_page(panel_page_text());

  std::unique_ptr<HttpService> service = HttpService::bind(control_port_candidates());
  if (!service) {
    std::fprintf(stderr, "%s\n", std::string(NO_PORT_MESSAGE).c_str());
    end_now(1);
  }
  static const RouteContext routes{panel, page};
  static const RequestHandler handler = [](const HttpRequest& request) {
    return answer_request(routes, request);
  };
  std::thread([svc = service.get()] { svc->serve_forever(handler); }).detach();

  shown = windows.get();
  windows->open(WindowSpec{
      .title = std::string(PANEL_TITLE),
      .url = "http://127.0.0.1:" + std::to_string(service->port()),
      .width = PANEL_WIDTH,
      .height = PANEL_HEIGHT,
      .min_width = PANEL_MIN_WIDTH,
      .min_height = PANEL_MIN_HEIGHT,
      .background = std::string(PANEL_BACKGROUND),
      .resizable = true,
      .profile_dir = std::string(PANEL_PROFILE_DIR),
      .not_found_notice = std::string(PANEL_WINDOW_NOT_FOUND),
      .on_closing =
          [] {
            // A start from now on waits for this closing, then takes the
            // folder, also while an overlay window keeps this process.
            instance->closing();
            panel.shutdown();
            instance->release();
          },
  });
  const int status = windows->run();
  service.release();  // still served by its detached thread until the end
  return status;
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == launcher::GUARDIAN_ARGUMENT) {
    launcher::end_now(launcher::serve_as_guardian());
  }
  try {
    std::shared_ptr<launcher::ChildProcess> first_guardian;
#ifndef _WIN32
    // Forked first of all, while the program has one thread: the copy shares
    // its memory with the panel, where a new start of the program would load
    // every library of the window again for itself.
    try {
      first_guardian = launcher::ChildProcess::fork_running(launcher::serve_as_guardian);
    } catch (const std::exception&) {
      // No copy now: the first child starts a guardian as on Windows.
    }
#endif
    launcher::end_now(launcher::run(std::move(first_guardian)));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "launcher: %s\n", failure.what());
    launcher::end_now(1);
  }
}
