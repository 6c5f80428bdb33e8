// A viewer's lives in the profile, by the pass and by the statements, against
// plain statements over the same file.
#include "launcher/analytics/live_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/analytics/viewer_profile.h"
#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

// Lives 1 to 25, of two accounts, the last one still running.
std::string twenty_five_lives() {
  std::string sql = "INSERT INTO lives(id, account, start_ts, end_ts) VALUES ";
  for (int live = 1; live <= 25; ++live) {
    // Pads the day to two digits: live 5 starts on 2025-04-05, live 12 on 2025-04-12.
    const std::string day = (live < 10 ? "2025-04-0" : "2025-04-") + std::to_string(live);
    // Odd lives belong to talvik and even ones to other. Live 25 gets a null end and the semicolon
    // that closes the statement.
    sql += "(" + std::to_string(live) + ", '" + (live % 2 ? "talvik" : "other") + "', '" + day +
           " 20:00:00', " + (live == 25 ? "NULL" : "'" + day + " 22:00:00'") + ")" +
           (live == 25 ? ";" : ",");
  }
  return sql;
}

// One row of `events`: its live (an SQL value) and its coins; a like
// carries 3 likes, which are no coins.
std::string event(const char* viewer, const char* kind, const std::string& live,
                  const char* coins = "NULL", const char* account = "talvik") {
  // A std::string, so that the comparisons below are of text and not of pointers.
  const std::string what(kind);
  // The live goes in without quotes, so a caller can pass NULL, a number, or a quoted text such as
  // 'x'.
  return "INSERT INTO events(ts, kind, viewer, gift, coins, count, live_id, account) VALUES "
         "('2025-04-01 20:10:00', '" +
         what + "', '" + viewer + "', " + (what == "gift" ? "'Rose'" : "NULL") + ", " + coins +
         ", " + (what == "like" ? "3" : "NULL") + ", " + live + ", '" + account + "');";
}

// A like in each of the lives 1 to 25, a gift of `live` coins in the odd ones.
std::string every_live(const char* viewer) {
  std::string sql;
  for (int live = 1; live <= 25; ++live) {
    sql += event(viewer, "like", std::to_string(live));
    // The gift carries as many coins as the live's number, so coins credited to the wrong live
    // show up: 23 is listed as 23:23, and 24, which has only a like, as 24:0.
    if (live % 2) sql += event(viewer, "gift", std::to_string(live), std::to_string(live).c_str());
  }
  return sql;
}

// The reference, as a reader of the file would write it: a join of the
// viewer's rows with their lives.
Json lives_by_join(const std::filesystem::path& file, const std::string& viewer, bool has_lives) {
  EventDatabase db = EventDatabase::open(file);
  // Without a lives table the join could not be prepared, so the times are written as NULL, which
  // is also what the profile is expected to give.
  const std::string times = has_lives ? "l.start_ts, l.end_ts" : "NULL, NULL";
  const std::string join = has_lives ? " LEFT JOIN lives l ON l.id = e.live_id" : "";
  Json lives = Json::array();
  // The left join keeps a live that lives does not list, with null times. CASE has no ELSE, so
  // coins on a like become null and add nothing, and COALESCE turns a sum of nulls alone into 0.
  // The sums hold because the test data lists each id at most once in lives: a second row would
  // double the coins. SQLite orders text after integers, so descending order puts the id 'x'
  // before 3.
  for (Row& row : db.rows("SELECT e.live_id, " + times +
                              ", COALESCE(SUM(CASE WHEN e.kind = 'gift' THEN e.coins END), 0) "
                              "FROM events e" +
                              join +
                              " WHERE e.viewer = ? AND e.live_id IS NOT NULL GROUP BY e.live_id "
                              "ORDER BY e.live_id DESC LIMIT 20",
                          {viewer})) {
    lives.push_back({{"id", row[0]}, {"start", row[1]}, {"end", row[2]}, {"coins", row[3]}});
  }
  return lives;
}

