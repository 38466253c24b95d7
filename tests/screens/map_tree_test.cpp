// The map update's tree walks on a real device root: what the copy leaves
// out or refuses, and what emptying the card must never reach.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "MapTree.h"
#include "tests/platform/temp_root.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MapTreeTest : public ::testing::Test {
 protected:
  MapTreeTest() { fs::create_directories(root.root() / "StorageCard/Navi"); }
  testing_support::TempRoot root;
};

// Links on the stick are left out whether they lead inside the device or
// off it; what they point to is neither copied nor touched.
TEST_F(MapTreeTest, CopyLeavesLinksOut) {
  root.Write("USB/Maps/a.qmv", "a");
  fs::create_directories(root.outside() / "secret");
  std::ofstream(root.outside() / "secret/key") << "k";
  fs::create_directory_symlink(root.outside() / "secret", root.root() / "USB/Maps/escape");
  fs::create_symlink(root.root() / "USB/Maps/a.qmv", root.root() / "USB/Maps/inside.qmv");
  MapUpdateProgress progress;
  EXPECT_TRUE(CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi", &progress));
  EXPECT_EQ(ReadAll(root.root() / "StorageCard/Navi/a.qmv"), "a");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.root() / "StorageCard/Navi/escape")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.root() / "StorageCard/Navi/inside.qmv")));
  EXPECT_EQ(progress.filesDone.load(), 1u);
  EXPECT_EQ(CountTree(u"\\USB\\Maps", 4096).files, 1u);
}

// Two files whose names differ only in letter case would become one file on
// the card: the second fails and is named, the first arrives intact.
TEST_F(MapTreeTest, NamesDifferingOnlyInCaseFailTheCopy) {
  root.Write("USB/Maps/Tile.qmv", "upper");
  root.Write("USB/Maps/tile.qmv", "lower");
  MapUpdateProgress progress;
  EXPECT_FALSE(CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi", &progress));
  EXPECT_EQ(progress.failedFiles.load(), 1u);
  EXPECT_EQ(progress.filesDone.load(), 1u);
  const std::u16string failed = progress.FirstFailure();
  EXPECT_TRUE(failed == u"\\USB\\Maps\\Tile.qmv" || failed == u"\\USB\\Maps\\tile.qmv");
  int onCard = 0;
  for (const auto& e : fs::directory_iterator(root.root() / "StorageCard/Navi")) {
    ++onCard;
    EXPECT_EQ(ReadAll(e.path()), e.path().filename() == "Tile.qmv" ? "upper" : "lower");
  }
  EXPECT_EQ(onCard, 1);
}

// Emptying the card removes read-only and hidden files and nested folders,
// deletes a link inside the device itself and never what it leads to; a link
// leading off the device is invisible to it and stays.
TEST_F(MapTreeTest, DeleteTreeEmptiesTheCardButNotWhatLinksReach) {
  root.Write("StorageCard/Navi/Deep/er/x.qmv", "x");
  root.Write("StorageCard/ro.qmv", "r");
  ::chmod((root.root() / "StorageCard/ro.qmv").c_str(), 0444);
  root.Write("StorageCard/.hidden", "h");
  fs::create_directories(root.outside() / "keep");
  std::ofstream(root.outside() / "keep/file") << "stays";
  fs::create_directory_symlink(root.outside() / "keep", root.root() / "StorageCard/out");
  root.Write("USB/Maps/m.qmv", "m");
  fs::create_directory_symlink(root.root() / "USB/Maps", root.root() / "StorageCard/stick");

  EXPECT_TRUE(DeleteTree(u"\\StorageCard"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root.root() / "StorageCard")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"out"});
  EXPECT_EQ(ReadAll(root.outside() / "keep/file"), "stays");
  EXPECT_EQ(ReadAll(root.root() / "USB/Maps/m.qmv"), "m");
}

}  // namespace
