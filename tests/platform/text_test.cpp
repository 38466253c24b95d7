// Text drawing: placement by the DrawText flags, measurement, line breaking
// (the Unicode rules),
// shaping and font fallback, checked on the inked pixels of small bitmaps.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/error.h"
#include "platform/draw/gdi.h"
#include "platform/draw/line_break.h"
#include "platform/draw/png.h"
#include "platform/os/text.h"

using namespace platform;

namespace {

constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr COLORREF kInk = RGB(0, 0, 255);

LOGFONT Font(int height, const char16_t* face = u"DejaVu Sans", int weight = FW_NORMAL, bool italic = false) {
  LOGFONT lf;
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

struct Ink {
  int left = 0, top = 0, right = 0, bottom = 0;  // exclusive right/bottom; empty when count == 0
  int count = 0;
};

// A 565 page with a font selected, white paper, blue ink, transparent background.
class Page {
 public:
  Page(int w, int h, const LOGFONT& lf, int bpp = 16)
      : w_(w), h_(h), bitmap_(CreateDib(w, h, bpp)), dc_(CreateCompatibleDC()), font_(CreateFontIndirect(lf)) {
    SelectObject(dc_.get(), bitmap_.get());
    SelectObject(dc_.get(), font_.get());
    SetTextColor(dc_.get(), kInk);
    SetBkMode(dc_.get(), TRANSPARENT);
    Clear();
  }
  ~Page() {
    SelectObject(dc_.get(), static_cast<HBITMAP>(nullptr));
    SelectObject(dc_.get(), static_cast<HFONT>(nullptr));
  }
  HDC dc() const { return dc_.get(); }
  void Clear() { FillRect(dc(), RECT{0, 0, w_, h_}, kPaper); }

  int Draw(std::u16string_view text, RECT rect, uint32_t flags) { return DrawText(dc(), text, &rect, flags); }
  RECT Calc(std::u16string_view text, RECT rect, uint32_t flags) {
    DrawText(dc(), text, &rect, flags | DT_CALCRECT);
    return rect;
  }
  Ink InkBox(RECT area = {0, 0, 100000, 100000}) const {
    Ink ink{100000, 100000, -1, -1, 0};
    for (int y = std::max(0, area.top); y < std::min(h_, area.bottom); ++y)
      for (int x = std::max(0, area.left); x < std::min(w_, area.right); ++x)
        if (GetPixel(dc(), x, y) != kPaper) {
          ink.left = std::min(ink.left, x);
          ink.top = std::min(ink.top, y);
          ink.right = std::max(ink.right, x + 1);
          ink.bottom = std::max(ink.bottom, y + 1);
          ++ink.count;
        }
    return ink;
  }
  // The inked pixels as a string, to compare two drawings.
  std::string Picture() const {
    std::string s;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) s.push_back(GetPixel(dc(), x, y) == kPaper ? '.' : '#');
    return s;
  }
  TEXTMETRIC Metrics() const {
    TEXTMETRIC tm;
    GetTextMetrics(dc(), &tm);
    return tm;
  }
  SIZE Extent(std::u16string_view t) const {
    SIZE s;
    GetTextExtentPoint32(dc(), t.data(), static_cast<int>(t.size()), &s);
    return s;
  }

 private:
  int w_, h_;
  UniqueBitmap bitmap_;
  UniqueDC dc_;
  UniqueFont font_;
};

TEST(TextMetrics, HeightFollowsTheSignConvention) {
  struct Case {
    int lfHeight;
  } cases[] = {{-12}, {-20}, {-33}, {20}, {28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lfHeight);
    Page p(4, 4, Font(c.lfHeight));
    const TEXTMETRIC tm = p.Metrics();
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    if (c.lfHeight < 0) {
      EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -c.lfHeight);  // character height
    } else {
      EXPECT_NEAR(tm.tmHeight, c.lfHeight, 1);  // cell height
    }
    EXPECT_GT(tm.tmAveCharWidth, 0);
    EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
    EXPECT_EQ(p.Extent(u"Hx").cy, tm.tmHeight);
  }
}

