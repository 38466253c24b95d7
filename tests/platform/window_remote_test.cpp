// Windows of the device's other processes: kelo-wnd lists this process's
// window and posts to it, and this process lists, posts to, shows and raises
// the window of a second program (paintbox) through its proxy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/os/clock.h"
#include "platform/display/display.h"
#include "platform/os/error.h"
#include "platform/window/window.h"
#include "tests/platform/temp_root.h"

namespace fs = std::filesystem;
using namespace platform;
using testing_support::TempRoot;

namespace {

// Both programs are separate executables found under the build directory and run through the
// shell.
const std::string kTool = std::string(KELO_BINARY_DIR) + "/tools/kelo-wnd";
const std::string kPaintbox = std::string(KELO_BINARY_DIR) + "/tests/platform/paintbox";

// User messages that reached this process's test windows; each test starts with it empty.
std::vector<MSG> g_received;

// Only messages at or above WM_USER are recorded and swallowed; the rest go to DefWindowProc so
// creation, showing and painting work as usual.
LRESULT Proc(HWND h, uint32_t msg, WPARAM wp, LPARAM lp) {
  if (msg >= WM_USER) {
    g_received.push_back(MSG{h, msg, wp, lp, 0, {}});
    return 0;
  }
  return DefWindowProc(h, msg, wp, lp);
}

struct Outcome {
  // Stays -1 when the shell did not exit normally, for instance on a signal.
  int code = -1;
  std::string out, err;
};

class RemoteWindowTest : public ::testing::Test {
 protected:
  // The headless display and the class are set up once for the suite, since every test makes
  // windows of this class.
  static void SetUpTestSuite() {
    InitDisplay("headless");
    WNDCLASS wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"RemoteTestWnd";
    RegisterClass(wc);
  }
  void SetUp() override { g_received.clear(); }
  void TearDown() override {
    // A test may already have destroyed some of its windows, so only live ones are destroyed.
    for (HWND w : made_)
      if (IsWindow(w)) DestroyWindow(w);
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      // Waits until kill with signal 0 fails, meaning paintbox no longer exists, dispatching
      // messages meanwhile.
      WaitFor([&] { return ::kill(child_, 0) != 0; });
    }
  }

  // Width and height come from the rectangle: {10, 20, 110, 70} gives a 100x50 window at (10, 20).
  HWND Make(const char16_t* title, RECT r) {
    HWND w = CreateWindowEx(0, u"RemoteTestWnd", title, WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr);
    made_.push_back(w);
    return w;
  }

  Outcome Shell(const std::string& command) {
    const fs::path out = root_.outside() / "out.txt", err = root_.outside() / "err.txt";
    fs::create_directories(root_.outside());
    // Output goes to files outside the device root and is read back; the exit code is decoded from
    // the wait status that std::system returns.
    int status = std::system((command + " > '" + out.string() + "' 2> '" + err.string() + "'").c_str());
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  // Every tool run is pointed at this test's device root, where this process's windows table
  // lives.
  Outcome Tool(const std::string& args) { return Shell("'" + kTool + "' --device-root '" + root_.root().string() + "' " + args); }

  static std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Dispatches messages until the condition holds; false after 5 s.
  static bool WaitFor(const std::function<bool()>& done) {
    // 500 rounds of 10 ms give the 5 s limit; messages are dispatched each round because several
    // conditions only come true once this thread handles the requests posted to it.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      MSG m;
      while (PeekMessage(&m, nullptr, PM_REMOVE)) DispatchMessage(&m);
      Sleep(10);
    }
    // One last check after the final sleep.
    return done();
  }

  // paintbox in the device root, headless; its standard output is kept.
  pid_t StartPaintbox(const std::string& args) {
    const fs::path pidFile = root_.outside() / "pid.txt";
    fs::create_directories(root_.outside());
    // The shell starts paintbox in the background and writes its process id ($!) to a file, which
    // is read once std::system returns.
    const std::string cmd = "'" + kPaintbox + "' --device-root '" + root_.root().string() + "' --display headless " +
                            args + " > '" + (root_.outside() / "paintbox.txt").string() + "' 2>&1 & echo $! > '" +
                            pidFile.string() + "'";
    std::system(cmd.c_str());
    // Stored in child_ so TearDown kills it even if the test fails early.
    child_ = std::atoi(ReadFile(pidFile).c_str());
    return child_;
  }
  std::string PaintboxOutput() { return ReadFile(root_.outside() / "paintbox.txt"); }

  // The tests read EnumWindows order as front to back.
  static std::vector<HWND> Order() {
    std::vector<HWND> v;
    EnumWindows([&](HWND h) {
      v.push_back(h);
      return true;
    });
    return v;
  }

  TempRoot root_;
  std::vector<HWND> made_;
  pid_t child_ = -1;
};

