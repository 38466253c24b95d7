#pragma once
// Window animations: transitions between the old picture of a window (from)
// and the new one (to), computed frame by frame into a working bitmap (mixed)
// that the host window shows after each frame.
//
// An animation is created by class name from the "type" attribute of a style
// file element and set up with Init(element). Attributes (names without regard
// to case):
//   frame-count   frames per transition, decimal, at least 1 (default 12)
//   rect          the animated part of the window, "x y w h" (default: all)
//   frame-length  milliseconds each frame stays on screen, at least 1
//                 (default 33 for every class: about 30 frames a second)
//   direction     up, down, left, right, lr-mid, mid-lr, ud-mid, mid-ud
//                 (no regard to case; each class accepts its own subset;
//                 default left)
//   path          base path of the per-frame files (random and cube), resolved
//                 against the screen-file directory; frame k reads
//                 "<path>_%02d" of k
//   color         cube only: "0xRRGGBB" or a colour resource ID (default black)
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KeloLoadRes.h"
#include "KeloObject.h"
#include "KeloTypes.h"

class CKeloGenericBitmap;
class CKeloXmlElem;

enum KeloAniDirection : uint32_t {
  KELO_ANI_UP = 1,
  KELO_ANI_DOWN = 2,
  KELO_ANI_LEFT = 3,
  KELO_ANI_RIGHT = 4,
  KELO_ANI_LR_MID = 5,  // from both outer edges toward the middle
  KELO_ANI_MID_LR = 6,  // from the middle toward both outer edges
  KELO_ANI_UD_MID = 7,
  KELO_ANI_MID_UD = 8,
};

// The direction code of a direction text (no regard to case), or 0.
uint32_t KeloAniDirectionFromText(const char16_t* pText);

// Distance covered after frame nFrame (0-based) of nFrameCount by a move over
// nTotal pixels that accelerates evenly to the middle and then decelerates
// evenly. The last frame gives nTotal; the result is never above nTotal and 0
// when it would be below 1 (or when nFrameCount or nTotal is below 1).
int32_t CalcAnidisplacement(int32_t nFrame, int32_t nFrameCount, int32_t nTotal);

class CKeloWndAnimate : public CKeloObject {
 public:
  static constexpr int32_t kDefaultFrameCount = 12;
  static constexpr uint32_t kDefaultFrameLength = 33;

  CKeloWndAnimate();
  ~CKeloWndAnimate() override;

  // Reads frame-count and rect. FALSE, with a log line, on an invalid value.
  virtual bool Init(const CKeloXmlElem* pElem);
  // Set-up used by GetRandomAnimate: default parameters, a random direction
  // for the classes that move.
  virtual void InitDefault();
  // Computes frame nCurFrame (0 .. frame count - 1) into pMixed and gives the
  // frame's length in *pnFrameLength. FALSE, with a log line, on failure.
  virtual bool Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                    int32_t nCurFrame, uint32_t* pnFrameLength) = 0;
  // nMs must be above 0 (checked).
  virtual void SetFrameLength(uint32_t nMs);
  // Called by the host after the last frame; drops per-transition data.
  virtual void End() {}

  // All three loaded, mixed/from/to of one size, the rectangle meeting the
  // bitmap, at least one frame.
  bool CheckParameter(const CKeloGenericBitmap* pMixed, const CKeloGenericBitmap* pFrom,
                      const CKeloGenericBitmap* pTo) const;
  // Before each transition.
  bool ReStart(const CKeloGenericBitmap* pMixed, const CKeloGenericBitmap* pFrom,
               const CKeloGenericBitmap* pTo);

  uint32_t GetFrameLength() const { return m_nFrameLength; }
  int32_t GetFrameCount() const { return m_nFrameCount; }
  void SetFrameCount(int32_t n);  // n >= 1 (checked)
  const KeloRect& GetAnimateRect() const { return m_rcAnimate; }
  void SetAnimateRect(const KeloRect& rc) { m_rcAnimate = rc; }
  const std::u16string& GetName() const { return m_strName; }
  void SetName(std::u16string_view name) { m_strName.assign(name); }
  bool IsEnable() const { return m_bEnable; }
  void Enable(bool bEnable) { m_bEnable = bEnable; }

 protected:
  // Class-specific part of Init shared by the subclasses: frame-length and,
  // when bDirection, direction (checked against IsDirectionValid).
  bool InitCommon(const CKeloXmlElem* pElem, const char16_t* pClass, bool bDirection);
  virtual bool IsDirectionValid(uint32_t /*nDirection*/) const { return false; }
  // The start of Play: nCurFrame inside the frame count (checked), the bitmaps
  // (CheckParameter) and the rectangle to play in. Failures are logged under
  // pPlay, the "Class::Play" name.
  bool BeginPlay(const char* pPlay, const CKeloGenericBitmap* pMixed, const CKeloGenericBitmap* pFrom,
                 const CKeloGenericBitmap* pTo, int32_t nCurFrame, KeloRect& rc) const;
  // The animation rectangle clipped to the bitmap; false when empty.
  bool GetPlayRect(const CKeloGenericBitmap* pBitmap, KeloRect& rc) const;

  uint32_t m_nFrameLength = kDefaultFrameLength;
  uint32_t m_nDirection = KELO_ANI_LEFT;

 private:
  std::u16string m_strName;
  KeloRect m_rcAnimate = kKeloLargeRect;
  int32_t m_nFrameCount = kDefaultFrameCount;
  bool m_bEnable = true;
};

