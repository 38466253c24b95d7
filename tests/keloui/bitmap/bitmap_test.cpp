// Bitmap classes: BMP and alpha files, blending and drawing through the
// classes, rotation, grey and hue, copy-on-write sharing, and the log lines of
// the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "KeloBitmap.h"
#include "KeloFile.h"
#include "KeloInit.h"
#include "KeloObject.h"
#include "inner/Blend565.h"
#include "inner/BmpFile.h"
#include "inner/TqBmp.h"
#include "inner/TqLog.h"
#include "inner/TqPackedFile.h"
#include "platform/os/device_root.h"
#include "platform/os/text.h"

namespace fs = std::filesystem;

namespace {

// Packs 5-bit red, 6-bit green and 5-bit blue: P565(31, 0, 0) is 0xF800. Arguments are not masked,
// so each one must fit its field.
uint16_t P565(uint32_t r5, uint32_t g6, uint32_t b5) { return static_cast<uint16_t>((r5 << 11) | (g6 << 5) | b5); }

// A device root in a fresh temporary folder, and every log line of the test.
class BitmapTest : public ::testing::Test {
 protected:
  // A folder named after the process id and the test keeps runs and tests apart; remove_all first
  // clears anything left by an earlier run.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kelo_bitmap_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Paths such as "\pic.bmp" in the tests are resolved under this device root.
    ASSERT_TRUE(platform::SetDeviceRoot(root_));
    TqSetCheckAborts(false);
    // Every log line is appended to log_ with no separator, so Logged can find a message whatever
    // was logged around it.
    TqSetLogMirror([this](int, std::u16string_view line) { log_ += std::u16string(line); });
  }
  // The mirror is cleared before the folder goes, so the lambda that captures this is not called
  // after the test ends.
  void TearDown() override {
    TqSetLogMirror({});
    fs::remove_all(root_);
  }

  // Writes the bytes straight into the folder, bypassing the library, so damaged or odd files can
  // be made.
  void WriteHost(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file gives an empty vector.
  std::vector<uint8_t> ReadHost(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Logged(std::u16string_view text) const { return log_.find(text) != std::u16string::npos; }
  // Characters outside ASCII become '?' so that the log can be printed in failure messages.
  std::string LogText() const {
    std::string s;
    for (char16_t c : log_) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
  }

  fs::path root_;
  std::u16string log_;
};

// Pixel of image position (x, y), whatever the depth (565 as its 16-bit value,
// 24 and 32 bits as 0xXXRRGGBB).
uint32_t PixelAt(const CKeloGenericBitmap& b, int x, int y) {
  const platform::BITMAP& bm = b.GetBitMapInfo();
  const auto* row = static_cast<const uint8_t*>(bm.bmBits) + (bm.bmHeight - 1 - y) * bm.bmWidthBytes;
  switch (bm.bmBitsPixel) {
    case 16: return reinterpret_cast<const uint16_t*>(row)[x];
    // 24-bit pixels are three bytes in blue, green, red order; assembling them gives 0xRRGGBB.
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: return reinterpret_cast<const uint32_t*>(row)[x];
  }
}
uint8_t AlphaAt(const CKeloGenericBitmap& b, int x, int y) {
  // The alpha plane is also bottom-up, with its own row length, which can differ from the pixel
  // rows.
  return b.GetAlphaBits()[(b.GetHeight() - 1 - y) * b.GetAlphaRowLength() + x];
}

// A 565 bitmap built from a pixel rule and an optional alpha rule.
std::unique_ptr<CKelo565Bitmap> Make565(int w, int h, const std::function<uint16_t(int, int)>& pixel,
                                        const std::function<uint8_t(int, int)>& alpha = nullptr,
                                        bool straight = false) {
  // Rounds the width up to an even number of pixels so that each 16-bit row fills whole 4-byte
  // words: width 5 gives 6 pixels, 12 bytes.
  const int stride = (w + 1) & ~1;
  std::vector<uint16_t> px(static_cast<size_t>(stride) * h);
  // The alpha buffer uses the same stride, one byte per pixel, matching the plane row length of 6
  // expected for width 5.
  std::vector<uint8_t> a(static_cast<size_t>(stride) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      px[(h - 1 - y) * stride + x] = pixel(x, y);
      if (alpha) a[(h - 1 - y) * stride + x] = alpha(x, y);
    }
  }
  auto b = std::make_unique<CKelo565Bitmap>();
  // Without an alpha rule no plane is passed, and the bitmap has no per-pixel alpha.
  EXPECT_TRUE(b->CreateDIB565(w, h, px.data(), alpha ? a.data() : nullptr, straight));
  return b;
}

// ---- Files ----------------------------------------------------------------------------

TEST_F(BitmapTest, SavedFileHasTheHeaderLayoutAndLoadsBackWithItsPlane) {
  // Width 5: rows of 6 pixels, a plane of 6 x 3 bytes.
  auto src = Make565(5, 3, [](int x, int y) { return P565(x * 6, y * 20, 31 - x); },
                     [](int x, int y) { return static_cast<uint8_t>(x * 10 + y); });
  // 6 pixels of 2 bytes.
  EXPECT_EQ(src->GetRowLength(), 12);
  EXPECT_EQ(src->GetAlphaRowLength(), 6);
  ASSERT_TRUE(src->SaveFileAndAlpha(u"\\pic.bmp", u"\\pic.alpha"));

  const auto file = ReadHost("pic.bmp");
  // 14 bytes of file header, 40 of info header plus 16 of masks, and 3 rows of 12 bytes.
  ASSERT_EQ(file.size(), 14u + 56u + 36u);
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &file[at], 4); return v; };
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &file[at], 2); return v; };
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(u32(2), 106u);      // file size
  EXPECT_EQ(u32(6), 0u);        // reserved words
  // 14 + 56: the pixels follow the four mask words directly.
  EXPECT_EQ(u32(10), 70u);      // data offset
  EXPECT_EQ(u32(14), 40u);      // header size
  EXPECT_EQ(u32(18), 5u);
  EXPECT_EQ(u32(22), 3u);       // positive: bottom-up
  EXPECT_EQ(u16(26), 1u);
  EXPECT_EQ(u16(28), 16u);
  EXPECT_EQ(u32(30), 3u);       // bit fields
  EXPECT_EQ(u32(34), 36u);      // image size
  // The remaining info header fields, from 38 up to 54, must all be zero.
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(u32(at), 0u) << at;
  EXPECT_EQ(u32(54), 0xF800u);
  EXPECT_EQ(u32(58), 0x07E0u);
  EXPECT_EQ(u32(62), 0x001Fu);
  EXPECT_EQ(u32(66), 0u);
  // The plane file is 6 x 3 bytes, the padding columns included.
  EXPECT_EQ(ReadHost("pic.alpha").size(), 18u);

  // The alpha file is loaded as the per-pixel plane (true) and not as additional alpha (false).
  auto back = KeloLoadBmpFromFile(u"\\pic.bmp", true, u"\\pic.alpha", false);
  ASSERT_TRUE(back) << LogText();
  EXPECT_TRUE(back->IsKindOf(u"CKelo565Bitmap"));
  EXPECT_TRUE(back->HasPerPixelAlpha());
  EXPECT_FALSE(back->HasAdditionalAlpha());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(PixelAt(*back, x, y), PixelAt(*src, x, y));
      EXPECT_EQ(AlphaAt(*back, x, y), x * 10 + y);
    }
  }
}

