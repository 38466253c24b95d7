// The map update in the real launcher on the demo device (kelo-device init),
// headless, driven through its script input while the test posts window
// messages and sets events as the device's other processes would.
//
// The card and the stick are FAT images mounted through fusefat, as on the
// device, and plain folders: FAT keeps no execute bits and refuses "\" in
// names, a plain folder does both, so each suite runs on both. Where FUSE is
// missing the FAT runs are skipped and say so; the plain-folder runs stand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/fat_volume.h"
#include "tests/app/scripted_launcher.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Bin;
using e2e::FatVolume;
using e2e::ReadFile;
using e2e::WaitFor;

namespace {

enum class Volumes { kFat, kPlain };

// A touch while a screen's opening or closing animation plays is dropped:
// the script waits this long after each change of screen.
const std::string kSettle = "wait 500";

std::string Name(Volumes v) { return v == Volumes::kFat ? "FAT images through fusefat" : "plain folders"; }

int Shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo device, laid out once a process and copied for each test. Its skin
// is the build's: ctest runs each test in a process of its own, and building
// the skin from its sources each time took longer than the test.
const fs::path& DemoTemplate() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/kelo-map-demo-XXXXXX";
    const fs::path base = ::mkdtemp(tmpl);
    const fs::path root = base / "device";
    if (Shell(Bin("tools/kelo-device") + " init --built-skin " + Bin("skin") + " --device-root " + root.string() +
              " >/dev/null") != 0)
      ADD_FAILURE() << "kelo-device init failed";
    // Calibrated, so the launcher goes straight to the home screen; headless,
    // also for the navigation program it starts.
    std::string record = ReadFile(root / "NFlash/APP/config.qmv");
    if (!record.empty()) record[0] = static_cast<char>(record[0] | 0x02);
    std::ofstream(root / "NFlash/APP/config.qmv", std::ios::binary) << record;
    std::ofstream(root / "device.ini", std::ios::app) << "display=headless\n";
    return root;
  }();
  return dir;
}

// Writes a tree onto a (mounted) volume file by file: names fusefat cannot
// hold (it takes ASCII names only) are counted and left out.
int CopyOnto(const fs::path& from, const fs::path& to) {
  int refused = 0;
  for (const auto& e : fs::directory_iterator(from)) {
    const fs::path target = to / e.path().filename();
    std::error_code ec;
    if (e.is_directory()) {
      if (!fs::create_directory(target, ec) && ec) {
        ++refused;
        continue;
      }
      refused += CopyOnto(e.path(), target);
      continue;
    }
    std::ofstream out(target, std::ios::binary);
    if (!out) {
      ++refused;
      continue;
    }
    out << ReadFile(e.path());
    if (!out.flush()) ++refused;
  }
  return refused;
}

// A copy of the demo device whose card and stick are FAT images or plain
// folders; the mounts go with it.
class DemoDevice {
 public:
  explicit DemoDevice(Volumes volumes) {
    char tmpl[] = "/tmp/kelo-map-e2e-XXXXXX";
    m_base = ::mkdtemp(tmpl);
    m_root = m_base / "device";
    fs::copy(DemoTemplate(), m_root, fs::copy_options::recursive);
    if (volumes == Volumes::kPlain) return;
    for (const char* volume : {"StorageCard", "USB"}) {
      const fs::path plain = m_base / (std::string(volume) + ".plain");
      fs::rename(m_root / volume, plain);
      m_mounts.push_back(std::make_unique<FatVolume>(m_base / (std::string(volume) + ".img"), m_root / volume, 64));
      if (!m_mounts.back()->Mounted()) {
        m_error = m_mounts.back()->Error();
        return;
      }
      m_refusedNames += CopyOnto(plain, m_root / volume);
    }
  }
  ~DemoDevice() {
    m_mounts.clear();  // unmounted before the folders go
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(m_base, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_base, ec);
  }
  DemoDevice(const DemoDevice&) = delete;
  DemoDevice& operator=(const DemoDevice&) = delete;

  const fs::path& Root() const { return m_root; }
  const std::string& Error() const { return m_error; }
  // Names of the demo that the FAT volumes could not take.
  int RefusedNames() const { return m_refusedNames; }
  int Tool(const std::string& tool, const std::string& args) const {
    return Shell(Bin("tools/" + tool) + " --device-root " + m_root.string() + " " + args + " >/dev/null 2>&1");
  }
  void Write(const fs::path& rel, const std::string& bytes) const {
    fs::create_directories((m_root / rel).parent_path());
    std::ofstream(m_root / rel, std::ios::binary) << bytes;
  }

 private:
  fs::path m_base, m_root;
  std::vector<std::unique_ptr<FatVolume>> m_mounts;
  std::string m_error;
  int m_refusedNames = 0;
};

