#pragma once
// CGpsDevice: turns the byte stream of a GPS receiver into the GPS state and a
// text record of the latest fix, announced through the event "GPS_DEV_EVENT1".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "gps/SerialPort.h"
#include "platform/os/events.h"

// GPS states, also the data of "GPS_DEV_EVENT1".
enum : uint32_t {
  GPS_VALID_DATA = 0,     // the last $GPRMC had status A
  GPS_INVALID_DATA = 1,   // the last $GPRMC had another status
  GPS_DEV_NOTOPENED = 2,  // port not open
  GPS_DEV_OPENED = 3,     // port open, nothing decoded yet
  GPS_NODATA = 4,         // the fix time has not changed for three checks
  GPS_NEW_DATA = 5,       // event data only: a new GpsFixRecord was published
};

// The latest fix as zero-terminated 8-bit texts, 52 bytes.
struct GpsFixRecord {
  char date[10];      // 20yy-mm-dd
  char nul0;
  char time[8];       // hh:mm:ss UTC
  char nul1;
  char latHemi;       // N or S
  char nul2;
  char latitude[9];   // dd.mmmmmm: degrees, minutes without their decimal point
  char nul3;
  char lonHemi;       // E or W
  char nul4;
  char longitude[10]; // ddd.mmmmmm
  char nul5;
  char speed[5];      // knots as sent; unfilled places hold '0'
  char nul6[2];
};
static_assert(sizeof(GpsFixRecord) == 52);
static_assert(offsetof(GpsFixRecord, time) == 11 && offsetof(GpsFixRecord, latHemi) == 20 &&
              offsetof(GpsFixRecord, latitude) == 22 && offsetof(GpsFixRecord, lonHemi) == 32 &&
              offsetof(GpsFixRecord, longitude) == 34 && offsetof(GpsFixRecord, speed) == 45);

// The newest published record, or null before the first. A published record never
// changes. Records live in a ring: one stays readable until at least
// kGpsFixRingSize - 1 - (guards held) newer ones have been published, which at the
// receiver's pace (at most two a second) is several seconds. A reader that may keep
// a record longer than that holds a GpsFixGuard.
extern std::atomic<const GpsFixRecord*> g_pLastGpsFix;
inline constexpr size_t kGpsFixRingSize = 16;

// Protects the newest record while the guard lives: it is not reused for a later
// one. At most kGpsFixGuards guards exist at a time (more wait for a free place).
class GpsFixGuard {
 public:
  GpsFixGuard();
  ~GpsFixGuard();
  GpsFixGuard(const GpsFixGuard&) = delete;
  GpsFixGuard& operator=(const GpsFixGuard&) = delete;
  // Null before the first record.
  const GpsFixRecord* get() const { return m_record; }

 private:
  size_t m_slot;
  const GpsFixRecord* m_record;
};
inline constexpr size_t kGpsFixGuards = 8;

// Copies the newest record; false (and *out untouched) before the first one.
bool CopyLastGpsFix(GpsFixRecord* out);

// The fix's position in degrees (north and east positive) from its texts
// "dd.mmmmmm" / "ddd.mmmmmm" (degrees, then the minutes without their decimal
// point) and hemispheres. False for a record whose position is missing or not
// a position (letters, minutes of 60 or more, beyond the poles).
bool FixPosition(const GpsFixRecord& record, double* latitude, double* longitude);

// Decodes a $GPRMC sentence text. Returns the new state (GPS_VALID_DATA or
// GPS_INVALID_DATA) and, for status A, fills *record. Never reads past a field.
uint32_t DecodeGprmc(std::u16string_view sentence, GpsFixRecord* record);

class CGpsDevice {
 public:
  CGpsDevice();
  ~CGpsDevice();
  CGpsDevice(const CGpsDevice&) = delete;
  CGpsDevice& operator=(const CGpsDevice&) = delete;

  // Opens the receiver (arguments as CSerialPort::Open). Publishes 3 and starts the
  // watchdog on success; publishes 2 and returns false on failure.
  bool Open(int port, uint32_t baud, uint8_t parity, uint8_t byteSize, uint8_t stopBits);
  // Stops the watchdog, closes the port, publishes 2.
  void Close();

  uint32_t State() const { return m_nState.load(); }
  // A copy of the newest decoded record (zero before the first).
  GpsFixRecord CurrentFix() const;
  // Bytes dropped from the front of the receive buffer to keep it under its cap.
  uint64_t DroppedBytes() const { return m_nDroppedBytes.load(); }

  // Received bytes kept while waiting for a second "$GPRMC": a receiver that sends
  // none must not grow the buffer without end. Older bytes are dropped first.
  static constexpr size_t kMaxReceiveBuffer = 64 * 1024;
  static constexpr uint32_t kWatchdogStopMs = 1000;
  // The watchdog checks the fix time once a period.
  static constexpr uint32_t kWatchdogPeriodMs = 1000;

  // The receive operation, also fed directly by tests and benchmarks.
  void OnReceive(const uint8_t* data, uint32_t count);

 private:
  static void ReceiveCallback(void* context, const uint8_t* data, uint32_t count);
  void WatchdogThread();
  void SetState(uint32_t state);
  void Publish(uint32_t value);
  void PublishRecord(const GpsFixRecord& record);

  std::atomic<uint32_t> m_nState{GPS_DEV_NOTOPENED};
  GpsFixRecord m_CurFix{};   // guarded by m_fixMutex (reader writes, watchdog reads)
  GpsFixRecord m_PrevFix{};  // the watchdog's own copy
  mutable std::mutex m_fixMutex;
  CSerialPort m_SerialPort;
  std::vector<uint8_t> m_RecvBuf;  // reader thread only
  platform::Event m_hWatchdogStop;  // "EVENT_GPS_THREAD"
  std::thread m_hWatchdog;
  std::thread::id m_dwWatchdogId;
  platform::Event m_hWatchdogDone;
  platform::Event m_hGpsEvent;  // "GPS_DEV_EVENT1"
  std::atomic<uint64_t> m_nDroppedBytes{0};
  bool m_bReportedDrop = false;
};
