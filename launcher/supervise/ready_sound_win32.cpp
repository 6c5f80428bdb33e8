#include <windows.h>
#include <mmsystem.h>

#include <thread>

#include "launcher/supervise/ready_sound.h"

namespace launcher {

void _play_ready_sound() {
  try {
    std::thread([] {
      for (int play = 0; play < 2; ++play) {
        // SND_SYNC: the second play starts once the first has finished.
        if (!PlaySoundW(L"SystemAsterisk", nullptr, SND_ALIAS | SND_SYNC | SND_NODEFAULT)) return;
      }
    }).detach();
  } catch (...) {
    // No thread, no sound: never a failure of the reader that asked for it.
  }
}

}  // namespace launcher
