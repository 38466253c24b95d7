// kelo-bmp: converts between PNG and the engine's BMP files with ".alpha"
// planes. BMPs are read and written exactly as the engine does it; the engine
// runs with "/" as its device root, so host paths are device paths.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KeloBitmap.h"
#include "inner/TqLog.h"
#include "platform/os/device_root.h"
#include "platform/draw/png.h"
#include "platform/os/text.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: kelo-bmp topng [--alpha FILE | --straight-alpha FILE] IN.bmp OUT.png\n"
    "       kelo-bmp from-png [--straight] IN.png OUT.bmp\n"
    "  topng     reads a 16-, 24- or 32-bit BMP as the engine does and writes a PNG.\n"
    "            --alpha names a premultiplied alpha plane (the implicit \".alpha\"\n"
    "            companion), --straight-alpha a straight one; the PNG gets the plane\n"
    "            as its alpha, with premultiplied colours restored.\n"
    "  from-png  writes a 565 BMP and its \".alpha\" plane (OUT with \".bmp\" replaced),\n"
    "            colours premultiplied by the alpha unless --straight is given.\n"
    "Paths are host paths. Exit status: 0 done, 1 failed, 2 bad arguments.\n";

int BadArgs(const std::string& reason) {
  std::fprintf(stderr, "kelo-bmp: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

int Failed(const std::string& reason) {
  std::fprintf(stderr, "kelo-bmp: %s\n", reason.c_str());
  return 1;
}

// A host path as the engine's device path under the root "/".
std::u16string DevicePath(const std::string& host) {
  std::u16string p = platform::Utf8ToUtf16(fs::absolute(host).lexically_normal().string());
  for (char16_t& c : p) {
    if (c == u'/') c = u'\\';
  }
  return p;
}

// Widens a 5- or 6-bit channel to 8 bits by copying its top bits into the freed low bits, so full
// scale maps to 255: 5-bit 31 gives 248|7 = 255, 16 gives 128|4 = 132, and 6-bit 63 gives 252|3 =
// 255; any bits value other than 5 is taken as 6.
uint8_t Expand(uint32_t v, int bits) {
  return static_cast<uint8_t>(bits == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4));
}

// 565 pixels and a 0..63 plane to RGBA; premultiplied colours are divided back
// by their alpha.
platform::RgbaImage RgbaFrom565Plane(const CKeloGenericBitmap& bmp, bool premultiplied) {
  // Reads bmBits directly as 16-bit rows of bmWidthBytes each, so this is only called when
  // GetBitsPixel() is 16.
  const platform::BITMAP& bm = bmp.GetBitMapInfo();
  platform::RgbaImage img;
  img.width = bm.bmWidth;
  img.height = bm.bmHeight;
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 4);
  const uint8_t* plane = bmp.GetAlphaBits();
  for (int32_t y = 0; y < img.height; ++y) {
    // Rows are stored bottom-up, so image row y is memory row height-1-y; the plane is indexed
    // with the same memRow so colour and alpha stay paired.
    const int32_t memRow = img.height - 1 - y;
    const auto* row = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(bm.bmBits) +
                                                         static_cast<size_t>(memRow) * bm.bmWidthBytes);
    for (int32_t x = 0; x < img.width; ++x) {
      const uint16_t p = row[x];
      // Splits 565 into its channels, e.g. 0xF81F gives r=31, g=0, b=31.
      uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
      // Plane values above 63 are clamped; with no plane every pixel is opaque (63).
      uint32_t a = plane ? std::min<uint32_t>(plane[static_cast<size_t>(memRow) * bmp.GetAlphaRowLength() + x], 63) : 63;
      // a == 0 is left as stored, since dividing by it is impossible, and a == 63 needs no
      // division; otherwise the colour is divided back with rounding, e.g. r=10, a=21 gives
      // (630+10)/21 = 30, and the min keeps a colour larger than its alpha in range.
      if (premultiplied && a > 0 && a < 63) {
        r = std::min<uint32_t>(31, (r * 63 + a / 2) / a);
        g = std::min<uint32_t>(63, (g * 63 + a / 2) / a);
        b = std::min<uint32_t>(31, (b * 63 + a / 2) / a);
      }
      uint8_t* out = img.At(x, y);
      out[0] = Expand(r, 5);
      out[1] = Expand(g, 6);
      out[2] = Expand(b, 5);
      // Scales 0..63 alpha to 0..255 with rounding: 63 gives 255 and 32 gives (8160+31)/63 = 130.
      out[3] = static_cast<uint8_t>((a * 255 + 31) / 63);
    }
  }
  return img;
}

