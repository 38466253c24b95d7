#pragma once
// Runs the launcher's real screens headless, in-process: a temporary device
// whose program folder holds the built skin (Wnd.pack, res.pack, language
// files), the settings files, a recording device, the engine started on it,
// and a host window that opens one screen modally while a list of steps
// drives it from the UI thread.
//
//   TEST_F(ScreenTest, HomeClosesTheMenu) {
//     Run(u"CSettingDlg", {
//         Do("tap Home", [&] { TapLayer(u"Home"); }),
//         Until("menu closed", [&] { return OpenScreens().empty(); }),
//     });
//   }
//
// Steps run one after the other, between the modal loops' messages, so a tap
// that opens a nested screen is followed by the next step inside that
// screen's loop. A step that is not done when its time runs out fails the test
// and ends every open screen. Touches go through the display's input path
// (InjectInput), as a panel's would. The host window handles WM_GOHOME as the
// launcher's does (every CDirectDlg closes), and opens the map update on
// WM_OPEN_MAPUPDATE.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DirectDlg.h"
#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloScript.h"
#include "LauncherGlobals.h"
#include "core/LauncherThreads.h"
#include "core/display_settings.h"
#include "core/settings_store.h"
#include "core/trace.h"
#include "platform/controls/device_controls.h"
#include "platform/controls/device_recording_backend.h"
#include "platform/display/display.h"
#include "platform/os/text.h"
#include "tests/keloui/res/test_support.h"
#include "tests/platform/temp_root.h"

namespace screen_test {

inline std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

struct Step {
  std::string what;
  std::function<bool()> done;  // true once the step has happened; retried until then
  uint32_t timeoutMs = 5000;
  bool started = false;
  std::chrono::steady_clock::time_point start;
};
inline Step MakeStep(std::string what, std::function<bool()> done, uint32_t timeoutMs) {
  Step s;
  s.what = std::move(what);
  s.done = std::move(done);
  s.timeoutMs = timeoutMs;
  return s;
}
// An action: runs once.
inline Step Do(std::string what, std::function<void()> action) {
  return MakeStep(
      std::move(what),
      [a = std::move(action)] {
        a();
        return true;
      },
      5000);
}
// A condition to wait for (checked every 10 ms).
inline Step Until(std::string what, std::function<bool()> cond, uint32_t timeoutMs = 5000) {
  return MakeStep(std::move(what), std::move(cond), timeoutMs);
}
// Lets the screens run for ms.
inline Step Pause(uint32_t ms) {
  auto start = std::make_shared<std::chrono::steady_clock::time_point>();
  auto started = std::make_shared<bool>(false);
  return MakeStep(
      "pause " + std::to_string(ms) + " ms",
      [=] {
        auto now = std::chrono::steady_clock::now();
        if (!*started) {
          *started = true;
          *start = now;
        }
        return now - *start >= std::chrono::milliseconds(ms);
      },
      ms + 5000);
}

// The host window: opens the screen in OnInitWnd and runs the steps on a timer.
class StepWnd : public CKeloRealWnd {
 public:
  static constexpr uintptr_t kStepTimer = 0x7FFF0001;  // above every layer timer's ID

  std::u16string screen;        // class name, or a path pair when stylePath is set
  std::u16string stylePath;
  std::deque<Step> steps;
  int32_t code = -100;          // the screen's DoModal result; -100: it could not be created
  bool failed = false;

  void OnInitWnd() override {
    g_hMainWnd = GetSafeHwnd();
    CKeloDlg* dlg = stylePath.empty() ? GetLayerCtrl()->CreateDlg(screen) : GetLayerCtrl()->CreateDlg(screen, stylePath);
    if (!dlg) {
      EndDialog(code);
      return;
    }
    platform::SetTimer(GetSafeHwnd(), kStepTimer, 10);
    code = dlg->DoModal();
    GetLayerCtrl()->DeleteLayer(dlg);
    platform::KillTimer(GetSafeHwnd(), kStepTimer);
    g_hMainWnd = nullptr;
    EndDialog(code);
  }

  void OnTimer(uintptr_t id) override {
    if (id != kStepTimer) return CKeloRealWnd::OnTimer(id);
    RunStep();
  }

  platform::LRESULT DefaultProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l) override {
    if (msg == WM_GOHOME) CloseDirectDlgs(GetLayerCtrl());
    if (msg == WM_OPEN_MAPUPDATE) {
      if (CKeloDlg* dlg = GetLayerCtrl()->CreateDlg(u"CMapUpdateDlg")) {
        dlg->DoModal();
        GetLayerCtrl()->DeleteLayer(dlg);
      }
    }
    return CKeloRealWnd::DefaultProc(msg, w, l);
  }

