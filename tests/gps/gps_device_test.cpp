#include "gps/GpsDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/events.h"
#include "platform/os/text.h"
#include "tests/gps/pty_root.h"

using namespace platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// "$BODY*CS\r\n" with the right checksum.
std::string Nmea(const std::string& body) {
  uint8_t sum = 0;
  for (char c : body) sum ^= uint8_t(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

std::string Rmc(const std::string& time, char status = 'A', const std::string& rest =
                    "2232.1234,N,11403.5678,E,0.00,45.3,051216,,,A") {
  return Nmea("GPRMC," + time + "," + status + "," + rest);
}

const std::string kExample = Rmc("081542.000");

std::string Text(const char* slot, size_t width) { return std::string(slot, strnlen(slot, width)); }

struct Fields {
  const char* date;
  const char* time;
  const char* latHemi;
  const char* latitude;
  const char* lonHemi;
  const char* longitude;
  const char* speed;
};

void ExpectFields(const GpsFixRecord& r, const Fields& f) {
  EXPECT_EQ(Text(r.date, 10), f.date);
  EXPECT_EQ(Text(r.time, 8), f.time);
  EXPECT_EQ(Text(&r.latHemi, 1), f.latHemi);
  EXPECT_EQ(Text(r.latitude, 9), f.latitude);
  EXPECT_EQ(Text(&r.lonHemi, 1), f.lonHemi);
  EXPECT_EQ(Text(r.longitude, 10), f.longitude);
  EXPECT_EQ(Text(r.speed, 5), f.speed);
  // Every separator and the tail stay zero.
  EXPECT_EQ(r.nul0 | r.nul1 | r.nul2 | r.nul3 | r.nul4 | r.nul5 | r.nul6[0] | r.nul6[1], 0);
}

TEST(GprmcDecodeTest, ExampleRecordByteForByte) {
  GpsFixRecord r;
  std::memset(&r, 0x55, sizeof r);
  ASSERT_EQ(DecodeGprmc(AnsiToWide(kExample), &r), GPS_VALID_DATA);
  static const char kExpected[52] =
      "2016-12-05\0" "08:15:42\0" "N\0" "22.321234\0" "E\0" "114.035678\0" "0.000\0";
  EXPECT_EQ(std::memcmp(&r, kExpected, sizeof r), 0);
}

TEST(GprmcDecodeTest, FieldsAsFarAsTheyReach) {
  struct Case {
    const char* sentence;
    uint32_t result;
    Fields fields;  // checked for valid sentences
  };
  const Case cases[] = {
      {"$GPRMC,235959.00,A,0102.0001,S,00102.9999,W,123.45,0,311299,,,A*00", GPS_VALID_DATA,
       {"2099-12-31", "23:59:59", "S", "01.020001", "W", "001.029999", "123.4"}},
      // Empty fields leave their slots zero; the speed slot keeps its '0' fill.
      {"$GPRMC,,A,,,,,,,,,,", GPS_VALID_DATA, {"", "", "", "", "", "", "00000"}},
      // Short fields fill their slots as far as they reach.
      {"$GPRMC,0815,A,2232,N,114,E,7,,0512,", GPS_VALID_DATA,
       {"20-12-05", "08:15:", "N", "22.32", "E", "114.", "70000"}},
      {"$GPRMC,1,A,2,N,1,E,1.5,,1,", GPS_VALID_DATA, {"20--1", "1::", "N", "2.", "E", "1.", "1.500"}},
      // Longer fields are cut at the slot's width.
      {"$GPRMC,081542.000,A,2232.12345678,NORTH,11403.5678999,EAST,1234567,,05121999,", GPS_VALID_DATA,
       {"2019-12-05", "08:15:42", "N", "22.325678", "E", "114.038999", "12345"}},
      // The date field has no comma after it: empty.
      {"$GPRMC,081542.000,A,2232.1234,N,11403.5678,E,0.00,45.3,051216", GPS_VALID_DATA,
       {"", "08:15:42", "N", "22.321234", "E", "114.035678", "0.000"}},
      // Other statuses, and garbage.
      {"$GPRMC,081542.000,V,2232.1234,N,11403.5678,E,0.00,45.3,051216,,,N*00", GPS_INVALID_DATA, {}},
      {"$GPRMC,081542.000,AA,2232.1234,N", GPS_INVALID_DATA, {}},
      {"$GPRMC,081542.000,a,", GPS_INVALID_DATA, {}},
      {"$GPRMC,081542.000,A", GPS_INVALID_DATA, {}},
      {"$GPRMC", GPS_INVALID_DATA, {}},
      {"$GPRMC\x01\xff\xfe,,,,,,,,,,,,,,", GPS_INVALID_DATA, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    GpsFixRecord r{};
    ASSERT_EQ(DecodeGprmc(AnsiToWide(c.sentence), &r), c.result);
    if (c.result == GPS_VALID_DATA) ExpectFields(r, c.fields);
  }
}

// The position in degrees that the day and night check takes from a record.
TEST(GprmcDecodeTest, FixPositionInDegrees) {
  struct Case {
    const char* sentence;
    bool ok;
    double latitude, longitude;
  } cases[] = {
      // 22 degrees 32.1234 minutes north, 114 degrees 3.5678 minutes east.
      {"$GPRMC,081542.000,A,2232.1234,N,11403.5678,E,0.00,45.3,051216,,,A*00", true, 22.535390, 114.059463},
      {"$GPRMC,120000.00,A,5954.8340,N,01045.1320,E,0,0,211224,", true, 59.913900, 10.752200},
      {"$GPRMC,120000.00,A,3352.1280,S,15112.5580,W,0,0,211224,", true, -33.868800, -151.209300},
      {"$GPRMC,120000.00,A,0000.0000,N,00000.0000,E,0,0,211224,", true, 0, 0},
      // Not a position: empty, no hemisphere, 60 minutes, past the pole, letters.
      {"$GPRMC,,A,,,,,,,,,,", false, 0, 0},
      {"$GPRMC,120000.00,A,5954.8340,,01045.1320,E,0,0,211224,", false, 0, 0},
      {"$GPRMC,120000.00,A,5960.0000,N,01045.1320,E,0,0,211224,", false, 0, 0},
      {"$GPRMC,120000.00,A,9100.0000,N,01045.1320,E,0,0,211224,", false, 0, 0},
      {"$GPRMC,120000.00,A,59x4.8340,N,01045.1320,E,0,0,211224,", false, 0, 0},
      {"$GPRMC,120000.00,A,59,N,010,E,0,0,211224,", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    GpsFixRecord r{};
    DecodeGprmc(AnsiToWide(c.sentence), &r);
    double lat = -1, lon = -1;
    ASSERT_EQ(FixPosition(r, &lat, &lon), c.ok);
    if (!c.ok) continue;
    EXPECT_NEAR(lat, c.latitude, 1e-6);
    EXPECT_NEAR(lon, c.longitude, 1e-6);
  }
}

// Observes "GPS_DEV_EVENT1" as the monitor screen would.
class EventRecorder {
 public:
  EventRecorder() : event_(Event::Create(u"GPS_DEV_EVENT1", false, false)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (event_.Wait(50) == kWaitObject0) {
          std::lock_guard lock(mutex_);
          seen_.push_back({event_.GetData(), Clock::now()});
        }
      }
    });
  }
  ~EventRecorder() {
    stop_ = true;
    thread_.join();
  }
  struct Seen {
    uint32_t data;
    Clock::time_point at;
  };
  std::vector<Seen> Seen_() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<uint32_t> Data() {
    std::vector<uint32_t> out;
    for (auto& s : Seen_()) out.push_back(s.data);
    return out;
  }
  // Waits until data `value` has been seen `count` times.
  bool WaitFor(uint32_t value, size_t count = 1, std::chrono::milliseconds limit = 6s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      size_t n = 0;
      for (auto& s : Seen_()) n += s.data == value;
      if (n >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  Event event_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class GpsDeviceTest : public ::testing::Test {
 protected:
  testing_support::PtyRoot fixture_;
  PseudoTerminal& pty() { return fixture_.pty(); }
};

// Feeds chunks straight into the receive operation and looks at what each one
// published: the event's state after the chunk, its data word, the state, the
// current fix's time.
TEST_F(GpsDeviceTest, ChunkByChunkCutsAndPublishes) {
  CGpsDevice gps;
  Event event = Event::Open(u"GPS_DEV_EVENT1");
  ASSERT_TRUE(event);
  struct Step {
    std::string chunk;
    bool published;
    uint32_t data;   // the last value published by this chunk
    uint32_t state;
    const char* fixTime;
  };
  const std::string nextMarker = "$GPRMC,08";
  const Step steps[] = {
      // Garbage and a lone sentence wait for the next marker.
      {"\xff\x00noise$GPGGA,1,2,3*00\r\n", false, 0, GPS_DEV_NOTOPENED, ""},
      {kExample, false, 0, GPS_DEV_NOTOPENED, ""},
      // The marker cuts it (noise before it is dropped): valid, then the record.
      {nextMarker, true, GPS_NEW_DATA, GPS_VALID_DATA, "08:15:42"},
      // The rest of that sentence plus a whole one in one chunk: the first is cut
      // now, the second waits for the next chunk.
      {"1543.000,A,2232.1234,N,11403.5678,E,0.00,45.3,051216,,,A*6A\r\n$GPGSV,1*00\r\n" +
           Rmc("081544.000") + "$GPRMC", true, GPS_NEW_DATA, GPS_VALID_DATA, "08:15:43"},
      {",", true, GPS_NEW_DATA, GPS_VALID_DATA, "08:15:44"},
      // V after A publishes 1 once; the record stays.
      {",081545.000,V,,,,,,,051216,,,N*00\r\n$GPRMC", true, GPS_INVALID_DATA, GPS_INVALID_DATA, "08:15:44"},
      {",081546.000,V,,,,,,,051216,,,N*00\r\n$GPRMC", false, 0, GPS_INVALID_DATA, "08:15:44"},
      // Valid again: 0 and then 5; the waiter sees the last data word.
      {Rmc("081547.000").substr(6) + "$GPRMC", true, GPS_NEW_DATA, GPS_VALID_DATA, "08:15:47"},
      // A garbled sentence counts as not valid.
      {",\x01\x02,garbage\r\n$GPRMC", true, GPS_INVALID_DATA, GPS_INVALID_DATA, "08:15:47"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.chunk);
    gps.OnReceive(reinterpret_cast<const uint8_t*>(s.chunk.data()), uint32_t(s.chunk.size()));
    bool published = event.Wait(0) == kWaitObject0;
    EXPECT_EQ(published, s.published);
    if (s.published) {
      EXPECT_EQ(event.GetData(), s.data);
    }
    EXPECT_EQ(gps.State(), s.state);
    EXPECT_EQ(Text(gps.CurrentFix().time, 8), s.fixTime);
  }
  GpsFixRecord last;
  ASSERT_TRUE(CopyLastGpsFix(&last));
  EXPECT_EQ(Text(last.time, 8), "08:15:47");
}

TEST_F(GpsDeviceTest, ReceiveBufferIsCappedDroppingTheOldest) {
  CGpsDevice gps;
  std::string noise(100 * 1024, 'x');
  noise.replace(10, 6, "$GPRMC");  // an early marker that will be dropped
  gps.OnReceive(reinterpret_cast<const uint8_t*>(noise.data()), uint32_t(noise.size()));
  EXPECT_EQ(gps.DroppedBytes(), noise.size() - CGpsDevice::kMaxReceiveBuffer);
  // Had the early marker survived, this would cut 64 KiB of noise as a sentence.
  std::string two = Rmc("120000.000") + "$GPRMC";
  gps.OnReceive(reinterpret_cast<const uint8_t*>(two.data()), uint32_t(two.size()));
  EXPECT_EQ(Text(gps.CurrentFix().time, 8), "12:00:00");
}

// Random chunks of bytes rich in markers, commas and status letters: nothing
// crashes or reads past the buffer (run under the sanitizers), and every record
// keeps its separators zero and holds whole characters only.
TEST_F(GpsDeviceTest, RandomInputKeepsRecordsWellFormed) {
  CGpsDevice gps;
  std::mt19937 rng(20161205);
  const std::string pieces[] = {"$GPRMC", ",", ",A,", ",V,", "A", "0815", "2232.1234", ".", "N",
                                "E", "\r\n", "*6B", "$GPGGA", "\xff\xfe", "\xc3\xa9", std::string(1, '\0'),
                                "9999999999"};
  int records = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string chunk;
    int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) chunk += pieces[rng() % std::size(pieces)];
    gps.OnReceive(reinterpret_cast<const uint8_t*>(chunk.data()), uint32_t(chunk.size()));
    GpsFixRecord r = gps.CurrentFix();
    ASSERT_EQ(r.nul0 | r.nul1 | r.nul2 | r.nul3 | r.nul4 | r.nul5 | r.nul6[0] | r.nul6[1], 0);
    for (const std::string& text : {Text(r.date, 10), Text(r.time, 8), Text(r.latitude, 9),
                                    Text(r.longitude, 10), Text(r.speed, 5)}) {
      ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text) << "a character cut in two";
    }
    records += r.time[0] != 0;
  }
  EXPECT_GT(records, 0) << "the input should have produced some records";
}

TEST_F(GpsDeviceTest, GuardedRecordOutlivesManyNewerOnes) {
  CGpsDevice gps;
  auto feed = [&](int second) {
    char t[16];
    std::snprintf(t, sizeof t, "0900%02d.000", second % 60);
    std::string s = Rmc(t) + "$GPRMC";
    gps.OnReceive(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
  };
  feed(0);
  feed(1);
  GpsFixGuard guard;
  ASSERT_NE(guard.get(), nullptr);
  const std::string held = Text(guard.get()->time, 8);
  EXPECT_EQ(held, "09:00:00");
  // Readers copy records on another thread while the decoder publishes.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    GpsFixRecord r;
    while (!stop) {
      if (CopyLastGpsFix(&r)) {
        ASSERT_EQ(std::memcmp(r.date, "2016-12-05", 10), 0);
      }
    }
  });
  for (int i = 2; i < 10 * int(kGpsFixRingSize); ++i) feed(i);
  stop = true;
  reader.join();
  EXPECT_EQ(Text(guard.get()->time, 8), held);
  EXPECT_NE(g_pLastGpsFix.load(), guard.get());
}

