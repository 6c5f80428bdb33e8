// The steps of the panel's closing, run one after the other whatever the one
// before did: a failure of one is one line on standard error, never the end
// of the closing. Called on the window loop's thread.
#ifndef LAUNCHER_HOST_CLOSING_STEPS_H_
#define LAUNCHER_HOST_CLOSING_STEPS_H_

#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace launcher {

using ClosingStep = std::pair<std::string_view, std::function<void()>>;

void run_closing_steps(std::initializer_list<ClosingStep> steps) noexcept;

}  // namespace launcher

#endif  // LAUNCHER_HOST_CLOSING_STEPS_H_
