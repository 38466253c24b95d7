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
//
// Screens and layers whose classes this program does not have (the launcher's
// own, while their code is elsewhere) stand in as engine classes, so a skin
// can be looked at before or without its code:
//   - the screen as a plain dialog that, as the launcher's screens do when
//     they open, shows its per-language pictures ("lang/NAME00.565a.conf") in
//     the --lang language and fills its empty lists with sample items;
//   - a list whose cells are swipe buttons as a swipe list of sample rows;
//   - any other layer as a plain layer.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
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
#include "platform/os/device_root.h"
#include "platform/display/display.h"
#include "platform/os/pack_codec.h"
#include "platform/window/script.h"
#include "platform/os/text.h"
#include "tool_support.h"
#include "vnListCtrl.h"
#include "vnSwipeVList.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "kelo-view";
constexpr const char* kUsage =
    "usage: kelo-view [--device-root DIR] [--display sdl|headless] [--screens DIR] [--lang N]\n"
    "                 [--night] [--script FILE] [--shot FILE.png] SCREEN\n"
    "  opens the screen SCREEN (its class name: SCREEN.dlg.xml and SCREEN.style.xml) with the\n"
    "  engine on the device in DIR and runs it until it ends; screen and layer classes this\n"
    "  program does not have stand in as engine classes (each is noted on stderr)\n"
    "  --display NAME   sdl (a window) or headless; default from device.ini\n"
    "  --screens DIR    read the screen files from the host folder DIR instead of Wnd.pack\n"
    "  --lang N         language file language/langN.ini of the program folder (default 0);\n"
    "                   a stand-in screen also shows its per-language pictures in language N\n"
    "  --night          the skin's night look (night.pack of the program folder)\n"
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
long g_lang = 0;
bool g_night = false;

// ---- Stand-ins for classes this program does not have ----------------------------------

// Items a stand-in gives each empty list: as many as the longest list the
// launcher shows (the 34 time zones), so scroll bars and indicators show too.
constexpr int32_t kSampleItems = 34;

// A swipe list of sample rows "Item 1", "Item 2", ...
class CStandInSwipeList : public CvnSwipeGenericVList {
 public:
  void OnDrawItem(int32_t index, CvnSwipeButton* pCell) override {
    pCell->SetText(platform::Utf8ToUtf16("Item " + std::to_string(index + 1)));
  }
};

// "lang/NAME00.565a.conf" -> the same picture of language n; other IDs stay.
std::u16string LanguagePicture(const std::u16string& id, long n) {
  static constexpr std::u16string_view kPrefix = u"lang/", kSuffix = u"00.565a.conf";
  const std::u16string_view v(id);
  if (v.size() <= kPrefix.size() + kSuffix.size() || !platform::EqualNoCase(v.substr(0, kPrefix.size()), kPrefix) ||
      !platform::EqualNoCase(v.substr(v.size() - kSuffix.size()), kSuffix))
    return id;
  char digits[4];
  std::snprintf(digits, sizeof digits, "%02ld", n);
  return id.substr(0, id.size() - kSuffix.size()) + platform::Utf8ToUtf16(digits) + u".565a.conf";
}

void ShowLanguagePictures(CKeloStyle& style) {
  CKeloBgItemCtrl& items = style.GetBgItemCtrl();
  for (CKeloBgItem* item = items.GetFirst(); item; item = items.GetNext(item)) {
    const std::u16string id = item->GetBitmapCtrl().GetResID();
    const std::u16string shown = LanguagePicture(id, g_lang);
    if (shown != id) item->SetBitmapID(shown);
  }
}

class CStandInDlg : public CKeloDlg {
 public:
  void OnInitDialog() override {
    Visit(this);
    InvalidateRect(nullptr);
  }

 private:
  void Visit(CKeloLayer* layer) {
    ShowLanguagePictures(layer->GetStyle());
    ShowLanguagePictures(layer->GetCommonStyle());
    if (layer->IsKindOf(u"CvnListCtrl")) {
      auto* list = static_cast<CvnListCtrl*>(layer);
      if (list->GetCount() == 0) {
        list->SetCount(kSampleItems);
        // A tap on the first item, so the marked look shows.
        if (!list->GetCells().empty()) list->OnItemClicked(0, list->GetCells().front());
      }
    } else if (layer->IsKindOf(u"CvnSwipeVList")) {
      auto* list = static_cast<CvnSwipeVList*>(layer);
      if (list->GetCount() == 0) list->SetCount(kSampleItems);
    }
    for (CKeloLayer* c = layer->GetFirstChild(); c; c = layer->NextChild(c)) Visit(c);
  }
};

enum class StandInKind { kDialog, kSwipeList, kLayer };

