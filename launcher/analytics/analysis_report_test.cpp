#include "launcher/analytics/analysis_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "launcher/sqlite_reading/test_database.h"
#include "launcher/analytics/vip_donors.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr ReportMethod kMethods[] = {ReportMethod::single_pass, ReportMethod::statements};

const char* method_name(ReportMethod method) {
  return method == ReportMethod::single_pass ? "single pass" : "statements";
}

// The report with every member at its initial value, then the given members
// replaced (an "error" member goes last).
Json expected_report(std::string_view changes_text) {
  Json report = Json::parse(
      R"({"has_db": false, "totals": {}, "vip": [], "top_likers": [], "top_commenters": [],
          "top_gifters": [], "top_gifts": [], "biggest": [], "by_hour": [], "by_day": [],
          "recent": [], "comments_recent": [], "lives": [], "items": []})");
  const Json changes = Json::parse(changes_text);
  for (const auto& [key, value] : changes.items()) {
    if (key != "error") report[key] = value;
  }
  if (changes.contains("error")) report["error"] = changes["error"];
  return report;
}

// Member by member, in text form, so that 1 and 1.0 differ and a mismatch
// names its member.
void expect_report(const Json& got, const Json& expected, const std::string& label) {
  std::vector<std::string> got_keys, expected_keys;
  for (const auto& [key, value] : got.items()) got_keys.push_back(key);
  for (const auto& [key, value] : expected.items()) expected_keys.push_back(key);
  EXPECT_EQ(got_keys, expected_keys) << label;
  for (const auto& [key, value] : expected.items()) {
    if (got.contains(key)) {
      EXPECT_EQ(got[key].dump(), value.dump()) << label << ": " << key;
    }
  }
}

constexpr const char* kSampleReport = R"({
  "has_db": true,
  "totals": {"events": 13, "viewers": 5, "likes": 7, "coins": 531, "gifts": 7, "comments": 2,
             "follows": 1, "shares": 1},
  "vip": [{"name": "bob", "coins": 70}, {"name": "ann", "coins": 50}, {"name": "cat", "coins": 50}],
  "top_likers": [{"name": "ann", "v": 5}, {"name": "cat", "v": 2}, {"name": "bob", "v": null}],
  "top_commenters": [{"name": "cat", "v": 2}],
  "top_gifters": [{"name": "bob", "v": 30}, {"name": "ann", "v": 1}, {"name": "cat", "v": null}],
  "top_gifts": [{"name": "Rose", "v": 4}, {"name": "Lion", "v": 2}],
  "biggest": [
    {"name": null, "gift": "Lion", "coins": 500, "ts": "2025-03-01 20:00:05"},
    {"name": "bob", "gift": null, "coins": 30, "ts": "2025-03-03 20:00:02"},
    {"name": "ann", "gift": "Rose", "coins": 1, "ts": "2025-03-01 20:00:04"},
    {"name": "cat", "gift": "Rose", "coins": null, "ts": "2025-03-01 21:00:00"}],
  "by_hour": [{"h": null, "v": 1}, {"h": 20, "v": 8}, {"h": 21, "v": 4}],
  "by_day": [{"d": "2025-03-03", "v": 3}, {"d": "2025-03-01", "v": 9}, {"d": null, "v": 1}],
  "comments_recent": [{"ts": "2025-03-01 21:00:01", "viewer": "cat", "message": "salut"}],
  "lives": [
    {"id": 3, "account": "other", "start": "2025-03-03 20:00:00", "end": null, "likes": 0,
     "coins": 30, "gifts": 1, "comments": 0, "follows": 0, "viewers": 3, "top_donor": "bob",
     "top_coins": 30},
    {"id": 2, "account": "talvik", "start": "2025-03-02 20:00:00", "end": "2025-03-02 22:00:00",
     "likes": 0, "coins": 0, "gifts": 0, "comments": 0, "follows": 0, "viewers": 0,
     "top_donor": null, "top_coins": 0},
    {"id": 1, "account": "talvik", "start": "2025-03-01 20:00:00", "end": "2025-03-01 22:00:00",
     "likes": 5, "coins": 501, "gifts": 6, "comments": 2, "follows": 1, "viewers": 4,
     "top_donor": "ann", "top_coins": 1}],
  "items": [
    {"name": "Apple", "wins": 1, "miss": 0, "skips": 0, "avg_win": 187.2, "avg": 187.2},
    {"name": "Diamond", "wins": 2, "miss": 1, "skips": 1, "avg_win": 12.2, "avg": 18.2},
    {"name": "Egg", "wins": 1, "miss": 0, "skips": 0, "avg_win": 1.0, "avg": 2.0},
    {"name": "Bed", "wins": 0, "miss": 1, "skips": 2, "avg_win": null, "avg": 6.0}]
})";

