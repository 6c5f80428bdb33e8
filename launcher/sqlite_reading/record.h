// One row of a rowid table as its b-tree cell stores it: the record format's
// header of serial types, then the values, read in place. A `RecordLayout`
// names the columns a pass wants, by their position in the record; a
// `Record` gives their values exactly as SQLite's column reads would
// (the table's rowid alias reads as the rowid).
//
// Plain values over bytes owned by the caller.
#ifndef LAUNCHER_SQLITE_READING_RECORD_H_
#define LAUNCHER_SQLITE_READING_RECORD_H_

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>


namespace launcher {

// Thrown where the pages do not hold what a table's b-tree must: the reader
// gives up, and SQLite reads the file its own way.
struct UnreadablePages {};

// SQLite's variable-length integer at `at`, which must lie before `end`.
inline std::uint64_t read_varint(const std::uint8_t*& at, const std::uint8_t* end) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if (at >= end) throw UnreadablePages{};
    const std::uint8_t byte = *at++;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return value;
  }
  if (at >= end) throw UnreadablePages{};
  return (value << 8) | *at++;
}

// A big-endian unsigned integer of `size` bytes.
inline std::uint64_t read_big_endian(const std::uint8_t* at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | at[i];
  return value;
}

struct RecordLayout {
  // How many columns are wanted.
  int columns = 0;
  // For each position of the record up to the last wanted one, the wanted
  // column read from it, or -1.
  std::vector<int> wanted_at;
  // The wanted columns read as the rowid.
  std::vector<int> rowid_columns;
  // A column wanted again: (wanted column, the earlier one it repeats).
  std::vector<std::pair<int, int>> repeats;
  // For each wanted column, whether a record that ends before it (written
  // before the column was added) holds NULL there.
  std::vector<bool> null_by_default;
};

class Record {
 public:
  static constexpr std::size_t kMaxWanted = 16;

  // Reads the header of `payload` for the columns of `layout`. Throws
  // UnreadablePages when the header or a value lies outside the payload, a
  // serial type is reserved, the record ends before a wanted column whose
  // default is not NULL, or the header, read to its end, leaves bytes of the
  // payload to no value (SQLite's own reading calls that damage).
  void read(const std::uint8_t* payload, std::size_t size, std::int64_t rowid,
            const RecordLayout& layout) {
    // Offsets and serial types are held in 32 bits: SQLite writes no value
    // as long as that.
    if (size > kLargest) throw UnreadablePages{};
    payload_ = payload;
    if (!read_one_byte_serials(payload, size, layout)) read_any_serials(payload, size, layout);
    for (const int column : layout.rowid_columns) fields_[column] = Field{kRowidSerial, 0};
    for (const auto& [column, earlier] : layout.repeats) fields_[column] = fields_[earlier];
    rowid_ = rowid;
  }

  std::int64_t rowid() const { return rowid_; }

