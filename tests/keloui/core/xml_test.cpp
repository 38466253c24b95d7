// XML document: syntax errors, includes, the writer's exact output, editing.
#include <gtest/gtest.h>

#include "KeloXmlDoc.h"
#include "core_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class XmlTest : public kelotest::DeviceRootFixture {};

// Builds the engine's syntax-error line. For example, Err("ParseXml", "001") gives "error:
// CKeloXmlDoc::ParseXml, () syntax error 001"; the path stays empty for text loaded from memory.
std::string Err(const std::string& op, const std::string& code, const std::string& path = "") {
  return "error: CKeloXmlDoc::" + op + ", (" + path + ") syntax error " + code;
}

// An error inside a tag is logged by the innermost routine first, then by ParseXmlTag, then by
// ParseXml with 009. Every case then ends with LoadXmlFile 030, which the loop appends.
TEST_F(XmlTest, EverySyntaxErrorCodeIsLogged) {
  const std::string k010 = "010,attention:<a><x></x>err</a> is not supported";
  struct Case {
    std::u16string text;
    Lines want;
  } cases[] = {
      {u"<ab", {Err("ParseXml", "001")}},
      {u"<!--x", {Err("ParseXml", "002")}},
      {u"<!xx---->", {Err("ParseXml", "003")}},
      {u"<!-- no end", {Err("ParseXml", "004")}},
      {u"<?xml", {Err("ParseXml", "006")}},
      {u"<?xyz ?>", {Err("ParseXml", "007")}},
      {u"<?xml version", {Err("ParseXml", "008")}},
      {u"<a><b/>hello</a>", {Err("ParseXml", k010)}},
      {u"hello", {Err("ParseXml", k010)}},
      {u"<a><b/>", {Err("ParseXml", "011")}},
      {u"<abc", {Err("ParseXmlTag", "012"), Err("ParseXml", "009")}},
      {u"< a></a>", {Err("ParseXmlTag", "013"), Err("ParseXml", "009")}},
      {u"<a=b></a>", {Err("ParseXmlTag", "014"), Err("ParseXml", "009")}},
      {u"<a x></a>", {Err("ParseXmlTag", "015"), Err("ParseXml", "009")}},
      {u"<a x=1></a>", {Err("ParseXmlTag", "015"), Err("ParseXml", "009")}},
      {u"<a></a><b></b>", {Err("ParseXmlTag", "016"), Err("ParseXml", "009")}},
      {u"<ab>", {Err("ParseXmlTag", "018"), Err("ParseXml", "009")}},
      {u"< />", {Err("ParseXmlTag", "019"), Err("ParseXml", "009")}},
      {u"<a=b/>", {Err("ParseXmlTag", "020"), Err("ParseXml", "009")}},
      {u"<a x/>", {Err("ParseXmlTag", "021"), Err("ParseXml", "009")}},
      {u"<a/><b/>", {Err("ParseXmlTag", "022"), Err("ParseXml", "009")}},
      {u"<a></ >", {Err("ParseXmlTag", "023"), Err("ParseXml", "009")}},
      {u"</a>", {Err("ParseXmlTag", "024"), Err("ParseXml", "009")}},
      {u"<a></b>", {Err("ParseXmlTag", "025"), Err("ParseXml", "009")}},
      {u"<a></a/>", {Err("ParseXmlTag", "026"), Err("ParseXml", "009")}},
      // A "/" belongs in no name: the writer could not give "<a/ >" back.
      {u"<a/ ><b/></a/ >", {Err("ParseXmlTag", "014"), Err("ParseXml", "009")}},
      {u"<a/b/>", {Err("ParseXmlTag", "020"), Err("ParseXml", "009")}},
      {u"<a x=  ></a>",
       {Err("HandleXmlTagContent", "027"), Err("ParseXmlTag", "015"), Err("ParseXml", "009")}},
      {u"<a x=\"1></a>",
       {Err("HandleXmlTagContent", "028"), Err("ParseXmlTag", "015"), Err("ParseXml", "009")}},
      {u"<a x=\"1\" X=\"2\"/>",
       {Err("HandleXmlTagContent", "029"), Err("ParseXmlTag", "021"), Err("ParseXml", "009")}},
  };
  // A fresh document and a cleared log for each case keep one case's messages out of the next.
  for (const Case& c : cases) {
    ClearLog();
    CKeloXmlDoc doc;
    EXPECT_FALSE(doc.LoadXmlStr(c.text)) << platform::Utf16ToUtf8(c.text);
    Lines want = c.want;
    want.push_back(Err("LoadXmlFile", "030"));
    EXPECT_EQ(Messages(), want) << platform::Utf16ToUtf8(c.text);
    // A failed load leaves the document unloaded, with neither a root nor a first node.
    EXPECT_FALSE(doc.IsLoaded());
    EXPECT_EQ(doc.GetRootElem(), nullptr);
    EXPECT_EQ(doc.GetFirstNode(), nullptr);
  }
}