TEST(AnalysisReport, SampleDatabaseGivesEveryFigure) {
  TempWorkdir dir;
  write_database(dir.database(), std::string(kBotSchema) + std::string(kSampleRows));
  dir.write(BOT_SETTINGS_FILE, R"({"tiktok_username": "Talvik"})");
  dir.write(VIP_DONORS_FILE, R"({"profiles": {"talvik": {"ann": 50, "bob": "70", "cat": 50}}})");
  for (const ReportMethod method : kMethods) {
    Json report = analyse(dir.path(), method);
    const Json recent = report["recent"];
    report["recent"] = Json::array();
    expect_report(report, expected_report(kSampleReport), method_name(method));

    // The latest 50 events, newest first, every value as stored.
    ASSERT_EQ(recent.size(), 13u) << method_name(method);
    EXPECT_EQ(recent[0].dump(),
              R"({"ts":"2025-03-03 20:00:03","kind":"like","viewer":"cat","gift":null,)"
              R"("coins":null,"count":2,"message":null})");
    EXPECT_EQ(recent[6].dump(),
              R"({"ts":"2025-03-01 21:00:01","kind":"comment","viewer":"cat","gift":null,)"
              R"("coins":null,"count":null,"message":"salut"})");
    EXPECT_EQ(recent[12]["ts"], "2025-03-01 20:00:01");
  }
}

TEST(AnalysisReport, WhatFailsDecidesWhatIsFilled) {
  const std::string kLike =
      "INSERT INTO events(ts, kind, viewer, count, hour, date, live_id) "
      "VALUES ('2025-03-01 20:00:00', 'like', 'ann', 3, 20, '2025-03-01', 1);";
  const std::string kLive = "INSERT INTO lives VALUES (1, 'talvik', '2025-03-01 20:00:00', NULL);";
  const std::string kFilled =
      R"("has_db": true,
         "totals": {"events": 1, "viewers": 1, "likes": 3, "coins": 0, "gifts": 0, "comments": 0,
                    "follows": 0, "shares": 0},
         "top_likers": [{"name": "ann", "v": 3}],
         "by_hour": [{"h": 20, "v": 1}], "by_day": [{"d": "2025-03-01", "v": 1}])";
  const std::string kRecent =
      R"("recent": [{"ts": "2025-03-01 20:00:00", "kind": "like", "viewer": "ann", "gift": null,
                     "coins": null, "count": 3, "message": null}])";
  const std::string kLives =
      R"("lives": [{"id": 1, "account": "talvik", "start": "2025-03-01 20:00:00", "end": null,
                    "likes": 3, "coins": 0, "gifts": 0, "comments": 0, "follows": 0,
                    "viewers": 1, "top_donor": null, "top_coins": 0}])";
  const std::string kEventsWithout =
      "CREATE TABLE lives(id INTEGER PRIMARY KEY, account TEXT, start_ts TEXT, end_ts TEXT);"
      "CREATE TABLE events(id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, viewer TEXT, gift TEXT, "
      "coins INTEGER, count INTEGER, hour INTEGER, date TEXT";

  const struct {
    const char* name;
    std::function<void(const TempWorkdir&)> setup;
    std::string expected;
  } kCases[] = {
      {"no database", [](const TempWorkdir&) {}, "{}"},
      {"empty file", [](const TempWorkdir& d) { d.write(EVENT_DATABASE_FILE, ""); },
       R"({"has_db": true, "error": "no such table: events"})"},
      {"not a database",
       [](const TempWorkdir& d) { d.write(EVENT_DATABASE_FILE, std::string(2048, 'z')); },
       R"({"has_db": true, "error": "file is not a database"})"},
      {"a folder at the path", [](const TempWorkdir& d) { fs::create_directory(d.database()); },
#ifdef _WIN32  // SQLite's own wording differs by platform
       R"({"error": "unable to open database file"})"},
#else
       R"({"error": "disk I/O error"})"},
