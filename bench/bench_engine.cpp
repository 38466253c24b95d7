// The engine core painting and opening screens, on a device whose screens and
// resources live in Wnd.pack and res.pack:
//   FullRepaint/kelo      the 20-layer screen below drawn whole: background
//                         picture, two alpha panels, six buttons with keyed
//                         icons and labels, six more lines of text
//   FullRepaint/pixman    pixman compositing the same picture, each layer its
//                         fastest correct way (the texts as coverage masks
//                         made beforehand), the anchor
//   ButtonRepaint         invalidating one 96 x 64 button of it and painting
//                         it through a headless host window
//   OpenScreen/cold|warm  CreateDlg + first frame of a 20-layer screen, with
//                         the resource caches empty or held by someone else
//   KeloViewPeakRss       kelo-view --display headless --shot on that screen
//                         as a child process; its peak resident memory
//   HostileInputPeakRss/* the same on inputs made to take memory: a pack item
//                         of some 60 KB that decodes to a 4096 x 4096 bitmap
//                         (bitmap), a 1.2 MB style file that includes a file
//                         25,000 times (style), 60,000 sibling layers
//                         (layers); each must stay below 64 MB
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "KeloDlg.h"
#include "KeloFont.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloLoadRes.h"
#include "KeloRealWnd.h"
#include "inner/TqPackedFile.h"
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/draw/gdi.h"
#include "platform/os/text.h"

namespace {

namespace fs = std::filesystem;
constexpr int kW = 480, kH = 272;
constexpr char16_t kPassword[] = u"52043817";

std::vector<uint8_t> Utf16(const std::string& utf8) {
  std::vector<uint8_t> out{0xFF, 0xFE};
  for (char16_t c : platform::Utf8ToUtf16(utf8)) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// A bottom-up 565 BMP with bit-field masks; f gives the 565 pixel.
template <class F>
std::vector<uint8_t> Bmp565(int w, int h, F f) {
  const int stride = (w * 2 + 3) / 4 * 4;
  std::vector<uint8_t> b;
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t data = static_cast<uint32_t>(stride * h), off = 14 + 40 + 16;
  b.push_back('B');
  b.push_back('M');
  le(off + data, 4);
  le(0, 4);
  le(off, 4);
  le(40, 4);
  le(static_cast<uint32_t>(w), 4);
  le(static_cast<uint32_t>(h), 4);
  le(1, 2);
  le(16, 2);
  le(3, 4);
  le(data, 4);
  for (int i = 0; i < 4; ++i) le(0, 4);
  for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu, 0u}) le(m, 4);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < stride / 2; ++x) le(x < w ? f(x, h - 1 - row) : 0, 2);
  return b;
}

constexpr const char* kBenchDlg = R"(<dialog><body type="CKeloDlg" name="bench" windowrect="0 0 480 272" style="screen">
  <layer type="CKeloLayer" name="panel" style="panel"/>
  <layer type="CKeloLayer" name="shade" style="shade"/>
  <layer type="CKeloLayer" name="t1" style="t1"/>
  <layer type="CKeloLayer" name="t2" style="t2"/>
  <layer type="CKeloLayer" name="t3" style="t3"/>
  <layer type="CKeloLayer" name="button" style="button"/>
</body></dialog>)";
constexpr const char* kBenchStyle = R"(<styles><style>
  <screen><position rect="0 0 480 272"/><background><bg id="bg.565a.conf"/></background></screen>
  <panel><position rect="20 40 280 190"/><background color="0x000000"/><filters><alpha enabled="true" opacity="140"/></filters></panel>
  <shade><position rect="310 20 150 120"/><background color="0xFFFFFF"/><filters><alpha enabled="true" opacity="60"/></filters></shade>
  <t1><position rect="40 60 240 40"/><text res-id="1" color="0xFFFFFF"><font id="body.conf"/><drawtext align="left" valign="center"/></text></t1>
  <t2><position rect="40 110 240 40"/><text res-id="2" color="0xFFFFFF"><font id="body.conf"/><drawtext align="left" valign="center"/></text></t2>
  <t3><position rect="40 160 240 40"/><text res-id="3" color="0xFFE080"><font id="body.conf"/><drawtext align="left" valign="center"/></text></t3>
  <button><position rect="340 180 96 64"/><background><b id="button.565a.conf"/></background><text res-id="4" color="0xFFFFFF"><font id="body.conf"/></text></button>
