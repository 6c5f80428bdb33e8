#include "launcher/supervise/console_log.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(ConsoleLogs, EmptyFirstEntryStillGetsItsSeparator) {
  ConsoleLogs logs;
  logs._log(ConsoleStream::TOOLS, "");
  logs._log(ConsoleStream::TOOLS, "x");
  EXPECT_EQ(logs.snapshot(ConsoleStream::TOOLS), "\nx");
}

TEST(ConsoleLogs, RingKeepsTheLast600LinesOfEachStream) {
  ConsoleLogs logs;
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
  for (std::size_t i = 0; i < ConsoleLogs::kMaxLines; ++i) logs._log(ConsoleStream::SERVEUR, "short");
  EXPECT_LT(logs.held_bytes(ConsoleStream::SERVEUR), 256u * 1024u);
}

}  // namespace
}  // namespace launcher
