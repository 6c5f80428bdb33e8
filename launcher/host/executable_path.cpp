/*
 * Asks the system for the running program's path, through the module name on Windows and /proc
 * elsewhere.
 */
#include "launcher/host/executable_path.h"

#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace launcher {

std::filesystem::path executable_path() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit is cut and reported as the full buffer size, so that counts as
  // failure.
  if (length == 0 || length >= path.size()) throw std::runtime_error("GetModuleFileNameW failed");
  path.resize(length);
  return std::filesystem::path(path);
#else
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
  return exe;
#endif
}

}  // namespace launcher
