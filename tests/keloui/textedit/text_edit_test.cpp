// The text edits: where lines break (words, CJK, CR LF, lone LF and CR), the
// caret's stops and the line-end rule, editing keys and characters with their
// limits, paging and drag scrolling, the single-line edit, and drawing that
// stays inside the text view.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "KeloSText.h"
#include "KeloVText.h"
#include "inner/TqTextEdit.h"
#include "platform/os/clock.h"
#include "platform/display/display.h"
#include "tests/keloui/engine/layer_fixture.h"

namespace {

using kelo_test::k565;
using kelo_test::U8;
using Strings = std::vector<std::string>;

// A text box of the given width, laid out with the default font.
std::unique_ptr<CKeloVText> Box(int32_t width, bool wrap, int32_t height = 200) {
  auto v = std::make_unique<CKeloVText>();
  v->SetLayerPosition({0, 0, width, height}, KELO_POS_ABSOLUTE, false);
  v->SetWordWrap(wrap);
  return v;
}

int32_t WidthOf(std::u16string_view text) {
  CTqTextMeasure m(nullptr);
  return m.Width(text);
}

Strings LinesOf(CKeloVText& v) {
  const std::u16string text(v.GetText());
  Strings out;
  for (const CKeloVText::Line& l : v.GetLines())
    out.push_back(U8(std::u16string_view(text).substr(static_cast<size_t>(l.start), static_cast<size_t>(l.length))));
  return out;
}

class TextEdits : public ::testing::Test {
 protected:
  kelo_test::EngineRoot m_engine;
  kelo_test::LogTap m_log;
};

TEST_F(TextEdits, LinesBreakAtWordsAtTheWidthAndAtLineBreaks) {
  const int32_t eight = WidthOf(u"hello wo") + 1;  // fits "hello wo", not "hello wor"
  const int32_t wide = 400;
  struct Case {
    const char* what;
    std::u16string text;
    int32_t width;
    bool wrap;
    Strings lines;
  } cases[] = {
      {"word wrap breaks after the blank", u"hello world", eight, true, {"hello ", "world"}},
      {"a blank at the width hangs past it", u"hello you", WidthOf(u"hello") + 1, true, {"hello ", "you"}},
      // Letters outside ASCII are letters: no break inside "Gerät" or "über",
      // nor inside a Thai word.
      {"accented words stay whole", u"Gerät über", WidthOf(u"Gerät üb") + 1, true, {"Gerät ", "über"}},
      {"Thai breaks between words", u"ภาษาไทยการตั้งค่า", WidthOf(u"ภาษาไทยการตั้") + 1, true,
       {"ภาษาไทยการ", "ตั้งค่า"}},
      {"without word wrap at the width", u"hello world", eight, false, {"hello wo", "rld"}},
      {"a word longer than the line breaks inside", u"abcdefghijklmnop", WidthOf(u"abcdef") + 1, true,
       {"abcdef", "ghijkl", "mnop"}},
      {"CJK breaks wherever the width is reached", u"导航设置导航设置", WidthOf(u"导航设") + 1, true,
       {"导航设", "置导航", "设置"}},
      {"CR LF", u"ab\r\ncd", wide, true, {"ab", "cd"}},
      {"lone LF", u"ab\ncd", wide, true, {"ab", "cd"}},
      {"a lone CR is no break", u"ab\rcd", wide, true, {"ab\rcd"}},
      {"a final break leaves an empty line", u"ab\r\n", wide, true, {"ab", ""}},
      {"empty lines", u"\r\n\r\na\n\nb", wide, true, {"", "", "a", "", "b"}},
      {"an empty text has one empty line", u"", wide, true, {""}},
      {"surrogate pairs stay whole", u"a\U0001F600\U0001F600b", WidthOf(u"a\U0001F600") + 1, false,
       {"a\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" "b"}},
      {"a view narrower than a character", u"abc", 1, true, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = Box(c.width, c.wrap);
    v->SetText(c.text);
    EXPECT_EQ(LinesOf(*v), c.lines);
  }
  // CR LF is skipped whole by the next line's start.
  auto v = Box(wide, false);
  v->SetText(u"ab\r\ncd\nef");
  const std::vector<CKeloVText::Line>& lines = v->GetLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].next, 4);
  EXPECT_EQ(lines[1].start, 4);
  EXPECT_EQ(lines[1].next, 7);
  // The layout follows a change of width.
  v->SetText(u"hello world");
  v->SetWordWrap(true);
  v->SetLayerPosition({0, 0, eight, 200}, KELO_POS_ABSOLUTE, false);
  EXPECT_EQ(LinesOf(*v), (Strings{"hello ", "world"}));
}

