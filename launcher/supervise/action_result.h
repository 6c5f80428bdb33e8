// The answer of every action the page can post: whether it did what was asked
// and, for most actions, a short text for the page's message line.
#ifndef LAUNCHER_SUPERVISE_ACTION_RESULT_H_
#define LAUNCHER_SUPERVISE_ACTION_RESULT_H_

#include <optional>
#include <ostream>
#include <string>

namespace launcher {

struct ActionResult {
  bool ok = false;
  std::optional<std::string> msg;

  static ActionResult success() { return {true, std::nullopt}; }
  static ActionResult success(std::string text) { return {true, std::move(text)}; }
  static ActionResult failure() { return {false, std::nullopt}; }
  static ActionResult failure(std::string text) { return {false, std::move(text)}; }

  bool operator==(const ActionResult&) const = default;

  friend std::ostream& operator<<(std::ostream& out, const ActionResult& result) {
    out << "{ok: " << (result.ok ? "true" : "false");
    if (result.msg) out << ", msg: \"" << *result.msg << '"';
    return out << '}';
  }
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_ACTION_RESULT_H_
