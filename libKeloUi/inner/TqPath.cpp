/*
 * Resolves relative device paths against a base directory, cuts a file path back to its directory,
 * creates a chain of directories, and parses a rectangle from text. TqGetRealPath walks the input
 * one component at a time, appending each to a copy of the base and trimming that copy on "..", so
 * the base is expected to end with a separator already. TqMakeDir normalizes the path first and
 * then creates each prefix in turn, from the root down.
 */
#include "inner/TqPath.h"

#include "platform/os/device_root.h"
#include "platform/os/files.h"

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::u16string TqGetExeDir() {
  std::u16string dir = platform::ProgramDir();
  // An empty program directory becomes "\", so callers can always append a name directly.
  if (dir.empty() || !IsSep(dir.back())) dir += u'\\';
  return dir;
}

std::u16string TqGetRealPath(std::u16string_view input) { return TqGetRealPath(input, TqGetExeDir()); }

std::u16string TqGetRealPath(std::u16string_view input, std::u16string_view base) {
  if (input.empty()) return std::u16string(base);
  if (input.size() == 1) {
    if (input[0] == u'.') return std::u16string(base);
    if (IsSep(input[0])) return std::u16string(input);
    return std::u16string(base) + input[0];
  }
  if (input[0] == u'\\' || input[1] == u':') return std::u16string(input);

  std::u16string out(base);
  size_t start = 0;
  for (;;) {
    size_t sep = start;
    while (sep < input.size() && !IsSep(input[sep])) ++sep;
    std::u16string_view comp = input.substr(start, sep - start);
    if (sep == input.size()) {  // the final component, appended unchanged
      out += comp;
      break;
    }
    if (comp == u"..") {
      // Example: out "\d\e\" makes k walk back from index 4 to 3, where out[2] is a separator, and
      // resize(3) leaves "\d\"; "C:\" walks k to 0, so a drive root is kept as it is.
      if (out != u"\\" && out.size() >= 2) {
        // Cut after the separator that precedes the last directory.
        size_t k = out.size() - 1;
        while (k > 0 && !IsSep(out[k - 1])) --k;
        if (k > 0) out.resize(k);
      }
    } else if (comp != u".") {
      out += comp;
      out += u'\\';
    }
    start = sep + 1;
  }
  return out;
}

bool TqGetDirPathFromFilePath(std::u16string& path) {
  // Both separators count, so "a\b/c.bmp" is cut to "a\b/".
  size_t at = path.find_last_of(u"\\/");
  if (at == std::u16string::npos) return false;
  path.resize(at + 1);
  return true;
}

bool TqMakeDir(std::u16string_view devicePath) {
  if (platform::IsDirectory(devicePath)) return true;
  std::optional<std::u16string> norm = platform::NormalizeDevicePath(devicePath);
  if (!norm) return false;
  std::u16string partial;
  // The normalized path must begin with "\"; for "\a\b" the prefixes tried are "\a" and then
  // "\a\b".
  size_t start = 1;  // past the leading "\"
  while (start < norm->size()) {
    size_t sep = norm->find(u'\\', start);
    if (sep == std::u16string::npos) sep = norm->size();
    partial = norm->substr(0, sep);
    // sep > start skips the empty prefix that doubled separators produce; CreateDirectory results
    // are ignored, and only the final IsDirectory check decides the return value.
    if (sep > start && !platform::IsDirectory(partial)) platform::CreateDirectory(partial);
    start = sep + 1;
  }
  return platform::IsDirectory(*norm);
}

// A number starts at index 0 or right after a separator, so digits inside a number or after a
// letter never start a new one; for "10,20,-5 7" the starts are 0, 3, 6 (the "-") and 9, giving
// 10, 20, -5 and 7. A "-" directly after a digit, as in "10-20", makes the following number
// negative.
bool ConvertRectStrToRect(std::u16string_view text, KeloRect& rect) {
  auto isSep = [](char16_t c) {
    return c == u'\t' || c == u'\r' || c == u'\n' || c == u' ' || c == u',' || c == u'-';
  };
  size_t starts[4];
  int found = 0;
  for (size_t i = 0; i < text.size() && found < 4; ++i) {
    char16_t c = text[i];
    if (c < u'0' || c > u'9') continue;
    if (i == 0) {
      starts[found++] = i;
    } else if (isSep(text[i - 1])) {
      starts[found++] = text[i - 1] == u'-' ? i - 1 : i;
    }
  }
  if (found < 4) return false;
  int32_t v[4];
  for (int k = 0; k < 4; ++k) {
    size_t i = starts[k];
    bool neg = text[i] == u'-';
    if (neg) ++i;
    int64_t n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      n = n * 10 + (text[i] - u'0');
      if (n > INT32_MAX) n = int64_t{INT32_MAX} + 1;  // saturate like a 32-bit strtol
    }
    if (neg) n = -n;
    v[k] = static_cast<int32_t>(n < INT32_MIN ? INT32_MIN : (n > INT32_MAX ? INT32_MAX : n));
  }
  rect.left = v[0];
  rect.top = v[1];
  // The sum is done in unsigned arithmetic so that an overflow wraps modulo 2^32 instead of being
  // undefined; "10,20,-5 7" gives right 5 and bottom 27.
  rect.right = static_cast<int32_t>(static_cast<uint32_t>(v[0]) + static_cast<uint32_t>(v[2]));
  rect.bottom = static_cast<int32_t>(static_cast<uint32_t>(v[1]) + static_cast<uint32_t>(v[3]));
  return true;
}
