/*
 * A single-line text field layer: it keeps a caret index into its UTF-16 text and a horizontal
 * scroll offset, edits the text from character and key messages, and draws a three-part
 * background, the clipped text line and a caret. Each edit builds a new string and passes it to
 * ApplyEdit, which stores the caret, sets the text and scrolls the caret into view. Apart from a
 * drag, only ScrollTo and EnsureCaretVisible change the offset. A press places the caret and takes
 * the capture; moves made while pressed drag the text sideways until release or cancel.
 */
#include "KeloSText.h"

#include <algorithm>

#include "KeloBitmap.h"
#include "KeloFont.h"
#include "KeloInit.h"
#include "KeloLoadRes.h"
#include "KeloXmlDoc.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "inner/TqTextEdit.h"
#include "platform/os/text.h"
#include "platform/window/window.h"

KELO_DYNCREATE_BEGIN(CKeloSText, CKeloLayer)
KELO_DYNCREATE_END(CKeloSText)

namespace {


// Indexed by part number, so the order must match the part enumeration; a missing or empty
// attribute leaves that part as it was.
const char16_t* const kBitmapAttrs[CKeloSText::KELO_ST_PART_COUNT] = {
    u"left-bmp", u"center-bmp", u"right-bmp", u"focus-left-bmp", u"focus-center-bmp", u"focus-right-bmp",
    u"caret-bmp"};

}  // namespace

struct CKeloSText::Data {
  CKeloLoadBitmap bitmaps[KELO_ST_PART_COUNT];
  CTqEditLook look;
  KeloRect hscroll;
  int32_t offset = 0;  // text left minus view left: 0 or less
  // Index in UTF-16 units from the start of the text, kept on a stop by TqSnapCaret.
  int32_t caret = 0;
  bool readOnly = false;
  bool password = false;
  int32_t maxLength = kDefaultMaxLength;
  bool pressed = false;
  // Pointer position of the previous press or move, used to turn each move into an x delta.
  platform::POINT last;
};

CKeloSText::CKeloSText() : m_pSData(std::make_unique<Data>()) { SetClassName(KELO_CLASS_NAME(CKeloSText)); }
CKeloSText::~CKeloSText() = default;

bool CKeloSText::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  Data& d = *m_pSData;
  if (const char16_t* v = pElem->GetAttrValue(u"hscroll-rect")) {
    KeloRect rc;
    if (ConvertRectStrToRect(v, rc))
      d.hscroll = rc;
    else
      TqWriteLog(TQ_LOG_ERROR, u"CKeloSText::SetProperties, convert %s to rect failed", v);
  }
  // Unlike readonly and password below, which are overwritten on every call, the parts and styles
  // change only when their attribute is present.
  for (int i = 0; i < KELO_ST_PART_COUNT; ++i)
    if (const char16_t* v = pElem->GetAttrValue(kBitmapAttrs[i]); v && *v) d.bitmaps[i].SetBitmapFromRes(v);
  if (const char16_t* v = pElem->GetAttrValue(u"style")) SetNormalStyleName(v);
  if (const char16_t* v = pElem->GetAttrValue(u"focus.style")) SetFocusStyleName(v);
  d.readOnly = KeloIsTrueAttr(pElem->GetAttrValue(u"readonly"));
  d.password = KeloIsTrueAttr(pElem->GetAttrValue(u"password"));
  return true;
}

void CKeloSText::SetNormalStyleName(std::u16string_view name) { m_pSData->look.normalStyle = name; }
void CKeloSText::SetFocusStyleName(std::u16string_view name) { m_pSData->look.focusStyle = name; }
void CKeloSText::SetHScrollBarRect(const KeloRect& rc) { m_pSData->hscroll = rc; }
const KeloRect& CKeloSText::GetHScrollBarRect() const { return m_pSData->hscroll; }
void CKeloSText::SetBitmap(BitmapPart part, std::u16string_view id) {
  // An out-of-range part is ignored, but the layer still repaints.
  if (part >= 0 && part < KELO_ST_PART_COUNT) m_pSData->bitmaps[part].SetBitmapFromRes(id);
  InvalidateRect(nullptr);
}
bool CKeloSText::IsReadOnly() const { return m_pSData->readOnly; }
void CKeloSText::SetReadOnly(bool b) { m_pSData->readOnly = b; }
bool CKeloSText::IsPassword() const { return m_pSData->password; }
int32_t CKeloSText::GetMaxLength() const { return m_pSData->maxLength; }
// Negative values become 0, and with 0 OnChar inserts nothing.
void CKeloSText::SetMaxLength(int32_t n) { m_pSData->maxLength = std::max(0, n); }
int32_t CKeloSText::GetCaretPos() const { return m_pSData->caret; }
int32_t CKeloSText::GetTextOffset() const { return m_pSData->offset; }

KeloRect CKeloSText::GetViewRect() { return TqEditViewRect(*this); }

