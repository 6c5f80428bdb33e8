// The game server's EULA file, "eula.txt" in the folder it runs in: the
// survival folder gets the streamer's own agreement from the main folder, a
// refusal in the server's output is recognised, and an agreement is written
// only when the streamer clicks for it.
//
// Pure file work, called under the game server's action lock.
#ifndef LAUNCHER_SUPERVISE_EULA_FILE_H_
#define LAUNCHER_SUPERVISE_EULA_FILE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr std::string_view EULA_FILE = "eula.txt";

// Copies WORKDIR/eula.txt unchanged into WORKDIR/survie when the survival
// folder has none (an entry of that name, link or not, is never touched).
// True when it copied; throws std::runtime_error on a failure to copy.
bool copy_eula_into_survie(const std::filesystem::path& workdir);

// A line by which the server says it stopped for want of an agreement.
bool is_eula_refusal_line(std::string_view line);

// The first http or https address in the text, none when there is none.
std::optional<std::string> first_address(std::string_view text);

// The file's text with every "eula" property set to true, every other line
// kept byte for byte; "eula=true" appended (after `separator`) when the
// text has no such property.
std::string agreed_eula_text(std::string_view text, std::string_view separator);

// Writes the agreement into the eula.txt of `folder`, made when absent.
// Throws std::runtime_error with the failure's description.
void agree_to_eula(const std::filesystem::path& folder);

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_EULA_FILE_H_
