// Text calls from several threads at once: each thread has its own context and
// bitmap, all share the default font and the font engine's caches.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/draw/gdi.h"

using namespace platform;

namespace {

// Draws the text white on black into a fresh 160x24 bitmap and returns the low byte of each pixel,
// row by row (3840 bytes), so two images compare as plain strings.
std::string Render(std::u16string_view text, HFONT font) {
  UniqueBitmap b(CreateDib(160, 24, 16));
  UniqueDC dc(CreateCompatibleDC());
  SelectObject(dc.get(), b.get());
  // A null font leaves the context's default font, which the odd-numbered threads rely on.
  if (font) SelectObject(dc.get(), font);
  FillRect(dc.get(), RECT{0, 0, 160, 24}, RGB(0, 0, 0));
  // Transparent mode keeps DrawText from filling its own background, so only glyph pixels differ
  // from the black fill.
  SetBkMode(dc.get(), TRANSPARENT);
  SetTextColor(dc.get(), RGB(255, 255, 255));
  RECT r{0, 0, 160, 24};
  DrawText(dc.get(), text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  std::string picture;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 160; ++x) picture += static_cast<char>(GetPixel(dc.get(), x, y) & 0xFF);
  // The bitmap and font are selected out before the holders release the context and bitmap, and
  // the shared font outlives every render.
  SelectObject(dc.get(), static_cast<HBITMAP>(nullptr));
  SelectObject(dc.get(), static_cast<HFONT>(nullptr));
  return picture;
}

TEST(TextThreads, ConcurrentDrawingGivesTheSameImagesAsSerial) {
  const std::u16string texts[] = {u"Navigation", u"\u5BFC\u822A\u8BBE\u7F6E", u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22",
                                  u"\u041D\u0430\u0441\u0442\u0440\u043E\u0439\u043A\u0438"};
  LOGFONT lf;
  lf.lfHeight = -15;
  UniqueFont shared(CreateFontIndirect(lf));
  std::vector<std::string> expected;
  // The reference images are drawn serially on this thread before any worker starts.
  for (const auto& t : texts) expected.push_back(Render(t, shared.get()));

  constexpr int kThreads = 4;
  // One counter per thread, each written only by its own thread and read after join, so no lock is
  // needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        // Rotates through the four texts so threads tend to draw different scripts in the same
        // round, e.g. thread 1 in round 2 draws texts[3].
        const size_t k = (i + round) % std::size(texts);
        // Half the threads use the shared font object, half the default font
        // plus their own measurement calls.
        if (i % 2 == 0) {
          if (Render(texts[k], shared.get()) != expected[k]) ++mismatches[i];
        } else {
          UniqueDC dc(CreateCompatibleDC());
          SIZE s;
          GetTextExtentPoint32(dc.get(), texts[k].data(), static_cast<int>(texts[k].size()), &s);
          if (s.cx <= 0) ++mismatches[i];
          // This image is not compared; the call only drives the shared caches at the same time as
          // the other threads.
          Render(texts[k], nullptr);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(mismatches[i], 0) << "thread " << i;
}

}  // namespace