</style></styles>)";

// Twenty layers: the screen with its background, a title, a status text, six
// buttons with icons and labels, two panels with alpha and a list of three lines.
std::string TwentyDlg() {
  std::string dlg = R"(<dialog><body type="CKeloDlg" name="twenty" windowrect="0 0 480 272" style="screen">
  <layer type="CKeloLayer" name="title" style="title"/>
  <layer type="CKeloLayer" name="panel" style="panel"><layer type="CKeloLayer" name="l1" style="l1"/>
    <layer type="CKeloLayer" name="l2" style="l2"/><layer type="CKeloLayer" name="l3" style="l3"/></layer>
  <layer type="CKeloLayer" name="shade" style="shade"/>
  <layer type="CKeloLayer" name="status" style="status"/>)";
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    dlg += "<layer type=\"CKeloLayer\" name=\"b" + n + "\" style=\"b" + n + "\"><layer type=\"CKeloLayer\" name=\"i" +
           n + "\" style=\"icon\"/></layer>";
  }
  return dlg + "</body></dialog>";
}
std::string TwentyStyle() {
  std::string s = R"(<styles><style>
  <screen><position rect="0 0 480 272"/><background><bg id="bg.565a.conf"/></background></screen>
  <title><position rect="0 0 480 36"/><text res-id="1" color="0xFFFFFF"><font id="title.conf"/></text></title>
  <panel><position rect="10 44 220 220"/><background color="0x000000"/><filters><alpha enabled="true" opacity="150"/></filters></panel>
  <l1><position way="relative" rect="10 10 200 40"/><text res-id="2" color="0xFFFFFF"><font id="body.conf"/></text></l1>
  <l2><position way="relative" rect="10 60 200 40"/><text res-id="3" color="0xFFFFFF"><font id="body.conf"/></text></l2>
  <l3><position way="relative" rect="10 110 200 40"/><text res-id="4" color="0xFFFFFF"><font id="body.conf"/></text></l3>
  <shade><position rect="240 44 230 220"/><background color="0xFFFFFF"/><filters><alpha enabled="true" opacity="40"/></filters></shade>
  <status><position rect="380 0 100 36"/><text res-id="4" color="0xC0C0C0"><font id="body.conf"/></text></status>
  <icon><position way="relative" rect="4 4 48 48"/><background><i id="icon.565a.conf"/></background></icon>)";
  for (int i = 0; i < 6; ++i) {
    const int x = 250 + (i % 2) * 110, y = 50 + (i / 2) * 72;
    s += "<b" + std::to_string(i) + "><position rect=\"" + std::to_string(x) + " " + std::to_string(y) +
         " 100 64\"/><background><b id=\"button.565a.conf\"/></background><text res-id=\"" + std::to_string(5 + i) +
         "\" color=\"0xFFFFFF\"><font id=\"body.conf\"/><drawtext rect=\"52 0 48 64\"/></text></b" +
         std::to_string(i) + ">";
  }
  return s + "</style></styles>";
}

