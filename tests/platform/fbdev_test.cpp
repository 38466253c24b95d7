// The framebuffer display, on a plain file of a given geometry: the frame it
// holds against the headless shot of the same program, only repainted
// rectangles written, the fallbacks for framebuffers it cannot drive, and the
// console's cursor given back however the program ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/display/fbdev_pixels.h"
#include "platform/draw/png.h"
#include "tests/platform/paintbox_fixture.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

using paintbox_test::kPaintbox;
using paintbox_test::Outcome;

class FbdevTest : public paintbox_test::FolderTest {
 protected:
  FbdevTest() : FolderTest("kelo-fbdev") {}
  void SetUp() override {
    FolderTest::SetUp();
    fs::create_directories(dir_ / "root/.kelo");
    Write("touch.rec", "");
  }

  Outcome Sh(const std::string& command) { return Run("timeout 60 sh -c '" + command + "'"); }
  void Board(const std::string& geometry, const std::string& more = {}) {
    Write("root/device.ini", "display=fbdev\nfb=" + (dir_ / "fb.raw").string() + "\nfb_geometry=" + geometry +
                                 "\ntouch=" + (dir_ / "touch.rec").string() + "\n" + more);
  }
};

uint32_t ShotAt(const RgbaImage& shot, int x, int y) {
  const uint8_t* p = shot.At(x, y);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// A pixel of the file as 0xRRGGBB, widened from RGB565 the way shots are.
uint32_t FilePixel(const std::string& fb, int width, int bits, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * width + x) * (bits / 8);
  if (bits == 32) {
    uint32_t v = 0;
    std::memcpy(&v, fb.data() + at, 4);
    return v & 0xFFFFFF;
  }
  uint16_t p = 0;
  std::memcpy(&p, fb.data() + at, 2);
  const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Runs the program with a script that takes a shot and then waits for
// "copied": the panel's memory is copied to held.raw while the picture is
// up (when the program ends its window goes and the panel turns black).
std::string HoldAndCopy(const std::string& program) {
  return program + " & p=$!; while [ ! -f shot.png ]; do sleep 0.05; done; cp fb.raw held.raw; touch copied; wait $p";
}

TEST_F(FbdevTest, TheFramebufferHoldsWhatTheHeadlessShotShows) {
  Write("s.txt", "tap 100 50\ntap 300 200\nshot shot.png\nwait-file copied\nquit\n");
  Write("copied", "");
  Outcome head = Sh(kPaintbox + " --device-root root --display headless --script s.txt");
  ASSERT_EQ(head.code, 0) << head.err;
  RgbaImage expected;
  ASSERT_TRUE(ReadPng(dir_ / "shot.png", &expected));
  ASSERT_EQ(expected.width, 480);

  struct Case {
    const char* geometry;
    int width, height, bits;
  } cases[] = {
      {"480x272x16", 480, 272, 16},
      {"480x272x32", 480, 272, 32},
      // A panel larger than the screen: rows are the panel's width apart and
      // the screen sits at the top left.
      {"500x300x16", 500, 300, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometry);
    Write("fb.raw", std::string(static_cast<size_t>(c.width) * c.height * c.bits / 8, '\x5a'));
    fs::remove(dir_ / "shot.png");
    fs::remove(dir_ / "copied");
    Board(c.geometry);
    Outcome r = Sh(HoldAndCopy(kPaintbox + " --device-root root --script s.txt"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "display fbdev\ndown 100 50\nup 100 50\ndown 300 200\nup 300 200\n");
    EXPECT_EQ(r.err, "");
    const std::string fb = Read("held.raw");
    ASSERT_EQ(fb.size(), static_cast<size_t>(c.width) * c.height * c.bits / 8);
    int differing = 0;
    for (int y = 0; y < 272; ++y)
      for (int x = 0; x < 480; ++x) differing += FilePixel(fb, c.width, c.bits, x, y) != ShotAt(expected, x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(FilePixel(fb, c.width, c.bits, 100, 50), 0xFFFF00u);
    // Outside the screen the panel is black (what was there before is cleared).
    if (c.width > 480) {
      EXPECT_EQ(FilePixel(fb, c.width, c.bits, 490, 280), 0u);
    }
    // A shot of the fbdev program reads the panel back: the same picture.
    RgbaImage shot;
    ASSERT_TRUE(ReadPng(dir_ / "shot.png", &shot));
    EXPECT_EQ(shot.pixels, expected.pixels);
  }
}

TEST_F(FbdevTest, OnlyTheRepaintedRectangleIsWritten) {
  // Between two frames the test scribbles on the panel's memory; a touch
  // repaints a 10 x 10 square, and the scribble elsewhere must survive it.
  Board("480x272x16");
  Write("s.txt", "shot a.png\nwait-file scribbled\ntap 100 50\nshot shot.png\nwait-file copied\nquit\n");
  Write("pattern.bin", std::string(20, '\x12'));
  const std::string scribbleAt = "dd if=pattern.bin of=fb.raw bs=2 count=10 conv=notrunc 2>/dev/null seek=";
  Outcome r = Sh(kPaintbox + " --device-root root --script s.txt & p=$!; " +
                 "while [ ! -f a.png ]; do sleep 0.05; done; " +
                 scribbleAt + std::to_string(220 * 480 + 300) + "; " +  // far from the touch
                 scribbleAt + std::to_string(50 * 480 + 90) + "; " +    // across its square
                 "touch scribbled; while [ ! -f shot.png ]; do sleep 0.05; done; "
                 "cp fb.raw held.raw; touch copied; wait $p");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string fb = Read("held.raw");
  uint16_t scribble = 0, under = 0, beside = 0;
  std::memcpy(&scribble, fb.data() + (220 * 480 + 305) * 2, 2);
  std::memcpy(&under, fb.data() + (50 * 480 + 97) * 2, 2);   // inside the touched square
  std::memcpy(&beside, fb.data() + (50 * 480 + 92) * 2, 2);  // left of it, same row
  EXPECT_EQ(scribble, 0x1212);
  EXPECT_EQ(under, 0xFFE0);  // yellow again
  EXPECT_EQ(beside, 0x1212);
}

TEST_F(FbdevTest, AFramebufferItCannotDriveFallsBackToHeadlessWithOneLine) {
  Write("quit.txt", "quit\n");
  const std::string fb = (dir_ / "fb.raw").string();
  struct Case {
    const char* name;
    std::string ini;
    std::string err;
  } cases[] = {
      {"24 bits", "fb=" + fb + "\nfb_geometry=480x272x24\n",
       "display fbdev: " + fb + ": 24 bits a pixel; 16 or 32 are supported; using headless\n"},
      {"smaller than the screen", "fb=" + fb + "\nfb_geometry=320x240x16\n",
       "display fbdev: " + fb + ": 320x240 is smaller than the screen's 480x272; using headless\n"},
      {"garbage geometry", "fb=" + fb + "\nfb_geometry=wide\n",
       "display fbdev: " + fb + ": fb_geometry=wide: expected WIDTHxHEIGHTxBITS; using headless\n"},
      {"missing device", "fb=/nonexistent/fb0\n",
       "display fbdev: /nonexistent/fb0: No such file or directory; using headless\n"},
      {"not a framebuffer", "fb=/dev/null\n", "display fbdev: /dev/null: not a framebuffer device; using headless\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("root/device.ini", "display=fbdev\n" + c.ini);
    Outcome r = Sh(kPaintbox + " --device-root root --script quit.txt");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "display headless\n");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace

namespace {

// The pixel copies on their own: each channel order a driver may report,
// widened like a shot and read back to the same RGB565.
TEST(FbdevPixels, EachChannelOrderGetsTheWidenedChannelsAndReadsBack) {
  const std::vector<uint16_t> screen = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x1234, 0x8410, 0x0000, 0xABCD,
                                        0x5555, 0xAAAA, 0x0821, 0xF81F, 0x7BEF, 0xFFE0, 0x07FF, 0x4208,
                                        0x2945};  // 17: the vector loop and its tail
  struct Case {
    const char* name;
    fbdev::Channel red, green, blue;
    std::vector<uint32_t> first;  // the words of the first three pixels
  } cases[] = {
      {"XRGB8888", {16, 8}, {8, 8}, {0, 8}, {0xFF0000, 0x00FF00, 0x0000FF}},
      {"XBGR8888", {0, 8}, {8, 8}, {16, 8}, {0x0000FF, 0x00FF00, 0xFF0000}},
      {"RGBX8888", {24, 8}, {16, 8}, {8, 8}, {0xFF000000, 0x00FF0000, 0x0000FF00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fbdev::FbGeometry g;
    ASSERT_TRUE(fbdev::ParseGeometry("17x1x32", &g));
    g.red = c.red;
    g.green = c.green;
    g.blue = c.blue;
    EXPECT_EQ(fbdev::CheckGeometry(g, 17, 1), "");
    std::vector<uint32_t> page(17, 0xDEADBEEF);
    fbdev::CopyRect(g, reinterpret_cast<uint8_t*>(page.data()), screen.data(), 17, RECT{0, 0, 17, 1});
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(page[i], c.first[i]) << i;
    std::vector<uint16_t> back(17);
    fbdev::ReadBack(g, reinterpret_cast<const uint8_t*>(page.data()), 17, 1, back.data());
    EXPECT_EQ(back, screen);
  }
}

// The console under the panel: taken while the program draws, given back
// when it quits, is stopped or crashes, and the signal still ends it as it
// would have. A pseudo-terminal stands in for the console: it takes no
// graphics mode (a virtual terminal does: the booted system's test shows the
// panel free of console text), so its cursor tells what happened.
TEST_F(FbdevTest, TheConsoleIsGivenBackHoweverTheProgramEnds) {
  struct Case {
    const char* how;
    int signal;  // 0: the script quits
  } cases[] = {{"quit", 0}, {"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT}, {"SIGTERM", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string console = ::ptsname(master);
    Board("480x272x16", "console=" + console + "\n");
    std::error_code ec;
    fs::remove(dir_ / "done", ec);
    Write("s.txt", "wait-file " + (dir_ / "done").string() + "\nquit\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(kPaintbox.c_str(), "paintbox", "--device-root", "root", "--script", "s.txt", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // What the program writes to its console, until text appears or 20 s pass.
    std::string seen;
    auto readUntil = [&](const std::string& text) {
      for (int i = 0; i < 400 && seen.find(text) == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
      }
      return seen.find(text) != std::string::npos;
    };
    EXPECT_TRUE(readUntil("\033[?25l")) << "cursor not hidden: " << Read("out.txt");
    if (c.signal)
      ::kill(pid, c.signal);
    else
      Write("done", "");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(readUntil("\033[?25h")) << "cursor not shown again: " << Read("out.txt");
    if (c.signal) {
      // The signal's own end; a sanitizer that takes crash signals reports
      // and exits with its code instead.
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                  (c.signal == SIGSEGV && WIFEXITED(status) && WEXITSTATUS(status) != 0))
          << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(master);
  }
}

}  // namespace
