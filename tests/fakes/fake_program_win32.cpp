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
//   msedge,     records as {name}.1, {name}.2... for its successive starts;
//   chrome      fetches the address of its --app argument over loopback and
//               records the answer's first bytes in .page, opens a top-level
//               window titled with that address, adds each title the window
//               takes to .title (taking the address back once after the first
//               change, as a reloading browser does), and runs until its .go file
//               or "all.go" exists in %FAKE_RECORD%, or its window is closed.
//               With FAKE_BROWSER_HEADLESS it neither fetches nor opens a window.
//   child       runs its arguments as steps: out:TEXT, err:TEXT, readline
//               (prints got:LINE), cwd, env:NAME, sleep:MS, exit:N,
//               handle:VALUE (is that handle value open here?), std (is each
//               standard handle usable?), endsession:CLASS (the logoff messages
//               to the window of that class).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/text/system_text.h"

namespace {

namespace fs = std::filesystem;

using launcher::narrow;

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

void append(const fs::path& file, const std::string& text) {
  const HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// The first bytes of the answer to "GET {path}" at http://{host}:{port}.
std::string fetch(const std::string& url) {
  const std::string prefix = "http://";
  if (url.rfind(prefix, 0) != 0) return "no http address";
  const std::string rest = url.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  const std::size_t colon = authority.rfind(':');
  std::string host = authority.substr(0, colon);
  // No name lookup: on a machine without a network it can take many seconds.
  if (host == "localhost") host = "127.0.0.1";
  const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return "no address";
  const SOCKET peer = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  // Whatever listens there, the browser goes on after a few seconds.
  const DWORD limit_ms = 3000;
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
  setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
  const bool connected = connect(peer, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!connected) {
    closesocket(peer);
    return "connection refused";
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n";
  send(peer, request.data(), static_cast<int>(request.size()), 0);
  std::string answer;
  char buffer[4096];
  int n;
  while (answer.size() < 65536 && (n = recv(peer, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  closesocket(peer);
  return answer.substr(0, 600);
}

struct Browser {
  fs::path go;
  fs::path all_go;
  fs::path title_file;
  std::wstring address;
  std::wstring last_title;
  bool retitled = false;
};

LRESULT CALLBACK browser_window(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* browser = reinterpret_cast<Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_TIMER && browser) {
    wchar_t text[512];
    const int length = GetWindowTextW(window, text, 512);
    const std::wstring title(text, length > 0 ? length : 0);
    if (title != browser->last_title) {
      browser->last_title = title;
      append(browser->title_file, narrow(title) + "\n");
      // Once given another title, take the address back once, as a browser
      // does when its page loads again.
      if (!browser->retitled && title != browser->address) {
        browser->retitled = true;
        SetWindowTextW(window, browser->address.c_str());
        browser->last_title = browser->address;
        append(browser->title_file, narrow(browser->address) + "\n");
      }
    }
    if (fs::exists(browser->go) || fs::exists(browser->all_go)) DestroyWindow(window);
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, w, l);
}

int run_browser(const fs::path& folder, const std::wstring& name,
                const std::vector<std::wstring>& arguments) {
  std::wstring url;
  for (const std::wstring& argument : arguments) {
    if (argument.rfind(L"--app=", 0) == 0) url = argument.substr(6);
  }
  const bool headless = is_set(L"FAKE_BROWSER_HEADLESS");
  if (!folder.empty() && !headless) record(folder / (name + L".page"), fetch(narrow(url)));
  // Each ends on its own go file, or on "all.go" for every browser at once.
  Browser browser{folder / (name + L".go"), folder / L"all.go", folder / (name + L".title"), url,
                  L"", false};

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = browser_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"FakeBrowserWindow";
  RegisterClassW(&window_class);
  const HWND window = headless ? nullptr : CreateWindowExW(0, window_class.lpszClassName, url.c_str(),
                                      WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                      window_class.hInstance, nullptr);
  if (!window) {
    // Asked for none, or no display: no window, only the wait.
    for (int i = 0; i < 6000 && !fs::exists(browser.go) && !fs::exists(browser.all_go); ++i) {
      Sleep(100);
    }
    return 0;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&browser));
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetTimer(window, 1, 100, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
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
    } else if (verb == L"endsession") {
      // What the system sends every top-level window when the user logs off.
      const HWND window = FindWindowW(value.c_str(), nullptr);
      DWORD_PTR result = 0;
      SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                          &result);
      SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                          &result);
      say(window ? "sent" : "no window");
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
  const std::wstring own_name = lower(fs::path(own).stem().wstring());
  const std::vector<std::wstring> arguments(argv + 1, argv + argc);

  const fs::path folder = variable(L"FAKE_RECORD");
  std::wstring name = own_name;
  // Each browser start records under a name of its own: msedge.1, msedge.2...
  if (!folder.empty() && (own_name == L"msedge" || own_name == L"chrome")) {
    for (int k = 1;; ++k) {
      name = own_name + L"." + std::to_wstring(k);
      if (CreateDirectoryW((folder / (name + L".started")).c_str(), nullptr)) break;
    }
  }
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

  if (own_name == L"java") {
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
      if (!folder.empty()) append(folder / L"java.input", line + "\n");
      say("echo:" + line);
      if (line == "stop" && !is_set(L"FAKE_JAVA_IGNORE_STOP")) return 0;
    }
    return 0;
  }
  if (own_name == L"python" || own_name == L"py") {
    say("bot says hello");
    if (is_set(L"FAKE_BOT_EXIT")) return 1;
    Sleep(INFINITE);
  }
  if (own_name == L"powershell") {
    if (is_set(L"FAKE_POWERSHELL_HANG")) Sleep(60000);
    const std::wstring code = variable(L"FAKE_POWERSHELL_EXIT");
    return code.empty() ? 0 : std::stoi(code);
  }
  if (own_name == L"msedge" || own_name == L"chrome") return run_browser(folder, name, arguments);
  return run_steps(arguments);
}
