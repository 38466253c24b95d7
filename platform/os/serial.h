#pragma once
// Serial ports, shaped like the device's communications calls.
//
// "COM<n>:" names a host serial device through the key COM<n> of device.ini
// (e.g. COM3=/dev/ttyUSB0). A relative value is taken from the device root, so
// "COM3=.kelo/com3" with a symbolic link .kelo/com3 -> /dev/pts/5 reaches a
// pseudo-terminal. Settings go to termios; waits are poll-based; queue counts come
// from FIONREAD.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Parity, stop bits, DTR and RTS control, with the device's values.
inline constexpr uint8_t NOPARITY = 0;
inline constexpr uint8_t ODDPARITY = 1;
inline constexpr uint8_t EVENPARITY = 2;
inline constexpr uint8_t MARKPARITY = 3;
inline constexpr uint8_t SPACEPARITY = 4;
inline constexpr uint8_t ONESTOPBIT = 0;
inline constexpr uint8_t ONE5STOPBITS = 1;
inline constexpr uint8_t TWOSTOPBITS = 2;
inline constexpr uint32_t DTR_CONTROL_DISABLE = 0;
inline constexpr uint32_t DTR_CONTROL_ENABLE = 1;
inline constexpr uint32_t DTR_CONTROL_HANDSHAKE = 2;
inline constexpr uint32_t RTS_CONTROL_DISABLE = 0;
inline constexpr uint32_t RTS_CONTROL_ENABLE = 1;
inline constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;
inline constexpr uint32_t RTS_CONTROL_TOGGLE = 3;

// Port events (SetCommMask / WaitCommEvent).
inline constexpr uint32_t EV_RXCHAR = 0x0001;
inline constexpr uint32_t EV_RXFLAG = 0x0002;
inline constexpr uint32_t EV_TXEMPTY = 0x0004;
inline constexpr uint32_t EV_CTS = 0x0008;
inline constexpr uint32_t EV_DSR = 0x0010;
inline constexpr uint32_t EV_RLSD = 0x0020;
inline constexpr uint32_t EV_BREAK = 0x0040;
inline constexpr uint32_t EV_ERR = 0x0080;
inline constexpr uint32_t EV_RING = 0x0100;

// PurgeComm flags.
inline constexpr uint32_t PURGE_TXABORT = 0x0001;
inline constexpr uint32_t PURGE_RXABORT = 0x0002;
inline constexpr uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr uint32_t PURGE_RXCLEAR = 0x0008;

inline constexpr uint32_t MAXDWORD = 0xFFFFFFFF;

// Port settings in the device's layout: the flag word is a run of bit fields in
// this order, so code that keeps "the bits above abort-on-error" keeps fDummy2.
struct DCB {
  uint32_t DCBlength = sizeof(DCB);
  uint32_t BaudRate = 0;
  uint32_t fBinary : 1;
  uint32_t fParity : 1;
  uint32_t fOutxCtsFlow : 1;
  uint32_t fOutxDsrFlow : 1;
  uint32_t fDtrControl : 2;
  uint32_t fDsrSensitivity : 1;
  uint32_t fTXContinueOnXoff : 1;
  uint32_t fOutX : 1;
  uint32_t fInX : 1;
  uint32_t fErrorChar : 1;
  uint32_t fNull : 1;
  uint32_t fRtsControl : 2;
  uint32_t fAbortOnError : 1;
  uint32_t fDummy2 : 17;
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = NOPARITY;
  uint8_t StopBits = ONESTOPBIT;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  uint16_t wReserved1 = 0;

  DCB()
      : fBinary(1), fParity(0), fOutxCtsFlow(0), fOutxDsrFlow(0), fDtrControl(0),
        fDsrSensitivity(0), fTXContinueOnXoff(0), fOutX(0), fInX(0), fErrorChar(0), fNull(0),
        fRtsControl(0), fAbortOnError(0), fDummy2(0) {}
};

struct COMMTIMEOUTS {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
  uint32_t cbInQue = 0;
  uint32_t cbOutQue = 0;
};

// Line errors reported by ClearCommError.
inline constexpr uint32_t CE_RXOVER = 0x0001;
inline constexpr uint32_t CE_OVERRUN = 0x0002;
inline constexpr uint32_t CE_RXPARITY = 0x0004;
inline constexpr uint32_t CE_FRAME = 0x0008;
inline constexpr uint32_t CE_BREAK = 0x0010;

class CommPortImpl;

// An open COM port. Move-only; closes itself. Every call returns false (last error
// set) on a closed port. SetCommMask, PurgeComm and ClearCommError may be called
// from one thread while another waits in WaitCommEvent or reads.
class CommPort {
 public:
  CommPort();
  ~CommPort();
  CommPort(CommPort&&) noexcept;
  CommPort& operator=(CommPort&&) noexcept;

