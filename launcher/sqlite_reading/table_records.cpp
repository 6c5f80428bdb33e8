#include "launcher/sqlite_reading/table_records.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <utility>

#include "launcher/sqlite_reading/read_ahead_vfs.h"

namespace launcher {

namespace {

// What this reader relies on of SQLite's file format, as SQLite's own b-tree
// code documents it. Numbers are big-endian; U is the usable size of a page
// (the page size less the bytes reserved at its end).
//
// The file's header, the first 100 bytes of page 1:
//   offset  size  what
//       16     2  the page size: a power of two from 512 to 32768, or 1
//                 for 65536
//       20     1  bytes reserved at the end of each page; U is at least 480
//       52     4  the largest root page, not 0 when the file keeps a pointer
//                 map (auto-vacuum), whose pages this reader does not read
//
// A page of a table b-tree (never page 1, which holds the catalogue's root):
//   offset  size  what
//        0     1  the page type: 0x05 interior, 0x0d leaf
//        3     2  the number of cells
//        8     4  interior pages only: the right-most child's page number
//    8 or 12  2 each  the cell pointers, from the end of the header (8 bytes
//                 on a leaf, 12 on an interior page): each cell's offset in
//                 the page, in key order; the cells themselves lie after
//                 the pointers and before U
//
// An interior cell: the child's page number (4 bytes), then the key as a
// varint. Child i holds the rowids above key i-1 up to key i, the right-most
// child those above the last key. Keys ascend.
//
// A leaf cell: the payload's size and the rowid as varints, then the payload
// (a record, record.h). Rowids ascend. A payload of up to U-35 bytes lies
// whole in the cell. A larger one keeps a local part, then the first
// overflow page's number (4 bytes); each overflow page holds the next one's
// number (4 bytes, 0 at the end), then up to U-4 bytes of the rest. With
// M = (U-12)*32/255-23, the local part is K = M + (P-M) % (U-4) bytes of a
// payload of P bytes when K is at most U-35, else M: SQLite fills the
// overflow pages whole and leaves the rest in the leaf, but never less than
// M, so that a leaf holds at least four cells.
constexpr std::size_t kPageSizeAt = 16;
constexpr std::uint32_t kPageSizeOf65536 = 1;
constexpr std::uint32_t kSmallestPageSize = 512;
constexpr std::size_t kReservedAt = 20;
constexpr std::uint32_t kSmallestUsableSize = 480;
constexpr std::size_t kLargestRootAt = 52;

constexpr std::size_t kPageTypeAt = 0;
constexpr std::uint8_t kInteriorTablePage = 0x05;
constexpr std::uint8_t kLeafTablePage = 0x0d;
constexpr std::size_t kCellCountAt = 3;
constexpr std::size_t kRightChildAt = 8;
constexpr std::uint32_t kLeafHeaderSize = 8;
constexpr std::uint32_t kInteriorHeaderSize = 12;
constexpr std::uint32_t kCellPointerSize = 2;

constexpr std::uint32_t kPageNumberSize = 4;
// The child's page number and a key of one byte.
constexpr std::ptrdiff_t kSmallestInteriorCell = kPageNumberSize + 1;
// U less this is the largest payload a leaf holds whole.
constexpr std::uint32_t kLocalPayloadMargin = 35;

// The deepest b-tree SQLite itself reads.
constexpr int kMaxDepth = 20;

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

bool same_name(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

std::uint32_t big_endian_32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(read_big_endian(at, 4));
}
std::uint32_t big_endian_16(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(read_big_endian(at, 2));
}

}  // namespace

Affinity affinity_of(std::string_view declared_type) {
  const std::string type = upper(declared_type);
  const auto has = [&type](const char* part) { return type.find(part) != std::string::npos; };
  if (has("INT")) return Affinity::kInteger;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::kText;
  if (has("BLOB") || type.empty()) return Affinity::kBlob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::kReal;
  return Affinity::kNumeric;
}

// One read of a range of rowids: the pages of the tree from the root down,
// each interior page kept while its children are read.
//
// Every page the walk reaches is checked whole against what the b-tree
// must be, also where its rows lie outside the range: each row's rowid and
// each interior key above the one before it and within the bounds its
// parent gives the page, no page empty but the root, every child a page of
// the file other than the first. A walk therefore never prunes by keys out
// of order, nor reads a page twice: the ranges of a pass, which cover every
// rowid, read together each row of the tree exactly once, or one of them
// throws UnreadablePages.
class TableRecords::Walk {
 public:
  Walk(TableRecords& reader, std::int64_t first, std::int64_t last, CellVisitor& visitor)
      : reader_(reader),
        shape_(*reader.shape_),
        first_(first),
        last_(last),
        visitor_(visitor),
        interior_(kMaxDepth + 1) {}

