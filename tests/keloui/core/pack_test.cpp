// Pack archives written by the kelo-pack tool and read back by KeloReadFile,
// plus hand-made and damaged packs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "KeloFile.h"
#include "core_fixture.h"
#include "inner/TqPackedFile.h"
#include "platform/os/pack_codec.h"

namespace {

// KELO_BINARY_DIR comes from the build and locates the kelo-pack tool.
const std::string kTool = KELO_BINARY_DIR "/tools/kelo-pack";

class PackTest : public kelotest::DeviceRootFixture {
 protected:
  int Tool(const std::string& args) {
    // Both paths are single-quoted for the shell, and stdout and stderr both go to tool.out in the
    // root so ToolOutput can read them.
    std::string cmd = "'" + kTool + "' " + args + " >'" + (m_root / "tool.out").string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    // The tool's exit code, or -1 when it did not exit normally, such as on a signal.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string ToolOutput() const { return ReadBytes("tool.out"); }
  std::string H(const std::string& rel) const { return "'" + Host(rel).string() + "'"; }

  // Reads a device path; "" with ok=false on failure.
  std::string Read(std::u16string_view path, const char16_t* password, bool* ok = nullptr) {
    // Preset to a non-zero value so the check below proves a failed read sets the size to 0.
    uint32_t size = 12345;
    std::unique_ptr<uint8_t[]> data = KeloReadFile(path, &size, password);
    // ok reflects the buffer, not the size: an empty file gives a buffer with size 0 and ok true.
    if (ok) *ok = data != nullptr;
    if (!data) {
      EXPECT_EQ(size, 0u);
      return {};
    }
    return std::string(reinterpret_cast<char*>(data.get()), size);
  }

  void WritePack(const std::string& rel, std::vector<TqPackWriterItem> items, const char16_t* password,
                 std::optional<uint32_t> check = std::nullopt) {
    std::vector<uint8_t> image;
    // TqBuildPack assembles the whole pack image in memory; check, when given, sets the check
    // value written into the pack, which the reload test uses to keep it unchanged.
    ASSERT_TRUE(TqBuildPack(std::move(items), u"test.pack", password, image, check));
    WriteBytes(rel, std::string(image.begin(), image.end()));
  }
  static TqPackWriterItem Item(std::u16string name, std::string data) {
    return {std::move(name), std::vector<uint8_t>(data.begin(), data.end())};
  }
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Drawn from a fixed seed, so each run writes the same bytes.
  for (char& c : s) c = static_cast<char>(rng() % 7);  // compressible, not trivial
  return s;
}

TEST_F(PackTest, ToolWritesWhatTheEngineReads) {
  const std::string big = RandomBytes(200000, 1);
  WriteBytes("src/Bitmap/Icon.BMP", big);
  WriteBytes("src/bitmap/sub/a.conf", "src=icon.bmp\r\n");
  WriteBytes("src/Main.dlg.xml", Utf16File(u"<body/>"));
  WriteBytes("src/empty.txt", "");
  // Items are named by their path under src, lowercased with backslashes, as list shows below:
  // Bitmap/Icon.BMP becomes bitmap\icon.bmp.
  ASSERT_EQ(Tool("--password 52043817 create " + H("NFlash/APP/res.pack") + " " + H("src")), 0) << ToolOutput();

  const char16_t* pw = u"52043817";
  EXPECT_EQ(Read(u"\\NFlash\\APP\\res.pack\\bitmap\\icon.bmp", pw), big);
  EXPECT_EQ(Read(u"\\NFlash\\APP\\res.pack\\Bitmap/Icon.BMP", pw), big);  // case and "/" fold
  // The pack path before the marker folds case and slashes too.
  EXPECT_EQ(Read(u"/nflash/app/RES.pack\\BITMAP\\SUB\\A.CONF", pw), "src=icon.bmp\r\n");
  bool ok = false;
  EXPECT_EQ(Read(u"\\NFlash\\APP\\res.pack\\empty.txt", pw, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(KeloIsFileExist(u"\\NFlash\\APP\\res.pack\\main.dlg.xml", pw));
  ClearLog();
  EXPECT_FALSE(KeloIsFileExist(u"\\NFlash\\APP\\res.pack\\nothing.bmp", pw));
  EXPECT_TRUE(Messages().empty());  // a missing item is not logged by the existence test

  EXPECT_EQ(Read(u"\\NFlash\\APP\\res.pack\\nothing.bmp", pw, &ok), "");
  EXPECT_FALSE(ok);
  // The failed read logs the pack path lowercased with backslashes.
  EXPECT_EQ(LastMessage(), "error: Can not find the item nothing.bmp in \\nflash\\app\\res.pack");
  // The marker itself is case-sensitive and needs a backslash.
  EXPECT_EQ(Read(u"\\NFlash\\APP\\res.PACK\\main.dlg.xml", pw, &ok), "");
  EXPECT_EQ(LastMessage(), "error: \\NFlash\\APP\\res.PACK\\main.dlg.xml is not a valid packed file path");
  EXPECT_EQ(Read(u"\\NFlash\\APP\\res.pack/main.dlg.xml", pw, &ok), "");
  EXPECT_FALSE(ok);

  // list / verify / extract on the same pack.
  ASSERT_EQ(Tool("list " + H("NFlash/APP/res.pack")), 0) << ToolOutput();
  std::string list = ToolOutput();
  // Each list line is the item name, a tab, the original size and another tab.
  EXPECT_NE(list.find("bitmap\\icon.bmp\t200000\t"), std::string::npos) << list;
  EXPECT_NE(list.find("bitmap\\sub\\a.conf\t14\t"), std::string::npos);
  EXPECT_NE(list.find("empty.txt\t0\t"), std::string::npos);
  EXPECT_LT(list.find("bitmap\\icon.bmp"), list.find("main.dlg.xml"));  // sorted
  EXPECT_EQ(Tool("verify " + H("NFlash/APP/res.pack")), 0) << ToolOutput();
  ASSERT_EQ(Tool("extract " + H("NFlash/APP/res.pack") + " " + H("out")), 0) << ToolOutput();
  EXPECT_EQ(ReadBytes("out/bitmap/icon.bmp"), big);
  EXPECT_EQ(ReadBytes("out/main.dlg.xml"), Utf16File(u"<body/>"));
  // Exit code 1 marks a failed verify, as against 2 for the usage errors tested later.
  EXPECT_EQ(Tool("--password wrong verify " + H("NFlash/APP/res.pack")), 1);
  EXPECT_NE(ToolOutput().find("wrong password?"), std::string::npos);
  EXPECT_EQ(ToolOutput().find("52043817"), std::string::npos);  // never shown

  // A damaged item fails verify.
  std::string bytes = ReadBytes("NFlash/APP/res.pack");
  // Flips a byte three from the end, inside compressed item data, which verify finds when it
  // uncompresses.
  bytes[bytes.size() - 3] ^= 0x5A;
  WriteBytes("bad.pack", bytes);
  EXPECT_NE(Tool("verify " + H("bad.pack")), 0);
  EXPECT_NE(ToolOutput().find("uncompress failed for"), std::string::npos) << ToolOutput();
}

TEST_F(PackTest, ToolTakesThePasswordFromTheDeviceSettings) {
  WriteBytes("src/a.txt", "hello");
  WriteBytes("dev/device.ini", "# board\npack_password = secret-1\n");
  // With --device-root the tool reads pack_password from device.ini there.
  ASSERT_EQ(Tool("--device-root " + H("dev") + " create " + H("p.pack") + " " + H("src")), 0) << ToolOutput();
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"secret-1"), "hello");
  // A pack made with another password does not open with this one, and the read returns empty.
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"52043817"), "");
  EXPECT_EQ(Tool("--device-root " + H("dev") + " verify " + H("p.pack")), 0) << ToolOutput();
  // src holds no device.ini, so verify uses the tool's default password and fails.
  EXPECT_EQ(Tool("--device-root " + H("src") + " verify " + H("p.pack")), 1);  // default password
  // A missing source folder and an unknown option are usage errors, exit 2.
  EXPECT_EQ(Tool("create " + H("q.pack")), 2);  // usage
  EXPECT_EQ(Tool("--bogus list " + H("p.pack")), 2);
}

