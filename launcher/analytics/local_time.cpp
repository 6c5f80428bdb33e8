/*
 * Turns a calendar date and time into a plain count of seconds, either from text or from the
 * clock. Both ways end in seconds_of(), which applies no time zone, so their results can be
 * subtracted from each other.
 */
#include "launcher/analytics/local_time.h"

#include <chrono>
#include <ctime>

#include "launcher/text/local_calendar.h"

namespace launcher {

namespace {

std::int64_t seconds_of(int year, int month, int day, int hour, int minute, int second) {
  const std::chrono::sys_days date =
      std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
      std::chrono::day{static_cast<unsigned>(day)};
  // Widened before the multiplication, as days times 86400 outgrows a 32-bit int in 2038.
  // 1970-01-02 00:00:01 gives 86401.
  return static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400 + hour * 3600 +
         minute * 60 + second;
}

}  // namespace

std::optional<std::int64_t> local_seconds(std::string_view text) {
  // The length is tested first, so the fixed positions read here and by number() exist.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      // Signs and spaces fail too; -1 then falls to the range checks below.
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects 2025-02-30 and accepts 2024-02-29. The tests below 1 catch a -1 that the unsigned
  // cast has disguised.
  if (month < 1 || day < 1 || !date.ok()) return std::nullopt;
  return seconds_of(year, month, day, hour, minute, second);
}

std::int64_t local_seconds_now() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = local_calendar(now);
  // tm counts years from 1900 and months from 0: 125 and 3 mean April 2025.
  return seconds_of(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec);
}

}  // namespace launcher
