// Whether a game server already runs on the panel's world outside the panel
// (one an earlier panel left running, or one started by hand): its world's
// session lock held by another process, or its port taken on this machine.
//
// Safe from any thread; reads the disk and probes one port.
#ifndef LAUNCHER_SUPERVISE_SERVER_ELSEWHERE_H_
#define LAUNCHER_SUPERVISE_SERVER_ELSEWHERE_H_

#include <filesystem>
#include <functional>
#include <string_view>

namespace launcher {

inline constexpr int DEFAULT_SERVER_PORT = 25565;

// The "server-port" of a server.properties text; DEFAULT_SERVER_PORT when it
// is absent or not a port number.
int server_port(std::string_view properties);

// Whether a process holds the lock a running server keeps on its world's
// session.lock. A missing or unlocked file is not held.
bool session_lock_held(const std::filesystem::path& session_lock);

// Either sign, for the server whose folder is `server_folder` (its world is
// the folder "world" there); `port_open` probes a port of this machine.
bool server_runs_elsewhere(const std::filesystem::path& server_folder,
                           const std::function<bool(int port)>& port_open);

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_SERVER_ELSEWHERE_H_