TEST(TextMetrics, WidthNarrowsTheFont) {
  Page normal(4, 4, Font(-20));
  LOGFONT lf = Font(-20);
  lf.lfWidth = normal.Metrics().tmAveCharWidth / 2;
  Page narrow(4, 4, lf);
  EXPECT_NEAR(narrow.Metrics().tmAveCharWidth, lf.lfWidth, 1);
  EXPECT_LT(narrow.Extent(u"Navigation").cx * 10, normal.Extent(u"Navigation").cx * 6);
}

// Where a known string lands for each alignment: the offsets between the
// alignments are exactly what the rectangle and the measured extent give.
TEST(DrawTextPlacement, AlignmentFlagsMoveTheInkByTheExpectedAmount) {
  const RECT rect{10, 6, 190, 66};
  const std::u16string text = u"Hxg";
  struct Case {
    uint32_t flags;
    int dx, dy;  // ink offset from the left/top placement, in units of the free space
  } cases[] = {
      {DT_LEFT | DT_TOP | DT_SINGLELINE, 0, 0},
      {DT_CENTER | DT_VCENTER | DT_SINGLELINE, 1, 1},
      {DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, 2, 2},
      {DT_CENTER | DT_SINGLELINE, 1, 0},
      {DT_RIGHT | DT_VCENTER | DT_SINGLELINE, 2, 1},
  };
  Page p(200, 80, Font(-16));
  const SIZE ext = p.Extent(text);
  const int freeX = (rect.right - rect.left) - ext.cx, freeY = (rect.bottom - rect.top) - ext.cy;
  p.Draw(text, rect, DT_LEFT | DT_TOP | DT_SINGLELINE);
  const Ink base = p.InkBox();
  ASSERT_GT(base.count, 0);
  EXPECT_GE(base.left, rect.left);
  EXPECT_LE(base.left, rect.left + 3);
  EXPECT_GE(base.top, rect.top);
  EXPECT_LE(base.right, rect.left + ext.cx + 1);
  EXPECT_LE(base.bottom, rect.top + ext.cy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    p.Clear();
    const int ret = p.Draw(text, rect, c.flags);
    const Ink ink = p.InkBox();
    const int wantDx = c.dx == 0 ? 0 : c.dx == 1 ? freeX / 2 : freeX;
    const int wantDy = c.dy == 0 ? 0 : c.dy == 1 ? freeY / 2 : freeY;
    EXPECT_EQ(ink.left - base.left, wantDx);
    EXPECT_EQ(ink.top - base.top, wantDy);
    EXPECT_EQ(ink.count, base.count);
    EXPECT_EQ(ret, wantDy + ext.cy);
  }
}

