// A rowid table read straight from its b-tree pages, each page taken
// through the connection's own view of the file (the `sqlite_dbpage`
// table): the committed state its statements read, with the pages the log
// holds. A full read of a table this way costs a fraction of stepping a
// statement over it, which decodes every value through the virtual
// machine.
//
// Where the pages are not what a table's b-tree must be, the reader throws
// UnreadablePages and reads nothing more: SQLite then reads the file its own
// way, and says what it finds.
//
// One reader per connection, on that connection's thread.
#ifndef LAUNCHER_SQLITE_READING_TABLE_RECORDS_H_
#define LAUNCHER_SQLITE_READING_TABLE_RECORDS_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/record.h"

namespace launcher {

// The affinity SQLite gives a column of this declared type.
enum class Affinity { kText, kNumeric, kInteger, kReal, kBlob };
Affinity affinity_of(std::string_view declared_type);

// A row of the table as its leaf stores it, readable until the next one.
struct Cell {
  const std::uint8_t* payload = nullptr;
  std::size_t size = 0;
  std::int64_t rowid = 0;

  void read(Record& record, const RecordLayout& layout) const {
    record.read(payload, size, rowid, layout);
  }
};

class CellVisitor {
 public:
  virtual void visit(const Cell& cell) = 0;

 protected:
  ~CellVisitor() = default;
};

class TableRecords {
 public:
  // The wanted column that reads the rowid.
  static constexpr std::string_view kRowid = "";

  // A reader of `table` on `db`. Empty when its records cannot be read as
  // SQLite reads its columns: no ordinary rowid table of that name, or
  // generated columns (the record then leaves some out). Throws
  // DatabaseError.
  static std::optional<TableRecords> open(EventDatabase& db, std::string_view table);

  // The same reader on `other`, which reads the same state (a follower).
  TableRecords on(EventDatabase& other) const;

  // Where `columns` (names as declared, in any case; kRowid for the rowid)
  // are found in a record. Empty for a missing column, or one of REAL
  // affinity (read as a real whatever is stored).
  std::optional<RecordLayout> layout(const std::vector<std::string_view>& columns) const;

  // The affinity of column `name`; empty when the table has none of that
  // name.
  std::optional<Affinity> affinity(std::string_view name) const;

  // visitor.visit(cell) for each row whose rowid lies in [first, last], in
  // rowid order. Throws UnreadablePages, DatabaseError, and what visit
  // throws.
  void read(std::int64_t first, std::int64_t last, CellVisitor& visitor);

 private:
  struct Column {
    std::string name;
    Affinity affinity = Affinity::kBlob;
    bool null_by_default = true;
  };
  // What every connection's reader shares.
  struct Shape {
    std::uint32_t root = 0;
    std::uint32_t page_size = 0;
    std::uint32_t usable_size = 0;
    std::uint32_t page_count = 0;
    // Auto-vacuum: SQLite checks the pointer map as it follows an overflow
    // chain, and calls the file damaged where the map is.
    bool pointer_map = false;
    std::vector<Column> columns;
    // The column stored as NULL, whose value is the rowid.
    std::optional<std::size_t> rowid_alias;
  };
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  using PageStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;
  class Walk;
  // A page of the tree, or of overflow: a leaf stays readable while its
  // rows' overflow is read.
  enum PageUse { kTreePage, kOverflowPage };

  TableRecords(sqlite3* db, sqlite3_file* file, std::shared_ptr<const Shape> shape);
  std::optional<std::size_t> position_of(std::string_view name) const;
  // The bytes of page `number`, valid until another page of the same use
  // is read: from the file when it holds the state read, else through
  // SQLite.
  const std::uint8_t* page(PageUse use, std::uint32_t number);
  const std::uint8_t* page_from_file(PageUse use, std::uint32_t number);

  sqlite3* db_;
  // The database file, when every page of the state read lies in it.
  sqlite3_file* file_;
  std::shared_ptr<const Shape> shape_;
  PageStatement pages_[2];
  std::vector<std::uint8_t> buffers_[2];
};

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_TABLE_RECORDS_H_
