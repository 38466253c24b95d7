/*
 * Formats log messages into fixed buffers and sends each line either to the current thread's
 * capture or straight out. A line sent out gets a time stamp, a level prefix and a closing CR LF.
 * It goes first to an optional mirror callback, under a lock, and then to the file writer. The
 * writer appends UTF-16 text to a file named after the program, reopens once after a failed write,
 * and trims the file when it reaches its size limit. Failed checks are logged past any capture and
 * printed to stderr, and they abort the program when aborts are enabled.
 */
#include "inner/TqLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "inner/TqGVar.h"
#include "inner/TqPath.h"
#include "platform/os/device_root.h"
#include "platform/os/text.h"

namespace {

// This lock guards the mirror, because TqSetLogMirror may replace it while another thread is
// logging.
std::mutex g_mirrorLock;
TqLogMirror g_mirror;

#ifdef NDEBUG
// Failed checks abort by default only in debug builds; TqSetCheckAborts changes this at run time.
std::atomic<bool> g_checkAborts{false};
#else
std::atomic<bool> g_checkAborts{true};
#endif

// The UTF-16 little-endian byte order mark, written at the head of every new or trimmed file.
constexpr uint8_t kBom[2] = {0xFF, 0xFE};

// False once the writer is destroyed at exit: static objects destroyed after
// it may still log, and must not reach a dead file object.
std::atomic<bool> g_writerAlive{false};

// A short write counts as a failure, which makes Write reopen the file.
bool WriteAll(platform::File& f, const void* data, uint32_t size) {
  uint32_t written = 0;
  return f.Write(data, size, &written) && written == size;
}

// "hh:mm:ss yyyy-mm-dd  " in local time.
int FormatStamp(char16_t* out, size_t cap) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  // %02d pads to two digits, so an hour of 9 prints as 09. The two trailing spaces separate the
  // stamp from the level prefix.
  return TqFormat(out, cap, u"%02d:%02d:%02d %04d-%02d-%02d  ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Null marks an invalid level. CheckLevel rejects such levels before WriteLine walks the prefix,
// which has no null test.
const char16_t* LevelPrefix(int level) {
  switch (level) {
    case TQ_LOG_INFO: return u"info: ";
    case TQ_LOG_WARNING: return u"warning: ";
    case TQ_LOG_ERROR: return u"error: ";
    default: return nullptr;
  }
}

thread_local CTqLogCapture* t_capture = nullptr;

// Assembles the line around an already formatted message and hands it on.
void WriteLine(int level, std::u16string_view message) {
  char16_t line[64 + kTqLogMaxMessage + 4];
  // The stamp gets at most 64 units, and if it does not fit the whole line is dropped.
  int n = FormatStamp(line, 64);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n);
  for (const char16_t* p = LevelPrefix(level); *p; ++p) line[len++] = *p;
  for (char16_t c : message) line[len++] = c;
  line[len++] = u'\r';
  line[len++] = u'\n';
  std::u16string_view text(line, len);
  {
    std::lock_guard<std::mutex> lock(g_mirrorLock);
    if (g_mirror) g_mirror(level, text);
  }
  // During exit this reference may point at a destroyed writer; g_writerAlive alone decides
  // whether it is called.
  CTqWriteLogFile& writer = TqGVar().GetCTqWriteLogFile();
  if (g_writerAlive.load()) writer.Write(text);
}

// A failed check is written at once even inside a capture: the program may
// stop right after it.
thread_local bool t_bypassCapture = false;

void EmitLine(int level, std::u16string_view message) {
  if (t_capture && !t_bypassCapture) t_capture->Hold(level, message);
  else WriteLine(level, message);
}

bool CheckLevel(int level) {
  if (LevelPrefix(level)) return true;
  TqCheckFailed("TqWriteLog", "level >= 1 && level <= 3", __FILE__, __LINE__);
  return false;
}

}  // namespace

// Captures must be destroyed in reverse order of creation on their thread, because each destructor
// restores the capture it replaced.
CTqLogCapture::CTqLogCapture() : m_pOuter(t_capture) { t_capture = this; }

