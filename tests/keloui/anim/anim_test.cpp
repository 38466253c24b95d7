// Window animations: the motion curve, set-up from XML, parameter checks and
// frames compared with references worked out by hand on small bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "KeloBitmap.h"
#include "KeloInit.h"
#include "KeloWndAnimate.h"
#include "KeloXmlDoc.h"
#include "tests/keloui/res/test_support.h"

namespace {

using kelo_test::LogTap;

// ---- Small 565 bitmaps with raw pixel access ------------------------------------------

std::unique_ptr<CKelo565Bitmap> Make(int32_t w, int32_t h, uint16_t (*f)(int32_t, int32_t)) {
  // Creates a w by h 565 bitmap and fills each pixel from the rule f, so every test starts from
  // pixels whose values say where they came from; a failed CreateDIB is reported through
  // EXPECT_TRUE, and the function still goes on to Lock.
  auto b = std::make_unique<CKelo565Bitmap>();
  EXPECT_TRUE(b->CreateDIB(w, h));
  auto* bits = static_cast<uint8_t*>(b->Lock());
  for (int32_t y = 0; y < h; ++y) {
    // Rows are stored bottom-up, so image row y sits at stored row h - 1 - y; in an 8 x 4 bitmap,
    // image row 0 is the fourth stored row, at offset 3 * GetRowLength().
    auto* row = reinterpret_cast<uint16_t*>(bits + static_cast<size_t>(h - 1 - y) * b->GetRowLength());
    for (int32_t x = 0; x < w; ++x) row[x] = f(x, y);
  }
  return b;
}

// Reads one pixel through GetBitMapInfo with the same bottom-up order as Make; bmWidthBytes is the
// padded row length, so odd widths such as 7 read correctly.
uint16_t Px(const CKeloGenericBitmap& b, int32_t x, int32_t y) {
  const platform::BITMAP& bm = b.GetBitMapInfo();
  const auto* row = reinterpret_cast<const uint16_t*>(
      static_cast<const uint8_t*>(bm.bmBits) + static_cast<size_t>(bm.bmHeight - 1 - y) * bm.bmWidthBytes);
  return row[x];
}

// Old picture: 0x1yx; new picture: 0x2yx; the mixed bitmap starts as 0xFFFF.
uint16_t FromPx(int32_t x, int32_t y) { return static_cast<uint16_t>(0x1000 | (y << 4) | x); }
// Same coding with tag 0x2, so ToPx(3, 2) is 0x2023 and a pixel copied from the new picture can be
// told from one of the old picture.
uint16_t ToPx(int32_t x, int32_t y) { return static_cast<uint16_t>(0x2000 | (y << 4) | x); }
// 0xFFFF has neither tag, so Describe treats it as a pixel that no animation step has written.
uint16_t Blank(int32_t, int32_t) { return 0xFFFF; }

// Picture of the mixed bitmap as tokens: "Fxy" (old picture's pixel x, y),
// "Txy" (new picture's) or "----" (untouched), rows separated by "|".
std::string Describe(const CKeloGenericBitmap& b) {
  // Builds the picture row by row from image row 0, so the first group of tokens is the top of the
  // bitmap.
  std::ostringstream s;
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    if (y) s << "|";
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      const uint16_t p = Px(b, x, y);
      if (x) s << " ";
      // The untouched value is tested before the tag is read, because 0xFFFF would otherwise print
      // as '?' with nibbles 15 and 15.
      if (p == 0xFFFF)
        s << "---";
      else
        s << ((p >> 12) == 1 ? 'F' : (p >> 12) == 2 ? 'T' : '?') << ((p & 0xF)) << ((p >> 4) & 0xF);
    }
  }
  return s.str();
}

// The three same-sized bitmaps that every Play or ReStart call takes: the target being drawn, the
// old picture and the new picture.
struct Trio {
  std::unique_ptr<CKelo565Bitmap> mixed, from, to;
};
// The default 8 x 4 makes half a move exactly 4 columns or 2 rows, and every coordinate fits the
// one-nibble coding of FromPx and ToPx.
Trio MakeTrio(int32_t w = 8, int32_t h = 4) {
  return {Make(w, h, Blank), Make(w, h, FromPx), Make(w, h, ToPx)};
}

// Builds an animation the way a screen file would: it parses the XML, creates the class named in
// its type attribute and lets that object's Init read the other attributes. It returns nullptr
// when the class is unknown, is not an animation, or rejects its attributes.
std::unique_ptr<CKeloWndAnimate> FromXml(const std::u16string& xml) {
  CKeloXmlDoc doc;
  EXPECT_TRUE(doc.LoadXmlStr(xml));
  const char16_t* type = doc.GetRootElem()->GetAttrValue(u"type");
  // KeloCreateObject hands over a new object that the caller must delete, which is why the
  // rejected case below deletes it.
  CKeloObject* obj = KeloCreateObject(type);
  // A null result and an object of another class take the same path; deleting nullptr does
  // nothing.
  if (obj == nullptr || !obj->IsKindOf(u"CKeloWndAnimate")) {
    delete obj;
    return nullptr;
  }
  // The static_cast is valid only because IsKindOf has just confirmed the class.
  std::unique_ptr<CKeloWndAnimate> ani(static_cast<CKeloWndAnimate*>(obj));
  // When Init fails, returning here lets the unique_ptr destroy the half set-up object.
  if (!ani->Init(doc.GetRootElem())) return nullptr;
  return ani;
}

