// Touch input from event devices: records decoded into touches (single touch,
// pressure only, the first slot of protocol B), a device read through a pipe
// that goes away and comes back, and the whole path through the framebuffer
// display and a known calibration into a window's messages.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/display/input_evdev.h"

namespace fs = std::filesystem;
using namespace platform;
using K = InputEvent::Kind;

namespace {

input_event Ev(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}
const input_event kSyn = Ev(EV_SYN, SYN_REPORT, 0);

std::string Text(const std::vector<InputEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    s += e.kind == K::kTouchDown ? "down" : e.kind == K::kTouchUp ? "up" : e.kind == K::kTouchMove ? "move" : "?";
    s += " " + std::to_string(e.x) + " " + std::to_string(e.y) + (e.raw ? "" : " cooked") + "\n";
  }
  return s;
}

TEST(TouchDecoderTest, RecordsBecomeTouchesAtEachReport) {
  struct Case {
    const char* name;
    std::vector<input_event> records;
    std::string touches;
  } cases[] = {
      {"single touch with BTN_TOUCH",
       {Ev(EV_ABS, ABS_X, 100), Ev(EV_ABS, ABS_Y, 200), Ev(EV_KEY, BTN_TOUCH, 1), kSyn,
        Ev(EV_ABS, ABS_X, 110), kSyn, Ev(EV_ABS, ABS_Y, 210), kSyn, Ev(EV_KEY, BTN_TOUCH, 0), kSyn},
       "down 100 200\nmove 110 200\nmove 110 210\nup 110 210\n"},
      {"nothing before the report", {Ev(EV_ABS, ABS_X, 5), Ev(EV_KEY, BTN_TOUCH, 1)}, ""},
      {"moves without a touch down are not touches",
       {Ev(EV_ABS, ABS_X, 5), kSyn, Ev(EV_ABS, ABS_Y, 6), kSyn}, ""},
      {"pressure only",
       {Ev(EV_ABS, ABS_X, 1), Ev(EV_ABS, ABS_Y, 2), Ev(EV_ABS, ABS_PRESSURE, 40), kSyn,
        Ev(EV_ABS, ABS_PRESSURE, 55), kSyn,  // firmer, same place: nothing
        Ev(EV_ABS, ABS_X, 3), Ev(EV_ABS, ABS_PRESSURE, 0), kSyn},
       "down 1 2\nup 3 2\n"},
      {"pressure with BTN_TOUCH: the button decides",
       {Ev(EV_ABS, ABS_X, 1), Ev(EV_KEY, BTN_TOUCH, 1), Ev(EV_ABS, ABS_PRESSURE, 40), kSyn,
        Ev(EV_ABS, ABS_PRESSURE, 0), kSyn, Ev(EV_KEY, BTN_TOUCH, 0), kSyn},
       "down 1 0\nup 1 0\n"},
      {"protocol B: slot 0 followed, a second finger ignored",
       {Ev(EV_ABS, ABS_MT_SLOT, 0), Ev(EV_ABS, ABS_MT_TRACKING_ID, 7), Ev(EV_ABS, ABS_MT_POSITION_X, 300),
        Ev(EV_ABS, ABS_MT_POSITION_Y, 400), Ev(EV_KEY, BTN_TOUCH, 1), Ev(EV_ABS, ABS_X, 300), kSyn,
        Ev(EV_ABS, ABS_MT_SLOT, 1), Ev(EV_ABS, ABS_MT_TRACKING_ID, 8), Ev(EV_ABS, ABS_MT_POSITION_X, 900),
        Ev(EV_ABS, ABS_MT_POSITION_Y, 900), kSyn,
        Ev(EV_ABS, ABS_MT_SLOT, 0), Ev(EV_ABS, ABS_MT_POSITION_X, 310), kSyn,
        // Slot 0 lifts while slot 1 stays: BTN_TOUCH stays 1, the touch is up.
        Ev(EV_ABS, ABS_MT_TRACKING_ID, -1), Ev(EV_ABS, ABS_X, 900), kSyn,
        Ev(EV_ABS, ABS_MT_SLOT, 1), Ev(EV_ABS, ABS_MT_POSITION_X, 950), kSyn},
       "down 300 400\nmove 310 400\nup 310 400\n"},
      {"protocol B: the slot is remembered across reports",
       {Ev(EV_ABS, ABS_MT_TRACKING_ID, 1), Ev(EV_ABS, ABS_MT_POSITION_X, 10), Ev(EV_ABS, ABS_MT_POSITION_Y, 20), kSyn,
        Ev(EV_ABS, ABS_MT_SLOT, 1), Ev(EV_ABS, ABS_MT_TRACKING_ID, 2), kSyn,
        Ev(EV_ABS, ABS_MT_POSITION_X, 99), kSyn,  // still slot 1
        Ev(EV_ABS, ABS_MT_SLOT, 0), Ev(EV_ABS, ABS_MT_TRACKING_ID, -1), kSyn},
       "down 10 20\nup 10 20\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TouchDecoder d;
    std::vector<InputEvent> out;
    for (const auto& r : c.records) d.Feed(r, &out);
    EXPECT_EQ(Text(out), c.touches);
  }
}

// A panel that reports itself as a tablet (USB touch screens in mouse mode,
// a virtual machine's tablet): the left button is the touch, BTN_TOUCH is not.
TEST(TouchDecoderTest, ALeftButtonPanelTouchesWithItsButton) {
  TouchDecoder d(BTN_LEFT);
  std::vector<InputEvent> out;
  for (auto r : {Ev(EV_ABS, ABS_X, 7), Ev(EV_ABS, ABS_Y, 8), Ev(EV_KEY, BTN_TOUCH, 1), kSyn,  // not its button
                 Ev(EV_KEY, BTN_LEFT, 1), kSyn, Ev(EV_ABS, ABS_X, 9), kSyn, Ev(EV_KEY, BTN_LEFT, 0), kSyn})
    d.Feed(r, &out);
  d.Lost(&out);  // the button stays its touch after a reconnect
  for (auto r : {Ev(EV_KEY, BTN_LEFT, 1), kSyn}) d.Feed(r, &out);
  EXPECT_EQ(Text(out), "down 7 8\nmove 9 8\nup 9 8\ndown 0 0\n");
}

// Raw values placed on the framebuffer by the ranges a device reports: its
// first and last value are the first and last pixel.
TEST(TouchAxesTest, RawValuesLandOnTheScreenByTheDeviceRanges) {
  struct Case {
    int32_t raw;
    AxisRange range;
    int pixels;
    int32_t want;
  } cases[] = {
      {0, {0, 32767}, 480, 0},         {32767, {0, 32767}, 480, 479},  {16384, {0, 32767}, 480, 240},
      {200, {200, 3900}, 272, 0},      {3900, {200, 3900}, 272, 271},  {2050, {200, 3900}, 272, 136},
      {-2048, {-2048, 2047}, 800, 0},  {2047, {-2048, 2047}, 800, 799},
      {4000, {200, 3900}, 272, 278},   // beyond the range: off the screen, as the panel says
      {65535, {0, 65535}, 480, 479},   // more than a touch message's 16 bits can carry raw
      {1234, {0, 0}, 480, 1234},       // a range that says nothing: raw as it came
      {1234, {500, 100}, 480, 1234},   {1234, {0, 4095}, 0, 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.raw) + " of " + std::to_string(c.range.min) + ".." + std::to_string(c.range.max));
    EXPECT_EQ(ScaleAxis(c.raw, c.range, c.pixels), c.want);
  }
}

