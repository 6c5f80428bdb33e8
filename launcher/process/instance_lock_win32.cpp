#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "launcher/process/instance_lock.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace {

std::wstring pipe_name(const std::string& name) { return L"\\\\.\\pipe\\" + widen(name); }

// The holder writes its answer; the knock only reads.
HANDLE pipe_instance(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 64, 0, 0, nullptr);
}

// How long the holder waits for its one byte to leave.
constexpr DWORD kAnswerWriteMs = 1000;

// A named mutex of the folder's name, which the system drops with the
// process however it ends, and a named pipe of that name where a later start
// knocks. The pipe's waits are overlapped, so that release can end them.
class PipeLock final : public InstanceLock {
 public:
  PipeLock(HANDLE mutex, std::wstring pipe, HANDLE first, OnKnock on_knock)
      : mutex_(mutex),
        pipe_(std::move(pipe)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, first, on_knock = std::move(on_knock)] {
          answer_knocks(first, on_knock);
        }) {}

  ~PipeLock() override {
    release();
    thread_.join();
    CloseHandle(stop_);
  }

  void release() override {
    closing();
    if (released_.exchange(true)) return;
    CloseHandle(mutex_);
    SetEvent(stop_);
  }

 private:
  // Until release: each knock gets its answer on an instance of its own.
  void answer_knocks(HANDLE waiting, const OnKnock& on_knock) {
    const HANDLE connected_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (waiting != INVALID_HANDLE_VALUE && waiting != nullptr) {
      OVERLAPPED connecting{};
      connecting.hEvent = connected_event;
      ResetEvent(connected_event);
      bool connected = ConnectNamedPipe(waiting, &connecting);
      const DWORD error = GetLastError();
      // A knock that came before this call counts too.
      if (!connected) connected = error == ERROR_PIPE_CONNECTED;
      if (!connected && error == ERROR_IO_PENDING) {
        const HANDLE events[] = {connected_event, stop_};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIo(waiting);
        }
        DWORD ignored = 0;
        connected = GetOverlappedResult(waiting, &connecting, &ignored, TRUE);
      }
      if (released_) {
        CloseHandle(waiting);
        break;
      }
      // The next instance opens before this one closes: a knock always
      // finds one.
      const HANDLE next = pipe_instance(pipe_);
      if (connected) write_answer(waiting, answer(on_knock));
      CloseHandle(waiting);
      waiting = next;
    }
    CloseHandle(connected_event);
  }

  // A knocker that has gone makes the write fail at once.
  static void write_answer(HANDLE pipe, char reply) {
    OVERLAPPED writing{};
    writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!WriteFile(pipe, &reply, 1, nullptr, &writing) && GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(writing.hEvent, kAnswerWriteMs) != WAIT_OBJECT_0) CancelIo(pipe);
      DWORD written = 0;
      GetOverlappedResult(pipe, &writing, &written, TRUE);
    }
    CloseHandle(writing.hEvent);
  }

  const HANDLE mutex_;  // closed by release
  const std::wstring pipe_;
  const HANDLE stop_;  // set by release
  std::atomic<bool> released_{false};
  std::thread thread_;
};

// A lock whose pipe could not open: it holds the name, and knocks meet no
// answer until it ends.
class MutexOnlyLock final : public InstanceLock {
 public:
  explicit MutexOnlyLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexOnlyLock() override { release(); }
  void release() override {
    closing();
    if (!released_.exchange(true)) CloseHandle(mutex_);
  }

 private:
  const HANDLE mutex_;
  std::atomic<bool> released_{false};
};

}  // namespace

namespace instance_lock_platform {

std::unique_ptr<InstanceLock> try_hold(const std::string& name, InstanceLock::OnKnock on_knock) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + widen(name)).c_str());
  if (!mutex) return std::make_unique<InstanceLock>();
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  const std::wstring pipe = pipe_name(name);
  const HANDLE first = pipe_instance(pipe);
  if (first == INVALID_HANDLE_VALUE) return std::make_unique<MutexOnlyLock>(mutex);
  return std::make_unique<PipeLock>(mutex, pipe, first, std::move(on_knock));
}

std::optional<char> knock(const std::string& name, std::chrono::milliseconds wait) {
  // Lets the holder bring its window to the front.
  AllowSetForegroundWindow(ASFW_ANY);
  const std::wstring pipe = pipe_name(name);
  const HANDLE knocker = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (knocker == INVALID_HANDLE_VALUE) {
    // Every instance busy with another knock, or the holder still opening
    // its pipe: the next try comes after a pause.
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe.c_str(), 100);
    return std::nullopt;
  }
  // The answer, or the holder's end of the pipe closing without one.
  std::optional<char> reply;
  const ULONGLONG give_up_at = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(knocker, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      char byte = 0;
      DWORD read = 0;
      if (ReadFile(knocker, &byte, 1, &read, nullptr) && read == 1) reply = byte;
      break;
    }
    if (GetTickCount64() >= give_up_at) break;
    Sleep(10);
  }
  CloseHandle(knocker);
  return reply;
}

}  // namespace instance_lock_platform

}  // namespace launcher
