#pragma once
// What every widget shares: where it sends its notifications, the clock it
// measures gestures with, the launcher's touch-key test mode that buttons read,
// and the cell grid of the lists. A widget knows it survived a callback, and
// keeps its parts, through CKeloLayerWatch (KeloLayer.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KeloLayer.h"
#include "KeloXmlDoc.h"

// The layer a widget notifies: its parent, or the widget itself when its parent
// is the controller's root layer (or it has none).
CKeloLayer* KeloGetNotifyTarget(CKeloLayer* pLayer);

// Tick count the widgets time presses, double taps and drags with. It is the
// device's tick count unless a test installs its own clock (null restores it).
uint32_t KeloWidgetTicks();
using KeloTickSource = uint32_t (*)();
void KeloSetWidgetTickSource(KeloTickSource source);

// The launcher's touch-key test mode: 1 while the GPS monitor is open, 2 while
// the information screen is, else 0. Any thread may set it; buttons read it on
// every press.
void KeloSetTouchKeyMode(uint8_t mode);
uint8_t KeloGetTouchKeyMode();
// Touch-key code (1..3) of a press at window position (x, y), 0 for none. The
// zones lie below the 480 x 272 picture: only a taller touch panel reaches them.
uint32_t KeloTouchKeyCodeAt(int32_t x, int32_t y);

// Style names that widgets keep are at most this long; longer texts are cut.
inline constexpr size_t kKeloStyleNameMax = 63;
std::u16string KeloStyleNameFrom(const char16_t* value);
// Applies a style when a name is set; an empty name changes nothing.
void KeloApplyStyleName(CKeloLayer* pLayer, const std::u16string& name);

// Places a layer that its container lays out (a list's cell) and pins the
// place in its common style, so that the looks it takes later cannot move it.
void KeloPinLayerPosition(CKeloLayer* pLayer, const KeloRect& rc, KeloPosWay way);

// Limits of what screen files and callers may ask of the lists, so that no
// place of a cell or of the content can leave 32-bit coordinates: grids of up
// to 256 rows and columns, cells of up to 16384 pixels, up to 2^24 items and
// content of up to 2^29 pixels (a content placed anywhere in view then stays
// within the window coordinates of KeloLayer.h).
inline constexpr int32_t kKeloMaxGrid = 256;
inline constexpr int32_t kKeloMaxCellSize = 16384;
inline constexpr int32_t kKeloMaxItems = 1 << 24;
inline constexpr int64_t kKeloMaxContent = int64_t{1} << 29;
// Rectangles from screen files are kept within the engine's large rectangle.
KeloRect KeloClampRect(const KeloRect& rc);

// Right and bottom edges are outside, as everywhere in the engine.
inline bool KeloPtInRect(const KeloRect& rc, int32_t x, int32_t y) {
  return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

// A decimal attribute value, or fallback when absent, empty or not a number.
int32_t KeloIntAttr(const char16_t* value, int32_t fallback);

// The grid of a list's cells: "row" rows of "col" cells of "width" x "height"
// pixels, within the limits above.
struct KeloCellGrid {
  int32_t row = 0;
  int32_t col = 0;
  int32_t width = 0;
  int32_t height = 0;

  // Reads "row", "col", "width" and "height"; an absent or bad value keeps the old one.
  void Read(const CKeloXmlElem* pElem);
  void Set(int32_t nRow, int32_t nCol, int32_t nWidth, int32_t nHeight);
  int32_t CellCount() const { return row * col; }
  // The place of item index, relative to the list's content: column
  // index % col, row index / col. Callers keep index / col rows within the
  // content limit (the lists clamp their item count so).
  KeloRect PlaceOf(int32_t index) const;
};

// The child named "item<i + 1>" that is cell i of a list, or null.
CKeloLayer* KeloCellChild(CKeloLayer* pList, int32_t i);

// The cells a list laid out, each kept within the list: when one of them is
// removed from the list or deleted, the set is stale and the list collects its
// cells afresh. Only a list's own code changes it.
template <class T>
class CKeloCellSet {
 public:
  CKeloCellSet() = default;
  CKeloCellSet(const CKeloCellSet&) = delete;
  CKeloCellSet& operator=(const CKeloCellSet&) = delete;

  // Collected and every cell still there.
  bool IsCurrent() const { return m_bCollected && !m_bStale; }
  // Empties the set; it is collected again when the list next needs it.
  void Forget() {
    m_cells.clear();
    m_watches.clear();
    m_bCollected = false;
    m_bStale = false;
  }
  void Add(T* pCell, const CKeloLayer* pList) {
    m_cells.push_back(pCell);
    m_watches.emplace_back(pCell, pList);
    m_watches.back().SetClearHook([](void* self) { static_cast<CKeloCellSet*>(self)->m_bStale = true; }, this);
  }
  void MarkCollected() { m_bCollected = true; }
  // Valid while IsCurrent().
  const std::vector<T*>& Cells() const { return m_cells; }

 private:
  std::vector<T*> m_cells;
  std::vector<CKeloLayerWatch> m_watches;
  bool m_bCollected = false;
  bool m_bStale = false;
};
