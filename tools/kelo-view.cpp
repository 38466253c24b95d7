// kelo-view: opens one screen of a device with the engine, as the launcher
// would, to look at it, drive it with a script or take a picture of it.
//
//   kelo-view [--device-root D] [--display sdl|headless] [--screens DIR]
//             [--lang N] [--script FILE] [--shot FILE.png] SCREEN
//
// The screen's files "SCREEN.dlg.xml" and "SCREEN.style.xml" come from the
// program folder's Wnd.pack (loose files beside it win), or from the host
// folder --screens. A screen that cannot be built, or that logs engine errors
// up to its first frame, makes kelo-view print the engine's lines and exit 1.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KeloDlg.h"
#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloScript.h"
#include "KeloXmlDoc.h"
#include "inner/TqHandleDycInfo.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "platform/device_root.h"
#include "platform/display.h"
#include "platform/pack_codec.h"
#include "platform/script.h"
#include "platform/text.h"
#include "tool_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "kelo-view";
constexpr const char* kUsage =
    "usage: kelo-view [--device-root DIR] [--display sdl|headless] [--screens DIR] [--lang N]\n"
    "                 [--script FILE] [--shot FILE.png] SCREEN\n"
    "  opens the screen SCREEN (its class name: SCREEN.dlg.xml and SCREEN.style.xml) with the\n"
    "  engine on the device in DIR and runs it until it ends\n"
    "  --display NAME   sdl (a window) or headless; default from device.ini\n"
    "  --screens DIR    read the screen files from the host folder DIR instead of Wnd.pack\n"
    "  --lang N         language file language/langN.ini of the program folder (default 0)\n"
    "  --script FILE    scripted input (tap, key, wait, shot, quit, tap-layer, dump,\n"
    "                   expect-screen, expect-text); \"-\" reads standard input\n"
    "  --shot FILE.png  writes the first full frame to FILE.png and exits\n"
    "  exit status: 0 ok, 1 the screen could not be shown, 2 bad arguments, 3 a script line failed\n";

// Posted to the host window after its first paint.
constexpr uint32_t kFirstFrameMsg = platform::WM_USER + 0x7E0;

struct Line {
  int level;
  std::string text;
};

std::vector<Line> g_lines;   // engine log lines since the screen was asked for
bool g_collect = false;
bool g_quiet = false;  // a look at the screen file ahead of the engine's own
std::u16string g_substituteClass;  // a screen class this program does not have

CKeloObject* CreateSubstituteDlg() {
  auto* dlg = new CKeloDlg;
  dlg->SetClassName(g_substituteClass.c_str());
  return dlg;
}

void PrintLines() {
  for (const Line& l : g_lines) std::fputs(l.text.c_str(), stderr);
}

bool AnyErrors() {
  for (const Line& l : g_lines)
    if (l.level >= TQ_LOG_ERROR) return true;
  return false;
}

// The device path of a host folder inside the device root, or empty.
std::u16string DevicePathInRoot(const fs::path& host) {
  std::error_code ec;
  const fs::path root = fs::canonical(platform::DeviceRoot(), ec);
  const fs::path dir = fs::canonical(host, ec);
  if (ec) return {};
  const fs::path rel = dir.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return {};
  std::u16string out = u"\\" + platform::Utf8ToUtf16(rel == "." ? std::string() : rel.generic_string());
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  if (out.back() != u'\\') out += u'\\';
  return out;
}

// A copy of the host folder's files inside the device, removed at exit.
class ScreenCopy {
 public:
  bool Make(const fs::path& from, std::u16string* devicePath, std::string* why) {
    const std::string name = "view-" + std::to_string(::getpid());
    m_dir = platform::StateDir() / name;
    std::error_code ec;
    fs::create_directories(m_dir, ec);
    fs::copy(from, m_dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *why = "cannot copy " + from.string() + ": " + ec.message();
      return false;
    }
    *devicePath = u"\\.kelo\\" + platform::Utf8ToUtf16(name) + u"\\";
    return true;
  }
  ~ScreenCopy() {
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }

 private:
  fs::path m_dir;
};

class CViewWnd : public CKeloRealWnd {
 public:
  CViewWnd(std::u16string screen, std::string shot) : m_screen(std::move(screen)), m_shot(std::move(shot)) {}

  bool failed = false;

  void OnInitWnd() override {
    g_collect = true;
    CKeloDlg* dlg = GetLayerCtrl()->CreateDlg(m_screen);
    if (!dlg) {
      failed = true;
      EndDialog(1);
      return;
    }
    if (KeloRectEmpty(dlg->GetWndRect()))
      std::fprintf(stderr, "%s: warning: the screen gives no \"windowrect\"; its window is empty\n", kTool);
    const int32_t code = dlg->DoModal();
    GetLayerCtrl()->DeleteLayer(dlg);
    EndDialog(code);
  }

  void OnAfterPaint(CKeloGenericBitmap* bmp) override {
    CKeloRealWnd::OnAfterPaint(bmp);
    if (!m_firstPainted) {
      m_firstPainted = true;
      PostMessage(kFirstFrameMsg);
    }
  }

