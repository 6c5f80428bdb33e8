/*
 * Tests the deletion of world folders on a real disk, above all that links never lead it outside
 * them. Every test starts with a folder "elsewhere" holding one file, the target the links point
 * to; if that file survives, no link was followed. Each test builds some entries under the root,
 * calls delete_world_folders once and checks both the reported result and what is left on disk.
 */
#include "launcher/supervise/world_folders.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#ifdef _WIN32
#include "tests/support/windows_fakes.h"
#endif

namespace launcher {
namespace {

namespace fs = std::filesystem;

class WorldFoldersTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::fresh_test_folder("worlds");
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "elsewhere" / "precious.dat") << "keep";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A link to a folder: a symbolic link on POSIX, a junction on Windows.
  // False where the system makes none (wine 8 answers ERROR_NOT_SUPPORTED, and
  // its directory symbolic links show no reparse point to the program).
  static bool link_folder(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    // The helper returns 0 on success; any other value lets the calling test skip itself.
    return test_support::make_junction(target, link) == 0;
#else
    fs::create_directory_symlink(target, link);
    return true;
#endif
  }
  static bool is_link(const fs::path& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first check a missing path would
    // pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return fs::is_symlink(path);
#endif
  }

  fs::path root_;
};

// world_nether is absent and is passed over without a failure. The file two levels down shows that
// full folders go too.
TEST_F(WorldFoldersTest, DeletesThoseThatExistInOrder) {
  fs::create_directories(root_ / "world" / "region");
  std::ofstream(root_ / "world" / "region" / "r.0.0.mca") << "x";
  fs::create_directories(root_ / "world_the_end");
  WorldDeletion result = delete_world_folders(root_);
  EXPECT_EQ(result.deleted, (std::vector<std::string>{"world", "world_the_end"}));
  EXPECT_FALSE(result.failed_name);
  EXPECT_FALSE(fs::exists(root_ / "world"));
  EXPECT_FALSE(fs::exists(root_ / "world_the_end"));
}

TEST_F(WorldFoldersTest, NothingThereDeletesNothing) {
  WorldDeletion result = delete_world_folders(root_);
  EXPECT_TRUE(result.deleted.empty());
  EXPECT_FALSE(result.failed_name);
}

// The link stands at the second of the three names. The folder before it is deleted and stays
// reported, the link ends the run, and the folder after it is left alone.
TEST_F(WorldFoldersTest, LinkInTheWorldsPlaceFailsAndIsNotFollowed) {
  fs::create_directories(root_ / "world");
  if (!link_folder(root_ / "elsewhere", root_ / "world_nether")) {
    GTEST_SKIP() << "this system makes no folder links";
  }
  fs::create_directories(root_ / "world_the_end");
  WorldDeletion result = delete_world_folders(root_);
  EXPECT_EQ(result.deleted, (std::vector<std::string>{"world"}));
  EXPECT_EQ(result.failed_name, "world_nether");
  EXPECT_FALSE(result.error.empty());
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "precious.dat"));
  EXPECT_TRUE(is_link(root_ / "world_nether"));
  EXPECT_TRUE(fs::exists(root_ / "world_the_end")) << "the remaining ones are not tried";
}

// A plain file under a world's name is reported as the failure and kept.
TEST_F(WorldFoldersTest, PlainFileInTheWorldsPlaceFails) {
  std::ofstream(root_ / "world") << "file";
  WorldDeletion result = delete_world_folders(root_);
  EXPECT_EQ(result.failed_name, "world");
  EXPECT_TRUE(fs::exists(root_ / "world"));
}

// Here the links lie inside a real world folder, so they must vanish with it, and the deletion
// counts as a success.
TEST_F(WorldFoldersTest, LinksInsideAWorldAreRemovedNotTheirTargets) {
  fs::create_directories(root_ / "world");
  if (!link_folder(root_ / "elsewhere", root_ / "world" / "dir_link")) {
    GTEST_SKIP() << "this system makes no folder links";
  }
#ifndef _WIN32
  fs::create_symlink(root_ / "elsewhere" / "precious.dat", root_ / "world" / "file_link");
#endif
  WorldDeletion result = delete_world_folders(root_);
  EXPECT_EQ(result.deleted, (std::vector<std::string>{"world"}));
  EXPECT_FALSE(fs::exists(root_ / "world"));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "precious.dat"));
}

}  // namespace
}  // namespace launcher