TEST_F(TextEdits, EditsKeepCrLfAndSurrogatePairsWhole) {
  enum Op { kBack, kDel, kLeft, kRight, kEnter, kLf, kTab, kSet };
  struct Case {
    const char* what;
    std::u16string text;
    int32_t caret;
    Op op;
    std::u16string result;
    int32_t after;
  } cases[] = {
      {"backspace after CR LF removes both", u"ab\r\ncd", 4, kBack, u"abcd", 2},
      {"delete at CR removes both", u"ab\r\ncd", 2, kDel, u"abcd", 2},
      {"left over CR LF", u"ab\r\ncd", 4, kLeft, u"ab\r\ncd", 2},
      {"right over CR LF", u"ab\r\ncd", 2, kRight, u"ab\r\ncd", 4},
      {"a caret between CR and LF moves before them", u"ab\r\ncd", 3, kSet, u"ab\r\ncd", 2},
      {"backspace after a surrogate pair", u"a\U0001F600b", 3, kBack, u"ab", 1},
      {"delete before a surrogate pair", u"a\U0001F600b", 1, kDel, u"ab", 1},
      {"right over a surrogate pair", u"a\U0001F600b", 1, kRight, u"a\U0001F600b", 3},
      {"left over a surrogate pair", u"a\U0001F600b", 3, kLeft, u"a\U0001F600b", 1},
      {"backspace after a lone CR", u"ab\rcd", 3, kBack, u"abcd", 2},
      {"enter inserts CR LF", u"ab", 2, kEnter, u"ab\r\n", 4},
      {"LF counts as Enter", u"ab", 1, kLf, u"a\r\nb", 3},
      {"tab is ignored", u"ab", 1, kTab, u"ab", 1},
      {"backspace at the start", u"ab", 0, kBack, u"ab", 0},
      {"delete at the end", u"ab", 2, kDel, u"ab", 2},
      {"left at the start", u"ab", 0, kLeft, u"ab", 0},
      {"right at the end", u"ab", 2, kRight, u"ab", 2},
      {"backspace on an empty text", u"", 0, kBack, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = Box(400, false);
    v->SetText(c.text);
    v->SetCaretPos(c.caret);
    switch (c.op) {
      case kBack: v->OnChar(8, 1, 0); break;
      case kDel: v->OnKeyDown(platform::VK_DELETE, 1, 0); break;
      case kLeft: v->OnKeyDown(platform::VK_LEFT, 1, 0); break;
      case kRight: v->OnKeyDown(platform::VK_RIGHT, 1, 0); break;
      case kEnter: v->OnChar(13, 1, 0); break;
      case kLf: v->OnChar(10, 1, 0); break;
      case kTab: v->OnChar(9, 1, 0); break;
      case kSet: break;
    }
    EXPECT_EQ(U8(v->GetText()), U8(c.result));
    EXPECT_EQ(v->GetCaretPos(), c.after);
  }
  // The empty last line of a text ending in CR LF holds the caret.
  auto v = Box(400, false);
  v->SetText(u"ab");
  v->SetCaretPos(2);
  v->OnChar(13, 1, 0);
  EXPECT_EQ(v->GetLines().size(), 2u);
  EXPECT_EQ(v->GetCaretLine(), 1);
  // Characters typed in a row, with a repeat count.
  v->OnChar('x', 3, 0);
  EXPECT_EQ(U8(v->GetText()), "ab\r\nxxx");
}

TEST_F(TextEdits, TheLineEndFlagTellsWhichOfTwoLinesTheCaretIsOn) {
  auto v = Box(WidthOf(u"hello wo") + 1, true);
  v->SetText(u"hello world");  // "hello " | "world": index 6 ends one and starts the other
  const int32_t lineH = v->GetLineHeight();
  platform::POINT pt;
  v->SetCaretPos(6, false);
  EXPECT_EQ(v->GetCaretLine(), 1);
  v->GetCaretWindowPos(pt);
  EXPECT_EQ(pt, (platform::POINT{0, lineH}));
  v->SetCaretPos(6, true);
  EXPECT_EQ(v->GetCaretLine(), 0);
  v->GetCaretWindowPos(pt);
  EXPECT_EQ(pt, (platform::POINT{WidthOf(u"hello "), 0}));

  struct Step {
    uint32_t key;
    int32_t caret;
    bool lineEnd;
    int32_t line;
  } steps[] = {
      {platform::VK_END, 6, true, 0},    // the end of the upper line
      {platform::VK_RIGHT, 7, false, 1},
      {platform::VK_HOME, 6, false, 1},  // the start of the lower line: the same index
      {platform::VK_LEFT, 5, false, 0},
      {platform::VK_HOME, 0, false, 0},
      {platform::VK_DOWN, 6, false, 1},  // x 0 on the line below
      {platform::VK_END, 11, true, 1},
      {platform::VK_HOME, 6, false, 1},
      {platform::VK_UP, 0, false, 0},
      {platform::VK_UP, 0, false, 0},    // no line above
  };
  v->SetCaretPos(0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    v->OnKeyDown(s.key, 1, 0);
    EXPECT_EQ(v->GetCaretPos(), s.caret);
    EXPECT_EQ(v->IsLineEnd(), s.lineEnd);
    EXPECT_EQ(v->GetCaretLine(), s.line);
  }
  // Up and Down keep the caret's x as near as the other line allows.
  CTqTextMeasure m(nullptr);
  v->SetCaretPos(6, true);
  v->OnKeyDown(platform::VK_DOWN, 1, 0);
  EXPECT_EQ(v->GetCaretLine(), 1);
  EXPECT_EQ(v->GetCaretPos(), 6 + m.NearestStop(u"world", WidthOf(u"hello ")));
  v->SetCaretPos(11, true);
  v->OnKeyDown(platform::VK_UP, 1, 0);
  EXPECT_EQ(v->GetCaretLine(), 0);
  const int32_t up = m.NearestStop(u"hello ", WidthOf(u"world"));
  EXPECT_EQ(v->GetCaretPos(), up);
  EXPECT_EQ(v->IsLineEnd(), up == 6);  // landing on the wrapped end keeps the caret above
}

TEST_F(TextEdits, InsertionsStopAtTheMaximumLengthAndReadOnlyTextRefusesThem) {
  auto v = Box(400, false);
  v->SetMaxLength(5);
  v->SetText(u"abcd");
  v->SetCaretPos(4);
  v->OnChar(13, 1, 0);  // 4 + 2 > 5
  EXPECT_EQ(U8(v->GetText()), "abcd");
  v->OnChar('x', 1, 0);
  EXPECT_EQ(U8(v->GetText()), "abcdx");
  v->OnChar('y', 1, 0);
  EXPECT_EQ(U8(v->GetText()), "abcdx");
  v->OnChar(27, 1, 0);  // control characters are never text
  v->OnChar(8, 1, 0);
  EXPECT_EQ(U8(v->GetText()), "abcd");

  v->SetReadOnly(true);
  v->OnChar('z', 1, 0);
  v->OnChar(8, 1, 0);
  v->OnKeyDown(platform::VK_DELETE, 1, 0);
  v->OnKeyDown(platform::VK_HOME, 1, 0);
  EXPECT_EQ(U8(v->GetText()), "abcd");
  EXPECT_EQ(v->GetCaretPos(), 0);  // the caret still moves
}

TEST_F(TextEdits, PagesMoveWholeLinesAndNeverPastTheText) {
  std::u16string text;
  for (int i = 0; i < 20; ++i) text += (i ? u"\r\nL" : u"L") + platform::Utf8ToUtf16(std::to_string(i));
  auto probe = Box(400, false);
  const int32_t lineH = probe->GetLineHeight();
  auto v = Box(400, false, 5 * lineH + 3);  // five whole lines in view
  v->SetText(text);
  auto offset = [&] { return v->GetTextRect().top - v->GetViewRect().top; };
  struct Step {
    uint32_t key;
    int32_t offset;
    int32_t caretLine;
  } steps[] = {
      {platform::VK_NEXT, -5 * lineH, 5},
      {platform::VK_NEXT, -10 * lineH, 10},
      {platform::VK_NEXT, -15 * lineH + 3, 15},  // the last line at the bottom
      {platform::VK_NEXT, -15 * lineH + 3, 15},
      {platform::VK_PRIOR, -10 * lineH + 3, 10},
      {platform::VK_PRIOR, -5 * lineH + 3, 5},
      {platform::VK_PRIOR, 0, 0},
      {platform::VK_PRIOR, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.offset);
    v->OnKeyDown(s.key, 1, 0);
    EXPECT_EQ(offset(), s.offset);
    EXPECT_EQ(v->GetCaretLine(), s.caretLine);
    EXPECT_EQ(v->GetCaretPos(), v->GetLines()[static_cast<size_t>(s.caretLine)].start);
  }
  // The caret at the end brings the last line in at the bottom.
  v->SetCaretPos(0x7FFFFFFF);
  EXPECT_EQ(offset(), -15 * lineH + 3);
  v->OnKeyDown(platform::VK_HOME, 1, 0);
  v->OnKeyDown(platform::VK_UP, 18, 0);  // a repeat count of 18
  EXPECT_EQ(v->GetCaretLine(), 1);
  EXPECT_EQ(offset(), -lineH);

  // Dragging moves the text by the pointer, within its ends.
  v->OnLButtonDown(0, 10, 10);
  v->OnMouseMove(0, 10, 10 - 2 * lineH);
  EXPECT_EQ(offset(), -3 * lineH);
  v->OnMouseMove(0, 10, 10000);
  EXPECT_EQ(offset(), 0);
  v->OnLButtonUp(0, 10, 10000);

  // A slide moves the text in steps, each once the interval has passed.
  v->SetSlideFrequence(5000);
  v->Slide(-3 * lineH, 3);
  EXPECT_TRUE(v->IsSliding());
  v->OnTimer(CKeloVText::kSlideTimer);  // too soon
  EXPECT_EQ(offset(), 0);
  v->SetSlideFrequence(20);
  for (int step = 1; step <= 3; ++step) {
    platform::Sleep(25);
    v->OnTimer(CKeloVText::kSlideTimer);
    EXPECT_EQ(offset(), -step * lineH);
  }
  EXPECT_FALSE(v->IsSliding());
  v->OnTimer(CKeloVText::kSlideTimer);
  EXPECT_EQ(offset(), -3 * lineH);

  // A text that fits does not move.
  auto small = Box(400, false, 5 * lineH + 3);
  small->SetText(u"one\r\ntwo");
  small->OnKeyDown(platform::VK_NEXT, 1, 0);
  EXPECT_EQ(small->GetTextRect().top, small->GetViewRect().top);
  small->OnLButtonDown(0, 10, 10);
  small->OnMouseMove(0, 10, -50);
  EXPECT_EQ(small->GetTextRect().top, small->GetViewRect().top);
}

TEST_F(TextEdits, ASingleLineEditMovesItsCaretAlongOneLine) {
  CKeloSText s;
  s.SetLayerPosition({0, 0, WidthOf(u"abcdef"), 30}, KELO_POS_ABSOLUTE, false);
  s.SetText(u"abc");
  struct Step {
    uint32_t key;  // 0: a character
    char16_t ch;
    const char* text;
    int32_t caret;
  } steps[] = {
      {platform::VK_END, 0, "abc", 3},     {platform::VK_RIGHT, 0, "abc", 3}, {platform::VK_HOME, 0, "abc", 0},
      {platform::VK_LEFT, 0, "abc", 0},    {platform::VK_RIGHT, 0, "abc", 1}, {0, u'x', "axbc", 2},
      {0, 13, "axbc", 2},                  {0, 10, "axbc", 2},                {0, 8, "abc", 1},
      {platform::VK_DELETE, 0, "ac", 1},   {platform::VK_NEXT, 0, "ac", 1},   {platform::VK_UP, 0, "ac", 1},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.text);
    if (st.key)
      s.OnKeyDown(st.key, 1, 0);
    else
      s.OnChar(st.ch, 1, 0);
    EXPECT_EQ(U8(s.GetText()), st.text);
    EXPECT_EQ(s.GetCaretPos(), st.caret);
  }
  // A text longer than the box scrolls to keep the caret seen.
  s.SetText(u"abcdefghijklmnopqrstuvwxyz");
  s.SetCaretPos(0x7FFFFFFF);
  EXPECT_EQ(s.GetCaretPos(), 26);
  EXPECT_LT(s.GetTextOffset(), 0);
  platform::POINT pt;
  s.GetCaretWindowPos(pt);
  EXPECT_GE(pt.x, 0);
  EXPECT_LT(pt.x, WidthOf(u"abcdef"));
  s.SetCaretPos(0);
  EXPECT_EQ(s.GetTextOffset(), 0);
  // Dragged left, then far right: it stops at its ends.
  s.OnLButtonDown(0, 10, 10);
  s.OnMouseMove(0, -20, 10);
  EXPECT_EQ(s.GetTextOffset(), -30);
  s.OnMouseMove(0, 500, 10);
  EXPECT_EQ(s.GetTextOffset(), 0);
  s.OnMouseMove(0, -5000, 10);
  EXPECT_EQ(s.GetTextOffset(), WidthOf(u"abcdef") - WidthOf(u"abcdefghijklmnopqrstuvwxyz"));
}

