/*
 * Runs profile() on databases and settings files written into temporary folders and compares the
 * result with a full expected profile. expected_profile() builds that from the initial members
 * plus the changes a case names, so a case also checks that the members it leaves out stayed
 * untouched. Apart from the blank name, the cases run once per entry of kMethods, holding the
 * single pass and the reference statements to the same answer. The later tests build their own
 * folders, to cover failures part way through, the list limits and a locked file.
 */
#include "launcher/analytics/viewer_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "launcher/sqlite_reading/test_database.h"
#include "launcher/analytics/vip_donors.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// row_function is not run here. Adding it needs a third label in method_name(), which calls
// everything but single_pass "statements".
constexpr ProfileMethod kMethods[] = {ProfileMethod::single_pass, ProfileMethod::statements};

const char* method_name(ProfileMethod method) {
  return method == ProfileMethod::single_pass ? "single pass" : "statements";
}

// The profile with every member at its initial value and the given name,
// then the given members replaced (an "error" member goes last).
Json expected_profile(std::string_view name, std::string_view changes_text) {
  // The members stand in the order profile() creates them, because the tests compare dumped text
  // and Json keeps insertion order.
  Json profile = {
      {"name", name},           {"found", false},          {"summary", Json::object()},
      {"gifts", Json::array()}, {"recent", Json::array()}, {"days", Json::array()},
      {"vip_coins", 0},         {"lives_attended", 0},     {"last_lives", Json::array()}};
  const Json changes = Json::parse(changes_text);
  // Assigning to a member that exists keeps its place, so a case may list its changes in any
  // order. A misspelled key would be appended and fail the comparison.
  for (const auto& [key, value] : changes.items()) {
    if (key != "error") profile[key] = value;
  }
  // profile() adds "error" only on failure, after the initial members. The contains() check is
  // needed because operator[] on a const Json must not be given an absent key.
  if (changes.contains("error")) profile["error"] = changes["error"];
  return profile;
}

// Worked from ann's four rows: the like without a count adds nothing to the 5 likes, while the
// gift without a count is one gift. "account" comes from the row with the highest id, and live 3
// shows 0 coins because ann only shared there.
constexpr const char* kAnn = R"({
  "found": true,
  "summary": {"events": 4, "likes": 5, "comments": 0, "gifts": 1, "coins": 1, "follows": 0,
              "shares": 1, "days": 2, "first": "2025-03-01 20:00:01", "last": "2025-03-03 20:00:00",
              "account": "other"},
  "gifts": [{"name": "Rose", "count": 1, "coins": 1}],
  "recent": [
    {"ts": "2025-03-03 20:00:00", "kind": "share", "gift": null, "coins": null, "count": null,
     "message": null},
    {"ts": "2025-03-01 20:00:04", "kind": "gift", "gift": "Rose", "coins": 1, "count": null,
     "message": null},
    {"ts": "2025-03-01 20:00:02", "kind": "like", "gift": null, "coins": null, "count": null,
     "message": null},
    {"ts": "2025-03-01 20:00:01", "kind": "like", "gift": null, "coins": null, "count": 5,
     "message": null}],
  "days": [{"d": "2025-03-03", "v": 1}, {"d": "2025-03-01", "v": 3}],
  "vip_coins": 50,
  "lives_attended": 2,
  "last_lives": [
    {"id": 3, "start": "2025-03-03 20:00:00", "end": null, "coins": 0},
    {"id": 1, "start": "2025-03-01 20:00:00", "end": "2025-03-01 22:00:00", "coins": 1}]
})";

class ViewerProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The extra row stores a viewer with a leading blank. Asked names are trimmed before the
    // lookup, so no request can match it.
    write_database(dir_.database(), std::string(kBotSchema) + std::string(kSampleRows) +
                                        "INSERT INTO events(ts, kind, viewer) "
                                        "VALUES ('2025-03-04 10:00:00', 'like', ' lea');");
    dir_.write(BOT_SETTINGS_FILE, R"({"tiktok_username": "talvik"})");
    // "ann" and "Ann" have different totals, so a lookup that ignored case would show in
    // vip_coins.
    dir_.write(VIP_DONORS_FILE,
               R"({"profiles": {"talvik": {"ann": 50, "Ann": 9, "zed": 3, "bob": 4}}})");
  }

  TempWorkdir dir_;
};

