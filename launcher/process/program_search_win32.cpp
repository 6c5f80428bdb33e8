/*
 * Finds commands and reads the process environment through the Windows API, converting between its
 * wide strings and the narrow ones callers use. find_command puts the current folder ahead of PATH
 * and passes the joined list to find_program, which tries each folder with the extensions that
 * apply. Names of variables are compared without regard to letter case.
 */
#include <windows.h>

#include "launcher/process/program_search.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Gives an empty string for a variable that is unset or empty, so callers treat both alike.
std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    // On success the count leaves out the terminating null; when the buffer is too small it
    // includes it. A value of 300 characters returns 301, the buffer grows to that, and the next
    // call returns 300. The loop also covers a value that grows between two calls.
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

std::vector<std::wstring> split(const std::wstring& list) {
  std::vector<std::wstring> parts;
  // A start equal to the size is still valid for substr, so a list ending in ';' yields one last
  // empty part, which is dropped like other empty parts.
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t semicolon = list.find(L';', start);
    std::wstring part = list.substr(start, semicolon - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (semicolon == std::wstring::npos) break;
    start = semicolon + 1;
  }
  return parts;
}

// The extensions that make a name a command, in their order.
std::vector<std::wstring> command_extensions() {
  std::vector<std::wstring> extensions = split(environment_variable(L"PATHEXT"));
  if (extensions.empty()) extensions = {L".COM", L".EXE", L".BAT", L".CMD"};
  return extensions;
}

}  // namespace

bool same_variable_name(std::string_view a, std::string_view b) {
  return CompareStringOrdinal(widen(a).c_str(), -1, widen(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool is_file(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<fs::path> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  const fs::path program = utf8_path(name);
  // A name without an extension is never a command here: it gets each of
  // the PATHEXT extensions in turn.
  const std::vector<std::wstring> extensions =
      program.has_extension() ? std::vector<std::wstring>{L""} : command_extensions();
  const auto try_base = [&](const fs::path& base) -> std::optional<fs::path> {
    // Each extension is tried in one folder before the next folder, so an earlier folder wins even
    // with a later extension.
    for (const std::wstring& extension : extensions) {
      fs::path candidate = base;
      candidate += extension;
      if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
  };
  if (program.has_parent_path()) return try_base(program);
  for (const std::wstring& folder : split(widen(search_path))) {
    if (auto found = try_base(fs::path(folder) / program)) return found;
  }
  return std::nullopt;
}

std::optional<fs::path> find_command(std::string_view name) {
  std::wstring folders;
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::wstring current(size, L'\0');
    // The first call counted the terminating null, this one does not: for "C:\a" 5, then 4. The
    // resize drops the spare character, which would otherwise sit before the ';'.
    current.resize(GetCurrentDirectoryW(size, current.data()));
    folders = current + L";";
  }
  folders += environment_variable(L"PATH");
  return find_program(name, narrow(folders));
}

std::vector<std::string> current_environment() {
  std::vector<std::string> environment;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    if (entry[0] != L'=') environment.push_back(narrow(entry));  // skip the "=C:" drive entries
  }
  FreeEnvironmentStringsW(block);
  return environment;
}

}  // namespace launcher
