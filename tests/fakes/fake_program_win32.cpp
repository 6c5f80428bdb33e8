// A stand-in for the programs the panel starts on Windows. Copied under the
// name it plays (java.exe, python.exe, powershell.exe, msedge.exe, ...), it
// records its arguments, working folder and a few environment values in
// %FAKE_RECORD%\{name}.args, .cwd and .env (UTF-8, one entry a line), then
// behaves as that program does for the panel:
//
//   java        "Starting minecraft server", the readiness line twice when
//               FAKE_JAVA_READY is set (FAKE_JAVA_READY_AFTER seconds after
//               start when that is set), "echo:{line}" for each input line;
//               ends on "stop" unless FAKE_JAVA_IGNORE_STOP is set. With
//               FAKE_JAVA_DEAF it never reads its input.
//               FAKE_JAVA_CRASH_AFTER: that many seconds after its readiness
//               lines (only if it printed them) it prints "java.lang.
//               OutOfMemoryError: Java heap space" and ends with status
//               FAKE_JAVA_CRASH_CODE (1 when unset); FAKE_JAVA_CRASHES=n
//               limits that to its first n starts, counted in
//               %FAKE_RECORD%\java.starts (every start when unset).
//               FAKE_JAVA_EULA: as a real server, without a line "eula=true"
//               in eula.txt of its working folder it writes that file (only
//               when absent, with eula=false), prints that the EULA must be
//               agreed to and ends with 0 before any readiness line.
//   python, py  "bot says hello", then runs until killed (ends at once with
//               status 1 when FAKE_BOT_EXIT is set). FAKE_BOT_EXIT_AFTER:
//               that many seconds after start it prints "bot lost the live
//               connection" and ends with 1, in its first FAKE_BOT_CRASHES=n
//               starts only when that is set ({name}.starts counts them).
//   java, python, py  end with status 3 after FAKE_MAX_SECONDS seconds when
//               that is set, whatever they do.
//   powershell  ends with FAKE_POWERSHELL_EXIT (0 when unset); hangs with
//               FAKE_POWERSHELL_HANG.
//   msedge,     records as {name}.1, {name}.2... for its successive starts,
//   chrome      and behaves as Chromium does on Windows: the process that
//               serves a --user-data-dir owns a message-only window of class
//               Chrome_MessageWindow titled with that folder; a start on a
//               profile already served hands its command line to it
//               (WM_COPYDATA), records .handed and ends, and the serving
//               process opens the window. A window fetches the address of its
//               --app argument over loopback and records the answer's first
//               bytes in .page; it is of class Chrome_WidgetWin_1, titled as
//               a page without a title is ("127.0.0.1:8090"), adds each title
//               it takes to .title and takes its own back when given another
//               (FAKE_BROWSER_RETITLES times, once by default), and closes on
//               WM_CLOSE, on its .go file or on "all.go" in %FAKE_RECORD%.
//               The process ends with its last window, unless:
//                 FAKE_BROWSER_RELAUNCH   the launched process starts a
//                                         detached copy of itself and ends
//                                         at once with 0;
//                 FAKE_BROWSER_PROMPT_MS  a prompt window of another class
//                                         shows first, for that long;
//                 FAKE_BROWSER_LINGER_MS  the process stays that long after
//                                         its last window, serving its profile;
//                 FAKE_BROWSER_LOCK_MS    the profile stays held that long
//                                         after the last window, taking no
//                                         hand-over (a closing browser);
//                 FAKE_BROWSER_QUIT       the process ends at once, with no window;
//                 FAKE_BROWSER_HANG_MS    a second after its window shows,
//                                         the process answers no message for
//                                         that long (records .hung after).
//               With FAKE_BROWSER_HEADLESS it neither fetches nor opens a window.
//   decoy       opens a window of class Chrome_WidgetWin_1 for each argument,
//               titled with it, and runs until "all.go" exists.
//   child       runs its arguments as steps: out:TEXT, err:TEXT, readline
//               (prints got:LINE), cwd, env:NAME, sleep:MS, exit:N,
//               handle:VALUE (is that handle value open here?), std (is each
//               standard handle usable?), endsession:CLASS (the logoff messages
//               to the window of that class), terminate-parent:EXE (ends the
//               process that started the one running EXE, as the task
//               manager ends a program).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <ctime>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