TEST_F(XmlTest, NestingLimitIs32OpenTags) {
  auto nested = [](int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i) s += u"<e>";
    for (int i = 0; i < n; ++i) s += u"</e>";
    return s;
  };
  CKeloXmlDoc ok;
  ASSERT_TRUE(ok.LoadXmlStr(nested(32)));
  // A second load on an already loaded document is refused.
  ASSERT_TRUE(ok.LoadXmlStr(u"x") == false);  // loaded documents refuse a second load
  // Depth counts from the root at 0, so the third e below the root has depth 3.
  EXPECT_EQ(ok.GetRootElem()->GetChildByPath(u"e/e/e")->GetDepth(), 3);
  ClearLog();
  CKeloXmlDoc deep;
  EXPECT_FALSE(deep.LoadXmlStr(nested(33)));
  EXPECT_EQ(Messages(), (Lines{Err("ParseXmlTag", "017"), Err("ParseXml", "009"), Err("LoadXmlFile", "030")}));
  // Empty elements below the 32nd level are not open tags.
  std::u16string s = nested(32);
  // Each "<e>" is three characters long, so offset 96 is just past the 32nd one; the leaf becomes
  // a 33rd level but opens no tag, and the limit still holds.
  s.insert(32 * 3, u"<leaf/>");
  CKeloXmlDoc leaf;
  EXPECT_TRUE(leaf.LoadXmlStr(s));
}

// Tag and attribute names match without regard to case (Body closed by body, TYPE finding type),
// text between elements is dropped, spaces around "=" are allowed, and an apostrophe-quoted value
// may hold double quotes.
TEST_F(XmlTest, ParsesTreeAttributesAndDialectRules) {
  CKeloXmlDoc doc;
  ASSERT_TRUE(doc.LoadXmlStr(
      u"<?xml version=\"1.0\"?>\r\n<Body type=\"CMainDlg\">text is dropped\r\n"
      u"  <Layer name='say \"hi\"' Rect = \"1 2 3 4\"/>\r\n"
      u"  <!-- a comment -->\r\n"
      u"  <layer name=\"b\"><Inner/></LAYER>\r\n"
      u"</body>\r\n\r\n"));
  CKeloXmlElem* root = doc.GetRootElem();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(std::u16string(root->GetTagName()), u"Body");
  EXPECT_EQ(std::u16string(root->GetAttrValue(u"TYPE")), u"CMainDlg");
  ASSERT_EQ(root->GetChildCount(), 2);
  CKeloXmlElem* first = root->GetFirstChild();
  EXPECT_EQ(std::u16string(first->GetAttrValue(u"name")), u"say \"hi\"");
  EXPECT_EQ(std::u16string(first->GetAttrValue(u"rect")), u"1 2 3 4");
  EXPECT_EQ(first->GetAttrValue(u"missing"), nullptr);
  EXPECT_EQ(first->GetParent(), root);
  EXPECT_EQ(first->GetDepth(), 1);
  // There are two children, so the one after the first is the last.
  EXPECT_EQ(root->GetNextChild(first), root->GetLastChild());
  // Name lookup ignores case and returns the first match.
  EXPECT_EQ(root->GetChildByName(u"LAYER"), first);
  EXPECT_NE(root->GetChildByPath(u"layer"), nullptr);
  // A path takes the first matching child at each step, so "layer/inner" stops at the first layer,
  // which has no children, even though the second layer holds Inner.
  EXPECT_EQ(root->GetChildByPath(u"layer/inner"), nullptr);  // the first "layer" has no child
  EXPECT_EQ(std::u16string(root->GetLastChild()->GetFirstChild()->GetTagName()), u"Inner");
  // Comments are dropped by default; the declaration is kept.
  EXPECT_EQ(doc.GetFirstNode()->GetType(), XML_ELEM_DECLARATION);
  // The declaration's text is kept exactly as written, and in document order it comes right before
  // the root.
  EXPECT_EQ(doc.GetFirstNode()->GetText(), u"<?xml version=\"1.0\"?>");
  EXPECT_EQ(doc.GetFirstNode()->GetDocNext(), root);

  CKeloXmlDoc withNul;
  std::u16string text = u"<a/>";
  text.push_back(u'\0');
  text += u"<<garbage";
  // Nothing after the zero character is parsed, so the garbage behind it raises no error.
  EXPECT_TRUE(withNul.LoadXmlStr(text));  // a zero character ends the text

  CKeloXmlDoc gtInValue;
  // The first ">" ends the tag even inside quotes, which leaves the value unterminated.
  EXPECT_FALSE(gtInValue.LoadXmlStr(u"<a x=\"1>2\"/>"));  // ">" ends the tag early
}

