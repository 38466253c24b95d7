// Device paths and files against a real temporary device root.
#include "platform/os/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/os_trace.h"
#include "platform/os/text.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using namespace platform;
using testing_support::TempRoot;

namespace {

// Tests the layer that maps backslash device paths onto a host folder, and the file, listing,
// copy, mapping, configuration and volume calls built on it. Each FilesTest owns a TempRoot whose
// folder the mapped paths resolve into; a test seeds that folder through root.Write or
// std::filesystem, calls the platform functions, and checks both their results and the code
// GetLastError reports. Most tests walk a table of cases under SCOPED_TRACE, so a failure names
// its path. Lookups answer from cached folder listings, so several tests change the host tree
// between calls and expect the next lookup, batch or turn to see the change; CachedListings runs
// that check once with kernel notices and once with folder times.
class FilesTest : public ::testing::Test {
 protected:
  TempRoot root;

  // Sources for the copies: "USB/big.bin" of `size` varied bytes (more than
  // one copy chunk) and an empty "USB/empty.bin"; the card's folder exists.
  void WriteCopySources(size_t size) {
    std::string big(size, '\0');
    // The pattern is deterministic, so the copy and check tests can compare the target byte for
    // byte against the source file they re-read from disk.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 977);
    root.Write("USB/big.bin", big);
    root.Write("USB/empty.bin", "");
    // The copy targets land in StorageCard, so its folder must exist beforehand; otherwise every
    // copy would fail for a missing path instead of testing the copy.
    fs::create_directories(root.root() / "StorageCard");
  }
};

struct MapCase {
  const char16_t* devicePath;
  MapMode mode;
  const char* expectRelative;  // nullptr: must fail
  // Checked only when expectRelative is nullptr; successful cases ignore it.
  uint32_t expectError;
};

TEST_F(FilesTest, MapsDevicePathsWithoutRegardToCase) {
  // Real spellings on disk differ in case from most lookups below, so each case shows which
  // on-disk name the mapping picked.
  root.Write("NFlash/APP/config.qmv", "x");
  root.Write("GPSdata/NaviPath.txt", "y");
  root.Write("Mixed/abc", "exact lower");
  root.Write("Mixed/ABC", "exact upper");

  // Paths may use either separator and may omit the leading one; "." and ".." are resolved before
  // matching. In name order "ABC" sorts before "abc", so "\\Mixed\\Abc" gets the upper-case entry.
  const MapCase cases[] = {
      {u"\\NFlash\\APP\\config.qmv", MapMode::kExisting, "NFlash/APP/config.qmv", 0},
      {u"\\nflash\\app\\CONFIG.QMV", MapMode::kExisting, "NFlash/APP/config.qmv", 0},
      {u"/nflash/app/config.qmv", MapMode::kExisting, "NFlash/APP/config.qmv", 0},
      {u"nflash\\app\\config.qmv", MapMode::kExisting, "NFlash/APP/config.qmv", 0},
      {u"\\GPSDATA\\.\\x\\..\\naviPATH.txt", MapMode::kExisting, "GPSdata/NaviPath.txt", 0},
      // An exact match wins over a case variant; without one the first in name order.
      {u"\\Mixed\\ABC", MapMode::kExisting, "Mixed/ABC", 0},
      {u"\\Mixed\\abc", MapMode::kExisting, "Mixed/abc", 0},
      {u"\\Mixed\\Abc", MapMode::kExisting, "Mixed/ABC", 0},
      {u"\\", MapMode::kExisting, "", 0},
      // A new last component keeps the caller's spelling; its folder is matched.
      {u"\\gpsdata\\New.TXT", MapMode::kCreate, "GPSdata/New.TXT", 0},
      {u"\\GPSdata\\missing.txt", MapMode::kExisting, nullptr, kErrorFileNotFound},
      {u"\\NoFolder\\new.txt", MapMode::kCreate, nullptr, kErrorPathNotFound},
      {u"\\NoFolder\\x\\y", MapMode::kExisting, nullptr, kErrorPathNotFound},
      {u"\\NFlash\\APP\\config.qmv\\inner", MapMode::kCreate, nullptr, kErrorPathNotFound},
      // Climbing above "\" is refused however it is spelled.
      {u"\\..\\outside", MapMode::kCreate, nullptr, kErrorBadPathname},
      {u"..", MapMode::kExisting, nullptr, kErrorBadPathname},
      {u"\\NFlash\\..\\..\\etc\\passwd", MapMode::kExisting, nullptr, kErrorBadPathname},
      {u"/GPSdata/../../x", MapMode::kCreate, nullptr, kErrorBadPathname},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.devicePath));
    // Cleared so a failing case can only pass on the code its own call sets, not on one left by
    // the previous case.
    SetLastError(0);
    auto host = MapDevicePath(c.devicePath, c.mode);
    if (c.expectRelative) {
      ASSERT_TRUE(host.has_value()) << "error " << GetLastError();
      // Mapped paths are compared against the canonical root, since the temporary folder may
      // itself be reached through a link and the mapping returns the resolved location.
      fs::path want = fs::canonical(root.root());
      // "\\" maps to the root itself; appending an empty relative path would add a trailing
      // separator and break the comparison.
      if (*c.expectRelative) want /= c.expectRelative;
      EXPECT_EQ(*host, want);
    } else {
      // The streamed message is only built when the expectation fails, that is when host holds a
      // value, so dereferencing it there is fine.
      EXPECT_FALSE(host.has_value()) << host->string();
      EXPECT_EQ(GetLastError(), c.expectError);
    }
  }
}

