// The launcher program run on a temporary device root.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using testing_support::TempRoot;

namespace {

struct LauncherRun {
  int exitCode = -1;
  std::string out;
};

LauncherRun RunLauncher(const std::string& args) {
  std::string cmd = std::string(KELO_BINARY_DIR) + "/app/launcher " + args + " 2>/dev/null";
  LauncherRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Record(uint8_t volume, uint8_t language, uint8_t zone) {
  std::string r(20, '\0');
  r[10] = static_cast<char>(volume);
  r[11] = 5;
  r[12] = static_cast<char>(language);
  r[13] = static_cast<char>(zone);
  return r;
}

TEST(Launcher, StartsFromTheShippedSettings) {
  struct Case {
    uint8_t language;
    const char* languageFile;
  } cases[] = {{7, "language file: language/lang7.ini\n"}, {12, "language file: language/lang12.ini\n"}};
  for (const auto& c : cases) {
    TempRoot root;
    fs::create_directories(root.root() / "GPSdata");
    root.Write("NFlash/APP/config.qmv", Record(6, c.language, 27));
    root.Write("NFlash/APP/NaviPath.txt", "\\StorageCard\\Navi\\Navi.exe");
    LauncherRun r = RunLauncher("--device-root " + root.root().string());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(c.languageFile), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("navigation program: \\StorageCard\\Navi\\Navi.exe (name length 4)"), std::string::npos)
        << r.out;
    // Working copies made, volume and time zone reached the device.
    EXPECT_EQ(root.Read("GPSdata/config.qmv"), Record(6, c.language, 27));
    EXPECT_EQ(root.Read(".kelo/volume"), "0xBBBBBBBB\n");
    EXPECT_EQ(root.Read(".kelo/timezone").substr(0, 10), "bias=-480\n");
    EXPECT_FALSE(root.Exists(".kelo/backlight"));  // brightness is not applied at start
  }
}

TEST(Launcher, NoSettingsFileMeansDefaults) {
  TempRoot root;
  LauncherRun r = RunLauncher("--device-root=" + root.root().string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("volume 10, brightness 10, language 0, time zone 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("language file: language/lang0.ini"), std::string::npos) << r.out;
  EXPECT_EQ(root.Read(".kelo/volume"), "0xFFFFFFFF\n");
  EXPECT_EQ(root.Read(".kelo/timezone").substr(0, 9), "bias=720\n");
  EXPECT_FALSE(root.Exists("GPSdata"));
}

TEST(Launcher, CommandLine) {
  TempRoot root;
  struct Case {
    std::string args;
    int exitCode;
  } cases[] = {
      {"--help", 0},
      {"--device-root", 2},
      {"--bogus --device-root " + root.root().string(), 2},
      {"--device-root " + (root.root() / "missing").string(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RunLauncher(c.args).exitCode, c.exitCode) << c.args;
}

}  // namespace
