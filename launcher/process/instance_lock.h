// One panel per folder: the first start of the program in a folder holds a
// name made from that folder for as long as it runs. The name lives in the
// system, not on the disk, and goes with the process however it ends. A
// later start in the same folder finds the name taken and knocks: the first
// hears it (to bring its window to the front) and the later start gives way.
//
// Thread-safe; `on_knock` runs on a thread of the lock's own.
#ifndef LAUNCHER_PROCESS_INSTANCE_LOCK_H_
#define LAUNCHER_PROCESS_INSTANCE_LOCK_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace launcher {

class InstanceLock {
 public:
  // The lock of the first start in `folder`, which calls `on_knock` at each
  // later start; empty for a later start, which has knocked. Should the
  // system refuse the name for another reason, the start goes on as a first
  // one, with a lock that holds nothing.
  static std::unique_ptr<InstanceLock> take(const std::filesystem::path& folder,
                                            std::function<void()> on_knock);

  virtual ~InstanceLock() = default;
};

// The system name of a folder's lock: the same for the same folder however it
// is written, letter case included where the file system ignores it.
std::string instance_name(const std::filesystem::path& folder);

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_INSTANCE_LOCK_H_