TEST(TouchAxesTest, ConfiguredRangesAreFourNumbers) {
  struct Case {
    const char* text;
    bool ok;
    AxisRange x, y;
  } cases[] = {
      {"0,32767,0,32767", true, {0, 32767}, {0, 32767}},
      {" 200 , 3900,150,3950 ", true, {200, 3900}, {150, 3950}},
      {"-2048,2047,-2048,2047", true, {-2048, 2047}, {-2048, 2047}},
      {"0,4095,0", false, {}, {}},
      {"0,4095,0,4095,1", false, {}, {}},
      {"0;4095;0;4095", false, {}, {}},
      {"4095,0,0,4095", false, {}, {}},  // an axis whose ends are swapped says nothing
      {"", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AxisRange x{1, 2}, y{3, 4};
    EXPECT_EQ(ParseTouchAxes(c.text, &x, &y), c.ok);
    if (c.ok) {
      EXPECT_EQ(x.min, c.x.min);
      EXPECT_EQ(x.max, c.x.max);
      EXPECT_EQ(y.min, c.y.min);
      EXPECT_EQ(y.max, c.y.max);
    } else {
      EXPECT_EQ(x.min, 1);  // untouched
    }
  }
}

TEST(TouchDecoderTest, ADeviceLostWhileTouchedReleasesTheTouch) {
  TouchDecoder d;
  std::vector<InputEvent> out;
  for (auto r : {Ev(EV_ABS, ABS_X, 4), Ev(EV_ABS, ABS_Y, 5), Ev(EV_KEY, BTN_TOUCH, 1), kSyn}) d.Feed(r, &out);
  d.Lost(&out);
  d.Lost(&out);  // nothing down any more
  EXPECT_EQ(Text(out), "down 4 5\nup 4 5\n");
  EXPECT_FALSE(d.Down());
}

class EvdevPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kelo-evdev-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    fifo_ = (dir_ / "touch").string();
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Opens the pipe for writing (waits for the reader) and writes the records.
  static int WriteRecords(const std::string& path, const std::vector<input_event>& records, int fd = -1) {
    if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t bytes = static_cast<ssize_t>(records.size() * sizeof(input_event));
    if (::write(fd, records.data(), static_cast<size_t>(bytes)) != bytes) return -1;
    return fd;
  }

  fs::path dir_;
  std::string fifo_;
};

