// The bitmap, font and colour caches by resource ID, their conf files, skin
// changes in place and the value holders.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "KeloBitmap.h"
#include "KeloInit.h"
#include "KeloLoadRes.h"
#include "KeloLoadString.h"
#include "inner/TqGVar.h"
#include "inner/TqResLoader.h"
#include "tests/keloui/res/test_support.h"

namespace {

using kelo_test::Bmp24;
using kelo_test::Bmp565;
using kelo_test::LogTap;
using kelo_test::Utf16File;

// Rows are stored bottom-up in memory, so y counted from the top is read at memory row
// bmHeight-1-y. For a 4 x 2 bitmap, y=0 reads memory row 1.
uint16_t Px(const CKeloGenericBitmap& b, int32_t x, int32_t y) {
  const platform::BITMAP& bm = b.GetBitMapInfo();
  const auto* row = reinterpret_cast<const uint16_t*>(
      static_cast<const uint8_t*>(bm.bmBits) + static_cast<size_t>(bm.bmHeight - 1 - y) * bm.bmWidthBytes);
  return row[x];
}

// Shortcuts to the process-wide caches kept by TqGVar, so tests can check entry and reference
// counts.
CTqBitmapResLoader& Bitmaps() { return TqGVar().GetCTqBitmapResLoader(); }
CTqFontResLoader& Fonts() { return TqGVar().GetCTqFontResLoader(); }
CTqColorResLoader& Colors() { return TqGVar().GetCTqColorResLoader(); }

// A skin under \NFlash\APP\<dir>\ with bitmaps, fonts and colours.
class ResCache : public ::testing::Test {
 protected:
  // Skin "res" gets pixel 0x1111, background FF8000 and font height -20. KeloInit then makes "res"
  // the resource directory; each test calls it again, so every test starts from the same
  // directory.
  void SetUp() override {
    WriteSkin("res", 0x1111, "FF8000", -20);
    ASSERT_TRUE(KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"lang.ini", false));
  }
  // The caches outlive each test, so any bitmap, font or colour a test does not release would show
  // up here and carry over into the next test.
  void TearDown() override {
    // Leave the caches empty for the next test.
    EXPECT_EQ(Bitmaps().GetCount(), 0);
    EXPECT_EQ(Fonts().GetCount(), 0);
    EXPECT_EQ(Colors().GetCount(), 0);
  }
  // A skin's layout: bitmap confs whose src is relative to the conf's folder, font confs under
  // font/, and all colours as keys in color/kelo.color.
  void WriteSkin(const std::string& dir, uint16_t pixel, const std::string& bg, int fontHeight) {
    const std::string base = "NFlash/APP/" + dir + "/";
    m_root.Write(base + "bitmap/a/b.565a.conf", Utf16File("src = b.bmp\n"));
    m_root.Write(base + "bitmap/a/b.bmp", Bmp565(4, 2, [=](int, int) { return pixel; }));
    m_root.Write(base + "font/big.conf", Utf16File("height=" + std::to_string(fontHeight) +
                                                   "\nweight=700\nitalic=1\nfacename=DejaVu Sans\n"));
    m_root.Write(base + "color/kelo.color", Utf16File("bg=" + bg + "\ntext = 000000\n"));
  }
  // Writes into skin "res" only, the directory SetUp made current.
  void WriteBitmapConf(const std::string& name, const std::string& conf) {
    m_root.Write("NFlash/APP/res/bitmap/" + name, Utf16File(conf));
  }
  testing_support::TempRoot m_root;
};

// '/' and '\\' in an ID name one cache entry, with one reference per Get. The entry leaves the
// cache when its last reference is released.
TEST_F(ResCache, SlashesNameTheSameBitmapAndReleaseCounts) {
  CKeloGenericBitmap* a = KeloGetBitmap(u"a/b.565a.conf");
  CKeloGenericBitmap* b = KeloGetBitmap(u"a\\b.565a.conf");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Bitmaps().GetRefCount(u"a\\b.565a.conf"), 2);
  EXPECT_EQ(a->GetWidth(), 4);
  EXPECT_EQ(Px(*a, 3, 1), 0x1111);

  KeloReleaseBitmap(a);
  EXPECT_EQ(Bitmaps().GetRefCount(u"a/b.565a.conf"), 1);
  KeloReleaseBitmap(b);
  EXPECT_EQ(Bitmaps().GetCount(), 0);
}