TEST(DrawTextPlacement, InkStaysInsideTheRectangleUnlessNoClip) {
  Page p(120, 40, Font(-16));
  const RECT rect{20, 10, 60, 30};
  const std::u16string text = u"WWWWWWWWWWWW";
  p.Draw(text, rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  Ink ink = p.InkBox();
  ASSERT_GT(ink.count, 0);
  EXPECT_EQ(ink.left, rect.left);
  EXPECT_EQ(ink.right, rect.right);
  EXPECT_GE(ink.top, rect.top);
  EXPECT_LE(ink.bottom, rect.bottom);
  p.Clear();
  p.Draw(text, rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
  ink = p.InkBox();
  EXPECT_LT(ink.left, rect.left);
  EXPECT_GT(ink.right, rect.right);
}

TEST(DrawTextPlacement, CalcRectGivesTheAreaDrawTextFills) {
  struct Case {
    std::u16string text;
    uint32_t flags;
    int width;
  } cases[] = {
      {u"Settings", DT_LEFT | DT_SINGLELINE, 400},
      {u"设置 ภาษาไทย", DT_LEFT | DT_SINGLELINE, 400},
      {u"first line\nsecond, longer line\nthird", DT_LEFT, 400},
      {u"alpha beta gamma delta epsilon zeta eta theta", DT_LEFT | DT_WORDBREAK, 120},
      {u"中文时区设置很长的文本需要换行显示", DT_LEFT | DT_WORDBREAK, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Utf16ToUtf8(c.text)));
    Page p(420, 200, Font(-16));
    const RECT start{5, 7, 5 + c.width, 7};
    const RECT calc = p.Calc(c.text, start, c.flags);
    EXPECT_EQ(calc.left, start.left);
    EXPECT_EQ(calc.top, start.top);
    const int ret = p.Draw(c.text, RECT{calc.left, calc.top, calc.right, calc.bottom}, c.flags);
    EXPECT_EQ(ret, calc.bottom - calc.top);
    // Drawn without clipping, the ink still stays inside the calculated rectangle.
    p.Clear();
    p.Draw(c.text, calc, c.flags | DT_NOCLIP);
    const Ink ink = p.InkBox();
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.left, calc.left);
    EXPECT_LE(ink.right, calc.right + 1);
    EXPECT_GE(ink.top, calc.top);
    EXPECT_LE(ink.bottom, calc.bottom);
    // ...and reaches close to its edges.
    EXPECT_LE(ink.left - calc.left, 2);
    EXPECT_LE(calc.bottom - ink.bottom, p.Metrics().tmDescent + 1);
    if (!(c.flags & DT_WORDBREAK)) {
      EXPECT_LE(calc.right - ink.right, 3);
    }
  }
}

TEST(DrawTextBreaking, WordBreakFillsLinesUpToTheWidth) {
  Page p(300, 300, Font(-16));
  const int lineH = p.Metrics().tmHeight;
  const std::u16string text = u"alpha beta gamma delta epsilon zeta";
  const int width = p.Extent(u"alpha beta gamma").cx + 2;  // fits three words, not four
  const RECT calc = p.Calc(text, RECT{0, 0, width, 0}, DT_WORDBREAK);
  EXPECT_EQ(calc.bottom, 2 * lineH);  // "alpha beta gamma" / "delta epsilon zeta"
  EXPECT_EQ(calc.right, width);
  // Without the flag a paragraph stays on one line.
  const RECT one = p.Calc(text, RECT{0, 0, width, 0}, DT_LEFT);
  EXPECT_EQ(one.bottom, lineH);
  EXPECT_EQ(one.right, p.Extent(text).cx);
  // The drawn lines: ink in both line bands, none right of the width.
  p.Draw(text, RECT{0, 0, width, 300}, DT_WORDBREAK);
  EXPECT_GT(p.InkBox(RECT{0, 0, width, lineH}).count, 0);
  EXPECT_GT(p.InkBox(RECT{0, lineH, width, 2 * lineH}).count, 0);
  EXPECT_EQ(p.InkBox(RECT{0, 2 * lineH, 300, 300}).count, 0);
}

