// When rows of `events` came: the smallest and largest `ts` (MIN(ts),
// MAX(ts)), and the latest rows by id (`ORDER BY id DESC LIMIT n`) kept with
// the columns that list them. The profile tells a viewer's first and last
// event and latest rows with them.
//
// Plain values: each belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_ROW_HISTORY_H_
#define LAUNCHER_ANALYTICS_ROW_HISTORY_H_

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/pass_values.h"

namespace launcher::single_pass {

// MIN and MAX of a text column, compared as bytes; null until a text comes.
class TextSpan {
 public:
  // Throws CannotVouch for a value that is neither text nor null.
  template <typename Row>
  void add(const Row& row, int column) {
    const std::optional<std::string_view> text = text_or_null(row, column);
    if (!text) return;
    if (!first_ || *text < *first_) first_ = std::string(*text);
    if (!last_ || *text > *last_) last_ = std::string(*text);
  }

  void merge(const TextSpan& part) {
    if (part.first_ && (!first_ || *part.first_ < *first_)) first_ = part.first_;
    if (part.last_ && (!last_ || *part.last_ > *last_)) last_ = part.last_;
  }

  // `what` names the value in an error: "MIN(ts)".
  Json first(std::string_view what) const { return json(first_, what); }
  Json last(std::string_view what) const { return json(last_, what); }

 private:
  static Json json(const std::optional<std::string>& text, std::string_view what) {
    return text ? text_value(*text, what) : Json(nullptr);
  }

  std::optional<std::string> first_;
  std::optional<std::string> last_;
};

// The last kKept rows read in rowid order, each with the values of
// `Columns` columns.
template <std::size_t kKept, std::size_t kColumns>
class LatestRows {
 public:
  struct Kept {
    std::int64_t rowid = 0;
    std::array<StoredValue, kColumns> values;
  };

  // The row whose rowid is `rowid`, read after every row of smaller rowid
  // that this one holds. Throws CannotVouch for a BLOB, which has no JSON
  // form.
  template <typename Row>
  void add(const Row& row, std::int64_t rowid, const std::array<int, kColumns>& columns) {
    Kept* kept = nullptr;
    if (rows_.size() < kKept) {
      if (rows_.empty()) rows_.reserve(kKept);
      kept = &rows_.emplace_back();
    } else {
      // Over the oldest.
      kept = &rows_[next_];
      next_ = (next_ + 1) % kKept;
    }
    kept->rowid = rowid;
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (row.type(columns[i]) == SQLITE_BLOB) throw CannotVouch{};
      store(row, columns[i], kept->values[i]);
    }
  }

  // The parts' ranges interleave: the latest rows of both, by rowid.
  void merge(const LatestRows& part) {
    if (part.rows_.empty()) return;
    const std::vector<const Kept*> ours = in_order();
    const std::vector<const Kept*> theirs = part.in_order();
    std::vector<const Kept*> latest;
    std::merge(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(latest),
               [](const Kept* a, const Kept* b) { return a->rowid < b->rowid; });
    if (latest.size() > kKept)
      latest.erase(latest.begin(), latest.end() - static_cast<std::ptrdiff_t>(kKept));
    std::vector<Kept> rows;
    for (const Kept* row : latest) rows.push_back(*row);
    rows_ = std::move(rows);
    next_ = 0;
  }

  // The rows kept, oldest first.
  std::vector<const Kept*> in_order() const {
    std::vector<const Kept*> rows;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      rows.push_back(&rows_[(next_ + i) % rows_.size()]);
    return rows;
  }

  // Newest first, each as an object of the values under `names` (the first
  // columns).
  template <std::size_t kNames>
  Json json(const std::array<const char*, kNames>& names) const {
    static_assert(kNames <= kColumns);
    Json list = Json::array();
    const std::vector<const Kept*> rows = in_order();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      Json element = Json::object();
      for (std::size_t i = 0; i < kNames; ++i) element[names[i]] = (*row)->values[i].json(names[i]);
      list.push_back(std::move(element));
    }
    return list;
  }

 private:
  // A ring whose oldest row is at next_ once it is full.
  std::vector<Kept> rows_;
  std::size_t next_ = 0;
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_ROW_HISTORY_H_
