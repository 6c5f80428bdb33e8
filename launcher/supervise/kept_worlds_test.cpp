/*
 * Runs the keeping, listing, pruning and restoring of deleted worlds on real folders. A table
 * tests the name parser by itself; the other tests share a fixture that makes worlds, hands them
 * to keep with a chosen time, then compares the listing with what lies on disk. Set names follow
 * the local time zone, so the tests take them from the listing or compare them with one another,
 * and tell worlds apart by the text in their region file. The last test, left out on Windows, puts
 * links where worlds are expected.
 */
#include "launcher/supervise/kept_worlds.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// The suffix rows fix its lower bound and its form: "-2" and "-17" are read, while "-1", "-02" and
// a bare "-" are refused. A name must match from its first character to its last, which is what
// turns away "../" in front and "/x" behind an otherwise good name.
TEST(KeptSetName, OnlyTheSetsOwnNamesAreRead) {
  static const struct {
    const char* name;
    // When false, the mode and time of the row are fillers that are never compared.
    bool valid;
    LiveMode mode;
    const char* time;
  } kCases[] = {
      {"survie-2026-12-17_21-04-33", true, LiveMode::survie, "2026-12-17 21:04:33"},
      {"objectif-2026-01-02_03-04-05-2", true, LiveMode::objectif, "2026-01-02 03:04:05"},
      {"objectif-2026-01-02_03-04-05-17", true, LiveMode::objectif, "2026-01-02 03:04:05"},
      {"objectif-2026-01-02_03-04-05-1", false, LiveMode::objectif, ""},
      {"objectif-2026-01-02_03-04-05-02", false, LiveMode::objectif, ""},
      {"objectif-2026-01-02_03-04-05-", false, LiveMode::objectif, ""},
      {"survie-2026-12-17_21-04-3", false, LiveMode::objectif, ""},
      {"survie-2026-12-17 21-04-33", false, LiveMode::objectif, ""},
      {"Survie-2026-12-17_21-04-33", false, LiveMode::objectif, ""},
      {"../survie-2026-12-17_21-04-33", false, LiveMode::objectif, ""},
      {"survie-2026-12-17_21-04-33/../..", false, LiveMode::objectif, ""},
      {"survie-2026-12-17_21-04-33/x", false, LiveMode::objectif, ""},
      {"", false, LiveMode::objectif, ""},
  };
  for (const auto& c : kCases) {
    const std::optional<KeptSetName> parsed = parse_kept_set_name(c.name);
    // An assertion that ends the test: parsed is read below only when it holds a value.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->mode, c.mode) << c.name;
    EXPECT_EQ(parsed->time, c.time) << c.name;
  }
}

// One KeptWorlds serves a whole test, so the sizes it remembers carry over from one listing to the
// next, as they do in the panel.
class KeptWorldsTest : public testing::Test {
 protected:
  void SetUp() override {
    workdir_ = fresh_test_folder("kept_worlds");
    kept_ = std::make_unique<KeptWorlds>(workdir_);
  }
  void TearDown() override { fs::remove_all(workdir_); }

  // A world folder of `mode` with one file that tells it apart.
  void make_world(LiveMode mode, std::string_view name, std::string_view content) {
    // Worlds of "objectif" lie directly in the work folder and those of "survie" one level down,
    // so both modes can have a "world" at once.
    const fs::path folder =
        (mode == LiveMode::survie ? workdir_ / "survie" : workdir_) / std::string(name);
    fs::create_directories(folder / "region");
    write_file(folder / "region" / "r.0.0.mca", content);
  }

  // Keeps the order of list(), so index 0 is the newest set of that mode.
  std::vector<std::string> names(LiveMode mode) {
    std::vector<std::string> out;
    for (const KeptWorld& world : kept_->list()) {
      if (world.mode == mode) out.push_back(world.name);
    }
    return out;
  }

