// The live card's refresh on a generated database (make_events_db), with a
// previous live and a running one of 100,000 rows each appended after the
// years of lives: the first refresh, one after a few rows were added, one
// with nothing changed, then the full analysis report on the same file,
// and the process's peak memory after each.
//
// Usage: live_card_bench WORKDIR [RUNS] [card]  ("card": without the report)
// The two lives are appended once (the file keeps them); the rows a run
// adds are removed at its end.
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/analytics/analysis_report.h"
#include "launcher/analytics/live_card.h"
#include "launcher/analytics/local_time.h"

namespace {

constexpr int kLiveRows = 100000;
constexpr int kAddedRows = 50;

void run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", message ? message : "?");
    std::exit(1);
  }
}

std::string live_rows(int count, const std::string& start, const std::string& live) {
  return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(count - 1) +
         ") INSERT INTO events(ts, kind, viewer, gift, coins, count, hour, date, live_id, account) "
         "SELECT datetime('" +
         start + "', '+' || (i * 10800 / " + std::to_string(count) +
         ") || ' seconds'), "
         "CASE WHEN i % 1000 < 550 THEN 'like' WHEN i % 1000 < 750 THEN 'comment' "
         "WHEN i % 1000 < 830 THEN 'gift' WHEN i % 1000 < 860 THEN 'follow' ELSE 'join' END, "
         "'user_' || (abs(random()) % 60000), 'Rose', 1 + abs(random()) % 100, "
         "1 + abs(random()) % 5, 20, substr('" +
         start + "', 1, 10), " + live + ", 'talvik' FROM n;";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double cpu_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall time of `body`; the processor time of all its threads added to `cpu`.
template <typename Body>
double milliseconds(Body body, std::vector<double>* cpu = nullptr) {
  const double cpu_start = cpu_milliseconds();
  const auto start = std::chrono::steady_clock::now();
  body();
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (cpu) cpu->push_back(cpu_milliseconds() - cpu_start);
  return wall;
}

long peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path workdir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string file = (workdir / "tiktok_events.db").string();

  sqlite3* writer = nullptr;
  if (sqlite3_open(file.c_str(), &writer) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(writer, 5000);
  sqlite3_stmt* probe = nullptr;
  sqlite3_prepare_v2(writer, "SELECT count(*) FROM lives WHERE start_ts >= '2026'", -1, &probe,
                     nullptr);
  sqlite3_step(probe);
  const bool prepared = sqlite3_column_int(probe, 0) > 0;
  sqlite3_finalize(probe);
  if (!prepared) {
    std::printf("appending a previous live and a running one of %d rows each...\n", kLiveRows);
    run(writer,
        "BEGIN; UPDATE lives SET end_ts = start_ts WHERE end_ts IS NULL;"
        "INSERT INTO lives(id, account, start_ts, end_ts) VALUES "
        "(1000001, 'talvik', '2026-01-01 20:00:00', '2026-01-01 23:00:00'), "
        "(1000002, 'talvik', '2026-01-02 20:00:00', NULL);" +
            live_rows(kLiveRows, "2026-01-01 20:00:00", "1000001") +
            live_rows(kLiveRows, "2026-01-02 20:00:00", "1000002") + "COMMIT;");
  }
  sqlite3_stmt* last = nullptr;
  sqlite3_prepare_v2(writer, "SELECT max(rowid), max(rowid) FROM events", -1, &last, nullptr);
  sqlite3_step(last);
  const sqlite3_int64 last_rowid = sqlite3_column_int64(last, 0);
  const sqlite3_int64 rows = sqlite3_column_int64(last, 1);
  sqlite3_finalize(last);

  // Two hours into the running live.
  const std::int64_t now = *launcher::local_seconds("2026-01-02 22:00:00");
  std::printf("about %lld events; refresh of the live card, median of %d runs:\n",
              static_cast<long long>(rows), runs);

  std::vector<double> first, added, unchanged, first_cpu, added_cpu, unchanged_cpu;
  std::size_t first_rows = 0, added_rows = 0;
  launcher::Json shown;
  for (int i = 0; i < runs; ++i) {
    launcher::LiveCard card;
    first.push_back(milliseconds([&] { shown = card.read(workdir, true, now); }, &first_cpu));
    first_rows = card.last_read().rows;
    for (int j = 0; j < 10; ++j) {
      unchanged.push_back(milliseconds([&] { card.read(workdir, true, now); }, &unchanged_cpu));
    }
    run(writer, "BEGIN;" + live_rows(kAddedRows, "2026-01-02 21:59:00", "1000002") + "COMMIT;");
    added.push_back(milliseconds([&] { card.read(workdir, true, now); }, &added_cpu));
    added_rows = card.last_read().rows;
    if (card.last_read().way != launcher::LiveCardRead::Way::kAdded) {
      std::fprintf(stderr, "the refresh after new rows did not add them\n");
      return 1;
    }
  }
  if (shown.contains("error")) {
    std::fprintf(stderr, "card: %s\n", shown["error"].dump().c_str());
    return 1;
  }
  // Processor time of all threads beside the wall time: on a busy machine
  // the wall time also counts the waits for a core; a first refresh reads
  // on two threads.
  std::printf("  first refresh (%zu rows read):  %8.2f ms  (processor %.2f ms)\n", first_rows,
              median(first), median(first_cpu));
  // The panel's first refresh is also its first large use of memory: the
  // later runs of this process find the heap grown already.
  std::printf("  of those, the process's first:  %8.2f ms  (processor %.2f ms)\n", first[0],
              first_cpu[0]);
  std::printf("  after %d new rows (%zu read):  %8.2f ms  (processor %.2f ms)\n", kAddedRows,
              added_rows, median(added), median(added_cpu));
  std::printf("  nothing changed:                %8.3f ms  (processor %.3f ms)\n",
              median(unchanged), median(unchanged_cpu));
  std::printf("  live: %s\n", shown["live"].dump().c_str());
  std::printf("  previous at the same time: %s\n", shown["previous"].dump().c_str());
  std::printf("  peak memory after the card: %ld MB\n", peak_megabytes());

  std::vector<double> report;
  const bool card_only = argc > 3 && std::string(argv[3]) == "card";
  for (int i = 0; i < (card_only ? 0 : std::min(runs, 3)); ++i) {
    report.push_back(milliseconds([&] { launcher::analyse(workdir); }));
  }
  if (!report.empty()) {
    std::printf("  full analysis report, same file: %8.1f ms\n", median(report));
    std::printf("  peak memory after the report: %ld MB\n", peak_megabytes());
  }

  run(writer, "DELETE FROM events WHERE rowid > " + std::to_string(last_rowid));
  sqlite3_close(writer);
  return 0;
}
