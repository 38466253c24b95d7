// The map folder choice saved on the folder choice screen while the power may
// go: \GPSdata\MapDir.qmv holds the old choice or the new one, whole, after a
// cut at every point of the save (an empty file would read as the stick's
// root); a choice that cannot be saved reports 0 and leaves the old one.
#include <sys/stat.h>

#include "MapDirList.h"
#include "navi_fixture.h"
#include "tests/platform/crash_states.h"

namespace screen_test {
namespace {

TEST_F(NaviScreenTest, TheMapFolderChoiceIsOldOrNewAfterACutAnywhere) {
  namespace fs = std::filesystem;
  root.Write("GPSdata/MapDir.qmv", "\\USB\\Old");
  fs::create_directories(root.root() / "USB/Maps");
  const std::string file = (root.root() / "GPSdata/MapDir.qmv").string();
  crash::Checked checked;
  int32_t saved = -1, protectedSave = -1;
  RunAbove(u"CSelectDirDlg", {
      Do("choose a folder and save it", [&] {
        auto* list = static_cast<CMapDirList*>(Layer(u"file_list"));
        ASSERT_TRUE(list);
        list->InitList(u"\\USB\\Maps\\");
        checked = crash::CheckSave(root.root() / "GPSdata", {{file, "\\USB\\Old", "\\USB\\Maps\\"}},
                                   [&] { saved = list->SaveName(); });
        // A write-protected data partition: nothing saved, and it says so.
        ::chmod((root.root() / "GPSdata").c_str(), 0555);
        list->InitList(u"\\USB\\");
        protectedSave = list->SaveName();
        ::chmod((root.root() / "GPSdata").c_str(), 0755);
      }),
  });
  EXPECT_EQ(saved, 1);
  EXPECT_TRUE(checked.bad.empty()) << checked.bad.size() << " bad states; the first: " << checked.bad.front();
  EXPECT_EQ(protectedSave, 0);
  EXPECT_EQ(root.Read("GPSdata/MapDir.qmv"), "\\USB\\Maps\\");
  std::printf("map folder choice: %zu crash points, %zu disk states, all old or new\n", checked.count.cuts,
              checked.count.states);
}

}  // namespace
}  // namespace screen_test
