#include <windows.h>

#include <atomic>

#include "launcher/process/child_process.h"
#include "launcher/process/wait_outcome_win32.h"
#include "launcher/text/mutex.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kInputWriteTimeoutMs = 5000;

std::string last_error_text(DWORD error = GetLastError()) {
  return windows_error_text(error) + " (" + std::to_string(error) + ")";
}

bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return valid(handle_) ? handle_ : nullptr; }
  HANDLE* out() { return &handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (valid(handle_)) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// One argument quoted as the C runtime of the child parses it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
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

// The panel's end of the child's standard input: a named pipe opened for
// overlapped writes, so that a write can give up after a time limit. The
// child's end is an ordinary synchronous, inheritable handle.
void make_input_pipe(Handle& panel_end, Handle& child_end) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\launcher-input-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1));
  panel_end.reset(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 64 * 1024, 0,
      nullptr));
  if (!panel_end.get()) throw std::runtime_error(last_error_text());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  child_end.reset(CreateFileW(name.c_str(), GENERIC_READ, 0, &inheritable, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!child_end.get()) throw std::runtime_error(last_error_text());
}

// An inheritable copy of one of the panel's own standard handles, for a slot
// of the child that is not piped; empty when the panel has none (a program
// started without a console).
Handle inheritable_standard_handle(DWORD which) {
  const HANDLE own = GetStdHandle(which);
  Handle copy;
  if (!valid(own)) return copy;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), copy.out(), 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    copy.release();
  }
  return copy;
}

}  // namespace

WaitOutcome wait_outcome(unsigned long wait_result) {
  return wait_result == WAIT_OBJECT_0 ? WaitOutcome::ended : WaitOutcome::not_ended;
}

struct ChildProcess::Native {
  // The panel's end of the child's standard input and the event of its
  // overlapped writes, when piped.
  Native(Handle input_end, Handle input_event)
      : input(std::move(input_end)), input_done(std::move(input_event)) {}

  Handle process;
  DWORD pid = 0;
  // Serialises the writes to the child's input and its close: held for a
  // whole write, which waits up to 5 s for a child that does not read, so
  // that two writers' bytes never mix.
  Mutex input_mutex;
  Handle input GUARDED_BY(input_mutex);
  Handle input_done GUARDED_BY(input_mutex);  // the event of the overlapped writes to `input`
  Handle output;
};

std::shared_ptr<ChildProcess> ChildProcess::start(const LaunchSpec& spec) {
  if (spec.argv.empty()) throw std::invalid_argument("empty command line");
  const std::string search_path = environment_value(spec.env, "PATH").value_or("");
  const std::optional<fs::path> program = find_program(spec.argv[0], search_path);
  if (!program) throw ProgramNotFound(spec.argv[0] + ": command not found");

  Handle input, input_done, output;
  Handle child_input, child_output, child_error;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<char> attribute_storage;
  std::vector<HANDLE> inherited;
  const bool piped = spec.pipe_input || spec.pipe_output;
  if (piped) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (spec.pipe_input) {
      make_input_pipe(input, child_input);
      input_done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!input_done.get()) throw std::runtime_error(last_error_text());
    } else {
      child_input = inheritable_standard_handle(STD_INPUT_HANDLE);
    }
    if (spec.pipe_output) {
      if (!CreatePipe(output.out(), child_output.out(), &inheritable, 0)) {
        throw std::runtime_error(last_error_text());
      }
      SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
    } else {
      child_output = inheritable_standard_handle(STD_OUTPUT_HANDLE);
      child_error = inheritable_standard_handle(STD_ERROR_HANDLE);
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input.get();
    startup.StartupInfo.hStdOutput = child_output.get();
    startup.StartupInfo.hStdError = spec.pipe_output ? child_output.get() : child_error.get();
    for (const Handle* handle : {&child_input, &child_output, &child_error}) {
      if (handle->get()) inherited.push_back(handle->get());
    }
  }

  // Only the handles above reach the child, whatever else is inheritable.
  if (!inherited.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) {
      throw std::runtime_error(last_error_text());
    }
    if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      const DWORD error = GetLastError();
      DeleteProcThreadAttributeList(startup.lpAttributeList);
      throw std::runtime_error(last_error_text(error));
    }
  }

  std::wstring command_line;
  append_quoted(command_line, program->wstring());
  for (std::size_t i = 1; i < spec.argv.size(); ++i) {
    command_line += L' ';
    append_quoted(command_line, widen(spec.argv[i]));
  }
  std::wstring environment_block;
  for (const std::string& entry : spec.env) {
    environment_block += widen(entry);
    environment_block += L'\0';
  }
  environment_block += L'\0';

  PROCESS_INFORMATION info{};
  const bool inherit = !inherited.empty();
  const DWORD flags = static_cast<DWORD>(spec.creation_flags) | CREATE_UNICODE_ENVIRONMENT |
                      (inherit ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL created = CreateProcessW(
      program->c_str(), command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags,
      environment_block.data(), spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
      &startup.StartupInfo, &info);
  const DWORD error = GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!created) {
    if (error == ERROR_FILE_NOT_FOUND && !is_file(*program)) {
      throw ProgramNotFound(last_error_text(error));
    }
    throw std::runtime_error(last_error_text(error));
  }
  CloseHandle(info.hThread);
  Handle process(info.hProcess);
  auto native = std::make_shared<Native>(std::move(input), std::move(input_done));
  native->output = std::move(output);
  native->process = std::move(process);
  native->pid = info.dwProcessId;
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

