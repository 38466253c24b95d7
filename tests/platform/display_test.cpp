// Choosing the display, and the SDL window under a virtual X server: the
// picture as presented, scaled without smoothing and dimmed with the
// backlight, read back from the X server's own framebuffer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/draw/png.h"
#include "tests/platform/paintbox_fixture.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

using paintbox_test::kPaintbox;
using paintbox_test::Outcome;

// An X server's framebuffer dump (XWD, 32 bits a pixel).
struct Xwd {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

uint32_t BigEndian(const std::string& d, size_t at) {
  return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) | (uint32_t(uint8_t(d[at + 2])) << 8) |
         uint8_t(d[at + 3]);
}

bool ReadXwd(const fs::path& path, Xwd* out) {
  std::ifstream in(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), {});
  if (d.size() < 100) return false;
  const uint32_t headerSize = BigEndian(d, 0), width = BigEndian(d, 16), height = BigEndian(d, 20);
  const uint32_t byteOrder = BigEndian(d, 28), bpp = BigEndian(d, 44), bytesPerLine = BigEndian(d, 48);
  const uint32_t colours = BigEndian(d, 76);
  const size_t start = headerSize + size_t(colours) * 12;
  if (bpp != 32 || d.size() < start + size_t(height) * bytesPerLine) return false;
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(d.data() + start + size_t(y) * bytesPerLine + x * 4);
      out->pixels[size_t(y) * width + x] = byteOrder == 0 ? (p[2] << 16 | p[1] << 8 | p[0]) : (p[1] << 16 | p[2] << 8 | p[3]);
    }
  return true;
}

class DisplayTest : public paintbox_test::FolderTest {
 protected:
  DisplayTest() : FolderTest("kelo-display") {}
  void SetUp() override {
    FolderTest::SetUp();
    fs::create_directories(dir_ / "root/.kelo");
  }

  // Runs a shell command in the test's folder. SDL keeps a D-Bus buffer to the
  // end, which the leak checker of a sanitizer build is told about.
  Outcome Sh(const std::string& command) {
    return Run("LSAN_OPTIONS=suppressions=" KELO_SOURCE_DIR "/scripts/lsan.supp:print_suppressions=0 timeout 60 sh -c '" +
               command + "'");
  }
};

TEST_F(DisplayTest, TheChoiceFallsBackToHeadlessWithOneLineSayingWhy) {
  Write("quit.txt", "quit\n");
  const std::string box = kPaintbox + " --device-root root --script quit.txt";
  struct Case {
    const char* name;
    std::string command;
    std::string display;  // what the program got
    std::string err;      // its standard error
  } cases[] = {
      {"sdl without a display", "env -u DISPLAY -u WAYLAND_DISPLAY " + box + " --display sdl", "headless",
       "display sdl: no display reachable (DISPLAY and WAYLAND_DISPLAY are unset); using headless\n"},
      {"sdl with an X server that is not there", "env -u WAYLAND_DISPLAY DISPLAY=:7391 " + box + " --display sdl",
       "headless", "display sdl: cannot open the display :7391: x11 not available; using headless\n"},
      {"fbdev without a framebuffer", box + " --display fbdev", "headless",
       "display fbdev: /nonexistent/fb9: No such file or directory; using headless\n"},
      {"nothing asked, no display", "env -u DISPLAY -u WAYLAND_DISPLAY " + box, "headless", ""},
  };
  Write("root/device.ini", "fb=/nonexistent/fb9\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Sh(c.command);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "display " + c.display + "\n");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err.empty() ? 0 : 1) << r.err;
  }
  // device.ini chooses when the command line does not.
  Write("root/device.ini", "# the bench unit\ndisplay=headless\n");
  Outcome r = Sh("DISPLAY=:7391 " + box);
  EXPECT_EQ(r.out, "display headless\n");
  EXPECT_EQ(r.err, "");
}

// Colours on the X server went through SDL's renderer, which may round a
// channel of RGB565 one step differently.
bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    if (std::abs(ca - cb) > 2) return false;
  }
  return true;
}
#define EXPECT_NEAR_COLOUR(a, b) EXPECT_PRED2(Near, a, b)

// Where the window lies on an X screen dump (the root is black), and its
// colour of full white there: the backlight's level.
struct Placed {
  int left = -1, top = -1, width = 0, height = 0;
  uint32_t white = 0;
};