TEST_F(PackTest, LooseFilesWinOverPackItems) {
  WritePack("NFlash/APP/res.pack", {Item(u"a.txt", "packed"), Item(u"b.txt", "only packed")}, u"pw");
  WriteBytes("NFlash/APP/Res.pack/a.txt", "loose");  // a folder beside the file (case differs on the host)
  // The lookup folds case, so the host folder Res.pack serves its loose a.txt ahead of the packed
  // one.
  EXPECT_EQ(Read(u"\\NFlash\\APP\\Res.pack\\a.txt", u"pw"), "loose");
  // b.txt has no loose copy here and comes from the pack file res.pack.
  EXPECT_EQ(Read(u"\\NFlash\\APP\\res.pack\\b.txt", u"pw"), "only packed");
  // A loose file that appears after the item was read wins from then on.
  EXPECT_EQ(Read(u"\\NFlash\\APP\\Res.pack\\b.txt", u"pw"), "only packed");
  WriteBytes("NFlash/APP/Res.pack/b.txt", "loose b");
  // Loose files are checked on every read, not only on the first.
  EXPECT_EQ(Read(u"\\NFlash\\APP\\Res.pack\\b.txt", u"pw"), "loose b");
  // An unpacked resource folder works without any pack.
  WriteBytes("NFlash/APP/Wnd.pack/main.dlg.xml", "xml");
  // A null password is enough when no pack file is opened.
  EXPECT_EQ(Read(u"\\NFlash\\APP\\Wnd.pack\\main.dlg.xml", nullptr), "xml");
  EXPECT_TRUE(KeloIsFileExist(u"\\NFlash\\APP\\Wnd.pack\\main.dlg.xml", nullptr));
}