TEST_F(ViewerProfileTest, FindsTheViewerByTheTrimmedExactName) {
  // In bob's case the nameless gift counts in the summary, 1 gift and 30 coins, but "gifts" stays
  // empty because that list takes only rows with a gift name. zed has a donor total and no events,
  // so "found" stays false.
  static const struct {
    const char* name;
    const char* asked;
    const char* trimmed;
    std::string expected;
  } kCases[] = {
      {"every figure", "ann", "ann", kAnn},
      {"blanks around the asked name", " \tann\n", "ann", kAnn},
      {"letter case makes another viewer", "Ann", "Ann", R"({"vip_coins": 9})"},
      {"gift rows without a gift name", "bob", "bob",
       R"({"found": true,
           "summary": {"events": 2, "likes": 0, "comments": 0, "gifts": 1, "coins": 30,
                       "follows": 0, "shares": 0, "days": 2, "first": "2025-03-01 20:00:03",
                       "last": "2025-03-03 20:00:02", "account": "other"},
           "recent": [{"ts": "2025-03-03 20:00:02", "kind": "gift", "gift": null, "coins": 30,
                       "count": null, "message": null},
                      {"ts": "2025-03-01 20:00:03", "kind": "like", "gift": null, "coins": null,
                       "count": null, "message": null}],
           "days": [{"d": "2025-03-03", "v": 1}, {"d": "2025-03-01", "v": 1}],
           "vip_coins": 4, "lives_attended": 2,
           "last_lives": [{"id": 3, "start": "2025-03-03 20:00:00", "end": null, "coins": 30},
                          {"id": 1, "start": "2025-03-01 20:00:00",
                           "end": "2025-03-01 22:00:00", "coins": 0}]})"},
      {"only a VIP donor", "zed", "zed", R"({"vip_coins": 3})"},
      {"stored name with a blank is never found", " lea", "lea", "{}"},
      {"quotes stay part of the name", "ann' OR '1'='1", "ann' OR '1'='1", "{}"},
      {"unknown viewer", "nobody", "nobody", "{}"},
  };
  for (const auto& c : kCases) {
    for (const ProfileMethod method : kMethods) {
      // Comparing the dumps makes member order and number type count: 1 and 1.0 are equal as Json
      // values but differ as text.
      EXPECT_EQ(profile(dir_.path(), c.asked, method).dump(),
                expected_profile(c.trimmed, c.expected).dump())
          << c.name << ", " << method_name(method);
    }
  }
}

TEST(ViewerProfile, BlankNameReadsNothing) {
  TempWorkdir dir;
  // Reading either would show: the database path is a folder, the VIP file
  // holds a total for the empty account.
  fs::create_directory(dir.database());
  dir.write(VIP_DONORS_FILE, R"({"profiles": {"": {"": 7}}})");
  for (const char* name : {"", "   ", "\t\n"}) {
    // The short overload is enough, since a blank name returns before the method is looked at.
    EXPECT_EQ(profile(dir.path(), name).dump(), expected_profile("", "{}").dump()) << name;
  }
}

// profile() fills its members step by step and keeps what it has when a step fails, so each
// expected result shows how far the reading got.
TEST(ViewerProfile, WhatFailsDecidesWhatIsFilled) {
  // Left open on purpose: each case adds its last column and the closing bracket.
  const std::string kEventsWithout =
      "CREATE TABLE events(id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, viewer TEXT, gift TEXT, "
      "coins INTEGER, count INTEGER, account TEXT";
  const std::string kRows =
      "INSERT INTO events(ts, kind, viewer, gift, coins, count, account) VALUES "
      "('2025-03-01 20:00:00', 'gift', 'ann', 'Rose', 5, 1, 'talvik');";
  const struct {
    const char* name;
    std::function<void(const TempWorkdir&)> setup;
    std::string expected;
  } kCases[] = {
      {"no database", [](const TempWorkdir&) {}, R"({"vip_coins": 50})"},
      {"no events table",
       [](const TempWorkdir& d) { write_database(d.database(), "CREATE TABLE lives(id);"); },
       R"({"vip_coins": 50, "error": "no such table: events"})"},
      {"not a database",
       [](const TempWorkdir& d) { d.write(EVENT_DATABASE_FILE, std::string(2048, 'z')); },
       R"({"vip_coins": 50, "error": "file is not a database"})"},
      {"no date column",
       [&](const TempWorkdir& d) {
         // Counting the viewer's rows needs no date, so "found" is already true when the summary
         // statement fails and leaves the summary empty.
         write_database(d.database(), kEventsWithout + ", message TEXT);" + kRows);
       },
       R"({"found": true, "vip_coins": 50, "error": "no such column: date"})"},
      {"no message column",
       [&](const TempWorkdir& d) {
         // Summary, gifts and days are read before the recent events, the first step to need
         // message, so they stay filled while "recent" and the lives stay empty. The row names no
         // account, hence the null.
         write_database(d.database(), kEventsWithout + ", date TEXT);" +
                                          "INSERT INTO events(ts, kind, viewer, gift, coins, "
                                          "count, date) VALUES ('2025-03-01 20:00:00', 'gift', "
                                          "'ann', 'Rose', 5, 1, '2025-03-01');");
       },
       R"({"found": true,
           "summary": {"events": 1, "likes": 0, "comments": 0, "gifts": 1, "coins": 5,
                       "follows": 0, "shares": 0, "days": 1, "first": "2025-03-01 20:00:00",
                       "last": "2025-03-01 20:00:00", "account": null},
           "gifts": [{"name": "Rose", "count": 1, "coins": 5}],
           "days": [{"d": "2025-03-01", "v": 1}],
           "vip_coins": 50, "error": "no such column: message"})"},
      {"unreadable VIP file is no failure",
       [&](const TempWorkdir& d) {
         // Replaces the donor file written before setup. A leading byte-order mark makes the
         // totals empty without an error, so vip_coins is 0 instead of 50.
         d.write(VIP_DONORS_FILE, "\xEF\xBB\xBF{}");
         write_database(d.database(), std::string(kBotSchema));
       },
       "{}"},
  };
  for (const auto& c : kCases) {
    for (const ProfileMethod method : kMethods) {
      TempWorkdir dir;
      dir.write(BOT_SETTINGS_FILE, R"({"tiktok_username": "talvik"})");
      dir.write(VIP_DONORS_FILE, R"({"profiles": {"talvik": {"ann": 50}}})");
      // Must run after the default files are written, so that a case can overwrite them.
      c.setup(dir);
      const std::vector<std::string> entries = dir.entries();
      EXPECT_EQ(profile(dir.path(), "ann", method).dump(),
                expected_profile("ann", c.expected).dump())
          << c.name << ", " << method_name(method);
      // Reading must not add or remove files in the bot's folder, even when it fails.
      EXPECT_EQ(dir.entries(), entries) << c.name;
    }
  }
}

