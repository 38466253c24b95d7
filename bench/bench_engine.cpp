// The engine core painting and opening screens, on a device whose screens and
// resources live in Wnd.pack and res.pack:
//   FullRepaint/kelo      a 480 x 272 screen drawn whole: background picture,
//                         two alpha layers, three lines of text
//   FullRepaint/pixman    pixman compositing the same picture (the texts as
//                         masks rasterised beforehand), the anchor
//   ButtonRepaint         invalidating one 96 x 64 button of it and painting
//                         it through a headless host window
//   OpenScreen/cold|warm  CreateDlg + first frame of a 20-layer screen, with
//                         the resource caches empty or held by someone else
//   KeloViewPeakRss       kelo-view --display headless --shot on that screen
//                         as a child process; its peak resident memory
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "KeloDlg.h"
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
  OpenScreen s(u"CBenchDlg");
  if (!s.dlg) return state.SkipWithError("screen not built");
  for (auto _ : state) {
    s.host.GetLayerCtrl()->Draw(&s.wnd, {0, 0, kW, kH});
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// The same picture with pixman: the background copied, two constant-alpha
// rectangles, three texts as masks in their colours.
void BM_FullRepaint_pixman(benchmark::State& state) {
  OpenScreen s(u"CBenchDlg");
  if (!s.dlg) return state.SkipWithError("screen not built");
  // The background picture and the text masks, made once with the engine.
  std::vector<uint16_t> bg(kW * kH), dst(kW * kH);
  CKeloGenericBitmap* pic = KeloGetBitmap(u"bg.565a.conf");
  for (int y = 0; y < kH; ++y)
    std::memcpy(&bg[static_cast<size_t>(y) * kW],
                static_cast<const uint8_t*>(pic->GetBitMapInfo().bmBits) +
                    static_cast<size_t>(kH - 1 - y) * pic->GetBitMapInfo().bmWidthBytes,
                kW * 2);
  KeloReleaseBitmap(pic);
  struct Text {
    int x, y, w, h;
    uint32_t argb;
    std::vector<uint8_t> mask;
    pixman_image_t* img = nullptr;
    pixman_image_t* fill = nullptr;
  };
  std::vector<Text> texts;
  const char* names[] = {"t1", "t2", "t3"};
  for (const char* n : names) {
    CKeloLayer* l = s.dlg->GetChildByName(platform::Utf8ToUtf16(n));
    const KeloRect r = l->GetWindowRect();
    Text t{r.left, r.top, r.Width(), r.Height(), n[1] == '3' ? 0xFFFFE080u : 0xFFFFFFFFu, {}, nullptr, nullptr};
    void* bits = nullptr;
    platform::UniqueBitmap bm(platform::CreateDib(t.w, -t.h, 32, &bits));
    platform::UniqueDC dc(platform::CreateCompatibleDC());
    platform::SelectObject(dc.get(), bm.get());
    CKeloFont* font = KeloGetFont(u"body.conf");
    platform::SelectObject(dc.get(), font->GetHFont());
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::SetTextColor(dc.get(), platform::RGB(255, 255, 255));
    platform::RECT rc{0, 0, t.w, t.h};
    platform::DrawText(dc.get(), std::u16string(l->GetText()), &rc, platform::DT_LEFT | platform::DT_VCENTER | platform::DT_SINGLELINE);
    t.mask.resize(static_cast<size_t>((t.w + 3) / 4 * 4) * t.h);
    const int maskStride = (t.w + 3) / 4 * 4;
    for (int y = 0; y < t.h; ++y)
      for (int x = 0; x < t.w; ++x) t.mask[static_cast<size_t>(y) * maskStride + x] = static_cast<uint8_t*>(bits)[(y * t.w + x) * 4];
    platform::SelectObject(dc.get(), static_cast<platform::HFONT>(nullptr));
    KeloReleaseFont(font);
    texts.push_back(std::move(t));
  }
  pixman_image_t* pdst = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, reinterpret_cast<uint32_t*>(dst.data()), kW * 2);
  pixman_image_t* pbg = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, reinterpret_cast<uint32_t*>(bg.data()), kW * 2);
  const pixman_color_t black{0, 0, 0, 0xFFFF}, white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const pixman_color_t a140{0, 0, 0, 140 * 257}, a60{0, 0, 0, 60 * 257};
  pixman_image_t* sBlack = pixman_image_create_solid_fill(&black);
  pixman_image_t* sWhite = pixman_image_create_solid_fill(&white);
  pixman_image_t* m140 = pixman_image_create_solid_fill(&a140);
  pixman_image_t* m60 = pixman_image_create_solid_fill(&a60);
  for (Text& t : texts) {
    t.img = pixman_image_create_bits(PIXMAN_a8, t.w, t.h, reinterpret_cast<uint32_t*>(t.mask.data()), (t.w + 3) / 4 * 4);
    const pixman_color_t c{static_cast<uint16_t>((t.argb >> 16 & 255) * 257), static_cast<uint16_t>((t.argb >> 8 & 255) * 257),
                           static_cast<uint16_t>((t.argb & 255) * 257), 0xFFFF};
    t.fill = pixman_image_create_solid_fill(&c);
  }
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, pbg, nullptr, pdst, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_image_composite32(PIXMAN_OP_OVER, sBlack, m140, pdst, 0, 0, 0, 0, 20, 40, 280, 190);
    pixman_image_composite32(PIXMAN_OP_OVER, sWhite, m60, pdst, 0, 0, 0, 0, 310, 20, 150, 120);
    for (const Text& t : texts)
      pixman_image_composite32(PIXMAN_OP_OVER, t.fill, t.img, pdst, 0, 0, 0, 0, t.x, t.y, t.w, t.h);
    benchmark::ClobberMemory();
  }
  for (Text& t : texts) {
    pixman_image_unref(t.img);
    pixman_image_unref(t.fill);
  }
  for (pixman_image_t* i : {pdst, pbg, sBlack, sWhite, m140, m60}) pixman_image_unref(i);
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

void BM_KeloViewPeakRss(benchmark::State& state) {
  const Device& device = TheDevice();
  const std::string view = KELO_BINARY_DIR "/tools/kelo-view";
  const std::string shot = (device.root / "shot.png").string();
  long peakKb = 0;
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(view.c_str(), view.c_str(), "--device-root", device.root.c_str(), "--display", "headless", "--shot",
              shot.c_str(), "CTwentyDlg", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("kelo-view failed");
    peakKb = std::max(peakKb, usage.ru_maxrss);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peakKb);
}

}  // namespace

BENCHMARK(BM_FullRepaint_kelo)->Name("FullRepaint/kelo")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint_pixman)->Name("FullRepaint/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ButtonRepaint)->Name("ButtonRepaint")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenScreen_cold)->Name("OpenScreen/cold")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenScreen_warm)->Name("OpenScreen/warm")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeloViewPeakRss)->Name("KeloViewPeakRss")->Iterations(3)->Unit(benchmark::kMillisecond);
