#include <windows.h>

#include "launcher/supervise/server_elsewhere.h"

namespace launcher {

// The server locks the whole file; a shared lock of its first byte, taken
// and given back at once, fails while it does. A file the server opened
// without sharing cannot even be opened: held too.
bool session_lock_held(const std::filesystem::path& session_lock) {
  const HANDLE file = CreateFileW(session_lock.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  OVERLAPPED at{};
  const bool locked = LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  const DWORD error = GetLastError();
  if (locked) UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
  return !locked && error == ERROR_LOCK_VIOLATION;
}

}  // namespace launcher
