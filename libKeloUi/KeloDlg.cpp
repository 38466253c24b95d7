/*
 * Builds a screen from its XML document and style file, then runs it either modally, with its own
 * message loop above the host's other dialogs, or modelessly as the root layer's only child. Init
 * must come first: it registers the dialog with the layer controller, creates the child layers and
 * sends OnLoad. DoModal and RunModeless then send OnInitLayer, call OnInitDialog and pick the
 * first focus. EndDialog only sets the end flag and wakes the loop, and DoModal does the
 * tear-down. All state lives in the Data block, which every method reaches through m_pDlgData.
 */
#include "KeloDlg.h"

#include <vector>

#include "KeloInit.h"
#include "KeloLayerCtrl.h"
#include "KeloRealWnd.h"
#include "KeloWndAnimate.h"
#include "KeloXmlDoc.h"
#include "inner/TqIgnoreMsg.h"
#include "inner/TqLog.h"

KELO_DYNCREATE_BEGIN(CKeloDlg, CKeloLayer)
KELO_DYNCREATE_END(CKeloDlg)

struct CKeloDlg::Data {
  std::unique_ptr<CKeloXmlDoc> doc;
  CTqStyleFile styleFile;
  KeloRect wndRect;
  KeloDlgRunState runState = KELO_DLG_NOT_RUNNING;
  bool end = false;
  int32_t endCode = -1;
  CKeloLayerWatch focus;  // within the dialog: cleared when its layer leaves or goes
};

CKeloDlg::CKeloDlg() : m_pDlgData(std::make_unique<Data>()) { SetClassName(KELO_CLASS_NAME(CKeloDlg)); }
CKeloDlg::~CKeloDlg() = default;

// ---- Set-up ----------------------------------------------------------------------------------

bool CKeloDlg::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  if (const char16_t* v = pElem->GetAttrValue(u"windowrect")) {
    KeloRect rc;
    // An unreadable "windowrect" leaves the previous rectangle in place.
    if (KeloConvertRectStrToRect(v, rc)) m_pDlgData->wndRect = rc;
  }
  return true;
}

bool CKeloDlg::Init(std::unique_ptr<CKeloXmlDoc> pDoc, std::u16string_view stylePath) {
  Data& d = *m_pDlgData;
  // The document is taken before anything can fail, so the dialog owns it even when Init returns
  // false.
  d.doc = std::move(pDoc);
  if (!LoadStyleFile(stylePath)) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloDlg::Init, can not load style file %s", stylePath);
    return false;
  }
  CKeloXmlElem* root = d.doc ? d.doc->GetRootElem() : nullptr;
  CKeloXmlElem* body = root ? root->GetChildByName(u"body") : nullptr;
  if (!body) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloDlg::Init, can not find body elements");
    return false;
  }
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  if (!TQ_CHECK("CKeloDlg::Init", ctrl != nullptr)) return false;
  const char16_t* name = body->GetAttrValue(u"name");
  // A body without a name is registered under the empty name; registration comes before any child
  // exists.
  if (!ctrl->RegisterLayer(this, name ? name : u"")) return false;
  // Its result is ignored; the base attributes and "windowrect" have already been applied by the
  // time it could fail.
  SetProperties(body);
  if (!CreateAllChilds(body, nullptr)) {
    TqWriteLog(TQ_LOG_ERROR, u"In CKeloDlg::Init, can not create all childs");
    return false;
  }
  // Runs only after the whole tree exists, so every layer's OnLoad can reach its siblings.
  SendOnLoad();
  return true;
}

bool CKeloDlg::LoadStyleFile(std::u16string_view path) { return m_pDlgData->styleFile.LoadStyleFile(path); }

bool CKeloDlg::GetStyleData(std::u16string_view name, CKeloStyle& out) {
  CTqStyleFile& file = m_pDlgData->styleFile;
  // Without a loaded style file the lookup is not attempted and the result is false.
  return file.IsStyleLoaded() && file.GetStyleData(name, out);
}

