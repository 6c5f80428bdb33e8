/*
 * Checks the three export tables against one seeded bot database, partly by exact rows worked out
 * from the seed and partly by comparison with the report and profile code. Each test opens a
 * connection on a freshly written file, builds a table, and sets it beside a second source: plain
 * SQL on the same tables, live_by_statements, analyse or profile. The seed rows therefore fix the
 * expected numbers in every test, and adding or changing one shifts row positions, sums and ranks.
 * Those second sources also tie the exports to the figures the report and profile give.
 */
#include "launcher/exports/export_tables.h"

#include <gtest/gtest.h>

#include <set>

#include "launcher/analytics/analysis_report.h"
#include "launcher/analytics/report_statements.h"
#include "launcher/analytics/viewer_profile.h"
#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

// 45 lives of 90 minutes, more than the report lists, then five whose
// lengths round at the edges, a running one last. Twenty gifters, more than
// the report ranks: gifter k gives 10k coins (two gifts) in live k and a gift
// without coins or count in live k + 1, so each live's top donor is unique.
// Beside them: a gift without viewer, a gifter whose gifts carry no coins,
// two names that differ only in case, a name that looks like a formula,
// events of another account and of no live, a live_id that no live has.
constexpr std::string_view kRows =
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 45) "
    "INSERT INTO lives(id, account, start_ts, end_ts) SELECT k, 'talvik', "
    "datetime('2025-01-01 20:00:00', '+' || k || ' days'), "
    "datetime('2025-01-01 21:30:00', '+' || k || ' days') FROM n;"
    "INSERT INTO lives(id, account, start_ts, end_ts) VALUES "
    "(46, 'talvik', '2025-03-01 20:00:00', '2025-03-01 20:00:29'),"
    "(47, 'talvik', '2025-03-02 20:00:00', '2025-03-02 20:00:30'),"
    "(48, 'talvik', '2025-03-03 20:00:00', '2025-03-03 20:59:40'),"
    "(49, 'talvik', '2025-03-04 20:00:00', '2025-03-04 19:00:00'),"
    "(50, 'other', '2025-03-05 23:30:00', NULL);"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20) "
    "INSERT INTO events(ts, kind, viewer, gift, coins, count, hour, date, live_id, account) "
    "SELECT datetime('2025-01-01 20:10:00', '+' || k || ' days'), 'gift', printf('g%02d', k), "
    "'Rose', 10 * k, 2, 20, date('2025-01-01', '+' || k || ' days'), k, 'talvik' FROM n "
    "UNION ALL SELECT datetime('2025-01-01 20:20:00', '+' || (k + 1) || ' days'), 'gift', "
    "printf('g%02d', k), 'Coeur', NULL, NULL, 20, date('2025-01-01', '+' || (k + 1) || ' days'), "
    "k + 1, 'talvik' FROM n;"
    "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, live_id, "
    "account) VALUES "
    "('2025-01-03 20:30:00', 'gift', NULL, 'Lion', 500, 1, NULL, 20, '2025-01-03', 3, 'talvik'),"
    "('2025-01-03 20:31:00', 'like', 'g01', NULL, NULL, 7, NULL, 20, '2025-01-03', 3, 'talvik'),"
    "('2025-01-03 20:32:00', 'like', 'g02', NULL, NULL, NULL, NULL, 20, '2025-01-03', 3, 'talvik'),"
    "('2025-01-03 20:33:00', 'comment', 'g02', NULL, NULL, NULL, 'a;b', 20, '2025-01-03', 3, "
    "'talvik'),"
    "('2025-01-03 20:34:00', 'follow', 'zed', NULL, NULL, NULL, NULL, 20, '2025-01-03', 3, "
    "'talvik'),"
    "('2025-01-04 20:00:00', 'gift', 'nocoins', 'Rose', NULL, 4, NULL, 20, '2025-01-04', 4, "
    "'talvik'),"
    "('2025-03-05 23:50:00', 'gift', 'Ann', 'Rose', 7, 1, NULL, 23, '2025-03-05', 50, 'other'),"
    "('2025-03-06 00:10:00', 'gift', 'ann', 'Lion', 3, 1, NULL, 0, '2025-03-06', 50, 'other'),"
    "('2025-03-06 00:20:00', 'gift', '=evil', '-bomb', 1, 1, NULL, 0, '2025-03-06', 50, 'other'),"
    "('2025-03-06 00:21:00', 'gift', '=evil', '@x', -2, 3, NULL, 0, '2025-03-06', 50, 'other'),"
    "('2025-03-06 00:22:00', 'comment', '=evil', NULL, NULL, NULL, 'hi', 0, '2025-03-06', 50, "
    "'other'),"
    "('2025-02-01 10:00:00', 'gift', 'g05', 'Rose', 1000, 1, NULL, 10, '2025-02-01', NULL, NULL),"
    "('2025-02-02 10:00:00', 'gift', 'g06', 'Rose', 2000, 1, NULL, 10, '2025-02-02', 99, "
    "'talvik');";

