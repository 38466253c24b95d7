// The widgets where speed shows:
//   SwipeFlingFrame   one frame of a fling of the gallery's 100-item swipe list:
//                     the fling timer's move (cells recycled as rows pass) and
//                     the repaint of the list area through a headless host
//                     window, presented; goal 1 ms
//   VTextLayout       line breaking of 4 KB of mixed Latin, Chinese and Thai
//                     text in a 300-pixel CKeloVText, with and without word wrap
//   DrawTextWrap      the same text broken into lines of 300 pixels by the
//                     drawing layer's DrawText (measured, not drawn), as
//                     message boxes and the skin's captions are
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloVText.h"
#include "WidgetSupport.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/draw/gdi.h"
#include "platform/os/text.h"
#include "vnSwipeVList.h"

namespace {

namespace fs = std::filesystem;

// A device with the gallery's screen files as loose files of the program folder.
struct Device {
  fs::path base;
  Device() {
    std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    const fs::path root = base / "device";
    fs::create_directories(root / "NFlash/APP/Wnd");
    fs::create_directories(root / "NFlash/APP/language");
    for (const char* f : {"Gallery.dlg.xml", "Gallery.style.xml"})
      fs::copy_file(fs::path(KELO_SOURCE_DIR) / "assets/gallery" / f, root / "NFlash/APP/Wnd" / f);
    std::ofstream(root / "NFlash/APP/language/lang0.ini", std::ios::binary) << "\xFF\xFE";
    platform::SetDeviceRoot(root);
    KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"language/lang0.ini", false);
  }
  ~Device() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Device& TheDevice() {
  static Device device;
  return device;
}

uint32_t g_now = 1000000;
uint32_t BenchTicks() { return g_now; }

// A quick swipe of 190 pixels: a fling of three view heights.
void Swipe(CKeloRealWnd& host, bool up) {
  const int32_t from = up ? 250 : 60, to = up ? 60 : 250, step = up ? -20 : 20;
  host.OnLButtonDown(platform::MK_LBUTTON, 276, from);
  host.OnMouseMove(platform::MK_LBUTTON, 276, from + step);
  g_now += 40;
  host.OnMouseMove(platform::MK_LBUTTON, 276, to);
  g_now += 40;
  host.OnLButtonUp(0, 276, to);
}

void BM_SwipeFlingFrame(benchmark::State& state) {
  TheDevice();
  platform::InitDisplay("headless");
  KeloSetWidgetTickSource(&BenchTicks);
  CKeloRealWnd host;
  if (!host.Create(platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, 480, 272}, nullptr))
    return state.SkipWithError("no window");
  CKeloDlg* dlg = host.GetLayerCtrl()->CreateDlg(u"Gallery");
  if (!dlg) return state.SkipWithError("gallery not built");
  dlg->RunModeless();
  host.UpdateWindow();
  auto* list = static_cast<CvnSwipeVList*>(dlg->GetChildByName(u"swipe"));
  if (!list || list->GetCount() != 100) return state.SkipWithError("no 100-item list");
  bool up = true;
  int64_t frames = 0;
  for (auto _ : state) {
    if (list->GetState() != CvnSwipeLayer::SWIPE_FLINGING) {
      state.PauseTiming();
      // Back and forth between the ends, so that every fling has room.
      if (list->GetWindowRect().bottom - list->GetVisualRect().bottom < 800) up = false;
      if (list->GetVisualRect().top - list->GetWindowRect().top < 800) up = true;
      Swipe(host, up);
      host.UpdateWindow();
      state.ResumeTiming();
    }
    list->OnTimer(CvnSwipeLayer::kFlingTimer);
    host.UpdateWindow();
    ++frames;
  }
  state.SetItemsProcessed(frames);
  host.DestroyWindow();
  KeloSetWidgetTickSource(nullptr);
}

// About 4 KB of UTF-16: Latin words, Chinese and Thai phrases, a few breaks.
std::u16string MixedText() {
  const std::u16string parts[] = {
      u"The navigation unit starts the route guidance when the destination is confirmed. ",
      u"导航系统正在计算路线，请稍候。前方五百米右转进入主路。",
      u"ระบบนำทางกำลังคำนวณเส้นทาง กรุณารอสักครู่ ",
      u"Recalculating: traffic ahead on the motorway.\r\n",
  };
  std::u16string text;
  for (size_t i = 0; text.size() < 2048; ++i) text += parts[i % 4];
  text.resize(2048);
  return text;
}

void BM_VTextLayout(benchmark::State& state) {
  TheDevice();
  const bool wrap = state.range(0) != 0;
  CKeloVText box;
  box.SetLayerPosition({0, 0, 300, 200}, KELO_POS_ABSOLUTE, false);
  box.SetWordWrap(wrap);
  const std::u16string text = MixedText();
  size_t lines = 0;
  for (auto _ : state) {
    box.DoCalc(text);
    lines = box.GetLines().size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

void BM_DrawTextWrap(benchmark::State& state) {
  platform::LOGFONT lf;
  lf.lfHeight = -18;
  const std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  platform::UniqueFont font(platform::CreateFontIndirect(lf));
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  platform::SelectObject(dc.get(), font.get());
  const std::u16string text = MixedText();
  int height = 0;
  for (auto _ : state) {
    platform::RECT r{0, 0, 300, 0};
    height = platform::DrawText(dc.get(), text, &r, platform::DT_WORDBREAK | platform::DT_NOPREFIX | platform::DT_CALCRECT);
    benchmark::DoNotOptimize(height);
  }
  platform::SelectObject(dc.get(), static_cast<platform::HFONT>(nullptr));
  state.counters["height"] = height;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

}  // namespace

BENCHMARK(BM_SwipeFlingFrame)->Name("SwipeFlingFrame")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VTextLayout)->Name("VTextLayout")->ArgName("wordwrap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawTextWrap)->Name("DrawTextWrap")->Unit(benchmark::kMicrosecond);
