/*
 * Checks CSerialPort against a pseudo-terminal that PtyRoot maps as COM3, with the test writing on
 * the master side as the receiver would. Received is the context handed to Open: the port's reader
 * thread calls its Callback with that pointer for each chunk read, and the test thread polls
 * WaitBytes, then inspects All and Count. The tests cover line configuration, a repeated Open,
 * failed opens, chunk order and thread, line events without data, a cleared callback, Close during
 * streaming, and reopening.
 */
#include "gps/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/error.h"
#include "platform/os/events.h"
#include "tests/gps/pty_root.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// What the reader handed over, and on which thread.
struct Received {
  // Guards chunks, thread and context. bytes is atomic so WaitBytes can poll it without taking the
  // lock.
  std::mutex mutex;
  std::vector<std::string> chunks;
  std::thread::id thread;
  std::atomic<size_t> bytes{0};
  void* context = nullptr;

  // Runs on the port's reader thread. Storing the context lets a test confirm that the pointer
  // given to Open comes back unchanged.
  static void Callback(void* context, const uint8_t* data, uint32_t count) {
    auto* self = static_cast<Received*>(context);
    std::lock_guard lock(self->mutex);
    self->chunks.emplace_back(reinterpret_cast<const char*>(data), count);
    self->thread = std::this_thread::get_id();
    self->context = context;
    // bytes is raised last, inside the lock, so once a poller sees n bytes, every chunk holding
    // them is already stored for All.
    self->bytes += count;
  }
  std::string All() {
    std::lock_guard lock(mutex);
    std::string s;
    for (auto& c : chunks) s += c;
    return s;
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return chunks.size();
  }
  // Polls every 5 ms until n bytes arrive or the limit passes. The final load decides, so bytes
  // that land right at the deadline still count.
  bool WaitBytes(size_t n, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (bytes.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return bytes.load() >= n;
  }
};

class SerialPortTest : public ::testing::Test {
 protected:
  testing_support::PtyRoot fixture_;
  PseudoTerminal& pty() { return fixture_.pty(); }
  Received received_;
  CSerialPort port_;