TEST_F(BitmapTest, EachDepthRoundTripsWithItsOwnPlaneSize) {
  struct Case {
    int bits;
    // For width 5: 16 bits gives 10 bytes padded to 12, 24 bits gives 15 padded to 16, and 32 bits
    // gives 20.
    uint32_t rowBytes, planeBytes;  // width 5, height 3
    const char16_t* cls;
  } cases[] = {
      {16, 12, 18, u"CKelo565Bitmap"},
      {24, 16, 24, u"CKelo24Bitmap"},  // plane rows padded to 4 bytes
      {32, 20, 15, u"CKelo32Bitmap"},  // exactly width x height
  };
  for (const Case& c : cases) {
    auto b = KeloCreateBitmapObject(c.bits);
    ASSERT_TRUE(b->CreateDIB(5, 3));
    EXPECT_EQ(static_cast<uint32_t>(b->GetRowLength()), c.rowBytes);
    EXPECT_EQ(TqGetAlphaPlaneSize(5, 3, c.bits), c.planeBytes);
    // The whole buffer is cleared first, so the padding bytes written to the file are defined.
    std::memset(b->Lock(), 0, b->GetTotalSize());
    for (int y = 0; y < 3; ++y) b->FillColor(0, y, 5, 1, platform::RGB(static_cast<uint8_t>(40 * y), 200, 8));
    // Gives each bitmap a plane, so SaveFileAndAlpha has one to write.
    ASSERT_TRUE(b->SetPerPixelAlpha(true, true));
    ASSERT_TRUE(b->GetAlphaBits());
    std::string bmpName = "d" + std::to_string(c.bits) + ".bmp", alphaName = "d" + std::to_string(c.bits) + ".alpha";
    std::u16string bmpPath = u"\\" + std::u16string(bmpName.begin(), bmpName.end());
    std::u16string alphaPath = u"\\" + std::u16string(alphaName.begin(), alphaName.end());
    bool saved = false;
    // SaveFileAndAlpha is called through each depth's own class, so the cast is chosen by depth.
    if (c.bits == 16) saved = static_cast<CKelo565Bitmap*>(b.get())->SaveFileAndAlpha(bmpPath, alphaPath);
    if (c.bits == 24) saved = static_cast<CKelo24Bitmap*>(b.get())->SaveFileAndAlpha(bmpPath, alphaPath);
    if (c.bits == 32) saved = static_cast<CKelo32Bitmap*>(b.get())->SaveFileAndAlpha(bmpPath, alphaPath);
    ASSERT_TRUE(saved) << c.bits;
    EXPECT_EQ(ReadHost(alphaName).size(), c.planeBytes);
    // This time the plane is loaded as additional alpha, which HasAdditionalAlpha then reports.
    auto back = KeloLoadBmpFromFile(bmpPath, true, alphaPath.c_str(), true);
    ASSERT_TRUE(back) << c.bits << LogText();
    EXPECT_TRUE(back->IsKindOf(c.cls));
    EXPECT_TRUE(back->HasAdditionalAlpha());
    // Column 4 is the last pixel before the row padding; only the low 24 bits are compared, so the
    // 32-bit top byte does not count.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(PixelAt(*back, 4, y) & 0xFFFFFF, PixelAt(*b, 4, y) & 0xFFFFFF);
  }
}

TEST_F(BitmapTest, AlphaFileMustHaveExactlyThePlaneSizeForTheLoaderAndAtLeastItForLoadFromFile) {
  auto b = Make565(5, 2, [](int, int) { return P565(1, 2, 3); });
  ASSERT_TRUE(b->SaveFile(u"\\a.bmp"));
  struct Case {
    size_t size;
    bool loaderOk, loadFromFileOk;
  } cases[] = {{12, true, true}, {11, false, false}, {13, false, true}, {0, false, false}};
  for (const Case& c : cases) {
    WriteHost("a.alpha", std::vector<uint8_t>(c.size, 63));
    // Cleared for each case, so the checks below see only this case's lines.
    log_.clear();
    auto loaded = KeloLoadBmpFromFile(u"\\a.bmp", true, u"\\a.alpha", false);
    EXPECT_EQ(loaded != nullptr, c.loaderOk) << c.size;
    if (!c.loaderOk) {
      EXPECT_TRUE(Logged(u"KeloLoadBmpFromFile, read \\a.alpha failed, the length is not valid"));
    }
    CKelo565Bitmap into;
    EXPECT_EQ(into.LoadFromFile(u"\\a.bmp", u"\\a.alpha", false), c.loadFromFileOk) << c.size;
    // A failed LoadFromFile leaves the bitmap unloaded.
    EXPECT_EQ(into.IsLoaded(), c.loadFromFileOk);
    if (!c.loadFromFileOk) {
      EXPECT_TRUE(Logged(u"CKelo565Bitmap::LoadFromFile, the length of \"\\a.alpha\"is not enough"));
    }
  }
  log_.clear();
  // Asking for per-pixel alpha without a path is refused before any file is read.
  EXPECT_FALSE(KeloLoadBmpFromFile(u"\\a.bmp", true, nullptr, false));
  EXPECT_TRUE(Logged(u"KeloLoadBmpFromFile, bPerPixelAlpha is TRUE but pAlphaPath is NULL"));
}

// A valid 2 x 2 16-bit file, for damaging.
std::vector<uint8_t> SmallBmp() {
  // 2 x 2 at 16 bits: rows of 4 bytes, 8 data bytes after the 70 header bytes, 78 in all.
  std::vector<uint8_t> f(70 + 8, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  f[0] = 'B', f[1] = 'M';
  put32(2, 78);
  put32(10, 70);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  put16(26, 1);
  put16(28, 16);
  put32(30, 3);
  // The 5-6-5 masks follow the info header at 54, 58 and 62; offset 70 leaves room for a fourth
  // zero word.
  put32(54, 0xF800), put32(58, 0x07E0), put32(62, 0x001F);
  return f;
}

// 16-bit files say how their pixels are packed: read by their masks, with
// plain (no masks) meaning 5-5-5, and refused when the masks are another kind.
TEST_F(BitmapTest, SixteenBitFilesAreReadByTheirMasks) {
  // Builds a one-row 16-bit file whose width is the pixel count; the pixel data is rounded up to
  // whole 4-byte words.
  auto file = [](uint32_t compression, std::vector<uint32_t> masks, std::vector<uint16_t> pixels) {
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(masks.size());
    // Five pixels are 80 bits, (80 + 31) / 32 = 3 words, 12 bytes.
    const uint32_t data = static_cast<uint32_t>(((pixels.size() * 16 + 31) / 32) * 4);
    std::vector<uint8_t> f(offset + data, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    f[0] = 'B', f[1] = 'M';
    put32(2, offset + data);
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(pixels.size()));
    put32(22, 1);
    put16(26, 1);
    put16(28, 16);
    // 3 means the masks give the layout; 0 means no masks, which the test expects to be read as
    // 5-5-5.
    put32(30, compression);
    for (size_t i = 0; i < masks.size(); ++i) put32(54 + 4 * i, masks[i]);
    for (size_t i = 0; i < pixels.size(); ++i) put16(offset + 2 * i, pixels[i]);
    return f;
  };
  const std::vector<uint32_t> k565 = {0xF800, 0x07E0, 0x001F, 0}, k555 = {0x7C00, 0x03E0, 0x001F, 0};
  // Red, green, blue, white and a green that shows the widened low bit.
  const std::vector<uint16_t> in555 = {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0210};
  // Converting 5-5-5 widens green to 6 bits: 16 (0x0210) becomes 33 (0x0430) and 31 becomes 63, so
  // the new low bit is not always zero.
  const std::vector<uint16_t> as565 = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0430};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> want;  // empty: refused
  } cases[] = {
      {"5-6-5 masks", file(3, k565, as565), as565},
      {"5-5-5 masks", file(3, k555, in555), as565},
      {"no masks means 5-5-5", file(0, {}, in555), as565},
      {"4-4-4 masks", file(3, {0x0F00, 0x00F0, 0x000F, 0}, in555), {}},
      {"5-6-5 in another order", file(3, {0x001F, 0x07E0, 0xF800, 0}, in555), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHost("m.bmp", c.bytes);
    log_.clear();
    // Both loaders read the same file, and the test expects them to agree on each case.
    auto loaded = KeloLoadBmpFromFile(u"\\m.bmp", false, nullptr, false);
    CKelo565Bitmap into;
    const bool intoOk = into.LoadFromFile(u"\\m.bmp", nullptr, false);
    // An empty want means the case must be refused by both loaders, each logging under its own
    // name.
    if (c.want.empty()) {
      EXPECT_FALSE(loaded);
      EXPECT_FALSE(intoOk);
      EXPECT_TRUE(Logged(u"KeloLoadBmpFromFile, the colour masks of \\m.bmp are not 5-6-5 or 5-5-5")) << LogText();
      EXPECT_TRUE(Logged(u"CKelo565Bitmap::LoadFromFile, the colour masks of \\m.bmp are not 5-6-5 or 5-5-5"));
      continue;
    }
    ASSERT_TRUE(loaded) << LogText();
    ASSERT_TRUE(intoOk) << LogText();
    for (int x = 0; x < static_cast<int>(c.want.size()); ++x) {
      EXPECT_EQ(PixelAt(*loaded, x, 0), c.want[x]) << x;
      EXPECT_EQ(PixelAt(into, x, 0), c.want[x]) << x;
    }
  }
  // Pure red of a 5-5-5 file is full red on the screen.
  WriteHost("m.bmp", file(3, k555, {0x7C00}));
  auto red = KeloLoadBmpFromFile(u"\\m.bmp", false, nullptr, false);
  ASSERT_TRUE(red);
  // The 5-bit red of 31 must come out as full 255 red.
  EXPECT_EQ(platform::ColorFrom565(static_cast<uint16_t>(PixelAt(*red, 0, 0))), platform::RGB(255, 0, 0));
}