TEST(DrawTextBreaking, ScriptsWithoutSpacesBreakBetweenCharacters) {
  Page p(300, 300, Font(-16));
  const int lineH = p.Metrics().tmHeight;
  const int cjk = p.Extent(u"中").cx;
  struct Case {
    std::u16string text;
    int width;
    int lines;
  } cases[] = {
      {u"中文时区设置很长的文本", 4 * cjk + 1, 3},  // 11 characters, 4 a line
      {u"日本語の設定画面", 3 * cjk + 1, 3},
      // Prolonged sound marks and small kana never start a line:
      // "ナビ" / "ゲー" / "ション" / "設定".
      {u"ナビゲーション設定", 3 * cjk + 1, 4},
      // Closing punctuation never starts a line: "中" / "文。".
      {u"中文。", 2 * cjk + 1, 2},
      // A long word without break chances stays whole and overflows.
      {u"Supercalifragilistic", 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    const RECT calc = p.Calc(c.text, RECT{0, 0, c.width, 0}, DT_WORDBREAK);
    EXPECT_EQ(calc.bottom, c.lines * lineH);
  }
}

// Whole paragraphs in a narrow box: each line is what the Unicode rules allow,
// checked pixel for pixel against the expected lines drawn one by one. Thai
// breaks between its words (found by the dictionary), never inside one;
// Japanese keeps small kana, the prolonged sound mark, closing brackets and
// full stops off the start of a line and opening brackets off its end;
// German breaks at spaces and after a hyphen, and keeps "UTC+13:00" whole.
TEST(DrawTextBreaking, ParagraphsBreakByTheUnicodeRules) {
  struct Case {
    const char* name;
    uint8_t charset;
    int width;
    std::u16string text;
    std::u16string lines;  // the expected lines, joined by LF
  } cases[] = {
      {"Thai", 222, 180, u"การอัปเดตแผนที่ล้มเหลว กรุณาตรวจสอบการ์ดหน่วยความจำแล้วลองอีกครั้ง",
       u"การอัปเดตแผนที่ล้ม\nเหลว กรุณาตรวจ\nสอบการ์ดหน่วย\nความจำแล้วลองอีก\nครั้ง"},
      {"Japanese", 128, 200, u"ナビゲーションの設定を変更しました。「地図」を（USB）メモリーから読み込みます。",
       u"ナビゲーションの設定\nを変更しました。「地\n図」を（USB）メモ\nリーから読み込みま\nす。"},
      {"German", 0, 200, u"Die Karten werden aktualisiert. Karten-Update (UTC+13:00) läuft, bitte warten.",
       u"Die Karten werden\naktualisiert. Karten-\nUpdate\n(UTC+13:00) läuft,\nbitte warten."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LOGFONT lf = Font(-20);
    lf.lfCharSet = c.charset;
    Page wrapped(c.width + 40, 200, lf), expected(c.width + 40, 200, lf);
    wrapped.Draw(c.text, RECT{0, 0, c.width, 200}, DT_WORDBREAK | DT_NOPREFIX);
    expected.Draw(c.lines, RECT{0, 0, c.width + 40, 200}, DT_NOPREFIX);
    ASSERT_GT(wrapped.InkBox().count, 0);
    EXPECT_TRUE(wrapped.Picture() == expected.Picture()) << "not broken into: " << Utf16ToUtf8(c.lines);
    // Every expected line fits the width, so the box was not simply too narrow.
    size_t at = 0;
    while (at <= c.lines.size()) {
      const size_t lf_at = std::min(c.lines.find(u'\n', at), c.lines.size());
      EXPECT_LE(wrapped.Extent(std::u16string_view(c.lines).substr(at, lf_at - at)).cx, c.width);
      at = lf_at + 1;
    }
  }
}

TEST(LineBreaks, FollowTheUnicodeRulesOfEachScript) {
  // "|" marks every place where a line may end; nowhere else may it.
  struct Case {
    const char* language;
    std::u16string marked;
  } cases[] = {
      {"", u"Die |Navigationssoftware |wird |aktualisiert."},
      {"", u"Karten-|Update |(UTC+13:00) |Nukuʻalofa"},
      {"ja", u"ナ|ビ|ゲー|ショ|ン|の|設|定|を|変|更|し|ま|し|た。|「地|図」|を|（USB）|メ|モ|リー"},
      {"zh-Hans", u"导|航|设|置|已|更|改。|请|稍|候，|正|在"},
      {"th", u"การ|อัปเดต|แผนที่|ล้ม|เหลว |กรุณา|ตรวจ|สอบ|การ์ด"},
      // Never inside a surrogate pair, never before a combining mark.
      {"", u"a |😀|b |e\u0301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.marked));
    std::u16string text;
    std::vector<bool> marks(1, false);
    for (char16_t ch : c.marked) {
      if (ch == u'|') {
        marks.back() = true;
      } else {
        text += ch;
        marks.push_back(false);
      }
    }
    std::vector<text::LineBreak> breaks;
    text::FindLineBreaks(text, c.language, &breaks);
    ASSERT_EQ(breaks.size(), text.size() + 1);
    EXPECT_EQ(breaks.back(), text::LineBreak::kMandatory);
    std::u16string found;
    for (size_t i = 0; i < text.size(); ++i) {
      if (breaks[i] != text::LineBreak::kNone) found += u'|';
      found += text[i];
    }
    EXPECT_EQ(Utf16ToUtf8(found), Utf16ToUtf8(c.marked));
  }
}

TEST(LineBreaks, LineSeparatorsEndALineAndShortTextsHaveNoBreaks) {
  std::vector<text::LineBreak> breaks;
  text::FindLineBreaks(u"one\u2028two three", "", &breaks);
  EXPECT_EQ(breaks[4], text::LineBreak::kMandatory);
  EXPECT_EQ(breaks[8], text::LineBreak::kAllowed);
  // A wrapped paragraph ends its line at the separator although more would fit.
  Page p(400, 100, Font(-16));
  const RECT calc = p.Calc(u"one\u2028two", RECT{0, 0, 390, 0}, DT_WORDBREAK | DT_NOPREFIX);
  EXPECT_EQ(calc.bottom, 2 * p.Metrics().tmHeight);

  for (std::u16string_view t : {std::u16string_view(), std::u16string_view(u"x")}) {
    text::FindLineBreaks(t, "th", &breaks);
    ASSERT_EQ(breaks.size(), t.size() + 1);
    EXPECT_EQ(breaks.front(), t.empty() ? text::LineBreak::kMandatory : text::LineBreak::kNone);
  }
  EXPECT_EQ(text::LanguageOfCharset(222), "th");
  EXPECT_EQ(text::LanguageOfCharset(128), "ja");
  EXPECT_EQ(text::LanguageOfCharset(0), "");
}

TEST(TextExtent, FitCountsMatchMeasuredWidths) {
  Page p(4, 4, Font(-16));
  const std::u16string text = u"Navi 导航 ภาษา ที่ 😀x";
  const int n = static_cast<int>(text.size());
  std::vector<int> dx(n);
  SIZE size;
  int fit = -1;
  ASSERT_TRUE(GetTextExtentExPoint(p.dc(), text.data(), n, 100000, &fit, dx.data(), &size));
  EXPECT_EQ(fit, n);
  EXPECT_EQ(dx.back(), size.cx);
  for (int i = 1; i < n; ++i) EXPECT_GE(dx[i], dx[i - 1]);
  // For every limit, the fitting prefix measures within the limit on its own and
  // the next whole character would not.
  for (int limit = 0; limit <= size.cx; limit += 3) {
    SCOPED_TRACE(limit);
    ASSERT_TRUE(GetTextExtentExPoint(p.dc(), text.data(), n, limit, &fit, nullptr, nullptr));
    EXPECT_LE(p.Extent(std::u16string_view(text).substr(0, fit)).cx, limit + 1);
    if (fit < n) {
      EXPECT_GT(dx[fit], limit);
    }
  }
  // A base consonant and its marks fit together or not at all; a surrogate pair too.
  const std::u16string cluster = u"ที่";
  const int whole = p.Extent(cluster).cx;
  GetTextExtentExPoint(p.dc(), cluster.data(), 3, whole - 1, &fit, nullptr, nullptr);
  EXPECT_EQ(fit, 0);
  const std::u16string smile = u"a😀";
  const int aw = p.Extent(u"a").cx;
  GetTextExtentExPoint(p.dc(), smile.data(), 3, p.Extent(smile).cx - 1, &fit, nullptr, nullptr);
  EXPECT_EQ(fit, 1);
  GetTextExtentExPoint(p.dc(), smile.data(), 3, aw, &fit, nullptr, nullptr);
  EXPECT_EQ(fit, 1);
}

TEST(TextShaping, ThaiMarksStackOnTheirConsonant) {
  Page base(60, 40, Font(-24));
  base.Draw(u"ท", RECT{4, 4, 60, 40}, DT_SINGLELINE | DT_NOPREFIX);
  const Ink consonant = base.InkBox();
  Page marked(60, 40, Font(-24));
  marked.Draw(u"ที่", RECT{4, 4, 60, 40}, DT_SINGLELINE | DT_NOPREFIX);
  const Ink syllable = marked.InkBox();
  ASSERT_GT(consonant.count, 10);
  EXPECT_LT(syllable.top, consonant.top - 3);           // marks drawn above
  EXPECT_LE(syllable.right, consonant.right + 2);       // not beside it
  EXPECT_GE(syllable.left, consonant.left - 1);
  EXPECT_EQ(marked.Extent(u"ที่").cx, base.Extent(u"ท").cx);  // marks take no room
}

// Every interface language's script draws real glyphs: no character comes out
// as the replacement box.
TEST(TextFallback, InterfaceLanguagesDrawWithoutBoxes) {
  const LOGFONT lf = Font(-20);
  auto picture = [&](std::u16string_view ch) {
    Page p(40, 32, lf);
    p.Draw(ch, RECT{2, 2, 40, 32}, DT_SINGLELINE | DT_NOPREFIX);
    return p.Picture();
  };
  const std::string box = picture(u"\uFFFF");
  const std::u16string samples[] = {
      u"Navigationsinställningar Ñandú Çà",       // Latin: Western
      u"ěščřžýůú ąćęłńóśźż ăâîșțş ğıİ",           // Latin: Czech, Polish, Romanian, Turkish
      u"Настройки навигации",                   // Cyrillic
      u"Ρυθμίσεις πλοήγησης",                  // Greek
      u"导航设置",                                // Simplified Chinese
      u"導航設定時區",                            // Traditional Chinese
      u"ナビ設定ひらがな",                        // Japanese
      u"ตั้งค่าภาษา",                              // Thai
  };
  for (const auto& s : samples) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == u' ') continue;
      SCOPED_TRACE(Utf16ToUtf8(s.substr(i, 1)));
      EXPECT_NE(picture(s.substr(i, 1)), box);
    }
  }
}

