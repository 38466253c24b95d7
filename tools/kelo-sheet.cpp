// kelo-sheet: lays pictures out as a contact sheet, each with its name under
// it, to look at many screens at once (scripts/gallery.sh makes one per
// language).
//
//   kelo-sheet [--columns N] [--shrink N] [--title TEXT] [--charset N] OUT.png IN.png...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/draw/png.h"
#include "platform/os/text.h"
#include "tool_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "kelo-sheet";
constexpr const char* kUsage =
    "usage: kelo-sheet [--columns N] [--shrink N] [--title TEXT] [--charset N] OUT.png IN.png...\n"
    "  writes the pictures IN.png... as one sheet OUT.png, in rows of N (default 4), each\n"
    "  with its file name (without .png) under it\n"
    "  --shrink N    every picture at 1/N of its size (box filter; default 1)\n"
    "  --title TEXT  a heading above the pictures\n"
    "  --charset N   character set of the heading's font (e.g. 134 Simplified Chinese,\n"
    "                128 Japanese), so its script gets its own glyph forms\n"
    "  exit status: 0 ok, 1 a picture could not be read or the sheet written, 2 bad arguments\n";

constexpr int kGap = 12;                          // between and around the pictures
constexpr int kLabelHeight = 26;                  // the name band under each picture
// Height of the heading band. It is left out when there is no title.
constexpr int kTitleHeight = 40;
constexpr platform::COLORREF kPaper = platform::RGB(0x2A, 0x2F, 0x36);  // neutral, apart from the screens' own
constexpr platform::COLORREF kInk = platform::RGB(0xF0, 0xF2, 0xF5);

// A box filter: each output channel, alpha included, is the rounded mean of an n x n block. Sizes
// round down, so with n 2 an 801x481 picture gives 400x240 and the last column and row are
// dropped. Example: 10, 11, 12 and 13 sum to 46, and (46 + 2) / 4 = 12.
platform::RgbaImage Shrink(const platform::RgbaImage& in, int n) {
  if (n == 1) return in;
  platform::RgbaImage out;
  out.width = in.width / n;
  out.height = in.height / n;
  out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < n; ++dy)
          for (int dx = 0; dx < n; ++dx) sum += in.At(x * n + dx, y * n + dy)[c];
        out.At(x, y)[c] = static_cast<uint8_t>((sum + n * n / 2) / (n * n));
      }
  return out;
}

// A text drawn into the band (w x h) with the sheet's colours.
bool TextBand(const std::u16string& text, int w, int h, int pixels, bool bold, uint8_t charset,
              platform::RgbaImage* out) {
  // Draws onto a fresh w x h bitmap through a memory DC, then converts it to RGBA. If any of the
  // GDI objects cannot be made, it returns false.
  platform::LOGFONT lf;
  // A negative height asks for a character height of that many pixels.
  lf.lfHeight = -pixels;
  lf.lfWeight = bold ? platform::FW_BOLD : platform::FW_NORMAL;
  lf.lfCharSet = charset;
  platform::UniqueFont font(platform::CreateFontIndirect(lf));
  platform::UniqueDC dc(platform::CreateCompatibleDC());
  platform::UniqueBitmap bitmap(platform::CreateDib(w, h, 16));
  if (!font || !dc || !bitmap) return false;
  {
    // The bitmap stays selected for this block only. The font is deselected before the block ends,
    // while the DC still exists.
    platform::ScopedSelect select(dc.get(), bitmap.get());
    platform::SelectObject(dc.get(), font.get());
    // The band is filled with the sheet's paper colour, so it blends with the sheet around it.
    platform::FillRect(dc.get(), platform::RECT{0, 0, w, h}, kPaper);
    platform::SetTextColor(dc.get(), kInk);
    platform::SetBkMode(dc.get(), platform::TRANSPARENT);
    platform::RECT rect{0, 0, w, h};
    // Draws a single line, vertically centred. DT_NOPREFIX keeps '&' literal, and DT_END_ELLIPSIS
    // shortens text wider than the band with an ellipsis.
    platform::DrawText(dc.get(), text, &rect,
                       platform::DT_LEFT | platform::DT_VCENTER | platform::DT_SINGLELINE | platform::DT_NOPREFIX |
                           platform::DT_END_ELLIPSIS);
    platform::SelectObject(dc.get(), static_cast<platform::HFONT>(nullptr));
  }
  return platform::RgbaFromBitmap(bitmap.get(), out);
}

