/*
 * Installs a recording device in place of the current backend, clears the settings record and the
 * working-value globals as at program start, and puts the previous backend back when the test
 * ends. Record is a byte image of AllData. Bytes, CurrentAllData and SetAllData convert between
 * that image, the atomic AllData array and file contents, so a test can compare memory with what
 * was written to disk.
 */
#pragma once
// A temporary device root with a recording device installed and the settings
// globals cleared, as at program start.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/settings_store.h"
#include "platform/controls/device_controls.h"
#include "platform/controls/device_recording_backend.h"
#include "tests/platform/temp_root.h"

namespace app_testing {

using Record = std::array<uint8_t, app::kAllDataSize>;

// The string form lets a record be compared directly with a file read back through the temporary
// root.
inline std::string Bytes(const Record& r) { return std::string(r.begin(), r.end()); }

inline Record CurrentAllData() {
  Record r;
  // Each element is loaded on its own, so the copy is not one atomic snapshot of the whole record.
  for (size_t i = 0; i < r.size(); ++i) r[i] = app::AllData[i].load();
  return r;
}

inline void SetAllData(const Record& r) {
  for (size_t i = 0; i < r.size(); ++i) app::AllData[i].store(r[i]);
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    auto rec = std::make_unique<platform::RecordingDevice>();
    // The raw pointer is taken before the move, because afterwards rec is empty; it stays usable
    // only until the destructor swaps the previous backend back in.
    device = rec.get();
    previous = platform::SetDevice(std::move(rec));
    // Record{} zero-fills every byte, so no earlier test's settings carry over.
    SetAllData(Record{});
    app::AutoRunNavi = app::AutoRunCal = app::SetNaviPath = app::KeyTone = app::bAutoNavi = 0;
    app::Volume_Set = app::Bright_set = app::Lang_Set = app::Zone_Set = 0;
    app::g_NaviPath.Set(u"");
    app::NaviWndNameLen = 0;
  }
  ~AppTest() override { platform::SetDevice(std::move(previous)); }

  // Being a member, the temporary root is built before the constructor body runs and removed after
  // the destructor body.
  testing_support::TempRoot root;
  platform::RecordingDevice* device = nullptr;
  std::unique_ptr<platform::DeviceBackend> previous;
};

}  // namespace app_testing