// Reads until the device has produced `want` touches or was closed.
std::vector<InputEvent> ReadUntil(EvdevTouch& t, size_t want) {
  std::vector<InputEvent> out;
  for (int i = 0; i < 2000 && out.size() < want && t.Fd() >= 0; ++i) {
    t.Read(&out);
    if (out.size() < want) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

TEST_F(EvdevPipeTest, APipeThatClosesIsAVanishedDeviceAndIsOpenedAgain) {
  EvdevTouch touch(fifo_);
  std::string why;
  ASSERT_TRUE(touch.Open(&why)) << why;
  // A record split over two writes is put together.
  const std::vector<input_event> first = {Ev(EV_ABS, ABS_X, 10), Ev(EV_ABS, ABS_Y, 20), Ev(EV_KEY, BTN_TOUCH, 1),
                                          kSyn, Ev(EV_ABS, ABS_X, 15), kSyn};
  int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto* bytes = reinterpret_cast<const char*>(first.data());
  const size_t half = sizeof(input_event) * 2 + 5;
  ASSERT_EQ(::write(fd, bytes, half), static_cast<ssize_t>(half));
  std::vector<InputEvent> got;
  touch.Read(&got);
  EXPECT_EQ(Text(got), "");
  const size_t rest = first.size() * sizeof(input_event) - half;
  ASSERT_EQ(::write(fd, bytes + half, rest), static_cast<ssize_t>(rest));
  EXPECT_EQ(Text(ReadUntil(touch, 2)), "down 10 20\nmove 15 20\n");
  // The writer leaves with the finger down: the touch ends where it was and
  // the device is closed.
  ::close(fd);
  EXPECT_EQ(Text(ReadUntil(touch, 1)), "up 15 20\n");
  EXPECT_EQ(touch.Fd(), -1);
  // Back: the next writer's touches come through from a fresh state. (The
  // reader is open, so opening the pipe for writing does not wait.)
  ASSERT_TRUE(touch.Reopen(1));
  fd = WriteRecords(fifo_, {Ev(EV_ABS, ABS_X, 1), Ev(EV_ABS, ABS_Y, 2), Ev(EV_KEY, BTN_TOUCH, 1), kSyn,
                            Ev(EV_KEY, BTN_TOUCH, 0), kSyn});
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Text(ReadUntil(touch, 2)), "down 1 2\nup 1 2\n");
  ::close(fd);
}

// A pipe reports no ranges: its values pass as they are until ranges are
// given, then land on the screen by them.
TEST_F(EvdevPipeTest, GivenRangesPlaceTouchesOnTheScreen) {
  EvdevTouch touch(fifo_, 480, 272);
  std::string why;
  ASSERT_TRUE(touch.Open(&why)) << why;
  int fd = WriteRecords(fifo_, {Ev(EV_ABS, ABS_X, 32767), Ev(EV_ABS, ABS_Y, 16384), Ev(EV_KEY, BTN_TOUCH, 1), kSyn});
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Text(ReadUntil(touch, 1)), "down 32767 16384\n");
  touch.SetAxes(AxisRange{0, 32767}, AxisRange{0, 32767});
  ASSERT_GE(WriteRecords(fifo_, {Ev(EV_ABS, ABS_X, 0), kSyn, Ev(EV_KEY, BTN_TOUCH, 0), kSyn}, fd), 0);
  EXPECT_EQ(Text(ReadUntil(touch, 2)), "move 0 136\nup 0 136\n");
  // The writer leaves with nothing down; the ranges stay for the device
  // when it is back.
  ::close(fd);
  ReadUntil(touch, 1);
  ASSERT_TRUE(touch.Reopen(1));
  fd = WriteRecords(fifo_, {Ev(EV_ABS, ABS_X, 32767), Ev(EV_ABS, ABS_Y, 32767), Ev(EV_KEY, BTN_TOUCH, 1), kSyn});
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Text(ReadUntil(touch, 1)), "down 479 271\n");
  ::close(fd);
}

