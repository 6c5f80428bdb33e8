/*
 * Combines the report's figures from separately read parts and writes the result as JSON, leaving
 * each figure's own rules to the member that keeps it.
 */
#include "launcher/analytics/report_figures.h"

#include <utility>

namespace launcher::single_pass {

namespace {

constexpr std::size_t kTopGifts = 15;

}  // namespace

void Figures::merge(Figures&& part) {
  totals.merge(part.totals);
  const std::vector<std::uint32_t> viewer_ids = viewers.merge(part.viewers);
  gifts.merge(part.gifts);
  biggest.merge(part.biggest);
  hours.merge(part.hours);
  days.merge(part.days);
  // Needs the ids that viewers.merge returned, so the viewers have to be merged before the lives;
  // the part's lives are moved from here.
  lives.merge(std::move(part.lives), viewer_ids);
}

void Figures::fill(Json& report) const {
  report["totals"] = {
      {"events", totals.events},         {"viewers", static_cast<std::int64_t>(viewers.size())},
      {"likes", totals.likes.or_zero()}, {"coins", totals.coins.or_zero()},
      {"gifts", totals.gifts.or_zero()}, {"comments", totals.comments},
      {"follows", totals.follows},       {"shares", totals.shares}};
  viewers.fill_rankings(report);
  report["top_gifts"] = gifts.by_count(kTopGifts);
  report["biggest"] = biggest.json();
  report["by_hour"] = hours.json();
  report["by_day"] = days.json();
}

}  // namespace launcher::single_pass