TEST(TextFallback, MissingGlyphsDrawAHollowBox) {
  const std::u16string missingTexts[] = {u"\uFFFF", u"\U000E0100", std::u16string(1, char16_t(0xD800))};
  for (const std::u16string& missing : missingTexts) {
    SCOPED_TRACE(missing.size());
    Page p(40, 40, Font(-20));
    EXPECT_GT(p.Extent(missing).cx, 3);
    p.Draw(missing, RECT{5, 5, 40, 40}, DT_SINGLELINE | DT_NOPREFIX);
    const Ink ink = p.InkBox();
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.right - ink.left, 4);
    EXPECT_GE(ink.bottom - ink.top, 6);
    // Outline only: the middle is paper.
    EXPECT_EQ(GetPixel(p.dc(), (ink.left + ink.right) / 2, (ink.top + ink.bottom) / 2), kPaper);
  }
}

TEST(DrawTextPlacement, ExtremeRectanglesDoNotOverflow) {
  Page p(60, 30, Font(-16));
  const uint32_t flagSets[] = {DT_CENTER | DT_VCENTER | DT_SINGLELINE, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE,
                               DT_CENTER | DT_WORDBREAK, DT_LEFT | DT_CALCRECT | DT_WORDBREAK};
  const RECT rects[] = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MAX - 5, 0, INT32_MIN, 10},
                        {-65535, -65535, 65535, 65535}};
  for (uint32_t flags : flagSets)
    for (const RECT& r : rects) {
      RECT rect = r;
      DrawText(p.dc(), u"Navigation 导航 ภาษา", &rect, flags);
      EXPECT_TRUE(TextOut(p.dc(), INT32_MAX, INT32_MIN, u"abc", 3));
    }
}

