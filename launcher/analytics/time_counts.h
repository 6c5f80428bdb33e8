// The rows of `events` counted by hour of the day and by date, as
// `GROUP BY hour ORDER BY hour` and `GROUP BY date ORDER BY date DESC LIMIT
// 14` list them: the report's activity, and a viewer's days.
//
// Plain values: each belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_TIME_COUNTS_H_
#define LAUNCHER_ANALYTICS_TIME_COUNTS_H_

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/analytics/pass_values.h"

namespace launcher::single_pass {

class HourCounts {
 public:
  // Throws CannotVouch for an hour that is neither whole nor null.
  template <typename Row>
  void add(const Row& row, int column) {
    switch (row.type(column)) {
      case SQLITE_INTEGER: {
        const std::int64_t hour = row.integer(column);
        if (hour >= 0 && hour < 24) {
          ++day_hours_[static_cast<std::size_t>(hour)];
        } else {
          ++other_hours_[hour];
        }
        break;
      }
      case SQLITE_NULL:
        ++other_hours_[std::nullopt];
        break;
      default:
        throw CannotVouch{};
    }
  }

  void merge(const HourCounts& part) {
    for (std::size_t hour = 0; hour < day_hours_.size(); ++hour)
      day_hours_[hour] += part.day_hours_[hour];
    for (const auto& [hour, count] : part.other_hours_) other_hours_[hour] += count;
  }

  // [{"h", "v"}...], null first.
  Json json() const {
    std::map<std::optional<std::int64_t>, std::int64_t> hours = other_hours_;
    for (std::size_t hour = 0; hour < day_hours_.size(); ++hour) {
      if (day_hours_[hour] > 0) hours[static_cast<std::int64_t>(hour)] = day_hours_[hour];
    }
    Json list = Json::array();
    for (const auto& [hour, count] : hours) {
      list.push_back({{"h", hour ? Json(*hour) : Json(nullptr)}, {"v", count}});
    }
    return list;
  }

 private:
  // The hours of a day apart from the rest, counted without a lookup.
  std::array<std::int64_t, 24> day_hours_{};
  std::map<std::optional<std::int64_t>, std::int64_t> other_hours_;  // nullopt sorts first
};

class DayCounts {
 public:
  static constexpr std::size_t kListed = 14;

  DayCounts() = default;
  // The count of the current day is held by address, into this one's map.
  DayCounts(const DayCounts&) = delete;
  DayCounts& operator=(const DayCounts&) = delete;
  DayCounts(DayCounts&&) = default;
  DayCounts& operator=(DayCounts&&) = default;

  // Throws CannotVouch for a date that is neither text nor null.
  template <typename Row>
  void add(const Row& row, int column) {
    switch (row.type(column)) {
      case SQLITE_TEXT: {
        // Rows of one day follow each other: its count is looked up on a
        // change only.
        const std::string_view day = row.text(column);
        if (current_count_ == nullptr || day != current_day_) {
          current_day_ = day;
          current_count_ = &days_[current_day_];
        }
        ++*current_count_;
        break;
      }
      case SQLITE_NULL:
        ++null_days_;
        break;
      default:
        throw CannotVouch{};
    }
  }

  void merge(const DayCounts& part) {
    for (const auto& [day, count] : part.days_) days_[day] += count;
    null_days_ += part.null_days_;
  }

  // How many dates, not counting null.
  std::int64_t distinct() const { return static_cast<std::int64_t>(days_.size()); }

  // The latest kListed as [{"d", "v"}...], null after every date.
  Json json() const {
    Json list = Json::array();
    for (auto day = days_.rbegin(); day != days_.rend() && list.size() < kListed; ++day) {
      list.push_back({{"d", text_value(day->first, "date")}, {"v", day->second}});
    }
    if (null_days_ > 0 && list.size() < kListed)
      list.push_back({{"d", nullptr}, {"v", null_days_}});
    return list;
  }

 private:
  std::map<std::string, std::int64_t, std::less<>> days_;
  std::int64_t null_days_ = 0;
  std::string current_day_;
  std::int64_t* current_count_ = nullptr;
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_TIME_COUNTS_H_