Placed Locate(const Xwd& fb) {
  Placed p;
  int right = -1, bottom = -1;
  for (int y = 0; y < fb.height; ++y)
    for (int x = 0; x < fb.width; ++x)
      if (fb.At(x, y) != 0) {
        if (p.left < 0 || x < p.left) p.left = x;
        if (p.top < 0) p.top = y;
        right = std::max(right, x);
        bottom = y;
      }
  if (p.left < 0) return p;
  p.width = right - p.left + 1;
  p.height = bottom - p.top + 1;
  p.white = fb.At(right, bottom);
  return p;
}

TEST_F(DisplayTest, TheSdlWindowShowsThePictureScaledAndDimmedWithTheBacklight) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  Write("root/.kelo/backlight", "4\n");
  Write("root/device.ini", "scale=2\n");
  // The X server keeps its framebuffer in a file. The script holds the
  // program at each picture until the shell has copied that file: once at
  // the start, once after the backlight was turned up through the device
  // controls while running.
  Write("s.txt",
        "tap 100 50\nshot shot.png\nwait-file dim.done\n"
        "backlight 10\nshot lit.png\nwait-file lit.done\nquit\n");
  fs::create_directories(dir_ / "fb");
  // The X libraries and the GL driver under SDL keep a few blocks to the end
  // whose allocations the leak checker cannot trace (no frame pointers
  // there): a sanitizer build checks this child for memory errors, not leaks.
  const std::string inner = "ASAN_OPTIONS=\\${ASAN_OPTIONS:+\\$ASAN_OPTIONS:}detect_leaks=0 " + kPaintbox +
                            " --device-root root --display sdl --script s.txt & p=\\$!; "
                            "while [ ! -f shot.png ]; do sleep 0.05; done; sleep 0.3; cp fb/Xvfb_screen0 dim.xwd; "
                            "touch dim.done; "
                            "while [ ! -f lit.png ]; do sleep 0.05; done; sleep 0.3; cp fb/Xvfb_screen0 lit.xwd; "
                            "touch lit.done; wait \\$p";
  Outcome r = Sh("xvfb-run -a -s \"-screen 0 1024x768x24 -br -fbdir " + (dir_ / "fb").string() + "\" sh -c \"" +
                 inner + "\"");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "display sdl\ndown 100 50\nup 100 50\n") << r.err;
  EXPECT_EQ(r.err, "");

  // The shot: the frame as presented, at the screen's size, not dimmed.
  RgbaImage shot;
  ASSERT_TRUE(ReadPng(dir_ / "shot.png", &shot));
  ASSERT_EQ(shot.width, 480);
  ASSERT_EQ(shot.height, 272);
  auto shotAt = [&](int x, int y) {
    const uint8_t* p = shot.At(x, y);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(shotAt(50, 50), 0xFF0000u);
  EXPECT_EQ(shotAt(100, 50), 0xFFFF00u);
  EXPECT_EQ(shotAt(400, 250), 0xFFFFFFu);

  // The window on the X server: twice the size, each pixel a 2 x 2 block of
  // the same colour, every colour scaled down by the backlight.
  Xwd dim, lit;
  ASSERT_TRUE(ReadXwd(dir_ / "dim.xwd", &dim));
  ASSERT_TRUE(ReadXwd(dir_ / "lit.xwd", &lit));
  const Placed p = Locate(dim);
  ASSERT_GE(p.left, 0) << "nothing on the X screen";
  EXPECT_EQ(p.width, 960);
  EXPECT_EQ(p.height, 544);
  const uint32_t level = p.white & 0xFF;
  EXPECT_NEAR_COLOUR(p.white, level << 16 | level << 8 | level);
  EXPECT_GT(level, 40u) << "dimmed, not dark";
  EXPECT_LT(level, 200u) << "dimmed";
  const uint32_t red = level << 16, yellow = level << 16 | level << 8;
  EXPECT_NEAR_COLOUR(dim.At(p.left + 100, p.top + 100), red);
  // The tap's 10 x 10 square at 95..104: window pixels 190..209, hard edges.
  EXPECT_NEAR_COLOUR(dim.At(p.left + 189, p.top + 100), red);
  EXPECT_NEAR_COLOUR(dim.At(p.left + 190, p.top + 100), yellow);
  EXPECT_NEAR_COLOUR(dim.At(p.left + 209, p.top + 100), yellow);
  EXPECT_NEAR_COLOUR(dim.At(p.left + 210, p.top + 100), red);
  // Turned up while running: full colours at once.
  EXPECT_NEAR_COLOUR(Locate(lit).white, 0xFFFFFFu);
  EXPECT_NEAR_COLOUR(lit.At(p.left + 100, p.top + 100), 0xFF0000u);
}

}  // namespace
