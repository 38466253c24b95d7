/*
 * Implements the multi-line text box: the layer's text is split into Line records (start, visible
 * length, next start), and caret, scrolling, editing and drawing all work from those records. The
 * layout is cached in Data and rebuilt by EnsureLayout when the view width or font handle changes;
 * OnTextChanged rebuilds it directly, because the cache does not notice new text. The caret is a
 * text index plus a line-end flag, which LineOf turns into a line number. Scrolling is a single
 * non-positive pixel offset that ScrollTo keeps between the text's ends. Edits build a new string
 * and hand it to ApplyEdit, which sets the caret and the text.
 */
#include "KeloVText.h"

#include <algorithm>

#include "KeloBitmap.h"
#include "KeloFont.h"
#include "KeloInit.h"
#include "KeloLoadRes.h"
#include "KeloXmlDoc.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "inner/TqTextEdit.h"
#include "platform/draw/line_break.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"
#include "platform/window/window.h"

KELO_DYNCREATE_BEGIN(CKeloVText, CKeloLayer)
KELO_DYNCREATE_END(CKeloVText)

namespace {

// Offsets of lines in 64 bits, kept within window coordinates: a text of
// millions of lines of a tall font would leave 32 bits.
int32_t ClampPixels(int64_t v) { return static_cast<int32_t>(std::clamp(v, -kKeloCoordLimit, kKeloCoordLimit)); }

// Indexed by BitmapPart: SetProperties loads the attribute at index i into bitmaps[i], so the
// order must match the enum.
const char16_t* const kBitmapAttrs[CKeloVText::KELO_VT_PART_COUNT] = {
    u"top-bmp",          u"middle-bmp", u"bottom-bmp",  u"focus-top-bmp",
    u"focus-middle-bmp", u"focus-bottom-bmp", u"caret-bmp", u"line-bg-bmp"};

}  // namespace

// Per-instance state, kept behind m_pVData.
struct CKeloVText::Data {
  CKeloLoadBitmap bitmaps[KELO_VT_PART_COUNT];
  CTqEditLook look;
  int32_t offset = 0;  // text top minus view top: 0 or less
  KeloRect vscroll;
  // Index into GetText(); kept off the middle of CR LF and of surrogate pairs by TqSnapCaret or
  // the caret-stop helpers.
  int32_t caret = 0;
  // True when the caret sits at a wrap point and is shown at the end of the earlier line rather
  // than at the start of the next.
  bool lineEnd = false;
  std::vector<Line> lines;
  int32_t fontHeight = 0;
  int32_t lineSpacing = kDefaultLineSpacing;
  bool readOnly = false;
  bool wordWrap = false;
  int32_t maxLength = kDefaultMaxLength;
  uint32_t slideInterval = kDefaultSlideInterval;
  // A slide moves slideDistance / slideSteps pixels per tick until slideDone reaches slideSteps.
  int32_t slideSteps = 0;
  int32_t slideDone = 0;
  int32_t slideDistance = 0;
  uint32_t slideLastTick = 0;
  bool sliding = false;
  bool pressed = false;
  platform::POINT last;
  // What the lines were laid out for.
  bool laidOut = false;
  // Together with layoutFont and laidOut, these are the cache key that EnsureLayout compares.
  int32_t layoutWidth = -1;
  platform::HFONT layoutFont = nullptr;
};

CKeloVText::CKeloVText() : m_pVData(std::make_unique<Data>()) { SetClassName(KELO_CLASS_NAME(CKeloVText)); }
CKeloVText::~CKeloVText() = default;