std::unique_ptr<CKeloWndAnimate> CKeloDlg::GetWndAnimate(std::u16string_view name) {
  return m_pDlgData->styleFile.GetWndAnimate(name);
}
bool CKeloDlg::DoesHaveAnimate(std::u16string_view name) const { return m_pDlgData->styleFile.DoesHaveAnimate(name); }
CTqStyleFile& CKeloDlg::GetStyleFile() { return m_pDlgData->styleFile; }
void CKeloDlg::SetWndRect(const KeloRect& rc) { m_pDlgData->wndRect = rc; }
const KeloRect& CKeloDlg::GetWndRect() const { return m_pDlgData->wndRect; }
KeloDlgRunState CKeloDlg::GetRunState() const { return m_pDlgData->runState; }

// ---- Tree walks --------------------------------------------------------------------------------

template <class F>
void CKeloDlg::WalkTree(F&& visit) {
  // The dialog is visited first and is not pushed, because its children start the first chain.
  visit(this);
  // Layers whose children are still to visit. Growable: a screen may hold
  // more sibling containers than a fixed stack would.
  std::vector<CKeloLayer*> pending;
  // Each turn visits a whole sibling chain and pushes its members that have children. The last one
  // pushed is popped first, which is why B's children come before A's.
  CKeloLayer* chain = GetFirstChild();
  for (;;) {
    for (CKeloLayer* c = chain; c; c = c->GetNextSibling()) {
      visit(c);
      if (c->GetFirstChild()) pending.push_back(c);
    }
    if (pending.empty()) break;
    // Popping from the back makes the walk last-in, first-out, so the most recently seen container
    // is expanded next.
    chain = pending.back()->GetFirstChild();
    pending.pop_back();
  }
}

void CKeloDlg::SendOnLoad() {
  WalkTree([](CKeloLayer* l) { l->OnLoad(); });
}
void CKeloDlg::SendOnInitLayer() {
  WalkTree([](CKeloLayer* l) { l->OnInitLayer(); });
}

// ---- Animations --------------------------------------------------------------------------------------

bool CKeloDlg::PlayAnimate(bool bIn) {
  // Returns false without touching the host when the style file has no animation of that name.
  if (!DoesHaveAnimate(bIn ? u"in" : u"out")) return false;
  CKeloRealWnd* host = GetLayerCtrl() ? GetLayerCtrl()->GetWindow() : nullptr;
  return host && host->Apply(nullptr);
}

bool CKeloDlg::RunAnimate(bool bIn) {
  CKeloRealWnd* host = GetLayerCtrl() ? GetLayerCtrl()->GetWindow() : nullptr;
  if (!host) return false;
  // A fresh animation object is made on each call and freed when Play returns.
  std::unique_ptr<CKeloWndAnimate> ani = GetWndAnimate(bIn ? u"in" : u"out");
  if (!ani) return false;
  CKeloWndAnimate* list[1] = {ani.get()};
  return host->Play(list, 1, true);
}

// ---- Running --------------------------------------------------------------------------------------------

