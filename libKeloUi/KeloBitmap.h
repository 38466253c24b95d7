#pragma once
// The engine's bitmaps: off-screen DIB sections that both the platform's
// blits and the engine's own pixel loops work on.
//
// CKeloGenericBitmap is the common interface; CKelo565Bitmap (the screen
// format, with a 0..63 alpha plane), CKelo24Bitmap and CKelo32Bitmap are the
// depths. Copies share their pixels until one of them changes (MakeACopy).
// Every failure is logged with the class and operation and reported as false
// or null; operations on an empty bitmap fail.
//
// Rectangles are x, y, width, height in image coordinates (top row first).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KeloObject.h"
#include "platform/draw/gdi.h"

class CTqBmp;

inline constexpr platform::COLORREF KELO_INVALID_TRANS_COLOR = 0xFFFFFFFF;

// Blend function of AlphaBlend: with AlphaFormat AC_SRC_ALPHA the source's
// per-pixel alpha is used, otherwise SourceConstantAlpha (0..255).
inline constexpr uint8_t AC_SRC_OVER = 0x00;
inline constexpr uint8_t AC_SRC_ALPHA = 0x01;
struct BLENDFUNCTION {
  uint8_t BlendOp = AC_SRC_OVER;
  uint8_t BlendFlags = 0;
  uint8_t SourceConstantAlpha = 255;
  uint8_t AlphaFormat = 0;
};

// Rotation angles: clockwise quarter turns.
enum KeloRotateAngle : int { KELO_ROTATE_90 = 1, KELO_ROTATE_180 = 2, KELO_ROTATE_270 = 3 };

class CKeloGenericBitmap : public CKeloObject {
 public:
  CKeloGenericBitmap();
  ~CKeloGenericBitmap() override;
  CKeloGenericBitmap(const CKeloGenericBitmap&) = delete;
  CKeloGenericBitmap& operator=(const CKeloGenericBitmap&) = delete;