// The cases cover each file check in turn: at least 4 bytes, an even length, the FF FE
// little-endian mark at the start, and at least one element in the text.
TEST_F(XmlTest, FileChecksAndMessages) {
  struct Case {
    std::string bytes;
    bool ok;
    std::string message;
  } cases[] = {
      {"\xFF\xFE", false, "error: CKeloXmlDoc::LoadXmlFile, the length of \\d\\f.xml is less than 4"},
      {std::string("\xFF\xFE<\0a", 5), false,
       "error: CKeloXmlDoc::LoadXmlFile, the length of \\d\\f.xml is odd number, not a UNICODE file"},
      {std::string("<\0a\0/\0>\0", 8), false, "error: CKeloXmlDoc::LoadXmlFile, \\d\\f.xml is not a UNICODE file"},
      // Texts without an element are refused like an empty file.
      {std::string("\xFF\xFE \0", 4), false, "error: CKeloXmlDoc::LoadXmlFile, \\d\\f.xml holds no element"},
      {std::string("\xFF\xFE\0\0<\0a\0/\0>\0", 10), false,
       "error: CKeloXmlDoc::LoadXmlFile, \\d\\f.xml holds no element"},
      {Utf16File(u"<?xml version=\"1.0\"?>\r\n<!-- only this -->\r\n"), false,
       "error: CKeloXmlDoc::LoadXmlFile, \\d\\f.xml holds no element"},
      {Utf16File(u" <a/> "), true, ""},
      {Utf16File(u"<a><b/>x</a>"), false, Err("LoadXmlFile", "030", "\\d\\f.xml")},
  };
  for (const Case& c : cases) {
    WriteBytes("d/f.xml", c.bytes);
    ClearLog();
    CKeloXmlDoc doc;
    EXPECT_EQ(doc.LoadXmlFile(u"\\d\\f.xml"), c.ok) << c.message;
    EXPECT_EQ(LastMessage(), c.message);
    if (c.ok) {
      EXPECT_TRUE(doc.IsLoaded());
      EXPECT_NE(doc.GetRootElem(), nullptr);
      // The second load is refused with a message asking for Clean first.
      EXPECT_FALSE(doc.LoadXmlFile(u"\\d\\f.xml"));
      EXPECT_EQ(LastMessage(), "error: CKeloXmlDoc::LoadXmlFile, can not load \\d\\f.xml, call clean first");
    }
  }
  ClearLog();
  CKeloXmlDoc missing;
  EXPECT_FALSE(missing.LoadXmlFile(u"\\d\\none.xml"));
  // A missing file logs two lines: the path check first, then the read failure.
  EXPECT_EQ(Messages(), (Lines{"error: \\d\\none.xml is not a valid packed file path",
                               "error: CKeloXmlDoc::LoadXmlFile, KeloReadFile \\d\\none.xml fail"}));
}

