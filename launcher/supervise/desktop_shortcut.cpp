#include "launcher/supervise/desktop_shortcut.h"

#include <cstdlib>

#include "launcher/supervise/child_process.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& value) {
  std::string literal = "'";
  for (char c : value) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

// Windows paths joined with "\", whatever the platform building them.
std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "\\" + name;
}

}  // namespace

ShortcutValues shortcut_values(const fs::path& executable, const fs::path& workdir,
                               const std::string& userprofile, bool icon_exists) {
  ShortcutValues values;
  values.file = join(join(userprofile, "Desktop"), "Talvik Live.lnk");
  values.target_path = executable.string();
  values.working_directory = workdir.string();
  values.icon_location = icon_exists ? (workdir / "icon.ico").string() : values.target_path;
  values.description = "Panneau de controle Talvik Live";
  return values;
}

std::string shortcut_command(const ShortcutValues& values) {
  return "$w = New-Object -ComObject WScript.Shell; "
         "$s = $w.CreateShortcut(" + quoted(values.file) + "); "
         "$s.TargetPath = " + quoted(values.target_path) + "; "
         "$s.Arguments = " + quoted(values.arguments) + "; "
         "$s.WorkingDirectory = " + quoted(values.working_directory) + "; "
         "$s.IconLocation = " + quoted(values.icon_location) + "; "
         "$s.Description = " + quoted(values.description) + "; "
         "$s.Save()";
}

ActionResult run_shortcut_command(const std::string& command, std::chrono::milliseconds limit) {
  LaunchSpec spec;
  spec.argv = {"powershell", "-NoProfile", "-Command", command};
  spec.env = current_environment();
  spec.creation_flags = NO_WINDOW;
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
    const char* profile = std::getenv("USERPROFILE");
    std::error_code ec;
    const bool icon = fs::exists(workdir / "icon.ico", ec);
    return run_shortcut_command(
        shortcut_command(shortcut_values(fs::absolute(executable), fs::absolute(workdir),
                                         profile ? profile : "", icon)));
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
