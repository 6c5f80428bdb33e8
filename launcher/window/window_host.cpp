/*
 * Holds the part of the window component that does not depend on the platform. Requests from other
 * threads are posted to the window loop and waited for through a LoopHandoff, while the open
 * titles sit behind a mutex so that has_window can answer without the loop.
 */
#include "launcher/window/window_host.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "launcher/launch/app_browser_launch.h"
#include "launcher/window/loop_handoff.h"

namespace launcher {

WindowSpec fixed_window_spec(const std::string& title, const std::string& url, int width,
                             int height) {
  return WindowSpec{.title = title,
                    .url = url,
                    .width = width,
                    .height = height,
                    .background = "#000000",
                    .resizable = false,
                    .profile_dir = std::string(OVERLAY_PROFILE_DIR),
                    .not_found_notice = {},
                    .on_closing = nullptr};
}

bool WindowHost::has_window(std::string_view title) {
  MutexLock lock(titles_mutex_);
  return titles_.find(std::string(title)) != titles_.end();
}

bool WindowHost::open_fixed_window(const std::string& title, const std::string& url, int width,
                                   int height) {
  // Shared with the posted work, which may still be queued after this call has given up and
  // returned.
  auto handoff = std::make_shared<LoopHandoff>();
  post_to_loop([this, handoff, spec = fixed_window_spec(title, url, width, height)] {
    handoff->run([&] { open(spec); });
  });
  return handoff->wait(kFixedWindowWait);
}

bool WindowHost::raise(std::chrono::milliseconds wait) {
  auto handoff = std::make_shared<LoopHandoff>();
  auto raised = std::make_shared<std::atomic<bool>>(false);
  post_to_loop([this, handoff, raised] { handoff->run([&] { *raised = raise_first_window(); }); });
  // The result is read only after a successful wait, when the loop has finished writing it.
  return handoff->wait(wait) && *raised;
}

std::function<bool()> WindowHost::watch_browser_window(std::shared_ptr<ChildProcess> browser,
                                                       const std::filesystem::path&) {
  return [browser = std::move(browser)] { return browser && browser->running(); };
}

void WindowHost::note_opened(const std::string& title) {
  MutexLock lock(titles_mutex_);
  titles_.insert(title);
}

void WindowHost::note_closed(const std::string& title) {
  MutexLock lock(titles_mutex_);
  // Erases one entry by iterator: erasing by value would also drop other open windows with the
  // same title.
  if (auto it = titles_.find(title); it != titles_.end()) titles_.erase(it);
}

void WindowHost::run_closing(std::function<void()>& on_closing) noexcept {
  if (!on_closing) return;
  // Moved out and cleared before the call, so a second close arriving while the handler runs finds
  // nothing to run.
  auto closing = std::move(on_closing);
  on_closing = nullptr;
  try {
    closing();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "launcher: closing: %s\n", failure.what());
  }
}

}  // namespace launcher
