/*
 * Helpers for a text edit control: caret stops over UTF-16 text, text measurement, erasing, and
 * drawing of the control's parts. The caret functions treat a CR LF pair and a surrogate pair as
 * one unit, and the erase functions and NearestStop never leave the caret inside such a pair.
 * CTqTextMeasure keeps a font selected into a memory DC for its lifetime. Drawing goes through
 * CTqClipCanvas, which copies a clipped region of the target, takes text, bitmaps and fills on the
 * copy, and writes it back only on Commit; TqDrawThreePart uses it to tile blending middles.
 */
#include "inner/TqTextEdit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "KeloBitmap.h"
#include "KeloFont.h"
#include "KeloInit.h"
#include "KeloLayer.h"
#include "KeloLoadRes.h"

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether position i (0 < i < size) splits a pair that moves as one.
bool Splits(std::u16string_view t, size_t i) {
  // Reads t[i - 1] and t[i], so callers keep i inside the text. Example: in "a\r\nb", position 2
  // splits CR from LF, while positions 1 and 3 do not.
  return (t[i - 1] == kTqCR && t[i] == kTqLF) || (IsHigh(t[i - 1]) && IsLow(t[i]));
}

}  // namespace

int32_t TqSnapCaret(std::u16string_view text, int32_t i) {
  const auto n = static_cast<int32_t>(text.size());
  i = std::clamp(i, 0, n);
  // Inside a pair the caret moves to the pair's start. In "a\r\nb", 2 becomes 1, -4 becomes 0 and
  // 9 becomes 4.
  if (i > 0 && i < n && Splits(text, static_cast<size_t>(i))) --i;
  return i;
}

int32_t TqPrevCaretStop(std::u16string_view text, int32_t i) {
  i = TqSnapCaret(text, i);
  if (i <= 0) return 0;
  --i;
  // A step back can land inside a pair, so one more step reaches its start: in "a\r\nb", 3 goes to
  // 2 and then to 1.
  if (i > 0 && Splits(text, static_cast<size_t>(i))) --i;
  return i;
}

int32_t TqNextCaretStop(std::u16string_view text, int32_t i) {
  const auto n = static_cast<int32_t>(text.size());
  i = TqSnapCaret(text, i);
  if (i >= n) return n;
  ++i;
  // The same forwards: from 1, position 2 splits the CR LF pair, so the result is 3.
  if (i < n && Splits(text, static_cast<size_t>(i))) ++i;
  return i;
}

// ---- Measuring ---------------------------------------------------------------------------

CTqTextMeasure::CTqTextMeasure(CKeloFont* pFont) : m_dc(platform::CreateCompatibleDC()) {
  if (!m_dc) return;
  // A null or invalid font falls back to the default font, so measuring never uses the DC's own
  // font.
  CKeloFont* font = pFont && pFont->IsValid() ? pFont : KeloGetDefaultFont();
  // The previous font is kept so the destructor can select it back.
  m_oldFont = platform::SelectObject(m_dc.get(), font->GetHFont());
  // On failure the metrics are zeroed rather than left unset.
  if (!platform::GetTextMetrics(m_dc.get(), &m_tm)) m_tm = platform::TEXTMETRIC{};
}

CTqTextMeasure::~CTqTextMeasure() {
  if (m_dc) platform::SelectObject(m_dc.get(), m_oldFont);
}

int32_t CTqTextMeasure::Width(std::u16string_view text) const {
  if (text.empty() || !m_dc) return 0;
  platform::SIZE size;
  if (!platform::GetTextExtentPoint32(m_dc.get(), text.data(), static_cast<int>(text.size()), &size)) return 0;
  return size.cx;
}

int32_t CTqTextMeasure::Fit(std::u16string_view text, int32_t maxExtent, int32_t* pWidth) const {
  int fit = 0;
  platform::SIZE size;
  if (!m_dc || !platform::GetTextExtentExPoint(m_dc.get(), text.data(), static_cast<int>(text.size()), maxExtent,
                                               &fit, nullptr, &size)) {
    if (pWidth) *pWidth = 0;
    return 0;
  }
  if (pWidth) *pWidth = size.cx;
  return fit;
}