// A small input may not take a board's memory: a bitmap whose pixels and plane
// exceed device.ini's bitmap_limit is refused, logged, before anything is
// allocated for it, and no file or pack item larger than such a bitmap with
// its headers is read at all.
TEST_F(BitmapTest, NothingLargerThanTheLimitIsDecodedOrRead) {
  // Sets the limit to 4K, which the next check shows is read as 4096 bytes.
  WriteHost("device.ini", {'b', 'i', 't', 'm', 'a', 'p', '_', 'l', 'i', 'm', 'i', 't', '=', '4', 'K', '\n'});
  ASSERT_TRUE(KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"lang0.ini", false));
  ASSERT_EQ(KeloGetBitmapLimit(), 4096u);
  // Builds a side by side 16-bit file with even-width rows, as Make565 does.
  auto bmp = [](int side) {
    const std::vector<uint16_t> px(static_cast<size_t>((side + 1) / 2 * 2) * side, 0x07E0);
    return TqBuildBmpFile(px.data(), side, side, 16);
  };
  struct Case {
    int side;
    bool plane;
    bool fits;
  } cases[] = {{40, false, true}, {40, true, false}, {46, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    WriteHost("m.bmp", bmp(c.side));
    WriteHost("m.alpha", std::vector<uint8_t>(static_cast<size_t>(c.side) * c.side, 63));
    log_.clear();
    auto loaded = KeloLoadBmpFromFile(u"\\m.bmp", c.plane, c.plane ? u"\\m.alpha" : nullptr, false);
    CKelo565Bitmap into;
    const bool intoOk = into.LoadFromFile(u"\\m.bmp", c.plane ? u"\\m.alpha" : nullptr, false);
    if (c.fits) {
      EXPECT_TRUE(loaded) << LogText();
      EXPECT_TRUE(intoOk) << LogText();
      continue;
    }
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(intoOk);
    // The size is logged as "side x side", so the expected text is built the same way.
    const std::u16string size = platform::Utf8ToUtf16(std::to_string(c.side) + " x " + std::to_string(c.side));
    EXPECT_TRUE(Logged(u"KeloLoadBmpFromFile, \\m.bmp is " + size + u", more than the bitmap limit of 4096 bytes"))
        << LogText();
    EXPECT_TRUE(Logged(u"CKelo565Bitmap, \\m.bmp is " + size)) << LogText();
  }
  // Files: a loose one and a pack item, each one byte over the limit's 68 KB.
  const size_t over = 4096 + 65536 + 1;
  WriteHost("big.bin", std::vector<uint8_t>(over, 1));
  std::vector<uint8_t> image;
  // The same two sizes inside a pack, to show that pack items are held to the same limit.
  ASSERT_TRUE(TqBuildPack({{u"big.bin", std::vector<uint8_t>(over, 1)}, {u"ok.bin", std::vector<uint8_t>(over - 1, 1)}},
                          u"p.pack", u"pw", image));
  WriteHost("p.pack", image);
  log_.clear();
  uint32_t n = 0;
  EXPECT_FALSE(KeloReadFile(u"\\big.bin", &n, u"pw"));
  EXPECT_TRUE(Logged(u"KeloReadFile, \\big.bin is 69633 bytes, more than the 69632 a file may have")) << LogText();
  EXPECT_FALSE(KeloReadFile(u"\\p.pack\\big.bin", &n, u"pw"));
  EXPECT_TRUE(Logged(u"is 69633 bytes, more than the 69632 a file may have")) << LogText();
  EXPECT_TRUE(KeloReadFile(u"\\p.pack\\ok.bin", &n, u"pw"));
  EXPECT_EQ(n, over - 1);
  // Without the key, the default of 8 MB.
  fs::remove(root_ / "device.ini");
  ASSERT_TRUE(KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"lang0.ini", false));
  EXPECT_EQ(KeloGetBitmapLimit(), uint64_t{8} << 20);
}

TEST_F(BitmapTest, DamagedFilesAreRejectedWithoutReadingOutside) {
  // Writes a little-endian 32-bit value into a file under test.
  auto set32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"46 bytes", [](auto& f) { f.resize(46); }},
      {"57 bytes, header cut", [](auto& f) { f.resize(57); }},
      {"not BM", [](auto& f) { f[1] = 'A'; }},
      {"offset before the header end", [&](auto& f) { set32(f, 10, 13); }},
      {"offset past the end", [&](auto& f) { set32(f, 10, 78); }},
      {"pixel data one byte short", [](auto& f) { f.pop_back(); }},
      {"width 0", [&](auto& f) { set32(f, 18, 0); }},
      {"top-down", [&](auto& f) { set32(f, 22, static_cast<uint32_t>(-2)); }},
      {"size beyond 32 bits", [&](auto& f) { set32(f, 18, 0x7FFFFFFF), set32(f, 22, 0x7FFFFFFF); }},
      {"compressed", [&](auto& f) { set32(f, 30, 1); }},
  };
  {
    // The undamaged file parses, and its pixels start at offset 70.
    std::vector<uint8_t> ok = SmallBmp();
    platform::BITMAPINFO info;
    const uint8_t* pixels = nullptr;
    ASSERT_TRUE(GetBitmapInfoFromBuffer(ok.data(), static_cast<uint32_t>(ok.size()), &info, &pixels));
    EXPECT_EQ(pixels, ok.data() + 70);
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> f = SmallBmp();
    c.damage(f);
    // An exact-size heap copy lets the sanitizers catch any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[f.size()]);
    std::memcpy(exact.get(), f.data(), f.size());
    platform::BITMAPINFO info;
    // Starts as a non-null value so the check below proves that a failure resets the pointer.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(1);
    EXPECT_FALSE(GetBitmapInfoFromBuffer(exact.get(), static_cast<uint32_t>(f.size()), &info, &pixels)) << c.what;
    EXPECT_EQ(pixels, nullptr) << c.what;
    // The returned info must also be cleared on failure, with width 0.
    EXPECT_EQ(info.bmiHeader.biWidth, 0) << c.what;

    WriteHost("bad.bmp", f);
    log_.clear();
    EXPECT_FALSE(KeloLoadBmpFromFile(u"\\bad.bmp", false, nullptr, false)) << c.what;
    EXPECT_TRUE(Logged(u"KeloLoadBmpFromFile, \\bad.bmp is not a valid bitmap")) << c.what << LogText();
    CKelo565Bitmap into;
    EXPECT_FALSE(into.LoadFromFile(u"\\bad.bmp", nullptr, false));
    EXPECT_TRUE(Logged(u"CKelo565Bitmap::LoadFromFile, \\bad.bmp is not a valid bitmap")) << c.what;
  }
}

