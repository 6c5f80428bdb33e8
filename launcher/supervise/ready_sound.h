// The sound that tells the streamer the game server has started: the system
// sound "SystemAsterisk", twice, on a thread of its own. Nothing plays outside
// Windows. Returns at once; failures are silent.
#ifndef LAUNCHER_SUPERVISE_READY_SOUND_H_
#define LAUNCHER_SUPERVISE_READY_SOUND_H_

namespace launcher {

void _play_ready_sound();

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_READY_SOUND_H_