int32_t CKeloDlg::DoModal() {
  Data& d = *m_pDlgData;
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  // Fails with the same -1 that a quit message yields.
  if (!TQ_CHECK("CKeloDlg::DoModal", ctrl != nullptr)) return -1;
  CKeloRealWnd* host = ctrl->GetWindow();
  if (!host || !host->GetSafeHwnd()) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloDlg::DoModal, the host window does not exist");
    return -1;
  }
  CKeloLayer* root = ctrl->RootLayer();
  // Clears the flag left by an earlier run, which would otherwise stop the loop at once.
  d.end = false;
  d.endCode = -1;

  // The root's last child is the dialog currently on top, or null when this is the first screen.
  CKeloLayer* prev = root->GetLastChild();
  bool animIn = false;
  bool disabledPrev = false;
  // Only the first screen moves the host window to its own "windowrect".
  if (!prev) {
    host->MoveWindow(d.wndRect);
    animIn = PlayAnimate(true);
  } else if (prev->GetStyle().IsEnabled()) {
    TQ_CHECK("CKeloDlg::DoModal", prev->IsKindOf(u"CKeloDlg"));
    // Capturing comes before this dialog is appended, so the animation starts from the screen
    // without it.
    animIn = PlayAnimate(true);
    prev->EnableLayer(false);
    disabledPrev = true;
  }
  if (!root->AppendChild(this)) {
    // Undoes the disabling when the append fails, so the dialog underneath is not left dead.
    if (disabledPrev) prev->EnableLayer(true);
    return -1;
  }
  // Set before the hooks run, so an EndDialog inside OnInitDialog is accepted, the loop is skipped
  // and the tear-down below runs straight away.
  d.runState = KELO_DLG_MODAL;
  SendOnInitLayer();
  OnInitDialog();
  // The first tab stop gets the focus only when the hooks chose none.
  if (!d.focus.Get()) {
    std::vector<CKeloLayer*> order = GetTabOrderList();
    if (!order.empty()) SetFocus(order.front());
  }
  if (animIn) RunAnimate(true);

  platform::MSG msg;
  while (!d.end) {
    if (!platform::GetMessage(&msg)) break;  // quit: every nested loop unwinds
    // Filtered messages are dropped without being translated or dispatched.
    if (TqIgnoreMsgFilter(msg)) continue;
    platform::TranslateMessage(&msg);
    platform::DispatchMessage(&msg);
  }

  // Captured while the dialog is still showing, so "out" runs from this screen to the one after
  // its removal.
  const bool animOut = PlayAnimate(false);
  // Removed only while it is still the root's child, in case a handler already detached it.
  if (GetParent() == root) root->RemoveChild(this);
  if (disabledPrev) prev->EnableLayer(true);
  if (animOut) RunAnimate(false);
  // The whole host is invalidated so the revealed dialog repaints.
  host->InvalidateRect(nullptr);
  d.runState = KELO_DLG_NOT_RUNNING;
  return d.endCode;
}

bool CKeloDlg::EndDialog(int32_t nCode) {
  Data& d = *m_pDlgData;
  if (d.runState != KELO_DLG_MODAL) return false;
  // The focus layer gets OnKillFocus(null) before the loop stops.
  SetFocus(nullptr);
  d.endCode = nCode;
  d.end = true;
  // WM_NULL wakes the GetMessage call so the loop sees the end flag even when no other message is
  // pending.
  if (CKeloRealWnd* host = GetLayerCtrl() ? GetLayerCtrl()->GetWindow() : nullptr)
    host->PostMessage(platform::WM_NULL);
  // Cleared here, so a second EndDialog returns false and keeps the first code.
  d.runState = KELO_DLG_NOT_RUNNING;
  return true;
}

bool CKeloDlg::RunModeless() {
  Data& d = *m_pDlgData;
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  if (!TQ_CHECK("CKeloDlg::RunModeless", ctrl != nullptr)) return false;
  CKeloLayer* root = ctrl->RootLayer();
  // Modeless running is allowed only for the first screen, because it needs an empty root.
  if (root->GetChildCount() != 0) {
    TqWriteLog(TQ_LOG_ERROR,
               u"CKeloDlg::RunModeless failed, RunModeless only works in there is no child in "
               u"GetLayerCtrl()->RootLayer()");
    return false;
  }
  if (CKeloRealWnd* host = ctrl->GetWindow()) host->MoveWindow(d.wndRect);
  if (!root->AppendChild(this)) return false;
  d.runState = KELO_DLG_MODELESS;
  SendOnInitLayer();
  OnInitDialog();
  if (!d.focus.Get()) {
    std::vector<CKeloLayer*> order = GetTabOrderList();
    if (!order.empty()) SetFocus(order.front());
  }
  return true;
}

bool CKeloDlg::EndModeless() {
  Data& d = *m_pDlgData;
  CKeloLayerCtrl* ctrl = GetLayerCtrl();
  if (d.runState != KELO_DLG_MODELESS || !ctrl) return false;
  CKeloLayer* root = ctrl->RootLayer();
  // Removes the dialog only while it is the root's single child; a modal dialog on top makes this
  // fail.
  if (root->GetChildCount() != 1) {
    TqWriteLog(TQ_LOG_ERROR,
               u"CKeloDlg::EndModeless only works when RootLayer has one child and the child runs in modeless");
    return false;
  }
  if (root->GetLastChild() != this) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloDlg::EndModeless failed ,the last child of root layers is not the caller layer");
    return false;
  }
  SetFocus(nullptr);
  root->RemoveChild(this);
  d.runState = KELO_DLG_NOT_RUNNING;
  return true;
}

