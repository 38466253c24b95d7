#pragma once
// CSerialPort: one open COM port and the reader thread that hands every chunk of
// received bytes to a callback. It never writes to the port.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/os/events.h"
#include "platform/os/serial.h"

// Called on the reader thread with the owner's context, the received bytes and
// their count. The bytes belong to the reader and are valid only during the call.
using SerialCallback = void (*)(void* context, const uint8_t* data, uint32_t count);

class CSerialPort {
 public:
  CSerialPort();
  ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens "COM<port>:" and starts the reader. parity, byteSize and stopBits use the
  // DCB encoding (parity 0 = none, stop bits 0 = one). On a port that is open
  // already it only stores the context and returns true, keeping the first
  // configuration. False when the port is missing or busy, or refuses the settings.
  bool Open(void* context, int port, uint32_t baud, uint8_t parity, uint8_t byteSize, uint8_t stopBits);
  // Stops the reader thread: sets the close event, clears the event mask (ending a
  // pending wait) and purges the input; waits up to 4000 ms for it.
  void StopReader();
  // Stops the reader and closes the port and the close event. Nothing on a closed port.
  void Close();

  // The owner sets the callback before Open; it may clear it at any time (the
  // reader reads it afresh for every chunk). Null means no callback.
  void SetCallback(SerialCallback callback) { m_pfnCallback.store(callback); }
  bool IsOpen() const { return m_bOpen != 0; }
  // The close event's name for a port: "Com_ReadCloseEvent3" for COM3.
  static std::u16string CloseEventName(int port);

  // Pause after each chunk before the next wait: bytes arriving meanwhile gather in
  // the driver's queue and come as the next chunk.
  static constexpr uint32_t kReadPauseMs = 500;
  static constexpr uint32_t kStopTimeoutMs = 4000;
  static constexpr uint32_t kQueueSize = 512;
  static constexpr uint32_t kReaderMask = platform::EV_RXCHAR | platform::EV_CTS | platform::EV_DSR;

 private:
  void ReaderThread();

  platform::CommPort m_hPort;       // closed when the object is closed
  std::thread m_hThread;            // not joinable when no reader runs
  std::thread::id m_dwThreadId;
  platform::Event m_hCloseEvent;    // manual reset: tells the reader to stop
  platform::Event m_hReaderDone;    // set by the reader as it ends (bounded stop wait)
  uint32_t m_bOpen = 0;
  std::atomic<void*> m_pContext{nullptr};  // a second Open may store a new one while the reader runs
  std::atomic<SerialCallback> m_pfnCallback{nullptr};
};
