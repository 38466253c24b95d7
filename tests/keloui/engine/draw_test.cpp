// How layers draw, checked on pixels: background colour, background images by
// blit kind and fitting, filters, text, and the controller's need-draw pass
// with its clipping to the dirty rectangle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "inner/TqDrawText.h"
#include "tests/keloui/engine/layer_fixture.h"

using kelo_test::CRecLayer;
// Registers CRecLayer under its class name with CKeloLayer as its base, so a screen file can give
// a layer type="CRecLayer", as the Shade test's "derived" layer does.
KELO_DYNCREATE_BEGIN(CRecLayer, CKeloLayer)
KELO_DYNCREATE_END(CRecLayer)

namespace {

using kelo_test::Bmp565;
using kelo_test::k565;
using kelo_test::Pixel;
using kelo_test::U8;
using Strings = std::vector<std::string>;

// Expected pixels are built with k565, the same conversion the engine's 565 bitmaps use. Paint
// fills the window with kGreen by default, so any pixel a layer leaves untouched reads as kGreen.
constexpr uint16_t kGreen = k565(0, 255, 0);
constexpr uint16_t kRed = k565(255, 0, 0);
constexpr uint16_t kBlue = k565(0, 0, 255);
constexpr uint16_t kWhite = k565(255, 255, 255);
constexpr uint16_t kMagenta = k565(255, 0, 255);
// Matches the dialogs' windowrect "0 0 24 16"; Paint creates m_wnd at this size and every
// full-window pixel loop walks it.
constexpr int32_t kW = 24, kH = 16;

// Channels of two 565 pixels differ by at most tol steps.
bool Near(uint16_t a, uint16_t b, int tol = 1) {
  // Takes one channel from each pixel: red is bits 11..15 (mask 31), green bits 5..10 (mask 63),
  // blue bits 0..4 (mask 31).
  auto d = [&](int shift, int mask) { return std::abs(((a >> shift) & mask) - ((b >> shift) & mask)); };
  // Green has twice as many steps, so it gets twice the tolerance. With tol 1, red 15 against 16
  // passes and green 31 against 33 passes, but green 31 against 34 fails. With tol 0 the two
  // pixels must be equal.
  return d(11, 31) <= tol && d(5, 63) <= 2 * tol && d(0, 31) <= tol;
}

// Each test gets a fresh engine root from ScreenFixture, and SetUp writes the bitmap resources
// below into it before any screen is opened.
class Draw : public kelo_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // A 4 x 4 solid red image, smaller than the 8 x 8 layer, so alignment and dst-rect decide
    // where it lands.
    m_engine.Bitmap("red.conf", Bmp565(4, 4, [](int, int) { return kRed; }));
    // Left two columns magenta, right two blue. The conf line "tc = FF00FF" names magenta as the
    // colour key, so only the blue columns should show.
    m_engine.Bitmap("key.conf", Bmp565(4, 4, [](int x, int) { return x < 2 ? kMagenta : kBlue; }), "tc = FF00FF\n");
    // A white image with the constant alpha "ca = 128", blended half over the green fill.
    m_engine.Bitmap("half.conf", Bmp565(4, 4, [](int, int) { return kWhite; }), "ca = 128\n");
    // A colour key and a constant alpha: the key wins, nothing is blended.
    m_engine.Bitmap("keyhalf.conf", Bmp565(4, 4, [](int x, int) { return x < 2 ? kMagenta : kBlue; }),
                    "tc = FF00FF\nca = 128\n");
    // Premultiplied: left half opaque red, right half fully transparent.
    m_engine.Bitmap("pp.conf", Bmp565(4, 4, [](int x, int) { return x < 2 ? kRed : 0; }), "pa = true\n",
                    Plane(4, 4, 2));
    // A 2 x 2 checkerboard: (x + y) odd is blue, so (0,0) and (1,1) are red and (1,0) and (0,1)
    // are blue.
    m_engine.Bitmap("two.conf", Bmp565(2, 2, [](int x, int y) { return (x + y) % 2 ? kBlue : kRed; }));
    // 16 x 16, twice the layer's size: columns 0..7 red, 8..15 blue. The cropping and zoom cases
    // use this.
    m_engine.Bitmap("wide.conf", Bmp565(16, 16, [](int x, int) { return x < 8 ? kRed : kBlue; }));
    // Additional alpha plane of an 8 x 8 layer: left half opaque.
    m_engine.ResFile("bitmap/leftplane", Plane(8, 8, 4));
  }
  // Alpha plane (rows of even width), columns below `opaque` at 63.
  static std::string Plane(int w, int h, int opaque) {
    // One byte per pixel. Each row is padded to an even width, (w + 1) / 2 * 2, so w = 3 gives 4
    // bytes a row and w = 8 stays 8.
    std::string p;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < (w + 1) / 2 * 2; ++x) p.push_back(static_cast<char>(x < opaque ? 63 : 0));
    return p;
  }
  // A screen with one layer "L" at (4, 4, 8, 8) styled by `style`.
  CKeloDlg* OneLayer(const std::string& style, const std::string& extraStyles = "") {
    // The style's position rect is x, y, width, height. The pixel checks treat L as columns 4..11
    // and rows 4..11 of the 24 x 16 dialog. The extra styles are placed as siblings of L inside
    // <style>.
    m_engine.Screen("One",
                    "<d><body type=\"CKeloDlg\" name=\"dlg\" windowrect=\"0 0 24 16\">"
                    "<l type=\"CKeloLayer\" name=\"L\" style=\"L\"/></body></d>",
                    "<s><style><L><position rect=\"4 4 8 8\"/>" + style + "</L>" + extraStyles + "</style></s>");
    // Open creates the dialog through the controller and runs it modeless. It returns null if the
    // screen fails to load, which every caller asserts against.
    return Open("One");
  }
  // Draws the whole tree into a green window bitmap.
  void Paint(const KeloRect& dirty = {0, 0, kW, kH}, uint16_t fill = kGreen) {
    // The window bitmap is created once per test and reused. Later paints in the same test draw
    // onto the same DIB.
    if (!m_wnd.IsLoaded()) {
      ASSERT_TRUE(m_wnd.CreateDIB(kW, kH));
    }
    // The whole bitmap is refilled before each draw, even when dirty is smaller. Pixels outside
    // dirty therefore show the fill, which NothingOutsideTheDirtyRectangleChanges relies on by
    // passing kWhite.
    m_wnd.FillColor(0, 0, kW, kH, platform::ColorFrom565(fill));
    // The controller draws the layer tree into m_wnd, limited to dirty.
    Ctrl()->Draw(&m_wnd, dirty);
  }
  // Pixel flips the bottom-up DIB row order, so (0,0) here is the window's top left.
  uint16_t At(int x, int y) { return Pixel(m_wnd, x, y); }

  CKelo565Bitmap m_wnd;
};

