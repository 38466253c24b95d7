#pragma once
// Cache of pre-rendered texts.
//
// Fixed entries come from the drawtext list beside the language file
// ("<language file>.dt": UTF-16 with byte-order mark, one "text ID,size,bold,
// italic" a line) and are rendered at start-up; other texts go through a
// rotating most-recently-used array and are rendered on first use.
//
// A rendering is a coverage plane, one byte per pixel in rows of even width,
// bottom-up like a bitmap's alpha plane. Texts are rendered without
// antialiasing, so a pixel is either covered (63) or not (0) and drawing the
// plane in the text colour gives the pixels that drawing the text directly with
// the same non-antialiased font gives. Renderings exist only on 16-bit screens;
// elsewhere lookups give null and callers draw the text directly.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/draw/gdi.h"

struct TqDrawTextItem {
  uint32_t nKey = 0;  // size << 24 | italic << 21 | bold << 20
  std::u16string strText;
  bool bRendered = false;
  platform::SIZE size;            // pixels of the text's extent
  std::vector<uint8_t> coverage;  // rows of even width, bottom-up
  // The coverage plane as a bitmap description (8 bits a pixel), for drawing.
  platform::BITMAP GetBitmap() const;
};

class CTqDrawText {
 public:
  // nCacheSize: entries of the rotating array (above 2).
  CTqDrawText(int32_t nCacheSize, const platform::LOGFONT& baseFont);

  static uint32_t MakeKey(int32_t nSize, bool bBold, bool bItalic);

  // Reads the drawtext list; FALSE (logged) when it cannot be read.
  bool LoadList(const std::u16string& listPath);
  // The rendered text, or null (empty text, size below 1, nothing renderable).
  const TqDrawTextItem* Lookup(std::u16string_view text, int32_t nSize, bool bBold, bool bItalic);

  size_t GetFixedCount() const { return m_fixed.size(); }
  // Rotating entries, most recently used first (for inspection).
  const std::vector<std::unique_ptr<TqDrawTextItem>>& GetRecent() const { return m_recent; }

 private:
  bool Render(TqDrawTextItem& item) const;

  platform::LOGFONT m_baseFont;
  std::vector<TqDrawTextItem> m_fixed;
  std::vector<std::unique_ptr<TqDrawTextItem>> m_recent;  // size fixed at construction
};

// The single cache; null until KeloInitDrawText.
extern CTqDrawText* g_p_tq_drawtext;

// Creates the cache once (a second call is a caller error) with nCacheSize (> 2)
// rotating entries and the face of the font resource fontId, then reads the
// drawtext list of the current language file when it exists.
bool KeloInitDrawText(int32_t nCacheSize, std::u16string_view fontId);
// The cached rendering of a text, or null when the caller must draw it itself.
// A rotating entry stays valid until it is dropped, so use the result before
// the next lookup.
const TqDrawTextItem* KeloGetDrawText(std::u16string_view text, int32_t nSize, bool bBold, bool bItalic);
