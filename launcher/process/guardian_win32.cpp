#include <windows.h>

#include "launcher/process/guardian_orders.h"

namespace launcher {

namespace {

// How long a farewell waits for a child that does not read its input.
constexpr DWORD kWriteTimeoutMs = 5000;
// The longest head line the panel writes.
constexpr std::size_t kHeadLimit = 256;

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool read_exactly(HANDLE from, char* data, DWORD size) {
  while (size > 0) {
    DWORD read = 0;
    if (!ReadFile(from, data, size, &read, nullptr) || read == 0) return false;
    data += read;
    size -= read;
  }
  return true;
}

}  // namespace

// The child's handle is placed in the guardian's own table, so that it stays
// valid there whatever the panel does with its own.
bool send_order(ChildProcess& guardian, OrderKind kind, std::string_view role,
                const ChildProcess* child, std::string_view farewell) {
  HANDLE placed = nullptr;
  const HANDLE target_process = handle_of(guardian.native_handles().process);
  if (child) {
    const ChildProcess::NativeHandles handles = child->native_handles();
    const std::intptr_t source = kind == OrderKind::write ? handles.input : handles.process;
    if (source == -1 ||
        !DuplicateHandle(GetCurrentProcess(), handle_of(source), target_process, &placed, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
      return false;
    }
  }
  const std::uint64_t value = reinterpret_cast<std::uintptr_t>(placed);
  std::string message = order_head({kind, std::string(role), value, farewell.size()});
  message += farewell;
  const std::optional<std::string> refused = guardian.write_input(message);
  if (!refused) return true;
  // Not taken: the copy would stay open in the guardian for nothing.
  if (placed) {
    DuplicateHandle(target_process, placed, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
  }
  return false;
}

HeldHandle::~HeldHandle() {
  if (value_ != -1 && value_ != 0) CloseHandle(handle_of(value_));
}

// A program without a console gets no console signals.
void keep_out_of_panel_signals() {}

std::optional<ReceivedOrder> receive_order() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    std::string line;
    char c = 0;
    while (read_exactly(input, &c, 1) && c != '\n') {
      if (line.size() < kHeadLimit) line += c;
    }
    if (c != '\n') return std::nullopt;
    const std::optional<OrderHead> head = parse_order_head(line);
    if (!head) continue;
    std::string farewell(head->size, '\0');
    if (!read_exactly(input, farewell.data(), static_cast<DWORD>(farewell.size()))) {
      return std::nullopt;
    }
    const auto value = static_cast<std::intptr_t>(head->handle);
    return ReceivedOrder{head->kind, head->role, HeldHandle(value == 0 ? -1 : value),
                         std::move(farewell)};
  }
}

void carry_out(const ReceivedOrder& order) {
  const HANDLE handle = handle_of(order.handle.get());
  if (order.handle.get() == -1) return;
  if (order.kind == OrderKind::end) {
    TerminateProcess(handle, 1);
    return;
  }
  // The panel's end of a child's input is opened for overlapped writes.
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!done) return;
  OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  const DWORD size = static_cast<DWORD>(order.farewell.size());
  if (WriteFile(handle, order.farewell.data(), size, nullptr, &overlapped) ||
      GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(done, kWriteTimeoutMs) != WAIT_OBJECT_0) {
      CancelIoEx(handle, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    }
  }
  CloseHandle(done);
}

}  // namespace launcher