  void run() {
    read_page(
        shape_.root, 0,
        Bounds{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()});
  }

 private:
  // The rowids a page's rows may hold: from `low` to `high`, both included.
  struct Bounds {
    std::int64_t low;
    std::int64_t high;
    bool meet(std::int64_t first, std::int64_t last) const { return low <= last && high >= first; }
  };

  // The cell pointers of a page.
  struct Cells {
    const std::uint8_t* pointers;
    std::uint32_t count;
    // Where the cells' content may start: after the pointers.
    std::uint32_t content_start;
  };

  const std::uint8_t* fetch(std::uint32_t number) {
    if (++pages_read_ > shape_.page_count) throw UnreadablePages{};  // a loop
    return reader_.page(kTreePage, number);
  }

  Cells cells_of(const std::uint8_t* page, std::uint32_t header_size, int depth) const {
    const std::uint32_t count = big_endian_16(page + kCellCountAt);
    // Only a root may be empty, and only as a leaf.
    if (count == 0 && (depth > 0 || header_size == kInteriorHeaderSize)) throw UnreadablePages{};
    const std::uint64_t content_start = header_size + kCellPointerSize * std::uint64_t{count};
    if (content_start > shape_.usable_size) throw UnreadablePages{};
    return {page + header_size, count, static_cast<std::uint32_t>(content_start)};
  }

  const std::uint8_t* cell(const std::uint8_t* page, const Cells& cells, std::uint32_t i) const {
    const std::uint32_t offset = big_endian_16(cells.pointers + kCellPointerSize * i);
    // Between the pointers and the end of the usable bytes, in one test.
    if (offset - cells.content_start >= shape_.usable_size - cells.content_start)
      throw UnreadablePages{};
    return page + offset;
  }

  // The rowid or key of the cell after one that holds `key` lies above it.
  static std::int64_t after(std::int64_t key) {
    if (key == std::numeric_limits<std::int64_t>::max()) throw UnreadablePages{};
    return key + 1;
  }

  void read_page(std::uint32_t number, int depth, Bounds bounds) {
    if (depth > kMaxDepth) throw UnreadablePages{};
    // The first page holds the catalogue's root: never a child.
    if (number < 2 || number > shape_.page_count) throw UnreadablePages{};
    const std::uint8_t* page = fetch(number);
    switch (page[kPageTypeAt]) {
      case kLeafTablePage:
        return read_leaf(page, depth, bounds);
      case kInteriorTablePage: {
        // Kept while the children, read through the same statement, are.
        std::vector<std::uint8_t>& copy = interior_[static_cast<std::size_t>(depth)];
        copy.assign(page, page + shape_.page_size);
        return read_interior(copy.data(), depth, bounds);
      }
      default:
        throw UnreadablePages{};
    }
  }