// ---- On screen --------------------------------------------------------------------------

class TextEditScreen : public kelo_test::ScreenFixture {};

TEST_F(TextEditScreen, ScreenAttributesAreReadAndBadRectanglesLogged) {
  m_engine.Screen("T", R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 480 272">
      <layer type="CKeloVText" name="v" style="box" vscroll-rect="1 2 3 4" word-wrap="TRUE" readonly="true"/>
      <layer type="CKeloVText" name="bad" style="box" vscroll-rect="a b"/>
      <layer type="CKeloSText" name="s" style="box" hscroll-rect="x" password="true"/>
    </body></d>)",
                  "<s><style><box><position rect=\"0 0 100 40\"/></box></style></s>");
  CKeloDlg* dlg = Open("T");
  ASSERT_NE(dlg, nullptr) << m_log.All();
  auto* v = static_cast<CKeloVText*>(Find(dlg, u"v"));
  EXPECT_TRUE(v->IsWordWrap());
  EXPECT_TRUE(v->IsReadOnly());
  EXPECT_EQ(v->GetVScrollBarRect(), (KeloRect{1, 2, 4, 6}));
  EXPECT_TRUE(m_log.Has("CKeloVText::SetProperties, convert a b to rect failed")) << m_log.All();
  EXPECT_TRUE(m_log.Has("CKeloSText::SetProperties, convert x to rect failed"));
  auto* s = static_cast<CKeloSText*>(Find(dlg, u"s"));
  EXPECT_TRUE(s->IsPassword());
  EXPECT_FALSE(s->IsReadOnly());
}

