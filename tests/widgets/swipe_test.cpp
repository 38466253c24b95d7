// Swipe lists: taps and the 20-pixel drag threshold, drag limits, flings by
// release speed with their frame curve and step tables, snap-back at both
// ends, a capture lost mid-drag, cell recycling up to the last item, the
// selection, the indicator, and content that neither hides nor steals what
// lies outside its view.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "KeloButton.h"
#include "KeloWndAnimate.h"
#include "tests/widgets/widget_fixture.h"
#include "vnSwipeVList.h"

namespace widget_test {

// "CTestSwipeList": a selectable list that records its hooks.
class CTestSwipeList : public CvnSwipeGenericVList {
 public:
  CTestSwipeList() { SetClassName(KELO_CLASS_NAME(CTestSwipeList)); }
  void OnDrawItem(int32_t index, CvnSwipeButton* pCell) override {
    Heard().push_back("draw:" + std::to_string(index));
    pCell->SetText(u"Item");
  }
  void OnItemClicked(int32_t index, CvnSwipeButton*) override { Heard().push_back("item:" + std::to_string(index)); }
  void OnSelChanged(int32_t index) override { Heard().push_back("sel:" + std::to_string(index)); }
  void OnScrollEnd() override { ++scrollEnds; }
  void OnMoved() override {
    CvnSwipeGenericVList::OnMoved();
    tops.push_back(GetWindowRect().top);
  }
  std::vector<int32_t> tops;
  int scrollEnds = 0;
};

}  // namespace widget_test

using widget_test::CTestSwipeList;
using widget_test::CWidgetRecDlg;
KELO_DYNCREATE_BEGIN(CWidgetRecDlg, CKeloDlg)
KELO_DYNCREATE_END(CWidgetRecDlg)
KELO_DYNCREATE_BEGIN(CTestSwipeList, CvnSwipeGenericVList)
KELO_DYNCREATE_END(CTestSwipeList)

namespace {

using kelo_test::k565;
using widget_test::Heard;
using widget_test::Strings;

// A list seen through y 40..240 with rows of 40 pixels (six cells), its
// indicator, a "home" button above it, and a horizontal strip below.
constexpr int32_t kTop = 40, kBottom = 240, kRow = 40, kItems = 100;
constexpr int32_t kEnd = kBottom - kItems * kRow;  // content top with the last row at the bottom
constexpr const char* kScreen = R"(
  <layer type="CKeloButton" name="home" style="home"/>
  <layer type="CTestSwipeList" name="list" style="list" visual-rect="0 40 480 200" row="6" col="1" width="480"
         height="40">
    <layer type="CvnSwipeButton" name="item1" style="cell" down.style="celldown"/>
    <layer type="CvnSwipeButton" name="item2" style="cell" down.style="celldown"/>
    <layer type="CvnSwipeButton" name="item3" style="cell" down.style="celldown"/>
    <layer type="CvnSwipeButton" name="item4" style="cell" down.style="celldown"/>
    <layer type="CvnSwipeButton" name="item5" style="cell" down.style="celldown"/>
    <layer type="CvnSwipeButton" name="item6" style="cell" down.style="celldown"/>
  </layer>
  <layer type="CvnSwipeVScroll" name="list_vscroll" style="ind"/>
  <layer type="CvnSwipeLayer" name="strip" style="strip" way="H" visual-rect="0 245 200 25"/>)";
constexpr const char* kStyles = R"(
  <home><position rect="0 0 100 40"/><background color="0xFF0000"/></home>
  <list><position rect="0 40 480 200"/></list>
  <cell><position rect="0 0 480 40"/><text res-id="1"/><background color="0x00FF00"/></cell>
  <celldown><position rect="0 0 480 40"/><text res-id="2"/><background color="0x0000FF"/></celldown>
  <ind><position rect="470 40 10 200"/></ind>
  <strip><position rect="0 245 1000 25"/></strip>)";