  // Port 3 matches the COM3 entry that PtyRoot writes to device.ini.
  bool OpenGps() {
    port_.SetCallback(&Received::Callback);
    return port_.Open(&received_, 3, 115200, NOPARITY, 8, ONESTOPBIT);
  }
};

TEST_F(SerialPortTest, OpenConfiguresTheLineAndNamesTheCloseEvent) {
  ASSERT_TRUE(OpenGps());
  EXPECT_TRUE(port_.IsOpen());
  PseudoTerminal::LineSettings line;
  ASSERT_TRUE(pty().GetLineSettings(&line));
  EXPECT_EQ(line.baud, 115200u);
  EXPECT_EQ(line.byteSize, 8);
  EXPECT_EQ(line.parity, 'N');
  EXPECT_EQ(line.stopBits, 1);
  EXPECT_TRUE(line.raw);
  EXPECT_FALSE(line.rtsCts);
  EXPECT_FALSE(line.xonXoff);
  // The close event's name carries the port number, here 3.
  EXPECT_TRUE(Event::Open("Com_ReadCloseEvent3"));

  // A second Open keeps the first configuration and reader.
  EXPECT_TRUE(port_.Open(&received_, 3, 9600, EVENPARITY, 7, TWOSTOPBITS));
  ASSERT_TRUE(pty().GetLineSettings(&line));
  EXPECT_EQ(line.baud, 115200u);
  EXPECT_EQ(line.byteSize, 8);

  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_FALSE(Event::Open("Com_ReadCloseEvent3")) << "closed with the port";
  // A second Close on a closed port must not fail or change state.
  port_.Close();  // nothing on a closed port
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortTest, OtherSettingsFromTheArguments) {
  port_.SetCallback(&Received::Callback);
  ASSERT_TRUE(port_.Open(&received_, 3, 9600, NOPARITY, 8, TWOSTOPBITS));
  PseudoTerminal::LineSettings line;
  ASSERT_TRUE(pty().GetLineSettings(&line));
  EXPECT_EQ(line.baud, 9600u);
  EXPECT_EQ(line.byteSize, 8);
  EXPECT_EQ(line.parity, 'N');
  EXPECT_EQ(line.stopBits, 2);
}

TEST_F(SerialPortTest, MissingBusyOrRefusedPortsStayClosed) {
  // Not mapped.
  EXPECT_FALSE(port_.Open(&received_, 4, 115200, NOPARITY, 8, ONESTOPBIT));
  EXPECT_FALSE(port_.IsOpen());
  // Busy.
  {
    // Holding COM3 open elsewhere makes it busy; the failure must leave access-denied as the last
    // error.
    CommPort other = CommPort::Open(u"COM3:");
    ASSERT_TRUE(other.IsOpen());
    EXPECT_FALSE(OpenGps());
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_FALSE(port_.IsOpen());
  }
  // A setting the line refuses closes the port again: it can be opened by others.
  EXPECT_FALSE(port_.Open(&received_, 3, 12345, NOPARITY, 8, ONESTOPBIT));
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_TRUE(CommPort::Open(u"COM3:").IsOpen());
  // And the object opens fine afterwards.
  EXPECT_TRUE(OpenGps());
}

TEST_F(SerialPortTest, ChunksArriveInOrderOnTheReaderThread) {
  ASSERT_TRUE(OpenGps());
  // Bytes written before the reader starts could be purged along with the queue.
  std::this_thread::sleep_for(50ms);  // the reader purges the queue as it starts
  pty().Write("$GPRMC,first");
  ASSERT_TRUE(received_.WaitBytes(12));
  // Bytes that come during the reader's pause gather into one later chunk.
  pty().Write("-a");
  pty().Write("-b");
  pty().Write("-c");
  ASSERT_TRUE(received_.WaitBytes(18));
  EXPECT_EQ(received_.All(), "$GPRMC,first-a-b-c");
  EXPECT_GE(received_.Count(), 2u);
  EXPECT_LE(received_.Count(), 4u);
  // thread and context are written on the reader thread, so they are read under the same mutex.
  std::lock_guard lock(received_.mutex);
  EXPECT_NE(received_.thread, std::this_thread::get_id());
  EXPECT_EQ(received_.context, &received_);
}

TEST_F(SerialPortTest, LineEventsAloneCallNoCallback) {
  ASSERT_TRUE(OpenGps());
  std::this_thread::sleep_for(50ms);
  // Modem-line events with no bytes behind them must not reach the callback.
  for (uint32_t events : {EV_CTS, EV_DSR, EV_CTS | EV_DSR}) {
    ASSERT_TRUE(InjectCommEvents(3, events));
    std::this_thread::sleep_for(50ms);
  }
  // 600 ms outlasts the reader's pause, so any delayed delivery would have shown up by now.
  std::this_thread::sleep_for(600ms);  // past the reader's pause
  EXPECT_EQ(received_.Count(), 0u);
  // The reader is still alive and reads what comes next.
  pty().Write("data");
  ASSERT_TRUE(received_.WaitBytes(4));
  EXPECT_EQ(received_.All(), "data");
}

TEST_F(SerialPortTest, ClearedCallbackGetsNothing) {
  ASSERT_TRUE(OpenGps());
  port_.SetCallback(nullptr);
  pty().Write("ignored");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(received_.Count(), 0u);
}

TEST_F(SerialPortTest, CloseWhileTheReceiverStreamsEndsTheReaderPromptly) {
  ASSERT_TRUE(OpenGps());
  std::atomic<bool> stop{false};
  // Keeps the reader busy with a sentence every millisecond, so Close has to stop a reader in the
  // middle of work.
  std::thread receiver([&] {
    const std::string sentence = "$GPRMC,081542.000,A,2232.1234,N,11403.5678,E,0.00,45.3,051216,,,A*6B\r\n";
    while (!stop) {
      pty().WriteNoWait(sentence);
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(received_.WaitBytes(1000));
  auto t0 = std::chrono::steady_clock::now();
  port_.Close();
  auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  receiver.join();
  EXPECT_FALSE(port_.IsOpen());
  // Close must return within 4 s even while data keeps arriving.
  EXPECT_LT(took, 4000ms);
  std::printf("Close took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // Nothing more comes after Close.
  size_t after = received_.bytes.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(received_.bytes.load(), after);
}

TEST_F(SerialPortTest, ReopenAfterCloseStartsAFreshReader) {
  ASSERT_TRUE(OpenGps());
  port_.Close();
  ASSERT_TRUE(OpenGps());
  std::this_thread::sleep_for(50ms);
  pty().Write("again");
  ASSERT_TRUE(received_.WaitBytes(5));
  EXPECT_EQ(received_.All(), "again");
}

}  // namespace