TEST_F(XmlTest, IncludesAreSplicedFromTheIncludingFolder) {
  // The include lines are indented with spaces or a tab, have extra spaces before the quoted name
  // and trailing blanks, and use ".." with backslashes. Each name resolves from the folder of the
  // file holding the line.
  WriteBytes("skin/main.xml", Utf16File(u"<root>\r\n"
                                        u"  #include_xml \"parts/one.xml\"\r\n"
                                        u"\t#include_xml  \"..\\shared\\two.xml\" \t\r\n"
                                        u"  <last/>\r\n"
                                        u"</root>"));
  WriteBytes("skin/parts/one.xml", Utf16File(u"<one>\r\n#include_xml \"never.xml\"\r\n</one>\r\n"));
  WriteBytes("shared/two.xml", Utf16File(u"<two/>\r\n"));
  CKeloXmlDoc doc;
  ASSERT_TRUE(doc.LoadXmlFile(u"\\skin\\main.xml")) << LastMessage();
  CKeloXmlElem* root = doc.GetRootElem();
  ASSERT_EQ(root->GetChildCount(), 3);
  EXPECT_EQ(std::u16string(root->GetFirstChild()->GetTagName()), u"one");
  // Splicing goes one level only. The include inside one.xml stays as plain text, so never.xml is
  // never read.
  EXPECT_EQ(root->GetFirstChild()->GetChildCount(), 0);  // the nested include stayed as text
  EXPECT_NE(root->GetChildByName(u"two"), nullptr);
  EXPECT_EQ(std::u16string(root->GetLastChild()->GetTagName()), u"last");
  // GetPath returns the path exactly as it was passed to LoadXmlFile.
  EXPECT_EQ(doc.GetPath(), u"\\skin\\main.xml");
}

TEST_F(XmlTest, IncludeEdgeCases) {
  WriteBytes("x/empty.xml", "");
  WriteBytes("x/bom.xml", "\xFF\xFE");
  WriteBytes("x/odd.xml", "\xFF\xFE<");
  WriteBytes("x/nobom.xml", std::string("<\0b\0/\0>\0", 8));
  WriteBytes("x/c.xml", Utf16File(u"<c/>"));
  struct Case {
    std::u16string text;
    bool ok;
    std::string message;  // last line logged
  } cases[] = {
      // Only the mark: the line goes. Nothing at all: the line stays (and is text
      // where a tag must begin).
      {u"<r>\r\n#include_xml \"bom.xml\"\r\n</r>", true, ""},
      {u"<r/>\r\n#include_xml \"empty.xml\"\r\n", false, Err("LoadXmlFile", "030", "\\x\\m.xml")},
      {u"<r>\r\n#include_xml \"odd.xml\"\r\n</r>", false,
       "error: CKeloXmlDoc::ReadIncludeFile, \\x\\odd.xml is not a UNICODE file 1"},
      {u"<r>\r\n#include_xml \"nobom.xml\"\r\n</r>", false,
       "error: CKeloXmlDoc::ReadIncludeFile,\\x\\nobom.xml is not a UNICODE file 2"},
      {u"<r>\r\n#include_xml \"gone.xml\"\r\n</r>", false,
       "error: CKeloXmlDoc::ReadIncludeFile, KeloReadFile \\x\\gone.xml fail"},
      // Not include lines: text before the directive, a lone CR after it, no quotes.
      {u"<r>x #include_xml \"gone.xml\"\r\n</r>", true, ""},
      {u"<r>\r\n#include_xml \"gone.xml\"\r</r>", true, ""},
      {u"<r>\r\n#include_xml gone.xml\r\n</r>", true, ""},
      // At the very end of the text, and after a lone LF.
      {u"<r>\n#include_xml \"c.xml\"\n</r>", true, ""},
      {u"<r/>\n#include_xml \"bom.xml\"", true, ""},
  };
  for (const Case& c : cases) {
    WriteBytes("x/m.xml", Utf16File(c.text));
    ClearLog();
    CKeloXmlDoc doc;
    EXPECT_EQ(doc.LoadXmlFile(u"\\x\\m.xml"), c.ok) << platform::Utf16ToUtf8(c.text);
    EXPECT_EQ(LastMessage(), c.message) << platform::Utf16ToUtf8(c.text);
  }
  CKeloXmlDoc doc;
  WriteBytes("x/m.xml", Utf16File(u"<r>\n#include_xml \"c.xml\"\n</r>"));
  // Forward slashes and upper case reach the same file.
  ASSERT_TRUE(doc.LoadXmlFile(u"/X/M.XML"));  // the device's file names ignore case
  EXPECT_NE(doc.GetRootElem()->GetChildByName(u"c"), nullptr);

  // The same file included again is spliced again.
  CKeloXmlDoc thrice;
  // There is no once-only rule: the file is included three times, once in differing case, and each
  // include is spliced.
  WriteBytes("x/m.xml", Utf16File(u"<r>\n#include_xml \"c.xml\"\n#include_xml \"C.XML\"\n#include_xml \"c.xml\"\n</r>"));
  ASSERT_TRUE(thrice.LoadXmlFile(u"\\x\\m.xml")) << LastMessage();
  EXPECT_EQ(thrice.GetRootElem()->GetChildCount(), 3);
}

