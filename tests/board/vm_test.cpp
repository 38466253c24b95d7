// The launcher on a booted system: the Debian image of scripts/board-image.sh
// started in qemu-system-x86_64 with a framebuffer (bochs-display, /dev/fb0),
// a USB tablet as the touch panel, Intel HDA sound written to a WAV file, the
// SD card and the USB stick as USB disks, and QMP on a socket. The test
// drives the unit only through the virtual machine: touches as tablet events,
// the panel as screendumps, the sound as the WAV, the card pulled with
// device_del. What it should show comes from the launcher of this build run
// headless on a device laid out the same way.
//
// KELO_BOARD_IMAGE names the folder board-image.sh filled; without it the
// test is skipped (./test runs it in its booted-system stage).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/touch_calibration.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 480, kHeight = 272;  // the panel, and the framebuffer the VM shows
// The kernel's first line on the serial console, once per boot (the unit's
// log, forwarded there too, writes its copy as "kernel: Linux version").
constexpr const char* kKernelStart = "0.000000] Linux version";

std::string Bin(const std::string& rel) { return std::string(KELO_BINARY_DIR) + "/" + rel; }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- QMP -------------------------------------------------------------------------

class Qmp {
 public:
  ~Qmp() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connect(const fs::path& socketPath, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string greeting;
        if (!ReadLine(&greeting) || greeting.find("\"QMP\"") == std::string::npos) return false;
        return Execute(R"({"execute":"qmp_capabilities"})").find("\"return\"") != std::string::npos;
      }
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Sends one command and returns its answer (events in between are kept).
  std::string Execute(const std::string& json) {
    const std::string line = json + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    std::string answer;
    while (ReadLine(&answer)) {
      if (answer.rfind("{\"event\"", 0) == 0) {
        events_.push_back(answer);
        continue;
      }
      return answer;
    }
    return {};
  }
  const std::vector<std::string>& Events() const { return events_; }

 private:
  bool ReadLine(std::string* line) {
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> events_;
};

// ---- What the screens should look like: the launcher of this build, headless ----

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

class Reference {
 public:
  explicit Reference(const fs::path& dir) : dir_(dir) {}

  // Shots and layer rectangles of the home screen, the settings menu and the
  // volume screen, and a shot of the first-boot calibration.
  bool Make(std::string* why) {
    const fs::path calibrated = dir_ / "calibrated", fresh = dir_ / "fresh";
    for (const fs::path& root : {calibrated, fresh}) {
      if (Shell(Bin("tools/kelo-device") + " init --device-root '" + root.string() + "' > /dev/null") != 0) {
        *why = "kelo-device init failed";
        return false;
      }
      std::ofstream(root / "device.ini", std::ios::app) << "\ndisplay=headless\n";
    }
    // The unit in the image has its touch calibrated once the test has done it.
    std::string record = ReadFile(calibrated / "NFlash/APP/config.qmv");
    record[0] = static_cast<char>(record[0] | 0x02);
    std::ofstream(calibrated / "NFlash/APP/config.qmv", std::ios::binary | std::ios::trunc) << record;
    std::ofstream(dir_ / "screens.txt") << "expect-screen CMainDlg\nwait 300\nshot " << (dir_ / "home.png").string()
                                        << "\ndump\ntap-layer Setting\nexpect-screen CSettingDlg\nwait 300\nshot "
                                        << (dir_ / "settings.png").string()
                                        << "\ndump\ntap-layer Volume\nexpect-screen CVolumeDlg\nwait 300\n"
                                           "dump\nquit\n";
    if (Shell(Bin("app/launcher") + " --device-root '" + calibrated.string() + "' --display headless --script '" +
              (dir_ / "screens.txt").string() + "' > '" + (dir_ / "screens.out").string() + "' 2>&1") != 0) {
      *why = "the headless run failed: " + ReadFile(dir_ / "screens.out");
      return false;
    }
    std::ofstream(dir_ / "cali.txt") << "wait 1500\nshot " << (dir_ / "calibration.png").string() << "\n";
    Shell("timeout 20 " + Bin("app/launcher") + " --device-root '" + fresh.string() + "' --display headless --script '" +
          (dir_ / "cali.txt").string() + "' > /dev/null 2>&1");
    std::istringstream in(ReadFile(dir_ / "screens.out"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
      if (f.size() < 9 || f[7] != "shown") continue;
      rects_[f[2]] = Rect{std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), std::atoi(f[5].c_str()),
                          std::atoi(f[6].c_str())};
    }
    for (const char* name : {"Navi", "Setting", "Volume", "RightKey", "Home", "Clock"}) {
      if (!rects_.count(name)) {
        *why = std::string("no layer ") + name + " in the headless run";
        return false;
      }
    }
    if (!fs::exists(dir_ / "home.png") || !fs::exists(dir_ / "settings.png") || !fs::exists(dir_ / "calibration.png")) {
      *why = "the headless run wrote no shots";
      return false;
    }
    return true;
  }
  // The last one shown of that name: the top screen's.
  Rect At(const std::string& name) const { return rects_.at(name); }
  // A shot, and what on it is left out of a comparison: the home screen's
  // clock shows this machine's minute when the shot was taken.
  struct Picture {
    fs::path file;
    std::vector<Rect> ignored;
  };
  Picture Shot(const std::string& name) const {
    Picture p{dir_ / (name + ".png"), {}};
    if (name == "home") p.ignored.push_back(rects_.at("Clock"));
    return p;
  }