// Releasing objects the caches never handed out only logs; the real entry keeps its single
// reference.
TEST_F(ResCache, ReleasingUnknownPointersChangesNothing) {
  CKeloGenericBitmap* a = KeloGetBitmap(u"a/b.565a.conf");
  ASSERT_NE(a, nullptr);
  CKelo565Bitmap stranger;
  CKeloColor color;
  CKeloFont font;
  LogTap log;
  KeloReleaseBitmap(&stranger);
  KeloReleaseColor(&color);
  KeloReleaseFont(&font);
  EXPECT_TRUE(log.Has("call KeloReleaseBitmap Release but pKeloBitmap not found")) << log.All();
  EXPECT_TRUE(log.Has("call KeloReleaseColor Release but pKeloColor not found"));
  EXPECT_TRUE(log.Has("call KeloReleaseFont Release but pKeloFont not found"));
  EXPECT_EQ(Bitmaps().GetRefCount(u"a/b.565a.conf"), 1);
  KeloReleaseBitmap(a);
}

TEST_F(ResCache, BitmapConfKeys) {
  m_root.Write("NFlash/APP/res/bitmap/k/p.bmp", Bmp565(3, 2, [](int, int) { return 0x0841; }));
  m_root.Write("NFlash/APP/res/bitmap/k/p.alpha", std::string(8, '\x20'));  // 4 x 2, 32 of 63
  m_root.Write("NFlash/APP/res/bitmap/k/other.a", std::string(8, '\x3F'));
  struct Case {
    const char* conf;
    bool loads;
    bool perPixel, additional;
    uint32_t trans;
    int32_t constantAlpha;
    const char* log;
  } cases[] = {
      {"src=p.bmp", true, false, false, KELO_INVALID_TRANS_COLOR, -1, nullptr},
      {"src=p.bmp\npa=TRUE", true, true, false, KELO_INVALID_TRANS_COLOR, -1, nullptr},
      {"src=p.bmp\npa=false\ntc=False\nca=FALSE", true, false, false, KELO_INVALID_TRANS_COLOR, -1, nullptr},
      {"src=p.bmp\npa=other.a", true, true, true, KELO_INVALID_TRANS_COLOR, -1, nullptr},
      {"src = p.bmp  \npa = other.a\t", true, true, true, KELO_INVALID_TRANS_COLOR, -1, nullptr},
      {"src=p.bmp\ntc=FF0080", true, false, false, 0x8000FF, -1, nullptr},
      {"src=p.bmp\nca=128  ", true, false, false, KELO_INVALID_TRANS_COLOR, 128, nullptr},
      {"src=p.bmp\nca=255", true, false, false, KELO_INVALID_TRANS_COLOR, 255, nullptr},
      {"src=p.bmp\nca=256", false, false, false, 0, 0, "invalid ca in \\NFlash\\APP\\res\\bitmap\\k\\c.conf"},
      {"src=p.bmp\nca=-1", false, false, false, 0, 0, "invalid ca in"},
      {"src=p.bmp\nca=half", false, false, false, 0, 0, "invalid ca in"},
      // tc is a hexadecimal number: a prefix, a comment after it and more
      // than six digits are all read as such; text without digits is no colour.
      {"src=p.bmp\ntc=0xFF0080", true, false, false, 0x8000FF, -1, nullptr},
      {"src=p.bmp\ntc=FF0080 ;x", true, false, false, 0x8000FF, -1, nullptr},
      {"src=p.bmp\ntc=FF00800", true, false, false, 0x0008F0, -1, nullptr},
      {"src=p.bmp\ntc=red", true, false, false, KELO_INVALID_TRANS_COLOR, -1,
       "warning: invalid tc in \\NFlash\\APP\\res\\bitmap\\k\\c.conf"},
      {"pa=true", false, false, false, 0, 0, "Load \\NFlash\\APP\\res\\bitmap\\k\\c.conf failed no src item"},
      {"src=missing.bmp", false, false, false, 0, 0,
       "KeloLoadBmpFromFile \\NFlash\\APP\\res\\bitmap\\k\\missing.bmp failed"},
      {"src=p.bmp\npa=none.a", false, false, false, 0, 0, "KeloLoadBmpFromFile"},
  };
  // Every case rewrites the same c.conf. A fresh read happens only because each success is
  // released at the end of its pass, so the entry leaves the cache.
  for (const Case& c : cases) {
    WriteBitmapConf("k/c.conf", c.conf);
    LogTap log;
    CKeloGenericBitmap* b = KeloGetBitmap(u"k/c.conf");
    EXPECT_EQ(b != nullptr, c.loads) << c.conf << "\n" << log.All();
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log)) << c.conf << "\n" << log.All();
    }
    if (!c.loads) {
      // Conf errors add the "load file" line; picture errors have their own.
      const bool confError = std::string_view(c.log).find("KeloLoadBmpFromFile") == std::string_view::npos;
      EXPECT_EQ(log.Has("load file \\NFlash\\APP\\res\\bitmap\\k\\c.conf failed"), confError) << log.All();
      EXPECT_EQ(Bitmaps().GetCount(), 0);  // nothing cached for a failed load
    }
    if (b == nullptr) continue;
    EXPECT_EQ(b->HasPerPixelAlpha(), c.perPixel) << c.conf;
    EXPECT_EQ(b->HasAdditionalAlpha(), c.additional) << c.conf;
    EXPECT_EQ(b->GetTransColor(), c.trans) << c.conf;
    EXPECT_EQ(b->GetConstantAlpha(), c.constantAlpha) << c.conf;
    if (c.perPixel) {
      // The first alpha byte shows which file supplied it: 0x20 from p.alpha, 0x3F from other.a.
      EXPECT_EQ(b->GetAlphaBits()[0], c.additional ? 0x3F : 0x20) << c.conf;
    }
    KeloReleaseBitmap(b);
  }
}