TEST_F(BitmapTest, DepthMismatchesAndMissingFilesAreLogged) {
  std::vector<uint8_t> f = SmallBmp();
  // Byte 28 is the bit count; 8-bit rows of 2 bytes pad to 4, so 8 data bytes are still enough and
  // only the depth is refused.
  f[28] = 8;  // 8 bits: rows of 4 bytes, still enough data
  WriteHost("eight.bmp", f);
  EXPECT_FALSE(KeloLoadBmpFromFile(u"\\eight.bmp", false, nullptr, false));
  EXPECT_TRUE(Logged(u"KeloLoadBmpFromFile, \\eight.bmp is not 16/32/24 bitmap"));

  auto b32 = KeloCreateBitmapObject(32);
  ASSERT_TRUE(b32->CreateDIB(2, 2));
  // A 32-bit file is valid for KeloLoadBmpFromFile but must be refused by the 565 class's own
  // loader.
  ASSERT_TRUE(b32->SaveFile(u"\\deep.bmp"));
  CKelo565Bitmap into;
  EXPECT_FALSE(into.LoadFromFile(u"\\deep.bmp", nullptr, false));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::LoadFromFile, \\deep.bmp is not a 16 bitmap"));

  EXPECT_FALSE(KeloLoadBmpFromFile(u"\\missing.bmp", false, nullptr, false));
  EXPECT_TRUE(Logged(u"KeloLoadBmpFromFile, KeloReadFile \\missing.bmp failed"));
  EXPECT_FALSE(into.LoadFromFile(u"\\missing.bmp", nullptr, false));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::LoadFromFile, KeloReadFile \\missing.bmp failed"));

  // Only 16, 24 and 32 bits have classes; 8 gives no object and a log line.
  EXPECT_FALSE(KeloCreateBitmapObject(8));
  EXPECT_TRUE(Logged(u"KeloCreateBitmapObject,bmBitsPixel is invalid, not 16/24/32"));
}

TEST(AlphaPath, FromBmpPath) {
  struct Case {
    std::u16string in;
    bool ok;
    std::u16string out;
  } cases[] = {
      {u"a\\b.BMP", true, u"a\\b.alpha"},
      {u"x.Bmp", true, u"x.alpha"},
      {u"a\\b.png", false, u"a\\b.png"},
      {u".bmp", false, u".bmp"},
      {u"a.bmp.txt", false, u"a.bmp.txt"},
  };
  // Only a ".bmp" ending, in any case, with a name before it, is turned into ".alpha"; otherwise
  // the path comes back unchanged and the call returns false.
  for (Case c : cases) {
    std::u16string path = c.in;
    EXPECT_EQ(GetAlphaPathFromBmpPath(path), c.ok);
    EXPECT_EQ(path, c.out);
  }
}

TEST(BitmapDataLen, RowsRoundedToFourBytes) {
  // Width 5: 16 bits is 10 bytes padded to 12, times 3 rows, 36.
  EXPECT_EQ(TqGetBitmapDataLen(5, 3, 16), 36u);
  // 15 bytes padded to 16, times 3, 48.
  EXPECT_EQ(TqGetBitmapDataLen(5, 3, 24), 48u);
  EXPECT_EQ(TqGetBitmapDataLen(1, 1, 32), 4u);
  // The product does not fit, so the size 0 marks it as refused.
  EXPECT_EQ(TqGetBitmapDataLen(0x7FFFFFFF, 0x7FFFFFFF, 32), 0u);  // does not fit: refused
}

