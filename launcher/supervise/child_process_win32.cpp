/*
 * Finds, starts and drives child processes through the Win32 API, taking UTF-8 text and widening
 * it to UTF-16 for the wide calls. start() looks up argv[0] on the PATH of the child's own
 * environment, opens the pipes asked for, quotes the command line and creates the process. The
 * object it returns owns the process handle and the parent's pipe ends; its status, wait and
 * terminate methods work through that one process handle. A failed start throws, while a failed
 * write returns the error's text and a failed read 0 bytes.
 */
#include <windows.h>

#include <cwctype>
#include <mutex>

#include "launcher/supervise/child_process.h"

namespace launcher {

namespace {

// The first call, with no buffer, only reports how many UTF-16 units are needed; the second fills
// a string of that size. Empty text returns early because the conversion treats a length of 0 as
// an error.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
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

// The default argument is evaluated at the call, so GetLastError() runs before anything in here
// can change it. A caller that does other work after the failure must save the code and pass it
// in, as start() does.
std::string last_error_text(DWORD error = GetLastError()) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // If the system has no text for the code, `buffer` stays null and `length` is 0, so only the
  // number in parentheses remains.
  std::wstring text(buffer ? buffer : L"", length);
  LocalFree(buffer);
  while (!text.empty() && std::iswspace(text.back())) text.pop_back();
  return narrow(text) + " (" + std::to_string(error) + ")";
}

// Sole owner of one HANDLE: declaring the moves removes copying, so two objects do not close the
// same handle. Null and INVALID_HANDLE_VALUE both count as nothing to close.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  // For calls that store a new handle, such as CreatePipe. The object must be empty then, since
  // the old value is overwritten without being closed.
  HANDLE* out() { return &handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// One argument quoted as the C runtime of the child parses it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  // An empty argument needs quotes to exist at all. `C:\x\` goes in unchanged, as backslashes are
  // special only before a double quote.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  // Each round counts a run of backslashes, then looks at what follows, since that decides how
  // many to write. `a\"b` has a run of 1 before its quote, so 1 * 2 + 1 = 3 backslashes and the
  // quote are written.
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      // The closing quote comes next, so the run is doubled: `C:\my dir\` becomes `"C:\my dir\\"`.
      // Undoubled, the last backslash would escape that quote and the argument would run on into
      // the next one.
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  std::vector<std::wstring> extensions = {L""};
  const std::filesystem::path bare(widen(name));
  // A name without an extension is tried as written first, then with each PATHEXT entry in order;
  // `tool.exe` is tried only as written.
  if (!bare.has_extension()) {
    wchar_t pathext[1024];
    const DWORD n = GetEnvironmentVariableW(L"PATHEXT", pathext, 1024);
    std::wstring list = (n > 0 && n < 1024) ? std::wstring(pathext, n) : L".COM;.EXE;.BAT;.CMD";
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t semicolon = list.find(L';', start);
      const std::wstring extension = list.substr(start, semicolon - start);
      if (!extension.empty()) extensions.push_back(extension);
      if (semicolon == std::wstring::npos) break;
      start = semicolon + 1;
    }
  }
  const auto try_base = [&](const std::filesystem::path& base) -> std::optional<std::filesystem::path> {
    for (const std::wstring& extension : extensions) {
      std::filesystem::path candidate = base;
      candidate += extension;
      if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
  };
  // A name that carries a folder is not searched for: `bin\tool` is checked against the current
  // folder only.
  if (bare.has_parent_path()) return try_base(bare);
  const std::wstring folders = widen(search_path);
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t semicolon = folders.find(L';', start);
    const std::wstring folder = folders.substr(start, semicolon - start);
    if (!folder.empty()) {
      if (auto found = try_base(std::filesystem::path(folder) / bare)) return found;
    }
    if (semicolon == std::wstring::npos) break;
    start = semicolon + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_command(std::string_view name) {
  wchar_t path[32768];
  const DWORD n = GetEnvironmentVariableW(L"PATH", path, 32768);
  // The current folder comes before the PATH folders. A PATH that is unset or does not fit the
  // buffer counts as empty.
  const std::string search = ".;" + narrow(std::wstring_view(path, n < 32768 ? n : 0));
  return find_program(name, search);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> environment;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    if (entry[0] != L'=') environment.push_back(narrow(entry));  // skip the "=C:" drive entries
  }
  FreeEnvironmentStringsW(block);
  return environment;
}

std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name) {
  // Names compare without regard to letter case on Windows.
  for (const std::string& entry : environment) {
    // The size test comes first so that the index stays inside the entry. For "PATH", `Path=C:\x`
    // has its "=" at 4 and returns `C:\x`; `PATHEXT=.EXE` has "E" there and is skipped.
    if (entry.size() <= name.size() || entry[name.size()] != '=') continue;
    if (CompareStringOrdinal(widen(entry.substr(0, name.size())).c_str(), -1,
                             widen(name).c_str(), -1, TRUE) == CSTR_EQUAL) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

struct ChildProcess::Native {
  Handle process;
  DWORD pid = 0;
  Handle input;
  Handle output;
  std::mutex input_mutex;
};

std::shared_ptr<ChildProcess> ChildProcess::start(const LaunchSpec& spec) {
  if (spec.argv.empty()) throw std::invalid_argument("empty command line");
  const std::string search_path = environment_value(spec.env, "PATH").value_or("");
  const std::optional<std::filesystem::path> program = find_program(spec.argv[0], search_path);
  if (!program) throw ProgramNotFound(spec.argv[0] + ": command not found");

  auto native = std::make_unique<Native>();
  // The child's ends of the pipes, closed here when start() returns. An output write end left open
  // in this process would keep read_output() from ever seeing the end.
  Handle child_input, child_output;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<char> attribute_storage;
  // The attribute list keeps a pointer to this array, not a copy, so it must outlive
  // CreateProcessW. At most two entries are filled.
  HANDLE inherited[3];
  DWORD inherited_count = 0;
  const bool piped = spec.pipe_input || spec.pipe_output;
  if (piped) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (spec.pipe_input) {
      if (!CreatePipe(child_input.out(), native->input.out(), &inheritable, 0)) {
        throw std::runtime_error(last_error_text());
      }
      // CreatePipe makes both ends inheritable, so the parent's end is taken back out; a child
      // holding its own copy would keep its input open after this side closes.
      SetHandleInformation(native->input.get(), HANDLE_FLAG_INHERIT, 0);
      startup.StartupInfo.hStdInput = child_input.get();
      inherited[inherited_count++] = child_input.get();
    }
    if (spec.pipe_output) {
      if (!CreatePipe(native->output.out(), child_output.out(), &inheritable, 0)) {
        throw std::runtime_error(last_error_text());
      }
      SetHandleInformation(native->output.get(), HANDLE_FLAG_INHERIT, 0);
      startup.StartupInfo.hStdOutput = child_output.get();
      startup.StartupInfo.hStdError = child_output.get();
      inherited[inherited_count++] = child_output.get();
    }

    // Only the pipes reach the child, whatever else is inheritable.
    SIZE_T size = 0;
    // This first call is expected to fail: it only reports the bytes needed for a list of one
    // attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, inherited_count * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      throw std::runtime_error(last_error_text());
    }
  }

  std::wstring command_line;
  append_quoted(command_line, program->wstring());
  for (std::size_t i = 1; i < spec.argv.size(); ++i) {
    command_line += L' ';
    append_quoted(command_line, widen(spec.argv[i]));
  }
  // Each entry ends with a null and one more null ends the block: "A=1" and "B=2" become
  // `A=1\0B=2\0\0`.
  std::wstring environment_block;
  for (const std::string& entry : spec.env) {
    environment_block += widen(entry);
    environment_block += L'\0';
  }
  environment_block += L'\0';

  PROCESS_INFORMATION info{};
  const DWORD flags = static_cast<DWORD>(spec.creation_flags) | CREATE_UNICODE_ENVIRONMENT |
                      (piped ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL created = CreateProcessW(
      program->c_str(), command_line.data(), nullptr, nullptr, piped ? TRUE : FALSE, flags,
      environment_block.data(), spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
      &startup.StartupInfo, &info);
  // Read before the attribute list is deleted, since a later call may overwrite the code.
  const DWORD error = GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!created) {
    if (error == ERROR_FILE_NOT_FOUND) throw ProgramNotFound(last_error_text(error));
    throw std::runtime_error(last_error_text(error));
  }
  CloseHandle(info.hThread);
  native->process.reset(info.hProcess);
  native->pid = info.dwProcessId;
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// Defined here because deleting Native needs its full definition. Closing the process handle does
// not end a child still running.
ChildProcess::~ChildProcess() = default;

long ChildProcess::pid() const { return static_cast<long>(native_->pid); }

// The process handle stays open for the object's life, so its exit status
// stays readable and the id cannot be reused: nothing to reap.
bool ChildProcess::running() {
  // A wait of 0 ms returns at once; the process handle is signalled only when the process has
  // ended.
  return WaitForSingleObject(native_->process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<int> ChildProcess::exit_code() {
  // Asked first because GetExitCodeProcess reports 259 (STILL_ACTIVE) for a live process, a value
  // that a finished one may also return.
  if (running()) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(native_->process.get(), &code);
  return static_cast<int>(code);
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  return WaitForSingleObject(native_->process.get(), static_cast<DWORD>(timeout.count())) !=
         WAIT_TIMEOUT;
}

// Windows has no polite request for a console program: both end it.
void ChildProcess::terminate() {
  // The child's exit code becomes 1. TerminateProcess does not wait for the end, so exit_code()
  // may still be empty right after.
  if (running()) TerminateProcess(native_->process.get(), 1);
}

void ChildProcess::kill() {
  if (running()) TerminateProcess(native_->process.get(), 1);
}

std::optional<std::string> ChildProcess::write_input(std::string_view data) {
  // Held across the whole loop, so texts from several threads do not mix; while a full pipe blocks
  // one writer, the others wait too.
  std::lock_guard<std::mutex> lock(native_->input_mutex);
  if (!native_->input.get()) return last_error_text(ERROR_INVALID_HANDLE);
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(native_->input.get(), data.data(), static_cast<DWORD>(data.size()), &written,
                   nullptr)) {
      return last_error_text();
    }
    data.remove_prefix(written);
  }
  return std::nullopt;
}

bool ChildProcess::has_output() const { return native_->output.get() != nullptr; }

std::size_t ChildProcess::read_output(char* buffer, std::size_t size) {
  DWORD read = 0;
  // ReadFile blocks until the child writes something or the last write end closes, and may return
  // fewer bytes than `size`.
  if (!native_->output.get() ||
      !ReadFile(native_->output.get(), buffer, static_cast<DWORD>(size), &read, nullptr)) {
    return 0;  // ERROR_BROKEN_PIPE: every writer has closed the pipe
  }
  return read;
}

}  // namespace launcher
