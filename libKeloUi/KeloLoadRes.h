#pragma once
// Shared bitmaps, fonts and colours by resource ID, and the value holders that
// styles and widgets keep them in.
//
// Every Kelo*Get call that succeeds must be matched by one release call with
// the same pointer. Pointers stay valid across a skin change (KeloChangeResDir
// reloads the objects in place).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KeloColor.h"
#include "KeloFont.h"
#include "KeloTypes.h"

class CKeloGenericBitmap;

// ID: the conf file's path relative to "<resource dir>bitmap\". Null (logged)
// when the resource directory is not set or the conf or its files are bad.
CKeloGenericBitmap* KeloGetBitmap(std::u16string_view id);
void KeloReleaseBitmap(const CKeloGenericBitmap* pBitmap);
// ID: the conf file's path relative to "<resource dir>font\<language name>".
CKeloFont* KeloGetFont(std::u16string_view id);
void KeloReleaseFont(const CKeloFont* pFont);
// ID: a key of "<resource dir>color\kelo.color". Null for an ID not in it.
CKeloColor* KeloGetColor(std::u16string_view id);
void KeloReleaseColor(const CKeloColor* pColor);
// Sub-folder of "font\" for font conf files (1..259 characters, checked),
// joined to font IDs as written, so it normally ends with "\".
bool KeloSetLanguageName(const char16_t* pName);

enum KeloResSource : int32_t {
  KELO_RES_FROM_ID = 100,
  KELO_RES_EMPTY = 101,
  KELO_RES_FROM_APP = 102,  // the holder's own object
};

// A bitmap named by resource ID (fetched from the cache on first use) or an own
// copy of an application bitmap. An ID that cannot be loaded is tried again on
// every request, so a resource that appears later (its conf file written, or a
// skin change) is picked up; its failure is logged again only when the log
// lines differ from the last time. A failed Set* leaves the holder empty.
class CKeloLoadBitmap {
 public:
  CKeloLoadBitmap();
  CKeloLoadBitmap(const CKeloLoadBitmap& other);
  CKeloLoadBitmap& operator=(const CKeloLoadBitmap& other);
  ~CKeloLoadBitmap();

  // The same ID (without regard to case) changes nothing; another one drops
  // the current bitmap and is loaded on the next GetBitmap.
  void SetBitmapFromRes(std::u16string_view id);
  // Keeps a copy of pBitmap (MakeACopy), which may be the holder's own bitmap;
  // FALSE (logged, holder empty) when the copy fails.
  bool SetBitmapFromApp(CKeloGenericBitmap* pBitmap);
  // Null when empty or when the ID cannot be loaded.
  CKeloGenericBitmap* GetBitmap();
  void Clean();

  KeloResSource GetSource() const;
  const std::u16string& GetResID() const;

 private:
  struct Data;
  std::unique_ptr<Data> m_pData;
};

// A font by resource ID, or an own font made from a platform font or LOGFONT.
// GetFont never gives null: an ID that cannot be loaded or an empty holder
// gives the default font. Failed IDs are retried as with bitmaps.
class CKeloLoadFont {
 public:
  CKeloLoadFont();
  CKeloLoadFont(const CKeloLoadFont& other);
  CKeloLoadFont& operator=(const CKeloLoadFont& other);
  ~CKeloLoadFont();

  void SetFontFromRes(std::u16string_view id);
  bool SetFontFromHFONT(platform::HFONT hFont);
  bool SetFontFromLogFont(const platform::LOGFONT& logFont);
  CKeloFont* GetFont();
  void Clean();

  KeloResSource GetSource() const;
  const std::u16string& GetResID() const;

 private:
  struct Data;
  std::unique_ptr<Data> m_pData;
};

// A colour by resource ID or a fixed COLORREF. GetColor gives black for an ID
// that cannot be loaded and for an empty holder. Failed IDs are retried as
// with bitmaps.
class CKeloLoadColor {
 public:
  CKeloLoadColor();
  CKeloLoadColor(const CKeloLoadColor& other);
  CKeloLoadColor& operator=(const CKeloLoadColor& other);
  ~CKeloLoadColor();

  void SetColorFromRes(std::u16string_view id);
  void SetColorFromRGB(COLORREF color);
  // Style-file colour text: "0x" followed by RRGGBB is a fixed colour, any
  // other text a colour resource ID. FALSE for "0x" with bad digits.
  bool SetColorFromText(std::u16string_view text);
  COLORREF GetColor();
  void Clean();

  KeloResSource GetSource() const;
  const std::u16string& GetResID() const;

 private:
  struct Data;
  std::unique_ptr<Data> m_pData;
};