class Launcher : public e2e::ScriptedLauncher {
 public:
  explicit Launcher(const DemoDevice& device, const std::string& run = "run")
      : ScriptedLauncher(device.Root(), device.Root().parent_path() / run) {}
  ~Launcher() {
    Quit();
    KillNavigation();
  }
  int Count(const std::string& text) const {
    const std::string err = Err();
    int n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  }
  bool WaitTrace(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    return WaitFor([&] { return Count(text) > 0; }, limit);
  }
  std::vector<int> NaviPids() const {
    std::vector<int> pids;
    const std::string err = Err(), mark = "(process ";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1))
      if (const int pid = std::atoi(err.c_str() + at + mark.size()); pid > 0) pids.push_back(pid);
    return pids;
  }
  void KillNavigation() const {
    for (int pid : NaviPids()) ::kill(pid, SIGKILL);
  }
  // Runs the script lines and waits for them.
  bool Do(std::initializer_list<std::string> lines) {
    for (const std::string& l : lines) Send(l);
    return Sync(30s);
  }
};

class MapUpdateOnVolumes : public ::testing::TestWithParam<Volumes> {
 protected:
  void SetUp() override {
    std::string why;
    if (GetParam() == Volumes::kFat && !FatVolume::Available(&why))
      GTEST_SKIP() << "FAT images need FUSE: " << why << "; the plain-folder runs stand alone";
    std::printf("[ map update on %s ]\n", Name(GetParam()).c_str());
    device = std::make_unique<DemoDevice>(GetParam());
    ASSERT_TRUE(device->Error().empty()) << device->Error();
    if (device->RefusedNames() > 0)
      std::printf("[ fusefat takes ASCII names only: %d names of the demo stay off the FAT images ]\n",
                  device->RefusedNames());
  }
  void TearDown() override { device.reset(); }
  // Opens the map update from the home screen, as another process would.
  void OpenMapUpdate(Launcher& launcher) {
    ASSERT_TRUE(launcher.Do({"expect-screen CMainDlg", kSettle})) << launcher.Err();
    ASSERT_EQ(device->Tool("kelo-wnd", "post KeloWnd 4029"), 0);
    ASSERT_TRUE(launcher.Do({"expect-screen CMapUpdateDlg", kSettle})) << launcher.Err();
  }
  std::string Card(const std::string& rel) const { return ReadFile(device->Root() / "StorageCard" / rel); }

  std::unique_ptr<DemoDevice> device;
};

// The demo stick's map folder replaces the card's, every file read back and
// checked; the program in it keeps its execute bit (on FAT every file has
// one), so Navigation starts the updated program.
TEST_P(MapUpdateOnVolumes, UpdatesTheCardAndNavigationStartsTheUpdatedProgram) {
  // The card's program before the update is another one, and broken.
  device->Write("StorageCard/Navi/Navi.exe", "#!/bin/sh\nexit 3\n");
  device->Write("StorageCard/Navi/old.map", "old");
  const std::string stickProgram = ReadFile(device->Root() / "USB/Navi/Navi.exe");
  Launcher launcher(*device);
  OpenMapUpdate(launcher);
  launcher.Send("tap-layer MapUpdate");
  ASSERT_TRUE(launcher.WaitTrace("map update done", 180s)) << launcher.Err();
  ASSERT_TRUE(launcher.Do({"expect-screen CMapMsgBoxDlg", kSettle,
                           "shot " + (device->Root().parent_path() / "done.png").string(), "tap-layer OK", kSettle,
                           "tap-layer Quit", "expect-screen CMainDlg", kSettle}))
      << launcher.Err();
  EXPECT_EQ(Card("Navi/Navi.exe"), stickProgram);
  EXPECT_FALSE(fs::exists(device->Root() / "StorageCard/Navi/old.map"));
  EXPECT_FALSE(fs::exists(device->Root() / "GPSdata/MapUpdating.qmv"));
  EXPECT_EQ(Card("Navi/Maps/Austria/tile_00_00.map"),
            ReadFile(device->Root() / "USB/Navi/Maps/Austria/tile_00_00.map"));

  launcher.Send("tap-layer Navi");  // the home screen has settled above
  ASSERT_TRUE(launcher.WaitTrace("started the navigation program \\StorageCard\\Navi\\Navi.exe")) << launcher.Err();
  ASSERT_EQ(launcher.NaviPids().size(), 1u);
  // The updated program runs (the old one would have ended at once).
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(::kill(launcher.NaviPids()[0], 0), 0);
  EXPECT_EQ(launcher.Count("cannot start the navigation program"), 0);
}