// One row of the pixel table: a trace label, the style XML placed inside L, the expected colour at
// each pixel of L, and the Near tolerance.
struct PixelCase {
  const char* what;
  const char* style;
  std::function<uint16_t(int x, int y)> inside;  // client coordinates of L
  // 0 demands exact pixels. 1 allows the rounding of half blends such as ca = 128 or opacity 128.
  int tol;
};

// Every case paints one 8 x 8 layer at (4,4) over a green window. The whole window is then
// compared, so a case also fails if it draws outside L.
TEST_F(Draw, EachBlitKindAndFilterOnPixels) {
  // Worked positions for the cases below: a 4 x 4 image centred in 8 x 8 is offset (8 - 4) / 2 =
  // 2, covering 2..5. wide.conf centred is offset -4, so L's columns 0..3 show its red columns
  // 4..7 and columns 4..7 show its blue columns 8..11. zoom scales two.conf's 2 x 2 pixels to 4 x
  // 4 blocks. dst-rect "1 1 2 3" covers x 1..2 and y 1..3. White at 128 over green gives about
  // (128,255,128). Blue at 128 gives about (0,128,128).
  const PixelCase cases[] = {
      {"background colour", R"(<background color="0xFF0000"/>)", [](int, int) { return kRed; }, 0},
      {"transparent background", R"(<background color="transparent"/>)", [](int, int) { return kGreen; }, 0},
      {"natural size, centred", R"(<background><i id="red.conf"/></background>)",
       [](int x, int y) { return x >= 2 && x < 6 && y >= 2 && y < 6 ? kRed : kGreen; }, 0},
      {"natural size, left top", R"(<background><i id="red.conf" align="left" valign="top"/></background>)",
       [](int x, int y) { return x < 4 && y < 4 ? kRed : kGreen; }, 0},
      {"natural size, right bottom", R"(<background><i id="red.conf" align="right" valign="bottom"/></background>)",
       [](int x, int y) { return x >= 4 && y >= 4 ? kRed : kGreen; }, 0},
      {"larger bitmap cropped around its centre", R"(<background><i id="wide.conf"/></background>)",
       [](int x, int) { return x < 4 ? kRed : kBlue; }, 0},
      {"destination rectangle", R"(<background><i id="red.conf" dst-rect="1 1 2 3" align="left" valign="top"/></background>)",
       [](int x, int y) { return x >= 1 && x < 3 && y >= 1 && y < 4 ? kRed : kGreen; }, 0},
      {"zoom stretches", R"(<background><i id="two.conf" zoom="true"/></background>)",
       [](int x, int y) { return ((x / 4) + (y / 4)) % 2 ? kBlue : kRed; }, 0},
      {"colour key", R"(<background><i id="key.conf" align="left" valign="top"/></background>)",
       [](int x, int y) { return y < 4 && x >= 2 && x < 4 ? kBlue : kGreen; }, 0},
      {"colour key before constant alpha", R"(<background><i id="keyhalf.conf" align="left" valign="top"/></background>)",
       [](int x, int y) { return y < 4 && x >= 2 && x < 4 ? kBlue : kGreen; }, 0},
      {"constant alpha is never zoomed", R"(<background><i id="half.conf" zoom="true" align="left" valign="top"/></background>)",
       [](int x, int y) { return x < 4 && y < 4 ? k565(128, 255, 128) : kGreen; }, 1},
      {"per-pixel alpha", R"(<background><i id="pp.conf" align="left" valign="top"/></background>)",
       [](int x, int y) { return x < 2 && y < 4 ? kRed : kGreen; }, 0},
      {"mix colour over the layer", R"(<background color="0xFF0000"/><filters><mixcolor enabled="true" opacity="255" color="0x0000FF"/></filters>)",
       [](int, int) { return kBlue; }, 0},
      {"half mix", R"(<background color="0xFF0000"/><filters><mixcolor enabled="true" opacity="128" color="0x000000"/></filters>)",
       [](int, int) { return k565(128, 0, 0); }, 1},
      {"alpha filter 0 hides", R"(<background color="0xFF0000"/><filters><alpha enabled="true" opacity="0"/></filters>)",
       [](int, int) { return kGreen; }, 0},
      {"alpha filter 255 shows", R"(<background color="0xFF0000"/><filters><alpha enabled="true" opacity="255"/></filters>)",
       [](int, int) { return kRed; }, 0},
      {"alpha filter half", R"(<background color="0x0000FF"/><filters><alpha enabled="true" opacity="128"/></filters>)",
       [](int, int) { return k565(0, 128, 128); }, 1},
      {"additional alpha file", R"(<background color="0xFF0000"/><filters><alpha enabled="true" opacity="leftplane"/></filters>)",
       [](int x, int) { return x < 4 ? kRed : kGreen; }, 0},
  };
  // Each case opens its own "One" screen, rewriting the file, and deletes it at the end of the
  // iteration, so only one dialog is on the root while painting.
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.what);
    CKeloDlg* dlg = OneLayer(c.style);
    ASSERT_NE(dlg, nullptr) << m_log.All();
    // Loading may log; clearing here makes the check below cover only drawing, which must log
    // nothing for every case.
    m_log.Clear();
    Paint();
    EXPECT_EQ(m_log.All(), "");
    // Counts bad pixels but reports at most three per case. bad is only incremented when a pixel
    // fails, because of the short-circuit &&.
    int bad = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
        // Window coordinates become L's client coordinates for the case's lambda; everything
        // outside L must stay green.
        const uint16_t want = in ? c.inside(x - 4, y - 4) : kGreen;
        if (!Near(At(x, y), want, c.tol) && bad++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << At(x, y) << " not " << want;
      }
    }
    // The dialog is ended before it is deleted, the same order TearDown uses for dialogs left on
    // the root.
    dlg->EndModeless();
    Ctrl()->DeleteLayer(dlg);
  }
}