TEST_F(GpsDeviceTest, OpenReadsTheReceiverAndCloseReportsClosed) {
  EventRecorder recorder;
  {
    CGpsDevice gps;
    ASSERT_TRUE(gps.Open(3, 115200, NOPARITY, 8, ONESTOPBIT));
    ASSERT_TRUE(recorder.WaitFor(GPS_DEV_OPENED));
    EXPECT_EQ(gps.State(), GPS_DEV_OPENED);
    std::this_thread::sleep_for(50ms);
    pty().Write(kExample + Nmea("GPGGA,081542.000,2232.1234,N,11403.5678,E,1,08,1.0,10.0,M,0.0,M,,"));
    pty().Write(Rmc("081543.000"));
    ASSERT_TRUE(recorder.WaitFor(GPS_NEW_DATA));
    GpsFixRecord r;
    ASSERT_TRUE(CopyLastGpsFix(&r));
    ExpectFields(r, {"2016-12-05", "08:15:42", "N", "22.321234", "E", "114.035678", "0.000"});
    gps.Close();
    EXPECT_EQ(gps.State(), GPS_DEV_NOTOPENED);
    ASSERT_TRUE(recorder.WaitFor(GPS_DEV_NOTOPENED));
    EXPECT_FALSE(Event::Open("EVENT_GPS_THREAD"));
  }
  auto data = recorder.Data();
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.front(), GPS_DEV_OPENED);
  EXPECT_EQ(data.back(), GPS_DEV_NOTOPENED);
}

