/*
 * Keeps a folder to one running panel. take turns the folder into a name and tries to hold it;
 * when that fails it knocks, and the holder's answer decides whether to leave or to try again
 * until time runs out.
 */
#include "launcher/process/instance_lock.h"

#include <cstdint>
#include <cstdio>
#include <thread>

#include "launcher/text/ascii.h"
#include "launcher/text/system_text.h"

namespace launcher {

std::string instance_name(const std::filesystem::path& folder) {
  std::string path = path_utf8(folder.lexically_normal());
#ifdef _WIN32
  for (char& c : path) {
    // Windows paths ignore case and take both slashes, so "C:/Panel/" and "c:\panel" must give one
    // name.
    c = ascii_lower(c);
    if (c == '/') c = '\\';
  }
#endif
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  // FNV-1a: short, and the same in every build.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  std::string name = "launcher-panel-";
  // Sixteen hex digits, highest four bits first.
  for (int shift = 60; shift >= 0; shift -= 4) name += hex_digit(static_cast<unsigned>(hash >> shift));
  return name;
}

char InstanceLock::answer(const OnKnock& on_knock) const {
  if (closing_) return kAnswerClosing;
  // Without a callback, a knock counts as shown.
  const bool shown = !on_knock || on_knock();
  // A closing that began meanwhile came after the look: the window it saw
  // goes.
  return shown && !closing_ ? kAnswerShown : kAnswerClosing;
}

std::unique_ptr<InstanceLock> InstanceLock::take(const std::filesystem::path& folder,
                                                 OnKnock on_knock, KnockTimes times) {
  const std::string name = instance_name(folder);
  const auto give_up_at = std::chrono::steady_clock::now() + times.give_up_after;
  for (;;) {
    if (auto lock = instance_lock_platform::try_hold(name, on_knock)) return lock;
    if (instance_lock_platform::knock(name, times.answer_wait) == kAnswerShown) return nullptr;
    // Tested after an attempt, so even a zero limit tries and knocks once.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      std::fprintf(stderr, "launcher: the panel of this folder neither answers nor ends\n");
      return nullptr;
    }
    std::this_thread::sleep_for(times.retry_pause);
  }
}

}  // namespace launcher
