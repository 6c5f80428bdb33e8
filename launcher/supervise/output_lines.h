// Cuts a child's output, as it arrives in reads of any size, into text lines:
// LF, CR LF and a lone CR each end a line (also when the CR and the LF come
// in two reads), and bytes that are not UTF-8 are dropped. A sequence split
// across two reads is kept whole. A line longer than 64 KiB is cut into
// pieces of at most that length, each a line of its own, so that a child
// that never ends a line cannot make its pending line grow without limit.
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
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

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
        while (pending_.size() > kMaxLineBytes) {
          const std::size_t cut = cut_at(pending_);
          emit(std::string_view(pending_).substr(0, cut), on_line);
          pending_.erase(0, cut);
        }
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

  // Where to cut a text longer than the limit: at the limit, or before the
  // UTF-8 sequence that the limit would split.
  static std::size_t cut_at(std::string_view text) {
    std::size_t cut = kMaxLineBytes;
    while (cut > kMaxLineBytes - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? kMaxLineBytes : cut;
  }

  // The line with its bytes that are not UTF-8 dropped, in pieces of at most
  // the limit.
  template <class OnLine>
  static void emit(std::string_view line, OnLine& on_line) {
    std::string clean;
    if (!is_valid_utf8(line)) {
      clean = drop_invalid_utf8(line);
      line = clean;
    }
    while (line.size() > kMaxLineBytes) {
      const std::size_t cut = cut_at(line);
      on_line(line.substr(0, cut));
      line.remove_prefix(cut);
    }
    on_line(line);
  }

  std::string pending_;
  bool after_cr_ = false;  // the last read ended with a CR: a leading LF belongs to it
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_OUTPUT_LINES_H_
