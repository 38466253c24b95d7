#include "gps/GpsDevice.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/error.h"
#include "platform/os/thread_name.h"
#include "platform/os/text.h"

using namespace platform;

std::atomic<const GpsFixRecord*> g_pLastGpsFix{nullptr};

namespace {

// Published records. A slot is rewritten only when it is neither the newest record
// nor held by a guard; writers take g_publishMutex, readers take nothing.
GpsFixRecord g_fixRing[kGpsFixRingSize];
size_t g_nextRingSlot = 0;
std::mutex g_publishMutex;
std::atomic<const GpsFixRecord*> g_guarded[kGpsFixGuards];
std::atomic<bool> g_guardTaken[kGpsFixGuards];

constexpr char kMarker[] = "$GPRMC";
constexpr size_t kMarkerLength = 6;

void Trace(const char* text) { std::fprintf(stderr, "CGpsDevice: %s\n", text); }

const GpsFixRecord* PublishToRing(const GpsFixRecord& record) {
  std::lock_guard lock(g_publishMutex);
  const GpsFixRecord* newest = g_pLastGpsFix.load();
  for (size_t i = 0; i < kGpsFixRingSize; ++i) {
    size_t slot = (g_nextRingSlot + i) % kGpsFixRingSize;
    GpsFixRecord* candidate = &g_fixRing[slot];
    if (candidate == newest) continue;
    bool held = false;
    for (const auto& g : g_guarded) held = held || g.load() == candidate;
    if (held) continue;
    *candidate = record;
    g_nextRingSlot = slot + 1;
    g_pLastGpsFix.store(candidate);
    return candidate;
  }
  return nullptr;  // unreachable: there are more slots than guards plus the newest
}

// Field k of a sentence: the text between the k-th and the (k+1)-th comma; empty
// when either comma is missing.
std::u16string_view Field(std::u16string_view s, int k) {
  size_t begin = 0;
  for (int i = 0; i < k; ++i) {
    size_t comma = s.find(u',', begin);
    if (comma == std::u16string_view::npos) return {};
    begin = comma + 1;
  }
  size_t end = s.find(u',', begin);
  if (end == std::u16string_view::npos) return {};
  return s.substr(begin, end - begin);
}

// Characters [pos, pos + n) of a field, as far as the field reaches.
std::u16string_view Part(std::u16string_view f, size_t pos, size_t n = std::u16string_view::npos) {
  return pos < f.size() ? f.substr(pos, n) : std::u16string_view();
}

// ddmm.mmmm -> dd.mmmmmm (degrees, ".", minutes, the last four characters). In a
// field too short for all of it, the last four never reach back into the part
// already taken: "2232" gives "22.32".
std::u16string Position(std::u16string_view f, size_t degreeDigits) {
  if (f.empty()) return {};
  std::u16string out(Part(f, 0, degreeDigits));
  out += u'.';
  out += Part(f, degreeDigits, 2);
  size_t decimals = degreeDigits + 3;  // past "ddmm."
  size_t tail = f.size() > 4 ? std::max(f.size() - 4, decimals) : decimals;
  out += Part(f, tail);
  return out;
}

// Copies at most `width` bytes of the text in the ANSI code page, never cutting a
// character in two (the code page is UTF-8 here, where garbage becomes U+FFFD).
void CopySlot(char* slot, size_t width, std::u16string_view text) {
  std::string ansi = WideToAnsi(text);
  size_t n = std::min(width, ansi.size());
  if (n < ansi.size()) {
    while (n > 0 && (uint8_t(ansi[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(slot, ansi.data(), n);
}

}  // namespace

GpsFixGuard::GpsFixGuard() {
  for (size_t i = 0;; i = (i + 1) % kGpsFixGuards) {
    if (!g_guardTaken[i].exchange(true)) {
      m_slot = i;
      break;
    }
    if (i + 1 == kGpsFixGuards) std::this_thread::yield();
  }
  // Announce the record, then check it is still the newest: a writer that replaced
  // it afterwards sees the announcement before it reuses the slot.
  const GpsFixRecord* p;
  do {
    p = g_pLastGpsFix.load();
    g_guarded[m_slot].store(p);
  } while (g_pLastGpsFix.load() != p);
  m_record = p;
}

GpsFixGuard::~GpsFixGuard() {
  g_guarded[m_slot].store(nullptr);
  g_guardTaken[m_slot].store(false);
}

bool CopyLastGpsFix(GpsFixRecord* out) {
  GpsFixGuard guard;
  if (!guard.get()) return false;
  *out = *guard.get();
  return true;
}

namespace {

// "dd.mmmmmm" -> degrees; false when it is not that.
bool Degrees(const char* field, size_t width, double limit, double* out) {
  const std::string_view f(field, strnlen(field, width));
  const size_t dot = f.find('.');
  if (dot == std::string_view::npos || dot == 0 || f.size() < dot + 3) return false;
  double degrees = 0, minutes = 0, scale = 10;
  for (size_t i = 0; i < f.size(); ++i) {
    if (i == dot) continue;
    if (f[i] < '0' || f[i] > '9') return false;
    const int d = f[i] - '0';
    if (i < dot) degrees = degrees * 10 + d;
    else if (i < dot + 3) minutes = minutes * 10 + d;
    else minutes += d / scale, scale *= 10;
  }
  if (minutes >= 60) return false;
  *out = degrees + minutes / 60;
  return *out <= limit;
}

}  // namespace

bool FixPosition(const GpsFixRecord& r, double* latitude, double* longitude) {
  double lat = 0, lon = 0;
  if ((r.latHemi != 'N' && r.latHemi != 'S') || (r.lonHemi != 'E' && r.lonHemi != 'W')) return false;
  if (!Degrees(r.latitude, sizeof r.latitude, 90, &lat) || !Degrees(r.longitude, sizeof r.longitude, 180, &lon))
    return false;
  *latitude = r.latHemi == 'S' ? -lat : lat;
  *longitude = r.lonHemi == 'W' ? -lon : lon;
  return true;
}

uint32_t DecodeGprmc(std::u16string_view s, GpsFixRecord* record) {
  std::u16string_view status = Field(s, 2);
  if (status != u"A") return GPS_INVALID_DATA;

  std::u16string_view f = Field(s, 1);
  std::u16string time;
  if (!f.empty()) {
    time.append(Part(f, 0, 2)).append(u":").append(Part(f, 2, 2)).append(u":").append(Part(f, 4, 2));
  }
  std::u16string latitude = Position(Field(s, 3), 2);
  std::u16string_view latHemi = Part(Field(s, 4), 0, 1);
  std::u16string longitude = Position(Field(s, 5), 3);
  std::u16string_view lonHemi = Part(Field(s, 6), 0, 1);
  std::u16string_view speed = Field(s, 7);
  f = Field(s, 9);
  std::u16string date;
  if (!f.empty()) {
    date.append(u"20").append(Part(f, 4, 2)).append(u"-").append(Part(f, 2, 2)).append(u"-").append(Part(f, 0, 2));
  }

  std::memset(record, 0, sizeof *record);
  CopySlot(record->date, sizeof record->date, date);
  CopySlot(record->time, sizeof record->time, time);
  CopySlot(&record->latHemi, 1, latHemi);
  CopySlot(record->latitude, sizeof record->latitude, latitude);
  CopySlot(&record->lonHemi, 1, lonHemi);
  CopySlot(record->longitude, sizeof record->longitude, longitude);
  std::memset(record->speed, '0', sizeof record->speed);
  CopySlot(record->speed, sizeof record->speed, speed);
  return GPS_VALID_DATA;
}

CGpsDevice::CGpsDevice() {
  m_hGpsEvent = Event::Create(u"GPS_DEV_EVENT1", false, false);
  if (!m_hGpsEvent) Trace("cannot create GPS_DEV_EVENT1");
}

CGpsDevice::~CGpsDevice() {
  if (m_SerialPort.IsOpen() || m_hWatchdog.joinable()) Close();
  m_hGpsEvent.Close();
}

void CGpsDevice::Publish(uint32_t value) {
  m_hGpsEvent.SetData(value);
  m_hGpsEvent.Set();
}

void CGpsDevice::SetState(uint32_t state) {
  // Three threads change the state: publish only the change that really happened.
  if (m_nState.exchange(state) != state) Publish(state);
}

GpsFixRecord CGpsDevice::CurrentFix() const {
  std::lock_guard lock(m_fixMutex);
  return m_CurFix;
}

bool CGpsDevice::Open(int port, uint32_t baud, uint8_t parity, uint8_t byteSize, uint8_t stopBits) {
  if (m_hWatchdog.joinable()) {
    // Open already: the port keeps its first configuration and one watchdog runs.
    m_nState.store(GPS_DEV_OPENED);
    Publish(GPS_DEV_OPENED);
    return true;
  }
  m_hWatchdogStop = Event::Create(u"EVENT_GPS_THREAD", false, false);
  // A stop signal left by an earlier run would end the new watchdog at once.
  if (GetLastError() == kErrorAlreadyExists) m_hWatchdogStop.Reset();
  m_RecvBuf.clear();  // no reader runs yet; bytes of an earlier session are stale
  m_SerialPort.SetCallback(&CGpsDevice::ReceiveCallback);
  if (!m_SerialPort.Open(this, port, baud, parity, byteSize, stopBits)) {
    m_hWatchdogStop.Close();
    m_nState.store(GPS_DEV_NOTOPENED);
    Publish(GPS_DEV_NOTOPENED);
    return false;
  }
  m_nState.store(GPS_DEV_OPENED);
  Publish(GPS_DEV_OPENED);
  m_hWatchdogDone = Event::Create(u"", true, false);
  m_hWatchdog = std::thread(&CGpsDevice::WatchdogThread, this);
  m_dwWatchdogId = m_hWatchdog.get_id();
  return true;
}

void CGpsDevice::Close() {
  if (m_hWatchdog.joinable()) {
    m_hWatchdogStop.Set();
    if (m_hWatchdogDone.Wait(kWatchdogStopMs) != kWaitObject0) {
      // Never killed: it would die holding the fix lock. It waits only on the stop
      // event, so it ends as soon as it is scheduled.
      Trace("watchdog did not stop in 1000 ms, waiting for it");
    }
    m_hWatchdog.join();
    m_dwWatchdogId = {};
    m_hWatchdogDone.Close();
  }
  m_hWatchdogStop.Close();
  m_SerialPort.SetCallback(nullptr);
  m_SerialPort.Close();
  m_nState.store(GPS_DEV_NOTOPENED);
  Publish(GPS_DEV_NOTOPENED);
}

void CGpsDevice::ReceiveCallback(void* context, const uint8_t* data, uint32_t count) {
  static_cast<CGpsDevice*>(context)->OnReceive(data, count);
}

void CGpsDevice::OnReceive(const uint8_t* data, uint32_t count) {
  m_RecvBuf.insert(m_RecvBuf.end(), data, data + count);
  if (m_RecvBuf.size() > kMaxReceiveBuffer) {
    size_t drop = m_RecvBuf.size() - kMaxReceiveBuffer;
    m_RecvBuf.erase(m_RecvBuf.begin(), m_RecvBuf.begin() + ptrdiff_t(drop));
    m_nDroppedBytes.fetch_add(drop);
    if (!m_bReportedDrop) {
      Trace("no $GPRMC in 64 KiB of input: dropping the oldest bytes");
      m_bReportedDrop = true;
    }
  }

  const uint8_t* begin = m_RecvBuf.data();
  const size_t size = m_RecvBuf.size();
  const void* first = memmem(begin, size, kMarker, kMarkerLength);
  if (!first) return;
  size_t firstAt = size_t(static_cast<const uint8_t*>(first) - begin);
  size_t from = firstAt + kMarkerLength;
  const void* second = memmem(begin + from, size - from, kMarker, kMarkerLength);
  if (!second) return;
  size_t secondAt = size_t(static_cast<const uint8_t*>(second) - begin);

  std::u16string text = AnsiToWide(
      std::string_view(reinterpret_cast<const char*>(begin) + firstAt, secondAt - firstAt));
  m_RecvBuf.erase(m_RecvBuf.begin(), m_RecvBuf.begin() + ptrdiff_t(secondAt));

  GpsFixRecord record;
  if (DecodeGprmc(text, &record) != GPS_VALID_DATA) {
    SetState(GPS_INVALID_DATA);
    return;
  }
  SetState(GPS_VALID_DATA);
  PublishToRing(record);
  {
    std::lock_guard lock(m_fixMutex);
    m_CurFix = record;
  }
  Publish(GPS_NEW_DATA);
}

void CGpsDevice::WatchdogThread() {
  platform::NameThisThread("GpsWatchdog");
  int unchanged = 0;
  for (;;) {
    {
      std::lock_guard lock(m_fixMutex);
      if (std::memcmp(m_CurFix.time, m_PrevFix.time, sizeof m_CurFix.time) != 0) {
        m_PrevFix = m_CurFix;
        unchanged = 0;
      } else {
        ++unchanged;
      }
    }
    if (unchanged == 3) SetState(GPS_NODATA);
    // One wait of a second rather than ten of 100 ms: the stop event ends it
    // as soon, and the processor sleeps through it.
    if (m_hWatchdogStop.Wait(kWatchdogPeriodMs) == kWaitObject0) {
      m_hWatchdogDone.Set();
      return;
    }
  }
}