// src and the alpha path resolve against the conf's own folder, including "..". pa=TRUE swaps the
// picture's .bmp for .alpha, tc 0000FF becomes 0xFF0000, and ca=0 is accepted.
TEST_F(ResCache, ConfInfoResolvesPathsAgainstTheConfFolder) {
  WriteBitmapConf("k/deep/i.conf", "src=..\\p.bmp\npa=TRUE\ntc=0000FF\nca=0");
  CReadBitmapConfInfo info;
  ASSERT_TRUE(info.LoadBitmapConfFile(u"\\NFlash\\APP\\res\\bitmap\\k\\deep\\i.conf"));
  EXPECT_EQ(platform::Utf16ToUtf8(info.GetBitmapFullPath()), "\\NFlash\\APP\\res\\bitmap\\k\\p.bmp");
  EXPECT_EQ(platform::Utf16ToUtf8(info.GetAlphaFullPath()), "\\NFlash\\APP\\res\\bitmap\\k\\p.alpha");
  EXPECT_TRUE(info.HasPerPixelAlpha());
  EXPECT_FALSE(info.HasAdditionalAlpha());
  EXPECT_EQ(info.GetTransColor(), 0xFF0000u);
  EXPECT_EQ(info.GetConstantAlpha(), 0);

  LogTap log;
  EXPECT_FALSE(info.LoadBitmapConfFile(u"\\NFlash\\APP\\res\\bitmap\\none.conf"));
  EXPECT_TRUE(log.Has("can not load file \\NFlash\\APP\\res\\bitmap\\none.conf")) << log.All();
}

