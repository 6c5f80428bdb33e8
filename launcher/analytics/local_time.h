// The bot's times ("YYYY-MM-DD HH:MM:SS", the machine's local time) as
// seconds on one scale, to subtract them: the seconds of that calendar date
// and time counted from 1970-01-01 00:00:00, with no time zone. A live that
// spans midnight, or the end of a month or a year, keeps its length.
//
// Plain functions.
#ifndef LAUNCHER_ANALYTICS_LOCAL_TIME_H_
#define LAUNCHER_ANALYTICS_LOCAL_TIME_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher {

// Empty when `text` is not of that layout or names no real date and time.
std::optional<std::int64_t> local_seconds(std::string_view text);

// The time of the machine's clock now, on the same scale.
std::int64_t local_seconds_now();

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_LOCAL_TIME_H_