TEST(DrawTextPrefix, AmpersandUnderlinesTheNextCharacter) {
  Page withPrefix(120, 40, Font(-16));
  Page plain(120, 40, Font(-16));
  withPrefix.Draw(u"&File", RECT{2, 2, 120, 40}, DT_SINGLELINE);
  plain.Draw(u"File", RECT{2, 2, 120, 40}, DT_SINGLELINE);
  const Ink a = withPrefix.InkBox(), b = plain.InkBox();
  EXPECT_LE(a.left, b.left);        // the underline may start at the cell, left of the ink
  EXPECT_GE(a.left, b.left - 2);
  EXPECT_EQ(a.right, b.right);      // the "&" takes no room
  EXPECT_GT(a.bottom, b.bottom);    // the underline hangs below the baseline
  const Ink underline = withPrefix.InkBox(RECT{0, b.bottom, 120, 40});
  EXPECT_LT(underline.right, b.left + withPrefix.Extent(u"F").cx + 2);  // under "F" only
  // "&&" is one ampersand; with DT_NOPREFIX "&" is drawn as it is.
  EXPECT_EQ(withPrefix.Calc(u"a&&b", RECT{0, 0, 200, 0}, DT_SINGLELINE).right, withPrefix.Extent(u"a&b").cx);
  EXPECT_EQ(withPrefix.Calc(u"a&b", RECT{0, 0, 200, 0}, DT_SINGLELINE | DT_NOPREFIX).right,
            withPrefix.Extent(u"a&b").cx);
}

