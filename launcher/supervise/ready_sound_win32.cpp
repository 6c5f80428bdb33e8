#include <windows.h>
#include <mmsystem.h>

#include <thread>

#include "launcher/supervise/ready_sound.h"

namespace launcher {

namespace {

void play_system_sound(const wchar_t* alias, int times) {
  try {
    std::thread([alias, times] {
      for (int play = 0; play < times; ++play) {
        // SND_SYNC: the next play starts once the one before has finished.
        if (!PlaySoundW(alias, nullptr, SND_ALIAS | SND_SYNC | SND_NODEFAULT)) return;
      }
    }).detach();
  } catch (...) {
    // No thread, no sound: never a failure of the reader that asked for it.
  }
}

}  // namespace

void _play_ready_sound() { play_system_sound(L"SystemAsterisk", 2); }

void _play_alert_sound() { play_system_sound(L"SystemHand", 1); }

}  // namespace launcher