// The plane from leftplane makes only the layer's own columns 0..3 opaque, wherever the layer
// sits. Red must appear only where those columns are on screen.
TEST_F(Draw, AlphaLayersPartlyOffTheScreenKeepTheirPlaneInPlace) {
  // The plane is opaque on the layer's left half only.
  CKeloDlg* dlg = OneLayer(R"(<background color="0xFF0000"/><filters><alpha enabled="true" opacity="leftplane"/></filters>)");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* l = Find(dlg, u"L");
  struct Case {
    int32_t x;
    int32_t redFrom, redTo;  // window columns that show the layer
  } cases[] = {{20, 20, 24}, {-4, 0, 0}, {-2, 0, 2}, {4, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    l->MoveLayer(c.x, 4, 8, 8, false);
    Paint();
    // Row 6 lies inside the layer for every case (rows 4..11), so each column is either the
    // plane's opaque part or green.
    for (int x = 0; x < kW; ++x) EXPECT_EQ(At(x, 6), x >= c.redFrom && x < c.redTo ? kRed : kGreen) << x;
    // Even after moves that put part of the layer off screen, its bitmap must be no wider than the
    // layer's 8 columns.
    EXPECT_LE(l->GetLayerBitmap()->GetWidth(), 8);
  }
}

TEST_F(Draw, MissingResourcesAreLoggedAndDrawingGoesOn) {
  // <a> points at a bitmap file that does not exist and the plane name "noplane" has no file,
  // while <b> uses a valid image. Painting must log these and still finish.
  CKeloDlg* dlg = OneLayer(R"(<background color="0xFF0000"><a id="nosuch.conf"/><b id="red.conf"/></background>
                              <filters><alpha enabled="true" opacity="noplane"/></filters>)");
  ASSERT_NE(dlg, nullptr);
  Paint();
  EXPECT_TRUE(m_log.Has("nosuch.conf")) << m_log.All();
  EXPECT_TRUE(m_log.Has("CKeloLayer::OnDraw, read additional alpha file noplane failed")) << m_log.All();
  EXPECT_TRUE(m_log.Has("In CKeloLayer::OnDraw, draw additional alpha filter failed")) << m_log.All();
  m_log.Clear();
  // The second paint must not log the read failure again. The test only checks the read message,
  // not the "draw additional alpha filter failed" line.
  Paint();  // the missing plane is reported once
  EXPECT_FALSE(m_log.Has("read additional alpha file")) << m_log.All();
}

// Sizes that come from a screen file never wrap: a layer far larger than its
// additional alpha file is refused, logged, and drawing goes on.
TEST_F(Draw, ALayerFarLargerThanItsAlphaFileIsRefused) {
  // Each rect is x, y, width, height, taken far beyond the 8 x 8 leftplane file. Some also sum
  // past the 32-bit range, for example -4 + 2147483647 or -1073741824 + 2147483647 on y.
  const char* const rects[] = {"0 0 65536 65536", "-4 -4 2147483647 8", "0 0 8 2147483647",
                               "-1073741824 -5 2147483647 2147483647"};
  for (const char* rect : rects) {
    SCOPED_TRACE(rect);
    CKeloDlg* dlg = OneLayer(std::string(R"(<background color="0xFF0000"/><filters><alpha enabled="true" opacity="leftplane"/></filters>)"));
    ASSERT_NE(dlg, nullptr);
    KeloRect rc;
    // The rect string goes through the engine's own parser, so the position is the same as if it
    // were written in a style file.
    ASSERT_TRUE(KeloConvertRectStrToRect(platform::Utf8ToUtf16(rect), rc));
    Find(dlg, u"L")->GetStyle().SetPosition(rc, KELO_POS_ABSOLUTE);
    m_log.Clear();
    Paint();
    EXPECT_TRUE(m_log.Has("In CKeloLayer::OnDraw, draw additional alpha filter failed")) << m_log.All();
    // The layer's red must not reach (6,6), which lies inside every rect.
    EXPECT_EQ(At(6, 6), kGreen);  // nothing blended without a plane
    dlg->EndModeless();
    Ctrl()->DeleteLayer(dlg);
  }
}

// res-id 1 is "One" in the language file the engine root writes. White text on a black background
// makes any non-zero pixel a text pixel.
TEST_F(Draw, TextIsDrawnInsideItsRectangleInTheTextColour) {
  CKeloDlg* dlg = OneLayer(R"(<background color="0x000000"/><text res-id="1" color="0xFFFFFF">
                              <drawtext rect="0 0 8 8" align="left" valign="top"/></text>)");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* l = Find(dlg, u"L");
  // Grows the layer to the whole window, so only drawtext's 0 0 8 8 rect can limit where the text
  // appears.
  l->MoveLayer(0, 0, kW, kH, false);
  Paint();
  int lit = 0, outside = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (At(x, y) == 0) continue;
      // Lit pixels are counted inside the text rectangle and anywhere else; the second count must
      // stay zero.
      if (x < 8 && y < 8) ++lit; else ++outside;
    }
  EXPECT_GT(lit, 3);       // "One" begins inside the text rectangle...
  EXPECT_EQ(outside, 0);   // ...and is cut at its edge
}

