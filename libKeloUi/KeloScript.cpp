/*
 * Implements the layer-aware script commands: each handler parses its argument text, finds screens
 * with KeloOpenScreens and walks their layers with WalkScreen, a pre-order traversal that needs no
 * recursion. FindLayer searches screens from the last in that list (the top) down and can hand
 * back the host window that owns the match. Handlers return an empty result on success and a
 * message otherwise. KeloRegisterScriptCommands binds them to their command names, passing 2000
 * for the two expect commands.
 */
#include "KeloScript.h"

#include <cstdio>
#include <string_view>

#include "KeloDlg.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "inner/TqGVar.h"
#include "inner/XiWndHelper.h"
#include "platform/display/display.h"
#include "platform/window/script.h"
#include "platform/os/text.h"

namespace {

std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

// A text on one dump line: tabs and line breaks become blanks.
std::string OneLine(std::u16string_view s) {
  std::string t = U8(s);
  for (char& c : t)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return t;
}

// Pre-order of a screen's layers with their depth (the screen is 0).
template <class F>
void WalkScreen(CKeloDlg* dlg, F&& visit) {
  // visit returning false ends the whole walk at once. Depth rises on each step down and falls on
  // each climb. With children A (child A1) and B, the visits are screen 0, A 1, A1 2, B 1.
  CKeloLayer* p = dlg;
  int depth = 0;
  for (;;) {
    if (!visit(p, depth)) return;
    if (CKeloLayer* c = p->GetFirstChild()) {
      p = c;
      ++depth;
      continue;
    }
    // The climb stops at the screen, so its own siblings are never visited; reaching it again
    // means the walk is done.
    while (p != dlg && !p->GetNextSibling()) {
      p = p->GetParent();
      --depth;
    }
    if (p == dlg) return;
    p = p->GetNextSibling();
  }
}

// The first layer of that name, from the top screen down; with bUsable only
// shown, enabled ones count.
CKeloLayer* FindLayer(std::u16string_view name, bool bUsable, CKeloRealWnd** ppHost) {
  const std::vector<CKeloDlg*> screens = KeloOpenScreens();
  for (auto it = screens.rbegin(); it != screens.rend(); ++it) {
    CKeloLayer* found = nullptr;
    WalkScreen(*it, [&](CKeloLayer* l, int) {
      if (l->IsEqualName(name) && (!bUsable || (l->IsLayerShow() && l->IsLayerEnabled()))) found = l;
      // Returning false once a match is set stops the walk, so the first match in pre-order wins.
      return found == nullptr;
    });
    if (found) {
      // ppHost is optional; it gets the window of the layer control that holds the found layer.
      if (ppHost) *ppHost = found->GetLayerCtrl()->GetWindow();
      return found;
    }
  }
  return nullptr;
}

// Only blanks and tabs are stripped, from both ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

platform::ScriptResult TapLayer(std::string_view args) {
  const std::string_view name = Trim(args);
  if (name.empty()) return "tap-layer needs a layer name";
  CKeloRealWnd* host = nullptr;
  CKeloLayer* layer = FindLayer(platform::Utf8ToUtf16(name), true, &host);
  // A layer whose control has no window is reported like a missing one.
  if (!layer || !host) return "no shown, enabled layer named " + std::string(name);
  const KeloRect r = layer->GetWindowRect();
  // The centre is taken with integer halving; left 10 and width 21 give x 20. The point is
  // converted from client to screen coordinates before injecting.
  platform::POINT pt{r.left + r.Width() / 2, r.top + r.Height() / 2};
  host->ClientToScreen(pt);
  using K = platform::InputEvent::Kind;
  // A down and an up at the same point, with no move between them.
  platform::InjectInput(platform::InputEvent{K::kTouchDown, pt.x, pt.y});
  platform::InjectInput(platform::InputEvent{K::kTouchUp, pt.x, pt.y});
  return {};
}

platform::ScriptResult Dump(std::string_view args) {
  if (!Trim(args).empty()) return "dump takes no arguments";
  for (const std::string& line : KeloDumpScreens()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return {};
}

platform::ScriptResult ExpectScreen(std::string_view args) {
  const std::string want(Trim(args));
  if (want.empty()) return "expect-screen needs a class name";
  const std::vector<CKeloDlg*> screens = KeloOpenScreens();
  // The top screen is the last in the list.
  const std::string top = screens.empty() ? std::string() : U8(screens.back()->GetClassName());
  if (top == want) return {};
  return top.empty() ? "no screen is open, expected " + want : "the top screen is " + top + ", not " + want;
}

platform::ScriptResult ExpectText(std::string_view args) {
  std::string_view rest = Trim(args);
  // The name ends at the first blank or tab; the text is everything after that one character.
  // "title  Hi" gives the text " Hi", leading blank included, while trailing blanks were already
  // trimmed.
  const size_t blank = rest.find_first_of(" \t");
  const std::string_view name = rest.substr(0, blank);
  const std::string_view text = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  if (name.empty()) return "expect-text needs a layer name";
  const std::u16string wide = platform::Utf8ToUtf16(name);
  CKeloLayer* layer = FindLayer(wide, true, nullptr);
  // A shown, enabled match is preferred; otherwise any layer of that name is compared.
  if (!layer) layer = FindLayer(wide, false, nullptr);
  if (!layer) return "no layer named " + std::string(name);
  const std::string shown = U8(layer->GetText());
  if (shown == text) return {};
  return "layer " + std::string(name) + " shows \"" + shown + "\", not \"" + std::string(text) + "\"";
}

}  // namespace

std::vector<CKeloDlg*> KeloOpenScreens() {
  std::vector<CKeloDlg*> out;
  for (CRealGenericWnd* w : TqGVar().GetCXiWndHelper().Windows()) {
    // Windows of another class or without a native handle are skipped.
    if (!w->IsKindOf(u"CKeloRealWnd") || !w->GetSafeHwnd()) continue;
    CKeloLayer* root = static_cast<CKeloRealWnd*>(w)->GetLayerCtrl()->RootLayer();
    // Only direct children of the root layer that are dialogs count as screens.
    for (CKeloLayer* c = root->GetFirstChild(); c; c = root->NextChild(c))
      if (c->IsKindOf(u"CKeloDlg")) out.push_back(static_cast<CKeloDlg*>(c));
  }
  return out;
}

std::vector<std::string> KeloDumpScreens() {
  std::vector<std::string> lines;
  for (CKeloDlg* dlg : KeloOpenScreens()) {
    WalkScreen(dlg, [&](CKeloLayer* l, int depth) {
      const KeloRect r = l->GetWindowRect();
      // Fields are tab-separated; OneLine keeps tabs and line breaks inside names and texts from
      // splitting a line.
      std::string line = std::to_string(depth) + "\t" + U8(l->GetClassName()) + "\t" + OneLine(l->GetName());
      for (int32_t v : {r.left, r.top, r.Width(), r.Height()}) line += "\t" + std::to_string(v);
      line += l->IsLayerShow() ? "\tshown" : "\thidden";
      line += l->IsLayerEnabled() ? "\tenabled" : "\tdisabled";
      line += "\t" + OneLine(l->GetText());
      lines.push_back(std::move(line));
      return true;
    });
  }
  return lines;
}

void KeloRegisterScriptCommands() {
  platform::RegisterScriptCommand("tap-layer", TapLayer);
  platform::RegisterScriptCommand("dump", Dump);
  platform::RegisterScriptCommand("expect-screen", ExpectScreen, 2000);
  platform::RegisterScriptCommand("expect-text", ExpectText, 2000);
}