#endif
      {"no events table",
       [](const TempWorkdir& d) {
         write_database(d.database(), "CREATE TABLE lives(id, account, start_ts, end_ts);");
       },
       R"({"has_db": true, "error": "no such table: events"})"},
      {"three tables without rows",
       [](const TempWorkdir& d) { write_database(d.database(), std::string(kBotSchema)); },
       R"({"has_db": true, "totals": {"events": 0, "viewers": 0, "likes": 0, "coins": 0,
           "gifts": 0, "comments": 0, "follows": 0, "shares": 0}})"},
      {"no lives table",
       [&](const TempWorkdir& d) {
         write_database(d.database(), std::string(kBotSchema) + kLike + "DROP TABLE lives;");
       },
       "{" + kFilled + "," + kRecent + "}"},
      {"no challenge table",
       [&](const TempWorkdir& d) {
         write_database(d.database(),
                        std::string(kBotSchema) + kLike + kLive + "DROP TABLE challenge_results;");
       },
       "{" + kFilled + "," + kRecent + "," + kLives + "}"},
      {"no live_id column",
       [&](const TempWorkdir& d) {
         write_database(d.database(), kEventsWithout + ", message TEXT);" + kLive +
                                          "INSERT INTO events(ts, kind, viewer, count, hour, date) "
                                          "VALUES ('2025-03-01 20:00:00', 'like', 'ann', 3, 20, "
                                          "'2025-03-01');");
       },
       "{" + kFilled + "," + kRecent + "}"},
      {"no message column",
       [&](const TempWorkdir& d) {
         write_database(d.database(), kEventsWithout + ", live_id INTEGER);" + kLive +
                                          "INSERT INTO events(ts, kind, viewer, count, hour, date, "
                                          "live_id) VALUES ('2025-03-01 20:00:00', 'like', 'ann', "
                                          "3, 20, '2025-03-01', 1);");
       },
       "{" + kFilled + R"(, "error": "no such column: message"})"},
      {"viewer name that is not UTF-8",
       [&](const TempWorkdir& d) {
         write_database(d.database(), std::string(kBotSchema) +
                                          "INSERT INTO events(kind, viewer, count) "
                                          "VALUES ('like', CAST(x'616eff' AS TEXT), 3);");
       },
       R"({"has_db": true, "totals": {"events": 1, "viewers": 1, "likes": 3, "coins": 0,
           "gifts": 0, "comments": 0, "follows": 0, "shares": 0},
           "error": "Could not decode to UTF-8 column 'viewer'"})"},
      {"sum beyond 64 bits",
       [&](const TempWorkdir& d) {
         write_database(d.database(), std::string(kBotSchema) +
                                          "INSERT INTO events(kind, viewer, count) VALUES "
                                          "('like', 'ann', 9223372036854775807), "
                                          "('like', 'bob', 1);");
       },
       R"({"has_db": true, "error": "integer overflow"})"},
  };
  for (const auto& c : kCases) {
    for (const ReportMethod method : kMethods) {
      TempWorkdir dir;
      c.setup(dir);
      const std::vector<std::string> entries = dir.entries();
      expect_report(analyse(dir.path(), method), expected_report(c.expected),
                    std::string(c.name) + ", " + method_name(method));
      EXPECT_EQ(dir.entries(), entries) << c.name;
    }
  }
}

TEST(AnalysisReport, WhatIsReadBesideTheMergeFailsAsItDoesAlone) {
  // Read on several threads, the recent rows, the lives and the items come
  // from another connection while the parts are merged: each failure still
  // leaves the report the statements give.
  const std::string kRows =
      "INSERT INTO lives VALUES (1, 'talvik', '2025-03-01 20:00:00', NULL), "
      "(2, 'talvik', '2025-03-02 20:00:00', NULL);"
      "INSERT INTO challenge_results(item_id, item_name, outcome, seconds) "
      "VALUES ('a', 'Apple', 'win', 12.5);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
      "INSERT INTO events(ts, kind, viewer, count, message, hour, date, live_id) "
      "SELECT '2025-03-01 20:00:' || i, CASE WHEN i % 3 THEN 'like' ELSE 'comment' END, "
      "'v' || (i % 7), i, 'm' || i, 20, '2025-03-01', 1 + i / 30 "
      "FROM n;";
  const struct {
    const char* name;
    const char* change;
  } kCases[] = {
      {"every table", ""},
      {"no lives table", "DROP TABLE lives;"},
      {"no challenge table", "DROP TABLE challenge_results;"},
      {"no message column", "ALTER TABLE events DROP COLUMN message;"},
  };
  for (const auto& c : kCases) {
    TempWorkdir dir;
    write_database(dir.database(), std::string(kBotSchema) + kRows + c.change);
    // The rankings hold ties, which either way may order differently.
    const auto without_rankings = [](Json report) {
      for (const char* member : {"top_likers", "top_commenters"}) report.erase(member);
      return report;
    };
    const Json reference = without_rankings(analyse(dir.path(), ReportMethod::statements));
    for (const std::size_t threads : {1, 4}) {
      expect_report(
          without_rankings(analyse(dir.path(), ReportMethod::single_pass, kBusyTime, threads)),
          reference, std::string(c.name) + ", " + std::to_string(threads) + " threads");
    }
  }
}

