// A damaged file is read as SQLite's own full reading of `events` reads it:
// the same rows, or an error under "error"; never fewer rows told as the
// whole. Where the pages are found damaged, the figures do not come from
// them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/analytics/analysis_report.h"
#include "launcher/sqlite_reading/event_database.h"
#include "launcher/analytics/figures_difference.h"
#include "launcher/sqlite_reading/test_database.h"
#include "launcher/analytics/viewer_profile.h"

namespace launcher {
namespace {

// The smallest page SQLite allows, so a few hundred rows are enough to give the table an interior
// root with many leaves.
constexpr std::uint32_t kPageSize = 512;

// The file's bytes, and where the b-tree of `events` lies in them.
class FileBytes {
 public:
  explicit FileBytes(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string& bytes() { return bytes_; }
  std::uint32_t page_count() const { return static_cast<std::uint32_t>(bytes_.size() / kPageSize); }
  // Pages are numbered from 1, so page 3 starts at byte 1024. Page 1 opens with the 100-byte file
  // header, so the b-tree helpers below, which expect a page header at this offset, do not suit
  // it.
  std::size_t offset(std::uint32_t page) const { return std::size_t{page - 1} * kPageSize; }

  std::uint32_t get32(std::size_t at) const {
    std::uint32_t value = 0;
    // The file stores numbers with the high byte first. The cast keeps a byte such as 0xFF from
    // being sign-extended where char is signed.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[at + i]);
    return value;
  }
  std::uint32_t get16(std::size_t at) const {
    return (std::uint32_t{static_cast<std::uint8_t>(bytes_[at])} << 8) |
           static_cast<std::uint8_t>(bytes_[at + 1]);
  }
  void put32(std::size_t at, std::uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8) bytes_[at + i] = static_cast<char>(value & 0xFF);
  }
  void put16(std::size_t at, std::uint32_t value) {
    bytes_[at] = static_cast<char>(value >> 8);
    bytes_[at + 1] = static_cast<char>(value & 0xFF);
  }
  // A varint's value at `at`, and where the next field starts.
  std::uint64_t varint(std::size_t& at) const {
    std::uint64_t value = 0;
    // Each of the first eight bytes gives seven bits, its top bit telling that more follow; a
    // ninth gives all eight. The bytes 0x81 0x00 read as 1 * 128 + 0 = 128.
    for (int i = 0; i < 9; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes_[at++]);
      if (i == 8) return (value << 8) | byte;
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
    return value;
  }

  // Where cell `i` of page `page` starts.
  std::size_t cell(std::uint32_t page, std::uint32_t i) const {
    // The first byte of a page is its type. An interior page has four more header bytes, for its
    // right-most child, before the array of two-byte cell pointers; the pointers count from the
    // start of the page.
    const std::size_t header = offset(page) + (get16(offset(page)) >> 8 == 0x05 ? 12 : 8);
    return offset(page) + get16(header + 2 * i);
  }
  std::uint32_t cell_count(std::uint32_t page) const { return get16(offset(page) + 3); }
  bool interior(std::uint32_t page) const { return bytes_[offset(page)] == 0x05; }
  // The child of interior cell `i`.
  std::uint32_t child(std::uint32_t page, std::uint32_t i) const { return get32(cell(page, i)); }

