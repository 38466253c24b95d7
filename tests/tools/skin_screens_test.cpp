// Every screen of the real skin, as the build made it, opens in kelo-view
// headless without an error or warning line in the engine's log, and has the
// layers its screen's code looks up by name: the buttons it tells apart in
// OnClick (push buttons, whole on the panel, at least 48 x 48) and the layers
// whose texts, pictures or lists it fills.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/text.h"
#include "../platform/temp_root.h"

namespace fs = std::filesystem;

namespace {

const std::string kView = KELO_BINARY_DIR "/tools/kelo-view";
const fs::path kSkin = fs::path(KELO_BINARY_DIR) / "skin";
constexpr int kLanguages = 21;

struct ScreenNeeds {
  const char* screen;
  std::vector<std::string> buttons;  // clicked by name
  std::vector<std::string> layers;   // other layers the code finds by name
  std::map<std::string, std::string> classes;  // layers the code needs of a class
};

const std::vector<ScreenNeeds>& Table() {
  static const std::vector<ScreenNeeds> table = {
      {"CMainDlg", {"Navi", "Setting", "Home", "Quit"}, {"Naviword", "Settingword"}, {}},
      {"CSettingDlg",
       {"Quit", "Home", "Brightness", "Information", "Language", "NaviPath", "Volume", "Calibration", "Monitor", "Local",
        "Maps"},
       {"NaviPathword", "Localword", "Informationword", "Monitorword", "Calibrationword", "Languageword", "Mapsword"},
       {}},
      {"CVnMsgBoxDlg", {}, {"BackGound"}, {}},
      {"CBrightnessDlg", {"Home", "Quit", "leftKey", "RightKey", "OK", "cancel"}, {"BrightnessBar"}, {}},
      {"CVolumeDlg", {"Home", "Quit", "leftKey", "RightKey", "VolumeOK", "cancel"}, {"VolumeBar"}, {}},
      {"CLanguageDlg",
       {"Home", "Quit", "NextPage", "OK", "English", "SChinese", "TChinese", "Malaysia", "German", "Russian", "French",
        "Japanese", "Dutch", "Italian", "Portuguese", "Spanish"},
       {},
       {}},
      {"CLanguageDlg2",
       {"Home", "Quit", "NextPage", "OK", "Czech", "Finland", "Greek", "Indonesia", "Poland", "Romania", "Swedish",
        "Turkey", "Thai"},
       {},
       {}},
      {"CLocalDlg", {"Quit", "Home", "confirm"}, {"mylist"}, {{"mylist", "CMyListCtrl"}}},
      {"CInformationDlg",
       {"Home", "Quit", "backpic2", "factorytest", "factoryusbtest"},
       {"Infor1Text", "Infor2Text", "Infor3Text", "Infor4Text"},
       {}},
      {"CMonitorDlg",
       {"Home", "Quit", "OpenGps", "CloseGps"},
       {"GpsStateword", "P_cirrunt", "GPS_Date", "GPS_Time", "GPS_Longitude", "GPS_Latitude", "GPS_Speed"},
       {}},
      {"CNaviPathDlg",
       {"Home", "Quit", "back", "confirm", "AutoNavi"},
       {"AutoNaviword", "file_list", "Path"},
       {{"file_list", "CExeFileList"}, {"Path", "CKeloSText"}}},
      {"CExeFileListDlg", {"return", "home"}, {"file_list", "Path"}, {{"file_list", "CExeFileList"}}},
      {"CMapUpdateDlg", {"Quit", "ChangeDir", "MapUpdate"}, {"SourceDirPath"}, {}},
      {"CSelectDirDlg",
       {"Quit", "back", "confirm"},
       {"file_list", "Path"},
       {{"file_list", "CMapDirList"}, {"Path", "CKeloSText"}}},
      {"CMapProgressDlg", {}, {"Progress", "ProgressText"}, {}},
      {"CTouchCaliDlg", {}, {"Target", "Hint", "Step"}, {}},
      {"CAskRestoreDlg", {"Cancel", "Restore"}, {"Question"}, {}},
      {"CAskMapUpdateDlg", {"Cancel", "Update"}, {"Question"}, {}},
  };
  return table;
}

// One line of kelo-view's dump: depth, class, name, x, y, w, h, shown, enabled, text.
struct DumpLine {
  int depth = 0;
  std::string cls, name;
  int x = 0, y = 0, w = 0, h = 0;
  bool shown = false, enabled = false;
};

std::vector<DumpLine> ParseDump(const std::string& out) {
  std::vector<DumpLine> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::vector<std::string> f;
    std::istringstream fields(l);
    for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
    if (f.size() < 9) continue;
    DumpLine d;
    d.depth = std::stoi(f[0]);
    d.cls = f[1];
    d.name = f[2];
    d.x = std::stoi(f[3]);
    d.y = std::stoi(f[4]);
    d.w = std::stoi(f[5]);
    d.h = std::stoi(f[6]);
    d.shown = f[7] == "shown";
    d.enabled = f[8] == "enabled";
    lines.push_back(d);
  }
  return lines;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine's log (UTF-16) as UTF-8 lines.
std::vector<std::string> LogLines(const fs::path& p) {
  const std::string bytes = ReadAll(p);
  if (bytes.size() < 2) return {};
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  if (!wide.empty() && wide[0] == u'\xFEFF') wide.erase(0, 1);
  std::vector<std::string> lines;
  std::istringstream in(platform::Utf16ToUtf8(wide));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A device of its own with the built skin in its program folder, where
// kelo-view opens one screen at a time.
class Device {
 public:
  Device() {
    fs::create_directories(App());
    fs::create_directories(m_root.outside());
    fs::copy(kSkin, App(), fs::copy_options::recursive);
  }
  fs::path App() const { return m_root.root() / "NFlash" / "APP"; }

  // Opens the screen in a language and dumps it; false with the reason.
  bool Open(const std::string& screen, int lang, std::vector<DumpLine>* dump, std::string* why) {
    const fs::path script = m_root.outside() / "dump.txt", out = m_root.outside() / "out.txt",
                   err = m_root.outside() / "err.txt", log = App() / "kelo-view.kelolog";
    std::ofstream(script) << "dump\nquit\n";
    fs::remove(log);
    const std::string cmd = "'" + kView + "' --device-root '" + m_root.root().string() +
                            "' --display headless --lang " + std::to_string(lang) + " --script '" + script.string() +
                            "' " + screen + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
      *why = "kelo-view failed:\n" + ReadAll(err);
      return false;
    }
    std::string logged;
    for (const std::string& l : LogLines(log))
      if (l.find(" error: ") != std::string::npos || l.find(" warning: ") != std::string::npos) logged += l + "\n";
    if (!logged.empty()) {
      *why = "the engine logged:\n" + logged;
      return false;
    }
    *dump = ParseDump(ReadAll(out));
    return true;
  }

 private:
  testing_support::TempRoot m_root;
};

const DumpLine* Find(const std::vector<DumpLine>& dump, const std::string& name) {
  for (const DumpLine& d : dump)
    if (platform::EqualNoCase8(d.name, name)) return &d;
  return nullptr;
}

// What is wrong with one screen in one language (empty: nothing).
std::string Faults(Device& device, const ScreenNeeds& s, int lang) {
  std::vector<DumpLine> dump;
  std::string why;
  if (!device.Open(s.screen, lang, &dump, &why)) return why;
  std::ostringstream f;
  if (dump.empty() || dump[0].depth != 0 || dump[0].cls != s.screen) f << "the dump does not start with the screen\n";
  for (const std::string& name : s.buttons) {
    const DumpLine* d = Find(dump, name);
    if (!d) {
      f << "no layer named " << name << "\n";
      continue;
    }
    if (d->cls != "CKeloButton") f << name << " is a " << d->cls << ", not a button\n";
    if (!d->shown || !d->enabled) f << name << " is hidden or disabled\n";
    if (d->w < 48 || d->h < 48) f << name << " is " << d->w << " x " << d->h << ", below 48 x 48\n";
    if (d->x < 0 || d->y < 0 || d->x + d->w > 480 || d->y + d->h > 272)
      f << name << " reaches off the panel: " << d->x << "," << d->y << " " << d->w << " x " << d->h << "\n";
  }
  for (const std::string& name : s.layers)
    if (!Find(dump, name)) f << "no layer named " << name << "\n";
  for (const auto& [name, cls] : s.classes) {
    const DumpLine* d = Find(dump, name);
    if (!d || d->cls != cls) f << name << " should be a " << cls << "\n";
  }
  return f.str();
}

TEST(RealScreens, EveryScreenOpensCleanWithTheLayersItsCodeNeeds) {
  ASSERT_TRUE(fs::exists(kSkin / "Wnd.pack")) << "the build makes " << kSkin;
  // Each screen in English and two more languages, so that the screens
  // together open in every language.
  struct Run {
    const ScreenNeeds* screen;
    int lang;
    std::string faults;
  };
  std::vector<Run> runs;
  const auto& table = Table();
  const int others = kLanguages - 1;
  for (size_t i = 0; i < table.size(); ++i)
    for (int lang : {0, 1 + static_cast<int>(2 * i) % others, 1 + static_cast<int>(2 * i + 1) % others})
      runs.push_back({&table[i], lang, {}});
  // kelo-view mostly waits for its frames, so a few devices side by side.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      Device device;
      for (size_t i; (i = next++) < runs.size();) runs[i].faults = Faults(device, *runs[i].screen, runs[i].lang);
    });
  for (std::thread& t : workers) t.join();
  for (const Run& r : runs)
    EXPECT_EQ(r.faults, "") << r.screen->screen << " in language " << r.lang;
}

}  // namespace