// A layer's text is kept as coverage and blended in its colour: it looks
// exactly as the platform draws it, and follows every change of its text,
// font, colour and rectangle.
TEST_F(Draw, KeptTextLooksAsDrawnDirectlyAndFollowsEveryChange) {
  // Two font files of the same face, the second bold. The "bold" style also changes the colour,
  // the drawtext rect and the text id.
  m_engine.ResFile("font/big.conf", kelo_test::Utf16File("height=-14\nfacename=DejaVu Sans\n"));
  m_engine.ResFile("font/bold.conf", kelo_test::Utf16File("height=-14\nweight=700\nfacename=DejaVu Sans\n"));
  m_engine.Screen("Txt",
                  R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 24 16">
                     <l type="CKeloLayer" name="L" style="t"/></body></d>)",
                  R"(<s><style>
                     <t><position rect="0 0 24 16"/><background><i id="wide.conf" zoom="true"/></background>
                        <text res-id="2" color="0xFFFF00"><font id="big.conf"/></text></t>
                     <bold><position rect="0 0 24 16"/><background><i id="wide.conf" zoom="true"/></background>
                        <text res-id="1" color="0x00FFFF"><font id="bold.conf"/><drawtext align="left" rect="1 2 20 12"/></text></bold>
                     </style></s>)");
  CKeloDlg* dlg = Open("Txt");
  ASSERT_NE(dlg, nullptr) << m_log.All();
  CKeloLayer* l = Find(dlg, u"L");
  // What the platform draws straight onto the layer's background.
  auto direct = [&]() {
    CKelo565Bitmap want;
    EXPECT_TRUE(want.CreateDIB(kW, kH));
    want.FillColor(0, 0, kW, kH, platform::ColorFrom565(kGreen));
    const std::u16string text(l->GetText());
    l->SetText(u"");
    Ctrl()->Draw(&want, {0, 0, kW, kH});
    l->SetText(text);
    CKeloStyle& st = l->GetStyle();
    const KeloRect client = l->GetClientRect();
    KeloRect rc = st.GetDrawTextCtrl().GetRect();
    // A large drawtext rect stands for the whole client area; otherwise the rect is cut to the
    // client rect.
    rc = KeloIsRectLarge(rc) ? client : KeloIntersectRect(rc, client);
    EXPECT_TRUE(want.Lock());
    platform::UniqueDC dc(platform::CreateCompatibleDC());
    platform::ScopedSelect select(dc.get(), want.GetHBitmap());
    platform::SelectObject(dc.get(), st.GetFontCtrl().GetFont()->GetHFont());
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::SetTextColor(dc.get(), st.GetTextColor());
    platform::RECT r{rc.left, rc.top, rc.right, rc.bottom};
    platform::DrawText(dc.get(), text, &r, st.GetDrawTextCtrl().GetFlags());
    std::vector<uint16_t> px;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) px.push_back(Pixel(want, x, y));
    return px;
  };
  // Paints the same tree through the engine with the text in place and reads it back row by row.
  auto drawn = [&]() {
    Paint();
    std::vector<uint16_t> px;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) px.push_back(At(x, y));
    return px;
  };
  // The changes are applied in order and stay in effect, so each one starts from the state the
  // previous one left. The two empty steps check the first drawing and a redraw of the kept text.
  const std::vector<std::function<void()>> changes = {
      [] {},                                            // first drawing
      [] {},                                            // drawn again from what was kept
      [&] { l->SetText(u"Aw"); },                       // text
      [&] { l->GetStyle().GetTextColorCtrl().SetColorFromRGB(platform::RGB(255, 0, 255)); },  // colour
      [&] { l->SetStyle(u"bold"); },                    // font, colour, rectangle and text id
      [&] { l->MoveLayer(0, 0, 20, 16, false); },       // the layer's size
      [&] {  // the font made again in place twice: the second handle is
             // likely the memory of the one the text was kept with
        CKeloFont* f = l->GetStyle().GetFontCtrl().GetFont();
        platform::LOGFONT lf = f->GetLogFont();
        // The first Create changes the height; the second changes height and weight again, so the
        // final font differs from the one the text was kept with.
        lf.lfHeight = -9;
        ASSERT_TRUE(f->Create(lf));
        lf.lfHeight = -16;
        lf.lfWeight = 0;
        ASSERT_TRUE(f->Create(lf));
      },
  };
  // The expected picture is built before the engine's own paint for each step. Both read the
  // layer's current text, style and size.
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    changes[i]();
    const std::vector<uint16_t> want = direct();
    const std::vector<uint16_t> got = drawn();
    int lit = 0;
    // Counts pixels where got matches want and is not the green fill. The count must exceed 10, so
    // the comparison covers a visible picture.
    for (size_t k = 0; k < got.size(); ++k) lit += got[k] != want[k] ? 0 : (got[k] != kGreen);
    EXPECT_EQ(got, want);
    EXPECT_GT(lit, 10);
  }
}

