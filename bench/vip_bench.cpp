// VIP donor totals: one account with many donors (50,000 by default) among a
// few other accounts, read as /api/analyse and /api/profile read it, next to
// the reading of the whole document as an ordered JSON object (the reading
// that searches an object's keys one by one), best of RUNS; goal: 50 ms.
//
// Usage: vip_bench [DONORS] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/analytics/vip_donors.h"

namespace {

using launcher::Json;
using launcher::VipTotals;

std::string donors_file(int donors) {
  std::string text = R"({"profiles": {"other": {"a": 1, "b": 2}, "talvik": {)";
  for (int i = 0; i < donors; ++i) {
    if (i > 0) text += ", ";
    text += "\"viewer_" + std::to_string(i) + "\": " + std::to_string((i * 7919) % 100000);
  }
  return text + R"(}, "third": {"c": 3}}, "updated": "2026-12-15"})";
}

VipTotals whole_document(const std::string& text) {
  const Json donors = Json::parse(text);
  VipTotals result;
  for (const auto& [name, coins] : donors["profiles"]["talvik"].items()) {
    result.emplace_back(name, *launcher::whole_coins(coins));
  }
  return result;
}

template <typename Work>
double best_ms(int runs, Work work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int donors = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string text = donors_file(donors);

  VipTotals read;
  const double events_ms =
      best_ms(runs, [&] { read = launcher::vip_totals_from_text(text, "talvik"); });
  VipTotals reference;
  const double document_ms = best_ms(1, [&] { reference = whole_document(text); });

  std::printf("vip_donors.json: %d donors, %.1f MB\n", donors, static_cast<double>(text.size()) / 1e6);
  std::printf("totals from parser events: %8.1f ms (best of %d; goal 50 ms)\n", events_ms, runs);
  std::printf("ordered whole document:    %8.1f ms (once)\n", document_ms);
  std::printf("same donors, order and totals: %s\n", read == reference ? "yes" : "NO");
  return read == reference ? 0 : 1;
}