// KeloChangeResDir reloads every cached object from the new directory into the same object, so
// pointers held by callers stay valid and show the new skin.
TEST_F(ResCache, SkinChangeReloadsInPlace) {
  WriteSkin("res2", 0x2222, "0000FF", -30);
  CKeloGenericBitmap* bmp = KeloGetBitmap(u"a/b.565a.conf");
  CKeloFont* font = KeloGetFont(u"big.conf");
  CKeloColor* color = KeloGetColor(u"bg");
  ASSERT_TRUE(bmp && font && color);
  EXPECT_EQ(font->GetLogFont().lfHeight, -20);
  EXPECT_EQ(color->GetColor(), 0x0080FFu);

  ASSERT_TRUE(KeloChangeResDir(u"res2"));
  EXPECT_EQ(Px(*bmp, 0, 0), 0x2222);  // same objects, new skin
  EXPECT_EQ(font->GetLogFont().lfHeight, -30);
  EXPECT_NE(font->GetHFont(), nullptr);
  EXPECT_EQ(color->GetColor(), 0xFF0000u);
  // This Get adds a second reference to the same object, which is why bmp is released twice below.
  EXPECT_EQ(KeloGetBitmap(u"a\\b.565a.conf"), bmp);

  KeloReleaseBitmap(bmp);
  KeloReleaseBitmap(bmp);
  KeloReleaseFont(font);
  KeloReleaseColor(color);
  // Changing back reloads the first skin before the test ends.
  ASSERT_TRUE(KeloChangeResDir(u"res"));
}

// One failure does not stop the walk: every cached entry is tried, the failures are logged, and
// the call returns false. A bitmap whose new picture is no longer 565 keeps its old pixels.
TEST_F(ResCache, SkinChangeFailuresAreReportedAndTheWalkGoesOn) {
  m_root.Write("NFlash/APP/res/bitmap/c.conf", Utf16File("src=c.bmp"));
  m_root.Write("NFlash/APP/res/bitmap/c.bmp", Bmp565(2, 2, [](int, int) { return 0x3333; }));
  // The new skin: b is a 24-bit picture now, c is missing, the colour is gone.
  m_root.Write("NFlash/APP/bad/bitmap/a/b.565a.conf", Utf16File("src = b.bmp\n"));
  m_root.Write("NFlash/APP/bad/bitmap/a/b.bmp", Bmp24(4, 2, [](int, int) { return 0x00FF00u; }));
  m_root.Write("NFlash/APP/bad/color/kelo.color", Utf16File("text=FFFFFF"));
  m_root.Write("NFlash/APP/bad/font/big.conf", Utf16File("height=-12"));

  CKeloGenericBitmap* b = KeloGetBitmap(u"a/b.565a.conf");
  CKeloGenericBitmap* c = KeloGetBitmap(u"c.conf");
  CKeloColor* bg = KeloGetColor(u"bg");
  CKeloColor* text = KeloGetColor(u"text");
  CKeloFont* font = KeloGetFont(u"big.conf");
  ASSERT_TRUE(b && c && bg && text && font);

  LogTap log;
  EXPECT_FALSE(KeloChangeResDir(u"bad"));
  EXPECT_TRUE(log.Has("\\NFlash\\APP\\bad\\bitmap\\a\\b.565a.conf is not match when changing skin"))
      << log.All();
  EXPECT_TRUE(log.Has("change skin load \\NFlash\\APP\\bad\\bitmap\\c.conf failed"));
  EXPECT_TRUE(log.Has("load bg color failed when changing skin"));
  EXPECT_EQ(Px(*b, 0, 0), 0x1111);         // kept its old pixels
  EXPECT_EQ(text->GetColor(), 0xFFFFFFu);  // the others reloaded
  EXPECT_EQ(font->GetLogFont().lfHeight, -12);

  // Switching back first reloads b, c and bg from "res" before their references are dropped.
  ASSERT_TRUE(KeloChangeResDir(u"res"));
  for (CKeloGenericBitmap* p : {b, c}) KeloReleaseBitmap(p);
  for (CKeloColor* p : {bg, text}) KeloReleaseColor(p);
  KeloReleaseFont(font);
}