// A font made again in place may get the memory, and so the handle, of the
// one a text was kept with: the kept text must still follow the new font.
TEST_F(Draw, KeptTextFollowsAFontMadeAgainInPlace) {
  m_engine.ResFile("font/big.conf", kelo_test::Utf16File("height=-14\nfacename=DejaVu Sans\n"));
  m_engine.Screen("Txt",
                  R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 24 16">
                     <l type="CKeloLayer" name="L" style="t"/></body></d>)",
                  R"(<s><style><t><position rect="0 0 24 16"/><background><i id="wide.conf" zoom="true"/></background>
                     <text res-id="2" color="0xFFFF00"><font id="big.conf"/></text></t></style></s>)");
  CKeloDlg* dlg = Open("Txt");
  ASSERT_NE(dlg, nullptr) << m_log.All();
  CKeloLayer* l = Find(dlg, u"L");
  auto pixels = [&]() {
    Paint();
    std::vector<uint16_t> px;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) px.push_back(At(x, y));
    return px;
  };
  // The picture with the font as loaded from big.conf, kept as the baseline the change must differ
  // from.
  const std::vector<uint16_t> before = pixels();
  CKeloFont* f = l->GetStyle().GetFontCtrl().GetFont();
  platform::LOGFONT lf = f->GetLogFont();
  lf.lfHeight = -9;
  // The font object is recreated twice in place, first at height -9 and then at -16. After the
  // second Create the text must be drawn in the -16 font.
  ASSERT_TRUE(f->Create(lf));
  lf.lfHeight = -16;
  ASSERT_TRUE(f->Create(lf));
  // Marks the whole layer for redrawing after the font change.
  l->InvalidateRect(nullptr);
  const std::vector<uint16_t> got = pixels();
  // The same text drawn afresh: an empty text lets go of what was kept.
  const std::u16string text(l->GetText());
  // Setting an empty text and painting drops what was kept; restoring the text then draws it
  // afresh with the current font.
  l->SetText(u"");
  pixels();
  l->SetText(text);
  const std::vector<uint16_t> want = pixels();
  // Without this, a font change with no visible effect would let got equal want trivially.
  EXPECT_NE(want, before);
  EXPECT_EQ(got, want);
}