class Swipes : public widget_test::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    ASSERT_NE(Open(kScreen, kStyles), nullptr) << m_log.All();
    m_list = Layer<CTestSwipeList>(u"list");
    ASSERT_NE(m_list, nullptr);
    m_list->SetCount(kItems);
    Heard().clear();
    m_list->tops.clear();
  }
  int32_t Top() const { return m_list->GetWindowRect().top; }
  void PlaceContent(CvnSwipeLayer* layer, int32_t x, int32_t y) {
    const KeloRect r = layer->GetWindowRect();
    layer->MoveLayer(x, y, r.Width(), r.Height(), true);
    layer->OnMoved();
  }
  // Runs fling frames until the layer rests; the number of frames run.
  int RunFling(CvnSwipeLayer* layer) {
    int frames = 0;
    while (layer->GetState() == CvnSwipeLayer::SWIPE_FLINGING && frames < 1000) {
      layer->OnTimer(CvnSwipeLayer::kFlingTimer);
      ++frames;
    }
    return frames;
  }
  // Items shown by the visible cells, and the cells' places.
  std::vector<int32_t> ShownItems() {
    std::vector<int32_t> items;
    for (CvnSwipeButton* cell : m_list->GetCells()) {
      if (!cell->IsLayerShow()) continue;
      items.push_back(cell->GetDataIndex());
      EXPECT_EQ(cell->GetWindowRect().top, Top() + cell->GetDataIndex() * kRow) << cell->GetDataIndex();
    }
    std::sort(items.begin(), items.end());
    return items;
  }

  CTestSwipeList* m_list = nullptr;
};

TEST_F(Swipes, ATapClicksTheCellAndShowsItsPressedLookUntilRelease) {
  CvnSwipeButton* cell = m_list->FindCell(2);
  ASSERT_NE(cell, nullptr);
  Down(200, 130);  // item 2 lies at 120..160
  EXPECT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_PRESSED);
  EXPECT_EQ(m_list->GetPressedChild(), cell);
  EXPECT_EQ(widget_test::U8(cell->GetStyle().GetTextID()), "1");
  m_list->OnTimer(CvnSwipeLayer::kPressTimer);
  EXPECT_EQ(widget_test::U8(cell->GetStyle().GetTextID()), "2");
  Move(200, 149);  // 19 pixels: still a tap
  Up(200, 149);
  EXPECT_EQ(widget_test::U8(cell->GetStyle().GetTextID()), "1");
  EXPECT_EQ(Heard(), (Strings{"draw:2", "sel:2", "item:2", "notify50:2:" + widget_test::U8(cell->GetName())}));
  EXPECT_EQ(m_list->GetCurSel(), 2);
  EXPECT_EQ(m_list->scrollEnds, 1);
  EXPECT_EQ(m_host->GetCapture(), nullptr);

  // 20 pixels make a drag: no click, and the pressed look never showed.
  Heard().clear();
  Down(200, 130);
  Move(200, 150);
  EXPECT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_DRAGGING);
  m_list->OnTimer(CvnSwipeLayer::kPressTimer);
  EXPECT_EQ(widget_test::U8(cell->GetStyle().GetTextID()), "1");
  Up(200, 150);
  EXPECT_TRUE(Heard().empty()) << Heard()[0];
  EXPECT_EQ(Top(), kTop);
}

TEST_F(Swipes, ADragLeavesAtMostThreeQuartersOfTheViewEmpty) {
  Down(200, 100);
  Move(200, 120);  // now a drag; this movement is not applied
  Move(200, 500);
  EXPECT_EQ(Top(), kBottom - 200 / 4);
  Move(200, -5000);
  EXPECT_EQ(Top(), kTop + 200 / 4 - kItems * kRow);
  Up(200, -5000);  // released far outside the window, after no time: still pulled past the end
  EXPECT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_IDLE);
  EXPECT_EQ(Top(), kEnd);
}

struct FlingCase {
  const char* what;
  CvnSwipeLayer::Direction way;
  int32_t start;            // content start before the gesture
  int32_t from, to;         // pointer along the axis
  uint32_t ms;              // from the start of the drag to the release
  bool flings;
  int32_t multiplier, distance, frames;
  int32_t end;              // content start at rest
};