// ---- The motion curve -----------------------------------------------------------------------

TEST(AnimCurve, AcceleratesThenDecelerates) {
  // Cumulative displacement after each of 12 frames of a 480-pixel move. The steps between entries
  // (6, 20, 34, 46, 60, 74, 73, 60, 47, 33, 20, 7) grow through the first half and shrink through
  // the second, and the last frame lands exactly on the full distance.
  const int32_t expected[12] = {6, 26, 60, 106, 166, 240, 313, 373, 420, 453, 473, 480};
  for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(CalcAnidisplacement(k, 12, 480), expected[k]) << k;
}

TEST(AnimCurve, ShortAndDegenerateMoves) {
  // k is the frame index, n the frame count, s the distance and d the expected displacement; n - 1
  // as k gives the full distance in each case shown here.
  struct Case {
    int32_t k, n, s, d;
  } cases[] = {
      {0, 1, 480, 480},                                                       // one frame is the last one
      {0, 2, 480, 240},     {1, 2, 480, 480},                                 // h = 1, a = S
      {0, 2, 5, 2},                                                           // 2.5 truncated
      {0, 3, 10, 5},        {1, 3, 10, 5},    {2, 3, 10, 10}, {0, 12, 5, 0},  // below one pixel gives 0
      {10, 12, 5, 4},                                                         // 5 - 5/36/2 = 4.93 truncated
      {0, 12, 0, 0},        {0, 0, 10, 0},                                    // nothing to move
      {0, 24, 100000, 347},
      // Products beyond 64 bits, still exact (no 128-bit type on 32-bit boards).
      {1073741822, 2147483647, 2147483647, 1073741823}, {1000000000, 2147483647, 2147483647, 931322577},
      {1500000000, 2147483647, 2147483647, 1757040559}, {2147483645, 2147483647, 2147483647, 2147483646},
  };
  // The stream output names the failing case, because a wrong value among these large arguments is
  // otherwise hard to find.
  for (const Case& c : cases)
    EXPECT_EQ(CalcAnidisplacement(c.k, c.n, c.s), c.d) << c.k << "/" << c.n << " of " << c.s;
}

// ---- Registration and set-up ------------------------------------------------------------------

TEST(AnimSetup, ClassesAreCreatableByNameExceptTheBase) {
  // Each concrete animation must be creatable by its class name, because FromXml and the screen
  // files reach them only through KeloCreateObject.
  for (const char16_t* name : {u"CKeloSliderAni", u"CKeloBarnAni", u"CKeloComeAni", u"CKeloGoAni",
                               u"CKeloBlendAni", u"CKeloRandomAni", u"CKeloCubeAni"}) {
    std::unique_ptr<CKeloObject> obj(KeloCreateObject(name));
    ASSERT_NE(obj, nullptr) << platform::Utf16ToUtf8(name);
    EXPECT_TRUE(obj->IsKindOf(u"CKeloWndAnimate"));
    EXPECT_EQ(std::u16string_view(obj->GetClassName()), name);
  }
  // LogTap collects the log lines written while it is alive, so the check below sees only what the
  // failed creation logged.
  LogTap log;
  // Naming the base class gives no object and logs the line below.
  EXPECT_EQ(KeloCreateObject(u"CKeloWndAnimate"), nullptr);
  EXPECT_TRUE(log.Has("you must use KELO_DYNCREATE_BEGIN/KELO_DYNCREATE_END")) << log.All();
}

// Without attributes a slider gets 12 frames of length 33, an animation rect large enough to count
// as the whole bitmap, and the left direction.
TEST(AnimSetup, DefaultsWithoutAttributes) {
  auto ani = FromXml(u"<in type=\"CKeloSliderAni\"/>");
  ASSERT_NE(ani, nullptr);
  EXPECT_EQ(ani->GetFrameCount(), 12);
  EXPECT_EQ(ani->GetFrameLength(), 33u);
  EXPECT_TRUE(KeloIsRectLarge(ani->GetAnimateRect()));
  // GetDirection belongs to CKeloMoveAni, so the test casts to reach it.
  EXPECT_EQ(static_cast<CKeloMoveAni*>(ani.get())->GetDirection(), uint32_t{KELO_ANI_LEFT});

  // The upper-case FRAME-COUNT is still read, so attribute names match without regard to case.
  auto blend =
      FromXml(u"<in type=\"CKeloBlendAni\" FRAME-COUNT=\"4\" frame-length=\"50\" rect=\"1,2,3,4\"/>");
  ASSERT_NE(blend, nullptr);
  EXPECT_EQ(blend->GetFrameCount(), 4);
  EXPECT_EQ(blend->GetFrameLength(), 50u);
  // rect gives left, top, width and height: "1,2,3,4" becomes left 1, top 2, right 1 + 3 = 4 and
  // bottom 2 + 4 = 6.
  EXPECT_EQ(blend->GetAnimateRect(), (KeloRect{1, 2, 4, 6}));
}

