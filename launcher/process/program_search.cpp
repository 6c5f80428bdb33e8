/*
 * Reads and edits environment lists of "NAME=value" strings, leaving it to the platform's
 * same_variable_name to decide which names match. Setting a variable first drops each entry of
 * that name, then appends one at the end.
 */
#include "launcher/process/program_search.h"

namespace launcher {

std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name) {
  for (const std::string& entry : environment) {
    // The size check keeps the index in range. For PATH, "PATHEXT=x" fails on its 'E', while
    // "PATH=" gives an empty string, not nullopt.
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        same_variable_name(std::string_view(entry).substr(0, name.size()), name)) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> without_variable(std::vector<std::string> environment,
                                          std::string_view name) {
  std::erase_if(environment, [&](const std::string& entry) {
    // Searching from the second character keeps a leading '=' in the name: "=C:=C:\dir" is named
    // "=C:".
    const std::size_t eq = entry.find('=', entry.empty() ? 0 : 1);
    return eq != std::string::npos &&
           same_variable_name(std::string_view(entry).substr(0, eq), name);
  });
  return environment;
}

std::vector<std::string> with_variable(std::vector<std::string> environment,
                                       std::string_view name, std::string_view value) {
  environment = without_variable(std::move(environment), name);
  environment.push_back(std::string(name) + "=" + std::string(value));
  return environment;
}

}  // namespace launcher
