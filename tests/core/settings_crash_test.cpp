// Every save of the settings store, cut by a power failure after each file
// operation it issues (with unflushed writes lost, torn or reordered): each
// settings file holds its whole old or whole new content, never an empty,
// short or mixed one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/settings_store.h"
#include "tests/core/core_fixture.h"
#include "tests/platform/crash_states.h"

namespace fs = std::filesystem;
using namespace app;
using app_testing::AppTest;
using app_testing::Bytes;
using app_testing::Record;

namespace {

// Each byte is seed plus its index, wrapping past 255, so records built from different seeds
// differ at every position except the volume byte, which is always 5.
Record Numbered(uint8_t seed) {
  Record r;
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seed + i);
  r[kVolumeIndex] = 5;
  return r;
}

TEST_F(AppTest, EverySettingsSaveIsOldOrNewAfterACutAnywhere) {
  const fs::path data = root.root() / "GPSdata";
  const std::string config = (data / "config.qmv").string(), navi = (data / "NaviPath.txt").string();
  const std::string oldRecord = Bytes(Numbered(1)), factory = Bytes(Numbered(100)), shipped = Bytes(Numbered(50));
  // This is the expected result of SetVolume(3): the old record with only the volume byte changed.
  Record volume3 = Numbered(1);
  volume3[kVolumeIndex] = 3;
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<crash::Expect> files;
    std::function<void()> save;
  };
  // Each file entry gives a path, its content before the save (nullopt when the file is absent)
  // and its content after it.
  const Case cases[] = {
      {"SetVolume", [] {}, {{config, oldRecord, Bytes(volume3)}}, [] { SetVolume(3); }},
      {"SetVolume keeps bytes after the record",
       [&] { root.Write("GPSdata/config.qmv", oldRecord + "tail"); },
       {{config, oldRecord + "tail", Bytes(volume3) + "tail"}},
       [] { SetVolume(3); }},
      {"SaveNaviPath", [] {}, {{navi, "\\StorageCard\\Old\\Old.exe", "\\StorageCard\\Navi\\Navi.exe"}},
       [] { ASSERT_TRUE(SaveNaviPath(u"\\StorageCard\\Navi\\Navi.exe")); }},
      {"PrepareWorkingCopies, working copies missing",
       [&] {
         // With the working copies gone, their old state is absent, and PrepareWorkingCopies has
         // to create them from the shipped copies.
         fs::remove(data / "config.qmv");
         fs::remove(data / "NaviPath.txt");
       },
       {{config, std::nullopt, shipped}, {navi, std::nullopt, "\\StorageCard\\Shipped.exe"}},
       [] { PrepareWorkingCopies(); }},
      {"RestoreFactorySettings", [] {},
       {{config, oldRecord, factory}, {navi, "\\StorageCard\\Old\\Old.exe", "\\StorageCard\\Factory.exe"}},
       [] { RestoreFactorySettings(); }},
  };
  crash::Count total;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole layout is rebuilt for each case, so no case starts from another case's result.
    fs::remove_all(root.root() / "GPSdata");
    root.Write("GPSdata/config.qmv", oldRecord);
    root.Write("GPSdata/NaviPath.txt", "\\StorageCard\\Old\\Old.exe");
    root.Write("NFlash/APP/config.qmv", shipped);
    root.Write("NFlash/APP/NaviPath.txt", "\\StorageCard\\Shipped.exe");
    root.Write("NFlash/APP/ORGconfig.qmv", factory);
    root.Write("NFlash/APP/ORGNaviPath.txt", "\\StorageCard\\Factory.exe");
    c.setup();
    // Loading first fills AllData with the old record, which the setters then write back with one
    // value changed.
    ASSERT_TRUE(LoadConfig());
    const crash::Checked checked = crash::CheckSave(data, c.files, c.save);
    EXPECT_TRUE(checked.bad.empty()) << checked.bad.size() << " bad states; the first: " << checked.bad.front();
    // After the uncut run, each file must hold its new content.
    for (const crash::Expect& e : c.files) EXPECT_EQ(root.Read(fs::path(e.path).lexically_relative(root.root())), e.now);
    total.cuts += checked.count.cuts;
    total.states += checked.count.states;
  }
  // The totals are summed over all cases.
  std::printf("settings saves: %zu crash points, %zu disk states, all old or new\n", total.cuts, total.states);
}

}  // namespace