// Plane sizes are asked for layers as large as a screen file says: none of
// them may wrap, whatever the 32-bit size.
TEST(AlphaPlaneSize, NoSizeWrapsAround) {
  struct Case {
    int64_t width, height;
    int bits;
    int64_t stride;
    uint64_t plane;
  } cases[] = {
      {65536, 65536, 16, 65536, uint64_t{1} << 32},
      {0x7FFFFFFF, 1, 16, int64_t{1} << 31, uint64_t{1} << 31},
      {0x7FFFFFFF, 0x7FFFFFFF, 16, int64_t{1} << 31, (uint64_t{1} << 31) * 0x7FFFFFFFu},
      {0x7FFFFFFF, 2, 24, int64_t{1} << 31, uint64_t{1} << 32},
      {0x7FFFFFFF, 3, 32, 0x7FFFFFFF, uint64_t{0x7FFFFFFF} * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(TqAlphaStride(c.width, c.bits), c.stride);
    EXPECT_EQ(TqGetAlphaPlaneSize(c.width, c.height, c.bits), c.plane);
  }
}

// ---- Classes and registry -------------------------------------------------------------

TEST_F(BitmapTest, DepthClassesAreCreatableAndTheBaseIsNot) {
  for (const char16_t* name : {u"CKelo565Bitmap", u"CKelo24Bitmap", u"CKelo32Bitmap"}) {
    std::unique_ptr<CKeloObject> obj(KeloCreateObject(name));
    // name[5] is the first character after "CKelo", printed as a number to show which class
    // failed.
    ASSERT_TRUE(obj) << int(name[5]);
    EXPECT_TRUE(obj->IsKindOf(u"CKeloGenericBitmap"));
    EXPECT_TRUE(obj->IsKindOf(u"CKeloObject"));
    EXPECT_EQ(std::u16string(obj->GetClassName()), std::u16string(name));
  }
  // The base class is not creatable by name.
  EXPECT_EQ(KeloCreateObject(u"CKeloGenericBitmap"), nullptr);
}

TEST_F(BitmapTest, EmptyBitmapOperationsFailWithTheirOwnName) {
  CKelo565Bitmap empty;
  EXPECT_FALSE(empty.IsLoaded());
  EXPECT_FALSE(empty.MixColor(0, 0, 1, 1, 0, 100));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::MixColor, IsLoaded() return FALSE"));
  EXPECT_FALSE(empty.SetGray());
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::SetGray, IsLoaded() return FALSE"));
  auto src = Make565(2, 2, [](int, int) { return 0; });
  // Each check names the bitmap it refers to: the destination, the unloaded source and the null
  // source each log a different line.
  EXPECT_FALSE(empty.AlphaBlend(0, 0, 2, 2, src.get(), 0, 0, 2, 2, BLENDFUNCTION{}));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::AlphaBlend, IsLoaded() return FALSE"));
  EXPECT_FALSE(src->AlphaBlend(0, 0, 2, 2, &empty, 0, 0, 2, 2, BLENDFUNCTION{}));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::AlphaBlend, pSrcBmp->IsLoaded() return FALSE"));
  EXPECT_FALSE(src->AlphaBlend(0, 0, 2, 2, nullptr, 0, 0, 2, 2, BLENDFUNCTION{}));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::AlphaBlend, pSrcBmp is NULL"));

  src->SetTransColor(platform::RGB(1, 2, 3));
  src->SetConstantAlpha(7);
  // Release also resets the transparent colour and the constant alpha, so a reused object does not
  // keep old draw modes.
  src->Release();
  EXPECT_FALSE(src->IsLoaded());
  EXPECT_EQ(src->GetTransColor(), KELO_INVALID_TRANS_COLOR);
  EXPECT_EQ(src->GetConstantAlpha(), -1);
}

TEST_F(BitmapTest, CopiesShareUntilOneChanges) {
  auto a = Make565(4, 2, [](int x, int) { return P565(x, 1, 1); });
  CKeloGenericBitmap* raw = nullptr;
  // MakeACopy gives a second object that shares the same pixel block, shown by the equal handles
  // and a share count of 2.
  ASSERT_TRUE(a->MakeACopy(&raw));
  std::unique_ptr<CKeloGenericBitmap> b(raw);
  EXPECT_TRUE(b->IsKindOf(u"CKelo565Bitmap"));
  EXPECT_EQ(a->GetHBitmap(), b->GetHBitmap());
  EXPECT_EQ(a->GetShareCount(), 2);

  // Changing b gives it its own block first, so a keeps its pixels and each count falls back to 1.
  ASSERT_TRUE(b->MixColor(0, 0, 4, 2, 0, 255));  // black, full: b goes dark
  EXPECT_NE(a->GetHBitmap(), b->GetHBitmap());
  EXPECT_EQ(a->GetShareCount(), 1);
  EXPECT_EQ(b->GetShareCount(), 1);
  EXPECT_EQ(PixelAt(*a, 3, 1), P565(3, 1, 1));
  EXPECT_EQ(PixelAt(*b, 3, 1), 0u);

  // Once its rows were handed out, a block is never shared again.
  ASSERT_TRUE(a->Lock());
  CKeloGenericBitmap* raw2 = nullptr;
  ASSERT_TRUE(a->MakeACopy(&raw2));
  std::unique_ptr<CKeloGenericBitmap> c(raw2);
  EXPECT_NE(c->GetHBitmap(), a->GetHBitmap());
  EXPECT_EQ(PixelAt(*c, 2, 0), P565(2, 1, 1));

  // Releasing one copy leaves the other's pixels alive.
  raw = nullptr;
  ASSERT_TRUE(b->MakeACopy(&raw));
  std::unique_ptr<CKeloGenericBitmap> d(raw);
  // Releasing b leaves d as the block's only owner, still holding the darkened pixels.
  b.reset();
  EXPECT_EQ(d->GetShareCount(), 1);
  EXPECT_EQ(PixelAt(*d, 0, 0), 0u);
}

TEST_F(BitmapTest, CopiesMadeAndChangedOnSeveralThreadsKeepCountsRight) {
  auto a = Make565(16, 16, [](int x, int y) { return P565(x, y, 3); });
  std::vector<std::thread> threads;
  // Four threads each make 200 copies of the same bitmap and change every second copy; when they
  // finish, the share count must be back at 1 and a's pixels unchanged.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&a, t] {
      for (int i = 0; i < 200; ++i) {
        CKeloGenericBitmap* raw = nullptr;
        // A failed copy ends that thread's loop early; the checks after the join still apply.
        if (!a->MakeACopy(&raw)) return;
        std::unique_ptr<CKeloGenericBitmap> copy(raw);
        if (i % 2) copy->MixColor(0, 0, 16, 16, platform::RGB(0, 0, static_cast<uint8_t>(t * 60)), 128);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(a->GetShareCount(), 1);
  EXPECT_EQ(PixelAt(*a, 15, 15), P565(15, 15, 3));
}

// ---- Drawing --------------------------------------------------------------------------

TEST_F(BitmapTest, AlphaBlendClipsBothBitmapsAndTouchesNothingElse) {
  const uint16_t bg = P565(1, 2, 3), fg = P565(30, 60, 30);
  auto dst = Make565(6, 4, [&](int, int) { return bg; });
  // 63 is the largest plane value the tests use and gives the pure source colour.
  auto src = Make565(3, 3, [&](int, int) { return fg; }, [](int, int) { return uint8_t{63}; });
  // Source placed at (-1, 2): only its columns 1..2 and row 0..1 land, at (0..1, 2..3).
  ASSERT_TRUE(dst->AlphaBlend(-1, 2, 3, 3, src.get(), 0, 0, 3, 3, BLENDFUNCTION{0, 0, 255, AC_SRC_ALPHA}));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(PixelAt(*dst, x, y), (x <= 1 && y >= 2) ? fg : bg) << x << "," << y;
    }
  }
  // Entirely outside: nothing to draw is a success.
  EXPECT_TRUE(dst->AlphaBlend(10, 10, 3, 3, src.get(), 0, 0, 3, 3, BLENDFUNCTION{0, 0, 255, AC_SRC_ALPHA}));
}

TEST_F(BitmapTest, AlphaBlendUsesThePlaneOrTheConstantAlpha) {
  const uint16_t d = P565(20, 40, 10), s = P565(4, 8, 30);
  struct Case {
    BLENDFUNCTION blend;
    bool straight;
    uint16_t want;
  } cases[] = {
      {{0, 0, 60, 0}, false, P565(16, 32, 15)},            // constant: quarter
      {{0, 0, 100, 0}, false, P565(13, 26, 17)},           // constant: general
      {{0, 0, 255, AC_SRC_ALPHA}, true, P565(12, 24, 20)}, // plane 32, straight
      {{0, 0, 255, AC_SRC_ALPHA}, false, P565(13, 27, 31)} // plane 32, premultiplied
  };
  for (const Case& c : cases) {
    auto dst = Make565(3, 2, [&](int, int) { return d; });
    auto src = Make565(3, 2, [&](int, int) { return s; }, [](int, int) { return uint8_t{32}; }, c.straight);
    ASSERT_TRUE(dst->AlphaBlend(0, 0, 3, 2, src.get(), 0, 0, 3, 2, c.blend));
    EXPECT_EQ(PixelAt(*dst, 2, 1), c.want) << int(c.blend.SourceConstantAlpha) << c.straight;
  }
  auto dst = Make565(3, 2, [&](int, int) { return d; });
  auto plain = Make565(3, 2, [&](int, int) { return s; });
  // AC_SRC_ALPHA needs a source with a plane, and plain has none.
  EXPECT_FALSE(dst->AlphaBlend(0, 0, 3, 2, plain.get(), 0, 0, 3, 2, BLENDFUNCTION{0, 0, 255, AC_SRC_ALPHA}));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::AlphaBlend, Invalid argument:use AC_SRC_ALPHA but "
                     u"pSrcBmp->HasPerPixelAlpha() return FALSE"));
  auto deep = KeloCreateBitmapObject(32);
  ASSERT_TRUE(deep->CreateDIB(3, 2));
  // A 32-bit source is refused by the 565 blend; the check is logged because aborts are off in
  // SetUp.
  EXPECT_FALSE(dst->AlphaBlend(0, 0, 3, 2, deep.get(), 0, 0, 3, 2, BLENDFUNCTION{}));
  EXPECT_TRUE(Logged(u"check(16 == pSrcBmp->GetBitsPixel())fail"));
}

