// The map update's tree walks on a real device root: what the copy leaves
// out or refuses, what emptying the card must never reach, and the check of
// what the card holds after the copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildPath.h"
#include "MapTree.h"
#include "platform/os/text.h"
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
// off it; what they point to is neither copied nor touched. The count says
// the first of them cannot be copied.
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
  const TreeCount count = CountTree(u"\\USB\\Maps", 4096);
  EXPECT_EQ(count.files, 1u);
  EXPECT_FALSE(count.firstUncopyable.empty());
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

// The attacks of a prepared stick or card (possible on any volume that is not
// FAT): names that, joined onto their folder's path, would climb out of it.
// Neither the copy nor the emptying of the card reaches past its folder; the
// counts name what cannot be copied or deleted.
TEST_F(MapTreeTest, NamesThatLeaveTheirFolderReachNothing) {
  root.Write("NFlash/APP/Wnd.pack", "screens");
  root.Write("GPSdata/NaviPath.txt", "\\StorageCard\\Navi\\Navi.exe");
  root.Write("GPSdata/config.qmv", std::string(20, '\1'));
  // The stick: a map folder one level deeper than the card's, so that its
  // climbing names lead elsewhere on the two sides.
  root.Write("USB/Maps/Europe/tile.map", "tile");
  root.Write("USB/Maps/Europe/..\\..\\NFlash\\APP\\Wnd.pack", "");
  root.Write("USB/Maps/Europe/..\\..\\GPSdata\\NaviPath.txt", "");
  root.Write("USB/GPSdata/NaviPath.txt", "\\USB\\evil.exe");
  root.Write("StorageCard/..\\GPSdata\\config.qmv", "");
  root.Write("StorageCard/Navi/old.map", "old");

  const TreeCount source = CountTree(u"\\USB\\Maps\\Europe", 4096);
  EXPECT_EQ(source.files, 1u);
  EXPECT_EQ(platform::Utf16ToUtf8(source.firstUncopyable).find("\\USB\\Maps\\Europe\\..\\..\\"), 0u)
      << platform::Utf16ToUtf8(source.firstUncopyable);
  const TreeCount card = CountTree(u"\\StorageCard", 4096);
  EXPECT_EQ(card.firstUndeletable, u"\\StorageCard\\..\\GPSdata\\config.qmv");

  EXPECT_TRUE(DeleteTree(u"\\StorageCard"));
  MapUpdateProgress progress;
  fs::create_directories(root.root() / "StorageCard/Navi");
  EXPECT_TRUE(CopyTree(u"\\USB\\Maps\\Europe", u"\\StorageCard\\Navi", &progress));
  EXPECT_EQ(ReadAll(root.root() / "NFlash/APP/Wnd.pack"), "screens");
  EXPECT_EQ(ReadAll(root.root() / "GPSdata/NaviPath.txt"), "\\StorageCard\\Navi\\Navi.exe");
  EXPECT_EQ(ReadAll(root.root() / "GPSdata/config.qmv"), std::string(20, '\1'));
  EXPECT_EQ(ReadAll(root.root() / "StorageCard/Navi/tile.map"), "tile");
  EXPECT_EQ(progress.filesDone.load(), 1u);
}

