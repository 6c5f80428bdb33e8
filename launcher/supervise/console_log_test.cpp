/*
 * Tests ConsoleLogs through its public calls: how a line is trimmed, how a snapshot joins lines,
 * how a full ring drops its oldest, and when the tag changes. Each test builds its own
 * ConsoleLogs, so line and change counts start from zero. Two helpers play a reader that fetches a
 * stream, keeps the tag and asks again with it.
 */
#include "launcher/supervise/console_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace launcher {
namespace {

TEST(ConsoleLogs, StripsLineEndsAtTheEndOnly) {
  static const struct {
    const char* name;
    std::string line;
    std::string stored;
  } kCases[] = {
      {"plain", "hello", "hello"},
      {"lf", "hello\n", "hello"},
      {"crlf", "hello\r\n", "hello"},
      {"several lf", "hello\n\n\n", "hello"},
      {"cr", "hello\r", "hello"},
      {"lf then cr keeps the lf", "hello\n\r", "hello\n"},
      {"inner line feed kept", "say a\nb", "say a\nb"},
      {"blank line", "", ""},
      {"only line ends", "\r\n", ""},
      {"leading cr kept", "\rhello", "\rhello"},
  };
  for (const auto& c : kCases) {
    ConsoleLogs logs;
    logs._log(ConsoleStream::SERVEUR, c.line);
    EXPECT_EQ(logs.snapshot(ConsoleStream::SERVEUR), c.stored) << c.name;
  }
}

TEST(ConsoleLogs, SnapshotJoinsWithOneLineFeedBetweenEntries) {
  ConsoleLogs logs;
  EXPECT_EQ(logs.snapshot(ConsoleStream::SERVEUR), "");
  logs._log(ConsoleStream::SERVEUR, "a");
  EXPECT_EQ(logs.snapshot(ConsoleStream::SERVEUR), "a");
  logs._log(ConsoleStream::SERVEUR, "");
  logs._log(ConsoleStream::SERVEUR, "b");
  EXPECT_EQ(logs.snapshot(ConsoleStream::SERVEUR), "a\n\nb");
}

// The separator depends on whether an entry came before, not on whether any text has been written;
// testing for empty text would give "x".
TEST(ConsoleLogs, EmptyFirstEntryStillGetsItsSeparator) {
  ConsoleLogs logs;
  logs._log(ConsoleStream::TOOLS, "");
  logs._log(ConsoleStream::TOOLS, "x");
  EXPECT_EQ(logs.snapshot(ConsoleStream::TOOLS), "\nx");
}

TEST(ConsoleLogs, RingKeepsTheLast600LinesOfEachStream) {
  ConsoleLogs logs;
  // Logged first, so it would be the first line lost if the streams shared a ring.
  logs._log(ConsoleStream::TOOLS, "tools line");
  for (int i = 1; i <= 601; ++i) logs._log(ConsoleStream::SERVEUR, std::to_string(i));

  std::string expected;
  for (int i = 2; i <= 601; ++i) {
    if (i > 2) expected += '\n';
    expected += std::to_string(i);
  }
  EXPECT_EQ(logs.snapshot(ConsoleStream::SERVEUR), expected);
  EXPECT_EQ(logs.snapshot(ConsoleStream::TOOLS), "tools line");
}

TEST(ConsoleLogs, ClearEmptiesOneStreamOnly) {
  ConsoleLogs logs;
  logs._log(ConsoleStream::SERVEUR, "old");
  logs._log(ConsoleStream::TOOLS, "bot");
  logs.clear(ConsoleStream::SERVEUR);
  EXPECT_EQ(logs.snapshot(ConsoleStream::SERVEUR), "");
  EXPECT_EQ(logs.snapshot(ConsoleStream::TOOLS), "bot");
  logs._log(ConsoleStream::SERVEUR, "new");
  EXPECT_EQ(logs.snapshot(ConsoleStream::SERVEUR), "new");
}

TEST(ConsoleLogs, ReusedSlotGivesBackTheMemoryOfAHugeLine) {
  ConsoleLogs logs;
  logs._log(ConsoleStream::SERVEUR, std::string(4 * 1024 * 1024, 'x'));
  // The huge line and 599 short ones fill the ring; the 600th short line takes over the huge
  // entry's slot. Had that slot kept its 4 MiB, the total would pass the 256 KiB limit, which
  // allows about 436 bytes for each of 600 entries.
  for (std::size_t i = 0; i < ConsoleLogs::kMaxLines; ++i) logs._log(ConsoleStream::SERVEUR, "short");
  EXPECT_LT(logs.held_bytes(ConsoleStream::SERVEUR), 256u * 1024u);
}

// The tag a reader holds after fetching the stream, and the next answer it
// gets when it asks with that tag.
std::string tag_of(const ConsoleLogs& logs, ConsoleStream stream) {
  // The predicate never reports a match, so a snapshot comes back and the optional can be read
  // without a check.
  return logs.snapshot_unless(stream, [](std::string_view) { return false; })->tag;
}

std::optional<std::string> text_unless(const ConsoleLogs& logs, ConsoleStream stream,
                                       const std::string& held) {
  const auto tagged =
      logs.snapshot_unless(stream, [&](std::string_view tag) { return tag == held; });
  if (!tagged) return std::nullopt;
  return tagged->text;
}

TEST(ConsoleLogs, TagNamesOneStateOfOneStream) {
  ConsoleLogs logs;
  logs._log(ConsoleStream::SERVEUR, "a");
  const std::string first = tag_of(logs, ConsoleStream::SERVEUR);
  EXPECT_EQ(first.front(), '"');
  EXPECT_EQ(first.back(), '"');
  EXPECT_EQ(text_unless(logs, ConsoleStream::SERVEUR, first), std::nullopt) << "nothing changed";

  logs._log(ConsoleStream::TOOLS, "bot");
  EXPECT_EQ(text_unless(logs, ConsoleStream::SERVEUR, first), std::nullopt)
      << "the other stream's lines change nothing";

  // The tag counts changes, not contents: 1 after the first append, 2 after this one, then 3 and 4
  // for the two clears.
  logs._log(ConsoleStream::SERVEUR, "a");
  const std::string second = tag_of(logs, ConsoleStream::SERVEUR);
  EXPECT_NE(second, first) << "the same line again is a new state";
  EXPECT_EQ(text_unless(logs, ConsoleStream::SERVEUR, first), "a\na");

  logs.clear(ConsoleStream::SERVEUR);
  const std::string cleared = tag_of(logs, ConsoleStream::SERVEUR);
  EXPECT_NE(cleared, second);
  // The empty text is an answer, unlike nullopt, which would tell the reader to keep the old
  // lines.
  EXPECT_EQ(text_unless(logs, ConsoleStream::SERVEUR, second), "");
  logs.clear(ConsoleStream::SERVEUR);
  EXPECT_NE(tag_of(logs, ConsoleStream::SERVEUR), cleared) << "each clear is a change";
}

TEST(ConsoleLogs, TagsOfAnotherRunNeverMatch) {
  ConsoleLogs earlier;
  earlier._log(ConsoleStream::SERVEUR, "a");
  // Both objects see one change, so only the start time tells their tags apart; the sleep gives
  // the clock time to move on.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ConsoleLogs later;
  later._log(ConsoleStream::SERVEUR, "b");
  EXPECT_EQ(text_unless(later, ConsoleStream::SERVEUR, tag_of(earlier, ConsoleStream::SERVEUR)),
            "b");
}

}  // namespace
}  // namespace launcher
