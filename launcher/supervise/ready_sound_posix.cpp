#include "launcher/supervise/ready_sound.h"

namespace launcher {

// No system sound facility is used outside Windows.
void _play_ready_sound() {}

}  // namespace launcher