TEST_F(Swipes, AFlingTravelsByReleaseSpeedAndStopsAtTheEnds) {
  const FlingCase cases[] = {
      {"quick 100 up", CvnSwipeLayer::SWIPE_VERTICAL, kTop, 200, 100, 100, true, 3, 600, 12, -640},
      {"100 up in 200 ms", CvnSwipeLayer::SWIPE_VERTICAL, kTop, 200, 100, 200, true, 2, 400, 8, -440},
      {"100 up in 300 ms", CvnSwipeLayer::SWIPE_VERTICAL, kTop, 200, 100, 300, true, 1, 100, 3, -140},
      {"quick but short", CvnSwipeLayer::SWIPE_VERTICAL, kTop, 200, 150, 100, true, 1, 100, 3, -90},
      {"too slow", CvnSwipeLayer::SWIPE_VERTICAL, kTop, 200, 100, 600, false, 0, 0, 0, -40},
      {"up near the end", CvnSwipeLayer::SWIPE_VERTICAL, -3500, 200, 100, 100, true, 3, 180, 5, kEnd},
      {"down near the start", CvnSwipeLayer::SWIPE_VERTICAL, -300, 100, 200, 100, true, 3, 260, 6, kTop},
      {"pulled past the end: no fling", CvnSwipeLayer::SWIPE_VERTICAL, -3700, 200, 100, 100, false, 0, 0, 0, kEnd},
      {"horizontal keeps its speed at 55", CvnSwipeLayer::SWIPE_HORIZONTAL, -400, 100, 155, 100, true, 3, 365, 8, 0},
  };
  for (const FlingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool h = c.way == CvnSwipeLayer::SWIPE_HORIZONTAL;
    CvnSwipeLayer* layer = h ? Layer<CvnSwipeLayer>(u"strip") : m_list;
    h ? PlaceContent(layer, c.start, 245) : PlaceContent(layer, 0, c.start);
    auto at = [&](int32_t v) { return h ? std::pair{v, 255} : std::pair{200, v}; };
    auto start = [&] { return h ? layer->GetWindowRect().left : layer->GetWindowRect().top; };
    const int32_t sign = c.to > c.from ? 1 : -1;
    Advance(1000);
    Down(at(c.from).first, at(c.from).second);
    Move(at(c.from + sign * 20).first, at(c.from + sign * 20).second);
    Advance(c.ms / 2);
    Move(at(c.to).first, at(c.to).second);
    Advance(c.ms - c.ms / 2);
    const int32_t released = start();
    Up(at(c.to).first, at(c.to).second);
    EXPECT_EQ(layer->GetState() == CvnSwipeLayer::SWIPE_FLINGING, c.flings);
    if (c.flings) {
      EXPECT_EQ(layer->GetFlingMultiplier(), c.multiplier);
      EXPECT_EQ(layer->GetFlingDistance(), c.distance);
      EXPECT_EQ(layer->GetFlingFrameCount(), c.frames);
      // The first frame ran at the release; each frame follows the engine's curve.
      const int32_t dir = c.to > c.from ? 1 : -1;
      EXPECT_EQ(start(), released + dir * CalcAnidisplacement(0, c.frames, c.distance));
      for (int32_t i = 1; i < c.frames; ++i) {
        layer->OnTimer(CvnSwipeLayer::kFlingTimer);
        EXPECT_EQ(start(), released + dir * CalcAnidisplacement(i, c.frames, c.distance)) << i;
      }
      EXPECT_EQ(RunFling(layer), 1);  // one more tick finds the frames done
    }
    EXPECT_EQ(layer->GetState(), CvnSwipeLayer::SWIPE_IDLE);
    EXPECT_EQ(start(), c.end);
  }
}

TEST_F(Swipes, StepTablesSplitTheDistanceIntoDescendingSteps) {
  struct Case {
    int32_t distance, speed, minStep, maxStep;
    std::vector<int32_t> steps;
  } cases[] = {
      {100, 21, 10, 40, {40, 37, 20, 3}},
      {100, 20, 10, 40, {20, 19, 17, 16, 15, 13}},
      {222, 30, 10, 40, {40, 37, 32, 28, 25, 20, 17, 13, 10}},
      {230, 30, 10, 40, {40, 37, 32, 28, 25, 20, 17, 13, 10, 8}},
      {5, 30, 10, 40, {5}},
      {0, 30, 10, 40, {}},
      // Limits that could not make progress end in one step instead of a hang.
      {50, 30, 0, 0, std::vector<int32_t>(50, 1)},
      {70, 30, -5, 40, {40, 28, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + " at " + std::to_string(c.speed));
    EXPECT_EQ(CvnSwipeLayer::BuildStepTable(c.distance, c.speed, c.minStep, c.maxStep), c.steps);
  }
  // Long travels take several passes over the nine sizes and still add up.
  const std::vector<int32_t> long_ = CvnSwipeLayer::BuildStepTable(1520, 25, 10, 40);
  int32_t sum = 0;
  for (int32_t s : long_) sum += s;
  EXPECT_EQ(sum, 1520);
  EXPECT_TRUE(std::is_sorted(long_.rbegin(), long_.rend()));
  EXPECT_EQ(long_.front(), 40);
}

TEST_F(Swipes, InStepModeTheFlingDistanceFollowsTheSpeedAndFramesFollowTheTable) {
  struct Case {
    int32_t travel;  // of the finger, in 100 ms
    int32_t distance;
  } cases[] = {
      {100, 13 * 12 * 3},  // speed 12
      {200, 20 * 19 * 4},  // speed 25: above 20, and capped at 19 for k
  };
  m_list->SetStepMode(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.travel);
    PlaceContent(m_list, 0, kTop);
    Advance(1000);
    Down(200, 230);
    Move(200, 210);
    Advance(100);
    Move(200, 230 - c.travel);
    const int32_t released = Top();
    Up(200, 230 - c.travel);
    ASSERT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_FLINGING);
    EXPECT_EQ(m_list->GetFlingDistance(), c.distance);
    const std::vector<int32_t>& steps = m_list->GetStepTable();
    EXPECT_EQ(m_list->GetFlingFrameCount(), static_cast<int32_t>(steps.size()));
    // Frame by frame the content moves by the table's steps.
    int32_t moved = steps[0];
    EXPECT_EQ(Top(), released - moved);
    for (size_t i = 1; i < steps.size(); ++i) {
      m_list->OnTimer(CvnSwipeLayer::kFlingTimer);
      moved += steps[i];
      EXPECT_EQ(Top(), released - moved) << i;
    }
    RunFling(m_list);
    EXPECT_EQ(Top(), released - c.distance);
  }
}