// Each class accepts its own set of direction texts, without regard to case: MID-LR is valid for
// the barn and go animations but not for the slider or come animations, and lr-mid is accepted
// only by the come animation here.
TEST(AnimSetup, DirectionTextsPerClass) {
  struct Case {
    const char16_t* type;
    const char16_t* direction;
    // Nonzero codes are the values GetDirection must report; the test only compares them.
    uint32_t code;  // 0: rejected
  } cases[] = {
      {u"CKeloSliderAni", u"MID-LR", 0},   {u"CKeloBarnAni", u"MID-LR", 6}, {u"CKeloGoAni", u"MID-LR", 6},
      {u"CKeloComeAni", u"MID-LR", 0},     {u"CKeloComeAni", u"Lr-Mid", 5}, {u"CKeloGoAni", u"lr-mid", 0},
      {u"CKeloSliderAni", u"Up", 1},       {u"CKeloBarnAni", u"mid-ud", 8}, {u"CKeloComeAni", u"ud-mid", 7},
      {u"CKeloGoAni", u"ud-mid", 0},       {u"CKeloCubeAni", u"right", 4},  {u"CKeloCubeAni", u"lr-mid", 0},
      {u"CKeloSliderAni", u"sideways", 0},
  };
  for (const Case& c : cases) {
    LogTap log;
    std::u16string xml =
        u"<a type=\"" + std::u16string(c.type) + u"\" direction=\"" + c.direction + u"\" path=\"p\"/>";
    auto ani = FromXml(xml);
    const std::string what = platform::Utf16ToUtf8(std::u16string(c.type) + u" " + c.direction);
    if (c.code == 0) {
      EXPECT_EQ(ani, nullptr) << what;
      // The expected log line names the class's own Init and quotes the direction text as written.
      const std::string msg = platform::Utf16ToUtf8(std::u16string(c.type) + u"::Init, the direction " +
                                                    c.direction + u" is not valid");
      EXPECT_TRUE(log.Has(msg)) << what << "\n" << log.All();
    } else {
      ASSERT_NE(ani, nullptr) << what;
      EXPECT_EQ(static_cast<CKeloMoveAni*>(ani.get())->GetDirection(), c.code) << what;
    }
  }
}

// Each bad attribute must make Init fail and log a line that names the attribute and its text; a
// negative frame-count surfaces only through the barn's note that the base Init returned FALSE.
TEST(AnimSetup, InvalidAttributesAreRejectedWithTheirMessage) {
  struct Case {
    const char16_t* xml;
    const char* log;
  } cases[] = {
      {u"<a type=\"CKeloBarnAni\" frame-count=\"0\"/>",
       "CKeloWndAnimate::Init, the frame-count 0 is not valid"},
      {u"<a type=\"CKeloBarnAni\" frame-count=\"-3\"/>",
       "In CKeloBarnAni::Init, CKeloWndAnimate::Init return FALSE"},
      {u"<a type=\"CKeloBlendAni\" frame-count=\"many\"/>", "the frame-count many is not valid"},
      {u"<a type=\"CKeloSliderAni\" rect=\"1,2,3\"/>", "CKeloWndAnimate::Init, Convert 1,2,3 to RECT failed"},
      {u"<a type=\"CKeloGoAni\" frame-length=\"0\"/>", "CKeloGoAni::Init, the frame-length 0 is not valid"},
      {u"<a type=\"CKeloBlendAni\" frame-length=\"x\"/>",
       "CKeloBlendAni::Init, the frame-length x is not valid"},
      {u"<a type=\"CKeloRandomAni\"/>", "CKeloRandomAni::Init, the \"path\" is not valid"},
      {u"<a type=\"CKeloRandomAni\" path=\"\"/>", "CKeloRandomAni::Init, the \"path\" is not valid"},
      {u"<a type=\"CKeloCubeAni\" direction=\"up\"/>", "CKeloCubeAni::Init, the \"path\" is not valid"},
      {u"<a type=\"CKeloCubeAni\" path=\"c\" color=\"0xZZ0000\"/>",
       "CKeloCubeAni::Init, the color 0xZZ0000 is not valid"},
  };
  for (const Case& c : cases) {
    LogTap log;
    // FromXml returning nullptr means Init returned false; the log check then shows which check
    // refused the attribute.
    EXPECT_EQ(FromXml(c.xml), nullptr) << c.log;
    EXPECT_TRUE(log.Has(c.log)) << c.log << "\n" << log.All();
  }
}

// ---- Parameter checks ------------------------------------------------------------------------------