TEST(ViewerProfile, SeventyEventsListTheSixtyNewest) {
  std::string rows = std::string(kBotSchema);
  for (int i = 1; i <= 70; ++i) {
    // Days change at multiples of 5: events 1 to 4 fall on day 01, 5 to 9 on day 02, and 70 alone
    // on day 15. That makes 15 dates, one more than the profile lists.
    const std::string day =
        "2025-03-" + std::string(i / 5 + 1 < 10 ? "0" : "") + std::to_string(i / 5 + 1);
    // 10 + i % 50 stays within 10 to 59, so the seconds have two digits and are valid.
    rows += "INSERT INTO events(ts, kind, viewer, count, date) VALUES ('" + day +
            " 20:00:" + std::to_string(10 + i % 50) + "', 'like', 'ann', " + std::to_string(i) +
            ", '" + day + "');";
  }
  TempWorkdir dir;
  write_database(dir.database(), rows);
  for (const ProfileMethod method : kMethods) {
    const Json result = profile(dir.path(), "ann", method);
    EXPECT_EQ(result["summary"]["events"], 70) << method_name(method);
    // The sum of the counts 1 to 70, which is 2485: the limit of 60 cuts the list, not the totals.
    EXPECT_EQ(result["summary"]["likes"], 70 * 71 / 2) << method_name(method);
    ASSERT_EQ(result["recent"].size(), 60u) << method_name(method);
    EXPECT_EQ(result["recent"][0]["count"], 70) << method_name(method);
    // Newest first, entry 59 is event 70 - 59 = 11; events 1 to 10 are cut.
    EXPECT_EQ(result["recent"][59]["count"], 11) << method_name(method);
    // Of the 15 dates the oldest, 2025-03-01, is dropped.
    ASSERT_EQ(result["days"].size(), 14u) << method_name(method);
    EXPECT_EQ(result["days"][0].dump(), R"({"d":"2025-03-15","v":1})") << method_name(method);
  }
}

TEST(ViewerProfile, LockedDatabaseWaitsOneBusyTimeThenGivesSqlitesError) {
  // The lock outlasts one busy time, not two (see the same case of the
  // analysis).
  constexpr std::chrono::milliseconds kBusy(500);
  TempWorkdir dir;
  write_database(dir.database(), std::string(kBotSchema) + std::string(kSampleRows));
  for (ProfileMethod method : kMethods) {
    Json viewer;
    {
      // 500 ms * 19 / 10 is 950 ms. One wait gives up at about 500 ms, with the file still locked;
      // a second wait would last until about 1000 ms, find the file free and return ann's figures
      // instead of the error.
      ExclusiveLock lock(dir.database(), kBusy * 19 / 10);
      viewer = profile(dir.path(), "ann", method, kBusy);
    }
    // No donor file is written here, so vip_coins stays 0 and the error is the only change.
    EXPECT_EQ(viewer, expected_profile("ann", R"({"error": "database is locked"})"))
        << method_name(method);
  }
}

}  // namespace
}  // namespace launcher