TEST_F(PackTest, OrdinaryFilesAndBadPaths) {
  WriteBytes("d/empty.bin", "");
  bool ok = false;
  EXPECT_EQ(Read(u"\\d\\empty.bin", nullptr, &ok), "");
  EXPECT_TRUE(ok);  // an empty file is a buffer of size 0
  EXPECT_EQ(Read(u"\\d", nullptr, &ok), "");
  EXPECT_FALSE(ok);
  // A directory is refused with its own message and does not count as a file for KeloIsFileExist.
  EXPECT_EQ(LastMessage(), "error: KeloReadFile failed, \\d is a directory");
  EXPECT_FALSE(KeloIsFileExist(u"\\d", nullptr));
  // Ordinary paths fold case as well.
  EXPECT_TRUE(KeloIsFileExist(u"\\D\\EMPTY.BIN", nullptr));

  // Path-shape errors name the full path as given; a path that parses but whose pack cannot be
  // loaded names only the pack part, lowercased. A trailing backslash with no item, nothing before
  // .pack and no marker at all are shape errors.
  struct Case {
    std::u16string path;
    std::string message;
  } cases[] = {
      {u"\\d\\x.pack\\", "error: \\d\\x.pack\\ is not a valid packed file path"},
      {u".pack\\a", "error: .pack\\a is not a valid packed file path"},
      {u"\\d\\no.txt", "error: \\d\\no.txt is not a valid packed file path"},
      {u"\\D\\None.pack\\a", "error: \\d\\none.pack is not a valid packed file"},
      {u"\\d.pack\\a", "error: \\d.pack is not a valid packed file"},  // the folder \d is no pack
  };
  for (const Case& c : cases) {
    // ClearLog makes LastMessage come from this case alone.
    ClearLog();
    EXPECT_EQ(Read(c.path, nullptr, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(LastMessage(), c.message);
    // The existence test refuses every one of these too.
    EXPECT_FALSE(KeloIsFileExist(c.path, nullptr));
  }
}

TEST_F(PackTest, PasswordChangesReloadTheDirectory) {
  WritePack("p.pack", {Item(u"a.txt", "A")}, u"right");
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"right"), "A");
  // The wrong password fails loading the pack's directory and logs a hint.
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"wrong"), "");
  EXPECT_EQ(LastMessage(), "error: load \\p.pack failed, wrong password?");
  // A null password fails the same way for the existence test.
  EXPECT_FALSE(KeloIsFileExist(u"\\p.pack\\a.txt", nullptr));
  // The right password loads the directory afresh.
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"right"), "A");
}