// After KeloSetLanguageName, font IDs are looked up in font/<name> instead of font/, so the same
// ID gives another font.
TEST_F(ResCache, FontsFollowTheLanguageName) {
  m_root.Write("NFlash/APP/res/font/thai/big.conf",
               Utf16File("height=-24\nfacename=" + std::string(40, 'x')));
  CKeloFont* plain = KeloGetFont(u"big.conf");
  ASSERT_NE(plain, nullptr);
  const platform::LOGFONT& lf = plain->GetLogFont();
  EXPECT_EQ(lf.lfHeight, -20);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(platform::Utf16ToUtf8(lf.lfFaceName), "DejaVu Sans");
  KeloReleaseFont(plain);

  // The earlier big.conf was released, so this Get reads the file again, now from font/thai/.
  ASSERT_TRUE(KeloSetLanguageName(u"thai\\"));
  CKeloFont* thai = KeloGetFont(u"big.conf");
  ASSERT_NE(thai, nullptr);
  EXPECT_EQ(thai->GetLogFont().lfHeight, -24);
  EXPECT_EQ(std::u16string(thai->GetLogFont().lfFaceName).size(), 31u);  // face names keep 31 characters
  KeloReleaseFont(thai);

  LogTap log;
  EXPECT_EQ(KeloGetFont(u"none.conf"), nullptr);
  // The log names the language folder path, showing where the failed lookup went.
  EXPECT_TRUE(log.Has("\\NFlash\\APP\\res\\font\\thai\\none.conf")) << log.All();
  ASSERT_TRUE(KeloSetLanguageName(u"."));
}

// Repeated Gets of a key return one object with one reference each. Keys compare with case, unlike
// bitmap IDs in holders.
TEST_F(ResCache, ColorsByKey) {
  CKeloColor* a = KeloGetColor(u"bg");
  CKeloColor* b = KeloGetColor(u"bg");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Colors().GetRefCount(u"bg"), 2);
  EXPECT_EQ(a->GetColor(), 0x0080FFu);  // RRGGBB FF8000 -> 0x00BBGGRR
  LogTap log;
  EXPECT_EQ(KeloGetColor(u"BG"), nullptr);  // keys compare exactly
  EXPECT_TRUE(log.Has("color id BG is not in"));
  KeloReleaseColor(a);
  KeloReleaseColor(b);
}

// CKeloLoadBitmap takes a reference only on first GetBitmap, and only one per holder. Setting an
// ID that differs only in case keeps the bitmap and adds nothing, and a copy takes its own
// reference.
TEST_F(ResCache, ValueHolders) {
  {
    CKeloLoadBitmap holder;
    EXPECT_EQ(holder.GetBitmap(), nullptr);
    holder.SetBitmapFromRes(u"a/b.565a.conf");
    EXPECT_EQ(holder.GetSource(), KELO_RES_FROM_ID);
    EXPECT_EQ(Bitmaps().GetCount(), 0);  // loaded on first use
    CKeloGenericBitmap* b = holder.GetBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bitmaps().GetRefCount(u"a/b.565a.conf"), 1);
    holder.SetBitmapFromRes(u"A/B.565A.CONF");  // the same ID without regard to case
    EXPECT_EQ(holder.GetBitmap(), b);
    EXPECT_EQ(Bitmaps().GetRefCount(u"a/b.565a.conf"), 1);

    CKeloLoadBitmap copy(holder);
    EXPECT_EQ(copy.GetBitmap(), b);
    EXPECT_EQ(Bitmaps().GetRefCount(u"a/b.565a.conf"), 2);

    CKeloLoadBitmap own;
    // From the app, the holder makes its own bitmap outside the cache, so the pointer differs
    // while the pixels match.
    ASSERT_TRUE(own.SetBitmapFromApp(b));
    EXPECT_EQ(own.GetSource(), KELO_RES_FROM_APP);
    EXPECT_NE(own.GetBitmap(), b);
    EXPECT_EQ(Px(*own.GetBitmap(), 1, 1), 0x1111);
    // Its own bitmap handed back: the copy is made before the old one goes.
    CKeloGenericBitmap* first = own.GetBitmap();
    ASSERT_TRUE(own.SetBitmapFromApp(first));
    EXPECT_EQ(Px(*own.GetBitmap(), 1, 1), 0x1111);
    // The holder's cached bitmap handed to the same holder as its own.
    CKeloLoadBitmap same;
    same.SetBitmapFromRes(u"a/b.565a.conf");
    ASSERT_TRUE(same.SetBitmapFromApp(same.GetBitmap()));
    EXPECT_EQ(Px(*same.GetBitmap(), 2, 0), 0x1111);
    // Two references remain, the holder's and the copy's: same gave up its own reference after
    // copying.
    EXPECT_EQ(Bitmaps().GetRefCount(u"a/b.565a.conf"), 2);

    LogTap log;
    holder.SetBitmapFromRes(u"nothing.conf");
    EXPECT_EQ(holder.GetBitmap(), nullptr);
    EXPECT_EQ(holder.GetBitmap(), nullptr);
    EXPECT_EQ(log.Count("In CKeloLoadBitmap::GetBitmap, load bitmap id nothing.conf failed"), 1) << log.All();
    // Setting a new ID released holder's old reference even though the new one failed; the copy's
    // reference is the one left.
    EXPECT_EQ(Bitmaps().GetRefCount(u"a/b.565a.conf"), 1);  // the old ID was released
  }
  EXPECT_EQ(Bitmaps().GetCount(), 0);

  LogTap log;
  CKeloLoadFont font;
  // With no ID, or a failed one, the font holder answers with the default font.
  EXPECT_EQ(font.GetFont(), KeloGetDefaultFont());
  font.SetFontFromRes(u"nothing.conf");
  EXPECT_EQ(font.GetFont(), KeloGetDefaultFont());
  EXPECT_TRUE(log.Has("load font id nothing.conf failed use default font"));
  font.SetFontFromRes(u"big.conf");
  EXPECT_EQ(font.GetFont()->GetLogFont().lfHeight, -20);
  platform::LOGFONT lf;
  lf.lfHeight = -9;
  ASSERT_TRUE(font.SetFontFromLogFont(lf));
  // SetFontFromLogFont makes a font outside the cache and released big.conf, so the font cache is
  // empty.
  EXPECT_EQ(Fonts().GetCount(), 0);
  EXPECT_EQ(font.GetFont()->GetLogFont().lfHeight, -9);

  CKeloLoadColor color;
  color.SetColorFromRes(u"nothing");
  // An unknown colour ID gives black, 0.
  EXPECT_EQ(color.GetColor(), 0u);
  EXPECT_TRUE(log.Has("load color id nothing failed, use black"));
  ASSERT_TRUE(color.SetColorFromText(u"bg"));
  EXPECT_EQ(color.GetColor(), 0x0080FFu);
  // SetColorFromText accepts a colour key or a hex number; 0x102030 read as RRGGBB becomes
  // 0x302010. Eight digits are rejected.
  ASSERT_TRUE(color.SetColorFromText(u"0x102030"));
  EXPECT_EQ(color.GetColor(), 0x302010u);
  EXPECT_FALSE(color.SetColorFromText(u"0x12345678"));
}

