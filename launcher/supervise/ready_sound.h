// The sounds that tell the streamer what the children did: the game server
// has started (the system sound "SystemAsterisk", twice), or the server or the
// bot crashed ("SystemHand", once). Each plays on a thread of its own; nothing
// plays outside Windows. They return at once; failures are silent.
#ifndef LAUNCHER_SUPERVISE_READY_SOUND_H_
#define LAUNCHER_SUPERVISE_READY_SOUND_H_

namespace launcher {

void _play_ready_sound();
void _play_alert_sound();

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_READY_SOUND_H_