int32_t CTqTextMeasure::NearestStop(std::u16string_view text, int32_t x) const {
  // Empty text, or a point at or left of the start, maps to stop 0.
  if (text.empty() || x <= 0 || !m_dc) return 0;
  std::vector<int> dx(text.size());
  platform::SIZE size;
  if (!platform::GetTextExtentExPoint(m_dc.get(), text.data(), static_cast<int>(text.size()), 0, nullptr, dx.data(),
                                      &size))
    return 0;
  int32_t best = 0;
  // Stop 0 competes with distance |x|, and a later stop wins only when strictly nearer, so ties
  // keep the earlier stop. Example: offsets 7 and 14 for "ab" with x = 10 give stop 1 (distance 3
  // against 4).
  int32_t bestDist = std::abs(x);
  for (size_t i = 1; i <= text.size(); ++i) {
    // Stops inside a CR LF or surrogate pair are skipped; the end of the text always counts.
    if (i < text.size() && Splits(text, i)) continue;
    // dx[i - 1] is read as the offset after the first i characters, which is the position of stop
    // i.
    const int32_t d = std::abs(x - dx[i - 1]);
    if (d < bestDist) {
      best = static_cast<int32_t>(i);
      bestDist = d;
    }
  }
  return best;
}

// ---- Backgrounds -------------------------------------------------------------------------

bool TqEraseBeforeCaret(std::u16string& text, int32_t& caret) {
  const int32_t at = TqSnapCaret(text, caret);
  // Returns false without change when the caret is at the start.
  if (at <= 0) return false;
  const int32_t from = TqPrevCaretStop(text, at);
  // Example: "a\r\nb" with caret 3 removes both CR and LF, leaving "ab" with caret 1.
  text.erase(static_cast<size_t>(from), static_cast<size_t>(at - from));
  caret = from;
  return true;
}

bool TqEraseAtCaret(std::u16string& text, int32_t& caret) {
  const int32_t at = TqSnapCaret(text, caret);
  // At or past the end nothing is erased and the caret is left as given.
  if (at >= static_cast<int32_t>(text.size())) return false;
  const int32_t to = TqNextCaretStop(text, at);
  text.erase(static_cast<size_t>(at), static_cast<size_t>(to - at));
  caret = at;
  return true;
}

KeloRect TqEditViewRect(CKeloLayer& layer) {
  const KeloRect client = layer.GetClientRect();
  const KeloRect& dt = layer.GetStyle().GetDrawTextCtrl().GetRect();
  // kKeloLargeRect, the default when drawtext names no rect, means the whole client area; any
  // other drawtext rect is cut to the client area.
  return KeloIsRectLarge(dt) ? client : KeloIntersectRect(dt, client);
}

void CTqEditLook::SetFocused(CKeloLayer& layer, bool bFocused) {
  focused = bFocused;
  const std::u16string& style = bFocused ? focusStyle : normalStyle;
  // An empty style name keeps the current style; the layer is repainted either way.
  if (!style.empty()) layer.SetStyle(style);
  layer.InvalidateRect(nullptr);
}

CKeloGenericBitmap* CTqEditLook::Part(CKeloLoadBitmap* parts, int normal, int focus) const {
  // The focus part is used only when it has a source, so an edit without focus bitmaps draws its
  // normal ones while focused.
  const bool useFocus = focused && parts[focus].GetSource() != KELO_RES_EMPTY;
  return parts[useFocus ? focus : normal].GetBitmap();
}

void TqDrawBitmapAt(CKeloGenericBitmap* pDraw, CKeloGenericBitmap* pBitmap, int32_t x, int32_t y) {
  if (!pDraw || !pBitmap || !pBitmap->IsLoaded()) return;
  const int32_t w = pBitmap->GetWidth(), h = pBitmap->GetHeight();
  // Blending needs both bitmaps in the screen's format and inside the target.
  const KeloRect part = {std::max(x, 0), std::max(y, 0), std::min(x + w, pDraw->GetWidth()),
                         std::min(y + h, pDraw->GetHeight())};
  // Example: x = -5 with a 20-pixel-wide bitmap on a wide target gives part.left 0, source offset
  // 5 and width 15.
  if (part.right <= part.left || part.bottom <= part.top) return;
  pDraw->DrawBmp(part.left, part.top, part.right - part.left, part.bottom - part.top, pBitmap, part.left - x,
                 part.top - y, part.right - part.left, part.bottom - part.top);
}

