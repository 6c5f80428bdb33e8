// Names get dense ids in order of first appearance, the same id each time
// they come back, across the slots' growth, and give their name back whole.
#include "launcher/analytics/name_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace launcher {
namespace {

TEST(NameIds, TellsApartNamesThatDifferOnlyWhereAKeyIsPadded) {
  // Equal bytes up to the padding of the hash's words, and lengths around
  // the names hashed inline.
  const std::vector<std::string> names = {"",
                                          std::string(1, '\0'),
                                          std::string(2, '\0'),
                                          "a",
                                          std::string("a\0", 2),
                                          "ab",
                                          std::string(7, 'x'),
                                          std::string(8, 'x'),
                                          std::string(15, 'x'),
                                          std::string(16, 'x'),
                                          std::string(23, 'x'),
                                          std::string(24, 'x'),
                                          std::string(25, 'x'),
                                          std::string(300, 'x'),
                                          "\xc3\xa9l\xc3\xa9onore",
                                          "user_1",
                                          "user_10",
                                          "user_01"};
  NameIds ids;
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ids.id_of(names[i]), i) << i;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ids.id_of(names[i]), i) << i;
    EXPECT_EQ(ids.name(static_cast<std::uint32_t>(i)), names[i]) << i;
  }
  EXPECT_EQ(ids.size(), names.size());
}

TEST(NameIds, KeepsEveryIdAcrossGrowthAndReserveAgainstAMap) {
  NameIds ids;
  std::unordered_map<std::string, std::uint32_t> expected;
  // Names come back often, as viewers do, while the slots double many times.
  for (std::uint32_t i = 0; i < 200000; ++i) {
    // Room made partway, its slots made anew for the names already in.
    if (i == 1000) ids.reserve(50000);
    const std::string name = "user_" + std::to_string((i * 7919u) % 60000u);
    const auto [at, added] = expected.emplace(name, static_cast<std::uint32_t>(expected.size()));
    ASSERT_EQ(ids.id_of(name), at->second) << name << (added ? " (new)" : "");
  }
  ASSERT_EQ(ids.size(), expected.size());
  for (const auto& [name, id] : expected) EXPECT_EQ(ids.name(id), name);
}

}  // namespace
}  // namespace launcher