TEST_F(FilesTest, SymbolicLinksMayNotLeadOutsideTheRoot) {
  fs::create_directories(root.outside());
  std::ofstream(root.outside() / "secret.txt") << "host file";
  fs::create_directories(root.root() / "StorageCard/real");
  std::ofstream(root.root() / "StorageCard/real/inside.txt") << "inside";
  // An absolute link to the host folder outside the root; every path through it must be refused,
  // in any spelling.
  fs::create_directory_symlink(root.outside(), root.root() / "StorageCard/escape");
  fs::create_symlink(root.outside() / "secret.txt", root.root() / "StorageCard/secret.lnk");
  // A dangling relative link whose target lies outside the root; creating through it would make a
  // file outside.
  fs::create_symlink("../../outside/new.txt", root.root() / "StorageCard/dangling");
  // A relative link that stays inside the root; paths through it map and may create.
  fs::create_directory_symlink("real", root.root() / "StorageCard/alias");

  struct Case {
    const char16_t* path;
    MapMode mode;
    bool ok;
  } cases[] = {
      {u"\\StorageCard\\escape\\secret.txt", MapMode::kExisting, false},
      {u"\\StorageCard\\ESCAPE\\new.txt", MapMode::kCreate, false},
      {u"\\StorageCard\\escape", MapMode::kExisting, false},
      {u"\\StorageCard\\secret.lnk", MapMode::kExisting, false},
      {u"\\StorageCard\\dangling", MapMode::kCreate, false},
      {u"\\StorageCard\\alias\\inside.txt", MapMode::kExisting, true},
      {u"\\StorageCard\\Alias\\new.txt", MapMode::kCreate, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    SetLastError(0);
    auto host = MapDevicePath(c.path, c.mode);
    EXPECT_EQ(host.has_value(), c.ok);
    if (!c.ok) {
      // Escapes fail with the bad-pathname code rather than not-found, including the dangling
      // link, whose target does not exist.
      EXPECT_EQ(GetLastError(), kErrorBadPathname);
    }
  }

  // Through the file calls: nothing outside is read, written or created.
  File f = File::Open(u"\\StorageCard\\dangling", kWrite, Disposition::kCreateAlways);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(fs::exists(root.outside() / "new.txt"));
  EXPECT_FALSE(CopyFile(u"\\StorageCard\\real\\inside.txt", u"\\StorageCard\\escape\\copy.txt", false));
  EXPECT_FALSE(fs::exists(root.outside() / "copy.txt"));
  EXPECT_FALSE(DeleteFile(u"\\StorageCard\\escape\\secret.txt"));
  EXPECT_FALSE(CopyFile(u"\\StorageCard\\secret.lnk", u"\\StorageCard\\stolen.txt", false));
  EXPECT_TRUE(fs::exists(root.outside() / "secret.txt"));
  EXPECT_FALSE(root.Exists("StorageCard/stolen.txt"));

  FindFile find;
  FindData d;
  std::vector<std::u16string> names;
  std::vector<uint32_t> attributes;
  // First and Next fill d with one entry per call; the loop stops when either returns false.
  for (bool more = find.First(u"\\StorageCard\\*", &d); more; more = find.Next(&d)) {
    names.push_back(d.name);
    attributes.push_back(d.attributes);
  }
  // The escaping links and the dangling one are left out of the listing; only the inside link and
  // the real folder remain, in name order.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"alias", u"real"}));
  // A link that stays inside is listed as a link, so tree walks need not follow it.
  EXPECT_EQ(attributes, (std::vector<uint32_t>{kAttrDirectory | kAttrReparsePoint, kAttrDirectory}));
  EXPECT_EQ(GetFileAttributes(u"\\StorageCard\\alias"), kAttrDirectory | kAttrReparsePoint);
}

struct OpenCase {
  const char* name;
  Disposition disposition;
  bool existsBefore;
  bool expectOpen;
  uint32_t expectError;
  // -1 means the file does not exist after the open; see the error_code check below.
  int64_t expectSize;  // after opening
};

TEST_F(FilesTest, DispositionsCreateTruncateOrRefuse) {
  const OpenCase cases[] = {
      {"create new, absent", Disposition::kCreateNew, false, true, kErrorSuccess, 0},
      {"create new, present", Disposition::kCreateNew, true, false, kErrorFileExists, 5},
      {"create always, absent", Disposition::kCreateAlways, false, true, kErrorSuccess, 0},
      {"create always, present", Disposition::kCreateAlways, true, true, kErrorAlreadyExists, 0},
      {"open existing, absent", Disposition::kOpenExisting, false, false, kErrorFileNotFound, -1},
      {"open existing, present", Disposition::kOpenExisting, true, true, kErrorSuccess, 5},
      {"open always, absent", Disposition::kOpenAlways, false, true, kErrorSuccess, 0},
      {"open always, present", Disposition::kOpenAlways, true, true, kErrorAlreadyExists, 5},
      {"truncate existing, absent", Disposition::kTruncateExisting, false, false, kErrorFileNotFound, -1},
      {"truncate existing, present", Disposition::kTruncateExisting, true, true, kErrorSuccess, 0},
  };
  fs::create_directories(root.root() / "GPSdata");
  // The creating ones also with the file written after its folder was listed
  // and before the change is taken in (one batch of lookups), so the listing
  // says absent.
  for (bool behindTheListing : {false, true}) {
    for (const auto& c : cases) {
      if (behindTheListing && (c.disposition == Disposition::kOpenExisting ||
                               c.disposition == Disposition::kTruncateExisting))
        continue;
      SCOPED_TRACE(std::string(c.name) + (behindTheListing ? ", behind the listing" : ""));
      // Each case starts with the file absent; fs::remove returns false without throwing when
      // nothing is there.
      fs::remove(root.root() / "GPSdata/f.bin");
      std::optional<FileLookupBatch> batch;
      if (behindTheListing) {
        // Within the batch the lookup lists GPSdata while f.bin is still absent, so the cached
        // listing says absent when the file is then written behind it.
        batch.emplace();
        MapDevicePath(u"\\gpsdata\\f.bin", MapMode::kCreate);
      }
      if (c.existsBefore) root.Write("GPSdata/f.bin", "12345");
      File f = File::Open(u"\\gpsdata\\f.bin", kReadWrite, c.disposition);
      // Ends the batch right after the open, so checks and the next case run outside it; resetting
      // an empty optional does nothing.
      batch.reset();
      EXPECT_EQ(f.IsOpen(), c.expectOpen);
      // The same table holds for both passes, so the codes for an existing file, such as
      // kErrorAlreadyExists, must come from the disk even when the listing said absent.
      EXPECT_EQ(GetLastError(), c.expectError);
      f.Close();
      std::error_code ec;
      auto size = fs::file_size(root.root() / "GPSdata/f.bin", ec);
      // A failed size lookup stands for a missing file and is compared as -1.
      EXPECT_EQ(ec ? -1 : static_cast<int64_t>(size), c.expectSize);
    }
  }
}

TEST_F(FilesTest, ReadWriteSeekAndCut) {
  fs::create_directories(root.root() / "GPSdata");
  File f = File::Open(u"\\GPSdata\\data.bin", kReadWrite, Disposition::kCreateNew);
  ASSERT_TRUE(f.IsOpen());
  uint32_t n = 0;
  ASSERT_TRUE(f.Write("0123456789", 10, &n));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(f.Size(), 10);
  // Seek returns the new position: 10 bytes less 4 from the end gives 6, and the read then gets
  // "6789".
  EXPECT_EQ(f.Seek(-4, SeekFrom::kEnd), 6);
  char buf[16] = {};
  ASSERT_TRUE(f.Read(buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "6789");
  // At the end a read succeeds with nothing, as on the device.
  ASSERT_TRUE(f.Read(buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.Seek(2, SeekFrom::kBegin), 2);
  ASSERT_TRUE(f.Write("ab", 2, &n));
  // Writing "ab" at 2 leaves the position at 4; one more step gives 5, where SetEndOfFile cuts
  // "01ab456789" to "01ab4".
  EXPECT_EQ(f.Seek(1, SeekFrom::kCurrent), 5);
  ASSERT_TRUE(f.SetEndOfFile());
  EXPECT_EQ(f.Size(), 5);
  File moved = std::move(f);
  // Moving leaves the source handle closed, so only the moved-to File owns the open file and
  // closes it.
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_EQ(root.Read("GPSdata/data.bin"), "01ab4");
  EXPECT_FALSE(moved.Read(buf, 1, &n));
  // A read on a closed handle fails with the invalid-handle code rather than reading nothing.
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);

  // A folder is not a file.
  EXPECT_FALSE(File::Open(u"\\GPSdata", kRead, Disposition::kOpenExisting).IsOpen());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(FilesTest, ReadOnlyFilesAndFoldersRefuseChanges) {
  root.Write("NFlash/APP/ORGconfig.qmv", "factory");
  const std::u16string file = u"\\NFlash\\APP\\ORGconfig.qmv";
  ASSERT_TRUE(SetFileAttributes(file, kAttrReadOnly));
  EXPECT_EQ(GetFileAttributes(file), static_cast<uint32_t>(kAttrReadOnly));

  EXPECT_TRUE(File::Open(file, kRead, Disposition::kOpenExisting).IsOpen());
  // Every write access is refused on a read-only file, whether it opens, recreates or truncates,
  // with the access-denied code.
  for (auto d : {Disposition::kOpenExisting, Disposition::kCreateAlways, Disposition::kTruncateExisting}) {
    EXPECT_FALSE(File::Open(file, kWrite, d).IsOpen());
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  root.Write("NFlash/APP/other", "new");
  EXPECT_FALSE(CopyFile(u"\\NFlash\\APP\\other", file, false));
  // The refused copy must not have touched the read-only target.
  EXPECT_EQ(root.Read("NFlash/APP/ORGconfig.qmv"), "factory");

  // Clearing the attribute back to normal makes the file deletable again.
  ASSERT_TRUE(SetFileAttributes(file, kAttrNormal));
  EXPECT_EQ(GetFileAttributes(file), static_cast<uint32_t>(kAttrNormal));
  EXPECT_TRUE(DeleteFile(file));

  // A folder without write permission stands for a write-protected volume.
  fs::permissions(root.root() / "NFlash/APP", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(File::Open(u"\\NFlash\\APP\\new.txt", kWrite, Disposition::kCreateAlways).IsOpen());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(root.Exists("NFlash/APP/new.txt"));
}

TEST_F(FilesTest, CopyDeleteAndFolders) {
  root.Write("NFlash/APP/config.qmv", std::string(20, '\x05'));
  fs::create_directories(root.root() / "GPSdata");
  // The source is named in another case than on disk; the last argument true refuses to overwrite
  // an existing target.
  EXPECT_TRUE(CopyFile(u"\\nflash\\app\\config.qmv", u"\\GPSdata\\config.qmv", true));
  EXPECT_EQ(root.Read("GPSdata/config.qmv"), std::string(20, '\x05'));
  // The target differs from the existing copy only in case, so it names the same file and the
  // refusing copy fails with file-exists.
  EXPECT_FALSE(CopyFile(u"\\NFlash\\APP\\config.qmv", u"\\GPSdata\\CONFIG.qmv", true));
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  // The old content is longer than the 20 new bytes, so the check after the overwriting copy shows
  // the target is cut down, not merely written over from the start.
  root.Write("GPSdata/config.qmv", "longer old content that must go");
  EXPECT_TRUE(CopyFile(u"\\NFlash\\APP\\config.qmv", u"\\GPSdata\\CONFIG.qmv", false));
  EXPECT_EQ(root.Read("GPSdata/config.qmv"), std::string(20, '\x05'));
  EXPECT_FALSE(CopyFile(u"\\NFlash\\APP\\none", u"\\GPSdata\\x", false));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  EXPECT_TRUE(DeleteFile(u"\\GPSDATA\\Config.QMV"));
  EXPECT_FALSE(root.Exists("GPSdata/config.qmv"));
  EXPECT_FALSE(DeleteFile(u"\\GPSdata\\config.qmv"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  EXPECT_TRUE(CreateDirectory(u"\\StorageCard"));
  // Creating a folder whose name differs only in case from an existing one fails with
  // already-exists.
  EXPECT_FALSE(CreateDirectory(u"\\storagecard"));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // CreateDirectory makes one level only; a missing parent fails with path-not-found.
  EXPECT_FALSE(CreateDirectory(u"\\A\\B"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_TRUE(IsDirectory(u"\\STORAGECARD"));
  // DeleteFile refuses a folder; RemoveDirectory is the call for that.
  EXPECT_FALSE(DeleteFile(u"\\StorageCard"));
  root.Write("StorageCard/Navi/x", "");
  EXPECT_TRUE(MoveFile(u"\\storagecard\\navi\\X", u"\\StorageCard\\y"));
  EXPECT_TRUE(root.Exists("StorageCard/y"));
  EXPECT_FALSE(RemoveDirectory(u"\\StorageCard"));
  EXPECT_EQ(GetLastError(), kErrorDirNotEmpty);
  EXPECT_TRUE(RemoveDirectory(u"\\StorageCard\\Navi"));
  // The root itself can never be removed.
  EXPECT_FALSE(RemoveDirectory(u"\\"));
}

// Lookups answer from cached folder listings: every kind of change made
// after a folder was listed must show in the next lookup, whoever made it.
// Run with the kernel's change notices and, as where there are none, with
// each folder checked by its time.
class CachedListings : public FilesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // With false the cache is told, through the environment variable, to run without change
    // notices; SetDeviceRoot must follow the variable so the fresh cache starts in that mode.
    if (!GetParam()) {
      ::setenv("KELO_NO_FILE_WATCH", "1", 1);
      ASSERT_TRUE(SetDeviceRoot(root.root()));  // starts the cache afresh
    }
  }
  // Unsets the variable and restarts the cache so later tests run with notices again.
  void TearDown() override {
    ::unsetenv("KELO_NO_FILE_WATCH");
    SetDeviceRoot(root.root());
  }
};
// Names the two runs Notices and Times after the parameter.
INSTANTIATE_TEST_SUITE_P(Watch, CachedListings, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Notices" : "Times"; });

TEST_P(CachedListings, FollowEveryChange) {
  root.Write("NFlash/APP/Wnd.pack", "pack");
  root.Write("SD/Navi/Maps/a.map", "a");
  const fs::path real = fs::canonical(root.root());
  // Maps an existing path and returns it relative to the canonical root, or "-" when the lookup
  // fails.
  auto mapped = [&](std::u16string_view path) -> std::string {
    auto host = MapDevicePath(path, MapMode::kExisting);
    return host ? host->lexically_relative(real).string() : "-";
  };
  struct Step {
    const char* change;
    std::function<void()> apply;
    const char16_t* path;
    const char* want;  // relative host path, "-" for none
  } steps[] = {
      {"listed once", [] {}, u"\\nflash\\app\\wnd.pack", "NFlash/APP/Wnd.pack"},
      {"an exact-case twin appears", [&] { root.Write("NFlash/APP/wnd.pack", "twin"); }, u"\\nflash\\app\\wnd.pack",
       "NFlash/APP/wnd.pack"},
      {"the twin goes", [&] { fs::remove(root.root() / "NFlash/APP/wnd.pack"); }, u"\\nflash\\app\\wnd.pack",
       "NFlash/APP/Wnd.pack"},
      {"renamed in case only", [&] { fs::rename(root.root() / "NFlash/APP/Wnd.pack", root.root() / "NFlash/APP/WND.PACK"); },
       u"\\NFlash\\APP\\Wnd.pack", "NFlash/APP/WND.PACK"},
      {"a new file", [&] { root.Write("NFlash/APP/res.pack", ""); }, u"\\NFLASH\\APP\\RES.PACK", "NFlash/APP/res.pack"},
      {"replaced by a folder", [&] {
         // The file gives way to a folder spelt differently in case; the lookup through it must
         // find the folder and go below it.
         fs::remove(root.root() / "NFlash/APP/res.pack");
         fs::create_directories(root.root() / "NFlash/APP/Res.pack/bitmap");
       },
       u"\\NFlash\\APP\\res.pack\\BITMAP", "NFlash/APP/Res.pack/bitmap"},
      // Notices are applied to the listing one by one: the last state counts.
      {"the first of two case twins goes", [&] {
         root.Write("NFlash/APP/Twin.txt", "1");
         root.Write("NFlash/APP/twin.txt", "2");
         // This lookup lists APP while both twins exist; removing Twin.txt afterwards must leave
         // twin.txt as the answer for "TWIN.TXT".
         MapDevicePath(u"\\NFlash\\APP\\TWIN.TXT", MapMode::kExisting);
         fs::remove(root.root() / "NFlash/APP/Twin.txt");
       },
       u"\\NFlash\\APP\\TWIN.TXT", "NFlash/APP/twin.txt"},
      {"a name made, removed and made again as a folder", [&] {
         root.Write("NFlash/APP/Again", "file");
         fs::remove(root.root() / "NFlash/APP/Again");
         // Three changes to one name before the next lookup; only the final state, a folder with a
         // child, may count.
         fs::create_directories(root.root() / "NFlash/APP/Again/inner");
       },
       u"\\nflash\\app\\again\\INNER", "NFlash/APP/Again/inner"},
      {"a name moved in from outside", [&] {
         root.Write("SD/moved.txt", "m");
         // A rename from another folder appears in APP like a new file.
         fs::rename(root.root() / "SD/moved.txt", root.root() / "NFlash/APP/Moved.txt");
       },
       u"\\nflash\\app\\MOVED.TXT", "NFlash/APP/Moved.txt"},
      {"and moved out again", [&] { fs::rename(root.root() / "NFlash/APP/Moved.txt", root.root() / "SD/moved.txt"); },
       u"\\nflash\\app\\moved.txt", "-"},
      {"a folder deep down is seen", [] {}, u"\\sd\\navi\\maps\\A.MAP", "SD/Navi/Maps/a.map"},
      // The whole tree moves away and another takes its name: nothing cached
      // below the old name may answer for the new one.
      {"a tree moved away, another in its place", [&] {
         // The old folder keeps its contents under the new name, and a lower-case "navi" takes its
         // place; its child "maps" is new too.
         fs::rename(root.root() / "SD/Navi", root.root() / "SD/Old");
         root.Write("SD/navi/maps/b.map", "b");
       },
       u"\\SD\\Navi\\Maps\\A.map", "-"},
      {"the new tree", [] {}, u"\\SD\\Navi\\Maps\\B.map", "SD/navi/maps/b.map"},
      {"the moved tree under its new name", [] {}, u"\\sd\\old\\MAPS\\a.map", "SD/Old/Maps/a.map"},
      {"a folder removed", [&] { fs::remove_all(root.root() / "SD/Old"); }, u"\\sd\\old\\maps\\a.map", "-"},
      // Listed and changed within the tick its time was set in, so the time
      // stays (forced here by setting it back; the clock is coarse).
      {"a change that keeps the folder's time", [&] {
         const fs::path app = root.root() / "NFlash/APP";
         // One hour ahead is a time no write in this step produces by itself, so pinning it before
         // the listing and again after the write leaves the folder's time unchanged across the
         // change.
         const auto tick = fs::file_time_type::clock::now() + std::chrono::hours(1);
         fs::last_write_time(app, tick);
         // Lists APP under the pinned time, before Late.txt exists.
         MapDevicePath(u"\\NFlash\\APP\\res.pack", MapMode::kExisting);
         root.Write("NFlash/APP/Late.txt", "late");
         fs::last_write_time(app, tick);
       },
       u"\\nflash\\app\\late.txt", "NFlash/APP/Late.txt"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.change);
    s.apply();
    EXPECT_EQ(mapped(s.path), s.want);
    // GetPathKind must agree with the mapping: some kind exactly when the path maps.
    EXPECT_EQ(GetPathKind(s.path) != PathKind::kNone, std::string(s.want) != "-");
  }
}

TEST_F(FilesTest, ChangeGenerationMovesWithChangesInResolvedFolders) {
  root.Write("NFlash/APP/Wnd.pack", "one");
  root.Write("Other/x", "x");
  FileIdentity before;
  ASSERT_TRUE(GetFileIdentity(u"\\nflash\\app\\wnd.pack", &before));
  const uint64_t g0 = FileChangeGeneration();
  // Reading the generation twice without any change gives the same value.
  EXPECT_EQ(FileChangeGeneration(), g0) << "nothing changed";
  EXPECT_EQ(GetPathKind(u"\\NFlash\\APP\\Wnd.pack"), PathKind::kFile);
  EXPECT_EQ(FileChangeGeneration(), g0) << "lookups change nothing";

  // Other was never looked up, so a change there does not move the generation.
  root.Write("Other/x", "not watched: never resolved");
  EXPECT_EQ(FileChangeGeneration(), g0);

  // Rewriting a file in a folder that a lookup resolved moves the generation, and the file's
  // identity changes although its name and inode stay.
  root.Write("NFlash/APP/Wnd.pack", "two, rewritten in place");
  const uint64_t g1 = FileChangeGeneration();
  EXPECT_NE(g1, g0);
  FileIdentity after;
  ASSERT_TRUE(GetFileIdentity(u"\\NFlash\\APP\\WND.PACK", &after));
  EXPECT_NE(after, before);

  root.Write("NFlash/APP/new.tmp", "three");
  // Replacing by rename gives a new inode under the same name; the generation moves again.
  fs::rename(root.root() / "NFlash/APP/new.tmp", root.root() / "NFlash/APP/Wnd.pack");
  EXPECT_NE(FileChangeGeneration(), g1);
  FileIdentity replaced;
  ASSERT_TRUE(GetFileIdentity(u"\\NFlash\\APP\\Wnd.pack", &replaced));
  EXPECT_NE(replaced.inode, after.inode);

  // One batch takes in the notices once, and sees later changes once it ends.
  {
    FileLookupBatch batch;
    const uint64_t g = FileChangeGeneration();
    root.Write("NFlash/APP/Wnd.pack", "four");
    // Inside a batch the generation stays at the value taken when the batch took in the notices,
    // even after a change.
    EXPECT_EQ(FileChangeGeneration(), g);
  }
  // Once the batch ends the write of "four" shows; the value also differs from g1 because of the
  // rename above.
  EXPECT_NE(FileChangeGeneration(), g1);
}

// The engine reads its files inside turn batches: a thread that runs a message
// loop takes in the notices once per turn of it, a thread without one once
// per batch, as before.
TEST_F(FilesTest, TurnBatchesTakeInTheNoticesOncePerTurn) {
  root.Write("NFlash/APP/Wnd.pack", "one");
  // A lookup first, so the folder is resolved and its changes move the generation.
  ASSERT_EQ(GetPathKind(u"\\NFlash\\APP\\Wnd.pack"), PathKind::kFile);  // the folder is watched
  auto generation = [] {
    // Each call opens and ends its own turn batch and reads the generation inside it.
    FileTurnBatch batch;
    return FileChangeGeneration();
  };
  std::thread([&] {  // no loop
    const uint64_t g = generation();
    root.Write("NFlash/APP/Wnd.pack", "two");
    // Without a loop every batch takes in the notices anew, so the second batch sees the write.
    EXPECT_NE(generation(), g);
  }).join();
  std::thread([&] {  // a loop: the change shows from the next turn on
    // Marks this thread as running a loop; batches within one turn share what the first one took
    // in.
    NextFileLookupTurn();
    const uint64_t g = generation();
    root.Write("NFlash/APP/Wnd.pack", "three");
    // Still the same turn, so the new batch does not see the write of "three".
    EXPECT_EQ(generation(), g);
    NextFileLookupTurn();
    EXPECT_NE(generation(), g);
  }).join();
}

TEST_F(FilesTest, MappedFilesShowTheirBytesAndOutliveTheHandle) {
  root.Write("NFlash/APP/Wnd.pack", "0123456789");
  FileMapping m;
  {
    File f = File::Open(u"\\nflash\\app\\wnd.pack", kRead, Disposition::kOpenExisting);
    ASSERT_TRUE(f.IsOpen());
    // The mapping is made while f is open; f closes at the end of the scope and the mapping must
    // stay usable.
    m = FileMapping::Map(f, 10);
  }
  ASSERT_TRUE(m.IsMapped());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data()), m.Size()), "0123456789");
  // Replaced by rename: the mapping keeps the old bytes.
  root.Write("NFlash/APP/new", "abc");
  // The rename replaces the directory entry, not the mapped file, so the mapping still shows its
  // old bytes.
  fs::rename(root.root() / "NFlash/APP/new", root.root() / "NFlash/APP/Wnd.pack");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data()), 4), "0123");
  File empty = File::Open(u"\\NFlash\\APP\\Wnd.pack", kRead, Disposition::kOpenExisting);
  // Mapping zero bytes of an open file counts as mapped with size 0 rather than as a failure.
  FileMapping none = FileMapping::Map(empty, 0);
  EXPECT_TRUE(none.IsMapped());
  EXPECT_EQ(none.Size(), 0u);
  // A default File is not open, so mapping it fails.
  EXPECT_FALSE(FileMapping::Map(File(), 4).IsMapped());
}

TEST(Wildcards, MatchLikeTheDevice) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    // Matching ignores case, also beyond ASCII as with "Ä" and "ä"; "?" needs exactly one
    // character, and "*.*" also matches a name without a dot.
    bool match;
  } cases[] = {
      {u"*.exe", u"Navi.EXE", true},      {u"*.exe", u"Navi.exe.bak", false},
      {u"*.*", u"README", true},          {u"*", u"a.b.c", true},
      {u"n?vi.*", u"NAVI.exe", true},     {u"n?vi.*", u"nvi.exe", false},
      {u"*map*", u"qmv.map", true},       {u"a*b*c", u"aXbYbZc", true},
      {u"a*b*c", u"aXbYcZ", false},       {u"", u"", true},
      {u"?", u"", false},                 {u"Ä*", u"äpfel", true},
      // A trailing ".*" may also match the end of a name.
      {u"navi.exe*.*", u"Navi.exe", true}, {u"n?vi.*", u"navi", true},
      {u"navi.exe*.*", u"navi.exe.bak", true}, {u"navi.exe*.*", u"navi.ex", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match)
        << Utf16ToUtf8(c.pattern) << " vs " << Utf16ToUtf8(c.name);
}

TEST_F(FilesTest, FindListsMatchingEntriesInNameOrder) {
  root.Write("StorageCard/Navi.exe", "12345");
  root.Write("StorageCard/b.EXE", "");
  root.Write("StorageCard/readme.txt", "");
  root.Write("StorageCard/Sub/x.exe", "");
  // device.ini and the .kelo folder at the root belong to the simulator and must not show in
  // listings.
  root.Write("device.ini", "# config\n");
  fs::create_directories(root.root() / ".kelo");

  struct Case {
    const char16_t* pattern;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"\\storagecard\\*.exe", {u"b.EXE", u"Navi.exe"}},
      {u"/StorageCard/*", {u"b.EXE", u"Navi.exe", u"readme.txt", u"Sub"}},
      {u"\\StorageCard\\*.lnk", {}},
      {u"\\*", {u"StorageCard"}},  // the simulator's own files are hidden
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.pattern));
    FindFile find;
    FindData d;
    std::vector<std::u16string> names;
    for (bool more = find.First(c.pattern, &d); more; more = find.Next(&d)) {
      names.push_back(d.name);
      if (d.name == u"Navi.exe") {
        EXPECT_EQ(d.size, 5u);
      }
      if (d.name == u"Sub") {
        EXPECT_TRUE(d.attributes & kAttrDirectory);
      }
    }
    EXPECT_EQ(names, c.names);
    // A listing with entries must leave error 18 from the Next call that ended it; an empty one
    // fails First with file-not-found.
    EXPECT_EQ(GetLastError(), c.names.empty() ? uint32_t{kErrorFileNotFound} : uint32_t{18});
  }
  FindFile find;
  FindData d;
  // A pattern in a missing folder fails with path-not-found rather than file-not-found.
  EXPECT_FALSE(find.First(u"\\NoSuchFolder\\*.exe", &d));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

