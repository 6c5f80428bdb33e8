// A file that did not exist before, written whole: the creation fails when
// anything is already at the path, so two writers never share a file and
// nothing is overwritten.
//
// Safe from any thread.
#ifndef LAUNCHER_EXPORTS_NEW_FILE_H_
#define LAUNCHER_EXPORTS_NEW_FILE_H_

#include <filesystem>
#include <string_view>
#include <system_error>

namespace launcher {

// Creates `file` and writes `bytes` into it. std::errc::file_exists when
// something is at the path already; another error leaves no file behind.
std::error_code write_new_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace launcher

#endif  // LAUNCHER_EXPORTS_NEW_FILE_H_