// A plain layer that is only a colour seen through a constant alpha filter
// blends the colour straight onto the window: the same pixels as the layer
// bitmap's way, which a derived class still takes.
TEST_F(Draw, AShadeBlendsStraightOntoTheWindowWithTheSamePixels) {
  // Each colour is tried at each alpha. Both the screen file and the dialog are rebuilt every
  // time.
  for (const char* colour : {"0x000000", "0xFFFFFF", "0x3080C0"}) {
    for (int alpha : {9, 60, 100, 128, 150, 192, 250}) {
      SCOPED_TRACE(std::string(colour) + " " + std::to_string(alpha));
      // bg and bg2 give each 12-column half the same zoomed wide.conf background. Above them,
      // shade (a CKeloLayer) and shade2 (a CRecLayer overriding OnDraw) give both halves the same
      // colour and alpha filter.
      m_engine.Screen("Shade",
                      R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 24 16">
                         <l type="CKeloLayer" name="bgL" style="bg"/>
                         <l type="CKeloLayer" name="bgR" style="bg2"/>
                         <l type="CKeloLayer" name="plain" style="shade"/>
                         <l type="CRecLayer" name="derived" style="shade2"/></body></d>)",
                      std::string(R"(<s><style><bg><position rect="0 0 12 16"/><background><i id="wide.conf" zoom="true"/></background></bg>
                         <bg2 overwrite="bg"><position rect="12 0 12 16"/></bg2>
                         <shade><position rect="0 0 12 16"/><background color=")") + colour +
                          R"("/><filters><alpha enabled="true" opacity=")" + std::to_string(alpha) +
                          R"("/></filters></shade>
                         <shade2 overwrite="shade"><position rect="12 0 12 16"/></shade2></style></s>)");
      CKeloDlg* dlg = Open("Shade");
      ASSERT_NE(dlg, nullptr) << m_log.All();
      Paint();  // both halves show the same background
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(At(x, y), At(x + 12, y)) << x << "," << y;
      dlg->EndModeless();
      Ctrl()->DeleteLayer(dlg);
    }
  }
}

