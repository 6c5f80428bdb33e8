#include <windows.h>
#include <shellapi.h>

#include "launcher/supervise/objective_overlay.h"
#include "launcher/text/system_text.h"

namespace launcher {

std::optional<std::string> open_in_default_browser(const std::string& url) {
  const std::wstring address = widen(url);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // No dialog of the shell's own: the failure goes back to the page.
  execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = address.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&execute)) return std::nullopt;
  return windows_error_text(GetLastError());
}

}  // namespace launcher
