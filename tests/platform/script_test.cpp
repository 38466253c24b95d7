// The scripted-input harness driving a small program (paintbox) headless:
// touches and keys reach its window, waits let its timer run, shots hold the
// picture, and a failed line ends the program with code 3.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/display/display.h"
#include "platform/draw/png.h"
#include "platform/window/script.h"
#include "platform/window/window.h"
#include "tests/platform/paintbox_fixture.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

using paintbox_test::kPaintbox;
using paintbox_test::Outcome;

// Each test gets its own temporary folder named from "kelo-script", and every shot, script and
// output file lives in that folder.
class ScriptTest : public paintbox_test::FolderTest {
 protected:
  ScriptTest() : FolderTest("kelo-script") {}

  // Runs paintbox headless in the test's folder with the script (from a file,
  // or from standard input with "-"), ended after timeoutS at the latest.
  Outcome Paintbox(const std::string& script, const std::string& extra = "", bool stdinScript = false,
               int timeoutS = 30) {
    // The script is written to a file even for standard input, because the stdin form redirects it
    // from script.txt.
    Write("script.txt", script);
    // Run works inside dir_, so relative shot names land there. timeout ends a program that
    // outlives timeoutS and then exits with 124.
    return Run("timeout " + std::to_string(timeoutS) + " '" + kPaintbox + "' --display headless " + extra +
               (stdinScript ? " --script - < script.txt" : " --script script.txt"));
  }