TEST_F(TextEditScreen, LinesBackgroundsAndCaretAreDrawnInsideTheView) {
  const auto solid = [](uint16_t c) { return [c](int, int) { return c; }; };
  m_engine.Bitmap("top.conf", kelo_test::Bmp565(8, 4, solid(k565(255, 255, 0))));
  m_engine.Bitmap("mid.conf", kelo_test::Bmp565(8, 4, solid(k565(0, 0, 255))));
  m_engine.Bitmap("bot.conf", kelo_test::Bmp565(8, 4, solid(k565(0, 255, 255))));
  m_engine.Bitmap("caret.conf", kelo_test::Bmp565(2, 12, solid(k565(0, 255, 0))));
  // The box at (20, 20, 200 x 100); its text view (10, 10, 100 x 40) inside it.
  m_engine.Screen("T", R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 480 272">
      <layer type="CKeloVText" name="v" style="box" top-bmp="top.conf" middle-bmp="mid.conf"
             bottom-bmp="bot.conf" caret-bmp="caret.conf" taborder="1"/>
    </body></d>)",
                  R"(<s><style><box><position rect="20 20 200 100"/>
                       <text color="0xFF0000"><drawtext rect="10 10 100 40"/></text></box></style></s>)");
  CKeloDlg* dlg = Open("T");
  ASSERT_NE(dlg, nullptr) << m_log.All();
  auto* v = static_cast<CKeloVText*>(Find(dlg, u"v"));
  std::u16string text;
  for (int i = 0; i < 12; ++i) text += u"WWWWWWWWWWWWWWWWWWWWWWWW\r\n";
  v->SetText(text);
  v->OnKeyDown(platform::VK_NEXT, 1, 0);  // scrolled: lines cut at both edges
  ASSERT_EQ(dlg->GetFocus(), v);          // the first in tab order
  std::unique_ptr<CKeloGenericBitmap> bmp = KeloCreateBitmapObject(16);
  ASSERT_TRUE(bmp->CreateDIB(480, 272));
  Ctrl()->Draw(bmp.get(), {0, 0, 480, 272});

  const uint16_t blue = k565(0, 0, 255);
  int inside = 0;
  for (int32_t y = 20; y < 120; ++y) {
    for (int32_t x = 20; x < 220; ++x) {
      const uint16_t p = kelo_test::Pixel(*bmp, x, y);
      const bool inView = x >= 30 && x < 130 && y >= 30 && y < 70;
      if (inView) {
        inside += p != blue ? 1 : 0;
      } else if (y < 24) {
        EXPECT_EQ(p, k565(255, 255, 0)) << x << "," << y;  // top part
      } else if (y >= 116) {
        EXPECT_EQ(p, k565(0, 255, 255)) << x << "," << y;  // bottom part
      } else {
        EXPECT_EQ(p, blue) << x << "," << y;  // middle part; no text outside the view
      }
    }
  }
  EXPECT_GT(inside, 100);  // text (antialiased red) in the view
  // The caret: green at the caret's place, inside the view.
  platform::POINT caret;
  v->GetCaretWindowPos(caret);
  ASSERT_TRUE(caret.x >= 30 && caret.x < 130 && caret.y >= 30 && caret.y < 70) << caret.x << "," << caret.y;
  EXPECT_EQ(kelo_test::Pixel(*bmp, caret.x, std::min(caret.y + 2, 69)), k565(0, 255, 0));
}