  // ---- Operations each depth implements ------------------------------------
  // An empty (zeroed) bitmap of the class's depth. False for sizes the
  // platform refuses.
  virtual bool CreateDIB(int32_t width, int32_t height) = 0;
  // Writes the pixels as a BMP file of the class's depth.
  virtual bool SaveFile(std::u16string_view path);
  // Takes a copy of a platform bitmap's pixels, converted to this depth.
  virtual bool LoadFromHBitmap(platform::HBITMAP hBitmap);
  // A new object of the same class sharing these pixels (copied on write),
  // with the same flags. *ppCopy must be null; the caller owns the result.
  virtual bool MakeACopy(CKeloGenericBitmap** ppCopy) = 0;
  // Sets the per-pixel flag; a TRUE additional flag (straight colours) sets it
  // too. A bitmap that gets the flag without a plane gets a transparent one.
  virtual bool SetPerPixelAlpha(bool bPerPixelAlpha, bool bAdditionalAlpha);
  // Blends a region of pSrcBmp (same depth) onto this bitmap, unscaled: the
  // size is the destination's. AC_SRC_ALPHA needs per-pixel alpha.
  virtual bool AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp,
                          int32_t sx, int32_t sy, int32_t sw, int32_t sh, BLENDFUNCTION blend);
  // Mixes a colour into the rectangle (clipped) with alpha 0..255; black
  // darkens.
  virtual bool MixColor(int32_t x, int32_t y, int32_t w, int32_t h, platform::COLORREF colour,
                        int32_t nAlpha);
  // Sets every pixel of the rectangle whose coverage byte in pText is not 0 to
  // the colour. pText: one byte per pixel, rows of even width, bottom-up like
  // an alpha plane; (sx, sy) is the rectangle's corner in it. Only the 565
  // class draws; the others check their arguments and succeed.
  virtual bool DrawBitmapText(int32_t x, int32_t y, int32_t w, int32_t h,
                              const platform::BITMAP* pText, int32_t sx, int32_t sy,
                              platform::COLORREF colour);
  // A new bitmap turned by eAngle quarter turns clockwise, with its plane.
  // *ppRotated should be null; the caller owns the result.
  virtual bool Rotate(int eAngle, CKeloGenericBitmap** ppRotated);
  virtual bool HasAdditionalAlpha() const { return m_bAdditionalAlpha; }
  // Back to the empty state: pixels and flags dropped.
  virtual void Release();

  // ---- Common operations ---------------------------------------------------
  // Draws a source region by the first mode that applies: per-pixel alpha,
  // transparent colour, constant alpha, else a (stretching) copy.
  bool DrawBmp(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp, int32_t sx,
               int32_t sy, int32_t sw, int32_t sh);
  bool BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp, int32_t sx,
              int32_t sy);
  bool BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, platform::HBITMAP hSrc, int32_t sx, int32_t sy);
  bool StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp, int32_t sx,
                  int32_t sy, int32_t sw, int32_t sh);
  bool StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, platform::HBITMAP hSrc, int32_t sx,
                  int32_t sy, int32_t sw, int32_t sh);
  bool TransBlt(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, platform::COLORREF transparent);
  bool TransBlt(int32_t x, int32_t y, int32_t w, int32_t h, platform::HBITMAP hSrc, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, platform::COLORREF transparent);
  // To a platform drawing context.
  bool BltToDc(platform::HDC hdc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy);
  bool StretchToDc(platform::HDC hdc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                   int32_t sw, int32_t sh);
  bool TransToDc(platform::HDC hdc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                 int32_t sw, int32_t sh, platform::COLORREF transparent);
  // Fills the rectangle (clipped) with a colour; a 32-bit pixel keeps its X byte.
  bool FillColor(int32_t x, int32_t y, int32_t w, int32_t h, platform::COLORREF colour);
  // Blends a colour over the rectangle (clipped) at constant alpha 0..255,
  // exactly as AlphaBlend would blend a bitmap filled with it (black too is
  // blended, not darkened as MixColor does).
  bool BlendColor(int32_t x, int32_t y, int32_t w, int32_t h, platform::COLORREF colour, int32_t nAlpha);
  // Blends text coverage onto the rectangle (clipped) in the colour, as the
  // platform's text drawing blends glyphs. cov: one byte a pixel (0..255),
  // rows of covStride bytes top first, for the rectangle as given. FALSE
  // for other depths than 16 bits (callers draw the text themselves).
  bool BlendCoverage(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* cov, int32_t covStride,
                     platform::COLORREF colour);

  void SetTransColor(platform::COLORREF colour);
  platform::COLORREF GetTransColor() const { return m_crTransColor; }
  // 1..255.
  void SetConstantAlpha(int32_t nAlpha);
  int32_t GetConstantAlpha() const { return m_nConstantAlpha; }
  bool HasPerPixelAlpha() const { return m_bPerPixelAlpha; }

  // The pixel rows for direct writing: the data stops being shared with other
  // copies from now on. Null when empty.
  void* Lock();
  // Description of the DIB (zeroed when empty).
  const platform::BITMAP& GetBitMapInfo() const;
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  int32_t GetBitsPixel() const;
  uint32_t GetTotalSize() const;  // bytes of pixel rows
  int32_t GetRowLength() const;   // bytes per row
  platform::HBITMAP GetHBitmap() const;
  // The alpha plane (bottom-up like the pixels) or null, and its row length.
  const uint8_t* GetAlphaBits() const;
  int32_t GetAlphaRowLength() const;
  // Hue turned by offset degrees (-180..180), saturation and lightness kept.
  bool SetHSLOffsetHue(int32_t offset);
  // Every pixel becomes the grey of its lightness.
  bool SetGray();
  bool IsLoaded() const;
  // Copy-on-write state, for diagnostics and tests: owners of the pixel block.
  int32_t GetShareCount() const;

 protected:
  // Builds the DIB of this class's depth from optional pixel rows and plane.
  bool CreateDIBOfDepth(int32_t bitCount, int32_t width, int32_t height, const void* pixels,
                        const uint8_t* alpha, int32_t alphaStride, bool bAdditionalAlpha,
                        const char16_t* funcName);
  bool LoadFileOfDepth(int32_t bitCount, std::u16string_view path, const char16_t* pAlphaPath,
                       bool bAdditionalAlpha);
  bool MakeACopyInto(CKeloGenericBitmap* pCopy, CKeloGenericBitmap** ppCopy);
  bool CheckLoaded(const char16_t* op) const;
  // Checks shared by the depth classes' AlphaBlend; false when it must stop.
  bool CheckAlphaBlend(CKeloGenericBitmap* pSrcBmp, const BLENDFUNCTION& blend) const;

  std::unique_ptr<CTqBmp> m_pBmp;
  platform::COLORREF m_crTransColor = KELO_INVALID_TRANS_COLOR;
  bool m_bPerPixelAlpha = false;
  int32_t m_nConstantAlpha = -1;
  bool m_bAdditionalAlpha = false;

 private:
  bool BlitFrom(platform::HBITMAP hSrc, int mode, int32_t x, int32_t y, int32_t w, int32_t h,
                int32_t sx, int32_t sy, int32_t sw, int32_t sh, platform::COLORREF transparent,
                const char16_t* op);
  bool BlitToDc(platform::HDC hdc, int mode, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, platform::COLORREF transparent, const char16_t* op);
};

