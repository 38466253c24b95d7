#pragma once
// Screen and style files of the skin: read from screens/, checked against what
// the rest of the skin provides, and the facts the other checks need (texts
// with their fonts and boxes, button sizes).
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/skin/sources.h"

namespace skin {

// One style as it is in effect after its "overwrite" chain.
struct StyleInfo {
  std::string name;
  std::string where;       // file:line of the element
  bool hasPos = false;
  int x = 0, y = 0, w = 0, h = 0;
  bool hasDrawRect = false;
  int dw = 0, dh = 0;      // draw-text rectangle size
  std::string font;        // font resource ID
  std::string textId;      // text res-id
  std::string textColour;  // colour ID or 0xRRGGBB
  std::string behind;      // what lies behind the text (a colour)
  int drawFlags = 37;      // as the engine reads them
};

struct StyleFile {
  std::string file;                          // "CMainDlg.style.xml"
  std::unique_ptr<XmlSource> src;
  std::map<std::string, StyleInfo> styles;   // own and included
  std::vector<std::string> includes;
};

struct Layer {
  std::string type, name, style, where;
  std::map<std::string, std::string> attrs;  // lower-case names
  const Layer* parent = nullptr;
};

struct Screen {
  std::string dlgFile;                       // "CMainDlg.dlg.xml"
  std::string className;                     // body type
  std::string where;                         // file:line of the body
  std::unique_ptr<XmlSource> src;
  std::vector<std::unique_ptr<Layer>> layers;
  StyleFile* styles = nullptr;
};

struct Classes {
  std::set<std::string> dialogs, layers, buttons, animations;
};

// What the rest of the skin provides, for reference checks.
struct Provided {
  std::set<std::string> bitmaps;  // lower case, "/" separated, with suffix
  std::set<std::string> masks;    // Wnd.pack paths of animation mask sets ("anim/dissolve")
};

class ScreenSet {
 public:
  // Reads every *.dlg.xml and *.style.xml under screens/ (files included by
  // a style file are read as fragments).
  void Read(const Sources& sources, Report* report);
  // Every reference: layer classes, styles, bitmaps, fonts, colours, text IDs,
  // animations; the screen table of the manifest; text fit and contrast.
  void Check(const Sources& sources, const Classes& classes, const Provided& provided, Report* report) const;

  const std::vector<std::unique_ptr<Screen>>& screens() const { return screens_; }
  // Every file of screens/ as it goes into Wnd.pack (relative name -> UTF-8 text).
  const std::map<std::string, std::string>& files() const { return files_; }
  // A style by "File.style.xml:name".
  const StyleInfo* FindStyle(const std::string& ref) const;
  // The contrast of every styled text against what lies behind it, in the
  // sources' colours (Check runs it; the night look runs it again).
  void CheckContrast(const Sources& sources, Report* report) const;

 private:
  void ReadStyleFile(const Sources& sources, const std::string& file, Report* report);
  void ReadScreen(const Sources& sources, const std::string& file, Report* report);
  void CheckStyles(const Sources& sources, const StyleFile& sf, const Provided& provided, Report* report) const;

  std::vector<std::unique_ptr<Screen>> screens_;
  std::map<std::string, std::unique_ptr<StyleFile>> styleFiles_;
  std::map<std::string, std::unique_ptr<XmlSource>> fragments_;  // included files
  std::map<std::string, std::string> files_;
};

// Lower case, "\" as "/": how the engine compares bitmap IDs after its pack
// lookup lower-cases them.
std::string NormaliseId(const std::string& id);

}  // namespace skin
