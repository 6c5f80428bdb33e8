/*
 * Checks how a table's rowids are cut into ranges, how a queue hands such ranges to several
 * threads, and how a failure in one of several parallel parts comes back to the caller. The first
 * test builds a small database per case and compares the ranges' edges and lengths with a table of
 * expectations. The second drains one queue from four threads and merges what they took; the third
 * lets two of four parts throw.
 */
#include "launcher/sqlite_reading/rowid_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

TEST(RowidRanges, CutTheRowidsIntoShrinkingSpans) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char *name;
    const char *table;
    const char *rows;
    // 0 leaves the choice to the machine, as in the last two cases.
    std::size_t requested;
    const char *rowid;  // "": the whole table in one range
    std::size_t ranges;  // 0: as many as the machine's cores give
    // The smallest and largest rowid, to which the spans are clamped below; both 0 where the table
    // is empty or its rowid cannot be named.
    std::int64_t first, last;
    std::uint64_t shortest;  // the least span of a range but the last
  } kCases[] = {
      {"one thread, one range", "t(x)", "INSERT INTO t(rowid) VALUES (1),(9)", 1, "rowid", 1, 1, 9,
       9},
      {"three threads, from 80 rowids down to 2", "t(x)",
       "INSERT INTO t(rowid) VALUES (1),(485)", 3, "rowid", 28, 1, 485, 2},
      {"fewer rowids than threads", "t(x)", "INSERT INTO t(rowid) VALUES (5),(6)", 4, "rowid", 2,
       5, 6, 1},
      {"empty table", "t(x)", "", 3, "rowid", 1, 0, 0, 0},
      {"the whole span of 64 bits", "t(x)",
       "INSERT INTO t(rowid) VALUES (-9223372036854775808),(9223372036854775807)", 2, "rowid", 17,
       kMin, kMax, (std::uint64_t{1} << 57) - 1},
      {"a column named rowid", "t(RowId TEXT)", "INSERT INTO t(_rowid_) VALUES (1),(4)", 2,
       "_rowid_", 4, 1, 4, 1},
      {"every name taken", "t(rowid, _rowid_, oid)", "INSERT INTO t VALUES (1, 2, 3)", 2, "", 1, 0,
       0, 0},
      {"no rowid", "t(x PRIMARY KEY) WITHOUT ROWID", "INSERT INTO t VALUES (1),(2)", 2, "", 1, 0,
       0, 0},
      {"as many as the machine, fewer rowids than the shortest range", "t(x)",
       "INSERT INTO t(rowid) VALUES (1),(4000)", 0, "rowid", 1, 1, 4000, 4000},
      {"as many as the machine, not below 5,000 rowids each", "t(x)",
       "INSERT INTO t(rowid) VALUES (1),(100000)", 0, "rowid", 0, 1, 100000,
       reading_threads(0) == 1 ? 100000u : 5000u},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    TempWorkdir dir;
    write_database(dir.database(), std::string("CREATE TABLE ") + c.table + ";" + c.rows + ";");
    EventDatabase db = EventDatabase::open(dir.database());
    const std::vector<RowidRange> ranges = rowid_ranges(db, "t", c.requested);
    if (c.ranges > 0) {
      // Fatal, because the checks below index into the ranges.
      ASSERT_EQ(ranges.size(), c.ranges);
    }
    // No name is left to bound the rows by, so the edges are not compared.
    if (*c.rowid == '\0') {
      EXPECT_EQ(ranges[0].rowid, "");
      continue;
    }
    // Together every rowid there can be, so that no row lies outside them
    // whatever the table's ends were read as.
    EXPECT_EQ(ranges.front().first, kMin);
    EXPECT_EQ(ranges.back().last, kMax);
    EXPECT_EQ(ranges.size() == 1, ranges[0].whole());
    // Contiguous, in order, each no longer than the one before it and,
    // but the last, no shorter than the shortest; measured from the table's
    // smallest rowid to its largest.
    const auto span = [&](RowidRange range) {
      // The outer ranges reach to the ends of 64 bits; unclamped, the first would count rowids
      // below the table's smallest.
      range.first = std::max(range.first, c.first);
      range.last = std::min(range.last, c.last);
      // Subtracted as unsigned, since kMax - kMin overflows a signed integer but gives 2^64-1
      // here.
      return static_cast<std::uint64_t>(range.last) - static_cast<std::uint64_t>(range.first);
    };
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].rowid, c.rowid);
      if (i + 1 < ranges.size()) {
        // The span is a difference and the expectation a count: rowids 1 to 9 differ by 8 but are
        // 9. The last range is exempt because it takes what remains.
        EXPECT_GE(span(ranges[i]) + 1, c.shortest) << i;
      }
      if (i == 0) continue;
      EXPECT_EQ(ranges[i].first, ranges[i - 1].last + 1) << i;
      EXPECT_LE(span(ranges[i]), span(ranges[i - 1])) << i;
    }
  }
}

TEST(RowidRanges, EachRangeIsHandedOutOnceInOrderUntilTheQueueCloses) {
  std::vector<RowidRange> ranges;
  // Range i holds just rowid i, so the number taken identifies the range.
  for (std::int64_t i = 0; i < 1000; ++i) ranges.push_back(RowidRange{"rowid", i, i});
  RangeQueue queue(ranges);
  std::vector<std::vector<std::int64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto &mine : taken) {
    // Each thread appends to its own vector, which needs no lock; the outer vector is not resized
    // while they run, so the references stay valid.
    threads.emplace_back([&queue, &mine] {
      while (const RowidRange *range = queue.next()) mine.push_back(range->first);
    });
  }
  for (std::thread &thread : threads) thread.join();
  std::vector<std::int64_t> all;
  for (const auto &mine : taken) {
    // One thread's ranges must ascend, even though other threads take some in between.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), ranges.size());
  // Once sorted, a range handed out twice or lost would shift a number off its index.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<std::int64_t>(i));

  RangeQueue closed(ranges);
  ASSERT_NE(closed.next(), nullptr);
  // 999 ranges are still waiting, so the null that follows comes from closing and not from running
  // out.
  closed.close();
  EXPECT_EQ(closed.next(), nullptr);
}

TEST(RowidRanges, EveryPartRunsAndTheFirstFailureInPartOrderIsThrown) {
  TempWorkdir dir;
  write_database(dir.database(), "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  EventDatabase db = EventDatabase::open(dir.database());
  std::vector<int> ran(4, 0);
  std::atomic<int> running{0};
  try {
    // Parts may run at the same time, hence the atomic counter; each writes only its own element
    // of ran.
    read_in_parallel(db, 4, [&](EventDatabase &connection, std::size_t i) {
      ran[i] = connection.one("SELECT COUNT(*) FROM t").get<int>();
      ++running;
      // Thrown after the counting, so that failing parts count as run. Part 3 may fail before part
      // 1 in time, yet part 1 is expected.
      if (i == 1 || i == 3) throw std::runtime_error("part " + std::to_string(i));
    });
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "part 1");
  }
  // The 1 is the row count each part read through its connection, not a mere flag.
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(running, 4);
}

}  // namespace
}  // namespace launcher
