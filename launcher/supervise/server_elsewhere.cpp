/*
 * Looks for a server already running, first by its world's session lock, then by probing the port
 * that server.properties names. Reading the port never fails: whatever cannot be used gives the
 * default.
 */
#include "launcher/supervise/server_elsewhere.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/text/ascii.h"

namespace launcher {

namespace {

// The value of `key` in a properties text: the first line whose key it is,
// the key ending at "=", ":" or a blank, the value without its blanks.
std::string_view property(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = trim_blanks(text.substr(0, end));
    // A CR LF leaves an empty line between its two characters, skipped below.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    const std::size_t key_end = line.find_first_of("=: \t");
    if (line.substr(0, key_end) != key) continue;
    if (key_end == std::string_view::npos) return {};
    // Still starts at the separator: "server-port = 25570" gives "= 25570" here, then "25570" once
    // the sign and blanks are gone.
    std::string_view value = trim_blanks(line.substr(key_end));
    if (!value.empty() && (value.front() == '=' || value.front() == ':')) value.remove_prefix(1);
    return trim_blanks(value);
  }
  return {};
}

}  // namespace

int server_port(std::string_view properties) {
  const std::string_view value = property(properties, "server-port");
  int port = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  // The number must fill the whole value: "25570x" stops early, and a number too big for int sets
  // `error`.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || port < 1 ||
      port > 65535) {
    return DEFAULT_SERVER_PORT;
  }
  return port;
}

bool server_runs_elsewhere(const std::filesystem::path& server_folder,
                           const std::function<bool(int port)>& port_open) {
  // A held lock settles it, with no file read and no port probed.
  if (session_lock_held(server_folder / "world" / "session.lock")) return true;
  if (!port_open) return false;
  std::ifstream in(server_folder / "server.properties", std::ios::binary);
  // A missing file reads as empty text, so the default port is probed.
  const std::string properties((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  return port_open(server_port(properties));
}

}  // namespace launcher
