/*
 * Checks the text of the PowerShell command for several profiles, folders and quotes, and how exit
 * statuses become an ActionResult. The text tests only build strings, so they run on Windows and
 * elsewhere alike. Outside Windows a fixture points PATH at a folder of its own, where a shell
 * script named powershell stands in for the real one.
 */
#include "launcher/supervise/desktop_shortcut.h"

#include <gtest/gtest.h>

#include "launcher/text/system_text.h"
#include "tests/support/test_support.h"
#ifdef _WIN32
#include "tests/support/windows_fakes.h"
#endif

#include <cstdlib>
#include <fstream>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DesktopShortcut, CommandText) {
  static const struct {
    const char* name;
    std::string userprofile;
    bool icon;
    std::string command;
  } kCases[] = {
      {"plain, with icon", R"(C:\Users\Ana)", true,
       R"($w = New-Object -ComObject WScript.Shell; )"
       R"($s = $w.CreateShortcut('C:\Users\Ana\Desktop\Talvik Live.lnk'); )"
       R"($s.TargetPath = 'D:/live/launcher.exe'; $s.Arguments = ''; )"
       R"($s.WorkingDirectory = 'D:/live'; $s.IconLocation = 'D:/live/icon.ico'; )"
       R"($s.Description = 'Panneau de controle Talvik Live'; $s.Save())"},
      {"no icon: the executable's own", R"(C:\Users\Ana)", false,
       R"($w = New-Object -ComObject WScript.Shell; )"
       R"($s = $w.CreateShortcut('C:\Users\Ana\Desktop\Talvik Live.lnk'); )"
       R"($s.TargetPath = 'D:/live/launcher.exe'; $s.Arguments = ''; )"
       R"($s.WorkingDirectory = 'D:/live'; $s.IconLocation = 'D:/live/launcher.exe'; )"
       R"($s.Description = 'Panneau de controle Talvik Live'; $s.Save())"},
      {"apostrophe doubled", R"(C:\Users\O'Neil)", false,
       R"($w = New-Object -ComObject WScript.Shell; )"
       R"($s = $w.CreateShortcut('C:\Users\O''Neil\Desktop\Talvik Live.lnk'); )"
       R"($s.TargetPath = 'D:/live/launcher.exe'; $s.Arguments = ''; )"
       R"($s.WorkingDirectory = 'D:/live'; $s.IconLocation = 'D:/live/launcher.exe'; )"
       R"($s.Description = 'Panneau de controle Talvik Live'; $s.Save())"},
      {"no USERPROFILE: a relative desktop", "", true,
       R"($w = New-Object -ComObject WScript.Shell; )"
       R"($s = $w.CreateShortcut('Desktop\Talvik Live.lnk'); )"
       R"($s.TargetPath = 'D:/live/launcher.exe'; $s.Arguments = ''; )"
       R"($s.WorkingDirectory = 'D:/live'; $s.IconLocation = 'D:/live/icon.ico'; )"
       R"($s.Description = 'Panneau de controle Talvik Live'; $s.Save())"},
  };
  for (const auto& c : kCases) {
    const ShortcutValues values =
        shortcut_values("D:/live/launcher.exe", "D:/live", c.userprofile, c.icon);
    std::string expected = c.command;
    // The icon's path is the work folder's joined with the platform's separator.
    const std::string icon = path_utf8(fs::path("D:/live") / "icon.ico");
    // On Windows the join adds a backslash, giving `D:/live\icon.ico`; on POSIX the replacement
    // changes nothing. Cases without an icon do not hold the text and stay as they are.
    if (const std::size_t at = expected.find("D:/live/icon.ico"); at != std::string::npos) {
      expected.replace(at, icon.size(), icon);
    }
    EXPECT_EQ(shortcut_command(values), expected) << c.name;
  }

  // The apostrophe sits in the executable's path here, to show that quoting covers more than the
  // profile folder.
  const ShortcutValues quoted = shortcut_values("D:/l'ive/launcher.exe", "D:/l'ive", "", false);
  EXPECT_NE(shortcut_command(quoted).find("$s.TargetPath = 'D:/l''ive/launcher.exe';"),
            std::string::npos);
}