TEST(DrawTextEllipsis, ShortensAnOverlongLineToFit) {
  Page p(300, 30, Font(-16));
  const std::u16string text = u"A very long file name that does not fit.exe";
  const int width = p.Extent(text).cx / 2;
  p.Draw(text, RECT{0, 0, width, 30}, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
  const Ink ink = p.InkBox();
  EXPECT_LE(ink.right, width);
  EXPECT_GT(ink.right, width - p.Extent(u"WW").cx);
  // Text that fits is left alone.
  p.Clear();
  p.Draw(u"short", RECT{0, 0, width, 30}, DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(p.InkBox().right - p.InkBox().left, [&] {
    Page q(300, 30, Font(-16));
    q.Draw(u"short", RECT{0, 0, width, 30}, DT_SINGLELINE);
    return q.InkBox().right - q.InkBox().left;
  }());
}

TEST(DrawTextColour, InkAndBackgroundOnEveryDepth) {
  for (int bpp : {16, 24, 32}) {
    SCOPED_TRACE(bpp);
    Page p(100, 30, Font(-20), bpp);
    SetBkMode(p.dc(), OPAQUE);
    SetBkColor(p.dc(), RGB(255, 0, 0));
    const RECT rect{10, 5, 100, 30};
    p.Draw(u"HH", rect, DT_LEFT | DT_TOP | DT_SINGLELINE);
    const SIZE ext = p.Extent(u"HH");
    bool solidInk = false;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 100; ++x) {
        const COLORREF c = GetPixel(p.dc(), x, y);
        const bool cell = x >= rect.left && x < rect.left + ext.cx && y >= rect.top && y < rect.top + ext.cy;
        if (!cell) ASSERT_EQ(c, kPaper) << x << "," << y;
        else ASSERT_NE(c, kPaper) << x << "," << y;  // background or ink, never paper
        if (c == kInk) solidInk = true;
      }
    EXPECT_TRUE(solidInk);  // the stems of "H" are fully covered
  }
}

TEST(TextStyles, SyntheticItalicAndBoldChangeTheGlyphs) {
  // The CJK face has no italic: italic must be made by slanting.
  const char16_t* face = u"Noto Sans CJK SC";
  auto draw = [&](int weight, bool italic) {
    Page p(60, 40, Font(-24, face, weight, italic));
    p.Draw(u"中I", RECT{4, 4, 60, 40}, DT_SINGLELINE);
    return std::make_pair(p.Picture(), p.InkBox().count);
  };
  const auto upright = draw(FW_NORMAL, false);
  const auto italic = draw(FW_NORMAL, true);
  const auto bold = draw(FW_BOLD, false);
  EXPECT_NE(italic.first, upright.first);
  EXPECT_GT(bold.second, upright.second);
}

TEST(TextStyles, NonAntialiasedQualityDrawsOnlyFullInk) {
  for (uint8_t quality : {uint8_t{0}, NONANTIALIASED_QUALITY}) {
    LOGFONT lf = Font(-18);
    lf.lfQuality = quality;
    Page p(80, 30, lf);
    p.Draw(u"Rg导", RECT{2, 2, 80, 30}, DT_SINGLELINE);
    int partial = 0, full = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 80; ++x) {
        const COLORREF c = GetPixel(p.dc(), x, y);
        if (c == kInk) ++full;
        else if (c != kPaper) ++partial;
      }
    EXPECT_GT(full, 20);
    if (quality == NONANTIALIASED_QUALITY) {
      EXPECT_EQ(partial, 0);
    } else {
      EXPECT_GT(partial, 10);
    }
  }
}