// "id:coins" of each live listed, newest first.
std::string listed(const Json& lives) {
  std::string text;
  for (const Json& live : lives) {
    if (!text.empty()) text += " ";
    // dump() keeps the quotes of a text id, so the text "3" and the number 3 give different
    // results.
    text += live["id"].dump() + ":" + live["coins"].dump();
  }
  return text;
}

// Runs each case through the three profile methods on one file. The results are compared with the
// literals of the table and, where events has a live_id column, with separate SQL as well, so a
// mistake shared by the profile and the reference would still meet the literals.
TEST(LiveHistory, TheViewersLivesAgreeWithStatementsOnTheSameFile) {
  const std::string kSchema(kBotSchema);
  // With no lives table the live and its coins are still expected, with null start and end.
  const std::string kNoLivesTable =
      "CREATE TABLE events(id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, viewer TEXT, gift TEXT, "
      "coins INTEGER, count INTEGER, message TEXT, hour INTEGER, date TEXT, live_id INTEGER, "
      "account TEXT);";
  // Brings its own row, because event() names the live_id column in its INSERT and would fail on
  // this table.
  const std::string kNoLiveColumn =
      "CREATE TABLE events(id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, viewer TEXT, gift TEXT, "
      "coins INTEGER, count INTEGER, message TEXT, hour INTEGER, date TEXT, account TEXT);"
      "INSERT INTO events(ts, kind, viewer, gift, coins, account) VALUES "
      "('2025-04-01 20:10:00', 'gift', 'ann', 'Rose', 5, 'talvik');";
  const struct {
    const char* name;
    std::string sql;
    const char* viewer;
    // Whether the viewer has any row in events, with or without a live: a single gift with a null
    // live gives found true and 0 attended.
    bool found;
    // Counts all the lives attended, not just those listed: 25 here goes with twenty entries in
    // lives.
    int attended;
    const char* lives;  // "id:coins", newest first
    // The pass reads the rows itself; else it gives way to the statements.
    bool by_pass;
  } kCases[] = {
      {"a viewer never seen", kSchema + twenty_five_lives() + every_live("bob"), "ann", false, 0,
       "", true},
      {"one live",
       kSchema + twenty_five_lives() + event("ann", "like", "3") + event("ann", "gift", "3", "10") +
           event("ann", "gift", "3", "5") + every_live("bob"),
       "ann", true, 1, "3:15", true},
      {"more lives than are listed: the latest twenty, newest first",
       kSchema + twenty_five_lives() + every_live("ann"), "ann", true, 25,
       "25:25 24:0 23:23 22:0 21:21 20:0 19:19 18:0 17:17 16:0 15:15 14:0 13:13 12:0 11:11 10:0 "
       "9:9 8:0 7:7 6:0",
       true},
      {"rows without a live count in no live",
       kSchema + twenty_five_lives() + event("ann", "gift", "NULL", "7") +
           event("ann", "comment", "NULL") + event("ann", "like", "2"),
       "ann", true, 1, "2:0", true},
      {"only rows without a live",
       kSchema + twenty_five_lives() + event("ann", "gift", "NULL", "7"), "ann", true, 0, "", true},
      {"null coins add nothing, coins of other kinds neither",
       kSchema + twenty_five_lives() + event("ann", "gift", "4") + event("ann", "like", "4", "99") +
           event("ann", "gift", "5", "3") + event("ann", "gift", "5"),
       "ann", true, 2, "5:3 4:0", true},
      {"lives of two accounts, rows of either account",
       kSchema + twenty_five_lives() + event("ann", "gift", "1", "2", "other") +
           event("ann", "gift", "2", "6", "talvik") + event("ann", "like", "2", "NULL", "other"),
       "ann", true, 2, "2:6 1:2", true},
      {"a live that lives does not list", kSchema + event("ann", "gift", "99", "4"), "ann", true, 1,
       "99:4", true},
      {"no lives table", kNoLivesTable + event("ann", "gift", "7", "4"), "ann", true, 1, "7:4",
       true},
      {"a live id that is text: the statements count it",
       kSchema + twenty_five_lives() + event("ann", "like", "'x'") + event("ann", "gift", "3", "1"),
       "ann", true, 2, "\"x\":0 3:1", false},
      {"no live_id column: no history, no error", kNoLiveColumn, "ann", true, 0, "", false},
  };
  for (const auto& c : kCases) {
    TempWorkdir dir;
    write_database(dir.database(), c.sql);
    // Read off the SQL text, so a case needs no flags of its own for the tables and columns it
    // creates.
    const bool has_lives = c.sql.find("CREATE TABLE lives") != std::string::npos;
    const bool has_live_column = c.sql.find("live_id") != std::string::npos;
    for (const ProfileMethod method :
         {ProfileMethod::single_pass, ProfileMethod::row_function, ProfileMethod::statements}) {
      const std::string label =
          std::string(c.name) + ", method " + std::to_string(static_cast<int>(method));
      // Set anew for each method, so the way reported by the method before cannot pass for this
      // one's.
      ReadWay way = ReadWay::none;
      const Json got = profile(dir.path(), c.viewer, method, kBusyTime, 2, &way);
      // Ends the whole test on an error. The message reads "error" only on failure, when the
      // member is known to exist.
      ASSERT_FALSE(got.contains("error")) << label << ": " << got["error"];
      EXPECT_EQ(got["found"], c.found) << label;
      EXPECT_EQ(got["lives_attended"], c.attended) << label;
      EXPECT_EQ(listed(got["last_lives"]), c.lives) << label;
      // Both reference statements name live_id and could not be prepared without it; such a case
      // rests on the literals alone.
      if (has_live_column) {
        EventDatabase db = EventDatabase::open(dir.database());
        // COUNT(DISTINCT) passes over nulls, so rows without a live add nothing: lives NULL, NULL
        // and 2 give 1.
        EXPECT_EQ(got["lives_attended"],
                  db.one("SELECT COUNT(DISTINCT live_id) FROM events WHERE viewer = ?", {c.viewer}))
            << label;
        EXPECT_EQ(got["last_lives"], lives_by_join(dir.database(), c.viewer, has_lives)) << label;
      }
      // Only the single pass is held to a way of reading: it has to fall back to the statements
      // for a text live id or a missing live_id column.
      if (method == ProfileMethod::single_pass) {
        EXPECT_STREQ(name_of(way), c.by_pass ? "pages" : "statements") << label;
      }
    }
  }
}