  // Child i holds the rowids above key i-1 up to key i; the right-most
  // child those above the last key.
  void read_interior(const std::uint8_t* page, int depth, Bounds bounds) {
    const Cells cells = cells_of(page, kInteriorHeaderSize, depth);
    const std::uint8_t* const end = page + shape_.usable_size;
    std::int64_t low = bounds.low;
    for (std::uint32_t i = 0; i < cells.count; ++i) {
      const std::uint8_t* at = cell(page, cells, i);
      if (end - at < kSmallestInteriorCell) throw UnreadablePages{};
      const std::uint32_t child = big_endian_32(at);
      at += kPageNumberSize;
      const auto key = static_cast<std::int64_t>(read_varint(at, end));
      // A child holds at least one row, within the page's bounds.
      if (key < low || key > bounds.high) throw UnreadablePages{};
      const Bounds child_bounds{low, key};
      if (child_bounds.meet(first_, last_)) read_page(child, depth + 1, child_bounds);
      low = after(key);
    }
    const Bounds right{low, bounds.high};
    if (right.meet(first_, last_)) read_page(big_endian_32(page + kRightChildAt), depth + 1, right);
  }

  void read_leaf(const std::uint8_t* page, int depth, Bounds bounds) {
    const Cells cells = cells_of(page, kLeafHeaderSize, depth);
    const std::uint8_t* const end = page + shape_.usable_size;
    // Payloads above this much spill over into overflow pages.
    const std::uint64_t max_local = shape_.usable_size - kLocalPayloadMargin;
    // Rowids ascend from the page's lower bound; the last is checked
    // against its upper one.
    std::int64_t previous = 0;
    for (std::uint32_t i = 0; i < cells.count; ++i) {
      const std::uint8_t* at = cell(page, cells, i);
      const std::uint64_t payload_size = read_varint(at, end);
      const auto rowid = static_cast<std::int64_t>(read_varint(at, end));
      if (i == 0 ? rowid < bounds.low : rowid <= previous) throw UnreadablePages{};
      previous = rowid;
      if (rowid < first_ || rowid > last_) continue;
      if (payload_size <= max_local) {
        if (payload_size > static_cast<std::uint64_t>(end - at)) throw UnreadablePages{};
        visitor_.visit(Cell{at, payload_size, rowid});
      } else {
        const std::string& payload = spilled_payload(at, end, payload_size);
        visitor_.visit(
            Cell{reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), rowid});
      }
    }
    if (cells.count > 0 && previous > bounds.high) throw UnreadablePages{};
  }

  // A payload too large for its leaf: its first part in the leaf, the rest
  // in a chain of overflow pages, each a next page number and then content.
  const std::string& spilled_payload(const std::uint8_t* at, const std::uint8_t* end,
                                     std::uint64_t payload_size) {
    const std::uint64_t usable = shape_.usable_size;
    const std::uint64_t overflow_content = usable - kPageNumberSize;
    const std::uint64_t min_local = (usable - 12) * 32 / 255 - 23;
    std::uint64_t local = min_local + (payload_size - min_local) % overflow_content;
    if (local > usable - kLocalPayloadMargin) local = min_local;
    if (local + kPageNumberSize > static_cast<std::uint64_t>(end - at)) throw UnreadablePages{};
    if (payload_size > std::uint64_t{shape_.page_count} * usable) throw UnreadablePages{};
    // SQLite reads such a chain beside the pointer map, which this reader
    // does not: it reads the rows, and tells of a damaged map as it does.
    if (shape_.pointer_map) throw UnreadablePages{};
    spilled_.assign(reinterpret_cast<const char*>(at), local);
    std::uint32_t next = big_endian_32(at + local);
    chain_.clear();
    while (spilled_.size() < payload_size) {
      if (next < 2 || next > shape_.page_count || ++pages_read_ > shape_.page_count)
        throw UnreadablePages{};
      // A chain that comes back to one of its own pages.
      if (std::find(chain_.begin(), chain_.end(), next) != chain_.end()) throw UnreadablePages{};
      chain_.push_back(next);
      const std::uint8_t* overflow = reader_.page(kOverflowPage, next);
      const std::uint64_t part =
          std::min<std::uint64_t>(overflow_content, payload_size - spilled_.size());
      spilled_.append(reinterpret_cast<const char*>(overflow + kPageNumberSize), part);
      next = big_endian_32(overflow);
    }
    return spilled_;
  }

