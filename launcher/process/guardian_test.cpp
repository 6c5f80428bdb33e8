/*
 * Checks the text form of orders, then runs real guardians over real children. The fixture starts
 * the children and keeps them in started_ for TearDown; a test gives orders through a Guardian,
 * closes the guardian's input with panel_dies to play the panel's death, and then looks at what
 * the children printed or how they ended.
 */
#include "launcher/process/guardian.h"

#include <gtest/gtest.h>

#include <csignal>

#include "launcher/process/guardian_orders.h"
#include "launcher/process/program_search.h"
#include "launcher/text/system_text.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/windows_fakes.h"
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GuardianOrders, HeadsReadBackAsWritten) {
  // The handle 1234567890123 does not fit in 32 bits, so a narrower type on either side would show
  // here.
  static const OrderHead kHeads[] = {
      {OrderKind::write, "server", 0, 5},
      {OrderKind::end, "bot", 1234567890123, 0},
      {OrderKind::stand_down, "panel", 0, 0},
  };
  for (const OrderHead& head : kHeads) {
    std::string line = order_head(head);
    ASSERT_EQ(line.back(), '\n') << line;
    line.pop_back();
    const std::optional<OrderHead> read = parse_order_head(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(read->kind, head.kind) << line;
    EXPECT_EQ(read->role, head.role) << line;
    EXPECT_EQ(read->handle, head.handle) << line;
    EXPECT_EQ(read->size, head.size) << line;
  }
}

TEST(GuardianOrders, LinesThatAreNoHeadAreRefused) {
  // In turn: nothing at all, a missing size, a field too many, an unknown kind, an empty role, a
  // handle that is no number, a negative size, a trailing space and a hexadecimal size.
  static const char* const kLines[] = {
      "",       "write server 0",   "write server 0 5 6", "kill server 0 5", "write  0 5",
      "write server x 5", "write server 0 -5", "write server 0 5 ", "write server 0 0x5",
  };
  for (const char* line : kLines) EXPECT_FALSE(parse_order_head(line)) << '"' << line << '"';
}

// Real guardians (the guardian mode alone, built beside the tests) over real
// children: a server that prints the first line it reads, a bot that runs
// until it is ended. The panel's death is the end of the guardian's input.
class GuardianTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    dir_ = test_support::fresh_test_folder("guardian");
    child_ = test_support::install_fake(dir_ / "bin", "child");
#else
    // Without this, writing to a child that has already ended could kill the test program instead
    // of returning an error.
    std::signal(SIGPIPE, SIG_IGN);
#endif
  }
  void TearDown() override {
    // Every child is killed before the first wait, so that they end side by side. The folder goes
    // last, because Windows does not delete a program file that still runs.
    for (auto& process : started_) process->kill();
    for (auto& process : started_) process->wait_for(5s);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static LaunchSpec guardian_command() {
    LaunchSpec spec;
    spec.argv = {path_utf8(own_folder() / "guardian_for_tests")};
    spec.env = current_environment();
    spec.pipe_output = false;
    // send_order passes descriptors with sendmsg on POSIX, which needs a socket as the guardian's
    // input; a pipe cannot carry them.
    spec.input_socket = true;
    return spec;
  }

  static fs::path own_folder() {
#ifdef _WIN32
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return fs::path(own).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
  }

  std::shared_ptr<ChildProcess> start_server() {
#ifdef _WIN32
    return start({path_utf8(child_), "readline"});
#else
    // The shell ends after one line, and "got:" repeats that line. The output therefore shows
    // which write came first, and a server still running has read no line yet.
    return start({"sh", "-c", "read line; echo \"got:$line\""});
#endif
  }

  std::shared_ptr<ChildProcess> start_bot() {
#ifdef _WIN32
    return start({path_utf8(child_), "sleep:60000"});
#else
    // Far longer than the 10 s that the tests wait, so a bot that ends within that time was ended
    // by an order.
    return start({"sleep", "60"});
#endif
  }

#ifndef _WIN32
  // A child that reads its input to the end and keeps nothing.
  std::shared_ptr<ChildProcess> start_sink() { return start({"sh", "-c", "cat > /dev/null"}); }
#endif

  // Blocks until the child's output ends. Call it only once the child has been sent its line, or
  // has been ended.
  static std::string read_all(ChildProcess& process) {
    std::string out;
    char buffer[256];
    while (std::size_t n = process.read_output(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
  }

  struct Children {
    std::shared_ptr<ChildProcess> server, bot;
  };
  // A server and a bot, each with the order the panel gives for it.
  Children guarded_children(Guardian& guardian) {
    Children children{start_server(), start_bot()};
    guardian.write_on_death("server", children.server, "stop\n");
    guardian.end_on_death("bot", children.bot);
    return children;
  }

  // What a killed panel leaves its guardian: the end of its input.
  static void panel_dies(Guardian& guardian) {
    // The pointer is held across the close, since the Guardian may start another process as soon
    // as this one ends, and process() would then name that one. Waiting for the end means the
    // orders have been carried out before the test looks at the children.
    const std::shared_ptr<ChildProcess> process = guardian.process();
    ASSERT_TRUE(process);
    process->close_input();
    EXPECT_TRUE(process->wait_for(10s)) << "the guardian outlived the panel";
  }

  fs::path dir_, child_;
  std::vector<std::shared_ptr<ChildProcess>> started_;

 private:
  std::shared_ptr<ChildProcess> start(std::vector<std::string> argv) {
    LaunchSpec spec;
    spec.argv = std::move(argv);
    spec.env = current_environment();
    spec.creation_flags = NO_WINDOW;
    // Kept here from the start, so that TearDown reaches the child even when a test stops at a
    // failed assertion.
    started_.push_back(ChildProcess::start(spec));
    return started_.back();
  }
};

TEST_F(GuardianTest, AtThePanelsDeathWritesTheFarewellAndEndsTheBot) {
  Guardian guardian(guardian_command());
  const auto [server, bot] = guarded_children(guardian);
  EXPECT_TRUE(server->running());
  EXPECT_TRUE(bot->running());

  panel_dies(guardian);
  EXPECT_EQ(read_all(*server), "got:stop\n");
  ASSERT_TRUE(bot->wait_for(10s)) << "the bot outlived the panel";
#ifdef _WIN32
  // The exit code that carry_out hands to TerminateProcess.
  EXPECT_EQ(bot->exit_code(), 1);
#else
  // SIGTERM is 15, so a bot ended by the guardian's signal reports 143; one that ran out its sleep
  // would report 0.
  EXPECT_EQ(bot->exit_code(), 128 + SIGTERM);
#endif
}

TEST_F(GuardianTest, StoodDownItEndsAndTouchesNothing) {
  Guardian guardian(guardian_command());
  const auto [server, bot] = guarded_children(guardian);
  // Taken before the stand-down, after which process() is empty and the exit status could no
  // longer be read.
  const std::shared_ptr<ChildProcess> process = guardian.process();
  ASSERT_TRUE(process);

  guardian.stand_down();
  EXPECT_FALSE(guardian.process());
  ASSERT_TRUE(process->wait_for(10s));
  EXPECT_EQ(process->exit_code(), 0);
  EXPECT_FALSE(bot->wait_for(500ms)) << "the bot was ended";
  // The server answers only the first line it reads, so "got:mine" proves that no farewell came
  // before it.
  EXPECT_EQ(server->write_input("mine\n"), std::nullopt);
  EXPECT_EQ(read_all(*server), "got:mine\n") << "the server got something before";

  // A later order starts a guardian again.
  const auto next = start_bot();
  guardian.end_on_death("bot", next);
  panel_dies(guardian);
  EXPECT_TRUE(next->wait_for(10s));
}

TEST_F(GuardianTest, AnOrderReplacesTheFormerOneOfItsRole) {
  Guardian guardian(guardian_command());
  const auto first = start_server();
  const auto second = start_server();
  guardian.write_on_death("server", first, "first\n");
  guardian.write_on_death("server", second, "stop\n");

  panel_dies(guardian);
  EXPECT_EQ(read_all(*second), "got:stop\n");
  // A server ends after one line. If "first\n" had been written to it, it would be ending, and the
  // answer below would not be "got:mine".
  EXPECT_TRUE(first->running()) << "the replaced order was carried out too";
  EXPECT_EQ(first->write_input("mine\n"), std::nullopt);
  EXPECT_EQ(read_all(*first), "got:mine\n");
}

TEST_F(GuardianTest, AGuardianKilledWhileThePanelRunsIsStartedAgainWithEveryOrder) {
  Guardian guardian(guardian_command());
  const auto [server, bot] = guarded_children(guardian);
  const std::shared_ptr<ChildProcess> killed = guardian.process();
  ASSERT_TRUE(killed);
  killed->kill();
  ASSERT_TRUE(test_support::eventually([&] {
    // process() is empty while the new guardian starts, so a mere difference from `killed` is not
    // enough. Once it shows the new one, every order has reached it and panel_dies may follow.
    const auto now = guardian.process();
    return now && now != killed;
  })) << "no new guardian";

  panel_dies(guardian);
  EXPECT_EQ(read_all(*server), "got:stop\n");
  EXPECT_TRUE(bot->wait_for(10s));
}

TEST_F(GuardianTest, AChildThatEndedBeforeThePanelIsLeftAlone) {
  Guardian guardian(guardian_command());
  const auto [server, bot] = guarded_children(guardian);
  EXPECT_EQ(server->write_input("bye\n"), std::nullopt);
  EXPECT_EQ(read_all(*server), "got:bye\n");
  ASSERT_TRUE(server->wait_for(10s));

  // The farewell now has no reader. That failed write must neither hold up the guardian's end nor
  // cost the bot its order.
  panel_dies(guardian);
  EXPECT_TRUE(bot->wait_for(10s));
}

#ifndef _WIN32
// A guardian restarted after a kill gets every order again, and sending them
// waits while the new guardian reads nothing: here until the test lets it,
// with more bytes of orders than its channel holds. Meanwhile the guardian
// answers at once and a new order is left to the thread at work.
TEST_F(GuardianTest, WhileANewGuardianWaitsForItsOrdersOtherCallersGoOn) {
  dir_ = test_support::fresh_test_folder("guardian");
  LaunchSpec gated = guardian_command();
  // Each start leaves a file named after its process number, then waits until "go" exists. exec
  // keeps the process and its input, so the real guardian reads the orders that queued up
  // meanwhile.
  gated.argv = {"sh", "-c",
                "echo > \"$1/started.$$\"; until [ -e \"$1/go\" ]; do sleep 0.05; done; "
                "exec \"$2\"",
                "sh", path_utf8(dir_), gated.argv[0]};
  const auto started = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      count += entry.path().filename().string().starts_with("started.");
    }
    return count;
  };
  // A throwaway pair, opened only to learn how many bytes a channel of this kind holds by default.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  int channel_bytes = 0;
  socklen_t size = sizeof channel_bytes;
  ASSERT_EQ(::getsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &channel_bytes, &size), 0);
  ::close(pair[0]);
  ::close(pair[1]);

  test_support::write_file(dir_ / "go", "");
  Guardian guardian(gated);
  const auto sink = start_sink();
  // Large enough to fill the channel with few orders, yet below the 64 KiB that receive_order
  // takes in one message.
  const std::string farewell(60000, 'x');
  // The division rounds down, and the 2 more carry the total past the channel's size. With 212992
  // bytes, 3 + 2 gives 5 orders, or 300000 bytes of farewells.
  for (int i = 0; i < channel_bytes / static_cast<int>(farewell.size()) + 2; ++i) {
    guardian.write_on_death("a" + std::to_string(i), sink, farewell);
  }
  const auto bot = start_bot();
  guardian.end_on_death("bot", bot);
  const std::shared_ptr<ChildProcess> first = guardian.process();
  ASSERT_TRUE(first);
  ASSERT_EQ(started(), 1);

  // The gate closes before the kill; the other way round, the new guardian could find it still
  // open and read its orders at once.
  fs::remove(dir_ / "go");
  first->kill();
  ASSERT_TRUE(test_support::eventually([&] { return started() == 2; })) << "no new guardian";
  EXPECT_EQ(guardian.process(), nullptr) << "a guardian shown before it had its orders";
  const auto late = start_bot();
  // This has to return while another thread is stuck sending, since the gate opens only
  // afterwards. It must also open within the 5 s that send_order waits for room.
  guardian.end_on_death("late", late);

  test_support::write_file(dir_ / "go", "");
  ASSERT_TRUE(test_support::eventually([&] { return guardian.process() != nullptr; }));
  panel_dies(guardian);
  EXPECT_TRUE(bot->wait_for(10s)) << "an order sent while the guardian read nothing was lost";
  EXPECT_TRUE(late->wait_for(10s)) << "an order given while the guardian started was lost";
}
#endif

}  // namespace
}  // namespace launcher
