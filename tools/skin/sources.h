#pragma once
// The skin's sources as the pipeline reads them: the manifest skin.xml, the
// caption table captions.txt, the colour file and the font confs. Readers add
// "file:line: message" errors to a Report and go on, so one run lists every
// fault it can find.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KeloXmlDoc.h"
#include "tools/skin/skin.h"

namespace skin {

// A UTF-8 XML source parsed with the engine's own parser, with the line of
// every element kept for messages.
class XmlSource {
 public:
  // False (with the engine's syntax error in report) when it does not parse.
  // wrapTag, when given, wraps the text in <wrapTag>...</wrapTag> on its first
  // and last line, so that a fragment of several elements (an included style
  // file) parses as one document with its own line numbers.
  bool Load(const fs::path& file, const std::string& displayName, Report* report, const char* wrapTag = nullptr);
  CKeloXmlElem* Root() const { return doc_.GetRootElem(); }
  int Line(const CKeloXmlElem* elem) const;
  // "screens/CMainDlg.dlg.xml:12"
  std::string Where(const CKeloXmlElem* elem) const;
  const std::string& Name() const { return name_; }
  const std::string& Utf8() const { return utf8_; }

 private:
  std::string name_;
  std::string utf8_;
  std::u16string text_;
  std::vector<size_t> lineStarts_;
  size_t rootNameOffset_ = 0;
  CKeloXmlDoc doc_;
};

// Attribute helpers (UTF-8 in and out).
std::string Attr(const CKeloXmlElem* e, const char* name, const std::string& fallback = {});
bool HasAttr(const CKeloXmlElem* e, const char* name);
std::string TagName(const CKeloXmlElem* e);
// A decimal attribute; adds an error and gives fallback when it is missing or bad.
int IntAttr(const XmlSource& src, const CKeloXmlElem* e, const char* name, Report* report, int fallback = 0);

struct Language {
  int number = 0;
  std::string code;   // column of the caption table
  std::string layer;  // flag button layer of the language screens
  std::string flag;   // file of the flag set, without ".svg"
  std::string bitmap; // flag bitmap ID without ".565a.conf"
  uint8_t charset = 0;
};

// Texts by ID and language code. Order of first appearance is kept for the
// language files.
struct CaptionTable {
  std::vector<std::string> order;
  std::map<std::string, std::map<std::string, std::string>> text;  // id -> code -> text
  std::map<std::string, int> line;                                  // id -> line of its block
  const std::string* Find(const std::string& id, const std::string& code) const;
};

struct FontConf {
  std::string id;      // "title.conf"
  std::u16string face;
  int height = -16;    // as the conf gives it (negative: character height)
  int weight = 400;
  bool italic = false;
};

// Premultiplied-free colour, 0xRRGGBB.
using Rgb = uint32_t;

struct Palette {
  std::map<std::string, Rgb> colours;
  std::optional<Rgb> Find(const std::string& name) const;
  // "0xRRGGBB" or a colour ID.
  std::optional<Rgb> Resolve(const std::string& value) const;
};

struct Sources {
  fs::path root;
  XmlSource manifest;
  std::vector<Language> languages;
  CaptionTable captions;
  Palette palette;
  std::map<std::string, FontConf> fonts;  // by ID
  // Raw UTF-8 texts of the conf sources, converted when written.
  std::map<std::string, std::string> fontFiles;  // ID -> text
  std::string colourFile;
  // The night look (skin.xml <night colors="..." pack="..."/>): the same keys
  // as the day's colours, drawn into a pack of its own. Empty pack: none.
  Palette nightPalette;
  std::string nightColourFile;
  std::string nightPack;
};

// Reads manifest, languages, caption table, colours and fonts.
bool ReadSources(const fs::path& src, Sources* out, Report* report);

// Whole file as bytes / UTF-8 text; false when it cannot be read.
bool ReadFileBytes(const fs::path& p, std::string* out);

// Files under dir (recursively) with the suffix, relative, sorted.
std::vector<std::string> ListFiles(const fs::path& dir, const std::string& suffix);

// printf-style "%02d" / "%d" expansion of one number in a pattern.
std::string FormatNumber(const std::string& pattern, int n);

// UTF-16 LE bytes with a byte-order mark, as every engine text file is.
std::string Utf16File(const std::string& utf8);

}  // namespace skin
