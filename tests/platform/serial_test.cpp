/*
 * These tests cover the emulated COM port on top of a pseudo-terminal. Port names resolve through
 * the fixture's device root and its device.ini to a host device. PtyRoot supplies the terminal
 * whose far end the tests write, read and inspect. The tests check that opens are exclusive, that
 * DCB settings reach the terminal line and read back unchanged, that reads follow COMMTIMEOUTS,
 * and that comm events pass only through the current mask. The last test uses a bare
 * PseudoTerminal without a port.
 */
#include "platform/os/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/os/error.h"
#include "tests/gps/pty_root.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

class SerialTest : public ::testing::Test {
 protected:
  // This holds the device root and the pseudo-terminal that COM3 opens.
  testing_support::PtyRoot fixture_;
  PseudoTerminal& pty() { return fixture_.pty(); }
};

TEST_F(SerialTest, PortNamesMapThroughDeviceConfig) {
  // Before device.ini is written, COM3 already maps to .kelo/com3 under the root. Names match
  // without regard to case, and the trailing colon is optional.
  EXPECT_EQ(CommPort::HostDevice(u"COM3:"), (fixture_.root().root() / ".kelo/com3").string());
  EXPECT_EQ(CommPort::HostDevice(u"com3"), CommPort::HostDevice(u"COM3:"));
  fixture_.root().Write("device.ini", "COM3=.kelo/com3\nCOM5=/dev/nonexistent-tty\n");

  struct Case {
    const char16_t* name;
    uint32_t error;
  };
  const Case failures[] = {
      {u"COM4:", kErrorFileNotFound},  // not in device.ini
      {u"COM5:", kErrorFileNotFound},  // host device missing
      {u"LPT1:", kErrorInvalidName},
      {u"COM:", kErrorInvalidName},
      {u"COMx:", kErrorInvalidName},
  };
  for (const Case& c : failures) {
    // The trace narrows five UTF-16 units to chars; for "COM:" the fifth one is its terminating
    // zero.
    SCOPED_TRACE(std::string(c.name, c.name + 5));
    CommPort port = CommPort::Open(c.name);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// While the first handle is open, a second open fails with access denied. After Close, calls on
// the old handle fail with invalid handle, and a new open succeeds.
TEST_F(SerialTest, OpenIsExclusiveUntilClosed) {
  CommPort first = CommPort::Open(u"COM3:");
  ASSERT_TRUE(first.IsOpen());
  CommPort second = CommPort::Open(u"COM3:");
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  first.Close();
  uint32_t mask = 0;
  EXPECT_FALSE(first.GetCommMask(&mask));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  CommPort third = CommPort::Open(u"COM3:");
  EXPECT_TRUE(third.IsOpen());
}

TEST_F(SerialTest, CommStateReachesTheLine) {
  struct Case {
    uint32_t baud;
    uint8_t byteSize, parity, stopBits;
    bool ctsFlow, xon;
    char lineParity;
    int lineStop;
  };
  // The cases change the rate, the stop bits, CTS flow control and XON/XOFF; every case is 8 bits
  // without parity, the only form the pseudo-terminal accepts.
  const Case cases[] = {
      {115200, 8, NOPARITY, ONESTOPBIT, false, false, 'N', 1},
      {9600, 8, NOPARITY, TWOSTOPBITS, false, true, 'N', 2},
      {57600, 8, NOPARITY, ONESTOPBIT, true, false, 'N', 1},
  };
  CommPort port = CommPort::Open(u"COM3:");
  ASSERT_TRUE(port.IsOpen());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    DCB dcb;
    ASSERT_TRUE(port.GetCommState(&dcb));
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = c.ctsFlow;
    dcb.fOutX = c.xon;
    dcb.fInX = c.xon;
    // fDummy2 is stored the same way: neither field reaches the line, but both must come back from
    // GetCommState.
    dcb.fNull = 1;  // kept in the settings, nothing on the line
    dcb.fDummy2 = 0x1234;
    ASSERT_TRUE(port.SetCommState(dcb));

    PseudoTerminal::LineSettings line;
    ASSERT_TRUE(pty().GetLineSettings(&line));
    EXPECT_EQ(line.baud, c.baud);
    EXPECT_EQ(line.byteSize, c.byteSize);
    EXPECT_EQ(line.parity, c.lineParity);
    EXPECT_EQ(line.stopBits, c.lineStop);
    EXPECT_EQ(line.rtsCts, c.ctsFlow);
    EXPECT_EQ(line.xonXoff, c.xon);
    // The line must be raw, with the receiver on and the modem lines ignored. vmin and vtime of 0
    // mean a read on the line returns at once with what is there.
    EXPECT_TRUE(line.raw);
    EXPECT_TRUE(line.receiver);
    EXPECT_TRUE(line.local);
    EXPECT_EQ(line.vmin, 0);
    EXPECT_EQ(line.vtime, 0);

    DCB back;
    ASSERT_TRUE(port.GetCommState(&back));
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.ByteSize, c.byteSize);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stopBits);
    EXPECT_EQ(back.fNull, 1u);
    EXPECT_EQ(back.fDummy2, 0x1234u);
  }

  // Settings the host cannot do are refused and leave the line as it was.
  const auto refuse = [&](auto change) {
    DCB dcb;
    port.GetCommState(&dcb);
    change(dcb);
    EXPECT_FALSE(port.SetCommState(dcb));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    PseudoTerminal::LineSettings line;
    pty().GetLineSettings(&line);
    // A refused setting leaves the line at the last case's 57600, 8 bits, no parity.
    EXPECT_EQ(line.baud, 57600u);
    EXPECT_EQ(line.byteSize, 8);
    EXPECT_EQ(line.parity, 'N');
  };
  // 12345 is not a standard rate, 9 bits is beyond what the line can carry, and 5 is not a parity
  // value.
  refuse([](DCB& d) { d.BaudRate = 12345; });
  refuse([](DCB& d) { d.ByteSize = 9; });
  refuse([](DCB& d) { d.Parity = 5; });
  // One and a half stop bits cannot be set on the line.
  refuse([](DCB& d) { d.StopBits = ONE5STOPBITS; });
  // A pseudo-terminal carries 8 bits without parity only; the refusal shows that
  // what the driver keeps is checked.
  refuse([](DCB& d) { d.ByteSize = 7; });
  refuse([](DCB& d) { d.Parity = EVENPARITY; });
}

