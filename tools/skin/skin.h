#pragma once
// The skin pipeline: turns the readable skin sources (UTF-8 XML screens and
// styles, conf files, SVG art, the caption table) into a program directory:
//   Wnd.pack      screens, styles and animation masks
//   res.pack      bitmaps, fonts and the colour file
//   night.pack    the same drawn in the night colours (skin.xml <night>)
//   language/lang0.ini ... lang20.ini
//   kelo.xml
// Same sources give the same bytes: inputs are read in sorted order and
// nothing depends on time.
//
// The engine's readers check what was written, so the tool and the launcher
// read the files the same way. Both entry points expect the device root to be
// "/" (host paths are device paths).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace skin {

namespace fs = std::filesystem;

// What a build or check found. Each error names the file and line, or the
// text ID and language, it is about.
struct Report {
  std::vector<std::string> errors;
  // Captions drawn smaller than their type size, or on more than one line.
  std::vector<std::string> notes;

  // Figures of a build.
  size_t captionBitmaps = 0;
  int smallestCaptionPx = 0;     // smallest font size any caption needed
  std::string smallestCaptionAt;  // "ID, language"
  uint64_t wndPackBytes = 0;
  uint64_t resPackBytes = 0;
  double lowestContrast = 0;      // of text against what lies behind it
  std::string lowestContrastAt;
  double lowestContrastNight = 0;  // the same in the night colours (0: no night look)
  std::string lowestContrastNightAt;
  std::string nightPack;  // its file name, when the skin has a night look
  uint64_t nightPackBytes = 0;
  int smallestTargetW = 0, smallestTargetH = 0;
  std::string smallestTargetAt;

  bool ok() const { return errors.empty(); }
};

// Runs every check on the sources without writing anything: screens and
// styles parse, every referenced style, bitmap, font, colour and text ID
// exists, every caption and string fits its place in every language.
bool Check(const fs::path& src, Report* report);

// Check, then render and write the program directory into out (created when
// missing; files of the same names are replaced). Nothing is written when a
// check fails.
bool Build(const fs::path& src, const fs::path& out, const std::u16string& packPassword, Report* report);

}  // namespace skin
