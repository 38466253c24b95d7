/*
 * Maps device-style serial-port calls onto host tty devices and pseudo-terminals. CommPort::Open
 * resolves a COM name through the device configuration to a host path and opens it non-blocking
 * and exclusive. It also registers its CommPortImpl in a process-wide map, so InjectCommEvents can
 * reach it by port number. Line settings go to and from termios on every call, while DCB fields
 * termios cannot hold stay in the impl's copy under settingsMutex. Waits combine poll with an
 * eventfd that SetCommMask and event injection write to, so a blocked WaitCommEvent wakes up;
 * PseudoTerminal provides the far end of a line.
 */
#include "platform/os/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>


#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/os/device_root.h"
#include "platform/os/error.h"
#include "platform/os/text.h"

#ifndef CMSPAR
// Defined here only when the C library headers lack it, so mark and space parity still compile.
#define CMSPAR 010000000000
#endif

namespace platform {

namespace {

// One row pairs a numeric rate with its termios speed code; kBauds is searched in both directions.
struct BaudEntry {
  uint32_t baud;
  speed_t code;
};
constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Linear search over kBauds; a rate missing from the table, such as 14400, returns false, which
// SetCommState turns into kErrorInvalidParameter.
bool BaudCode(uint32_t baud, speed_t* code) {
  for (const auto& e : kBauds) {
    if (e.baud == baud) {
      *code = e.code;
      return true;
    }
  }
  return false;
}

// Gives 0 for a speed code not in the table, so GetCommState then reports BaudRate 0.
uint32_t BaudValue(speed_t code) {
  for (const auto& e : kBauds) {
    if (e.code == code) return e.baud;
  }
  return 0;
}

// Monotonic, so wall-clock changes never stretch or shorten a deadline; tv_sec 5 with tv_nsec
// 250000000 gives 5250.
int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "COM3:", "com3", "COM12:" -> 3 / 12; -1 for anything else.
int ParsePortName(std::u16string_view name) {
  // Trace "COM12:": the prefix is dropped, leaving "12:", then the colon, leaving "12", giving 12.
  // "COM:" ends empty and gives -1, and more than three digits is rejected, so 999 is the largest
  // port.
  if (name.size() < 4 || !EqualNoCase(name.substr(0, 3), u"COM")) return -1;
  name.remove_prefix(3);
  if (!name.empty() && name.back() == u':') name.remove_suffix(1);
  if (name.empty() || name.size() > 3) return -1;
  int n = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return -1;
    n = n * 10 + (c - u'0');
  }
  return n;
}

// Polls, retrying on EINTR with the time that is left.
int PollRetry(pollfd* fds, nfds_t count, int timeoutMs) {
  // A negative timeout gives deadline -1, meaning poll without limit.
  int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  for (;;) {
    // The wait is recomputed after each EINTR: with 500 ms asked and a signal at 200 ms, the next
    // poll waits 300. It is clamped at 0, so an overdue retry only checks once.
    int left = deadline < 0 ? -1 : int(std::max<int64_t>(0, deadline - MonotonicMs()));
    int rc = ::poll(fds, count, left);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

}  // namespace

// State of one open port, owned by CommPort through unique_ptr and, while open, also pointed to by
// g_openPorts.
class CommPortImpl {
 public:
  int fd = -1;
  // eventfd counter: Wake adds to it, and WaitCommEvent polls it and drains it.
  int wakeFd = -1;
  int portNumber = -1;
  bool modemLines = false;  // the device reports DTR/RTS/CTS/DSR (a pty does not)
  // Every SetCommMask bumps maskGeneration, so a waiter that read an older generation knows the
  // mask changed under it.
  std::atomic<uint32_t> mask{0};
  std::atomic<uint32_t> maskGeneration{0};
  // Injected events build up by fetch_or; WaitCommEvent clears only the bits in its mask, so other
  // bits wait for a later mask.
  std::atomic<uint32_t> injected{0};
  // Guards dcb and timeouts, which calls on other threads read and write.
  std::mutex settingsMutex;
  DCB dcb;
  COMMTIMEOUTS timeouts;
  // Modem bits from the last look; XOR with the current bits gives the lines that changed.
  int lastModem = 0;

  // TIOCNXCL needs the descriptor, so exclusive mode is released before close.
  ~CommPortImpl() {
    if (fd >= 0) {
      ::ioctl(fd, TIOCNXCL);
      ::close(fd);
    }
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;  // a full counter still wakes the waiter
  }
  // Reading the eventfd resets its counter to zero, so the next poll blocks again; the descriptor
  // is non-blocking, so reading an empty counter just fails.
  void DrainWake() {
    uint64_t v;
    ssize_t n = ::read(wakeFd, &v, sizeof v);
    (void)n;
  }
  // A failing ioctl or a negative count reads as 0 bytes queued.
  uint32_t Queued() const {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return uint32_t(n);
  }
  // 0 when the line has no modem lines, so no change is ever seen.
  int ModemBits() const {
    int bits = 0;
    if (!modemLines || ::ioctl(fd, TIOCMGET, &bits) != 0) return 0;
    return bits;
  }
};

namespace {

// Holds raw pointers; Close removes the entry under this mutex before the impl is destroyed.
std::mutex g_openMutex;
std::map<int, CommPortImpl*> g_openPorts;  // by port number, for InjectCommEvents

}  // namespace

CommPort::CommPort() = default;
CommPort::~CommPort() { Close(); }
// The moved-from port keeps a null impl, so its destructor's Close does nothing.
CommPort::CommPort(CommPort&& other) noexcept : m_impl(std::move(other.m_impl)) {}
// Closes the current port first, so its map entry goes before the impl is replaced.
CommPort& CommPort::operator=(CommPort&& other) noexcept {
  if (this != &other) {
    Close();
    m_impl = std::move(other.m_impl);
  }
  return *this;
}

// The key is rebuilt from the parsed number, so "com03:" looks up COM3. A relative value is joined
// to DeviceRoot.
std::string CommPort::HostDevice(std::u16string_view deviceName) {
  int n = ParsePortName(deviceName);
  if (n < 0) return {};
  std::string value = DeviceConfigValue("COM" + std::to_string(n));
  if (value.empty()) return {};
  fs::path p(value);
  if (p.is_relative()) p = DeviceRoot() / p;
  return p.string();
}

CommPort CommPort::Open(std::u16string_view deviceName) {
  int n = ParsePortName(deviceName);
  if (n < 0) {
    SetLastError(kErrorInvalidName);
    return {};
  }
  std::string host = HostDevice(deviceName);
  if (host.empty()) {
    SetLastError(kErrorFileNotFound);
    return {};
  }
  auto impl = std::make_unique<CommPortImpl>();
  impl->portNumber = n;
  // O_NONBLOCK keeps open from waiting for carrier and makes read and write return EAGAIN, which
  // Read and Write turn into poll waits.
  impl->fd = ::open(host.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (impl->fd < 0) {
    int err = errno;
    SetLastErrorFromErrno(err);
    // EBUSY comes from another program's exclusive mode and is reported as access denied.
    if (err == EBUSY) SetLastError(kErrorAccessDenied);
    return {};
  }
  // On this and later early returns, the impl's destructor closes the descriptor.
  if (!::isatty(impl->fd)) {
    SetLastError(kErrorNotSupported);
    return {};
  }
  // No sharing: the lock keeps out every other handle of ours (including root's,
  // which TIOCEXCL would let through); TIOCEXCL keeps out other programs.
  if (::flock(impl->fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(impl->fd);
    impl->fd = -1;
    // EWOULDBLOCK means another handle already holds the lock.
    if (err == EWOULDBLOCK)
      SetLastError(kErrorAccessDenied);
    else
      SetLastErrorFromErrno(err);
    return {};
  }
  ::ioctl(impl->fd, TIOCEXCL);
  // The wake descriptor lets SetCommMask and InjectEvents interrupt a poll in WaitCommEvent.
  impl->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wakeFd < 0) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  int bits = 0;
  // Whether TIOCMGET works decides modemLines; a pseudo-terminal fails it.
  impl->modemLines = ::ioctl(impl->fd, TIOCMGET, &bits) == 0;
  impl->lastModem = bits;

  CommPort port;
  port.m_impl = std::move(impl);
  // The settings the line has now; fields termios cannot hold start at the
  // device's defaults.
  DCB initial;
  // Only these three differ from DCB's constructor defaults; GetCommState reads the termios-backed
  // fields fresh from the line.
  initial.fDtrControl = DTR_CONTROL_ENABLE;
  initial.fRtsControl = RTS_CONTROL_ENABLE;
  initial.fTXContinueOnXoff = 1;
  port.m_impl->dcb = initial;
  {
    std::lock_guard lock(g_openMutex);
    // Close erases an entry only while it still points at its own impl, so an overwritten entry
    // survives the older port's Close.
    g_openPorts[n] = port.m_impl.get();
  }
  SetLastError(kErrorSuccess);
  return port;
}

void CommPort::Close() {
  if (!m_impl) return;
  {
    std::lock_guard lock(g_openMutex);
    auto it = g_openPorts.find(m_impl->portNumber);
    if (it != g_openPorts.end() && it->second == m_impl.get()) g_openPorts.erase(it);
  }
  m_impl.reset();
}

// Used as a statement at the top of each member that needs an open port.
#define KELO_REQUIRE_OPEN(ret)            \
  if (!m_impl) {                          \
    SetLastError(kErrorInvalidHandle);    \
    return ret;                           \
  }

bool CommPort::GetCommState(DCB* dcb) const {
  KELO_REQUIRE_OPEN(false);
  termios t{};
  if (::tcgetattr(m_impl->fd, &t) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Fields termios holds come from the line just read; the rest come from the stored dcb.
  std::lock_guard lock(m_impl->settingsMutex);
  DCB d = m_impl->dcb;
  d.DCBlength = sizeof(DCB);
  d.BaudRate = BaudValue(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    // CS8 and anything unexpected both read as 8 bits.
    default: d.ByteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    d.Parity = NOPARITY;
  else if (t.c_cflag & CMSPAR)
    d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  else
    d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  d.fBinary = 1;
  d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
  d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  *dcb = d;
  return true;
}

// Validation comes first, so a rejected DCB never touches the line.
bool CommPort::SetCommState(const DCB& dcb) {
  KELO_REQUIRE_OPEN(false);
  speed_t speed;
  // Example: ONE5STOPBITS with ByteSize 8 is rejected; with ByteSize 5 it is accepted and becomes
  // CSTOPB below.
  if (!BaudCode(dcb.BaudRate, &speed) || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
      dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS ||
      (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  int fd = m_impl->fd;
  termios before{};
  if (::tcgetattr(fd, &before) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // before is kept so a refused change can be rolled back.
  termios t = before;
  // Raw bytes both ways: the port carries binary data, never a terminal session.
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE | ECHOK);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  // DSR sensitivity off and no carrier detect: the line's modem inputs are ignored.
  t.c_cflag |= CREAD | CLOCAL;
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // ByteSize is already checked to lie in 5..8, so 7 picks index 2, CS7.
  t.c_cflag |= kSizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if (dcb.fParity && dcb.Parity != NOPARITY) t.c_iflag |= INPCK;
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  // CTS output flow and RTS handshake both map to the single CRTSCTS flag.
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
  // VMIN and VTIME at 0 make the kernel's reads return at once; Read does all timing with poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // The start and stop characters change only when software flow control is on.
  if (dcb.fOutX || dcb.fInX) {
    t.c_cc[VSTART] = cc_t(dcb.XonChar);
    t.c_cc[VSTOP] = cc_t(dcb.XoffChar);
  }
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  termios after{};
  // tcsetattr may succeed while the driver ignores part of the request, so speed, size, parity and
  // stop bits are read back and compared.
  if (::tcsetattr(fd, TCSANOW, &t) != 0 || ::tcgetattr(fd, &after) != 0 ||
      cfgetospeed(&after) != speed ||
      (after.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) !=
          (t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB))) {
    // The driver refused part of it (a pseudo-terminal, for one, carries only 8
    // bits without parity): leave the line as it was.
    ::tcsetattr(fd, TCSANOW, &before);
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (m_impl->modemLines) {
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    // DTR is raised for both enable and handshake. RTS is raised or lowered only for enable and
    // disable; for handshake and toggle it is left as it is.
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
      ::ioctl(fd, TIOCMBIS, &dtr);
    else
      ::ioctl(fd, TIOCMBIC, &dtr);
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE)
      ::ioctl(fd, TIOCMBIS, &rts);
    else if (dcb.fRtsControl == RTS_CONTROL_DISABLE)
      ::ioctl(fd, TIOCMBIC, &rts);
  }
  // Stored only after the line took the settings, so a failed call leaves GetCommState's view
  // unchanged.
  std::lock_guard lock(m_impl->settingsMutex);
  m_impl->dcb = dcb;
  m_impl->dcb.DCBlength = sizeof(DCB);
  return true;
}

bool CommPort::GetCommTimeouts(COMMTIMEOUTS* timeouts) const {
  KELO_REQUIRE_OPEN(false);
  std::lock_guard lock(m_impl->settingsMutex);
  *timeouts = m_impl->timeouts;
  return true;
}

// Only stored; each Read and Write copies them under the lock when it starts.
bool CommPort::SetCommTimeouts(const COMMTIMEOUTS& timeouts) {
  KELO_REQUIRE_OPEN(false);
  std::lock_guard lock(m_impl->settingsMutex);
  m_impl->timeouts = timeouts;
  return true;
}

bool CommPort::SetupComm(uint32_t inQueue, uint32_t outQueue) {
  KELO_REQUIRE_OPEN(false);
  // Only zero sizes are rejected; other values change nothing.
  if (inQueue == 0 || outQueue == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

bool CommPort::PurgeComm(uint32_t flags) {
  KELO_REQUIRE_OPEN(false);
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Reads and writes never stay pending here, so the abort flags have nothing to end.
  int which = -1;
  // Both clear flags flush both queues. With only abort flags, which stays -1 and nothing is
  // flushed.
  if ((flags & PURGE_RXCLEAR) && (flags & PURGE_TXCLEAR))
    which = TCIOFLUSH;
  else if (flags & PURGE_RXCLEAR)
    which = TCIFLUSH;
  else if (flags & PURGE_TXCLEAR)
    which = TCOFLUSH;
  if (which >= 0 && ::tcflush(m_impl->fd, which) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool CommPort::SetCommMask(uint32_t mask) {
  KELO_REQUIRE_OPEN(false);
  // Store, then bump, then wake, so a waiter that wakes sees the new generation and returns with
  // no events.
  m_impl->mask.store(mask);
  m_impl->maskGeneration.fetch_add(1);
  m_impl->Wake();
  return true;
}

bool CommPort::GetCommMask(uint32_t* mask) const {
  KELO_REQUIRE_OPEN(false);
  *mask = m_impl->mask.load();
  return true;
}

bool CommPort::InjectEvents(uint32_t events) {
  KELO_REQUIRE_OPEN(false);
  m_impl->injected.fetch_or(events);
  m_impl->Wake();
  return true;
}

// The map lock is held through fetch_or and Wake, so the port cannot be closed meanwhile.
bool InjectCommEvents(int portNumber, uint32_t events) {
  std::lock_guard lock(g_openMutex);
  auto it = g_openPorts.find(portNumber);
  if (it == g_openPorts.end()) return false;
  it->second->injected.fetch_or(events);
  it->second->Wake();
  return true;
}

bool CommPort::WaitCommEvent(uint32_t* events) {
  KELO_REQUIRE_OPEN(false);
  CommPortImpl& p = *m_impl;
  *events = 0;
  // The generation is read before the mask, so a mask change between the two still ends this wait.
  const uint32_t generation = p.maskGeneration.load();
  const uint32_t mask = p.mask.load();
  if (mask == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  constexpr uint32_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
  const bool watchLines = p.modemLines && (mask & kModemEvents);
  bool hungUp = false;
  for (;;) {
    // A new mask ends the wait with no events, as on the device.
    if (p.maskGeneration.load() != generation) return true;
    uint32_t found = p.injected.fetch_and(~mask) & mask;
    // EV_RXCHAR tracks the level, not the edge: it is reported on every call while any byte is
    // queued.
    if ((mask & EV_RXCHAR) && p.Queued() > 0) found |= EV_RXCHAR;
    if (watchLines) {
      int bits = p.ModemBits();
      int changed = bits ^ p.lastModem;
      p.lastModem = bits;
      if (changed & TIOCM_CTS) found |= EV_CTS & mask;
      if (changed & TIOCM_DSR) found |= EV_DSR & mask;
      if (changed & TIOCM_CD) found |= EV_RLSD & mask;
      // Ring is reported only when RI drops, at the end of a ring.
      if ((changed & TIOCM_RI) && !(bits & TIOCM_RI)) found |= EV_RING & mask;
    }
    if (found) {
      *events = found;
      return true;
    }
    pollfd fds[2] = {{p.wakeFd, POLLIN, 0}, {p.fd, POLLIN, 0}};
    // The port's descriptor joins the poll only when EV_RXCHAR is watched and the line did not
    // just hang up.
    nfds_t count = (mask & EV_RXCHAR) && !hungUp ? 2 : 1;
    // Modem lines have no poll event: look at them a few times a second. A line
    // whose far end hung up reports POLLHUP for ever; look at it again later.
    int timeout = watchLines || hungUp ? 100 : -1;
    int rc = PollRetry(fds, count, timeout);
    if (rc < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (fds[0].revents & POLLIN) p.DrainWake();
    // Example: the far end closes, poll keeps returning POLLHUP, hungUp turns true, and the next
    // poll watches only the wake descriptor for 100 ms. Its time-out resets hungUp, so the port is
    // polled again.
    hungUp = count == 2 && (fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN);
    if (rc == 0) hungUp = false;
  }
}

bool CommPort::ClearCommError(uint32_t* errors, COMSTAT* stat) {
  KELO_REQUIRE_OPEN(false);
  // No line errors are recorded, so errors always reads 0; failing queue ioctls give 0 counts.
  if (errors) *errors = 0;
  if (stat) {
    stat->cbInQue = m_impl->Queued();
    int out = 0;
    stat->cbOutQue = ::ioctl(m_impl->fd, TIOCOUTQ, &out) == 0 && out > 0 ? uint32_t(out) : 0;
  }
  return true;
}

bool CommPort::Read(void* buffer, uint32_t size, uint32_t* got) {
  KELO_REQUIRE_OPEN(false);
  *got = 0;
  COMMTIMEOUTS to;
  {
    std::lock_guard lock(m_impl->settingsMutex);
    to = m_impl->timeouts;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const bool returnAtOnce = to.ReadIntervalTimeout == MAXDWORD &&
                            to.ReadTotalTimeoutMultiplier == 0 && to.ReadTotalTimeoutConstant == 0;
  // MAXDWORD/MAXDWORD/constant: return with the first bytes, or after the constant.
  const bool firstBytes = to.ReadIntervalTimeout == MAXDWORD &&
                          to.ReadTotalTimeoutMultiplier == MAXDWORD &&
                          to.ReadTotalTimeoutConstant != 0 && to.ReadTotalTimeoutConstant != MAXDWORD;
  // Example: multiplier 10, constant 100 and size 50 give a 600 ms deadline. A total of 0 sets no
  // deadline, so the loop waits until size bytes arrive.
  int64_t total = firstBytes ? to.ReadTotalTimeoutConstant
                             : int64_t(to.ReadTotalTimeoutMultiplier) * size + to.ReadTotalTimeoutConstant;
  const int64_t deadline = total > 0 ? MonotonicMs() + total : -1;
  // Once some bytes have arrived, each wait is capped at the interval: with 20 ms of interval and
  // 400 ms left, a 20 ms silence ends the read early.
  const bool useInterval = !firstBytes && to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != MAXDWORD;
  while (*got < size) {
    ssize_t n = ::read(m_impl->fd, out + *got, size - *got);
    if (n > 0) {
      *got += uint32_t(n);
      // In first-bytes mode, the first successful read ends the call.
      if (firstBytes) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (returnAtOnce) break;
    int64_t wait = -1;
    if (deadline >= 0) wait = deadline - MonotonicMs();
    if (useInterval && *got > 0 && (wait < 0 || wait > to.ReadIntervalTimeout)) wait = to.ReadIntervalTimeout;
    // A passed deadline returns true with the bytes so far; a read time-out is no error.
    if (deadline >= 0 && wait <= 0) break;
    pollfd pfd{m_impl->fd, POLLIN, 0};
    int rc = PollRetry(&pfd, 1, int(wait));
    if (rc == 0) break;  // total or interval time-out
    if (rc < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    // A hang-up without data ends the read with what was collected.
    if ((pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLIN)) break;
  }
  return true;
}

bool CommPort::Write(const void* buffer, uint32_t size, uint32_t* written) {
  KELO_REQUIRE_OPEN(false);
  *written = 0;
  COMMTIMEOUTS to;
  {
    std::lock_guard lock(m_impl->settingsMutex);
    to = m_impl->timeouts;
  }
  // Example: multiplier 2, constant 50 and size 100 give 250 ms; a total of 0 means no limit.
  int64_t total = int64_t(to.WriteTotalTimeoutMultiplier) * size + to.WriteTotalTimeoutConstant;
  const int64_t deadline = total > 0 ? MonotonicMs() + total : -1;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (*written < size) {
    ssize_t n = ::write(m_impl->fd, in + *written, size - *written);
    if (n > 0) {
      *written += uint32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    int64_t wait = deadline < 0 ? -1 : deadline - MonotonicMs();
    // Unlike Read, a write time-out fails with kErrorTimeout, and written still counts what went
    // out.
    if (deadline >= 0 && wait <= 0) {
      SetLastError(kErrorTimeout);
      return false;
    }
    pollfd pfd{m_impl->fd, POLLOUT, 0};
    if (PollRetry(&pfd, 1, int(wait)) < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  return true;
}

// --- pseudo-terminals ---

PseudoTerminal::~PseudoTerminal() { Close(); }

// Safe to call twice: the descriptors are set to -1 and the path is cleared.
void PseudoTerminal::Close() {
  if (m_slave >= 0) ::close(m_slave);
  if (m_master >= 0) ::close(m_master);
  m_slave = m_master = -1;
  m_slavePath.clear();
}

// Close first, so a second Create replaces the old pair.
bool PseudoTerminal::Create(bool keepSlaveOpen) {
  Close();
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  char name[128];
  // grantpt, unlockpt and ptsname_r must all succeed before the slave can be opened.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(master);
    return false;
  }
  // The slave is opened even when it will not be kept, so raw mode is set through it; the master
  // is made non-blocking below so the write and read loops end on EAGAIN.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    SetLastErrorFromErrno(errno);
    ::close(master);
    return false;
  }
  // Raw from the start, so nothing is echoed back or rewritten before the port sets it up.
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  m_master = master;
  m_slavePath = name;
  if (keepSlaveOpen)
    m_slave = slave;
  else
    ::close(slave);
  return true;
}

// Stops at the first EAGAIN or error and returns the partial count.
size_t PseudoTerminal::WriteNoWait(std::string_view bytes) {
  if (m_master < 0) return 0;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

size_t PseudoTerminal::Write(std::string_view bytes, uint32_t timeoutMs) {
  if (m_master < 0) return 0;
  // One deadline for the whole call: each pass writes what fits, then polls for room with the time
  // left.
  const int64_t deadline = MonotonicMs() + timeoutMs;
  size_t done = 0;
  while (done < bytes.size()) {
    done += WriteNoWait(bytes.substr(done));
    if (done == bytes.size()) break;
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd pfd{m_master, POLLOUT, 0};
    if (PollRetry(&pfd, 1, int(left)) <= 0) break;
  }
  return done;
}

std::string PseudoTerminal::Read(uint32_t timeoutMs) {
  std::string out;
  if (m_master < 0) return out;
  pollfd pfd{m_master, POLLIN, 0};
  // Only the wait for the first byte has a time limit; after it, reads drain the non-blocking
  // master in 4096-byte pieces until EAGAIN.
  if (PollRetry(&pfd, 1, int(timeoutMs)) <= 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

uint32_t PseudoTerminal::PendingForPort() const {
  int n = 0;
  // Needs the kept slave handle; without it the count is 0.
  if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &n) != 0 || n < 0) return 0;
  return uint32_t(n);
}

bool PseudoTerminal::GetLineSettings(LineSettings* out) const {
  // The master reports the slave's termios.
  termios t{};
  if (m_master < 0 || ::tcgetattr(m_master, &t) != 0) return false;
  LineSettings s;
  s.baud = BaudValue(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    s.parity = 'N';
  else if (t.c_cflag & CMSPAR)
    s.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
  else
    s.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  // raw holds only when canonical mode, echo, signals, output processing and the listed input
  // rewrites are all off.
  s.raw = !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
          !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP));
  s.receiver = t.c_cflag & CREAD;
  s.local = t.c_cflag & CLOCAL;
  s.rtsCts = t.c_cflag & CRTSCTS;
  s.xonXoff = t.c_iflag & (IXON | IXOFF);
  s.parityCheck = t.c_iflag & INPCK;
  s.vmin = t.c_cc[VMIN];
  s.vtime = t.c_cc[VTIME];
  *out = s;
  return true;
}

bool PseudoTerminal::LinkSlave(const std::string& link) const {
  if (m_slavePath.empty()) return false;
  std::error_code ec;
  // Each call reuses ec, and create_symlink resets it, so only the link's own creation decides the
  // result.
  fs::create_directories(fs::path(link).parent_path(), ec);
  fs::remove(link, ec);
  fs::create_symlink(m_slavePath, link, ec);
  return !ec;
}

}  // namespace platform