TEST_F(PackTest, ReplacedPackReloadsOnlyWithANewCheckValue) {
  WritePack("p.pack", {Item(u"a.txt", "first")}, u"pw");
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"pw"), "first");
  WritePack("p.pack", {Item(u"a.txt", "second"), Item(u"b.txt", "B")}, u"pw");
  // A rewrite with a new check value is seen on the next read.
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"pw"), "second");
  // Bytes 8 to 11 of the pack hold its check value, little-endian.
  std::string pre = ReadBytes("p.pack").substr(8, 4);
  // The top byte is widened to uint32_t before the 24-bit shift so a value of 0x80 or more does
  // not overflow int.
  uint32_t check = static_cast<uint8_t>(pre[0]) | static_cast<uint8_t>(pre[1]) << 8 |
                   static_cast<uint8_t>(pre[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(pre[3])) << 24;
  // Same check value: the directory in memory stays, so the new item is unknown.
  WritePack("p.pack", {Item(u"a.txt", "second"), Item(u"b.txt", "B"), Item(u"c.txt", "C")}, u"pw", check);
  bool ok = true;
  EXPECT_EQ(Read(u"\\p.pack\\c.txt", u"pw", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(LastMessage(), "error: Can not find the item c.txt in \\p.pack");
  // A pack that vanished fails the check and the lookup.
  std::filesystem::remove(Host("p.pack"));
  // With the file gone the directory already in memory is not used.
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"pw"), "");
  EXPECT_EQ(LastMessage(), "error: \\p.pack is not a valid packed file");
  // Put in place by a rename, as updates are copied in: the next read sees it.
  WritePack("p.pack", {Item(u"a.txt", "third")}, u"pw");
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"pw"), "third");
  WritePack("new.pack", {Item(u"a.txt", "fourth")}, u"pw");
  // After a rename the next read returns the renamed pack's item.
  std::filesystem::rename(Host("new.pack"), Host("p.pack"));
  EXPECT_EQ(Read(u"\\p.pack\\a.txt", u"pw"), "fourth");
  // Rewritten in place with as many bytes within one tick of the file
  // system's clock (made sure of by setting the time back): size, time and
  // inode are the same, the check value tells.
  const size_t size = ReadBytes("p.pack").size();
  const auto time = std::filesystem::last_write_time(Host("p.pack"));
  WritePack("p.pack", {Item(u"b.txt", "fifth!")}, u"pw");
  // Setting the old write time back makes size and time match the earlier file.
  std::filesystem::last_write_time(Host("p.pack"), time);
  ASSERT_EQ(ReadBytes("p.pack").size(), size);
  EXPECT_EQ(Read(u"\\p.pack\\b.txt", u"pw"), "fifth!");
}

