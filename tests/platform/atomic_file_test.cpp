// Replacing files whole: what the replace leaves in every case a device
// meets (new, existing, read-only, links, FIFOs, a full disk, names in
// another letter case), that its temporaries stay out of sight and are
// cleared after a cut, and, rebuilt from the recorded file operations, that a
// power cut at any point leaves the old or the new content.
#include "platform/os/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/controls/device_backends.h"
#include "platform/display/touch_calibration.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "tests/platform/crash_states.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using namespace platform;
using testing_support::TempRoot;

namespace {

using crash::Checked;

// Fixture for the replace tests. Each test gets its own temporary root, and device paths such as
// \GPSdata\f resolve to GPSdata/f inside it. The stat helpers return 0 when the file is missing,
// so a vanished file never passes for a real mode or inode.
class AtomicFileTest : public ::testing::Test {
 protected:
  // The GPSdata folder exists before every test, because most device paths below write into it.
  AtomicFileTest() { fs::create_directories(root.root() / "GPSdata"); }
  // Only the permission bits are kept (07777 drops the file-type bits), so the result compares
  // directly with values like 0640.
  mode_t Mode(const std::string& rel) {
    struct stat st;
    return ::stat((root.root() / rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Comparing the inode before and after a call tells whether the very same file is still in
  // place, not just a file with the same bytes.
  uint64_t Inode(const std::string& rel) {
    struct stat st;
    return ::stat((root.root() / rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Names in a host folder that are temporaries of a replace.
  int Temporaries(const std::string& rel = "GPSdata") {
    int n = 0;
    // This lists host names directly, not through the platform listing, which hides temporaries.
    for (const auto& e : fs::directory_iterator(root.root() / rel))
      if (IsAtomicTemporaryName(e.path().filename().string())) ++n;
    return n;
  }
  TempRoot root;
};

TEST_F(AtomicFileTest, ReplacesWholeAndKeepsWhatTheCallerAsked) {
  // The umask can only be read by setting it, so it is set to 0 and put back at once. New files
  // then get the requested mode minus this mask; with mask 022, 0666 & ~022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string bytes;
    AtomicWriteOptions options;
    bool ok;
    uint32_t error;
    std::optional<std::string> expect;  // content afterwards; nullopt: no file
    mode_t mode;                        // 0: not checked
  };
  const Case cases[] = {
      {"new file", [] {}, "new", {}, true, 0, "new", 0666 & ~mask},
      {"new file with its mode", [] {}, "run", {.newFileMode = 0750}, true, 0, "run", 0750 & ~mask},
      {"existing, shorter now", [&] { root.Write("GPSdata/f", "old content"); }, "new", {}, true, 0, "new", 0},
      {"existing, left unflushed for a later volume flush", [&] { root.Write("GPSdata/f", "old content"); }, "new",
       {.durable = false}, true, 0, "new", 0},
      {"existing keeps its mode",
       [&] {
         // A newFileMode of 0777 applies only to files the replace creates, so the existing 0640
         // must survive.
         root.Write("GPSdata/f", "old");
         ::chmod((root.root() / "GPSdata/f").c_str(), 0640);
       },
       "new", {.newFileMode = 0777}, true, 0, "new", 0640},
      {"must exist, missing", [] {}, "new", {.mustExist = true}, false, kErrorFileNotFound, std::nullopt, 0},
      {"keep the tail", [&] { root.Write("GPSdata/f", "0123456789"); }, "ab", {.keepTail = true}, true, 0,
       "ab23456789", 0},
      {"keep the tail of a shorter file", [&] { root.Write("GPSdata/f", "0"); }, "abc", {.keepTail = true}, true, 0,
       "abc", 0},
      {"read-only file",
       [&] {
         // A read-only target is refused with access denied, and both its content and its 0444
         // mode stay unchanged.
         root.Write("GPSdata/f", "old");
         ::chmod((root.root() / "GPSdata/f").c_str(), 0444);
       },
       "new", {}, false, kErrorAccessDenied, "old", 0444},
      {"a folder", [&] { fs::create_directories(root.root() / "GPSdata/f"); }, "new", {}, false, kErrorAccessDenied,
       std::nullopt, 0},
      {"a FIFO (never opened)", [&] { ::mkfifo((root.root() / "GPSdata/f").c_str(), 0666); }, "new",
       {.keepTail = true}, false, kErrorAccessDenied, std::nullopt, 0},
      {"write-protected folder", [&] { ::chmod((root.root() / "GPSdata").c_str(), 0555); }, "new", {}, false,
       kErrorAccessDenied, std::nullopt, 0},
  };
  // Each case starts from an empty GPSdata folder, so files, modes and temporaries from earlier
  // cases cannot carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod((root.root() / "GPSdata").c_str(), 0755);
    fs::remove_all(root.root() / "GPSdata");
    fs::create_directories(root.root() / "GPSdata");
    c.setup();
    // The error is cleared so that a stale code from an earlier case cannot match c.error by
    // chance.
    SetLastError(0);
    EXPECT_EQ(WriteFileAtomic(u"\\GPSdata\\f", c.bytes, c.options), c.ok);
    if (!c.ok) {
      // The error code is checked only for the cases expected to fail.
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (c.expect) {
      EXPECT_EQ(root.Read("GPSdata/f"), *c.expect);
    } else {
      // is_regular_file is used here, not exists, because in the folder and FIFO cases the name
      // still exists as something other than a regular file.
      EXPECT_FALSE(fs::is_regular_file(root.root() / "GPSdata/f"));
    }
    if (c.mode) {
      EXPECT_EQ(Mode("GPSdata/f"), c.mode);
    }
    ::chmod((root.root() / "GPSdata").c_str(), 0755);
    // Every case, whether it fails or succeeds, must leave no temporary behind in the folder.
    EXPECT_EQ(Temporaries(), 0);
  }
  // A missing folder.
  EXPECT_FALSE(WriteFileAtomic(u"\\NoSuch\\f", "x"));
  // A missing parent folder gives path-not-found, not file-not-found.
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(AtomicFileTest, NamesLinksAndLetterCase) {
  // Another letter case names the same file: it is replaced, no second file.
  root.Write("GPSdata/CONFIG.QMV", "old");
  // The lower-case name reaches the upper-case file even though the host folder tells the two
  // spellings apart.
  ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\config.qmv", "new"));
  EXPECT_EQ(root.Read("GPSdata/CONFIG.QMV"), "new");
  // This passes when no lower-case entry exists, or when that entry is the same file, as on a host
  // that ignores letter case.
  EXPECT_FALSE(fs::exists(root.root() / "GPSdata/config.qmv") &&
               !fs::equivalent(root.root() / "GPSdata/config.qmv", root.root() / "GPSdata/CONFIG.QMV"));

  // A link inside the root: the file it leads to is replaced, the link stays.
  root.Write("NFlash/real.txt", "old");
  // The relative target is resolved from GPSdata, so the link leads to NFlash/real.txt inside the
  // root.
  fs::create_symlink("../NFlash/real.txt", root.root() / "GPSdata/link.txt");
  ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\link.txt", "through"));
  EXPECT_TRUE(fs::is_symlink(root.root() / "GPSdata/link.txt"));
  EXPECT_EQ(root.Read("NFlash/real.txt"), "through");
  // The replace went through to NFlash, so its folder is checked for leftovers too.
  EXPECT_EQ(Temporaries("NFlash"), 0);

  // A link that leads out of the root, or nowhere: refused, nothing written.
  fs::create_directories(root.outside());
  std::ofstream(root.outside() / "victim") << "keep";
  fs::create_symlink(root.outside() / "victim", root.root() / "GPSdata/out.txt");
  // A link whose target lies outside the root is refused with bad-pathname, and the file it points
  // to keeps its bytes.
  EXPECT_FALSE(WriteFileAtomic(u"\\GPSdata\\out.txt", "evil"));
  EXPECT_EQ(GetLastError(), kErrorBadPathname);
  std::ifstream victim(root.outside() / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
  // For a link that leads nowhere, nothing may be created at the name it points to.
  fs::create_symlink("nowhere", root.root() / "GPSdata/dangling.txt");
  EXPECT_FALSE(WriteFileAtomic(u"\\GPSdata\\dangling.txt", "x"));
  EXPECT_FALSE(fs::exists(root.root() / "GPSdata/nowhere"));
  // Paths that climb out are refused before anything is written.
  EXPECT_FALSE(WriteFileAtomic(u"\\..\\escape.txt", "x"));
  EXPECT_EQ(GetLastError(), kErrorBadPathname);

  // The host form replaces a link itself (a zone file link is not written through).
  root.Write("zones/Europe", "zone data");
  fs::create_symlink(root.root() / "zones/Europe", root.root() / "localtime");
  // This form takes a host path, not a device path, and it replaces the link entry itself with a
  // regular file.
  ASSERT_TRUE(WriteHostFileAtomic(root.root() / "localtime", "fixed"));
  EXPECT_FALSE(fs::is_symlink(root.root() / "localtime"));
  EXPECT_EQ(root.Read("localtime"), "fixed");
  // The link's former target keeps its own content.
  EXPECT_EQ(root.Read("zones/Europe"), "zone data");
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  root.Write("GPSdata/f", "old");
  // The inode is recorded now, so the test can later show that the original file was never swapped
  // out.
  const uint64_t inode = Inode("GPSdata/f");
  // The file-size limit makes the write fail part-way, as a full card does.
  struct sigaction ignore {}, previous{};
  // When a write goes past RLIMIT_FSIZE, the process gets SIGXFSZ, and by default that ends the
  // process. Ignoring the signal makes the write fail instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit before;
  ::getrlimit(RLIMIT_FSIZE, &before);
  struct rlimit small = before;
  // The soft limit is 8 bytes against 100 to be written, so the write stops after at most 8 bytes.
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool ok = WriteFileAtomic(u"\\GPSdata\\f", std::string(100, 'x'));
  // The error is taken straight after the call, before the limit and the signal handler are put
  // back.
  const uint32_t error = GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_NE(error, kErrorSuccess);
  // The same content and the same inode show that the failed attempt touched only its temporary,
  // and that temporary was removed.
  EXPECT_EQ(root.Read("GPSdata/f"), "old");
  EXPECT_EQ(Inode("GPSdata/f"), inode);
  EXPECT_EQ(Temporaries(), 0);
}

TEST_F(AtomicFileTest, CopiesReplaceWholeAndTakeTheReadOnlyAttribute) {
  root.Write("NFlash/APP/config.qmv", "shipped");
  root.Write("NFlash/APP/ro.qmv", "read-only");
  ::chmod((root.root() / "NFlash/APP/ro.qmv").c_str(), 0444);
  // The target is longer than the source, so a copy that left the target's tail behind would show
  // here.
  root.Write("GPSdata/config.qmv", "working, longer than the copy");
  ASSERT_TRUE(CopyFileAtomic(u"\\NFlash\\APP\\config.qmv", u"\\GPSdata\\config.qmv"));
  EXPECT_EQ(root.Read("GPSdata/config.qmv"), "shipped");
  ASSERT_TRUE(CopyFileAtomic(u"\\NFlash\\APP\\ro.qmv", u"\\GPSdata\\ro.qmv"));
  // The source's read-only state carries over: the copy has no write bit for anyone.
  EXPECT_EQ(Mode("GPSdata/ro.qmv") & 0222, 0u);
  // A source that is missing or no regular file: refused at once, target kept.
  ::mkfifo((root.root() / "NFlash/APP/fifo").c_str(), 0666);
  // Opening a FIFO for reading waits until a writer appears. An answer within 5 seconds shows the
  // source was refused without being opened.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CopyFileAtomic(u"\\NFlash\\APP\\fifo", u"\\GPSdata\\config.qmv"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(CopyFileAtomic(u"\\NFlash\\APP\\missing", u"\\GPSdata\\config.qmv"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // After both refused copies, the target still holds the earlier copy.
  EXPECT_EQ(root.Read("GPSdata/config.qmv"), "shipped");
  // Onto a read-only target: refused, as an overwriting copy is.
  EXPECT_FALSE(CopyFileAtomic(u"\\NFlash\\APP\\config.qmv", u"\\GPSdata\\ro.qmv"));
  // Refusing a read-only target leaves its content as it was.
  EXPECT_EQ(root.Read("GPSdata/ro.qmv"), "read-only");
  EXPECT_EQ(Temporaries(), 0);
}

// Temporaries never show in listings; those a cut left (their process gone)
// go at the next replace in their folder, those of running processes stay.
TEST_F(AtomicFileTest, TemporariesStayOutOfSightAndStaleOnesAreCleared) {
  const std::string dead = ".kelo-new.config.qmv.999999999.1";   // no such process
  // This name belongs to this process, but with a sequence number that no replace in flight is
  // using, so it counts as stale.
  const std::string mine = ".kelo-new.config.qmv." + std::to_string(::getpid()) + ".77";  // not in flight
  // The parent process is alive, so this temporary must survive the clearing.
  const std::string alive = ".kelo-new.Navi.exe." + std::to_string(::getppid()) + ".1";
  for (const std::string& name : {dead, mine, alive}) root.Write("GPSdata/" + name, "half");
  root.Write("GPSdata/Navi.exe", "program");
  FindFile find;
  FindData data;
  std::vector<std::u16string> listed;
  // Three temporaries sit in the folder, yet *.* lists only Navi.exe.
  for (bool more = find.First(u"\\GPSdata\\*.*", &data); more; more = find.Next(&data)) listed.push_back(data.name);
  EXPECT_EQ(listed, std::vector<std::u16string>{u"Navi.exe"});
  // Even a pattern that spells out the temporaries' prefix finds none of them.
  EXPECT_FALSE(find.First(u"\\GPSdata\\.kelo-new*", &data));

  // Replacing an unrelated file in the same folder clears the stale temporaries there.
  ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\other", "x"));
  EXPECT_FALSE(root.Exists("GPSdata/" + dead));
  EXPECT_FALSE(root.Exists("GPSdata/" + mine));
  EXPECT_TRUE(root.Exists("GPSdata/" + alive));
  root.Write("GPSdata/" + dead, "half");
  // The re-created dead temporary is removed and counted as 1. The live one remains, so exactly
  // one temporary is left.
  EXPECT_EQ(ClearStaleTemporaries(u"\\GPSdata"), 1);
  EXPECT_EQ(Temporaries(), 1);
}

TEST_F(AtomicFileTest, WritersOnSeveralThreadsLeaveOneWholeContent) {
  // The two contents differ in length and letter, so any torn mix of them, such as b followed by
  // a's tail, is neither a nor b.
  const std::string a(5000, 'a'), b(3000, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> seenBad{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string now = root.Read("GPSdata/f");
      // Only non-empty reads are judged, so a moment with no file yet, such as before the first
      // replace, is not counted as bad.
      if (!now.empty() && now != a && now != b) ++seenBad;
    }
  });
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", b));
  });
  // The main thread replaces with a while the other thread replaces with b, so the two writers run
  // at the same time.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", a));
  other.join();
  // The reader stops only after both writers are done, so it watches the whole run.
  stop = true;
  reader.join();
  EXPECT_EQ(seenBad.load(), 0);
  const std::string last = root.Read("GPSdata/f");
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(Temporaries(), 0);
}

// ---- Crash states -----------------------------------------------------------

Checked CrashCheck(const fs::path& folder, const std::string& file, const std::optional<std::string>& old,
                   const std::string& expectNew, const std::function<void()>& save) {
  // Wraps the multi-file check for one file. old is its content before the save (nullopt when
  // there is none), and expectNew is its content afterwards.
  return crash::CheckSave(folder, {{file, old, expectNew}}, save);
}

// The model itself: the sequences that lose data are caught, through the
// platform's own file calls.
TEST_F(AtomicFileTest, CrashStatesCatchSavesThatLoseData) {
  const fs::path folder = root.root() / "GPSdata";
  const std::string file = (folder / "f").string();
  struct Case {
    const char* name;
    std::function<void()> save;
    bool consistent;
  };
  // The ASSERT returns only from this lambda, but it still marks the test failed if the write does
  // not succeed.
  auto writeAll = [](File& f, const std::string& s) {
    uint32_t n = 0;
    ASSERT_TRUE(f.Write(s.data(), static_cast<uint32_t>(s.size()), &n));
  };
  // The first four sequences must be flagged. For example, in delete-create-write, a cut right
  // after the delete leaves no file, which is neither old nor new.
  const Case cases[] = {
      {"delete, create, write",
       [&] {
         DeleteFile(u"\\GPSdata\\f");
         File f = File::Open(u"\\GPSdata\\f", kWrite, Disposition::kCreateAlways);
         writeAll(f, "new new new");
       },
       false},
      {"truncate and write", [&] {
         File f = File::Open(u"\\GPSdata\\f", kWrite, Disposition::kCreateAlways);
         writeAll(f, "new new new");
       },
       false},
      {"overwrite in place, flushed after", [&] {
         File f = File::Open(u"\\GPSdata\\f", kWrite, Disposition::kOpenExisting);
         writeAll(f, "new new new");
         f.Flush();
       },
       false},
      {"temporary without flush, renamed", [&] {
         File f = File::Open(u"\\GPSdata\\f.tmp", kWrite, Disposition::kCreateAlways);
         writeAll(f, "new new new");
         f.Close();
         DeleteFile(u"\\GPSdata\\f");
         MoveFile(u"\\GPSdata\\f.tmp", u"\\GPSdata\\f");
       },
       false},
      {"WriteFileAtomic", [&] { ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", "new new new")); }, true},
  };
  crash::Count total;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    root.Write("GPSdata/f", "OLD OLD OLD");
    const Checked checked = CrashCheck(folder, file, "OLD OLD OLD", "new new new", c.save);
    // gtest evaluates a streamed message only on failure, so front() is never called on an empty
    // list.
    EXPECT_EQ(checked.bad.empty(), c.consistent) << (checked.bad.empty() ? "" : checked.bad.front());
    EXPECT_GT(checked.count.states, checked.count.cuts);
    total.cuts += checked.count.cuts;
    total.states += checked.count.states;
  }
  // The totals show how many cut points and disk states the model went through.
  std::printf("crash model check: %zu crash points, %zu disk states\n", total.cuts, total.states);
}

// Every form of the replace, cut at every point: old or new, whole.
TEST_F(AtomicFileTest, EveryReplaceIsOldOrNewAfterACutAnywhere) {
  const fs::path folder = root.root() / "GPSdata";
  const std::string file = (folder / "f").string();
  const std::string big(200000, 'n');  // several writes
  struct Case {
    const char* name;
    std::optional<std::string> old;
    std::string expectNew;
    std::function<void()> save;
  };
  // Each case sets the old content, the content expected after the save, and the save to record.
  const Case cases[] = {
      {"new file", std::nullopt, "new", [] { ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", "new")); }},
      {"replace", "old content", "new", [] { ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", "new")); }},
      {"replace with an empty file", "old", "", [] { ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", "")); }},
      {"keep the tail", "0123456789", "ab23456789",
       [] { ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", "ab", {.keepTail = true})); }},
      {"large", "old", big, [&] { ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", big)); }},
      {"copy", "old", "shipped copy",
       [] { ASSERT_TRUE(CopyFileAtomic(u"\\GPSdata\\source", u"\\GPSdata\\f")); }},
      {"host path", "old", "host", [&] { ASSERT_TRUE(WriteHostFileAtomic(file, "host")); }},
      {"with a stale temporary to clear", "old", "new", [] { ASSERT_TRUE(WriteFileAtomic(u"\\GPSdata\\f", "new")); }},
  };
  crash::Count total;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    // When old is nullopt, no file exists before the save, so a cut may leave either no file or
    // the new one.
    if (c.old) root.Write("GPSdata/f", *c.old);
    // The copy case reads this source; every other case leaves it untouched.
    root.Write("GPSdata/source", "shipped copy");
    // A stale temporary with a dead process number is placed in every case, so its clearing
    // becomes part of each recorded sequence of operations.
    root.Write("GPSdata/.kelo-new.f.999999999.3", "half");
    const Checked checked = CrashCheck(folder, file, c.old, c.expectNew, c.save);
    // The first bad state is printed only on failure, when the list is not empty.
    EXPECT_TRUE(checked.bad.empty()) << checked.bad.front();
    // Apart from the simulated cuts, the real save must leave the new content on disk.
    EXPECT_EQ(root.Read("GPSdata/f"), c.expectNew);
    total.cuts += checked.count.cuts;
    total.states += checked.count.states;
  }
  std::printf("atomic replace: %zu crash points, %zu disk states, all old or new\n", total.cuts, total.states);
}

// The simulated device's state under .kelo/ and the touch calibration: each
// kept value, cut anywhere, is its old or its new text.
TEST_F(AtomicFileTest, DeviceStateIsOldOrNewAfterACutAnywhere) {
  // Before the cases run, every state file is written once, so each case starts from an existing
  // old value. The time zone is read and written back unchanged.
  const fs::path state = root.root() / ".kelo";
  auto device = MakeSimulatorDevice();
  ASSERT_TRUE(device->WaveOutSetVolume(0x22222222));
  TimeZoneInformation zone;
  ASSERT_TRUE(device->GetTimeZoneInformation(&zone));
  ASSERT_TRUE(device->SetTimeZoneInformation(zone));
  ASSERT_TRUE(SaveTouchCalibration(TouchCalibration{}));
  // This is kept only to explain a failure of the final check.
  const std::string zoneBefore = root.Read(".kelo/timezone");
  struct Case {
    const char* name;
    std::string file;
    std::function<void()> save;
    std::function<bool(const std::string&)> isNew;
  };
  // Each isNew recognises the text its save should leave. The clock check looks only at the form
  // of the text, because the test does not fix its value.
  const Case cases[] = {
      {"volume", "volume", [&] { device->WaveOutSetVolume(0xBBBBBBBB); },
       [](const std::string& s) { return s == "0xBBBBBBBB\n"; }},
      {"time zone", "timezone",
       [&] {
         TimeZoneInformation z = zone;
         z.Bias = -345;
         device->SetTimeZoneInformation(z);
       },
       [](const std::string& s) { return s.rfind("bias=-345\n", 0) == 0; }},
      {"clock", "clock-offset",
       [&] {
         SystemTime t{2007, 6, 5, 1, 12, 0, 0, 0};
         device->SetSystemTime(t);
       },
       [](const std::string& s) { return s.size() > 2 && s.back() == '\n'; }},
      {"backlight", "backlight",
       [&] {
         auto lpa = device->OpenDevice(u"LPA2:", 0);
         const uint8_t in[2] = {4, 1};
         uint8_t out[2];
         lpa->IoControl(1, in, out, nullptr);
       },
       [](const std::string& s) { return s == "4\n"; }},
      {"touch calibration", "pointercal",
       [] { SaveTouchCalibration(TouchCalibration{{70000, 1, 2, 3, 60000, 4, 65536}}); },
       [](const std::string& s) { return s == "70000 1 2 3 60000 4 65536\n"; }},
  };
  crash::Count total;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (state / c.file).string();
    // A state file that does not exist yet counts as old content nullopt.
    const std::optional<std::string> old =
        root.Exists(".kelo/" + c.file) ? std::optional<std::string>(root.Read(".kelo/" + c.file)) : std::nullopt;
    // The disk is captured before the save, so each recorded operation can be replayed from this
    // state.
    const crash::Disk before = crash::Snapshot(state);
    std::vector<FileOp> ops;
    {
      // File operations are recorded only while the recorder is alive, so they are taken before
      // the block ends.
      crash::Recorder recorder;
      c.save();
      ops = recorder.Take();
    }
    // The real save must have written the new text before its cut states are judged.
    ASSERT_TRUE(c.isNew(root.Read(".kelo/" + c.file))) << root.Read(".kelo/" + c.file);
    std::vector<std::string> bad;
    const crash::Count count = crash::ForEachState(before, ops, [&](const crash::State& s) {
      const std::optional<std::string> now = s.disk.Content(path);
      // A state is bad when the file is neither its old content nor a new text. A missing file
      // passes only if it was missing before.
      if (now != old && !(now && c.isNew(*now))) bad.push_back(s.how + "\n" + crash::Describe(ops));
    });
    // As above, the first bad state is streamed only when the list is not empty.
    EXPECT_TRUE(bad.empty()) << bad.front();
    total.cuts += count.cuts;
    total.states += count.states;
  }
  // rfind at position 0 tests for a prefix: the time zone file ends with the last case's new bias.
  EXPECT_EQ(root.Read(".kelo/timezone").rfind("bias=-345", 0), 0u) << zoneBefore;
  std::printf("device state: %zu crash points, %zu disk states, all old or new\n", total.cuts, total.states);
}

}  // namespace
