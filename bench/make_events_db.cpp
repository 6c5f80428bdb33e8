// Writes a work folder like the live bot leaves after a year of daily lives:
// tiktok_events.db with its three tables, tiktok_actions.json and
// vip_donors.json. Viewers follow a long-tailed activity, gifts carry their
// coin values, a few values are null as the bot sometimes writes them.
//
// Usage: make_events_db WORKDIR [EVENTS] [LIVES] [SEED]
// (defaults 1000000 events, 300 lives, seed 1). An existing database there is
// replaced.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "launcher/sqlite_reading/test_database.h"

namespace {

// Fills a fresh database inside one transaction: lives and events go through two prepared
// statements that are bound again for each row, then the challenge results follow as one long
// INSERT. One seeded generator feeds all the random draws, so adding or moving a draw changes the
// data after it. Gift coins are summed per viewer while the events are written, and those sums
// become the VIP file once the database is closed.
struct Gift {
  const char* name;
  int coins;
};
// Pairs by position with kGiftWeights, 17 entries each; a longer weight list would let the draw
// index past this table. The weights need no fixed sum: they add up to 98.88 here, so Rose comes
// in 40 / 98.88, about 40%, of gifts.
constexpr Gift kGifts[] = {
    {"Rose", 1},           {"TikTok", 1},        {"GG", 1},
    {"Ice Cream Cone", 1}, {"Finger Heart", 5},  {"Heart Me", 1},
    {"Doughnut", 30},      {"Hand Hearts", 100}, {"Confetti", 100},
    {"Sunglasses", 199},   {"Corgi", 299},       {"Money Gun", 500},
    {"Galaxy", 1000},      {"Fireworks", 1088},  {"Whale diving", 2150},
    {"Lion", 29999},       {"Universe", 34999},
};
// How often each gift comes, cheap ones far more.
constexpr double kGiftWeights[] = {40,  12, 10,  8,   10,  6,   4,    2.5, 2,
                                   1.5, 1,  0.8, 0.5, 0.3, 0.2, 0.05, 0.03};

// Takes the results of exec, prepare and step alike, hence DONE and ROW beside OK. Anything else
// ends the process.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Pads to two digits, 7 to "07", so that dates and times kept as text sort in time order. Expects
// 0 to 99.
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [EVENTS] [LIVES] [SEED]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path workdir = argv[1];
  const long events = argc > 2 ? std::atol(argv[2]) : 1000000;
  const int lives = argc > 3 ? std::atoi(argv[3]) : 300;
  std::mt19937_64 random(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
  const auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const auto chance = [&](double p) {
    return std::uniform_real_distribution<double>()(random) < p;
  };

  std::filesystem::create_directories(workdir);
  const std::filesystem::path file = workdir / "tiktok_events.db";
  // The side files go too: SQLite could otherwise apply an old journal or WAL to the new database.
  // Removing a file that isn't there is no error.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(std::filesystem::path(file) += suffix);
  }
  sqlite3* db = nullptr;
  check(sqlite3_open(file.string().c_str(), &db), db);
  // Trades crash protection for speed; a run cut short leaves a file to generate again.
  check(sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;", nullptr, nullptr,
                     nullptr),
        db);
  check(sqlite3_exec(db, std::string(launcher::kBotSchema).c_str(), nullptr, nullptr, nullptr), db);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);

  // A long tail of viewers: a few come to every live, most once or twice.
  const int kViewers = 60000;
  // Must stay unchanged while events are written, because their rows bind these strings without a
  // copy.
  std::vector<std::string> viewers;
  for (int i = 0; i < kViewers; ++i) {
    viewers.push_back(i % 97 == 5 ? "vi\xC3\xA9wer_" + std::to_string(i)
                                  : "user_" + std::to_string(i));
  }
  std::discrete_distribution<int> gift_choice(std::begin(kGiftWeights), std::end(kGiftWeights));
  const auto pick_viewer = [&] {
    // Zipf-like: the index falls off as a power of a uniform draw.
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    // Cubing crowds the draws towards low indexes: u = 0.5 gives 0.125 * 60000 = 7500, so half of
    // the events go to the first 7500 viewers.
    return static_cast<int>(std::pow(u, 3.0) * kViewers) % kViewers;
  };

  sqlite3_stmt* live_insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO lives(account, start_ts, end_ts) VALUES (?, ?, ?)", -1,
                           &live_insert, nullptr),
        db);
  sqlite3_stmt* event_insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, "
                           "hour, date, live_id, account) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &event_insert, nullptr),
        db);

  const int kDaysPerMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long written = 0;
  std::map<std::string, long> donors;
  for (int live = 1; live <= lives; ++live) {
    // One live a day from 2025-01-01 at 20:00, three hours long.
    int day_of_year = (live - 1) % 365, month = 0;
    while (day_of_year >= kDaysPerMonth[month]) day_of_year -= kDaysPerMonth[month++];
    // Live 60 has day 59: less 31 and 28 that leaves 0 in month index 2, so 2025-03-01. Live 366
    // starts again at January 1.
    const std::string date = "2025-" + two(month + 1) + "-" + two(day_of_year + 1);
    const std::string account = live % 10 == 0 ? "talvik_alt" : "talvik";
    // The last live gets no end time.
    const bool running = live == lives;
    sqlite3_bind_text(live_insert, 1, account.c_str(), -1, SQLITE_TRANSIENT);
    // The joined string dies with this statement, so SQLite has to take its own copy.
    sqlite3_bind_text(live_insert, 2, (date + " 20:00:00").c_str(), -1, SQLITE_TRANSIENT);
    if (running) {
      sqlite3_bind_null(live_insert, 3);
    } else {
      sqlite3_bind_text(live_insert, 3, (date + " 23:00:00").c_str(), -1, SQLITE_TRANSIENT);
    }
    check(sqlite3_step(live_insert), db);
    sqlite3_reset(live_insert);

    // The first lives take the remainder, one event each: 10 events over 3 lives give 4, 3 and 3.
    const long in_live = events / lives + (live <= events % lives ? 1 : 0);
    for (long i = 0; i < in_live; ++i, ++written) {
      // Spreads the events evenly over 10800 seconds. The result stays below 10800, so the hour is
      // 20 to 22.
      const int second = static_cast<int>(i * 10800 / in_live);
      const int hour = 20 + second / 3600;
      const std::string ts =
          date + " " + two(hour) + ":" + two(second / 60 % 60) + ":" + two(second % 60);
      const int roll = uniform(0, 999);
      // Out of 1000: 550 likes, 200 comments, 80 gifts, 30 follows, 20 shares, 120 joins. The
      // tests below look at the first letter only, so a new kind must not begin with l, g or c.
      const char* kind = roll < 550   ? "like"
                         : roll < 750 ? "comment"
                         : roll < 830 ? "gift"
                         : roll < 860 ? "follow"
                         : roll < 880 ? "share"
                                      : "join";
      const std::string& viewer = viewers[static_cast<std::size_t>(pick_viewer())];

      sqlite3_bind_text(event_insert, 1, ts.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(event_insert, 2, kind, -1, SQLITE_STATIC);
      if (chance(0.002)) {
        sqlite3_bind_null(event_insert, 3);
      } else {
        sqlite3_bind_text(event_insert, 3, viewer.c_str(), -1, SQLITE_STATIC);
      }
      // A reset keeps the old bindings; without these nulls a like would carry the gift of an
      // earlier row.
      for (int column = 4; column <= 7; ++column) sqlite3_bind_null(event_insert, column);
      if (kind[0] == 'l' && !chance(0.005)) sqlite3_bind_int(event_insert, 6, uniform(1, 15));
      if (kind[0] == 'g') {
        const Gift& gift = kGifts[gift_choice(random)];
        const int count = chance(0.7) ? 1 : uniform(2, 10);
        sqlite3_bind_text(event_insert, 4, gift.name, -1, SQLITE_STATIC);
        // Holds the whole row's coins, not the price of one: 3 Lions store 89997. It stays
        // complete when the count is left null.
        sqlite3_bind_int64(event_insert, 5, static_cast<sqlite3_int64>(gift.coins) * count);
        if (!chance(0.01)) sqlite3_bind_int(event_insert, 6, count);
        donors[viewer] += static_cast<long>(gift.coins) * count;
      }
      std::string message;
      if (kind[0] == 'c') {
        message =
            "gg " + std::to_string(uniform(0, 99999)) + " le creeper arrive, spawn un zombie !";
        sqlite3_bind_text(event_insert, 7, message.c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_bind_int(event_insert, 8, hour);
      sqlite3_bind_text(event_insert, 9, date.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(event_insert, 10, live);
      sqlite3_bind_text(event_insert, 11, account.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(event_insert), db);
      sqlite3_reset(event_insert);
    }
  }
  // sqlite3_close refuses a connection that still has open statements.
  sqlite3_finalize(live_insert);
  sqlite3_finalize(event_insert);

  // The objective challenge: a few thousand attempts at 120 items.
  std::string challenge =
      "INSERT INTO challenge_results(item_id, item_name, outcome, seconds) VALUES ";
  // The repeats set the odds: half wins, a sixth for each other outcome.
  const char* kOutcomes[] = {"win", "win", "win", "miss", "skip", "skipok"};
  for (int i = 0; i < 6000; ++i) {
    const int item = uniform(1, 120);
    challenge += (i ? ", (" : "(") + std::to_string(item) + ", 'item " + std::to_string(item) +
                 "', '" + kOutcomes[uniform(0, 5)] + "', " +
                 (chance(0.05) ? std::string("NULL") : std::to_string(uniform(5, 900)) + ".5") +
                 ")";
  }
  check(sqlite3_exec(db, challenge.c_str(), nullptr, nullptr, nullptr), db);
  // The journal mode can't change inside a transaction, so COMMIT comes first.
  check(sqlite3_exec(db, "COMMIT; PRAGMA journal_mode = DELETE;", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);

  std::ofstream(workdir / "tiktok_actions.json") << R"({"tiktok_username": "Talvik"})" << '\n';
  std::ofstream vip(workdir / "vip_donors.json");
  // Written by hand without escaping, which holds while viewer names contain no quotes,
  // backslashes or control characters. Gifts from both accounts are summed under this one key.
  vip << R"({"profiles": {"talvik": {)";
  bool first = true;
  for (const auto& [name, coins] : donors) {
    if (coins < 1000) continue;
    vip << (first ? "" : ", ") << '"' << name << "\": " << coins;
    // Cleared only after an entry is written, so donors skipped at the start leave no leading
    // comma.
    first = false;
  }
  vip << "}}}\n";

  std::printf("%s: %ld events, %d lives, %.1f MB\n", file.string().c_str(), written, lives,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6);
  return 0;
}
