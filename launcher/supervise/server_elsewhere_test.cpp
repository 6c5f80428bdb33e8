/*
 * Tests the three questions that tell whether a server already runs: which port its properties
 * name, whether another holder locks its session.lock, and what server_runs_elsewhere makes of
 * both. LockHolder plays the running server, taking the lock in its constructor and giving it up
 * in its destructor, so a block scope sets how long that server lives. The port probe is handed in
 * as a function, so the tests record which ports are asked for and choose the answers themselves.
 */
#include "launcher/supervise/server_elsewhere.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "tests/support/test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// 25565 is the answer whenever the text gives no usable port. A bad value is dropped as a whole,
// not read up to its first bad character: "25608x" gives 25565, not 25608.
TEST(ServerElsewhere, PortOfTheProperties) {
  static const struct {
    const char* name;
    const char* properties;
    int port;
  } kCases[] = {
      {"absent", "motd=A server\n", 25565},
      {"empty file", "", 25565},
      {"set", "motd=x\nserver-port=25600\n", 25600},
      {"windows line ends", "motd=x\r\nserver-port=25601\r\nlevel-name=world\r\n", 25601},
      {"blanks and colon", "  server-port : 25602 \n", 25602},
      {"first of two", "server-port=25603\nserver-port=25604\n", 25603},
      {"commented out", "#server-port=25605\n! server-port=25606\n", 25565},
      {"a longer key", "server-port-v6=25607\n", 25565},
      {"empty value", "server-port=\n", 25565},
      {"not a number", "server-port=abc\n", 25565},
      {"out of range", "server-port=70000\n", 25565},
      {"zero", "server-port=0\n", 25565},
      {"trailing text", "server-port=25608x\n", 25565},
  };
  for (const auto& c : kCases) EXPECT_EQ(server_port(c.properties), c.port) << c.name;
}

// Holds the lock a running server holds on its session.lock until the
// returned function is called.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& file) {
#ifdef _WIN32
    // Sharing read and write lets session_lock_held open the file, so that it meets the lock
    // itself and not a sharing violation.
    handle_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at{};
    // The range starts at offset 0 and so covers the first byte, the one session_lock_held tries
    // to lock.
    locked_ = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                         MAXDWORD, MAXDWORD, &at);
#else
    // Another process: record locks of this one never stand in its own way.
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
      // The zeroed l_start and l_len make the lock run from the first byte to the end of the file,
      // however long it grows.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const bool ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
      const char said = ok ? 'y' : 'n';
      // The answer goes out only after the lock was tried, so the parent cannot go on too early.
      // The child then pauses, because a record lock ends with its process.
      if (::write(ready[1], &said, 1) != 1) _exit(1);
      ::pause();
      _exit(0);
    }
    char said = 'n';
    locked_ = child_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
#endif
  }
  ~LockHolder() {
#ifdef _WIN32
    CloseHandle(handle_);
#else
    // Waiting for the killed child makes sure its lock is gone once the destructor returns; the
    // test's last check relies on that.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
#endif
  }
  bool locked() const { return locked_; }

 private:
  bool locked_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  pid_t child_ = -1;
#endif
};

TEST(ServerElsewhere, SessionLockHeldOnlyWhileAnotherProcessLocksIt) {
  const fs::path root = fresh_test_folder("server_elsewhere");
  const fs::path lock = root / "world" / "session.lock";
  fs::create_directories(lock.parent_path());
  EXPECT_FALSE(session_lock_held(lock)) << "no file";
  write_file(lock, "\xE2\x98\x83");
  EXPECT_FALSE(session_lock_held(lock)) << "a file left by a server that ended";
  {
    LockHolder holder(lock);
    ASSERT_TRUE(holder.locked());
    EXPECT_TRUE(session_lock_held(lock));
    EXPECT_TRUE(session_lock_held(lock)) << "asking takes no lock of its own";
    // The probe denies that the port is in use, so only the lock can make this true.
    EXPECT_TRUE(server_runs_elsewhere(root, [](int) { return false; }));
  }
  EXPECT_FALSE(session_lock_held(lock)) << "the holder ended";
  fs::remove_all(root);
}

TEST(ServerElsewhere, PortOfTheServerFolderIsProbed) {
  const fs::path root = fresh_test_folder("server_elsewhere_port");
  std::vector<int> probed;
  const auto probe = [&](bool answer) {
    // The answer is captured by value because the outer call has ended by the time the probe runs.
    return [&probed, answer](int port) {
      probed.push_back(port);
      return answer;
    };
  };
  EXPECT_FALSE(server_runs_elsewhere(root, probe(false)));
  write_file(root / "server.properties", "server-port=25570\n");
  EXPECT_TRUE(server_runs_elsewhere(root, probe(true)));
  // The first call found no properties file and asked for 25565, the second read 25570 from it.
  EXPECT_EQ(probed, (std::vector<int>{25565, 25570}));
  EXPECT_FALSE(server_runs_elsewhere(root, nullptr)) << "without a probe, only the lock tells";
  fs::remove_all(root);
}

}  // namespace
}  // namespace launcher