// Each holder remembers its last failure, so asking again retries the load but does not log the
// same failure again. Once the resource exists, the next ask returns it.
TEST_F(ResCache, HoldersTryAFailedIdAgainAndLogEachFailureOnce) {
  // Each kind: a holder on an ID that is not there yet, then what makes it appear.
  struct Kind {
    const char* name;
    std::function<bool()> loaded;  // asks the holder; true when it gave the resource
    std::function<void()> appear;
    const char* failure;
  };
  CKeloLoadBitmap bitmap;
  CKeloLoadFont font;
  CKeloLoadColor color;
  bitmap.SetBitmapFromRes(u"late/pic.conf");
  font.SetFontFromRes(u"late.conf");
  color.SetColorFromRes(u"late");
  Kind kinds[] = {
      {"bitmap", [&] { return bitmap.GetBitmap() != nullptr; },
       [&] {
         WriteBitmapConf("late/pic.conf", "src=pic.bmp");
         m_root.Write("NFlash/APP/res/bitmap/late/pic.bmp", Bmp565(2, 2, [](int, int) { return 0x4444; }));
       },
       "In CKeloLoadBitmap::GetBitmap, load bitmap id late/pic.conf failed"},
      {"font", [&] { return font.GetFont() != KeloGetDefaultFont(); },
       [&] { m_root.Write("NFlash/APP/res/font/late.conf", Utf16File("height=-17")); },
       "load font id late.conf failed use default font"},
      // The colour file is read once per skin: a skin change brings the new key.
      {"colour", [&] { return color.GetColor() == 0x563412u; },
       [&] {
         m_root.Write("NFlash/APP/res/color/kelo.color", Utf16File("bg=FF8000\ntext=000000\nlate=123456"));
         ASSERT_TRUE(KeloChangeResDir(u"res"));
       },
       "load color id late failed, use black"},
  };
  for (const Kind& k : kinds) {
    LogTap log;
    // Three failed asks in a row produce one log line.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(k.loaded()) << k.name;
    EXPECT_EQ(log.Count(k.failure), 1) << k.name << "\n" << log.All();
    const size_t lines = log.Lines().size();
    EXPECT_FALSE(k.loaded());
    // Comparing the total line count shows that no other message was logged either.
    EXPECT_EQ(log.Lines().size(), lines) << k.name << ": the same failure again is not logged";
    k.appear();
    EXPECT_TRUE(k.loaded()) << k.name << "\n" << log.All();
  }
  EXPECT_EQ(Px(*bitmap.GetBitmap(), 1, 1), 0x4444);
  EXPECT_EQ(font.GetFont()->GetLogFont().lfHeight, -17);

  // A different failure of the same ID is logged again.
  CKeloLoadBitmap other;
  other.SetBitmapFromRes(u"late/broken.conf");
  LogTap log;
  EXPECT_EQ(other.GetBitmap(), nullptr);
  EXPECT_TRUE(log.Has("can not load file")) << log.All();
  WriteBitmapConf("late/broken.conf", "pa=true");
  EXPECT_EQ(other.GetBitmap(), nullptr);
  EXPECT_TRUE(log.Has("failed no src item")) << log.All();
  EXPECT_EQ(log.Count("load bitmap id late/broken.conf failed"), 2);
}