// What a document parses into stays within a few MB: 256 K characters with
// its includes, or without them.
TEST_F(XmlTest, IncludesCannotGrowADocumentWithoutBound) {
  // Every line includes the file itself: 4000 copies of 100 KB of text.
  std::u16string text = u"<r>\r\n";
  // Each line includes the file itself, so every splice brings in 4000 more include lines. Only
  // the 262144-character limit ends the growth, and the message names the file that grows.
  for (int i = 0; i < 4000; ++i) text += u"#include_xml \"self.xml\"\r\n";
  text += u"</r>";
  WriteBytes("x/self.xml", Utf16File(text));
  ClearLog();
  CKeloXmlDoc doc;
  EXPECT_FALSE(doc.LoadXmlFile(u"\\x\\self.xml"));
  EXPECT_EQ(LastMessage(),
            "error: CKeloXmlDoc::ReadIncludeFile, \\x\\self.xml grows past 262144 characters with its includes");
  EXPECT_FALSE(doc.IsLoaded());
  // A file that large by itself is refused before it is parsed.
  WriteBytes("x/big.xml", Utf16File(u"<r>" + std::u16string(262144, u' ') + u"</r>"));
  ClearLog();
  CKeloXmlDoc big;
  EXPECT_FALSE(big.LoadXmlFile(u"\\x\\big.xml"));
  EXPECT_EQ(LastMessage(), "error: CKeloXmlDoc::LoadXmlFile, \\x\\big.xml has more than 262144 characters");
}

TEST_F(XmlTest, ManyAttributesAreCheckedForRepeats) {
  // Past a handful of names the check works from a set; both ways must agree.
  for (int n : {3, 16, 17, 300}) {
    std::u16string tag = u"<a";
    for (int i = 0; i < n; ++i) tag += u" k" + platform::Utf8ToUtf16(std::to_string(i)) + u"=\"v\"";
    CKeloXmlDoc distinct;
    EXPECT_TRUE(distinct.LoadXmlStr(tag + u"/>")) << n;
    EXPECT_EQ(distinct.GetRootElem()->GetAttrCount(), n);
    ClearLog();
    CKeloXmlDoc repeated;
    EXPECT_FALSE(repeated.LoadXmlStr(tag + u" K" + platform::Utf8ToUtf16(std::to_string(n - 1)) + u"='w'/>")) << n;
    // Whatever the attribute count, the first message is 029 from HandleXmlTagContent.
    EXPECT_EQ(Messages().front(), Err("HandleXmlTagContent", "029")) << n;
  }
}

