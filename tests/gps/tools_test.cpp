// The simulated receiver and the GPS tool, each run as its own process on a
// temporary device root whose COM3 is the simulator's pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/serial.h"
#include "tests/platform/temp_root.h"

using namespace std::chrono_literals;

namespace {

// Paths are built from the build and source directory macros, so the tests run the tools the build
// produced.
std::string Tool(const char* name) { return std::string(KELO_BINARY_DIR) + "/tools/" + name; }
std::string Route() { return std::string(KELO_SOURCE_DIR) + "/assets/gps/route.csv"; }

class GpsToolsTest : public ::testing::Test {
 protected:
  // device.ini maps COM3 to .kelo/com3 under the temporary root, which is the link the simulator
  // creates.
  GpsToolsTest() { root_.Write("device.ini", "COM3=.kelo/com3\n"); }

  // Starts the simulator in the background; it ends by itself after `seconds`.
  FILE* StartSimulator(int seconds, int acquire) {
    // stderr is merged into the pipe. The wait for the link lasts at most 200 × 10 ms = 2 s, and
    // the pipe is returned even if the link never appears.
    std::string cmd = Tool("kelo-gpssim") + " --device-root '" + root_.root().string() + "' --route '" +
                      Route() + "' --seconds " + std::to_string(seconds) + " --acquire " +
                      std::to_string(acquire) + " 2>&1";
    FILE* sim = ::popen(cmd.c_str(), "r");
    for (int i = 0; i < 200 && !root_.Exists(".kelo/com3"); ++i) std::this_thread::sleep_for(10ms);
    return sim;
  }

  testing_support::TempRoot root_;
};

bool ChecksumOk(const std::string& line) {
  // Checks the XOR of every byte between '$' and the last '*' against the two hex digits after it.
  // The star + 3 test rejects a '*' with fewer than two characters after it.
  size_t star = line.rfind('*');
  if (line.empty() || line[0] != '$' || star == std::string::npos || star + 3 > line.size()) return false;
  unsigned sum = 0;
  for (size_t i = 1; i < star; ++i) sum ^= uint8_t(line[i]);
  return std::strtoul(line.substr(star + 1, 2).c_str(), nullptr, 16) == sum;
}

TEST_F(GpsToolsTest, SimulatorSendsCheckedSentencesAlongTheRoute) {
  FILE* sim = StartSimulator(3, 1);
  ASSERT_NE(sim, nullptr);
  platform::CommPort port = platform::CommPort::Open(u"COM3:");
  ASSERT_TRUE(port.IsOpen());
  platform::COMMTIMEOUTS to;
  to.ReadIntervalTimeout = platform::MAXDWORD;
  port.SetCommTimeouts(to);
  std::string text;
  // Polls for 3.5 s, a little longer than the simulator's 3 seconds, collecting whatever each Read
  // returns.
  auto end = std::chrono::steady_clock::now() + 3500ms;
  while (std::chrono::steady_clock::now() < end) {
    char buf[1024];
    uint32_t got = 0;
    port.Read(buf, sizeof buf, &got);
    text.append(buf, got);
    std::this_thread::sleep_for(50ms);
  }
  ::pclose(sim);
  EXPECT_FALSE(root_.Exists(".kelo/com3")) << "the simulator removes its link";

  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> rmc;
  int sentences = 0;
  while (std::getline(lines, line)) {
    // getline splits on '\n', which leaves the '\r' from each CRLF ending to strip.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    ++sentences;
    EXPECT_TRUE(ChecksumOk(line)) << line;
    // rfind with position 0 acts as a prefix test.
    if (line.rfind("$GPRMC,", 0) == 0) rmc.push_back(line);
  }
  EXPECT_GE(sentences, 10);
  ASSERT_GE(rmc.size(), 2u);
  // No fix while acquiring, then the route from the second point on.
  EXPECT_NE(rmc[0].find(",V,"), std::string::npos) << rmc[0];
  EXPECT_NE(rmc[1].find(",A,2219.2125,N,11402.3707,E,5.83,51.0,"), std::string::npos) << rmc[1];
}

TEST_F(GpsToolsTest, GpsToolPrintsStatesAndFixes) {
  FILE* sim = StartSimulator(5, 0);
  ASSERT_NE(sim, nullptr);
  // The tool runs 4 s while the simulator runs 5, so the receiver outlasts the tool.
  std::string cmd = Tool("kelo-gps") + " --device-root '" + root_.root().string() + "' --seconds 4";
  FILE* gps = ::popen(cmd.c_str(), "r");
  ASSERT_NE(gps, nullptr);
  std::vector<std::string> lines;
  char buf[256];
  while (std::fgets(buf, sizeof buf, gps)) lines.emplace_back(buf);
  int status = ::pclose(gps);
  ::pclose(sim);
  // pclose returns a wait status; WEXITSTATUS extracts the tool's exit code.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "state 3 GPS_DEV_OPENED\n");
  EXPECT_EQ(lines.back(), "state 2 GPS_DEV_NOTOPENED\n");
  // '#' is a digit, '*' a digit or '.', anything else itself.
  const std::string fix = "fix 20##-##-## ##:##:## N 22.19#### E 114.02#### *****\n";
  auto matches = [&](const std::string& l) {
    if (l.size() != fix.size()) return false;
    for (size_t i = 0; i < l.size(); ++i) {
      bool digit = l[i] >= '0' && l[i] <= '9';
      // For example, a speed field such as "0.000" fits "*****", and any letter under a '#' fails
      // the match.
      if (fix[i] == '#' ? !digit : fix[i] == '*' ? !(digit || l[i] == '.') : l[i] != fix[i]) return false;
    }
    return true;
  };
  int fixes = 0;
  for (const auto& l : lines) fixes += matches(l);
  EXPECT_GE(fixes, 2);
}

TEST_F(GpsToolsTest, GpsToolWithoutReceiverReportsNotOpened) {
  // Port 7 has no entry in device.ini, so the tool must print the not-opened state and exit with
  // 1.
  std::string cmd = Tool("kelo-gps") + " --device-root '" + root_.root().string() + "' --port 7 2>/dev/null";
  FILE* gps = ::popen(cmd.c_str(), "r");
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, gps), nullptr);
  EXPECT_STREQ(buf, "state 2 GPS_DEV_NOTOPENED\n");
  EXPECT_EQ(WEXITSTATUS(::pclose(gps)), 1);
  // Each malformed argument must make the tool exit with 2 before it opens any port.
  for (const char* bad : {" --port", " --port x", " --seconds -1", " --bogus"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(WEXITSTATUS(std::system((Tool("kelo-gps") + bad + " 2>/dev/null").c_str())), 2);
  }
}

}  // namespace
