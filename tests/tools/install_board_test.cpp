// scripts/install-board.sh staged with DESTDIR: programs, the unit with the
// paths filled in, a new device root configured for the board, and an
// existing device left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary directory, used as the DESTDIR for the install script and as
// the place its output is captured.
class InstallBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "kelo-install-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // Runs the script from the build directory, with the optional environment assignments placed
  // before DESTDIR. Stdout and stderr go to out.txt and err.txt, which each call overwrites.
  // Returns the exit status, or -1 if the shell did not exit normally.
  int Install(const std::string& args, const std::string& env = {}) {
    const std::string cmd = "cd " KELO_BINARY_DIR " && " + env + " DESTDIR='" + dir_.string() +
                            "' BUILD=. HOST_BUILD=. bash " KELO_SOURCE_DIR "/scripts/install-board.sh " + args +
                            " > '" + (dir_ / "out.txt").string() + "' 2> '" + (dir_ / "err.txt").string() + "'";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const fs::path& rel) {
    std::ifstream in(dir_ / rel, std::ios::binary);
    // A missing file gives an empty string, since the failed stream yields no characters.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(InstallBoardTest, LaysOutProgramsUnitAndABoardDevice) {
  // The first argument is the program prefix and the second is the device root. The mount
  // variables are expected to reach device.ini.
  ASSERT_EQ(Install("/opt/kelo /data/kelo", "SD_MOUNT=/media/sd USB_MOUNT=/media/usb"), 0) << Read("err.txt");
  EXPECT_TRUE(::access((dir_ / "opt/kelo/bin/launcher").c_str(), X_OK) == 0);
  EXPECT_TRUE(::access((dir_ / "opt/kelo/bin/kelo-device").c_str(), X_OK) == 0);
  EXPECT_TRUE(::access((dir_ / "opt/kelo/lib/kelo/board-mounts").c_str(), X_OK) == 0);
  const std::string unit = Read("etc/systemd/system/kelo-launcher.service");
  EXPECT_NE(unit.find("ExecStart=/opt/kelo/bin/launcher --device-root /data/kelo --display fbdev\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("ExecStartPre=/opt/kelo/lib/kelo/board-mounts /data/kelo\n"), std::string::npos);
  EXPECT_NE(unit.find("RestartForceExitStatus=75\n"), std::string::npos);
  // Every placeholder filled (a template instance such as getty@tty1 stays).
  EXPECT_FALSE(std::regex_search(unit, std::regex("@[A-Z_]+@"))) << unit;
  const std::string ini = Read("data/kelo/device.ini");
  // The newline on each side makes each pattern match a whole line, and one that is not the file's
  // first line.
  for (const char* line : {"\ndisplay=fbdev\n", "\ncontrols=board\n", "\nsd_mount=/media/sd\n",
                           "\nusb_mount=/media/usb\n", "\nreset_command=systemctl reboot\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line;
  for (const char* d : {"NFlash/APP", "GPSdata", "StorageCard", "USB", ".kelo"})
    EXPECT_TRUE(fs::is_directory(dir_ / "data/kelo" / d)) << d;
  EXPECT_TRUE(fs::exists(dir_ / "data/kelo/NFlash/APP/Wnd.pack"));
  // Enabled in the staged tree, as an image boots it.
  EXPECT_EQ(fs::read_symlink(dir_ / "etc/systemd/system/multi-user.target.wants/kelo-launcher.service"),
            "/etc/systemd/system/kelo-launcher.service");
  // The demo navigation program runs the installed demo, not the build's.
  if (fs::exists(dir_ / "opt/kelo/bin/kelo-navi-demo"))
    EXPECT_NE(Read("data/kelo/StorageCard/Navi/Navi.exe").find("exec /opt/kelo/bin/kelo-navi-demo \"$@\"\n"),
              std::string::npos)
        << Read("data/kelo/StorageCard/Navi/Navi.exe");

  // Again over a device in use: its configuration and files stay.
  std::ofstream(dir_ / "data/kelo/device.ini") << "display=fbdev\nfb=/dev/fb1\n";
  // Marks this as a device in use, so the second install must leave it unchanged.
  std::ofstream(dir_ / "data/kelo/GPSdata/config.qmv") << "settings";
  // Runs without the mount variables, so a rewritten device.ini would differ from the one written
  // just above.
  ASSERT_EQ(Install("/opt/kelo /data/kelo"), 0) << Read("err.txt");
  EXPECT_EQ(Read("data/kelo/device.ini"), "display=fbdev\nfb=/dev/fb1\n");
  EXPECT_EQ(Read("data/kelo/GPSdata/config.qmv"), "settings");
}

TEST_F(InstallBoardTest, BadArgumentsStopWithOneLine) {
  // The cases are: no argument, one argument, a relative program prefix, a relative device root,
  // and an '@' in a path. Each must exit with 2, write exactly one line to stderr, and stage
  // nothing under etc.
  for (const char* args : {"", "/opt/kelo", "opt/kelo /data/kelo", "/opt/kelo data", "/opt/k@lo /data/kelo"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Install(args), 2);
    const std::string err = Read("err.txt");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(dir_ / "etc"));
  }
}

}  // namespace