std::wstring window_text(HWND window) {
  wchar_t text[512];
  const int length = GetWindowTextW(window, text, 512);
  return std::wstring(text, length > 0 ? length : 0);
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

// A variable in seconds as milliseconds; 0 when unset.
DWORD milliseconds(const wchar_t* variable_name) {
  const std::wstring text = variable(variable_name);
  return text.empty() ? 0 : static_cast<DWORD>(std::stod(text) * 1000);
}

// Which start of `name` this is, counted in {folder}\{name}.starts (1 without a folder).
int count_start(const fs::path& folder, const std::wstring& name) {
  if (folder.empty()) return 1;
  const fs::path counter = folder / (name + L".starts");
  int done = 0;
  std::ifstream(counter) >> done;
  record(counter, std::to_string(done + 1));
  return done + 1;
}

// Whether this start is among the first n the variable names (every start when unset).
bool within_first(const wchar_t* variable_name, int start) {
  const std::wstring limit = variable(variable_name);
  return limit.empty() || start <= std::stoi(limit);
}

void log_line(const char* level, const std::string& text) {
  char clock[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
  say(std::string("[") + clock + "] [ServerMain/" + level + "]: " + text);
}

// What a real server does about eula.txt: false once it has told so.
bool eula_agreed() {
  {
    std::ifstream file("eula.txt", std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line == "eula=true") return true;
    }
  }
  const HANDLE out = CreateFileW(L"eula.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    write_to(out,
             "#By changing the setting below to TRUE you are indicating your agreement to our "
             "EULA (https://aka.ms/MinecraftEULA).\n#" +
                 std::string(date) + "\neula=false\n");
    CloseHandle(out);
  }
  log_line("WARN", "Failed to load eula.txt");
  log_line("INFO",
           "You need to agree to the EULA in order to run the server. Go to eula.txt for more info.");
  return false;
}

void say_ready() {
  say("Done (1.234s)! For help, type \"help\"");
  say("Done (1.234s)! For help, type \"help\"");
}

// The readiness lines when they come late, then the crash when one is asked of this start.
void ready_then_crash(DWORD ready_after_ms, bool crash) {
  if (ready_after_ms > 0) {
    Sleep(ready_after_ms);
    say_ready();
  }
  if (!crash) return;
  Sleep(milliseconds(L"FAKE_JAVA_CRASH_AFTER"));
  say("java.lang.OutOfMemoryError: Java heap space");
  const std::wstring code = variable(L"FAKE_JAVA_CRASH_CODE");
  ExitProcess(code.empty() ? 1 : static_cast<UINT>(std::stoul(code)));
}

// Ends the process after FAKE_MAX_SECONDS, when that is set.
void expire_when_asked() {
  if (!is_set(L"FAKE_MAX_SECONDS")) return;
  std::thread([limit = milliseconds(L"FAKE_MAX_SECONDS")] {
    Sleep(limit);
    ExitProcess(3);
  }).detach();
}

// What one browser process is and does; one per process.
struct Browser {
  fs::path folder;           // %FAKE_RECORD%
  std::wstring name;         // msedge.1, msedge.2...
  std::wstring profile;      // --user-data-dir
  int retitles = 1;          // how many times a window takes its own title back
  DWORD linger_ms = 0;
  DWORD lock_ms = 0;
  DWORD hang_ms = 0;
  bool headless = false;
  bool closing = false;      // no window left: takes no hand-over
  int windows = 0;           // open now
  int opened = 0;            // in all
  DWORD end_at = 0;          // tick count of the end, once the last window went
};
Browser the_browser;

struct AppWindow {
  std::wstring own_title;
  std::wstring last_title;
  fs::path title_file;  // {name}.title for the process's first window, {name}.wK.title after
  int retitles_left = 0;
  int ticks = 0;
};

fs::path recorded(const std::wstring& suffix) {
  return the_browser.folder / (the_browser.name + suffix);
}

bool go_file_exists() {
  return fs::exists(recorded(L".go")) || fs::exists(the_browser.folder / L"all.go");
}

// How a browser titles a page without a title: its address without the scheme.
std::wstring untitled_page_title(const std::wstring& url) {
  const std::size_t scheme = url.find(L"://");
  std::wstring title = scheme == std::wstring::npos ? url : url.substr(scheme + 3);
  while (!title.empty() && title.back() == L'/') title.pop_back();
  return title;
}

std::wstring argument_value(const std::vector<std::wstring>& arguments, const std::wstring& name) {
  for (const std::wstring& argument : arguments) {
    if (argument.rfind(name + L"=", 0) == 0) return argument.substr(name.size() + 1);
  }
  return {};
}

DWORD number(const wchar_t* variable_name) {
  const std::wstring text = variable(variable_name);
  return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
}

