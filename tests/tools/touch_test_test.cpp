// kelo-touch-test: touches printed in screen pixels and marked where they
// landed, read back from a shot.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/draw/png.h"

namespace fs = std::filesystem;

namespace {

TEST(TouchTestTool, PrintsAndMarksEachTouch) {
  std::string tmpl = (fs::temp_directory_path() / "kelo-touchtest-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  fs::create_directories(dir / "root");
  std::ofstream(dir / "s.txt") << "down 100 60\nmove 130 60\nup 130 60\nshot shot.png\nquit\n";
  const std::string cmd = "cd '" + dir.string() + "' && " KELO_BINARY_DIR
                          "/tools/kelo-touch-test --device-root root --display headless --script s.txt > out.txt";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream out(dir / "out.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "down 100 60\nmove 130 60\nup 130 60\n");
  platform::RgbaImage shot;
  ASSERT_TRUE(platform::ReadPng(dir / "shot.png", &shot));
  auto at = [&](int x, int y) {
    const uint8_t* p = shot.At(x, y);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(at(100, 60), 0x00FF00u);  // went down
  EXPECT_EQ(at(130, 60), 0xFF0000u);  // came up (over the move's white)
  EXPECT_EQ(at(130, 55), 0xFF0000u);  // the crosshair's arm
  EXPECT_EQ(at(300, 210), 0x000000u);
  EXPECT_NE(at(280, 210), 0x000000u);  // the grid
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
