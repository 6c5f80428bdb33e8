// The survival server's own folder: created on the first "survie" start with a
// server.properties derived once from the objective server's, three values
// forced (world folder, game mode, message of the day).
//
// Called under the game server's action lock; touches only the disk.
#ifndef LAUNCHER_SUPERVISE_SURVIE_FOLDER_H_
#define LAUNCHER_SUPERVISE_SURVIE_FOLDER_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// The platform's line separator for the text files the panel writes.
#ifdef _WIN32
inline constexpr std::string_view kLineSeparator = "\r\n";
#else
inline constexpr std::string_view kLineSeparator = "\n";
#endif

// The survival properties made from the base text (valid UTF-8): override
// keys replaced in place, missing ones appended, every line ended by
// `separator`.
std::string survie_properties(std::string_view base, std::string_view separator);

// Creates WORKDIR/survie and, when it has no server.properties yet, writes one
// derived from WORKDIR/server.properties. Throws std::runtime_error with the
// failure's description.
void _ensure_survie_server(const std::filesystem::path& workdir);

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_SURVIE_FOLDER_H_
