#pragma once
// A screen: a layer built from "<name>.dlg.xml" (its layer tree under "body")
// and "<name>.style.xml" (its styles and "in"/"out" window animations) that
// runs modally inside the host window.
//
// Typical use (the opener owns the run, the controller owns the object):
//   CKeloDlg* dlg = ctrl->CreateDlg(u"CSettingDlg");
//   if (dlg) { dlg->DoModal(); ctrl->DeleteLayer(dlg); }
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "KeloLayer.h"
#include "inner/TqStyleFile.h"

class CKeloWndAnimate;
class CKeloXmlDoc;

enum KeloDlgRunState : int32_t {
  KELO_DLG_MODELESS = 1,
  KELO_DLG_MODAL = 2,
  KELO_DLG_NOT_RUNNING = 3,
};

class CKeloDlg : public CKeloLayer {
 public:
  CKeloDlg();
  ~CKeloDlg() override;

  // Layer attributes plus "windowrect" (x y width height).
  bool SetProperties(const CKeloXmlElem* pElem) override;

  // ---- Hooks that dialogs add, in slot order -------------------------------------------
  // Once the layers exist and had OnInitLayer, before the dialog is shown.
  virtual void OnInitDialog() {}
  // A touch-down on the top dialog that hit no layer.
  virtual void OnClickOutside(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
  // When the style file has the animation "in" (or "out"), captures the
  // current screen through the host window and returns TRUE.
  virtual bool PlayAnimate(bool bIn);
  // Plays "in" (or "out") from the captured screen to the current one.
  virtual bool RunAnimate(bool bIn);
  // Runs the dialog on top of the others until EndDialog; returns its code
  // (-1 when the loop ended by a quit message).
  virtual int32_t DoModal();
  // FALSE unless the dialog runs modally.
  virtual bool EndDialog(int32_t nCode);
  // Forwarded to the focus layer; Tab (Shift+Tab) then moves the focus.
  void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
  void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
  void OnChar(uint32_t ch, uint32_t repeat, uint32_t flags) override;

  // ---- Set-up -------------------------------------------------------------------------------------
  // Takes the document (owned from now on), loads the style file, registers the
  // dialog and builds its layers. FALSE, logged, on any failure.
  bool Init(std::unique_ptr<CKeloXmlDoc> pDoc, std::u16string_view stylePath);
  bool LoadStyleFile(std::u16string_view path);
  // From this dialog's own style file only.
  bool GetStyleData(std::u16string_view name, CKeloStyle& out);
  std::unique_ptr<CKeloWndAnimate> GetWndAnimate(std::u16string_view name);
  bool DoesHaveAnimate(std::u16string_view name) const;
  CTqStyleFile& GetStyleFile();
  void SetWndRect(const KeloRect& rc);
  const KeloRect& GetWndRect() const;

  // ---- Running --------------------------------------------------------------------------------------
  // Without a loop of its own: only while the root has no dialog.
  bool RunModeless();
  bool EndModeless();
  KeloDlgRunState GetRunState() const;

  // Tree walks: the dialog first, then each sibling chain before the children
  // of its members (for A(A1, A2), B(B1): A, B, B1, A1, A2).
  void SendOnLoad();
  void SendOnInitLayer();

  // ---- Focus ------------------------------------------------------------------------------------------
  // Returns the previous focus. A layer that is hidden, disabled or outside
  // this dialog is refused.
  CKeloLayer* SetFocus(CKeloLayer* pLayer);
  CKeloLayer* GetFocus() const;
  // Moves the focus along the tab order, wrapping (backward: Shift+Tab).
  void MoveFocus(bool bBackward);
  // Layers in tab order: tab order > 0, shown and enabled.
  std::vector<CKeloLayer*> GetTabOrderList();
  // Clears the focus without telling anyone (the focus layer is going away).
  void ForgetFocus();

 private:
  template <class F>
  void WalkTree(F&& visit);

  struct Data;
  std::unique_ptr<Data> m_pDlgData;
};
