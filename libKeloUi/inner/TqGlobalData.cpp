/*
 * Holds the engine's settings: the window and resource directories, the optional pack password,
 * the bitmap limit and the screen geometry. Each directory is kept resolved and ends with a
 * separator. The geometry is filled lazily: each screen getter calls InitWce, which does its work
 * only once. It takes width, height and depth from kelo.xml in the program directory when they are
 * present and valid, and from the device constants otherwise.
 */
#include "inner/TqGlobalData.h"

#include <charconv>

#include "KeloXmlDoc.h"
#include "inner/TqLog.h"
#include "inner/TqPath.h"
#include "platform/os/files.h"

namespace {

// Always returns true. An empty resolved path becomes a lone backslash, and a path that already
// ends in either separator is kept as it is.
bool SetDir(std::u16string& field, const char16_t* dir) {
  std::u16string path = TqGetRealPath(dir);
  if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) path += u'\\';
  field = std::move(path);
  return true;
}

// Decimal integer at the start of text (leading blanks and a sign allowed),
// 0 when there is none, like the device's _wtoi.
int32_t ParseInt(const char16_t* text) {
  while (*text == u' ' || *text == u'\t') ++text;
  bool neg = false;
  if (*text == u'-' || *text == u'+') neg = *text++ == u'-';
  // Accumulates in 64 bits and caps the value at INT32_MAX + 1 on each step, so a long digit run
  // cannot overflow: "99999999999" stops at 2147483648.
  int64_t n = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    n = n * 10 + (*text - u'0');
    if (n > INT32_MAX) n = int64_t{INT32_MAX} + 1;
  }
  n = neg ? -n : n;
  // Because of that cap, "-2147483648" reaches INT32_MIN exactly, while "2147483648" clamps to
  // INT32_MAX. "  -42px" gives -42.
  return static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : n));
}

}  // namespace

bool CTqGlobalData::SetWndDir(const char16_t* pWndDir) {
  if (!TQ_CHECK("CTqGlobalData::SetWndDir", NULL != pWndDir)) return false;
  return SetDir(m_strWndDir, pWndDir);
}

bool CTqGlobalData::SetResDir(const char16_t* pResDir) {
  if (!TQ_CHECK("CTqGlobalData::SetResDir", NULL != pResDir)) return false;
  return SetDir(m_strResDir, pResDir);
}

void CTqGlobalData::SetPackPassword(const char16_t* password) {
  m_pPackPassword.reset();
  if (password) m_pPackPassword = std::make_unique<std::u16string>(password);
}

int32_t CTqGlobalData::GetBitsPixel() {
  InitWce();
  return m_nBitsPixel;
}

int32_t CTqGlobalData::GetScreenWidth() {
  InitWce();
  return m_nScreenWidth;
}

int32_t CTqGlobalData::GetScreenHeight() {
  InitWce();
  return m_nScreenHeight;
}

void CTqGlobalData::InitWce() {
  // Both paths below leave a nonzero depth, so the rest of this method runs only on the first
  // query.
  if (m_nBitsPixel != 0) return;
  bool useDevice = true;
  std::u16string path = TqGetExeDir() + u"kelo.xml";
  if (platform::IsFile(path)) {
    CKeloXmlDoc doc;
    if (!doc.LoadXmlFile(path)) {
      TqWriteLog(TQ_LOG_ERROR, u"Load xml file %s failed. use device proptities", path);
    } else if (CKeloXmlElem* root = doc.GetRootElem()) {
      const char16_t* width = root->GetAttrValue(u"width");
      const char16_t* height = root->GetAttrValue(u"height");
      const char16_t* bits = root->GetAttrValue(u"bitspixel");
      if (!width || !height) {
        TqWriteLog(TQ_LOG_ERROR,
                   u"kelo.xml, the screen width item or screen height item can't be found, use device proptities");
      } else if (!bits) {
        TqWriteLog(TQ_LOG_ERROR, u"kelo.xml, the bitspixel item can't be found, use device proptities");
      } else {
        int32_t w = ParseInt(width), h = ParseInt(height), b = ParseInt(bits);
        // Only positive sizes and a depth of 16, 24 or 32 are accepted. For example, bitspixel="8"
        // with width="800" falls back to 480 x 272 x 16 as a whole, so file and device values are
        // never mixed.
        if (w > 0 && h > 0 && (b == 16 || b == 24 || b == 32)) {
          m_nScreenWidth = w;
          m_nScreenHeight = h;
          m_nBitsPixel = b;
          useDevice = false;
        } else {
          TqWriteLog(TQ_LOG_ERROR, u"the properties in kelo.xml is invalid, use device proptities");
        }
      }
    } else {
      // A document without elements has neither item.
      TqWriteLog(TQ_LOG_ERROR,
                 u"kelo.xml, the screen width item or screen height item can't be found, use device proptities");
    }
  }
  if (useDevice) {
    m_nBitsPixel = kDeviceBitsPixel;
    m_nScreenWidth = kDeviceWidth;
    m_nScreenHeight = kDeviceHeight;
  }
}
