/*
 * Checks the live card against a second, independent reckoning: small helpers build SQL text, a
 * database in a temporary folder runs it, and the card's answer must equal the one plain
 * statements over the whole table give. The order in which rows are written matters as much as
 * their times, since the card finds the lives' rows by their place in the table. After a read,
 * `last_read()` tells which path that same read took, so a test asks it before it reads again.
 * Tests that keep one card over several reads also check what it holds between them: unchanged
 * files, added rows, ended or new lives, and files changed underneath.
 */
#include "launcher/analytics/live_card.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/local_time.h"
#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using Way = LiveCardRead::Way;

// One row of `events`: ts, kind, viewer, gift, coins, count, live_id,
// account, as SQL literals.
std::string event(const std::string& ts, const std::string& kind, const std::string& viewer,
                  const std::string& coins, const std::string& count, const std::string& live,
                  const std::string& account = "'talvik'") {
  // `viewer`, `coins`, `count`, `live` and `account` go in as they are, so a caller writes NULL or
  // a quoted text itself, while `ts` and `kind` get their quotes here. The gift name is filled in
  // for every kind, so only `kind` tells a gift from a like.
  return "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, live_id, "
         "account) VALUES ('" +
         ts + "', '" + kind + "', " + viewer + ", 'Rose', " + coins + ", " + count +
         ", NULL, 0, substr('" + ts + "', 1, 10), " + live + ", " + account + ");";
}

// `end` is pasted in raw: "NULL" for a live still running, or a time that carries its own quotes.
std::string live(int id, const std::string& account, const std::string& start,
                 const std::string& end) {
  return "INSERT INTO lives(id, account, start_ts, end_ts) VALUES (" + std::to_string(id) + ", '" +
         account + "', '" + start + "', " + end + ");";
}

// `count` rows of live `live` from `start`, one a second, of every kind and
// of a hundred viewers.
std::string many_events(int count, const std::string& start, const std::string& live) {
  // The row number i runs from 0 to count - 1 and settles every column: i = 6 is a gift by v6 with
  // 6 coins and count 0. Rows that are not gifts get coins too, which a sum of gift coins has to
  // leave out. As 5 divides 100, a viewer has the same kind in each of its rows. The date is the
  // start's for all rows, even those past midnight.
  return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(count - 1) +
         ") INSERT INTO events(ts, kind, viewer, gift, coins, count, hour, date, live_id, account) "
         "SELECT datetime('" +
         start +
         "', '+' || i || ' seconds'), "
         "CASE i % 5 WHEN 0 THEN 'like' WHEN 1 THEN 'gift' WHEN 2 THEN 'comment' "
         "WHEN 3 THEN 'join' ELSE 'share' END, 'v' || (i % 100), 'Rose', i % 7, i % 3, 0, "
         "substr('" +
         start + "', 1, 10), " + live + ", 'talvik' FROM n;";
}