// The base layer's properties are applied first, and a failure there stops the rest.
bool CKeloVText::SetProperties(const CKeloXmlElem* pElem) {
  if (!CKeloLayer::SetProperties(pElem)) return false;
  Data& d = *m_pVData;
  if (const char16_t* v = pElem->GetAttrValue(u"vscroll-rect")) {
    KeloRect rc;
    if (ConvertRectStrToRect(v, rc))
      d.vscroll = rc;
    else
      TqWriteLog(TQ_LOG_ERROR, u"CKeloVText::SetProperties, convert %s to rect failed", v);
  }
  // Empty or absent bitmap attributes leave that part's bitmap as it was.
  for (int i = 0; i < KELO_VT_PART_COUNT; ++i)
    if (const char16_t* v = pElem->GetAttrValue(kBitmapAttrs[i]); v && *v) d.bitmaps[i].SetBitmapFromRes(v);
  if (const char16_t* v = pElem->GetAttrValue(u"style")) SetNormalStyleName(v);
  if (const char16_t* v = pElem->GetAttrValue(u"focus.style")) SetFocusStyleName(v);
  d.readOnly = KeloIsTrueAttr(pElem->GetAttrValue(u"readonly"));
  d.wordWrap = KeloIsTrueAttr(pElem->GetAttrValue(u"word-wrap"));
  // Word wrap may have changed, so the next EnsureLayout lays the lines out again.
  d.laidOut = false;
  return true;
}

// ---- Settings ---------------------------------------------------------------------------

void CKeloVText::SetNormalStyleName(std::u16string_view name) { m_pVData->look.normalStyle = name; }
void CKeloVText::SetFocusStyleName(std::u16string_view name) { m_pVData->look.focusStyle = name; }
void CKeloVText::SetVScrollBarRect(const KeloRect& rc) { m_pVData->vscroll = rc; }
const KeloRect& CKeloVText::GetVScrollBarRect() const { return m_pVData->vscroll; }
void CKeloVText::SetSlideFrequence(uint32_t ms) {
  if (ms > 0) m_pVData->slideInterval = ms;
}
// A part outside the enum is ignored, but the layer is still redrawn.
void CKeloVText::SetBitmap(BitmapPart part, std::u16string_view id) {
  if (part >= 0 && part < KELO_VT_PART_COUNT) m_pVData->bitmaps[part].SetBitmapFromRes(id);
  InvalidateRect(nullptr);
}
bool CKeloVText::IsReadOnly() const { return m_pVData->readOnly; }
void CKeloVText::SetReadOnly(bool b) { m_pVData->readOnly = b; }
bool CKeloVText::IsWordWrap() const { return m_pVData->wordWrap; }
void CKeloVText::SetWordWrap(bool b) {
  m_pVData->wordWrap = b;
  m_pVData->laidOut = false;
}
int32_t CKeloVText::GetMaxLength() const { return m_pVData->maxLength; }
void CKeloVText::SetMaxLength(int32_t n) { m_pVData->maxLength = std::max(0, n); }
void CKeloVText::SetLineSpacing(int32_t pixels) { m_pVData->lineSpacing = std::max(0, pixels); }

// At least 1, so callers that divide by the line height never divide by zero, for example with a
// zero font height and zero spacing.
int32_t CKeloVText::GetLineHeight() {
  EnsureLayout();
  return std::max(1, m_pVData->fontHeight + m_pVData->lineSpacing);
}

KeloRect CKeloVText::GetViewRect() { return TqEditViewRect(*this); }

// The bottom is computed in 64 bits and then clamped, so very many lines cannot overflow.
KeloRect CKeloVText::GetTextRect() {
  EnsureLayout();
  const KeloRect view = GetViewRect();
  const int32_t top = view.top + m_pVData->offset;
  return {view.left, top, view.right,
          ClampPixels(top + static_cast<int64_t>(m_pVData->lines.size()) * GetLineHeight())};
}

// ---- Layout ----------------------------------------------------------------------------------

void CKeloVText::EnsureLayout() {
  Data& d = *m_pVData;
  CKeloFont* font = GetStyle().GetFontCtrl().GetFont();
  const platform::HFONT hfont = font ? font->GetHFont() : nullptr;
  if (d.laidOut && d.layoutWidth == GetViewRect().Width() && d.layoutFont == hfont) return;
  const std::u16string text(GetText());
  DoCalc(text);
}

