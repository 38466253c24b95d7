// Blending a full 480 x 272 frame: the engine's 565 loops side by side with
// pixman doing the same work, and memcpy as the floor for a copy. Pairs are
// named <Row>/kelo, <Row>/pixman and <Row>/memcpy so that ratios can be read
// from --benchmark_format=json.
//
// The per-pixel rows run on two alpha planes: UI-like (runs as in rounded
// buttons over a shadow: about 20% transparent, 50% opaque, 30% partial) and
// uniformly random.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KeloBitmap.h"
#include "inner/Blend565.h"

namespace {

constexpr int kW = 480, kH = 272;

enum class Plane { kUi, kRandom };

// 0..63 per pixel.
std::vector<uint8_t> MakePlane(Plane kind) {
  std::vector<uint8_t> a(kW * kH);
  std::mt19937 rng(42);
  for (int y = 0; y < kH; ++y) {
    // Buttons 96 pixels apart, 40 rows tall, with rounded corners: the corner
    // rows start their opaque part later.
    const int inButton = y % 48;
    const int corner = inButton < 4 ? 4 - inButton : (inButton > 43 ? inButton - 43 : 0);
    for (int x = 0; x < kW; ++x) {
      uint8_t v;
      if (kind == Plane::kRandom) {
        v = static_cast<uint8_t>(rng() % 64);
      } else {
        const int t = (x + 7 * (y / 48)) % 96;
        if (inButton >= 44 + 2 && t < 70) v = 0;  // gap between button rows
        else if (t < 19) v = 0;
        else if (t < 23 + corner) v = static_cast<uint8_t>(12 * (t - 18) % 63);  // soft edge
        else if (t < 71 - corner) v = 63;
        else if (t < 75) v = static_cast<uint8_t>(63 - 14 * (t - 70));
        else v = static_cast<uint8_t>(16 + (t & 3));  // shadow band
      }
      a[y * kW + x] = v;
    }
  }
  return a;
}

struct Frame {
  std::vector<uint16_t> dst, src;  // 565, rows of 480 (already even)
  std::vector<uint8_t> plane;      // 0..63
  std::vector<uint32_t> src8888;   // the same source, premultiplied a8r8g8b8
  pixman_image_t* pdst = nullptr;
  pixman_image_t* psrc = nullptr;
  pixman_image_t* psrc565 = nullptr;

  explicit Frame(Plane kind) : dst(kW * kH), src(kW * kH), src8888(kW * kH) {
    plane = MakePlane(kind);
    std::mt19937 rng(7);
    for (int i = 0; i < kW * kH; ++i) {
      dst[i] = static_cast<uint16_t>(rng());
      const uint32_t a6 = plane[i];
      // Premultiplied 565 colour: each channel at most its share of the alpha.
      const uint32_t r = (rng() % 32) * a6 / 63, g = (rng() % 64) * a6 / 63, b = (rng() % 32) * a6 / 63;
      src[i] = static_cast<uint16_t>((r << 11) | (g << 5) | b);
      const uint32_t a8 = a6 * 255 / 63;
      src8888[i] = (a8 << 24) | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
      if ((src8888[i] >> 16 & 255) > a8 || (src8888[i] >> 8 & 255) > a8 || (src8888[i] & 255) > a8) {
        src8888[i] = a8 << 24 | (std::min<uint32_t>(src8888[i] >> 16 & 255, a8) << 16) |
                     (std::min<uint32_t>(src8888[i] >> 8 & 255, a8) << 8) | std::min<uint32_t>(src8888[i] & 255, a8);
      }
    }
    pdst = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, reinterpret_cast<uint32_t*>(dst.data()), kW * 2);
    psrc = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src8888.data(), kW * 4);
    psrc565 = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, reinterpret_cast<uint32_t*>(src.data()), kW * 2);
  }
  ~Frame() {
    pixman_image_unref(pdst);
    pixman_image_unref(psrc);
    pixman_image_unref(psrc565);
  }
};

// items_per_second is pixels per second.
void SetPixels(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kW * kH); }

template <Plane kind>
void PerPixelKelo(benchmark::State& state) {
  Frame f(kind);
  for (auto _ : state) {
    blend565::BlendPlane(f.dst.data(), kW, f.src.data(), kW, f.plane.data(), kW, kW, kH, false);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}

template <Plane kind>
void PerPixelPixman(benchmark::State& state) {
  Frame f(kind);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, f.psrc, nullptr, f.pdst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}

// Constant alpha 100: the general class, the slowest of the fixed-alpha forms.
void ConstKelo(benchmark::State& state) {
  Frame f(Plane::kUi);
  for (auto _ : state) {
    blend565::BlendConst(f.dst.data(), kW, f.src.data(), kW, kW, kH, 100);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}

void ConstPixman(benchmark::State& state) {
  Frame f(Plane::kUi);
  // The same opaque 565 source, weighted by a solid mask.
  pixman_color_t alpha{0, 0, 0, static_cast<uint16_t>(100 * 257)};
  pixman_image_t* mask = pixman_image_create_solid_fill(&alpha);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, f.psrc565, mask, f.pdst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(mask);
  SetPixels(state);
}

void CopyKelo(benchmark::State& state) {
  CKelo565Bitmap dst, src;
  dst.CreateDIB(kW, kH);
  src.CreateDIB(kW, kH);
  for (auto _ : state) {
    dst.BitBlt(0, 0, kW, kH, &src, 0, 0);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}

void CopyPixman(benchmark::State& state) {
  Frame f(Plane::kUi);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, f.psrc565, nullptr, f.pdst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}

void CopyMemcpy(benchmark::State& state) {
  Frame f(Plane::kUi);
  for (auto _ : state) {
    std::memcpy(f.dst.data(), f.src.data(), kW * kH * 2);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}

BENCHMARK(PerPixelKelo<Plane::kUi>)->Name("PerPixelUi/kelo");
BENCHMARK(PerPixelPixman<Plane::kUi>)->Name("PerPixelUi/pixman");
BENCHMARK(PerPixelKelo<Plane::kRandom>)->Name("PerPixelRandom/kelo");
BENCHMARK(PerPixelPixman<Plane::kRandom>)->Name("PerPixelRandom/pixman");
BENCHMARK(ConstKelo)->Name("ConstantAlpha/kelo");
BENCHMARK(ConstPixman)->Name("ConstantAlpha/pixman");
BENCHMARK(CopyKelo)->Name("Copy/kelo");
BENCHMARK(CopyPixman)->Name("Copy/pixman");
BENCHMARK(CopyMemcpy)->Name("Copy/memcpy");

}  // namespace
