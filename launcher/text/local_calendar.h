// The machine's local calendar date and time of a moment, as the C library
// tells it on each system (localtime_r is not on Windows, localtime_s takes
// its arguments the other way round elsewhere).
//
// A plain function; any thread.
#ifndef LAUNCHER_TEXT_LOCAL_CALENDAR_H_
#define LAUNCHER_TEXT_LOCAL_CALENDAR_H_

#include <ctime>

namespace launcher {

std::tm local_calendar(std::time_t when);

}  // namespace launcher

#endif  // LAUNCHER_TEXT_LOCAL_CALENDAR_H_