// Pins the order of the members, first for a readable file and then for a locked one.
TEST(LiveHistory, AppendedAfterTheListedMembersAndBeforeAnError) {
  TempWorkdir dir;
  write_database(dir.database(), std::string(kBotSchema) + twenty_five_lives() +
                                     event("ann", "gift", "25", "9") +
                                     event("ann", "gift", "24", "1"));
  const Json got = profile(dir.path(), "ann");
  std::vector<std::string> members;
  for (const auto& [key, value] : got.items()) members.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"name", "found", "summary", "gifts", "recent", "days",
                                      "vip_coins", "lives_attended", "last_lives"}));
  // Compared as text, which also fixes the order of the keys and the number and null types. Live
  // 25 is still running, so its end is null.
  EXPECT_EQ(got["last_lives"].dump(),
            R"([{"id":25,"start":"2025-04-25 20:00:00","end":null,"coins":9},)"
            R"({"id":24,"start":"2025-04-24 20:00:00","end":"2025-04-24 22:00:00","coins":1}])");

  // A file locked beyond the busy time: the history as it starts, the error
  // still last.
  ExclusiveLock lock(dir.database(), std::chrono::milliseconds(900));
  // Waits at most 500 ms, less than the 900 ms given to the lock, so the read is meant to give up
  // first.
  const Json locked =
      profile(dir.path(), "ann", ProfileMethod::single_pass, std::chrono::milliseconds(500));
  EXPECT_EQ(locked.back(), "database is locked");
  EXPECT_EQ(std::prev(locked.end()).key(), "error");
  // Ann attended two lives, so 0 shows that the starting value was kept and not a partial count.
  EXPECT_EQ(locked["lives_attended"], 0);
}

}  // namespace
}  // namespace launcher