CTqLogCapture::~CTqLogCapture() { t_capture = m_pOuter; }

uint64_t CTqLogCapture::Digest() const {
  // FNV-1a over level and message units.
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](uint32_t v) {
    h ^= v;
    h *= 0x100000001B3ull;
  };
  for (const Line& l : m_lines) {
    mix(static_cast<uint32_t>(l.level));
    for (char16_t c : l.message) mix(c);
    // 0x10000 lies outside the char16_t range, so a line end cannot collide with a message unit,
    // and lines "ab","c" hash differently from "a","bc".
    mix(0x10000);  // line end
  }
  // A hash of zero is reported as 1, so Digest never returns 0.
  return h == 0 ? 1 : h;
}

void CTqLogCapture::Flush() {
  std::vector<Line> lines;
  // Moving the lines out first leaves the capture empty. The held lines are then written in order
  // and bypass any capture.
  lines.swap(m_lines);
  for (const Line& l : lines) WriteLine(l.level, l.message);
}

void TqSetLogMirror(TqLogMirror mirror) {
  std::lock_guard<std::mutex> lock(g_mirrorLock);
  g_mirror = std::move(mirror);
}

void TqWriteLogV(int level, std::u16string_view format, std::span<const TqFmtArg> args) {
  if (!CheckLevel(level)) return;
  char16_t message[kTqLogMaxMessage + 1];
  int n = TqFormatV(message, sizeof message / sizeof message[0], format, args);
  // A message that does not fit together with its terminator yields -1 and is dropped entirely
  // rather than cut short.
  if (n <= 0) return;  // empty, or longer than the limit
  EmitLine(level, std::u16string_view(message, static_cast<size_t>(n)));
}

void TqWriteLogVA(int level, std::string_view format, std::span<const TqFmtArg> args) {
  if (!CheckLevel(level)) return;
  char message[kTqLogMaxMessage + 1];
  int n = TqFormatVA(message, sizeof message, format, args);
  if (n <= 0) return;
  char16_t wide[kTqLogMaxMessage];
  // Each byte becomes one UTF-16 unit, so bytes above 0x7F map to U+0080..U+00FF and are not
  // decoded as UTF-8.
  for (int i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(message[i]);
  EmitLine(level, std::u16string_view(wide, static_cast<size_t>(n)));
}

bool TqCheckFailed(const char* funcName, const char* exprText, const char* file, int line) {
  // The device's assertion text writes NULL as 0.
  std::string expr;
  // Example: "NULL != pResDir" is logged as "0 != pResDir", and nullptr is rewritten the same way.
  for (const char* p = exprText ? exprText : ""; *p;) {
    if (std::strncmp(p, "nullptr", 7) == 0) {
      expr += '0';
      p += 7;
    } else if (std::strncmp(p, "NULL", 4) == 0) {
      expr += '0';
      p += 4;
    } else {
      expr += *p++;
    }
  }
  // Set around the log call so that the line reaches the file at once, even inside a capture.
  t_bypassCapture = true;
  TqWriteLogA(TQ_LOG_ERROR, "%s,check(%s)fail", funcName ? funcName : "", expr);
  t_bypassCapture = false;
  std::fprintf(stderr, "\r\n*** ASSERTION FAILED in %s(%d):\r\n%s\r\n", file, line, expr.c_str());
  if (g_checkAborts) std::abort();
  return false;
}

void TqSetCheckAborts(bool abortOnFailure) { g_checkAborts = abortOnFailure; }

// ---------------------------------------------------------------------------

CTqWriteLogFile::CTqWriteLogFile() {
  g_writerAlive = true;
  std::u16string dir = TqGetExeDir();
  // No file is opened when the program directory does not exist, and Write then returns false.
  if (platform::IsDirectory(dir)) Open(dir, kDefaultSize);
}

CTqWriteLogFile::~CTqWriteLogFile() { g_writerAlive = false; }

bool CTqWriteLogFile::Open(std::u16string_view directory, uint32_t maxSize) {
  std::lock_guard<std::mutex> lock(m_lock);
  return OpenLocked(directory, maxSize);
}

bool CTqWriteLogFile::OpenLocked(std::u16string_view directory, uint32_t maxSize) {
  m_file.Close();
  std::u16string dir(directory);
  std::u16string name = platform::ProgramFileName() + u".kelolog";
  if (!dir.empty() && (dir.back() == u'\\' || dir.back() == u'/'))
    m_strLogPath = dir + name;
  else
    m_strLogPath = dir + u"\\" + name;
  m_nMaxSize = maxSize < kMinSize ? kMinSize : (maxSize > kMaxSize ? kMaxSize : maxSize);
  if (!TqMakeDir(dir)) return false;
  m_file = platform::File::Open(m_strLogPath, platform::kReadWrite, platform::Disposition::kOpenAlways);
  if (!m_file.IsOpen()) return false;
  int64_t size = m_file.Size();
  bool ok = size >= 0;
  // A new or empty file starts with the byte order mark, and an existing file is appended to. Any
  // failure leaves the file closed.
  if (ok && size == 0) ok = WriteAll(m_file, kBom, 2);
  else if (ok) ok = m_file.Seek(0, platform::SeekFrom::kEnd) >= 0;
  if (!ok) m_file.Close();
  return ok;
}

void CTqWriteLogFile::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_file.Close();
}