// The device: program folder with Wnd.pack, res.pack and a language file.
struct Device {
  fs::path root;
  Device() {
    std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    const fs::path app = root / "NFlash" / "APP";
    fs::create_directories(app / "language");
    Write(app / "language" / "lang0.ini",
          Utf16("1=Settings\n2=Brightness and volume\n3=Time zone: Europe/Berlin\n4=Back\n5=Navi\n6=Music\n"
                "7=Video\n8=Photo\n9=Radio\n10=Phone\n"));
    std::vector<TqPackWriterItem> wnd{
        {u"CBenchDlg.dlg.xml", Utf16(kBenchDlg)},     {u"CBenchDlg.style.xml", Utf16(kBenchStyle)},
        {u"CTwentyDlg.dlg.xml", Utf16(TwentyDlg())}, {u"CTwentyDlg.style.xml", Utf16(TwentyStyle())},
    };
    AddHostileScreens(wnd);
    std::vector<TqPackWriterItem> res{
        {u"bitmap\\bg.565a.conf", Utf16("src = bg.bmp\n")},
        {u"bitmap\\bg.bmp", Bmp565(kW, kH, [](int x, int y) { return static_cast<uint16_t>((y * 31 / kH) << 11 | (x * 63 / kW) << 5 | 12); })},
        {u"bitmap\\button.565a.conf", Utf16("src = button.bmp\n")},
        {u"bitmap\\button.bmp", Bmp565(96, 64, [](int x, int y) { return static_cast<uint16_t>(x < 2 || y < 2 ? 0xFFFF : 0x3186); })},
        {u"bitmap\\icon.565a.conf", Utf16("src = icon.bmp\ntc = FF00FF\n")},
        {u"bitmap\\icon.bmp", Bmp565(48, 48, [](int x, int y) {
           return static_cast<uint16_t>((x - 24) * (x - 24) + (y - 24) * (y - 24) < 400 ? 0xFE00 : 0xF81F);
         })},
        {u"font\\title.conf", Utf16("height=-26\nweight=700\nfacename=DejaVu Sans\n")},
        {u"font\\body.conf", Utf16("height=-18\nweight=400\nfacename=DejaVu Sans\n")},
        // 32 MB of pixels from a few kilobytes of pack item.
        {u"bitmap\\huge.565a.conf", Utf16("src = huge.bmp\n")},
        {u"bitmap\\huge.bmp", Bmp565(4096, 4096, [](int, int) { return uint16_t{0}; })},
    };
    Pack(app / "Wnd.pack", std::move(wnd), u"Wnd.pack");
    Pack(app / "res.pack", std::move(res), u"res.pack");
    platform::SetDeviceRoot(root);
    KeloInit(platform::ProgramInstance(), u"Wnd.pack", u"res.pack", u"language/lang0.ini", false);
    KeloSetPackPassword(kPassword);
  }
  ~Device() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Screens made to take memory (see HostileInputPeakRss).
  static void AddHostileScreens(std::vector<TqPackWriterItem>& wnd) {
    const std::string body = R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 480 272">)";
    const std::string oneLayer = body + R"(<l type="CKeloLayer" name="l" style="b"/></body></d>)";
    wnd.push_back({u"CHugeBitmapDlg.dlg.xml", Utf16(oneLayer)});
    wnd.push_back({u"CHugeBitmapDlg.style.xml",
                   Utf16(R"(<s><style><b><position rect="0 0 480 272"/><background><i id="huge.565a.conf"/></background></b></style></s>)")});
    std::string inc;
    for (int i = 0; i < 120; ++i) inc += R"(<x a="1"/>)";
    wnd.push_back({u"inc.xml", Utf16(inc)});
    std::string style = "<s><style>\r\n";
    for (int i = 0; i < 25000; ++i) style += "#include_xml \"inc.xml\"\r\n";
    wnd.push_back({u"CBigStyleDlg.dlg.xml", Utf16(oneLayer)});
    wnd.push_back({u"CBigStyleDlg.style.xml",
                   Utf16(style + R"(<b><position rect="0 0 480 272"/><background color="0x00FF00"/></b></style></s>)")});
    std::string layers = body;
    for (int i = 0; i < 60000; ++i) layers += R"(<l type="CKeloLayer" name="l" style="b"/>)";
    wnd.push_back({u"CManyLayersDlg.dlg.xml", Utf16(layers + "</body></d>")});
    wnd.push_back({u"CManyLayersDlg.style.xml",
                   Utf16(R"(<s><style><b><position rect="10 10 20 20"/><background color="0x0000FF"/></b></style></s>)")});
    // As many layers as the character cap lets a screen hold (the shortest
    // layer element), opened and drawn.
    std::string atCap = body;
    const std::string shortest = R"(<l type="CKeloLayer"/>)";
    while (atCap.size() + shortest.size() + 64 < 262144) atCap += shortest;
    wnd.push_back({u"CLayersAtCapDlg.dlg.xml", Utf16(atCap + "</body></d>")});
    wnd.push_back({u"CLayersAtCapDlg.style.xml", Utf16("<s><style></style></s>")});
  }
  static void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  }
  static void Pack(const fs::path& p, std::vector<TqPackWriterItem> items, std::u16string_view name) {
    std::vector<uint8_t> image;
    if (!TqBuildPack(std::move(items), name, kPassword, image)) std::abort();
    Write(p, image);
  }
};

Device& TheDevice() {
  static Device device;
  return device;
}

