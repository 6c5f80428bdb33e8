// Windows test helpers: the fake programs of tests/fakes put in place under
// the names they play, the process environment set through the W functions,
// and the accented folders that a streamer's system may well have.
#ifndef TESTS_SUPPORT_WINDOWS_FAKES_H_
#define TESTS_SUPPORT_WINDOWS_FAKES_H_

#include <windows.h>
#include <winioctl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/text/system_text.h"

namespace launcher::test_support {

// "C:\Users\Zoé", the profile of a user whose name is no ASCII.
inline std::filesystem::path accented_profile() { return utf8_path("C:\\Users\\Zo\xC3\xA9"); }

// A fresh work folder "C:\Users\Zoé\Live Été\{name}".
inline std::filesystem::path accented_work_folder(std::string_view name) {
  const std::filesystem::path folder =
      accented_profile() / utf8_path("Live \xC3\x89t\xC3\xA9") / utf8_path(name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The fake program copied to {folder}\{name}.exe (for a browser, its GUI build).
inline std::filesystem::path install_fake(const std::filesystem::path& folder,
                                          std::string_view name) {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  const bool browser = name == "msedge" || name == "chrome";
  const std::filesystem::path fake = std::filesystem::path(own).parent_path() /
                                     (browser ? "fake_browser.exe" : "fake_program.exe");
  const std::filesystem::path target = folder / utf8_path(std::string(name) + ".exe");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(fake, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

// Sets or (with nullopt) removes a variable of the test's own environment.
inline void set_variable(std::string_view name, std::optional<std::string_view> value) {
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

// The variable's value, empty when unset.
inline std::string variable(std::string_view name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(widen(name).c_str(), value, 32768);
  return narrow(std::wstring_view(value, n < 32768 ? n : 0));
}

// Restores a variable when the test ends.
class ScopedVariable {
 public:
  ScopedVariable(std::string_view name, std::optional<std::string_view> value) : name_(name) {
    wchar_t probe[1];
    SetLastError(0);
    if (GetEnvironmentVariableW(widen(name).c_str(), probe, 1) > 0 ||
        GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
      old_ = variable(name);
    }
    set_variable(name, value);
  }
  ~ScopedVariable() { set_variable(name_, old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes `link` a junction to the folder `target` through the reparse-point
// API; the system's error code on failure, 0 on success.
inline unsigned long make_junction(const std::filesystem::path& target,
                                   const std::filesystem::path& link) {
  // The mount-point layout of a reparse buffer, as the file system reads it.
  struct MountPoint {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t names[1024];
  };
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  MountPoint buffer{};
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substitute_offset = 0;
  buffer.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.print_offset = static_cast<WORD>(buffer.substitute_length + sizeof(wchar_t));
  buffer.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  substitute.copy(buffer.names, substitute.size());
  print.copy(buffer.names + substitute.size() + 1, print.size());
  buffer.data_length = static_cast<WORD>(4 * sizeof(WORD) + buffer.substitute_length +
                                         buffer.print_length + 2 * sizeof(wchar_t));
  if (!CreateDirectoryW(link.c_str(), nullptr)) return GetLastError();
  const HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
  if (folder == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD returned = 0;
  const BOOL done = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &buffer,
                                    buffer.data_length + 8, nullptr, 0, &returned, nullptr);
  const DWORD error = done ? 0 : GetLastError();
  CloseHandle(folder);
  if (error) RemoveDirectoryW(link.c_str());
  return error;
}

}  // namespace launcher::test_support

#endif  // TESTS_SUPPORT_WINDOWS_FAKES_H_
