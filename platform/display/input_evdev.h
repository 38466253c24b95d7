#pragma once
// Touch input from a Linux event device (evdev): single-touch panels, the
// first slot of multi-touch protocol B, and panels that report a left button
// in place of a touch (tablets, touch screens in mouse mode). Touches come out
// as panel positions (InputEvent::raw), placed on the framebuffer by the axis
// ranges the device reports, which the window manager then maps through the
// touch calibration: a fresh board whose panel counts 0..32767 or 200..3900
// lands its touches about where they were made before it was ever calibrated.
// A device that vanishes (unplugged, driver reloaded, the writer of a pipe
// gone) is closed and opened again when it is back.
#include <linux/input.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/display/display.h"

namespace platform {

// The raw values a device gives for one axis from one edge of its panel to
// the other (EVIOCGABS).
struct AxisRange {
  int32_t min = 0, max = 0;
  bool Known() const { return max > min; }
};

// A raw value of that range placed on 0..pixels-1. A range that says nothing
// (max <= min), or no pixels, leaves the value as it is.
int32_t ScaleAxis(int32_t raw, AxisRange range, int pixels);

// "XMIN,XMAX,YMIN,YMAX" (device.ini touch_axes); false for anything else or
// a range that says nothing.
bool ParseTouchAxes(std::string_view text, AxisRange* x, AxisRange* y);

// Turns input_event records into touch events. No I/O: the device below
// feeds it, and tests can too.
class TouchDecoder {
 public:
  // touchButton: the key that means "touching" (BTN_TOUCH; BTN_LEFT for a
  // panel that reports itself as a tablet).
  explicit TouchDecoder(uint16_t touchButton = BTN_TOUCH) : touchButton_(touchButton) {}
  // Appends what a completed report (SYN_REPORT) makes of the records so far.
  void Feed(const input_event& ev, std::vector<InputEvent>* out);
  // The device went away: a touch still down is released where it was.
  void Lost(std::vector<InputEvent>* out);
  bool Down() const { return down_; }

 private:
  uint16_t touchButton_;
  int32_t x_ = 0, y_ = 0;           // last reported position
  bool down_ = false;               // as last reported
  int nextDown_ = -1;               // -1 unchanged, 0 up, 1 down (this report)
  bool moved_ = false;              // position changed in this report
  int slot_ = 0;                    // current multi-touch slot
  bool slot0Tracked_ = false;       // protocol B: slot 0 has a contact
  bool sawMtTracking_ = false;      // the device speaks protocol B
  bool pressureSeen_ = false;       // pressure decides down/up when no BTN_TOUCH
  bool btnTouchSeen_ = false;
};

class EvdevTouch {
 public:
  // path: an event device, a pipe or a regular file of input_event records;
  // empty: the first /dev/input/event* with absolute X/Y and a touch button
  // (a left button where no device has one). Positions are scaled onto a
  // framebuffer of width x height by the device's axis ranges; 0 x 0, or a
  // pipe or file without SetAxes, passes them as they come.
  explicit EvdevTouch(std::string path, int width = 0, int height = 0)
      : configured_(std::move(path)), width_(width), height_(height) {}
  ~EvdevTouch();
  EvdevTouch(const EvdevTouch&) = delete;
  EvdevTouch& operator=(const EvdevTouch&) = delete;

  // Opens the device; false with a one-line reason. Tried again by Poll
  // while closed.
  bool Open(std::string* why);
  // Ranges to use in place of what the device reports (a pipe or a file
  // reports none).
  void SetAxes(AxisRange x, AxisRange y) {
    givenX_ = x;
    givenY_ = y;
  }
  // The ranges touches are scaled by; unknown ones leave an axis raw.
  AxisRange RangeX() const { return givenX_.Known() ? givenX_ : deviceX_; }
  AxisRange RangeY() const { return givenY_.Known() ? givenY_ : deviceY_; }
  // Descriptor to wait on, -1 while closed.
  int Fd() const { return fd_; }
  // Reads what is there without blocking and appends the touches. Closes
  // the device when it is gone (and releases a touch that was down). Called
  // when poll says Fd() is readable (a file: any time); a pipe with no
  // writer reads as gone.
  void Read(std::vector<InputEvent>* out);
  // While closed: tries to open again, at most once a second. Returns
  // whether it is open.
  bool Reopen(uint64_t nowMs);
  const std::string& Path() const { return path_; }
  // A regular file of records: read as it grows, as poll says nothing about it.
  bool IsFile() const { return fd_ >= 0 && regularFile_; }

 private:
  void Close();
  // Takes what the open device says of itself: its axis ranges and its touch button.
  void Adopt(int fd);
  void ReadRecords(std::vector<InputEvent>* out);
  std::string configured_, path_;
  int width_ = 0, height_ = 0;
  AxisRange givenX_, givenY_, deviceX_, deviceY_;
  int fd_ = -1;
  bool regularFile_ = false;
  uint64_t lastTry_ = 0;
  bool reported_ = false;  // the last failure was already written to standard error
  std::string pending_;    // a partial record between reads
  TouchDecoder decoder_;
};

}  // namespace platform
