// Style files: the vocabulary of a style, "overwrite" chains, merging with a
// common style, background items by common index, and window animations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KeloStyle.h"
#include "KeloWndAnimate.h"
#include "inner/TqStyleFile.h"
#include "tests/keloui/engine/engine_fixture.h"

namespace {

using kelo_test::EngineRoot;
using kelo_test::LogTap;
using kelo_test::U8;

// Tests CTqStyleFile and CKeloStyle from inline XML. StyleFile wraps style elements, and
// optionally an animate element, into one styles document, and StyleFiles::Load parses that
// document with LoadStyleStr. Styles are then fetched by name with GetStyleData, which reports
// failure through its return value and a log line and leaves the target style untouched. Rects are
// written as left, top, width and height and read back as left, top, right and bottom. The
// 0xRRGGBB colours in these tests come back with their red and blue bytes swapped. The BgItems
// tests build styles in code to check how background items are mixed.
std::u16string StyleFile(const std::string& styles, const std::string& animate = "") {
  return platform::Utf8ToUtf16("<styles><style>" + styles + "</style>" + animate + "</styles>");
}

class StyleFiles : public ::testing::Test {
 protected:
  // Returns the result of LoadStyleStr for the wrapped text; loading again replaces the earlier
  // document, as the animation test shows at its end.
  bool Load(const std::string& styles, const std::string& animate = "") {
    return m_file.LoadStyleStr(StyleFile(styles, animate));
  }
  EngineRoot m_engine;
  CTqStyleFile m_file;
  LogTap m_log;
};

// One parse case: whether GetStyleData must succeed, and a check to run on the style when it does.
struct ParseCase {
  const char* what;
  const char* xml;  // one style named "s"
  bool loads;
  const char* logged;  // a line that must appear, or null
  std::function<void(CKeloStyle&)> check;
};

TEST_F(StyleFiles, ReadsEveryGroupOfTheVocabulary) {
  const ParseCase cases[] = {
      {"relative position", R"(<s><position way="Relative" rect="10,20,100,50"/></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // 10,20 with width 100 and height 50 gives right 110 and bottom 70. The way word matches
         // regardless of case, and only the position bit is specified.
         EXPECT_EQ(s.GetPosition(), (KeloRect{10, 20, 110, 70}));
         EXPECT_EQ(s.GetPosWay(), KELO_POS_RELATIVE);
         EXPECT_EQ(s.GetSpecifiedMask(), uint32_t{KELO_STYLE_POSITION});
       }},
      {"position without rect", R"(<s><position way="up"/></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // An unknown way word falls back to absolute, and a missing rect leaves zeros while the
         // group still counts as specified.
         EXPECT_EQ(s.GetPosition(), (KeloRect{0, 0, 0, 0}));
         EXPECT_EQ(s.GetPosWay(), KELO_POS_ABSOLUTE);
         EXPECT_TRUE(s.IsSpecified(KELO_STYLE_POSITION));
       }},
      {"bad position rect", R"(<s><position rect="1,2,3"/></s>)", false,
       "can not load style s, 1,2,3 is not a valid rect", nullptr},
      {"layout words", R"(<s><layout visibility="false" disability="TRUE" container="true"/></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // Layout words are read without regard to case, and disability set to true means not
         // enabled.
         EXPECT_FALSE(s.IsVisible());
         EXPECT_FALSE(s.IsEnabled());
         EXPECT_TRUE(s.IsContainer());
         EXPECT_EQ(s.GetSpecifiedMask(),
                   uint32_t{KELO_STYLE_VISIBILITY | KELO_STYLE_ENABLED | KELO_STYLE_CONTAINER});
       }},
      {"no drawtext keeps 37", R"(<s><text res-id="12"/></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // Without a drawtext element the flags keep 37, which is 0x25, the same value the centred
         // case sets. The drawtext bit stays unspecified.
         EXPECT_EQ(s.GetDrawTextCtrl().GetFlags(), 37u);
         EXPECT_EQ(U8(s.GetTextID()), "12");
         EXPECT_FALSE(s.IsSpecified(KELO_STYLE_DRAWTEXT));
       }},
      {"centred both ways", R"(<s><text><drawtext align="center" valign="CENTER"/></text></s>)", true, nullptr,
       [](CKeloStyle& s) { EXPECT_EQ(s.GetDrawTextCtrl().GetFlags(), 0x25u); }},
      {"multiline only", R"(<s><text><drawtext multiline="true"/></text></s>)", true, nullptr,
       [](CKeloStyle& s) { EXPECT_EQ(s.GetDrawTextCtrl().GetFlags(), 0u); }},
      {"bottom right single line", R"(<s><text><drawtext multiline="no" valign="bottom" align="right"
          rect="2 3 40 20"/></text></s>)",
       true, nullptr,
       [](CKeloStyle& s) {
         // Bottom and right on a single line give 0x2A, and the drawtext rect 2,3 with size 40 by
         // 20 becomes 2,3,42,23.
         EXPECT_EQ(s.GetDrawTextCtrl().GetFlags(), 0x2Au);
         EXPECT_EQ(s.GetDrawTextCtrl().GetRect(), (KeloRect{2, 3, 42, 23}));
       }},
      {"unknown align only logs", R"(<s><text><drawtext align="middle"/></text></s>)", true,
       "can not load style s, middle is not valid for align",
       [](CKeloStyle& s) { EXPECT_EQ(s.GetDrawTextCtrl().GetFlags(), 0u); }},
      {"blue in RRGGBB", R"(<s><text color="0x0000FF"><font id="big.conf"/></text></s>)", true, nullptr,
       [](CKeloStyle& s) {
         EXPECT_EQ(s.GetTextColorCtrl().GetSource(), KELO_RES_FROM_APP);
         // 0x0000FF read as RRGGBB is blue, and swapping the red and blue bytes stores it as
         // 0x00FF0000. The colour is marked as coming from the app rather than from an ID.
         EXPECT_EQ(s.GetTextColor(), 0x00FF0000u);
         EXPECT_EQ(U8(s.GetFontCtrl().GetResID()), "big.conf");
         EXPECT_TRUE(s.IsSpecified(KELO_STYLE_FONT));
       }},
      {"bare 0x is a colour ID", R"(<s><text color="0x"/></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // 0x with no digits is not read as a number, so the whole text is kept as a colour
         // resource ID.
         EXPECT_EQ(s.GetTextColorCtrl().GetSource(), KELO_RES_FROM_ID);
         EXPECT_EQ(U8(s.GetTextColorCtrl().GetResID()), "0x");
       }},
      {"transparent background", R"(<s><background color="Transparent"/></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // Transparent still counts as having a background colour.
         EXPECT_TRUE(s.GetBgColorCtrl().IsHasBgColor());
         EXPECT_TRUE(s.GetBgColorCtrl().IsTransparent());
       }},
      {"background colour and items",
       R"(<s><background color="0x102030"><a id="x.conf" name="first" align="right" valign="top" zoom="true"/>
          <!-- skipped --><b common-index="-2" src-rect="1 2 3 4" dst-rect="0,0,8,8" align="huh"/></background></s>)",
       true, "can not load style s, huh is not valid for align",
       [](CKeloStyle& s) {
         // 0x102030 is stored as 0x00302010, with the same byte swap as text colours.
         EXPECT_FALSE(s.GetBgColorCtrl().IsTransparent());
         EXPECT_EQ(s.GetBgColorCtrl().GetColor(), 0x00302010u);
         CKeloBgItemCtrl& items = s.GetBgItemCtrl();
         // The XML comment between a and b is skipped, so only two items are counted.
         ASSERT_EQ(items.GetCount(), 2);
         CKeloBgItem* a = items.GetByName(u"first");
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(a->GetAlign(), uint32_t{KELO_ALIGN_RIGHT | KELO_ALIGN_TOP});
         EXPECT_TRUE(a->IsZoom());
         // An item with no src-rect gets kKeloLargeRect.
         EXPECT_EQ(a->GetSrcRect(), kKeloLargeRect);
         CKeloBgItem* b = items.GetByIndex(1);
         EXPECT_EQ(b->GetCommonIndex(), -2);
         // src-rect 1 2 3 4 gives right 4 and bottom 6; the comma-separated dst-rect on the same
         // item is read as well.
         EXPECT_EQ(b->GetSrcRect(), (KeloRect{1, 2, 4, 6}));
         // The unknown align huh is logged and the item falls back to centre on both axes, yet the
         // style still loads.
         EXPECT_EQ(b->GetAlign(), uint32_t{KELO_ALIGN_CENTER | KELO_ALIGN_VCENTER});
         // Indexes start at zero, so 2 is past the two items.
         EXPECT_EQ(items.GetByIndex(2), nullptr);
       }},
      {"bad item rect", R"(<s><background><a dst-rect="x"/></background></s>)", false,
       "can not load style s, x is not a valid rect", nullptr},
      {"alpha 300 fails", R"(<s><filters><alpha enabled="true" opacity="300"/></filters></s>)", false,
       "can not load style s, 300 is not valid alpha value", nullptr},
      {"alpha by file name", R"(<s><filters><alpha enabled="true" opacity="abc"/></filters></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // An opacity that is not a number is kept as a file name instead.
         EXPECT_TRUE(s.GetAlphaFilterCtrl().IsEnabled());
         EXPECT_EQ(U8(s.GetAlphaFilterCtrl().GetFileName()), "abc");
       }},
      {"empty alpha is 0", R"(<s><filters><alpha enabled="true" opacity=""/></filters></s>)", true, nullptr,
       [](CKeloStyle& s) {
         // An empty opacity reads as 0, with no file name.
         EXPECT_EQ(s.GetAlphaFilterCtrl().GetAlpha(), 0);
         EXPECT_TRUE(s.GetAlphaFilterCtrl().GetFileName().empty());
       }},
      {"disabled alpha", R"(<s><filters><alpha opacity="128"/></filters></s>)", true, nullptr,
       [](CKeloStyle& s) {
         EXPECT_FALSE(s.GetAlphaFilterCtrl().IsEnabled());
         // Without enabled the filter is off and its alpha stays -1, yet the group still counts as
         // specified.
         EXPECT_EQ(s.GetAlphaFilterCtrl().GetAlpha(), -1);
         EXPECT_TRUE(s.IsSpecified(KELO_STYLE_ALPHA_FILTER));
       }},
      {"mix colour", R"(<s><filters><mixcolor enabled="true" opacity="64" color="0xFF0000"/></filters></s>)", true,
       nullptr,
       [](CKeloStyle& s) {
         EXPECT_TRUE(s.GetMixColorFilterCtrl().IsEnabled());
         EXPECT_EQ(s.GetMixColorFilterCtrl().GetOpacity(), 64);
         // 0xFF0000 is red, stored with its bytes swapped as 0x000000FF.
         EXPECT_EQ(s.GetMixColorFilterCtrl().GetColor(), 0x000000FFu);
       }},
      {"mix opacity 256 fails", R"(<s><filters><mixcolor enabled="true" opacity="256"/></filters></s>)", false,
       "can not load style s, 256 is not valid alpha value", nullptr},
      {"disabled mix drops colour", R"(<s><filters><mixcolor opacity="9" color="0x123456"/></filters></s>)", true,
       nullptr,
       [](CKeloStyle& s) {
         // Without enabled, the mix opacity stays -1 and the colour stays 0xFFFFFFFF; the given
         // values are ignored.
         EXPECT_EQ(s.GetMixColorFilterCtrl().GetOpacity(), -1);
         EXPECT_EQ(s.GetMixColorFilterCtrl().GetColor(), 0xFFFFFFFFu);
       }},
      {"adv properties", R"(<s><adv-properties no-draw="true" no-input="false"/></s>)", true, nullptr,
       [](CKeloStyle& s) {
         EXPECT_TRUE(s.IsNoDraw());
         EXPECT_FALSE(s.IsNoInput());
         // A false value still sets its specified bit; only the flag itself differs.
         EXPECT_EQ(s.GetSpecifiedMask(), uint32_t{KELO_STYLE_NO_DRAW | KELO_STYLE_NO_INPUT});
       }},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    m_log.Clear();
    ASSERT_TRUE(Load(c.xml));
    CKeloStyle s;
    EXPECT_EQ(m_file.GetStyleData(u"s", s), c.loads) << m_log.All();
    if (c.logged) {
      EXPECT_TRUE(m_log.Has(c.logged)) << m_log.All();
    }
    // Every failure must also log the general line naming style s.
    if (!c.loads) {
      EXPECT_TRUE(m_log.Has("can not load style s")) << m_log.All();
    }
    // Checks run only on styles that loaded.
    if (c.loads && c.check) c.check(s);
  }
}