  // The first overflow page of the first leaf row that spills, below `page`.
  std::uint32_t first_overflow(std::uint32_t page) const {
    if (interior(page)) {
      for (std::uint32_t i = 0; i < cell_count(page); ++i) {
        if (const std::uint32_t found = first_overflow(child(page, i))) return found;
      }
      // The right-most child has no cell of its own: its number lies in the page header, and it
      // holds the highest rowids, so it is searched last.
      return first_overflow(get32(offset(page) + 8));
    }
    for (std::uint32_t i = 0; i < cell_count(page); ++i) {
      std::size_t at = cell(page, i);
      // A leaf cell holds the payload size, the rowid and then the payload; the second call only
      // moves past the rowid.
      const std::uint64_t size = varint(at);
      varint(at);
      // A payload of up to 477 bytes lies wholly in the leaf and has no overflow page.
      if (size <= kPageSize - 35) continue;
      const std::uint64_t min_local = (kPageSize - 12) * 32 / 255 - 23;
      // The leaf keeps what would not fill whole overflow pages of 508 bytes, if that fits, and
      // otherwise the minimum of 39. A payload of 3000 keeps 39 + 2961 % 508 = 460; one of 3050
      // would keep 510, above 477, so it keeps 39.
      std::uint64_t local = min_local + (size - min_local) % (kPageSize - 4);
      if (local > kPageSize - 35) local = min_local;
      // The number of the first overflow page follows directly after the part kept in the leaf.
      return get32(at + local);
    }
    // No page has the number 0, so it can stand for "nothing spills here", which is what the
    // search through the children tests for.
    return 0;
  }

 private:
  std::string bytes_;
};

// The undamaged file is made once and kept as bytes; each case damages its own copy, so no damage
// carries over to the next.
class DamagedFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    TempWorkdir made;
    // The page size has to be set before the first table is created, as it no longer changes
    // freely once the file has content.
    std::string rows = "PRAGMA page_size = 512;" + std::string(kBotSchema) + "BEGIN;";
    for (int i = 1; i <= 300; ++i) {
      const char* kinds[] = {"like", "gift", "comment", "follow", "share"};
      const std::string kind = kinds[i % 5];
      // Row 150 is the only one that spills: its 3000 characters need several overflow pages. Each
      // viewer has ten rows, 30 apart, so a profile draws on leaves across the whole table.
      rows +=
          "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, "
          "live_id) VALUES ('2025-03-01 20:" +
          std::to_string(10 + i % 50) + ":00', '" + kind + "', 'v" + std::to_string(i % 30) +
          "', " + (kind == "gift" ? "'Rose', " + std::to_string(i) : "NULL, NULL") + ", " +
          std::to_string(i % 7 + 1) + ", " +
          (i == 150 ? "printf('%.3000c', 'm')" : "'message " + std::to_string(i) + "'") +
          ", 20, '2025-03-01', 1);";
    }
    write_database(made.database(), rows + "COMMIT;");
    pristine_ = new std::string(read_file(made.database()));
  }
  static void TearDownTestSuite() { delete pristine_; }