TEST(AnimCheck, ParameterFailures) {
  // wide differs from the trio only in width, and empty was never created, so each case below
  // breaks exactly one condition.
  Trio t = MakeTrio();
  auto wide = Make(9, 4, Blank);
  CKelo565Bitmap empty;
  CKeloSliderAni ani;
  struct Case {
    const CKeloGenericBitmap *mixed, *from, *to;
    KeloRect rect;
    // Only a part of each message is given, because LogTap::Has finds it as a substring.
    const char* log;
  } cases[] = {
      {nullptr, t.from.get(), t.to.get(), kKeloLargeRect, "CheckParameter"},
      {t.mixed.get(), &empty, t.to.get(), kKeloLargeRect, "CheckParameter"},
      {wide.get(), t.from.get(), t.to.get(), kKeloLargeRect,
       "the size of pMixedBitmap is not equal pFromBitmap"},
      {t.mixed.get(), t.from.get(), wide.get(), kKeloLargeRect,
       "the size of pFromBitmap is not equal pToBitmap"},
      {t.mixed.get(), t.from.get(), t.to.get(), KeloRect{8, 0, 20, 4},
       "there is no IntersectRect in m_rcAnimate and rcWndBitmap"},
      {t.mixed.get(), t.from.get(), t.to.get(), KeloRect{-10, -10, 0, 0},
       "there is no IntersectRect in m_rcAnimate and rcWndBitmap"},
  };
  // The same animation object is reused; SetAnimateRect before each ReStart resets the only
  // setting that differs between cases.
  for (const Case& c : cases) {
    LogTap log;
    // {8, 0, 20, 4} starts at column 8 of an 8-wide bitmap, whose last column is 7, so touching
    // the edge still counts as no overlap.
    ani.SetAnimateRect(c.rect);
    EXPECT_FALSE(ani.ReStart(c.mixed, c.from, c.to)) << c.log;
    EXPECT_TRUE(log.Has(c.log)) << c.log << "\n" << log.All();
    // Whatever check fails, ReStart adds its own line, so callers can always see which stage
    // refused.
    EXPECT_TRUE(log.Has("In CKeloWndAnimate::ReStart, CheckParameter failed"));
  }
  // Left 7 and top 3 share only pixel (7, 3) with the 8 x 4 bitmaps.
  ani.SetAnimateRect(KeloRect{7, 3, 20, 20});  // one pixel in common is enough
  EXPECT_TRUE(ani.ReStart(t.mixed.get(), t.from.get(), t.to.get()));

  LogTap log;
  uint32_t len = 0;
  // Play repeats the parameter check on its own, so a rect that ReStart would refuse also stops
  // Play.
  ani.SetAnimateRect(KeloRect{8, 0, 20, 4});
  EXPECT_FALSE(ani.Play(t.mixed.get(), t.from.get(), t.to.get(), 0, &len));
  EXPECT_TRUE(log.Has("CKeloSliderAni::Play failed, CheckParameter return FALSE"));
  // The mixed bitmap still holds only Blank pixels, so no old-picture token appears.
  EXPECT_EQ(Describe(*t.mixed).find('F'), std::string::npos);  // nothing drawn
}

TEST(AnimCheck, UnknownDirectionCodeFailsPlay) {
  struct Case {
    std::unique_ptr<CKeloMoveAni> ani;
    uint32_t code;
    const char* log;
  };
  // The cases are assigned one by one; each one owns its animation through a unique_ptr.
  Case cases[3];
  cases[0] = {std::make_unique<CKeloSliderAni>(), 6,
              "CKeloSliderAni::Play failed , direction 6 is not valid"};
  cases[1] = {std::make_unique<CKeloComeAni>(), 6, "CKeloComeAni::Play failed , direction 6 is not valid"};
  cases[2] = {std::make_unique<CKeloGoAni>(), 9, "CKeloGoAni::Play failed , direction 9 is not valid"};
  for (Case& c : cases) {
    Trio t = MakeTrio();
    LogTap log;
    // SetDirection skips Init's text check, which is the only way to hand Play a code that its
    // class does not support.
    c.ani->SetDirection(c.code);
    uint32_t len = 0;
    EXPECT_FALSE(c.ani->Play(t.mixed.get(), t.from.get(), t.to.get(), 0, &len));
    EXPECT_TRUE(log.Has(c.log)) << log.All();
  }
}

// ---- Frames against hand-made references --------------------------------------------------------

struct FrameCase {
  // The name also becomes the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  const char16_t* xml;  // element of the animation
  int32_t frame;
  const char* picture;  // expected mixed bitmap after that frame (see Describe)
};

// Parameterised fixture; each FrameCase gives a setup, a frame and the picture expected after it.
class AnimFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(AnimFrame, MatchesReference) {
  const FrameCase& c = GetParam();
  auto ani = FromXml(c.xml);
  ASSERT_NE(ani, nullptr);
  Trio t = MakeTrio();
  // ReStart is called first, as a caller would do before playing; its parameter checks pass for
  // the 8 x 4 trio.
  ASSERT_TRUE(ani->ReStart(t.mixed.get(), t.from.get(), t.to.get()));
  uint32_t len = 0;
  // A single Play call draws the frame given by c.frame straight away; no earlier frames are
  // played.
  ASSERT_TRUE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), c.frame, &len));
  // Play reports the frame length through len, and every case sets frame-length to 40.
  EXPECT_EQ(len, 40u);
  EXPECT_EQ(Describe(*t.mixed), c.picture);
  // The pictures handed in stay untouched.
  EXPECT_EQ(Px(*t.from, 3, 2), FromPx(3, 2));
  EXPECT_EQ(Px(*t.to, 3, 2), ToPx(3, 2));
}

