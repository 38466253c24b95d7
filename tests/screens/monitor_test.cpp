// The GPS monitor fed by a real pseudo-terminal on COM3: the fix fields and
// the state pictures as the receiver talks, goes quiet or goes away, the
// state codes one by one, the touch-key test, and the threads ending with
// the screen.
#include "MonitorDlg.h"
#include "WidgetSupport.h"
#include "gps/GpsDevice.h"
#include "platform/os/serial.h"
#include "settings_fixture.h"

namespace screen_test {
namespace {

// A sentence the screen decodes in this file: 11403.5678 shows as "E  114.035678" and 2232.1234 as
// "N  22.321234", with the point moved two places left, and the time field 081542.000 shows as
// 08:15:42.
constexpr const char* kFix = "$GPRMC,081542.000,A,2232.1234,N,11403.5678,E,0.00,45.3,051216,,,A*6C\r\n";
// The receiver's sentence is taken only once the next "$GPRMC" starts, so every write appends this
// marker after kFix to close the fix it carries.
constexpr const char* kNextMarker = "$GPRMC";

struct Fields {
  std::string date, time, longitude, latitude, speed;
  friend bool operator==(const Fields&, const Fields&) = default;
};
void PrintTo(const Fields& f, std::ostream* os) {
  *os << "{" << f.date << " | " << f.time << " | " << f.longitude << " | " << f.latitude << " | " << f.speed << "}";
}
// The texts the five GPS layers hold after kFix; kNoFields is what they hold once the fields are
// emptied.
const Fields kExampleFields = {"2016-12-05", "08:15:42", "E  114.035678", "N  22.321234", "0.000"};
const Fields kNoFields = {};

class MonitorTest : public SettingsScreenTest {
 protected:
  MonitorTest() {
    // The slave end is linked under the root and device.ini names it as COM3 before any screen
    // runs, so the screen opens this terminal as its receiver.
    pty.Create();
    pty.LinkSlave((root.root() / ".kelo/com3").string());
    root.Write("device.ini", "COM3=.kelo/com3\n");
  }
  // Touch-key mode is put back to 0 so a test that changed it does not carry it into the next.
  ~MonitorTest() override { KeloSetTouchKeyMode(0); }

  CMonitorDlg* Screen() const {
    CKeloDlg* top = TopDlg();
    // Null until the monitor is the top dialog, so Until lambdas can poll it before the screen has
    // opened.
    return top && top->IsKindOf(u"CMonitorDlg") ? static_cast<CMonitorDlg*>(top) : nullptr;
  }
  std::string Text(std::u16string_view layer) const {
    CKeloLayer* l = Layer(layer);
    // A missing layer yields "(no layer)", which shows up in a failed comparison instead of
    // crashing.
    return l ? U8(l->GetText()) : "(no layer)";
  }
  Fields Shown() const {
    return {Text(u"GPS_Date"), Text(u"GPS_Time"), Text(u"GPS_Longitude"), Text(u"GPS_Latitude"),
            Text(u"GPS_Speed")};
  }
  std::string Status() const { return BgItemId(u"P_cirrunt", u"p_GpsStatusIcon"); }
  std::string Button(std::u16string_view name) const {
    CKeloLayer* l = Layer(name);
    CKeloBgItem* bg = ButtonPicture(l);
    // Empty when the layer has no button picture.
    return bg ? U8(bg->GetBitmapCtrl().GetResID()) : std::string();
  }
  Step Open() {
    // Steps that send events or tap buttons come after this, once the screen's threads are
    // running.
    return Until("open with its threads", [this] { return Screen() && Screen()->AreThreadsRunning(); });
  }
  Step StatusIs(std::string want, uint32_t timeoutMs = 5000) {
    return Until("status " + want, [this, want] { return Status() == want; }, timeoutMs);
  }
  static void SendCode(uint32_t code) {
    // The event is found by name, the same one the screen's GPS thread waits on; the code is
    // attached with SetData before Set so it is already there when the wait wakes.
    platform::Event e = platform::Event::Create(u"GPS_DEV_EVENT1", false, false);
    e.SetData(code);
    e.Set();
  }