TEST_F(TextEditScreen, WithoutACaretBitmapTheCaretIsABarOfTheTextColour) {
  m_engine.Screen("T", R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 480 272">
      <layer type="CKeloSText" name="s" style="box" taborder="1"/>
      <layer type="CKeloSText" name="t" style="box2" taborder="2" caret-bmp="missing.conf"/>
    </body></d>)",
                  R"(<s><style><box><position rect="20 20 200 30"/><text color="0x00FF00"/></box>
                       <box2><position rect="20 60 200 30"/><text color="0x00FF00"/></box2></style></s>)");
  CKeloDlg* dlg = Open("T");
  ASSERT_NE(dlg, nullptr) << m_log.All();
  auto* s = static_cast<CKeloSText*>(Find(dlg, u"s"));
  auto* t = static_cast<CKeloSText*>(Find(dlg, u"t"));
  s->SetText(u"...");
  t->SetText(u"...");
  s->SetCaretPos(0);
  t->SetCaretPos(0);
  std::unique_ptr<CKeloGenericBitmap> bmp = KeloCreateBitmapObject(16);
  ASSERT_TRUE(bmp->CreateDIB(480, 272));
  platform::POINT caret;
  for (CKeloSText* edit : {s, t}) {
    dlg->SetFocus(edit);
    ASSERT_EQ(dlg->GetFocus(), edit);
    bmp->FillColor(0, 0, 480, 272, 0);
    Ctrl()->Draw(bmp.get(), {0, 0, 480, 272});
    edit->GetCaretWindowPos(caret);
    const bool bar = kelo_test::Pixel(*bmp, caret.x, caret.y + 4) == k565(0, 255, 0);
    EXPECT_EQ(bar, edit == s);  // a caret bitmap that cannot be loaded draws nothing
  }
}