// A cache destroyed while entries still hold references logs each entry with its count. Local
// caches are used so the process-wide ones that TearDown checks stay untouched.
TEST_F(ResCache, HeldEntriesAreReportedWhenTheCacheEnds) {
  LogTap log;
  {
    CTqBitmapResLoader local;
    ASSERT_NE(local.Get(u"a/b.565a.conf"), nullptr);
    ASSERT_NE(local.Get(u"a/b.565a.conf"), nullptr);
  }
  EXPECT_TRUE(
      log.Has("a\\b.565a.conf is not released, reference count is 2. call KeloReleaseBitmap to release"))
      << log.All();
  {
    CTqFontResLoader local;
    ASSERT_NE(local.Get(u"big.conf"), nullptr);
  }
  EXPECT_TRUE(log.Has("big.conf is not released, reference count is 1. call KeloReleaseFont to release"));
}

// The death test runs in a child process where KeloInit never ran. Each getter returns null and
// logs the same message, three in all. The exit code carries the result back to the parent.
TEST(ResCacheNoDir, NeedsTheResourceDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, where no resource directory was ever set.
  EXPECT_EXIT(
      {
        LogTap log;
        const bool none = KeloGetBitmap(u"a.conf") == nullptr && KeloGetFont(u"f.conf") == nullptr &&
                          KeloGetColor(u"c") == nullptr;
        std::exit(none && log.Count("please set the resource directory use KeloInit or KeloChangeResDir") == 3
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The statics are built inside the child before KeloInit and are destroyed at std::exit after the
// engine's singletons. The test passes if those late destructions end the process with code 0, and
// s_text's "one" shows the language file was read.
TEST(ResCacheExit, HoldersOutlivingTheCachesEndQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Static holders made before the engine's singletons are destroyed after
  // them, at exit: their releases must not reach the destroyed caches.
  EXPECT_EXIT(
      {
        static CKeloLoadBitmap s_bitmap;
        static CKeloLoadColor s_color;
        static CKeloLoadString s_text(u"1");
        static testing_support::TempRoot s_root;
        s_root.Write("NFlash/APP/res/bitmap/b.conf", Utf16File("src=b.bmp"));
        s_root.Write("NFlash/APP/res/bitmap/b.bmp", Bmp565(2, 2, [](int, int) { return 0x1234; }));
        s_root.Write("NFlash/APP/res/color/kelo.color", Utf16File("c=123456"));
        s_root.Write("NFlash/APP/lang.ini", Utf16File("1=one"));
        KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"lang.ini", false);
        s_bitmap.SetBitmapFromRes(u"b.conf");
        s_color.SetColorFromRes(u"c");
        const bool ok =
            s_bitmap.GetBitmap() != nullptr && s_color.GetColor() == 0x563412u && s_text.GetData() == u"one";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
