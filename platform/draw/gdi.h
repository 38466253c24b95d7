#pragma once
// Drawing layer of the device: device-independent bitmaps, drawing contexts,
// blits, fills and text, shaped like the device's drawing calls.
//
// Handles are opaque pointers (HBITMAP, HDC, HFONT). Whoever creates one owns it
// and gives it back with DeleteObject / DeleteDC; the Unique* aliases below do
// that automatically. A null handle means failure, with platform::GetLastError
// telling why. Handles may be used from any thread, but one object must not be
// used by two threads at the same time (as on the device).
//
// Pixel layout (what the engine's own pixel loops rely on):
//   - 16 bits: RGB565, masks red 0xF800, green 0x07E0, blue 0x001F (BI_BITFIELDS);
//   - 24 bits: bytes B, G, R (BI_RGB);
//   - 32 bits: bytes B, G, R, X (BI_RGB); blits between 32-bit bitmaps keep X,
//     conversions into 32 bits write X = 0;
//   - rows are 4-byte aligned; a positive height is bottom-up (image row y is
//     memory row height - y - 1), a negative height is top-down.
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// ---- Shared small types -----------------------------------------------------

using COLORREF = uint32_t;  // 0x00BBGGRR
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }
constexpr COLORREF kClrInvalid = 0xFFFFFFFF;  // CLR_INVALID

struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const RECT&, const RECT&) = default;
};
struct POINT {
  int32_t x = 0, y = 0;
  friend bool operator==(const POINT&, const POINT&) = default;
};
struct SIZE {
  int32_t cx = 0, cy = 0;
  friend bool operator==(const SIZE&, const SIZE&) = default;
};

// ---- Bitmaps ------------------------------------------------------------------

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // > 0 bottom-up, < 0 top-down
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Header followed by the three colour masks of a BI_BITFIELDS bitmap.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  uint32_t bmiColors[3] = {0, 0, 0};
};

// Description of a bitmap, as GetObject gives it.
struct BITMAP {
  int32_t bmType = 0;
  int32_t bmWidth = 0;
  int32_t bmHeight = 0;      // always positive here
  int32_t bmWidthBytes = 0;  // row stride
  uint16_t bmPlanes = 1;
  uint16_t bmBitsPixel = 0;
  void* bmBits = nullptr;    // first memory row (the bottom image row when bottom-up)
};

struct GdiBitmap;
struct GdiDc;
struct GdiFont;
using HBITMAP = GdiBitmap*;
using HDC = GdiDc*;
using HFONT = GdiFont*;

// Bytes per row of a DIB: width x bits rounded up to 32 bits.
constexpr int32_t DibStride(int32_t width, int32_t bitsPerPixel) {
  return ((width * bitsPerPixel + 31) / 32) * 4;
}

// Accepted: planes 1; 16 bits with BI_BITFIELDS and masks F800/07E0/001F (or
// BI_RGB, which means the same 565 layout here); 24 or 32 bits with BI_RGB.
// Width positive, height non-zero, at most 16384 each. The pixels start zeroed.
// Fails with kErrorInvalidParameter (bad header) or kErrorNotEnoughMemory.
HBITMAP CreateDIBSection(const BITMAPINFO& info, void** bits);
// Convenience: a bottom-up DIB of 16 (565), 24 or 32 bits.
HBITMAP CreateDib(int32_t width, int32_t height, int bitsPerPixel, void** bits = nullptr);

bool GetObject(HBITMAP bitmap, BITMAP* out);
// True when the bitmap is stored top-down (created with a negative height).
bool IsTopDown(HBITMAP bitmap);
// A bitmap still selected into a context is freed when the context lets it go
// (deselect or DeleteDC); until then its pixels stay valid.
bool DeleteObject(HBITMAP bitmap);

// ---- Drawing contexts ---------------------------------------------------------

