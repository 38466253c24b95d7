// The time-zone screen: the zone in use opens marked; confirm applies the
// marked zone with UTC kept, stores it and tells the device's other programs.
#include "KeloLoadString.h"
#include "LocalDlg.h"
#include "MyListCtrl.h"
#include "core/controls.h"
#include "settings_fixture.h"

namespace screen_test {
namespace {

// Fixture for the time-zone screen: it writes a zone into the stored record, reads the stored zone
// back from the file, and finds the list while that screen is on top.
class LocalTest : public SettingsScreenTest {
 protected:
  // Closes the global notify event that the confirm cases open, so no later test starts with it
  // still open.
  ~LocalTest() override { g_NotifyDvdEvent.Close(); }
  // Only the zone byte of the existing record changes; reloading the config makes the app follow
  // it, and clearing the calls leaves only what the screen itself does for the checks.
  void StoreZone(uint8_t zone) {
    std::string r = root.Read("GPSdata/config.qmv");
    r[app::kTimeZoneIndex] = static_cast<char>(zone);
    root.Write("GPSdata/config.qmv", r);
    app::LoadConfig();
    device->ClearCalls();
  }
  // Reads the file rather than memory, so it shows what was actually stored.
  uint8_t SavedZone() const { return static_cast<uint8_t>(root.Read("GPSdata/config.qmv").at(app::kTimeZoneIndex)); }
  // Null until CLocalDlg is the top screen; the Until steps wait on it for the screen to open, and
  // the last test uses it to see the screen has closed.
  CMyListCtrl* List() const {
    CKeloDlg* top = TopDlg();
    return top && top->IsKindOf(u"CLocalDlg") ? static_cast<CLocalDlg*>(top)->GetList() : nullptr;
  }
};

TEST_F(LocalTest, TheZoneInUseOpensMarkedInWhite) {
  StoreZone(14);
  struct Cell {
    std::string bitmap;
    uint32_t textColour;
    std::u16string text;
  };
  std::vector<Cell> cells;
  int32_t first = -1, marked = -1;
  RunScreen(u"CLocalDlg", {
      Until("open", [&] { return List() != nullptr; }),
      Do("look", [&] {
        // GetPos is the zone in the page's first row, and the cells are the four rows from there.
        first = List()->GetPos();
        marked = List()->GetMarkedRow();
        for (CKeloLayer* cell : List()->GetCells()) {
          CKeloBgItem* bg = cell->GetStyle().GetBgItemCtrl().GetByName(u"bg_item");
          cells.push_back({bg ? U8(bg->GetBitmapCtrl().GetResID()) : "", cell->GetStyle().GetTextColorCtrl().GetColor(),
                           std::u16string(cell->GetText())});
        }
      }),
      Do("end", [&] { TopDlg()->EndDialog(0); }),
  });
  EXPECT_EQ(g_CurScreen.load(), kScreenTimeZone);
  EXPECT_EQ(marked, 14);
  ASSERT_EQ(cells.size(), 4u);
  // Zone 14 must be on the shown page: first <= 14 < first + 4, so with first 12 the page shows
  // zones 12 to 15.
  ASSERT_LE(first, 14);
  ASSERT_GT(first + 4, 14);
  for (size_t k = 0; k < cells.size(); ++k) {
    // Cell k shows zone first + k; with first 12, cell 2 is zone 14 and the only one marked.
    const auto index = static_cast<int32_t>(first + k);
    SCOPED_TRACE(index);
    const std::u16string id = u"local-" + platform::Utf8ToUtf16(std::to_string(index));
    EXPECT_EQ(cells[k].text, CKeloLoadString(id.c_str()).GetData());
    EXPECT_FALSE(cells[k].text.empty());
    EXPECT_EQ(cells[k].bitmap, index == 14 ? "local/select.565a.conf" : "local/normal.565a.conf");
    EXPECT_EQ(cells[k].textColour, index == 14 ? 0xFFFFFFu : 0x000000u);
  }
}

TEST_F(LocalTest, ConfirmAppliesTheMarkedZoneWithUtcKeptQuitChangesNothing) {
  struct Case {
    const char* what;
    uint8_t zone;
    const char16_t* tapCell;  // a cell to tap first, or null
    int cellOffset;           // its place on the page
    const char16_t* button;
    bool notifyOpen;
  };
  const Case cases[] = {
      {"tap, then confirm", 14, u"item3", 2, u"confirm", true},
      {"confirm what was marked", 23, nullptr, 0, u"confirm", true},
      {"confirm with no one listening", 5, u"item1", 0, u"confirm", false},
      {"tap, then Quit", 14, u"item3", 2, u"Quit", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreZone(c.zone);
    // An arbitrary bias: Quit must leave it as it is, and confirm must replace it with the chosen
    // zone's bias.
    device->timeZone.Bias = 12345;  // whatever the device had
    platform::Event otherProgram;
    if (c.notifyOpen) {
      // The event made here stands for the other program; the screen's global opens it by name.
      // Without notifyOpen the global stays closed, and confirm must still succeed.
      otherProgram = platform::Event::Create(u"NotifyDvdEvent", false, false);
      g_NotifyDvdEvent = platform::Event::Open(u"NotifyDvdEvent");
    }
    // Confirm calls SetSystemTime once, yet the UTC clock must come out equal to this.
    const platform::SystemTime utcBefore = device->clock;
    int32_t expected = c.zone;
    RunScreen(u"CLocalDlg", {
        Until("open", [&] { return List() != nullptr; }),
        Do("tap", [&] {
          if (!c.tapCell) return;
          // Taken from the page before the tap: with page position 12, item3 at offset 2 is zone
          // 14.
          expected = List()->GetPos() + c.cellOffset;
          TapLayer(c.tapCell);
        }),
        Pause(50),
        Do("leave", [&] { TapLayer(c.button); }),
    });
    const bool confirmed = std::u16string_view(c.button) == u"confirm";
    // After Quit the stored zone stays, whatever cell was tapped.
    if (!confirmed) expected = c.zone;
    EXPECT_EQ(app::Zone_Set.load(), expected);
    EXPECT_EQ(SavedZone(), expected);
    EXPECT_EQ(device->timeZone.Bias, confirmed ? app::kTimeZoneBias[expected] : 12345);
    EXPECT_EQ(device->clock, utcBefore);
    EXPECT_EQ(DeviceCalls("SetSystemTime("), confirmed ? 1 : 0);
    if (c.notifyOpen) {
      // Wait(0) only polls; the event is signalled, carrying 1, only when the zone was confirmed.
      EXPECT_EQ(otherProgram.Wait(0) == platform::kWaitObject0, confirmed);
      if (confirmed) {
        EXPECT_EQ(otherProgram.GetData(), 1u);
      }
    }
    g_NotifyDvdEvent.Close();
  }
}

// A settings record damaged past the zone table's end: the list opens with the
// zone in force on the device marked (UTC when no zone has its bias), and
// "confirm" saves that zone, never zone 0 unseen.
TEST_F(LocalTest, AZoneOutOfRangeOpensWithTheZoneInForceMarked) {
  struct Case {
    const char* what;
    uint8_t stored;
    int32_t deviceBias;
    int32_t marked;
  } cases[] = {
      {"the device's bias is a zone's", 200, -330, 22},
      {"the device's bias is no zone's", 34, 12345, app::kTimeZoneUtc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreZone(c.stored);
    device->timeZone.Bias = c.deviceBias;
    int32_t marked = -1;
    RunScreen(u"CLocalDlg", {
        Until("open", [&] { return List() != nullptr; }),
        Do("look", [&] { marked = List()->GetMarkedRow(); }),
        Pause(50),
        Do("confirm", [&] { TapLayer(u"confirm"); }),
    });
    EXPECT_EQ(marked, c.marked);
    // The list is gone because confirm closed the screen.
    EXPECT_TRUE(List() == nullptr);
    EXPECT_EQ(SavedZone(), c.marked);
    EXPECT_EQ(app::Zone_Set.load(), c.marked);
    EXPECT_EQ(device->timeZone.Bias, app::kTimeZoneBias[c.marked]);
  }
}

}  // namespace
}  // namespace screen_test