// Each pass measures a run from p that fits the width, splits it at hard breaks, applies word wrap
// to the rest, and advances p to the next line's start.
void CKeloVText::DoCalc(std::u16string_view text) {
  Data& d = *m_pVData;
  d.lines.clear();
  CKeloFont* font = GetStyle().GetFontCtrl().GetFont();
  CTqTextMeasure measure(font);
  d.fontHeight = measure.Metrics().tmHeight;
  const int32_t width = GetViewRect().Width();
  d.layoutWidth = width;
  d.layoutFont = font ? font->GetHFont() : nullptr;
  d.laidOut = true;

  const auto n = static_cast<int32_t>(text.size());
  std::vector<platform::text::LineBreak> breaks;
  if (d.wordWrap)
    platform::text::FindLineBreaks(text, platform::text::LanguageOfCharset(font ? font->GetLogFont().lfCharSet : 0),
                                   &breaks);
  // Roughly the number of average-width characters in the view, plus one. For example, width 200
  // with an average width of 8 gives 26.
  const int32_t step = width / std::max(1, measure.Metrics().tmAveCharWidth) + 1;
  int32_t p = 0;
  while (p < n) {
    int32_t e = n;
    if (width > 0) {
      // Runs of step, 2 step, ... characters until one is as wide as the view.
      int32_t fit = 0;
      // Grows the run by step until the measured extent reaches the width or the run reaches the
      // text's end; fit then holds what Fit reports for the last run.
      for (int32_t run = step;; run += step) {
        const int32_t len = std::min(run, n - p);
        int32_t extent = 0;
        fit = measure.Fit(text.substr(static_cast<size_t>(p), static_cast<size_t>(len)), width, &extent);
        if (extent >= width || p + len == n) break;
      }
      // A view narrower than one character still takes a character a line.
      if (fit <= 0) fit = TqNextCaretStop(text.substr(static_cast<size_t>(p)), 0);
      e = p + fit;
    }
    while (e < n && (text[e] == kTqCR || text[e] == kTqLF)) ++e;
    int32_t lineStart = p;
    bool closed = false;
    // CR LF ends a line with next two past it, and a lone LF with next one past it; a lone CR is
    // an ordinary character.
    for (int32_t i = p; i < e; ++i) {
      if (text[i] == kTqCR && i + 1 < n && text[i + 1] == kTqLF) {
        d.lines.push_back({lineStart, i - lineStart, i + 2});
        lineStart = i + 2;
        ++i;
        closed = true;
      } else if (text[i] == kTqLF) {
        d.lines.push_back({lineStart, i - lineStart, i + 1});
        lineStart = i + 1;
        closed = true;
      }
    }
    // Text after the last hard break is measured again in the next pass, from its own start.
    if (closed) {
      p = lineStart;
      continue;
    }
    // Wrapping only applies when text follows the fitted run.
    if (d.wordWrap && e < n) {
      // Blanks at the width hang past it, so the line ends after them.
      int32_t q = e;
      while (q < n && text[q] == u' ') ++q;
      // Blanks after the width that reach the text's end, or a place where a line may end, stay on
      // this line. For "hello world" fitting to e = 5, q becomes 6; if a break is allowed there,
      // the line is "hello " with next 6.
      const bool blanksEnd = q > e && (q == n || breaks[static_cast<size_t>(q)] != platform::text::LineBreak::kNone);
      // If e is not a break point, search back for one; with none after p, the word is cut at the
      // width.
      if (!blanksEnd && breaks[static_cast<size_t>(e)] == platform::text::LineBreak::kNone) {
        // Back to the last place the Unicode rules let a line end; a word
        // longer than the line breaks at the width.
        q = e - 1;
        while (q > p && breaks[static_cast<size_t>(q)] == platform::text::LineBreak::kNone) --q;
        if (q == p) q = e;
      } else if (!blanksEnd) {
        q = e;
      }
      // Wrapped lines have next equal to start plus length. LineOf and MoveCaretToLine use this to
      // tell a wrap from a hard break.
      d.lines.push_back({p, q - p, q});
      p = q;
      continue;
    }
    d.lines.push_back({p, e - p, e});
    p = e;
  }
  // An empty text, or one that ends with a line break, has an empty last line.
  if (n == 0 || text[n - 1] == kTqLF) d.lines.push_back({n, 0, n});
}

const std::vector<CKeloVText::Line>& CKeloVText::GetLines() {
  EnsureLayout();
  return m_pVData->lines;
}