  platform::LRESULT DefaultProc(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) override {
    if (msg != kFirstFrameMsg) return CKeloRealWnd::DefaultProc(msg, wParam, lParam);
    if (AnyErrors()) {
      failed = true;
      platform::PostQuitMessage(1);
    } else if (!m_shot.empty()) {
      if (!platform::SaveScreenPng(m_shot)) {
        std::fprintf(stderr, "%s: cannot write %s\n", kTool, m_shot.c_str());
        m_shotFailed = true;
      }
      platform::PostQuitMessage(0);
    }
    return 0;
  }
  bool ShotFailed() const { return m_shotFailed; }

 private:
  std::u16string m_screen;
  std::string m_shot;
  bool m_firstPainted = false;
  bool m_shotFailed = false;
};

// The body's class of the screen file, or empty when it cannot be read.
std::u16string ScreenClass(const std::u16string& screen) {
  CKeloXmlDoc doc;
  g_quiet = true;
  const bool loaded = doc.LoadXmlFile(TqGetRealPath(screen + u".dlg.xml", KeloGetWndDir()));
  g_quiet = false;
  if (!loaded) return {};
  CKeloXmlElem* root = doc.GetRootElem();
  CKeloXmlElem* body = root ? root->GetChildByName(u"body") : nullptr;
  const char16_t* type = body ? body->GetAttrValue(u"type") : nullptr;
  return type ? std::u16string(type) : std::u16string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path root;
  if (auto done = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *done;
  std::string display, script, error;
  if (!platform::TakeDisplayArgs(args, &display, &script, &error)) return tool_support::BadArguments(kTool, error);
  std::string screensDir, shot;
  long lang = 0;
  std::string screen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name, std::string* out) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    if (a == "--screens") {
      if (!value("--screens", &screensDir)) return tool_support::BadArguments(kTool, error);
    } else if (a == "--shot") {
      if (!value("--shot", &shot)) return tool_support::BadArguments(kTool, error);
    } else if (a == "--lang") {
      std::string v;
      if (!value("--lang", &v)) return tool_support::BadArguments(kTool, error);
      if (!tool_support::ParseLong(v, 0, 99, &lang))
        return tool_support::BadArguments(kTool, "--lang takes a language number 0..99, not " + v);
    } else if (a.rfind("--", 0) == 0) {
      return tool_support::BadArguments(kTool, "unknown option " + a);
    } else if (screen.empty()) {
      screen = a;
    } else {
      return tool_support::BadArguments(kTool, "one screen only (" + screen + " and " + a + ")");
    }
  }
  if (screen.empty()) return tool_support::BadArguments(kTool, "which screen? (see --help)");
  if (!screensDir.empty() && !fs::is_directory(screensDir))
    return tool_support::BadArguments(kTool, "--screens " + screensDir + " is not a folder");
  if (auto done = tool_support::EnterDeviceRoot(kTool, root)) return *done;

  // Engine lines go to the console as they come before the screen is asked
  // for, and are kept from then on.
  TqSetLogMirror([](int level, std::u16string_view line) {
    std::string text = tool_support::LogLineText(line);
    if (g_quiet) return;
    if (g_collect)
      g_lines.push_back({level, std::move(text)});
    else
      std::fputs(text.c_str(), stderr);
  });

  char langFile[32];
  std::snprintf(langFile, sizeof langFile, "language/lang%ld.ini", lang);
  const std::u16string langPath = platform::Utf8ToUtf16(langFile);
  KeloInit(platform::ProgramInstance(), u"Wnd.pack", u"res.pack", langPath.c_str(), false);
  const std::u16string password = platform::PackPasswordSetting();
  KeloSetPackPassword(password.c_str());

  ScreenCopy copy;
  if (!screensDir.empty()) {
    std::u16string dir = DevicePathInRoot(screensDir);
    if (dir.empty() && !copy.Make(screensDir, &dir, &error)) {
      std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
      return 1;
    }
    KeloChangeWndDir(dir.c_str());
  }

  const std::u16string wideScreen = platform::Utf8ToUtf16(screen);
  const std::u16string cls = ScreenClass(wideScreen);
  if (!cls.empty() && !CTqHandleDycInfo::Instance().Find(cls.c_str())) {
    g_substituteClass = cls;
    static const TqClassRegistrar substitute(&CreateSubstituteDlg, g_substituteClass.c_str(), u"CKeloDlg");
    std::fprintf(stderr, "%s: warning: this program has no class %s; it is shown as a plain CKeloDlg\n", kTool,
                 platform::Utf16ToUtf8(cls).c_str());
  }

  platform::InitDisplay(display);
  KeloRegisterScriptCommands();
  if (!script.empty() && !platform::StartScript(script, &error)) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return 2;
  }

  CViewWnd view(wideScreen, shot);
  const KeloRect full{0, 0, KeloGetScreenWidth(), KeloGetScreenHeight()};
  view.DoModal(platform::WS_POPUP | platform::WS_VISIBLE, full, nullptr);
  if (view.failed) {
    PrintLines();
    return 1;
  }
  if (view.ShotFailed()) return 1;
  return platform::ScriptExitCode(0);
}
