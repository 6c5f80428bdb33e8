// How the child-process layer reads the result of a wait on a process
// handle. Pure; safe from any thread.
#ifndef LAUNCHER_PROCESS_WAIT_OUTCOME_WIN32_H_
#define LAUNCHER_PROCESS_WAIT_OUTCOME_WIN32_H_

namespace launcher {

enum class WaitOutcome { ended, not_ended };

// Only a signalled handle means the end: a time-out, an abandoned or failed
// wait leaves the process counted as running, so that a stop that waited in
// vain still ends in the kill.
WaitOutcome wait_outcome(unsigned long wait_result);

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_WAIT_OUTCOME_WIN32_H_