  int type(int column) const {
    const std::uint64_t serial = fields_[column].serial;
    if (serial == 0) return SQLITE_NULL;
    if (serial == 7) return SQLITE_FLOAT;
    if (serial < 12 || serial == kRowidSerial) return SQLITE_INTEGER;
    return (serial & 1) != 0 ? SQLITE_TEXT : SQLITE_BLOB;
  }
  std::int64_t integer(int column) const {
    const Field& field = fields_[column];
    switch (field.serial) {
      case 1:
        return static_cast<std::int8_t>(data(field)[0]);
      case 2:
        return static_cast<std::int16_t>(read_big_endian(data(field), 2));
      case 3:
        return sign_extended(read_big_endian(data(field), 3), 24);
      case 4:
        return static_cast<std::int32_t>(read_big_endian(data(field), 4));
      case 5:
        return sign_extended(read_big_endian(data(field), 6), 48);
      case 6:
        return static_cast<std::int64_t>(read_big_endian(data(field), 8));
      case 9:
        return 1;
      case kRowidSerial:
        return rowid_;
      default:
        return 0;
    }
  }
  double real(int column) const {
    const std::uint64_t bits = read_big_endian(data(fields_[column]), 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string_view text(int column) const {
    const Field& field = fields_[column];
    return {reinterpret_cast<const char*>(data(field)),
            static_cast<std::size_t>((field.serial - 12) / 2)};
  }

 private:
  static constexpr std::uint64_t kLargest = 0xffffffe0;
  // Not a serial type read (all are kLargest or below): the rowid, read in
  // its stead.
  static constexpr std::uint32_t kRowidSerial = 0xffffffff;
  // Where the fields of the columns not wanted go.
  static constexpr std::size_t kUnwanted = kMaxWanted;
  // The length of the value of each serial type below 128; -1 where the
  // type is reserved.
  static constexpr std::array<std::int8_t, 128> kOneByteLengths = [] {
    std::array<std::int8_t, 128> lengths{0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    for (int serial = 12; serial < 128; ++serial) {
      lengths[static_cast<std::size_t>(serial)] = static_cast<std::int8_t>((serial - 12) / 2);
    }
    return lengths;
  }();

  // Eight bytes, stored at once.
  struct Field {
    std::uint32_t serial = 0;
    // Of the value, in the payload.
    std::uint32_t offset = 0;
  };
  const std::uint8_t* data(const Field& field) const { return payload_ + field.offset; }

  // The common record, without a branch that depends on its values: a
  // header of one byte, whose serial types up to the last wanted column
  // each fit one byte. False, with nothing promised of the fields, for any
  // other record and for one that breaks the format: read_any_serials then
  // reads it, or says why it cannot.
  bool read_one_byte_serials(const std::uint8_t* payload, std::size_t size,
                             const RecordLayout& layout) {
    const std::size_t last = layout.wanted_at.size();
    if (size == 0 || payload[0] >= 0x80 || payload[0] < 1 + last || payload[0] > size) {
      return false;
    }
    const std::uint8_t* const serials = payload + 1;
    std::uint32_t offset = payload[0];
    std::uint8_t high_bits = 0;
    std::int8_t reserved = 0;
    for (std::size_t position = 0; position < last; ++position) {
      const std::uint8_t serial = serials[position];
      high_bits |= serial;
      const std::int8_t length = kOneByteLengths[serial & 0x7f];
      reserved |= length;
      const int column = layout.wanted_at[position];
      fields_[column < 0 ? kUnwanted : column] = Field{serial, offset};
      offset += static_cast<std::uint8_t>(length);
    }
    // A header that ends with the last wanted column: its values end with
    // the payload, as SQLite checks once it has read a header to its end.
    return (high_bits & 0x80) == 0 && reserved >= 0 && offset <= size &&
           (payload[0] != 1 + last || offset == size);
  }

  void read_any_serials(const std::uint8_t* payload, std::size_t size, const RecordLayout& layout) {
    const std::uint8_t* const end = payload + size;
    const std::uint8_t* header = payload;
    const std::uint64_t header_size = read_varint(header, end);
    if (header_size > size || header_size < static_cast<std::uint64_t>(header - payload)) {
      throw UnreadablePages{};
    }
    const std::uint8_t* const header_end = payload + header_size;
    std::uint64_t offset = header_size;
    const int last = static_cast<int>(layout.wanted_at.size());
    for (int position = 0; position < last; ++position) {
      if (header == header_end) {
        ends_before(position, layout);
        break;
      }
      const std::uint64_t serial = read_varint(header, header_end);
      const std::uint64_t length = length_of(serial);
      if (length > size - offset || serial > kLargest) throw UnreadablePages{};
      const int column = layout.wanted_at[static_cast<std::size_t>(position)];
      if (column >= 0) {
        fields_[column] =
            Field{static_cast<std::uint32_t>(serial), static_cast<std::uint32_t>(offset)};
      }
      offset += length;
    }
    // Read to its end, a header must account for the whole payload.
    if (header == header_end && offset != size) throw UnreadablePages{};
  }

  // The columns from `position` on were added after the record was written.
  void ends_before(int position, const RecordLayout& layout) {
    for (auto at = static_cast<std::size_t>(position); at < layout.wanted_at.size(); ++at) {
      const int column = layout.wanted_at[at];
      if (column < 0) continue;
      if (!layout.null_by_default[static_cast<std::size_t>(column)]) throw UnreadablePages{};
      fields_[column] = Field{0, 0};
    }
  }
  static std::uint64_t length_of(std::uint64_t serial) {
    if (serial >= 12) return (serial - 12) / 2;
    if (kOneByteLengths[serial] < 0) throw UnreadablePages{};
    return static_cast<std::uint64_t>(kOneByteLengths[serial]);
  }
  static std::int64_t sign_extended(std::uint64_t value, int bits) {
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    return static_cast<std::int64_t>((value ^ sign) - sign);
  }

  Field fields_[kMaxWanted + 1];
  const std::uint8_t* payload_ = nullptr;
  std::int64_t rowid_ = 0;
};

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_RECORD_H_