  TableRecords& reader_;
  const Shape& shape_;
  const std::int64_t first_;
  const std::int64_t last_;
  CellVisitor& visitor_;
  std::vector<std::vector<std::uint8_t>> interior_;
  std::uint64_t pages_read_ = 0;
  std::string spilled_;
  std::vector<std::uint32_t> chain_;
};

std::optional<TableRecords> TableRecords::open(EventDatabase& db, std::string_view table) {
  auto shape = std::make_shared<Shape>();
  const std::vector<Row> catalogue = db.rows(
      "SELECT type, rootpage FROM main.sqlite_schema WHERE name = ? "
      "COLLATE NOCASE",
      {std::string(table)});
  if (catalogue.size() != 1 || catalogue[0][0] != "table" || !catalogue[0][1].is_number_integer()) {
    return std::nullopt;
  }
  const std::int64_t root = catalogue[0][1].get<std::int64_t>();
  if (root < 2 || root > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  shape->root = static_cast<std::uint32_t>(root);

  const std::vector<Row> declared = db.rows(
      "SELECT name, type, dflt_value IS NULL, pk, hidden FROM "
      "pragma_table_xinfo(?)",
      {std::string(table)});
  int key_columns = 0;
  std::optional<std::size_t> key;
  for (std::size_t position = 0; position < declared.size(); ++position) {
    const Row& column = declared[position];
    if (column[4] != 0) return std::nullopt;  // generated or hidden
    if (column[3] != 0) {
      ++key_columns;
      key = position;
    }
    shape->columns.push_back(Column{column[0].get<std::string>(),
                                    affinity_of(column[1].get<std::string>()), column[2] == 1});
  }
  // A single INTEGER primary key is the rowid itself, stored as NULL, unless
  // it has an index of its own (declared DESC, for one).
  if (key_columns == 1 && upper(declared[*key][1].get<std::string>()) == "INTEGER" &&
      db.one("SELECT COUNT(*) FROM pragma_index_list(?) WHERE origin = 'pk'",
             {std::string(table)}) == 0) {
    shape->rowid_alias = key;
  }

  // The page size is not known yet: the first pages come through SQLite.
  TableRecords reader(db.connection(), nullptr, shape);
  if (!reader.pages_[kTreePage] || !reader.pages_[kOverflowPage]) return std::nullopt;
  const std::uint8_t* first_page = reader.page(kTreePage, 1);
  shape->page_size = big_endian_16(first_page + kPageSizeAt);
  if (shape->page_size == kPageSizeOf65536) shape->page_size = 65536;
  // As SQLite opens a file: a page size that is a power of two from 512 on,
  // and at least 480 bytes of each page in use.
  if (shape->page_size < kSmallestPageSize || (shape->page_size & (shape->page_size - 1)) != 0 ||
      first_page[kReservedAt] > shape->page_size - kSmallestUsableSize) {
    return std::nullopt;
  }
  shape->usable_size = shape->page_size - first_page[kReservedAt];
  shape->pointer_map = big_endian_32(first_page + kLargestRootAt) != 0;
  const Json page_count = db.one("PRAGMA page_count");
  if (!page_count.is_number_integer()) return std::nullopt;
  shape->page_count = page_count.get<std::uint32_t>();
  // Not a table b-tree (a table WITHOUT ROWID is an index b-tree).
  const std::uint8_t type = reader.page(kTreePage, shape->root)[kPageTypeAt];
  if (type != kLeafTablePage && type != kInteriorTablePage) return std::nullopt;
  reader.file_ = db.main_file_alone();
  return reader;
}

std::optional<std::size_t> TableRecords::position_of(std::string_view name) const {
  for (std::size_t i = 0; i < shape_->columns.size(); ++i) {
    if (same_name(shape_->columns[i].name, name)) return i;
  }
  return std::nullopt;
}

std::optional<Affinity> TableRecords::affinity(std::string_view name) const {
  const std::optional<std::size_t> position = position_of(name);
  if (!position) return std::nullopt;
  return shape_->columns[*position].affinity;
}

std::optional<RecordLayout> TableRecords::layout(
    const std::vector<std::string_view>& columns) const {
  if (columns.size() > Record::kMaxWanted) return std::nullopt;
  RecordLayout layout;
  for (const std::string_view wanted : columns) {
    const int column = layout.columns++;
    const std::optional<std::size_t> position =
        wanted == kRowid ? std::nullopt : position_of(wanted);
    if (wanted != kRowid && !position) return std::nullopt;
    if (position && shape_->columns[*position].affinity == Affinity::kReal) return std::nullopt;
    layout.null_by_default.push_back(!position || shape_->columns[*position].null_by_default);
    if (!position || position == shape_->rowid_alias) {
      layout.rowid_columns.push_back(column);
      continue;
    }
    if (layout.wanted_at.size() <= *position) layout.wanted_at.resize(*position + 1, -1);
    int& at = layout.wanted_at[*position];
    if (at >= 0) {
      layout.repeats.emplace_back(column, at);
    } else {
      at = column;
    }
  }
  return layout;
}

TableRecords::TableRecords(sqlite3* db, sqlite3_file* file, std::shared_ptr<const Shape> shape)
    : db_(db), file_(file), shape_(std::move(shape)) {
  for (PageStatement& statement : pages_) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT data FROM sqlite_dbpage WHERE pgno = ?", -1, &raw,
                           nullptr) == SQLITE_OK) {
      statement.reset(raw);
    } else {
      sqlite3_finalize(raw);
    }
  }
}