// Googletest builds a new fixture for each test, so every test gets its own folder and database
// and no test sees another's rows.
class ExportTablesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The schema has to come first, as the seed statements insert into its tables. The data goes
    // to a file because analyse and profile are given the folder, not the open connection.
    write_database(dir_.database(), std::string(kBotSchema) + std::string(kRows));
  }

  EventDatabase open() { return EventDatabase::open(dir_.database()); }

  TempWorkdir dir_;
};

TEST_F(ExportTablesTest, LivesHoldEveryLiveWithTheReportFigures) {
  EventDatabase db = open();
  const ExportTable table = lives_table(db);
  ASSERT_EQ(table.header.size(), 12u);
  // Same order as lives_table, so index i means the same live in both lists.
  const std::vector<Row> lives =
      db.rows("SELECT id, account, start_ts, end_ts FROM lives ORDER BY id DESC");
  ASSERT_EQ(lives.size(), 50u) << "every live, not only the 40 the report lists";
  ASSERT_EQ(table.rows.size(), lives.size());
  for (std::size_t i = 0; i < lives.size(); ++i) {
    // The reference works out one live at a time, whereas lives_table groups all events at once. A
    // join or grouping mistake in the latter shows up here as a difference.
    const Json e = live_by_statements(db, lives[i]);
    const Row& row = table.rows[i];
    ASSERT_EQ(row.size(), table.header.size());
    // The length is copied from the row under test, so this comparison says nothing about it;
    // LengthsRoundToTheMinuteAsThePageDoes covers that column.
    const Row expected = {e["start"],   e["end"],     row[2],         e["account"],
                          e["likes"],   e["coins"],   e["gifts"],     e["comments"],
                          e["follows"], e["viewers"], e["top_donor"], e["top_coins"]};
    EXPECT_EQ(Json(row), Json(expected)) << "live " << lives[i][0];
  }
  // Figures a mistake in the statement would change: a live with a gift
  // without viewer, likes without count, a comment and a follow.
  EXPECT_EQ(Json(table.rows[50 - 3]).dump(),
            R"(["2025-01-04 20:00:00","2025-01-04 21:30:00",90,"talvik",7,530,4,1,1,4,"g03",30])");
}

// The statement adds 30 seconds and divides by 60 in integers. 59 min 40 s is 3580 s, and 3610 /
// 60 gives 60; 30 s gives 60 / 60 = 1; 29 s gives 59 / 60 = 0. An end before the start comes out
// negative and is raised to 0, while a null end keeps the whole expression null.
TEST_F(ExportTablesTest, LengthsRoundToTheMinuteAsThePageDoes) {
  EventDatabase db = open();
  const ExportTable table = lives_table(db);
  static const struct {
    // Live ids run from 50 down, so row 0 is live 50 and row 5 is live 45, the last of the
    // 90-minute ones.
    std::size_t row;  // newest first
    const char* name;
    Json minutes;
  } kCases[] = {
      {0, "running", nullptr}, {1, "end before start", 0},
      {2, "59 min 40 s", 60},  {3, "30 s, half up", 1},
      {4, "29 s", 0},          {5, "90 min", 90},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(table.rows.at(c.row)[2], c.minutes) << c.name;
  }
}