class CKelo565Bitmap : public CKeloGenericBitmap {
 public:
  CKelo565Bitmap();
  bool CreateDIB(int32_t width, int32_t height) override;
  bool MakeACopy(CKeloGenericBitmap** ppCopy) override;
  bool AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp, int32_t sx,
                  int32_t sy, int32_t sw, int32_t sh, BLENDFUNCTION blend) override;
  bool DrawBitmapText(int32_t x, int32_t y, int32_t w, int32_t h, const platform::BITMAP* pText,
                      int32_t sx, int32_t sy, platform::COLORREF colour) override;
  // Reads a 16-bit BMP and, when pAlphaPath is given, its plane (at least
  // (width rounded up to even) x height bytes). The bitmap is empty after a failure.
  bool LoadFromFile(std::u16string_view path, const char16_t* pAlphaPath, bool bAdditionalAlpha);
  // pixels: rows of the DIB's stride, or null for zeros; alpha: the plane or null.
  bool CreateDIB565(int32_t width, int32_t height, const void* pixels, const uint8_t* alpha,
                    bool bAdditionalAlpha);
  // SaveFile and the plane as a raw file.
  bool SaveFileAndAlpha(std::u16string_view path, std::u16string_view alphaPath);
};

class CKelo24Bitmap : public CKeloGenericBitmap {
 public:
  CKelo24Bitmap();
  bool CreateDIB(int32_t width, int32_t height) override;
  bool MakeACopy(CKeloGenericBitmap** ppCopy) override;
  bool AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp, int32_t sx,
                  int32_t sy, int32_t sw, int32_t sh, BLENDFUNCTION blend) override;
  bool LoadFromFile(std::u16string_view path, const char16_t* pAlphaPath, bool bAdditionalAlpha);
  bool CreateDIB24(int32_t width, int32_t height, const void* pixels, const uint8_t* alpha,
                   bool bAdditionalAlpha);
  bool SaveFileAndAlpha(std::u16string_view path, std::u16string_view alphaPath);
};

class CKelo32Bitmap : public CKeloGenericBitmap {
 public:
  CKelo32Bitmap();
  bool CreateDIB(int32_t width, int32_t height) override;
  bool MakeACopy(CKeloGenericBitmap** ppCopy) override;
  bool SetPerPixelAlpha(bool bPerPixelAlpha, bool bAdditionalAlpha) override;
  bool AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, CKeloGenericBitmap* pSrcBmp, int32_t sx,
                  int32_t sy, int32_t sw, int32_t sh, BLENDFUNCTION blend) override;
  // With the additional flag the alpha file holds straight weights, exactly
  // width bytes a row; without it the pixels' own alpha bytes are used.
  bool LoadFromFile(std::u16string_view path, const char16_t* pAlphaPath, bool bAdditionalAlpha);
  bool CreateDIB32(int32_t width, int32_t height, const void* pixels, const uint8_t* alpha,
                   bool bAdditionalAlpha);
  bool SaveFileAndAlpha(std::u16string_view path, std::u16string_view alphaPath);
};

// Reads a BMP (through KeloReadFile with the pack password) into a new object
// of the class of its depth (16, 24 or 32). With bPerPixelAlpha (16, 24) or
// bAdditionalAlpha (32) the alpha file is required and must have exactly the
// plane's size. Null on any failure (logged).
std::unique_ptr<CKeloGenericBitmap> KeloLoadBmpFromFile(std::u16string_view path, bool bPerPixelAlpha,
                                                        const char16_t* pAlphaPath,
                                                        bool bAdditionalAlpha);
// A new empty object for 16, 24 or 32 bits per pixel; null (logged) otherwise.
std::unique_ptr<CKeloGenericBitmap> KeloCreateBitmapObject(int32_t bitsPixel);
// Replaces a final ".bmp" (any case) by ".alpha" in place; false, unchanged,
// for any other path or a path that is only ".bmp".
bool GetAlphaPathFromBmpPath(std::u16string& path);
// Bytes of the alpha plane of a bitmap of this depth and size: (width rounded
// up to even) x height for 16 bits, 4-byte rows for 24, width x height for 32.
// In 64 bits: sizes come from files (a layer as large as a screen file says).
uint64_t TqGetAlphaPlaneSize(int64_t width, int64_t height, int32_t bitsPixel);
