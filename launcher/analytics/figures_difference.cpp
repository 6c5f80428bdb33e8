/*
 * Compares a report or a profile with a reference and returns a text on the first difference, or
 * "" when they agree. Plain members must be equal, rankings may order equal figures differently,
 * and lives are compared without their `top_donor`. The checks run in a fixed order and stop at
 * the first difference, so a later one shows only when the earlier members agree.
 */
#include "launcher/analytics/figures_difference.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace launcher {

namespace {

std::string member_difference(const Json& got, const Json& reference, const char* member) {
  const Json none;
  // A missing member counts as null and so equals one that is present and null.
  const Json& a = got.contains(member) ? got[member] : none;
  const Json& b = reference.contains(member) ? reference[member] : none;
  if (a == b) return "";
  return std::string(member) + ": " + a.dump() + " instead of " + b.dump();
}

// The same figures under `key` in the same order; within a run of equal
// figures, the same elements, unless the run is cut by the list's `limit`.
std::string ranking_difference(const Json& got, const Json& reference, const char* member,
                               const char* key, std::size_t limit) {
  const Json& a = got.value(member, Json::array());
  const Json& b = reference.value(member, Json::array());
  const std::string different = std::string(member) + ": " + a.dump() + " instead of " + b.dump();
  if (!a.is_array() || !b.is_array() || a.size() != b.size()) return different;
  // Once the figures agree at each index, runs of equal figures have the same bounds in both
  // lists, so the bounds found in `a` serve for `b`.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].value(key, Json()) != b[i].value(key, Json())) return different;
  }
  for (std::size_t start = 0; start < a.size();) {
    std::size_t end = start;
    while (end < a.size() && a[end].value(key, Json()) == a[start].value(key, Json())) ++end;
    // With a limit of 15, a run that reaches the 15th entry may have been cut, and each side may
    // have kept other elements of it. In a list of 14 the last run is compared.
    if (!(end == a.size() && a.size() == limit)) {
      std::vector<std::string> ours, theirs;
      for (std::size_t i = start; i < end; ++i) {
        ours.push_back(a[i].dump());
        theirs.push_back(b[i].dump());
      }
      // Sorting makes the order within the run irrelevant, while duplicates still count.
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      if (ours != theirs) return different;
    }
    start = end;
  }
  return "";
}

std::string lives_difference(const Json& got, const Json& reference) {
  // Copies, because the erasing below must not change the caller's reports.
  Json a = got.value("lives", Json::array());
  Json b = reference.value("lives", Json::array());
  for (Json* lives : {&a, &b}) {
    if (!lives->is_array()) continue;
    for (Json& live : *lives) {
      if (live.is_object()) live.erase("top_donor");
    }
  }
  if (a == b) return "";
  return "lives: " + a.dump() + " instead of " + b.dump();
}

}  // namespace

std::string report_difference(const Json& got, const Json& reference) {
  for (const char* member :
       {"error", "has_db", "totals", "vip", "by_hour", "by_day", "recent", "comments_recent"}) {
    if (std::string d = member_difference(got, reference, member); !d.empty()) return d;
  }
  for (const char* member : {"top_likers", "top_commenters", "top_gifters", "top_gifts"}) {
    if (std::string d = ranking_difference(got, reference, member, "v", 15); !d.empty()) return d;
  }
  if (std::string d = ranking_difference(got, reference, "biggest", "coins", 15); !d.empty())
    return d;
  if (std::string d = ranking_difference(got, reference, "items", "avg_win", 40); !d.empty())
    return d;
  return lives_difference(got, reference);
}

std::string profile_difference(const Json& got, const Json& reference) {
  for (const char* member : {"error", "name", "found", "summary", "recent", "days", "vip_coins",
                             "lives_attended", "last_lives"}) {
    if (std::string d = member_difference(got, reference, member); !d.empty()) return d;
  }
  return ranking_difference(got, reference, "gifts", "coins", 20);
}

}  // namespace launcher
