// Blits of a whole 480x272 frame: the plain copy against memcpy, the plain
// per-pixel kernel, scaling, colour keying, and the 565 to 32-bit conversion
// against pixman (the pair Blit565To32/kelo and Blit565To32/pixman).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "platform/draw/gdi.h"

using namespace platform;

namespace {

constexpr int kW = 480, kH = 272;

// A DIB of the given size and depth, selected into its own memory DC, with bits pointing at its
// pixels for memcpy and pixman; the constructor paints 4-row stripes every 8 rows, with the red
// channel equal to the row, so the frames are not uniform.
struct Frame {
  void* bits = nullptr;
  UniqueBitmap bitmap;
  UniqueDC dc;
  Frame(int w, int h, int bpp) : bitmap(CreateDib(w, h, bpp, &bits)), dc(CreateCompatibleDC()) {
    SelectObject(dc.get(), bitmap.get());
    for (int y = 0; y < h; y += 8)
      FillRect(dc.get(), RECT{0, y, w, y + 4}, RGB(static_cast<uint8_t>(y), 80, 200));
  }
  // Selects a null bitmap back into the DC before the members go (dc first, then bitmap), so the
  // bitmap is no longer selected when its handle is released.
  ~Frame() { SelectObject(dc.get(), static_cast<HBITMAP>(nullptr)); }
};

// Bytes of one 16-bit frame with rows of DibStride bytes; with a 960-byte stride that is 960 x 272
// = 261,120.
const int64_t kFrameBytes = static_cast<int64_t>(DibStride(kW, 16)) * kH;

void BM_BitBlt565Frame(benchmark::State& state) {
  // Arg(1) runs with the fast paths and Arg(0) with the reference path; the switch is global, so
  // it is set back to true at the end for the benchmarks that follow.
  SetBlitFastPaths(state.range(0) != 0);
  Frame src(kW, kH, 16), dst(kW, kH, 16);
  for (auto _ : state) {
    BitBlt(dst.dc.get(), 0, 0, kW, kH, src.dc.get(), 0, 0, SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
  state.SetLabel(state.range(0) ? "fast" : "reference");
  SetBlitFastPaths(true);
}
BENCHMARK(BM_BitBlt565Frame)->Arg(1)->Arg(0);

void BM_Memcpy565Frame(benchmark::State& state) {
  Frame src(kW, kH, 16), dst(kW, kH, 16);
  for (auto _ : state) {
    std::memcpy(dst.bits, src.bits, kFrameBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_Memcpy565Frame);

void BM_StretchBlt565Double(benchmark::State& state) {
  Frame src(kW / 2, kH / 2, 16), dst(kW, kH, 16);
  for (auto _ : state) {
    StretchBlt(dst.dc.get(), 0, 0, kW, kH, src.dc.get(), 0, 0, kW / 2, kH / 2, SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_StretchBlt565Double);

void BM_TransparentBlt565Frame(benchmark::State& state) {
  Frame src(kW, kH, 16), dst(kW, kH, 16);
  for (auto _ : state) {
    // The key equals the colour of the stripe painted at row 0, so that stripe's pixels are
    // skipped while the others are copied.
    TransparentBlt(dst.dc.get(), 0, 0, kW, kH, src.dc.get(), 0, 0, kW, kH, RGB(0, 80, 200));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_TransparentBlt565Frame);

// A 565 frame converted into a 32-bit one, against pixman doing the same
// conversion in the same run.
void Blit565To32Kelo(benchmark::State& state) {
  Frame src(kW, kH, 16), dst(kW, kH, 32);
  for (auto _ : state) {
    // The same call as the 16-bit copy, but the destination is 32-bit, so each pixel is converted.
    BitBlt(dst.dc.get(), 0, 0, kW, kH, src.dc.get(), 0, 0, SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void Blit565To32Pixman(benchmark::State& state) {
  Frame src(kW, kH, 16), dst(kW, kH, 32);
  // Both pixman images wrap the DIB bits in place with the DIB strides, so pixman reads and writes
  // the same memory that BitBlt does.
  pixman_image_t* ps = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, static_cast<uint32_t*>(src.bits),
                                                DibStride(kW, 16));
  pixman_image_t* pd = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, static_cast<uint32_t*>(dst.bits),
                                                DibStride(kW, 32));
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(ps);
  pixman_image_unref(pd);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(Blit565To32Kelo)->Name("Blit565To32/kelo");
BENCHMARK(Blit565To32Pixman)->Name("Blit565To32/pixman");

}  // namespace