TEST(AnalysisReport, ALiveNotListedCountsInTheTotalsOnly) {
  // Live 1 is past the forty listed; its rows interleave with those of live
  // 2, by the same viewers, who give in both: each listed live still counts
  // its viewers once and names the donor of its own coins.
  TempWorkdir dir;
  write_database(
      dir.database(),
      std::string(kBotSchema) +
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 41) "
          "INSERT INTO lives SELECT i, 'talvik', '2025-03-01 20:00:00', NULL FROM n;"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 90) "
          "INSERT INTO events(ts, kind, viewer, coins, count, hour, date, live_id) "
          "SELECT '2025-03-01 20:00:' || i, CASE WHEN i % 4 THEN 'gift' ELSE 'like' END, "
          "'v' || (i % 5), i * (1 + i % 2) * 10, 1, 20, '2025-03-01', "
          "CASE WHEN i > 80 THEN 41 ELSE 1 + i % 2 END FROM n;");
  const Json reference = analyse(dir.path(), ReportMethod::statements);
  ASSERT_EQ(reference["lives"].size(), 40u);
  for (const std::size_t threads : {1, 3}) {
    const Json report = analyse(dir.path(), ReportMethod::single_pass, kBusyTime, threads);
    const std::string label = std::to_string(threads) + " threads";
    EXPECT_EQ(report["totals"].dump(), reference["totals"].dump()) << label;
    EXPECT_EQ(report["lives"].dump(), reference["lives"].dump()) << label;
  }
}

TEST(AnalysisReport, ValuesKeepTheirStorageClass) {
  TempWorkdir dir;
  write_database(dir.database(),
                 std::string(kBotSchema) +
                     "INSERT INTO events(kind, viewer, gift, coins, count, hour, date) VALUES "
                     "('gift', 'ann', 'Rose', 1.5, 2, 7, '2025-03-01'),"
                     "('gift', 'ann', 'Rose', 2, 1, 7, '2025-03-01'),"
                     "('like', 'bob', NULL, NULL, 4, 7, '2025-03-01');");
  for (const ReportMethod method : kMethods) {
    const Json report = analyse(dir.path(), method);
    EXPECT_EQ(report["totals"].dump(),
              R"({"events":3,"viewers":2,"likes":4,"coins":3.5,"gifts":3,"comments":0,)"
              R"("follows":0,"shares":0})")
        << method_name(method);
    EXPECT_EQ(report["top_gifters"].dump(), R"([{"name":"ann","v":3.5}])") << method_name(method);
    EXPECT_EQ(report["biggest"][0]["coins"].dump(), "2") << method_name(method);
    EXPECT_EQ(report["biggest"][1]["coins"].dump(), "1.5") << method_name(method);
  }
}

TEST(AnalysisReport, ColumnCollationDecidesGrouping) {
  TempWorkdir dir;
  write_database(dir.database(),
                 "CREATE TABLE events(id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, "
                 "viewer TEXT COLLATE NOCASE, gift TEXT, coins INTEGER, count INTEGER, "
                 "message TEXT, hour INTEGER, date TEXT, live_id INTEGER, account TEXT);"
                 "INSERT INTO events(kind, viewer, count) VALUES ('like', 'Ann', 2), "
                 "('like', 'ANN', 3), ('like', 'bob', 4);");
  for (const ReportMethod method : kMethods) {
    const Json report = analyse(dir.path(), method);
    EXPECT_EQ(report["totals"]["viewers"], 2) << method_name(method);
    ASSERT_EQ(report["top_likers"].size(), 2u) << method_name(method);
    EXPECT_EQ(report["top_likers"][0]["v"], 5) << method_name(method);
    EXPECT_EQ(report["top_likers"][1].dump(), R"({"name":"bob","v":4})") << method_name(method);
  }
}

TEST(AnalysisReport, Utf16DatabaseGivesTheSameText) {
  TempWorkdir dir;
  write_database(dir.database(), "PRAGMA encoding = 'UTF-16le';" + std::string(kBotSchema) +
                                     "INSERT INTO events(kind, viewer, gift, coins) VALUES "
                                     "('gift', 'Zo\xC3\xA9', 'Rose', 5), ('like', 'ann', NULL, NULL);");
  for (const ReportMethod method : kMethods) {
    const Json report = analyse(dir.path(), method);
    EXPECT_EQ(report["totals"]["gifts"], 1) << method_name(method);
    EXPECT_EQ(report["top_gifters"].dump(), "[{\"name\":\"Zo\xC3\xA9\",\"v\":5}]")
        << method_name(method);
    EXPECT_EQ(report["top_gifts"].dump(), R"([{"name":"Rose","v":1}])") << method_name(method);
  }
}

