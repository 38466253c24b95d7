/*
 * Runs a demonstration dialog. On init it sets the captions and arrow labels, loads a multi-line
 * text, gives "hbar" a range of 0..99 with a page of 10, and sets the item counts of two lists.
 * The bar's notifications come back here: the dialog moves nPos by a line or by nPage, or takes it
 * from the thumb with GetThumbPos, then applies it with SetScrollInfo and shows the bar name and
 * position in "status". List clicks arrive through OnChildNotify. A second dialog turns touch-key
 * mode on for its lifetime and reads a key code from a named event on each click.
 */
#include "WidgetGallery.h"

#include "KeloScroll.h"
#include "KeloVText.h"
#include "WidgetSupport.h"
#include "inner/TqFormat.h"
#include "platform/os/text.h"

KELO_DYNCREATE_BEGIN(CGallerySwipeList, CvnSwipeGenericVList)
KELO_DYNCREATE_END(CGallerySwipeList)
KELO_DYNCREATE_BEGIN(CGalleryListCtrl, CvnListCtrl)
KELO_DYNCREATE_END(CGalleryListCtrl)
KELO_DYNCREATE_BEGIN(CWidgetGalleryDlg, CKeloDlg)
KELO_DYNCREATE_END(CWidgetGalleryDlg)
KELO_DYNCREATE_BEGIN(CTouchKeyGalleryDlg, CKeloDlg)
KELO_DYNCREATE_END(CTouchKeyGalleryDlg)

namespace {

// Formats one integer into format: ("Item %d", 3) gives "Item 3".
std::u16string Numbered(const char16_t* format, int32_t n) { return TqFormatString(format, n); }

// Captions of the gallery's layers (the screen files carry no language strings).
constexpr struct {
  const char16_t* layer;
  const char16_t* text;
} kCaptions[] = {
    {u"status", u"Try every widget"},
    {u"button", u"Button"},
    {u"static", u"Tap twice"},
    {u"quit", u"Quit"},
};

constexpr const char16_t* kEditText =
    u"A multi-line text box: tap to place the caret, type, drag to scroll. Page Up and Page Down "
    u"move by pages.\r\nLong words wrap: Donaudampfschifffahrtsgesellschaft.\r\n导航设置 ภาษาไทย\r\n"
    u"Line 5\r\nLine 6\r\nLine 7";

}  // namespace

// ---- Lists -------------------------------------------------------------------------------

CGallerySwipeList::CGallerySwipeList() { SetClassName(KELO_CLASS_NAME(CGallerySwipeList)); }

void CGallerySwipeList::OnDrawItem(int32_t index, CvnSwipeButton* pCell) {
  // Example: with item 4 selected, index 4 gets "cellsel", index 3 gets "cellodd" and index 2 gets
  // "cell"; the selected look overrides the odd/even alternation.
  const std::u16string look = index == GetCurSel() ? u"cellsel" : index % 2 ? u"cellodd" : u"cell";
  // The style is reapplied only when the look changes, so redrawing an unchanged cell leaves its
  // style alone.
  if (pCell->GetNormalStyleName() != look) {
    pCell->SetNormalStyleName(look);
    pCell->SetStyle(look);
  }
  // Items are numbered from 1 on screen: index 0 shows "Item 1".
  pCell->SetText(Numbered(u"Item %d", index + 1));
}

CGalleryListCtrl::CGalleryListCtrl() { SetClassName(KELO_CLASS_NAME(CGalleryListCtrl)); }

void CGalleryListCtrl::OnDrawItem(int32_t index, CKeloLayer* pCell) { pCell->SetText(Numbered(u"Row %d", index + 1)); }

void CGalleryListCtrl::OnItemClicked(int32_t index, CKeloLayer* pCell) {
  // Passes the click to the parent as a swipe click notification, with the index in wParam and the
  // cell in lParam, so this list reaches OnChildNotify the same way as the swipe list.
  if (CKeloLayer* target = GetParent())
    target->OnChildNotify(kSwipeNotifyClicked, static_cast<KeloWParam>(index), reinterpret_cast<KeloLParam>(pCell));
}

// ---- Dialog ------------------------------------------------------------------------------

