// Rectangle texts, path resolution and the formatter on arbitrary UTF-16 text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KeloTypes.h"
#include "inner/TqFormat.h"
#include "inner/TqPath.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofuzz::FuzzRoot();
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);

  KeloRect r;
  ConvertRectStrToRect(text, r);

  size_t half = text.size() / 2;
  TqGetRealPath(std::u16string_view(text).substr(0, half), std::u16string_view(text).substr(half));

  // The text as a format string against a fixed set of arguments; the output
  // must stay inside its buffer and be terminated.
  char16_t out[40];
  out[39] = u'#';
  int n = TqFormat(out, 39, text, 42, u"str", -7, "narrow", &r, 'c');
  if (n >= 39 || (n < 0 && out[38] != 0) || out[39] != u'#') __builtin_trap();
  return 0;
}
