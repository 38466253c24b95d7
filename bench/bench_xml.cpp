// Parsing screen files of UTF-16 text in place, side by side with pugixml's
// load_buffer on the same bytes (default options, UTF-16LE), and writing one
// back. Pairs are named <Row>/kelo and <Row>/pugixml.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string>

#include "KeloXmlDoc.h"

namespace {

// A dialog file of about `bytes` bytes: comments, buttons with six
// attributes in both quote styles, each with an icon child.
std::u16string ScreenText(size_t bytes) {
  std::u16string s = u"<?xml version=\"1.0\" encoding=\"unicode\"?>\r\n<body type=\"CMainDlg\" rect=\"0 0 480 272\">\r\n";
  int i = 0;
  while (s.size() * 2 < bytes) {
    std::u16string n = std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + (i / 26) % 26) +
                       std::u16string(1, u'a' + (i / 676) % 26);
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

const std::u16string& Text31K() {
  static const std::u16string text = ScreenText(31 << 10);
  return text;
}
const std::u16string& Text300K() {
  static const std::u16string text = ScreenText(300 << 10);
  return text;
}

void ParseKelo(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) {
    CKeloXmlDoc doc;
    if (!doc.LoadXmlStr(text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.GetRootElem());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

void ParsePugixml(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size() * 2, pugi::parse_default, pugi::encoding_utf16_le))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

void Parse31KKelo(benchmark::State& state) { ParseKelo(state, Text31K()); }
void Parse31KPugixml(benchmark::State& state) { ParsePugixml(state, Text31K()); }
void Parse300KKelo(benchmark::State& state) { ParseKelo(state, Text300K()); }
void Parse300KPugixml(benchmark::State& state) { ParsePugixml(state, Text300K()); }

void WriteScreen(benchmark::State& state) {
  CKeloXmlDoc doc;
  doc.LoadXmlStr(Text31K(), true);
  std::u16string out;
  for (auto _ : state) {
    doc.SaveToString(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size() * 2));
}

// Linear time on hostile inputs of 2 MB: one tag with 100 000 attributes (each
// checked against the earlier ones), and 60 000 comments written back (each
// indented for the element after the run).
void Attributes2M(benchmark::State& state) {
  std::u16string text = u"<a";
  for (int i = 0; text.size() * 2 < (2 << 20); ++i) text += u" k" + std::u16string(1, u'a' + i % 26) +
                                                         std::u16string(1, u'a' + i / 26 % 26) +
                                                         std::u16string(1, u'a' + i / 676 % 26) +
                                                         std::u16string(1, u'a' + i / 17576 % 26) + u"=\"\"";
  text += u"/>";
  for (auto _ : state) {
    CKeloXmlDoc doc;
    if (!doc.LoadXmlStr(text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.GetRootElem());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

void Comments2M(benchmark::State& state) {
  std::u16string text = u"<a>";
  while (text.size() * 2 < (2 << 20)) text += u"<!--c-->";
  text += u"<b/></a>";
  CKeloXmlDoc doc;
  if (!doc.LoadXmlStr(text, true)) state.SkipWithError("parse failed");
  std::u16string out;
  for (auto _ : state) {
    doc.SaveToString(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

BENCHMARK(Parse31KKelo)->Name("Parse31K/kelo");
BENCHMARK(Parse31KPugixml)->Name("Parse31K/pugixml");
BENCHMARK(Parse300KKelo)->Name("Parse300K/kelo");
BENCHMARK(Parse300KPugixml)->Name("Parse300K/pugixml");
BENCHMARK(WriteScreen)->Name("Write31K/kelo");
BENCHMARK(Attributes2M)->Name("Attributes2M/kelo")->Unit(benchmark::kMillisecond);
BENCHMARK(Comments2M)->Name("Comments2MWrite/kelo")->Unit(benchmark::kMillisecond);

}  // namespace
