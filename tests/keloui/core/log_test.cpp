// The log file: line format, message limit, size clamp and trimming, TQ_CHECK.
#include <gtest/gtest.h>


#include <cstdio>
#include <thread>

#include "KeloInit.h"
#include "core_fixture.h"
#include "inner/TqGVar.h"
#include "inner/TqLog.h"
#include "platform/os/device_root.h"

namespace {

class LogTest : public kelotest::DeviceRootFixture {
 protected:
  void SetUp() override {
    DeviceRootFixture::SetUp();
    // The device folder "\logs\" maps to the host folder logs under the root, and 512000 is a size
    // limit inside the accepted range.
    ASSERT_TRUE(KeloSetLogFile(u"\\logs\\", 512000));
    m_file = "logs/" + platform::Utf16ToUtf8(platform::ProgramFileName()) + ".kelolog";
  }
  void TearDown() override {
    // Closed before the base TearDown deletes the root that holds the log folder.
    TqGVar().GetCTqWriteLogFile().Close();
    DeviceRootFixture::TearDown();
  }
  // File text after its byte-order mark, as UTF-8.
  std::string FileText() {
    std::string bytes = ReadBytes(m_file);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    std::u16string text;
    // Units are read little-endian from offset 2; a trailing odd byte is skipped by the i + 1
    // bound.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    return platform::Utf16ToUtf8(text);
  }
  std::string m_file;
};

TEST_F(LogTest, LinesCarryTimeDateAndLevel) {
  EXPECT_EQ(TqGVar().GetCTqWriteLogFile().GetLogPath(),
            u"\\logs\\" + platform::ProgramFileName() + u".kelolog");
  TqWriteLog(TQ_LOG_INFO, u"first %d", 1);
  TqWriteLog(TQ_LOG_WARNING, u"second %s", u"two");
  TqWriteLogA(TQ_LOG_ERROR, "third %s", "3");
  std::string text = FileText();
  // "hh:mm:ss yyyy-mm-dd  " before each message: digits where the mask has 9.
  const std::string mask = "99:99:99 9999-99-99  ";
  const std::string messages[] = {"info: first 1", "warning: second two", "error: third 3"};
  size_t at = 0;
  for (const std::string& m : messages) {
    // ASSERT stops the test before indexing past the text when a line is missing.
    ASSERT_LE(at + mask.size(), text.size());
    for (size_t k = 0; k < mask.size(); ++k) {
      char c = text[at + k];
      if (mask[k] == '9') EXPECT_TRUE(c >= '0' && c <= '9') << text;
      else EXPECT_EQ(c, mask[k]) << text;
    }
    at += mask.size();
    EXPECT_EQ(text.substr(at, m.size() + 2), m + "\r\n");
    at += m.size() + 2;
  }
  // Nothing follows the third line, so no other text was written.
  EXPECT_EQ(at, text.size());
  // The mirror gets the numeric level of each call in order; these three levels arrive as 1, 2 and
  // 3.
  EXPECT_EQ(m_levels, (std::vector<int>{1, 2, 3}));
}

TEST_F(LogTest, MessageLimitIs192Characters) {
  std::u16string fits(192, u'x');
  std::u16string tooLong(193, u'y');
  TqWriteLog(TQ_LOG_ERROR, u"%s", fits);
  // A 193-unit message is dropped whole rather than cut to 192, so no y reaches the file.
  TqWriteLog(TQ_LOG_ERROR, u"%s", tooLong);
  TqWriteLog(TQ_LOG_ERROR, u"%s", u"");
  TqWriteLogA(TQ_LOG_ERROR, "%s", std::string(193, 'z'));
  std::string text = FileText();
  EXPECT_NE(text.find("error: " + std::string(192, 'x') + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find('y'), std::string::npos);
  EXPECT_EQ(text.find('z'), std::string::npos);
  // Only the 192-unit line reached the mirror: the empty message and both over-long ones made no
  // line.
  EXPECT_EQ(m_lines.size(), 1u);
}

TEST_F(LogTest, EightBitFormatWidensEachByte) {
  TqWriteLogA(TQ_LOG_INFO, "caf\xC3\xA9");
  std::string bytes = ReadBytes(m_file);
  // The twelve bytes are the last six units: a, f, the two widened bytes, CR and LF.
  std::string tail = bytes.substr(bytes.size() - 12);
  // "f", 0xC3, 0xA9 each as one unit, then CR LF.
  EXPECT_EQ(tail, std::string("f\0\xC3\0\xA9\0\r\0\n\0", 10).insert(0, "a\0", 2));
}

TEST_F(LogTest, SizeLimitIsClamped) {
  // 100 is raised to 4096 and 50000000 lowered to 10240000; a zero size or a null folder is
  // refused, and the folder is accepted without a trailing backslash.
  ASSERT_TRUE(KeloSetLogFile(u"\\logs", 100));
  EXPECT_EQ(TqGVar().GetCTqWriteLogFile().GetMaxSize(), 4096u);
  ASSERT_TRUE(KeloSetLogFile(u"\\logs", 50000000));
  EXPECT_EQ(TqGVar().GetCTqWriteLogFile().GetMaxSize(), 10240000u);
  EXPECT_FALSE(KeloSetLogFile(u"\\logs", 0));
  EXPECT_FALSE(KeloSetLogFile(nullptr, 4096));
}

TEST_F(LogTest, FullLogKeepsTheNewestThreeQuarters) {
  ASSERT_TRUE(KeloSetLogFile(u"\\logs", 100));  // 4096 bytes
  std::string before;
  for (int i = 0;; ++i) {
    before = ReadBytes(m_file);
    TqWriteLog(TQ_LOG_INFO, u"line number %d with some padding text", i);
    std::string after = ReadBytes(m_file);
    // A write that grew the file did not trim, so keep writing.
    if (after.size() > before.size()) continue;
    // This write trimmed: the file is FF FE plus the newest 3/4 (even) of
    // what it would have held.
    std::u16string lastLine = platform::Utf8ToUtf16(m_lines.back());
    std::string whole = before;
    for (char16_t c : lastLine) {
      whole.push_back(static_cast<char>(c & 0xFF));
      whole.push_back(static_cast<char>(c >> 8));
    }
    // A quarter is removed and the rest rounded down to an even count so no unit is split: for
    // 4100 bytes, 4100 - 1025 = 3075, kept as 3074, giving a 3076-byte file with the mark.
    size_t keep = (whole.size() - whole.size() / 4) & ~size_t{1};
    EXPECT_EQ(after, std::string("\xFF\xFE", 2) + whole.substr(whole.size() - keep));
    EXPECT_LE(after.size(), 4096u);
    break;
  }
  // Writing goes on after the trim.
  TqWriteLog(TQ_LOG_INFO, u"after the trim");
  EXPECT_NE(FileText().find("info: after the trim\r\n"), std::string::npos);
}

TEST_F(LogTest, ExistingLogIsAppendedTo) {
  TqWriteLog(TQ_LOG_INFO, u"one");
  // Setting the same file again reopens it without truncating.
  ASSERT_TRUE(KeloSetLogFile(u"\\logs\\", 512000));
  TqWriteLog(TQ_LOG_INFO, u"two");
  std::string text = FileText();
  EXPECT_NE(text.find("one"), std::string::npos);
  EXPECT_NE(text.find("two"), std::string::npos);
  // The byte-order mark appears only at the start, not again after reopening.
  EXPECT_EQ(ReadBytes(m_file).substr(2).find(std::string("\xFF\xFE", 2)), std::string::npos);
}

TEST_F(LogTest, FailedCheckLogsThenAbortsOrContinues) {
  // With aborts off a failed check logs its line and the call returns false.
  TqSetCheckAborts(false);
  const char16_t* pWndDir = nullptr;
  EXPECT_FALSE(KeloChangeWndDir(pWndDir));
  EXPECT_EQ(LastMessage(), "error: CTqGlobalData::SetWndDir,check(0 != pWndDir)fail");
  EXPECT_FALSE(KeloInit(nullptr, u"a", u"b", u"c", false));
  EXPECT_EQ(LastMessage(), "error: KeloInit,check(0 != instance)fail");
  TqSetCheckAborts(true);
  // With aborts on the call dies; EXPECT_DEATH runs it in a child process and the pattern matches
  // either source name in the output.
  EXPECT_DEATH(KeloChangeResDir(nullptr), "ASSERTION FAILED in .*KeloInit|TqGlobalData");
#ifdef NDEBUG
  TqSetCheckAborts(false);
#endif
}

TEST_F(LogTest, CaptureHoldsLinesBackUntilFlushed) {
  uint64_t first = 0;
  {
    CTqLogCapture outer;
    TqWriteLog(TQ_LOG_ERROR, u"held %d", 1);
    {
      CTqLogCapture inner;  // the innermost capture takes the lines
      TqWriteLog(TQ_LOG_WARNING, u"inner");
      // Leaving this scope without Flush discards what inner holds.
      EXPECT_FALSE(inner.IsEmpty());
    }
    TqSetCheckAborts(false);
    const char16_t* none = nullptr;
    KeloChangeWndDir(none);  // a failed check is written at once
    TqSetCheckAborts(true);
    // Only the check line has reached the mirror; the error line is still held by outer.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"error: CTqGlobalData::SetWndDir,check(0 != pWndDir)fail"}));
    first = outer.Digest();
    EXPECT_NE(first, 0u);
    // Flush hands the held lines on to the log and empties the capture.
    outer.Flush();
    EXPECT_TRUE(outer.IsEmpty());
  }
  EXPECT_EQ(LastMessage(), "error: held 1");
  EXPECT_EQ(FileText().find("inner"), std::string::npos);  // dropped with its capture
  // The digest follows levels and texts, not the time.
  auto digest = [](int level, const char16_t* text) {
    CTqLogCapture c;
    TqWriteLog(level, text);
    return c.Digest();
  };
  EXPECT_EQ(digest(TQ_LOG_ERROR, u"held 1"), first);
  EXPECT_NE(digest(TQ_LOG_ERROR, u"held 2"), first);
  EXPECT_NE(digest(TQ_LOG_WARNING, u"held 1"), first);
#ifdef NDEBUG
  TqSetCheckAborts(false);
#endif
}

// Worker threads of the screens log too: lines must never interleave.
TEST_F(LogTest, ConcurrentWritersKeepLinesWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads write 100 lines each at the same time; every line must still parse whole.
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) TqWriteLog(TQ_LOG_INFO, u"thread %d line %03d end", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::string text = FileText();
  int lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    // Longer than the 21-character stamp, so the message part exists.
    ASSERT_GT(line.size(), 21u);
    int t = -1, i = -1;
    char tail[8] = {};
    // %7s stores at most seven characters plus the terminator in the eight-byte tail.
    EXPECT_EQ(std::sscanf(line.c_str() + 21, "info: thread %d line %d %7s", &t, &i, tail), 3) << line;
    EXPECT_STREQ(tail, "end");
    ++lines;
    at = end + 2;
  }
  // 4 × 100 lines, none lost or merged.
  EXPECT_EQ(lines, 400);
}

TEST_F(LogTest, ClosedLogStillFeedsTheMirror) {
  TqGVar().GetCTqWriteLogFile().Close();
  // After Close the line still reaches the mirror but not the file.
  TqWriteLog(TQ_LOG_ERROR, u"not in the file");
  EXPECT_EQ(LastMessage(), "error: not in the file");
  EXPECT_EQ(FileText().find("not in the file"), std::string::npos);
}

}  // namespace
