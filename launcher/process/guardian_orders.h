// The orders that pass from the panel to its guardian, and the calls of each
// platform on both ends of their channel. Used by guardian*.cpp only.
#ifndef LAUNCHER_PROCESS_GUARDIAN_ORDERS_H_
#define LAUNCHER_PROCESS_GUARDIAN_ORDERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/process/child_process.h"

namespace launcher {

enum class OrderKind { write, end, stand_down };

// An order travels as a head line "<kind> <role> <handle> <size>\n" and then
// `size` bytes to write. `handle` is the child's handle as the guardian holds
// it where the panel places it there (Windows); 0 where the handle travels
// beside the message (POSIX).
struct OrderHead {
  OrderKind kind;
  std::string role;
  std::uint64_t handle = 0;
  std::size_t size = 0;
};

std::string order_head(const OrderHead& head);
// The head of a line without its line end; empty when it is not one.
std::optional<OrderHead> parse_order_head(std::string_view line);

// Panel's end: passes one order and the child's handle that it needs (its
// input for `write`, the process for `end`, none for `stand_down`); false
// when the guardian cannot take it.
bool send_order(ChildProcess& guardian, OrderKind kind, std::string_view role,
                const ChildProcess* child, std::string_view farewell);

// Guardian's end.

// A handle that the guardian holds, closed with it.
class HeldHandle {
 public:
  explicit HeldHandle(std::intptr_t value = -1) : value_(value) {}
  HeldHandle(HeldHandle&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
  HeldHandle& operator=(HeldHandle&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~HeldHandle();
  std::intptr_t get() const { return value_; }

 private:
  std::intptr_t value_;
};

struct ReceivedOrder {
  OrderKind kind;
  std::string role;
  HeldHandle handle;
  std::string farewell;
};

// Signals that a terminal sends the panel's whole group leave the guardian
// running: the channel alone tells it whether the panel lives.
void keep_out_of_panel_signals();
// The next order on standard input; empty at its end (or on a read failure).
std::optional<ReceivedOrder> receive_order();
void carry_out(const ReceivedOrder& order);

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_GUARDIAN_ORDERS_H_