TEST_F(EvdevPipeTest, DevicesThatAreNotTouchPanelsAreRefusedWithAReason) {
  struct Case {
    std::string path, why;
  } cases[] = {
      {"/dev/null", "/dev/null: no absolute X/Y axes, not a touch device"},
      {"/nonexistent/event0", "/nonexistent/event0: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EvdevTouch touch(c.path);
    std::string why;
    EXPECT_FALSE(touch.Open(&why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(touch.Fd(), -1);
    // Tried again no more than once a second.
    EXPECT_FALSE(touch.Reopen(5000));
    EXPECT_FALSE(touch.Reopen(5500));
  }
}

// The whole way: records into the pipe the framebuffer display reads, through
// the calibration in the device root, into the window as touches in pixels.
TEST_F(EvdevPipeTest, TouchesReachTheWindowThroughTheCalibration) {
  fs::create_directories(dir_ / "root/.kelo");
  std::ofstream(dir_ / "root/device.ini") << "display=fbdev\nfb=" << (dir_ / "fb.raw").string()
                                          << "\nfb_geometry=480x272x16\ntouch=" << fifo_ << "\n";
  // Raw 0..4096 on both axes across the screen.
  std::ofstream(dir_ / "root/.kelo/pointercal") << "480 0 0 0 272 0 4096\n";
  std::ofstream(dir_ / "s.txt") << "wait-file done\nquit\n";
  const std::string cmd = "cd '" + dir_.string() + "' && exec timeout 60 " + std::string(KELO_BINARY_DIR) +
                          "/tests/platform/paintbox --device-root root --script s.txt > out.txt 2> err.txt";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto waitFor = [&](const std::string& text) {
    std::string out;
    for (int i = 0; i < 4000; ++i) {
      std::ifstream in(dir_ / "out.txt");
      out.assign(std::istreambuf_iterator<char>(in), {});
      if (out.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  };
  // Down, a move and the writer gone with the finger down.
  int fd = WriteRecords(fifo_, {Ev(EV_ABS, ABS_X, 1024), Ev(EV_ABS, ABS_Y, 2048), Ev(EV_KEY, BTN_TOUCH, 1), kSyn,
                                Ev(EV_ABS, ABS_X, 2048), Ev(EV_ABS, ABS_Y, 1024), kSyn});
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(waitFor("up 240 68\n"), "display fbdev\ndown 120 136\nmove 240 68\nup 240 68\n");
  // The device comes back (the display opens the pipe again) with a tap.
  fd = WriteRecords(fifo_, {Ev(EV_ABS, ABS_X, 2560), Ev(EV_ABS, ABS_Y, 3072), Ev(EV_KEY, BTN_TOUCH, 1), kSyn,
                            Ev(EV_KEY, BTN_TOUCH, 0), kSyn});
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(waitFor("up 300 204\n"),
            "display fbdev\ndown 120 136\nmove 240 68\nup 240 68\ndown 300 204\nup 300 204\n");
  std::ofstream(dir_ / "done") << "";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream err(dir_ / "err.txt");
  const std::string errText(std::istreambuf_iterator<char>(err), {});
  EXPECT_NE(errText.find("touch " + fifo_ + ": closed; waiting for it to come back\n"), std::string::npos) << errText;
}

// A fresh board: no calibration yet, and a panel that counts 0..4095 on a
// 480 x 272 screen. Its touches land where they were made, scaled by the
// panel's ranges, so the calibration screen can be reached and done at all.
TEST_F(EvdevPipeTest, BeforeAnyCalibrationTouchesLandByThePanelRanges) {
  fs::create_directories(dir_ / "root");
  std::ofstream(dir_ / "root/device.ini") << "display=fbdev\nfb=" << (dir_ / "fb.raw").string()
                                          << "\nfb_geometry=480x272x16\ntouch=" << fifo_
                                          << "\ntouch_axes=0,4095,0,4095\n";
  std::ofstream(dir_ / "s.txt") << "wait-file done\nquit\n";
  const std::string cmd = "cd '" + dir_.string() + "' && exec timeout 60 " + std::string(KELO_BINARY_DIR) +
                          "/tests/platform/paintbox --device-root root --script s.txt > out.txt 2> err.txt";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int fd = WriteRecords(fifo_, {Ev(EV_ABS, ABS_X, 4095), Ev(EV_ABS, ABS_Y, 0), Ev(EV_KEY, BTN_TOUCH, 1), kSyn,
                                Ev(EV_ABS, ABS_X, 2048), Ev(EV_ABS, ABS_Y, 2048), kSyn, Ev(EV_KEY, BTN_TOUCH, 0), kSyn});
  ASSERT_GE(fd, 0);
  std::string out;
  for (int i = 0; i < 4000 && out.find("up ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(dir_ / "out.txt");
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  ::close(fd);
  std::ofstream(dir_ / "done") << "";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(out, "display fbdev\ndown 479 0\nmove 240 136\nup 240 136\n");
}

}  // namespace
