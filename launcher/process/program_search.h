// Where a command's program is and what environment a child gets: the
// search of PATH (with PATHEXT on Windows) and the panel's own environment
// as "NAME=value" entries. Safe from any thread; the environment is read as
// it is at the call.
#ifndef LAUNCHER_PROCESS_PROGRAM_SEARCH_H_
#define LAUNCHER_PROCESS_PROGRAM_SEARCH_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The program `name` itself when it holds a folder part, else the first
// executable file of that name in the folders of `search_path` (PATH syntax;
// on Windows the PATHEXT extensions are tried too).
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

// The platform's search for a command: on Windows the current folder, then
// PATH, with the PATHEXT extensions; elsewhere PATH only, since a program in
// whatever folder the panel was started from is no command there.
std::optional<std::filesystem::path> find_command(std::string_view name);

// The panel's own environment, "NAME=value" entries.
std::vector<std::string> current_environment();

// The value of NAME in an environment list, if set.
std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name);

// Whether two variable names are the same: without regard to letter case on
// Windows, exactly elsewhere.
bool same_variable_name(std::string_view a, std::string_view b);

// The environment without any entry of NAME.
std::vector<std::string> without_variable(std::vector<std::string> environment,
                                          std::string_view name);

// The environment with NAME set to `value`, replacing any earlier entry.
std::vector<std::string> with_variable(std::vector<std::string> environment,
                                       std::string_view name, std::string_view value);

// Whether a regular file (not a folder) is at `path`.
bool is_file(const std::filesystem::path& path);

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_PROGRAM_SEARCH_H_
