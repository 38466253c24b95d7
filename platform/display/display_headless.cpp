// The headless display: no window. It keeps the presented frame (what a panel
// would show, and what a shot writes) and waits for wake-ups; its input comes
// only through InjectInput.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/display/display_backends.h"

namespace platform {

namespace {

// Keeps one frame of width × height 16-bit pixels under mutex_. Present writes into it, ReadFrame
// copies it out, and Pump blocks until Wake or a timeout.
class HeadlessDisplay : public DisplayBackend {
 public:
  const char* Name() const override { return "headless"; }

  // Always succeeds. The frame is resized and zero-filled, so calling Open again discards the
  // previous picture.
  bool Open(int width, int height, std::string* /*why*/) override {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
    frame_.assign(static_cast<size_t>(width) * height, 0);
    return true;
  }

  // The rectangle is clipped to the frame before copying, so parts off the edge are dropped. For
  // example, left -5 and right 10 on a frame 8 wide copy columns 0 to 7. Each row copies two bytes
  // per pixel. Present does not wake a waiting Pump.
  void Present(const uint16_t* screen, int stride, const RECT& rect) override {
    std::lock_guard lock(mutex_);
    const int32_t left = std::max(rect.left, 0), right = std::min(rect.right, width_);
    const int32_t top = std::max(rect.top, 0), bottom = std::min(rect.bottom, height_);
    if (right <= left) return;
    for (int32_t y = top; y < bottom; ++y)
      std::memcpy(&frame_[static_cast<size_t>(y) * width_ + left], screen + static_cast<size_t>(y) * stride + left,
                  static_cast<size_t>(right - left) * 2);
  }

  // Never fills out. 0xFFFFFFFF waits with no limit; any other value waits at most that many
  // milliseconds. A Wake that came before the call makes Pump return at once. Clearing woken_ lets
  // each Wake end only one wait.
  void Pump(uint32_t timeoutMs, std::vector<InputEvent>* /*out*/) override {
    std::unique_lock lock(mutex_);
    auto woken = [this] { return woken_; };
    if (timeoutMs == 0xFFFFFFFF)
      cv_.wait(lock, woken);
    else
      cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
    woken_ = false;
  }

  // Setting woken_ under the lock before notifying means a Pump about to wait still sees the flag.
  void Wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

  // Copies the whole frame under the lock, so a concurrent Present never shows half-written in the
  // copy.
  bool ReadFrame(std::vector<uint16_t>* pixels, int* width, int* height) override {
    std::lock_guard lock(mutex_);
    *pixels = frame_;
    *width = width_;
    *height = height_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  int width_ = 0, height_ = 0;
  std::vector<uint16_t> frame_;
};

}  // namespace

std::unique_ptr<DisplayBackend> MakeHeadlessDisplay() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace platform
