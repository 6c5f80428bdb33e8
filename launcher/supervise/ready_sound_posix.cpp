#include "launcher/supervise/ready_sound.h"

namespace launcher {

// No system sound facility is used outside Windows.
void _play_ready_sound() {}
void _play_alert_sound() {}

}  // namespace launcher
