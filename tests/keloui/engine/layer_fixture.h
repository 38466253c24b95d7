#pragma once
// A host window object with its layer controller and a recording layer class,
// for the suites that build screens from files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KeloDlg.h"
#include "KeloLayer.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "tests/keloui/engine/engine_fixture.h"

namespace kelo_test {

// What recording layers heard, as "name:event" lines.
inline std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

// Names of the recording layers drawn, in drawing order.
inline std::vector<std::string>& Draws() {
  static std::vector<std::string> draws;
  return draws;
}

// A layer that records its hooks ("CRecLayer" in screen files).
class CRecLayer : public CKeloLayer {
 public:
  CRecLayer() { SetClassName(KELO_CLASS_NAME(CRecLayer)); }
  void OnLoad() override { Note("load"); }
  void OnInitLayer() override { Note("init"); }
  void OnTimer(uint32_t id) override { Note("timer" + std::to_string(id)); }
  void OnCancelMode() override { Note("cancel"); }
  void OnLButtonDown(uint32_t, int32_t x, int32_t y) override { Note("down" + Pt(x, y)); }
  void OnLButtonUp(uint32_t, int32_t x, int32_t y) override { Note("up" + Pt(x, y)); }
  void OnMouseMove(uint32_t, int32_t x, int32_t y) override { Note("move" + Pt(x, y)); }
  void OnKeyDown(uint32_t key, uint32_t, uint32_t) override { Note("key" + std::to_string(key)); }
  void OnSetFocus(CKeloLayer*) override { Note("focus"); }
  void OnKillFocus(CKeloLayer*) override { Note("blur"); }
  void OnTextChanged(std::u16string_view text) override { Note("text=" + U8(text)); }
  void OnDraw(CKeloGenericBitmap* pWnd, const KeloRect& needDraw) override {
    Draws().push_back(U8(GetName()));
    CKeloLayer::OnDraw(pWnd, needDraw);
  }
  KeloLResult OnWndMsg(uint32_t msg, KeloWParam w, KeloLParam) override {
    Note("msg" + std::to_string(msg) + "," + std::to_string(w));
    return static_cast<KeloLResult>(w) + 1;
  }

  void Note(const std::string& what) { Events().push_back(U8(GetName()) + ":" + what); }
  static std::string Pt(int32_t x, int32_t y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }
};

// A dialog that records its hooks ("CRecDlg"); tests give it behaviour
// through the hook functions.
class CRecDlg : public CKeloDlg {
 public:
  CRecDlg() { SetClassName(KELO_CLASS_NAME(CRecDlg)); }
  void OnLoad() override { Note("load"); }
  void OnInitLayer() override { Note("init"); }
  void OnInitDialog() override {
    Note("initdialog");
    if (initHook) initHook(this);
  }
  void OnClickOutside(uint32_t, int32_t x, int32_t y) override {
    Note("outside" + CRecLayer::Pt(x, y));
    if (outsideHook) outsideHook(this);
  }
  void OnTimer(uint32_t id) override {
    Note("timer" + std::to_string(id));
    if (timerHook) timerHook(this, id);
  }
  void Note(const std::string& what) { Events().push_back(U8(GetName()) + ":" + what); }

  std::function<void(CRecDlg*)> initHook;
  std::function<void(CRecDlg*)> outsideHook;
  std::function<void(CRecDlg*, uint32_t)> timerHook;
};

// Engine root, host window object (no platform window) and its controller.
class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Events().clear();
    Draws().clear();
  }
  void TearDown() override {
    if (m_host) {
      CKeloLayerCtrl* ctrl = m_host->GetLayerCtrl();
      while (CKeloLayer* top = ctrl->RootLayer()->GetLastChild()) {
        if (top->IsKindOf(u"CKeloDlg")) static_cast<CKeloDlg*>(top)->EndModeless();
        if (ctrl->RootLayer()->GetLastChild() == top) ctrl->RootLayer()->RemoveChild(top);
        ctrl->DeleteLayer(top);
      }
    }
  }
  CKeloLayerCtrl* Ctrl() { return m_host->GetLayerCtrl(); }
  // Creates a screen and attaches it to the root without a window.
  CKeloDlg* Open(const std::string& name) {
    CKeloDlg* dlg = Ctrl()->CreateDlg(platform::Utf8ToUtf16(name));
    if (dlg) dlg->RunModeless();
    return dlg;
  }
  CKeloLayer* Find(CKeloLayer* from, const std::u16string& name) {
    for (CKeloLayer* p = Ctrl()->GetDrawHead(); p; p = CKeloLayerCtrl::GetDrawNext(p))
      if (p->IsEqualName(name) && p->IsSelfOrDescendantOf(from)) return p;
    return nullptr;
  }
  std::vector<std::string> Names(CKeloLayer* (*next)(const CKeloLayer*), CKeloLayer* head) {
    std::vector<std::string> out;
    for (CKeloLayer* p = head; p; p = next(p)) out.push_back(U8(p->GetName()));
    return out;
  }

  EngineRoot m_engine;
  LogTap m_log;
  std::unique_ptr<CKeloRealWnd> m_host = std::make_unique<CKeloRealWnd>();
};

}  // namespace kelo_test
