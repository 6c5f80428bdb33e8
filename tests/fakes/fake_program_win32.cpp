// A stand-in for the programs the panel starts on Windows. Copied under the
// name it plays (java.exe, python.exe, powershell.exe, msedge.exe, ...), it
// records its arguments, working folder and a few environment values in
// %FAKE_RECORD%\{name}.args, .cwd and .env (UTF-8, one entry a line), then
// behaves as that program does for the panel:
//
//   java        "Starting minecraft server", the readiness line twice when
//               FAKE_JAVA_READY is set, "echo:{line}" for each input line; ends
//               on "stop" unless FAKE_JAVA_IGNORE_STOP is set. With
//               FAKE_JAVA_DEAF it never reads its input.
//   python, py  "bot says hello", then runs until killed (ends at once with
//               status 1 when FAKE_BOT_EXIT is set).
//   powershell  ends with FAKE_POWERSHELL_EXIT (0 when unset); hangs with
//               FAKE_POWERSHELL_HANG.
//   msedge,     runs until %FAKE_RECORD%\{name}.go exists.
//   chrome
//   child       runs its arguments as steps: out:TEXT, err:TEXT, readline
//               (prints got:LINE), cwd, env:NAME, sleep:MS, exit:N,
//               handle:VALUE (is that handle value open here?), std (is each
//               standard handle usable?).
#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name, bool* set = nullptr) {
  wchar_t value[32768];
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  if (set) *set = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return std::wstring(value, n < 32768 ? n : 0);
}

bool is_set(const wchar_t* name) {
  bool set = false;
  variable(name, &set);
  return set;
}

void write_to(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void say(const std::string& line) { write_to(GetStdHandle(STD_OUTPUT_HANDLE), line + "\n"); }

void record(const fs::path& file, const std::string& text) {
  const HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  write_to(out, text);
  CloseHandle(out);
}

// One line of standard input without its line end; false at its end.
bool read_line(std::string& line) {
  line.clear();
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return !line.empty();
}

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

int run_steps(const std::vector<std::wstring>& steps) {
  for (const std::wstring& step : steps) {
    const std::size_t colon = step.find(L':');
    const std::wstring verb = step.substr(0, colon);
    const std::wstring value = colon == std::wstring::npos ? L"" : step.substr(colon + 1);
    if (verb == L"out") {
      say(narrow(value));
    } else if (verb == L"err") {
      write_to(GetStdHandle(STD_ERROR_HANDLE), narrow(value) + "\n");
    } else if (verb == L"readline") {
      std::string line;
      read_line(line);
      say("got:" + line);
    } else if (verb == L"cwd") {
      say(narrow(fs::current_path().wstring()));
    } else if (verb == L"env") {
      bool set = false;
      const std::wstring text = variable(value.c_str(), &set);
      say(set ? narrow(text) : "<unset>");
    } else if (verb == L"sleep") {
      Sleep(static_cast<DWORD>(std::stoul(value)));
    } else if (verb == L"exit") {
      return std::stoi(value);
    } else if (verb == L"handle") {
      DWORD flags = 0;
      const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value)));
      say(GetHandleInformation(handle, &flags) ? "open" : "closed");
    } else if (verb == L"std") {
      std::string usable;
      for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        DWORD flags = 0;
        usable += handle && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags)
                      ? "1"
                      : "0";
      }
      say("std:" + usable);
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::wstring name = lower(fs::path(own).stem().wstring());
  const std::vector<std::wstring> arguments(argv + 1, argv + argc);

  const fs::path folder = variable(L"FAKE_RECORD");
  if (!folder.empty()) {
    std::string args, env;
    for (const std::wstring& argument : arguments) args += narrow(argument) + "\n";
    for (const wchar_t* variable_name :
         {L"LIVE_MODE", L"PYTHONUNBUFFERED", L"PYTHONIOENCODING",
          L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"USERPROFILE"}) {
      bool set = false;
      const std::wstring value = variable(variable_name, &set);
      if (set) env += narrow(variable_name) + "=" + narrow(value) + "\n";
    }
    record(folder / (name + L".args"), args);
    record(folder / (name + L".cwd"), narrow(fs::current_path().wstring()) + "\n");
    record(folder / (name + L".env"), env);
  }

  if (name == L"java") {
    say("Starting minecraft server");
    if (is_set(L"FAKE_JAVA_READY")) {
      say("Done (1.234s)! For help, type \"help\"");
      say("Done (1.234s)! For help, type \"help\"");
    }
    if (is_set(L"FAKE_JAVA_DEAF")) {
      Sleep(60000);
      return 0;
    }
    std::string line;
    while (read_line(line)) {
      say("echo:" + line);
      if (line == "stop" && !is_set(L"FAKE_JAVA_IGNORE_STOP")) return 0;
    }
    return 0;
  }
  if (name == L"python" || name == L"py") {
    say("bot says hello");
    if (is_set(L"FAKE_BOT_EXIT")) return 1;
    Sleep(INFINITE);
  }
  if (name == L"powershell") {
    if (is_set(L"FAKE_POWERSHELL_HANG")) Sleep(60000);
    const std::wstring code = variable(L"FAKE_POWERSHELL_EXIT");
    return code.empty() ? 0 : std::stoi(code);
  }
  if (name == L"msedge" || name == L"chrome") {
    const fs::path go = folder / (name + L".go");
    for (int i = 0; i < 6000 && !fs::exists(go); ++i) Sleep(100);
    return 0;
  }
  return run_steps(arguments);
}
