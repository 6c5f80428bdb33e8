// One panel per folder: the first start of the program in a folder holds a
// name made from that folder until it gives it back, at the latest when its
// process ends, however it ends. The name lives in the system, not on the
// disk. A later start in the same folder finds the name taken and knocks;
// the holder answers in one byte:
//
// - "shown": its panel window is shown or still to show, and it brings it to
//   the front. The later start gives way.
// - "closing": its panel window is closing or gone. The later start waits:
//   it tries the name again, a moment apart, until it holds it (the holder
//   has given it back or ended) or hears "shown" from a new holder.
//
// A knock that meets no answer (the holder ends, or does not answer in
// time) counts as "closing". Only a holder that neither answers nor ends
// for a long time makes a start give way unheard.
//
// Thread-safe; `on_knock` runs on a thread of the lock's own.
#ifndef LAUNCHER_PROCESS_INSTANCE_LOCK_H_
#define LAUNCHER_PROCESS_INSTANCE_LOCK_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace launcher {

// How long a later start waits, and how.
struct KnockTimes {
  // For the holder's answer to one knock.
  std::chrono::milliseconds answer_wait{3000};
  // Between two tries while the holder closes.
  std::chrono::milliseconds retry_pause{100};
  // In all: beyond the longest closing of a panel (its stop of the server
  // and the bot, and the guardian's stand-down, each bounded by a few
  // seconds), so only a holder that hangs is given up on.
  std::chrono::milliseconds give_up_after{60000};
};

// The holder's one-byte answers.
inline constexpr char kAnswerShown = 'S';
inline constexpr char kAnswerClosing = 'C';

class InstanceLock {
 public:
  // Whether the holder's panel window is shown or still to show, which it
  // then brings to the front; false when that window is closing or gone.
  using OnKnock = std::function<bool()>;

  // The lock of the first start in `folder`, which calls `on_knock` at each
  // later start until `closing`; empty for a later start that a shown panel
  // answered, or that gave up on a holder that hangs. Should the system
  // refuse the name for another reason, the start goes on as a first one,
  // with a lock that holds nothing.
  static std::unique_ptr<InstanceLock> take(const std::filesystem::path& folder, OnKnock on_knock,
                                            KnockTimes times = {});

  // A lock that holds nothing.
  InstanceLock() = default;
  // Gives the name back and ends the lock's thread (tests: the program keeps
  // its lock to its end).
  virtual ~InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The panel window closes: from now on each knock hears "closing".
  void closing() { closing_ = true; }

  // Gives the name back, with "closing" for the knocks that came before: a
  // later start takes the folder while this process may still run (for an
  // overlay window). Never waits for the lock's thread.
  virtual void release() { closing(); }

 protected:
  // The answer to one knock, on the lock's thread: "closing" once closing,
  // also when it began while the holder looked at its window.
  char answer(const OnKnock& on_knock) const;

 private:
  std::atomic<bool> closing_{false};
};

// The system name of a folder's lock: the same for the same folder however it
// is written, letter case included where the file system ignores it.
std::string instance_name(const std::filesystem::path& folder);

namespace instance_lock_platform {

// What one try at the name gives: the lock that holds it, or none when
// another process holds it.
std::unique_ptr<InstanceLock> try_hold(const std::string& name, InstanceLock::OnKnock on_knock);

// Knocks on the holder of the name: its answer, none when it gave none
// within `wait` (it ended, it is gone, it does not answer).
std::optional<char> knock(const std::string& name, std::chrono::milliseconds wait);

}  // namespace instance_lock_platform

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_INSTANCE_LOCK_H_