// The caret is snapped to the new text first, and the layout is rebuilt here because EnsureLayout
// would still see a matching cache. ScrollTo then pulls the offset back in range if the text got
// shorter.
void CKeloVText::OnTextChanged(std::u16string_view text) {
  Data& d = *m_pVData;
  d.caret = TqSnapCaret(text, d.caret);
  DoCalc(text);
  ScrollTo(d.offset);
  InvalidateRect(nullptr);
}

// ---- Caret -----------------------------------------------------------------------------------

int32_t CKeloVText::GetCaretPos() const { return m_pVData->caret; }
bool CKeloVText::IsLineEnd() const { return m_pVData->lineEnd; }

int32_t CKeloVText::LineOf(int32_t index, bool lineEnd) {
  const std::vector<Line>& lines = GetLines();
  if (lines.empty()) return 0;
  auto it = std::upper_bound(lines.begin(), lines.end(), index,
                             [](int32_t v, const Line& l) { return v < l.start; });
  int32_t i = std::max<int32_t>(0, static_cast<int32_t>(it - lines.begin()) - 1);
  if (lineEnd && i > 0) {
    const Line& prev = lines[static_cast<size_t>(i - 1)];
    // Where a wrapped line meets the next, the flag keeps the caret above.
    if (lines[static_cast<size_t>(i)].start == index && prev.next == index && prev.start + prev.length == index) --i;
  }
  return i;
}

int32_t CKeloVText::GetCaretLine() { return LineOf(m_pVData->caret, m_pVData->lineEnd); }

// The caret is clamped into the line's visible characters, so the width never includes break
// characters.
int32_t CKeloVText::CaretX() {
  const int32_t l = GetCaretLine();
  const Line& line = m_pVData->lines[static_cast<size_t>(l)];
  const std::u16string text(GetText());
  const int32_t end = std::clamp(m_pVData->caret, line.start, line.start + line.length);
  CTqTextMeasure measure(GetStyle().GetFontCtrl().GetFont());
  return measure.Width(std::u16string_view(text).substr(static_cast<size_t>(line.start),
                                                          static_cast<size_t>(end - line.start)));
}

void CKeloVText::SetCaretPos(int32_t index, bool bLineEnd) {
  const std::u16string text(GetText());
  m_pVData->caret = TqSnapCaret(text, index);
  m_pVData->lineEnd = bLineEnd;
  EnsureCaretVisible();
}

void CKeloVText::GetCaretWindowPos(platform::POINT& pt) {
  const KeloRect wr = GetWindowRect();
  const KeloRect view = GetViewRect();
  pt.x = wr.left + view.left + CaretX();
  // Summed in 64 bits and clamped, like the line tops in drawing.
  pt.y = ClampPixels(int64_t{wr.top} + view.top + m_pVData->offset + int64_t{GetCaretLine()} * GetLineHeight());
}

void CKeloVText::EnsureCaretVisible() {
  Data& d = *m_pVData;
  const int32_t lineH = GetLineHeight();
  const int32_t viewH = GetViewRect().Height();
  const int64_t top = d.offset + int64_t{GetCaretLine()} * lineH;
  if (top < 0)
    d.offset = ClampPixels(d.offset - top);
  else if (top + lineH > viewH)
    d.offset = ClampPixels(d.offset - (top + lineH - viewH));
  InvalidateRect(nullptr);
}

// The allowed range is [min(0, view height - text height), 0]. A 300-pixel text in a 100-pixel
// view allows -200 to 0, and a text shorter than the view is pinned at 0.
void CKeloVText::ScrollTo(int32_t offset) {
  Data& d = *m_pVData;
  const int32_t textH = ClampPixels(static_cast<int64_t>(d.lines.size()) * GetLineHeight());
  const int32_t lowest = std::min(0, GetViewRect().Height() - textH);
  offset = std::clamp(offset, lowest, 0);
  if (offset == d.offset) return;
  d.offset = offset;
  InvalidateRect(nullptr);
}