TEST_F(BitmapTest, DrawBmpPicksTheFirstModeThatApplies) {
  const uint16_t bg = P565(0, 0, 0), fg = P565(31, 63, 31), key = P565(31, 0, 0);
  // Column 0 of the source is the key colour, the rest white.
  auto makeSrc = [&] { return Make565(2, 2, [&](int x, int) { return x == 0 ? key : fg; }); };
  struct Case {
    const char* mode;
    std::function<void(CKeloGenericBitmap&)> setup;
    uint32_t at00, at10;  // destination pixels (0,0) and (1,0) afterwards
  } cases[] = {
      {"per-pixel", [](CKeloGenericBitmap& s) { s.SetPerPixelAlpha(true, false); }, bg, bg},  // transparent plane
      {"transparent colour", [&](CKeloGenericBitmap& s) { s.SetTransColor(platform::RGB(255, 0, 0)); }, bg, fg},
      {"constant alpha", [](CKeloGenericBitmap& s) { s.SetConstantAlpha(128); }, P565(15, 0, 0), P565(15, 31, 15)},
      {"copy", [](CKeloGenericBitmap&) {}, key, fg},
  };
  for (const Case& c : cases) {
    auto dst = Make565(4, 2, [&](int, int) { return bg; });
    auto src = makeSrc();
    c.setup(*src);
    ASSERT_TRUE(dst->DrawBmp(0, 0, 2, 2, src.get(), 0, 0, 2, 2)) << c.mode << LogText();
    EXPECT_EQ(PixelAt(*dst, 0, 0), c.at00) << c.mode;
    EXPECT_EQ(PixelAt(*dst, 1, 0), c.at10) << c.mode;
    // (3, 1) lies outside the 2 x 2 destination rect and must stay background.
    EXPECT_EQ(PixelAt(*dst, 3, 1), bg) << c.mode;
  }
  // The copy stretches: a 2 x 2 source over 4 x 2 doubles each column.
  auto dst = Make565(4, 2, [&](int, int) { return bg; });
  auto src = makeSrc();
  // Unlike the blends, the copy stretches: each source column covers two destination columns, so x
  // = 1 is still the key and x = 2 is white.
  ASSERT_TRUE(dst->DrawBmp(0, 0, 4, 2, src.get(), 0, 0, 2, 2));
  EXPECT_EQ(PixelAt(*dst, 1, 0), key);
  EXPECT_EQ(PixelAt(*dst, 2, 0), fg);

  auto plainSrc = makeSrc();
  plainSrc->SetPerPixelAlpha(true, false);
  CKelo565Bitmap empty;
  // The failed plane blend is logged with both rects as x, y, width, height.
  EXPECT_FALSE(empty.DrawBmp(1, 2, 3, 4, plainSrc.get(), 5, 6, 7, 8));
  EXPECT_TRUE(Logged(u"CKeloGenericBitmap::DrawBmp,PerPixelAlpha AlphaBlend failed, source rect is (5, 6, 7, "
                     u"8), Dst rect is (1, 2, 3, 4)"));
}

// Every blend and draw mode from a source origin other than (0, 0), clipped at
// each edge of both bitmaps, with a different value in every pixel and alpha
// byte: each destination pixel is checked against the reference arithmetic
// applied to the one source pixel that lands on it.
TEST_F(BitmapTest, BlendsAndDrawsTakeTheSourceOriginAndClipAtEveryEdge) {
  constexpr int kDw = 7, kDh = 5, kSw = 5, kSh = 4;
  const uint16_t key = P565(31, 0, 31);
  // The channel values stay inside their fields for x up to 6 and y up to 4, so every destination
  // pixel is distinct and valid.
  auto dstPixel = [](int x, int y) { return P565(3 * x + 2, 5 * y + 7, 31 - 4 * x); };
  // Source pixels all differ; (1, 2) holds the key colour for the keyed mode.
  auto srcPixel = [&](int x, int y) { return x == 1 && y == 2 ? key : P565(6 * x + 1, 9 * y + 3, 7 * y + x); };
  // 0, 63 and values between, so both run ends and the blend are met.
  auto srcAlpha = [](int x, int y) { return static_cast<uint8_t>((x * 13 + y * 29) % 64); };
  struct Place {
    int x, y, w, h, sx, sy;
  } places[] = {
      {1, 1, 3, 2, 2, 1},    // inside both
      {-2, 1, 4, 2, 1, 0},   // off the destination's left
      {2, -1, 3, 3, 0, 2},   // off its top
      {5, 2, 4, 3, 1, 1},    // off its right and bottom
      {1, 0, 4, 4, 3, 2},    // the source runs off its right and bottom
      {2, 2, 3, 2, -1, -1},  // the source origin lies before its top-left
  };
  using Pixel = std::function<uint16_t(uint16_t d, uint16_t s, uint8_t a)>;
  struct Mode {
    const char* name;
    bool plane, straight;
    std::function<bool(CKelo565Bitmap& dst, CKelo565Bitmap& src, const Place& p)> draw;
    Pixel expect;
  };
  // Expected pixel for a constant alpha, from the reference routine applied to a single pixel.
  auto constant = [](int alpha) -> Pixel {
    return [alpha](uint16_t d, uint16_t s, uint8_t) {
      blend565::ref::BlendConst(&d, 1, &s, 1, 1, 1, alpha);
      return d;
    };
  };
  // Expected pixel from the reference per-pixel routine, for straight or premultiplied planes.
  auto perPixel = [](bool straight) -> Pixel {
    return [straight](uint16_t d, uint16_t s, uint8_t a) {
      blend565::ref::BlendPlane(&d, 1, &s, 1, &a, 1, 1, 1, straight);
      return d;
    };
  };
  // Destination and source rects have the same size, so each destination pixel has exactly one
  // source pixel.
  auto blendWith = [](BLENDFUNCTION f) {
    return [f](CKelo565Bitmap& d, CKelo565Bitmap& s, const Place& p) {
      return d.AlphaBlend(p.x, p.y, p.w, p.h, &s, p.sx, p.sy, p.w, p.h, f);
    };
  };
  auto drawBmp = [](CKelo565Bitmap& d, CKelo565Bitmap& s, const Place& p) {
    return d.DrawBmp(p.x, p.y, p.w, p.h, &s, p.sx, p.sy, p.w, p.h);
  };
  const Mode modes[] = {
      {"constant 100", false, false, blendWith({0, 0, 100, 0}), constant(100)},
      {"constant 128", false, false, blendWith({0, 0, 128, 0}), constant(128)},
      {"plane straight", true, true, blendWith({0, 0, 255, AC_SRC_ALPHA}), perPixel(true)},
      {"plane premultiplied", true, false, blendWith({0, 0, 255, AC_SRC_ALPHA}), perPixel(false)},
      {"DrawBmp plane", true, false, drawBmp, perPixel(false)},
      {"DrawBmp constant 60", false, false,
       [&](CKelo565Bitmap& d, CKelo565Bitmap& s, const Place& p) {
         // Setting the constant alpha on the source before drawing is what makes DrawBmp pick that
         // mode.
         s.SetConstantAlpha(60);
         return drawBmp(d, s, p);
       },
       constant(60)},
      {"DrawBmp key", false, false,
       [&](CKelo565Bitmap& d, CKelo565Bitmap& s, const Place& p) {
         s.SetTransColor(platform::ColorFrom565(key));
         return drawBmp(d, s, p);
       },
       [key](uint16_t d, uint16_t s, uint8_t) { return s == key ? d : s; }},
      {"DrawBmp copy", false, false, drawBmp, [](uint16_t, uint16_t s, uint8_t) { return s; }},
  };
  // Run with the fast code and again with the reference code; both must give exactly the
  // single-pixel reference result.
  for (bool reference : {false, true}) {
    TqSetPixelReference(reference);
    for (const Mode& m : modes) {
      for (const Place& p : places) {
        SCOPED_TRACE(testing::Message() << m.name << (reference ? " reference" : " fast") << " at " << p.x << ","
                                        << p.y << " " << p.w << "x" << p.h << " from " << p.sx << "," << p.sy);
        auto dst = Make565(kDw, kDh, dstPixel);
        auto src = Make565(kSw, kSh, srcPixel, m.plane ? std::function<uint8_t(int, int)>(srcAlpha) : nullptr,
                           m.straight);
        ASSERT_TRUE(m.draw(*dst, *src, p)) << LogText();
        for (int y = 0; y < kDh; ++y) {
          for (int x = 0; x < kDw; ++x) {
            // The source pixel under destination (x, y): for the last place, destination (3, 3)
            // reads source (-1 + 3 - 2, -1 + 3 - 2) = (0, 0), while (2, 2) would read (-1, -1) and
            // is skipped.
            const int sx = p.sx + x - p.x, sy = p.sy + y - p.y;
            const bool lands = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h && sx >= 0 && sx < kSw &&
                               sy >= 0 && sy < kSh;
            const uint16_t d = dstPixel(x, y);
            const uint16_t want = lands ? m.expect(d, srcPixel(sx, sy), srcAlpha(sx, sy)) : d;
            ASSERT_EQ(PixelAt(*dst, x, y), want) << "pixel " << x << "," << y;
          }
        }
      }
    }
  }
  // Switches back to the fast code for later tests.
  TqSetPixelReference(false);
}

