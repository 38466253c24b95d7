/*
 * Gives each core test a fresh temporary host folder as the device root, with NFlash/APP already
 * made, and records every engine log line through the log mirror. SetUp makes the folder with
 * mkdtemp, points the platform at it and installs the mirror. TearDown removes the mirror before
 * deleting the tree. The helpers map device-relative paths under the root to raw byte reads and
 * writes, and Messages strips the time stamp so tests compare bare message text.
 */
#pragma once
// A temporary device root with the program directory, and the engine's log
// lines captured through the log mirror.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inner/TqLog.h"
#include "platform/os/device_root.h"
#include "platform/os/text.h"

namespace kelotest {

namespace fs = std::filesystem;

class DeviceRootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it gets the string's own writable buffer
    // and the made name is read back from tmpl.
    std::string tmpl = (fs::temp_directory_path() / "kelo-core-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_root = tmpl;
    fs::create_directories(m_root / "NFlash" / "APP");
    ASSERT_TRUE(platform::SetDeviceRoot(m_root));
    // The lambda keeps this, so it must be uninstalled before the fixture goes away; m_levels and
    // m_lines grow together, one entry per mirrored line.
    TqSetLogMirror([this](int level, std::u16string_view line) {
      m_levels.push_back(level);
      m_lines.push_back(platform::Utf16ToUtf8(line));
    });
  }
  void TearDown() override {
    TqSetLogMirror({});
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  // Host path of a device path such as "NFlash/APP/x".
  fs::path Host(const std::string& rel) const { return m_root / rel; }

  void WriteBytes(const std::string& rel, const std::string& bytes) {
    fs::create_directories(Host(rel).parent_path());
    std::ofstream(Host(rel), std::ios::binary | std::ios::trunc) << bytes;
  }
  // UTF-16LE with the byte-order mark.
  static std::string Utf16File(std::u16string_view text, bool bom = true) {
    // Each unit is written low byte first, so u"A" becomes the bytes 41 00.
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
    return out;
  }
  std::string ReadBytes(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Messages (without time stamp and line end) logged so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& l : m_lines) {
      // The first 21 characters are the "hh:mm:ss yyyy-mm-dd  " stamp, so a line ending in "info:
      // x\r\n" yields "info: x"; lines of 21 characters or fewer are kept whole.
      std::string m = l.size() > 21 ? l.substr(21) : l;
      while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
      out.push_back(m);
    }
    return out;
  }
  std::string LastMessage() const {
    auto m = Messages();
    return m.empty() ? std::string() : m.back();
  }
  bool Logged(const std::string& message) const {
    for (const auto& m : Messages())
      if (m == message) return true;
    return false;
  }
  void ClearLog() {
    m_lines.clear();
    m_levels.clear();
  }

  fs::path m_root;
  std::vector<std::string> m_lines;
  std::vector<int> m_levels;
};

}  // namespace kelotest
