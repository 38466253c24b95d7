// The layer tree and the layer controller without a platform window: building
// screens from files, tree operations, placement, flags and styles, texts,
// the draw and input orders, focus and tab order, deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "tests/keloui/engine/layer_fixture.h"

using kelo_test::CRecDlg;
using kelo_test::CRecLayer;

// Registers the two recording test classes for creation by name, then drives the layer controller
// through the Tree screen and a set of broken screens. Each Layers test starts from the screen
// files that SetUp writes and opens or creates the dialog itself. Results are read from three
// places: the draw list from GetDrawHead, the input list from GetInputHead, and the event strings
// per layer in Events(). A refused operation is checked by the exact line it logs through m_log,
// and each case clears m_log first so that older lines cannot satisfy it.
KELO_DYNCREATE_BEGIN(CRecLayer, CKeloLayer)
KELO_DYNCREATE_END(CRecLayer)
KELO_DYNCREATE_BEGIN(CRecDlg, CKeloDlg)
KELO_DYNCREATE_END(CRecDlg)

namespace {

using kelo_test::Events;
using kelo_test::U8;
using Strings = std::vector<std::string>;

// A 480 x 272 screen: A(A1, A2), B(B1) with styles for each.
constexpr const char* kTreeDlg = R"(<dialog><body type="CRecDlg" name="dlg" windowrect="0 0 480 272" style="full">
  <layer type="CRecLayer" name="A" style="a">
    <layer type="CRecLayer" name="A1" style="a1" taborder="3"/>
    <layer type="CRecLayer" name="A2" style="a2" taborder="1"/>
  </layer>
  <layer type="CRecLayer" name="B" style="b">
    <layer type="CRecLayer" name="B1" style="b1" taborder="2"/>
  </layer>
</body></dialog>)";
// Position rects here are left, top, width and height, and relative ones are offsets from the
// parent. So A covers 10,10 to 210,110, A1 covers 10,10 to 60,60 and A2 covers 50,50 to 100,100. B
// and B1 both start at 300,10, with sizes 100 and 40. B is a container, and the hidden style is
// used later to restyle layers.
constexpr const char* kTreeStyle = R"(<s><style>
  <full><position rect="0 0 480 272"/></full>
  <a><position rect="10 10 200 100"/></a>
  <a1><position way="relative" rect="0 0 50 50"/><text res-id="1"/></a1>
  <a2><position way="relative" rect="40 40 50 50"/></a2>
  <b><position rect="300 10 100 100"/><layout container="true"/></b>
  <b1><position rect="300 10 40 40"/><layout visibility="true"/></b1>
  <hidden><position rect="0 0 10 10"/><layout visibility="true"/></hidden>
</style></s>)";

// Writes the Tree screen and its style file before every test; opening the dialog is left to each
// test.
class Layers : public kelo_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    m_engine.Screen("Tree", kTreeDlg, kTreeStyle);
  }
};

TEST_F(Layers, ScreenIsBuiltInDocumentOrderAndWalkedSiblingsFirst) {
  // CreateDlg builds and loads the layers but does not run the dialog, so the draw list still
  // holds only the root.
  CKeloDlg* dlg = m_host->GetLayerCtrl()->CreateDlg(u"Tree");
  ASSERT_NE(dlg, nullptr) << m_log.All();
  EXPECT_EQ(Names(CKeloLayerCtrl::GetDrawNext, Ctrl()->GetDrawHead()), Strings{"__root_of_body__"});
  EXPECT_EQ(dlg->GetParent(), nullptr);  // unattached until it runs
  // OnLoad at creation in document order, then the dialog's walk: siblings
  // before the children of any of them.
  // (A1's style gives it a text on the way.)
  EXPECT_EQ(Events(), (Strings{"A:load", "A1:load", "A1:text=One", "A2:load", "B:load", "B1:load", "dlg:load", "A:load",
                               "B:load", "B1:load", "A1:load", "A2:load"}));
  // Cleared so that only the events raised by RunModeless are compared next.
  Events().clear();
  // Running attaches the dialog under the root and calls init in the same walk order as the load,
  // then initdialog. It then focuses A2, which has the lowest taborder (1).
  ASSERT_TRUE(dlg->RunModeless());
  EXPECT_EQ(Events(), (Strings{"dlg:init", "A:init", "B:init", "B1:init", "A1:init", "A2:init", "dlg:initdialog",
                               "A2:focus"}));  // then the first in tab order
  // Draw order is depth first from the root: each layer comes before its children, and all of A's
  // subtree comes before B.
  EXPECT_EQ(Names(CKeloLayerCtrl::GetDrawNext, Ctrl()->GetDrawHead()),
            (Strings{"__root_of_body__", "dlg", "A", "A1", "A2", "B", "B1"}));
  // The count of seven includes the root: root, dlg, A, A1, A2, B and B1.
  EXPECT_EQ(Ctrl()->GetLayerCount(), 7);
}