TEST_F(Swipes, ContentPulledPastAnEdgeSnapsBackInFifthsOfTheGap) {
  struct Case {
    const char* what;
    int32_t start, pull;
    std::vector<int32_t> path;
  } cases[] = {
      {"past the start", kTop, 100, {119, 98, 77, 56, kTop}},
      {"past the end", kEnd, -80, {kEnd - 63, kEnd - 46, kEnd - 29, kEnd - 12, kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceContent(m_list, 0, c.start);
    const int32_t sign = c.pull > 0 ? 1 : -1;
    Down(200, 140);
    Move(200, 140 + sign * 20);
    Move(200, 140 + sign * 20 + c.pull);
    EXPECT_EQ(Top(), c.start + c.pull);
    Advance(600);  // too slow for a fling
    m_list->tops.clear();
    const int ends = m_list->scrollEnds;
    Up(200, 140 + sign * 20 + c.pull);
    EXPECT_EQ(m_list->tops, c.path);
    EXPECT_EQ(m_list->scrollEnds, ends + 1);
    EXPECT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_IDLE);
  }
}

TEST_F(Swipes, ACaptureLostMidDragPutsTheContentBackAtOnce) {
  Down(200, 140);
  Move(200, 160);
  Move(200, 260);
  ASSERT_EQ(Top(), kTop + 100);
  Layer(u"home")->SetCapture();  // the capture is taken away
  Layer(u"home")->ReleaseCapture();
  EXPECT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_IDLE);
  EXPECT_EQ(Top(), kTop);
  EXPECT_EQ(m_list->scrollEnds, 1);
  Up(200, 260);  // the lost release changes nothing
  EXPECT_EQ(Top(), kTop);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(Swipes, APressDuringAFlingCatchesItAndDragsOn) {
  Down(200, 200);
  Move(200, 180);
  Move(200, 100);
  Up(200, 100);
  ASSERT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_FLINGING);
  m_list->OnTimer(CvnSwipeLayer::kFlingTimer);
  const int32_t caught = Top();
  Down(200, 150);
  EXPECT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_DRAGGING);
  EXPECT_EQ(Top(), caught);
  Move(200, 130);  // drags at once, no threshold
  EXPECT_EQ(Top(), caught - 20);
  m_list->OnTimer(CvnSwipeLayer::kFlingTimer);  // a stale tick moves nothing
  EXPECT_EQ(Top(), caught - 20);
  Heard().clear();
  Advance(600);
  Up(200, 130);  // the end of a drag, not a tap
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(m_list->GetCurSel(), -1);
}