bool CTqWriteLogFile::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_file.IsOpen();
}

std::u16string CTqWriteLogFile::GetLogPath() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strLogPath;
}

uint32_t CTqWriteLogFile::GetMaxSize() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nMaxSize;
}

bool CTqWriteLogFile::WriteOnce(std::u16string_view text) {
  return WriteAll(m_file, text.data(), static_cast<uint32_t>(text.size() * sizeof(char16_t)));
}

bool CTqWriteLogFile::Write(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_file.IsOpen()) return false;
  bool ok = WriteOnce(text);
  if (!ok) {
    std::u16string dir = m_strLogPath;
    TqGetDirPathFromFilePath(dir);
    ok = OpenLocked(dir, m_nMaxSize) && WriteOnce(text);
  }
  // Any failure, including a failed retry after reopening, leaves the file closed, so later writes
  // return false until Open succeeds.
  ok = ok && m_file.Flush() && TrimIfFull();
  if (!ok) m_file.Close();
  return ok;
}

// Keeps the newest three quarters once the file reaches its limit.
bool CTqWriteLogFile::TrimIfFull() {
  int64_t size = m_file.Size();
  if (size < 0) return false;
  if (size < static_cast<int64_t>(m_nMaxSize)) return true;
  m_file.Close();
  // Example: a 1002-byte file keeps 1002 - 250 = 752 bytes. An odd result is rounded down to even,
  // so the tail starts on a whole UTF-16 unit when the file size is even. The kept tail may begin
  // in the middle of a line.
  uint64_t keep = static_cast<uint64_t>(size - size / 4) & ~uint64_t{1};
  std::vector<uint8_t> tail(keep);
  {
    platform::File in = platform::File::Open(m_strLogPath, platform::kRead, platform::Disposition::kOpenExisting);
    if (!in.IsOpen() || in.Seek(size - static_cast<int64_t>(keep), platform::SeekFrom::kBegin) < 0)
      return false;
    uint32_t got = 0;
    if (!in.Read(tail.data(), static_cast<uint32_t>(keep), &got) || got != keep) return false;
  }
  // The file is recreated empty and then gets the byte order mark and the tail. If the read above
  // failed, the file stays closed and Write reports failure.
  m_file = platform::File::Open(m_strLogPath, platform::kReadWrite, platform::Disposition::kCreateAlways);
  if (!m_file.IsOpen()) return false;
  return WriteAll(m_file, kBom, 2) && WriteAll(m_file, tail.data(), static_cast<uint32_t>(keep)) &&
         m_file.Flush();
}
