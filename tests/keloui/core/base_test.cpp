// Engine basics: rectangle text, path resolution, hash sizes, the formatter,
// the string map, the small containers, the ID allocator, global settings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "KeloInit.h"
#include "core_fixture.h"
#include "inner/TqContainers.h"
#include "inner/TqFormat.h"
#include "inner/TqGlobalData.h"
#include "inner/TqMap.h"
#include "inner/TqPath.h"

namespace {

using kelotest::DeviceRootFixture;

// Text gives x, y, width and height, while the rect stores right = x + width and bottom = y +
// height. A minus both ends one number and starts the next. 99999999999 saturates x to INT32_MAX,
// so right becomes INT32_MAX + 1, which wraps to INT32_MIN.
TEST(RectText, ParsesFourNumbersWithSeparatorsAndSigns) {
  struct Case {
    std::u16string text;
    bool ok;
    KeloRect want;
  } cases[] = {
      {u"10,20,100,50", true, {10, 20, 110, 70}},
      {u"10 20 100 50", true, {10, 20, 110, 70}},
      {u"10-20,100,50", true, {10, -20, 110, 30}},
      {u"\t1\r\n2 ,3,4", true, {1, 2, 4, 6}},
      {u"-5 -5 10 10", true, {-5, -5, 5, 5}},
      {u"1 2 3 4 5", true, {1, 2, 4, 6}},         // stops after the fourth
      {u"1,2,3", false, {}},
      {u"a1,2,3,4", false, {}},                   // a digit after a letter starts nothing
      {u"1,2,3,x4", false, {}},
      {u"", false, {}},
      {u"99999999999 0 1 1", true, {INT32_MAX, 0, INT32_MIN, 1}},  // saturates, then wraps
  };
  for (const Case& c : cases) {
    // Presetting 7s shows that a failed parse leaves the rect untouched.
    KeloRect r{7, 7, 7, 7};
    EXPECT_EQ(ConvertRectStrToRect(c.text, r), c.ok) << platform::Utf16ToUtf8(c.text);
    KeloRect want = c.ok ? c.want : KeloRect{7, 7, 7, 7};  // unchanged on failure
    EXPECT_EQ(r, want) << platform::Utf16ToUtf8(c.text);
  }
}

TEST(RectText, LargeRectIsExactlyTheWholeArea) {
  // All four edges must be exactly ±65535; being one unit short on any edge is enough to fail.
  EXPECT_TRUE(KeloIsRectLarge({-65535, -65535, 65535, 65535}));
  EXPECT_FALSE(KeloIsRectLarge({-65535, -65535, 65535, 65534}));
  EXPECT_FALSE(KeloIsRectLarge({-65534, -65535, 65535, 65535}));
  EXPECT_FALSE(KeloIsRectLarge({0, 0, 0, 0}));
  EXPECT_EQ(KeloGetVerString(), u"7.0.0.2");
}

TEST(RealPath, ResolvesAgainstBase) {
  struct Case {
    std::u16string input, base, want;
  } cases[] = {
      {u"..\\x\\y.xml", u"\\A\\B\\", u"\\A\\x\\y.xml"},
      {u"../x/y.xml", u"\\A\\B\\", u"\\A\\x\\y.xml"},
      {u"C:\\z", u"\\A\\", u"C:\\z"},
      {u"\\z", u"\\A\\", u"\\z"},
      {u".", u"\\A\\B\\", u"\\A\\B\\"},
      {u"", u"\\A\\", u"\\A\\"},
      {u"/", u"\\A\\", u"/"},
      {u"x", u"\\A\\", u"\\A\\x"},
      {u"./a/./b", u"\\A\\", u"\\A\\a\\b"},
      {u"..\\..\\..\\q", u"\\A\\B\\", u"\\q"},  // never above a bare "\"
      {u"Wnd.pack", u"\\NFlash\\APP\\", u"\\NFlash\\APP\\Wnd.pack"},
      {u"sub\\", u"\\A\\", u"\\A\\sub\\"},
  };
  // Input may use either separator while results use backslashes. "." and the empty string give
  // the base itself, and climbing with ".." stops at the root.
  for (const Case& c : cases)
    EXPECT_EQ(TqGetRealPath(c.input, c.base), c.want) << platform::Utf16ToUtf8(c.input);

  std::u16string p = u"\\a\\b/c.xml";
  // The path is cut after its last separator of either kind, keeping that separator. With no
  // separator the call returns false and leaves the text as it was.
  EXPECT_TRUE(TqGetDirPathFromFilePath(p));
  EXPECT_EQ(p, u"\\a\\b/");
  p = u"plain";
  EXPECT_FALSE(TqGetDirPathFromFilePath(p));
  EXPECT_EQ(p, u"plain");
}

TEST(HashSize, PrimeAtOrBelowFiveQuarters) {
  struct Case {
    uint32_t n, want;
  } cases[] = {{0, 17},   {15, 17},    {16, 19},     {17, 19},     {100, 113},
               {7977, 9967}, {7978, 9919}, {20000, 25019}, {8, 17}, {1000, 1249}};
  // Small counts, 0 through 15 here, all get 17.
  for (const Case& c : cases) EXPECT_EQ(GetHashSize(c.n), c.want) << c.n;
}

TEST(Format, ConversionsFlagsAndBounds) {
  const char16_t* nullText = nullptr;
  struct Case {
    std::u16string got, want;
  } cases[] = {
      {TqFormatString(u"%d|%i|%u", -5, 7, 4000000000u), u"-5|7|4000000000"},
      {TqFormatString(u"[%5d][%-5d][%05d][%+d]", 42, 42, -42, 3), u"[   42][42   ][-0042][+3]"},
      {TqFormatString(u"%x %X %#x %08X", 255, 255, 255, 0xBEEFu), u"ff FF 0xff 0000BEEF"},
      {TqFormatString(u"%s|%.3s|%6s|%-4s|", u"abc", u"abcdef", u"ab", u"x"), u"abc|abc|    ab|x   |"},
      {TqFormatString(u"%s %s", std::u16string(u"wide"), nullText), u"wide (null)"},
      {TqFormatString(u"%c%c%%", u'A', 'b'), u"Ab%"},
      {TqFormatString(u"%ld %lu %hd", 12L, 13UL, 14), u"12 13 14"},
      {TqFormatString(u"%*d|%.*s", 4, 7, 2, u"xyz"), u"   7|xy"},
      {TqFormatString(u"%d %s", u"text", 5), u"(?) (?)"},  // mismatched arguments
      {TqFormatString(u"%d %d", 1), u"1 (?)"},             // missing argument
      {TqFormatString(u"%u", -1), u"4294967295"},
      {TqFormatString(u"%s", "8-bit"), u"8-bit"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  char16_t small[6];
  // The return is the character count without the terminator, so 5 characters fit a buffer of 6.
  EXPECT_EQ(TqFormat(small, 6, u"%s", u"12345"), 5);
  EXPECT_EQ(std::u16string(small), u"12345");
  // A '#' at index 5 shows whether the overflowing call writes a terminator there.
  small[5] = u'#';
  EXPECT_EQ(TqFormat(small, 6, u"%s", u"123456"), -1);  // needs 7 with its terminator
  EXPECT_EQ(std::u16string(small), u"12345");           // a terminated prefix, nothing past it
  EXPECT_EQ(TqFormat(small, 0, u"x"), -1);

  char narrow[16];
  EXPECT_EQ(TqFormatA(narrow, sizeof narrow, "%s=%d", "k", -3), 4);
  EXPECT_STREQ(narrow, "k=-3");
}

TEST(StringMap, AddFindReplaceRemoveIterate) {
  // A block size of 3 forces the 50 entries across many chained blocks.
  TQMapStringToType<int> map(3);  // small blocks: several are chained
  // The hash multiplies by 33 and adds each character: "ab" = 97·33 + 98 = 3299.
  EXPECT_EQ(TQMapStringToType<int>::HashKey(u"ab"), uint32_t{'a'} * 33 + 'b');
  for (int i = 0; i < 50; ++i) map.SetAt(u"key" + std::u16string(1, u'A' + i), i);
  EXPECT_EQ(map.GetCount(), 50);
  EXPECT_EQ(*map.Lookup(u"keyC"), 2);
  EXPECT_EQ(map.Lookup(u"KEYC"), nullptr);  // keys compare with regard to case
  map.SetAt(u"keyC", 99);
  EXPECT_EQ(map.GetCount(), 50);
  EXPECT_EQ(*map.Lookup(u"keyC"), 99);
  EXPECT_TRUE(map.RemoveKey(u"keyA"));
  EXPECT_FALSE(map.RemoveKey(u"keyA"));
  // After removing keyA, adding "again" brings the count back to 50, which the iteration below
  // confirms.
  map.SetAt(u"again", 5);  // reuses the freed record

  std::set<std::u16string> seen;
  POSITION pos = map.GetStartPosition();
  while (pos) {
    const char16_t* key;
    int* value;
    map.GetNextAssoc(pos, key, value);
    EXPECT_TRUE(seen.insert(key).second);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(seen.count(u"again"));
  EXPECT_FALSE(seen.count(u"keyA"));

  // InitHashTable refuses while the map has entries. After RemoveAll it succeeds, and 31 stays the
  // table size once an entry is added.
  EXPECT_FALSE(map.InitHashTable(31));  // only while empty
  map.RemoveAll();
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(map.GetStartPosition(), nullptr);
  EXPECT_TRUE(map.InitHashTable(31, false));
  map.SetAt(u"x", 1);
  EXPECT_EQ(map.GetHashTableSize(), 31u);
  EXPECT_EQ(*map.Lookup(u"x"), 1);
}

TEST(StringMap, StoresValuesWithOwnership) {
  TQMapStringToType<std::u16string> map;
  // Static storage lets the key outlive the map, whatever the false argument means for the key's
  // storage.
  static const char16_t kStatic[] = u"static-key";
  map.SetAt(kStatic, u"value that does not fit inline anywhere", false);
  std::u16string key = u"copied";
  map.SetAt(key, u"v");
  key[0] = u'X';  // the map holds its own copy
  ASSERT_NE(map.Lookup(u"copied"), nullptr);
  EXPECT_EQ(*map.Lookup(kStatic), u"value that does not fit inline anywhere");
  // operator[] on a missing key inserts an empty value first, so += starts from "".
  map[u"new"] += u"abc";
  EXPECT_EQ(*map.Lookup(u"new"), u"abc");
}

TEST(Containers, QuickStringInlineAndHeap) {
  CQuickString s;
  EXPECT_STREQ(reinterpret_cast<const char*>(s.GetString()), "");
  // 15 char16_t values plus the terminator are the inline limit; 16 moves the text to the heap.
  s.SetString(u"fifteen chars!!");  // 15 + terminator fits inline
  EXPECT_TRUE(s.IsInline());
  s.SetString(u"sixteen chars!!!");
  EXPECT_FALSE(s.IsInline());
  EXPECT_EQ(s.View(), u"sixteen chars!!!");
  // The view points into s's own heap buffer, so SetString must read it before freeing. The
  // 8-character result fits inline again.
  s.SetString(s.View().substr(8));  // from its own heap text
  EXPECT_EQ(s.View(), u"chars!!!");
  EXPECT_TRUE(s.IsInline());
  CQuickString copy(s);
  s.SetEmpty();
  EXPECT_EQ(copy.View(), u"chars!!!");
  EXPECT_TRUE(s.IsEmpty());
}

TEST(Containers, QuickStackRefusesPastCapacity) {
  QuickStack<void*> stack;
  for (int i = 0; i < MAX_QUICK_STACK; ++i) ASSERT_TRUE(stack.Push(reinterpret_cast<void*>(i + 1)));
  EXPECT_FALSE(stack.Push(nullptr));
  void* v = nullptr;
  ASSERT_TRUE(stack.Pop(v));
  // Pop is last-in first-out, and the last push (i = MAX_QUICK_STACK − 1) stored MAX_QUICK_STACK.
  EXPECT_EQ(v, reinterpret_cast<void*>(MAX_QUICK_STACK));
  while (stack.Pop(v)) {
  }
  EXPECT_TRUE(stack.IsStackEmpty());
  EXPECT_FALSE(stack.Pop(v));
}

TEST(Containers, ListKeepsOrderThroughInsertsAndRemovals) {
  // InsertBefore(nullptr) adds at the head and InsertAfter(nullptr) at the tail. The list grows as
  // b, then a b, a b d, a b c d, 0 a b c d, and finally 0 a b c d e.
  TQList<std::u16string> list(2);
  POSITION b = list.AddTail(u"b");
  list.AddHead(u"a");
  list.InsertAfter(b, u"d");
  list.InsertBefore(list.GetTailPosition(), u"c");
  list.InsertBefore(nullptr, u"0");
  list.InsertAfter(nullptr, u"e");
  std::u16string all;
  for (POSITION p = list.GetHeadPosition(); p;) all += list.GetNext(p);
  EXPECT_EQ(all, u"0abcde");
  EXPECT_EQ(list.RemoveHead(), u"0");
  EXPECT_EQ(list.RemoveTail(), u"e");
  list.RemoveAt(b);
  all.clear();
  for (POSITION p = list.GetTailPosition(); p;) all += list.GetPrev(p);
  EXPECT_EQ(all, u"dca");
  while (!list.IsEmpty()) list.RemoveHead();
  // Emptying the list down to zero and adding again must still work.
  list.AddTail(u"after release");  // blocks were dropped at count 0 and come back
  EXPECT_EQ(list.GetHead(), u"after release");
}

struct Item {
  int v;
  Item* pre = nullptr;
  Item* next = nullptr;
  Item* link = nullptr;
};

TEST(Containers, IntrusiveLists) {
  // InsertAfter(nullptr) appends here as well: 1, then 0 1, 0 1 3, 0 1 2 3, and finally 0 1 2 3 4.
  Item items[5] = {{0}, {1}, {2}, {3}, {4}};
  CKeloHTList<Item, &Item::pre, &Item::next> list;
  list.AddTail(&items[1]);
  list.AddHead(&items[0]);
  list.InsertAfter(nullptr, &items[3]);
  list.InsertBefore(&items[3], &items[2]);
  list.InsertAfter(&items[3], &items[4]);
  ASSERT_EQ(list.GetCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetAt(i), &items[i]);
  EXPECT_EQ(list.GetAt(5), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  // The second argument is where the search starts, looking after it. items[1] lies before
  // items[2], so it is not found.
  EXPECT_EQ(list.Find(&items[1], &items[2]), nullptr);  // searches after the given item
  EXPECT_EQ(list.Find(&items[3], &items[1]), &items[3]);
  list.Remove(&items[2]);
  EXPECT_EQ(items[2].pre, nullptr);
  EXPECT_EQ(items[1].next, &items[3]);
  EXPECT_EQ(list.RemoveHead(), &items[0]);
  EXPECT_EQ(list.RemoveTail(), &items[4]);
  EXPECT_EQ(list.GetHead(), &items[1]);
  EXPECT_EQ(list.GetTail(), &items[3]);
  // Emptied, no item leads back into the list.
  list.Empty();
  EXPECT_EQ(list.GetCount(), 0);
  for (const Item& it : items) {
    EXPECT_EQ(it.pre, nullptr) << it.v;
    EXPECT_EQ(it.next, nullptr) << it.v;
  }

  // tl and hl share the link field. hl can take items[4] only because tl has already released it.
  CKeloTList<Item, &Item::link> tl;
  for (auto& it : items) tl.AddTail(&it);
  EXPECT_TRUE(tl.Remove(&items[4]));
  EXPECT_EQ(tl.GetTail(), &items[3]);
  EXPECT_FALSE(tl.Remove(&items[4]));
  CKeloHList<Item, &Item::link> hl;
  hl.AddHead(&items[4]);
  EXPECT_TRUE(hl.Remove(&items[4]));
  EXPECT_EQ(hl.GetHead(), nullptr);
}

class UniqueIdTest : public DeviceRootFixture {};

TEST_F(UniqueIdTest, IncreasingThenReusesAfterWrap) {
  CWUniqueID ids;
  // IDs rise from 1 and a released ID waits until the counter wraps past 65534. When every ID is
  // in use, 65535 comes back with an error logged.
  EXPECT_EQ(ids.GetID(), 1u);
  EXPECT_EQ(ids.GetID(), 2u);
  ids.ReleaseID(1);
  EXPECT_EQ(ids.GetID(), 3u);  // not reused before the wrap
  for (uint32_t want = 4; want <= 65534; ++want) ASSERT_EQ(ids.GetID(), want);
  EXPECT_EQ(ids.GetID(), 1u);  // the released one
  ClearLog();
  EXPECT_EQ(ids.GetID(), 65535u);
  EXPECT_EQ(LastMessage(), "error: CWUniqueID::GetID failed, all 1-65534 is used.");
  ids.ReleaseID(500);
  EXPECT_EQ(ids.GetID(), 500u);
  // After 70000 is refused, 500 is released once successfully, and the second release of 500 is
  // what logs the warning.
  ids.ReleaseID(70000);  // 17 bits: a caller error, refused
  ids.ReleaseID(500);
  ids.ReleaseID(500);
  EXPECT_EQ(LastMessage(), "warning: CWUniqueID::ReleaseID, Release ID 500, but not found");
}

class GlobalDataTest : public DeviceRootFixture {};

TEST_F(GlobalDataTest, DirectoriesResolveAgainstProgramDir) {
  CTqGlobalData g;
  // Relative names resolve against the fixture's program directory \NFlash\APP\, and a trailing
  // separator is added.
  EXPECT_TRUE(g.SetWndDir(u"Wnd.pack"));
  EXPECT_EQ(g.GetWndDir(), u"\\NFlash\\APP\\Wnd.pack\\");
  EXPECT_TRUE(g.SetResDir(u"\\SD\\res\\"));
  EXPECT_EQ(g.GetResDir(), u"\\SD\\res\\");
  EXPECT_TRUE(g.SetResDir(u"../skin"));
  EXPECT_EQ(g.GetResDir(), u"\\NFlash\\skin\\");
  EXPECT_EQ(g.GetPackPassword(), nullptr);
  g.SetPackPassword(u"pw");
  EXPECT_EQ(std::u16string(g.GetPackPassword()), u"pw");
  g.SetPackPassword(nullptr);
  EXPECT_EQ(g.GetPackPassword(), nullptr);
}

TEST_F(GlobalDataTest, RectConversionLogsItsFailure) {
  KeloRect r{1, 1, 1, 1};
  EXPECT_TRUE(KeloConvertRectStrToRect(u"1 2 3 4", r));
  EXPECT_TRUE(Messages().empty());
  // On failure the rect keeps the value from the successful call just before.
  EXPECT_FALSE(KeloConvertRectStrToRect(u"1,2,3", r));
  EXPECT_EQ(LastMessage(), "error: in KeloConvertRectStrToRect, convert 1,2,3 to rect failed");
  EXPECT_EQ(r, (KeloRect{1, 2, 4, 6}));
}

TEST_F(GlobalDataTest, MakeDirCreatesEveryParent) {
  // Host maps a device path into the fixture's host directory, and either separator is accepted.
  EXPECT_TRUE(TqMakeDir(u"\\a\\b\\c\\"));
  EXPECT_TRUE(std::filesystem::is_directory(Host("a/b/c")));
  EXPECT_TRUE(TqMakeDir(u"/a/b"));  // existing
  WriteBytes("file", "x");
  // Creating a directory under a plain file fails, and so does a path that climbs above the root.
  EXPECT_FALSE(TqMakeDir(u"\\file\\sub"));
  EXPECT_FALSE(TqMakeDir(u"\\..\\outside"));
}

// Any missing or invalid file falls back to 16 bits at 480 by 272. Attribute names match without
// regard to case, and 8 bits or a width of 0 count as invalid.
TEST_F(GlobalDataTest, ScreenPropertiesFromKeloXml) {
  struct Case {
    const char16_t* xml;  // null: no file
    int bits, width, height;
    const char* message;  // null: nothing logged
  } cases[] = {
      {nullptr, 16, 480, 272, nullptr},
      {u"<kelo width=\"800\" height=\"480\" bitspixel=\"32\"/>", 32, 800, 480, nullptr},
      {u"<any WIDTH=\"320\" Height=\"240\" BitsPixel=\"24\"/>", 24, 320, 240, nullptr},
      {u"<kelo width=\"800\" height=\"480\" bitspixel=\"8\"/>", 16, 480, 272,
       "error: the properties in kelo.xml is invalid, use device proptities"},
      {u"<kelo width=\"0\" height=\"480\" bitspixel=\"16\"/>", 16, 480, 272,
       "error: the properties in kelo.xml is invalid, use device proptities"},
      {u"<kelo width=\"800\" bitspixel=\"16\"/>", 16, 480, 272,
       "error: kelo.xml, the screen width item or screen height item can't be found, use device proptities"},
      {u"<kelo width=\"800\" height=\"480\"/>", 16, 480, 272,
       "error: kelo.xml, the bitspixel item can't be found, use device proptities"},
      {u"<kelo width=\"800\"", 16, 480, 272, nullptr /* checked below */},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Host("NFlash/APP/kelo.xml"));
    if (c.xml) WriteBytes("NFlash/APP/kelo.xml", Utf16File(c.xml));
    ClearLog();
    CTqGlobalData g;
    EXPECT_EQ(g.GetBitsPixel(), c.bits);
    EXPECT_EQ(g.GetScreenWidth(), c.width);
    EXPECT_EQ(g.GetScreenHeight(), c.height);
    if (c.message) {
      EXPECT_EQ(LastMessage(), c.message);
    } else if (c.bits != 16 || !c.xml) {
      EXPECT_TRUE(Messages().empty());
    }
  }
  // The malformed last case leaves this load failure as the final logged message.
  EXPECT_EQ(LastMessage(), "error: Load xml file \\NFlash\\APP\\kelo.xml failed. use device proptities");
}

}  // namespace
