#pragma once
// Touch input from a Linux event device (evdev): single-touch panels and the
// first slot of multi-touch protocol B. Touches come out as raw panel values
// (InputEvent::raw), which the window manager maps through the touch
// calibration. A device that vanishes (unplugged, driver reloaded, the
// writer of a pipe gone) is closed and opened again when it is back.
#include <linux/input.h>

#include <string>
#include <vector>

#include "platform/display/display.h"

namespace platform {

// Turns input_event records into touch events. No I/O: the device below
// feeds it, and tests can too.
class TouchDecoder {
 public:
  // Appends what a completed report (SYN_REPORT) makes of the records so far.
  void Feed(const input_event& ev, std::vector<InputEvent>* out);
  // The device went away: a touch still down is released where it was.
  void Lost(std::vector<InputEvent>* out);
  bool Down() const { return down_; }

 private:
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
  // empty: the first /dev/input/event* with absolute X/Y and a touch button.
  explicit EvdevTouch(std::string path) : configured_(std::move(path)) {}
  ~EvdevTouch();
  EvdevTouch(const EvdevTouch&) = delete;
  EvdevTouch& operator=(const EvdevTouch&) = delete;

  // Opens the device; false with a one-line reason. Tried again by Poll
  // while closed.
  bool Open(std::string* why);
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
  std::string configured_, path_;
  int fd_ = -1;
  bool regularFile_ = false;
  uint64_t lastTry_ = 0;
  bool reported_ = false;  // the last failure was already written to standard error
  std::string pending_;    // a partial record between reads
  TouchDecoder decoder_;
};

}  // namespace platform