// ---- Keys and focus -----------------------------------------------------------------------------------

void CKeloDlg::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) {
  CKeloLayer* focus = m_pDlgData->focus.Get();
  // A focus equal to the dialog is not forwarded, since that would call this method again without
  // end. Tab still moves the focus after the focus layer has seen the key.
  if (focus && focus != this) focus->OnKeyDown(key, repeat, flags);
  // The high bit of the key state means Shift is held.
  if (key == platform::VK_TAB) MoveFocus((platform::GetKeyState(platform::VK_SHIFT) & 0x8000) != 0);
}

void CKeloDlg::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) {
  CKeloLayer* focus = m_pDlgData->focus.Get();
  if (focus && focus != this) focus->OnKeyUp(key, repeat, flags);
}

void CKeloDlg::OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) {
  CKeloLayer* focus = m_pDlgData->focus.Get();
  if (focus && focus != this) focus->OnChar(ch, repeat, flags);
}

CKeloLayer* CKeloDlg::GetFocus() const { return m_pDlgData->focus.Get(); }
void CKeloDlg::ForgetFocus() { m_pDlgData->focus.Reset(); }

CKeloLayer* CKeloDlg::SetFocus(CKeloLayer* pLayer) {
  Data& d = *m_pDlgData;
  CKeloLayer* old = d.focus.Get();
  // A hidden or disabled layer is refused before the old focus is touched.
  if (pLayer && (!pLayer->IsLayerShow() || !pLayer->IsLayerEnabled())) return old;
  // Setting the same layer again sends no kill or set events.
  if (pLayer == old) return old;
  // Cleared before OnKillFocus, so the losing layer sees no focus while it handles the call.
  d.focus.Reset();
  if (old) old->OnKillFocus(pLayer);
  if (!pLayer) return old;
  // Checked after the old focus was dropped, so refusing a layer of another dialog leaves this one
  // with no focus.
  if (pLayer->GetDlg() != this) {
    TqWriteLog(TQ_LOG_ERROR, u"CKeloDlg::SetFocus, pLayer is not offspring of the dlg, or the dlg");
    return old;
  }
  if (pLayer->GetTabOrder() == 0) pLayer->SetTabOrder(kKeloTabOrderNone);
  // Passing the dialog ties the watch to it, which clears the focus when the layer leaves.
  d.focus.Set(pLayer, this);
  pLayer->OnSetFocus(old);
  return old;
}

std::vector<CKeloLayer*> CKeloDlg::GetTabOrderList() {
  std::vector<CKeloLayer*> out;
  // A pre-order walk that uses only parent and sibling links, starting with the dialog itself. The
  // insertion keeps equal orders stable: orders 2, 1, 2 in tree order come out as 1, the first 2,
  // then the second 2.
  for (CKeloLayer* p = this; p;) {
    if (p->GetTabOrder() > 0 && p->IsLayerShow() && p->IsLayerEnabled()) {
      // Before the first with a larger order: equal orders keep tree order.
      auto at = out.begin();
      while (at != out.end() && (*at)->GetTabOrder() <= p->GetTabOrder()) ++at;
      out.insert(at, p);
    }
    if (CKeloLayer* c = p->GetFirstChild()) {
      p = c;
      continue;
    }
    while (p != this && !p->GetNextSibling()) p = p->GetParent();
    if (p == this) break;
    p = p->GetNextSibling();
  }
  return out;
}

void CKeloDlg::MoveFocus(bool bBackward) {
  const std::vector<CKeloLayer*> order = GetTabOrderList();
  // With no tab stops, the focus is cleared.
  if (order.empty()) {
    SetFocus(nullptr);
    return;
  }
  CKeloLayer* focus = m_pDlgData->focus.Get();
  size_t i = 0;
  while (i < order.size() && order[i] != focus) ++i;
  // A focus that is missing from the list jumps to the first entry, even when moving backward.
  if (!focus || i == order.size()) {
    SetFocus(order.front());
    return;
  }
  const size_t n = order.size();
  // Adding n before subtracting avoids unsigned underflow: with n 3 and i 0, moving backward gives
  // (0+3-1)%3 = 2, the last entry.
  SetFocus(order[bBackward ? (i + n - 1) % n : (i + 1) % n]);
}
