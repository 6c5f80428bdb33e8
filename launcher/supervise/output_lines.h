// Cuts a child's output, as it arrives in reads of any size, into text lines:
// LF, CR LF and a lone CR each end a line (also when the CR and the LF come
// in two reads), and bytes that are not UTF-8 are dropped. A sequence split
// across two reads is kept whole.
//
// Not thread-safe: one output reader owns one splitter.
#ifndef LAUNCHER_SUPERVISE_OUTPUT_LINES_H_
#define LAUNCHER_SUPERVISE_OUTPUT_LINES_H_

#include <cstring>
#include <string>
#include <string_view>

#include "launcher/text/utf8.h"

namespace launcher {

class OutputLines {
 public:
  // Calls on_line(std::string_view) for each line that `chunk` completes.
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    if (after_cr_ && p != end) {
      if (*p == '\n') ++p;
      after_cr_ = false;
    }
    while (p != end) {
      const char* stop = find_line_end(p, end);
      if (stop == end) {
        pending_.append(p, end);
        return;
      }
      if (pending_.empty()) {
        emit(std::string_view(p, static_cast<std::size_t>(stop - p)), on_line);
      } else {
        pending_.append(p, stop);
        emit(pending_, on_line);
        pending_.clear();
      }
      p = stop + 1;
      if (*stop == '\r') {
        if (p == end) {
          after_cr_ = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
    }
  }

  // The output has ended: a last line without a line end still counts.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty()) emit(pending_, on_line);
    pending_.clear();
    after_cr_ = false;
  }

 private:
  // The first CR or LF in [p, end), or end.
  static const char* find_line_end(const char* p, const char* end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* limit = lf ? static_cast<const char*>(lf) : end;
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(limit - p));
    return cr ? static_cast<const char*>(cr) : limit;
  }

  template <class OnLine>
  static void emit(std::string_view line, OnLine& on_line) {
    if (is_valid_utf8(line)) {
      on_line(line);
    } else {
      const std::string clean = drop_invalid_utf8(line);
      on_line(std::string_view(clean));
    }
  }

  std::string pending_;
  bool after_cr_ = false;  // the last read ended with a CR: a leading LF belongs to it
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_OUTPUT_LINES_H_