TEST(AnalysisReport, ListsKeepTheirLimitsAndOrder) {
  std::string rows = std::string(kBotSchema);
  // 16 likers with 1 to 16 likes; 16 days; events at hours 3 and 21 only.
  for (int i = 1; i <= 16; ++i) {
    const std::string day = "2025-03-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    rows += "INSERT INTO events(ts, kind, viewer, count, hour, date) VALUES ('" + day +
            " 03:00:00', 'like', 'v" + std::to_string(i) + "', " + std::to_string(i) + ", " +
            (i % 2 ? "3" : "21") + ", '" + day + "');";
  }
  TempWorkdir dir;
  write_database(dir.database(), rows);
  for (const ReportMethod method : kMethods) {
    const Json report = analyse(dir.path(), method);
    const Json& likers = report["top_likers"];
    ASSERT_EQ(likers.size(), 15u) << method_name(method);
    EXPECT_EQ(likers[0].dump(), R"({"name":"v16","v":16})") << method_name(method);
    EXPECT_EQ(likers[14].dump(), R"({"name":"v2","v":2})") << method_name(method);
    EXPECT_EQ(report["by_hour"].dump(), R"([{"h":3,"v":8},{"h":21,"v":8}])") << method_name(method);
    ASSERT_EQ(report["by_day"].size(), 14u) << method_name(method);
    EXPECT_EQ(report["by_day"][0]["d"], "2025-03-16") << method_name(method);
    EXPECT_EQ(report["by_day"][13]["d"], "2025-03-03") << method_name(method);
  }
}

TEST(AnalysisReport, VipListsTheTwentyLargestKeepingFileOrderOnTies) {
  std::string donors;
  for (int i = 1; i <= 25; ++i) {
    if (!donors.empty()) donors += ", ";
    donors += "\"d" + std::to_string(i) + "\": " + (i == 7 ? "100" : "10");
  }
  TempWorkdir dir;
  dir.write(BOT_SETTINGS_FILE, R"({"tiktok_username": "talvik"})");
  dir.write(VIP_DONORS_FILE, R"({"profiles": {"talvik": {)" + donors + "}}}");
  const Json vip = analyse(dir.path())["vip"];
  ASSERT_EQ(vip.size(), 20u);
  EXPECT_EQ(vip[0].dump(), R"({"name":"d7","coins":100})");
  std::vector<std::string> names;
  for (const Json& donor : vip) names.push_back(donor["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"d7",  "d1",  "d2",  "d3",  "d4",  "d5",  "d6",
                                             "d8",  "d9",  "d10", "d11", "d12", "d13", "d14",
                                             "d15", "d16", "d17", "d18", "d19", "d20"}));
  EXPECT_FALSE(analyse(dir.path()).contains("error"));
}

TEST(AnalysisReport, LockedDatabaseWaitsOneBusyTimeThenGivesSqlitesError) {
  // The lock outlasts one busy time, not two: the read that meets it fails,
  // and nothing waits a second time or runs again. It goes just before a
  // second busy time would end, leaving room for a read that starts late on
  // a loaded machine.
  constexpr std::chrono::milliseconds kBusy(500);
  TempWorkdir dir;
  write_database(dir.database(), std::string(kBotSchema) + std::string(kSampleRows));
  for (ReportMethod method : kMethods) {
    Json report;
    {
      ExclusiveLock lock(dir.database(), kBusy * 19 / 10);
      report = analyse(dir.path(), method, kBusy);
    }
    EXPECT_EQ(report, expected_report(R"({"has_db": true, "error": "database is locked"})"))
        << method_name(method);
  }
}

// The report over the files a killed writer in WAL mode leaves reads what
// SQLite finds in its log, and leaves every file as it was.
TEST(AnalysisReportTrace, ReadsTheLogOfAKilledWriterAsSqliteDoesAndLeavesItsFiles) {
  for (const KilledWriterCase& c : killed_writer_cases()) {
    TempWorkdir dir;
    ASSERT_NO_THROW(leave_killed_writer(dir, c)) << c.name;
    const FolderBytes before(dir);
    const Json report = analyse(dir.path());
    EXPECT_EQ(report.value("error", ""), c.failure) << c.name;
    if (c.failure.empty()) {
      EXPECT_EQ(report["totals"]["events"], c.events) << c.name;
    }
    EXPECT_EQ(FolderBytes(dir), before) << c.name;
  }
}


}  // namespace
}  // namespace launcher
