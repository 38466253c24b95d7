// A screen of the real skin from arbitrary screen and style files: opened with
// the built skin's packs (bitmaps, fonts, colours, languages, the common style
// its includes name), run modally in a host window of the headless display,
// driven by touches, drags, keys, characters, timers and window messages taken
// from the input, painted, and closed. The launcher's own screens are linked
// in, so a screen file naming CMainDlg or CSettingDlg builds that screen.
//
// Input: UTF-16LE code units. The first is a header (bits 0-1 the screen from
// kGeometries, bits 2-6 the language; exactly 0x8000: the screen opens in a
// host window of its own, run modally as the launcher runs its host window,
// made and destroyed for this input); the rest is split at U+FFFF into
//   0  the screen file, F.dlg.xml
//   1  its style file, F.style.xml
//   2  a conf file \fz\a.conf (UTF-16 text, as the skin's), e.g. a bitmap a
//      style names by the absolute ID "\fz\a.conf"
//   3  events, four bytes each (see Drive)
//   4  the rest: a binary file (its bytes), written as \fz\a.bmp, \fz\a.bin
//      (an alpha filter's file: opacity "..\..\..\..\fz\a.bin") and, when
//      the style names a path, the frame files \fz\m_00 .. \fz\m_11 of the
//      dissolve and cube animations (path "\fz\m")
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayer.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloScroll.h"
#include "LauncherGlobals.h"
#include "ScreenWorker.h"
#include "core/settings_store.h"
#include "fuzz_support.h"
#include "inner/TqGVar.h"
#include "inner/TqGlobalData.h"
#include "platform/display/display.h"
#include "platform/os/text.h"
#include "platform/window/window_internal.h"
#include "vnSwipeLayer.h"

namespace fs = std::filesystem;

