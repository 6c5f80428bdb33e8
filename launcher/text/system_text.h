// Paths and system messages as the UTF-8 text the rest of the program speaks.
// On Windows the narrow forms of std::filesystem and std::error_code go
// through the ANSI code page, so every crossing goes through here instead.
// Pure functions; safe from any thread.
#ifndef LAUNCHER_TEXT_SYSTEM_TEXT_H_
#define LAUNCHER_TEXT_SYSTEM_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace launcher {

// The path's native form as UTF-8.
std::string path_utf8(const std::filesystem::path& path);

// The path named by UTF-8 text.
std::filesystem::path utf8_path(std::string_view text);

// The error's description as UTF-8 (on Windows the system's own wording,
// read as wide text).
std::string error_text(const std::error_code& error);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the W functions; ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// FormatMessageW's text for a Windows error code, without its line end.
std::string windows_error_text(unsigned long code);
#endif

}  // namespace launcher

#endif  // LAUNCHER_TEXT_SYSTEM_TEXT_H_
