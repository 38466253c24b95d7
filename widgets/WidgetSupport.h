#pragma once
// What every widget shares: where it sends its notifications, how it knows it
// survived a callback, the clock it measures gestures with, and the launcher's
// touch-key test mode that buttons read.
#include <cstdint>
#include <string>
#include <string_view>

#include "KeloLayer.h"
#include "KeloXmlDoc.h"

// The layer a widget notifies: its parent, or the widget itself when its parent
// is the controller's root layer (or it has none).
CKeloLayer* KeloGetNotifyTarget(CKeloLayer* pLayer);

// Remembers a layer by its controller and ID. Handlers of notifications may
// open modal screens that delete layers, so a widget checks IsAlive() before
// touching itself again after a call out.
class CKeloLayerWatch {
 public:
  explicit CKeloLayerWatch(const CKeloLayer* pLayer);
  bool IsAlive() const;

 private:
  const CKeloLayer* m_pLayer;
  CKeloLayerCtrl* m_pCtrl;
  uint16_t m_nID;
};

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
// content of up to 2^30 pixels.
inline constexpr int32_t kKeloMaxGrid = 256;
inline constexpr int32_t kKeloMaxCellSize = 16384;
inline constexpr int32_t kKeloMaxItems = 1 << 24;
inline constexpr int64_t kKeloMaxContent = int64_t{1} << 30;
// Rectangles from screen files are kept within the engine's large rectangle.
KeloRect KeloClampRect(const KeloRect& rc);

// Right and bottom edges are outside, as everywhere in the engine.
inline bool KeloPtInRect(const KeloRect& rc, int32_t x, int32_t y) {
  return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

// A decimal attribute value, or fallback when absent, empty or not a number.
int32_t KeloIntAttr(const char16_t* value, int32_t fallback);