TEST_F(PackTest, ExtractKeepsEveryItemInsideTheTargetFolder) {
  struct Name {
    std::u16string_view name;
    bool safe;
  } names[] = {
      {u"a.txt", true},          {u"bitmap\\a.bmp", true}, {u"bitmap/a.bmp", true},
      {u"", false},              {u"..", false},           {u"../x.txt", false},
      {u"..\\x.txt", false},     {u"a/../../x", false},     {u"a\\..\\b", false},
      {u"/var/x.txt", false},    {u"\\var\\x.txt", false}, {u"c:x.txt", false},
      {u"c:\\x.txt", false},     {u"a//b", false},          {u"a\\", false},
      {u".", false},             {u"a\\.\\b", false},       {u"...", true},
  };
  // Both separators are accepted; empty, ".", "..", leading separators, drive prefixes and doubled
  // or trailing separators are refused, while "..." is an ordinary name.
  for (const Name& n : names) EXPECT_EQ(TqIsSafeItemName(n.name), n.safe) << platform::Utf16ToUtf8(n.name);

  // Packs written by hand with such names: the tool refuses the item, writes
  // nothing where it points, and still extracts the others.
  const std::string outside = Host("escaped.txt").string();
  const std::u16string absolute = platform::Utf8ToUtf16(outside);
  struct Bad {
    std::u16string name;
    std::string written;  // where the item would land if it escaped
  } bads[] = {
      {u"../escaped.txt", outside},
      {absolute, outside},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(platform::Utf16ToUtf8(b.name));
    // Built with stand-in names of the same length, then given the real one.
    std::vector<uint8_t> image;
    // "-" sorts before "." and "/", so the records stay in order.
    ASSERT_TRUE(TqBuildPack({Item(u"-a.txt", "fine"), Item(std::u16string(b.name.size(), u'z'), "escape")},
                            u"x.pack", u"pw", image));
    // Bytes 4 to 7 of the preamble hold the header length, little-endian; the scrambled block runs
    // from byte 12 up to it.
    const uint32_t headerLen = image[4] | image[5] << 8 | image[6] << 16 | image[7] << 24;
    // The block is unscrambled with the password's key so names can be found as plain UTF-16LE,
    // then scrambled again before writing.
    TqUnscrambleBuffer(image.data() + 12, headerLen - 12, TqGetPackKey(u"pw"));
    std::u16string stand(b.name.size(), u'z');
    const std::string standBytes(reinterpret_cast<const char*>(stand.data()), stand.size() * 2);
    const std::string realBytes(reinterpret_cast<const char*>(b.name.data()), b.name.size() * 2);
    std::string bytes(image.begin(), image.end());
    const size_t at = bytes.find(standBytes);
    ASSERT_NE(at, std::string::npos);
    // replace puts in exactly as many bytes as it takes out, so the record size is unchanged.
    bytes.replace(at, realBytes.size(), realBytes);
    TqScrambleBuffer(reinterpret_cast<uint8_t*>(bytes.data()) + 12, headerLen - 12, TqGetPackKey(u"pw"));
    WriteBytes("x.pack", bytes);
    std::filesystem::remove_all(Host("out"));
    // Exit 1 marks the refused item; the escaped path must not exist and -a.txt must still be
    // written.
    EXPECT_EQ(Tool("--password pw extract " + H("x.pack") + " " + H("out")), 1);
    EXPECT_NE(ToolOutput().find("refusing item name"), std::string::npos) << ToolOutput();
    EXPECT_FALSE(std::filesystem::exists(b.written));
    EXPECT_EQ(ReadBytes("out/-a.txt"), "fine");
  }
}