// A middle that blends is laid side by side from its start; only the tiles on
// the target are drawn, in place, however long the edit and however near the
// edge of 32 bits its far side lies (an endless loop before).
TEST_F(TextEditScreen, ABlendingMiddleIsTiledOverTheVisiblePartOnly) {
  // Caps 2 pixels long; a middle of 3 columns, opaque, told apart by colour.
  const uint16_t cols[3] = {k565(255, 0, 0), k565(0, 255, 0), k565(0, 0, 255)};
  m_engine.Bitmap("cap.conf", kelo_test::Bmp565(2, 3, [](int, int) { return k565(255, 255, 255); }));
  m_engine.Bitmap("tile.conf", kelo_test::Bmp565(3, 3, [&](int x, int) { return cols[x]; }), "pa = true\n",
                  std::string(12, static_cast<char>(63)));  // opaque: 3 rows of 4
  m_engine.Screen("T", R"(<d><body type="CKeloDlg" name="dlg" windowrect="0 0 480 272">
      <layer type="CKeloSText" name="s" style="s" left-bmp="cap.conf" center-bmp="tile.conf" right-bmp="cap.conf"/>
      <layer type="CKeloVText" name="v" style="v" top-bmp="cap.conf" middle-bmp="tile.conf" bottom-bmp="cap.conf"/>
    </body></d>)",
                  R"(<s><style><s><position rect="-100 0 2147483647 3"/></s>
                       <v><position rect="100 -7 3 2147483647"/></v></style></s>)");
  CKeloDlg* dlg = Open("T");
  ASSERT_NE(dlg, nullptr) << m_log.All();
  std::unique_ptr<CKeloGenericBitmap> bmp = KeloCreateBitmapObject(16);
  ASSERT_TRUE(bmp->CreateDIB(480, 272));
  Ctrl()->Draw(bmp.get(), {0, 0, 480, 272});
  // Along the single-line edit: the middle starts at x -98, tile columns follow.
  for (int32_t x = 0; x < 90; ++x) EXPECT_EQ(kelo_test::Pixel(*bmp, x, 1), cols[(x + 98) % 3]) << x;
  // Down the multi-line edit: the middle starts at y -5; each row of the tile
  // is the whole bitmap's width, so every row shows the three columns.
  for (int32_t y = 10; y < 200; ++y) EXPECT_EQ(kelo_test::Pixel(*bmp, 101, y), cols[1]) << y;
}

}  // namespace