TEST_F(SerialTest, ReadReturnsAtOnceWithWhatIsQueued) {
  CommPort port = CommPort::Open(u"COM3:");
  COMMTIMEOUTS to;
  // With MAXDWORD as the interval timeout, a read returns at once with what is queued, even when
  // nothing is.
  to.ReadIntervalTimeout = MAXDWORD;
  ASSERT_TRUE(port.SetCommTimeouts(to));
  char buf[64];
  uint32_t got = 99;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(port.Read(buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  // The 50 ms sleep lets the 8 bytes cross the line. A 4-byte read then takes "$GPR", and the
  // purge drops the other 4.
  ASSERT_EQ(pty().Write("$GPRMC,1"), 8u);
  std::this_thread::sleep_for(50ms);
  uint32_t errors = 1;
  COMSTAT stat;
  ASSERT_TRUE(port.ClearCommError(&errors, &stat));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(stat.cbInQue, 8u);
  ASSERT_TRUE(port.Read(buf, 4, &got));
  EXPECT_EQ(std::string(buf, got), "$GPR");
  ASSERT_TRUE(port.PurgeComm(PURGE_RXCLEAR | PURGE_TXCLEAR));
  port.ClearCommError(&errors, &stat);
  EXPECT_EQ(stat.cbInQue, 0u);

  uint32_t written = 0;
  ASSERT_TRUE(port.Write("ok", 2, &written));
  EXPECT_EQ(written, 2u);
  // What the port writes arrives at the terminal's end.
  EXPECT_EQ(pty().Read(1000), "ok");
}

TEST_F(SerialTest, TotalReadTimeOutIsHonoured) {
  CommPort port = CommPort::Open(u"COM3:");
  COMMTIMEOUTS to;
  // The read waits out the whole 150 ms even though "ab" arrives after about 30 ms, then returns
  // both bytes; the 140 ms bound leaves room for timer slack.
  to.ReadTotalTimeoutConstant = 150;
  ASSERT_TRUE(port.SetCommTimeouts(to));
  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    pty().Write("ab");
  });
  char buf[8];
  uint32_t got = 0;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(port.Read(buf, sizeof buf, &got));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms);
  EXPECT_EQ(std::string(buf, got), "ab");
  late.join();
}

TEST_F(SerialTest, WaitCommEventReportsMaskedEvents) {
  CommPort port = CommPort::Open(u"COM3:");
  uint32_t events = 0;
  // With a mask of 0 the wait is refused at once instead of blocking.
  EXPECT_FALSE(port.WaitCommEvent(&events)) << "mask 0";
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

  ASSERT_TRUE(port.SetCommMask(EV_RXCHAR | EV_CTS));
  pty().Write("x");
  ASSERT_TRUE(port.WaitCommEvent(&events));
  // EV_CTS is in the mask, but only received data happened, so only EV_RXCHAR is reported.
  EXPECT_EQ(events, EV_RXCHAR);
  port.PurgeComm(PURGE_RXCLEAR);

  // Line events raised for a line without modem lines; only masked ones are seen,
  // the others wait until the mask asks for them.
  ASSERT_TRUE(InjectCommEvents(3, EV_DSR | EV_CTS));
  ASSERT_TRUE(port.WaitCommEvent(&events));
  EXPECT_EQ(events, EV_CTS);
  port.SetCommMask(EV_DSR);
  ASSERT_TRUE(port.WaitCommEvent(&events));
  EXPECT_EQ(events, EV_DSR);
  // Injecting into a port number with no open port returns false.
  EXPECT_FALSE(InjectCommEvents(4, EV_CTS)) << "no COM4 open";
}

TEST_F(SerialTest, NewMaskEndsPendingWaitWithNoEvents) {
  CommPort port = CommPort::Open(u"COM3:");
  port.SetCommMask(EV_RXCHAR);
  std::atomic<bool> done{false};
  // This starts non-zero, so a 0 afterwards shows the ended wait wrote it.
  uint32_t events = 0xFFFF;
  bool ok = false;
  std::thread waiter([&] {
    ok = port.WaitCommEvent(&events);
    done = true;
  });
  // After 100 ms the waiter is still blocked. The new mask then ends its wait with success and no
  // events.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done.load()) << "nothing happened yet";
  port.SetCommMask(0);
  waiter.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(events, 0u);
}

TEST(PseudoTerminalTest, LineNobodyReadsFillsUp) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Create());
  EXPECT_FALSE(pty.SlavePath().empty());
  // A line nobody reads fills up; a write that may not wait returns short.
  std::string block(4096, 'x');
  size_t total = 0;
  // 64 blocks of 4096 bytes make 262144 bytes. With nobody reading, writes that may not wait
  // return short once the line is full, so the total falls below that.
  for (int i = 0; i < 64; ++i) total += pty.WriteNoWait(block);
  EXPECT_LT(total, 64u * 4096u);
  std::this_thread::sleep_for(50ms);  // the line moves bytes across asynchronously
  // After the pause, some of the written bytes are waiting on the port's side of the line.
  EXPECT_GT(pty.PendingForPort(), 0u);
}

}  // namespace