TEST_F(Layers, TreeOperationsRefuseWhatWouldBreakTheTree) {
  CKeloDlg* dlg = Open("Tree");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* a = Find(dlg, u"A");
  CKeloLayer* a1 = Find(dlg, u"A1");
  CKeloLayer* b = Find(dlg, u"B");
  // Each case pairs an illegal call with the exact line it must log.
  struct Case {
    const char* what;
    std::function<bool()> op;
    const char* line;
  } cases[] = {
      {"append a layer that has a parent", [&] { return b->AppendChild(a1); },
       "CKeloLayer::AppendChild failed, pNewChild->GetParent() must be NULL"},
      {"move into its own child", [&] { return a->ChangePosBefore(a1, nullptr); },
       "CKeloLayer::ChangePosBefore, pNewParent is in child tree of this"},
      {"move a dialog under the root", [&] { return dlg->ChangePosAfter(b, nullptr); },
       "CKeloLayer::ChangePosAfter, the parent/pNewParent is root"},
      {"position not under the new parent", [&] { return a1->ChangePosBefore(b, a); },
       "CKeloLayer::ChangePosBefore, pNewParent is not the parent of pBeforeThis"},
      {"bad position way", [&] { return a->SetLayerPosition({}, static_cast<KeloPosWay>(2), true); },
       "CRecLayer::SetLayerPosition, posWay is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_log.Clear();
    // Captured for each case, so a refused call that still moved a layer would show up as a
    // changed list.
    const Strings before = Names(CKeloLayerCtrl::GetDrawNext, Ctrl()->GetDrawHead());
    EXPECT_FALSE(c.op());
    EXPECT_TRUE(m_log.Has(c.line)) << m_log.All();
    EXPECT_EQ(Names(CKeloLayerCtrl::GetDrawNext, Ctrl()->GetDrawHead()), before);
  }
  // The root takes no head child even of a free layer.
  std::unique_ptr<CKeloLayer> free(new CKeloLayer);
  // The free layer has no parent, so the parent rule of AppendChild cannot be what fails here; the
  // log line shows the root's own refusal.
  free->SetLayerCtrl(Ctrl());
  m_log.Clear();
  EXPECT_FALSE(Ctrl()->RootLayer()->AddHeadChild(free.get()));
  EXPECT_TRUE(m_log.Has("CKeloLayer::AddHeadChild failed, RootLayer does not support AddHeadChild"));

  // A legal move: A1 to the end of B, then back before A2.
  ASSERT_TRUE(a1->ChangePosAfter(b, nullptr));
  // With a null anchor, ChangePosAfter appends, so A1 becomes B's last child and is drawn after
  // B1.
  EXPECT_EQ(Names(CKeloLayerCtrl::GetDrawNext, Ctrl()->GetDrawHead()),
            (Strings{"__root_of_body__", "dlg", "A", "A2", "B", "B1", "A1"}));
  // ChangePosBefore(a, A2) makes A1 A's child again, ahead of A2, which restores the built tree.
  ASSERT_TRUE(a1->ChangePosBefore(a, Find(dlg, u"A2")));
  // Child lookup by name finds A1 from a lowercase a1, and an empty name finds nothing.
  EXPECT_EQ(a->GetChildByName(u"a1"), a1);
  EXPECT_EQ(a->GetChildByName(u""), nullptr);
}

TEST_F(Layers, RelativeLayersFollowTheirParent) {
  CKeloDlg* dlg = Open("Tree");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* a = Find(dlg, u"A");
  CKeloLayer* a2 = Find(dlg, u"A2");
  // SetLayerPosition takes left, top, right and bottom here. A2's relative 10,10,20,20 is offset
  // by A's top-left corner 100,50, giving the window rect 110,60,120,70.
  ASSERT_TRUE(a->SetLayerPosition({100, 50, 300, 150}, KELO_POS_ABSOLUTE, true));
  ASSERT_TRUE(a2->SetLayerPosition({10, 10, 20, 20}, KELO_POS_RELATIVE, true));
  EXPECT_EQ(a2->GetWindowRect(), (KeloRect{110, 60, 120, 70}));
  // A move given in window coordinates, 110,60 with size 10 by 10, is stored back as the relative
  // rect, so the style still reads 10,10,20,20.
  ASSERT_TRUE(a2->MoveLayer(110, 60, 10, 10, true));
  EXPECT_EQ(a2->GetStyle().GetPosition(), (KeloRect{10, 10, 20, 20}));
  // KELO_MOVE_KEEP_POS uses only the rect's size: 30 by 40 from the kept corner 110,60 gives
  // 140,100.
  ASSERT_TRUE(a2->MoveLayer({0, 0, 30, 40}, CKeloLayer::KELO_MOVE_KEEP_POS, true));
  EXPECT_EQ(a2->GetWindowRect(), (KeloRect{110, 60, 140, 100}));
  platform::POINT pt{115, 65};
  // Client coordinates count from the layer's own top-left corner: 115 minus 110 and 65 minus 60.
  a2->WindowToClient(pt);
  EXPECT_EQ(pt, (platform::POINT{5, 5}));
  // A relative layer without a parent is placed as absolute.
  std::unique_ptr<CKeloLayer> loose(new CKeloLayer);
  loose->SetLayerPosition({7, 8, 9, 10}, KELO_POS_RELATIVE, false);
  EXPECT_EQ(loose->GetWindowRect(), (KeloRect{7, 8, 9, 10}));
}

TEST_F(Layers, StickyFlagsOutliveLaterStyles) {
  CKeloDlg* dlg = Open("Tree");
  ASSERT_NE(dlg, nullptr);
  CKeloLayer* a = Find(dlg, u"A");
  // The second argument makes the hidden state sticky, so later styles cannot change visibility.
  a->ShowLayer(false, true);
  ASSERT_TRUE(a->SetStyle(u"hidden"));  // says visible
  EXPECT_FALSE(a->IsLayerShow());
  EXPECT_EQ(a->GetWindowRect(), (KeloRect{0, 0, 10, 10}));  // the rest applies
  // Without sticky the style decides again.
  CKeloLayer* b1 = Find(dlg, u"B1");
  // A plain ShowLayer(false) is not sticky, so the next style's visibility word wins.
  b1->ShowLayer(false);
  ASSERT_TRUE(b1->SetStyle(u"hidden"));
  EXPECT_TRUE(b1->IsLayerShow());
  m_log.Clear();
  // An unknown style name fails, and the name is logged.
  EXPECT_FALSE(b1->SetStyle(u"nosuch"));
  EXPECT_TRUE(m_log.Has("Can not load style nosuch")) << m_log.All();
  EXPECT_EQ(b1->GetWindowRect(), (KeloRect{0, 0, 10, 10}));  // look unchanged
}

TEST_F(Layers, TextsByIdFollowTheLanguageAndReplaceLiteralOnes) {
  CKeloDlg* dlg = Open("Tree");
  ASSERT_NE(dlg, nullptr);
  // The cast to CRecLayer matches how the layer was built; its text changes appear in Events.
  auto* a2 = static_cast<CRecLayer*>(Find(dlg, u"A2"));
  Events().clear();
  a2->SetText(u"abc");
  EXPECT_EQ(U8(a2->GetText()), "abc");
  a2->SetText(u"abc");  // no change, no notification
  // Text id 12 resolves to Twelve and marks the text as not literal, so a later language change
  // reloads it.
  a2->SetTextId(12u);
  EXPECT_EQ(U8(a2->GetText()), "Twelve");
  EXPECT_FALSE(a2->IsLiteralText());
  // An empty id gives empty text and still raises a notification, as the last event shows.
  a2->SetTextId(u"");
  EXPECT_EQ(U8(a2->GetText()), "");
  EXPECT_EQ(Events(), (Strings{"A2:text=abc", "A2:text=Twelve", "A2:text="}));

  // A style without text leaves a program's label alone; one with text sets it.
  a2->SetText(u"label");
  // Both restyles also move A2, because both styles carry a relative position.
  ASSERT_TRUE(a2->SetStyle(u"a2"));
  EXPECT_EQ(U8(a2->GetText()), "label");
  ASSERT_TRUE(a2->SetStyle(u"a1"));
  EXPECT_EQ(U8(a2->GetText()), "One");

  // Gives id 1 the text Eins in a language file, which KeloChangeLanguage then loads.
  m_engine.Language(1, "1=Eins\n");
  Events().clear();
  ASSERT_TRUE(KeloChangeLanguage(u"language/lang1.ini", false));
  // A2's text reads the new string at once, before any layer has been told of the change.
  EXPECT_EQ(U8(a2->GetText()), "Eins");
  Ctrl()->OnLanguageChanged();  // what a host window does on the change
  // Every layer showing a string ID heard of it, literal ones did not.
  EXPECT_EQ(Events(), (Strings{"A1:text=Eins", "A2:text=Eins"}));
}

TEST_F(Layers, InputListIsTheTopDialogDeepestAndLatestFirst) {
  CKeloDlg* dlg = Open("Tree");
  ASSERT_NE(dlg, nullptr);
  // B is a container: not itself in the list, its child is.
  EXPECT_EQ(Names(CKeloLayerCtrl::GetInputNext, Ctrl()->GetInputHead()), (Strings{"B1", "A2", "A1", "A", "dlg"}));
  // The point 310,20 lies in B1 (300,10 to 340,50), which comes first in the input list.
  EXPECT_EQ(U8(Ctrl()->HitTest(310, 20)->GetName()), "B1");
  EXPECT_EQ(U8(Ctrl()->HitTest(60, 60)->GetName()), "A2");  // A1 and A2 overlap; A2 is later
  // The point 450,200 lies outside every child rect, so the dialog itself takes the hit.
  EXPECT_EQ(U8(Ctrl()->HitTest(450, 200)->GetName()), "dlg");
  // Disabling A drops A and both its children from the input list, and no-input on B1 drops B1,
  // which leaves only dlg.
  Find(dlg, u"A")->EnableLayer(false);
  Find(dlg, u"B1")->SetLayerNoInput(true);
  EXPECT_EQ(Names(CKeloLayerCtrl::GetInputNext, Ctrl()->GetInputHead()), (Strings{"dlg"}));
  EXPECT_EQ(U8(Ctrl()->HitTest(60, 60)->GetName()), "dlg");
}

TEST_F(Layers, TabOrderWrapsBothWaysAndSkipsHiddenLayers) {
  CKeloDlg* dlg = Open("Tree");  // tab orders: A1 3, A2 1, B1 2
  ASSERT_NE(dlg, nullptr);
  // Reports none when the dialog holds no focus, so that a cleared focus can be seen.
  auto name = [&] { return dlg->GetFocus() ? U8(dlg->GetFocus()->GetName()) : std::string("none"); };
  EXPECT_EQ(name(), "A2");
  Strings seen;
  // Four forward moves from A2 follow taborder 2, 3, wrap back to 1, then go on to 2.
  for (int i = 0; i < 4; ++i) {
    dlg->MoveFocus(false);
    seen.push_back(name());
  }
  EXPECT_EQ(seen, (Strings{"B1", "A1", "A2", "B1"}));
  // Focus is put back on A2, the lowest taborder, to test the backward wrap.
  dlg->SetFocus(Find(dlg, u"A2"));
  dlg->MoveFocus(true);
  EXPECT_EQ(name(), "A1");  // Shift+Tab from the first goes to the last

  // Hiding the focus (or a parent of it) clears it; Tab then starts over.
  Find(dlg, u"A")->ShowLayer(false);
  // A1 held the focus and A is its parent, so hiding A cleared it.
  EXPECT_EQ(name(), "none");
  dlg->MoveFocus(false);
  // A1 and A2 are now hidden under A, so the first visible layer in taborder is B1 (2).
  EXPECT_EQ(name(), "B1");
  // Layers of other dialogs and hidden layers are refused.
  m_log.Clear();
  std::unique_ptr<CKeloLayer> stranger(new CKeloLayer);
  // A layer from outside the dialog is logged and refused, and the focus stays cleared.
  dlg->SetFocus(stranger.get());
  EXPECT_TRUE(m_log.Has("CKeloDlg::SetFocus, pLayer is not offspring of the dlg, or the dlg"));
  EXPECT_EQ(name(), "none");
  // A1 is still hidden under A, so it is refused as well; no log line is checked for this case.
  dlg->SetFocus(Find(dlg, u"A1"));
  EXPECT_EQ(name(), "none");
}

TEST_F(Layers, DeletingASubtreeHoldingTheFocusLeavesNoDanglingFocus) {
  CKeloDlg* dlg = Open("Tree");
  ASSERT_NE(dlg, nullptr);
  dlg->SetFocus(Find(dlg, u"A1"));
  // DeleteLayer removes A together with A1 and A2, including the focused A1. The dialog's focus
  // must become null rather than keep pointing at a deleted layer.
  ASSERT_TRUE(Ctrl()->DeleteLayer(Find(dlg, u"A")));
  EXPECT_EQ(dlg->GetFocus(), nullptr);
  // Seven minus A, A1 and A2 leaves root, dlg, B and B1.
  EXPECT_EQ(Ctrl()->GetLayerCount(), 4);
  EXPECT_EQ(Names(CKeloLayerCtrl::GetDrawNext, Ctrl()->GetDrawHead()),
            (Strings{"__root_of_body__", "dlg", "B", "B1"}));
  m_log.Clear();
  // The root itself cannot be deleted, so the call fails and logs.
  EXPECT_FALSE(Ctrl()->DeleteLayer(Ctrl()->RootLayer()));
  EXPECT_TRUE(m_log.Has("In CKeloLayerCtrl::DeleteLayer, dont call delete root layer directly"));

  // A whole dialog with its focus inside.
  dlg->SetFocus(Find(dlg, u"B1"));
  // The dialog is ended before it is deleted, while B1 still holds its focus.
  ASSERT_TRUE(dlg->EndModeless());
  ASSERT_TRUE(Ctrl()->DeleteLayer(dlg));
  // dlg, B and B1 are removed together, which leaves only the root.
  EXPECT_EQ(Ctrl()->GetLayerCount(), 1);
}

TEST_F(Layers, LayersFromAnXmlStringJoinAnExistingParent) {
  CKeloDlg* dlg = Open("Tree");
  ASSERT_NE(dlg, nullptr);
  // The layer element inside the wrapping x element is built as a child of A and returned, and its
  // nested layer element becomes its child.
  CKeloLayer* first = Ctrl()->CreateLayerByXmlStr(
      Find(dlg, u"A"), u"<x><layer type=\"CKeloLayer\" name=\"n1\"><layer type=\"CKeloLayer\" name=\"n2\"/></layer></x>");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(U8(first->GetName()), "n1");
  EXPECT_EQ(U8(first->GetFirstChild()->GetName()), "n2");
  m_log.Clear();
  // Building directly under the root is refused, even for an empty wrapper.
  EXPECT_EQ(Ctrl()->CreateLayerByXmlStr(Ctrl()->RootLayer(), u"<x/>"), nullptr);
  EXPECT_TRUE(m_log.Has("CKeloLayerCtrl::CreateLayerByXmlStr, pParent can not be root layer"));
  // A layer element without a type attribute makes the whole call fail and return null.
  EXPECT_EQ(Ctrl()->CreateLayerByXmlStr(dlg, u"<x><layer name=\"t\"/></x>"), nullptr);
  EXPECT_TRUE(m_log.Has("Create layer from XML element failed, no type attributes"));
}

TEST(EngineClasses, AreRegisteredWithTheirBasesAndCreationKinds) {
  // There is no fixture here, so this tap collects the log lines for the test.
  kelo_test::LogTap log;
  struct Case {
    const char16_t* name;
    const char16_t* base;
    bool creatable;
    bool layer;
  } cases[] = {
      {u"CKeloLayer", u"CKeloObject", true, true},       {u"CKeloDlg", u"CKeloLayer", true, true},
      {u"CRealGenericWnd", u"CKeloObject", false, false}, {u"CRealWnd", u"CRealGenericWnd", true, false},
      {u"CRealDlg", u"CRealWnd", true, false},           {u"CKeloRealWnd", u"CRealDlg", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    // The test takes ownership of each created object with unique_ptr.
    std::unique_ptr<CKeloObject> obj(KeloCreateObject(c.name));
    EXPECT_EQ(obj != nullptr, c.creatable);
    if (obj) {
      EXPECT_EQ(U8(obj->GetClassName()), U8(c.name));
      // IsKindOf accepts the direct base named in each case, and only the two layer classes count
      // as kinds of CKeloLayer.
      EXPECT_TRUE(obj->IsKindOf(c.base));
      EXPECT_EQ(obj->IsKindOf(u"CKeloLayer"), c.layer);
    }
  }
  // Expected after creating every class by name; CRealGenericWnd is the one case that gives null.
  EXPECT_TRUE(log.Has("you must use KELO_DYNCREATE_BEGIN/KELO_DYNCREATE_END")) << log.All();
}

// One broken screen: the file texts to write and the log lines that its CreateDlg failure must
// produce.
struct BadScreen {
  const char* what;
  const char* dlg;    // null: no file
  const char* style;  // null: no file
  std::vector<const char*> lines;
};

TEST_F(Layers, AFailedCreateDlgLeavesNoLayerRegistered) {
  // The cases fail at different points: the screen file, its body and type, the class, the dialog
  // kind, the style file and the child layers. The last case fails only after a layer named ok and
  // its child have already been made.
  const BadScreen cases[] = {
      {"missing screen file", nullptr, "<s/>", {"CKeloLayerCtrl::CreateDlg, load \\NFlash\\APP\\Wnd\\Bad.dlg.xml failed"}},
      {"broken screen file", "<dialog><body type=\"CKeloDlg\">", "<s/>", {"CKeloLayerCtrl::CreateDlg, load"}},
      {"no body", "<dialog><head/></dialog>", "<s/>", {"Bad.dlg.xml can not find body elements"}},
      {"empty body type", "<dialog><body type=\"\"/></dialog>", "<s/>", {"Bad.dlg.xml body.type is not valid"}},
      {"unknown class", "<dialog><body type=\"CNoSuchDlg\"/></dialog>", "<s/>",
       {"CKeloLayerCtrl::CreateDlg, can not create class CNoSuchDlg"}},
      {"body not a dialog", "<dialog><body type=\"CRecLayer\"/></dialog>", "<s/>",
       {"CKeloLayerCtrl::CreateDlg, CRecLayer is not a kind of CKeloDlg"}},
      {"missing style file", "<dialog><body type=\"CKeloDlg\"/></dialog>", nullptr,
       {"In CKeloDlg::Init, can not load style file \\NFlash\\APP\\Wnd\\Bad.style.xml",
        "CKeloLayerCtrl::CreateDlg, CKeloDlg::InitDlg failed"}},
      {"unknown layer class part-way",
       "<dialog><body type=\"CRecDlg\"><layer type=\"CRecLayer\" name=\"ok\"><layer type=\"CRecLayer\"/>"
       "</layer><layer type=\"CNoLayer\"/></body></dialog>",
       "<s/>",
       {"can not create layer, type is CNoLayer", "Create layer from XML element failed, the type is CNoLayer",
        "In CKeloDlg::Init, can not create all childs", "CKeloLayerCtrl::CreateDlg, CRecDlg::InitDlg failed"}},
  };
  for (const BadScreen& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing and then removing the screen file, and removing the style file, starts each case
    // with neither file present. Only the files a case names are written back.
    m_engine.Root().Write("NFlash/APP/Wnd/Bad.dlg.xml", "");
    std::filesystem::remove(m_engine.Root().root() / "NFlash/APP/Wnd/Bad.dlg.xml");
    std::filesystem::remove(m_engine.Root().root() / "NFlash/APP/Wnd/Bad.style.xml");
    if (c.dlg) m_engine.ScreenFile("Bad.dlg.xml", c.dlg);
    if (c.style) m_engine.ScreenFile("Bad.style.xml", c.style);
    m_log.Clear();
    // CreateDlg(u"Bad") reads Bad.dlg.xml and Bad.style.xml under \NFlash\APP\Wnd, as the log
    // lines show.
    EXPECT_EQ(Ctrl()->CreateDlg(u"Bad"), nullptr);
    for (const char* line : c.lines) EXPECT_TRUE(m_log.Has(line)) << line << "\n" << m_log.All();
    EXPECT_EQ(Ctrl()->GetLayerCount(), 1);  // the root only
  }
}

}  // namespace
