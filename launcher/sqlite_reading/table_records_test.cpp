// Rows read from a table's pages are the rows SQLite's own column reads give:
// every storage class and integer width, text spilled over overflow pages,
// the rowid alias and keys that are not one, columns added after rows were
// written, rows still in the log, ranges of rowid. Damaged pages end the
// read with UnreadablePages.
#include "launcher/sqlite_reading/table_records.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/read_ahead_vfs.h"
#include "launcher/sqlite_reading/record.h"
#include "launcher/sqlite_reading/test_database.h"
#include "launcher/text/system_text.h"

namespace launcher {
namespace {

// Together the two bounds cover every 64-bit rowid, so the helpers read the whole table by
// default, negative rowids included.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A value as the tests compare it: storage class and content.
template <typename Row>
Json value_of(const Row& row, int column) {
  // One conversion serves both Record and Statement, which share these accessors. Text carries a
  // tag, so the text '1' and the integer 1 stay different, as do a text and a blob.
  switch (row.type(column)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return row.integer(column);
    case SQLITE_FLOAT:
      return row.real(column);
    case SQLITE_TEXT:
      return Json::array({"text", std::string(row.text(column))});
    default:
      // Blobs compare by length alone: x'00ff10' becomes ["blob", 3] and x'' becomes ["blob", 0].
      return Json::array({"blob", row.text(column).size()});
  }
}

// Copies each visited row into JSON at once, because a cell is readable only until the next one.
// The layout is held by reference and must outlive the read.
struct CollectRows : CellVisitor {
  CollectRows(const RecordLayout& l, std::size_t n) : layout(l), columns(n) {}
  void visit(const Cell& cell) override {
    cell.read(record, layout);
    Json row = Json::array();
    for (std::size_t i = 0; i < columns; ++i) row.push_back(value_of(record, static_cast<int>(i)));
    rows.push_back(std::move(row));
  }
  const RecordLayout& layout;
  std::size_t columns;
  Record record;
  std::vector<Json> rows;
};

// The rows of `t` in [first, last] with the values of `columns`, from the
// pages.
std::vector<Json> from_pages(EventDatabase& db, const std::vector<std::string_view>& columns,
                             std::int64_t first = kMin, std::int64_t last = kMax) {
  std::optional<TableRecords> records = TableRecords::open(db, "t");
  // A plain runtime_error keeps a refused table or column apart from damaged pages: a test that
  // expects UnreadablePages fails if no reader or layout was obtained.
  if (!records) throw std::runtime_error("no reader");
  const std::optional<RecordLayout> layout = records->layout(columns);
  if (!layout) throw std::runtime_error("no layout");
  CollectRows rows(*layout, columns.size());
  records->read(first, last, rows);
  return rows.rows;
}

// The same rows through a statement selecting `columns`.
std::vector<Json> from_statement(EventDatabase& db, const std::string& columns, std::size_t count,
                                 std::int64_t first = kMin, std::int64_t last = kMax) {
  // ORDER BY rowid gives the order in which read() visits, so the two vectors compare element by
  // element. With first above last, BETWEEN matches nothing and the result is empty.
  Statement statement = db.prepare(
      "SELECT " + columns + " FROM t WHERE rowid BETWEEN ? AND ? ORDER BY rowid", {first, last});
  std::vector<Json> rows;
  while (statement.step()) {
    Json row = Json::array();
    for (std::size_t i = 0; i < count; ++i) row.push_back(value_of(statement, static_cast<int>(i)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The two ways pages are read: from the file itself when it holds the
// state read (a rollback journal), through SQLite when a log is read (WAL
// mode, its files kept by a connection left open).
struct PagesWay {
  const char* name;
  const char* journal_mode;
  bool through_sqlite;
};
constexpr PagesWay kPagesWays[] = {{"from the file", "DELETE", false},
                                   {"through SQLite", "WAL", true}};

// A connection that keeps the log files of a database in WAL mode.
class KeptLog {
 public:
  explicit KeptLog(const std::filesystem::path& file) {
    // sqlite3_open does not read the file yet, so a query follows to make the connection open the
    // database and, in WAL mode, its log.
    if (sqlite3_open(path_utf8(file).c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      throw std::runtime_error("cannot keep the log");
    }
  }
  // When the last connection closes, SQLite copies the log into the main file and removes it, so
  // this object has to outlive the reader under test.
  ~KeptLog() { sqlite3_close(db_); }
  KeptLog(const KeptLog&) = delete;
  KeptLog& operator=(const KeptLog&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// Values of every storage class and integer width, text that spills over
// overflow pages (of 512 bytes), then enough rows for interior pages two
// levels deep.
constexpr const char* kValueRows =
    "INSERT INTO t(id, a, b, c) VALUES (-3, NULL, 'first', NULL), (-1, 0, '', 1), (0, 1, 'x', -1),"
    "(1, -1, 'y', 127), (2, 127, 'z', -128), (3, -128, NULL, 128), (4, 32767, 'é', -32768),"
    "(5, 8388607, 'a', -8388608), (6, 2147483647, 'b', -2147483648),"
    "(7, 140737488355327, 'c', -140737488355328), (8, 9223372036854775807, 'd', "
    "-9223372036854775808), (9, 1.5, 'e', -0.25), (10, 'text', 'f', 'text in an integer column'),"
    "(11, x'00ff10', 'g', x''), (12, '', 'h', 0), (13, 1e300, 'i', 2);"
    "INSERT INTO t(id, a, b, c) VALUES (20, printf('%.5000c', 'w'), 'spilled', 1),"
    "(21, 'short', printf('%.100000c', 'v'), printf('%.3000c', 'u'));"
    "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
    "INSERT INTO t(id, a, b, c) SELECT i, i * 7, 'row ' || i, i % 3 FROM n;";

TEST(TableRecords, ReadTheValuesAColumnReadGives) {
  // In the first two tables id is an alias of the rowid, and the record stores NULL for it. In the
  // other three it is an ordinary stored column and SQLite numbers the rowids itself: the row with
  // id -3 gets rowid 1. Reading both side by side shows a reader that mixes them up.
  static const struct {
    const char* name;
    const char* table;
  } kCases[] = {
      {"an INTEGER PRIMARY KEY, the rowid itself",
       "t(id INTEGER PRIMARY KEY, a, b TEXT, c INTEGER)"},
      {"names in other cases", "t(ID integer primary key, A, B text, C Integer)"},
      {"a key declared DESC, stored", "t(id INTEGER PRIMARY KEY DESC, a, b TEXT, c INTEGER)"},
      {"an INT key, stored", "t(id INT PRIMARY KEY, a, b TEXT, c INTEGER)"},
      {"no key, id last", "t(a, b TEXT, c INTEGER, id)"},
  };
  for (const PagesWay& way : kPagesWays) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      TempWorkdir dir;
      write_database(dir.database(), std::string("PRAGMA page_size = 512; PRAGMA journal_mode = ") +
                                         way.journal_mode + "; CREATE TABLE " + c.table + ";" +
                                         kValueRows);
      // In WAL mode write_database's close removed the log files; this connection brings them back
      // before the reader opens. Declared first, it is destroyed after db.
      const KeptLog log(dir.database());
      EventDatabase db = EventDatabase::open(dir.database());
      EXPECT_EQ(db.main_file_alone() == nullptr, way.through_sqlite);
      const std::vector<Json> expected = from_statement(db, "rowid, id, a, b, c", 5);
      // 16 rows of values, 2 that spill and 2001 from the recursive query (100 to 2100, both
      // included) make 2019. The check keeps two empty results from passing as equal.
      ASSERT_EQ(expected.size(), 2019u);
      EXPECT_EQ(from_pages(db, {TableRecords::kRowid, "id", "a", "b", "c"}), expected);
      // A column wanted twice, and in another order.
      EXPECT_EQ(from_pages(db, {"c", "a", "c"}), from_statement(db, "c, a, c", 3));
    }
  }
}

TEST(TableRecords, ALeafStaysReadableWhileItsRowsSpillOverTheNextPieceReadAhead) {
  // Nine rows to a leaf, each spilling over six pages stored after it:
  // pieces of file whose ends fall between a leaf and the overflow of its
  // rows. (A payload of 508 k + 40 bytes keeps 40 in its leaf.)
  TempWorkdir dir;
  // The record header takes 4 bytes: its size, a NULL for id and a two-byte serial type (2 * 3084
  // + 13 = 6181). Payloads are thus 3088 to 3092 bytes, or 6 * 508 plus 40 to 44. The letter
  // changes from row to row, so bytes taken from a neighbour would show.
  write_database(dir.database(),
                 "PRAGMA page_size = 512; CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                 "INSERT INTO t SELECT i, printf('%.*c', 3084 + i % 5, char(65 + i % 26)) FROM n;");
  EventDatabase db = EventDatabase::open(dir.database());
  ASSERT_NE(db.main_file_alone(), nullptr);
  ASSERT_GT(std::filesystem::file_size(dir.database()), 4 * kReadAheadPiece);
  EXPECT_EQ(from_pages(db, {TableRecords::kRowid, "b"}), from_statement(db, "rowid, b", 2));
}

TEST(TableRecords, ReadOnlyTheRowsOfARangeOfRowid) {
  TempWorkdir dir;
  write_database(dir.database(),
                 std::string("PRAGMA page_size = 512; CREATE TABLE t(id INTEGER PRIMARY KEY, a, b "
                             "TEXT, c INTEGER);") +
                     kValueRows);
  EventDatabase db = EventDatabase::open(dir.database());
  // The table holds rowids -3, -1 to 13, 20, 21 and 100 to 2100. The ranges include a gap (-2), a
  // reversed pair (500, 499), a stretch past the end and both extremes of the type, where stepping
  // one beyond a bound would overflow. {101, 2099} leaves out the two end rows of the long run.
  static const struct {
    std::int64_t first;
    std::int64_t last;
  } kRanges[] = {{kMin, kMax}, {-3, 10},     {-2, -2},   {500, 499},   {1000, 1000},
                 {1500, kMax}, {kMin, -2},   {20, 21},   {3000, 4000}, {kMin, kMin},
                 {101, 2099},  {kMax, kMax}, {-100, 100}};
  for (const auto& range : kRanges) {
    SCOPED_TRACE(std::to_string(range.first) + ".." + std::to_string(range.last));
    EXPECT_EQ(from_pages(db, {TableRecords::kRowid, "a", "b"}, range.first, range.last),
              from_statement(db, "rowid, a, b", 3, range.first, range.last));
  }
}

TEST(TableRecords, ReadTheRowsThatAreStillInTheLog) {
  TempWorkdir dir;
  write_database(dir.database(),
                 "PRAGMA page_size = 512; PRAGMA journal_mode = WAL;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b TEXT, c INTEGER);");
  // write_database's close put the empty table into the main file. This writer stays open with
  // checkpoints off, so its rows are in the log alone while the reader runs.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(dir.database().string().c_str(), &writer), SQLITE_OK);
  std::string rows = std::string("PRAGMA wal_autocheckpoint = 0;") + kValueRows +
                     "UPDATE t SET a = 'changed' WHERE id % 5 = 0; DELETE FROM t WHERE id % 7 = 0;";
  ASSERT_EQ(sqlite3_exec(writer, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  {
    EventDatabase db = EventDatabase::open(dir.database());
    const std::vector<Json> expected = from_statement(db, "rowid, a, b, c", 4);
    // Of the 2019 ids, 289 are multiples of 7 (0, 7, 21 and 286 from 100 to 2100), so 1730 rows
    // remain.
    EXPECT_GT(expected.size(), 1700u);
    EXPECT_EQ(from_pages(db, {TableRecords::kRowid, "a", "b", "c"}), expected);
  }
  sqlite3_close(writer);
}

TEST(TableRecords, ColumnsAddedLaterReadTheirDefaultInOlderRows) {
  TempWorkdir dir;
  // ADD COLUMN leaves the rows already stored as they are, so the records of 'old' and 'older' end
  // after a, while that of 'new' holds all four columns.
  write_database(dir.database(),
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, a);"
                 "INSERT INTO t(a) VALUES ('old'), ('older');"
                 "ALTER TABLE t ADD COLUMN d TEXT; ALTER TABLE t ADD COLUMN e INTEGER DEFAULT 7;"
                 "INSERT INTO t(a, d, e) VALUES ('new', 'd', 8);");
  EventDatabase db = EventDatabase::open(dir.database());
  EXPECT_EQ(from_pages(db, {"a", "d"}), from_statement(db, "a, d", 2));
  // A default other than NULL lives in the schema, not in the record.
  EXPECT_THROW(from_pages(db, {"a", "e"}), UnreadablePages);
  // Rowid 3 is 'new', written after both columns were added: its record stores e as 8, so no
  // default is needed and the read succeeds.
  EXPECT_EQ(from_pages(db, {"a", "e"}, 3, 3), from_statement(db, "a, e", 2, 3, 3));
}

TEST(TableRecords, TablesWhoseRecordsAreNotTheirColumnsAreNotRead) {
  // Refusal comes at one of two steps: where opens is false, open() gives no reader; where it is
  // true, layout() is empty for the columns asked. One REAL column refuses the whole list, so with
  // {"a", "b"} the plain column a is not offered alone.
  static const struct {
    const char* name;
    const char* schema;
    std::vector<std::string_view> columns;
    bool opens;
  } kCases[] = {
      {"no such table", "CREATE TABLE u(a);", {"a"}, false},
      {"a view", "CREATE TABLE u(a); CREATE VIEW t AS SELECT a FROM u;", {"a"}, false},
      {"without rowid", "CREATE TABLE t(a PRIMARY KEY, b) WITHOUT ROWID;", {"a"}, false},
      {"a generated column", "CREATE TABLE t(a, b AS (a + 1));", {"a"}, false},
      {"a stored generated column", "CREATE TABLE t(a, b AS (a + 1) STORED);", {"a"}, false},
      {"a missing column", "CREATE TABLE t(a);", {"b"}, true},
      {"a REAL column, read as a real", "CREATE TABLE t(a, b REAL);", {"a", "b"}, true},
      {"a FLOAT column, read as a real", "CREATE TABLE t(a, b FLOAT);", {"b"}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempWorkdir dir;
    write_database(dir.database(), c.schema);
    EventDatabase db = EventDatabase::open(dir.database());
    const std::optional<TableRecords> records = TableRecords::open(db, "t");
    EXPECT_EQ(records.has_value(), c.opens);
    if (records) {
      EXPECT_FALSE(records->layout(c.columns));
    }
  }
}

TEST(TableRecords, AffinityFollowsTheDeclaredType) {
  // SQLite looks for fragments of the declared name, in any case and in a fixed order: "FLOATING
  // POINT" holds INT inside POINT, which is tried before FLOA, and VARCHAR(40) matches by CHAR.
  // DATETIME and STRING hold none of the fragments and fall through to numeric.
  static const struct {
    const char* type;
    Affinity affinity;
  } kCases[] = {
      {"INTEGER", Affinity::kInteger},
      {"tinyint", Affinity::kInteger},
      {"FLOATING POINT", Affinity::kInteger},  // "INT" first
      {"TEXT", Affinity::kText},
      {"VARCHAR(40)", Affinity::kText},
      {"clob", Affinity::kText},
      {"", Affinity::kBlob},
      {"BLOB", Affinity::kBlob},
      {"REAL", Affinity::kReal},
      {"double precision", Affinity::kReal},
      {"NUMERIC", Affinity::kNumeric},
      {"DATETIME", Affinity::kNumeric},
      {"STRING", Affinity::kNumeric},
  };
  for (const auto& c : kCases) EXPECT_EQ(affinity_of(c.type), c.affinity) << c.type;
}

// The file's bytes, to damage.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file(const std::filesystem::path& file, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the test opens it as a database.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(
      read_big_endian(reinterpret_cast<const std::uint8_t*>(&bytes[at]), 4));
}
void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
}

TEST(TableRecords, DamagedPagesEndTheRead) {
  // Has to equal the page_size the database is created with, since it turns page numbers into byte
  // offsets: page 2 starts at byte 512.
  constexpr std::size_t kPage = 512;
  // Damages of the root page (interior) and of its first child, at `root`
  // and `child`, byte offsets in the file.
  static const struct {
    const char* name;
    void (*damage)(std::string& file, std::size_t root, std::size_t child);
  } kCases[] = {
      {"a child that is its own parent",
       [](std::string& f, std::size_t root, std::size_t) {
         // Bytes 8 to 11 of an interior page hold its rightmost child. Here they get the root's
         // own number, so a walk without a limit would go round for ever.
         put_be32(f, root + 8, static_cast<std::uint32_t>(root / kPage + 1));
       }},
      {"a child past the end of the file",
       [](std::string& f, std::size_t root, std::size_t) { put_be32(f, root + 8, 0x00ffffff); }},
      {"a cell count past the page",
       [](std::string& f, std::size_t root, std::size_t) {
         // The count becomes 65535, whose two-byte cell pointers alone would need 131070 bytes of
         // a 512-byte page.
         f[root + 3] = '\xff';
         f[root + 4] = '\xff';
       }},
      {"a cell past the page",
       [](std::string& f, std::size_t root, std::size_t) {
         f[root + 12] = '\xff';
         f[root + 13] = '\xff';
       }},
      {"a child of no b-tree kind",
       [](std::string& f, std::size_t, std::size_t child) { f[child] = 0; }},
      {"a child of an index b-tree",
       [](std::string& f, std::size_t, std::size_t child) { f[child] = 0x0a; }},
      {"a leaf cell past the page",
       [](std::string& f, std::size_t, std::size_t child) {
         f[child + 8] = '\x7f';
         f[child + 9] = '\xff';
       }},
  };
  for (const PagesWay& way : kPagesWays)
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      TempWorkdir dir;
      write_database(dir.database(), std::string("PRAGMA page_size = 512; PRAGMA journal_mode = ") +
                                         way.journal_mode +
                                         "; CREATE TABLE t(id INTEGER PRIMARY KEY, a, b TEXT, "
                                         "c INTEGER);" +
                                         kValueRows);
      std::uint32_t root_page = 0;
      {
        EventDatabase db = EventDatabase::open(dir.database());
        root_page =
            db.one("SELECT rootpage FROM sqlite_schema WHERE name = 't'").get<std::uint32_t>();
      }
      // In WAL mode too the main file is complete here, as write_database's close copied the log
      // into it. Damaging this file alone therefore reaches both ways of reading.
      std::string file = read_file(dir.database());
      const std::size_t root = (root_page - 1) * kPage;
      // The damages to the root use the offsets of an interior page, whose header is 12 bytes. If
      // the rows ever fitted in one leaf, the test would stop here and not damage the wrong bytes.
      ASSERT_EQ(file[root], '\x05');  // interior
      // The first cell pointer is two bytes, high byte first: 01 f0 gives 1 * 256 + 240 = 496. The
      // casts matter where char is signed, as f0 would otherwise count as -16.
      const std::size_t first_cell = static_cast<unsigned char>(file[root + 12]) * 256u +
                                     static_cast<unsigned char>(file[root + 13]);
      // An interior cell begins with the page number of its left child; page 3 becomes offset
      // 1024.
      const std::size_t child = (be32(file, root + first_cell) - 1) * kPage;
      c.damage(file, root, child);
      write_file(dir.database(), file);

      // Its query touches the schema on page 1 and not the table's pages, so the damage does not
      // stop it.
      const KeptLog log(dir.database());
      EventDatabase db = EventDatabase::open(dir.database());
      EXPECT_THROW(from_pages(db, {TableRecords::kRowid, "a", "b"}), UnreadablePages);
    }
}

TEST(Record, PayloadsThatBreakTheFormatAreUnreadable) {
  // One wanted column, the record's second; NULL when the record ends
  // before it, as a column added later with no default.
  RecordLayout layout;
  layout.columns = 1;
  // Indexed by the record's columns: -1 leaves the first out, 0 sends the second to slot 0, the
  // one value_of(record, 0) reads below.
  layout.wanted_at = {-1, 0};
  layout.null_by_default = {true};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
    std::optional<Json> value;  // empty: unreadable
  };
  // A payload is a header (its own size, then a serial type per column) followed by the values. In
  // {3, 1, 1, 5, 0xfe} both types are one-byte integers, so the second value is 0xfe, read as -2.
  // Type 6 promises 8 bytes where 3 follow, and 0x21 is 33, a text of (33 - 13) / 2 = 10 bytes
  // where 1 follows. A byte of 0x81 says that another belongs to the same number, which the header
  // or payload then lacks.
  std::vector<Case> cases = {
      {"two integers", {3, 1, 1, 5, 0xfe}, Json(-2)},
      {"a float", {3, 0, 7, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0}, Json(1.5)},
      {"constants 0 and 1", {3, 8, 9}, Json(1)},
      {"a record that ends before the column", {2, 1, 9}, Json(nullptr)},
      {"an empty record", {1}, Json(nullptr)},
      {"a header larger than the payload", {9, 1, 1}, std::nullopt},
      {"a header size of no byte", {0}, std::nullopt},
      {"a value past the payload", {3, 0, 6, 1, 2, 3}, std::nullopt},
      {"a text past the payload", {3, 0, 0x21, 'a'}, std::nullopt},
      {"a reserved serial type", {3, 0, 10}, std::nullopt},
      {"a reserved serial type in a column not wanted", {3, 11, 1, 5}, std::nullopt},
      {"a serial type running off the header", {3, 0, 0x81, 1}, std::nullopt},
      {"a header size running off the payload", {0x81}, std::nullopt},
  };
  // A text of 64 bytes: its serial type, 141, takes two bytes.
  std::vector<std::uint8_t> long_text = {4, 0, 0x81, 0x0d};
  long_text.insert(long_text.end(), 64, 'x');
  std::vector<std::uint8_t> cut_long_text(long_text.begin(), long_text.end() - 1);
  cases.push_back({"a serial type of two bytes", long_text, Json{"text", std::string(64, 'x')}});
  cases.push_back({"a long text past the payload", cut_long_text, std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    if (!c.value) {
      EXPECT_THROW(record.read(c.payload.data(), c.payload.size(), 1, layout), UnreadablePages);
      continue;
    }
    record.read(c.payload.data(), c.payload.size(), 1, layout);
    EXPECT_EQ(value_of(record, 0), *c.value);
  }
  // A column added later with a default other than NULL cannot be read.
  layout.null_by_default = {false};
  // The payload that read as NULL above now has to throw, with only the default changed: its
  // 2-byte header names one column, and the wanted second one is absent.
  const std::uint8_t short_record[] = {2, 1, 9};
  Record record;
  EXPECT_THROW(record.read(short_record, sizeof short_record, 1, layout), UnreadablePages);
}

}  // namespace
}  // namespace launcher
