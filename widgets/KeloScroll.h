#pragma once
// The scroll bar and its parts. A CKeloScroll is a container with two children
// named "page" (the track, CKeloScrPage) and "thumb" (CKeloScrThumb), and
// optionally arrow buttons (CKeloScrBtn, named "up", "down", "left", "right").
// The parts report to the bar's notification target with the bar as argument
// (OnVScrollLineUp(bar) ...); the receiver reads the new position with
// GetThumbPos and applies it with SetScrollInfo.
//
// Screen-file attributes:
//   CKeloScroll    "scroll-type" ("H" or "V"), "auto-hide" ("true": hidden while
//                  everything fits)
//   CKeloScrPage   "click" ("pos": a tap places the thumb; else it pages),
//                  "readonly"
//   CKeloScrThumb  "style", "drag.style", "readonly"
//   CKeloScrBtn    "step" ("line" or "page"), "style", "down.style"
#include <cstdint>
#include <string>

#include "KeloLayer.h"

// The device's SCROLLINFO layout.
struct KeloScrollInfo {
  uint32_t cbSize = 28;
  uint32_t fMask = 0;
  int32_t nMin = 0;
  int32_t nMax = 0;
  uint32_t nPage = 100;
  int32_t nPos = 0;
  int32_t nTrackPos = 0;
};

enum KeloScrollType : int32_t {
  KELO_SCROLL_H = 1,
  KELO_SCROLL_V = 2,
  KELO_SCROLL_NONE = 3,
};

class CKeloScrPage;
class CKeloScrThumb;

class CKeloScroll : public CKeloLayer {
 public:
  static constexpr int32_t kMinThumbLength = 20;

  CKeloScroll();

  // Reads the attributes, then makes the bar a container.
  bool SetProperties(const CKeloXmlElem* pElem) override;

  // Applies new scroll information: the thumb length follows nPage (or keeps
  // the minimum length when that would be shorter), nPos is clamped into the
  // range, and with bRedraw the thumb is placed. Without "page" and "thumb"
  // children nothing can be placed.
  void SetScrollInfo(const KeloScrollInfo& info, bool bRedraw);
  const KeloScrollInfo& GetScrollInfo() const { return m_info; }
  // The position the thumb's place stands for; -1 for a bar of neither type.
  int32_t GetThumbPos();

  KeloScrollType GetScrollType() const { return m_nScrollType; }
  void SetScrollType(KeloScrollType type) { m_nScrollType = type; }
  bool IsAutoHide() const { return m_bAutoHide != 0; }
  // 1 while the thumb length follows nPage, 0 while it keeps its own length.
  bool IsProportional() const { return m_bProportional != 0; }

  CKeloScrPage* GetPage();
  CKeloScrThumb* GetThumb();

  // Sends the tracking notification for a thumb now at coord (its left or
  // top edge), at most once per 100 ms and only when the edge moved.
  void NotifyTrack(int32_t coord);
  // Sends the thumb-position notification.
  void NotifyThumbPos();

 private:
  void PlaceThumb();
  int32_t TrackLength();

  uint32_t m_bProportional = 1;
  uint32_t m_bAutoHide = 0;
  KeloScrollType m_nScrollType = KELO_SCROLL_NONE;
  KeloScrollInfo m_info;
  KeloScrollInfo m_last;
  int32_t m_nLastTrackCoord = static_cast<int32_t>(0x80000001);
  uint32_t m_nLastTrackTick = 0;
  int32_t m_nMinThumbLen = kMinThumbLength;
  CKeloLayerWatch m_page;   // the child "page"
  CKeloLayerWatch m_thumb;  // the child "thumb"
};

// The track. A tap outside the thumb pages towards the tap, or with "click"
// "pos" places the thumb there.
class CKeloScrPage : public CKeloLayer {
 public:
  enum ClickMode : int32_t { KELO_PAGE_STEP = 1, KELO_PAGE_JUMP = 2 };

  CKeloScrPage();
  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;

  KeloScrollType GetDirection();
  ClickMode GetClickMode() const { return m_nClickMode; }
  bool IsReadOnly() const { return m_bReadOnly; }