// A screen open on a host window object without a platform window.
struct OpenScreen {
  CKeloRealWnd host;
  CKeloDlg* dlg = nullptr;
  CKelo565Bitmap wnd;
  explicit OpenScreen(const char16_t* name) {
    TheDevice();
    dlg = host.GetLayerCtrl()->CreateDlg(name);
    if (dlg) dlg->RunModeless();
    wnd.CreateDIB(kW, kH);
  }
  ~OpenScreen() {
    if (dlg) {
      dlg->EndModeless();
      host.GetLayerCtrl()->DeleteLayer(dlg);
    }
  }
};

void BM_FullRepaint_kelo(benchmark::State& state) {
  OpenScreen s(u"CTwentyDlg");
  if (!s.dlg) return state.SkipWithError("screen not built");
  for (auto _ : state) {
    s.host.GetLayerCtrl()->Draw(&s.wnd, {0, 0, kW, kH});
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Rows of a bottom-up engine bitmap, copied top row first.
std::vector<uint16_t> TopDown565(CKeloGenericBitmap* b) {
  const platform::BITMAP& bm = b->GetBitMapInfo();
  std::vector<uint16_t> out(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
  for (int y = 0; y < bm.bmHeight; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * bm.bmWidth],
                static_cast<const uint8_t*>(bm.bmBits) + static_cast<size_t>(bm.bmHeight - 1 - y) * bm.bmWidthBytes,
                static_cast<size_t>(bm.bmWidth) * 2);
  return out;
}

// The twenty-layer screen composed by pixman, each layer its fastest correct
// way: the background and the buttons copied (SRC), the alpha panels as OVER
// of a premultiplied solid without a mask, the colour-keyed icons as OVER of
// a premultiplied a8r8g8b8 copy whose key pixels are transparent, and every
// text as OVER of its solid colour through an a8 mask of its coverage. The
// masks and the icon copy are made once, before timing, with the engine's own
// text and bitmaps, so both sides draw the same picture (checked once).
class PixmanTwenty {
 public:
  explicit PixmanTwenty(CKeloDlg* dlg) : m_dst(static_cast<size_t>(kW) * kH) {
    m_pDst = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, reinterpret_cast<uint32_t*>(m_dst.data()), kW * 2);
    CKeloGenericBitmap* bg = KeloGetBitmap(u"bg.565a.conf");
    m_bg = TopDown565(bg);
    KeloReleaseBitmap(bg);
    m_pBg = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, reinterpret_cast<uint32_t*>(m_bg.data()), kW * 2);
    CKeloGenericBitmap* button = KeloGetBitmap(u"button.565a.conf");
    m_button = TopDown565(button);
    m_buttonW = button->GetWidth();
    m_buttonH = button->GetHeight();
    KeloReleaseBitmap(button);
    m_pButton = pixman_image_create_bits(PIXMAN_r5g6b5, m_buttonW, m_buttonH,
                                         reinterpret_cast<uint32_t*>(m_button.data()), (m_buttonW * 2 + 3) / 4 * 4);
    CKeloGenericBitmap* icon = KeloGetBitmap(u"icon.565a.conf");
    const std::vector<uint16_t> icon565 = TopDown565(icon);
    m_iconW = icon->GetWidth();
    m_iconH = icon->GetHeight();
    const uint16_t key = platform::ColorTo565(icon->GetTransColor());
    KeloReleaseBitmap(icon);
    m_icon.resize(icon565.size());
    for (size_t i = 0; i < icon565.size(); ++i) {
      const platform::COLORREF c = platform::ColorFrom565(icon565[i]);
      m_icon[i] = icon565[i] == key ? 0u
                                    : 0xFF000000u | platform::GetRValue(c) << 16 | platform::GetGValue(c) << 8 |
                                          platform::GetBValue(c);
    }
    m_pIcon = pixman_image_create_bits(PIXMAN_a8r8g8b8, m_iconW, m_iconH, m_icon.data(), m_iconW * 4);
    for (CKeloLayer* l = dlg; l; l = CKeloLayerCtrl::GetDrawNext(l)) Collect(l);
  }
  ~PixmanTwenty() {
    for (Step& s : m_steps) {
      if (s.src) pixman_image_unref(s.src);
      if (s.mask) pixman_image_unref(s.mask);
    }
    for (pixman_image_t* i : {m_pDst, m_pBg, m_pButton, m_pIcon}) pixman_image_unref(i);
  }

  void Draw() {
    for (const Step& s : m_steps)
      pixman_image_composite32(s.op, s.src, s.mask, m_pDst, 0, 0, 0, 0, s.x, s.y, s.w, s.h);
  }
  const std::vector<uint16_t>& Pixels() const { return m_dst; }

 private:
  struct Step {
    pixman_op_t op;
    pixman_image_t* src;   // owned when `owned`
    pixman_image_t* mask;  // owned
    int x, y, w, h;
    bool owned;
  };
  static pixman_image_t* Solid(platform::COLORREF c, int alpha) {
    auto ch = [alpha](int v) { return static_cast<uint16_t>(v * alpha / 255 * 257); };
    const pixman_color_t pc{ch(platform::GetRValue(c)), ch(platform::GetGValue(c)), ch(platform::GetBValue(c)),
                            static_cast<uint16_t>(alpha * 257)};
    return pixman_image_create_solid_fill(&pc);
  }
  void Add(pixman_op_t op, pixman_image_t* src, pixman_image_t* mask, int x, int y, int w, int h, bool owned) {
    m_steps.push_back({op, owned ? src : pixman_image_ref(src), mask, x, y, w, h, true});
  }
  void Collect(CKeloLayer* l) {
    if (l->IsLayerNoDraw() || !l->IsLayerShow()) return;
    const KeloRect r = l->GetWindowRect();
    CKeloStyle& st = l->GetStyle();
    const std::u16string_view name = l->GetName();
    if (name == u"twenty") Add(PIXMAN_OP_SRC, m_pBg, nullptr, 0, 0, kW, kH, false);
    if (name.starts_with(u"b"))
      Add(PIXMAN_OP_SRC, m_pButton, nullptr, r.left + (r.Width() - m_buttonW) / 2,
          r.top + (r.Height() - m_buttonH) / 2, m_buttonW, m_buttonH, false);
    if (name.starts_with(u"i")) Add(PIXMAN_OP_OVER, m_pIcon, nullptr, r.left, r.top, m_iconW, m_iconH, false);
    if (st.GetAlphaFilterCtrl().IsEnabled() && st.GetBgColorCtrl().IsHasBgColor())
      Add(PIXMAN_OP_OVER, Solid(st.GetBgColorCtrl().GetColor(), st.GetAlphaFilterCtrl().GetAlpha()), nullptr,
          r.left, r.top, r.Width(), r.Height(), true);
    const std::u16string text(l->GetText());
    if (text.empty()) return;
    KeloRect tr = st.GetDrawTextCtrl().GetRect();
    tr = KeloIsRectLarge(tr) ? KeloRect{0, 0, r.Width(), r.Height()} : tr;
    const int w = tr.Width(), h = tr.Height(), stride = (w + 3) / 4 * 4;
    // The coverage of the text: white drawn onto black, one byte a pixel.
    void* bits = nullptr;
    platform::UniqueBitmap bm(platform::CreateDib(w, -h, 32, &bits));
    platform::UniqueDC dc(platform::CreateCompatibleDC());
    platform::SelectObject(dc.get(), bm.get());
    CKeloFont* font = st.GetFontCtrl().GetFont();
    platform::HFONT old = platform::SelectObject(dc.get(), font->GetHFont());
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::SetTextColor(dc.get(), platform::RGB(255, 255, 255));
    platform::RECT rc{0, 0, w, h};
    platform::DrawText(dc.get(), text, &rc, st.GetDrawTextCtrl().GetFlags());
    platform::SelectObject(dc.get(), old);
    auto& mask = m_masks.emplace_back(static_cast<size_t>(stride) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t*>(bits)[(y * w + x) * 4];
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(mask.data()), stride);
    Add(PIXMAN_OP_OVER, Solid(st.GetTextColor(), 255), m, r.left + tr.left, r.top + tr.top, w, h, true);
  }

  std::vector<uint16_t> m_dst, m_bg, m_button;
  std::vector<uint32_t> m_icon;
  std::vector<std::vector<uint8_t>> m_masks;
  int m_buttonW = 0, m_buttonH = 0, m_iconW = 0, m_iconH = 0;
  pixman_image_t *m_pDst = nullptr, *m_pBg = nullptr, *m_pButton = nullptr, *m_pIcon = nullptr;
  std::vector<Step> m_steps;
};