struct StandIn {
  StandInKind kind;
  const char16_t* name;  // the screen file's class name; lives in g_standInNames
};

std::deque<std::u16string> g_standInNames;
std::vector<StandIn> g_standIns;
std::deque<TqClassRegistrar> g_standInRegistrars;

template <size_t N>
CKeloObject* CreateStandIn() {
  const StandIn& s = g_standIns[N];
  CKeloLayer* made = nullptr;
  switch (s.kind) {
    case StandInKind::kDialog: made = new CStandInDlg; break;
    case StandInKind::kSwipeList: made = new CStandInSwipeList; break;
    case StandInKind::kLayer: made = new CKeloLayer; break;
  }
  made->SetClassName(s.name);
  return made;
}

template <size_t... N>
constexpr std::array<KeloCreatorFn, sizeof...(N)> StandInCreators(std::index_sequence<N...>) {
  return {&CreateStandIn<N>...};
}
constexpr auto kStandInCreators = StandInCreators(std::make_index_sequence<16>());

// Registers a stand-in for every class of the screen file that this program
// lacks; says which on stderr. FALSE when there are more than it can take.
bool RegisterStandIns(const CKeloXmlElem* body) {
  struct Pending {
    const CKeloXmlElem* elem;
    bool dialog;
  };
  std::vector<Pending> stack{{body, true}};
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    for (const CKeloXmlElem* c = p.elem->GetFirstChild(); c; c = c->GetNextSibling())
      if (c->GetAttrValue(u"type")) stack.push_back({c, false});
    const char16_t* type = p.elem->GetAttrValue(u"type");
    if (!type || !*type || CTqHandleDycInfo::Instance().Find(type)) continue;
    StandInKind kind = p.dialog ? StandInKind::kDialog : StandInKind::kLayer;
    for (const CKeloXmlElem* c = p.elem->GetFirstChild(); c && kind == StandInKind::kLayer; c = c->GetNextSibling())
      if (const char16_t* t = c->GetAttrValue(u"type"); t && std::u16string_view(t) == u"CvnSwipeButton")
        kind = StandInKind::kSwipeList;
    if (g_standIns.size() == kStandInCreators.size()) return false;
    const char16_t* name = g_standInNames.emplace_back(type).c_str();
    const char16_t* base = kind == StandInKind::kDialog      ? u"CKeloDlg"
                           : kind == StandInKind::kSwipeList ? u"CvnSwipeGenericVList"
                                                             : u"CKeloLayer";
    g_standIns.push_back({kind, name});
    g_standInRegistrars.emplace_back(kStandInCreators[g_standIns.size() - 1], name, base);
    std::fprintf(stderr, "%s: note: this program has no class %s; a %s stands in\n", kTool,
                 platform::Utf16ToUtf8(name).c_str(), platform::Utf16ToUtf8(base).c_str());
  }
  return true;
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
    // The first screen places the host window; kelo-view shows every screen first.
    if (KeloRectEmpty(dlg->GetWndRect())) {
      std::fprintf(stderr, "%s: the screen gives no \"windowrect\", so its window would be empty\n", kTool);
      GetLayerCtrl()->DeleteLayer(dlg);
      failed = true;
      EndDialog(1);
      return;
    }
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

// Stand-ins for the classes of the screen file that this program lacks. A
// file that cannot be read is left to the engine to report.
bool PrepareStandIns(const std::u16string& screen) {
  CKeloXmlDoc doc;
  g_quiet = true;
  const bool loaded = doc.LoadXmlFile(TqGetRealPath(screen + u".dlg.xml", KeloGetWndDir()));
  g_quiet = false;
  CKeloXmlElem* root = loaded ? doc.GetRootElem() : nullptr;
  CKeloXmlElem* body = root ? root->GetChildByName(u"body") : nullptr;
  return !body || RegisterStandIns(body);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path root;
  if (auto done = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *done;
  std::string display, script, error;
  if (!platform::TakeDisplayArgs(args, &display, &script, &error)) return tool_support::BadArguments(kTool, error);
  std::string screensDir, shot;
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
      if (!tool_support::ParseLong(v, 0, 99, &g_lang))
        return tool_support::BadArguments(kTool, "--lang takes a language number 0..99, not " + v);
    } else if (a == "--night") {
      g_night = true;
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
  std::snprintf(langFile, sizeof langFile, "language/lang%ld.ini", g_lang);
  const std::u16string langPath = platform::Utf8ToUtf16(langFile);
  KeloInit(platform::ProgramInstance(), u"Wnd.pack", g_night ? u"night.pack" : u"res.pack", langPath.c_str(), false);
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
  if (!PrepareStandIns(wideScreen)) {
    std::fprintf(stderr, "%s: the screen names more classes this program lacks than can stand in\n", kTool);
    return 1;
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