// The card as statements over the whole file tell it, at local time `now`.
nlohmann::json expected_card(const fs::path& file, const std::string& now, bool bot) {
  // Works the card out without any of its shortcuts: no range of rows, no kept state, one
  // statement per group of figures. It has no "error" key, so a card that failed to read cannot
  // compare equal.
  EventDatabase db = EventDatabase::open(file);
  // The comparison is of whole objects, so parts with nothing to show have to be there as null.
  // Until a live is found, `show` depends on the bot alone.
  Json card = {{"has_db", true},    {"bot", bot},          {"show", bot},
               {"live", nullptr},   {"previous", nullptr}, {"last_event", nullptr}};
  // The newest event is the one with the highest id, not the latest time. In the case with another
  // live's rows in between, the last row written is dated two days before the current live and is
  // still the one expected here.
  const std::vector<Row> last = db.rows(
      "SELECT ts, max(0, strftime('%s', ?) - strftime('%s', ts)) FROM events "
      "ORDER BY id DESC LIMIT 1",
      {now});
  // With no events at all the null set above stays, as in the "no event yet" case.
  if (!last.empty()) card["last_event"] = {{"ts", last[0][0]}, {"age_s", last[0][1]}};
  // A running live lasts until `now`, a finished one until its own end, and a clock behind the
  // start gives 0 rather than a negative length. Both times are read as the same zone, so the
  // difference is plain wall-clock seconds.
  const std::vector<Row> lives = db.rows(
      "SELECT id, account, start_ts, end_ts, "
      "max(0, strftime('%s', COALESCE(end_ts, ?)) - strftime('%s', start_ts)) "
      "FROM lives ORDER BY id DESC LIMIT 1",
      {now});
  // Going through text gives this the same type as the answer of `card_of`, an object whose
  // comparison does not depend on the order of its keys.
  if (lives.empty()) return nlohmann::json::parse(card.dump());
  const Row& current = lives[0];
  const auto figures = [&](const Json& id, const Json& until) {
    // A null `until` takes the whole live; otherwise the bound is inclusive, and comparing as text
    // works because the times are written from year down to second. A gift with a null count is
    // one gift, a like with a null count adds nothing, and null viewers are not counted. The case
    // with nulls thus gives 1502 coins, 8 gifts (1 + 2 + 3 + 1 + 1), 8 likes (5 + 3), 2 comments
    // and 6 viewers, those who only followed or joined included.
    const Row row = db.rows(
        "SELECT COALESCE(SUM(CASE WHEN kind = 'gift' THEN coins END), 0), "
        "COALESCE(SUM(CASE WHEN kind = 'gift' THEN COALESCE(count, 1) END), 0), "
        "COALESCE(SUM(CASE WHEN kind = 'like' THEN count END), 0), "
        "COUNT(CASE WHEN kind = 'comment' THEN 1 END), COUNT(DISTINCT viewer) "
        "FROM events WHERE live_id = ?1 AND (?2 IS NULL OR ts <= ?2)",
        {id, until})[0];
    return Json{{"coins", row[0]},
                {"gifts", row[1]},
                {"likes", row[2]},
                {"comments", row[3]},
                {"viewers", row[4]}};
  };
  // Made an array at once, so that a live without gifters shows an empty list and not null.
  Json top = Json::array();
  // Gifters whose coins are all null come last and ties go by name, as text: v41 stands before v6.
  // In the case with nulls the three are bob with 1000, then ann and dan with 1 each; cat, with
  // null coins, falls off, and the 500 coins of a null viewer belong to nobody here though they
  // are in the live's total.
  for (const Row& gifter : db.rows(
           "SELECT viewer, SUM(coins) FROM events WHERE live_id = ? AND kind = 'gift' "
           "AND viewer IS NOT NULL GROUP BY viewer "
           "ORDER BY SUM(coins) IS NULL, SUM(coins) DESC, viewer LIMIT 3",
           {current[0]})) {
    top.push_back({{"name", gifter[0]}, {"coins", gifter[1]}});
  }
  Json shown = {{"id", current[0]},        {"account", current[1]},
                {"start", current[2]},     {"end", current[3]},
                {"open", current[3].is_null()}, {"duration_s", current[4]}};
  shown.update(figures(current[0], nullptr));
  shown["top"] = top;
  card["live"] = shown;
  // A running live is shown even with the bot stopped; a finished one only while the bot runs.
  card["show"] = bot || current[3].is_null();
  // The previous live is the nearest lower id of the same account, so live 3 of talvik is set
  // against live 1 when live 2 is another account's; IS lets a null account match a null one. The
  // last column is the moment to cut at: the previous start plus the current length. Across
  // midnight, a live 1800 seconds old cuts one begun at 23:50:00 at 00:20:00 the next day, which
  // keeps the gifts of 10 and 20 coins and drops the 40 at 00:30:00.
  const std::vector<Row> previous = db.rows(
      "SELECT id, start_ts, end_ts, datetime(start_ts, '+' || ? || ' seconds') FROM lives "
      "WHERE id < ? AND account IS ? ORDER BY id DESC LIMIT 1",
      {current[4], current[0], current[1]});
  if (!previous.empty()) {
    Json at = {{"id", previous[0][0]},
               {"start", previous[0][1]},
               {"end", previous[0][2]},
               {"at_s", current[4]}};
    // Only the figures up to the cut go in, without a list of gifters. In the case of two finished
    // lives the current one ran 600 seconds, so the comment at exactly 20:10:00 counts and the 99
    // coins at 20:50:00 do not.
    at.update(figures(previous[0][0], previous[0][3]));
    card["previous"] = at;
  }
  return nlohmann::json::parse(card.dump());
}

// `now` must be a valid local time, since the result of `local_seconds` is used without a check.
// The answer goes through text for the same reason as in `expected_card`.
nlohmann::json card_of(LiveCard& card, const TempWorkdir& dir, const std::string& now, bool bot) {
  return nlohmann::json::parse(card.read(dir.path(), bot, *local_seconds(now)).dump());
}