int ToPng(const std::vector<std::string>& args) {
  std::string alphaFile, in, out;
  bool straight = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Both flags fill one slot, so a second plane is refused; straight records which of the two
    // flags was used.
    if (args[i] == "--alpha" || args[i] == "--straight-alpha") {
      if (i + 1 >= args.size()) return BadArgs(args[i] + " needs a file");
      if (!alphaFile.empty()) return BadArgs("only one alpha plane may be given");
      straight = args[i] == "--straight-alpha";
      alphaFile = args[++i];
    } else if (in.empty()) {
      in = args[i];
    } else if (out.empty()) {
      out = args[i];
    } else {
      return BadArgs("unexpected argument " + args[i]);
    }
  }
  if (in.empty() || out.empty()) return BadArgs("topng needs IN.bmp and OUT.png");

  // The path is held in a named string because its c_str() is passed to the loader, and it must
  // live through that call; with no plane file, nullptr is passed instead.
  const std::u16string alphaPath = alphaFile.empty() ? u"" : DevicePath(alphaFile);
  std::unique_ptr<CKeloGenericBitmap> bmp =
      KeloLoadBmpFromFile(DevicePath(in), !alphaFile.empty(), alphaFile.empty() ? nullptr : alphaPath.c_str(),
                          straight);
  if (!bmp) return Failed("cannot load " + in);

  platform::RgbaImage img;
  // 16-bit bitmaps are decoded here, with premultiplied colours unless --straight-alpha was given;
  // with no plane every alpha is 63, so nothing is divided.
  if (bmp->GetBitsPixel() == 16) {
    img = RgbaFrom565Plane(*bmp, !straight);
  } else {
    // Other depths are converted by the platform, and any plane then overwrites the alpha byte as
    // is, with no division of the colours.
    if (!platform::RgbaFromBitmap(bmp->GetHBitmap(), &img)) return Failed("cannot convert " + in);
    // 24- and 32-bit planes hold 0..255 straight weights.
    if (const uint8_t* plane = bmp->GetAlphaBits()) {
      for (int32_t y = 0; y < img.height; ++y) {
        for (int32_t x = 0; x < img.width; ++x) {
          // Uses the same bottom-up row flip as the 565 decode.
          img.At(x, y)[3] = plane[static_cast<size_t>(img.height - 1 - y) * bmp->GetAlphaRowLength() + x];
        }
      }
    }
  }
  if (!platform::WritePng(out, img)) return Failed("cannot write " + out);
  return 0;
}

int FromPng(const std::vector<std::string>& args) {
  std::string in, out;
  bool straight = false;
  for (const std::string& a : args) {
    if (a == "--straight") straight = true;
    else if (in.empty()) in = a;
    else if (out.empty()) out = a;
    else return BadArgs("unexpected argument " + a);
  }
  if (in.empty() || out.empty()) return BadArgs("from-png needs IN.png and OUT.bmp");
  const std::u16string bmpPath = DevicePath(out);
  std::u16string alphaPath = bmpPath;
  // Rewrites the copy in place into the ".alpha" path, and a name without ".bmp" is refused with
  // status 2 before the PNG is even read.
  if (!GetAlphaPathFromBmpPath(alphaPath)) return BadArgs(out + " does not end with .bmp");

  platform::RgbaImage img;
  if (!platform::ReadPng(in, &img)) return Failed("cannot read " + in);
  // Rounds the width up to even (5 becomes 6, 6 stays 6); the padding entries stay zero because
  // both vectors start zero-filled.
  const int32_t stride = (img.width + 1) & ~1;  // 565 rows and plane rows of even width
  std::vector<uint16_t> pixels(static_cast<size_t>(stride) * img.height);
  std::vector<uint8_t> plane(static_cast<size_t>(stride) * img.height);
  for (int32_t y = 0; y < img.height; ++y) {
    const size_t memRow = static_cast<size_t>(img.height - 1 - y) * stride;
    for (int32_t x = 0; x < img.width; ++x) {
      const uint8_t* p = img.At(x, y);
      // Reduces 8-bit alpha to 6 bits with rounding: 255 gives 63 and 128 gives (8064+127)/255 =
      // 32.
      const uint32_t a = (p[3] * 63u + 127) / 255;
      // Reduces each channel to 5 or 6 bits with rounding, e.g. red 200 gives (6200+127)/255 = 24.
      uint32_t r = (p[0] * 31u + 127) / 255, g = (p[1] * 63u + 127) / 255, b = (p[2] * 31u + 127) / 255;
      if (!straight) {
        // Premultiplies with rounding, e.g. r=24 with a=32 gives (768+31)/63 = 12;
        // RgbaFrom565Plane divides this back.
        r = (r * a + 31) / 63;
        g = (g * a + 31) / 63;
        b = (b * a + 31) / 63;
      }
      pixels[memRow + x] = static_cast<uint16_t>((r << 11) | (g << 5) | b);
      plane[memRow + x] = static_cast<uint8_t>(a);
    }
  }
  CKelo565Bitmap bmp;
  // The straight flag is passed along with the plane so the bitmap knows how its colours relate to
  // the alpha.
  if (!bmp.CreateDIB565(img.width, img.height, pixels.data(), plane.data(), straight)) {
    return Failed("cannot make a " + std::to_string(img.width) + "x" + std::to_string(img.height) + " bitmap");
  }
  if (!bmp.SaveFileAndAlpha(bmpPath, alphaPath)) return Failed("cannot write " + out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // With no arguments the status is 2, and --help below prints the usage to stdout with status 0.
  if (args.empty()) return BadArgs("no command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The device root must be "/" before either command turns host paths into device paths.
  if (!platform::SetDeviceRoot("/")) return Failed("cannot use / as the device root");
  // The engine's own reasons go to stderr as well as to its log.
  TqSetLogMirror([](int level, std::u16string_view line) {
    // Only warnings and above are mirrored, so routine log lines stay out of the tool's stderr.
    if (level >= TQ_LOG_WARNING) std::fputs(platform::Utf16ToUtf8(line).c_str(), stderr);
  });
  // The command is copied out before erase shifts the remaining arguments down for the subcommand.
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "topng") return ToPng(args);
  if (command == "from-png") return FromPng(args);
  return BadArgs("unknown command " + command);
}
