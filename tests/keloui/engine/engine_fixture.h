#pragma once
// Shared set-up of the engine core suites: a temporary device root with the
// engine started on it ("Wnd\" screens, "res\" resources, language 0), and
// writers of screen, style, bitmap and language files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "KeloBitmap.h"
#include "KeloInit.h"
#include "inner/TqGVar.h"
#include "inner/TqResLoader.h"
#include "platform/os/text.h"
#include "tests/keloui/res/test_support.h"
#include "tests/platform/temp_root.h"

namespace kelo_test {

inline KeloInstance TestInstance() { return reinterpret_cast<KeloInstance>(1); }

class EngineRoot {
 public:
  EngineRoot() {
    Language(0, "1=One\n2=Two\n12=Twelve\n");
    KeloInit(TestInstance(), u"Wnd", u"res", u"language/lang0.ini", false);
  }
  ~EngineRoot() {
    // Language 0 of the next test is read afresh.
    KeloChangeLanguage(u"language/lang0.ini", false);
  }

  testing_support::TempRoot& Root() { return m_root; }

  // "<name>.dlg.xml" and "<name>.style.xml" in the screen folder.
  void Screen(const std::string& name, std::string_view dlg, std::string_view style) {
    m_root.Write("NFlash/APP/Wnd/" + name + ".dlg.xml", Utf16File(dlg));
    m_root.Write("NFlash/APP/Wnd/" + name + ".style.xml", Utf16File(style));
  }
  void ScreenFile(const std::string& file, std::string_view text) {
    m_root.Write("NFlash/APP/Wnd/" + file, Utf16File(text));
  }
  // A bitmap resource: "<id>" conf beside "<id>.bmp"; extra conf lines (pa,
  // tc, ca) as given.
  void Bitmap(const std::string& id, const std::string& bmp, const std::string& extra = "",
              const std::string& alpha = "") {
    const std::string base = "NFlash/APP/res/bitmap/";
    m_root.Write(base + id, Utf16File("src = " + id + ".bmp\n" + extra));
    m_root.Write(base + id + ".bmp", bmp);
    if (!alpha.empty()) m_root.Write(base + id + ".alpha", alpha);
  }
  void ResFile(const std::string& rel, const std::string& bytes) { m_root.Write("NFlash/APP/res/" + rel, bytes); }
  void Language(int n, const std::string& lines) {
    m_root.Write("NFlash/APP/language/lang" + std::to_string(n) + ".ini", Utf16File(lines));
  }

 private:
  testing_support::TempRoot m_root;
};

// A 565 pixel of an engine bitmap, top row first.
inline uint16_t Pixel(const CKeloGenericBitmap& b, int32_t x, int32_t y) {
  const platform::BITMAP& bm = b.GetBitMapInfo();
  const auto* row = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(bm.bmBits) +
                                                      static_cast<size_t>(bm.bmHeight - 1 - y) * bm.bmWidthBytes);
  return row[x];
}

constexpr uint16_t k565(uint8_t r, uint8_t g, uint8_t b) { return platform::ColorTo565(platform::RGB(r, g, b)); }

inline std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

}  // namespace kelo_test
