// kelo-imgcmp: compares two pictures pixel for pixel, each a PNG (a shot) or
// a binary PPM (what a virtual machine's screendump writes), by their colours
// (alpha ignored). With --crop only the top-left WIDTHxHEIGHT of both counts:
// a panel larger than the launcher's screen keeps black around it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/draw/png.h"
#include "tool_support.h"

namespace {

constexpr const char* kTool = "kelo-imgcmp";
constexpr const char* kUsage =
    "usage: kelo-imgcmp [--crop WIDTHxHEIGHT] [--ignore X,Y,WIDTH,HEIGHT]... A B\n"
    "  compares the colours of two pictures (PNG or binary PPM) pixel for pixel\n"
    "  --crop WxH  only the top-left W x H of both\n"
    "  --ignore X,Y,W,H  leave out that rectangle (a clock, say); may be repeated\n"
    "  exit status: 0 the same, 1 different (the first difference is named), 2 bad arguments\n"
    "  or a picture that cannot be read\n";

// "P6 W H 255" with comments, then the pixels.
bool ReadPpm(const std::string& path, platform::RgbaImage* out) {
  // Reads the header field by field, so any white space, line breaks or '#' comment lines between
  // the magic, width, height and maxval are accepted. The pixels are then read raw.
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  if (!(in >> magic) || magic != "P6") return false;
  int values[3];
  for (int& v : values) {
    in >> std::ws;
    // A '#' starts a comment that runs to the end of its line. Several in a row are skipped before
    // each number.
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    // A zero, negative or non-numeric field fails the read.
    if (!(in >> v) || v <= 0) return false;
  }
  // Only 8-bit samples (maxval 255) are taken. Each side is capped at 16384, so the buffer below
  // holds at most 16384*16384*3 bytes.
  if (values[2] != 255 || values[0] > 16384 || values[1] > 16384) return false;
  in.get();  // the one white-space character before the pixels
  out->width = values[0];
  out->height = values[1];
  std::vector<char> rgb(static_cast<size_t>(out->width) * out->height * 3);
  // A file with fewer than width*height*3 bytes after the header fails, rather than leaving pixels
  // unset.
  if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) return false;
  out->pixels.resize(static_cast<size_t>(out->width) * out->height * 4);
  // Widens RGB triples to RGBA with an opaque alpha, so a PPM has the same layout as a PNG. For
  // example, pixel 2 is read from rgb[6..8] and written to pixels[8..11].
  for (size_t i = 0, o = 0; i < rgb.size(); i += 3, o += 4) {
    out->pixels[o] = static_cast<uint8_t>(rgb[i]);
    out->pixels[o + 1] = static_cast<uint8_t>(rgb[i + 1]);
    out->pixels[o + 2] = static_cast<uint8_t>(rgb[i + 2]);
    out->pixels[o + 3] = 255;
  }
  return true;
}

// Chooses the reader by the first two bytes: 'P6' goes to ReadPpm, which reopens the file from the
// start. Anything else, including a file that could not be opened, is handed to ReadPng.
bool ReadPicture(const std::string& path, platform::RgbaImage* out) {
  std::ifstream in(path, std::ios::binary);
  char head[2] = {};
  in.read(head, 2);
  if (head[0] == 'P' && head[1] == '6') return ReadPpm(path, out);
  return platform::ReadPng(path, out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int cropW = 0, cropH = 0;
  // A rectangle from --ignore. Holds is true for x <= px < x+w and y <= py < y+h; for example,
  // 10,20,30,5 holds columns 10..39 of rows 20..24.
  struct Area {
    int x, y, w, h;
    bool Holds(int px, int py) const { return px >= x && py >= y && px - x < w && py - y < h; }
  };
  std::vector<Area> ignored;
  std::vector<std::string> files;
  // Options may come before, between or after the file names. Every other word is taken as a file.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] == "--crop") {
      char x = 0, rest = 0;
      // sscanf must fill exactly three fields: "800x480" sets cropW 800, x 'x' and cropH 480.
      // "800x480px" also fills rest and returns 4, so trailing text is refused.
      if (i + 1 >= args.size() || std::sscanf(args[i + 1].c_str(), "%d%c%d%c", &cropW, &x, &cropH, &rest) != 3 ||
          x != 'x' || cropW <= 0 || cropH <= 0)
        return tool_support::BadArguments(kTool, "--crop needs WIDTHxHEIGHT");
      ++i;
      continue;
    }
    if (args[i] == "--ignore") {
      Area a{};
      char rest = 0;
      // The trailing %c likewise accepts only exactly four numbers. X and Y may be negative; only
      // width and height must be positive.
      if (i + 1 >= args.size() ||
          std::sscanf(args[i + 1].c_str(), "%d,%d,%d,%d%c", &a.x, &a.y, &a.w, &a.h, &rest) != 4 || a.w <= 0 ||
          a.h <= 0)
        return tool_support::BadArguments(kTool, "--ignore needs X,Y,WIDTH,HEIGHT");
      ignored.push_back(a);
      ++i;
      continue;
    }
    files.push_back(args[i]);
  }
  if (files.size() != 2) return tool_support::BadArguments(kTool, "two pictures needed (--help)");
  platform::RgbaImage a, b;
  if (!ReadPicture(files[0], &a)) return tool_support::BadArguments(kTool, files[0] + ": not a PNG or PPM picture");
  if (!ReadPicture(files[1], &b)) return tool_support::BadArguments(kTool, files[1] + ": not a PNG or PPM picture");
  // Without --crop, A's full size is compared, and the check below requires B to have the same
  // size.
  int width = a.width, height = a.height;
  if (cropW) {
    // A crop larger than either picture is reported as a difference (status 1), not as a bad
    // argument.
    if (a.width < cropW || a.height < cropH || b.width < cropW || b.height < cropH) {
      std::printf("different: %dx%d and %dx%d do not both hold %dx%d\n", a.width, a.height, b.width, b.height, cropW,
                  cropH);
      return 1;
    }
    width = cropW;
    height = cropH;
  } else if (a.width != b.width || a.height != b.height) {
    std::printf("different: %dx%d against %dx%d\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  long differ = 0;
  int fx = -1, fy = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = a.At(x, y);
      const uint8_t* q = b.At(x, y);
      // Only the first three bytes, the colour, are compared. The fourth byte (alpha) never takes
      // part.
      if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) continue;
      // Only differing pixels reach this test. Those inside any ignored rectangle are not counted.
      if (std::any_of(ignored.begin(), ignored.end(), [&](const Area& a) { return a.Holds(x, y); })) continue;
      // The scan goes row by row, so the recorded first difference is the topmost one, and the
      // leftmost within that row.
      if (differ++ == 0) {
        fx = x;
        fy = y;
      }
    }
  }
  if (differ == 0) {
    std::printf("same: %dx%d\n", width, height);
    return 0;
  }
  const uint8_t* p = a.At(fx, fy);
  const uint8_t* q = b.At(fx, fy);
  // Prints, for example, "different: 3 of 384000 pixels; the first at 12,7: #ff0000 against
  // #fe0000". width*height is widened to long before multiplying.
  std::printf("different: %ld of %ld pixels; the first at %d,%d: #%02x%02x%02x against #%02x%02x%02x\n", differ,
              static_cast<long>(width) * height, fx, fy, p[0], p[1], p[2], q[0], q[1], q[2]);
  return 1;
}
