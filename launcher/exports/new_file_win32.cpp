/*
 * Creates the file exclusively, writes it in chunks, and deletes it again after a failed write or
 * close.
 */
#include <windows.h>

#include <algorithm>

#include "launcher/exports/new_file.h"

namespace launcher {

std::error_code write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // System codes are turned into the portable value that callers compare with.
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return std::make_error_code(std::errc::file_exists);
    }
    return {static_cast<int>(code), std::system_category()};
  }
  DWORD error = 0;
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so 3 GiB goes out in three calls of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      error = GetLastError();
      break;
    }
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(handle) && error == 0) error = GetLastError();
  if (error == 0) return {};
  // Must follow CloseHandle: the handle shares nothing, so deleting earlier would fail.
  DeleteFileW(file.c_str());
  return {static_cast<int>(error), std::system_category()};
}

}  // namespace launcher