TEST_F(RemoteWindowTest, KeloWndListsAndPostsToTheWindowsOfThisProcess) {
  HWND alpha = Make(u"Alpha", {10, 20, 110, 70});
  HWND gamma = Make(u"Gamma tab\there", {0, 0, 30, 30});
  const std::string pid = std::to_string(::getpid());
  Outcome list = Tool("list");
  EXPECT_EQ(list.code, 0) << list.err;
  // Each line is process id, class, title, left, top, width and height, separated by tabs; Gamma,
  // the newer window, comes first, and the tab in its title is listed as a space.
  EXPECT_EQ(list.out, pid + "\tRemoteTestWnd\tGamma tab here\t0\t0\t30\t30\n" + pid +
                          "\tRemoteTestWnd\tAlpha\t10\t20\t100\t50\n");

  struct Case {
    std::string args;
    uint32_t msg;
    WPARAM wParam;
    LPARAM lParam;
    HWND target;
  } cases[] = {
      {"post Alpha 4027 5 -6", 4027, 5, -6, alpha},
      {"post remotetestwnd 4028", 4028, 0, 0, gamma},  // class names without regard to case; the topmost
      {"post " + pid + " 0x0FB8 0x10 0x20", 4024, 16, 32, gamma},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Cleared per case so index 0 is this case's message.
    g_received.clear();
    Outcome r = Tool(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(WaitFor([] { return !g_received.empty(); }));
    EXPECT_EQ(g_received[0].hwnd, c.target);
    EXPECT_EQ(g_received[0].message, c.msg);
    EXPECT_EQ(g_received[0].wParam, c.wParam);
    EXPECT_EQ(g_received[0].lParam, c.lParam);
  }

  // front: the window is raised and shown by this process's own thread.
  ShowWindow(alpha, SW_HIDE);
  EXPECT_EQ(Tool("front Alpha").code, 0);
  // The hidden window must come back both visible and first in the order.
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(alpha) && Order().front() == alpha; }));
  EXPECT_EQ(GetActiveWindow(), alpha);
}

TEST_F(RemoteWindowTest, TheInboxTakesOnlyWellFormedRequests) {
  HWND alpha = Make(u"Alpha", {0, 0, 10, 10});
  // The inbox named in this process's table entry.
  std::string inbox;
  // Each file of the table is scanned for its process line, whose last tab-separated field names
  // the inbox.
  for (const auto& e : fs::directory_iterator(root_.root() / ".kelo/windows")) {
    std::istringstream lines(ReadFile(e.path()));
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("process\t", 0) == 0) inbox = line.substr(line.rfind('\t') + 1);
  }
  ASSERT_FALSE(inbox.empty());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An abstract socket address: the zero byte left at the start of sun_path by the zeroed struct,
  // then the name, with no terminator.
  std::memcpy(addr.sun_path + 1, inbox.data(), inbox.size());
  // The length covers the family field, that leading zero byte and the name exactly.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + inbox.size());
  const char junk[40] = "not a request of this device at all";
  // A 3-byte datagram and the whole 40-byte buffer are sent; both must be dropped without any
  // message reaching the window.
  for (size_t n : {size_t{3}, sizeof junk})
    EXPECT_EQ(::sendto(fd, junk, n, 0, reinterpret_cast<sockaddr*>(&addr), len), static_cast<ssize_t>(n));
  ::close(fd);
  EXPECT_EQ(Tool("post Alpha 4027").code, 0);
  ASSERT_TRUE(WaitFor([] { return !g_received.empty(); }));
  // Exactly one message shows the junk produced none and the inbox still works after it.
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].hwnd, alpha);
}