TEST_F(PackTest, VerifyChecksEveryRecordAndNoNameTwice) {
  // The second record takes the first one's name and its stream is broken: a
  // check by name would find the first record twice and pass.
  std::vector<uint8_t> image;
  ASSERT_TRUE(TqBuildPack({Item(u"a.txt", "alpha"), Item(u"b.txt", "beta")}, u"v.pack", u"pw", image));
  const uint32_t headerLen = image[4] | image[5] << 8 | image[6] << 16 | image[7] << 24;
  TqUnscrambleBuffer(image.data() + 12, headerLen - 12, TqGetPackKey(u"pw"));
  std::string bytes(image.begin(), image.end());
  const std::string b(reinterpret_cast<const char*>(u"b.txt"), 10);
  // Only the first unit of "b.txt" becomes 'a', giving two records named a.txt.
  bytes.replace(bytes.find(b), 2, std::string(reinterpret_cast<const char*>(u"a"), 2));
  TqScrambleBuffer(reinterpret_cast<uint8_t*>(bytes.data()) + 12, headerLen - 12, TqGetPackKey(u"pw"));
  bytes[bytes.size() - 3] ^= 0x5A;
  WriteBytes("v.pack", bytes);
  EXPECT_EQ(Tool("--password pw verify " + H("v.pack")), 1);
  // verify must not report success, and must flag the repeated name.
  EXPECT_EQ(ToolOutput().find("items ok"), std::string::npos) << ToolOutput();
  EXPECT_NE(ToolOutput().find("out of order or repeated"), std::string::npos) << ToolOutput();
}

TEST_F(PackTest, EmptyPackFindsNothing) {
  std::filesystem::create_directories(Host("emptysrc"));
  // A source folder with no files still yields a pack that opens and verifies.
  ASSERT_EQ(Tool("--password x create " + H("e.pack") + " " + H("emptysrc")), 0) << ToolOutput();
  EXPECT_EQ(Read(u"\\e.pack\\a", u"x"), "");
  EXPECT_EQ(LastMessage(), "error: Can not find the item a in \\e.pack");
  EXPECT_EQ(Tool("--password x verify " + H("e.pack")), 0);
}

// Written straight from the format, not through the pack writer: keys,
// scrambling, record walk, unaligned names, binary search.
TEST_F(PackTest, HandMadePackFollowsTheFormat) {
  // A null and an empty password give the same key.
  EXPECT_EQ(TqGetPackKey(nullptr), 0x71D3E58Bu);
  EXPECT_EQ(TqGetPackKey(u""), 0x71D3E58Bu);
  EXPECT_EQ(TqGetPackKey(u"ab"), 0x71F3E5ECu);
  EXPECT_EQ(TqGetPackKey(u"1234"), 0xB3CAC474u);

  auto le32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  // Writes UTF-16LE code units followed by a two-byte terminator.
  auto utf16 = [](std::string& s, std::u16string_view t) {
    for (char16_t c : t) {
      s.push_back(static_cast<char>(c & 0xFF));
      s.push_back(static_cast<char>(c >> 8));
    }
    s.append(2, '\0');
  };
  const std::vector<std::pair<std::u16string, std::string>> items = {
      {u"a", "alpha"}, {u"b\\cc", "beta gamma"}, {u"zz", std::string(1000, 'z')}};
  // The block holds the check value, the item count, a zero word, the pack name's length in units
  // with its terminator, the name, then the records.
  std::string block;
  le32(block, 0xC0FFEE);
  le32(block, static_cast<uint32_t>(items.size()));
  le32(block, 0);
  le32(block, 4);  // "pk1" + terminator: the records start 2-aligned, not 4-aligned
  utf16(block, u"pk1");
  std::vector<std::string> packed;
  for (const auto& it : items) {
    // Each item's data is stored as PackCompress produces it; the record keeps both sizes.
    auto z = platform::PackCompress({reinterpret_cast<const uint8_t*>(it.second.data()), it.second.size()});
    packed.emplace_back(z.begin(), z.end());
  }
  std::vector<size_t> offsetAt;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string rec;
    // Record length is 28 fixed bytes plus the terminated name: "a" gives 32 and "b\cc" 38, so the
    // third record starts at block offset 24 + 32 + 38 = 94, not a multiple of 4.
    le32(rec, static_cast<uint32_t>(28 + 2 * (items[i].first.size() + 1)));
    le32(rec, 0);
    le32(rec, static_cast<uint32_t>(items[i].second.size()));
    le32(rec, static_cast<uint32_t>(packed[i].size()));
    // Position of this record's data-offset field, 16 bytes into the record, filled in once the
    // header length is known.
    offsetAt.push_back(block.size() + 16);
    le32(rec, 0);  // data offset, set below
    le32(rec, 0);
    le32(rec, 0);
    utf16(rec, items[i].first);
    block += rec;
  }
  while (block.size() % 4) block.push_back('\0');
  uint32_t headerLen = static_cast<uint32_t>(12 + block.size());
  uint32_t at = headerLen + 7;  // data need not follow the header directly
  for (size_t i = 0; i < items.size(); ++i) {
    // Offsets count from the start of the file: the first stream starts at 147 and each next one
    // right after the previous.
    for (int k = 0; k < 4; ++k) block[offsetAt[i] + k] = static_cast<char>(at >> (8 * k));
    at += static_cast<uint32_t>(packed[i].size());
  }
  // Scramble: each word XOR key XOR 0x3A91C46E.
  uint32_t key = 0xB3CAC474u ^ 0x3A91C46Eu;
  // Byte i takes byte i % 4 of the combined key, lowest first, so every word is XORed as a
  // little-endian value.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(block[i] ^ (key >> (8 * (i % 4))));
  std::string file;
  // The 12-byte preamble: a zero word, the header length and a copy of the check value that starts
  // the block.
  le32(file, 0);
  le32(file, headerLen);
  le32(file, 0xC0FFEE);
  file += block;
  // Seven filler bytes fill the gap before the first stream.
  file.append(7, '\x55');
  for (const auto& p : packed) file += p;
  WriteBytes("hand.pack", file);

  for (const auto& it : items) {
    std::u16string path = u"\\hand.pack\\" + it.first;
    EXPECT_EQ(Read(path, u"1234"), it.second) << platform::Utf16ToUtf8(path);
  }
  // "b" is only a prefix of "b\cc" and "zzz" sorts past the last name; both lookups must miss.
  EXPECT_FALSE(KeloIsFileExist(u"\\hand.pack\\b", u"1234"));
  EXPECT_FALSE(KeloIsFileExist(u"\\hand.pack\\zzz", u"1234"));
}