  static std::string read_file(const std::filesystem::path& file) {
    // Binary mode keeps every byte as it is, which the page offsets depend on.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string* pristine_;
};

std::string* DamagedFile::pristine_ = nullptr;

// The whole table as SQLite's own full reading gives it: its row count, or
// its error.
std::string whole_table(const std::filesystem::path& file) {
  try {
    EventDatabase db = EventDatabase::open(file);
    // Selecting every column makes SQLite follow the overflow chains too, which a bare COUNT(*)
    // need not do.
    return std::to_string(db.rows("SELECT * FROM events").size()) + " rows";
  } catch (const DatabaseError& e) {
    return e.what();
  }
}

TEST_F(DamagedFile, IsReadAsSqliteReadsItOrTold) {
  using Damage = std::function<void(FileBytes&, std::uint32_t root)>;
  static const struct {
    const char* name;
    Damage damage;
    // Whether the pages are still read: the damage lies outside them.
    bool from_pages;
  } kCases[] = {
      {"undamaged", [](FileBytes&, std::uint32_t) {}, true},
      {"a leaf's cell pointer set to the page's end",
       [](FileBytes& f, std::uint32_t root) {
         const std::uint32_t leaf = f.child(root, 1);
         // Offset 8 is the first cell pointer of a leaf, and 512 is one past the last byte a cell
         // could start at.
         f.put16(f.offset(leaf) + 8, kPageSize);
       },
       false},
      {"the root's right-most child is the first page",
       [](FileBytes& f, std::uint32_t root) { f.put32(f.offset(root) + 8, 1); }, false},
      {"two rowids swapped in a leaf",
       [](FileBytes& f, std::uint32_t root) {
         const std::uint32_t leaf = f.child(root, 1);
         std::size_t first = f.cell(leaf, 0), second = f.cell(leaf, 1);
         // Each call moves its position past the payload size to the rowid. Rowids below 128 take
         // one byte, so the swap exchanges them whole and the leaf's rowids no longer ascend.
         f.varint(first);
         f.varint(second);
         std::swap(f.bytes()[first], f.bytes()[second]);
       },
       false},
      {"a cycle of interior pages",
       [](FileBytes& f, std::uint32_t root) { f.put32(f.cell(root, 2), root); }, false},
      {"an overflow chain that loops",
       [](FileBytes& f, std::uint32_t root) {
         const std::uint32_t first = f.first_overflow(root);
         // A failed assertion leaves only this lambda; the failure is recorded and the case goes
         // on with the file unchanged.
         ASSERT_NE(first, 0u);
         const std::uint32_t second = f.get32(f.offset(first));
         // An overflow page begins with the number of the next one, so the second now leads back
         // to the first and the chain has no end.
         f.put32(f.offset(second), first);
       },
       false},
      {"a child past the end of the file",
       [](FileBytes& f, std::uint32_t root) { f.put32(f.cell(root, 0), f.page_count() + 5); },
       false},
      {"a header with another page size",
       [](FileBytes& f, std::uint32_t) { f.put16(16, 2 * kPageSize); }, false},
  };
  // SQLite chooses the root page, so it is asked for once, on an undamaged copy; the number holds
  // for each case because all start from the same bytes.
  std::uint32_t root = 0;
  {
    TempWorkdir dir;
    dir.write(std::string(EVENT_DATABASE_FILE), *pristine_);
    EventDatabase db = EventDatabase::open(dir.database());
    root = static_cast<std::uint32_t>(
        db.one("SELECT rootpage FROM sqlite_schema WHERE name = 'events'").get<std::int64_t>());
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileBytes file(*pristine_);
    // The damages reach leaves through the root's cells, which are child pointers only on an
    // interior page.
    ASSERT_TRUE(file.interior(root));
    c.damage(file, root);
    TempWorkdir dir;
    dir.write(std::string(EVENT_DATABASE_FILE), file.bytes());
    const std::string whole = whole_table(dir.database());

    for (const std::size_t threads : {1, 2, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      ReadWay way = ReadWay::none;
      const Json got = analyse(dir.path(), ReportMethod::single_pass, kBusyTime, threads, &way);
      const Json reference = analyse(dir.path(), ReportMethod::statements);
      // An error is an accepted outcome for a damaged file. Figures, when given, must match both
      // the statements and SQLite's full reading.
      if (!got.contains("error")) {
        EXPECT_EQ(report_difference(got, reference), "");
        // When the full reading fails, its text is an error message, which cannot equal a row
        // count, so figures given for such a file fail here.
        EXPECT_EQ(std::to_string(got["totals"]["events"].get<std::int64_t>()) + " rows", whole);
      }
      // Checked after an error as well. For damaged pages it only rules out the pages as the
      // source and leaves open which other way was taken.
      EXPECT_EQ(way == ReadWay::pages, c.from_pages) << name_of(way);

      for (const char* viewer : {"v7", "v10", "v29"}) {
        const Json by_pass =
            profile(dir.path(), viewer, ProfileMethod::single_pass, kBusyTime, threads, &way);
        if (!by_pass.contains("error")) {
          EXPECT_EQ(
              profile_difference(by_pass, profile(dir.path(), viewer, ProfileMethod::statements)),
              "")
              << viewer;
        }
        EXPECT_EQ(way == ReadWay::pages, c.from_pages) << viewer << ": " << name_of(way);
      }
    }
  }
}

}  // namespace
}  // namespace launcher