// x is measured from the line's left edge; NearestStop returns the character count up to the stop
// nearest x.
void CKeloVText::MoveCaretToLine(int32_t l, int32_t x) {
  Data& d = *m_pVData;
  const std::vector<Line>& lines = GetLines();
  l = std::clamp(l, 0, static_cast<int32_t>(lines.size()) - 1);
  const Line& line = lines[static_cast<size_t>(l)];
  const std::u16string text(GetText());
  CTqTextMeasure measure(GetStyle().GetFontCtrl().GetFont());
  const int32_t stop = measure.NearestStop(
      std::u16string_view(text).substr(static_cast<size_t>(line.start), static_cast<size_t>(line.length)), x);
  d.caret = line.start + stop;
  // The end of a wrapped line is also the start of the next: stay on this one.
  d.lineEnd = stop == line.length && line.next == line.start + line.length &&
              l + 1 < static_cast<int32_t>(lines.size());
}

// ---- Editing ------------------------------------------------------------------------------------

void CKeloVText::ApplyEdit(std::u16string text, int32_t caret, bool lineEnd) {
  m_pVData->caret = caret;
  m_pVData->lineEnd = lineEnd;
  SetText(text);
  EnsureCaretVisible();
}

void CKeloVText::OnChar(uint32_t ch, uint32_t repeat, uint32_t /*flags*/) {
  Data& d = *m_pVData;
  // Tab is dropped, and LF is treated as Enter, so either key inserts CR LF.
  if (d.readOnly || ch == 9) return;
  if (ch == kTqLF) ch = kTqCR;
  // At least one pass, and the text is read again each pass because every edit changes it.
  for (uint32_t r = 0; r < std::max<uint32_t>(1, repeat); ++r) {
    const std::u16string text(GetText());
    const auto len = static_cast<int32_t>(text.size());
    if (ch == 8) {
      OnBackspaceChar();
    } else if (ch == kTqCR) {
      // The line break adds two characters, so it needs room for both.
      if (len + 2 <= d.maxLength) OnBreakChar();
    } else if (ch < 32 || ch == 127 || ch > 0xFFFF) {
      // Other control characters have no place in the text.
    } else if (len + 1 <= d.maxLength) {
      std::u16string next = text;
      const int32_t at = TqSnapCaret(text, d.caret);
      next.insert(static_cast<size_t>(at), 1, static_cast<char16_t>(ch));
      // The line-end flag keeps the caret on the line just typed on when the insertion ends
      // exactly at a wrap point.
      ApplyEdit(std::move(next), at + 1, true);
    }
  }
}

void CKeloVText::OnBackspaceChar() {
  std::u16string text(GetText());
  int32_t caret = m_pVData->caret;
  // TqEraseBeforeCaret edits text and caret in place; when it reports nothing erased, nothing is
  // applied.
  if (TqEraseBeforeCaret(text, caret)) ApplyEdit(std::move(text), caret, true);
}

void CKeloVText::OnBreakChar() {
  const std::u16string text(GetText());
  const int32_t at = TqSnapCaret(text, m_pVData->caret);
  std::u16string next = text;
  next.insert(static_cast<size_t>(at), u"\r\n");
  ApplyEdit(std::move(next), at + 2, false);
}

void CKeloVText::OnDelKey() {
  if (m_pVData->readOnly) return;
  std::u16string text(GetText());
  int32_t caret = m_pVData->caret;
  // Delete keeps the current line-end flag, since the caret index does not move.
  if (TqEraseAtCaret(text, caret)) ApplyEdit(std::move(text), caret, m_pVData->lineEnd);
}

void CKeloVText::OnEndKey() {
  const Line& line = GetLines()[static_cast<size_t>(GetCaretLine())];
  // The caret goes before the line's break characters, and the flag keeps it on this line when the
  // line is wrapped.
  m_pVData->caret = line.start + line.length;
  m_pVData->lineEnd = true;
}

void CKeloVText::OnHomeKey() {
  m_pVData->caret = GetLines()[static_cast<size_t>(GetCaretLine())].start;
  m_pVData->lineEnd = false;
}

void CKeloVText::OnUpKey() {
  const int32_t l = GetCaretLine();
  // The caret's pixel column is carried to the line above; Down does the same below.
  if (l > 0) MoveCaretToLine(l - 1, CaretX());
}