// The writer uses one tab per depth and CRLF after every line, closes childless elements with
// "/>", and writes values in double quotes unless a value holds one.
TEST_F(XmlTest, WriterOutputIsExact) {
  struct Case {
    std::u16string in;
    bool keepComments;
    std::u16string out;
  } cases[] = {
      {u"<a x=\"1\" y='2'><b/><c><d/></c><e/></a>", false,
       u"<a x=\"1\" y=\"2\">\r\n\t<b/>\r\n\t<c>\r\n\t\t<d/>\r\n\t</c>\r\n\t<e/>\r\n</a>\r\n"},
      {u"<?xml version=\"1.0\"?><a><!--c--><b><c><d/></c></b><f/></a>", true,
       u"<?xml version=\"1.0\"?>\r\n<a>\r\n\t<!--c-->\r\n\t<b>\r\n\t\t<c>\r\n\t\t\t<d/>\r\n"
       u"\t\t</c>\r\n\t</b>\r\n\t<f/>\r\n</a>\r\n"},
      // A comment is never a child: it follows the empty element's line.
      {u"<a><b><!--x--></b></a>", true, u"<a>\r\n\t<b/>\r\n\t<!--x-->\r\n</a>\r\n"},
      {u"<a><b><!--x--></b></a>", false, u"<a>\r\n\t<b/>\r\n</a>\r\n"},
      // Deep close: two levels at once.
      {u"<a><b><c/></b></a>", false, u"<a>\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n</a>\r\n"},
      // A value holding a double quote is written between apostrophes.
      {u"<a t='say \"hi\"'/>", false, u"<a t='say \"hi\"'/>\r\n"},
      // A "/" may stand in an attribute's name (only "/>" ends a tag).
      {u"<a b/c=\"1\" /=\"2\"/>", false, u"<a b/c=\"1\" /=\"2\"/>\r\n"},
      // Runs of comments take the indentation of the element after them, or
      // of the last one written when none follows.
      {u"<a><!--1--><!--2--><b/><!--3--></a><!--4-->", true,
       u"<a>\r\n\t<!--1-->\r\n\t<!--2-->\r\n\t<b/>\r\n\t<!--3-->\r\n\t<!--4-->\r\n</a>\r\n"},
  };
  for (const Case& c : cases) {
    CKeloXmlDoc doc;
    ASSERT_TRUE(doc.LoadXmlStr(c.in, c.keepComments)) << platform::Utf16ToUtf8(c.in);
    std::u16string out;
    ASSERT_TRUE(doc.SaveToString(out));
    EXPECT_EQ(platform::Utf16ToUtf8(out), platform::Utf16ToUtf8(c.out));
    // GetSaveLength predicts exactly how many characters SaveToString writes.
    EXPECT_EQ(doc.GetSaveLength(), c.out.size());
    // What the writer wrote reads back to the same text.
    CKeloXmlDoc again;
    ASSERT_TRUE(again.LoadXmlStr(out, c.keepComments));
    std::u16string out2;
    ASSERT_TRUE(again.SaveToString(out2));
    EXPECT_EQ(out2, out);
  }
}

