/*
 * Builds the analysis report as one JSON object: the empty members first, then the VIP donors,
 * then the database figures inside one read_one_state call. Those figures come from a ReportPass
 * over the events, or from one statement per figure when the caller asks for that or no pass can
 * be made. Both ways fill the event members, the lives and the challenge items in that order, so a
 * failure leaves the same members filled. A failure in the event members ends up under "error";
 * one in the lives or items is silent.
 */
#include "launcher/analytics/analysis_report.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "launcher/analytics/report_single_pass.h"
#include "launcher/analytics/report_statements.h"
#include "launcher/analytics/vip_donors.h"

namespace launcher {

namespace {

constexpr std::size_t kVipListed = 20;

Json initial_report() {
  return {{"has_db", false},
          {"totals", Json::object()},
          {"vip", Json::array()},
          {"top_likers", Json::array()},
          {"top_commenters", Json::array()},
          {"top_gifters", Json::array()},
          {"top_gifts", Json::array()},
          {"biggest", Json::array()},
          {"by_hour", Json::array()},
          {"by_day", Json::array()},
          {"recent", Json::array()},
          {"comments_recent", Json::array()},
          {"lives", Json::array()},
          {"items", Json::array()}};
}

// The stable sort keeps equal totals in the order they came: with 25 donors at 10 coins except d7
// at 100, the list is d7, d1 to d6, then d8 to d20.
Json vip_list(VipTotals totals) {
  std::stable_sort(totals.begin(), totals.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json list = Json::array();
  for (std::size_t i = 0; i < totals.size() && i < kVipListed; ++i) {
    list.push_back({{"name", totals[i].first}, {"coins", totals[i].second}});
  }
  return list;
}

// The optional parts end silently on a failure, keeping what they had.
template <typename Part>
void guarded(Part part) {
  try {
    part();
  } catch (const std::exception&) {
  }
}

// Only the lives and items are guarded: a throw from the event members reaches analyse and skips
// both. Lives are pushed one at a time, so those before a failing one stay.
void fill_by_statements(EventDatabase& db, Json& report) {
  fill_event_members_by_statements(db, report);
  guarded([&] {
    for (const Row& live : latest_lives(db))
      report["lives"].push_back(live_by_statements(db, live));
  });
  guarded([&] { report["items"] = challenge_items(db); });
}

// What the report reads by statements beside the pass: each step keeps
// what it read, or its failure for the step of the report that meets it.
struct ReadBeside {
  Json recent;
  Json comments_recent;
  // Of the recent rows or comments: the report's error.
  std::exception_ptr failure;
  // Unset when the read failed or was never reached; the report then keeps its empty list.
  std::optional<Json> items;

  void read(EventDatabase& db) {
    try {
      recent = recent_events(db);
      comments_recent = recent_comments(db);
    } catch (...) {
      // Held rather than thrown, so that the pass's figures are filled before the error surfaces.
      failure = std::current_exception();
      return;
    }
    guarded([&] { items = challenge_items(db); });
  }
};

// Steps in their order: the figures of `events`, then the lives, then the
// challenge items. The lives listed are read first: the pass follows those
// lives only.
void fill_by_single_pass(EventDatabase& db, Json& report, std::size_t threads, bool from_pages,
                         ReadWay& way) {
  std::optional<std::vector<Row>> lives;
  guarded([&] { lives = latest_lives(db); });
  std::vector<std::int64_t> followed;
  for (const Row& live : lives.value_or(std::vector<Row>())) {
    // A live whose id is not an integer cannot be followed by the pass; its figures come from
    // statements below.
    if (live[0].is_number_integer()) followed.push_back(live[0].get<std::int64_t>());
  }
  ReadBeside beside;
  // The callback writes to beside by reference, and beside is read without a lock once run
  // returns.
  const std::unique_ptr<ReportPass> pass = ReportPass::run(
      db, threads, followed, [&beside](EventDatabase& connection) { beside.read(connection); },
      from_pages);
  if (!pass) {
    way = ReadWay::statements;
    return fill_by_statements(db, report);
  }
  way = pass->way();
  pass->fill(report);
  if (!beside.recent.is_null()) report["recent"] = std::move(beside.recent);
  if (!beside.comments_recent.is_null()) {
    report["comments_recent"] = std::move(beside.comments_recent);
  }
  // Thrown after the figures and whatever recent rows were read, but before the lives and items,
  // as in fill_by_statements.
  if (beside.failure) std::rethrow_exception(beside.failure);
  guarded([&] {
    if (!lives) return;
    for (const Row& live : *lives) {
      report["lives"].push_back(live[0].is_number_integer() ? pass->live(live)
                                                            : live_by_statements(db, live));
    }
  });
  if (beside.items) report["items"] = std::move(*beside.items);
}

}  // namespace

Json analyse(const std::filesystem::path& workdir) {
  return analyse(workdir, ReportMethod::single_pass);
}

Json analyse(const std::filesystem::path& workdir, ReportMethod method,
             std::chrono::milliseconds busy_time, std::size_t threads, ReadWay* way_taken) {
  ReadWay way = ReadWay::none;
  Json report = initial_report();
  try {
    report["vip"] = vip_list(_vip_totals(workdir));
    const std::filesystem::path file = workdir / EVENT_DATABASE_FILE;
    if (!exists_or_unknown(file)) return report;
    report = read_one_state(file, busy_time, [&](EventDatabase& db) {
      // Working on a copy means a repeated run starts with empty lists, and a throw from
      // read_one_state itself leaves has_db false.
      Json read = report;
      read["has_db"] = true;
      way = ReadWay::none;
      try {
        if (method != ReportMethod::statements) {
          fill_by_single_pass(db, read, threads, method == ReportMethod::single_pass, way);
        } else {
          way = ReadWay::statements;
          fill_by_statements(db, read);
        }
      } catch (const std::exception& e) {
        // Caught inside the callback so the figures already read are returned with the message.
        read["error"] = e.what();
      }
      return read;
    });
  } catch (const std::exception& e) {
    report["error"] = e.what();
  }
  if (way_taken != nullptr) *way_taken = way;
  return report;
}

}  // namespace launcher