// `rows` is SQL run right after the schema; `now` and `bot` go alike to the card and to
// `expected_card`.
struct CardCase {
  const char* name;
  std::string rows;
  std::string now;
  bool bot;
};

TEST(LiveCard, FiguresAgreeWithStatementsOnTheSameFile) {
  // Rows of no live, older than both lives and written first, so that most cases have a past lying
  // below the rows the card needs.
  const std::string kOld = many_events(3000, "2025-02-01 20:00:00", "NULL");
  // The pieces of each text run in order, so a row's place in the text settles its place in the
  // table, whatever its time says. In the last case viewer v3 has rows on both sides of the 400
  // foreign ones and must count once: v0 to v99, new1 and new2 make 102 viewers.
  const std::vector<CardCase> cases = {
      {"no live yet", event("2025-03-10 20:00:00", "like", "'ann'", "NULL", "2", "NULL"),
       "2025-03-10 20:00:30", true},
      {"no event yet", live(1, "talvik", "2025-03-10 20:00:00", "NULL"), "2025-03-10 20:01:00",
       false},
      {"one live, null viewers, coins and counts",
       kOld + live(1, "talvik", "2025-03-10 20:00:00", "NULL") +
           event("2025-03-10 20:00:01", "like", "'ann'", "NULL", "5", "1") +
           event("2025-03-10 20:00:02", "like", "'ann'", "NULL", "NULL", "1") +
           event("2025-03-10 20:00:03", "like", "NULL", "NULL", "3", "1") +
           event("2025-03-10 20:00:04", "gift", "'ann'", "1", "NULL", "1") +
           event("2025-03-10 20:00:05", "gift", "NULL", "500", "2", "1") +
           event("2025-03-10 20:00:06", "gift", "'cat'", "NULL", "3", "1") +
           event("2025-03-10 20:00:07", "gift", "'bob'", "1000", "1", "1") +
           event("2025-03-10 20:00:08", "gift", "'dan'", "1", "1", "1") +
           event("2025-03-10 20:00:09", "comment", "'cat'", "NULL", "NULL", "1") +
           event("2025-03-10 20:00:10", "comment", "NULL", "NULL", "NULL", "1") +
           event("2025-03-10 20:00:11", "follow", "'eve'", "NULL", "NULL", "1") +
           event("2025-03-10 20:00:12", "join", "'fay'", "NULL", "NULL", "1") +
           event("2025-03-10 20:00:13", "like", "'gus'", "NULL", "1", "NULL"),
       "2025-03-10 20:30:00", true},
      {"a running previous live",
       kOld + live(1, "talvik", "2025-03-08 20:00:00", "NULL") +
           event("2025-03-08 20:05:00", "gift", "'ann'", "10", "1", "1") +
           event("2025-03-08 20:20:00", "like", "'bob'", "NULL", "4", "1") +
           event("2025-03-08 20:40:00", "gift", "'cat'", "99", "1", "1") +
           live(2, "talvik", "2025-03-10 20:00:00", "NULL") +
           event("2025-03-10 20:01:00", "gift", "'ann'", "5", "1", "2") +
           event("2025-03-10 20:02:00", "comment", "'bob'", "NULL", "NULL", "2"),
       "2025-03-10 20:30:00", false},
      {"a finished previous live and a finished live",
       kOld + live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 21:00:00'") +
           event("2025-03-08 20:05:00", "gift", "'ann'", "10", "1", "1") +
           event("2025-03-08 20:10:00", "comment", "'dan'", "NULL", "NULL", "1") +
           event("2025-03-08 20:50:00", "gift", "'cat'", "99", "1", "1") +
           live(2, "talvik", "2025-03-10 20:00:00", "'2025-03-10 20:10:00'") +
           event("2025-03-10 20:01:00", "gift", "'ann'", "5", "1", "2"),
       "2025-03-10 22:00:00", false},
      {"a live spanning midnight",
       kOld + live(1, "talvik", "2025-12-30 23:50:00", "'2025-12-31 01:00:00'") +
           event("2025-12-30 23:55:00", "gift", "'ann'", "10", "1", "1") +
           event("2025-12-31 00:05:00", "gift", "'bob'", "20", "1", "1") +
           event("2025-12-31 00:30:00", "gift", "'cat'", "40", "1", "1") +
           live(2, "talvik", "2025-12-31 23:50:00", "NULL") +
           event("2025-12-31 23:59:59", "like", "'ann'", "NULL", "2", "2") +
           event("2026-01-01 00:10:00", "gift", "'bob'", "7", "2", "2"),
       "2026-01-01 00:20:00", false},
      {"events of another account",
       kOld + live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 21:00:00'") +
           event("2025-03-08 20:05:00", "gift", "'ann'", "10", "1", "1") +
           live(2, "talvik_alt", "2025-03-09 20:00:00", "'2025-03-10 21:00:00'") +
           event("2025-03-09 20:05:00", "gift", "'zed'", "70", "1", "2", "'talvik_alt'") +
           live(3, "talvik", "2025-03-10 20:00:00", "NULL") +
           event("2025-03-10 20:01:00", "gift", "'ann'", "5", "1", "3") +
           event("2025-03-10 20:02:00", "gift", "'zed'", "50", "1", "2", "'talvik_alt'") +
           event("2025-03-10 20:03:00", "like", "'zed'", "NULL", "9", "NULL", "'talvik_alt'") +
           event("2025-03-10 20:04:00", "like", "'bob'", "NULL", "2", "3"),
       "2025-03-10 20:30:00", true},
      {"a long past before the lives",
       many_events(20000, "2025-01-01 10:00:00", "NULL") +
           live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 23:00:00'") +
           many_events(3000, "2025-03-08 20:00:00", "1") +
           live(2, "talvik", "2025-03-10 20:00:00", "NULL") +
           many_events(2000, "2025-03-10 20:00:00", "2"),
       "2025-03-10 20:40:00", true},
      // Rows that end the walk among the lives' own, up to the newest: the
      // seek for where the walk begins may stop above rows of the lives.
      {"older rows written late among the lives' rows",
       many_events(100, "2025-02-01 10:00:00", "NULL") +
           live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 23:00:00'") +
           many_events(1000, "2025-03-08 20:00:00", "1") +
           many_events(1000, "2025-02-02 10:00:00", "NULL") +
           event("2025-03-08 22:00:00", "gift", "'late'", "300", "1", "1") +
           live(2, "talvik", "2025-03-10 20:00:00", "NULL") +
           many_events(200, "2025-03-10 20:00:00", "2") +
           event("2025-02-03 10:00:00", "like", "'old'", "NULL", "1", "NULL") +
           many_events(20, "2025-03-10 20:10:00", "2"),
       "2025-03-10 20:40:00", true},
      // Rowids at both ends of their 64-bit range, further apart than a
      // signed difference holds.
      {"rowids from the lowest to the highest",
       kOld + "UPDATE events SET id = -9000000000000000000 WHERE id = 1;" +
           live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 23:00:00'") +
           many_events(300, "2025-03-08 20:00:00", "1") +
           live(2, "talvik", "2025-03-10 20:00:00", "NULL") +
           many_events(200, "2025-03-10 20:00:00", "2") +
           "UPDATE events SET id = id + 9000000000000000000 WHERE live_id IS NOT NULL;",
       "2025-03-10 20:40:00", true},
      // A fresh read halves the rows from where the current live begins,
      // on two threads: here the same viewers on both sides of the cut.
      {"the current live's rows on both sides of another live's",
       kOld + live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 23:00:00'") +
           many_events(3, "2025-03-08 20:00:00", "1") +
           live(2, "talvik", "2025-03-10 20:00:00", "NULL") +
           many_events(100, "2025-03-10 20:00:00", "2") +
           many_events(400, "2025-03-09 10:00:00", "9") +
           event("2025-03-10 20:05:00", "like", "'new1'", "NULL", "3", "2") +
           event("2025-03-10 20:05:01", "gift", "'v3'", "50", "1", "2") +
           event("2025-03-10 20:05:02", "comment", "'new2'", "NULL", "NULL", "2") +
           event("2025-03-08 20:00:05", "like", "'late1'", "NULL", "2", "1"),
       "2025-03-10 20:40:00", true},
  };
  for (const CardCase& c : cases) {
    TempWorkdir dir;
    write_database(dir.database(), std::string(kBotSchema) + c.rows);
    // Taken once the database is written and compared after both reads, so neither a changed
    // database nor a file left beside it goes unnoticed.
    const FolderBytes before(dir);
    LiveCard card;
    const nlohmann::json first = card_of(card, dir, c.now, c.bot);
    EXPECT_EQ(first, expected_card(dir.database(), c.now, c.bot)) << c.name;
    // Read again from what was kept.
    EXPECT_EQ(card_of(card, dir, c.now, c.bot), first) << c.name;
    EXPECT_EQ(FolderBytes(dir), before) << c.name;
  }
}