TEST_F(ExportTablesTest, GiftersHoldEveryGifterNotOnlyTheFifteenShown) {
  EventDatabase db = open();
  // The second g20 entry must lose to the first, "ann" must not reach "Ann", and "nobody", who
  // gave no gift, must not add a row.
  const VipTotals vip = {{"g20", 5000}, {"ann", 12}, {"g20", 1}, {"nobody", 3}};
  const ExportTable table = gifters_table(db, vip);
  ASSERT_EQ(table.header,
            (std::vector<std::string>{"Rang", "Spectateur", "Pieces", "Cadeaux", "Dons", "Lives",
                                      "Premier don", "Dernier don", "Pieces VIP"}));
  const std::vector<Row> gifters = db.rows(
      "SELECT viewer, SUM(coins), SUM(COALESCE(count, 1)), COUNT(*) FROM events "
      "WHERE kind = 'gift' AND viewer IS NOT NULL GROUP BY viewer");
  // Twenty numbered gifters plus nocoins, Ann, ann and =evil. The gift without a viewer adds
  // nobody.
  ASSERT_EQ(gifters.size(), 24u);
  ASSERT_EQ(table.rows.size(), gifters.size());
  // The loop only proves that each exported row has a match. Distinct names together with equal
  // sizes rule out one gifter listed twice in place of another.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const Row& row = table.rows[i];
    ASSERT_EQ(row.size(), table.header.size());
    EXPECT_EQ(row[0], i + 1) << "rank";
    seen.insert(row[1].get<std::string>());
    const auto reference =
        std::find_if(gifters.begin(), gifters.end(), [&](const Row& g) { return g[0] == row[1]; });
    ASSERT_NE(reference, gifters.end()) << row[1];
    // Cells 1 to 4 are viewer, coins, gifts sent and gift events, the same four columns in the
    // same order as the reference query.
    EXPECT_EQ(Row(row.begin() + 1, row.begin() + 5), *reference) << row[1];
  }
  EXPECT_EQ(seen.size(), gifters.size()) << "each gifter once";

  // The first fifteen are the report's base donors, in its order.
  const Json report = analyse(dir_.path(), ReportMethod::statements);
  // The fifteen are g06 with 2060 coins, g05 with 1050, then g20 down to g08 with 200 to 80. No
  // two totals are equal, so the order does not depend on how ties are broken.
  ASSERT_EQ(report["top_gifters"].size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(table.rows[i][1], report["top_gifters"][i]["name"]) << i;
    EXPECT_EQ(table.rows[i][2], report["top_gifters"][i]["v"]) << i;
  }

  // Every figure of a few gifters, with the VIP total of the file's first
  // entry of the exact name.
  const auto row_of = [&](const char* name) {
    // The rank is left out, so these expected strings hold wherever the gifter lands. A missing
    // name yields "absent" and fails as a readable mismatch.
    for (const Row& row : table.rows) {
      if (row[1] == name) return Json(Row(row.begin() + 1, row.end())).dump();
    }
    return std::string("absent");
  };
  EXPECT_EQ(row_of("g20"), R"(["g20",200,3,2,2,"2025-01-21 20:10:00","2025-01-22 20:20:00",5000])");
  // Coins are 50 + 1000, the gift without coins adding nothing. Gifts are 2 + 1 + 1, the missing
  // count being one. Three events give only two lives, because COUNT(DISTINCT) skips the null
  // live_id.
  EXPECT_EQ(row_of("g05"),
            R"(["g05",1050,4,3,2,"2025-01-06 20:10:00","2025-02-01 10:00:00",null])");
  EXPECT_EQ(row_of("ann"), R"(["ann",3,1,1,1,"2025-03-06 00:10:00","2025-03-06 00:10:00",12])");
  EXPECT_EQ(row_of("Ann"), R"(["Ann",7,1,1,1,"2025-03-05 23:50:00","2025-03-05 23:50:00",null])");
  EXPECT_EQ(row_of("=evil"),
            R"(["=evil",-1,4,2,1,"2025-03-06 00:20:00","2025-03-06 00:21:00",null])");
  // SQLite sorts null below every number, so in descending order nocoins follows even =evil, whose
  // total is -1.
  EXPECT_EQ(table.rows.back()[1], "nocoins") << "gifts without coins last";
  EXPECT_EQ(table.rows.back()[2], nullptr);
  EXPECT_EQ(table.rows[0][1], "g06") << "largest first, whatever the live";
}

// Order comes from the row id, not the timestamp. The seed inserts all the Rose gifts before the
// Coeur gifts, so g03's Coeur comes first. A viewer with only a follow gives the same empty list
// as an unknown one.
TEST_F(ExportTablesTest, ViewerGiftsAreTheirGiftRowsNewestFirst) {
  EventDatabase db = open();
  static const struct {
    const char* viewer;
    const char* rows;
  } kCases[] = {
      {"=evil",
       R"([["2025-03-06 00:21:00","@x",3,-2,"other"],["2025-03-06 00:20:00","-bomb",1,1,"other"]])"},
      {"ann", R"([["2025-03-06 00:10:00","Lion",1,3,"other"]])"},
      {"g03", R"([["2025-01-05 20:20:00","Coeur",1,null,"talvik"],)"
              R"(["2025-01-04 20:10:00","Rose",2,30,"talvik"]])"},
      {"zed", "[]"},
      {"nobody", "[]"},
  };
  for (const auto& c : kCases) {
    const ExportTable table = viewer_gifts_table(db, c.viewer);
    EXPECT_EQ(table.header,
              (std::vector<std::string>{"Date", "Cadeau", "Nombre", "Pieces", "Compte"}));
    EXPECT_EQ(Json(table.rows).dump(), c.rows) << c.viewer;
  }
  // Their gifts and coins add up to the profile's.
  for (const char* viewer : {"g05", "=evil", "nocoins"}) {
    // The three viewers cover a gift outside any live, a negative amount and gifts with no coins
    // at all.
    const Json summary = profile(dir_.path(), viewer, ProfileMethod::statements)["summary"];
    std::int64_t gifts = 0;
    std::int64_t coins = 0;
    for (const Row& row : viewer_gifts_table(db, viewer).rows) {
      gifts += row[2].get<std::int64_t>();
      // Null coins are skipped, so nocoins adds up to 0 here, although gifters_table leaves its
      // total null.
      if (!row[3].is_null()) coins += row[3].get<std::int64_t>();
    }
    EXPECT_EQ(gifts, summary["gifts"]) << viewer;
    EXPECT_EQ(coins, summary["coins"]) << viewer;
  }
}

}  // namespace
}  // namespace launcher