 private:
  CKeloScroll* ParentScroll();

  KeloScrollType m_nDirection = KELO_SCROLL_NONE;
  ClickMode m_nClickMode = KELO_PAGE_STEP;
  bool m_bReadOnly = false;
};

// The draggable thumb. Its middle background item "var" is stretched between
// "fix_1" and "fix_2" so that a thumb of any length keeps its end caps.
class CKeloScrThumb : public CKeloLayer {
 public:
  static constexpr int32_t kUnboundedMin = static_cast<int32_t>(0x80000001);
  static constexpr int32_t kUnboundedMax = 0x7FFFFFFF;

  CKeloScrThumb();
  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnCancelMode() override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
  void OnDrawBgImgs(CKeloGenericBitmap* pDrawBitmap, bool bToLayerBitmap) override;

  // Drag bounds of the thumb's left (x) and top (y) edge, window coordinates.
  void SetBoundsX(int32_t minX, int32_t maxX);
  void SetBoundsY(int32_t minY, int32_t maxY);
  int32_t GetMinX() const { return m_nMinX; }
  int32_t GetMaxX() const { return m_nMaxX; }
  int32_t GetMinY() const { return m_nMinY; }
  int32_t GetMaxY() const { return m_nMaxY; }
  bool IsDragging() const { return m_bDragging; }
  bool IsReadOnly() const { return m_bReadOnly; }

 private:
  CKeloScroll* ParentScroll();
  // Follows the pointer by its movement since the last point, within the bounds.
  void MoveTo(int32_t x, int32_t y);
  // Ends a drag: back to the normal style, keeping the window rectangle.
  void EndDrag();
  void InvalidateTrack();

  bool m_bMoveH = true;
  bool m_bMoveV = true;
  int32_t m_nMinX = kUnboundedMin;
  int32_t m_nMaxX = kUnboundedMax;
  int32_t m_nMinY = kUnboundedMin;
  int32_t m_nMaxY = kUnboundedMax;
  KeloScrollType m_nDirection = KELO_SCROLL_NONE;
  std::u16string m_strDragStyle;
  std::u16string m_strNormalStyle;
  int32_t m_nLastX = -65535;
  int32_t m_nLastY = -65535;
  bool m_bDragging = false;
  bool m_bReadOnly = false;
};

// An arrow button: one step at once, another after 500 ms, then one every
// 60 ms while it is held.
class CKeloScrBtn : public CKeloLayer {
 public:
  enum StepKind : int32_t { KELO_STEP_LINE = 1, KELO_STEP_PAGE = 2 };
  enum Direction : int32_t { KELO_DIR_UP = 1, KELO_DIR_DOWN = 2, KELO_DIR_LEFT = 3, KELO_DIR_RIGHT = 4, KELO_DIR_NONE = 5 };
  static constexpr uint32_t kRepeatTimer = 1;
  static constexpr uint32_t kFirstDelay = 500;
  static constexpr uint32_t kRepeatDelay = 60;

  CKeloScrBtn();
  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnTimer(uint32_t nID) override;
  void OnCancelMode() override;
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;

  StepKind GetStepKind() const { return m_nStep; }
  Direction GetDirection() const { return m_nDirection; }
  bool IsPressed() const { return m_bPressed; }
  bool IsRepeating() const { return m_bRepeating; }

 private:
  CKeloScroll* ParentScroll();
  void SendStep();
  void Release();

  StepKind m_nStep = KELO_STEP_LINE;
  Direction m_nDirection = KELO_DIR_NONE;
  std::u16string m_strNormalStyle;
  std::u16string m_strDownStyle;
  bool m_bPressed = false;
  bool m_bFirstRepeat = false;
  bool m_bRepeating = false;
};

// Stretches the background item "var" of a layer's style between "fix_1" and
// "fix_2" (horizontally or vertically), when all three exist and both caps
// have bitmaps. Call before the items are drawn.
void KeloStretchThreePart(CKeloLayer* pLayer, bool bHorizontal);