int32_t CKeloSText::TextWidth() {
  CTqTextMeasure measure(GetStyle().GetFontCtrl().GetFont());
  return measure.Width(GetText());
}

int32_t CKeloSText::CaretX() {
  const std::u16string text(GetText());
  CTqTextMeasure measure(GetStyle().GetFontCtrl().GetFont());
  return measure.Width(std::u16string_view(text).substr(0, static_cast<size_t>(m_pSData->caret)));
}

int32_t CKeloSText::LineTop(const KeloRect& view) {
  CTqTextMeasure measure(GetStyle().GetFontCtrl().GetFont());
  // Centres one line of the font in the view: top 10, height 30 and a 16-pixel font give 10 + 7 =
  // 17.
  return view.top + (view.Height() - measure.Metrics().tmHeight) / 2;
}

void CKeloSText::OnTextChanged(std::u16string_view text) {
  // The text may have shrunk, so the caret is snapped and the offset re-clamped through ScrollTo.
  m_pSData->caret = TqSnapCaret(text, m_pSData->caret);
  ScrollTo(m_pSData->offset);
  InvalidateRect(nullptr);
}

void CKeloSText::ScrollTo(int32_t offset) {
  // The offset may go no further left than the part of the text that is wider than the view. For
  // example, a view of 100 and text of 250 give a range of -150..0, while text of 80 forces the
  // offset to 0.
  const int32_t lowest = std::min(0, GetViewRect().Width() - TextWidth());
  offset = std::clamp(offset, lowest, 0);
  if (offset == m_pSData->offset) return;
  m_pSData->offset = offset;
  InvalidateRect(nullptr);
}

void CKeloSText::SetCaretPos(int32_t index) {
  const std::u16string text(GetText());
  m_pSData->caret = TqSnapCaret(text, index);
  EnsureCaretVisible();
}

void CKeloSText::GetCaretWindowPos(platform::POINT& pt) {
  const KeloRect wr = GetWindowRect();
  const KeloRect view = GetViewRect();
  pt.x = wr.left + view.left + m_pSData->offset + CaretX();
  pt.y = wr.top + LineTop(view);
}

void CKeloSText::EnsureCaretVisible() {
  Data& d = *m_pSData;
  const int32_t x = CaretX();
  const int32_t viewW = GetViewRect().Width();
  CKeloGenericBitmap* caret = d.bitmaps[KELO_ST_CARET].GetBitmap();
  const int32_t caretW = caret ? caret->GetWidth() : 1;
  // If the caret lies left of the view, the text is moved so the caret sits at the left edge. If
  // it lies past the right edge, the caret is placed flush right: x 180, view 100 and caret width
  // 1 give offset -81, which puts the caret at 99.
  if (x + d.offset < 0)
    d.offset = -x;
  else if (x + d.offset + caretW > viewW)
    d.offset = std::min(0, viewW - caretW - x);
  InvalidateRect(nullptr);
}

void CKeloSText::DoMove(const platform::POINT& pt) {
  const int32_t dx = pt.x - m_pSData->last.x;
  m_pSData->last = pt;
  // A drag moves the text with the pointer, clamped by ScrollTo.
  if (dx != 0) ScrollTo(m_pSData->offset + dx);
}

// ---- Editing ------------------------------------------------------------------------------

void CKeloSText::ApplyEdit(std::u16string text, int32_t caret) {
  // The caret is stored before the text is set; EnsureCaretVisible then measures the new text up
  // to that caret.
  m_pSData->caret = caret;
  SetText(text);
  EnsureCaretVisible();
}

void CKeloSText::OnChar(uint32_t ch, uint32_t repeat, uint32_t /*flags*/) {
  Data& d = *m_pSData;
  if (d.readOnly) return;
  // Each repeat is applied on its own, and a repeat count of 0 still counts once.
  for (uint32_t r = 0; r < std::max<uint32_t>(1, repeat); ++r) {
    const std::u16string text(GetText());
    if (ch == 8) {
      OnBackspaceChar();
    } else if (ch < 32 || ch == 127 || ch > 0xFFFF) {
      // One line: no breaks, no tabs, no other control characters.
    } else if (static_cast<int32_t>(text.size()) + 1 <= d.maxLength) {
      std::u16string next = text;
      // The insertion point is snapped against the current text, and the caret lands right after
      // the inserted unit.
      const int32_t at = TqSnapCaret(text, d.caret);
      next.insert(static_cast<size_t>(at), 1, static_cast<char16_t>(ch));
      ApplyEdit(std::move(next), at + 1);
    }
  }
}

// Read-only is checked by the caller, OnChar.
void CKeloSText::OnBackspaceChar() {
  std::u16string text(GetText());
  int32_t caret = m_pSData->caret;
  if (TqEraseBeforeCaret(text, caret)) ApplyEdit(std::move(text), caret);
}