  // Colour of a shot's pixel as 0xRRGGBB.
  uint32_t Pixel(const std::string& shot, int x, int y) {
    RgbaImage img;
    // 0xFFFFFFFF cannot be a 24-bit colour, so a missing shot or a point outside it fails any
    // colour check instead of matching.
    if (!ReadPng(dir_ / shot, &img) || x >= img.width || y >= img.height) return 0xFFFFFFFFu;
    const uint8_t* p = img.At(x, y);
    // Alpha is dropped; red goes in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }

};

// These use the 0xRRGGBB form that Pixel returns.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kYellow = 0xFFFF00,
                   kMagenta = 0xFF00FF;

TEST_F(ScriptTest, TapsReachTheWindowAndAShotHoldsWhatItPainted) {
  // The comment and blank lines give no output, and each tap prints a down and then an up at the
  // same point.
  Outcome r = Paintbox("tap 100 50\n# a comment\n\ntap 300 200\nshot shot.png\nquit\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "display headless\ndown 100 50\nup 100 50\ndown 300 200\nup 300 200\n");
  EXPECT_EQ(r.err, "");
  RgbaImage img;
  ASSERT_TRUE(ReadPng(dir_ / "shot.png", &img));
  // The headless screen is 480x272, the same size the out-of-screen messages quote.
  EXPECT_EQ(img.width, 480);
  EXPECT_EQ(img.height, 272);
  struct {
    int x, y;
    uint32_t colour;
  } expected[] = {{50, 50, kRed},     {400, 50, kGreen},   {50, 200, kBlue},    {400, 250, kWhite},
                  {100, 50, kYellow}, {300, 200, kYellow}, {106, 50, kRed},     {8, 8, kRed}};
  for (const auto& e : expected) EXPECT_EQ(Pixel("shot.png", e.x, e.y), e.colour) << e.x << "," << e.y;
}

TEST_F(ScriptTest, WaitLetsTheProgramsTimerRun) {
  // With a tick every 1000 ms, a 2000 ms wait leaves room for at least one tick, which turns pixel
  // 8,8 from red to magenta.
  Outcome r = Paintbox("shot before.png\nwait 2000\nshot after.png\nquit\n", "--tick-ms 1000");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("tick\n"), std::string::npos);
  EXPECT_EQ(Pixel("before.png", 8, 8), kRed);
  EXPECT_EQ(Pixel("after.png", 8, 8), kMagenta);
}

TEST_F(ScriptTest, KeysArriveWithTheirCharacters) {
  // Key names match without regard to case ("left" is accepted). A capital letter adds keydown 16
  // before its own key. Left gives a keydown but no char.
  Outcome r = Paintbox("key a\nkey A\nkey 7\nkey Return\nkey left\nquit\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "display headless\n"
            "keydown 65\nchar 97\n"
            "keydown 16\nkeydown 65\nchar 65\n"
            "keydown 55\nchar 55\n"
            "keydown 13\nchar 13\n"
            "keydown 37\n");
}

TEST_F(ScriptTest, AFailedLineEndsTheProgramWithCode3AndItsReason) {
  struct Case {
    const char* script;
    const char* stderrLine;
  } cases[] = {
      {"tap 10 10\nbogus 1\ntap 20 20\nquit\n", "script line 2: unknown command bogus\n"},
      {"tap 10\n", "script line 1: expected X Y\n"},
      {"tap 480 10\n", "script line 1: point 480 10 is outside the screen (480x272)\n"},
      {"move -1 5\n", "script line 1: point -1 5 is outside the screen (480x272)\n"},
      {"key Foo\n", "script line 1: unknown key Foo (Return, Escape, Tab, Left, Right, Up, Down, a letter or a digit)\n"},
      {"wait soon\n", "script line 1: expected a time in milliseconds\n"},
      {"shot /nonexistent-kelo-dir/x.png\n", "script line 1: cannot write /nonexistent-kelo-dir/x.png\n"},
      {"# comment\n\n   \nquit now\n", "script line 4: quit takes no arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome r = Paintbox(c.script);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, c.stderrLine);
    // Under 4 s shows the failure ended the program through its own loop; the forced end in the
    // next test takes at least 4.5 s.
    EXPECT_LT(r.seconds, 4.0) << "ended by its own loop, not by the last resort";
  }
  // Lines after the failed one do not run.
  Outcome r = Paintbox("tap 10 10\nbogus\ntap 20 20\n");
  EXPECT_NE(r.out.find("down 10 10"), std::string::npos);
  EXPECT_EQ(r.out.find("down 20 20"), std::string::npos);
}

TEST_F(ScriptTest, AProgramThatDoesNotEndIsEndedWithCode3) {
  // --ignore-quit keeps the program running after the failure, so it is ended from outside, still
  // with code 3 and only after 4.5 s or more.
  Outcome r = Paintbox("bogus\n", "--ignore-quit");
  EXPECT_EQ(r.code, 3);
  EXPECT_GE(r.seconds, 4.5);
  EXPECT_EQ(r.err, "script line 1: unknown command bogus\n");
}

TEST_F(ScriptTest, ReadsStandardInputForDash) {
  // "--script -" reads the same text from standard input, and the output matches what a script
  // file gives.
  Outcome r = Paintbox("tap 7 8\nquit\n", "", /*stdinScript=*/true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "display headless\ndown 7 8\nup 7 8\n");
}

TEST_F(ScriptTest, RegisteredCommandsAreRetriedWithinTheirTime) {
  // expect-ticked keeps failing until a tick has come. With 300 ms ticks it passes after 0.3 s or
  // more; with no ticks it fails with its own reason after at least 2 s of retries.
  Outcome late = Paintbox("expect-ticked\nquit\n", "--tick-ms 300");
  EXPECT_EQ(late.code, 0) << late.err;
  EXPECT_GE(late.seconds, 0.3);
  Outcome never = Paintbox("expect-ticked\nquit\n");
  EXPECT_EQ(never.code, 3);
  EXPECT_EQ(never.err, "script line 1: no tick yet\n");
  EXPECT_GE(never.seconds, 2.0);
}

TEST_F(ScriptTest, AScriptWithoutQuitLeavesTheProgramRunning) {
  // With a one-second timeout and no quit in the script, exit code 124 shows timeout had to end
  // the program, after the tap had already run.
  Outcome r = Paintbox("tap 1 1\n", "", false, /*timeoutS=*/1);
  EXPECT_EQ(r.code, 124) << "still running when timeout ended it";
  EXPECT_NE(r.out.find("up 1 1"), std::string::npos);
}

TEST_F(ScriptTest, AMissingScriptIsABadArgument) {
  // std::system is called directly, without Run: a script file that cannot be read and an unknown
  // display are both bad arguments and exit with 2.
  std::string cmd = "'" + kPaintbox + "' --display headless --script /nonexistent-kelo-dir/s.txt >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  cmd = "'" + kPaintbox + "' --display nowhere >/dev/null 2>&1";
  status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

// A script run by a caller of its own (a fuzz target) reports its failed line
// and leaves the program running, and its limits stop waits and retries.
TEST(RunScriptTest, TheCallerGetsTheFailedLineAndKeepsRunning) {
  // The display is opened on the test thread, and the loop below dispatches its messages while the
  // script runs.
  InitDisplay("headless");
  int counted = 0;
  RegisterScriptCommand("count", [&](std::string_view) -> ScriptResult {
    ++counted;
    return {};
  });
  // "never" always fails. The case with wait 3600000 and "never" can end quickly only because the
  // limits given to RunScript cut both the wait and the retries short.
  RegisterScriptCommand("never", [](std::string_view) -> ScriptResult { return "not yet"; }, 60000);
  struct Case {
    std::string script;
    int failedLine;
    std::string why;
    int counted;
  } cases[] = {
      {"count\n# note\n\ncount\n", 0, "", 2},
      {"count\nbogus 1\ncount\n", 2, "unknown command bogus", 1},
      {"tap 1 1\nwait 3600000\nnever\ncount\n", 3, "not yet", 0},
      {"wait -1\n", 1, "expected a time in milliseconds", 0},
      {"count\nquit\ncount\n", 0, "", 1},  // last: the quit stays with this thread
  };
  // A return of 0 with an empty reason means no line failed. "quit" ends the script early without
  // a failure, so the count after it never runs.
  for (const Case& c : cases) {
    counted = 0;
    std::atomic<bool> done{false};
    int line = -1;
    std::string why;
    std::thread reader([&] {
      std::istringstream in(c.script);
      line = RunScript(in, ScriptLimits{0, false}, &why);
      done = true;
    });
    // This thread opened the display: the script's commands run here.
    MSG msg;
    // The loop spins without sleeping, dispatching until the reader sets done, so the commands the
    // script hands to this thread get to run.
    while (!done)
      if (PeekMessage(&msg, nullptr, PM_REMOVE)) DispatchMessage(&msg);
    reader.join();
    EXPECT_EQ(line, c.failedLine) << c.script;
    EXPECT_EQ(why, c.why) << c.script;
    EXPECT_EQ(counted, c.counted) << c.script;
  }
}

}  // namespace