// Shared Play of the moving animations: the checks, the last frame and the
// displacement; MoveFrame draws one frame of the class's motion.
class CKeloMoveAni : public CKeloWndAnimate {
 public:
  bool Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo, int32_t nCurFrame,
            uint32_t* pnFrameLength) override;
  uint32_t GetDirection() const { return m_nDirection; }
  // Any code; Play rejects the ones the class does not know.
  void SetDirection(uint32_t nDirection) { m_nDirection = nDirection; }
  void InitDefault() override;

 protected:
  virtual const char16_t* PlayClassName() const = 0;
  // The codes GetRandomAnimate picks from.
  virtual const std::vector<uint32_t>& Directions() const = 0;
  bool IsDirectionValid(uint32_t nDirection) const override;
  virtual void MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                         const KeloRect& rc, int32_t nCurFrame) = 0;
};

// The old picture is pushed out while the new one follows attached to it.
class CKeloSliderAni : public CKeloMoveAni {
 public:
  CKeloSliderAni();
  bool Init(const CKeloXmlElem* pElem) override;

 protected:
  const char16_t* PlayClassName() const override { return u"CKeloSliderAni"; }
  const std::vector<uint32_t>& Directions() const override;
  void MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                 const KeloRect& rc, int32_t nCurFrame) override;
};

// Both pictures stay in place; the new one is uncovered from an edge (or two).
class CKeloBarnAni : public CKeloMoveAni {
 public:
  CKeloBarnAni();
  bool Init(const CKeloXmlElem* pElem) override;

 protected:
  const char16_t* PlayClassName() const override { return u"CKeloBarnAni"; }
  const std::vector<uint32_t>& Directions() const override;
  void MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                 const KeloRect& rc, int32_t nCurFrame) override;
};

// The new picture slides in over the old one, which stays in place.
class CKeloComeAni : public CKeloMoveAni {
 public:
  CKeloComeAni();
  bool Init(const CKeloXmlElem* pElem) override;

 protected:
  const char16_t* PlayClassName() const override { return u"CKeloComeAni"; }
  const std::vector<uint32_t>& Directions() const override;
  void MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                 const KeloRect& rc, int32_t nCurFrame) override;
};

// The old picture slides out and uncovers the new one lying underneath.
class CKeloGoAni : public CKeloMoveAni {
 public:
  CKeloGoAni();
  bool Init(const CKeloXmlElem* pElem) override;

 protected:
  const char16_t* PlayClassName() const override { return u"CKeloGoAni"; }
  const std::vector<uint32_t>& Directions() const override;
  void MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                 const KeloRect& rc, int32_t nCurFrame) override;
};

// Cross-fade: the new picture blended over the old with a rising constant alpha.
class CKeloBlendAni : public CKeloWndAnimate {
 public:
  CKeloBlendAni();
  bool Init(const CKeloXmlElem* pElem) override;
  bool Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo, int32_t nCurFrame,
            uint32_t* pnFrameLength) override;
};

// Per-frame mask files: pixels whose mask byte is set take the new picture, the
// others keep what earlier frames left in the mixed bitmap. Always 12 frames.
// A mask has one byte per pixel laid out like a bitmap's alpha plane: rows
// bottom-up, of the width rounded up to even for 16-bit bitmaps.
class CKeloRandomAni : public CKeloWndAnimate {
 public:
  static constexpr int32_t kFrameCount = 12;
  CKeloRandomAni();
  bool Init(const CKeloXmlElem* pElem) override;
  bool Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo, int32_t nCurFrame,
            uint32_t* pnFrameLength) override;
  // Resolved base path of the mask files.
  const std::u16string& GetPath() const { return m_strPath; }
  void SetPath(std::u16string_view path) { m_strPath.assign(path); }

 private:
  std::u16string m_strPath;
};

// A turning cube: the old picture on the face turning away, the new one on the
// face turning in, both stretched along the direction and foreshortened toward
// their far edges (up to a quarter of their height). The colour fills what the
// faces leave uncovered; the per-frame file (laid out like the random masks) is
// a shading plane: byte v mixes the colour into the face pixel with alpha v.
// Always 12 frames; directions up, down, left and right.
class CKeloCubeAni : public CKeloMoveAni {
 public:
  static constexpr int32_t kFrameCount = 12;
  CKeloCubeAni();
  bool Init(const CKeloXmlElem* pElem) override;
  bool Play(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo, int32_t nCurFrame,
            uint32_t* pnFrameLength) override;
  const std::u16string& GetPath() const { return m_strPath; }
  void SetPath(std::u16string_view path) { m_strPath.assign(path); }
  COLORREF GetColor();
  void SetColor(COLORREF color) { m_color.SetColorFromRGB(color); }

 protected:
  const char16_t* PlayClassName() const override { return u"CKeloCubeAni"; }
  const std::vector<uint32_t>& Directions() const override;
  void MoveFrame(CKeloGenericBitmap* pMixed, CKeloGenericBitmap* pFrom, CKeloGenericBitmap* pTo,
                 const KeloRect& rc, int32_t nCurFrame) override;

 private:
  std::u16string m_strPath;
  CKeloLoadColor m_color;
  std::vector<uint8_t> m_shade;  // the current frame's file
};

// A new animation of a class picked at random (the generator is seeded once
// from the tick count), set up with InitDefault. The caller owns it. Only the
// classes that need no files take part: slider, barn, come, go and blend.
std::unique_ptr<CKeloWndAnimate> GetRandomAnimate();