TEST_F(Swipes, CellsAreRecycledForAnyNumberOfItems) {
  EXPECT_EQ(ShownItems(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  m_list->EnsureVisible(99);
  EXPECT_EQ(Top(), kEnd);
  EXPECT_EQ(m_list->GetFirstVisibleRow(), 95);
  EXPECT_EQ(ShownItems(), (std::vector<int32_t>{95, 96, 97, 98, 99}));
  EXPECT_EQ(Heard(), (Strings{"draw:95", "draw:96", "draw:97", "draw:98", "draw:99"}));
  // One row back: the cells on screen keep their items; only the new row is drawn.
  Heard().clear();
  m_list->EnsureVisible(94);
  EXPECT_EQ(Top(), kTop - 94 * kRow);
  EXPECT_EQ(ShownItems(), (std::vector<int32_t>{94, 95, 96, 97, 98, 99}));
  EXPECT_EQ(Heard(), Strings{"draw:94"});
  // Half a row further: the first row changes only once a whole row has gone by.
  Heard().clear();
  PlaceContent(m_list, 0, Top() - 20);
  EXPECT_TRUE(Heard().empty());
  // A visible row needs no move.
  m_list->EnsureVisible(96);
  EXPECT_EQ(Top(), kTop - 94 * kRow - 20);
  // From the end back to the top: the smaller move shows the row at the top.
  m_list->EnsureVisible(0);
  EXPECT_EQ(Top(), kTop);
  EXPECT_EQ(ShownItems(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));

  struct Case {
    int32_t count;
    std::vector<int32_t> shown;
    int32_t height;
  } cases[] = {
      {0, {}, 200},
      {1, {0}, 200},
      {5, {0, 1, 2, 3, 4}, 200},
      {6, {0, 1, 2, 3, 4, 5}, 240},
      {7, {0, 1, 2, 3, 4, 5}, 280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    m_list->SetCount(c.count);
    EXPECT_EQ(ShownItems(), c.shown);
    EXPECT_EQ(m_list->GetWindowRect(), (KeloRect{0, kTop, 480, kTop + c.height}));
  }
  // Nothing to show: nothing to click, nothing to fling.
  m_list->SetCount(0);
  Heard().clear();
  Down(200, 60);
  Up(200, 60);
  Down(200, 200);
  Move(200, 180);
  Move(200, 100);
  Up(200, 100);
  EXPECT_NE(m_list->GetState(), CvnSwipeLayer::SWIPE_FLINGING);
  EXPECT_EQ(Top(), kTop);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(Swipes, EnsureVisibleWaitsForTheFingerAndStopsAFling) {
  Down(200, 140);
  Move(200, 160);
  m_list->EnsureVisible(50);
  EXPECT_EQ(Top(), kTop);  // dragging: nothing happens
  Move(200, 60);
  Up(200, 60);
  ASSERT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_FLINGING);
  m_list->EnsureVisible(50);
  EXPECT_EQ(m_list->GetState(), CvnSwipeLayer::SWIPE_IDLE);
  EXPECT_EQ(Top(), kBottom - 51 * kRow);
  m_list->EnsureVisible(100);  // not an item
  EXPECT_EQ(Top(), kBottom - 51 * kRow);
}

TEST_F(Swipes, TheSelectionRedrawsTheCellsItLeavesAndEnters) {
  m_list->SetCurSel(3);
  EXPECT_EQ(Heard(), (Strings{"draw:3", "sel:3"}));
  Heard().clear();
  m_list->SetCurSel(3);
  m_list->SetCurSel(100);
  m_list->SetCurSel(-2);
  EXPECT_TRUE(Heard().empty());
  m_list->SetCurSel(5);
  EXPECT_EQ(Heard(), (Strings{"draw:3", "draw:5", "sel:5"}));
  Heard().clear();
  m_list->SelectNext();  // item 6 lies below the view: drawn when scrolled in
  EXPECT_EQ(m_list->GetCurSel(), 6);
  EXPECT_EQ(Heard(), (Strings{"draw:5", "sel:6", "draw:6", "draw:7"}));
  EXPECT_EQ(Top(), kBottom - 7 * kRow);
  m_list->SetCount(3);
  EXPECT_EQ(m_list->GetCurSel(), -1);
  m_list->SetCurSel(2);
  m_list->SelectNext();
  EXPECT_EQ(m_list->GetCurSel(), 2);
}

TEST_F(Swipes, TheIndicatorShowsWhereTheViewIs) {
  CKeloLayer* ind = Layer(u"list_vscroll");
  EXPECT_TRUE(ind->IsLayerShow());
  EXPECT_EQ(ind->GetWindowRect(), (KeloRect{470, kTop, 480, kTop + 10}));
  m_list->EnsureVisible(99);
  EXPECT_EQ(ind->GetWindowRect(), (KeloRect{470, kBottom - 10, 480, kBottom}));
  m_list->SetCount(3);
  EXPECT_FALSE(ind->IsLayerShow());
}

TEST_F(Swipes, ContentOutsideTheViewNeitherHidesNorTakesTouches) {
  // Scrolled so that a cell lies half over the "home" button above the view.
  PlaceContent(m_list, 0, kTop - 3 * kRow - 20);
  ASSERT_TRUE(m_list->FindCell(3)->IsLayerShow());
  ASSERT_EQ(m_list->FindCell(3)->GetWindowRect().top, 20);
  Heard().clear();
  Down(50, 30);
  Up(50, 30);
  EXPECT_EQ(Heard(), Strings{"click:home"});
  std::unique_ptr<CKeloGenericBitmap> shot = m_host->GetCurWndBmp();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(kelo_test::Pixel(*shot, 50, 30), k565(255, 0, 0));  // the button, not the cell
  EXPECT_EQ(kelo_test::Pixel(*shot, 150, 30), 0);              // nothing: the cell is clipped
  EXPECT_EQ(kelo_test::Pixel(*shot, 150, 50), k565(0, 255, 0));
  EXPECT_EQ(kelo_test::Pixel(*shot, 150, 239), k565(0, 255, 0));
  EXPECT_EQ(kelo_test::Pixel(*shot, 150, 241), 0);
}

// Screens that leave out the grid, or ask for absurd ones, give lists that
// still behave: nothing to show, or sizes held within their limits.
class OddLists : public widget_test::WidgetFixture {};

TEST_F(OddLists, MissingOrAbsurdGridsStayUsable) {
  ASSERT_NE(Open(R"(<layer type="CTestSwipeList" name="bare" style="l">
                      <layer type="CvnSwipeButton" name="item1"/>
                    </layer>
                    <layer type="CTestSwipeList" name="huge" style="l" row="100000" col="70000" width="99999999"
                           height="-5" visual-rect="0 0 999999999 99999999" min_v="-2147483648" max_v="2147483647"
                           div="0" a2="true">
                      <layer type="CvnSwipeButton" name="item1"/>
                    </layer>)",
                 R"(<l><position rect="0 0 480 272"/></l>)"),
            nullptr)
      << m_log.All();
  auto* bare = Layer<CTestSwipeList>(u"bare");
  bare->SetCount(10);
  EXPECT_TRUE(bare->GetCells().empty());
  EXPECT_EQ(bare->GetWindowRect().Height(), 272);  // the default view: the screen
  bare->EnsureVisible(5);
  Down(100, 100);
  Up(100, 100);
  EXPECT_TRUE(Heard().empty());

  auto* huge = Layer<CTestSwipeList>(u"huge");
  EXPECT_EQ(huge->GetRowCount(), kKeloMaxGrid);
  EXPECT_EQ(huge->GetItemWidth(), kKeloMaxCellSize);
  EXPECT_EQ(huge->GetItemHeight(), 0);
  EXPECT_EQ(huge->GetVisualRect(), (KeloRect{0, 0, 65535, 65535}));
  huge->SetCount(0x7FFFFFFF);
  EXPECT_EQ(huge->GetCount(), kKeloMaxItems);
  EXPECT_LE(huge->GetWindowRect().Height(), kKeloMaxContent);
  huge->EnsureVisible(kKeloMaxItems - 1);
  // A fling in step mode with the limits it was given.
  const CKeloLayer* cell = huge->FindCell(0);
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->IsLayerShow());
}

}  // namespace

