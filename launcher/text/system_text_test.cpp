/*
 * Checks that paths survive the trip through UTF-8 unchanged and that error messages come out as
 * usable text. The Windows part also compares against wide literals and looks up real system
 * codes, whose wording depends on the machine's language, so only its form is tested.
 */
#include "launcher/text/system_text.h"

#include <gtest/gtest.h>

#include "launcher/text/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace launcher {
namespace {

TEST(SystemText, PathsRoundTripThroughUtf8) {
  for (const char* text : {"plain", "C:\\Users\\Zo\xC3\xA9\\Live \xC3\x89t\xC3\xA9",
                           "/srv/Zo\xC3\xA9/world", "\xF0\x9F\x8E\xAE game"}) {
    EXPECT_EQ(path_utf8(utf8_path(text)), text);
  }
#ifdef _WIN32
  // The wide form is what the W functions get.
  EXPECT_EQ(utf8_path("C:\\Zo\xC3\xA9").wstring(), L"C:\\Zo\u00e9");
  EXPECT_EQ(path_utf8(std::filesystem::path(L"C:\\\u00c9t\u00e9")), "C:\\\xC3\x89t\xC3\xA9");
#endif
}

TEST(SystemText, ErrorTextsAreUtf8) {
  const std::error_code generic = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_FALSE(error_text(generic).empty());
#ifdef _WIN32
  for (unsigned long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NO_ASSOCIATION}) {
    const std::string text = error_text(std::error_code(static_cast<int>(code), std::system_category()));
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_TRUE(is_valid_utf8(text)) << code;
    // text.back() needs the text to be non-empty, which the check above reports without stopping
    // the test.
    EXPECT_NE(text.back(), '\n') << code;
  }
  // 0xDEAD is 57005 in decimal, the form in which the fallback prints a code without a message.
  EXPECT_EQ(windows_error_text(0xDEADu), "erreur Windows 57005");
  EXPECT_EQ(narrow(widen("Zo\xC3\xA9 \xF0\x9F\x8E\xAE")), "Zo\xC3\xA9 \xF0\x9F\x8E\xAE");
#endif
}

}  // namespace
}  // namespace launcher