TEST_F(XmlTest, WriterSubtreesAndRefusals) {
  CKeloXmlDoc doc;
  ASSERT_TRUE(doc.LoadXmlStr(u"<!--lead--><a><b><e/></b><c/></a>", true));
  std::u16string out;
  // Saving from the start is refused while the first node is a comment.
  EXPECT_FALSE(doc.SaveToString(out));  // the first node is a comment
  EXPECT_EQ(LastMessage(),
            "error: CKeloXmlDoc::SaveElemToString, pXmlElem->m_type is XML_ELEM_COMMENT, can not save");
  CKeloXmlElem* b = doc.GetRootElem()->GetFirstChild();
  // A subtree is written at its own depth, so b at depth 1 starts with one tab.
  ASSERT_TRUE(doc.SaveElemToString(out, b));
  EXPECT_EQ(out, u"\t<b>\r\n\t\t<e/>\r\n\t</b>\r\n");
  EXPECT_EQ(doc.GetElemSaveLength(b), out.size());

  b->SetAttr(u"v", u"both \" and '");
  // A value holding both kinds of quote cannot be delimited, and ">" would end the tag early when
  // read back, so both are refused; a comment holding "-->" is refused when it is set.
  EXPECT_FALSE(doc.SaveElemToString(out, b));
  b->SetAttr(u"v", u"a>b");
  EXPECT_FALSE(doc.SaveElemToString(out, b));
  EXPECT_FALSE(b->SetComment(u"ends --> early"));

  CKeloXmlDoc empty;
  // A document with no nodes has nothing to save and fails.
  EXPECT_FALSE(empty.SaveToString(out));

  // Names the parser would not read back are not written.
  struct Bad {
    std::u16string_view tag, attr;
  } bads[] = {{u"a/", u"x"}, {u"a b", u"x"}, {u"a=b", u"x"}, {u"a>", u"x"},
               {u"a", u"x y"}, {u"a", u"x=y"}, {u"a", u"x>"}};
  // Each bad name sits on a child of a new root, so the writer must check names below the top
  // level as well.
  for (const Bad& bad : bads) {
    CKeloXmlDoc doc2;
    CKeloXmlElem* root = doc2.CreateRootElem(u"root");
    CKeloXmlElem* child = root->InsertChildAfter(nullptr, bad.tag);
    child->SetAttr(bad.attr, u"1");
    ClearLog();
    EXPECT_FALSE(doc2.SaveToString(out)) << platform::Utf16ToUtf8(bad.tag) << " " << platform::Utf16ToUtf8(bad.attr);
    EXPECT_NE(LastMessage().find("can not be written"), std::string::npos) << LastMessage();
  }
  CKeloXmlDoc slash;
  // "/" is allowed in an attribute name, since only "/>" ends a tag.
  slash.CreateRootElem(u"root")->SetAttr(u"x/y", u"1");
  ASSERT_TRUE(slash.SaveToString(out));
  EXPECT_EQ(out, u"<root x/y=\"1\"/>\r\n");
}

