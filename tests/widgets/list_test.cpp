// Paged lists: pages and lines through the scroll bar, thumb tracking, cell
// clicks by page, showing an item, and the time-zone list's marked entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeloButton.h"
#include "KeloScroll.h"
#include "MyListCtrl.h"
#include "tests/widgets/widget_fixture.h"

namespace widget_test {

// "CTestListCtrl": a paged list that records its hooks.
class CTestListCtrl : public CvnListCtrl {
 public:
  CTestListCtrl() { SetClassName(KELO_CLASS_NAME(CTestListCtrl)); }
  void OnDrawItem(int32_t index, CKeloLayer*) override { Heard().push_back("draw:" + std::to_string(index)); }
  void OnItemClicked(int32_t index, CKeloLayer*) override { Heard().push_back("item:" + std::to_string(index)); }
};

}  // namespace widget_test

using widget_test::CTestListCtrl;
using widget_test::CWidgetRecDlg;
KELO_DYNCREATE_BEGIN(CWidgetRecDlg, CKeloDlg)
KELO_DYNCREATE_END(CWidgetRecDlg)
KELO_DYNCREATE_BEGIN(CTestListCtrl, CvnListCtrl)
KELO_DYNCREATE_END(CTestListCtrl)

namespace {

using widget_test::Heard;
using widget_test::Strings;

std::string Cells(int n, const char* style) {
  std::string s;
  for (int i = 1; i <= n; ++i)
    s += "<layer type=\"CKeloButton\" name=\"item" + std::to_string(i) + "\" style=\"" + style + "\"/>";
  return s;
}

// "paged": 4 rows of 2 cells (100 x 30) at (10, 10) with a vertical bar
// (track y 30..110 at x 215, arrows above and below). "zones": the time-zone
// list with its own layout defaults, at (250, 10).
class Lists : public widget_test::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    const std::string dlg =
        R"(<layer type="CTestListCtrl" name="paged" style="paged" row="4" col="2" width="100" height="30">)" +
        Cells(8, "cell") + R"(
          <layer type="CKeloScroll" name="bar" scroll-type="v">
            <layer type="CKeloScrPage" name="page" style="page"/>
            <layer type="CKeloScrThumb" name="thumb" style="thumb"/>
            <layer type="CKeloScrBtn" name="up" style="up"/>
            <layer type="CKeloScrBtn" name="down" style="down"/>
          </layer>
        </layer>
        <layer type="CMyListCtrl" name="zones" style="zones">)" +
        Cells(6, "zone") + R"(
          <layer type="CKeloScroll" name="zbar" scroll-type="v">
            <layer type="CKeloScrPage" name="page" style="zpage"/>
            <layer type="CKeloScrThumb" name="thumb" style="zthumb"/>
          </layer>
        </layer>)";
    ASSERT_NE(Open(dlg, R"(
        <paged><position rect="10 10 200 120"/></paged>
        <cell><position rect="0 0 10 10"/></cell>
        <page><position rect="215 30 20 80"/></page>
        <thumb><position rect="215 30 20 20"/></thumb>
        <up><position rect="215 10 20 20"/></up>
        <down><position rect="215 110 20 20"/></down>
        <zones><position rect="250 10 200 180"/></zones>
        <zone><background><bg name="bg_item" id="local/normal.565a.conf"/></background></zone>
        <zpage><position rect="455 10 10 180"/></zpage>
        <zthumb><position rect="455 10 10 10"/></zthumb>)"),
              nullptr)
        << m_log.All();
    m_paged = Layer<CTestListCtrl>(u"paged");
    m_zones = Layer<CMyListCtrl>(u"zones");
    ASSERT_NE(m_paged, nullptr);
    ASSERT_NE(m_zones, nullptr);
  }
  // Items shown, cell by cell (-1 for a hidden cell), read back from the draws.
  Strings Drawn() {
    Strings out = Heard();
    Heard().clear();
    return out;
  }
  static Strings Draws(int from, int to) {
    Strings s;
    for (int i = from; i <= to; ++i) s.push_back("draw:" + std::to_string(i));
    return s;
  }
  int ShownCells() {
    int n = 0;
    for (CKeloLayer* c : m_paged->GetCells()) n += c->IsLayerShow() ? 1 : 0;
    return n;
  }

  CTestListCtrl* m_paged = nullptr;
  CMyListCtrl* m_zones = nullptr;
};

