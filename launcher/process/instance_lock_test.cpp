#include "launcher/process/instance_lock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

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

TEST(InstanceLock, ALaterStartInTheSameFolderKnocksAndGivesWay) {
  const fs::path folder = test_support::fresh_test_folder("instance_lock");
  const fs::path other = test_support::fresh_test_folder("instance_lock_other");
  std::atomic<int> knocks{0};
  const auto first = InstanceLock::take(folder, [&] { ++knocks; });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceLock::take(folder, [] { ADD_FAILURE() << "a later start hears nothing"; }),
            nullptr);
  EXPECT_TRUE(test_support::eventually([&] { return knocks == 1; }));
  EXPECT_EQ(InstanceLock::take(folder, nullptr), nullptr);
  EXPECT_TRUE(test_support::eventually([&] { return knocks == 2; }));
  EXPECT_NE(InstanceLock::take(other, nullptr), nullptr) << "another folder runs beside it";
  fs::remove_all(folder);
  fs::remove_all(other);
}

}  // namespace
}  // namespace launcher