 private:
  fs::path dir_;
  std::map<std::string, Rect> rects_;
};

// ---- The virtual unit --------------------------------------------------------------

class Unit {
 public:
  Unit(const fs::path& image, const fs::path& dir) : image_(image), dir_(dir) {}
  ~Unit() { Stop(); }

  bool Start(std::string* why) {
    const std::string cmdline = [&] {
      std::string c = ReadFile(image_ / "cmdline");
      while (!c.empty() && (c.back() == '\n' || c.back() == ' ')) c.pop_back();
      return c;
    }();
    const std::vector<std::string> args = {
        "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "768", "-smp", "2", "-nodefaults",
        "-display", "none", "-snapshot",
        "-kernel", (image_ / "vmlinuz").string(), "-initrd", (image_ / "initrd.img").string(), "-append", cmdline,
        "-drive", "file=" + (image_ / "root.img").string() + ",if=virtio,format=raw",
        // The panel: a framebuffer of the panel's size.
        "-device", "bochs-display,xres=" + std::to_string(kWidth) + ",yres=" + std::to_string(kHeight),
        "-device", "qemu-xhci,id=xhci", "-device", "usb-tablet,bus=xhci.0",
        "-audiodev", "wav,id=snd,path=" + (dir_ / "sound.wav").string(),
        "-device", "intel-hda", "-device", "hda-output,audiodev=snd",
        "-drive", "if=none,id=sd,format=raw,file=" + (image_ / "sd.img").string(),
        "-device", "usb-storage,bus=xhci.0,drive=sd,id=sdcard",
        "-drive", "if=none,id=stick,format=raw,file=" + (image_ / "usb.img").string(),
        "-device", "usb-storage,bus=xhci.0,drive=stick,id=usbstick",
        "-serial", "file:" + (dir_ / "serial.log").string(),
        "-qmp", "unix:" + (dir_ / "qmp.sock").string() + ",server=on,wait=off"};
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const int log = ::open((dir_ / "qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    started_ = Clock::now();
    if (!qmp_.Connect(dir_ / "qmp.sock", 60s)) {
      *why = "no QMP: " + ReadFile(dir_ / "qemu.log");
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    qmp_.Execute(R"({"execute":"quit"})");
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string Qmp(const std::string& json) { return qmp_.Execute(json); }

  // A touch at a point of the screen, through a panel mounted mirrored left to
  // right: raw X grows to the left, as the calibration must learn.
  void Tap(int x, int y) {
    const int rawX = static_cast<int>(std::lround((kWidth - 1 - x) * 32767.0 / (kWidth - 1)));
    const int rawY = static_cast<int>(std::lround(y * 32767.0 / (kHeight - 1)));
    auto abs = [](const char* axis, int v) {
      return std::string(R"({"type":"abs","data":{"axis":")") + axis + R"(","value":)" + std::to_string(v) + "}}";
    };
    auto button = [](bool down) {
      return std::string(R"({"type":"btn","data":{"button":"left","down":)") + (down ? "true" : "false") + "}}";
    };
    Qmp(R"({"execute":"input-send-event","arguments":{"events":[)" + abs("x", rawX) + "," + abs("y", rawY) + "," +
        button(true) + "]}}");
    std::this_thread::sleep_for(150ms);
    Qmp(R"({"execute":"input-send-event","arguments":{"events":[)" + button(false) + "]}}");
    std::this_thread::sleep_for(150ms);
  }
  void TapCentre(const Rect& r) { Tap(r.cx(), r.cy()); }

  // Whether the panel shows the picture now (compared in the panel's size).
  bool ScreenShows(const Reference::Picture& shot) {
    const fs::path dump = dir_ / "screen.ppm", out = dir_ / "compare.txt";
    std::error_code ec;
    fs::remove(dump, ec);
    Qmp(R"({"execute":"screendump","arguments":{"filename":")" + dump.string() + R"("}})");
    if (!fs::exists(dump)) {
      last_ = "no screendump";
      return false;
    }
    std::string ignore;
    for (const Rect& r : shot.ignored)
      ignore += " --ignore " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
                std::to_string(r.h);
    const bool same = Shell(Bin("tools/kelo-imgcmp") + " --crop " + std::to_string(kWidth) + "x" +
                            std::to_string(kHeight) + ignore + " '" + shot.file.string() + "' '" + dump.string() +
                            "' > '" + out.string() + "' 2>&1") == 0;
    last_ = ReadFile(out);
    // Kept for a look: the panel as it last was when it did not match.
    if (!same)
      fs::copy_file(dump, dir_ / ("last-" + shot.file.stem().string() + ".ppm"), fs::copy_options::overwrite_existing,
                    ec);
    return same;
  }
  const std::string& LastComparison() const { return last_; }

  // Waits until the panel shows the picture; false when it did not within the
  // limit, *how then gets the last comparison.
  bool WaitForScreen(const Reference::Picture& shot, std::chrono::seconds limit, std::string* how = nullptr) {
    const auto end = Clock::now() + limit;
    do {
      if (ScreenShows(shot)) return true;
      std::this_thread::sleep_for(500ms);
    } while (Clock::now() < end);
    if (how) *how = last_;
    return false;
  }

  // Count of the times text appeared in the serial console.
  int SerialCount(const std::string& text) {
    const std::string log = ReadFile(dir_ / "serial.log");
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool WaitSerial(const std::string& text, int count, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (SerialCount(text) >= count) return true;
      std::this_thread::sleep_for(200ms);
    }
    return SerialCount(text) >= count;
  }

  // Samples written to the WAV so far (44-byte header, 16-bit), and the
  // loudest one from a sample on.
  size_t SoundSamples() const {
    std::error_code ec;
    const auto size = fs::file_size(dir_ / "sound.wav", ec);
    return ec || size < 44 ? 0 : (size - 44) / 2;
  }
  int LoudestSince(size_t sample) const {
    const std::string wav = ReadFile(dir_ / "sound.wav");
    int loudest = 0;
    for (size_t at = 44 + sample * 2; at + 1 < wav.size(); at += 2) {
      const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(wav[at]) | static_cast<uint8_t>(wav[at + 1]) << 8);
      loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    }
    return loudest;
  }

  Clock::time_point Started() const { return started_; }

 private:
  fs::path image_, dir_;
  pid_t pid_ = -1;
  class Qmp qmp_;
  Clock::time_point started_;
  std::string last_;
};

class BootedUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* image = std::getenv("KELO_BOARD_IMAGE");
    if (!image || !*image) GTEST_SKIP() << "KELO_BOARD_IMAGE is not set (scripts/board-image.sh makes the image)";
    image_ = image;
    for (const char* f : {"vmlinuz", "initrd.img", "root.img", "sd.img", "usb.img", "cmdline"})
      ASSERT_TRUE(fs::exists(image_ / f)) << image_ / f;
    std::string tmpl = (fs::temp_directory_path() / "kelo-vm-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    fs::create_directories(dir_ / "ref");
  }
  void TearDown() override {
    // What the run left (serial console, screendumps, sound) stays when it failed.
    std::error_code ec;
    if (!HasFailure())
      fs::remove_all(dir_, ec);
    else if (!dir_.empty())
      std::printf("the virtual unit's files are kept in %s\n", dir_.c_str());
  }
  fs::path image_, dir_;
};

TEST_F(BootedUnitTest, BootsCalibratesTapsSoundsAndComesBackAfterTheCardIsPulled) {
  Reference ref(dir_ / "ref");
  std::string why;
  ASSERT_TRUE(ref.Make(&why)) << why;

  Unit unit(image_, dir_);
  ASSERT_TRUE(unit.Start(&why)) << why;

  // First boot: the service starts the launcher, which asks for the calibration.
  ASSERT_TRUE(unit.WaitForScreen(ref.Shot("calibration"), 900s, &why)) << "no calibration screen: " << why;
  const double firstBoot = Seconds(Clock::now() - unit.Started());
  for (const platform::POINT& p : platform::TouchCalibrationTargets(kWidth, kHeight)) unit.Tap(p.x, p.y);
  ASSERT_TRUE(unit.WaitForScreen(ref.Shot("home"), 60s, &why)) << "no home screen after the calibration: " << why;

  // An orderly reboot (Ctrl+Alt+Del): the calibration is kept, the home
  // screen comes straight back. Timed from the reboot's first kernel line to
  // the home screen on the panel, and to the login prompt on the serial
  // console of the same boot (what the system alone takes).
  const int kernels = unit.SerialCount(kKernelStart);
  const int logins = unit.SerialCount("login:");
  unit.Qmp(R"({"execute":"send-key","arguments":{"keys":[{"type":"qcode","data":"ctrl"},)"
           R"({"type":"qcode","data":"alt"},{"type":"qcode","data":"delete"}]}})");
  ASSERT_TRUE(unit.WaitSerial(kKernelStart, kernels + 1, 300s)) << "no reboot";
  const auto kernelAt = Clock::now();
  double toHome = -1, toLogin = -1;
  while ((toHome < 0 || toLogin < 0) && Clock::now() - kernelAt < 900s) {
    if (toLogin < 0 && unit.SerialCount("login:") > logins) toLogin = Seconds(Clock::now() - kernelAt);
    if (toHome < 0 && unit.ScreenShows(ref.Shot("home"))) toHome = Seconds(Clock::now() - kernelAt);
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_GE(toHome, 0) << "no home screen after the reboot: " << unit.LastComparison();
  ASSERT_GE(toLogin, 0) << "no login prompt after the reboot";

  // A tap on Settings, through the mirrored panel, opens the settings menu.
  unit.TapCentre(ref.At("Setting"));
  ASSERT_TRUE(unit.WaitForScreen(ref.Shot("settings"), 60s, &why)) << "the settings menu did not open: " << why;

  // The volume screen; a step up clicks: the key tone reaches the WAV.
  unit.TapCentre(ref.At("Volume"));
  std::this_thread::sleep_for(3s);
  const size_t before = unit.SoundSamples();
  unit.TapCentre(ref.At("RightKey"));
  bool heard = false;
  for (int i = 0; i < 40 && !heard; ++i) {
    std::this_thread::sleep_for(250ms);
    heard = unit.LoudestSince(before) > 1000;
  }
  EXPECT_TRUE(heard) << "no key tone in the WAV after the volume step (" << unit.SoundSamples() - before
                     << " samples since)";
  unit.TapCentre(ref.At("Home"));
  ASSERT_TRUE(unit.WaitForScreen(ref.Shot("home"), 60s, &why)) << "Home did not come back: " << why;

  // Navi starts the demo navigation program from the card; the card pulled out
  // under it resets the unit, and the home screen comes back after the boot.
  unit.TapCentre(ref.At("Navi"));
  std::this_thread::sleep_for(8s);
  const int kernelsBefore = unit.SerialCount(kKernelStart);
  const auto pulled = Clock::now();
  const std::string del = unit.Qmp(R"({"execute":"device_del","arguments":{"id":"sdcard"}})");
  ASSERT_NE(del.find("\"return\""), std::string::npos) << del;
  ASSERT_TRUE(unit.WaitSerial(kKernelStart, kernelsBefore + 1, 300s)) << "the unit did not reset";
  const double toReset = Seconds(Clock::now() - pulled);
  ASSERT_TRUE(unit.WaitForScreen(ref.Shot("home"), 900s, &why)) << "no home screen after the reset: " << why;
  const double toHomeAgain = Seconds(Clock::now() - pulled);

  std::printf("first boot to the calibration: %.1f s\n", firstBoot);
  std::printf("reboot: kernel to the home screen %.1f s, to the login prompt %.1f s (ratio %.2f)\n", toHome, toLogin,
              toHome / toLogin);
  std::printf("card pulled to reset %.1f s, to the home screen %.1f s\n", toReset, toHomeAgain);
}

}  // namespace