TEST_F(Lists, TheBarPagesTheListAndClampsItsPosition) {
  m_paged->SetCount(21);
  const KeloScrollInfo& si = m_paged->GetScrollBar()->GetScrollInfo();
  EXPECT_EQ(si.nMin, 0);
  EXPECT_EQ(si.nMax, 10);
  EXPECT_EQ(si.nPage, 4u);
  EXPECT_EQ(Drawn(), Draws(0, 7));
  struct Step {
    const char* what;
    int32_t x, y;  // a tap
    int32_t pos;
    Strings draws;
  } steps[] = {
      {"page down", 225, 100, 4, Draws(8, 15)},
      {"line down", 225, 120, 5, Draws(10, 17)},
      {"page down to the last page", 225, 105, 7, Draws(14, 20)},
      {"line down at the end", 225, 120, 7, {}},
      {"line up", 225, 15, 6, Draws(12, 19)},
      {"page up", 225, 35, 2, Draws(4, 11)},
      {"page up past the start", 225, 35, 0, Draws(0, 7)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Down(s.x, s.y);
    Up(s.x, s.y);
    EXPECT_EQ(m_paged->GetPos(), s.pos);
    EXPECT_EQ(Drawn(), s.draws);
  }
  m_paged->OnVScrollPageDown(m_paged->GetScrollBar());
  m_paged->OnVScrollPageDown(m_paged->GetScrollBar());
  EXPECT_EQ(m_paged->GetPos(), 7);
  EXPECT_EQ(ShownCells(), 7);  // items 14..20: the last cell is hidden
}

TEST_F(Lists, DraggingTheThumbFollowsItsPlace) {
  m_paged->SetCount(21);
  Drawn();
  // Track 80 pixels for 11 rows, thumb 29: dragged 36 pixels down it stands for
  // row 5 (4.95), and placed for row 5 it stays there when released.
  Down(225, 35);
  Advance(200);
  Move(225, 71);
  EXPECT_EQ(m_paged->GetPos(), 5);
  EXPECT_EQ(Drawn(), Draws(10, 17));
  EXPECT_EQ(m_paged->GetScrollBar()->GetThumb()->GetWindowRect().top, 66);
  Up(225, 71);
  EXPECT_EQ(m_paged->GetPos(), 5);
  EXPECT_EQ(Drawn(), Strings{});
}

TEST_F(Lists, ACellClickNamesTheItemOnTheCurrentPage) {
  m_paged->SetCount(21);
  m_paged->OnVScrollPageDown(m_paged->GetScrollBar());  // rows 4..7: items 8..15
  Drawn();
  struct Case {
    int32_t x, y;
    const char* item;
  } cases[] = {{20, 20, "item:8"}, {120, 20, "item:9"}, {120, 110, "item:15"}, {20, 50, "item:10"}};
  for (const Case& c : cases) {
    Down(c.x, c.y);
    Up(c.x, c.y);
    EXPECT_EQ(Drawn(), Strings{c.item});
  }
}

TEST_F(Lists, EnsureVisibleShowsThePageOfTheItem) {
  m_zones->SetCount(CMyListCtrl::kEntryCount);
  struct Case {
    int32_t index;
    int32_t pos;
  } cases[] = {
      {3, 0},    // on the page: nothing moves
      {20, 18},  // further down: shown near the middle
      {33, 28},  // near the end: the last page
      {30, 28},  // on the page
      {2, 2},    // back up: at the top of the page
      {-1, 2}, {34, 2},  // not entries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    m_zones->EnsureVisible(c.index);
    EXPECT_EQ(m_zones->GetPos(), c.pos);
    EXPECT_EQ(m_zones->GetScrollBar()->GetScrollInfo().nPos, c.pos);
  }
}

TEST_F(Lists, TheTimeZoneListMarksOneEntry) {
  m_zones->SetCount(CMyListCtrl::kEntryCount);
  // Layout defaults: 6 rows of 200 x 30.
  const std::vector<CKeloLayer*>& cells = m_zones->GetCells();
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[2]->GetWindowRect(), (KeloRect{250, 70, 450, 100}));

  auto look = [&](int32_t entry) {
    CKeloLayer* cell = cells[static_cast<size_t>(entry - m_zones->GetPos())];
    CKeloStyle& st = cell->GetStyle();
    return widget_test::U8(st.GetBgItemCtrl().GetByName(u"bg_item")->GetBitmapCtrl().GetResID()) + " " +
           std::to_string(st.GetTextColor()) + " " + widget_test::U8(st.GetTextID());
  };
  m_zones->SelectEntry(14);
  EXPECT_EQ(m_zones->GetPos(), 12);
  EXPECT_EQ(m_zones->GetMarkedRow(), 14);
  EXPECT_EQ(look(14), "local/select.565a.conf 16777215 local-14");
  EXPECT_EQ(look(13), "local/normal.565a.conf 0 local-13");
  EXPECT_EQ(look(17), "local/normal.565a.conf 0 local-17");

  // A tap on another entry marks it alone.
  Down(300, 10 + 4 * 30 + 5);  // the fifth cell: entry 16
  Up(300, 10 + 4 * 30 + 5);
  EXPECT_EQ(m_zones->GetMarkedRow(), 16);
  EXPECT_EQ(look(16), "local/select.565a.conf 16777215 local-16");
  EXPECT_EQ(look(14), "local/normal.565a.conf 0 local-14");
  for (int32_t i = 0; i < CMyListCtrl::kEntryCount; ++i) EXPECT_EQ(m_zones->IsEntrySelected(i), i == 16) << i;

  // Entries that do not exist change nothing.
  m_zones->SelectEntry(34);
  m_zones->SelectEntry(-1);
  EXPECT_EQ(m_zones->GetMarkedRow(), 16);
  EXPECT_TRUE(m_zones->IsEntrySelected(16));
}

}  // namespace

namespace {

// The list keeps its bar and cells only while they are its children.
TEST_F(Lists, ABarOrCellDeletedIsNeverUsedAgain) {
  CKeloLayerCtrl* ctrl = m_host->GetLayerCtrl();
  m_paged->SetCount(21);
  ASSERT_NE(m_paged->GetScrollBar(), nullptr);
  ASSERT_EQ(m_paged->GetCells().size(), 8u);
  ASSERT_TRUE(ctrl->DeleteLayer(Layer(u"item3")));
  ASSERT_TRUE(ctrl->DeleteLayer(m_paged->GetScrollBar()));
  EXPECT_EQ(m_paged->GetScrollBar(), nullptr);
  Heard().clear();
  m_paged->SetCount(5);
  EXPECT_EQ(m_paged->GetCells().size(), 7u);
  EXPECT_EQ(ShownCells(), 5);
  m_paged->OnVScrollPageDown(nullptr);  // no bar: stays on the first page
  EXPECT_EQ(m_paged->GetPos(), 0);
}

}  // namespace
