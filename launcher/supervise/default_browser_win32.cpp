#include <windows.h>
#include <shellapi.h>

#include "launcher/supervise/objective_overlay.h"

namespace launcher {

std::optional<std::string> open_in_default_browser(const std::string& url) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wide.data(), size);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return std::nullopt;
  return "ShellExecute error " + std::to_string(static_cast<long long>(result));
}

}  // namespace launcher