ChildProcess::ChildProcess(std::shared_ptr<Native> native) : native_(std::move(native)) {}

ChildProcess::~ChildProcess() = default;

long ChildProcess::pid() const { return static_cast<long>(native_->pid); }

// The process handle stays open for the object's life, so its exit status
// stays readable and the id cannot be reused: nothing to reap. A wait that
// fails says nothing of the end, so the process counts as still running.
bool ChildProcess::running() {
  return wait_outcome(WaitForSingleObject(native_->process.get(), 0)) == WaitOutcome::not_ended;
}

std::optional<int> ChildProcess::exit_code() {
  if (running()) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(native_->process.get(), &code);
  return static_cast<int>(code);
}

std::optional<int> ChildProcess::end_signal() { return std::nullopt; }

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  return wait_outcome(WaitForSingleObject(native_->process.get(),
                                          static_cast<DWORD>(timeout.count()))) ==
         WaitOutcome::ended;
}

void ChildProcess::wait() { WaitForSingleObject(native_->process.get(), INFINITE); }

// Windows has no polite request for a console program: both end it.
void ChildProcess::terminate() {
  if (running()) TerminateProcess(native_->process.get(), 1);
}

void ChildProcess::kill() {
  if (running()) TerminateProcess(native_->process.get(), 1);
}

std::optional<std::string> ChildProcess::write_input(std::string_view data) {
  MutexLock lock(native_->input_mutex);
  const HANDLE input = native_->input.get();
  if (!input) return last_error_text(ERROR_INVALID_HANDLE);
  // Some pipe implementations still take bytes once the reader has gone.
  if (!running()) return last_error_text(ERROR_BROKEN_PIPE);
  while (!data.empty()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = native_->input_done.get();
    ResetEvent(overlapped.hEvent);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    if (!WriteFile(input, data.data(), chunk, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return last_error_text();
    }
    // A child that stops reading must not hold the caller for longer.
    if (WaitForSingleObject(overlapped.hEvent, kInputWriteTimeoutMs) != WAIT_OBJECT_0) {
      CancelIoEx(input, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(input, &overlapped, &ignored, TRUE);
      return last_error_text(ERROR_TIMEOUT);
    }
    DWORD written = 0;
    if (!GetOverlappedResult(input, &overlapped, &written, FALSE)) return last_error_text();
    data.remove_prefix(written);
  }
  return std::nullopt;
}

void ChildProcess::close_input() {
  MutexLock lock(native_->input_mutex);
  native_->input.reset();
}

// The input's handle is read without input_mutex, which a write holds for
// up to seconds: only close_input changes it, and no caller closes an input
// while it passes that input's handles on.
ChildProcess::NativeHandles ChildProcess::native_handles() const NO_THREAD_SAFETY_ANALYSIS {
  const auto value = [](HANDLE handle) {
    return handle ? reinterpret_cast<std::intptr_t>(handle) : std::intptr_t{-1};
  };
  return {value(native_->input.get()), value(native_->process.get())};
}

bool ChildProcess::has_output() const { return native_->output.get() != nullptr; }

std::size_t ChildProcess::read_output(char* buffer, std::size_t size) {
  DWORD read = 0;
  if (!native_->output.get() ||
      !ReadFile(native_->output.get(), buffer, static_cast<DWORD>(size), &read, nullptr)) {
    return 0;  // ERROR_BROKEN_PIPE: every writer has closed the pipe
  }
  return read;
}

}  // namespace launcher