// Two frames: frame 0 moves half of the distance (4 columns or 2 rows; 2 and 1
// for the halves of two-sided moves).
INSTANTIATE_TEST_SUITE_P(
    Hand, AnimFrame,
    ::testing::Values(
        FrameCase{"SliderLeft",
                  u"<a type='CKeloSliderAni' frame-count='2' frame-length='40' direction='left'/>", 0,
                  "F40 F50 F60 F70 T00 T10 T20 T30|F41 F51 F61 F71 T01 T11 T21 T31|"
                  "F42 F52 F62 F72 T02 T12 T22 T32|F43 F53 F63 F73 T03 T13 T23 T33"},
        FrameCase{"SliderUp", u"<a type='CKeloSliderAni' frame-count='2' frame-length='40' direction='up'/>",
                  0,
                  "F02 F12 F22 F32 F42 F52 F62 F72|F03 F13 F23 F33 F43 F53 F63 F73|"
                  "T00 T10 T20 T30 T40 T50 T60 T70|T01 T11 T21 T31 T41 T51 T61 T71"},
        FrameCase{
            "SliderRightInRect",
            u"<a type='CKeloSliderAni' frame-count='2' frame-length='40' direction='right' rect='2 1 4 2'/>",
            0,
            "--- --- --- --- --- --- --- ---|--- --- T41 T51 F21 F31 --- ---|"
            "--- --- T42 T52 F22 F32 --- ---|--- --- --- --- --- --- --- ---"},
        FrameCase{"BarnLrMid",
                  u"<a type='CKeloBarnAni' frame-count='2' frame-length='40' direction='lr-mid'/>", 0,
                  "T00 T10 F20 F30 F40 F50 T60 T70|T01 T11 F21 F31 F41 F51 T61 T71|"
                  "T02 T12 F22 F32 F42 F52 T62 T72|T03 T13 F23 F33 F43 F53 T63 T73"},
        FrameCase{"BarnMidUd",
                  u"<a type='CKeloBarnAni' frame-count='2' frame-length='40' direction='mid-ud'/>", 0,
                  "F00 F10 F20 F30 F40 F50 F60 F70|T01 T11 T21 T31 T41 T51 T61 T71|"
                  "T02 T12 T22 T32 T42 T52 T62 T72|F03 F13 F23 F33 F43 F53 F63 F73"},
        FrameCase{"BarnLeft", u"<a type='CKeloBarnAni' frame-count='2' frame-length='40' direction='left'/>",
                  0,
                  "F00 F10 F20 F30 T40 T50 T60 T70|F01 F11 F21 F31 T41 T51 T61 T71|"
                  "F02 F12 F22 F32 T42 T52 T62 T72|F03 F13 F23 F33 T43 T53 T63 T73"},
        FrameCase{"ComeLeft", u"<a type='CKeloComeAni' frame-count='2' frame-length='40' direction='left'/>",
                  0,
                  "F00 F10 F20 F30 T00 T10 T20 T30|F01 F11 F21 F31 T01 T11 T21 T31|"
                  "F02 F12 F22 F32 T02 T12 T22 T32|F03 F13 F23 F33 T03 T13 T23 T33"},
        FrameCase{"ComeUdMid",
                  u"<a type='CKeloComeAni' frame-count='2' frame-length='40' direction='ud-mid'/>", 0,
                  "T01 T11 T21 T31 T41 T51 T61 T71|F01 F11 F21 F31 F41 F51 F61 F71|"
                  "F02 F12 F22 F32 F42 F52 F62 F72|T02 T12 T22 T32 T42 T52 T62 T72"},
        FrameCase{"GoMidLr", u"<a type='CKeloGoAni' frame-count='2' frame-length='40' direction='mid-lr'/>",
                  0,
                  "F20 F30 T20 T30 T40 T50 F40 F50|F21 F31 T21 T31 T41 T51 F41 F51|"
                  "F22 F32 T22 T32 T42 T52 F42 F52|F23 F33 T23 T33 T43 T53 F43 F53"},
        FrameCase{"GoDown", u"<a type='CKeloGoAni' frame-count='2' frame-length='40' direction='down'/>", 0,
                  "T00 T10 T20 T30 T40 T50 T60 T70|T01 T11 T21 T31 T41 T51 T61 T71|"
                  "F00 F10 F20 F30 F40 F50 F60 F70|F01 F11 F21 F31 F41 F51 F61 F71"},
        FrameCase{"LastFrameShowsNewPicture",
                  u"<a type='CKeloGoAni' frame-count='2' frame-length='40' direction='mid-ud'/>", 1,
                  "T00 T10 T20 T30 T40 T50 T60 T70|T01 T11 T21 T31 T41 T51 T61 T71|"
                  "T02 T12 T22 T32 T42 T52 T62 T72|T03 T13 T23 T33 T43 T53 T63 T73"},
        FrameCase{"SingleFrameIsTheLast",
                  u"<a type='CKeloSliderAni' frame-count='1' frame-length='40' rect='0 0 2 1'/>", 0,
                  "T00 T10 --- --- --- --- --- ---|--- --- --- --- --- --- --- ---|"
                  "--- --- --- --- --- --- --- ---|--- --- --- --- --- --- --- ---"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixture for animations that read one file per frame; KeloInit sets the screen directory under
// which the paths given in the XML are looked up.
class AnimFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per-frame files are found under the screen-file directory.
    ASSERT_TRUE(KeloInit(reinterpret_cast<KeloInstance>(1), u"Wnd", u"res", u"lang.ini", false));
    // Eleven masks, _00 to _10, cover a 12-frame animation, because the last frame needs no file;
    // 32 zero bytes are one 8 x 4 16-bit mask.
    for (int k = 0; k < 11; ++k) WriteMask("anim/zero", k, std::string(32, '\0'));
  }
  // Names files as base plus "_NN": base "anim/zero" with k = 3 becomes
  // NFlash/APP/Wnd/anim/zero_03.
  void WriteMask(const std::string& base, int k, const std::string& bytes) {
    char name[16];
    std::snprintf(name, sizeof name, "_%02d", k);
    m_root.Write("NFlash/APP/Wnd/" + base + name, bytes);
  }
  // Mask bytes of an 8 x 4 (16-bit) bitmap, bottom-up rows of 8.
  static std::string Mask(std::initializer_list<std::pair<int, int>> set, char value = 1) {
    std::string m(32, '\0');
    // Position (x, y) maps to byte (3 - y) * 8 + x in the bottom-up rows: (1, 0) is byte 25 and
    // (6, 3) is byte 6.
    for (auto [x, y] : set) m[static_cast<size_t>((3 - y) * 8 + x)] = value;
    return m;
  }
  // Write places each file under this root, where the animations look for their masks.
  testing_support::TempRoot m_root;
};

// Cube, 12 frames: frame 5 turns half way (4 columns or 2 rows each); at this
// size the foreshortening rounds to nothing, so each face is its picture
// squeezed to half: every second column or row.
class AnimFrameWithFiles : public AnimFiles, public ::testing::WithParamInterface<FrameCase> {};
// Unlike AnimFrame, no ReStart comes first: a cube frame is drawn by Play alone.
TEST_P(AnimFrameWithFiles, MatchesReference) {
  const FrameCase& c = GetParam();
  auto ani = FromXml(c.xml);
  ASSERT_NE(ani, nullptr);
  Trio t = MakeTrio();
  uint32_t len = 0;
  ASSERT_TRUE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), c.frame, &len));
  EXPECT_EQ(Describe(*t.mixed), c.picture);
}
INSTANTIATE_TEST_SUITE_P(
    Hand, AnimFrameWithFiles,
    ::testing::Values(
        FrameCase{"CubeLeftHalfWay",
                  u"<a type='CKeloCubeAni' frame-length='40' direction='left' path='anim/zero'/>", 5,
                  "F10 F30 F50 F70 T10 T30 T50 T70|F11 F31 F51 F71 T11 T31 T51 T71|"
                  "F12 F32 F52 F72 T12 T32 T52 T72|F13 F33 F53 F73 T13 T33 T53 T73"},
        FrameCase{"CubeDownHalfWay",
                  u"<a type='CKeloCubeAni' frame-length='40' direction='down' path='anim/zero'/>", 5,
                  "T01 T11 T21 T31 T41 T51 T61 T71|T03 T13 T23 T33 T43 T53 T63 T73|"
                  "F01 F11 F21 F31 F41 F51 F61 F71|F03 F13 F23 F33 F43 F53 F63 F73"},
        FrameCase{"CubeFirstFrameIsOldPicture",
                  u"<a type='CKeloCubeAni' frame-length='40' direction='right' path='anim/zero'/>", 0,
                  "F00 F10 F20 F30 F40 F50 F60 F70|F01 F11 F21 F31 F41 F51 F61 F71|"
                  "F02 F12 F22 F32 F42 F52 F62 F72|F03 F13 F23 F33 F43 F53 F63 F73"}),
    [](const auto& info) { return std::string(info.param.name); });