// Pixels whose channels differ by more than two steps between the two pictures.
int CountDifferent(const CKeloGenericBitmap& kelo, const std::vector<uint16_t>& other) {
  const std::vector<uint16_t> ours = TopDown565(const_cast<CKeloGenericBitmap*>(&kelo));
  int n = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    auto d = [&](int shift, int mask) { return std::abs((ours[i] >> shift & mask) - (other[i] >> shift & mask)); };
    if (d(11, 31) > 2 || d(5, 63) > 4 || d(0, 31) > 2) ++n;
  }
  return n;
}

void BM_FullRepaint_pixman(benchmark::State& state) {
  OpenScreen s(u"CTwentyDlg");
  if (!s.dlg) return state.SkipWithError("screen not built");
  PixmanTwenty pix(s.dlg);
  pix.Draw();
  s.host.GetLayerCtrl()->Draw(&s.wnd, {0, 0, kW, kH});
  const int different = CountDifferent(s.wnd, pix.Pixels());
  state.counters["pixels_off"] = different;
  if (different > kW * kH / 100) return state.SkipWithError("pixman draws another picture");
  for (auto _ : state) {
    pix.Draw();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_ButtonRepaint(benchmark::State& state) {
  TheDevice();
  platform::InitDisplay("headless");
  CKeloRealWnd host;
  if (!host.Create(platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, kW, kH}, nullptr))
    return state.SkipWithError("no window");
  CKeloDlg* dlg = host.GetLayerCtrl()->CreateDlg(u"CBenchDlg");
  if (!dlg) return state.SkipWithError("screen not built");
  dlg->RunModeless();
  host.UpdateWindow();
  CKeloLayer* button = dlg->GetChildByName(u"button");
  for (auto _ : state) {
    button->InvalidateRect(nullptr);
    host.UpdateWindow();  // WM_PAINT now: draw the dirty part and present it
  }
  state.SetItemsProcessed(state.iterations() * 96 * 64);
  host.DestroyWindow();  // ends and deletes the modeless screen
}

// Holds every bitmap and font of the twenty-layer screen, so that opening it
// finds them in the caches.
struct WarmCaches {
  std::vector<CKeloGenericBitmap*> bitmaps;
  std::vector<CKeloFont*> fonts;
  WarmCaches() {
    for (const char16_t* id : {u"bg.565a.conf", u"button.565a.conf", u"icon.565a.conf"}) bitmaps.push_back(KeloGetBitmap(id));
    for (const char16_t* id : {u"title.conf", u"body.conf"}) fonts.push_back(KeloGetFont(id));
  }
  ~WarmCaches() {
    for (auto* b : bitmaps) KeloReleaseBitmap(b);
    for (auto* f : fonts) KeloReleaseFont(f);
  }
};

void BM_OpenScreen(benchmark::State& state, bool warm) {
  TheDevice();
  std::unique_ptr<WarmCaches> holder;
  if (warm) holder = std::make_unique<WarmCaches>();
  CKeloRealWnd host;
  CKelo565Bitmap wnd;
  wnd.CreateDIB(kW, kH);
  for (auto _ : state) {
    CKeloDlg* dlg = host.GetLayerCtrl()->CreateDlg(u"CTwentyDlg");
    if (!dlg) return state.SkipWithError("screen not built");
    dlg->RunModeless();
    host.GetLayerCtrl()->Draw(&wnd, {0, 0, kW, kH});
    state.PauseTiming();
    if (host.GetLayerCtrl()->GetLayerCount() != 21) state.SkipWithError("not twenty layers");  // and the root
    dlg->EndModeless();
    host.GetLayerCtrl()->DeleteLayer(dlg);  // cold: the caches let go of everything
    state.ResumeTiming();
  }
}
void BM_OpenScreen_cold(benchmark::State& state) { BM_OpenScreen(state, false); }
void BM_OpenScreen_warm(benchmark::State& state) { BM_OpenScreen(state, true); }

// Starts programs for the memory rows from a helper forked while this program
// was still small: a child's peak counts the pages it was forked (or spawned)
// with, so children of the grown benchmark would all show its own size.
class Spawner {
 public:
  Spawner() {
    int req[2], resp[2];
    if (::pipe(req) != 0 || ::pipe(resp) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(req[1]);
      ::close(resp[0]);
      Serve(req[0], resp[1]);
      ::_exit(0);
    }
    ::close(req[0]);
    ::close(resp[1]);
    m_req = req[1];
    m_resp = resp[0];
  }
  ~Spawner() {
    if (m_req >= 0) ::close(m_req);  // the helper ends at end of input
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  // Runs args[0] with args; its exit status and peak resident kilobytes.
  bool Run(const std::vector<std::string>& args, int* status, long* peakKb) {
    std::string msg;
    for (const std::string& a : args) msg += a + '\n';
    const uint32_t n = static_cast<uint32_t>(msg.size());
    if (m_req < 0 || ::write(m_req, &n, 4) != 4 || ::write(m_req, msg.data(), n) != static_cast<ssize_t>(n))
      return false;
    long out[2];
    if (::read(m_resp, out, sizeof out) != sizeof out) return false;
    *status = static_cast<int>(out[0]);
    *peakKb = out[1];
    return true;
  }

 private:
  static void Serve(int in, int out) {
    uint32_t n = 0;
    while (::read(in, &n, 4) == 4) {
      std::string msg(n, '\0');
      if (::read(in, msg.data(), n) != static_cast<ssize_t>(n)) return;
      std::vector<std::string> args;
      for (size_t at = 0, next; (next = msg.find('\n', at)) != std::string::npos; at = next + 1)
        args.push_back(msg.substr(at, next - at));
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      long result[2] = {-1, 0};
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      int status = 0;
      struct rusage usage {};
      if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        result[0] = status;
        result[1] = usage.ru_maxrss;
      }
      if (::write(out, result, sizeof result) != sizeof result) return;
    }
  }
  pid_t m_pid = -1;
  int m_req = -1;
  int m_resp = -1;
};
Spawner g_spawner;  // before main: forked while the benchmark is small

// Peak resident memory of kelo-view showing one screen of the bench device;
// the row fails when the viewer fails, unless that is allowed (exit 1: the
// screen was refused, logged).
void ViewPeakRss(benchmark::State& state, const char* screen, bool mayFail) {
  const Device& device = TheDevice();
  const std::vector<std::string> args = {KELO_BINARY_DIR "/tools/kelo-view", "--device-root", device.root.string(),
                                         "--display", "headless", "--shot", (device.root / "shot.png").string(),
                                         screen};
  long peakKb = 0;
  for (auto _ : state) {
    int status = 0;
    long kb = 0;
    if (!g_spawner.Run(args, &status, &kb)) return state.SkipWithError("kelo-view did not start");
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !(mayFail && WEXITSTATUS(status) == 1)))
      return state.SkipWithError("kelo-view failed");
    peakKb = std::max(peakKb, kb);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peakKb);
}

