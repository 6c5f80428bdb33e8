/*
 * Feeds OutputLines with output cut into reads in many ways and compares the lines that come out.
 * The small cases go through split, which plays a whole output from first read to finish; the last
 * test feeds a splitter directly to watch how much it holds back.
 */
#include "launcher/supervise/output_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace launcher {
namespace {

// Each string is one read. The lines are copied because a view handed to the callback points into
// a buffer that the splitter changes or drops afterwards.
std::vector<std::string> split(const std::vector<std::string>& reads) {
  OutputLines splitter;
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  for (const std::string& read : reads) splitter.feed(read, keep);
  splitter.finish(keep);
  return lines;
}

TEST(OutputLines, LineEndsAndReadBoundaries) {
  using Lines = std::vector<std::string>;
  // In "blank lines kept", the text after "a\n" holds LF, CR LF and a lone CR, each ending an
  // empty line: three blanks before "b". In "cr then empty read then lf", the empty read must not
  // make the splitter forget the CR. The literal "a\xFF" "b" is in two parts because b is a hex
  // digit and would join the escape.
  static const struct {
    const char* name;
    std::vector<std::string> reads;
    Lines lines;
  } kCases[] = {
      {"lf", {"a\nb\n"}, {"a", "b"}},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
      {"lone cr", {"a\rb\r"}, {"a", "b"}},
      {"mixed", {"a\rb\r\nc\nd"}, {"a", "b", "c", "d"}},
      {"blank lines kept", {"a\n\n\r\n\rb\n"}, {"a", "", "", "", "b"}},
      {"last line without end", {"a\nlast"}, {"a", "last"}},
      {"no output", {}, {}},
      {"only an end", {"\n"}, {""}},
      {"lf then cr is two ends", {"a\n\rb"}, {"a", "", "b"}},
      {"crlf split across reads", {"a\r", "\nb\n"}, {"a", "b"}},
      {"cr at end then other text", {"a\r", "b\n"}, {"a", "b"}},
      {"cr at end then cr", {"a\r", "\rb"}, {"a", "", "b"}},
      {"cr alone in a read", {"a", "\r", "\n", "b"}, {"a", "b"}},
      {"cr then empty read then lf", {"a\r", "", "\nb"}, {"a", "b"}},
      {"line across reads", {"hel", "lo wor", "ld\n"}, {"hello world"}},
      {"utf-8 split across reads", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
      {"emoji split in three", {"\xF0\x9F", "\x98", "\x80!\n"}, {"\xF0\x9F\x98\x80!"}},
      {"bad bytes dropped", {"a\xFF" "b\xC3(\n"}, {"ab("}},
      {"truncated sequence before end dropped", {"x\xE2\x82\ny\n"}, {"x", "y"}},
      {"truncated sequence at output end dropped", {"x\xE2\x82"}, {"x"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(split(c.reads), c.lines) << c.name;
}

TEST(OutputLines, EveryReadSizeGivesTheSameLines) {
  const std::string output = "one\r\ntwo\rthree\n\xC3\xA9t\xC3\xA9\r\n\xF0\x9F\x98\x80\n\nend";
  const std::vector<std::string> expected = {"one", "two", "three", "\xC3\xA9t\xC3\xA9",
                                             "\xF0\x9F\x98\x80", "", "end"};
  // Size 1 parts every CR from its LF and every byte of a sequence from the next; the largest size
  // is the whole output in one read.
  for (std::size_t size = 1; size <= output.size(); ++size) {
    std::vector<std::string> reads;
    for (std::size_t pos = 0; pos < output.size(); pos += size) reads.push_back(output.substr(pos, size));
    EXPECT_EQ(split(reads), expected) << "reads of " << size;
  }
}

TEST(OutputLines, LongLinesAreCutAt64KiB) {
  constexpr std::size_t kCut = 64 * 1024;
  const std::string ascii(200000, 'x');
  // One code point of two bytes straddles the cut: the piece ends before it.
  const std::string accents = "a" + std::string(kCut - 2, 'b') + "\xC3\xA9" + "tail";
  // A size of 0 stands for the whole output. In that one read the line goes straight to emit,
  // which cuts it; a first read of 65537 bytes overfills the pending line by one, and feed does
  // the cutting.
  static const struct {
    const char* name;
    std::size_t read_size;
  } kReads[] = {{"one read", 0}, {"reads of 1000", 1000}, {"reads of 65537", kCut + 1}};
  for (const std::string* line : {&ascii, &accents}) {
    for (const auto& r : kReads) {
      std::vector<std::string> reads;
      const std::string output = *line + "\nnext\n";
      const std::size_t size = r.read_size ? r.read_size : output.size();
      for (std::size_t pos = 0; pos < output.size(); pos += size) reads.push_back(output.substr(pos, size));
      const std::vector<std::string> lines = split(reads);
      ASSERT_GE(lines.size(), 2u) << r.name;
      EXPECT_EQ(lines.back(), "next") << r.name;
      std::string joined;
      for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), kCut) << r.name;
        EXPECT_TRUE(is_valid_utf8(lines[i])) << r.name;
        joined += lines[i];
      }
      EXPECT_EQ(joined, *line) << r.name;
      // One piece per started 64 KiB, plus "next". 200000 bytes: 2 + 199999 / 65536 = 5 lines. The
      // accented line has 65541 bytes: pieces of 65535 and 6, so 3 lines.
      EXPECT_EQ(lines.size(), 2 + (line->size() - 1) / kCut) << r.name;
    }
  }
}

TEST(OutputLines, OutputWithoutLineEndsHoldsAtMostOneCut) {
  OutputLines splitter;
  std::size_t emitted = 0;
  const std::string read(4096, 'z');
  for (int i = 0; i < 1000; ++i) {
    splitter.feed(read, [&](std::string_view line) { emitted += line.size(); });
    // Bytes fed minus bytes emitted is what is still pending. After 16 reads that is exactly
    // 65536, still allowed; the 17th makes 69632, one cut is emitted and 4096 remain.
    ASSERT_LE(4096u * (i + 1) - emitted, 64u * 1024u) << i;
  }
}

}  // namespace
}  // namespace launcher