  // Opens "COM<n>:" (the trailing colon is optional, "com" in any case) for reading
  // and writing, without sharing. Fails with kErrorFileNotFound when device.ini maps
  // no such port or the host device is missing, kErrorAccessDenied when another
  // handle has it open, kErrorInvalidName for a name that is no COM port.
  static CommPort Open(std::u16string_view deviceName);
  bool IsOpen() const { return m_impl != nullptr; }
  void Close();

  bool GetCommState(DCB* dcb) const;
  // Applies the settings to the line (raw mode always). Fails with
  // kErrorInvalidParameter, the line unchanged, for a baud rate, byte size, parity
  // or stop-bit setting the host device cannot do (a pseudo-terminal does only 8
  // data bits without parity). fDsrSensitivity, fOutxDsrFlow, fTXContinueOnXoff,
  // fErrorChar, fNull and fAbortOnError have no termios form: they are kept and
  // reported back but change nothing. DTR and RTS are driven where the device has those lines.
  bool SetCommState(const DCB& dcb);
  bool GetCommTimeouts(COMMTIMEOUTS* timeouts) const;
  bool SetCommTimeouts(const COMMTIMEOUTS& timeouts);
  // Sizes are advisory on the host; the kernel keeps its own queues.
  bool SetupComm(uint32_t inQueue, uint32_t outQueue);
  bool PurgeComm(uint32_t flags);

  // Changing the mask ends a pending WaitCommEvent, which then reports no events.
  bool SetCommMask(uint32_t mask);
  bool GetCommMask(uint32_t* mask) const;
  // Waits until an event of the mask happens. EV_RXCHAR is reported while bytes are
  // queued. Modem-line events come from the device's lines where it has them, and
  // from InjectEvents. Fails (kErrorInvalidParameter) when the mask is 0.
  bool WaitCommEvent(uint32_t* events);
  // Clears and reports line errors; fills the queue counts.
  bool ClearCommError(uint32_t* errors, COMSTAT* stat);

  // Reads as the time-outs say: with ReadIntervalTimeout MAXDWORD and both read
  // totals 0 it returns at once with what is queued.
  bool Read(void* buffer, uint32_t size, uint32_t* got);
  bool Write(const void* buffer, uint32_t size, uint32_t* written);

  // Raises events as if the device had seen them (modem-line changes on a line that
  // has none, e.g. a pseudo-terminal); a pending WaitCommEvent reports those in its
  // mask.
  bool InjectEvents(uint32_t events);

  // The host device behind a port name, from device.ini; empty when unmapped.
  static std::string HostDevice(std::u16string_view deviceName);

 private:
  std::unique_ptr<CommPortImpl> m_impl;
};

// Raises events on the port this process has open under "COM<n>:" (see
// CommPort::InjectEvents). False when no such port is open here.
bool InjectCommEvents(int portNumber, uint32_t events);

// A pseudo-terminal: the master side plays the far end of a serial line (a GPS
// receiver in tests and in the simulator); the slave side is the port.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Creates the pair, puts the line in raw mode and keeps a slave handle open
  // (unless keepSlaveOpen is false) so that the master does not see a hang-up
  // between the port's users.
  bool Create(bool keepSlaveOpen = true);
  bool IsOpen() const { return m_master >= 0; }
  const std::string& SlavePath() const { return m_slavePath; }

  // Writes all bytes, waiting while the line is full up to timeoutMs; returns the
  // count written.
  size_t Write(std::string_view bytes, uint32_t timeoutMs = 1000);
  // Writes what fits now without waiting (a line nobody reads drops the rest).
  size_t WriteNoWait(std::string_view bytes);
  // Reads what the port sent, waiting up to timeoutMs for the first byte.
  std::string Read(uint32_t timeoutMs);
  // Bytes waiting on the port side (written by the master, not yet read).
  uint32_t PendingForPort() const;

  // The line's settings as the port left them.
  struct LineSettings {
    uint32_t baud = 0;
    int byteSize = 0;
    char parity = 'N';  // N, O, E, M or S
    int stopBits = 1;
    bool raw = false;      // no canonical mode, echo, signals or output processing
    bool receiver = false; // CREAD
    bool local = false;    // CLOCAL: modem lines ignored
    bool rtsCts = false;
    bool xonXoff = false;  // IXON or IXOFF
    bool parityCheck = false;
    uint8_t vmin = 0, vtime = 0;
  };
  bool GetLineSettings(LineSettings* out) const;

  // Symbolic link at `link` pointing to the slave (replacing what was there).
  bool LinkSlave(const std::string& link) const;
  void Close();

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_slavePath;
};

}  // namespace platform
