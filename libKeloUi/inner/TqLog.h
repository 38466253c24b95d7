#pragma once
// The engine's log: a UTF-16 file "<program file>.kelolog" in the program
// directory, one line per message:
//   "hh:mm:ss yyyy-mm-dd  <level>: <message>\r\n"
// and the precondition check TQ_CHECK.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/files.h"
#include "inner/TqFormat.h"

enum : int {
  TQ_LOG_INFO = 1,
  TQ_LOG_WARNING = 2,
  TQ_LOG_ERROR = 3,
};

// Longest message (without time, level and line end) that is logged at all.
inline constexpr size_t kTqLogMaxMessage = 192;

// Writes the log file. Owned by CTqGVar; constructed first of all engine
// singletons and opened at construction in the program directory when that
// directory exists.
class CTqWriteLogFile {
 public:
  static constexpr uint32_t kMinSize = 4096;
  static constexpr uint32_t kMaxSize = 10240000;
  static constexpr uint32_t kDefaultSize = 512000;

  CTqWriteLogFile();
  ~CTqWriteLogFile();
  CTqWriteLogFile(const CTqWriteLogFile&) = delete;
  CTqWriteLogFile& operator=(const CTqWriteLogFile&) = delete;

  // Opens (or creates) "<dir><program file>.kelolog"; maxSize is clamped to
  // kMinSize..kMaxSize. False when the folder cannot be made or the file opened;
  // the log is closed then.
  bool Open(std::u16string_view directory, uint32_t maxSize);
  void Close();
  bool IsOpen() const;
  // Appends UTF-16 text (no terminator). On a failed write it reopens once and
  // retries; a second failure closes the log until the next Open.
  bool Write(std::u16string_view text);

  std::u16string GetLogPath() const;
  uint32_t GetMaxSize() const;

 private:
  bool OpenLocked(std::u16string_view directory, uint32_t maxSize);
  bool WriteOnce(std::u16string_view text);
  bool TrimIfFull();

  mutable std::mutex m_lock;  // screens' worker threads log too
  platform::File m_file;
  std::u16string m_strLogPath;
  uint32_t m_nMaxSize = kDefaultSize;
};

// Receives every complete log line (with its CR LF) before it reaches the file,
// whether or not the file is open. Tools and tests tap the log through it.
// Pass an empty function to remove the mirror.
using TqLogMirror = std::function<void(int level, std::u16string_view line)>;
void TqSetLogMirror(TqLogMirror mirror);

// Formats and writes one line. Level must be 1..3 (anything else is a caller
// error). An empty message, or one longer than kTqLogMaxMessage characters,
// writes nothing.
void TqWriteLogV(int level, std::u16string_view format, std::span<const TqFmtArg> args);
void TqWriteLogVA(int level, std::string_view format, std::span<const TqFmtArg> args);

template <class... A>
void TqWriteLog(int level, std::u16string_view format, const A&... args) {
  const TqFmtArg list[sizeof...(A) + 1] = {TqFmtArg(args)..., TqFmtArg(0)};
  TqWriteLogV(level, format, std::span<const TqFmtArg>(list, sizeof...(A)));
}
// 8-bit form: the format and its %s arguments are 8-bit (UTF-8) texts; every
// byte of the result becomes one UTF-16 unit in the file.
template <class... A>
void TqWriteLogA(int level, std::string_view format, const A&... args) {
  const TqFmtArg list[sizeof...(A) + 1] = {TqFmtArg(args)..., TqFmtArg(0)};
  TqWriteLogVA(level, format, std::span<const TqFmtArg>(list, sizeof...(A)));
}

// Holds back the lines this thread logs while it lives (captures nest; the
// innermost one takes the lines). A caller that retries a failing operation
// uses it to write the failure's lines only when they differ from last time.
class CTqLogCapture {
 public:
  CTqLogCapture();
  ~CTqLogCapture();
  CTqLogCapture(const CTqLogCapture&) = delete;
  CTqLogCapture& operator=(const CTqLogCapture&) = delete;

  bool IsEmpty() const { return m_lines.empty(); }
  // Digest of the held-back levels and messages (not their time stamps);
  // never 0, so 0 can stand for "nothing seen yet".
  uint64_t Digest() const;
  // Writes the held-back lines now, in order, and forgets them. Lines still
  // held when the capture ends are dropped.
  void Flush();
  // Called by the log for each line of this thread.
  void Hold(int level, std::u16string_view message) { m_lines.push_back(Line{level, std::u16string(message)}); }

 private:
  struct Line {
    int level;
    std::u16string message;
  };
  std::vector<Line> m_lines;
  CTqLogCapture* m_pOuter;
};

// Precondition checks guard caller errors only (null pointers, bad sizes),
// never file contents. A failed check logs "<func>,check(<expr>)fail" at error
// level, prints an assertion text on stderr and then, in builds without
// NDEBUG, aborts. Builds with NDEBUG go on: TQ_CHECK is an expression that is
// false then, and every caller returns its failure value, e.g.
//   if (!TQ_CHECK("KeloInit", pWndDir != nullptr)) return false;
// TqSetCheckAborts overrides the choice at run time (tests use it).
#define TQ_CHECK(funcName, cond) \
  (static_cast<bool>(cond) || TqCheckFailed((funcName), #cond, __FILE__, __LINE__))

bool TqCheckFailed(const char* funcName, const char* exprText, const char* file, int line);
void TqSetCheckAborts(bool abortOnFailure);
