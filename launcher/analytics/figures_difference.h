// What differs between a report or a profile and its reference, for the
// tests and the fuzz target that hold one way of reading against another.
// Rankings may order a run of equal figures differently, and where a list
// is cut inside such a run, which of them made it is not fixed either.
#ifndef LAUNCHER_ANALYTICS_FIGURES_DIFFERENCE_H_
#define LAUNCHER_ANALYTICS_FIGURES_DIFFERENCE_H_

#include <string>

#include "launcher/sqlite_reading/event_database.h"

namespace launcher {

// Empty when `got` holds the figures of `reference`; else the first
// difference, named. The lives' donors are left out: among donors of equal
// sums either may be named.
std::string report_difference(const Json& got, const Json& reference);
std::string profile_difference(const Json& got, const Json& reference);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_FIGURES_DIFFERENCE_H_