namespace {

// The pressed cell, the cells and the indicator are used only while they are
// still the list's: one deleted mid-press or between scrolls is left alone.
TEST_F(Swipes, ACellOrIndicatorDeletedMeanwhileIsLeftAlone) {
  CKeloLayerCtrl* ctrl = m_host->GetLayerCtrl();
  CvnSwipeButton* cell = m_list->FindCell(2);
  ASSERT_NE(cell, nullptr);
  Down(200, 130);
  ASSERT_EQ(m_list->GetPressedChild(), cell);
  ASSERT_TRUE(ctrl->DeleteLayer(cell));
  EXPECT_EQ(m_list->GetPressedChild(), nullptr);
  m_list->OnTimer(CvnSwipeLayer::kPressTimer);  // the pressed look of no cell
  Heard().clear();
  Up(200, 131);
  EXPECT_EQ(Heard(), Strings{});  // nothing clicked
  EXPECT_EQ(m_list->GetCells().size(), 5u);
  ASSERT_TRUE(ctrl->DeleteLayer(Layer(u"list_vscroll")));
  PlaceContent(m_list, 0, kTop - 10 * kRow);  // moves the indicator, if it were there
  EXPECT_EQ(ShownItems(), (std::vector<int32_t>{10, 11, 12, 13, 14}));
}

}  // namespace
