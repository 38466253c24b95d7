/*
 * Reads the skin sources outside screens/ into a Sources record: the skin.xml manifest with its
 * languages and night look, the caption table, the day and night colour files, and the font conf
 * files. XmlSource loads an XML file through the engine's parser and maps elements back to file
 * lines for messages. Conf files are turned into UTF-16 and given to the engine's reader first,
 * while EngineLog catches whatever the engine logs as report errors. ReadSources returns whether
 * its own reading added any error.
 */
#include "tools/skin/sources.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "inner/TqConfDoc.h"
#include "inner/TqLog.h"
#include "platform/os/text.h"

namespace skin {

namespace {

// Strips blanks, tabs and CR at both ends; CR covers CRLF files read with getline. An all-blank
// line gives an empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Collects the engine's log lines while a reader runs, so its own syntax
// messages reach the report.
class EngineLog {
 public:
  // The mirror is installed for the object's lifetime and removed in the destructor, so only lines
  // logged while it is in scope are captured. Each line loses its first 21 UTF-16 units when it is
  // longer than that, and then its trailing line ends.
  EngineLog() {
    TqSetLogMirror([this](int, std::u16string_view line) {
      std::string text = platform::Utf16ToUtf8(line.size() > 21 ? line.substr(21) : line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      lines_.push_back(text);
    });
  }
  ~EngineLog() { TqSetLogMirror({}); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The conf reader gets the text as UTF-16 with a byte order mark. The parse counts as failed if
// the reader fails or logs anything, and every logged line becomes an error prefixed with name.
bool ParseConf(const std::string& utf8, const std::string& name, CTqConfDoc* doc, Report* report) {
  const std::string bytes = Utf16File(utf8);
  EngineLog log;
  const bool ok = doc->LoadFromMemory(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      platform::Utf8ToUtf16(name).c_str(), false);
  for (const std::string& l : log.lines()) report->errors.push_back(name + ": " + l);
  return ok && log.lines().empty();
}

}  // namespace

// ---- XmlSource -------------------------------------------------------------

bool XmlSource::Load(const fs::path& file, const std::string& displayName, Report* report, const char* wrapTag) {
  // utf8_ keeps the file exactly as read, byte order mark included, for Utf8(); parsing uses a
  // copy without the mark.
  name_ = displayName;
  if (!ReadFileBytes(file, &utf8_)) {
    report->errors.push_back(name_ + ": cannot read the file");
    return false;
  }
  std::string text = utf8_;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // wrapTag puts the whole text inside one element so a file of several top-level elements parses.
  // The opening tag sits on the first line, so line numbers are unchanged.
  if (wrapTag) text = std::string("<") + wrapTag + ">" + text + "</" + wrapTag + ">";
  text_ = platform::Utf8ToUtf16(text);
  // lineStarts_ holds the UTF-16 offset of each line's first unit, starting with 0, over the text
  // as parsed.
  lineStarts_ = {0};
  for (size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == u'\n') lineStarts_.push_back(i + 1);

  // The root's name: the first "<" that opens neither a declaration nor a comment.
  size_t p = 0;
  while (p < text_.size()) {
    p = text_.find(u'<', p);
    if (p == std::u16string::npos) break;
    if (text_.compare(p, 2, u"<?") == 0) {
      p = text_.find(u"?>", p);
    } else if (text_.compare(p, 4, u"<!--") == 0) {
      p = text_.find(u"-->", p);
    } else {
      // Example: in "<?xml ...?>\n<!-- c -->\n<skin>" the declaration and comment are skipped, and
      // rootNameOffset_ becomes the offset just after the "<" of skin. If no such "<" is found, it
      // is not set here.
      rootNameOffset_ = p + 1;
      break;
    }
    // An unclosed declaration or comment ends the scan.
    if (p == std::u16string::npos) break;
  }

  EngineLog log;
  // A load succeeds only with a non-empty text, a successful parse and a root element; callers
  // rely on this when they use Root() without a test.
  const bool ok = !text_.empty() && doc_.LoadXmlStr(text_) && doc_.GetRootElem();
  for (const std::string& l : log.lines()) report->errors.push_back(name_ + ": " + l);
  // When the engine logged nothing, a generic message still names the file.
  if (!ok && log.lines().empty()) report->errors.push_back(name_ + ": no XML element");
  return ok;
}

int XmlSource::Line(const CKeloXmlElem* elem) const {
  const CKeloXmlElem* root = doc_.GetRootElem();
  if (!elem || !root || !elem->GetTagName()) return 0;
  const size_t offset = rootNameOffset_ + static_cast<size_t>(elem->GetTagName() - root->GetTagName());
  return static_cast<int>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - lineStarts_.begin());
}

std::string XmlSource::Where(const CKeloXmlElem* elem) const {
  return name_ + ":" + std::to_string(Line(elem));
}

// The attribute name is given in UTF-8 and converted for the lookup. A missing attribute gives
// fallback, while a present but empty one gives an empty string.
std::string Attr(const CKeloXmlElem* e, const char* name, const std::string& fallback) {
  const char16_t* v = e->GetAttrValue(platform::Utf8ToUtf16(name));
  return v ? platform::Utf16ToUtf8(v) : fallback;
}

// Tells a missing attribute from an empty one, which Attr cannot.
bool HasAttr(const CKeloXmlElem* e, const char* name) {
  return e->GetAttrValue(platform::Utf8ToUtf16(name)) != nullptr;
}

std::string TagName(const CKeloXmlElem* e) {
  return e->GetTagName() ? platform::Utf16ToUtf8(e->GetTagName()) : std::string();
}

// The whole value must be a decimal number: "12" passes, while "12px" and "" are reported and give
// fallback. strtol also accepts leading blanks and a sign.
int IntAttr(const XmlSource& src, const CKeloXmlElem* e, const char* name, Report* report, int fallback) {
  const std::string v = Attr(e, name);
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end) {
    report->errors.push_back(src.Where(e) + ": <" + TagName(e) + "> needs a number in \"" + name + "\"");
    return fallback;
  }
  return static_cast<int>(n);
}

// ---- small helpers ---------------------------------------------------------

bool ReadFileBytes(const fs::path& p, std::string* out) {
  // Reads the whole file in binary, so bytes and line ends are kept. It returns false when the
  // file cannot be opened or a read fails.
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return !in.bad();
}

// Returns the paths, relative to dir with "/" separators, of regular files at any depth whose
// names end in suffix. They are sorted, so the result does not depend on directory order. A
// missing directory gives an empty list, and an iteration error ends the walk with what was found
// so far.
std::vector<std::string> ListFiles(const fs::path& dir, const std::string& suffix) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (rel.size() >= suffix.size() && rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(rel);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Replaces each "%02d" and "%d" with n and copies any other "%". Examples: "lang%d.ini" with 3
// gives "lang3.ini", and "f%02d" with 7 gives "f07".
std::string FormatNumber(const std::string& pattern, int n) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && pattern.compare(i, 4, "%02d") == 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d", n);
      out += buf;
      i += 3;
    } else if (pattern[i] == '%' && pattern.compare(i, 2, "%d") == 0) {
      out += std::to_string(n);
      i += 1;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Drops a UTF-8 byte order mark and writes the text as UTF-16 little-endian behind the FF FE mark,
// low byte first: "A" becomes 41 00.
std::string Utf16File(const std::string& utf8) {
  std::string text = utf8;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const std::u16string wide = platform::Utf8ToUtf16(text);
  std::string out = "\xFF\xFE";
  out.reserve(2 + wide.size() * 2);
  for (char16_t c : wide) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Null when the ID or that language's text is absent. After reading, "*" is no longer a key,
// because its text has been copied to the languages.
const std::string* CaptionTable::Find(const std::string& id, const std::string& code) const {
  auto row = text.find(id);
  if (row == text.end()) return nullptr;
  auto cell = row->second.find(code);
  return cell == row->second.end() ? nullptr : &cell->second;
}

std::optional<Rgb> Palette::Find(const std::string& name) const {
  auto it = colours.find(name);
  if (it == colours.end()) return std::nullopt;
  return it->second;
}

std::optional<Rgb> Palette::Resolve(const std::string& value) const {
  // A 0x value is parsed as hex and must have nothing after the digits. Only the low 24 bits are
  // kept, so "0x1FF8000" resolves to 0xFF8000. Any other value is looked up as a palette name.
  if (value.size() > 2 && (value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0)) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(value.c_str() + 2, &end, 16);
    if (*end) return std::nullopt;
    return static_cast<Rgb>(v & 0xFFFFFF);
  }
  return Find(value);
}

// ---- readers ---------------------------------------------------------------

namespace {

// In a text of the caption table "\-" marks where a long word may break with a
// hyphen (U+00AD), "\|" where a text written without spaces may break
// (U+200B); only captions break there, and language files get neither.
std::string WithBreakHints(const std::string& value) {
  // Example: "Auto\-matic" becomes "Auto", U+00AD in UTF-8, then "matic". A backslash before any
  // other character, or at the end, is copied as it is.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '-' || value[i + 1] == '|')) {
      out += value[i + 1] == '-' ? "\xC2\xAD" : "\xE2\x80\x8B";
      ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The caption table: blocks of "[ID]" followed by "code = text" lines, where
// the code "*" stands for every language not given; "#" starts a comment line.
void ReadCaptionTable(const fs::path& file, const std::string& name, const std::vector<Language>& languages,
                      CaptionTable* table, Report* report) {
  // n is the 1-based line number used in every message; id is the current block, empty until the
  // first [ID].
  std::string text;
  if (!ReadFileBytes(file, &text)) {
    report->errors.push_back(name + ": cannot read the caption table");
    return;
  }
  std::istringstream in(text);
  std::string line, id;
  int n = 0;
  auto known = [&](const std::string& code) {
    return std::any_of(languages.begin(), languages.end(), [&](const Language& l) { return l.code == code; });
  };
  while (std::getline(in, line)) {
    ++n;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const std::string where = name + ":" + std::to_string(n);
    if (t[0] == '[') {
      // An ID needs at least one character between the brackets.
      if (t.back() != ']' || t.size() < 3) {
        report->errors.push_back(where + ": a text ID is written [ID]");
        continue;
      }
      id = t.substr(1, t.size() - 2);
      if (id.find_first_of(" \t=") != std::string::npos) {
        report->errors.push_back(where + ": text ID \"" + id + "\" may not hold blanks or \"=\"");
        continue;
      }
      // A repeated ID is reported but still read: it is added to order again, and its later texts
      // join the same row.
      if (table->text.count(id)) report->errors.push_back(where + ": text ID " + id + " appears twice");
      table->order.push_back(id);
      // Creates the row even when the block has no texts, so the ID counts as present in checks.
      table->text[id];
      table->line[id] = n;
      continue;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos || id.empty()) {
      report->errors.push_back(where + ": expected \"language = text\" inside an [ID] block");
      continue;
    }
    const std::string code = Trim(t.substr(0, eq));
    const std::string value = Trim(t.substr(eq + 1));
    // The code must be "*" or a language code from skin.xml.
    if (code != "*" && !known(code)) {
      report->errors.push_back(where + ": unknown language \"" + code + "\"");
      continue;
    }
    if (value.empty()) {
      report->errors.push_back(where + ": text ID " + id + " is empty in " + code);
      continue;
    }
    // A second text for the same language is reported and replaces the first.
    if (table->text[id].count(code)) report->errors.push_back(where + ": " + id + " has two " + code + " texts");
    table->text[id][code] = WithBreakHints(value);
  }
  // "* = text": the same text in every language that has none of its own
  // (paths, signs).
  for (auto& [textId, byCode] : table->text) {
    auto all = byCode.find("*");
    if (all == byCode.end()) continue;
    const std::string value = all->second;
    byCode.erase(all);
    // emplace leaves a language's own text in place, wherever "*" stood in the block. Example: "en
    // = Back" and "* = <" give en "Back" and give "<" to every other language.
    for (const Language& l : languages) byCode.emplace(l.code, value);
  }
}

// The engine's conf reader must accept the file first; only then are its lines read here. Blank
// lines, ";" comments and "[" section lines are skipped. Each "key = value" must hold exactly six
// hex digits: "FF8000" passes, while "#FF8000" and "FFF" are reported. A repeated key keeps the
// last value.
void ReadPalette(const std::string& text, const std::string& name, Palette* palette, Report* report) {
  CTqConfDoc doc;
  if (!ParseConf(text, name, &doc, report)) return;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') continue;
    const size_t eq = t.find('=');
    const std::string key = Trim(t.substr(0, eq));
    const std::string value = Trim(t.substr(eq + 1));
    char* end = nullptr;
    const unsigned long v = std::strtoul(value.c_str(), &end, 16);
    if (value.size() != 6 || *end) {
      report->errors.push_back(name + ":" + std::to_string(n) + ": colour " + key + " is not RRGGBB");
      continue;
    }
    palette->colours[key] = static_cast<Rgb>(v);
  }
}

// Reads a font conf through the engine's reader and fills font only when it parses. Missing
// numbers default to height 0, weight 400 and not italic, and atoi turns unreadable text into 0.
// Height 0 is an error; a negative height is kept, and Check uses its absolute value. The face
// name must stay under 32 characters.
void ReadFont(const std::string& id, const std::string& text, const std::string& name, FontConf* font,
              Report* report) {
  CTqConfDoc doc;
  if (!ParseConf(text, name, &doc, report)) return;
  font->id = id;
  auto num = [&](const char16_t* key, int fallback) {
    const char16_t* v = doc.GetValue(key);
    return v ? std::atoi(platform::Utf16ToUtf8(v).c_str()) : fallback;
  };
  font->height = num(u"height", 0);
  font->weight = num(u"weight", 400);
  font->italic = num(u"italic", 0) != 0;
  if (const char16_t* face = doc.GetValue(u"facename")) font->face = face;
  if (font->height == 0) report->errors.push_back(name + ": a font needs a height");
  if (font->face.size() >= 32) report->errors.push_back(name + ": the face name has more than 31 characters");
}

}  // namespace

// Fills out from the folder src and returns true only when none of its steps added an error;
// errors already in the report don't count. If skin.xml cannot be loaded, nothing else is read.
bool ReadSources(const fs::path& src, Sources* out, Report* report) {
  const size_t errorsBefore = report->errors.size();
  out->root = src;
  if (!out->manifest.Load(src / "skin.xml", "skin.xml", report)) return false;
  const CKeloXmlElem* root = out->manifest.Root();

  if (const CKeloXmlElem* langs = root->GetChildByName(u"languages")) {
    for (CKeloXmlElem* e = langs->GetFirstChild(); e; e = e->GetNextSibling()) {
      Language l;
      l.number = IntAttr(out->manifest, e, "n", report);
      l.code = Attr(e, "code");
      l.layer = Attr(e, "layer");
      l.flag = Attr(e, "flag");
      l.bitmap = Attr(e, "bitmap");
      // charset defaults to 0 and is narrowed to 8 bits.
      l.charset = static_cast<uint8_t>(std::atoi(Attr(e, "charset", "0").c_str()));
      // Each language's n must equal its position, so the third <languages> child needs n="2". A
      // mismatch is reported, but the language is still kept.
      if (l.number != static_cast<int>(out->languages.size()) || l.code.empty())
        report->errors.push_back(out->manifest.Where(e) + ": languages are numbered 0, 1, 2 ... and have a code");
      out->languages.push_back(l);
    }
  }
  if (out->languages.empty()) report->errors.push_back("skin.xml: no <languages>");

  ReadCaptionTable(src / "captions.txt", "captions.txt", out->languages, &out->captions, report);

  // The raw colour file text is kept in colourFile beside the parsed palette.
  if (!ReadFileBytes(src / "color/kelo.color", &out->colourFile))
    report->errors.push_back("color/kelo.color: cannot read the colour file");
  else
    ReadPalette(out->colourFile, "color/kelo.color", &out->palette, report);

  if (const CKeloXmlElem* night = root->GetChildByName(u"night")) {
    const std::string colours = Attr(night, "colors");
    out->nightPack = Attr(night, "pack");
    // Both colors, a path relative to src, and pack are required.
    if (colours.empty() || out->nightPack.empty()) {
      report->errors.push_back(out->manifest.Where(night) + ": <night> needs colors and pack");
    } else if (!ReadFileBytes(src / colours, &out->nightColourFile)) {
      report->errors.push_back(colours + ": cannot read the night colour file");
    } else {
      ReadPalette(out->nightColourFile, colours, &out->nightPalette, report);
      // The night look replaces the day's colours one for one.
      for (const auto& [key, rgb] : out->palette.colours)
        if (!out->nightPalette.colours.count(key))
          report->errors.push_back(colours + ": colour " + key + " of color/kelo.color has no night value");
      // Checks run both ways, so the two palettes must hold exactly the same keys.
      for (const auto& [key, rgb] : out->nightPalette.colours)
        if (!out->palette.colours.count(key))
          report->errors.push_back(colours + ": colour " + key + " is not in color/kelo.color");
    }
  }

  // Fonts are keyed by their path under font/ including the .conf suffix; styles must refer to a
  // font by that key.
  for (const std::string& rel : ListFiles(src / "font", ".conf")) {
    std::string text;
    ReadFileBytes(src / "font" / rel, &text);
    out->fontFiles[rel] = text;
    // operator[] creates the entry before parsing, so a font file that fails to parse still
    // appears in fonts.
    ReadFont(rel, text, "font/" + rel, &out->fonts[rel], report);
  }
  return report->errors.size() == errorsBefore;
}

}  // namespace skin