TEST_F(StyleFiles, OverwriteChainGivesEverythingEarlierStylesSpecified) {
  // Each style names an earlier one in overwrite and adds only what it changes.
  ASSERT_TRUE(Load(R"(
      <a><position rect="1 2 3 4"/><text res-id="1" color="0x010203"/></a>
      <b overwrite="a"><text res-id="2"/><layout visibility="false"/></b>
      <c overwrite="b"><position rect="5 6 7 8"/></c>)"));
  CKeloStyle c;
  ASSERT_TRUE(m_file.GetStyleData(u"c", c));
  // c's own rect 5,6 with size 7 by 8 gives 12,14.
  EXPECT_EQ(c.GetPosition(), (KeloRect{5, 6, 12, 14}));
  EXPECT_EQ(U8(c.GetTextID()), "2");
  // The colour comes from a, two links up: 0x010203 is stored as 0x00030201.
  EXPECT_EQ(c.GetTextColor(), 0x00030201u);
  EXPECT_FALSE(c.IsVisible());
  // The mask is the union of what the three styles set.
  EXPECT_EQ(c.GetSpecifiedMask(),
            uint32_t{KELO_STYLE_POSITION | KELO_STYLE_TEXT | KELO_STYLE_TEXT_COLOR | KELO_STYLE_VISIBILITY});
  // The bases were read on the way and are cached as they are.
  CKeloStyle a;
  ASSERT_TRUE(m_file.GetStyleData(u"a", a));
  // a keeps its own text id 1 and its visibility, so b's changes did not flow back into the cached
  // a.
  EXPECT_EQ(U8(a.GetTextID()), "1");
  EXPECT_TRUE(a.IsVisible());
}

TEST_F(StyleFiles, OverwriteErrorsFailEveryStyleBuiltOnThemAndAreNotCached) {
  // early names a base that comes later in the file, child builds on a style whose base does not
  // exist, self names itself, and onbad builds on a style with a bad rect.
  ASSERT_TRUE(Load(R"(
      <early overwrite="late"/>
      <late/>
      <orphan overwrite="nobody"/>
      <child overwrite="orphan"/>
      <self overwrite="self"/>
      <badrect><position rect="q"/></badrect>
      <onbad overwrite="badrect"/>)"));
  struct Case {
    const char16_t* name;
    std::vector<std::string> lines;
  } cases[] = {
      {u"early", {"style early can not overwrite late, not right order", "can not load style early"}},
      {u"child",
       {"overwrite: can not find style nobody", "can not load style orphan", "can not load style child"}},
      {u"self", {"style self can not overwrite self, not right order"}},
      {u"onbad", {"q is not a valid rect", "can not load style badrect", "can not load style onbad"}},
      {u"none", {"Load style none failed, can not find"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    for (int round = 0; round < 2; ++round) {  // a failed style is read (and logged) again
      m_log.Clear();
      CKeloStyle s;
      // Seeded so the test can see that a failed call leaves the style untouched.
      s.SetTextID(u"untouched");
      EXPECT_FALSE(m_file.GetStyleData(c.name, s));
      EXPECT_EQ(U8(s.GetTextID()), "untouched");
      for (const std::string& line : c.lines) EXPECT_TRUE(m_log.Has(line)) << m_log.All();
    }
  }
  CKeloStyle late;
  EXPECT_TRUE(m_file.GetStyleData(u"late", late));
  // late sits at position 1, counting from zero, after early.
  EXPECT_EQ(m_file.GetStyleNameIndex(u"late"), 1);
  EXPECT_EQ(m_file.GetStyleNameIndex(u"LATE"), -1);  // style names keep their case
}

TEST_F(StyleFiles, LongOverwriteChainsAreReadWithoutRecursion) {
  // s0 holds the only text, and every later sN overwrites s(N-1).
  std::string xml = "<s0><text res-id=\"7\"/></s0>";
  for (int i = 1; i < 5000; ++i)
    xml += "<s" + std::to_string(i) + " overwrite=\"s" + std::to_string(i - 1) + "\"/>";
  ASSERT_TRUE(Load(xml));
  CKeloStyle s;
  // s4999 is 4999 overwrite links away from s0 and still resolves to s0's text id 7.
  ASSERT_TRUE(m_file.GetStyleData(u"s4999", s));
  EXPECT_EQ(U8(s.GetTextID()), "7");
}

TEST_F(StyleFiles, MergeTakesWhatTheCommonStyleSpecified) {
  // common sets position, text colour and a background item. named sets position, text colour,
  // text id, visibility, a background colour and its own item.
  ASSERT_TRUE(Load(R"(
      <common><position rect="1 1 5 5"/><text color="0x00FF00"/><background><c id="c.conf"/></background></common>
      <named><position rect="9 9 9 9"/><text color="0xFF0000" res-id="2"/><layout visibility="false"/>
             <background color="0x000001"><n id="n.conf"/></background></named>)"));
  CKeloStyle common, named, merged;
  ASSERT_TRUE(m_file.GetStyleData(u"common", common));
  ASSERT_TRUE(m_file.GetStyleData(u"named", named));
  merged.Merge(common, named);
  // 1 1 5 5 as left, top, width and height gives 1,1,6,6.
  EXPECT_EQ(merged.GetPosition(), (KeloRect{1, 1, 6, 6}));     // common specified it
  EXPECT_EQ(merged.GetTextColor(), platform::RGB(0, 255, 0));  // common specified it
  EXPECT_EQ(U8(merged.GetTextID()), "2");                      // only named did
  EXPECT_FALSE(merged.IsVisible());
  // common's background has an item but no colour, so the colour 0x000001 comes from named as
  // RGB(0,0,1).
  EXPECT_EQ(merged.GetBgColorCtrl().GetColor(), platform::RGB(0, 0, 1));
  // Items always come from the named style; the flags too.
  ASSERT_EQ(merged.GetBgItemCtrl().GetCount(), 1);
  EXPECT_EQ(U8(merged.GetBgItemCtrl().GetFirst()->GetBitmapCtrl().GetResID()), "n.conf");
  EXPECT_EQ(merged.GetSpecifiedMask(), named.GetSpecifiedMask());
}

TEST(BgItems, CommonItemsAreMixedInByTheirCommonIndex) {
  struct Case {
    std::vector<int> common;
    std::string order;
  } cases[] = {
      {{0, -1}, "c0 A B c1 C"},  // the second insertion sees four items
      {{2}, "A B c0 C"},
      {{9}, "A B C c0"},
      {{-3}, "c0 A B C"},
      {{-7, 1}, "c0 c1 A B C"},
      {{}, "A B C"},
  };
  // Worked example: {0,-1} first puts c0 at index 0, giving c0 A B C. Then -1 counts from the end
  // of those four items and places c1 before C. An index past the end appends, as {9} shows, and a
  // negative one beyond the front goes first, as {-3} and {-7,1} show.
  for (const Case& c : cases) {
    CKeloStyle named, common;
    for (const char16_t* n : {u"A", u"B", u"C"}) {
      CKeloBgItem item;
      item.SetName(n);
      named.GetBgItemCtrl().AddTail(item);
    }
    for (size_t i = 0; i < c.common.size(); ++i) {
      CKeloBgItem item;
      item.SetName(platform::Utf8ToUtf16("c" + std::to_string(i)));
      item.SetCommonIndex(c.common[i]);
      common.GetBgItemCtrl().AddTail(item);
    }
    // Without this bit the common items are ignored, as the next test shows.
    common.SetSpecified(KELO_STYLE_BG_ITEMS, true);
    std::vector<CKeloBgItem*> list;
    // list receives pointers to items of both styles in their final order.
    named.CollectBgItems(common, list);
    std::string order;
    for (CKeloBgItem* item : list) order += (order.empty() ? "" : " ") + U8(item->GetName());
    EXPECT_EQ(order, c.order);
  }
}

TEST(BgItems, CommonItemsCountOnlyWhenTheCommonStyleSpecifiedThem) {
  CKeloStyle named, common;
  CKeloBgItem item;
  // The common style holds an item but never marks its bg items group as specified.
  common.GetBgItemCtrl().AddTail(item);
  std::vector<CKeloBgItem*> list;
  named.CollectBgItems(common, list);
  EXPECT_TRUE(list.empty());
}

TEST(BgItems, AlignmentKeepsOneBitPerAxis) {
  CKeloBgItem item;
  // With both bits set on an axis, right is kept over center and vcenter over bottom.
  item.SetAlign(KELO_ALIGN_CENTER | KELO_ALIGN_RIGHT | KELO_ALIGN_VCENTER | KELO_ALIGN_BOTTOM);
  EXPECT_EQ(item.GetAlign(), uint32_t{KELO_ALIGN_RIGHT | KELO_ALIGN_VCENTER});
  // A single bit is kept as given.
  item.SetAlign(KELO_ALIGN_BOTTOM);
  EXPECT_EQ(item.GetAlign(), uint32_t{KELO_ALIGN_BOTTOM});
}

TEST_F(StyleFiles, WindowAnimationsAreMadeByClassAndCheckedForKind) {
  // Animations live in their own animate element beside the style element. Each child's tag is its
  // name, and its type attribute names the class to create.
  ASSERT_TRUE(Load("<s/>", R"(<animate>
      <in type="CKeloSliderAni" frame-count="4" direction="right"/>
      <layer type="CKeloLayer"/>
      <ghost type="CNoSuchAni"/>
      <untyped/>
      <broken type="CKeloBlendAni" frame-count="0"/></animate>)"));
  // GetWndAnimate hands the caller ownership of an animation built from the element.
  std::unique_ptr<CKeloWndAnimate> in = m_file.GetWndAnimate(u"in");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(U8(in->GetName()), "in");
  EXPECT_EQ(in->GetFrameCount(), 4);
  EXPECT_TRUE(m_file.DoesHaveAnimate(u"IN"));  // tag names ignore case
  EXPECT_FALSE(m_file.DoesHaveAnimate(u"out"));

  // Each failure returns null and logs the reason: a class that is not an animation, an unknown
  // class, a missing type, Init failing on zero frames, or a name with no element.
  struct Case {
    const char16_t* name;
    const char* line;
  } cases[] = {
      {u"layer", "Load animate layer failed, the type CKeloLayer is not a kind of CKeloWndAnimate"},
      {u"ghost", "Load animate ghost failed, can not create object from type: CNoSuchAni"},
      {u"untyped", "Load animate untyped failed, can not find type attribute"},
      {u"broken", "Load animate broken failed, call pNewAnimate->Init failed"},
      {u"missing", "Can not load missing element  in style file"},
  };
  for (const Case& c : cases) {
    m_log.Clear();
    EXPECT_EQ(m_file.GetWndAnimate(c.name), nullptr);
    EXPECT_TRUE(m_log.Has(c.line)) << m_log.All();
  }
  // Loading a file with no animate element replaces the earlier one, so in is no longer found.
  ASSERT_TRUE(Load("<s/>"));
  m_log.Clear();
  EXPECT_EQ(m_file.GetWndAnimate(u"in"), nullptr);
  EXPECT_TRUE(m_log.Has("Can not load animate element in style file"));
  EXPECT_TRUE(m_log.Has("Can not load animate item in"));
}

TEST_F(StyleFiles, AFileThatCannotBeReadIsLogged) {
  // No file was written at this path, so loading fails and the style file reports nothing loaded.
  EXPECT_FALSE(m_file.LoadStyleFile(u"\\NFlash\\APP\\Wnd\\none.style.xml"));
  EXPECT_TRUE(m_log.Has("CTqStyleFile::LoadStyleFile load xml file \\NFlash\\APP\\Wnd\\none.style.xml failed"))
      << m_log.All();
  EXPECT_FALSE(m_file.IsStyleLoaded());
}

}  // namespace
