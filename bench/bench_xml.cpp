// Parsing a screen file of about 30 KB of UTF-16 text, in place, and writing
// it back.
#include <benchmark/benchmark.h>

#include <string>

#include "KeloXmlDoc.h"

namespace {

std::u16string ScreenText() {
  std::u16string s = u"<?xml version=\"1.0\" encoding=\"unicode\"?>\r\n<body type=\"CMainDlg\" rect=\"0 0 480 272\">\r\n";
  int i = 0;
  while (s.size() * 2 < 30 * 1024) {
    std::u16string n = std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + (i / 26) % 26);
    s += u"\t<!-- layer " + n + u" -->\r\n";
    s += u"\t<layer name=\"Btn" + n + u"\" type=\"CKeloButton\" rect=\"10,20,100,50\" style=\"btn_normal\" "
         u"pressstyle='btn_down' text=\"ID_TEXT_" + n + u"\">\r\n";
    s += u"\t\t<layer name=\"Icon" + n + u"\" rect=\"4 4 32 32\" style=\"icon\"/>\r\n";
    s += u"\t</layer>\r\n";
    ++i;
  }
  s += u"</body>\r\n";
  return s;
}

void BM_ParseScreen(benchmark::State& state) {
  const std::u16string text = ScreenText();
  for (auto _ : state) {
    CKeloXmlDoc doc;
    if (!doc.LoadXmlStr(text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.GetRootElem());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
  state.counters["text_bytes"] = static_cast<double>(text.size() * 2);
}

void BM_WriteScreen(benchmark::State& state) {
  const std::u16string text = ScreenText();
  CKeloXmlDoc doc;
  doc.LoadXmlStr(text, true);
  std::u16string out;
  for (auto _ : state) {
    doc.SaveToString(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size() * 2));
}

BENCHMARK(BM_ParseScreen);
BENCHMARK(BM_WriteScreen);

}  // namespace