void CKeloVText::OnDownKey() {
  const int32_t l = GetCaretLine();
  if (l + 1 < static_cast<int32_t>(GetLines().size())) MoveCaretToLine(l + 1, CaretX());
}

void CKeloVText::OnPageKey(bool bDown) {
  Data& d = *m_pVData;
  const int32_t lineH = GetLineHeight();
  const int32_t whole = std::max(1, GetViewRect().Height() / lineH);
  ScrollTo(d.offset + (bDown ? -whole * lineH : whole * lineH));
  const auto count = static_cast<int32_t>(d.lines.size());
  const int32_t first = std::min(count - 1, (-d.offset + lineH - 1) / lineH);
  d.caret = d.lines[static_cast<size_t>(std::max(0, first))].start;
  d.lineEnd = false;
}

void CKeloVText::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t /*flags*/) {
  using namespace platform;
  Data& d = *m_pVData;
  EnsureLayout();
  for (uint32_t r = 0; r < std::max<uint32_t>(1, repeat); ++r) {
    const std::u16string text(GetText());
    switch (key) {
      case VK_PRIOR: OnPageKey(false); break;
      case VK_NEXT: OnPageKey(true); break;
      case VK_END: OnEndKey(); break;
      case VK_HOME: OnHomeKey(); break;
      case VK_LEFT:
        d.caret = TqPrevCaretStop(text, d.caret);
        d.lineEnd = false;
        break;
      case VK_RIGHT:
        d.caret = TqNextCaretStop(text, d.caret);
        d.lineEnd = false;
        break;
      case VK_UP: OnUpKey(); break;
      case VK_DOWN: OnDownKey(); break;
      case VK_DELETE: OnDelKey(); break;
      // Other keys return without repeating or redrawing.
      default: return;
    }
  }
  // Page keys already put the caret on a line in view.
  if (key != VK_PRIOR && key != VK_NEXT) EnsureCaretVisible();
  InvalidateRect(nullptr);
}

// ---- Pointer and focus ------------------------------------------------------------------------------

void CKeloVText::OnLButtonDown(uint32_t /*flags*/, int32_t x, int32_t y) {
  Data& d = *m_pVData;
  d.pressed = true;
  d.last = {x, y};
  // Capture keeps move events coming while the pointer leaves the layer during a drag.
  SetCapture();
  const KeloRect wr = GetWindowRect();
  const KeloRect view = GetViewRect();
  const int32_t lineH = GetLineHeight();
  const int32_t ty = y - wr.top - view.top - d.offset;
  MoveCaretToLine(ty < 0 ? 0 : ty / lineH, x - wr.left - view.left);
  InvalidateRect(nullptr);
}

void CKeloVText::OnMouseMove(uint32_t /*flags*/, int32_t x, int32_t y) {
  if (m_pVData->pressed) DoMove({x, y});
}

void CKeloVText::OnLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {
  if (!m_pVData->pressed) return;
  m_pVData->pressed = false;
  ReleaseCapture();
}

void CKeloVText::OnCancelMode() { m_pVData->pressed = false; }

void CKeloVText::DoMove(const platform::POINT& pt) {
  Data& d = *m_pVData;
  // Positive dy, a drag downward, moves the text down; the first move is measured from the press
  // point.
  const int32_t dy = pt.y - d.last.y;
  d.last = pt;
  if (dy != 0) {
    EnsureLayout();
    ScrollTo(d.offset + dy);
  }
}

// The per-step amount is integer-divided, so 100 pixels in 3 steps moves 33 each time, 99 in all.
void CKeloVText::Slide(int32_t distance, int32_t steps) {
  Data& d = *m_pVData;
  if (steps <= 0 || distance == 0) return;
  d.slideDistance = distance;
  d.slideSteps = steps;
  d.slideDone = 0;
  d.slideLastTick = platform::GetTickCount();
  d.sliding = true;
  SetTimer(kSlideTimer, d.slideInterval);
}

bool CKeloVText::IsSliding() const { return m_pVData->sliding; }