namespace {

struct Geometry {
  int32_t width, height, bits;
};
// The device's panel first; a taller touch panel, and the other depths.
constexpr Geometry kGeometries[] = {{480, 272, 16}, {800, 480, 16}, {480, 272, 32}, {320, 240, 24}};
constexpr size_t kMaxEvents = 64;

// The engine reads the screen's size and depth from kelo.xml at its first
// query; between inputs (no screen open) the fuzzer picks another one.
void UseGeometry(size_t index, const kelofuzz::SkinDevice& skin) {
  static size_t current = SIZE_MAX;
  if (index == current) return;
  current = index;
  const Geometry& g = kGeometries[index];
  kelofuzz::WriteUtf16(skin.programDir / "kelo.xml",
                       u"<kelo width=\"" + platform::Utf8ToUtf16(std::to_string(g.width)) + u"\" height=\"" +
                           platform::Utf8ToUtf16(std::to_string(g.height)) + u"\" bitspixel=\"" +
                           platform::Utf8ToUtf16(std::to_string(g.bits)) + u"\"/>");
  CTqGlobalData& global = TqGVar().GetCTqGlobalData();
  CTqGlobalData fresh;
  fresh.SetInstance(global.GetInstance());
  fresh.SetWndDir(global.GetWndDir().c_str());
  fresh.SetResDir(global.GetResDir().c_str());
  fresh.SetPackPassword(global.GetPackPassword());
  global = std::move(fresh);
}

// The n-th layer of the open screens, in drawing order; null when there are none.
CKeloLayer* NthLayer(CKeloLayerCtrl* ctrl, uint32_t n) {
  std::vector<CKeloLayer*> layers;
  for (CKeloLayer* p = ctrl->GetDrawHead(); p; p = CKeloLayerCtrl::GetDrawNext(p)) layers.push_back(p);
  return layers.empty() ? nullptr : layers[n % layers.size()];
}

// Queues the input's events behind each other, in order with the touches:
//   op % 11: 0 tap, 1 down, 2 move, 3 up at (a, b) scaled to the window (c bit 7:
//   a and b as signed steps of 8 pixels, reaching outside it); 4 a drag from
//   (a, b) in six steps of (c, c ^ 0x5A) and a release; 5 a key (a; b bit 0
//   with Shift); 6 a character a | b << 8; 7 a timer of the a-th layer (id from
//   c); 8 a window message (b, c its parameter); 9 a paint now; 10 language a.
void Drive(kelofuzz::CFuzzHost& host, std::u16string_view events) {
  using K = platform::InputEvent::Kind;
  const std::string bytes = kelofuzz::UnitBytes(events);
  const KeloRect wr = host.GetWindowRect();
  auto point = [&](uint8_t a, uint8_t b, uint8_t c) {
    if (c & 0x80) return platform::POINT{wr.left + static_cast<int8_t>(a) * 8, wr.top + static_cast<int8_t>(b) * 8};
    return platform::POINT{wr.left + a * wr.Width() / 256, wr.top + b * wr.Height() / 256};
  };
  for (size_t i = 0; i + 4 <= bytes.size() && i / 4 < kMaxEvents; i += 4) {
    const uint8_t op = static_cast<uint8_t>(bytes[i]) % 11, a = static_cast<uint8_t>(bytes[i + 1]),
                  b = static_cast<uint8_t>(bytes[i + 2]), c = static_cast<uint8_t>(bytes[i + 3]);
    const platform::POINT pt = point(a, b, c);
    switch (op) {
      case 0:
        platform::InjectInput({K::kTouchDown, pt.x, pt.y});
        platform::InjectInput({K::kTouchUp, pt.x, pt.y});
        break;
      case 1: platform::InjectInput({K::kTouchDown, pt.x, pt.y}); break;
      case 2: platform::InjectInput({K::kTouchMove, pt.x, pt.y}); break;
      case 3: platform::InjectInput({K::kTouchUp, pt.x, pt.y}); break;
      case 4: {
        const int32_t dx = static_cast<int8_t>(c), dy = static_cast<int8_t>(c ^ 0x5A);
        platform::InjectInput({K::kTouchDown, pt.x, pt.y});
        for (int32_t k = 1; k <= 6; ++k) platform::InjectInput({K::kTouchMove, pt.x + dx * k, pt.y + dy * k});
        platform::InjectInput({K::kTouchUp, pt.x + dx * 6, pt.y + dy * 6});
        break;
      }
      case 5:
        if (b & 1) platform::InjectInput({K::kKeyDown, 0, 0, false, platform::VK_SHIFT});
        platform::InjectInput({K::kKeyDown, 0, 0, false, a});
        platform::InjectInput({K::kKeyUp, 0, 0, false, a});
        if (b & 1) platform::InjectInput({K::kKeyUp, 0, 0, false, platform::VK_SHIFT});
        break;
      case 6: {
        platform::InputEvent e{K::kChar};
        e.ch = static_cast<char16_t>(a | b << 8);
        platform::InjectInput(e);
        break;
      }
      case 7:
        platform::wm::EnqueueDisplayCall([&host, a, c] {
          static constexpr uint32_t kTimerIds[] = {CKeloScrBtn::kRepeatTimer, CvnSwipeLayer::kPressTimer,
                                                   CvnSwipeLayer::kFlingTimer, 2, 3};
          if (CKeloLayer* layer = NthLayer(host.GetLayerCtrl(), a))
            host.PostMessage(platform::WM_TIMER, layer->GetID() | kTimerIds[c % std::size(kTimerIds)] << 16);
        });
        break;
      case 8: {
        // What screens and other processes post to the host window; the
        // calibration request is left out: it waits for five real touches.
        static constexpr uint32_t kMessages[] = {WM_GOHOME, WM_LAUNCHER_LANGUAGE, WM_SCREEN_TOUCHKEY,
                                                 WM_SCREEN_GPSEVENT, platform::WM_NULL};
        platform::wm::EnqueueDisplayCall(
            [&host, a, b, c] { host.PostMessage(kMessages[a % std::size(kMessages)], b, c); });
        break;
      }
      case 9: platform::wm::EnqueueDisplayCall([&host] { host.UpdateWindow(); }); break;
      case 10:
        platform::wm::EnqueueDisplayCall([a] {
          const uint8_t language = a % 21;
          app::Lang_Set = language;
          KeloChangeLanguage(LangResPath("language/lang%d.ini", language).c_str(), false);
        });
        break;
    }
  }
  kelofuzz::QueueEndOfScreens(host);
}

// Opens the screen, drives it and closes it in a host window of its own,
// run modally: the launcher's way (its host window lives as long as the
// process, so the fuzzer makes one only for the header that asks for it).
class CModalHost : public kelofuzz::CFuzzHost {
 public:
  explicit CModalHost(std::u16string_view events) : m_events(events) {}
  void OnInitWnd() override {
    g_hMainWnd = GetSafeHwnd();
    CKeloLayerCtrl* ctrl = GetLayerCtrl();
    if (CKeloDlg* dlg = ctrl->CreateDlg(u"F")) {
      Drive(*this, m_events);
      driven = true;
      dlg->DoModal();
      ctrl->DeleteLayer(dlg);
    }
    EndDialog(0);
  }
  bool driven = false;