// Copies pic row by row, with its top-left corner at x0,y0. There is no clipping, so callers must
// place every picture inside the sheet.
void Paste(platform::RgbaImage& sheet, const platform::RgbaImage& pic, int x0, int y0) {
  for (int y = 0; y < pic.height; ++y) std::copy_n(pic.At(0, y), pic.width * 4, sheet.At(x0, y0 + y));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path root;
  if (auto done = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *done;
  long columns = 4, shrink = 1, charset = 0;
  std::string title;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the value word even when it fails to parse. A missing value also fails.
    auto number = [&](long min, long max, long* out) {
      return i + 1 < args.size() && tool_support::ParseLong(args[++i], min, max, out);
    };
    if (a == "--columns") {
      if (!number(1, 64, &columns)) return tool_support::BadArguments(kTool, "--columns takes 1..64");
    } else if (a == "--shrink") {
      if (!number(1, 16, &shrink)) return tool_support::BadArguments(kTool, "--shrink takes 1..16");
    } else if (a == "--charset") {
      if (!number(0, 255, &charset)) return tool_support::BadArguments(kTool, "--charset takes 0..255");
    } else if (a == "--title") {
      if (i + 1 >= args.size()) return tool_support::BadArguments(kTool, "--title needs a text");
      title = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      return tool_support::BadArguments(kTool, "unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  // The first file word is the output; every later one is a picture.
  if (files.size() < 2) return tool_support::BadArguments(kTool, "needs OUT.png and at least one picture (see --help)");
  const std::string outPath = files.front();
  files.erase(files.begin());

  std::vector<platform::RgbaImage> pics;
  int cellW = 0, cellH = 0;
  // Every picture is read before any layout. One unreadable PNG stops the tool with status 1, and
  // nothing is written.
  for (const std::string& f : files) {
    platform::RgbaImage img;
    if (!platform::ReadPng(f, &img)) {
      std::fprintf(stderr, "%s: cannot read %s as PNG\n", kTool, f.c_str());
      return 1;
    }
    pics.push_back(Shrink(img, static_cast<int>(shrink)));
    // Cells take the largest shrunk width and height. Smaller pictures sit at the top-left of
    // their cell, on paper.
    cellW = std::max(cellW, pics.back().width);
    cellH = std::max(cellH, pics.back().height);
  }
  // Fewer pictures than --columns gives one row just wide enough: 3 pictures with 4 columns make a
  // 3-column sheet.
  const int cols = static_cast<int>(std::min<size_t>(columns, pics.size()));
  // Rounds up. Example: 5 pictures of 320x240 in 4 columns make 2 rows, and a sheet 12 + 4*332 =
  // 1340 wide and 12 + 2*(240+26+12) = 568 high.
  const int rows = static_cast<int>((pics.size() + cols - 1) / cols);
  const int top = title.empty() ? 0 : kTitleHeight;
  platform::RgbaImage sheet;
  sheet.width = kGap + cols * (cellW + kGap);
  sheet.height = top + kGap + rows * (cellH + kLabelHeight + kGap);
  sheet.pixels.resize(static_cast<size_t>(sheet.width) * sheet.height * 4);
  // The whole sheet starts as opaque paper, so gaps and cells not covered by a picture show the
  // background.
  for (size_t p = 0; p < sheet.pixels.size(); p += 4) {
    sheet.pixels[p] = platform::GetRValue(kPaper);
    sheet.pixels[p + 1] = platform::GetGValue(kPaper);
    sheet.pixels[p + 2] = platform::GetBValue(kPaper);
    sheet.pixels[p + 3] = 255;
  }
  platform::RgbaImage band;
  if (!title.empty()) {
    // The heading spans the sheet minus one gap on each side, bold at 22 pixels in the requested
    // charset. It is pasted at y 4, inside the 40-pixel top band.
    if (!TextBand(platform::Utf8ToUtf16(title), sheet.width - 2 * kGap, kTitleHeight, 22, true,
                  static_cast<uint8_t>(charset), &band)) {
      std::fprintf(stderr, "%s: cannot draw the title\n", kTool);
      return 1;
    }
    Paste(sheet, band, kGap, 4);
  }
  for (size_t i = 0; i < pics.size(); ++i) {
    const int x = kGap + static_cast<int>(i % cols) * (cellW + kGap);
    const int y = top + kGap + static_cast<int>(i / cols) * (cellH + kLabelHeight + kGap);
    Paste(sheet, pics[i], x, y);
    // The label is the file name without folder or extension, so shots/de/menu.png gives "menu".
    // It is drawn at 15 pixels with charset 0, directly under the cell.
    if (!TextBand(platform::Utf8ToUtf16(fs::path(files[i]).stem().string()), cellW, kLabelHeight, 15, false, 0,
                  &band)) {
      std::fprintf(stderr, "%s: cannot draw a label\n", kTool);
      return 1;
    }
    Paste(sheet, band, x, y + cellH);
  }
  // The sheet is written only after every picture and label has been placed. A failed write
  // returns status 1.
  if (!platform::WritePng(outPath, sheet)) {
    std::fprintf(stderr, "%s: cannot write %s\n", kTool, outPath.c_str());
    return 1;
  }
  return 0;
}