CWidgetGalleryDlg::CWidgetGalleryDlg() { SetClassName(KELO_CLASS_NAME(CWidgetGalleryDlg)); }

void CWidgetGalleryDlg::OnInitDialog() {
  // Layers missing from the screen file are skipped, here and in the rest of this method.
  for (const auto& c : kCaptions)
    if (CKeloLayer* l = GetChildByName(c.layer)) l->SetText(c.text);
  if (CKeloLayer* l = GetChildByName(u"sline")) l->SetText(u"Single line: edit me");
  // Arrows of the two scroll bars.
  const struct {
    const char16_t* bar;
    const char16_t* arrow;
    const char16_t* text;
  } arrows[] = {{u"hbar", u"left", u"<"}, {u"hbar", u"right", u">"}};
  // Only the arrows of "hbar" are labelled here; the bar "pbar" inside "paged" gets its up and
  // down arrows next.
  for (const auto& a : arrows)
    if (CKeloLayer* bar = GetChildByName(a.bar))
      if (CKeloLayer* l = bar->GetChildByName(a.arrow)) l->SetText(a.text);
  if (CKeloLayer* paged = GetChildByName(u"paged"))
    if (CKeloLayer* bar = paged->GetChildByName(u"pbar")) {
      if (CKeloLayer* l = bar->GetChildByName(u"up")) l->SetText(u"^");
      if (CKeloLayer* l = bar->GetChildByName(u"down")) l->SetText(u"v");
    }
  if (CKeloLayer* l = GetChildByName(u"mline")) l->SetText(kEditText);
  // IsKindOf guards the static_cast. Passing true for bRedraw places the thumb at once, at
  // position 0.
  if (CKeloLayer* l = GetChildByName(u"hbar"); l && l->IsKindOf(u"CKeloScroll")) {
    KeloScrollInfo si;
    si.nMin = 0;
    si.nMax = 99;
    si.nPage = 10;
    si.nPos = 0;
    static_cast<CKeloScroll*>(l)->SetScrollInfo(si, true);
  }
  // Each list only learns how many items it has here; its OnDrawItem fills the text per index.
  if (CKeloLayer* l = GetChildByName(u"swipe"); l && l->IsKindOf(u"CvnSwipeVList"))
    static_cast<CvnSwipeVList*>(l)->SetCount(CGallerySwipeList::kItems);
  if (CKeloLayer* l = GetChildByName(u"paged"); l && l->IsKindOf(u"CvnListCtrl"))
    static_cast<CvnListCtrl*>(l)->SetCount(CGalleryListCtrl::kItems);
}

void CWidgetGalleryDlg::Status(const std::u16string& text) {
  if (CKeloLayer* l = GetChildByName(u"status")) l->SetText(text);
}

void CWidgetGalleryDlg::OnClick(CKeloLayer* pLayer) {
  // The status shows "click quit" just before the dialog ends.
  Status(u"click " + std::u16string(pLayer->GetName()));
  if (pLayer->IsEqualName(u"quit")) EndDialog(0);
}
void CWidgetGalleryDlg::OnStaticDown(CKeloLayer*, uint32_t, int32_t, int32_t) { Status(u"static down"); }
// A double tap ends with a release too: the status keeps what came before it.
void CWidgetGalleryDlg::OnStaticUp(CKeloLayer*, uint32_t, int32_t, int32_t) {}
void CWidgetGalleryDlg::OnStaticDblClk(CKeloLayer*, uint32_t, int32_t, int32_t) { Status(u"static double tap"); }

void CWidgetGalleryDlg::ShowScroll(CKeloLayer* pScroll) {
  // Both callers have already checked that the layer is a CKeloScroll.
  const auto* bar = static_cast<CKeloScroll*>(pScroll);
  Status(std::u16string(pScroll->GetName()) + u" " + Numbered(u"%d", bar->GetScrollInfo().nPos));
}