namespace {

// Stretched over rc when the bitmap can be stretched, else at its natural size.
void DrawAcross(CKeloGenericBitmap* pDraw, CKeloGenericBitmap* pBitmap, const KeloRect& rc) {
  // Bitmaps with per-pixel or constant alpha are drawn at their natural size from rc's top-left
  // corner, because blending cannot stretch.
  if (pBitmap->HasPerPixelAlpha() || pBitmap->GetConstantAlpha() != -1) {
    TqDrawBitmapAt(pDraw, pBitmap, rc.left, rc.top);
    return;
  }
  if (rc.right > rc.left && rc.bottom > rc.top)
    pDraw->DrawBmp(rc.left, rc.top, rc.Width(), rc.Height(), pBitmap, 0, 0, pBitmap->GetWidth(), pBitmap->GetHeight());
}

}  // namespace

void TqDrawThreePart(CKeloGenericBitmap* pDraw, const KeloRect& rc, CKeloGenericBitmap* pFirst,
                     CKeloGenericBitmap* pMiddle, CKeloGenericBitmap* pLast, bool bHorizontal) {
  if (!pDraw) return;
  auto loaded = [](CKeloGenericBitmap* b) { return b && b->IsLoaded() ? b : nullptr; };
  pFirst = loaded(pFirst);
  pMiddle = loaded(pMiddle);
  pLast = loaded(pLast);
  // a and b are the caps' lengths along the axis, 0 for a missing cap.
  const int32_t a = pFirst ? (bHorizontal ? pFirst->GetWidth() : pFirst->GetHeight()) : 0;
  const int32_t b = pLast ? (bHorizontal ? pLast->GetWidth() : pLast->GetHeight()) : 0;
  if (pMiddle) {
    KeloRect mid = rc;
    if (bHorizontal) {
      mid.left += a;
      mid.right -= b;
    } else {
      mid.top += a;
      mid.bottom -= b;
    }
    const bool blends = pMiddle->HasPerPixelAlpha() || pMiddle->GetConstantAlpha() != -1;
    const int32_t step = bHorizontal ? pMiddle->GetWidth() : pMiddle->GetHeight();
    // An empty or inverted middle, for example when the caps are longer than rc, draws no middle.
    if (mid.right <= mid.left || mid.bottom <= mid.top) {
    } else if (!blends) {
      // The stretch maps only the destination pixels on the target.
      pDraw->DrawBmp(mid.left, mid.top, mid.Width(), mid.Height(), pMiddle, 0, 0, pMiddle->GetWidth(),
                     pMiddle->GetHeight());
    } else if (step > 0) {
      // Blending cannot stretch: the middle is laid side by side instead,
      // tiles counted from its start. Only the tiles that meet the target
      // are drawn, so a middle of any length costs what its visible part
      // costs; 64 bits, so that no place near the edge of 32 bits wraps.
      const int64_t begin = bHorizontal ? mid.left : mid.top;
      const int64_t end = bHorizontal ? mid.right : mid.bottom;
      const int64_t visEnd = std::min<int64_t>(end, bHorizontal ? pDraw->GetWidth() : pDraw->GetHeight());
      // Whole tiles left of 0 are skipped while the tiling stays aligned to begin: begin -25 with
      // step 10 gives a first tile at -5, then tiles at 5, 15 and so on.
      const int64_t first = begin + std::max<int64_t>(0, -begin) / step * step;
      // The canvas is limited to mid, so the last tile's overhang past the caps is cut off when
      // the canvas commits.
      CTqClipCanvas canvas(pDraw, mid);
      for (int64_t at = first; at < visEnd; at += step) {
        const auto pos = static_cast<int32_t>(at);
        canvas.DrawBitmap(pMiddle, bHorizontal ? pos : mid.left, bHorizontal ? mid.top : pos);
      }
      canvas.Commit();
    }
  }
  // The caps keep their length along the axis and span the box across it.
  if (pFirst) {
    const KeloRect cap = bHorizontal ? KeloRect{rc.left, rc.top, rc.left + a, rc.bottom}
                                     : KeloRect{rc.left, rc.top, rc.right, rc.top + a};
    // Caps are drawn after the middle, so they cover it where they overlap; when rc is shorter
    // than both caps, the last cap lies on top.
    DrawAcross(pDraw, pFirst, cap);
  }
  if (pLast) {
    const KeloRect cap = bHorizontal ? KeloRect{rc.right - b, rc.top, rc.right, rc.bottom}
                                     : KeloRect{rc.left, rc.bottom - b, rc.right, rc.bottom};
    DrawAcross(pDraw, pLast, cap);
  }
}