  // Ends every open screen, top first.
  void EndAll() {
    CKeloLayer* root = GetLayerCtrl()->RootLayer();
    for (CKeloLayer* p = root->GetLastChild(); p; p = root->PreChild(p))
      if (p->IsKindOf(u"CKeloDlg")) static_cast<CKeloDlg*>(p)->EndDialog(-2);
  }

 private:
  // One step a tick, so what a step posted is dispatched before the next. The
  // step leaves the list while it runs: one that opens a nested screen returns
  // only when that screen has closed, and the steps after it run meanwhile.
  void RunStep() {
    if (steps.empty()) return;
    Step s = std::move(steps.front());
    steps.pop_front();
    const auto now = std::chrono::steady_clock::now();
    if (!s.started) {
      s.started = true;
      s.start = now;
    }
    if (s.done()) return;
    if (now - s.start > std::chrono::milliseconds(s.timeoutMs)) {
      ADD_FAILURE() << "step timed out: " << s.what;
      failed = true;
      steps.clear();
      EndAll();
      return;
    }
    steps.push_front(std::move(s));
  }
};

class ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::InitDisplay("headless"); }

  ScreenTest() {
    auto rec = std::make_unique<platform::RecordingDevice>();
    device = rec.get();
    m_previousDevice = platform::SetDevice(std::move(rec));
    std::error_code ec;
    const std::filesystem::path skin = std::filesystem::path(KELO_BINARY_DIR) / "skin";
    std::filesystem::create_directories(root.root() / "NFlash/APP", ec);
    std::filesystem::copy(skin, root.root() / "NFlash/APP", std::filesystem::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << "copy the built skin from " << skin << ": " << ec.message();
    WriteSettings(0x02, 0);  // calibrated, language 0
    ResetGlobals();
    app::LoadConfig();
    app::LoadDisplaySettings();
    StartEngine();
    app::SetTraceMirror([this](const std::string& line) {
      std::lock_guard lock(m_traceMutex);
      m_traces.push_back(line);
    });
  }
  // A plain full-screen dialog "NFlash/APP/TestWnd/<name>.dlg.xml" with its
  // style, one background layer "<name>Bg": a screen for others to open above.
  void WritePlainScreen(const std::string& name) {
    root.Write("NFlash/APP/TestWnd/" + name + ".dlg.xml",
               kelo_test::Utf16File("<kelo><body type=\"CKeloDlg\" name=\"" + name + "\" windowrect=\"0 0 480 272\">"
                                    "<layer type=\"CKeloLayer\" name=\"" + name + "Bg\" style=\"bg\"/></body></kelo>"));
    root.Write("NFlash/APP/TestWnd/" + name + ".style.xml",
               kelo_test::Utf16File("<kelo><style><bg><position rect=\"0 0 480 272\"/>"
                                    "<background color=\"0x203040\"/></bg></style></kelo>"));
  }
  ~ScreenTest() override {
    // The home screen's threads belong to the process: stop them before the
    // device root they watch goes away, so the next test starts afresh.
    StopLauncherThreads();
    g_HomeThreadsStarted = 0;
    g_NotifyArmEvent.Close();
    if (auto p = g_hNaviProcess.Get(); p && p->IsRunning()) {
      p->Terminate();
      p->Wait(5000);
    }
    app::SetTraceMirror({});
    platform::SetDevice(std::move(m_previousDevice));
  }

  // The working settings record: flags, language; volume and brightness 10.
  void WriteSettings(uint8_t flags, uint8_t language) {
    std::string r(app::kAllDataSize, '\0');
    r[app::kFlagsIndex] = static_cast<char>(flags);
    r[app::kVolumeIndex] = r[app::kBrightnessIndex] = 10;
    r[app::kLanguageIndex] = static_cast<char>(language);
    root.Write("GPSdata/config.qmv", r);
  }
  // Reloads the settings and starts the engine with the language they name.
  void StartEngine() {
    const std::u16string lang = LangResPath("language/lang%d.ini", app::Lang_Set.load());
    KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd.pack", u"res.pack", lang.c_str(), false);
    const std::u16string password = u"52043817";
    KeloSetPackPassword(password.c_str());
  }
  static void ResetGlobals() {
    for (auto& b : app::AllData) b = 0;
    app::AutoRunNavi = app::AutoRunCal = app::SetNaviPath = app::KeyTone = app::bAutoNavi = 0;
    app::Volume_Set = app::Bright_set = app::Lang_Set = app::Zone_Set = 0;
    app::g_NaviPath.Set(u"");
    app::NaviWndNameLen = 0;
    g_CurScreen = 0;
    SetNaviRunning(false);  // the flag and the event the home threads wait on
    g_NaviProcessId = 0;
    g_hNaviProcess.Set(std::nullopt);
  }

  // Runs a screen (by class name, or by its two file paths) modally with the
  // steps; returns its DoModal code (-100 when it could not be created).
  int32_t Run(std::u16string_view screen, std::vector<Step> steps, std::u16string_view stylePath = {}) {
    StepWnd wnd;
    m_wnd = &wnd;
    wnd.screen = screen;
    wnd.stylePath = stylePath;
    wnd.steps.assign(steps.begin(), steps.end());
    const KeloRect full{0, 0, KeloGetScreenWidth(), KeloGetScreenHeight()};
    wnd.DoModal(platform::WS_POPUP | platform::WS_VISIBLE, full, nullptr);
    m_wnd = nullptr;
    EXPECT_TRUE(wnd.steps.empty()) << wnd.steps.size() << " steps did not run, first: "
                                   << (wnd.steps.empty() ? "" : wnd.steps.front().what);
    return wnd.code;
  }

  CKeloRealWnd* Host() const { return m_wnd; }
  CKeloLayerCtrl* Ctrl() const { return m_wnd ? m_wnd->GetLayerCtrl() : nullptr; }

  // Open screens, bottom first, by class name.
  std::vector<std::string> OpenScreens() const {
    std::vector<std::string> out;
    for (CKeloDlg* d : KeloOpenScreens()) out.push_back(U8(d->GetClassName()));
    return out;
  }
  std::string TopScreen() const {
    auto open = OpenScreens();
    return open.empty() ? std::string() : open.back();
  }
  CKeloDlg* TopDlg() const {
    auto open = KeloOpenScreens();
    return open.empty() ? nullptr : open.back();
  }

  // The first layer of that name, searched from the top screen down.
  static CKeloLayer* FindIn(CKeloLayer* p, std::u16string_view name) {
    if (p->IsEqualName(name)) return p;
    for (CKeloLayer* c = p->GetFirstChild(); c; c = p->NextChild(c))
      if (CKeloLayer* hit = FindIn(c, name)) return hit;
    return nullptr;
  }
  CKeloLayer* Layer(std::u16string_view name) const {
    auto open = KeloOpenScreens();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if (CKeloLayer* hit = FindIn(*it, name)) return hit;
    return nullptr;
  }
  // Touches the centre of the layer through the input path.
  void TapLayer(std::u16string_view name) {
    CKeloLayer* l = Layer(name);
    ASSERT_TRUE(l) << "no layer " << U8(name);
    const KeloRect r = l->GetWindowRect();
    Tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  static void Tap(int32_t x, int32_t y) {
    platform::InjectInput({platform::InputEvent::Kind::kTouchDown, x, y});
    platform::InjectInput({platform::InputEvent::Kind::kTouchUp, x, y});
  }
  static void PressKey(uint32_t vk) {
    platform::InputEvent e;
    e.vk = vk;
    e.kind = platform::InputEvent::Kind::kKeyDown;
    platform::InjectInput(e);
    e.kind = platform::InputEvent::Kind::kKeyUp;
    platform::InjectInput(e);
  }
  // The bitmap ID of a layer's named background item ("" when missing).
  std::string BgItemId(std::u16string_view layer, std::u16string_view item) const {
    CKeloLayer* l = Layer(layer);
    CKeloBgItem* bg = l ? l->GetStyle().GetBgItemCtrl().GetByName(item) : nullptr;
    return bg ? U8(bg->GetBitmapCtrl().GetResID()) : std::string();
  }

  // Trace lines so far that contain text.
  int TraceCount(std::string_view text) {
    std::lock_guard lock(m_traceMutex);
    int n = 0;
    for (const std::string& l : m_traces)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool Traced(std::string_view text) { return TraceCount(text) > 0; }
  void ClearTraces() {
    std::lock_guard lock(m_traceMutex);
    m_traces.clear();
  }
  // Calls recorded by the device whose text starts with prefix.
  int DeviceCalls(std::string_view prefix) const {
    int n = 0;
    for (const std::string& c : device->Calls())
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  testing_support::TempRoot root;
  platform::RecordingDevice* device = nullptr;

 private:
  std::unique_ptr<platform::DeviceBackend> m_previousDevice;
  StepWnd* m_wnd = nullptr;
  std::mutex m_traceMutex;
  std::vector<std::string> m_traces;
};

}  // namespace screen_test