// A chunked copy hands over exactly the bytes it wrote, and a cancel leaves no
// partial file behind.
TEST_F(FilesTest, ChunkedCopySeesEveryByteAndCancelRemovesThePart) {
  // 700 KB plus 13 bytes, that is 716813 bytes, is more than two 256 KB chunks of 262144 bytes.
  WriteCopySources(700 * 1024 + 13);

  for (const char* name : {"big.bin", "empty.bin"}) {
    SCOPED_TRACE(name);
    const std::u16string from = u"\\USB\\" + Utf8ToUtf16(name);
    const std::u16string to = u"\\StorageCard\\" + Utf8ToUtf16(name);
    std::string seen;
    int chunks = 0;
    // The hook sees each chunk in order and returns true to go on; collecting them shows the copy
    // handed over every byte exactly once.
    ASSERT_TRUE(CopyFileChunked(from, to, [&](std::span<const uint8_t> c) {
      seen.append(reinterpret_cast<const char*>(c.data()), c.size());
      ++chunks;
      return true;
    }));
    const std::string expect = root.Read(fs::path("USB") / name);
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(root.Read(fs::path("StorageCard") / name), expect);
    // 716813 bytes make two full chunks and one of 192525 bytes, so three calls; an empty source
    // gives none.
    EXPECT_EQ(chunks, expect.empty() ? 0 : 3);  // 256 KB chunks
  }

  int calls = 0;
  EXPECT_FALSE(CopyFileChunked(u"\\USB\\big.bin", u"\\StorageCard\\cut.bin", [&](std::span<const uint8_t>) {
    // Returns true on the first call and false on the second, so the copy stops after two chunks.
    return ++calls < 2;
  }));
  EXPECT_EQ(GetLastError(), kErrorRequestAborted);
  EXPECT_EQ(calls, 2);
  // The cancelled copy removes its partial target.
  EXPECT_FALSE(root.Exists("StorageCard/cut.bin"));
  // The source is checked before any chunk, so an empty hook is never called and the call fails
  // with file-not-found.
  EXPECT_FALSE(CopyFileChunked(u"\\USB\\missing.bin", u"\\StorageCard\\m.bin", {}));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

// The check reads the copy back from its medium and compares it with what
// the copy read from the source: a target changed, grown or cut after the
// copy (here through another handle, as a card's medium could lose or mangle
// it) fails with the CRC error, a clean one passes and the chunk hook sees
// every byte read back.
TEST_F(FilesTest, CheckOnMediumCatchesATargetThatDiffersFromWhatWasCopied) {
  // 600 KB plus 7 bytes, 614407 bytes, spans three 256 KB reads in both the copy and the check.
  WriteCopySources(600 * 1024 + 7);
  const fs::path target = root.root() / "StorageCard/big.bin";
  struct Case {
    const char* name;
    const char16_t* from;
    std::function<void()> meddle;  // after the copy, before the check
    bool ok;
  } cases[] = {
      {"clean", u"\\USB\\big.bin", [] {}, true},
      {"empty", u"\\USB\\empty.bin", [] {}, true},
      {"a byte changed", u"\\USB\\big.bin", [&] {
         // Overwrites one byte at offset 1000 through a separate stream, keeping the size, so only
         // the content comparison can catch it.
         std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(1000);
         f.put('!');
       },
       false},
      {"grown", u"\\USB\\big.bin", [&] { std::ofstream(target, std::ios::app | std::ios::binary).put('+'); }, false},
      {"cut", u"\\USB\\big.bin", [&] { fs::resize_file(target, 4096); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopySummary summary;
    ASSERT_TRUE(CopyFileSummed(c.from, u"\\StorageCard\\big.bin", {}, &summary));
    // Skipping 5 characters drops the "\\USB\\" prefix, leaving the source's file name.
    const std::string source = root.Read(fs::path("USB") / Utf16ToUtf8(c.from + 5));
    EXPECT_EQ(summary.size, source.size());
    // Each case copies afresh, so the meddling of one case does not reach the next.
    c.meddle();
    uint64_t seen = 0;
    const bool ok = CheckFileOnMedium(u"\\StorageCard\\big.bin", summary, [&](std::span<const uint8_t> chunk) {
      seen += chunk.size();
      return true;
    });
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(seen, source.size());
    } else {
      EXPECT_EQ(GetLastError(), kErrorCrc);
    }
  }
  // A missing target fails with file-not-found, not the CRC code, even with an empty summary and
  // hook.
  EXPECT_FALSE(CheckFileOnMedium(u"\\StorageCard\\none.bin", {}, {}));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

// A copy takes the source's read, write and execute bits (a program stays a
// program), never its set-id bits; a read-only source gives a read-only copy.
TEST_F(FilesTest, CopiesKeepPermissionBitsButNoSetId) {
  struct Case {
    mode_t source, copy;
  } cases[] = {{0755, 0755}, {0644, 0644}, {0700, 0700}, {04755, 0755}, {02711, 0711}, {0444, 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    root.Write("USB/prog.exe", "#!/bin/sh\n");
    ::chmod((root.root() / "USB/prog.exe").c_str(), c.source);
    fs::create_directories(root.root() / "StorageCard");
    // Removed so each case's summed copy makes a new target instead of writing over the previous
    // one.
    fs::remove(root.root() / "StorageCard/prog.exe");
    CopySummary summary;
    ASSERT_TRUE(CopyFileSummed(u"\\USB\\prog.exe", u"\\StorageCard\\prog.exe", {}, &summary));
    struct stat st;
    ASSERT_EQ(::stat((root.root() / "StorageCard/prog.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.copy);
    // CopyFile must keep the same bits as the summed copy.
    ASSERT_TRUE(CopyFile(u"\\USB\\prog.exe", u"\\StorageCard\\plain.exe", false));
    ASSERT_EQ(::stat((root.root() / "StorageCard/plain.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.copy);
    fs::remove(root.root() / "StorageCard/plain.exe");
  }
}

// Named pipes (and other non-files) are listed as such and never opened: an
// open would wait for a writer for ever. Each open gives up at once; a helper
// opens the pipe's other end after five seconds so that a hanging open shows
// as a failure instead of a hung test.
TEST_F(FilesTest, NamedPipesAreListedAsDevicesAndNeverOpened) {
  root.Write("USB/file.map", "f");
  const fs::path pipe = root.root() / "USB/pipe.map";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::function<bool()> open;
  } cases[] = {
      {"read", [] { return File::Open(u"\\USB\\pipe.map", kRead, Disposition::kOpenExisting).IsOpen(); }},
      {"write", [] { return File::Open(u"\\USB\\pipe.map", kWrite, Disposition::kOpenExisting).IsOpen(); }},
      {"create always", [] { return File::Open(u"\\USB\\pipe.map", kWrite, Disposition::kCreateAlways).IsOpen(); }},
      {"copy from", [] { return CopyFile(u"\\USB\\pipe.map", u"\\USB\\copy.map", false); }},
      {"copy onto", [] { return CopyFile(u"\\USB\\file.map", u"\\USB\\pipe.map", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> done{false};
    std::thread rescue([&] {
      // Polls every 10 ms for at most 500 rounds, about five seconds, and leaves as soon as the
      // open under test has returned.
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      ADD_FAILURE() << "the open waited on the pipe";
      // Opening a FIFO for both reading and writing without blocking gives it both ends, which
      // releases an open blocked on it.
      const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);  // lets the waiting open go
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (fd >= 0) ::close(fd);
    });
    EXPECT_FALSE(c.open());
    // Every kind of access to the pipe, as source or as target, fails with the not-supported code.
    EXPECT_EQ(GetLastError(), kErrorNotSupported);
    // Set only after the open returned, so the helper thread sees it and exits without opening the
    // pipe.
    done = true;
    rescue.join();
  }
  FindFile find;
  FindData d;
  std::map<std::u16string, uint32_t> attributes;
  for (bool more = find.First(u"\\USB\\*.*", &d); more; more = find.Next(&d)) attributes[d.name] = d.attributes;
  // The pipe is listed with the device attribute, the regular file as normal.
  EXPECT_EQ(attributes[u"pipe.map"], uint32_t{kAttrDevice});
  EXPECT_EQ(attributes[u"file.map"], uint32_t{kAttrNormal});
  EXPECT_FALSE(root.Exists("USB/copy.map"));
}

// A name a listing hands out must name an entry of that folder when joined
// onto its path. Names holding "\\", control characters or bytes that are no
// UTF-8 (all possible on a stick that is not FAT) are left out and reported;
// no device path reaches them and none can make one.
TEST_F(FilesTest, ListingsLeaveOutNamesThatAreNotPlain) {
  const std::vector<std::string> odd = {"..\\..\\NFlash\\APP\\Wnd.pack", "..\\GPSdata\\config.qmv", "back\\slash",
                                        std::string("bell\a.map"), std::string("tab\tname"), "bad\xff\xfe.map",
                                        "del\x7f"};
  // On the host file system "\\" and control characters are ordinary name characters, so these
  // files exist in one folder.
  for (const std::string& name : odd) root.Write(fs::path("USB/Maps") / name, "x");
  root.Write("USB/Maps/plain name.map", "p");
  root.Write("USB/Maps/地图.map", "p");
  std::vector<std::string> traced;
  // Collects trace lines so the test can count one report per name left out; the sink is reset
  // right after the listing.
  SetOsTraceSink([&](const std::string& line) { traced.push_back(line); });

  FindFile find;
  FindData d;
  std::vector<std::u16string> names;
  for (bool more = find.First(u"\\USB\\Maps\\*.*", &d); more; more = find.Next(&d)) names.push_back(d.name);
  SetOsTraceSink({});
  EXPECT_EQ(names, (std::vector<std::u16string>{u"plain name.map", u"地图.map"}));
  // Every odd name is left out once and traced once.
  ASSERT_EQ(find.LeftOut().size(), odd.size());
  EXPECT_EQ(traced.size(), odd.size());
  std::vector<std::u16string> left;
  for (const LeftOutEntry& e : find.LeftOut()) {
    EXPECT_EQ(e.why, LeftOutEntry::Why::kNameNotPlain);
    left.push_back(e.name);
  }
  EXPECT_NE(std::find(left.begin(), left.end(), u"..\\GPSdata\\config.qmv"), left.end());
  // The reported name replaces the bell character with U+FFFD.
  EXPECT_NE(std::find(left.begin(), left.end(), u"bell\uFFFD.map"), left.end());

  for (const char16_t* path : {u"\\USB\\Maps\\bell\a.map", u"\\USB\\Maps\\tab\tname", u"\\USB\\Maps\\del\x7f"}) {
    SCOPED_TRACE(Utf16ToUtf8(path));
    EXPECT_EQ(GetPathKind(path), PathKind::kNone);
    EXPECT_FALSE(File::Open(path, kWrite, Disposition::kCreateAlways).IsOpen());
    // Names holding control characters are refused with invalid-name, whether looked up or
    // created.
    EXPECT_EQ(GetLastError(), kErrorInvalidName);
  }
  // A folder name with a control character is refused and nothing is made on the host.
  EXPECT_FALSE(CreateDirectory(u"\\USB\\new\x01folder"));
  EXPECT_FALSE(root.Exists("USB/new\x01folder"));

  struct Plain {
    const char16_t* name;
    bool plain;
  } plains[] = {{u"a.map", true}, {u"..", false}, {u".", false}, {u"", false}, {u"a\\b", false},
                {u"a/b", false},  {u"a\x01", false}, {u"a\x85", false}, {u"...", true}, {u"地图", true}};
  for (const Plain& p : plains) EXPECT_EQ(IsPlainName(p.name), p.plain) << Utf16ToUtf8(p.name);
}

// Where a path really leads, links and ".." followed, spelt as the folders
// spell it: what the map update compares to keep its source off the card.
TEST_F(FilesTest, RealPathsFollowLinksAndDots) {
  root.Write("StorageCard/Navi/a.map", "a");
  fs::create_directories(root.root() / "USB/Maps");
  // An absolute link inside the root; its real path is spelt as the target folder spells it.
  fs::create_directory_symlink(root.root() / "StorageCard", root.root() / "USB/card");
  // Two levels up from USB/Maps leads back to the root, whose real path is "\\".
  fs::create_directory_symlink("../..", root.root() / "USB/Maps/top");
  // Leads outside the root, so no real device path exists for it.
  fs::create_directory_symlink(root.outside(), root.root() / "USB/out");
  fs::create_directories(root.outside());
  struct Case {
    const char16_t* path;
    const char16_t* real;  // nullptr: fails
  } cases[] = {
      {u"\\usb\\maps", u"\\USB\\Maps"},
      {u"\\USB\\card\\navi", u"\\StorageCard\\Navi"},
      {u"\\USB\\..\\StorageCard", u"\\StorageCard"},
      {u"\\USB\\Maps\\top", u"\\"},
      {u"\\", u"\\"},
      {u"", u"\\"},
      {u"\\USB\\out", nullptr},
      {u"\\USB\\none", nullptr},
      {u"\\..", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    std::u16string real;
    EXPECT_EQ(GetRealDevicePath(c.path, &real), c.real != nullptr);
    if (c.real) {
      EXPECT_EQ(real, c.real);
    }
  }
}

// Without a capacity a volume reports the host disk; with one, its size less
// what its files take in whole clusters.
TEST_F(FilesTest, VolumeSpaceFollowsTheConfiguredCapacity) {
  root.Write("StorageCard/Navi/a.bin", std::string(10000, 'a'));
  root.Write("StorageCard/b.bin", "b");
  root.Write("USB/c.bin", std::string(50000, 'c'));

  VolumeSpace host;
  ASSERT_TRUE(GetVolumeSpace(u"\\StorageCard", &host));
  EXPECT_GT(host.totalBytes, 0u);
  EXPECT_GT(host.clusterBytes, 0u);

  // Spaces around "=" are allowed; "1M" is 1 << 20 bytes, and a value that cannot be read leaves
  // the volume at the host disk's size.
  root.Write("device.ini", "capacity_StorageCard = 1M\ncapacity_USB=bogus\n");
  VolumeSpace card;
  ASSERT_TRUE(GetVolumeSpace(u"\\storagecard\\navi", &card));
  const uint64_t cluster = card.clusterBytes;
  // Rounds up to whole clusters; with 4096-byte clusters 10000 bytes take 12288 and 1 byte takes
  // 4096.
  const auto whole = [cluster](uint64_t n) { return (n + cluster - 1) / cluster * cluster; };
  // Two files and the folder Navi.
  EXPECT_EQ(card.totalBytes, 1u << 20);
  // Each file takes whole clusters and the folder Navi one more; the files under USB do not count
  // against this volume.
  EXPECT_EQ(card.freeBytes, (1u << 20) - whole(10000) - whole(1) - cluster);
  VolumeSpace usb;
  ASSERT_TRUE(GetVolumeSpace(u"\\USB", &usb));
  EXPECT_EQ(usb.totalBytes, host.totalBytes);  // a size it cannot read is no size

  root.Write("device.ini", "capacity_StorageCard=8K\n");
  ASSERT_TRUE(GetVolumeSpace(u"\\StorageCard", &card));
  // 8K is 8192 bytes, already less than what the files take, so free space stops at zero instead
  // of wrapping.
  EXPECT_EQ(card.freeBytes, 0u);  // fuller than its size: nothing free, no wrap-around

  // A volume folder that does not exist fails with file-not-found.
  EXPECT_FALSE(GetVolumeSpace(u"\\NoVolume", &card));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(FlushVolume(u"\\StorageCard"));
  EXPECT_FALSE(FlushVolume(u"\\NoVolume"));
}

TEST_F(FilesTest, DeviceConfigurationFollowsTheRoot) {
  // Before any device.ini exists, lookups give the defaults.
  EXPECT_EQ(DeviceConfigValue("scale", "2"), "2");
  EXPECT_EQ(ProgramDir(), u"\\NFlash\\APP\\");
  // Spaces are trimmed, lines starting with "#" and lines without "=" are ignored, and program_dir
  // is turned into a device path with backslashes and a trailing one.
  root.Write("device.ini",
             "# board\n"
             "  scale = 3 \n"
             "program_dir=/Flash/prog\n"
             "#scale=9\n"
             "COM3=/dev/ttyUSB0\n"
             "broken line\n");
  EXPECT_EQ(DeviceConfigValue("scale", "2"), "3");
  EXPECT_EQ(DeviceConfigValue("COM3"), "/dev/ttyUSB0");
  EXPECT_EQ(DeviceConfigValue("missing", "dflt"), "dflt");
  EXPECT_EQ(ProgramDir(), u"\\Flash\\prog\\");

  TempRoot other;  // a second root: its (absent) file wins now
  // The lookups now read the second root's device.ini, which does not exist, so the defaults
  // return.
  EXPECT_EQ(DeviceConfigValue("scale", "2"), "2");
  EXPECT_EQ(ProgramDir(), u"\\NFlash\\APP\\");
}

TEST(DeviceRootArg, TakenFromArgumentsThenEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    std::string expectRoot;
    std::vector<std::string> expectRest;
    bool expectError;
  } cases[] = {
      {{"launcher", "--device-root", "/tmp/d", "-x"}, nullptr, "/tmp/d", {"launcher", "-x"}, false},
      {{"launcher", "--device-root=/tmp/e"}, "/env", "/tmp/e", {"launcher"}, false},
      {{"launcher"}, "/env", "/env", {"launcher"}, false},
      {{"launcher"}, nullptr, "./device", {"launcher"}, false},
      {{"launcher", "--device-root"}, nullptr, "./device", {"launcher"}, true},
  };
  // Each case sets or clears KELO_DEVICE_ROOT first, so one case's environment never leaks into
  // the next.
  for (auto& c : cases) {
    if (c.env) {
      ::setenv("KELO_DEVICE_ROOT", c.env, 1);
    } else {
      ::unsetenv("KELO_DEVICE_ROOT");
    }
    std::string error;
    auto got = TakeDeviceRootArg(c.args, &error);
    EXPECT_EQ(got, fs::path(c.expectRoot));
    // TakeDeviceRootArg removes the option and its value from args and keeps the other arguments
    // in order.
    EXPECT_EQ(c.args, c.expectRest);
    // A bare "--device-root" with no value sets an error and falls back to the default "./device".
    EXPECT_EQ(!error.empty(), c.expectError);
  }
  ::unsetenv("KELO_DEVICE_ROOT");
}

TEST(HostRoot, SlashMakesAHostPathItsOwnDevicePath) {
  TempRoot temp;
  temp.Write("Some Dir/File.txt", "hello");
  // With the host root as the device root, a host path read as a device path names the same file.
  ASSERT_TRUE(SetDeviceRoot("/"));
  std::string host = (fs::canonical(temp.root()) / "Some Dir/File.txt").string();
  File f = File::Open(Utf8ToUtf16(host), kRead, Disposition::kOpenExisting);
  ASSERT_TRUE(f.IsOpen());
  char buf[8];
  uint32_t n = 0;
  ASSERT_TRUE(f.Read(buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "hello");
  // Even at the host root, ".." above it is refused.
  EXPECT_FALSE(MapDevicePath(u"/..", MapMode::kExisting).has_value());
  // Points the device root back at a real folder; a folder that does not exist is refused.
  EXPECT_TRUE(SetDeviceRoot(temp.root()));
  EXPECT_FALSE(SetDeviceRoot(temp.root() / "no-such-folder"));
}

}  // namespace