TEST(LiveCard, SaysWhenThereIsNoDatabaseOrItCannotBeRead) {
  TempWorkdir dir;
  LiveCard card;
  const Json none = card.read(dir.path(), false, 0);
  EXPECT_EQ(none["has_db"], false);
  EXPECT_TRUE(none["live"].is_null());
  EXPECT_FALSE(none.contains("error"));
  // Looking for a database must not create one: the folder is still empty.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});

  // This `lives` table lacks `end_ts` and there is no `events` table, so the file opens but the
  // card's figures cannot be read from it. The failure has to come back as text in the answer,
  // with `show` still following the bot.
  write_database(dir.database(), "CREATE TABLE lives(id INTEGER PRIMARY KEY, account, start_ts);");
  const Json broken = card.read(dir.path(), true, 0);
  EXPECT_EQ(broken["has_db"], true);
  EXPECT_NE(broken.value("error", ""), "");
  EXPECT_EQ(broken["show"], true);
}

TEST(LiveCard, ARefreshReadsOnlyTheNewestRows) {
  TempWorkdir dir;
  // 45000 rows, of which the last 5000 are the two lives'. The bounds below leave room for ranges
  // read past the lives' first row, but not for a walk through the 40000 older ones.
  write_database(dir.database(),
                 std::string(kBotSchema) + many_events(40000, "2025-01-01 10:00:00", "NULL") +
                     live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 23:00:00'") +
                     many_events(3000, "2025-03-08 20:00:00", "1") +
                     live(2, "talvik", "2025-03-10 20:00:00", "NULL") +
                     many_events(2000, "2025-03-10 20:00:00", "2"));
  LiveCard card;
  const std::string now = "2025-03-10 21:00:00";
  card_of(card, dir, now, true);
  EXPECT_EQ(card.last_read().way, Way::kAfresh);
  // Both lives and the walk's last ranges, not the past before them.
  EXPECT_GE(card.last_read().rows, 5000u);
  EXPECT_LT(card.last_read().rows, 20000u);

  card_of(card, dir, now, true);
  EXPECT_EQ(card.last_read().way, Way::kUnchanged);
  EXPECT_EQ(card.last_read().rows, 0u);

  // New rows of both lives (the previous one's late), and of neither.
  write_database(dir.database(),
                 many_events(30, "2025-03-10 20:40:00", "2") +
                     event("2025-03-08 20:10:00", "gift", "'late'", "300", "1", "1") +
                     event("2025-03-10 20:41:00", "like", "'x'", "NULL", "2", "NULL"));
  EXPECT_EQ(card_of(card, dir, now, true), expected_card(dir.database(), now, true));
  EXPECT_EQ(card.last_read().way, Way::kAdded);
  // 30 + 1 + 1: the row of neither live counts too, since it has to be read to learn that.
  EXPECT_EQ(card.last_read().rows, 32u);

  // The live ends: its length is its own, nothing is read again.
  write_database(dir.database(), "UPDATE lives SET end_ts = '2025-03-10 20:45:00' WHERE id = 2;");
  // The end shortens the live from 3600 to 2700 seconds, which moves the previous live's cut from
  // 21:00:00 back to 20:45:00 and drops its rows after that. The card must manage this from what
  // it kept, so totals alone would not be enough to keep for the previous live.
  EXPECT_EQ(card_of(card, dir, now, false), expected_card(dir.database(), now, false));
  EXPECT_EQ(card.last_read().way, Way::kUnchanged);

  // A new live: the one that ended is now the previous one.
  write_database(dir.database(), live(3, "talvik", "2025-03-11 20:00:00", "NULL") +
                                     many_events(10, "2025-03-11 20:00:00", "3"));
  EXPECT_EQ(card_of(card, dir, "2025-03-11 20:05:00", true),
            expected_card(dir.database(), "2025-03-11 20:05:00", true));
  // Only ten rows were added, but what was kept belongs to lives 1 and 2, while the card now needs
  // 2 and 3.
  EXPECT_EQ(card.last_read().way, Way::kAfresh);
}