// A memory context; the argument is accepted for shape and ignored.
HDC CreateCompatibleDC(HDC reference = nullptr);
// Deselects its bitmap and font (freeing them only if they were deleted meanwhile).
bool DeleteDC(HDC dc);
// Returns the previously selected bitmap (null if none). Selecting null
// deselects. A bitmap may be selected into one context at a time: selecting it
// into a second one fails (returns null, kErrorInvalidParameter) and leaves the
// context unchanged; GetCurrentBitmap tells that apart from "none selected".
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
// Returns the previously selected font (the default font when none was chosen).
HFONT SelectObject(HDC dc, HFONT font);
HBITMAP GetCurrentBitmap(HDC dc);
HFONT GetCurrentFont(HDC dc);

// Raster operation of the blits: only a plain copy exists here.
constexpr uint32_t SRCCOPY = 0x00CC0020;

// Every blit converts between 16, 24 and 32 bits. Rectangles are clipped to both
// bitmaps: destination pixels whose source lies outside the source bitmap, and
// source pixels landing outside the destination, are skipped. BitBlt with an
// empty rectangle draws nothing and succeeds. Source and destination may be the same context;
// overlapping copies behave as if the source were read first.
// Fail (false) with kErrorInvalidHandle when a context has no bitmap, and with
// kErrorNotSupported for another raster operation.
bool BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, uint32_t rop);
// Nearest-neighbour scaling at any ratio (destination pixel centre mapped into
// the source). Widths and heights must be positive (else kErrorInvalidParameter).
bool StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                uint32_t rop);
// Like StretchBlt, but source pixels equal to the key (compared in the source's
// own format, so a 565 source matches every colour that maps to the same 565
// value) are not drawn.
bool TransparentBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                    COLORREF transparent);

// Tests compare the plain per-pixel kernels with the fast ones (on by default;
// the environment variable KELO_GDI_NO_FAST=1 turns them off at start).
void SetBlitFastPaths(bool enabled);

// Fills the rectangle (clipped to the bitmap) with a colour.
bool FillRect(HDC dc, const RECT& rect, COLORREF colour);
// Pixel access, mainly for tests and tools. GetPixel gives kClrInvalid outside.
COLORREF GetPixel(HDC dc, int x, int y);
bool SetPixel(HDC dc, int x, int y, COLORREF colour);

// Colour conversions of the 565 layout.
constexpr uint16_t ColorTo565(COLORREF c) {
  return static_cast<uint16_t>(((GetRValue(c) >> 3) << 11) | ((GetGValue(c) >> 2) << 5) |
                               (GetBValue(c) >> 3));
}
constexpr COLORREF ColorFrom565(uint16_t p) {
  const uint8_t r5 = (p >> 11) & 0x1F, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
  return RGB(static_cast<uint8_t>((r5 << 3) | (r5 >> 2)), static_cast<uint8_t>((g6 << 2) | (g6 >> 4)),
             static_cast<uint8_t>((b5 << 3) | (b5 >> 2)));
}

// ---- Fonts and text -----------------------------------------------------------

constexpr int LF_FACESIZE = 32;
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;

// Escapement and orientation are kept but text is always drawn horizontally;
// the precision and pitch fields are kept for GetObject only.
struct LOGFONT {
  int32_t lfHeight = 0;  // < 0: character height in pixels; > 0: cell height; 0: default
  int32_t lfWidth = 0;   // average character width; 0 keeps the aspect
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;  // 0 = normal; 600 and above draw bold
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;  // NONANTIALIASED_QUALITY (3) draws without antialiasing
  uint8_t lfPitchAndFamily = 0;
  char16_t lfFaceName[LF_FACESIZE] = {};  // zero-terminated; empty = default face
};
constexpr uint8_t NONANTIALIASED_QUALITY = 3;

struct TEXTMETRIC {
  int32_t tmHeight = 0;  // ascent + descent
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  int32_t tmOverhang = 0;
  uint8_t tmItalic = 0;
  uint8_t tmUnderlined = 0;
  uint8_t tmStruckOut = 0;
  uint8_t tmPitchAndFamily = 0;
  uint8_t tmCharSet = 0;
};

