// The slot of a supervised child: the process last started, which status
// reads while an action may replace it. Thread-safe as SharedSlot is.
#ifndef LAUNCHER_SUPERVISE_PROCESS_SLOT_H_
#define LAUNCHER_SUPERVISE_PROCESS_SLOT_H_

#include <memory>

#include "launcher/process/child_process.h"
#include "launcher/supervise/shared_slot.h"

namespace launcher {

class ProcessSlot : public SharedSlot<ChildProcess> {
 public:
  using SharedSlot<ChildProcess>::operator=;

  // Whether the process last put here has not ended yet; never waits.
  bool running() const {
    const std::shared_ptr<ChildProcess> process = load();
    return process && process->running();
  }
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_PROCESS_SLOT_H_