LRESULT CALLBACK app_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* app = reinterpret_cast<AppWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_TIMER && app) {
    ++app->ticks;
    const std::wstring title = window_text(window);
    if (title != app->last_title) {
      app->last_title = title;
      append(app->title_file, narrow(title) + "\n");
      // Given another title, take its own back, as the browser does when its
      // page loads again.
      if (title != app->own_title && app->retitles_left > 0) {
        --app->retitles_left;
        SetWindowTextW(window, app->own_title.c_str());
        app->last_title = app->own_title;
        append(app->title_file, narrow(app->own_title) + "\n");
      }
    }
    if (the_browser.hang_ms && app->ticks == 10) {
      // Its page loads again, and the browser stops answering.
      SetWindowTextW(window, app->own_title.c_str());
      append(app->title_file, narrow(app->own_title) + "\n");
      record(recorded(L".hanging"), "");
      Sleep(the_browser.hang_ms);
      app->last_title = app->own_title;
      record(recorded(L".hung"), "");
    }
    if (go_file_exists()) DestroyWindow(window);
  }
  if (message == WM_DESTROY) {
    append(recorded(L".closed"), narrow(app ? app->own_title : L"") + "\n");
    delete app;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (--the_browser.windows == 0) {
      the_browser.closing = the_browser.linger_ms == 0;
      // The last window gone: the process ends after its linger or lock time.
      the_browser.end_at = GetTickCount() + the_browser.linger_ms + the_browser.lock_ms;
    }
  }
  return DefWindowProcW(window, message, w, l);
}

void open_app_window(const std::wstring& url) {
  if (the_browser.headless) return;
  if (!the_browser.folder.empty()) record(recorded(L".page"), fetch(narrow(url)));
  const std::wstring title = untitled_page_title(url);
  const HWND window = CreateWindowExW(0, L"Chrome_WidgetWin_1", title.c_str(),
                                      WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (!window) return;
  the_browser.end_at = 0;
  const int number = ++the_browser.opened;
  auto* app = new AppWindow{
      title, title,
      recorded(number == 1 ? std::wstring(L".title") : L".w" + std::to_wstring(number) + L".title"),
      the_browser.retitles, 0};
  append(app->title_file, narrow(title) + "\n");
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
  ++the_browser.windows;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetTimer(window, 1, 100, nullptr);
}

// The hidden window of the process that serves the profile: a later start on
// the same profile hands it its command line.
LRESULT CALLBACK profile_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COPYDATA && !the_browser.closing) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
    // "START\0{folder}\0{command line}\0"
    const std::wstring text(static_cast<const wchar_t*>(data->lpData),
                            data->cbData / sizeof(wchar_t));
    const std::size_t line_start = text.find(L'\0', 6) + 1;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(text.substr(line_start).c_str(), &count);
    std::vector<std::wstring> arguments(words, words + count);
    LocalFree(words);
    open_app_window(argument_value(arguments, L"--app"));
    return TRUE;
  }
  return DefWindowProcW(window, message, w, l);
}

// Hands this start's command line to the process that serves the profile.
bool hand_over_to(HWND holder) {
  std::wstring text(L"START\0", 6);
  text += fs::current_path().wstring();
  text += L'\0';
  text += GetCommandLineW();
  text += L'\0';
  COPYDATASTRUCT data{0, static_cast<DWORD>(text.size() * sizeof(wchar_t)), text.data()};
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(holder, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, 20000, &result) != 0;
}

