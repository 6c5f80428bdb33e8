// The analysis report and a viewer profile next to one full scan of `events`,
// measured in the same run on the same file, on every core and on one, with
// the statement-per-figure reference timed once and compared.
//
// Usage: analytics_bench WORKDIR [VIEWER] [RUNS]
// WORKDIR holds tiktok_events.db (see make_events_db); VIEWER defaults to the
// viewer with the most likes, RUNS (best of, every figure in turn) to 5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "launcher/analytics/analysis_report.h"
#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/rowid_ranges.h"
#include "launcher/analytics/viewer_profile.h"

namespace {

using launcher::Json;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Same figures in the same order; which of several equal entries is listed
// is free, so rankings compare by their figures.
bool same_report(const Json& a, const Json& b) {
  for (const auto& [key, value] : b.items()) {
    if (!a.contains(key)) return false;
    const char* figure = nullptr;
    if (key.starts_with("top_")) figure = "v";
    if (key == "biggest") figure = "coins";
    if (key == "items") figure = "avg_win";
    if (key == "gifts") figure = "coins";
    if (key == "lives") {
      Json x = a[key], y = value;
      for (Json* list : {&x, &y}) {
        for (Json& live : *list) live.erase("top_donor");
      }
      if (x != y) return false;
    } else if (figure != nullptr) {
      if (a[key].size() != value.size()) return false;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (a[key][i][figure].dump() != value[i][figure].dump()) return false;
      }
    } else if (a[key].dump() != value.dump()) {
      return false;
    }
  }
  return a.size() == b.size();
}

// The peak resident memory of this process so far, in MB; 0 where unknown.
double peak_megabytes() {
#ifdef __linux__
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<double>(usage.ru_maxrss) / 1024;
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [VIEWER] [RUNS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path workdir = argv[1];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::filesystem::path file = workdir / launcher::EVENT_DATABASE_FILE;

  launcher::EventDatabase db = launcher::EventDatabase::open(file);
  const Json events = db.one("SELECT COUNT(*) FROM events");
  const Json lives = db.one("SELECT COUNT(*) FROM lives");
  std::printf("database: %s events over %s lives, %.1f MB\n", events.dump().c_str(),
              lives.dump().c_str(), static_cast<double>(std::filesystem::file_size(file)) / 1e6);

  // Warm the page cache once; every figure below reads from memory.
  db.one("SELECT COUNT(*) FROM events WHERE viewer = 'warm'");

  const double before_reports = peak_megabytes();
  Json report = launcher::analyse(workdir);
  if (report.contains("error")) {
    std::fprintf(stderr, "report failed: %s\n", report["error"].dump().c_str());
    return 1;
  }
  std::string viewer = argc > 2 ? argv[2] : "";
  if (viewer.empty() && !report["top_likers"].empty()) viewer = report["top_likers"][0]["name"];

  // Every figure is the best of `runs`, and the runs of all of them take
  // turns: this machine's speed drifts from one minute to the next, and a
  // ratio of figures measured minutes apart would show the drift.
  const std::size_t threads = launcher::reading_threads(0);
  // Which way the passes read: a fallback to a slower way shows here first.
  launcher::ReadWay report_way = launcher::ReadWay::none, profile_way = launcher::ReadWay::none;
  Json report_one, profile_one, viewer_profile;
  double count_scan = 1e300, row_scan = 1e300, fast_report = 1e300, one_thread_report = 1e300,
         fast_profile = 1e300, one_thread_profile = 1e300;
  const auto keep_best = [](double& best, const std::function<void()>& work) {
    best = std::min(best, seconds_of(work));
  };
  for (int run = 0; run < runs; ++run) {
    keep_best(count_scan, [&] { db.one("SELECT COUNT(*) FROM events"); });
    keep_best(row_scan,
              [&] { db.one("SELECT COALESCE(SUM(count), 0) FROM events WHERE kind = 'like'"); });
    keep_best(fast_report, [&] {
      report = launcher::analyse(workdir, launcher::ReportMethod::single_pass, launcher::kBusyTime,
                                 0, &report_way);
    });
    keep_best(one_thread_report, [&] {
      report_one =
          launcher::analyse(workdir, launcher::ReportMethod::single_pass, launcher::kBusyTime, 1);
    });
    keep_best(fast_profile, [&] {
      viewer_profile = launcher::profile(workdir, viewer, launcher::ProfileMethod::single_pass,
                                         launcher::kBusyTime, 0, &profile_way);
    });
    keep_best(one_thread_profile, [&] {
      profile_one = launcher::profile(workdir, viewer, launcher::ProfileMethod::single_pass,
                                      launcher::kBusyTime, 1);
    });
  }
  const double after_reports = peak_megabytes();

  Json reference_report, reference_profile;
  const double slow_report = seconds_of(
      [&] { reference_report = launcher::analyse(workdir, launcher::ReportMethod::statements); });
  const double slow_profile = seconds_of([&] {
    reference_profile = launcher::profile(workdir, viewer, launcher::ProfileMethod::statements);
  });

  const auto line = [&](const std::string& label, double seconds) {
    std::printf("%-58s %8.3f s  (%.2f x row scan)\n", label.c_str(), seconds, seconds / row_scan);
  };
  std::printf("best of %d runs; %zu threads on this machine (%u cores)\n", runs, threads,
              std::thread::hardware_concurrency());
  std::printf("%-58s %8.3f s\n", "full scan: SELECT COUNT(*) FROM events", count_scan);
  std::printf("%-58s %8.3f s\n", "row scan: the likes total's statement", row_scan);
  line("report, single pass, " + std::to_string(threads) + " threads", fast_report);
  line("report, single pass, 1 thread", one_thread_report);
  const std::string profile_label = "profile of '" + viewer + "', single pass";
  line(profile_label + ", " + std::to_string(threads) + " threads", fast_profile);
  line(profile_label + ", 1 thread", one_thread_profile);
  std::printf("viewer's events: %s\n", viewer_profile["summary"]["events"].dump().c_str());
  std::printf("read by: the report %s, the profile %s\n", launcher::name_of(report_way),
              launcher::name_of(profile_way));
  std::printf("peak resident memory: %.0f MB before any report, %.0f MB after them\n",
              before_reports, after_reports);
  line("report, one statement per figure (run once)", slow_report);
  line("profile, statements on events (run once)", slow_profile);

  const bool same = same_report(report, reference_report) &&
                    same_report(report_one, reference_report) &&
                    same_report(viewer_profile, reference_profile) &&
                    same_report(profile_one, reference_profile);
  std::printf("results identical to the reference: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