// Face names are looked up through the system's font configuration; a face that
// is not installed falls back to a similar one, and characters the face lacks
// are drawn from another installed font that has them. Weight >= 600 or italic
// are synthesised when the face has no such style. Fails only on bad arguments.
HFONT CreateFontIndirect(const LOGFONT& logFont);
bool GetObject(HFONT font, LOGFONT* out);
// The default font (the device's system font: default face, 16 pixels). It is
// shared; deleting it does nothing.
HFONT GetDefaultFont();
// Like bitmaps, a font still selected is freed when its context lets it go.
bool DeleteObject(HFONT font);

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF colour);  // returns the previous colour
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);  // returns the previous mode (OPAQUE at start)
int GetBkMode(HDC dc);

constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// Draws (or with DT_CALCRECT measures) text in the rectangle with the selected
// font, text colour and background mode. count < 0 means zero-terminated.
// Without DT_NOPREFIX "&x" underlines x and "&&" draws "&". Without
// DT_SINGLELINE, CR LF / LF break lines; DT_WORDBREAK also breaks where the
// Unicode line breaking rules let a line end (line_break.h: after spaces and
// hyphens, between CJK characters but not before closing marks, between Thai
// words; the font's character set picks the language's rules) so that each
// line fits the width. DT_VCENTER and DT_BOTTOM apply to single lines
// only, as on the device. Text is clipped to the rectangle unless DT_NOCLIP.
// Control characters (tabs included) take no room and draw nothing.
// DT_END_ELLIPSIS cuts a line that is too wide and ends it with "...".
// DT_CALCRECT draws nothing and sets rect's right and bottom to the size the
// text needs: right = left + the widest line, except that text broken into
// several lines by DT_WORDBREAK keeps at least the given width.
// Returns the height of the drawn text, 0 on failure.
int DrawText(HDC dc, const char16_t* text, int count, RECT* rect, uint32_t format);
inline int DrawText(HDC dc, std::u16string_view text, RECT* rect, uint32_t format) {
  return DrawText(dc, text.data(), static_cast<int>(text.size()), rect, format);
}
// Draws one line with its top-left cell corner at (x, y).
bool TextOut(HDC dc, int x, int y, const char16_t* text, int count);

// Measures a single line (no prefix or line-break handling). size gets the
// extent. When fit is given, it gets the number of UTF-16 units whose extent
// fits in maxExtent (a surrogate pair or a base character with its combining
// marks counts as a whole). dx (count entries, may be null) gets the extent
// from the start of the text to the end of each unit: the partial extents.
bool GetTextExtentExPoint(HDC dc, const char16_t* text, int count, int maxExtent, int* fit,
                          int* dx, SIZE* size);
bool GetTextExtentPoint32(HDC dc, const char16_t* text, int count, SIZE* size);
bool GetTextMetrics(HDC dc, TEXTMETRIC* out);

// ---- Owners -------------------------------------------------------------------

struct GdiBitmapDeleter {
  void operator()(GdiBitmap* b) const { DeleteObject(b); }
};
struct GdiDcDeleter {
  void operator()(GdiDc* d) const { DeleteDC(d); }
};
struct GdiFontDeleter {
  void operator()(GdiFont* f) const { DeleteObject(f); }
};
using UniqueBitmap = std::unique_ptr<GdiBitmap, GdiBitmapDeleter>;
using UniqueDC = std::unique_ptr<GdiDc, GdiDcDeleter>;
using UniqueFont = std::unique_ptr<GdiFont, GdiFontDeleter>;

// Selects a bitmap into a context for a scope and restores the previous one.
class ScopedSelect {
 public:
  ScopedSelect(HDC dc, HBITMAP bitmap) : dc_(dc), old_(GetCurrentBitmap(dc)) {
    SelectObject(dc, bitmap);
    ok_ = GetCurrentBitmap(dc) == bitmap;
  }
  ~ScopedSelect() {
    if (ok_) SelectObject(dc_, old_);
  }
  bool ok() const { return ok_; }
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;

 private:
  HDC dc_;
  HBITMAP old_;
  bool ok_ = false;
};

}  // namespace platform
