#include <windows.h>

#include <thread>

#include "launcher/process/instance_lock.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace {

HANDLE pipe_instance(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                          PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 0, 64, 0, nullptr);
}

// A named mutex of the folder's name, which the system drops with the
// process however it ends, and a named pipe of that name where a later start
// knocks.
class PipeLock final : public InstanceLock {
 public:
  PipeLock(HANDLE mutex, std::wstring name, HANDLE first)
      : mutex_(mutex), name_(std::move(name)), waiting_(first) {}

  void listen_for_knocks(std::function<void()> on_knock) {
    // Lives as long as the program: the lock is never given back before.
    std::thread([name = name_, waiting = waiting_, on_knock = std::move(on_knock)]() mutable {
      for (;;) {
        // A knock that came and went before this call counts too.
        const bool connected = ConnectNamedPipe(waiting, nullptr) ||
                               GetLastError() == ERROR_PIPE_CONNECTED ||
                               GetLastError() == ERROR_NO_DATA;
        // The next instance opens before this one closes: a knock always
        // finds one.
        const HANDLE next = pipe_instance(name);
        CloseHandle(waiting);
        if (next == INVALID_HANDLE_VALUE) return;
        waiting = next;
        if (connected && on_knock) on_knock();
      }
    }).detach();
  }

 private:
  [[maybe_unused]] HANDLE mutex_;  // held, never closed: the program's end gives it back
  std::wstring name_;
  HANDLE waiting_;
};

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::take(const std::filesystem::path& folder,
                                                 std::function<void()> on_knock) {
  const std::wstring name = widen(instance_name(folder));
  const std::wstring pipe = L"\\\\.\\pipe\\" + name;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (!mutex) return std::make_unique<InstanceLock>();
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    const HANDLE first = pipe_instance(pipe);
    if (first == INVALID_HANDLE_VALUE) return std::make_unique<PipeLock>(mutex, pipe, nullptr);
    auto lock = std::make_unique<PipeLock>(mutex, pipe, first);
    lock->listen_for_knocks(std::move(on_knock));
    return lock;
  }
  CloseHandle(mutex);
  // Taken: let the first panel bring its window to the front, knock, and
  // give way. The first may still be opening its pipe.
  AllowSetForegroundWindow(ASFW_ANY);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const HANDLE knock = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (knock != INVALID_HANDLE_VALUE) {
      CloseHandle(knock);
      break;
    }
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe.c_str(), 100);
    } else {
      Sleep(100);
    }
  }
  return nullptr;
}

}  // namespace launcher
