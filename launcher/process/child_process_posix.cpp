#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "launcher/process/child_process.h"
#include "launcher/process/write_all_posix.h"
#include "launcher/text/mutex.h"

namespace launcher {

namespace {

// How long a write waits for a child that does not read its input.
constexpr int kInputWriteTimeoutMs = 5000;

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

void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

// A pair of connected local sockets that keep each write one message.
void make_socket_pair(Fd& child_end, Fd& panel_end) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error(std::strerror(errno));
  }
  child_end.reset(fds[0]);
  panel_end.reset(fds[1]);
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (const std::string& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Keeps every part of the file actions' and attributes' life in one place.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

struct ChildProcess::Native {
  // `input_end`: the panel's end of the child's standard input, when piped.
  explicit Native(Fd input_end = Fd()) : input(std::move(input_end)) {}

  pid_t pid = -1;
  Fd pidfd;  // -1 where the system has none
  // Serialises the writes to the child's input and its close: held for a
  // whole write, which waits up to 5 s for a child that does not read, so
  // that two writers' bytes never mix.
  Mutex input_mutex;
  Fd input GUARDED_BY(input_mutex);
  Fd output;
  Mutex wait_mutex;
  bool reaped GUARDED_BY(wait_mutex) = false;
  int status GUARDED_BY(wait_mutex) = 0;      // valid once reaped
  int end_signal GUARDED_BY(wait_mutex) = 0;  // the signal that ended it, if one did

  // Reaps the child once it has ended; later calls only report that it has.
  // Never waits for the end under the lock: the waits (follow, wait) happen
  // outside it.
  bool reap() EXCLUDES(wait_mutex) {
    MutexLock lock(wait_mutex);
    if (reaped) return true;
    int wait_status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &wait_status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
      end_signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
      reaped = true;
    } else if (r < 0 && errno == ECHILD) {
      status = -1;
      reaped = true;
    }
    return reaped;
  }

  // Signals only a child not yet reaped, so the pid cannot have been reused.
  void signal(int number) EXCLUDES(wait_mutex) {
    MutexLock lock(wait_mutex);
    if (!reaped) ::kill(pid, number);
  }

  // Right after the start: takes the child's pidfd before anything can reap
  // it, so it names this process only (through syscall: the C library's own
  // header lacks C linkage in some versions), and reaps the child as soon as
  // it ends, whether or not anyone still asks about it, so no ended child
  // stays a zombie. The wait leaves the child unreaped; the reap happens
  // under the lock that signals take.
  static void follow(const std::shared_ptr<Native>& native) {
    native->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, native->pid, 0)));
    try {
      std::thread([native] {
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(native->pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        native->reap();
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the first exit test after the end reaps it.
    }
  }
};


std::shared_ptr<ChildProcess> ChildProcess::start(const LaunchSpec& spec) {
  if (spec.argv.empty()) throw std::invalid_argument("empty command line");
  const std::string search_path = environment_value(spec.env, "PATH").value_or("/bin:/usr/bin");
  const std::optional<std::filesystem::path> program = find_program(spec.argv[0], search_path);
  if (!program) throw ProgramNotFound(spec.argv[0] + ": command not found");

  SpawnSetup setup;
  Fd child_input, input, child_output;
  if (spec.pipe_input) {
    if (spec.input_socket) {
      make_socket_pair(child_input, input);
    } else {
      make_pipe(child_input, input);
    }
    ::fcntl(input.get(), F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_adddup2(&setup.actions, child_input.get(), STDIN_FILENO);
  }
  auto native = std::make_shared<Native>(std::move(input));
  if (spec.pipe_output) {
    make_pipe(native->output, child_output);
    posix_spawn_file_actions_adddup2(&setup.actions, child_output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, child_output.get(), STDERR_FILENO);
  }
  // Only the three standard streams reach the child, even a descriptor that
  // another thread opened without close-on-exec (the service's sockets).
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd.c_str());

  // The panel ignores SIGPIPE; its children start with the default.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = spec.argv;
  argv[0] = program->string();
  std::vector<char*> argv_pointers = c_strings(argv);
  std::vector<char*> env_pointers = c_strings(spec.env);
  const int rc = ::posix_spawn(&native->pid, argv[0].c_str(), &setup.actions, &setup.attributes,
                               argv_pointers.data(), env_pointers.data());
  if (rc != 0) throw std::runtime_error(spec.argv[0] + ": " + std::strerror(rc));
  Native::follow(native);
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

std::shared_ptr<ChildProcess> ChildProcess::fork_running(int (*body)()) {
  Fd child_input, input;
  make_socket_pair(child_input, input);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::strerror(errno));
  if (pid == 0) {
    ::dup2(child_input.get(), STDIN_FILENO);
    ::close(child_input.get());
    ::close(input.get());
    ::_exit(body());
  }
  ::fcntl(input.get(), F_SETFL, O_NONBLOCK);
  auto native = std::make_shared<Native>(std::move(input));
  native->pid = pid;
  Native::follow(native);
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

ChildProcess::ChildProcess(std::shared_ptr<Native> native) : native_(std::move(native)) {}

ChildProcess::~ChildProcess() = default;

long ChildProcess::pid() const { return native_->pid; }

bool ChildProcess::running() { return !native_->reap(); }

std::optional<int> ChildProcess::exit_code() {
  if (!native_->reap()) return std::nullopt;
  MutexLock lock(native_->wait_mutex);
  return native_->status;
}

std::optional<int> ChildProcess::end_signal() {
  if (!native_->reap()) return std::nullopt;
  MutexLock lock(native_->wait_mutex);
  if (native_->end_signal == 0) return std::nullopt;
  return native_->end_signal;
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void ChildProcess::wait() {
  const int pidfd = native_->pidfd.get();
  if (pidfd < 0) {
    while (!wait_for(std::chrono::hours(1))) {
    }
    return;
  }
  // The descriptor turns readable when the process ends.
  pollfd entry{pidfd, POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
  native_->reap();
}

void ChildProcess::terminate() { native_->signal(SIGTERM); }

void ChildProcess::kill() { native_->signal(SIGKILL); }

std::optional<std::string> ChildProcess::write_input(std::string_view data) {
  MutexLock lock(native_->input_mutex);
  const int fd = native_->input.get();
  if (fd < 0) return std::string(std::strerror(EBADF));
  if (const int error = write_all(fd, data, kInputWriteTimeoutMs)) {
    return std::string(std::strerror(error));
  }
  return std::nullopt;
}

void ChildProcess::close_input() {
  MutexLock lock(native_->input_mutex);
  native_->input.reset();
}

// The input's number is read without input_mutex, which a write holds for
// up to seconds: only close_input changes it, and no caller closes an input
// while it passes that input's handles on.
ChildProcess::NativeHandles ChildProcess::native_handles() const NO_THREAD_SAFETY_ANALYSIS {
  return {native_->input.get(), native_->pidfd.get()};
}

bool ChildProcess::has_output() const { return native_->output.get() >= 0; }

std::size_t ChildProcess::read_output(char* buffer, std::size_t size) {
  const int fd = native_->output.get();
  if (fd < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

}  // namespace launcher
