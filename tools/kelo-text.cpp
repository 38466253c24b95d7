// kelo-text: draws a text with the device's text drawing into a 565 bitmap and
// writes it as PNG, to check fonts, fallbacks and layout flags by eye.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/device_root.h"
#include "platform/draw/gdi.h"
#include "platform/draw/png.h"
#include "platform/os/text.h"

namespace {

constexpr const char* kUsage =
    "usage: kelo-text [--face NAME] [--height N] [--weight W] [--italic] [--underline]\n"
    "                 [--charset N] [--width W] [--flags F] [--color RRGGBB] [--bg RRGGBB]\n"
    "                 TEXT OUT.png\n"
    "  --height N   font height as the device takes it: negative = character height,\n"
    "               positive = cell height (default -16)\n"
    "  --charset N  character set of the font (e.g. 134 Simplified Chinese,\n"
    "               136 Traditional Chinese, 128 Japanese, 222 Thai): picks the fallback\n"
    "  --width W    width of the text rectangle (default: the text's own width)\n"
    "  --flags F    DrawText flags: a number, or names joined by '|' or ',':\n"
    "               left center right top vcenter bottom wordbreak singleline\n"
    "               noprefix endellipsis noclip (default: left|top|noprefix, plus\n"
    "               wordbreak when --width is given)\n"
    "  \\n in TEXT starts a new line.\n";

// Parses the whole string as a long with base 0, so "16", "0x10" and "020" all give 16; an empty
// string or any trailing character such as "16px" fails.
bool ParseInt(std::string_view s, long* out) {
  if (s.empty()) return false;
  std::string copy(s);
  char* end = nullptr;
  *out = std::strtol(copy.c_str(), &end, 0);
  return end && *end == 0;
}

// Takes exactly six hex digits as RRGGBB: "FF8000" gives v = 0xFF8000, split into red 0xFF, green
// 0x80 and blue 0x00 by shifting and truncating to a byte.
bool ParseColor(std::string_view s, platform::COLORREF* out) {
  if (s.size() != 6) return false;
  std::string copy(s);
  char* end = nullptr;
  const unsigned long v = std::strtoul(copy.c_str(), &end, 16);
  if (!end || *end) return false;
  *out = platform::RGB(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
  return true;
}

// A value that parses as a number is used as the raw flag bits; otherwise it is read as names from
// kNames. On failure *out is left unchanged.
bool ParseFlags(std::string_view s, uint32_t* out) {
  long number = 0;
  if (ParseInt(s, &number)) {
    *out = static_cast<uint32_t>(number);
    return true;
  }
  struct Name {
    std::string_view name;
    uint32_t flag;
  };
  static constexpr Name kNames[] = {
      {"left", platform::DT_LEFT},           {"center", platform::DT_CENTER},
      {"right", platform::DT_RIGHT},         {"top", platform::DT_TOP},
      {"vcenter", platform::DT_VCENTER},     {"bottom", platform::DT_BOTTOM},
      {"wordbreak", platform::DT_WORDBREAK}, {"singleline", platform::DT_SINGLELINE},
      {"noprefix", platform::DT_NOPREFIX},   {"endellipsis", platform::DT_END_ELLIPSIS},
      {"noclip", platform::DT_NOCLIP},
  };
  uint32_t flags = 0;
  // Each name between separators must match exactly. An empty token, as in "left||top", fails, but
  // a trailing separator as in "left|" is accepted because the loop ends once s is empty.
  while (!s.empty()) {
    const size_t cut = s.find_first_of("|,");
    const std::string_view token = s.substr(0, cut);
    bool found = false;
    for (const Name& n : kNames) {
      if (token == n.name) {
        flags |= n.flag;
        found = true;
      }
    }
    if (!found) return false;
    s = cut == std::string_view::npos ? std::string_view{} : s.substr(cut + 1);
  }
  *out = flags;
  return true;
}

// Only a backslash followed by 'n' becomes a newline, and no other escapes exist. In "a\\n" (two
// backslashes, then n), the first backslash is kept and the second one plus n becomes a newline. A
// trailing lone backslash stays as it is.
std::u16string Unescape(const std::u16string& in) {
  std::u16string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == u'\\' && i + 1 < in.size() && in[i + 1] == u'n') {
      out.push_back(u'\n');
      ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Every argument or drawing failure exits with status 2; --help exits with 0.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "kelo-text: %s\n", reason.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  platform::TakeDeviceRootArg(args, &error);  // accepted for uniformity; fonts are the host's
  if (!error.empty()) return Fail(error);

  platform::LOGFONT lf;
  lf.lfHeight = -16;
  lf.lfWeight = platform::FW_NORMAL;
  long width = 0;
  bool haveFlags = false;
  uint32_t flags = 0;
  platform::COLORREF color = platform::RGB(0, 0, 0), bg = platform::RGB(255, 255, 255);
  std::vector<std::string> positional;
  // Options and positionals can be mixed in any order. The value lambda consumes the next argument
  // by advancing i, so an option's value is never taken as TEXT or OUT.png.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--face") {
      if (!value(&v)) return Fail("--face needs a name");
      const std::u16string face = platform::Utf8ToUtf16(v);
      if (face.size() >= platform::LF_FACESIZE) return Fail("--face: at most 31 characters");
      std::copy(face.begin(), face.end(), lf.lfFaceName);
    } else if (a == "--height") {
      // Zero is rejected because the usage defines only the signs: negative means character height
      // and positive means cell height.
      if (!value(&v) || !ParseInt(v, &n) || n == 0 || n < -2048 || n > 2048)
        return Fail("--height needs a non-zero number");
      lf.lfHeight = static_cast<int32_t>(n);
    } else if (a == "--weight") {
      if (!value(&v) || !ParseInt(v, &n) || n < 0 || n > 1000) return Fail("--weight needs 0..1000");
      lf.lfWeight = static_cast<int32_t>(n);
    } else if (a == "--charset") {
      if (!value(&v) || !ParseInt(v, &n) || n < 0 || n > 255) return Fail("--charset needs 0..255");
      lf.lfCharSet = static_cast<uint8_t>(n);
    } else if (a == "--italic") {
      lf.lfItalic = 1;
    } else if (a == "--underline") {
      lf.lfUnderline = 1;
    } else if (a == "--width") {
      if (!value(&v) || !ParseInt(v, &width) || width <= 0 || width > 8192)
        return Fail("--width needs 1..8192");
    } else if (a == "--flags") {
      if (!value(&v) || !ParseFlags(v, &flags)) return Fail("--flags: bad value '" + v + "'");
      haveFlags = true;
    } else if (a == "--color" || a == "--bg") {
      if (!value(&v) || !ParseColor(v, a == "--color" ? &color : &bg)) return Fail(a + " needs RRGGBB");
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return Fail("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Fail("needs TEXT and OUT.png (see --help)");
  const std::u16string text = Unescape(platform::Utf8ToUtf16(positional[0]));
  // Without --flags, the text gets no-prefix handling and wraps only when a width fixes the
  // rectangle.
  if (!haveFlags) flags = platform::DT_NOPREFIX | (width > 0 ? platform::DT_WORDBREAK : 0);
  // DT_CALCRECT is removed from the user's flags because with it DrawText only measures; the
  // measuring pass below adds it back on its own.
  flags &= ~platform::DT_CALCRECT;

  platform::UniqueFont font(platform::CreateFontIndirect(lf));
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  if (!font || !dc) return Fail("cannot create the font or the drawing context");
  platform::SelectObject(dc.get(), font.get());

  // The measuring pass lets DrawText grow right and bottom to the text's extent. Without --width,
  // the right edge of 8192 keeps lines from wrapping early. Empty text still yields a 1 x 1 bitmap
  // through the std::max calls.
  platform::RECT measure{0, 0, width > 0 ? static_cast<int32_t>(width) : 8192, 0};
  platform::DrawText(dc.get(), text, &measure, flags | platform::DT_CALCRECT);
  const int32_t w = width > 0 ? static_cast<int32_t>(width) : std::max<int32_t>(1, measure.right);
  const int32_t h = std::max<int32_t>(1, measure.bottom);

  // A 16-bit DIB, the 565 format the device draws into.
  platform::UniqueBitmap bitmap(platform::CreateDib(w, h, 16));
  if (!bitmap) return Fail("cannot create a " + std::to_string(w) + "x" + std::to_string(h) + " bitmap");
  {
    // The block limits how long the bitmap stays selected in the DC, so the selection has ended
    // before RgbaFromBitmap reads the bitmap.
    platform::ScopedSelect select(dc.get(), bitmap.get());
    platform::FillRect(dc.get(), platform::RECT{0, 0, w, h}, bg);
    platform::SetTextColor(dc.get(), color);
    // Transparent mode draws only the glyphs, over the background filled just above.
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::RECT rect{0, 0, w, h};
    // A zero return from DrawText is taken as failure.
    if (platform::DrawText(dc.get(), text, &rect, flags) == 0) return Fail("DrawText failed");
    // Selects a null font so the DC no longer holds the font when both are released at the end of
    // main.
    platform::SelectObject(dc.get(), static_cast<platform::HFONT>(nullptr));
  }
  platform::RgbaImage image;
  if (!platform::RgbaFromBitmap(bitmap.get(), &image) || !platform::WritePng(positional[1], image))
    return Fail("cannot write " + positional[1]);
  std::printf("%s: %dx%d\n", positional[1].c_str(), w, h);
  return 0;
}