// Blending black into white makes each frame's result depend only on the alpha of that frame and
// the arithmetic form it selects.
TEST(AnimBlend, ConstantAlphaRisesThenCopies) {
  auto mixed = Make(4, 2, Blank);
  auto from = Make(4, 2, [](int32_t, int32_t) -> uint16_t { return 0x0000; });
  auto to = Make(4, 2, [](int32_t, int32_t) -> uint16_t { return 0xFFFF; });
  // Constructed directly, with no XML, so the defaults of the constructor apply.
  CKeloBlendAni ani;  // 12 frames: alphas 21, 42, ... 231
  EXPECT_EQ(ani.GetFrameLength(), 33u);
  uint32_t len = 0;
  struct Step {
    int32_t frame;
    uint16_t pixel;
  } steps[] = {
      {0, 0x1082},   // alpha 21: general form, a6 = 5: 31*5/64 = 2, 63*5/64 = 4
      {5, 0x7BEF},   // alpha 126: half form
      {11, 0xFFFF},  // the last frame copies the new picture
      {2, 0x39E7},   // alpha 63: quarter form (3d + s) / 4 = 7, 15, 7
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(ani.Play(mixed.get(), from.get(), to.get(), s.frame, &len));
    // (3, 1) is the last pixel of the top row, so a blend that stops early in a row would show
    // here.
    EXPECT_EQ(Px(*mixed, 3, 1), s.pixel) << "frame " << s.frame;
    EXPECT_EQ(len, 33u);
  }
}

