#pragma once
// Text helpers. Wide strings are UTF-16; the device's 8-bit "ANSI" code page is UTF-8.
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The device's ANSI code page is UTF-8 here.
inline std::u16string AnsiToWide(std::string_view text) { return Utf8ToUtf16(text); }
inline std::string WideToAnsi(std::u16string_view text) { return Utf16ToUtf8(text); }

// Simple one-to-one case folding (ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic), enough for FAT names and XML names of the skin.
char16_t FoldCase(char16_t c);
char16_t ToUpper(char16_t c);
// <0, 0, >0 like wcsicmp.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
inline bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
bool EqualNoCase8(std::string_view a, std::string_view b);  // UTF-8 texts

// Length of a zero-terminated UTF-16 string.
size_t StrLen16(const char16_t* s);

}  // namespace platform