// A screen of three full-size layers: back (opaque), middle, top.
class NeedDraw : public Draw {
 protected:
  // back is opaque red over the whole dialog, middle covers the whole dialog too, and top covers
  // only columns 8..15.
  CKeloDlg* Stack(const std::string& middle, const std::string& top) {
    m_engine.Screen("Stack",
                    "<d><body type=\"CKeloDlg\" name=\"dlg\" style=\"dlg\">"
                    "<l type=\"CKeloLayer\" name=\"back\" style=\"back\"/>"
                    "<l type=\"CKeloLayer\" name=\"middle\" style=\"middle\"/>"
                    "<l type=\"CKeloLayer\" name=\"top\" style=\"top\"/></body></d>",
                    "<s><style><dlg><position rect=\"0 0 24 16\"/></dlg>"
                    "<back><position rect=\"0 0 24 16\"/><background color=\"0xFF0000\"/></back>"
                    "<middle><position rect=\"0 0 24 16\"/>" + middle + "</middle>"
                    "<top><position rect=\"8 0 8 16\"/>" + top + "</top></style></s>");
    return Open("Stack");
  }
};

// KeloRect here is left, top, right, bottom. Each case lists which layers end up on the
// controller's need-draw list, in order.
TEST_F(NeedDraw, StopsBelowOpaqueLayersThatCoverTheDirtyRectangle) {
  struct Case {
    const char* what;
    std::string middle, top;
    KeloRect dirty;
    Strings drawn;
  } cases[] = {
      {"opaque middle hides back and dialog", "<background color=\"0x00FF00\"/>", "", {0, 0, 24, 16},
       {"middle", "top"}},
      {"transparent middle", "", "", {0, 0, 24, 16}, {"back", "middle", "top"}},
      {"alpha filter is transparent", "<background color=\"0x00FF00\"/><filters><alpha enabled=\"true\" opacity=\"9\"/></filters>",
       "", {0, 0, 24, 16}, {"back", "middle", "top"}},
      {"a half-transparent item", "<background color=\"0x00FF00\"><i id=\"half.conf\"/></background>", "",
       {0, 0, 24, 16}, {"back", "middle", "top"}},
      {"top covers the dirty part only", "", "<background color=\"0x0000FF\"/>", {9, 2, 14, 6}, {"top"}},
      {"top covers part of the dirty rectangle", "", "<background color=\"0x0000FF\"/>", {4, 2, 14, 6},
       {"back", "middle", "top"}},
      {"hidden and no-draw layers are skipped", "<background color=\"0x00FF00\"/><layout visibility=\"false\"/>",
       "<background color=\"0x0000FF\"/><adv-properties no-draw=\"true\"/>", {0, 0, 24, 16}, {"back"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CKeloDlg* dlg = Stack(c.middle, c.top);
    ASSERT_NE(dlg, nullptr) << m_log.All();
    Paint(c.dirty);
    // Walks the list the last Paint built, from its head through GetNeedDrawNext.
    EXPECT_EQ(Names(CKeloLayerCtrl::GetNeedDrawNext, Ctrl()->GetNeedDrawHead()), c.drawn);
    dlg->EndModeless();
    Ctrl()->DeleteLayer(dlg);
  }
}

TEST_F(NeedDraw, NothingOutsideTheDirtyRectangleChanges) {
  // The back layer (red), an image in the middle layer and an alpha layer on top.
  CKeloDlg* dlg = Stack("<background><i id=\"wide.conf\" zoom=\"true\"/></background>",
                        "<background color=\"0x0000FF\"/><filters><alpha enabled=\"true\" opacity=\"128\"/></filters>");
  ASSERT_NE(dlg, nullptr);
  // A full paint over green gives the reference picture of every pixel.
  Paint({0, 0, kW, kH});
  std::vector<uint16_t> full;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) full.push_back(At(x, y));
  const KeloRect dirty{5, 3, 13, 9};
  // dirty is left, top, right, bottom: columns 5..12 and rows 3..8. That area must repaint exactly
  // as before, while every other pixel keeps the white fill.
  Paint(dirty, kWhite);  // the window bitmap starts white; only dirty is redrawn
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool in = x >= dirty.left && x < dirty.right && y >= dirty.top && y < dirty.bottom;
      EXPECT_EQ(At(x, y), in ? full[static_cast<size_t>(y * kW + x)] : kWhite) << x << "," << y;
    }
  }
}