TEST_F(BitmapTest, BitBltCopiesClippedRegionsWithinOneDepthAndAcrossDepths) {
  const uint16_t bg = P565(2, 2, 2);
  auto src = Make565(3, 3, [](int x, int y) { return P565(x + 1, y + 1, 7); });
  auto dst = Make565(5, 4, [&](int, int) { return bg; });
  // At (3, -1): source rows 1..2 and columns 0..1 land at x 3..4, y 0..1.
  ASSERT_TRUE(dst->BitBlt(3, -1, 3, 3, src.get(), 0, 0));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      // Destination (x, y) receives source (x - 3, y + 1), whose value is P565(sx + 1, sy + 1, 7).
      const uint32_t want = (x >= 3 && y <= 1) ? P565(x - 3 + 1, y + 1 + 1, 7) : bg;
      EXPECT_EQ(PixelAt(*dst, x, y), want) << x << "," << y;
    }
  }
  auto whole = Make565(3, 3, [&](int, int) { return bg; });
  ASSERT_TRUE(whole->BitBlt(0, 0, 3, 3, src.get(), 0, 0));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(PixelAt(*whole, i % 3, i / 3), PixelAt(*src, i % 3, i / 3));

  auto deep = KeloCreateBitmapObject(32);
  ASSERT_TRUE(deep->CreateDIB(3, 3));
  // Blitting across depths converts 565 to 8-bit channels.
  ASSERT_TRUE(deep->BitBlt(0, 0, 3, 3, src.get(), 0, 0));
  // (2, 1) of the 32-bit copy comes from source (2, 1), which is P565(3, 2, 7).
  const platform::COLORREF c = platform::ColorFrom565(P565(3, 2, 7));
  const uint32_t want = (platform::GetRValue(c) << 16) | (platform::GetGValue(c) << 8) | platform::GetBValue(c);
  EXPECT_EQ(PixelAt(*deep, 2, 1) & 0xFFFFFF, want);
}

TEST_F(BitmapTest, MixColorClipsAndMatchesOnSubRectangleAndWholeBitmap) {
  const uint16_t d = P565(20, 40, 10);
  auto whole = Make565(5, 3, [&](int, int) { return d; });
  // Black with alpha 60 takes a quarter off each channel: 20 gives 15, 40 gives 30 and 10 gives 8.
  ASSERT_TRUE(whole->MixColor(0, 0, 5, 3, 0, 60));  // black quarter: d - d/4
  auto part = Make565(5, 3, [&](int, int) { return d; });
  // Left 3, top -1, width 10, height 3 clips to x 3 to 4 and y 0 to 1.
  ASSERT_TRUE(part->MixColor(3, -1, 10, 3, 0, 60));  // clipped to x 3..4, y 0..1
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(PixelAt(*whole, x, y), P565(15, 30, 8));
      EXPECT_EQ(PixelAt(*part, x, y), (x >= 3 && y <= 1) ? P565(15, 30, 8) : d) << x << "," << y;
    }
  }
  EXPECT_TRUE(part->MixColor(7, 0, 2, 2, platform::RGB(255, 255, 255), 128));  // outside: nothing, TRUE
  // 256 is outside 0 to 255, so the check fails and is logged.
  EXPECT_FALSE(part->MixColor(0, 0, 1, 1, 0, 256));
  EXPECT_TRUE(Logged(u"check(((nAlpha >= 0) && (nAlpha <= 255)))fail"));
}

TEST_F(BitmapTest, DrawBitmapTextSetsCoveredPixelsOnly) {
  const uint16_t bg = P565(1, 1, 1);
  auto dst = Make565(4, 3, [&](int, int) { return bg; });
  // 3 x 2 coverage plane, rows of 4 bytes, bottom-up: image row 0 = "1 0 1", row 1 = "0 1 0".
  uint8_t cover[8] = {0, 9, 0, 0, /* image row 1 */ 255, 0, 1, 0 /* image row 0 */};
  platform::BITMAP text;
  text.bmWidth = 3, text.bmHeight = 2, text.bmWidthBytes = 4, text.bmBitsPixel = 8, text.bmBits = cover;
  // Placed at (1, 1): image row 0 paints (1, 1) and (3, 1), and image row 1 paints (2, 2).
  ASSERT_TRUE(dst->DrawBitmapText(1, 1, 3, 2, &text, 0, 0, platform::RGB(255, 0, 0)));
  const uint16_t red = P565(31, 0, 0);
  const uint32_t want[3][4] = {{bg, bg, bg, bg}, {bg, red, bg, red}, {bg, bg, red, bg}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*dst, x, y), want[y][x]) << x << "," << y;
  // A null text bitmap is refused and logged.
  EXPECT_FALSE(dst->DrawBitmapText(0, 0, 1, 1, nullptr, 0, 0, 0));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::DrawBitmapText, pSrcBmp is NULL"));
}

// ---- Rotation, grey, hue ----------------------------------------------------------------

TEST_F(BitmapTest, RotateTurnsPixelsAndPlaneByEachAngle) {
  // 3 x 2, every pixel and alpha value distinct.
  auto src = Make565(3, 2, [](int x, int y) { return P565(x, y, 0); },
                     [](int x, int y) { return static_cast<uint8_t>(10 * y + x); }, true);
  struct Case {
    int angle, w, h;
    std::function<std::pair<int, int>(int, int)> to;  // source (x, y) -> new (x, y)
  } cases[] = {
      {1, 2, 3, [](int x, int y) { return std::pair{2 - 1 - y, x}; }},
      {2, 3, 2, [](int x, int y) { return std::pair{3 - 1 - x, 2 - 1 - y}; }},
      {3, 2, 3, [](int x, int y) { return std::pair{y, 3 - 1 - x}; }},
  };
  for (const Case& c : cases) {
    CKeloGenericBitmap* raw = nullptr;
    ASSERT_TRUE(src->Rotate(c.angle, &raw));
    std::unique_ptr<CKeloGenericBitmap> out(raw);
    ASSERT_EQ(out->GetWidth(), c.w);
    ASSERT_EQ(out->GetHeight(), c.h);
    EXPECT_TRUE(out->HasAdditionalAlpha());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        auto [nx, ny] = c.to(x, y);
        EXPECT_EQ(PixelAt(*out, nx, ny), P565(x, y, 0)) << c.angle;
        EXPECT_EQ(AlphaAt(*out, nx, ny), 10 * y + x) << c.angle;
      }
    }
    if (c.angle == 1) {  // top row = the source's left column read bottom to top
      EXPECT_EQ(PixelAt(*out, 0, 0), P565(0, 1, 0));
      EXPECT_EQ(PixelAt(*out, 1, 0), P565(0, 0, 0));
    }
  }
  CKeloGenericBitmap* none = nullptr;
  // Only angles 1 to 3 are accepted.
  EXPECT_FALSE(src->Rotate(4, &none));
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::Rotate, eAngle is Invalid"));
  CKelo565Bitmap other;
  // The output pointer is not null; Rotate still succeeds but logs a warning. The new bitmap it
  // returns replaces the pointer and is deleted below, while other stays on the stack.
  CKeloGenericBitmap* notNull = &other;
  ASSERT_TRUE(src->Rotate(2, &notNull));
  delete notNull;
  EXPECT_TRUE(Logged(u"CKelo565Bitmap::Rotate, *ppRotatedBmp should be NULL to prevent possible memory leak"));
}

