// The pre-rendered text cache: fixed entries from the drawtext list, the
// rotating most-recently-used array, and renderings that look like text drawn
// directly.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KeloBitmap.h"
#include "KeloInit.h"
#include "inner/TqDrawText.h"
#include "tests/keloui/res/test_support.h"

namespace {

using kelo_test::LogTap;
using kelo_test::Utf16File;

std::string Texts(const CTqDrawText& cache) {
  std::string s;
  for (const auto& p : cache.GetRecent())
    s += p ? platform::Utf16ToUtf8(p->strText) + " " : std::string("- ");
  return s;
}

// KeloInitDrawText may run once per process: this test owns that call.
TEST(DrawText, FixedEntriesRotatingEntriesAndAppearance) {
  testing_support::TempRoot root;
  root.Write("NFlash/APP/lang.ini", Utf16File("t1=Navi\nt2=Settings\n"));
  root.Write("NFlash/APP/lang.ini.dt",
             Utf16File("t1,16,1,0\r\nt2, 12 ,0,1\n,16,0,0\nt3,0,1,1\nmissing,14,0,0\nt2,12,0,0"));
  root.Write("NFlash/APP/res/font/face.conf", Utf16File("height=-30\nfacename=DejaVu Sans\n"));
  ASSERT_TRUE(KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"lang.ini", false));
  ASSERT_EQ(KeloGetBitsPixel(), 16);

  EXPECT_EQ(KeloGetDrawText(u"Navi", 16, true, false), nullptr);  // no cache yet
  LogTap log;
  ASSERT_TRUE(KeloInitDrawText(3, u"face.conf"));
  ASSERT_NE(g_p_tq_drawtext, nullptr);
  EXPECT_EQ(g_p_tq_drawtext->GetFixedCount(), 3u);  // t1, t2 italic, t2 plain
  EXPECT_TRUE(log.Has("LoadString missing failed")) << log.All();

  // Fixed entries: found by text, size, bold and italic together.
  const TqDrawTextItem* navi = KeloGetDrawText(u"Navi", 16, true, false);
  ASSERT_NE(navi, nullptr);
  EXPECT_TRUE(navi->bRendered);
  EXPECT_EQ(navi->nKey, (16u << 24) | (1u << 20));
  EXPECT_GT(navi->size.cx, 10);
  EXPECT_EQ(KeloGetDrawText(u"Navi", 16, true, false), navi);
  EXPECT_EQ(KeloGetDrawText(u"Settings", 12, false, true)->nKey, (12u << 24) | (1u << 21));
  EXPECT_EQ(Texts(*g_p_tq_drawtext), "- - - ");

  // Nothing to cache.
  EXPECT_EQ(KeloGetDrawText(u"", 16, false, false), nullptr);
  EXPECT_EQ(KeloGetDrawText(u"Navi", 0, false, false), nullptr);

  // Other texts rotate, most recent first.
  const TqDrawTextItem* a = KeloGetDrawText(u"a", 14, false, false);
  KeloGetDrawText(u"b", 14, false, false);
  KeloGetDrawText(u"Navi", 16, false, false);  // not bold: not the fixed entry
  EXPECT_EQ(Texts(*g_p_tq_drawtext), "Navi b a ");
  EXPECT_EQ(KeloGetDrawText(u"a", 14, false, false), a);  // a hit moves to the front
  EXPECT_EQ(Texts(*g_p_tq_drawtext), "a Navi b ");
  KeloGetDrawText(u"c", 14, false, false);  // drops the least recently used
  EXPECT_EQ(Texts(*g_p_tq_drawtext), "c a Navi ");
  KeloGetDrawText(u"a", 15, false, false);  // another size is another entry
  EXPECT_EQ(Texts(*g_p_tq_drawtext), "a c a ");

  // Drawing the coverage in a colour gives what drawing the text directly with
  // the same (non-antialiased) font gives.
  const TqDrawTextItem* item = KeloGetDrawText(u"Wg@", 18, true, true);
  ASSERT_NE(item, nullptr);
  const int32_t w = item->size.cx, h = item->size.cy;
  const platform::COLORREF grey = platform::RGB(90, 90, 90), red = platform::RGB(255, 0, 0);
  CKelo565Bitmap cached, direct;
  ASSERT_TRUE(cached.CreateDIB(w + 6, h + 6) && direct.CreateDIB(w + 6, h + 6));
  cached.FillColor(0, 0, w + 6, h + 6, grey);
  direct.FillColor(0, 0, w + 6, h + 6, grey);
  const platform::BITMAP bm = item->GetBitmap();
  ASSERT_TRUE(cached.DrawBitmapText(2, 3, w, h, &bm, 0, 0, red));

  platform::LOGFONT lf;
  lf.lfHeight = -18;
  lf.lfWeight = platform::FW_BOLD;
  lf.lfItalic = 1;
  lf.lfQuality = platform::NONANTIALIASED_QUALITY;
  std::u16string face = u"DejaVu Sans";
  face.copy(lf.lfFaceName, face.size());
  platform::UniqueFont font(platform::CreateFontIndirect(lf));
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  {
    platform::ScopedSelect sel(dc.get(), direct.GetHBitmap());
    ASSERT_TRUE(sel.ok());
    platform::SelectObject(dc.get(), font.get());
    platform::SetTextColor(dc.get(), red);
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::RECT rc{2, 3, 2 + w, 3 + h};
    platform::DrawText(dc.get(), u"Wg@", &rc, platform::DT_SINGLELINE | platform::DT_NOPREFIX);
  }
  int covered = 0;
  const platform::BITMAP& a1 = cached.GetBitMapInfo();
  const platform::BITMAP& b1 = direct.GetBitMapInfo();
  for (int32_t row = 0; row < h + 6; ++row) {
    const auto* pa =
        reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(a1.bmBits) + row * a1.bmWidthBytes);
    const auto* pb =
        reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(b1.bmBits) + row * b1.bmWidthBytes);
    for (int32_t x = 0; x < w + 6; ++x) {
      ASSERT_EQ(pa[x], pb[x]) << "pixel " << x << ", memory row " << row;
      if (pa[x] == platform::ColorTo565(red)) ++covered;
    }
  }
  EXPECT_GT(covered, 20);
}

TEST(DrawText, NoListFileIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the cache can be made only once per process.
  EXPECT_EXIT(
      {
        int code = 1;
        {  // the root goes before exit, which runs no local destructors
          testing_support::TempRoot root;
          root.Write("NFlash/APP/lang.ini", Utf16File("t1=Navi\n"));
          KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"lang.ini", false);
          LogTap log;
          const bool made = KeloInitDrawText(5, u"none.conf") && g_p_tq_drawtext != nullptr &&
                            g_p_tq_drawtext->GetFixedCount() == 0;
          // Without a list texts still go through the rotating array.
          const bool works = KeloGetDrawText(u"Navi", 16, false, false) != nullptr;
          code = made && works && log.Has("drawtext: no dt file") ? 0 : 1;
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