void BM_KeloViewPeakRss(benchmark::State& state) { ViewPeakRss(state, "CTwentyDlg", false); }
// Each is refused (logged) or drawn within its bounds; what counts is memory.
void BM_HostileBitmap(benchmark::State& state) { ViewPeakRss(state, "CHugeBitmapDlg", true); }
void BM_HostileStyle(benchmark::State& state) { ViewPeakRss(state, "CBigStyleDlg", true); }
void BM_HostileLayers(benchmark::State& state) { ViewPeakRss(state, "CManyLayersDlg", true); }
void BM_LayersAtCap(benchmark::State& state) { ViewPeakRss(state, "CLayersAtCapDlg", false); }

}  // namespace

BENCHMARK(BM_FullRepaint_kelo)->Name("FullRepaint/kelo")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint_pixman)->Name("FullRepaint/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ButtonRepaint)->Name("ButtonRepaint")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenScreen_cold)->Name("OpenScreen/cold")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenScreen_warm)->Name("OpenScreen/warm")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeloViewPeakRss)->Name("KeloViewPeakRss")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileBitmap)->Name("HostileInputPeakRss/bitmap")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileStyle)->Name("HostileInputPeakRss/style")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLayers)->Name("HostileInputPeakRss/layers")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayersAtCap)->Name("HostileInputPeakRss/layers_at_cap")->Iterations(1)->Unit(benchmark::kMillisecond);
