/*
 * Builds and runs the PowerShell command that writes a desktop shortcut. On Windows add_shortcut()
 * gathers absolute paths, the user's profile folder and whether the icon exists; shortcut_values()
 * turns these into the shortcut's fields, shortcut_command() turns the fields into one command
 * text, and run_shortcut_command() starts PowerShell and waits for it. Standard exceptions on the
 * way become a failed ActionResult with a message. On other platforms add_shortcut() fails at
 * once, though the other steps are still compiled.
 */
#include "launcher/supervise/desktop_shortcut.h"

#include "launcher/process/child_process.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// A PowerShell single-quoted literal. PowerShell also takes the typographic
// single quotes U+2018 to U+201B as quotes; each quote is doubled as itself.
std::string powershell_literal(std::string_view value) {
  static constexpr std::string_view kTypographicQuotes[] = {
      "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string literal = "'";
  while (!value.empty()) {
    // Bytes taken this round: 3 for a typographic quote, else 1. Other multi-byte characters pass
    // through unchanged, one byte at a time, and `O'Neil` gives `'O''Neil'`.
    std::size_t length = 1;
    for (std::string_view quote : kTypographicQuotes) {
      if (value.starts_with(quote)) length = quote.size();
    }
    const std::string_view character = value.substr(0, length);
    literal += character;
    if (length > 1 || character == "'") literal += character;
    value.remove_prefix(length);
  }
  return literal + "'";
}

// Windows paths joined with "\", whatever the platform building them.
std::string join(const std::string& folder, const std::string& name) {
  // An empty folder adds no separator: without a profile the result starts with `Desktop\`, a
  // relative path, not one from the drive's root.
  return folder.empty() ? name : folder + "\\" + name;
}

}  // namespace

ShortcutValues shortcut_values(const fs::path& executable, const fs::path& workdir,
                               const std::string& userprofile, bool icon_exists) {
  ShortcutValues values;
  values.file = join(join(userprofile, "Desktop"), "Talvik Live.lnk");
  values.target_path = path_utf8(executable);
  values.working_directory = path_utf8(workdir);
  // Without an icon file the shortcut shows the executable's own icon.
  values.icon_location = icon_exists ? path_utf8(workdir / "icon.ico") : values.target_path;
  values.description = "Panneau de controle Talvik Live";
  return values;
}

// PowerShell runs this text as code, so a value has to go through powershell_literal(); a bare
// apostrophe would end its string. Save() comes last, as it is what writes the file.
std::string shortcut_command(const ShortcutValues& values) {
  return "$w = New-Object -ComObject WScript.Shell; "
         "$s = $w.CreateShortcut(" + powershell_literal(values.file) + "); "
         "$s.TargetPath = " + powershell_literal(values.target_path) + "; "
         "$s.Arguments = " + powershell_literal(values.arguments) + "; "
         "$s.WorkingDirectory = " + powershell_literal(values.working_directory) + "; "
         "$s.IconLocation = " + powershell_literal(values.icon_location) + "; "
         "$s.Description = " + powershell_literal(values.description) + "; "
         "$s.Save()";
}

ActionResult run_shortcut_command(const std::string& command, std::chrono::milliseconds limit) {
  LaunchSpec spec;
  spec.argv = {"powershell", "-NoProfile", "-Command", command};
  spec.env = current_environment();
  spec.creation_flags = NO_WINDOW;
  // With no pipes there is no output to drain, so the wait below cannot stall on a full pipe.
  spec.pipe_input = false;
  spec.pipe_output = false;
  std::shared_ptr<ChildProcess> powershell;
  try {
    powershell = ChildProcess::start(spec);
  } catch (const std::exception& failure) {
    return ActionResult::failure(std::string("Echec raccourci: PowerShell ne demarre pas (") +
                                 failure.what() + ")");
  }
  if (!powershell->wait_for(limit)) {
    // Without this a hung PowerShell would outlive the failure reported here.
    powershell->kill();
    return ActionResult::failure("Echec raccourci: PowerShell ne repond pas apres " +
                                 std::to_string(limit.count() / 1000) + " s");
  }
  const int status = powershell->exit_code().value_or(-1);
  if (status != 0) {
    return ActionResult::failure("Echec raccourci: PowerShell a fini avec le code " +
                                 std::to_string(status));
  }
  return ActionResult::success("Raccourci cree sur le bureau");
}

ActionResult add_shortcut(const fs::path& executable, const fs::path& workdir) {
#ifdef _WIN32
  try {
    const std::string profile =
        environment_value(current_environment(), "USERPROFILE").value_or("");
    std::error_code ec;
    // With an error code, a folder that cannot be read counts as having no icon instead of
    // throwing.
    const bool icon = fs::exists(workdir / "icon.ico", ec);
    // The shortcut is opened from elsewhere, where paths relative to this process's current folder
    // would not hold.
    return run_shortcut_command(shortcut_command(
        shortcut_values(fs::absolute(executable), fs::absolute(workdir), profile, icon)));
  } catch (const std::exception& failure) {
    return ActionResult::failure(std::string("Echec raccourci: ") + failure.what());
  }
#else
  (void)executable;
  (void)workdir;
  return ActionResult::failure("Windows uniquement");
#endif
}

}  // namespace launcher