TEST_F(Draw, SingleLineTextFromTheDrawTextCacheMatchesDirectDrawing) {
  // A non-antialiased font, so that the cache's masks give the same pixels.
  m_engine.ResFile("font/mono.conf",
                   kelo_test::Utf16File("height=-12\nweight=400\nquality=3\nfacename=DejaVu Sans\n"));
  // res-id 2 is "Two", centred in white on black.
  CKeloDlg* dlg = OneLayer(R"(<background color="0x000000"/><text res-id="2" color="0xFFFFFF">
                              <font id="mono.conf"/><drawtext align="center" valign="center"/></text>)");
  ASSERT_NE(dlg, nullptr);
  Find(dlg, u"L")->MoveLayer(0, 0, kW, kH, false);
  // The first paint happens before the draw-text cache is set up and gives the reference pixels.
  Paint();
  std::vector<uint16_t> direct;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) direct.push_back(At(x, y));
  // The cache is set up with the same font file as the layer. It is then asked for the layer's
  // text, "Two", with 12, matching the font's height of -12, before the second paint.
  ASSERT_TRUE(KeloInitDrawText(4, u"mono.conf"));
  ASSERT_NE(KeloGetDrawText(u"Two", 12, false, false), nullptr);
  Paint();
  int lit = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      EXPECT_EQ(At(x, y), direct[static_cast<size_t>(y * kW + x)]) << x << "," << y;
      // Non-black pixels are counted, so the match is over text that was really drawn and not over
      // an empty black layer.
      lit += At(x, y) != 0;
    }
  EXPECT_GT(lit, 5);
}

}  // namespace
