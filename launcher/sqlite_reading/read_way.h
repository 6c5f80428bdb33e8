// Which way a pass read the rows of a table. A fallback to a slower way is
// silent to the user; tests and the bench ask which way was taken, so that a
// fast way that falls away is seen.
#ifndef LAUNCHER_SQLITE_READING_READ_WAY_H_
#define LAUNCHER_SQLITE_READING_READ_WAY_H_

namespace launcher {

enum class ReadWay {
  // Nothing read: no database, or a failure before the rows.
  none,
  // The pass, from the table's b-tree pages.
  pages,
  // The pass, through one statement that hands every row to our function.
  row_function,
  // No pass: the caller's own statements.
  statements,
};

inline const char* name_of(ReadWay way) {
  switch (way) {
    case ReadWay::pages:
      return "pages";
    case ReadWay::row_function:
      return "row function";
    case ReadWay::statements:
      return "statements";
    default:
      return "none";
  }
}

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_READ_WAY_H_
