#pragma once
// A region as a list of non-overlapping rectangles, enough for the painting
// passes: start from a rectangle, subtract opaque ones, ask what is left.
#include <vector>

#include "KeloTypes.h"

class CTqRectList {
 public:
  CTqRectList() = default;
  explicit CTqRectList(const KeloRect& rc) { Reset(rc); }

  void Reset(const KeloRect& rc) {
    m_rects.clear();
    if (!Empty(rc)) m_rects.push_back(rc);
  }
  bool IsEmpty() const { return m_rects.empty(); }
  const std::vector<KeloRect>& Rects() const { return m_rects; }

  // True when some part of rc is still in the region.
  bool Intersects(const KeloRect& rc) const {
    for (const KeloRect& r : m_rects)
      if (Overlap(r, rc)) return true;
    return false;
  }

  void Subtract(const KeloRect& cut) {
    if (Empty(cut)) return;
    m_scratch.clear();
    for (const KeloRect& r : m_rects) {
      if (!Overlap(r, cut)) {
        m_scratch.push_back(r);
        continue;
      }
      // Bands above and below the cut, then the pieces left and right of it.
      if (r.top < cut.top) m_scratch.push_back({r.left, r.top, r.right, cut.top});
      if (cut.bottom < r.bottom) m_scratch.push_back({r.left, cut.bottom, r.right, r.bottom});
      const int32_t top = r.top > cut.top ? r.top : cut.top;
      const int32_t bottom = r.bottom < cut.bottom ? r.bottom : cut.bottom;
      if (r.left < cut.left) m_scratch.push_back({r.left, top, cut.left, bottom});
      if (cut.right < r.right) m_scratch.push_back({cut.right, top, r.right, bottom});
    }
    m_rects.swap(m_scratch);
  }

 private:
  static bool Empty(const KeloRect& r) { return r.right <= r.left || r.bottom <= r.top; }
  static bool Overlap(const KeloRect& a, const KeloRect& b) {
    return (a.left > b.left ? a.left : b.left) < (a.right < b.right ? a.right : b.right) &&
           (a.top > b.top ? a.top : b.top) < (a.bottom < b.bottom ? a.bottom : b.bottom);
  }

  std::vector<KeloRect> m_rects;
  std::vector<KeloRect> m_scratch;
};
