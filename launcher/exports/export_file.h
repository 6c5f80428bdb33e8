// Where an export lands: a new file in the folder "exports" of WORKDIR, named
// after what it holds and the local minute it was made
// ("gifters-2026-12-17_21-04.csv"), with "-2", "-3"... when that name is
// taken. No part of the name comes from outside unfiltered, so no file
// lands anywhere else.
//
// Safe from any thread: two writers at once get two files.
#ifndef LAUNCHER_EXPORTS_EXPORT_FILE_H_
#define LAUNCHER_EXPORTS_EXPORT_FILE_H_

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr std::string_view EXPORTS_DIR = "exports";

// The ASCII letters and digits of `text`, with "-" for each run of anything
// else, without "-" at either end, at most `max_length` characters: a part of
// a file name on every system, possibly empty.
std::string file_name_part(std::string_view text, std::size_t max_length = 40);

// "{stem}-YYYY-MM-DD_HH-MM" in the local time of `now`.
std::string dated_name(std::string_view stem, std::time_t now);

// Writes `bytes` into WORKDIR/exports/{name}.csv, or {name}-2.csv, -3...
// when a file is there already, making the folder when it is missing.
// Returns the file's path. Throws std::runtime_error with the system's
// words and the path when the folder cannot be made (or is no folder) or
// the file cannot be written.
std::filesystem::path write_export_file(const std::filesystem::path& workdir, std::string_view name,
                                        std::string_view bytes);

}  // namespace launcher

#endif  // LAUNCHER_EXPORTS_EXPORT_FILE_H_
