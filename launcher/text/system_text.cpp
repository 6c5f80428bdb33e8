/*
 * Carries paths and error messages over to UTF-8 and back. Paths pass through char8_t strings,
 * which std::filesystem defines as UTF-8 on every system. On Windows, messages are fetched as wide
 * text and brought over by narrow; elsewhere error_text takes the library's message as it is.
 */
#include "launcher/text/system_text.h"

#ifdef _WIN32
#include <windows.h>

#include <cwctype>
#endif

namespace launcher {

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures, the second fills. The explicit length keeps a terminator out of
  // the count, and a length of zero is an error to the API, hence the early return.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // `buffer` stays null when the system has no text for the code; the empty string then leads to
  // the numbered fallback below.
  std::wstring text(buffer ? buffer : L"", buffer ? length : 0);
  LocalFree(buffer);
  while (!text.empty() && std::iswspace(text.back())) text.pop_back();
  if (text.empty()) return "erreur Windows " + std::to_string(code);
  return narrow(text);
}

std::string error_text(const std::error_code& error) {
  // Only the system category holds Windows codes; a generic one holds errno values, which
  // FormatMessageW would misread.
  if (error.category() == std::system_category()) return windows_error_text(error.value());
  return error.message();
}

#else

std::string error_text(const std::error_code& error) { return error.message(); }

#endif

}  // namespace launcher