TEST(TextCalls, FailWithoutAContextOrBitmap) {
  RECT r{0, 0, 10, 10};
  SetLastError(0);
  EXPECT_EQ(DrawText(nullptr, u"x", &r, 0), 0);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  UniqueDC dc(CreateCompatibleDC());
  EXPECT_EQ(DrawText(dc.get(), u"x", &r, 0), 0);  // nothing to draw into
  EXPECT_GT(DrawText(dc.get(), u"x", &r, DT_CALCRECT), 0);  // measuring needs no bitmap
  TEXTMETRIC tm;
  EXPECT_TRUE(GetTextMetrics(dc.get(), &tm));  // the default font
  EXPECT_GT(tm.tmHeight, 10);
  EXPECT_FALSE(GetTextMetrics(nullptr, &tm));
}

TEST(TextCalls, FontsOutliveTheirContextsSafely) {
  UniqueDC dc(CreateCompatibleDC());
  HFONT f = CreateFontIndirect(Font(-14));
  HFONT old = SelectObject(dc.get(), f);
  EXPECT_EQ(old, GetDefaultFont());
  EXPECT_TRUE(DeleteObject(f));  // deferred while selected
  SIZE s;
  EXPECT_TRUE(GetTextExtentPoint32(dc.get(), u"abc", 3, &s));
  EXPECT_EQ(SelectObject(dc.get(), old), nullptr);  // the deleted font is gone now
  EXPECT_TRUE(DeleteObject(GetDefaultFont()));       // stock: ignored
  EXPECT_TRUE(GetTextExtentPoint32(dc.get(), u"abc", 3, &s));
  LOGFONT back;
  HFONT g = CreateFontIndirect(Font(-14, u"DejaVu Serif", 700, true));
  ASSERT_TRUE(GetObject(g, &back));
  EXPECT_EQ(back.lfWeight, 700);
  EXPECT_EQ(std::u16string(back.lfFaceName), u"DejaVu Serif");
  DeleteObject(g);
}

TEST(KeloTextTool, DrawsIntoAPngAndRejectsBadArguments) {
  const std::string tool = std::string(KELO_BINARY_DIR) + "/tools/kelo-text";
  const std::string out = testing::TempDir() + "kelo-text-test.png";
  ASSERT_EQ(std::system((tool + " --height -20 'Настройки 设置 ภาษา' " + out + " > /dev/null").c_str()), 0);
  RgbaImage img;
  ASSERT_TRUE(ReadPng(out, &img));
  EXPECT_GT(img.width, 60);
  EXPECT_GE(img.height, 20);
  int dark = 0;
  for (size_t i = 0; i < img.pixels.size(); i += 4) dark += img.pixels[i] < 128;
  EXPECT_GT(dark, 50);
  std::remove(out.c_str());
  EXPECT_NE(std::system((tool + " --height x a b.png 2> /dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " only-text 2> /dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " --flags bogus a b.png 2> /dev/null").c_str()), 0);
}

}  // namespace