  platform::PseudoTerminal pty;
};

// From the receiver's bytes to the screen: a fix shows as the decoder wrote
// it, and a receiver that goes quiet empties the fields (no data).
TEST_F(MonitorTest, ShowsTheReceiversFixAndNoDataWhenItGoesQuiet) {
  std::string title, openButton, closeButton, statusAtStart;
  Fields fix, quiet;
  CGpsDevice* first = nullptr;
  CGpsDevice* second = nullptr;
  RunScreen(u"CMonitorDlg", {
      Open(),
      Do("look", [&] {
        title = BgItemId(u"GpsStateword", u"p_GpsDataIcon");
        openButton = Button(u"OpenGps");
        closeButton = Button(u"CloseGps");
        statusAtStart = Status();
        // No device exists before OpenGps is tapped.
        EXPECT_EQ(Screen()->GetGpsDevice(), nullptr);
      }),
      TapOn(u"OpenGps"),
      StatusIs("lang/GpsOpen00.565a.conf"),
      Do("second open", [&] { first = Screen()->GetGpsDevice(); }),
      TapOn(u"OpenGps"),
      Pause(50),
      Do("look", [&] { second = Screen()->GetGpsDevice(); }),
      Do("send a fix", [&] { pty.Write(std::string(kFix) + kNextMarker); }),
      Until("fix shown", [&] { return Shown().date == kExampleFields.date; }),
      StatusIs("lang/Located00.565a.conf"),
      Do("look", [&] { fix = Shown(); }),
      StatusIs("lang/Unlocated00.565a.conf", 6000),
      Do("look", [&] { quiet = Shown(); }),
      TapOn(u"CloseGps"),
      StatusIs("lang/GpsClose00.565a.conf"),
      Do("closed", [&] { EXPECT_EQ(Screen()->GetGpsDevice(), nullptr); }),
      TapOn(u"Quit"),
  });
  EXPECT_EQ(g_CurScreen.load(), kScreenMonitor);
  EXPECT_EQ(title, "lang/GPSInfo00.565a.conf");
  EXPECT_EQ(openButton, "lang/OpenGps00.565a.conf");
  EXPECT_EQ(closeButton, "lang/CloseGps00.565a.conf");
  EXPECT_EQ(statusAtStart, "lang/GpsClose00.565a.conf");
  EXPECT_NE(first, nullptr);
  // The second OpenGps must reuse the device from the first.
  EXPECT_EQ(second, first) << "OpenGps twice made a second device";
  EXPECT_EQ(fix, kExampleFields);
  EXPECT_EQ(quiet, kNoFields);
  EXPECT_TRUE(Traced("Open GPS Dev Ok"));
}

// Each state code, after a fix was shown: which fields stay and which picture
// the status takes.
TEST_F(MonitorTest, EachStateCodeShowsItsStatusAndKeepsOrEmptiesTheFields) {
  struct Case {
    uint32_t code;
    bool keepsFields;
    const char* status;
    uint32_t displayState;
  };
  // Code 9 is none of the named codes and is expected to behave like GPS_NODATA.
  const Case cases[] = {
      {GPS_VALID_DATA, true, "lang/Unlocated03.565a.conf", kGpsShowUnlocated},
      {GPS_INVALID_DATA, false, "lang/Unlocated03.565a.conf", kGpsShowUnlocated},
      {GPS_DEV_NOTOPENED, false, "lang/GpsClose03.565a.conf", kGpsShowOpenClosed},
      {GPS_DEV_OPENED, true, "lang/GpsOpen03.565a.conf", kGpsShowOpenClosed},
      {GPS_NODATA, false, "lang/Unlocated03.565a.conf", kGpsShowUnlocated},
      {9, false, "lang/Unlocated03.565a.conf", kGpsShowUnlocated},
  };
  // After these settings are loaded, the status pictures in this test end in 03 instead of 00.
  WriteSettings(0x02, 3);
  app::LoadConfig();
  CGpsDevice feeder;  // publishes its records as the receiver's device would
  // The receive buffer keeps the marker that ended the last sentence.
  const std::string first = std::string(kFix) + kNextMarker;
  // From the second case on, the buffer already holds the "$GPRMC" left by the previous write, so
  // its 6 characters are cut from the front.
  const std::string next = std::string(kFix).substr(6) + kNextMarker;
  std::vector<Step> steps = {Open()};
  for (const Case& c : cases) {
    const std::string what = "code " + std::to_string(c.code);
    // Only the first case (&c equal to cases, the array's first element) sends the sentence with
    // its leading marker.
    steps.push_back(Do(what + ": a fix first", [&, sentence = &c == cases ? &first : &next] {
      feeder.OnReceive(reinterpret_cast<const uint8_t*>(sentence->data()), static_cast<uint32_t>(sentence->size()));
    }));
    steps.push_back(StatusIs("lang/Located03.565a.conf"));
    // Each code is sent only after the fix is back in the fields, so keepsFields tells apart
    // fields kept from fields emptied.
    steps.push_back(Until("fields", [&] { return Shown() == kExampleFields; }));
    steps.push_back(Do(what, [&] { SendCode(c.code); }));
    steps.push_back(StatusIs(c.status));
    steps.push_back(Do(what + ": look", [&, what] {
      EXPECT_EQ(Shown(), c.keepsFields ? kExampleFields : kNoFields) << what;
      EXPECT_EQ(g_GpsDisplayState.load(), c.displayState) << what;
    }));
  }
  steps.push_back(TapOn(u"Quit"));
  RunScreen(u"CMonitorDlg", steps);
}

// A port that is not there, or is no serial line: the device reports itself
// closed although "OpenGps" was pressed, and stays until "CloseGps".
TEST_F(MonitorTest, APortThatCannotOpenShowsTheGpsClosed) {
  // A regular file, for the case where COM3 names something that is not a serial line.
  root.Write("not-a-tty", "plain file\n");
  struct Case {
    const char* what;
    std::string deviceIni;
  } cases[] = {
      {"no COM3 in device.ini", "# nothing\n"},
      {"a plain file", "COM3=not-a-tty\n"},
      {"a device that is no line", "COM3=/dev/null\n"},
      {"a missing device", "COM3=/dev/ttyNOSUCHPORT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // device.ini is rewritten before each run, since the screen reads it when OpenGps is tapped.
    root.Write("device.ini", c.deviceIni);
    bool kept = false;
    RunScreen(u"CMonitorDlg", {
        Open(),
        TapOn(u"OpenGps"),
        Until("traced", [&] { return Traced("Open GPS Dev Fail"); }),
        StatusIs("lang/GpsClose00.565a.conf"),
        Pause(100),
        StatusIs("lang/GpsClose00.565a.conf", 0),
        Do("look", [&] { kept = Screen()->GetGpsDevice() != nullptr; }),
        TapOn(u"CloseGps"),
        TapOn(u"Quit"),
    });
    EXPECT_TRUE(kept);
  }
}

// A receiver pulled out while open: no data, and closing does not hang.
TEST_F(MonitorTest, AReceiverThatGoesAwayShowsNoDataAndClosesPromptly) {
  std::chrono::steady_clock::time_point closeAsked;
  std::chrono::milliseconds closeTook{};
  RunScreen(u"CMonitorDlg", {
      Open(),
      TapOn(u"OpenGps"),
      StatusIs("lang/GpsOpen00.565a.conf"),
      Do("send a fix", [&] { pty.Write(std::string(kFix) + kNextMarker); }),
      StatusIs("lang/Located00.565a.conf"),
      Do("pull it out", [&] { pty.Close(); }),
      StatusIs("lang/Unlocated00.565a.conf", 6000),
      Do("look", [&] { EXPECT_EQ(Shown(), kNoFields); }),
      Do("close", [&] {
        // Timed from before the tap, so the measurement covers the whole close.
        closeAsked = std::chrono::steady_clock::now();
        TapLayer(u"CloseGps");
      }),
      Until("closed", [&] { return Screen()->GetGpsDevice() == nullptr; }),
      Do("time", [&] {
        closeTook =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closeAsked);
      }),
      StatusIs("lang/GpsClose00.565a.conf"),
      TapOn(u"Quit"),
  });
  // Closing a port whose other end is gone must finish in under 4 seconds.
  EXPECT_LT(closeTook.count(), 4000) << "closing a vanished port held the screen up";
}

TEST_F(MonitorTest, TouchKeysShowTheirButtonPressedWithoutActing) {
  std::string open1, close2, afterReload;
  bool stillOpen = false;
  RunScreen(u"CMonitorDlg", {
      Open(),
      TapOn(u"OpenGps"),
      StatusIs("lang/GpsOpen00.565a.conf"),
      Do("key 2", [&] {
        platform::Event e = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
        // Key 2 is expected to press the CloseGps picture, and key 1 the OpenGps picture.
        e.SetData(2);
        e.Set();
      }),
      Until("pressed", [&] { return Button(u"CloseGps") == "lang/CloseGps_p00.565a.conf"; }),
      Do("still open", [&] { stillOpen = Screen()->GetGpsDevice() != nullptr && g_GpsOpened.load() == 1; }),
      Do("key 1", [&] {
        platform::Event e = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
        e.SetData(1);
        e.Set();
      }),
      Until("pressed", [&] { return Button(u"OpenGps") == "lang/OpenGps_p00.565a.conf"; }),
      Do("look", [&] {
        open1 = Button(u"OpenGps");
        close2 = Button(u"CloseGps");
        // Reloading the language pictures puts the pressed CloseGps picture back to its normal
        // one.
        Screen()->RefreshLangBitmaps();
        afterReload = Button(u"CloseGps");
      }),
      TapOn(u"Quit"),
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(open1, "lang/OpenGps_p00.565a.conf");
  EXPECT_EQ(close2, "lang/CloseGps_p00.565a.conf");
  EXPECT_EQ(afterReload, "lang/CloseGps00.565a.conf");
}

// Every way out ends both threads with the screen and closes the GPS: events
// sent afterwards stay unclaimed.
TEST_F(MonitorTest, EveryWayOutEndsBothThreadsAndClosesTheGps) {
  for (const char* way : {"Home", "Quit", "WM_GOHOME"}) {
    SCOPED_TRACE(way);
    RunScreen(u"CMonitorDlg", {
        Open(),
        TapOn(u"OpenGps"),
        StatusIs("lang/GpsOpen00.565a.conf"),
        Do(way, [&] {
          // WM_GOHOME comes from the main window instead of a button on the screen.
          if (std::string_view(way) == "WM_GOHOME")
            PostToMainWnd(WM_GOHOME);
          else
            TapLayer(platform::Utf8ToUtf16(way));
        }),
        Until("closed", [&] { return BelowOnly(); }),
    });
    // Leaving by any of the three ways must close the GPS and put touch-key mode back to 0.
    EXPECT_EQ(g_GpsOpened.load(), 0u);
    EXPECT_EQ(KeloGetTouchKeyMode(), 0);
    EXPECT_TRUE(Traced("Stop"));
    platform::Event gps = platform::Event::Create(u"GPS_DEV_EVENT1", false, false);
    platform::Event touchKey = platform::Event::Create(u"QMV_TOUCHKEY_EVENT", false, false);
    // Any signal left from the run is cleared first, so only the events sent below are checked.
    gps.Reset();
    SendCode(GPS_NEW_DATA);
    touchKey.SetData(1);
    touchKey.Set();
    // Gives a thread that outlived the screen time to wake and take the events.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still signalled after the pause means no thread took the event.
    EXPECT_EQ(gps.Wait(0), platform::kWaitObject0) << "a GPS event thread outlived its screen";
    EXPECT_EQ(touchKey.Wait(0), platform::kWaitObject0) << "a touch-key thread outlived its screen";
    // The port was given back: another user can open it.
    platform::CommPort port = platform::CommPort::Open(u"COM3:");
    // Opening COM3 again succeeds only if the screen released the port.
    EXPECT_TRUE(port.IsOpen());
  }
}

}  // namespace
}  // namespace screen_test
