#include "launcher/process/guardian.h"

#include <charconv>
#include <vector>

#include "launcher/process/guardian_orders.h"

namespace launcher {

namespace {

constexpr std::pair<OrderKind, std::string_view> kKindNames[] = {
    {OrderKind::write, "write"},
    {OrderKind::end, "end"},
    {OrderKind::stand_down, "stand-down"},
};

// A guardian that ends sooner than this after its start is started again
// only once this much time has passed, so one that cannot live costs little.
constexpr auto kRestartPause = std::chrono::seconds(1);

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string order_head(const OrderHead& head) {
  std::string_view kind;
  for (const auto& [each, name] : kKindNames) {
    if (each == head.kind) kind = name;
  }
  return std::string(kind) + " " + head.role + " " + std::to_string(head.handle) + " " +
         std::to_string(head.size) + "\n";
}

std::optional<OrderHead> parse_order_head(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const std::size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (words.size() != 4 || words[1].empty()) return std::nullopt;
  OrderHead head;
  bool known = false;
  for (const auto& [kind, name] : kKindNames) {
    if (name == words[0]) {
      head.kind = kind;
      known = true;
    }
  }
  head.role = std::string(words[1]);
  if (!known || !parse_number(words[2], head.handle) || !parse_number(words[3], head.size)) {
    return std::nullopt;
  }
  return head;
}

struct Guardian::Order {
  OrderKind kind;
  std::shared_ptr<ChildProcess> child;
  std::string farewell;
};

Guardian::Guardian(LaunchSpec command, std::shared_ptr<ChildProcess> first)
    : command_(std::move(command)) {
  if (!first) return;
  guardian_ = std::move(first);
  started_at_ = std::chrono::steady_clock::now();
  watcher_ = std::thread([this] { watch(); });
}

Guardian::~Guardian() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  stand_down();
  started_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void Guardian::write_on_death(std::string_view role, std::shared_ptr<ChildProcess> child,
                              std::string farewell) {
  give(role, Order{OrderKind::write, std::move(child), std::move(farewell)});
}

void Guardian::end_on_death(std::string_view role, std::shared_ptr<ChildProcess> child) {
  give(role, Order{OrderKind::end, std::move(child), {}});
}

void Guardian::give(std::string_view role, Order order) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_) return;
  const auto place = orders_.insert_or_assign(std::string(role), std::move(order)).first;
  // A guardian that cannot take the order has ended: its watcher starts the
  // next one, which gets every order.
  if (guardian_ && guardian_->running()) {
    send_order(*guardian_, place->second.kind, role, place->second.child.get(),
               place->second.farewell);
    return;
  }
  if (!guardian_) start_locked();
}

void Guardian::stand_down() {
  std::shared_ptr<ChildProcess> leaving;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    orders_.clear();
    leaving = std::exchange(guardian_, nullptr);
  }
  if (!leaving) return;
  // The guardian reads this before the end of its input, whenever the
  // panel's own end comes.
  send_order(*leaving, OrderKind::stand_down, "panel", nullptr, {});
  leaving->close_input();
}

std::shared_ptr<ChildProcess> Guardian::process() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return guardian_;
}

void Guardian::start_locked() {
  try {
    guardian_ = ChildProcess::start(command_);
  } catch (const std::exception&) {
    // None now: the next order tries again.
    guardian_ = nullptr;
    return;
  }
  started_at_ = std::chrono::steady_clock::now();
  for (const auto& [role, order] : orders_) {
    if (order.child->running()) {
      send_order(*guardian_, order.kind, role, order.child.get(), order.farewell);
    }
  }
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
  started_.notify_all();
}

// Starts a guardian again when one ends while the panel still runs.
void Guardian::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    started_.wait(lock, [this] { return closing_ || guardian_ != nullptr; });
    if (closing_) return;
    const std::shared_ptr<ChildProcess> watched = guardian_;
    const auto restart_after = started_at_ + kRestartPause;
    lock.unlock();
    watched->wait();
    lock.lock();
    if (started_.wait_until(lock, restart_after,
                            [&] { return closing_ || guardian_ != watched; })) {
      continue;
    }
    guardian_ = nullptr;
    if (!orders_.empty()) start_locked();
  }
}

int serve_as_guardian() {
  keep_out_of_panel_signals();
  std::map<std::string, ReceivedOrder, std::less<>> orders;
  while (std::optional<ReceivedOrder> order = receive_order()) {
    if (order->kind == OrderKind::stand_down) return 0;
    orders.insert_or_assign(order->role, std::move(*order));
  }
  for (const auto& [role, order] : orders) carry_out(order);
  return 0;
}

}  // namespace launcher
