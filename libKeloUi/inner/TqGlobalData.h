#pragma once
// The engine's global settings. One instance, owned by CTqGVar.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KeloTypes.h"

class CTqGlobalData {
 public:
  CTqGlobalData() = default;

  void SetInstance(KeloInstance instance) { m_hInstance = instance; }
  KeloInstance GetInstance() const { return m_hInstance; }

  // Resolve against the program directory and keep with a trailing "\".
  bool SetWndDir(const char16_t* pWndDir);
  bool SetResDir(const char16_t* pResDir);
  const std::u16string& GetWndDir() const { return m_strWndDir; }
  const std::u16string& GetResDir() const { return m_strResDir; }

  // Null clears the password.
  void SetPackPassword(const char16_t* password);
  // Null until set.
  const char16_t* GetPackPassword() const { return m_pPackPassword ? m_pPackPassword->c_str() : nullptr; }

  // Screen geometry; the first query reads kelo.xml (InitWce).
  int32_t GetBitsPixel();
  int32_t GetScreenWidth();
  int32_t GetScreenHeight();

  // Reads "kelo.xml" in the program directory while the depth is still 0,
  // falling back to the device's properties.
  void InitWce();

  // Largest decoded bitmap, from device.ini "bitmap_limit", read by KeloInit.
  void SetBitmapLimit(uint64_t bytes) { m_nBitmapLimit = bytes; }
  uint64_t GetBitmapLimit() const { return m_nBitmapLimit; }
  static constexpr uint64_t kDefaultBitmapLimit = uint64_t{8} << 20;

  // The display's own properties, used when kelo.xml is missing or bad.
  static constexpr int32_t kDeviceBitsPixel = 16;
  static constexpr int32_t kDeviceWidth = 480;
  static constexpr int32_t kDeviceHeight = 272;

 private:
  KeloInstance m_hInstance = nullptr;
  int32_t m_nBitsPixel = 0;
  std::u16string m_strWndDir;
  std::u16string m_strResDir;
  std::unique_ptr<std::u16string> m_pPackPassword;
  int32_t m_nScreenWidth = 0;
  int32_t m_nScreenHeight = 0;
  uint64_t m_nBitmapLimit = kDefaultBitmapLimit;
};
