// The desktop shortcut to the panel, "Talvik Live.lnk", written by PowerShell
// through the WScript.Shell object. Windows only.
//
// Thread-safe; blocks its caller until PowerShell ends (at most 15 s).
#ifndef LAUNCHER_SUPERVISE_DESKTOP_SHORTCUT_H_
#define LAUNCHER_SUPERVISE_DESKTOP_SHORTCUT_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/supervise/action_result.h"

namespace launcher {

struct ShortcutValues {
  std::string file;  // USERPROFILE\Desktop\Talvik Live.lnk
  std::string target_path;
  std::string arguments;
  std::string working_directory;
  std::string icon_location;
  std::string description;
};

// `userprofile` empty when the variable is not set.
ShortcutValues shortcut_values(const std::filesystem::path& executable,
                               const std::filesystem::path& workdir, const std::string& userprofile,
                               bool icon_exists);

// One PowerShell command: statements separated by ";", every value a
// single-quoted literal with its quotes doubled.
std::string shortcut_command(const ShortcutValues& values);

// Runs `powershell -NoProfile -Command {command}` without a console window,
// ending it after `limit`.
ActionResult run_shortcut_command(const std::string& command,
                                  std::chrono::milliseconds limit = std::chrono::seconds(15));

// "Windows uniquement" elsewhere, with nothing run.
ActionResult add_shortcut(const std::filesystem::path& executable,
                          const std::filesystem::path& workdir);

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_DESKTOP_SHORTCUT_H_
