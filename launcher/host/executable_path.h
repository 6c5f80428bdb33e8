// The running executable's own path. Its folder is the root of every file the
// panel reads, writes or starts, whatever the current folder is.
#ifndef LAUNCHER_HOST_EXECUTABLE_PATH_H_
#define LAUNCHER_HOST_EXECUTABLE_PATH_H_

#include <filesystem>

namespace launcher {

// Throws std::runtime_error when the executable's path cannot be read.
std::filesystem::path executable_path();

}  // namespace launcher

#endif  // LAUNCHER_HOST_EXECUTABLE_PATH_H_
