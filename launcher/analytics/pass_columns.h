// The columns of `events` a pass reads, named once. The statement's
// arguments, the layout of the records read from the pages and each
// column's number in a row are all made from the one list, so they cannot
// disagree; a pass that asks for a column the list lacks does not build.
//
// Constants.
#ifndef LAUNCHER_ANALYTICS_PASS_COLUMNS_H_
#define LAUNCHER_ANALYTICS_PASS_COLUMNS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/sqlite_reading/table_records.h"

namespace launcher::single_pass {

// Reached at compile time only for a column that is not in the list.
void column_not_in_the_list();

template <std::size_t N>
class ColumnList {
 public:
  // Names as declared; TableRecords::kRowid for the rowid.
  constexpr explicit ColumnList(std::array<std::string_view, N> names) : names_(names) {}

  static constexpr int size() { return static_cast<int>(N); }

  // The column's number in a row of the pass.
  consteval int operator[](std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    column_not_in_the_list();
    return -1;
  }

  // The columns as the pass's statement passes them, `rowid` standing for
  // the rowid: "kind, viewer, ...".
  std::string arguments(std::string_view rowid = {}) const {
    std::string list;
    for (const std::string_view name : names_) {
      if (!list.empty()) list += ", ";
      list += name == TableRecords::kRowid ? rowid : name;
    }
    return list;
  }

  // The columns as TableRecords::layout wants them.
  std::vector<std::string_view> names() const { return {names_.begin(), names_.end()}; }

 private:
  std::array<std::string_view, N> names_;
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_PASS_COLUMNS_H_
