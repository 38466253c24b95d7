// The kelo-xml tool: checks files as the engine loads them and rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_fixture.h"

namespace {

// KELO_BINARY_DIR must be a string literal, since it is joined to the suffix by adjacent-literal
// concatenation.
const std::string kXmlTool = KELO_BINARY_DIR "/tools/kelo-xml";

class XmlToolTest : public kelotest::DeviceRootFixture {
 protected:
  // Runs the tool through the shell, sending both output streams to out.txt under the fixture
  // root. Returns the exit status, or -1 when the process did not exit normally, for example when
  // a signal killed it.
  int Run(const std::string& args) {
    std::string cmd = "'" + kXmlTool + "' " + args + " >'" + (m_root / "out.txt").string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string Out() const { return ReadBytes("out.txt"); }
  // Wraps the host path in single quotes, so the shell passes it as one argument even if it
  // contains spaces.
  std::string H(const std::string& rel) const { return "'" + Host(rel).string() + "'"; }
};

TEST_F(XmlToolTest, CheckReportsEngineErrorsPerFile) {
  WriteBytes("skin/good.xml", Utf16File(u"<a>\r\n#include_xml \"part.xml\"\r\n</a>"));
  WriteBytes("skin/part.xml", Utf16File(u"<b/>"));
  WriteBytes("skin/bad.xml", Utf16File(u"<a><b/>text</a>"));
  WriteBytes("skin/noinc.xml", Utf16File(u"<a>\r\n#include_xml \"gone.xml\"\r\n</a>"));
  EXPECT_EQ(Run("check " + H("skin/good.xml")), 0) << Out();
  EXPECT_EQ(Out(), Host("skin/good.xml").string() + ": ok\n");

  // Any failing file makes the exit status 1. The engine reports device paths with backslashes, so
  // the host folder is rewritten with backslashes to match its messages.
  EXPECT_EQ(Run("check " + H("skin/good.xml") + " " + H("skin/bad.xml") + " " + H("skin/noinc.xml")), 1);
  std::string out = Out();
  std::string dev = Host("skin").string();
  for (char& c : dev)
    if (c == '/') c = '\\';
  const std::string bad = Host("skin/bad.xml").string();
  EXPECT_NE(out.find(bad + ": error: CKeloXmlDoc::ParseXml, (" + dev +
                     "\\bad.xml) syntax error 010,attention:<a><x></x>err</a> is not supported\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(bad + ": error: CKeloXmlDoc::LoadXmlFile, (" + dev + "\\bad.xml) syntax error 030\n"),
            std::string::npos);
  EXPECT_NE(out.find("ReadIncludeFile, KeloReadFile " + dev + "\\gone.xml fail"), std::string::npos);
  // An unknown command gives exit status 2, which keeps it apart from status 1 for files that
  // fail.
  EXPECT_EQ(Run("frobnicate"), 2);
}

TEST_F(XmlToolTest, FormatRewritesWithTheEngineWriter) {
  WriteBytes("in.xml", Utf16File(u"<a x='1'><!--note--><b><c/></b></a>"));
  ASSERT_EQ(Run("format " + H("in.xml") + " " + H("out.xml")), 0) << Out();
  EXPECT_EQ(ReadBytes("out.xml"), Utf16File(u"<a x=\"1\">\r\n\t<!--note-->\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n</a>\r\n"));
  // A missing input fails with status 1 and no output file is created.
  EXPECT_EQ(Run("format " + H("missing.xml") + " " + H("out2.xml")), 1);
  EXPECT_FALSE(std::filesystem::exists(Host("out2.xml")));
}

}  // namespace
