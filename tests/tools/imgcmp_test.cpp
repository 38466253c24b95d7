// kelo-imgcmp on two small PPM pictures that differ in a few pixels: found,
// or left out with --ignore only when the rectangle covers all of them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A 16 x 8 picture, black but for the pixels (x, y) with x in [4, 7) and y in
// [2, 4) when `marked`.
void WritePpm(const fs::path& p, bool marked) {
  std::ofstream out(p, std::ios::binary);
  out << "P6\n16 8\n255\n";
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const char v = marked && x >= 4 && x < 7 && y >= 2 && y < 4 ? char(200) : char(0);
      out << v << v << v;
    }
}

TEST(ImgCmpTool, IgnoredRectanglesLeaveOutOnlyWhatTheyCover) {
  std::string tmpl = (fs::temp_directory_path() / "kelo-imgcmp-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  WritePpm(dir / "a.ppm", false);
  WritePpm(dir / "b.ppm", true);
  struct Case {
    std::string options;
    int status;
  } cases[] = {
      {"", 1},
      {"--ignore 4,2,3,2", 0},
      {"--ignore 0,0,16,8", 0},
      {"--ignore 4,2,2,2", 1},  // one column of the marks left
      {"--ignore 0,0,5,8 --ignore 5,0,11,8", 0},
      {"--crop 4x8", 0},
      {"--ignore 4,2,0,2", 2},
      {"--ignore 4,2,3", 2},
  };
  for (const Case& c : cases) {
    const std::string cmd = KELO_BINARY_DIR "/tools/kelo-imgcmp " + c.options + " '" + (dir / "a.ppm").string() +
                            "' '" + (dir / "b.ppm").string() + "' > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.options;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
