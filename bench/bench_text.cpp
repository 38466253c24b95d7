// Text drawing into a 480x272 565 frame: one line with the glyph cache warm and
// cold, a screen of list entries, and measurement.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/draw/text_render.h"

using namespace platform;

namespace {

constexpr int kW = 480, kH = 272;
const std::u16string kLine = u"Navigation settings \u2013 \u5BFC\u822A\u8BBE\u7F6E \u2013 \u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22";

// Draws into a 16-bit 480x272 DIB through a memory DC with one font, transparent background and
// white text.
struct Screen {
  UniqueBitmap bitmap{CreateDib(kW, kH, 16)};
  UniqueDC dc{CreateCompatibleDC()};
  UniqueFont font;
  explicit Screen(int height) {
    LOGFONT lf;
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    font.reset(CreateFontIndirect(lf));
    SelectObject(dc.get(), bitmap.get());
    SelectObject(dc.get(), font.get());
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), RGB(255, 255, 255));
  }
  // Both objects are deselected before the members are released after this body, the font first,
  // so neither is still selected into the DC when it goes.
  ~Screen() {
    SelectObject(dc.get(), static_cast<HBITMAP>(nullptr));
    SelectObject(dc.get(), static_cast<HFONT>(nullptr));
  }
};

void BM_DrawTextLine(benchmark::State& state) {
  Screen s(-18);
  // Argument 0 measures with a warm cache, 1 with a cleared one.
  const bool cold = state.range(0) != 0;
  RECT rect{0, 100, kW, 130};
  // This first draw fills the cache for the warm case and is made before the counter is read, so
  // its rasterising is not counted.
  DrawText(s.dc.get(), kLine, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  const uint64_t before = text::GlyphsRasterised();
  for (auto _ : state) {
    // Clearing is inside the timed loop, so its cost is part of each cold draw.
    if (cold) text::ClearGlyphCache();
    // The rectangle is reset each pass so every draw gets the same area, even if DrawText wrote to
    // it.
    rect = RECT{0, 100, kW, 130};
    DrawText(s.dc.get(), kLine, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    benchmark::ClobberMemory();
  }
  state.SetLabel(cold ? "glyph cache cleared every time" : "glyph cache warm");
  // Glyphs rasterised by the timed draws, averaged per draw; in the warm case only glyphs missing
  // after the first draw add to it.
  state.counters["glyphs_rasterised_per_draw"] =
      static_cast<double>(text::GlyphsRasterised() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrawTextLine)->Arg(0)->Arg(1);

// A settings list: eight entries of mixed scripts, as a screen change draws them.
void BM_DrawTextScreen(benchmark::State& state) {
  // Eight rows of 34 pixels cover 8 x 34 = 272, exactly the screen height.
  Screen s(-16);
  const std::u16string entries[] = {
      u"(GMT+08:00) \u5317\u4EAC\uFF0C\u91CD\u5E86", u"(GMT+07:00) \u0E01\u0E23\u0E38\u0E07\u0E40\u0E17\u0E1E",
      u"(GMT+03:00) \u041C\u043E\u0441\u043A\u0432\u0430",
      u"(GMT+02:00) \u0391\u03B8\u03AE\u03BD\u03B1", u"(GMT+09:00) \u6771\u4EAC",
      u"(GMT+01:00) Amsterdam, Berlin, Rome", u"(GMT) Greenwich Mean Time: London",
      u"(GMT-05:00) Eastern Time (US & Canada)"};
  for (auto _ : state) {
    int y = 0;
    for (const auto& e : entries) {
      RECT rect{8, y, kW - 8, y + 34};
      DrawText(s.dc.get(), e, &rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      y += 34;
    }
    benchmark::ClobberMemory();
  }
  // Each iteration draws all eight entries.
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_DrawTextScreen);

void BM_GetTextExtentExPoint(benchmark::State& state) {
  Screen s(-16);
  // One slot for each UTF-16 unit of kLine, for the extents the call fills in.
  std::vector<int> dx(kLine.size());
  int fit = 0;
  SIZE size;
  for (auto _ : state) {
    // The extent limit is 200 pixels, less than the 480-pixel screen width.
    GetTextExtentExPoint(s.dc.get(), kLine.data(), static_cast<int>(kLine.size()), 200, &fit, dx.data(), &size);
    benchmark::DoNotOptimize(fit);
  }
}
BENCHMARK(BM_GetTextExtentExPoint);

}  // namespace