  // Seconds apart in local time, whatever the zone.
  static std::time_t at(int seconds) { return std::time_t{1'800'000'000} + seconds; }

  fs::path workdir_;
  std::unique_ptr<KeptWorlds> kept_;
};

// Five deletions with something to move, four of "survie" and one of "objectif", show that the
// limit of three counts each mode apart.
TEST_F(KeptWorldsTest, ADeletionIsMovedAsideAndTheLastThreeOfAModeStay) {
  make_world(LiveMode::objectif, "world", "objectif 0");
  make_world(LiveMode::survie, "world", "survie 0");
  make_world(LiveMode::survie, "world_the_end", "end 0");

  WorldDeletion result = kept_->keep(LiveMode::survie, at(0));
  EXPECT_FALSE(result.failed_name) << result.error;
  // Both folders go into one set: a deletion makes a set per call, not per world.
  EXPECT_EQ(result.deleted, (std::vector<std::string>{"world", "world_the_end"}));
  EXPECT_FALSE(fs::exists(workdir_ / "survie" / "world"));
  EXPECT_TRUE(fs::exists(workdir_ / "world")) << "the other mode's world stays";
  const std::vector<KeptWorld> listed = kept_->list();
  ASSERT_EQ(listed.size(), 1u);
  const fs::path set = workdir_ / "mondes_supprimes" / listed[0].name;
  EXPECT_EQ(read_file(set / "world" / "region" / "r.0.0.mca"), "survie 0");
  EXPECT_EQ(read_file(set / "world_the_end" / "region" / "r.0.0.mca"), "end 0");
  // "survie 0" has 8 bytes and "end 0" has 5; folders add nothing to the 13.
  EXPECT_EQ(listed[0].size, 13u);
  EXPECT_EQ(listed[0].mode, LiveMode::survie);

  // Nothing in place: nothing kept, no empty set.
  result = kept_->keep(LiveMode::survie, at(1));
  EXPECT_TRUE(result.deleted.empty());
  EXPECT_EQ(kept_->list().size(), 1u);

  // With the set of at(0), these make four for "survie": the third round must push out "survie 0"
  // and leave 1, 2 and 3.
  for (int n = 1; n <= 3; ++n) {
    make_world(LiveMode::survie, "world", "survie " + std::to_string(n));
    ASSERT_FALSE(kept_->keep(LiveMode::survie, at(10 * n)).failed_name);
  }
  // The "objectif" world has been in place since the start; this only gives it a new text.
  make_world(LiveMode::objectif, "world", "objectif 1");
  ASSERT_FALSE(kept_->keep(LiveMode::objectif, at(40)).failed_name);

  const std::vector<std::string> survie = names(LiveMode::survie);
  ASSERT_EQ(survie.size(), 3u) << "the oldest set went";
  for (int n = 0; n < 3; ++n) {
    // Index 0 must hold "survie 3", index 1 "survie 2" and index 2 "survie 1".
    EXPECT_EQ(read_file(workdir_ / "mondes_supprimes" / survie[n] / "world" / "region" / "r.0.0.mca"),
              "survie " + std::to_string(3 - n))
        << "newest first";
  }
  EXPECT_EQ(names(LiveMode::objectif).size(), 1u);
}

// The same time is given twice, so both sets want the same name.
TEST_F(KeptWorldsTest, TwoDeletionsInOneSecondGetTwoSets) {
  make_world(LiveMode::objectif, "world", "first");
  ASSERT_FALSE(kept_->keep(LiveMode::objectif, at(0)).failed_name);
  make_world(LiveMode::objectif, "world", "second");
  ASSERT_FALSE(kept_->keep(LiveMode::objectif, at(0)).failed_name);
  const std::vector<std::string> sets = names(LiveMode::objectif);
  ASSERT_EQ(sets.size(), 2u);
  // The times are equal here, so the listing has to place the suffixed set, made second, before
  // the plain one.
  EXPECT_EQ(sets[0], sets[1] + "-2");
  EXPECT_EQ(read_file(workdir_ / "mondes_supprimes" / sets[0] / "world" / "region" / "r.0.0.mca"),
            "second");
}

TEST_F(KeptWorldsTest, RestoreKeepsTheWorldInPlaceFirst) {
  make_world(LiveMode::survie, "world", "months of work");
  make_world(LiveMode::survie, "world_nether", "nether");
  ASSERT_FALSE(kept_->keep(LiveMode::survie, at(0)).failed_name);
  // Noted while it is the only set, as the restore below adds another.
  const std::string months = names(LiveMode::survie).at(0);
  make_world(LiveMode::survie, "world", "a fresh world");

  // Five seconds after the deletion, so the set made for the fresh world gets a name other than
  // that of the set being restored.
  const WorldRestore restored = kept_->restore(months, at(5));
  ASSERT_EQ(restored.outcome, WorldRestore::Outcome::restored) << restored.error;
  EXPECT_EQ(restored.mode, LiveMode::survie);
  EXPECT_EQ(read_file(workdir_ / "survie" / "world" / "region" / "r.0.0.mca"), "months of work");
  EXPECT_TRUE(fs::exists(workdir_ / "survie" / "world_nether"));
  const std::vector<std::string> sets = names(LiveMode::survie);
  // Two sets existed for a moment: the fresh world's was added, then the emptied one was removed.
  ASSERT_EQ(sets.size(), 1u) << "the restored set is gone, the fresh world kept";
  EXPECT_NE(sets[0], months);
  EXPECT_EQ(read_file(workdir_ / "mondes_supprimes" / sets[0] / "world" / "region" / "r.0.0.mca"),
            "a fresh world");

  // The first name is well formed but has no set; the other two do not parse. The caller gets the
  // same answer for both.
  for (const char* name : {"survie-2020-01-01_00-00-00", "../survie", "survie-x"}) {
    EXPECT_EQ(kept_->restore(name, at(6)).outcome, WorldRestore::Outcome::not_found) << name;
  }
}

#ifndef _WIN32
// A link in a world's place or in a set is neither moved nor followed: what
// it points to stays as it was, in both directions.
TEST_F(KeptWorldsTest, LinksAreNeverFollowed) {
  const fs::path outside = workdir_ / "outside";
  fs::create_directories(outside);
  write_file(outside / "precious", "keep me");

  fs::create_directory_symlink(outside, workdir_ / "world");
  const WorldDeletion refused = kept_->keep(LiveMode::objectif, at(0));
  EXPECT_EQ(refused.failed_name, std::optional<std::string>("world"));
  // is_symlink looks at the link itself, so this shows it was left in its place.
  EXPECT_TRUE(fs::is_symlink(workdir_ / "world"));
  // Removes the link and not its target, which clears the place for the restore below.
  fs::remove(workdir_ / "world");

  // Made by hand under a name that parses, so the failure can only come from the link inside and
  // not from the name.
  const fs::path set = workdir_ / "mondes_supprimes" / "objectif-2026-12-17_21-04-33";
  fs::create_directories(set);
  fs::create_directory_symlink(outside, set / "world");
  EXPECT_EQ(kept_->restore("objectif-2026-12-17_21-04-33", at(1)).outcome,
            WorldRestore::Outcome::failed);
  // exists follows links: had the link been moved here, it would lead to the outside folder and
  // this would be true.
  EXPECT_FALSE(fs::exists(workdir_ / "world"));
  EXPECT_EQ(read_file(outside / "precious"), "keep me");
}
#endif

}  // namespace
}  // namespace launcher