// The launcher killed in the middle of the copy, as by a power cut: the card
// is half full, and the next start says so and offers the update again,
// which then completes.
TEST_P(MapUpdateOnVolumes, AnUpdateCutShortIsOfferedAgainAtTheNextStart) {
  {
    Launcher launcher(*device, "run1");
    OpenMapUpdate(launcher);
    launcher.Send("tap-layer MapUpdate");
    ASSERT_TRUE(launcher.WaitTrace("map source")) << launcher.Err();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(device->Root() / "StorageCard/Navi/Maps"); }, 60s));
    launcher.Kill();
  }
  ASSERT_TRUE(fs::exists(device->Root() / "GPSdata/MapUpdating.qmv"));
  Launcher launcher(*device, "run2");
  ASSERT_TRUE(launcher.Do({"expect-screen CMapAskDlg", kSettle,
                           "shot " + (device->Root().parent_path() / "offer.png").string(), "tap-layer Update",
                           "expect-screen CMapUpdateDlg", kSettle, "tap-layer MapUpdate"}))
      << launcher.Err();
  ASSERT_TRUE(launcher.WaitTrace("map update done", 180s)) << launcher.Err();
  EXPECT_FALSE(fs::exists(device->Root() / "GPSdata/MapUpdating.qmv"));
  EXPECT_EQ(Card("Navi/Navi.exe"), ReadFile(device->Root() / "USB/Navi/Navi.exe"));
}

// The checks before anything is deleted, on either kind of volume: a source
// that is the card or holds it, and a source holding a name that would leave
// its folder. FAT refuses to hold such a name at all; a plain folder holds
// it, and the update refuses it by name.
TEST_P(MapUpdateOnVolumes, PreChecksRefuseBeforeAnythingIsDeleted) {
  const bool fat = GetParam() == Volumes::kFat;
  const fs::path odd = device->Root() / "USB/Navi/..\\..\\NFlash\\APP\\Wnd.pack";
  {
    std::ofstream out(odd, std::ios::binary);
    out << "";
  }
  EXPECT_EQ(fs::exists(odd), !fat) << "FAT holds no \"\\\" in names";
  const std::string cardBefore = Card("Navi/Navi.exe");
  const std::string packBefore = ReadFile(device->Root() / "NFlash/APP/Wnd.pack");
  struct Case {
    const char* source;
    const char* refusal;
    bool stays;  // a box naming a path stays until OK; the others close themselves
  };
  std::vector<Case> cases = {
      {"\\StorageCard", "map update refused: The chosen folder is the SD card", false},
      {"\\", "map update refused: The chosen folder is the SD card", false},
      {"\\USB\\..\\StorageCard\\Navi", "map update refused: The chosen folder is the SD card", false}};
  if (!fat)
    cases.push_back({"\\USB\\Navi", "map update refused: The map folder holds something that cannot be copied", true});
  Launcher launcher(*device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    device->Write("GPSdata/MapDir.qmv", c.source);
    OpenMapUpdate(launcher);
    const int before = launcher.Count(c.refusal);
    launcher.Send("tap-layer MapUpdate");
    ASSERT_TRUE(WaitFor([&] { return launcher.Count(c.refusal) > before; }, 20s)) << launcher.Err();
    ASSERT_TRUE(launcher.Do({kSettle, c.stays ? "tap-layer OK" : "wait 3500"})) << launcher.Err();
    ASSERT_TRUE(
        launcher.Do({"expect-screen CMapUpdateDlg", kSettle, "tap-layer Quit", "expect-screen CMainDlg", kSettle}))
        << launcher.Err();
    EXPECT_EQ(Card("Navi/Navi.exe"), cardBefore);
  }
  EXPECT_EQ(ReadFile(device->Root() / "NFlash/APP/Wnd.pack"), packBefore);
  EXPECT_FALSE(fs::exists(device->Root() / "GPSdata/MapUpdating.qmv"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, MapUpdateOnVolumes, ::testing::Values(Volumes::kFat, Volumes::kPlain),
                         [](const auto& info) { return info.param == Volumes::kFat ? "Fat" : "PlainFolders"; });

// A language change from another process during an update asks the host
// window to close the settings screens; it is held back while the update runs
// and done once its result is closed, instead of being lost.
TEST(MapUpdateEndToEnd, AHomeAskedForDuringTheUpdateIsDoneAfterIt) {
  DemoDevice device(Volumes::kPlain);
  Launcher launcher(device);
  ASSERT_TRUE(
      launcher.Do({"expect-screen CMainDlg", kSettle, "tap-layer Setting", "expect-screen CSettingDlg", kSettle}))
      << launcher.Err();
  ASSERT_EQ(device.Tool("kelo-wnd", "post KeloWnd 4029"), 0);
  ASSERT_TRUE(launcher.Do({"expect-screen CMapUpdateDlg", kSettle, "tap-layer MapUpdate"})) << launcher.Err();
  ASSERT_TRUE(launcher.WaitTrace("map source")) << launcher.Err();
  ASSERT_EQ(device.Tool("kelo-event", "set NotifyArmEvent 16"), 0);
  ASSERT_TRUE(launcher.WaitTrace("held back while the maps are updated")) << launcher.Err();
  ASSERT_TRUE(launcher.WaitTrace("map update done", 180s)) << launcher.Err();
  ASSERT_TRUE(launcher.Do({"expect-screen CMapMsgBoxDlg", kSettle, "tap-layer OK", kSettle, "tap-layer Quit",
                           "expect-screen CMainDlg"}))
      << launcher.Err();
  EXPECT_EQ(static_cast<uint8_t>(ReadFile(device.Root() / "GPSdata/config.qmv").at(12)), 2);
}

}  // namespace