TEST_F(AnimFiles, RandomMasksAccumulateAndCheckTheirSize) {
  // Frame 0 uncovers (1, 0) and (6, 3), and frame 1 uncovers (0, 0) with byte 7, which counts as
  // set like 1; frame 2's 31-byte file is one byte short of a mask.
  WriteMask("anim/rnd", 0, Mask({{1, 0}, {6, 3}}));
  WriteMask("anim/rnd", 1, Mask({{0, 0}}, 7));
  WriteMask("anim/rnd", 2, std::string(31, '\1'));  // wrong size
  auto ani = FromXml(u"<a type='CKeloRandomAni' path='anim/rnd' frame-count='3' frame-length='40'/>");
  ASSERT_NE(ani, nullptr);
  // The frame-count attribute of 3 is ignored.
  EXPECT_EQ(ani->GetFrameCount(), 12);  // always 12
  Trio t = MakeTrio();
  uint32_t len = 0;
  ASSERT_TRUE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), 0, &len));
  EXPECT_EQ(Describe(*t.mixed),
            "--- T10 --- --- --- --- --- ---|--- --- --- --- --- --- --- ---|"
            "--- --- --- --- --- --- --- ---|--- --- --- --- --- --- T63 ---");
  // The mixed bitmap is not reset between calls, so frame 1 adds (0, 0) and keeps (1, 0) from
  // frame 0: masks add up over the frames.
  ASSERT_TRUE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), 1, &len));
  EXPECT_EQ(Describe(*t.mixed).substr(0, 8), "T00 T10 ");

  LogTap log;
  // A mask of the wrong size fails Play, and the log line gives the full device path with
  // backslashes.
  EXPECT_FALSE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), 2, &len));
  EXPECT_TRUE(
      log.Has("CKeloRandomAni::Play, read file \\NFlash\\APP\\Wnd\\anim\\rnd_02 failed, or the file size is "
              "not valid"))
      << log.All();
  // A missing file fails the same way; only the frame's suffix is checked.
  EXPECT_FALSE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), 3, &len));  // missing file
  EXPECT_TRUE(log.Has("rnd_03 failed"));

  // Frame 11, the last of 12, has no mask file and still succeeds by showing the new picture, as
  // (5, 2) shows.
  ASSERT_TRUE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), 11, &len));  // no file for the last frame
  EXPECT_EQ(Px(*t.mixed, 5, 2), ToPx(5, 2));
}

TEST_F(AnimFiles, RandomMaskRowsOfOddWidthArePadded) {
  // 7 pixels wide, 16 bits: mask rows of 8 bytes, 32 bytes in all.
  WriteMask("anim/odd", 0, Mask({{6, 0}}));
  auto ani = FromXml(u"<a type='CKeloRandomAni' path='anim/odd'/>");
  ASSERT_NE(ani, nullptr);
  Trio t = MakeTrio(7, 4);
  uint32_t len = 0;
  ASSERT_TRUE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), 0, &len));
  EXPECT_EQ(Px(*t.mixed, 6, 0), ToPx(6, 0));
  // (0, 1) was not in the mask and stays Blank.
  EXPECT_EQ(Px(*t.mixed, 0, 1), 0xFFFF);
}

TEST_F(AnimFiles, CubeForeshortensTheFarEdgeAndShades) {
  // 32 x 32, direction left, frame 8: the old face keeps 4 columns and is
  // shortened by 6 rows at its far (left) edge, 3 at the top and 3 below.
  auto make = [](uint16_t v) {
    auto b = std::make_unique<CKelo565Bitmap>();
    b->CreateDIB(32, 32);
    b->FillColor(0, 0, 32, 32, platform::ColorFrom565(v));
    return b;
  };
  auto mixed = make(0xFFFF), from = make(0x1111), to = make(0x2222);
  std::string shade(32 * 32, '\0');
  // Byte (31 - 16) * 32 + 20 = 500 is pixel (20, 16) in the bottom-up 32 x 32 shade mask; every
  // other byte leaves its pixel unshaded.
  shade[static_cast<size_t>((31 - 16) * 32 + 20)] = static_cast<char>(255);  // pixel (20, 16): all colour
  for (int k = 0; k < 11; ++k) WriteMask("anim/cube", k, shade);
  // No frame-count is given, so the default 12 frames apply and frame 8 has mask file _08 from the
  // loop above.
  auto ani = FromXml(u"<a type='CKeloCubeAni' path='anim/cube' direction='left' color='0x00FF00'/>");
  ASSERT_NE(ani, nullptr);
  uint32_t len = 0;
  ASSERT_TRUE(ani->Play(mixed.get(), from.get(), to.get(), 8, &len));
  const uint16_t green = platform::ColorTo565(platform::RGB(0, 255, 0));
  // Column 0 is the old face's far edge; its three top and three bottom rows lie outside the
  // shortened face and show the cube colour.
  for (int y : {0, 1, 2, 29, 30, 31}) EXPECT_EQ(Px(*mixed, 0, y), green) << y;
  EXPECT_EQ(Px(*mixed, 0, 3), 0x1111);
  EXPECT_EQ(Px(*mixed, 0, 28), 0x1111);
  // Column 3 is the edge that the two faces share, so it keeps the full height of the old face.
  for (int y = 0; y < 32; ++y) EXPECT_EQ(Px(*mixed, 3, y), 0x1111) << "shared edge, row " << y;
  EXPECT_EQ(Px(*mixed, 4, 0), 0x2222);
  EXPECT_EQ(Px(*mixed, 20, 16), green);  // shaded fully
  EXPECT_EQ(Px(*mixed, 21, 16), 0x2222);
}

