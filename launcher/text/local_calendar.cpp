/*
 * Converts into a stack std::tm, so concurrent calls share no static buffer.
 */
#include "launcher/text/local_calendar.h"

namespace launcher {

std::tm local_calendar(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  return local;
}

}  // namespace launcher
