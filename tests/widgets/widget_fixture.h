/*
 * Provides the widget test fixture: a headless display, a real host window whose screen is built
 * from a test-supplied body and styles, a recording dialog that appends each notification to one
 * shared list, and a hand-driven clock handed to widgets as their tick source. A test calls Open
 * before Layer, Down, Move or Up, since these go through the host's layer control. SetUp resets
 * the list and the clock; TearDown destroys the window and clears the tick source and touch key
 * mode.
 */
#pragma once
// A headless host window with one screen written by the test, a dialog that
// records every notification, and a clock the test moves by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KeloDlg.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "WidgetSupport.h"
#include "platform/display/display.h"
#include "tests/keloui/engine/engine_fixture.h"
#include "vnSwipeLayer.h"

namespace widget_test {

using kelo_test::U8;
using Strings = std::vector<std::string>;

// What the recording dialog heard, one "what:detail" line each.
inline Strings& Heard() {
  // A function-local static, so one list is shared by every test; SetUp clears it, and tests clear
  // it again between steps.
  static Strings lines;
  return lines;
}

// "CWidgetRecDlg" in screen files: records the notifications of its children.
class CWidgetRecDlg : public CKeloDlg {
 public:
  CWidgetRecDlg() { SetClassName(KELO_CLASS_NAME(CWidgetRecDlg)); }
  // The line is recorded before the optional hook runs, so the hook already sees it in Heard().
  void OnClick(CKeloLayer* p) override {
    Note("click", p);
    if (onClick) onClick(p);
  }
  void OnStaticDown(CKeloLayer* p, uint32_t, int32_t, int32_t) override { Note("sdown", p); }
  void OnStaticMove(CKeloLayer* p, uint32_t, int32_t, int32_t) override { Note("smove", p); }
  void OnStaticUp(CKeloLayer* p, uint32_t, int32_t, int32_t) override { Note("sup", p); }
  void OnStaticDblClk(CKeloLayer* p, uint32_t, int32_t, int32_t) override { Note("sdbl", p); }
  void OnVScrollPageUp(CKeloLayer* p) override { Note("vpageup", p); }
  void OnVScrollPageDown(CKeloLayer* p) override { Note("vpagedown", p); }
  void OnVScrollTrack(CKeloLayer* p) override { Note("vtrack", p); }
  void OnVScrollThumbPos(CKeloLayer* p) override { Note("vthumbpos", p); }
  void OnVScrollLineUp(CKeloLayer* p) override { Note("vlineup", p); }
  void OnVScrollLineDown(CKeloLayer* p) override { Note("vlinedown", p); }
  void OnHScrollPageLeft(CKeloLayer* p) override { Note("hpageleft", p); }
  void OnHScrollPageRight(CKeloLayer* p) override { Note("hpageright", p); }
  void OnHScrollTrack(CKeloLayer* p) override { Note("htrack", p); }
  void OnHScrollThumbPos(CKeloLayer* p) override { Note("hthumbpos", p); }
  void OnHScrollLineLeft(CKeloLayer* p) override { Note("hlineleft", p); }
  void OnHScrollLineRight(CKeloLayer* p) override { Note("hlineright", p); }
  // For a clicked notification, w carries the item index and l the cell layer, giving lines like
  // "notify50:2:" followed by the cell's name. Moved notifications only bump the counter, other
  // codes are ignored, and every code returns 0.
  KeloLResult OnChildNotify(uint32_t code, KeloWParam w, KeloLParam l) override {
    if (code == kSwipeNotifyClicked)
      Heard().push_back("notify50:" + std::to_string(static_cast<intptr_t>(w)) + ":" +
                        U8(reinterpret_cast<CKeloLayer*>(l)->GetName()));
    else if (code == kSwipeNotifyMoved)
      ++moves;
    return 0;
  }
  static void Note(const std::string& what, CKeloLayer* p) { Heard().push_back(what + ":" + U8(p->GetName())); }

  std::function<void(CKeloLayer*)> onClick;
  int moves = 0;
};

// One static time value read by widgets through FakeTicks; it changes only through SetUp and
// Advance, so gesture durations are exactly what the test passes.
inline uint32_t& Clock() {
  static uint32_t now = 0;
  return now;
}
inline uint32_t FakeTicks() { return Clock(); }

class WidgetFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::InitDisplay("headless"); }
  void SetUp() override {
    Heard().clear();
    Clock() = 100000;
    KeloSetWidgetTickSource(&FakeTicks);
  }
  void TearDown() override {
    // Open can fail before Create succeeds, so the window is destroyed only if it exists.
    if (m_host->GetSafeHwnd()) m_host->DestroyWindow();
    KeloSetWidgetTickSource(nullptr);
    KeloSetTouchKeyMode(0);
  }

  // Writes the screen, opens a host window over wnd and runs the screen modeless.
  CWidgetRecDlg* Open(const std::string& dlgBody, const std::string& styles, KeloRect wnd = {0, 0, 480, 272}) {
    // The windowrect is written as left, top, width, height; the default {0, 0, 480, 272} gives "0
    // 0 480 272".
    const std::string dlg = "<dialog><body type=\"CWidgetRecDlg\" name=\"dlg\" windowrect=\"" +
                            std::to_string(wnd.left) + " " + std::to_string(wnd.top) + " " +
                            std::to_string(wnd.Width()) + " " + std::to_string(wnd.Height()) + "\">" + dlgBody +
                            "</body></dialog>";
    m_engine.Screen("W", dlg, "<s><style>" + styles + "</style></s>");
    // Each failing step returns nullptr, which tests check with ASSERT_NE.
    if (!m_host->Create(platform::WS_POPUP | platform::WS_VISIBLE, wnd, nullptr)) return nullptr;
    CKeloDlg* d = m_host->GetLayerCtrl()->CreateDlg(u"W");
    if (!d || !d->RunModeless()) return nullptr;
    m_dlg = static_cast<CWidgetRecDlg*>(d);
    return m_dlg;
  }

  template <class T = CKeloLayer>
  T* Layer(const std::u16string& name) {
    CKeloLayerCtrl* ctrl = m_host->GetLayerCtrl();
    // Walks the draw list from its head and returns the first layer with that name, or nullptr if
    // none matches.
    for (CKeloLayer* p = ctrl->GetDrawHead(); p; p = CKeloLayerCtrl::GetDrawNext(p))
      if (p->IsEqualName(name)) return static_cast<T*>(p);
    return nullptr;
  }

  // Touches as the host window routes them (capture first, else hit test).
  void Down(int32_t x, int32_t y) { m_host->OnLButtonDown(platform::MK_LBUTTON, x, y); }
  void Move(int32_t x, int32_t y) { m_host->OnMouseMove(platform::MK_LBUTTON, x, y); }
  // No button flags are passed, since the button is being released.
  void Up(int32_t x, int32_t y) { m_host->OnLButtonUp(0, x, y); }
  static void Advance(uint32_t ms) { Clock() += ms; }

  kelo_test::EngineRoot m_engine;
  kelo_test::LogTap m_log;
  std::unique_ptr<CKeloRealWnd> m_host = std::make_unique<CKeloRealWnd>();
  CWidgetRecDlg* m_dlg = nullptr;
};

}  // namespace widget_test
