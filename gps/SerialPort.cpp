#include "gps/SerialPort.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/error.h"
#include "platform/os/text.h"
#include "platform/os/thread_name.h"

using namespace platform;

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
  if (m_bOpen) Close();
}

std::u16string CSerialPort::CloseEventName(int port) {
  return Utf8ToUtf16("Com_ReadCloseEvent" + std::to_string(port));
}

bool CSerialPort::Open(void* context, int port, uint32_t baud, uint8_t parity, uint8_t byteSize,
                       uint8_t stopBits) {
  m_pContext.store(context);
  if (m_hPort.IsOpen()) return true;

  std::u16string name = Utf8ToUtf16("COM" + std::to_string(port) + ":");
  CommPort handle = CommPort::Open(name);
  if (!handle.IsOpen()) return false;

  DCB dcb;
  bool ok = handle.GetCommState(&dcb);
  if (ok) {
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = byteSize;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    ok = handle.SetCommState(dcb);
  }
  COMMTIMEOUTS timeouts;
  if (ok) ok = handle.GetCommTimeouts(&timeouts);
  if (ok) {
    // A read returns at once with what is queued.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 1000;
    ok = handle.SetCommTimeouts(timeouts);
  }
  if (!ok) return false;  // the handle closes itself

  handle.SetCommMask(EV_RXCHAR);
  handle.SetupComm(kQueueSize, kQueueSize);
  handle.PurgeComm(PURGE_TXCLEAR | PURGE_RXCLEAR);

  Event closeEvent = Event::Create(CloseEventName(port), true, false);
  if (!closeEvent) return false;
  // The port is ours alone now, so a close event left set by an earlier reader of
  // the same port (held open by someone else) is stale: it would stop ours at once.
  if (GetLastError() == kErrorAlreadyExists) closeEvent.Reset();
  Event done = Event::Create(u"", true, false);
  if (!done) return false;

  m_hPort = std::move(handle);
  m_hCloseEvent = std::move(closeEvent);
  m_hReaderDone = std::move(done);
  m_hThread = std::thread(&CSerialPort::ReaderThread, this);
  m_dwThreadId = m_hThread.get_id();
  m_bOpen = 1;
  return true;
}

void CSerialPort::ReaderThread() {
  platform::NameThisThread("SerialReader");
  m_hPort.PurgeComm(PURGE_TXCLEAR | PURGE_RXCLEAR);
  m_hPort.SetCommMask(kReaderMask);
  std::vector<uint8_t> buffer;
  for (;;) {
    // A stop that came before this thread armed the mask (or re-armed it after a
    // wait) would otherwise leave it waiting for port events that never come.
    if (m_hCloseEvent.Wait(0) == kWaitObject0) break;
    uint32_t events = 0;
    if (m_hPort.WaitCommEvent(&events)) {
      m_hPort.SetCommMask(kReaderMask);
      if (events & EV_RXCHAR) {
        uint32_t errors = 0;
        COMSTAT stat;
        m_hPort.ClearCommError(&errors, &stat);
        if (stat.cbInQue == 0) continue;
        buffer.assign(stat.cbInQue, 0);
        uint32_t got = 0;
        m_hPort.Read(buffer.data(), stat.cbInQue, &got);
        SerialCallback callback = m_pfnCallback.load();
        if (got > 0 && callback) callback(m_pContext.load(), buffer.data(), got);
      }
    }
    if (m_hCloseEvent.Wait(kReadPauseMs) == kWaitObject0) break;
  }
  m_hReaderDone.Set();
}

void CSerialPort::StopReader() {
  if (!m_hThread.joinable()) return;
  m_hCloseEvent.Set();
  m_hPort.SetCommMask(0);
  m_hPort.PurgeComm(PURGE_RXCLEAR);
  if (m_hReaderDone.Wait(kStopTimeoutMs) != kWaitObject0) {
    // A thread cannot be killed safely: it would leave the port and its owner's
    // buffers half-changed. The reader blocks nowhere but in its callback (the
    // cleared mask ends its port waits), so hand it no more bytes and wait it out.
    std::fprintf(stderr, "CSerialPort: reader did not stop in %u ms, waiting for its callback\n",
                 kStopTimeoutMs);
    m_pfnCallback.store(nullptr);
  }
  m_hThread.join();
  m_dwThreadId = {};
}

void CSerialPort::Close() {
  if (!m_hPort.IsOpen()) return;
  StopReader();
  m_hPort.Close();
  m_hCloseEvent.Close();
  m_hReaderDone.Close();
  m_bOpen = 0;
}
