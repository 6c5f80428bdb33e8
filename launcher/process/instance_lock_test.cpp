#include "launcher/process/instance_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "tests/support/test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A later start that tries often and gives up late: a test that fails does
// so within seconds.
constexpr KnockTimes kQuick{.answer_wait = 500ms, .retry_pause = 20ms, .give_up_after = 20s};

// A start in the folder on a thread of its own, for a test to watch it wait.
std::future<std::unique_ptr<InstanceLock>> start_later(const fs::path& folder,
                                                       InstanceLock::OnKnock on_knock,
                                                       KnockTimes times = kQuick) {
  return std::async(std::launch::async,
                    [=] { return InstanceLock::take(folder, on_knock, times); });
}

bool still_waiting(std::future<std::unique_ptr<InstanceLock>>& start) {
  return start.wait_for(300ms) == std::future_status::timeout;
}

TEST(InstanceLock, OneNamePerFolderHoweverItIsWritten) {
  const fs::path folder = test_support::fresh_test_folder("instance_name");
  EXPECT_EQ(instance_name(folder), instance_name(folder / ""));
  EXPECT_EQ(instance_name(folder), instance_name(folder / "sub" / ".."));
  EXPECT_NE(instance_name(folder), instance_name(folder / "other"));
#ifdef _WIN32
  EXPECT_EQ(instance_name("C:/Users/Zoe/Live"), instance_name("c:\\users\\zoe\\live"));
#else
  EXPECT_NE(instance_name("/home/zoe/Live"), instance_name("/home/zoe/live"));
#endif
  fs::remove_all(folder);
}

TEST(InstanceLock, AStartKnockingOnAShownPanelGivesWayAndTheFirstRaisesItsWindow) {
  const fs::path folder = test_support::fresh_test_folder("instance_lock");
  const fs::path other = test_support::fresh_test_folder("instance_lock_other");
  std::atomic<int> raised{0};
  const auto first = InstanceLock::take(folder, [&] {
    ++raised;
    return true;
  });
  ASSERT_NE(first, nullptr);
  const auto heard = [] {
    ADD_FAILURE() << "a later start hears nothing";
    return true;
  };
  EXPECT_EQ(InstanceLock::take(folder, heard, kQuick), nullptr);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(InstanceLock::take(folder, nullptr, kQuick), nullptr);
  EXPECT_EQ(raised, 2);
  EXPECT_NE(InstanceLock::take(other, nullptr, kQuick), nullptr) << "another folder runs beside it";
  fs::remove_all(folder);
  fs::remove_all(other);
}

// However the first panel closes, a start meanwhile waits for it and then
// becomes the panel: never a start that gives way to a panel that goes.
TEST(InstanceLock, AStartKnockingOnAClosingPanelBecomesThePanelOnceTheFirstGivesTheNameBack) {
  struct Case {
    const char* name;
    bool window_shown;  // what the first panel's look at its window finds
    std::function<void(std::unique_ptr<InstanceLock>&)> begin_closing;
    std::function<void(std::unique_ptr<InstanceLock>&)> give_back;
  };
  const auto mark_closing = [](std::unique_ptr<InstanceLock>& lock) { lock->closing(); };
  const auto nothing = [](std::unique_ptr<InstanceLock>&) {};
  const auto release = [](std::unique_ptr<InstanceLock>& lock) { lock->release(); };
  const auto end = [](std::unique_ptr<InstanceLock>& lock) { lock.reset(); };
  const Case kCases[] = {
      {"closing, then released", true, mark_closing, release},
      {"closing, then its process ends", true, mark_closing, end},
      {"window gone before the closing began, then released", false, nothing, release},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = test_support::fresh_test_folder("instance_lock");
    std::atomic<int> looks{0};
    auto first = InstanceLock::take(folder, [&] {
      ++looks;
      return c.window_shown;
    });
    ASSERT_NE(first, nullptr);
    c.begin_closing(first);

    std::atomic<int> raised{0};
    auto next = start_later(folder, [&] {
      ++raised;
      return true;
    });
    EXPECT_TRUE(still_waiting(next)) << "gave way to a closing panel";
    if (c.window_shown) {
      EXPECT_EQ(looks, 0) << "a closing panel has no window to look at";
    } else {
      EXPECT_GE(looks, 2) << "knocks again while it waits";
    }
    c.give_back(first);
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    const std::unique_ptr<InstanceLock> second = next.get();
    ASSERT_NE(second, nullptr) << "the start after the closing ended without a panel";
    const int looks_before = looks;

    // The folder's panel is now the second one: the knocks are its own.
    EXPECT_EQ(InstanceLock::take(folder, nullptr, kQuick), nullptr);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(looks, looks_before);
    first.reset();
    fs::remove_all(folder);
  }
}

// A holder that takes knocks and never answers (its window loop hangs).
TEST(InstanceLock, AHolderThatNeverAnswersIsWaitedForWhileItLivesAndGivenUpOnLate) {
  const fs::path folder = test_support::fresh_test_folder("instance_lock");
  std::mutex mutex;
  std::condition_variable changed;
  bool answer = false;
  std::atomic<int> knocks{0};
  auto first = InstanceLock::take(folder, [&] {
    ++knocks;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return answer; });
    return true;
  });
  ASSERT_NE(first, nullptr);
  const auto let_it_answer = [&] {
    {
      std::lock_guard lock(mutex);
      answer = true;
    }
    changed.notify_all();
  };

  // Within its cap, the start waits; past it, it gives way.
  const KnockTimes kShortCap{.answer_wait = 200ms, .retry_pause = 20ms, .give_up_after = 1s};
  auto given_up = start_later(folder, nullptr, kShortCap);
  ASSERT_EQ(given_up.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(given_up.get(), nullptr);
  EXPECT_EQ(knocks, 1) << "the holder's thread hangs in its first knock";

  // A holder that hangs, then ends: the waiting start becomes the panel.
  auto next = start_later(folder, nullptr);
  EXPECT_TRUE(still_waiting(next));
  first->release();
  let_it_answer();
  first.reset();
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_NE(next.get(), nullptr);
  fs::remove_all(folder);
}

// A panel whose window has closed while its process stays (for an overlay
// window) gives its place at once.
TEST(InstanceLock, AReleasedLockIsTakenByTheNextStartWhileItsProcessGoesOn) {
  const fs::path folder = test_support::fresh_test_folder("instance_lock");
  std::atomic<int> first_looks{0};
  const auto first = InstanceLock::take(folder, [&] {
    ++first_looks;
    return true;
  });
  ASSERT_NE(first, nullptr);
  first->release();
  first->release();

  std::atomic<int> raised{0};
  const auto second = InstanceLock::take(
      folder,
      [&] {
        ++raised;
        return true;
      },
      kQuick);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(InstanceLock::take(folder, nullptr, kQuick), nullptr);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(first_looks, 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace launcher
