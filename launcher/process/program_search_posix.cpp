/*
 * Finds commands and reads the process environment through POSIX calls. find_command passes PATH
 * to find_program, which walks its folders in order and returns the first regular file this
 * process may execute. Nothing is cached, so each call sees the disk and environment as they are
 * then.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "launcher/process/program_search.h"

extern char** environ;

namespace launcher {

namespace {

// A folder can carry the execute bit too, hence the check for a regular file; stat follows
// symbolic links.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(std::filesystem::path(name))) return std::filesystem::path(name);
    return std::nullopt;
  }
  // For "/bin:/usr/bin" the first pass takes "/bin" and cuts past the colon; the second finds no
  // colon, takes the rest and is the last.
  while (true) {
    const std::size_t colon = search_path.find(':');
    const std::filesystem::path folder(search_path.substr(0, colon));
    // Only absolute folders: an empty entry or "." would make a program in
    // whatever folder the panel runs from a command.
    if (folder.is_absolute()) {
      std::filesystem::path candidate = folder / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_command(std::string_view name) {
  const char* path = std::getenv("PATH");
  // The default serves only an unset PATH; an empty one finds nothing.
  return find_program(name, path ? path : "/bin:/usr/bin");
}

std::vector<std::string> current_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
  return environment;
}

bool same_variable_name(std::string_view a, std::string_view b) { return a == b; }

bool is_file(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace launcher