TableRecords TableRecords::on(EventDatabase& other) const {
  TableRecords reader(other.connection(), other.main_file_alone(), shape_);
  if (!reader.pages_[kTreePage] || !reader.pages_[kOverflowPage])
    throw DatabaseError(sqlite3_errmsg(reader.db_));
  return reader;
}

const std::uint8_t* TableRecords::page(PageUse use, std::uint32_t number) {
  if (file_ != nullptr && shape_->page_size != 0) return page_from_file(use, number);
  sqlite3_stmt* statement = pages_[use].get();
  sqlite3_reset(statement);
  sqlite3_bind_int64(statement, 1, number);
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) throw UnreadablePages{};  // beyond the end of the file
  if (rc != SQLITE_ROW) throw DatabaseError(sqlite3_errmsg(db_), rc);
  const void* data = sqlite3_column_blob(statement, 0);
  const int size = sqlite3_column_bytes(statement, 0);
  if (data == nullptr ||
      (shape_->page_size != 0 && static_cast<std::uint32_t>(size) != shape_->page_size) ||
      size < static_cast<int>(kSmallestPageSize)) {
    throw UnreadablePages{};
  }
  return static_cast<const std::uint8_t*>(data);
}

const std::uint8_t* TableRecords::page_from_file(PageUse use, std::uint32_t number) {
  if (number == 0 || number > shape_->page_count) throw UnreadablePages{};
  const sqlite3_int64 offset = sqlite3_int64{number - 1} * shape_->page_size;
  const int size = static_cast<int>(shape_->page_size);
  // A tree page where it was read ahead, without a copy; an overflow page
  // beside it, so that the leaf it belongs to stays in place.
  if (use == kTreePage) {
    if (const std::uint8_t* in_place = read_ahead_in_place(file_, size, offset)) return in_place;
  }
  std::vector<std::uint8_t>& buffer = buffers_[use];
  buffer.resize(shape_->page_size);
  const int rc = use == kTreePage ? file_->pMethods->xRead(file_, buffer.data(), size, offset)
                                  : read_aside(file_, buffer.data(), size, offset);
  if (rc == SQLITE_IOERR_SHORT_READ) throw UnreadablePages{};  // the file ends before it
  if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errstr(rc), rc);
  return buffer.data();
}

void TableRecords::read(std::int64_t first, std::int64_t last, CellVisitor& visitor) {
  Walk(*this, first, last, visitor).run();
}

}  // namespace launcher