void CKeloSText::OnDelKey() {
  if (m_pSData->readOnly) return;
  std::u16string text(GetText());
  int32_t caret = m_pSData->caret;
  if (TqEraseAtCaret(text, caret)) ApplyEdit(std::move(text), caret);
}

void CKeloSText::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t /*flags*/) {
  using namespace platform;
  Data& d = *m_pSData;
  for (uint32_t r = 0; r < std::max<uint32_t>(1, repeat); ++r) {
    const std::u16string text(GetText());
    switch (key) {
      // Caret moves are allowed in read-only mode; only Delete checks the read-only flag, inside
      // OnDelKey.
      case VK_LEFT: d.caret = TqPrevCaretStop(text, d.caret); break;
      case VK_RIGHT: d.caret = TqNextCaretStop(text, d.caret); break;
      case VK_HOME: d.caret = 0; break;
      case VK_END: d.caret = static_cast<int32_t>(text.size()); break;
      case VK_DELETE: OnDelKey(); break;
      // An unhandled key returns at once, so it neither scrolls nor repaints.
      default: return;
    }
  }
  EnsureCaretVisible();
}

// ---- Pointer and focus ----------------------------------------------------------------------

void CKeloSText::OnLButtonDown(uint32_t /*flags*/, int32_t x, int32_t y) {
  Data& d = *m_pSData;
  d.pressed = true;
  d.last = {x, y};
  SetCapture();
  const std::u16string text(GetText());
  CTqTextMeasure measure(GetStyle().GetFontCtrl().GetFont());
  // Turns the pointer x into a distance along the text by removing the window left, the view left
  // and the offset: 150 - 40 - 5 + 30 = 135 when the offset is -30.
  d.caret = measure.NearestStop(text, x - GetWindowRect().left - GetViewRect().left - d.offset);
  InvalidateRect(nullptr);
}

void CKeloSText::OnMouseMove(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (m_pSData->pressed) DoMove({x, y});
}

void CKeloSText::OnLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {
  if (!m_pSData->pressed) return;
  m_pSData->pressed = false;
  ReleaseCapture();
}

// Only the drag ends here, so a later button-up finds pressed false and does not release the
// capture.
void CKeloSText::OnCancelMode() { m_pSData->pressed = false; }

void CKeloSText::OnSetFocus(CKeloLayer* /*pOldFocus*/) { m_pSData->look.SetFocused(*this, true); }
void CKeloSText::OnKillFocus(CKeloLayer* /*pNewFocus*/) { m_pSData->look.SetFocused(*this, false); }

// ---- Drawing ----------------------------------------------------------------------------------

void CKeloSText::OnDrawText(CKeloGenericBitmap* pDrawBitmap, bool /*bToLayerBitmap*/) {
  DoDrawTextAndCaret(pDrawBitmap);
}

void CKeloSText::DoDrawTextAndCaret(CKeloGenericBitmap* pDraw) {
  Data& d = *m_pSData;
  const bool f = d.look.focused;
  TqDrawThreePart(pDraw, ClientToDrawTarget(GetClientRect()), d.look.Part(d.bitmaps, KELO_ST_LEFT, KELO_ST_FOCUS_LEFT),
                  d.look.Part(d.bitmaps, KELO_ST_CENTER, KELO_ST_FOCUS_CENTER),
                  d.look.Part(d.bitmaps, KELO_ST_RIGHT, KELO_ST_FOCUS_RIGHT), true);
  const KeloRect view = ClientToDrawTarget(GetViewRect());
  CTqClipCanvas canvas(pDraw, view);
  // When the view is not a valid canvas, only the background is drawn.
  if (!canvas.IsValid()) return;
  const int32_t y = LineTop(view);
  if (IsFt2())
    OnDrawLineTextFT2(canvas, GetText(), view.left + d.offset, y);
  else
    OnDrawLineText(canvas, GetText(), view.left + d.offset, y);
  // The caret is shown only while the field has focus and is editable.
  if (f && !d.readOnly) {
    CTqTextMeasure measure(GetStyle().GetFontCtrl().GetFont());
    // A caret bitmap is used when its source is set; otherwise the caret takes the font height and
    // the text colour.
    TqDrawCaret(canvas, d.bitmaps[KELO_ST_CARET].GetSource() != KELO_RES_EMPTY, d.bitmaps[KELO_ST_CARET].GetBitmap(),
                view.left + d.offset + CaretX(), y, measure.Metrics().tmHeight, GetStyle().GetTextColor());
  }
  // The clipped drawing reaches the target only through this commit.
  canvas.Commit();
}

void CKeloSText::OnDrawLineText(CTqClipCanvas& canvas, std::u16string_view line, int32_t x, int32_t y) {
  canvas.DrawLine(line, x, y, GetStyle().GetFontCtrl().GetFont(), GetStyle().GetTextColor());
}
