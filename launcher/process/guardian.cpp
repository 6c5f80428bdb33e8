#include "launcher/process/guardian.h"

#include <algorithm>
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
  // What the guardian that pass_orders serves still needs of the order: it
  // is sent when given, and again, if its child still runs, to each guardian
  // started after.
  enum class Due { no, yes, if_child_runs };

  OrderKind kind;
  std::shared_ptr<ChildProcess> child;
  std::string farewell;
  Due due;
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
    MutexLock lock(mutex_);
    closing_ = true;
  }
  stand_down();
  changed_.notify_all();
  std::thread watcher;
  {
    MutexLock lock(mutex_);
    watcher = std::move(watcher_);
  }
  if (watcher.joinable()) watcher.join();
}

void Guardian::write_on_death(std::string_view role, std::shared_ptr<ChildProcess> child,
                              std::string farewell) {
  give(role, Order{OrderKind::write, std::move(child), std::move(farewell), Order::Due::yes});
}

void Guardian::end_on_death(std::string_view role, std::shared_ptr<ChildProcess> child) {
  give(role, Order{OrderKind::end, std::move(child), {}, Order::Due::yes});
}

void Guardian::give(std::string_view role, Order order) {
  {
    MutexLock lock(mutex_);
    if (closing_) return;
    orders_.insert_or_assign(std::string(role), std::move(order));
    // The thread at work passes it before it stops.
    if (busy_) return;
    busy_ = true;
  }
  pass_orders();
}

// Called with busy_ set: starts a guardian when none runs, passes each order
// that the guardian lacks, and clears busy_ once nothing is left to do, in
// the same step as that check, so no order given meanwhile is left behind.
// The lock is given up for each start and each send. A guardian started
// here is published only once it holds every order.
void Guardian::pass_orders() {
  std::shared_ptr<ChildProcess> starting;
  std::chrono::steady_clock::time_point starting_at{};
  try {
    for (;;) {
      std::shared_ptr<ChildProcess> to;
      std::string role;
      Order order{};
      {
        MutexLock lock(mutex_);
        if (!starting && !guardian_) {
          if (closing_ || orders_.empty()) {
            busy_ = false;
            changed_.notify_all();
            return;
          }
          // A new guardian gets every order whose child still runs; one
          // given during its start, as given.
          for (auto& [each, pending] : orders_) pending.due = Order::Due::if_child_runs;
        } else {
          to = starting ? starting : guardian_;
          const auto next = std::find_if(orders_.begin(), orders_.end(), [](const auto& each) {
            return each.second.due != Order::Due::no;
          });
          if (next == orders_.end()) {
            if (starting) {
              guardian_ = std::exchange(starting, nullptr);
              started_at_ = starting_at;
              if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
            }
            busy_ = false;
            changed_.notify_all();
            return;
          }
          role = next->first;
          order = next->second;
          next->second.due = Order::Due::no;
        }
      }
      if (!to) {
        try {
          starting = ChildProcess::start(command_);
        } catch (const std::exception&) {
          // None now: the next order tries again.
          MutexLock lock(mutex_);
          busy_ = false;
          changed_.notify_all();
          return;
        }
        starting_at = std::chrono::steady_clock::now();
        continue;
      }
      // A guardian that cannot take the order has ended: its watcher starts
      // the next one, which gets every order.
      if (to != starting && !to->running()) continue;
      if (order.due == Order::Due::if_child_runs && !order.child->running()) continue;
      send_order(*to, order.kind, role, order.child.get(), order.farewell);
    }
  } catch (...) {
    MutexLock lock(mutex_);
    if (starting && !guardian_) {
      guardian_ = std::move(starting);
      started_at_ = starting_at;
    }
    busy_ = false;
    changed_.notify_all();
    throw;
  }
}

void Guardian::stand_down() {
  std::shared_ptr<ChildProcess> leaving;
  {
    MutexLock lock(mutex_);
    // An order on its way would meet the close of the channel.
    while (busy_) lock.wait(changed_);
    orders_.clear();
    leaving = std::exchange(guardian_, nullptr);
  }
  changed_.notify_all();
  if (!leaving) return;
  // The guardian reads this before the end of its input, whenever the
  // panel's own end comes.
  send_order(*leaving, OrderKind::stand_down, "panel", nullptr, {});
  leaving->close_input();
}

std::shared_ptr<ChildProcess> Guardian::process() const {
  MutexLock lock(mutex_);
  return guardian_;
}

// Starts a guardian again when one ends while the panel still runs.
void Guardian::watch() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!closing_ && !guardian_) lock.wait(changed_);
    if (closing_) return;
    const std::shared_ptr<ChildProcess> watched = guardian_;
    const auto restart_after = started_at_ + kRestartPause;
    lock.unlock();
    watched->wait();
    lock.lock();
    while (!closing_ && guardian_ == watched && lock.wait_until(changed_, restart_after)) {
    }
    if (closing_ || guardian_ != watched) continue;
    guardian_ = nullptr;
    // A thread at work starts the next one itself.
    if (busy_ || orders_.empty()) continue;
    busy_ = true;
    lock.unlock();
    pass_orders();
    lock.lock();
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