// A named pipe on the stick: counted as something that cannot be copied,
// left out by the copy without ever being opened. A helper feeds the pipe
// after ten seconds so that a copy stuck on it fails instead of hanging.
TEST_F(MapTreeTest, PipesOnTheStickAreLeftOutWithoutWaiting) {
  root.Write("USB/Maps/a.map", "a");
  const fs::path pipe = root.root() / "USB/Maps/pipe.map";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_EQ(CountTree(u"\\USB\\Maps", 4096).firstUncopyable, u"\\USB\\Maps\\pipe.map");
  EXPECT_EQ(CountTree(u"\\USB\\Maps", 4096).files, 1u);

  std::atomic<bool> done{false};
  std::thread rescue([&] {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    ADD_FAILURE() << "the copy waited on the pipe";
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  MapUpdateProgress progress;
  std::vector<CopiedFile> copied;
  EXPECT_TRUE(CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi", &progress, &copied));
  done = true;
  rescue.join();
  EXPECT_EQ(progress.filesDone.load(), 1u);
  EXPECT_EQ(copied.size(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.root() / "StorageCard/Navi/pipe.map")));
}

// What the card holds after the copy is what gets checked: a file changed on
// the card behind the copy's back is found, copied again and checked again;
// one whose source went away meanwhile fails and is named.
TEST_F(MapTreeTest, TheCheckReadsWhatTheCardHolds) {
  root.Write("USB/Maps/a.map", std::string(300000, 'a'));
  root.Write("USB/Maps/Sub/b.map", "b");
  root.Write("USB/Maps/c.map", "c");
  std::vector<CopiedFile> copied;
  ASSERT_TRUE(CopyTree(u"\\USB\\Maps", u"\\StorageCard\\Navi", nullptr, &copied));
  ASSERT_EQ(copied.size(), 3u);

  MapUpdateProgress clean;
  EXPECT_TRUE(CheckCopiedFiles(copied, &clean));
  EXPECT_EQ(clean.filesChecked.load(), 3u);
  EXPECT_EQ(clean.bytesChecked.load(), 300002u);

  {
    std::fstream f(root.root() / "StorageCard/Navi/a.map", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(123456);
    f.put('!');
  }
  root.Write("StorageCard/Navi/Sub/b.map", "");
  MapUpdateProgress repaired;
  EXPECT_TRUE(CheckCopiedFiles(copied, &repaired));
  EXPECT_EQ(ReadAll(root.root() / "StorageCard/Navi/a.map"), std::string(300000, 'a'));
  EXPECT_EQ(ReadAll(root.root() / "StorageCard/Navi/Sub/b.map"), "b");
  EXPECT_EQ(repaired.filesChecked.load(), 3u);

  root.Write("StorageCard/Navi/c.map", "changed");
  fs::remove(root.root() / "USB/Maps/c.map");
  MapUpdateProgress lost;
  EXPECT_FALSE(CheckCopiedFiles(copied, &lost));
  EXPECT_EQ(lost.filesChecked.load(), 2u);
  EXPECT_EQ(lost.failedFiles.load(), 1u);
  EXPECT_EQ(lost.FirstFailure(), u"\\USB\\Maps\\c.map");
}

// Paths are made from listed names only when they stay in their folder.
TEST(ChildPathTest, JoinsOnlyNamesThatStayInTheirFolder) {
  struct Case {
    const char16_t* folder;
    const char16_t* name;
    const char16_t* path;  // nullptr: refused
  } cases[] = {
      {u"\\USB\\Maps", u"a.map", u"\\USB\\Maps\\a.map"},
      {u"\\USB\\Maps\\", u"a.map", u"\\USB\\Maps\\a.map"},
      {u"\\", u"USB", u"\\USB"},
      {u"\\USB\\Maps", u"..", nullptr},
      {u"\\USB\\Maps", u".", nullptr},
      {u"\\USB\\Maps", u"..\\..\\NFlash\\APP\\Wnd.pack", nullptr},
      {u"\\USB\\Maps", u"a/../../b", nullptr},
      {u"\\USB\\Maps", u"tab\tname", nullptr},
      {u"\\USB\\Maps", u"", nullptr},
      {u"\\..", u"a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    const auto path = ChildPath(c.folder, c.name);
    EXPECT_EQ(path.has_value(), c.path != nullptr);
    if (path && c.path) {
      EXPECT_EQ(*path, c.path);
    }
  }
  struct Below {
    const char16_t* path;
    const char16_t* folder;
    bool below;
  } below[] = {
      {u"\\StorageCard", u"\\StorageCard", true},  {u"\\storagecard\\Navi", u"\\StorageCard", true},
      {u"\\StorageCard2", u"\\StorageCard", false}, {u"\\StorageCard", u"\\", true},
      {u"\\", u"\\StorageCard", false},             {u"\\USB\\..\\StorageCard\\x", u"\\StorageCard\\", true},
  };
  for (const Below& b : below) EXPECT_EQ(IsSameOrBelow(b.path, b.folder), b.below) << platform::Utf16ToUtf8(b.path);
}

}  // namespace
