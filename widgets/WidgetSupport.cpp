/*
 * Implements the helpers that all widgets share: the rule for choosing a notification target, a
 * replaceable tick clock and the touch-key mode (both held in atomics), parsing of style names and
 * integers, rectangle clamping, and the list cell grid. A list reads its grid with
 * KeloCellGrid::Read or Set. It then finds cell i with KeloCellChild and places it at PlaceOf(i).
 */
#include "WidgetSupport.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "KeloLayerCtrl.h"
#include "platform/os/clock.h"
#include "inner/TqFormat.h"
#include "platform/os/text.h"

CKeloLayer* KeloGetNotifyTarget(CKeloLayer* pLayer) {
  if (!pLayer) return nullptr;
  CKeloLayer* parent = pLayer->GetParent();
  CKeloLayerCtrl* ctrl = pLayer->GetLayerCtrl();
  // A layer with no parent, or one that sits directly under the controller's root, is its own
  // target. Callers such as the lists and the swipe layer check target != this before they
  // forward, so such a notification stops there.
  if (!parent || (ctrl && parent == ctrl->RootLayer())) return pLayer;
  return parent;
}

namespace {

std::atomic<KeloTickSource> g_tickSource{nullptr};
std::atomic<uint8_t> g_touchKeyMode{0};

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

uint32_t KeloWidgetTicks() {
  const KeloTickSource source = g_tickSource.load(std::memory_order_relaxed);
  // The source is read on every call, so a test clock that is installed or removed takes effect at
  // the next measurement. A null source falls back to platform::GetTickCount.
  return source ? source() : platform::GetTickCount();
}

void KeloSetWidgetTickSource(KeloTickSource source) { g_tickSource.store(source, std::memory_order_relaxed); }

void KeloSetTouchKeyMode(uint8_t mode) { g_touchKeyMode.store(mode); }
uint8_t KeloGetTouchKeyMode() { return g_touchKeyMode.load(); }

uint32_t KeloTouchKeyCodeAt(int32_t x, int32_t y) {
  // The zones are tested in order, and the first match wins. Both edges are inclusive. For
  // example, (290, 440) gives 1, while (500, 440) lies between zones 1 and 2 and gives 0.
  if (InRange(y, 431, 469) && InRange(x, 286, 494)) return 1;
  if (InRange(y, 431, 469) && InRange(x, 513, 721)) return 2;
  if (InRange(y, 421, 469) && InRange(x, 51, 277)) return 3;
  return 0;
}

std::u16string KeloStyleNameFrom(const char16_t* value) {
  if (!value) return {};
  std::u16string_view v(value);
  return std::u16string(v.substr(0, kKeloStyleNameMax));
}

void KeloApplyStyleName(CKeloLayer* pLayer, const std::u16string& name) {
  if (pLayer && !name.empty()) pLayer->SetStyle(name);
}

void KeloPinLayerPosition(CKeloLayer* pLayer, const KeloRect& rc, KeloPosWay way) {
  CKeloStyle& common = pLayer->GetCommonStyle();
  common.SetPosition(rc, way);
  common.SetSpecified(KELO_STYLE_POSITION, true);
  pLayer->SetLayerPosition(rc, way, true);
}

KeloRect KeloClampRect(const KeloRect& rc) {
  auto clamp = [](int32_t v) { return std::clamp(v, kKeloLargeRect.left, kKeloLargeRect.right); };
  return {clamp(rc.left), clamp(rc.top), clamp(rc.right), clamp(rc.bottom)};
}

int32_t KeloIntAttr(const char16_t* value, int32_t fallback) {
  if (!value || !*value) return fallback;
  const std::string text = platform::Utf16ToUtf8(value);
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || ptr == begin) return fallback;
  return v;
}

void KeloCellGrid::Read(const CKeloXmlElem* pElem) {
  Set(KeloIntAttr(pElem->GetAttrValue(u"row"), row), KeloIntAttr(pElem->GetAttrValue(u"col"), col),
      KeloIntAttr(pElem->GetAttrValue(u"width"), width), KeloIntAttr(pElem->GetAttrValue(u"height"), height));
}

void KeloCellGrid::Set(int32_t nRow, int32_t nCol, int32_t nWidth, int32_t nHeight) {
  // Negative values become 0. With the limits, row x col is at most 65536 cells and every PlaceOf
  // coordinate stays bounded.
  row = std::clamp(nRow, 0, kKeloMaxGrid);
  col = std::clamp(nCol, 0, kKeloMaxGrid);
  width = std::clamp(nWidth, 0, kKeloMaxCellSize);
  height = std::clamp(nHeight, 0, kKeloMaxCellSize);
}

KeloRect KeloCellGrid::PlaceOf(int32_t index) const {
  // A col of 0 counts as one column, which avoids a division by zero. For example, col 3, width
  // 100, height 40 and index 7 give column 1 and row 2, so the place is {100, 80, 200, 120}.
  const int32_t c = std::max(1, col);
  const int32_t x = index % c * width;
  const int32_t y = index / c * height;
  return {x, y, x + width, y + height};
}

CKeloLayer* KeloCellChild(CKeloLayer* pList, int32_t i) {
  char16_t name[24];
  // Names count from 1, so cell 0 is "item1". The 24-character buffer holds "item" plus the digits
  // of any int32.
  TqFormat(name, 24, u"item%d", i + 1);
  return pList->GetChildByName(name);
}