// A file changed other than by appending rows, between two refreshes: read
// afresh, never mixed with what was read before.
TEST(LiveCard, AFileRewrittenVacuumedOrReplacedIsReadAfresh) {
  const std::string now = "2025-03-10 21:00:00";
  const std::string lives = live(1, "talvik", "2025-03-08 20:00:00", "'2025-03-08 23:00:00'") +
                            many_events(300, "2025-03-08 20:00:00", "1") +
                            live(2, "talvik", "2025-03-10 20:00:00", "NULL");
  const std::string original = std::string(kBotSchema) + many_events(500, "2025-01-01 10:00:00",
                                                                     "NULL") +
                               lives + many_events(400, "2025-03-10 20:00:00", "2");
  struct Change {
    // A plain function pointer, so the changes capture nothing and get the starting SQL as an
    // argument.
    const char* name;
    void (*apply)(const TempWorkdir& dir, const std::string& original);
  };
  // Each keeps the newest row and the first row of what the card read: only
  // the file's identity or the schema's version tells.
  const Change changes[] = {
      {"rows removed in the middle, then vacuumed",
       [](const TempWorkdir& dir, const std::string&) {
         // The last six ids are spared, so the newest row looks as it did; the vacuum is what
         // raises the schema's version.
         write_database(dir.database(),
                        "DELETE FROM events WHERE live_id = 2 AND id % 3 = 0 "
                        "AND id < (SELECT max(id) - 5 FROM events); VACUUM;");
       }},
      {"replaced by another file with the same newest rows",
       [](const TempWorkdir& dir, const std::string& original) {
         const fs::path other = dir.path() / "other.db";
         // Coins here go up to 6 in the rows first read, so a single kept row mixed in with those
         // of 1000 would show in the sums.
         write_database(other, original + "UPDATE events SET coins = 1000 WHERE live_id = 2 AND "
                                          "id < (SELECT max(id) - 5 FROM events);");
         // The rename puts another file under the same path, so the path alone cannot tell the
         // card that its kept rows are out of date.
         fs::rename(other, dir.database());
       }},
      {"removed and written anew",
       [](const TempWorkdir& dir, const std::string& original) {
         fs::remove(dir.database());
         write_database(dir.database(), original + "DELETE FROM events WHERE live_id = 2 AND "
                                                   "id % 4 = 0 AND id < (SELECT max(id) - 5 "
                                                   "FROM events);");
       }},
      {"the live's rows written again",
       [](const TempWorkdir& dir, const std::string&) {
         // None of live 2's earlier rows survives: 400 are deleted and 450 written, so figures
         // kept from the first read would count rows that are gone.
         write_database(dir.database(),
                        "DELETE FROM events WHERE live_id = 2;" +
                            many_events(450, "2025-03-10 20:00:00", "2"));
       }},
  };
  for (const Change& change : changes) {
#ifdef _WIN32
    // Wine gives a file the index of its Unix inode, which the next file
    // made may get again; NTFS's index carries a sequence number.
    if (std::string_view(change.name) == "removed and written anew") continue;
#endif
    TempWorkdir dir;
    write_database(dir.database(), original);
    LiveCard card;
    // This read only fills what the card keeps; without it the next one would be afresh whatever
    // the change.
    card_of(card, dir, now, true);
    change.apply(dir, original);
    EXPECT_EQ(card_of(card, dir, now, true), expected_card(dir.database(), now, true))
        << change.name;
    EXPECT_EQ(card.last_read().way, Way::kAfresh) << change.name;
  }
}

TEST(LiveCard, QuietTimeIsTheNewestEventsAge) {
  TempWorkdir dir;
  write_database(dir.database(), std::string(kBotSchema) +
                                     live(1, "talvik", "2025-03-10 20:00:00", "NULL") +
                                     event("2025-03-10 20:10:00", "like", "'a'", "NULL", "1", "1"));
  LiveCard card;
  // One card serves all four times while the file stays the same, so the age has to be worked out
  // from `now` at each read and not kept with the figures: 20:12:01 less 20:10:00 is 121 seconds,
  // and 20:09:00 would give -60, shown as 0.
  for (const auto& [now, age] : std::vector<std::pair<std::string, int>>{
           {"2025-03-10 20:10:00", 0}, {"2025-03-10 20:12:01", 121}, {"2025-03-10 20:15:30", 330},
           // A clock behind the bot's never gives a negative age.
           {"2025-03-10 20:09:00", 0}}) {
    const nlohmann::json shown = card_of(card, dir, now, true);
    EXPECT_EQ(shown["last_event"]["age_s"], age) << now;
    EXPECT_EQ(shown["last_event"]["ts"], "2025-03-10 20:10:00");
  }
}

}  // namespace
}  // namespace launcher