 private:
  std::u16string_view m_events;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kelofuzz::SkinDevice& skin = kelofuzz::UseSkinDevice();
  const std::u16string units = kelofuzz::Utf16Units(data, size);
  if (units.empty()) return 0;
  const char16_t header = units[0];
  const std::vector<std::u16string_view> parts = kelofuzz::SplitParts(std::u16string_view(units).substr(1), 5);
  const size_t geometry = header & 3;
  const uint8_t language = static_cast<uint8_t>(((header >> 2) & 31) % 21);

  kelofuzz::WriteUtf16(skin.screenDir / "F.dlg.xml", parts[0]);
  kelofuzz::WriteUtf16(skin.screenDir / "F.style.xml", parts[1]);
  const fs::path fz = kelofuzz::FuzzRoot() / "fz";
  kelofuzz::WriteUtf16(fz / "a.conf", parts[2]);
  const std::string binary = kelofuzz::UnitBytes(parts[4]);
  kelofuzz::WriteFile(fz / "a.bmp", binary);
  kelofuzz::WriteFile(fz / "a.bin", binary);
  if (parts[1].find(u"path") != std::u16string_view::npos) {
    for (int k = 0; k < 12; ++k) {
      const char name[] = {'m', '_', static_cast<char>('0' + k / 10), static_cast<char>('0' + k % 10), 0};
      kelofuzz::WriteFile(fz / name, binary);
    }
  }

  kelofuzz::ResetLauncher(language);
  if (KeloGetLanguageFilePath() != LangResPath("language/lang%d.ini", language))
    KeloChangeLanguage(LangResPath("language/lang%d.ini", language).c_str(), false);
  UseGeometry(geometry, skin);
  const Geometry& g = kGeometries[geometry];
  if (header == 0x8000) {
    CModalHost modal(parts[3]);
    modal.DoModal(platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, g.width, g.height}, nullptr);
    if (modal.driven) kelofuzz::FinishScreens();
    kelofuzz::ResetLauncher(language);
    return 0;
  }
  kelofuzz::CFuzzHost& host = kelofuzz::HostWindow(geometry, g.width, g.height);

  CKeloLayerCtrl* ctrl = host.GetLayerCtrl();
  CKeloDlg* dlg = ctrl->CreateDlg(u"F");
  if (!dlg) {
    if (ctrl->GetLayerCount() != 1) __builtin_trap();  // a failure leaves nothing behind
    kelofuzz::ResetLauncher(language);
    return 0;
  }
  Drive(host, parts[3]);
  dlg->DoModal();
  ctrl->DeleteLayer(dlg);
  kelofuzz::FinishScreens();
  kelofuzz::ResetLauncher(language);
  if (ctrl->GetLayerCount() != 1) __builtin_trap();  // every screen went with its opener
  return 0;
}