TEST_F(RemoteWindowTest, KeloWndRefusesBadArgumentsAndUnknownWindows) {
  Make(u"Alpha", {0, 0, 10, 10});
  struct Case {
    std::string args;
    int code;
    std::string err;
  } cases[] = {
      {"post Nobody 4027", 1, "kelo-wnd: no window Nobody\n"},
      {"front 999999999", 1, "kelo-wnd: no window 999999999\n"},
      {"post Alpha", 2, "kelo-wnd: post takes WINDOW MSG [WPARAM LPARAM]\n"},
      {"post Alpha 4027 1", 2, "kelo-wnd: post takes WINDOW MSG [WPARAM LPARAM]\n"},
      {"post Alpha x", 2, "kelo-wnd: bad message number: x\n"},
      {"post Alpha 4027 -1 0", 2, "kelo-wnd: bad WPARAM: -1\n"},
      {"post Alpha 4027 1 z", 2, "kelo-wnd: bad LPARAM: z\n"},
      {"list more", 2, "kelo-wnd: list takes no arguments\n"},
      {"raise Alpha", 2, "kelo-wnd: unknown command raise (see --help)\n"},
      {"", 2, "kelo-wnd: missing command (see --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Tool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
  // A device root that does not exist is a usage error too.
  Outcome r = Shell("'" + kTool + "' --device-root /nonexistent-kelo-root list");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(Shell("'" + kTool + "' --help").code, 0);
}

TEST_F(RemoteWindowTest, AnotherProcesssWindowIsListedPostedToShownAndRaised) {
  // The rectangle is left, top, width and height, so GetWindowRect later reports {5, 6, 75, 86}.
  const pid_t pid = StartPaintbox("--title Beta --rect 5,6,70,80");
  ASSERT_GT(pid, 0);
  HWND beta = nullptr;
  // Assigns beta inside the condition so the loop leaves with the found handle.
  ASSERT_TRUE(WaitFor([&] { return (beta = FindWindow(u"PaintBox", u"Beta")) != nullptr; }));
  uint32_t owner = 0;
  // The owning process id comes back both as the result and through the out parameter.
  EXPECT_EQ(GetWindowThreadProcessId(beta, &owner), static_cast<uint32_t>(pid));
  EXPECT_EQ(owner, static_cast<uint32_t>(pid));
  RECT r;
  ASSERT_TRUE(GetWindowRect(beta, &r));
  EXPECT_EQ(r, (RECT{5, 6, 75, 86}));
  EXPECT_TRUE(IsWindow(beta));
  EXPECT_TRUE(IsWindowVisible(beta));
  EXPECT_EQ(GetWindowText(beta), u"Beta");
  EXPECT_EQ(FindWindow(u"PaintBox", u"Beta"), beta) << "one proxy per window";

  EXPECT_TRUE(PostMessage(beta, 4027, 1, 2));
  // SendMessage to another process only posts and gives 0; the output shows both messages arrived
  // in posting order.
  EXPECT_EQ(SendMessage(beta, 4028, 3, -4), 0) << "another process: posted, no result";
  EXPECT_TRUE(WaitFor([&] { return PaintboxOutput().find("message 4028 3 -4") != std::string::npos; }));
  EXPECT_NE(PaintboxOutput().find("message 4027 1 2\nmessage 4028 3 -4\n"), std::string::npos);

  // Front and back among the processes.
  HWND alpha = Make(u"Alpha", {0, 0, 10, 10});
  // Alpha was created after paintbox's window, so it is in front.
  EXPECT_EQ(Order().front(), alpha) << "the newest process's window is in front";
  EXPECT_TRUE(SetForegroundWindow(beta));
  EXPECT_TRUE(WaitFor([&] { return Order().front() == beta; }));
  EXPECT_TRUE(ShowWindow(beta, SW_HIDE)) << "it was shown";
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(beta); }));
  EXPECT_TRUE(SetForegroundWindow(alpha));
  EXPECT_EQ(Order().front(), alpha);
  EXPECT_TRUE(SetWindowPos(beta, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW));
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(beta) && Order().front() == beta; }));

  // Moving, sizing and destroying belong to the owner.
  SetLastError(0);
  // Unlike the z-order-only call above, a move is refused with access denied.
  EXPECT_FALSE(SetWindowPos(beta, HWND_TOP, 1, 1, 0, 0, SWP_NOSIZE));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(MoveWindow(beta, 0, 0, 10, 10, true));
  EXPECT_FALSE(DestroyWindow(beta));

  // Its process ends: the handle stays safe and says so; the entry goes.
  ::kill(pid, SIGKILL);
  // Killing paintbox makes the handle invalid rather than dangling; later calls fail with
  // kErrorInvalidHandle.
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(beta); }));
  SetLastError(0);
  EXPECT_FALSE(PostMessage(beta, 4027, 0, 0));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(Order(), std::vector<HWND>{alpha});
  size_t entries = 0;
  // Counts the table's entry files; paintbox's must have been removed.
  for (const auto& e : fs::directory_iterator(root_.root() / ".kelo/windows")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u) << "only this process's entry is left";
}

TEST_F(RemoteWindowTest, EntriesOfEndedProcessesAreIgnoredAndRemoved) {
  Make(u"Alpha", {0, 0, 10, 10});
  const fs::path dir = root_.root() / ".kelo/windows";
  // A process that is gone, and this process's id with another start time
  // (a process id used again).
  const std::string self = std::to_string(::getpid());
  // One entry for a process that does not exist, and one for this process id with start time 1,
  // which is not this process's own.
  const std::pair<std::string, std::string> stale[] = {{"999999999", "1"}, {self, "1"}};
  for (const auto& [pid, start] : stale) {
    // Each fake entry has a header line, a process line (id, start time, a large number, inbox
    // name) and one window titled Ghost.
    std::ofstream(dir / (pid + "-" + start))
        << "kelo-windows 1\nprocess\t" << pid << "\t" << start << "\t99999999999999999\tkelo-wnd-0000000000000000-"
        << pid << "\nwindow\t1\t0\t1\t1\t0\t0\t10\t10\tGhost\tGhost\n";
  }
  Outcome r = Tool("list");
  // Only Alpha is listed; the stale files are deleted and Ghost is not found.
  EXPECT_EQ(r.out, self + "\tRemoteTestWnd\tAlpha\t0\t0\t10\t10\n");
  EXPECT_FALSE(fs::exists(dir / "999999999-1"));
  EXPECT_FALSE(fs::exists(dir / (self + "-1")));
  EXPECT_EQ(FindWindow(nullptr, u"Ghost"), nullptr);
}

}  // namespace
