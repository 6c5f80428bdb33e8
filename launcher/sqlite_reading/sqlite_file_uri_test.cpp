#include <gtest/gtest.h>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/text/system_text.h"

namespace launcher {
namespace {

// The URI form SQLite opens: every byte but the unreserved ones and "/"
// percent-encoded; on Windows a drive letter behind a "/", and a share behind
// an empty authority ("file:////server/share/...") so that its server is no
// URI host.
TEST(SqliteFileUri, PathsBecomeUriPaths) {
  static const struct {
    const char* name;
    const char* path;
    const char* uri;
  } kCases[] = {
#ifdef _WIN32
      {"drive", "C:\\Users\\Zo\xC3\xA9\\Live \xC3\x89t\xC3\xA9\\tiktok_events.db",
       "file:/C%3A/Users/Zo%C3%A9/Live%20%C3%89t%C3%A9/tiktok_events.db?mode=ro"},
      {"network share", "\\\\server\\share\\live\\tiktok_events.db",
       "file:////server/share/live/tiktok_events.db?mode=ro"},
      {"odd characters", "D:\\a#b%c&d\\x.db", "file:/D%3A/a%23b%25c%26d/x.db?mode=ro"},
#else
      {"plain", "/srv/live/tiktok_events.db", "file:/srv/live/tiktok_events.db?mode=ro"},
      {"odd characters", "/srv/a?b#c%d \xC3\xA9/x.db",
       "file:/srv/a%3Fb%23c%25d%20%C3%A9/x.db?mode=ro"},
#endif
  };
  for (const auto& c : kCases) EXPECT_EQ(sqlite_file_uri(utf8_path(c.path)), c.uri) << c.name;
}

}  // namespace
}  // namespace launcher