// PowerShell ends a single-quoted string at any of the four typographic
// single quotes too: each is doubled as itself, nothing else changes.
TEST(DesktopShortcut, EverySingleQuoteOfPowerShellIsDoubled) {
  // Each typographic quote is three UTF-8 bytes, so its doubled form is six. The last case holds
  // U+201C, a double quote that shares its first two bytes with the others but must stay single.
  static const struct {
    const char* name;
    std::string folder;
    std::string literal;
  } kCases[] = {
      {"ascii", "D:/O'Neil", "'D:/O''Neil'"},
      {"left", "D:/O\xE2\x80\x98x", "'D:/O\xE2\x80\x98\xE2\x80\x98x'"},
      {"right", "D:/O\xE2\x80\x99x", "'D:/O\xE2\x80\x99\xE2\x80\x99x'"},
      {"low", "D:/\xE2\x80\x9A", "'D:/\xE2\x80\x9A\xE2\x80\x9A'"},
      {"reversed", "\xE2\x80\x9B;calc", "'\xE2\x80\x9B\xE2\x80\x9B;calc'"},
      {"other accents stay", "D:/Zo\xC3\xA9 \xE2\x80\x9C", "'D:/Zo\xC3\xA9 \xE2\x80\x9C'"},
  };
  for (const auto& c : kCases) {
    // The bytes are UTF-8, while a path built from plain char text reads them in the platform's
    // narrow encoding.
    const ShortcutValues values =
        shortcut_values(utf8_path(c.folder + "/x.exe"), utf8_path(c.folder), "", false);
    const std::string command = shortcut_command(values);
    // The working directory is the folder alone, with no file name after it; the closing ";" shows
    // that the literal ends where expected.
    EXPECT_NE(command.find("$s.WorkingDirectory = " + c.literal + ";"), std::string::npos)
        << c.name << ": " << command;
  }
}

#ifndef _WIN32
TEST(DesktopShortcut, OutsideWindowsNothingRuns) {
  EXPECT_EQ(add_shortcut("/srv/launcher", "/srv"), ActionResult::failure("Windows uniquement"));
}

// The runner is the same everywhere; a fake powershell shows how it reads
// exit statuses and the time limit.
class ShortcutRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = fs::temp_directory_path() / "shortcut_runner_bin";
    fs::create_directories(bin_);
    old_path_ = std::getenv("PATH");
    // run_shortcut_command() copies this process's environment into its LaunchSpec, so the child
    // is given this PATH. It names only `bin_`, which leaves out an installed powershell.
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    // PATH belongs to the whole process, so later tests would otherwise see the changed one.
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(bin_);
  }
  void fake_powershell(const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run. A second call replaces the earlier script.
    std::ofstream(bin_ / "powershell") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(bin_ / "powershell", fs::perms::owner_all);
  }
  fs::path bin_;
  std::string old_path_;
};

TEST_F(ShortcutRunnerTest, Outcomes) {
  // No script exists yet. rfind() from position 0 gives 0 only for a matching prefix, so the rest
  // of the message is left open.
  EXPECT_EQ(run_shortcut_command("x").msg.value_or("").rfind("Echec raccourci: ", 0), 0u)
      << "no powershell";
  fake_powershell("exit 0");
  EXPECT_EQ(run_shortcut_command("x"), ActionResult::success("Raccourci cree sur le bureau"));
  // A status other than 0 is a failure, and its number ends up in the message.
  fake_powershell("exit 3");
  EXPECT_EQ(run_shortcut_command("x"),
            ActionResult::failure("Echec raccourci: PowerShell a fini avec le code 3"));
  fake_powershell("exec sleep 30");
  const ActionResult hung = run_shortcut_command("x", 200ms);
  EXPECT_FALSE(hung.ok);
  EXPECT_EQ(hung.msg.value_or("").rfind("Echec raccourci: ", 0), 0u);
}
#endif

}  // namespace
}  // namespace launcher