void CWidgetGalleryDlg::ScrollBy(CKeloLayer* pScroll, int32_t delta) {
  if (!pScroll || !pScroll->IsKindOf(u"CKeloScroll")) return;
  auto* bar = static_cast<CKeloScroll*>(pScroll);
  KeloScrollInfo si = bar->GetScrollInfo();
  // nPos may leave the range here. SetScrollInfo clamps it, and ShowScroll reads the clamped value
  // back.
  si.nPos += delta;
  bar->SetScrollInfo(si, true);
  ShowScroll(bar);
}

void CWidgetGalleryDlg::ScrollToThumb(CKeloLayer* pScroll) {
  if (!pScroll || !pScroll->IsKindOf(u"CKeloScroll")) return;
  auto* bar = static_cast<CKeloScroll*>(pScroll);
  KeloScrollInfo si = bar->GetScrollInfo();
  // GetThumbPos turns the thumb's current place into a position. For a bar of neither type it
  // returns -1, which SetScrollInfo then clamps.
  si.nPos = bar->GetThumbPos();
  bar->SetScrollInfo(si, true);
  ShowScroll(bar);
}

void CWidgetGalleryDlg::OnHScrollLineLeft(CKeloLayer* pScroll) { ScrollBy(pScroll, -1); }
void CWidgetGalleryDlg::OnHScrollLineRight(CKeloLayer* pScroll) { ScrollBy(pScroll, 1); }
void CWidgetGalleryDlg::OnHScrollPageLeft(CKeloLayer* pScroll) {
  // A page step is nPage (10 for "hbar"), negated after the cast because nPage is unsigned.
  ScrollBy(pScroll, -static_cast<int32_t>(static_cast<CKeloScroll*>(pScroll)->GetScrollInfo().nPage));
}
void CWidgetGalleryDlg::OnHScrollPageRight(CKeloLayer* pScroll) {
  ScrollBy(pScroll, static_cast<int32_t>(static_cast<CKeloScroll*>(pScroll)->GetScrollInfo().nPage));
}
// Tracking during a drag and the final thumb position both take nPos from the thumb, so the status
// follows the drag.
void CWidgetGalleryDlg::OnHScrollTrack(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }
void CWidgetGalleryDlg::OnHScrollThumbPos(CKeloLayer* pScroll) { ScrollToThumb(pScroll); }

KeloLResult CWidgetGalleryDlg::OnChildNotify(uint32_t code, KeloWParam wParam, KeloLParam lParam) {
  // Any other code is ignored and answered with 0.
  if (code != kSwipeNotifyClicked) return 0;
  // Example: a tap on the first item of "swipe" shows "swipe item 1". When no cell is passed, the
  // text starts with "list".
  const auto index = static_cast<int32_t>(static_cast<intptr_t>(wParam));
  const auto* cell = reinterpret_cast<CKeloLayer*>(lParam);
  const CKeloLayer* list = cell ? cell->GetParent() : nullptr;
  Status(std::u16string(list ? list->GetName() : u"list") + Numbered(u" item %d", index + 1));
  return 0;
}

// ---- Touch keys --------------------------------------------------------------------------

CTouchKeyGalleryDlg::CTouchKeyGalleryDlg() { SetClassName(KELO_CLASS_NAME(CTouchKeyGalleryDlg)); }

// Pairs with the mode set to 1 in OnInitDialog, so leaving the dialog turns touch-key mode off.
CTouchKeyGalleryDlg::~CTouchKeyGalleryDlg() { KeloSetTouchKeyMode(0); }

void CTouchKeyGalleryDlg::OnInitDialog() {
  // The launcher's host window owns this event; here the screen stands in for it.
  m_event = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
  KeloSetTouchKeyMode(1);
  if (CKeloLayer* l = GetChildByName(u"status")) l->SetText(u"Touch keys below the 480 x 272 picture");
}

void CTouchKeyGalleryDlg::OnClick(CKeloLayer* /*pLayer*/) {
  // A zero timeout only polls. The key code is read only if the event is already signalled;
  // otherwise the status shows "no touch key".
  std::u16string text = u"no touch key";
  // A press signals the event before its release clicks.
  if (m_event && m_event.Wait(0) == platform::kWaitObject0)
    text = TqFormatString(u"touch key %u", m_event.GetData());
  if (CKeloLayer* l = GetChildByName(u"status")) l->SetText(text);
}
