// Viewers keep their ids and names while the index grows, up to tables large
// enough for large pages; names long and short, and names alike but for
// their case or length, stay apart.
#include "launcher/analytics/viewer_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace launcher::single_pass {
namespace {

TEST(ViewerIndex, KeepsEveryViewerApartAsItGrows) {
  // Past 65,536 viewers the slots take 4 MB and the viewers over 2 MB.
  constexpr std::uint32_t kViewers = 150000;
  const auto name_of = [](std::uint32_t i) {
    std::string name = "v" + std::to_string(i);
    if (i % 3 == 0) name += "-a-name-longer-than-a-slot-holds";
    if (i % 7 == 0) name[0] = 'V';
    return name;
  };
  ViewerIndex index;
  for (std::uint32_t i = 0; i < kViewers; ++i) ASSERT_EQ(index.id_of(name_of(i)), i);
  EXPECT_EQ(index.id_of(""), kViewers);
  ASSERT_EQ(index.size(), kViewers + 1);
  for (std::uint32_t i = 0; i < kViewers; ++i) {
    ASSERT_EQ(index.id_of(name_of(i)), i);
    ASSERT_EQ(index.name(i), name_of(i));
  }
  EXPECT_EQ(index.id_of(""), kViewers);
  EXPECT_EQ(index.size(), kViewers + 1);
  index[kViewers - 1].comments = 7;
  EXPECT_EQ(index.all().back().comments, 0);
  EXPECT_EQ(index.all()[kViewers - 1].comments, 7);
}

TEST(ViewerIndex, NamesAtTheEdgeOfTheInlineBytesStayApart) {
  // Short names are kept zero-padded: a name that ends in zero bytes must
  // not meet the shorter one, and the longest inline name not the shortest
  // long one.
  const std::string inline_name(ViewerName::kInline, 'n');
  const std::string names[] = {"",
                               std::string(1, '\0'),
                               "ab",
                               std::string("ab\0", 3),
                               std::string("ab\0\0", 4),
                               inline_name,
                               inline_name + "n",
                               inline_name.substr(1) + std::string(1, '\0'),
                               std::string(ViewerName::kInline + 1, '\0')};
  ViewerIndex index;
  for (std::uint32_t i = 0; i < std::size(names); ++i) ASSERT_EQ(index.id_of(names[i]), i);
  for (std::uint32_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(index.id_of(names[i]), i);
    EXPECT_EQ(index.name(i), names[i]);
    EXPECT_EQ(ViewerName(names[i]).view(), names[i]);
  }
}

TEST(ViewerIndex, NamesOfEveryLengthKeepTheirBytes) {
  // Every length a name is read in words for and past it; bytes of every
  // value, the last one changed alone.
  ViewerIndex index;
  std::vector<std::string> names;
  for (std::size_t size = 0; size <= ViewerName::kInline + 9; ++size) {
    std::string name;
    for (std::size_t i = 0; i < size; ++i) name += static_cast<char>(0x80 + 37 * i + size);
    names.push_back(name);
    if (size > 0) {
      name.back() = static_cast<char>(name.back() ^ 0x01);
      names.push_back(name);
    }
  }
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(ViewerName(names[i]).view(), names[i]) << i;
    ASSERT_EQ(index.id_of(names[i]), i) << i;
  }
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(index.id_of(names[i]), i) << i;
    EXPECT_EQ(ViewerName(names[i]).hash(), ViewerName(std::string(names[i])).hash()) << i;
  }
}

}  // namespace
}  // namespace launcher::single_pass