void CKeloVText::OnTimer(uint32_t nID) {
  if (nID != kSlideTimer) return;
  Data& d = *m_pVData;
  if (!d.sliding) {
    KillTimer(kSlideTimer);
    return;
  }
  const uint32_t now = platform::GetTickCount();
  // Ticks arriving sooner than the interval are skipped; the unsigned subtraction still gives the
  // elapsed time when the tick count wraps.
  if (now - d.slideLastTick < d.slideInterval) return;
  d.slideLastTick = now;
  EnsureLayout();
  ScrollTo(d.offset + d.slideDistance / d.slideSteps);
  if (++d.slideDone >= d.slideSteps) {
    d.sliding = false;
    KillTimer(kSlideTimer);
  }
}

// The focus flag decides the bitmap set and whether the caret is drawn.
void CKeloVText::OnSetFocus(CKeloLayer* /*pOldFocus*/) { m_pVData->look.SetFocused(*this, true); }
void CKeloVText::OnKillFocus(CKeloLayer* /*pNewFocus*/) { m_pVData->look.SetFocused(*this, false); }

// ---- Drawing --------------------------------------------------------------------------------------------

void CKeloVText::OnDrawText(CKeloGenericBitmap* pDrawBitmap, bool /*bToLayerBitmap*/) {
  DoDrawTextAndCaret(pDrawBitmap);
}

// Backgrounds are drawn over the whole client area; lines and caret are clipped to the view
// rectangle and written by Commit.
void CKeloVText::DoDrawTextAndCaret(CKeloGenericBitmap* pDraw) {
  Data& d = *m_pVData;
  EnsureLayout();
  const bool f = d.look.focused;
  TqDrawThreePart(pDraw, ClientToDrawTarget(GetClientRect()), d.look.Part(d.bitmaps, KELO_VT_TOP, KELO_VT_FOCUS_TOP),
                  d.look.Part(d.bitmaps, KELO_VT_MIDDLE, KELO_VT_FOCUS_MIDDLE),
                  d.look.Part(d.bitmaps, KELO_VT_BOTTOM, KELO_VT_FOCUS_BOTTOM), false);
  const KeloRect view = ClientToDrawTarget(GetViewRect());
  CTqClipCanvas canvas(pDraw, view);
  if (!canvas.IsValid()) return;
  const std::u16string text(GetText());
  const int32_t lineH = GetLineHeight();
  CKeloGenericBitmap* lineBg = d.bitmaps[KELO_VT_LINE_BG].GetBitmap();
  const auto count = static_cast<int32_t>(d.lines.size());
  for (int32_t i = std::max(0, -d.offset / lineH); i < count; ++i) {
    const int32_t y = ClampPixels(int64_t{view.top} + d.offset + int64_t{i} * lineH);
    // Lines are in order, so the first line below the view ends the loop.
    if (y >= view.bottom) break;
    if (lineBg) canvas.DrawBitmap(lineBg, view.left, y);
    const Line& line = d.lines[static_cast<size_t>(i)];
    const std::u16string_view lineText =
        std::u16string_view(text).substr(static_cast<size_t>(line.start), static_cast<size_t>(line.length));
    if (IsFt2())
      OnDrawLineTextFT2(canvas, lineText, view.left, y);
    else
      OnDrawLineText(canvas, lineText, view.left, y);
  }
  // A read-only or unfocused box shows no caret. The caret bitmap is drawn only when one was set,
  // and the caret is one font height tall.
  if (f && !d.readOnly)
    TqDrawCaret(canvas, d.bitmaps[KELO_VT_CARET].GetSource() != KELO_RES_EMPTY, d.bitmaps[KELO_VT_CARET].GetBitmap(),
                view.left + CaretX(), ClampPixels(int64_t{view.top} + d.offset + int64_t{GetCaretLine()} * lineH),
                d.fontHeight,
                GetStyle().GetTextColor());
  canvas.Commit();
}

// Text in the style's font and colour, with the cell's top-left at (x, y).
void CKeloVText::OnDrawLineText(CTqClipCanvas& canvas, std::u16string_view line, int32_t x, int32_t y) {
  canvas.DrawLine(line, x, y, GetStyle().GetFontCtrl().GetFont(), GetStyle().GetTextColor());
}