// A copy of this program with the same command line, left to itself.
void relaunch() {
  SetEnvironmentVariableW(L"FAKE_BROWSER_RELAUNCH", nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = GetCommandLineW();
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (CreateProcessW(own, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

void register_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  RegisterClassW(&window_class);
}

void show_prompt(DWORD ms) {
  register_class(L"FakeBrowserPrompt", DefWindowProcW);
  const HWND prompt = CreateWindowExW(0, L"FakeBrowserPrompt", L"Sign in to the browser",
                                      WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  ShowWindow(prompt, SW_SHOWNOACTIVATE);
  const DWORD until = GetTickCount() + ms;
  MSG message;
  while (GetTickCount() < until) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
  DestroyWindow(prompt);
}

int run_browser(const fs::path& folder, const std::wstring& name,
                const std::vector<std::wstring>& arguments) {
  the_browser.folder = folder;
  the_browser.name = name;
  the_browser.profile = argument_value(arguments, L"--user-data-dir");
  the_browser.headless = is_set(L"FAKE_BROWSER_HEADLESS");
  the_browser.linger_ms = number(L"FAKE_BROWSER_LINGER_MS");
  the_browser.lock_ms = number(L"FAKE_BROWSER_LOCK_MS");
  the_browser.hang_ms = number(L"FAKE_BROWSER_HANG_MS");
  if (is_set(L"FAKE_BROWSER_RETITLES")) the_browser.retitles = static_cast<int>(number(L"FAKE_BROWSER_RETITLES"));

  if (is_set(L"FAKE_BROWSER_QUIT")) return 0;
  if (is_set(L"FAKE_BROWSER_RELAUNCH")) {
    relaunch();
    record(recorded(L".relaunched"), "");
    return 0;
  }
  if (const HWND holder =
          FindWindowExW(HWND_MESSAGE, nullptr, L"Chrome_MessageWindow", the_browser.profile.c_str())) {
    record(recorded(hand_over_to(holder) ? L".handed" : L".refused"), "");
    return 0;
  }
  register_class(L"Chrome_MessageWindow", profile_window_procedure);
  CreateWindowExW(0, L"Chrome_MessageWindow", the_browser.profile.c_str(), 0, 0, 0, 0, 0,
                  HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  register_class(L"Chrome_WidgetWin_1", app_window_procedure);

  if (const DWORD prompt_ms = number(L"FAKE_BROWSER_PROMPT_MS")) show_prompt(prompt_ms);
  const std::wstring url = argument_value(arguments, L"--app");
  open_app_window(url);
  MSG message;
  if (the_browser.windows == 0) {
    // Asked for none, or no display: no window, only the wait, answering
    // what reaches the profile's window.
    for (int i = 0; i < 6000 && !go_file_exists(); ++i) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(100);
    }
    return 0;
  }
  // Without a window the process ends at its end time, or at once on
  // "all.go", which a test leaves to end every browser it started.
  for (;;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (the_browser.windows == 0 &&
        (static_cast<LONG>(GetTickCount() - the_browser.end_at) >= 0 ||
         fs::exists(the_browser.folder / L"all.go"))) {
      break;
    }
  }
  record(recorded(L".ended"), "");
  return 0;
}

// Windows of the browser's class in a process of their own, titled as the
// arguments say.
int run_decoy(const fs::path& folder, const std::vector<std::wstring>& titles) {
  register_class(L"Chrome_WidgetWin_1", DefWindowProcW);
  std::vector<HWND> windows;
  for (const std::wstring& title : titles) {
    const HWND window = CreateWindowExW(0, L"Chrome_WidgetWin_1", title.c_str(),
                                        WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    windows.push_back(window);
  }
  record(folder / L"decoy.ready", "");
  MSG message;
  while (!fs::exists(folder / L"all.go")) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(50);
  }
  // What the windows are titled at the end: nobody else may have changed it.
  std::string now;
  for (const HWND window : windows) now += narrow(window_text(window)) + "\n";
  record(folder / L"decoy.titles", now);
  return 0;
}

// The id of the process that started the first one running `exe`; 0 if none.
DWORD parent_of(const std::wstring& exe) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !parent;
       more = Process32NextW(snapshot, &entry)) {
    if (lower(entry.szExeFile) == lower(exe)) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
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
    } else if (verb == L"terminate-parent") {
      const HANDLE parent = OpenProcess(PROCESS_TERMINATE, FALSE, parent_of(value));
      say(parent && TerminateProcess(parent, 1) ? "terminated" : "not found");
      if (parent) CloseHandle(parent);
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
          L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"USERPROFILE", L"__COMPAT_LAYER"}) {
      bool set = false;
      const std::wstring value = variable(variable_name, &set);
      if (set) env += narrow(variable_name) + "=" + narrow(value) + "\n";
    }
    record(folder / (name + L".args"), args);
    record(folder / (name + L".cwd"), narrow(fs::current_path().wstring()) + "\n");
    record(folder / (name + L".env"), env);
  }

  if (own_name == L"java") {
    const int start = count_start(folder, own_name);
    expire_when_asked();
    say("Starting minecraft server");
    if (is_set(L"FAKE_JAVA_EULA") && !eula_agreed()) return 0;
    if (is_set(L"FAKE_JAVA_READY")) {
      const bool crash = is_set(L"FAKE_JAVA_CRASH_AFTER") && within_first(L"FAKE_JAVA_CRASHES", start);
      const DWORD ready_after_ms = milliseconds(L"FAKE_JAVA_READY_AFTER");
      // At once unless asked otherwise: the lines stand before any echo.
      if (ready_after_ms == 0) say_ready();
      if (ready_after_ms > 0 || crash) std::thread(ready_then_crash, ready_after_ms, crash).detach();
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
    const int start = count_start(folder, own_name);
    expire_when_asked();
    say("bot says hello");
    if (is_set(L"FAKE_BOT_EXIT")) return 1;
    if (is_set(L"FAKE_BOT_EXIT_AFTER") && within_first(L"FAKE_BOT_CRASHES", start)) {
      Sleep(milliseconds(L"FAKE_BOT_EXIT_AFTER"));
      say("bot lost the live connection");
      return 1;
    }
    Sleep(INFINITE);
  }
  if (own_name == L"powershell") {
    if (is_set(L"FAKE_POWERSHELL_HANG")) Sleep(60000);
    const std::wstring code = variable(L"FAKE_POWERSHELL_EXIT");
    return code.empty() ? 0 : std::stoi(code);
  }
  if (own_name == L"msedge" || own_name == L"chrome") return run_browser(folder, name, arguments);
  if (own_name == L"decoy") return run_decoy(folder, arguments);
  return run_steps(arguments);
}
