/*
 * Gives each fuzz target a private device root in a temporary folder, a copy of the built skin as
 * its program folder with the screen pack unpacked into loose files, and a started engine on the
 * headless display, each made once per process through function-local statics. FuzzRoot has to
 * come first, because making its folder sets the device root that every later device path resolves
 * under. Between inputs, ResetLauncher stops the launcher's threads, clears its globals and
 * settings and installs a fresh recording device. RunScreen queues a repaint and then the end of
 * every screen ahead of DoModal, so the modal loop returns; FinishScreens then drains the queue.
 * The nanosleep override makes sleeps on the fuzzing thread return at once.
 */
#include "fuzz_support.h"

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "DirectDlg.h"
#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "LauncherGlobals.h"
#include "core/LauncherThreads.h"
#include "core/settings_store.h"
#include "inner/TqGVar.h"
#include "inner/TqLog.h"
#include "inner/TqPackedFile.h"
#include "platform/controls/device_controls.h"
#include "platform/controls/device_recording_backend.h"
#include "platform/display/display.h"
#include "platform/os/device_root.h"
#include "platform/os/pack_codec.h"
#include "platform/os/text.h"
#include "platform/window/window_internal.h"

namespace fs = std::filesystem;

namespace {

// libFuzzer runs every input on the thread that starts the program.
const pthread_t g_fuzzThread = pthread_self();

// In memory where the host has a memory file system: every input rewrites a
// few files, and a disk file system writes each replaced file back at once.
fs::path TempBase() {
  std::error_code ec;
  // The memory folder is used only when TMPDIR is unset and /dev/shm is a writable directory; a
  // set TMPDIR always goes through temp_directory_path.
  if (!std::getenv("TMPDIR") && fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

class FuzzRootFolder {
 public:
  FuzzRootFolder() {
    // mkdtemp replaces the six X's in place, so the string's own buffer is passed in and then read
    // back as the path.
    std::string tmpl = (TempBase() / "kelo-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    m_path = tmpl;
    // Making the folder is what sets the device root, so nothing may resolve a device path before
    // the first FuzzRoot call.
    platform::SetDeviceRoot(m_path);
  }
  ~FuzzRootFolder() {
    // The error_code overload keeps the destructor from throwing at exit, for example when the
    // folder is already gone.
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

fs::path SkinSource() {
  // The environment variable wins over the build-time folder; with neither, the empty path makes
  // UseSkinDevice fail with its hint.
  if (const char* dir = std::getenv("KELO_FUZZ_SKIN")) return dir;
#ifdef KELO_FUZZ_SKIN_DIR
  return KELO_FUZZ_SKIN_DIR;
#else
  return {};
#endif
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz set-up: %s\n", why.c_str());
  std::abort();
}

// Every item of the screen pack as a loose file of dir.
void ExtractScreens(const fs::path& dir) {
  CTqPackedFile pack(u"\\NFlash\\APP\\Wnd.pack");
  if (!pack.LoadDirectory(platform::PackPasswordSetting().c_str())) Fail("cannot read the skin's Wnd.pack");
  for (int i = 0; i < pack.GetItemCount(); ++i) {
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> bytes = pack.ReadItemAt(i, &size);
    if (!bytes) Fail("cannot read an item of Wnd.pack");
    std::string name = platform::Utf16ToUtf8(pack.GetItemInfo(i).name);
    // Pack item names use backslashes; as slashes, a name with folders becomes nested host
    // folders, which WriteFile creates.
    for (char& c : name)
      if (c == '\\') c = '/';
    kelofuzz::WriteFile(dir / name, std::string_view(reinterpret_cast<const char*>(bytes.get()), size));
  }
}

}  // namespace

// Sleeps of the fuzzing thread return at once; other threads sleep. Every
// sleep of the code under test (std::this_thread::sleep_for, platform::Sleep)
// comes here.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (pthread_equal(pthread_self(), g_fuzzThread)) return 0;
  // clock_nanosleep returns the error number rather than setting errno, so it is stored in errno
  // and -1 is returned, as nanosleep's callers expect.
  const int error = clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

namespace kelofuzz {

const fs::path& FuzzRoot() {
  // Built on the first call and removed by its destructor at a normal exit.
  static const FuzzRootFolder root;
  return root.path();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteUtf16(const fs::path& path, std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  bytes += UnitBytes(text);
  WriteFile(path, bytes);
}

std::u16string Utf16Units(const uint8_t* data, size_t size) {
  // size / 2 drops an odd last byte: 5 bytes give 2 units, taken from bytes 0 to 3, low byte
  // first.
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  return text;
}

std::vector<std::u16string_view> SplitParts(std::u16string_view text, size_t count) {
  std::vector<std::u16string_view> parts;
  // Cuts at most count - 1 times, so the last part keeps any further U+FFFF: "a", mark, "b", mark,
  // "c" with count 2 gives "a" and "b", mark, "c".
  while (parts.size() + 1 < count) {
    const size_t cut = text.find(u'\xFFFF');
    if (cut == std::u16string_view::npos) break;
    parts.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  parts.push_back(text);
  while (parts.size() < count) parts.emplace_back();
  return parts;
}

std::string UnitBytes(std::u16string_view units) {
  std::string bytes(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return bytes;
}

const SkinDevice& UseSkinDevice() {
  static const SkinDevice device = [] {
    const fs::path& root = FuzzRoot();
    // The log opens where the program folder exists when the engine first
    // starts: started before the skin is there, it stays closed.
    TqGVar().GetCTqWriteLogFile().Close();
    const fs::path skin = SkinSource();
    if (skin.empty() || !fs::is_regular_file(skin / "Wnd.pack"))
      Fail("no built skin at \"" + skin.string() + "\" (build the skin target, or set KELO_FUZZ_SKIN)");
    SkinDevice d;
    d.programDir = root / "NFlash/APP";
    d.screenDir = d.programDir / "Screens";
    std::error_code ec;
    fs::create_directories(d.programDir, ec);
    fs::create_directories(root / "GPSdata", ec);
    // The screens are extracted only after this copy, because the pack is read back from the
    // copied program folder.
    fs::copy(skin, d.programDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) Fail("cannot copy the skin: " + ec.message());
    WriteFile(root / "device.ini", "display=headless\n");
    ExtractScreens(d.screenDir);

    KeloInit(platform::ProgramInstance(), u"Screens", u"res.pack", u"language/lang0.ini", false);
    KeloSetPackPassword(platform::PackPasswordSetting().c_str());
    platform::InitDisplay("headless");
    // The host window makes it on the device, before any screen waits on it.
    g_TouchKeyEvent = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
    return d;
  }();
  return device;
}

platform::RecordingDevice& ResetLauncher(uint8_t language) {
  // The threads are stopped first, before the globals they may read are cleared.
  StopLauncherThreads();
  g_HomeThreadsStarted = 0;
  g_NotifyArmEvent.Close();
  if (auto p = g_hNaviProcess.Get(); p && p->IsRunning()) {
    p->Terminate();
    p->Wait(5000);
  }
  g_hNaviProcess.Set(std::nullopt);
  g_NaviRunning = 0;
  g_NaviProcessId = 0;
  g_CurScreen = 0;
  g_hMainWnd = nullptr;

  // An all-zero record except for flags, volume, brightness and language; AllData is zeroed before
  // LoadConfig, so every setting comes from this file.
  std::string record(app::kAllDataSize, '\0');
  record[app::kFlagsIndex] = app::kFlagAutoRunCal;
  record[app::kVolumeIndex] = record[app::kBrightnessIndex] = app::kMaxLevel;
  record[app::kLanguageIndex] = static_cast<char>(language);
  WriteFile(FuzzRoot() / "GPSdata/config.qmv", record);
  for (auto& b : app::AllData) b = 0;
  app::LoadConfig();
  app::g_NaviPath.Set(u"");
  app::NaviWndNameLen = 0;

  // The reference points at the device that SetDevice now holds, and it is only meaningful until
  // the next reset replaces that device.
  auto device = std::make_unique<platform::RecordingDevice>();
  platform::RecordingDevice& ref = *device;
  platform::SetDevice(std::move(device));
  return ref;
}

platform::LRESULT CFuzzHost::DefaultProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l) {
  if (msg == WM_GOHOME) CloseDirectDlgs(GetLayerCtrl());
  return CKeloRealWnd::DefaultProc(msg, w, l);
}

CFuzzHost& HostWindow(size_t slot, int32_t width, int32_t height) {
  static std::vector<std::unique_ptr<CFuzzHost>> hosts;
  // Slots grow on demand; every other slot's window is hidden, so only this one is shown.
  if (hosts.size() <= slot) hosts.resize(slot + 1);
  for (size_t i = 0; i < hosts.size(); ++i)
    if (i != slot && hosts[i]) hosts[i]->ShowWindow(platform::SW_HIDE);
  std::unique_ptr<CFuzzHost>& host = hosts[slot];
  if (!host) {
    host = std::make_unique<CFuzzHost>();
    // The window is made once per slot, so the width and height of later calls for the same slot
    // are ignored.
    if (!host->CreateModeless(platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, width, height}, nullptr))
      Fail("cannot make a host window");
  }
  host->ShowWindow(platform::SW_SHOW);
  host->SetForegroundWindow();
  g_hMainWnd = host->GetSafeHwnd();
  return *host;
}

void QueueEndOfScreens(CKeloRealWnd& host) {
  platform::wm::EnqueueDisplayCall([&host] {
    CKeloLayer* root = host.GetLayerCtrl()->RootLayer();
    // Walks the children from last to first with PreChild, so the top screen ends first.
    for (CKeloLayer* p = root->GetLastChild(); p; p = root->PreChild(p))
      if (p->IsKindOf(u"CKeloDlg")) static_cast<CKeloDlg*>(p)->EndDialog(0);
    platform::PostQuitMessage(0);
  });
}

void FinishScreens() {
  platform::MSG msg;
  while (platform::GetMessage(&msg)) platform::DispatchMessage(&msg);
  // GetMessage returns false once it sees the quit; clearing the flag keeps the next input's loop
  // from stopping at once.
  platform::wm::CurrentQueue()->quit = false;
}

bool RunScreen(CKeloRealWnd& host, std::u16string_view name) {
  CKeloLayerCtrl* ctrl = host.GetLayerCtrl();
  CKeloDlg* dlg = ctrl->CreateDlg(name);
  if (!dlg) return false;
  // Queued ahead of the end of the screens, so the screen paints once before it closes.
  platform::wm::EnqueueDisplayCall([&host] { host.UpdateWindow(); });
  QueueEndOfScreens(host);
  dlg->DoModal();
  ctrl->DeleteLayer(dlg);
  FinishScreens();
  return true;
}

}  // namespace kelofuzz
