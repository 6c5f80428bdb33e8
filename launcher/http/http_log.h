// The one line that the control service writes to standard error for a
// request that gets no answer, with what the client sent made harmless for a
// terminal. Safe from any thread.
#ifndef LAUNCHER_HTTP_HTTP_LOG_H_
#define LAUNCHER_HTTP_HTTP_LOG_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher {

// Text for a log line: every byte outside printable ASCII as \xHH, a
// backslash doubled, and at most `limit` bytes of the text, "..." marking a
// cut.
std::string printable(std::string_view text, std::size_t limit = 200);

// "launcher: request not answered: {reason}\n" on standard error, the reason
// made printable. Never throws.
void report_unanswered(std::string_view reason) noexcept;

}  // namespace launcher

#endif  // LAUNCHER_HTTP_HTTP_LOG_H_