TEST_F(XmlTest, EditingKeepsDocumentOrder) {
  CKeloXmlDoc doc;
  ASSERT_TRUE(doc.AddXmlDeclaration());
  // A document takes one declaration and one root; second attempts fail.
  EXPECT_FALSE(doc.AddXmlDeclaration());
  CKeloXmlElem* root = doc.CreateRootElem(u"body");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(doc.CreateRootElem(u"again"), nullptr);
  CKeloXmlElem* b = root->InsertChildAfter(nullptr, u"b");
  CKeloXmlElem* d = root->InsertChildAfter(b, u"d");
  // With nullptr, InsertChildBefore puts the new child first, so a goes before b, and c then goes
  // between b and d.
  CKeloXmlElem* a = root->InsertChildBefore(nullptr, u"a");
  CKeloXmlElem* c = root->InsertChildBefore(d, u"c");
  ASSERT_TRUE(a && b && c && d);
  CKeloXmlElem* b1 = b->InsertChildAfter(nullptr, u"b1");
  b1->InsertChildAfter(nullptr, u"b1x");
  b->InsertChildAfter(b1, u"b2");
  EXPECT_EQ(root->InsertChildAfter(b1, u"notmine"), nullptr);  // b1 is not root's child
  EXPECT_EQ(root->InsertChildAfter(nullptr, u""), nullptr);
  root->SetAttr(u"type", u"CMainDlg");
  c->SetAttr(u"rect", u"1 2 3 4");
  c->SetAttr(u"RECT", u"5 6");  // replaces (names ignore case), reusing its storage
  c->SetAttr(u"name", u"x");
  // SetComment places a comment right before its element, and setting it again replaces the text,
  // as the saved output shows.
  c->SetComment(u"about c");
  c->SetComment(u"about c, again");
  d->SetComment(u"about d");
  std::u16string out;
  ASSERT_TRUE(doc.SaveToString(out));
  EXPECT_EQ(platform::Utf16ToUtf8(out),
            "<?xml version=\"1.0\" encoding=\"unicode\" standalone=\"yes\" ?>\r\n"
            "<body type=\"CMainDlg\">\r\n"
            "\t<a/>\r\n"
            "\t<b>\r\n"
            "\t\t<b1>\r\n"
            "\t\t\t<b1x/>\r\n"
            "\t\t</b1>\r\n"
            "\t\t<b2/>\r\n"
            "\t<!--about c, again-->\r\n"  // comments go out before pending closing tags
            "\t</b>\r\n"
            "\t<c rect=\"5 6\" name=\"x\"/>\r\n"
            "\t<!--about d-->\r\n"
            "\t<d/>\r\n"
            "</body>\r\n");

  // Appending after b (whose subtree is followed by c's comment) goes before that comment.
  root->InsertChildAfter(b, u"bb");
  // Removing b takes its whole subtree, while bb, inserted after it, stays.
  EXPECT_TRUE(root->RemoveChild(b));
  // b1 is never null here, so root itself is passed, and root is not its own child.
  EXPECT_FALSE(root->RemoveChild(b1 == nullptr ? nullptr : root));  // not a child
  EXPECT_TRUE(c->RemoveComment());
  // The comment is already gone, so a second removal fails.
  EXPECT_FALSE(c->RemoveComment());
  // Attribute removal matches the name without regard to case.
  EXPECT_TRUE(c->RemoveAttr(u"Name"));
  ASSERT_TRUE(doc.SaveToString(out));
  EXPECT_EQ(platform::Utf16ToUtf8(out),
            "<?xml version=\"1.0\" encoding=\"unicode\" standalone=\"yes\" ?>\r\n"
            "<body type=\"CMainDlg\">\r\n"
            "\t<a/>\r\n"
            "\t<bb/>\r\n"
            "\t<c rect=\"5 6\"/>\r\n"
            "\t<!--about d-->\r\n"
            "\t<d/>\r\n"
            "</body>\r\n");

  // Saved and loaded again, the document writes the same text.
  ASSERT_TRUE(doc.SaveFile(u"\\out.xml"));
  // SaveFile starts the file with the FF FE mark that LoadXmlFile requires.
  EXPECT_EQ(ReadBytes("out.xml").substr(0, 2), std::string("\xFF\xFE", 2));
  CKeloXmlDoc back;
  // The second argument keeps comments, so "about d" survives the round trip.
  ASSERT_TRUE(back.LoadXmlFile(u"\\out.xml", true));
  std::u16string out2;
  ASSERT_TRUE(back.SaveToString(out2));
  EXPECT_EQ(out2, out);
  back.GetRootElem()->GetChildByName(u"c")->SetAttr(u"rect", u"a much longer value than before");
  // Save writes back to the path the document was loaded from, and the longer value must survive
  // being read again.
  EXPECT_TRUE(back.Save());
  CKeloXmlDoc third;
  ASSERT_TRUE(third.LoadXmlFile(u"\\out.xml"));
  EXPECT_EQ(std::u16string(third.GetRootElem()->GetChildByName(u"C")->GetAttrValue(u"rect")),
            u"a much longer value than before");
}

TEST_F(XmlTest, EditingParsedNodesFreesOnlyWhatItAllocated) {
  CKeloXmlDoc doc;
  ASSERT_TRUE(doc.LoadXmlStr(u"<a><!--c1--><b x=\"1\"><c/></b><!--c2--><d/></a>", true));
  CKeloXmlElem* root = doc.GetRootElem();
  CKeloXmlElem* b = root->GetFirstChild();
  b->SetAttr(u"x", u"longer than one");  // parsed storage: replaced, not overwritten
  b->SetAttr(u"x", u"short");             // own storage: reused
  EXPECT_EQ(std::u16string(b->GetAttrValue(u"x")), u"short");
  root->GetLastChild()->SetComment(u"new c2");
  // Removing b also removes its child c, while c1 stays in place.
  EXPECT_TRUE(root->RemoveChild(b));  // b, c; c1 stays (a comment before b)
  std::u16string out;
  ASSERT_TRUE(doc.SaveToString(out));
  EXPECT_EQ(platform::Utf16ToUtf8(out), "<a>\r\n\t<!--c1-->\r\n\t<!--new c2-->\r\n\t<d/>\r\n</a>\r\n");
  // Clean returns the document to unloaded, so a new load is accepted.
  doc.Clean();
  EXPECT_FALSE(doc.IsLoaded());
  EXPECT_TRUE(doc.LoadXmlStr(u"<z/>"));
}

}  // namespace
