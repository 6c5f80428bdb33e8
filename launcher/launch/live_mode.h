// The panel's mode: which game server folder and world, which LIVE_MODE for
// the live bot, and whether the overlay opens by itself.
#ifndef LAUNCHER_LAUNCH_LIVE_MODE_H_
#define LAUNCHER_LAUNCH_LIVE_MODE_H_

#include <string_view>

namespace launcher {

enum class LiveMode { objectif, survie };

inline std::string_view to_text(LiveMode mode) {
  return mode == LiveMode::survie ? "survie" : "objectif";
}

}  // namespace launcher

#endif  // LAUNCHER_LAUNCH_LIVE_MODE_H_
