#pragma once
// The information screen: the product and software lines of
// "/NFlash/APP/Info.txt", the factory-restore button, two hidden corners that
// play the factory test sounds from the SD card and the USB stick, and the
// touch-key test (touch key 3 shows the restore button pressed).
#include <cstdint>
#include <string>
#include <string_view>

#include "DirectDlg.h"
#include "ScreenWorker.h"

inline constexpr std::u16string_view kInfoFilePath = u"/NFlash/APP/Info.txt";
inline constexpr std::u16string_view kSdTestSoundPath = u"\\StorageCard\\qmv_factory_test.wav";
inline constexpr std::u16string_view kUsbTestSoundPath = u"\\USB\\qmv_factory_test1.wav";
// Bytes of a line shown; the rest of a longer line is dropped.
inline constexpr size_t kInfoLineMaxBytes = 99;

// The two lines last read (product, software); empty at first, kept when a
// later file lacks them. UI thread only.
extern std::u16string g_InfoText1;
extern std::u16string g_InfoText2;

// The first two lines of the file's bytes, without their line ends ("\n" or
// "\r\n"), each cut to 99 bytes at a character boundary and turned from the
// device's code page into text. Returns how many lines there were (0..2).
int ParseInfoText(std::string_view bytes, std::u16string* line1, std::u16string* line2);

class CInformationDlg : public CDirectDlg {
 public:
  CInformationDlg();
  ~CInformationDlg() override;

  void OnInitDialog() override;
  void OnClick(CKeloLayer* pLayer) override;
  KeloLResult OnWndMsg(uint32_t msg, KeloWParam wParam, KeloLParam lParam) override;
  // Home on another screen closes this one too: its thread ends first.
  void Close(int32_t arg) override;

  // The restore button and the two labels in the current language.
  virtual void RefreshLangBitmaps();
  // Touch key 3 shows the restore button pressed; every code redraws. UI thread.
  virtual void OnTouchKey(uint32_t code);

  // Reads the information file into the two texts; a missing file (or
  // missing lines) keeps what they held.
  void ReadInfoFile();

  bool IsTouchKeyThreadRunning() const { return m_touchKeyThread.IsRunning(); }

 private:
  // Ends the touch-key thread and the touch-key test.
  void LeaveCleanUp();
  // Plays a factory test sound when its file is there; traces either way.
  static void PlayTestSound(std::u16string_view path, const char* exists, const char* failed, const char* missing);

  CKeloLayer* m_pInfo1Text = nullptr;  // "Infor3Text"
  CKeloLayer* m_pInfo2Text = nullptr;  // "Infor4Text"
  CKeloLayer* m_pRestoreButton = nullptr;  // "backpic2": its pictures change with each press
  CKeloBgItem* m_pProductLabel = nullptr;
  CKeloBgItem* m_pSoftwareLabel = nullptr;
  CScreenWorker m_touchKeyThread;
  uint32_t m_nSession = 0;
};
