// The key=value conf format shared by bitmap, font, colour and language files.
#include <gtest/gtest.h>

#include <map>

#include "inner/TqConfDoc.h"
#include "tests/keloui/res/test_support.h"

namespace {

using kelo_test::LogTap;
using kelo_test::Utf16File;

// A view over the string's bytes, not a copy: the string must outlive the span, which is why each
// test keeps the file in a named local.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Null maps to "<null>", so a key that is absent shows up differently from a key with an empty
// value.
std::string U8(const char16_t* p) { return p ? platform::Utf16ToUtf8(p) : std::string("<null>"); }

struct SyntaxCase {
  const char* name;
  const char* text;  // UTF-8, written as UTF-16 with BOM
  bool escape;
  bool ok;
  std::map<std::string, std::string> values;  // expected key -> value (only when ok)
  const char* log;                            // expected log fragment, or null
};

class ConfSyntax : public ::testing::TestWithParam<SyntaxCase> {};

// A single bad line rejects the whole file: the document stays unloaded with no entries, and
// LoadFile adds its own parse-fail line after the specific one that c.log names.
TEST_P(ConfSyntax, ParsesOrRejects) {
  const SyntaxCase& c = GetParam();
  LogTap log;
  CTqConfDoc doc;
  const std::string file = Utf16File(c.text);
  EXPECT_EQ(doc.LoadFromMemory(Bytes(file), u"t.conf", c.escape), c.ok) << log.All();
  EXPECT_EQ(doc.IsLoaded(), c.ok);
  if (c.ok) {
    EXPECT_EQ(doc.GetCount(), c.values.size());
    for (const auto& [k, v] : c.values) {
      EXPECT_EQ(U8(doc.GetValue(platform::Utf8ToUtf16(k))), v) << k;
    }
  } else {
    EXPECT_EQ(doc.GetCount(), 0u);
    EXPECT_TRUE(log.Has("CTqConfDoc::LoadFile, Parse t.conf fail")) << log.All();
  }
  if (c.log) {
    EXPECT_TRUE(log.Has(c.log)) << log.All();
  }
}

// The cases show these rules. Blanks after '=' are skipped but trailing blanks stay. A blank or
// tab between key characters fails with code 2, and an empty key fails with code 3. Lines starting
// with ';' or '[' are skipped, as are blank lines, even "[x=2]". A CR before LF is dropped. The
// value is everything after the first '='. Escapes apply only with the flag and only in the value.
// A duplicate key keeps its first value.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfSyntax,
    ::testing::Values(
        SyntaxCase{"TrailingBlanksKept", "key = value  ", false, true, {{"key", "value  "}}, nullptr},
        SyntaxCase{
            "BlanksAfterEqualSkipped", "k=\t  v w\r\nx=1", false, true, {{"k", "v w"}, {"x", "1"}}, nullptr},
        SyntaxCase{
            "BlankInKey", "a b=1", false, false, {}, "CTqConfDoc::ParseLineNoSlash, Parse a b=1 fail 2"},
        SyntaxCase{"TabThenTextInKey", "a\tb=1", false, false, {}, "fail 2"},
        SyntaxCase{"EmptyKey", "=1", false, false, {}, "CTqConfDoc::ParseLineNoSlash, Parse =1 fail 3"},
        SyntaxCase{"NoEqual",
                   "k=1\njust text\n",
                   false,
                   false,
                   {},
                   "CTqConfDoc::ParseStr, PrePareLine(t.conf) fail"},
        SyntaxCase{"CommentsSectionsBlankLines",
                   ";c=1\n  [sec]\n\n   \r\n  k = v\n[x=2]",
                   false,
                   true,
                   {{"k", "v"}},
                   nullptr},
        SyntaxCase{"CrBeforeLfDropped", "k=v\r\nk2=w\r\n", false, true, {{"k", "v"}, {"k2", "w"}}, nullptr},
        SyntaxCase{"EmptyValue", "k=\n", false, true, {{"k", ""}}, nullptr},
        SyntaxCase{"SecondEqualInValue", "k=a=b", false, true, {{"k", "a=b"}}, nullptr},
        SyntaxCase{"EscapesApplied",
                   "k=a\\tb\nn=1\\n2\\r\\\\",
                   true,
                   true,
                   {{"k", "a\tb"}, {"n", "1\n2\r\\"}},
                   nullptr},
        SyntaxCase{"BadEscape",
                   "k=a\\qb",
                   true,
                   false,
                   {},
                   "CTqConfDoc::ParseLineWithSlash, Parse k=a\\qb fail, \\q is not valid"},
        SyntaxCase{"BadEscapeReportedByParseStr",
                   "k=a\\qb",
                   true,
                   false,
                   {},
                   "CTqConfDoc::ParseStr, ParseLineWithSlash(t.conf) fail"},
        SyntaxCase{"BackslashAtLineEnd", "k=a\\", true, false, {}, nullptr},
        SyntaxCase{"EscapesOffKeptLiterally",
                   "k=a\\tb\nq=a\\qb",
                   false,
                   true,
                   {{"k", "a\\tb"}, {"q", "a\\qb"}},
                   nullptr},
        SyntaxCase{"BackslashInKeyOnlyIsNoEscape", "a\\b=c", true, true, {{"a\\b", "c"}}, nullptr},
        SyntaxCase{"DuplicateKeepsFirst",
                   "k=1\nk=2\n",
                   false,
                   true,
                   {{"k", "1"}},
                   "t.conf,key:\"k\" appears more than once"},
        SyntaxCase{"KeysAreCaseSensitive", "K=1\nk=2", false, true, {{"K", "1"}, {"k", "2"}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The first two cases are shorter than two bytes, and the third has an odd length; each fails on
// length before the byte order mark is checked. Even-length data without the little-endian mark FF
// FE fails as a format error, including the big-endian mark FE FF.
TEST(ConfDoc, RejectsFilesThatAreNotUtf16WithBom) {
  struct Case {
    std::string bytes;
    const char* log;
  } cases[] = {
      {"", "t.conf is not a valid UNICODE file, the length is 0"},
      {"\xFF", "t.conf is not a valid UNICODE file, the length is 1"},
      {std::string("\xFF\xFEk\0=", 5), "t.conf is not a valid UNICODE file, the length is 5"},
      {std::string("k\0=\0v\0", 6), "CTqConfDoc::LoadFile t.conf is not a valid UNICODE format file"},
      {"\xFE\xFF", "is not a valid UNICODE format file"},  // big-endian mark
  };
  for (const Case& c : cases) {
    LogTap log;
    CTqConfDoc doc;
    EXPECT_FALSE(doc.LoadFromMemory(Bytes(c.bytes), u"t.conf", false));
    EXPECT_FALSE(doc.IsLoaded());
    EXPECT_TRUE(log.Has(c.log)) << c.log << "\n" << log.All();
  }
  CTqConfDoc empty;  // just the mark: a valid, empty document
  EXPECT_TRUE(empty.LoadFromMemory(Bytes(std::string("\xFF\xFE")), u"t.conf", false));
  EXPECT_EQ(empty.GetCount(), 0u);
}

TEST(ConfDoc, NulCharacterEndsTheText) {
  CTqConfDoc doc;
  // The eight characters include the NUL; the text ends there, so "z=2" is never parsed and only k
  // is counted.
  const std::string file = Utf16File(std::string_view("k=1\n\0z=2", 8));
  ASSERT_TRUE(doc.LoadFromMemory(Bytes(file), u"t.conf", false));
  EXPECT_EQ(doc.GetCount(), 1u);
  EXPECT_EQ(doc.GetValue(u"z"), nullptr);
}

// The table size grows with the entry count: 0 and 15 entries give 17 buckets, 16 give 19, 40 give
// 47, and 100 give 113. Each expected size here is a prime larger than its entry count.
TEST(ConfDoc, BucketCountFollowsEntryCount) {
  struct Case {
    int entries;
    uint32_t buckets;
  } cases[] = {{0, 17}, {15, 17}, {16, 19}, {40, 47}, {100, 113}};
  for (const Case& c : cases) {
    std::string text;
    // Keys are the decimal numbers 0 to n-1, so the numeric GetValue below can reach each one.
    for (int i = 0; i < c.entries; ++i) text += std::to_string(i) + "=v" + std::to_string(i) + "\n";
    CTqConfDoc doc;
    const std::string file = Utf16File(text);
    ASSERT_TRUE(doc.LoadFromMemory(Bytes(file), u"n.conf", false));
    EXPECT_EQ(doc.GetCount(), static_cast<size_t>(c.entries));
    EXPECT_EQ(doc.GetHashTableSize(), c.buckets) << c.entries << " entries";
    // Every entry is reachable by key and by number.
    for (int i = 0; i < c.entries; ++i) {
      EXPECT_EQ(U8(doc.GetValue(static_cast<uint32_t>(i))), "v" + std::to_string(i));
    }
  }
}

// GetValue with a number formats it with "%u" and looks up that text, so "007" is reachable only
// by its text key. 4294967295, the largest uint32_t, still formats to its key.
TEST(ConfDoc, NumberLookupFormatsUnsigned) {
  CTqConfDoc doc;
  const std::string file = Utf16File("4294967295=max\n007=padded\n7=plain");
  ASSERT_TRUE(doc.LoadFromMemory(Bytes(file), u"n.conf", false));
  EXPECT_EQ(U8(doc.GetValue(4294967295u)), "max");
  EXPECT_EQ(U8(doc.GetValue(7u)), "plain");  // "%u" of 7 is "7", not "007"
  EXPECT_EQ(doc.GetValue(8u), nullptr);
}

// A device path with backslashes resolves under the temporary root. A second LoadFile on a loaded
// document fails without touching it, and Clean is what empties it for reuse.
TEST(ConfDoc, LoadFileReadsDeviceFilesOnceAndCleanEmpties) {
  testing_support::TempRoot root;
  root.Write("NFlash/APP/a.conf", Utf16File("x = 1\n"));
  LogTap log;
  CTqConfDoc doc;
  ASSERT_TRUE(doc.LoadFile(u"\\NFlash\\APP\\a.conf", false)) << log.All();
  EXPECT_EQ(U8(doc.GetValue(u"x")), "1");

  EXPECT_FALSE(doc.LoadFile(u"\\NFlash\\APP\\a.conf", false));
  EXPECT_TRUE(log.Has("CTqConfDoc::LoadFile(\\NFlash\\APP\\a.conf), already loaded")) << log.All();
  EXPECT_EQ(U8(doc.GetValue(u"x")), "1");  // the failed second load leaves the first

  doc.Clean();
  EXPECT_FALSE(doc.IsLoaded());
  EXPECT_EQ(doc.GetValue(u"x"), nullptr);

  EXPECT_FALSE(doc.LoadFile(u"\\NFlash\\APP\\missing.conf", false));
  EXPECT_TRUE(log.Has("CTqConfDoc::LoadFile, Call KeloReadFile \\NFlash\\APP\\missing.conf fail"))
      << log.All();
}

TEST(ConfDoc, LongBadLineStillLogged) {
  // The log drops messages above its limit whole; the quoted line is cut.
  LogTap log;
  CTqConfDoc doc;
  // The blank after "a" puts a blank inside the key, giving fail code 2, and the over
  // 400-character line still gets its log line.
  const std::string file = Utf16File("a " + std::string(400, 'b') + "=1");
  EXPECT_FALSE(doc.LoadFromMemory(Bytes(file), u"t.conf", false));
  EXPECT_TRUE(log.Has("fail 2")) << log.All();
}

}  // namespace