TEST_F(AnimFiles, ThirtyTwoBitPicturesMoveWholePixels) {
  // 4 bytes a pixel: the old picture's pixel x is 0x0100xx, the new one's 0x0200xx.
  auto make = [](uint32_t base) {
    auto b = std::make_unique<CKelo32Bitmap>();
    EXPECT_TRUE(b->CreateDIB(8, 4));
    auto* bits = static_cast<uint8_t*>(b->Lock());
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x)
        reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(3 - y) * b->GetRowLength())[x] =
            base | static_cast<uint32_t>(y << 4 | x);
    return b;
  };
  auto px = [](const CKeloGenericBitmap& b, int32_t x, int32_t y) {
    const platform::BITMAP& bm = b.GetBitMapInfo();
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(bm.bmBits) +
                                             static_cast<size_t>(3 - y) * bm.bmWidthBytes)[x];
  };
  // mixed starts at 0 rather than 0xFFFF; every check below reads a pixel that some call has
  // written.
  auto mixed = make(0), from = make(0x010000), to = make(0x020000);
  uint32_t len = 0;
  // Two frames to the left: frame 0 moves half way, 4 columns.
  auto slider = FromXml(u"<a type='CKeloSliderAni' frame-count='2' direction='left'/>");
  ASSERT_TRUE(slider->Play(mixed.get(), from.get(), to.get(), 0, &len));
  // (0, 2) holds the old picture's pixel x = 4, y = 2 (0x010024), so the picture moved by 4 whole
  // 4-byte pixels.
  EXPECT_EQ(px(*mixed, 0, 2), 0x010024u);
  // (7, 2) holds the new picture's pixel x = 3, y = 2 (0x020023).
  EXPECT_EQ(px(*mixed, 7, 2), 0x020023u);

  // Random masks are width x height bytes for depths other than 16.
  WriteMask("anim/r32", 0, std::string(32, '\0').replace(8 * 3 + 5, 1, "\1"));  // (5, 0)
  auto random = FromXml(u"<a type='CKeloRandomAni' path='anim/r32'/>");
  ASSERT_TRUE(random->Play(mixed.get(), from.get(), to.get(), 0, &len));
  EXPECT_EQ(px(*mixed, 5, 0), 0x020005u);
  // (4, 0) still holds the new picture's (0, 0), which the slider put there, since the random
  // animation wrote only its masked pixel.
  EXPECT_EQ(px(*mixed, 4, 0), 0x020000u);  // left by the slider

  // The cube's colour and shading in 8-bit channels.
  std::string shade(32, '\0');
  // Byte 24 is pixel (0, 0) in the bottom-up 8 x 4 mask.
  shade[8 * 3 + 0] = static_cast<char>(255);
  for (int k = 0; k < 11; ++k) WriteMask("anim/c32", k, shade);
  auto cube = FromXml(u"<a type='CKeloCubeAni' path='anim/c32' direction='right' color='0x405060'/>");
  ASSERT_TRUE(cube->Play(mixed.get(), from.get(), to.get(), 0, &len));
  // The top byte is masked out, so only the three colour channels must equal 0x405060.
  EXPECT_EQ(px(*mixed, 0, 0) & 0xFFFFFF, 0x405060u);  // shaded fully: the colour
  // At frame 0 the cube shows the old picture, so the unshaded (1, 0) is the old picture's x = 1,
  // y = 0.
  EXPECT_EQ(px(*mixed, 1, 0), 0x010001u);
}

TEST_F(AnimFiles, RandomChoiceIsSetUpAndPlaysToTheEnd) {
  // Twenty rounds, because GetRandomAnimate may return a different animation each time.
  for (int i = 0; i < 20; ++i) {
    std::unique_ptr<CKeloWndAnimate> ani = GetRandomAnimate();
    ASSERT_NE(ani, nullptr);
    EXPECT_TRUE(ani->IsKindOf(u"CKeloWndAnimate"));
    Trio t = MakeTrio();
    // This runs in the file fixture, so the animation gets the same initialised state as those
    // that read per-frame files.
    ASSERT_TRUE(ani->ReStart(t.mixed.get(), t.from.get(), t.to.get()));
    uint32_t len = 0;
    // Playing every frame from 0 to GetFrameCount() - 1 must succeed whatever the class, and the
    // last one must leave the new picture.
    for (int32_t k = 0; k < ani->GetFrameCount(); ++k)
      ASSERT_TRUE(ani->Play(t.mixed.get(), t.from.get(), t.to.get(), k, &len))
          << platform::Utf16ToUtf8(ani->GetClassName());
    EXPECT_EQ(Px(*t.mixed, 7, 3), ToPx(7, 3));
  }
}

TEST(AnimFrameCheck, FrameOutsideTheCountIsACallerError) {
  // With aborts off, a failed check is logged and the call returns instead of stopping the test.
  TqSetCheckAborts(false);
  Trio t = MakeTrio();
  CKeloSliderAni ani;
  uint32_t len = 0;
  LogTap log;
  // A default slider has 12 frames, so index 12 is one past the last.
  EXPECT_FALSE(ani.Play(t.mixed.get(), t.from.get(), t.to.get(), 12, &len));
  EXPECT_TRUE(log.Has("check(")) << log.All();
  // Restores aborting so that later tests stop at their first failed check.
  TqSetCheckAborts(true);
}

}  // namespace
