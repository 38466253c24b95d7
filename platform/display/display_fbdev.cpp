// The board's display: a Linux framebuffer (RGB565 or XRGB8888 and the other
// 32-bit channel orders), mapped and written only where the screen was
// repainted, page-flipped when the driver gives two pages, with touches from
// evdev (input_evdev.h).
//
// device.ini:
//   fb=/dev/fb0               the framebuffer device
//   fb_geometry=WxHxBITS      makes fb a plain file of that geometry (16 or 32
//                             bits a pixel, rows packed): the same backend on a
//                             machine without a framebuffer, for tests
//   touch=/dev/input/eventN   the touch device (a pipe or a file of records
//                             works too); empty: the first one found
//   touch_axes=XMIN,XMAX,YMIN,YMAX
//                             the touch panel's raw ranges, in place of what
//                             the device reports (a pipe or file reports none)
//   console=/dev/tty0         the virtual terminal under the framebuffer, put
//                             in graphics mode while the launcher draws; empty:
//                             left alone (the default for an fb_geometry file)
#include <fcntl.h>
#include <linux/fb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/os/device_root.h"
#include "platform/display/console_vt.h"
#include "platform/display/display_backends.h"
#include "platform/display/fbdev_pixels.h"
#include "platform/draw/gdi_internal.h"
#include "platform/display/input_evdev.h"
#include "platform/window/window_internal.h"

namespace platform {

namespace fbdev {

bool ParseGeometry(const std::string& text, FbGeometry* out) {
  int w = 0, h = 0, bits = 0;
  char x1 = 0, x2 = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c%d%c", &w, &x1, &h, &x2, &bits, &rest) != 5 || x1 != 'x' || x2 != 'x')
    return false;
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
  out->width = w;
  out->height = h;
  out->bits = bits;
  out->lineBytes = w * (bits / 8);
  out->pages = 1;
  // Packed files are RGB565 or XRGB8888.
  out->red = {11, 5};
  out->green = {5, 6};
  out->blue = {0, 5};
  if (bits == 32) {
    out->red = {16, 8};
    out->green = {8, 8};
    out->blue = {0, 8};
  }
  return true;
}

std::string CheckGeometry(const FbGeometry& g, int width, int height) {
  char buf[160];
  if (g.bits != 16 && g.bits != 32) {
    std::snprintf(buf, sizeof buf, "%d bits a pixel; 16 or 32 are supported", g.bits);
    return buf;
  }
  if (g.width < width || g.height < height) {
    std::snprintf(buf, sizeof buf, "%dx%d is smaller than the screen's %dx%d", g.width, g.height, width, height);
    return buf;
  }
  if (g.bits == 16 && !(g.red.length == 5 && g.green.length == 6 && g.blue.length == 5)) return "16 bits but not RGB565";
  if (g.bits == 32 && !(g.red.length == 8 && g.green.length == 8 && g.blue.length == 8))
    return "32 bits but not 8 bits a channel";
  return {};
}

void CopyRect(const FbGeometry& g, uint8_t* page, const uint16_t* screen, int stride, const RECT& r) {
  const size_t width = static_cast<size_t>(r.right - r.left);
  if (g.bits == 16) {
    for (int32_t y = r.top; y < r.bottom; ++y)
      std::memcpy(page + static_cast<size_t>(y) * g.lineBytes + static_cast<size_t>(r.left) * 2,
                  screen + static_cast<size_t>(y) * stride + r.left, width * 2);
    return;
  }
  // 8 bits a channel, each widened the way a shot widens it; the usual
  // XRGB8888 order goes through the blits' vector loop.
  if (g.red.offset == 16 && g.green.offset == 8 && g.blue.offset == 0) {
    for (int32_t y = r.top; y < r.bottom; ++y)
      Widen565To8888(page + static_cast<size_t>(y) * g.lineBytes + static_cast<size_t>(r.left) * 4,
                     screen + static_cast<size_t>(y) * stride + r.left, r.right - r.left);
    return;
  }
  const unsigned rs = g.red.offset, gs = g.green.offset, bs = g.blue.offset;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint16_t* src = screen + static_cast<size_t>(y) * stride + r.left;
    auto* dst = reinterpret_cast<uint32_t*>(page + static_cast<size_t>(y) * g.lineBytes) + r.left;
    for (size_t x = 0; x < width; ++x) {
      const uint32_t p = src[x];
      const uint32_t r5 = p >> 11, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
      dst[x] = ((r5 << 3 | r5 >> 2) << rs) | ((g6 << 2 | g6 >> 4) << gs) | ((b5 << 3 | b5 >> 2) << bs);
    }
  }
}

void ReadBack(const FbGeometry& g, const uint8_t* page, int width, int height, uint16_t* out) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = page + static_cast<size_t>(y) * g.lineBytes;
    uint16_t* o = out + static_cast<size_t>(y) * width;
    if (g.bits == 16) {
      std::memcpy(o, row, static_cast<size_t>(width) * 2);
      continue;
    }
    const auto* p = reinterpret_cast<const uint32_t*>(row);
    for (int x = 0; x < width; ++x) {
      const uint32_t r = (p[x] >> g.red.offset) & 0xFF, gr = (p[x] >> g.green.offset) & 0xFF,
                     b = (p[x] >> g.blue.offset) & 0xFF;
      o[x] = static_cast<uint16_t>((r >> 3) << 11 | (gr >> 2) << 5 | b >> 3);
    }
  }
}

}  // namespace fbdev