TEST_F(BitmapTest, SetGrayUsesLightnessAndKeepsThe32BitAlphaByte) {
  auto b = Make565(2, 1, [](int x, int) { return x == 0 ? P565(31, 0, 0) : P565(10, 50, 4); });
  // Grey uses lightness, (largest + smallest) / 2, on 6-bit channels, with red and blue doubled
  // first.
  ASSERT_TRUE(b->SetGray());
  // red: 6-bit channels 62, 0, 0 -> 31; stored as 15, 31, 15.
  EXPECT_EQ(PixelAt(*b, 0, 0), P565(15, 31, 15));
  // 20, 50, 8 -> (50 + 8) / 2 = 29.
  EXPECT_EQ(PixelAt(*b, 1, 0), P565(14, 29, 14));

  auto b32 = KeloCreateBitmapObject(32);
  ASSERT_TRUE(b32->CreateDIB(1, 1));
  *static_cast<uint32_t*>(b32->Lock()) = 0x7F0A6414;  // X 7F, R 10, G 100, B 20
  ASSERT_TRUE(b32->SetGray());
  EXPECT_EQ(PixelAt(*b32, 0, 0), 0x7F373737u);  // (100 + 10) / 2 = 55

  auto b24 = KeloCreateBitmapObject(24);
  ASSERT_TRUE(b24->CreateDIB(1, 1));
  // 24 bits are not supported, and the call logs so.
  EXPECT_FALSE(b24->SetGray());
  EXPECT_TRUE(Logged(u"SetGray24, not implement"));
}

// The hue rule in floating point: same largest and smallest channel, the
// third placed by the new hue's position in its 60-degree sector.
void HueModel(double r, double g, double b, int offset, double out[3]) {
  // Largest, smallest and their difference; a grey input makes d zero, so callers must skip greys.
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  double h;
  if (mx == r) h = 60 * (g - b) / d;
  else if (mx == g) h = 120 + 60 * (b - r) / d;
  else h = 240 + 60 * (r - g) / d;
  // Adding 720 keeps the argument positive even for a hue of -60 with an offset of -180.
  h = std::fmod(h + offset + 720, 360);
  const int sector = static_cast<int>(h / 60) % 6;
  const double f = (h - 60 * sector) / 60, up = mn + d * f, down = mn + d * (1 - f);
  // Each sector keeps the largest and smallest channel and moves the third up or down by the
  // fraction f.
  const double table[6][3] = {{mx, up, mn}, {down, mx, mn}, {mn, mx, up}, {mn, down, mx}, {up, mn, mx}, {mx, mn, down}};
  std::copy(table[sector], table[sector] + 3, out);
}

TEST_F(BitmapTest, HueShiftAgreesWithTheRuleWithinOneStep) {
  // A fixed seed makes the 64 random pixels the same on each run.
  std::mt19937 rng(7);
  std::vector<uint16_t> px(64);
  for (auto& p : px) p = static_cast<uint16_t>(rng());
  px[0] = P565(31, 0, 0);
  px[1] = P565(9, 18, 9);  // grey in 6-bit terms: unchanged
  for (int offset : {-180, -97, -1, 1, 45, 120, 180}) {
    auto b = Make565(8, 8, [&](int x, int y) { return px[y * 8 + x]; });
    ASSERT_TRUE(b->SetHSLOffsetHue(offset));
    for (int i = 0; i < 64; ++i) {
      const uint16_t in = px[i];
      const uint32_t out = PixelAt(*b, i % 8, i / 8);
      // Red and blue are doubled onto the 6-bit scale of green, so all three channels are compared
      // on one scale.
      const double r6 = (in >> 11) * 2, g6 = (in >> 5) & 63, b6 = (in & 31) * 2;
      double want[3] = {r6, g6, b6};
      // Greys have no hue and must stay as they are.
      if (!(r6 == g6 && g6 == b6)) HueModel(r6, g6, b6, offset, want);
      // A difference of one step in the stored units is allowed for rounding.
      EXPECT_NEAR(out >> 11, want[0] / 2, 1.0) << offset << " pixel " << i;
      EXPECT_NEAR((out >> 5) & 63, want[1], 1.0) << offset << " pixel " << i;
      EXPECT_NEAR(out & 31, want[2] / 2, 1.0) << offset << " pixel " << i;
    }
    if (offset == 120) {
      // Red 62, 0, 0 turned by 120 degrees becomes green 62, stored as P565(0, 62, 0).
      EXPECT_EQ(PixelAt(*b, 0, 0), P565(0, 62, 0));  // red turns green
    }
    EXPECT_EQ(PixelAt(*b, 1, 0), px[1]);
  }
  auto b = Make565(1, 1, [](int, int) { return P565(3, 4, 5); });
  // 181 is outside -180 to 180, so it is refused and the pixel is not changed.
  EXPECT_FALSE(b->SetHSLOffsetHue(181));
  EXPECT_EQ(PixelAt(*b, 0, 0), P565(3, 4, 5));
}

TEST_F(BitmapTest, HueShiftOn32BitsKeepsTheAlphaByte) {
  std::mt19937 rng(32);
  auto b = KeloCreateBitmapObject(32);
  ASSERT_TRUE(b->CreateDIB(16, 1));
  auto* p = static_cast<uint32_t*>(b->Lock());
  std::vector<uint32_t> in(16);
  for (int i = 0; i < 16; ++i) p[i] = in[i] = rng();
  // 32-bit pixels have 8-bit channels; the random top byte must come through unchanged.
  ASSERT_TRUE(b->SetHSLOffsetHue(-60));
  for (int i = 0; i < 16; ++i) {
    double want[3] = {double((in[i] >> 16) & 255), double((in[i] >> 8) & 255), double(in[i] & 255)};
    if (!(want[0] == want[1] && want[1] == want[2])) HueModel(want[0], want[1], want[2], -60, want);
    EXPECT_EQ(p[i] >> 24, in[i] >> 24);
    EXPECT_NEAR((p[i] >> 16) & 255, want[0], 1.0);
    EXPECT_NEAR((p[i] >> 8) & 255, want[1], 1.0);
    EXPECT_NEAR(p[i] & 255, want[2], 1.0);
  }
}

TEST_F(BitmapTest, PerPixelFlagWithoutPlaneGivesATransparentOne) {
  const uint16_t bg = P565(5, 5, 5);
  auto dst = Make565(3, 3, [&](int, int) { return bg; });
  auto src = Make565(3, 3, [](int, int) { return P565(31, 63, 31); });
  // With no plane present, turning the flag on creates one that is all zero.
  ASSERT_TRUE(src->SetPerPixelAlpha(true, false));
  ASSERT_NE(src->GetAlphaBits(), nullptr);
  EXPECT_EQ(AlphaAt(*src, 2, 2), 0);
  ASSERT_TRUE(dst->AlphaBlend(0, 0, 3, 3, src.get(), 0, 0, 3, 3, BLENDFUNCTION{0, 0, 255, AC_SRC_ALPHA}));
  // A zero plane is fully transparent, so the blend leaves the destination as it was.
  EXPECT_EQ(PixelAt(*dst, 1, 1), bg);
}

}  // namespace