TEST_F(GpsDeviceTest, MissingPortPublishesNotOpenedAndStartsNoWatchdog) {
  fixture_.root().Write("device.ini", "");
  EventRecorder recorder;
  CGpsDevice gps;
  EXPECT_FALSE(gps.Open(3, 115200, NOPARITY, 8, ONESTOPBIT));
  EXPECT_EQ(gps.State(), GPS_DEV_NOTOPENED);
  ASSERT_TRUE(recorder.WaitFor(GPS_DEV_NOTOPENED));
  // A running watchdog would report GPS_NODATA two checks later.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(recorder.Data(), std::vector<uint32_t>{GPS_DEV_NOTOPENED});
}

TEST_F(GpsDeviceTest, WatchdogReportsNoDataOnceAfterTheFixTimeStops) {
  EventRecorder recorder;
  CGpsDevice gps;
  ASSERT_TRUE(gps.Open(3, 115200, NOPARITY, 8, ONESTOPBIT));
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "1000%02d.000", i);
    pty().Write(Rmc(t));
    std::this_thread::sleep_for(600ms);
  }
  pty().Write("$GPRMC");  // cuts the last sentence; then the receiver falls silent
  ASSERT_TRUE(recorder.WaitFor(GPS_NEW_DATA, 3));
  Clock::time_point lastFix{};
  for (auto& s : recorder.Seen_())
    if (s.data == GPS_NEW_DATA) lastFix = s.at;
  EXPECT_EQ(Text(gps.CurrentFix().time, 8), "10:00:02");

  ASSERT_TRUE(recorder.WaitFor(GPS_NODATA, 1, 8s));
  Clock::time_point noData{};
  for (auto& s : recorder.Seen_())
    if (s.data == GPS_NODATA) noData = s.at;
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(noData - lastFix);
  std::printf("GPS_NODATA %lld ms after the last new fix\n", static_cast<long long>(after.count()));
  EXPECT_GE(after, 2000ms);
  EXPECT_LE(after, 6000ms);
  EXPECT_EQ(gps.State(), GPS_NODATA);

  // The counter goes on past three: no second report while nothing changes.
  std::this_thread::sleep_for(2500ms);
  size_t reports = 0;
  for (uint32_t d : recorder.Data()) reports += d == GPS_NODATA;
  EXPECT_EQ(reports, 1u);
  gps.Close();
}

}  // namespace
