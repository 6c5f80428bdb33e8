/*
 * Starts a child with posix_spawnp and keeps the parent's ends of its two pipes. start builds the
 * pipes and the spawn settings, then hands the pid and the pipe ends to a Native, through which
 * the other methods work. Exit tests and signals share wait_mutex, so a signal cannot race the
 * reaping; writes have their own mutex, so one blocked on a full pipe holds up neither.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "launcher/supervise/child_process.h"

namespace launcher {

namespace {

// Sole owner of a descriptor; -1 means none. Moving leaves the source at -1, so a descriptor is
// closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
  // write end would hide the end of the stream from its reader.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// The pointers borrow from `items`, which must stay alive and unchanged while they are used. The
// null at the end is the terminator the spawn call needs.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (const std::string& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

struct ChildProcess::Native {
  pid_t pid = -1;
  Fd input;
  Fd output;
  std::mutex input_mutex;
  std::mutex wait_mutex;
  bool reaped = false;  // guarded by wait_mutex

  // Reaps the child once; later calls only report that it has ended.
  bool reap(bool block) {
    std::lock_guard<std::mutex> lock(wait_mutex);
    if (reaped) return true;
    int status = 0;
    pid_t r;
    do {
      // With WNOHANG a child still running gives 0, which leaves `reaped` false.
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD means there is no such child left to wait for; it counts as ended, or running would
    // report true forever.
    if (r == pid || (r < 0 && errno == ECHILD)) reaped = true;
    return reaped;
  }

  // Signals only a child not yet reaped, so the pid cannot have been reused.
  void signal(int number) {
    // Held across the test and the kill, so no other thread can reap in between.
    std::lock_guard<std::mutex> lock(wait_mutex);
    if (!reaped) ::kill(pid, number);
  }
};

ChildProcess::Started ChildProcess::start(const LaunchSpec& spec) {
  Started started;
  Fd child_input, parent_input, parent_output, child_output;
  if (!make_pipe(child_input, parent_input) || !make_pipe(parent_output, child_output)) {
    started.error.message = std::strerror(errno);
    return started;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose close-on-exec, so they survive into the program while the original ends do
  // not.
  posix_spawn_file_actions_adddup2(&actions, child_input.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_output.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_output.get(), STDERR_FILENO);
  // Only the three standard streams reach the child: a descriptor created by
  // another thread without close-on-exec must not leak into it either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Applied in the child, so the panel's own folder does not change; an empty cwd inherits it.
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The panel ignores SIGPIPE; its children get the default back.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  // Without this flag the signal set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = c_strings(spec.argv);
  std::vector<char*> envp = c_strings(spec.env);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The error comes back as the return value, not in errno.
  if (rc != 0) {
    started.error.not_found = (rc == ENOENT);
    started.error.message = std::strerror(rc);
    return started;
  }

  auto native = std::make_unique<Native>();
  native->pid = pid;
  // Only the parent's ends are kept. The child's ends close when start returns; a write end left
  // open here would keep read_output from ever seeing the end.
  native->input = std::move(parent_input);
  native->output = std::move(parent_output);
  // The constructor is private, out of reach of make_shared.
  started.process.reset(new ChildProcess(std::move(native)));
  return started;
}

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// Closes the pipes but neither signals nor waits for the child. Defined here, where Native is
// complete.
ChildProcess::~ChildProcess() = default;

long ChildProcess::pid() const { return native_->pid; }

bool ChildProcess::running() { return !native_->reap(false); }

// Polls every 20 ms, testing the exit before the deadline: a zero timeout still tests once, and 50
// ms may return false only at about 60.
bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void ChildProcess::terminate() { native_->signal(SIGTERM); }

void ChildProcess::kill() { native_->signal(SIGKILL); }

std::optional<std::string> ChildProcess::write_input(std::string_view data) {
  // Held for the whole loop, so texts from two threads do not mix when a write is partial.
  std::lock_guard<std::mutex> lock(native_->input_mutex);
  while (!data.empty()) {
    ssize_t n = ::write(native_->input.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    // A pipe may accept only part: if 4096 of 5000 bytes went, the next round sends the other 904.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::size_t ChildProcess::read_output(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(native_->output.get(), buffer, size);
    // 0 means that every write end is closed, including copies the child passed on to its own
    // children.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

}  // namespace launcher