// Damaged packs are refused with a message, and nothing is read outside a buffer
// (the sanitizer build runs this too).
TEST_F(PackTest, DamagedPacksAreRejected) {
  std::vector<uint8_t> good;
  ASSERT_TRUE(TqBuildPack({Item(u"a.txt", std::string(3000, 'a')), Item(u"b.txt", "bee")}, u"dmg.pack", u"pw",
                          good));
  const uint32_t key = TqGetPackKey(u"pw");
  auto rd = [](const std::vector<uint8_t>& v, size_t at) {
    return uint32_t{v[at]} | uint32_t{v[at + 1]} << 8 | uint32_t{v[at + 2]} << 16 | uint32_t{v[at + 3]} << 24;
  };
  auto wr = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
  };
  const uint32_t headerLen = rd(good, 4);
  // Edits a word of the header block (offset within the block) in plain form.
  auto patchBlock = [&](std::vector<uint8_t>& v, size_t off, uint32_t value) {
    TqUnscrambleBuffer(v.data() + 12, headerLen - 12, key);
    wr(v, 12 + off, value);
    TqScrambleBuffer(v.data() + 12, headerLen - 12, key);
  };
  // The pack name's length in units, read from block offset 12 (file offset 24) of an unscrambled
  // copy.
  const size_t nameLen = rd([&] {
    auto v = good;
    TqUnscrambleBuffer(v.data() + 12, headerLen - 12, key);
    return v;
  }(), 24);
  // The block's 16 fixed bytes plus the name put the first record here; its fields follow at +0
  // length, +8 size, +12 stored size, +16 data offset and +28 name.
  const size_t rec0 = 16 + 2 * nameLen;  // first record, offset in the block

  const std::string damaged = "the header is damaged";
  // Header and record bounds report the damaged header; bad pack names and a differing check copy
  // read as password failures; bad sizes and offsets name the item. Sizes 3001 and 2999 sit next
  // to the real 3000, so only uncompressing can catch them. a.txt is 5 units plus terminator, so
  // its record is 28 + 12 = 40 bytes and the second name sits at rec0 + 40 + 28.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string message;  // expected to appear in the last line
  } cases[] = {
      {"header length 8", [&](auto& v) { wr(v, 4, 8); }, damaged},
      {"header length 12", [&](auto& v) { wr(v, 4, 12); }, damaged},
      {"header length not a multiple of 4", [&](auto& v) { wr(v, 4, headerLen + 2); }, damaged},
      {"header past the file end", [&](auto& v) { wr(v, 4, static_cast<uint32_t>(v.size() + 4)); }, damaged},
      {"huge item count", [&](auto& v) { patchBlock(v, 4, 0x10000000); }, damaged},
      {"count beyond the records", [&](auto& v) { patchBlock(v, 4, 3); }, damaged},
      {"record past the block", [&](auto& v) { patchBlock(v, rec0, 0x7FFFFFF0); }, damaged},
      {"zero record length", [&](auto& v) { patchBlock(v, rec0, 0); }, damaged},
      {"name length 260", [&](auto& v) { patchBlock(v, 12, 260); }, "failed2, wrong password?"},
      {"name length 0", [&](auto& v) { patchBlock(v, 12, 0); }, "failed2, wrong password?"},
      {"name not terminated", [&](auto& v) { patchBlock(v, 12, static_cast<uint32_t>(nameLen - 1)); },
       "failed2, wrong password?"},
      {"check copy differs", [&](auto& v) { patchBlock(v, 0, 1); }, "failed, wrong password?"},
      {"data offset past the end", [&](auto& v) { patchBlock(v, rec0 + 16, static_cast<uint32_t>(v.size())); },
       "the item a.txt in"},
      {"stored size past the end", [&](auto& v) { patchBlock(v, rec0 + 12, 0xFFFFFF00); }, "the item a.txt in"},
      {"size larger than recorded data", [&](auto& v) { patchBlock(v, rec0 + 8, 3001); }, "uncompress failed for a.txt"},
      {"size smaller than the data", [&](auto& v) { patchBlock(v, rec0 + 8, 2999); }, "uncompress failed for a.txt"},
      {"absurd size", [&](auto& v) { patchBlock(v, rec0 + 8, 0xFFFFFFFF); }, "the item a.txt in"},
      {"corrupt stream", [&](auto& v) { v[rd(good, 0) + headerLen + 2] ^= 0xFF; }, "uncompress failed for a.txt"},
      // Lookups search by halves: names must be sorted and unique.
      {"names out of order", [&](auto& v) { patchBlock(v, rec0 + 28, u'c' | u'.' << 16); }, "out of order or repeated"},
      {"a name repeated", [&](auto& v) { patchBlock(v, rec0 + 40 + 28, u'a' | u'.' << 16); },
       "out of order or repeated"},
      {"truncated to the preamble", [&](auto& v) { v.resize(12); }, damaged},
      {"shorter than a preamble", [&](auto& v) { v.resize(7); }, "ReadFile failed"},
  };
  // Each case writes its own file dmgN.pack, so no directory loaded for an earlier case answers
  // the read.
  int n = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> v = good;
    c.edit(v);
    std::string rel = "dmg" + std::to_string(n++) + ".pack";
    WriteBytes(rel, std::string(v.begin(), v.end()));
    ClearLog();
    bool ok = true;
    std::u16string path = u"\\" + platform::Utf8ToUtf16(rel) + u"\\a.txt";
    // Each damaged pack must give no data and log a line holding the expected text.
    EXPECT_EQ(Read(path, u"pw", &ok), "") << c.name;
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(LastMessage().find(c.message), std::string::npos) << c.name << ": " << LastMessage();
  }
}

}  // namespace