namespace {

RECT Unite(const RECT& a, const RECT& b) {
  if (a.right <= a.left || a.bottom <= a.top) return b;
  if (b.right <= b.left || b.bottom <= b.top) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

class FbdevDisplay : public DisplayBackend {
 public:
  ~FbdevDisplay() override {
    ReleaseConsole();
    if (map_ && map_ != MAP_FAILED) ::munmap(map_, mapBytes_);
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  const char* Name() const override { return "fbdev"; }

  bool Open(int width, int height, std::string* why) override {
    const std::string path = DeviceConfigValue("fb", "/dev/fb0");
    const std::string geometry = DeviceConfigValue("fb_geometry");
    std::string reason = geometry.empty() ? OpenDevice(path) : OpenFile(path, geometry);
    if (reason.empty()) reason = fbdev::CheckGeometry(g_, width, height);
    if (reason.empty()) reason = Map();
    if (!reason.empty()) {
      *why = path + ": " + reason;
      return false;
    }
    width_ = width;
    height_ = height;
    // The console stops drawing before its text is cleared away; a panel
    // larger than the screen stays black around it.
    const std::string console = DeviceConfigValue("console", geometry.empty() ? "/dev/tty0" : "");
    if (!console.empty() && !TakeConsole(console, &reason))
      std::fprintf(stderr, "console %s; its text and cursor may show through\n", reason.c_str());
    std::memset(map_, 0, mapBytes_);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The touch panel lies over what the framebuffer shows.
    touch_ = std::make_unique<EvdevTouch>(DeviceConfigValue("touch"), g_.width, g_.height);
    AxisRange ax, ay;
    const std::string axes = DeviceConfigValue("touch_axes");
    if (ParseTouchAxes(axes, &ax, &ay))
      touch_->SetAxes(ax, ay);
    else if (!axes.empty())
      std::fprintf(stderr, "device.ini touch_axes=%s: expected XMIN,XMAX,YMIN,YMAX; using the device's\n",
                   axes.c_str());
    // The display works without touch; the panel may come later.
    touch_->Reopen(wm::NowMs());
    return true;
  }

  void Present(const uint16_t* screen, int stride, const RECT& rect) override {
    std::lock_guard lock(mutex_);
    const RECT r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width_),
                 std::min(rect.bottom, height_)};
    if (r.right <= r.left || r.bottom <= r.top) return;
    if (g_.pages < 2) {
      fbdev::CopyRect(g_, Page(0), screen, stride, r);
      return;
    }
    // Two pages: draw into the hidden one what changed since it was last
    // shown, then show it. The other page now lacks this rectangle.
    const int back = 1 - front_;
    const RECT all = Unite(r, stale_[back]);
    fbdev::CopyRect(g_, Page(back), screen, stride, all);
    stale_[back] = RECT{};
    stale_[front_] = Unite(stale_[front_], r);
    fb_var_screeninfo var = var_;
    var.yoffset = static_cast<uint32_t>(back * g_.height);
    if (::ioctl(fd_, FBIOPAN_DISPLAY, &var) == 0) {
      front_ = back;
    } else {
      // The driver refused to flip after all: one page from now on.
      std::fprintf(stderr, "fbdev: page flip refused (%s); drawing into the shown page\n", std::strerror(errno));
      g_.pages = 1;
      fbdev::CopyRect(g_, Page(0), screen, stride, RECT{0, 0, width_, height_});
    }
  }

  void Pump(uint32_t timeoutMs, std::vector<InputEvent>* out) override {
    const uint64_t start = wm::NowMs();
    int timeout = timeoutMs == 0xFFFFFFFF ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, 1 << 30));
    if (!touch_->Reopen(start)) timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
    const bool file = touch_->IsFile();
    // A file of records is read as it grows; poll says nothing about that.
    if (file) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    pollfd fds[2] = {{wake_, POLLIN, 0}, {file ? -1 : touch_->Fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0) return;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = ::read(wake_, &v, sizeof v);
    }
    if (file || (fds[1].fd >= 0 && fds[1].revents)) touch_->Read(out);
  }

  void Wake() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
  }

  bool ReadFrame(std::vector<uint16_t>* pixels, int* width, int* height) override {
    std::lock_guard lock(mutex_);
    pixels->resize(static_cast<size_t>(width_) * height_);
    fbdev::ReadBack(g_, Page(front_), width_, height_, pixels->data());
    *width = width_;
    *height = height_;
    return true;
  }

 private:
  // A regular file standing in for the framebuffer: created or grown to the
  // size the geometry needs.
  std::string OpenFile(const std::string& path, const std::string& geometry) {
    if (!fbdev::ParseGeometry(geometry, &g_)) return "fb_geometry=" + geometry + ": expected WIDTHxHEIGHTxBITS";
    if (g_.bits != 16 && g_.bits != 32) return fbdev::CheckGeometry(g_, 0, 0);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return std::strerror(errno);
    struct stat st{};
    const off_t need = static_cast<off_t>(g_.lineBytes) * g_.height;
    if (::fstat(fd_, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "fb_geometry is for a plain file; a device reports its own";
    if (st.st_size < need && ::ftruncate(fd_, need) != 0) return std::strerror(errno);
    return {};
  }

  std::string OpenDevice(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return std::strerror(errno);
    fb_fix_screeninfo fix{};
    if (::ioctl(fd_, FBIOGET_VSCREENINFO, &var_) != 0 || ::ioctl(fd_, FBIOGET_FSCREENINFO, &fix) != 0)
      return "not a framebuffer device";
    g_.width = static_cast<int>(var_.xres);
    g_.height = static_cast<int>(var_.yres);
    g_.bits = static_cast<int>(var_.bits_per_pixel);
    g_.lineBytes = static_cast<int>(fix.line_length);
    g_.red = {var_.red.offset, var_.red.length};
    g_.green = {var_.green.offset, var_.green.length};
    g_.blue = {var_.blue.offset, var_.blue.length};
    if (fix.type != FB_TYPE_PACKED_PIXELS || fix.visual != FB_VISUAL_TRUECOLOR) return "not a packed true-colour framebuffer";
    // Two pages when the driver can pan to a second one.
    g_.pages = (var_.yres_virtual >= 2 * var_.yres && fix.ypanstep > 0) ? 2 : 1;
    mapLimit_ = fix.smem_len;
    if (g_.pages == 2) {
      fb_var_screeninfo var = var_;
      var.yoffset = 0;
      if (::ioctl(fd_, FBIOPAN_DISPLAY, &var) != 0) g_.pages = 1;
    }
    return {};
  }

  std::string Map() {
    mapBytes_ = static_cast<size_t>(g_.lineBytes) * g_.height * g_.pages;
    if (mapLimit_ && mapBytes_ > mapLimit_) {
      g_.pages = 1;
      mapBytes_ = static_cast<size_t>(g_.lineBytes) * g_.height;
      if (mapBytes_ > mapLimit_) return "its memory is smaller than its geometry";
    }
    map_ = ::mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map_ == MAP_FAILED) {
      map_ = nullptr;
      return std::string("cannot map: ") + std::strerror(errno);
    }
    return {};
  }

  uint8_t* Page(int i) { return static_cast<uint8_t*>(map_) + static_cast<size_t>(i) * g_.lineBytes * g_.height; }

  std::mutex mutex_;
  fbdev::FbGeometry g_;
  fb_var_screeninfo var_{};
  int fd_ = -1, wake_ = -1;
  void* map_ = nullptr;
  size_t mapBytes_ = 0, mapLimit_ = 0;
  int width_ = 0, height_ = 0;
  int front_ = 0;
  RECT stale_[2] = {};
  std::unique_ptr<EvdevTouch> touch_;
};

}  // namespace

std::unique_ptr<DisplayBackend> MakeFbdevDisplay() { return std::make_unique<FbdevDisplay>(); }

}  // namespace platform
