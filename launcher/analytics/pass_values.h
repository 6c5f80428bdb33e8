// Values of `events` as the passes keep them, under SQLite's own rules:
// a SUM over whole numbers, and a column value held past its row. CannotVouch
// is how the pass gives up where those rules take more than integer sums and
// byte equality.
//
// Plain values: each belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_PASS_VALUES_H_
#define LAUNCHER_ANALYTICS_PASS_VALUES_H_

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/sqlite_reading/event_database.h"

namespace launcher::single_pass {

// Thrown inside the pass when a figure would need more of SQLite's rules than
// integer sums and byte equality.
struct CannotVouch {};

// SQLite's SUM over whole numbers: null until a value comes. SUM fails with
// "integer overflow" when its running total leaves 64 bits at any point of
// its order. The positive and the negative values are added apart: when
// neither part overflows, no order of the values can overflow, so parts of
// the table may be added in any order and merged; when one does, the pass
// gives up and the statement says what it says.
struct Sum {
  std::int64_t positive = 0;
  std::int64_t negative = 0;
  bool any = false;

  static Sum of(std::int64_t value) {
    Sum sum;
    sum.add(value);
    return sum;
  }

  void add(std::int64_t value) {
    if (value >= 0) {
      if (positive > std::numeric_limits<std::int64_t>::max() - value) throw CannotVouch{};
      positive += value;
    } else {
      if (negative < std::numeric_limits<std::int64_t>::min() - value) throw CannotVouch{};
      negative += value;
    }
    any = true;
  }
  // add(value) when `counted`, else nothing, without a branch on which.
  void add_if(bool counted, std::int64_t value) {
    const bool had_any = any;
    add(counted ? value : 0);
    any = had_any || counted;
  }
  void merge(const Sum& other) {
    if (!other.any) return;
    add(other.positive);
    add(other.negative);
  }
  std::int64_t total() const { return positive + negative; }
  Json value() const { return any ? Json(total()) : Json(nullptr); }
  Json or_zero() const { return Json(any ? total() : 0); }
  // Descending order of ORDER BY: a null sum after every number.
  bool before(const Sum& other) const {
    if (any != other.any) return any;
    return any && total() > other.total();
  }
};

// A column value kept past its row, turned into JSON only when listed.
struct StoredValue {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;

  Json json(std::string_view column) const {
    switch (type) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return integer;
      case SQLITE_FLOAT:
        return real_value(real, column);
      case SQLITE_TEXT:
        return text_value(bytes, column);
      default:
        throw DatabaseError("column '" + std::string(column) + "' holds a BLOB");
    }
  }
};

// What the passes read of a row's values, whoever holds them: `Row` gives
// type(), integer(), real() and text() of a column, by the pass's own
// numbering of its columns (RowValues, Record).

// A whole number or NULL, as SUM adds them; throws CannotVouch otherwise.
template <typename Row>
std::optional<std::int64_t> whole_or_null(const Row& row, int column) {
  if (row.type(column) == SQLITE_INTEGER) return row.integer(column);
  if (row.type(column) == SQLITE_NULL) return std::nullopt;
  throw CannotVouch{};
}

// TEXT or NULL, compared as bytes; throws CannotVouch otherwise.
template <typename Row>
std::optional<std::string_view> text_or_null(const Row& row, int column) {
  if (row.type(column) == SQLITE_TEXT) return row.text(column);
  if (row.type(column) == SQLITE_NULL) return std::nullopt;
  throw CannotVouch{};
}

// The value kept past its row (a BLOB keeps its type only).
template <typename Row>
void store(const Row& row, int column, StoredValue& value) {
  value.type = row.type(column);
  if (value.type == SQLITE_INTEGER) value.integer = row.integer(column);
  if (value.type == SQLITE_FLOAT) value.real = row.real(column);
  if (value.type == SQLITE_TEXT) value.bytes.assign(row.text(column));
}

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_PASS_VALUES_H_
