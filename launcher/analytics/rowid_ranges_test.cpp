/*
 * Pins down how rowid_ranges splits a table's rowids and how read_in_parallel behaves when parts
 * throw. Both tests run on real database files that write_database creates in a TempWorkdir,
 * opened as an EventDatabase; the spans are compared as text made by describe.
 */
#include "launcher/analytics/rowid_ranges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/analytics/test_database.h"

namespace launcher {
namespace {

// A range with an empty rowid name prints as "whole" without its bounds, so the cases leave open
// what first and last hold then.
std::string describe(const std::vector<RowidRange> &ranges) {
  std::string text;
  for (const RowidRange &range : ranges) {
    if (!text.empty()) text += " ";
    text += range.rowid.empty() ? "whole"
                                : range.rowid + ":" + std::to_string(range.first) + ".." +
                                      std::to_string(range.last);
  }
  return text;
}

// The spans divide the distance from lowest to highest rowid, whatever rows lie between: rowids 1
// and 4 in two give 1..2 and 3..4.
TEST(RowidRanges, CutTheRowidsIntoEqualSpans) {
  static const struct {
    const char *name;
    const char *table;
    const char *rows;
    // With 0 the machine decides, above a floor: 1..30000 stays one range because two would get
    // 15,000 rowids each, under the 20,000 the case names.
    std::size_t requested;
    const char *expected;
  } kCases[] = {
      {"ten rows in three", "t(x)",
       "INSERT INTO t(rowid) VALUES (1),(2),(3),(4),(5),(6),(7),(8),(9),(10)", 3,
       "rowid:1..3 rowid:4..6 rowid:7..10"},
      {"fewer rowids than asked", "t(x)", "INSERT INTO t(rowid) VALUES (5),(6)", 4,
       "rowid:5..5 rowid:6..6"},
      {"one thread", "t(x)", "INSERT INTO t(rowid) VALUES (1),(9)", 1, "rowid:1..9"},
      {"empty table", "t(x)", "", 3, "whole"},
      {"the whole span of 64 bits", "t(x)",
       "INSERT INTO t(rowid) VALUES "
       "(-9223372036854775808),(9223372036854775807)",
       2, "rowid:-9223372036854775808..-2 rowid:-1..9223372036854775807"},
      {"a column named rowid", "t(RowId TEXT)", "INSERT INTO t(_rowid_) VALUES (1),(4)", 2,
       "_rowid_:1..2 _rowid_:3..4"},
      {"every name taken", "t(rowid, _rowid_, oid)", "INSERT INTO t VALUES (1, 2, 3)", 2, "whole"},
      {"no rowid", "t(x PRIMARY KEY) WITHOUT ROWID", "INSERT INTO t VALUES (1),(2)", 2, "whole"},
      {"as many as the machine, not below 20,000 rowids each", "t(x)",
       "INSERT INTO t(rowid) VALUES (1),(30000)", 0, "rowid:1..30000"},
  };
  for (const auto &c : kCases) {
    TempWorkdir dir;
    write_database(dir.database(), std::string("CREATE TABLE ") + c.table + ";" + c.rows + ";");
    EventDatabase db = EventDatabase::open(dir.database());
    EXPECT_EQ(describe(rowid_ranges(db, "t", c.requested)), c.expected) << c.name;
  }
}

TEST(RowidRanges, EveryPartRunsAndTheFirstFailureInPartOrderIsThrown) {
  TempWorkdir dir;
  write_database(dir.database(), "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  EventDatabase db = EventDatabase::open(dir.database());
  // Sized up front and written at a different index by each part, so the parts need no lock.
  std::vector<int> ran(4, 0);
  std::atomic<int> running{0};
  try {
    read_in_parallel(db, 4, [&](EventDatabase &connection, std::size_t i) {
      ran[i] = connection.one("SELECT COUNT(*) FROM t").get<int>();
      // Counted before the throw, so failing parts show in the total too.
      ++running;
      if (i == 1 || i == 3) throw std::runtime_error("part " + std::to_string(i));
    });
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "part 1");
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(running, 4);
}

}  // namespace
}  // namespace launcher
