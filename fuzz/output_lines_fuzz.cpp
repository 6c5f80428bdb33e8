// The console line splitter: the lines do not depend on how the output is cut
// into reads, each is valid UTF-8 without CR or LF, and none is longer than
// the cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/supervise/output_lines.h"
#include "launcher/text/utf8.h"

using namespace launcher;

namespace {

// Reads of sizes that follow from `seed` (0: one read), `scale` times larger.
std::vector<std::string> split(std::string_view output, std::size_t seed, std::size_t scale) {
  OutputLines splitter;
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  for (std::size_t pos = 0; pos < output.size();) {
    const std::size_t size =
        seed == 0 ? output.size() : scale * (1 + (pos * 31 + seed) % (seed + 3));
    splitter.feed(output.substr(pos, size), keep);
    pos += size;
  }
  splitter.finish(keep);
  return lines;
}

}  // namespace

// The first byte chooses the reads; with its three low bits set, the rest repeats
// until it is longer than one cut, so that lines reach the limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool repeat = (data[0] & 7) == 7;
  if (repeat) {
    const std::string once = output;
    while (output.size() <= OutputLines::kMaxLineBytes + 16) output += once;
  }
  const std::size_t scale = repeat ? 97 : 1;
  const std::vector<std::string> whole = split(output, 0, 1);
  for (const std::string& line : whole) {
    if (line.size() > OutputLines::kMaxLineBytes || !is_valid_utf8(line) ||
        line.find_first_of("\r\n") != std::string::npos) {
      std::abort();
    }
  }
  if (split(output, data[0] >> 3, scale) != whole) std::abort();
  return 0;
}