// ---- Clipping canvas -------------------------------------------------------------------------

CTqClipCanvas::CTqClipCanvas(CKeloGenericBitmap* pTarget, const KeloRect& region) : m_pTarget(pTarget) {
  // With no loaded target, or a region outside it, m_pBitmap stays null, and every drawing call
  // and Commit does nothing.
  if (!pTarget || !pTarget->IsLoaded()) return;
  m_rc = {std::max(region.left, 0), std::max(region.top, 0), std::min(region.right, pTarget->GetWidth()),
          std::min(region.bottom, pTarget->GetHeight())};
  if (m_rc.right <= m_rc.left || m_rc.bottom <= m_rc.top) return;
  m_pBitmap = KeloCreateBitmapObject(pTarget->GetBitsPixel());
  if (!m_pBitmap || !m_pBitmap->CreateDIB(m_rc.Width(), m_rc.Height())) {
    m_pBitmap.reset();
    return;
  }
  // Starting from the target's pixels lets blended drawing mix with what is already there;
  // destroying the canvas without Commit discards the work.
  m_pBitmap->BitBlt(0, 0, m_rc.Width(), m_rc.Height(), pTarget, m_rc.left, m_rc.top);
}

CTqClipCanvas::~CTqClipCanvas() = default;

void CTqClipCanvas::DrawLine(std::u16string_view text, int32_t x, int32_t y, CKeloFont* pFont,
                             platform::COLORREF colour) {
  if (!m_pBitmap || text.empty() || !m_pBitmap->Lock()) return;
  CKeloFont* font = pFont && pFont->IsValid() ? pFont : KeloGetDefaultFont();
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  if (!dc) return;
  platform::ScopedSelect select(dc.get(), m_pBitmap->GetHBitmap());
  if (!select.ok()) return;
  platform::HFONT old = platform::SelectObject(dc.get(), font->GetHFont());
  platform::SetBkMode(dc.get(), platform::TRANSPARENT);
  platform::SetTextColor(dc.get(), colour);
  // Coordinates arrive in target space and are shifted into the canvas.
  platform::TextOut(dc.get(), x - m_rc.left, y - m_rc.top, text.data(), static_cast<int>(text.size()));
  platform::SelectObject(dc.get(), old);
}

void CTqClipCanvas::DrawBitmap(CKeloGenericBitmap* pBitmap, int32_t x, int32_t y) {
  // TqDrawBitmapAt clips the bitmap to the canvas, in canvas coordinates.
  if (m_pBitmap) TqDrawBitmapAt(m_pBitmap.get(), pBitmap, x - m_rc.left, y - m_rc.top);
}

void CTqClipCanvas::Commit() {
  if (m_pBitmap) m_pTarget->BitBlt(m_rc.left, m_rc.top, m_rc.Width(), m_rc.Height(), m_pBitmap.get(), 0, 0);
}

void CTqClipCanvas::Fill(const KeloRect& rc, platform::COLORREF colour) {
  if (m_pBitmap) m_pBitmap->FillColor(rc.left - m_rc.left, rc.top - m_rc.top, rc.Width(), rc.Height(), colour);
}

void TqDrawCaret(CTqClipCanvas& canvas, bool bHasBitmapId, CKeloGenericBitmap* pBitmap, int32_t x, int32_t y,
                 int32_t height, platform::COLORREF colour) {
  // With a bitmap ID the bitmap is drawn and the bar is not used as a fallback, even when pBitmap
  // is null or unloaded; then nothing is drawn.
  if (bHasBitmapId) {
    canvas.DrawBitmap(pBitmap, x, y);
    return;
  }
  // Without a bitmap ID the caret is a bar 2 pixels wide and height pixels tall.
  canvas.Fill({x, y, x + 2, y + height}, colour);
}
