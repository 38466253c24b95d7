/*
 * Turns a Linux event device into touch input. Open either takes a configured path or scans
 * /dev/input for something with absolute X/Y and a touch or left button. ReadRecords reassembles
 * whole input_event records in pending_ and passes them to TouchDecoder. The decoder collapses
 * each SYN_REPORT into at most one down, move or up at slot 0's position. Read then scales the raw
 * coordinates to pixels. If the device fails, the decoder releases any held touch, and Reopen
 * retries at most once a second, printing one line when the device is lost and one when it comes
 * back.
 */
#include "platform/display/input_evdev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

constexpr uint64_t kReopenIntervalMs = 1000;

// EVIOCGBIT fills a bit array packed into unsigned long words. With 64-bit longs, bit 70 is bit 6
// of word 1.
bool TestBit(const unsigned long* bits, int bit) {
  constexpr int kBits = sizeof(unsigned long) * 8;
  return (bits[bit / kBits] >> (bit % kBits)) & 1UL;
}

// What an event device reports: absolute X/Y (single or multi-touch), a
// touch button, and a left button (what a tablet has in its place).
struct Capabilities {
  bool absXY = false;
  bool singleXY = false;  // ABS_X and ABS_Y themselves
  bool touchButton = false;
  bool leftButton = false;
};

// Each array has room for bits 0 to MAX. If an ioctl fails, its fields stay false.
Capabilities Probe(int fd) {
  Capabilities c;
  unsigned long abs[(ABS_MAX + 1) / (sizeof(unsigned long) * 8) + 1] = {};
  unsigned long keys[(KEY_MAX + 1) / (sizeof(unsigned long) * 8) + 1] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) >= 0) {
    c.singleXY = TestBit(abs, ABS_X) && TestBit(abs, ABS_Y);
    c.absXY = c.singleXY || (TestBit(abs, ABS_MT_POSITION_X) && TestBit(abs, ABS_MT_POSITION_Y));
  }
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0) {
    c.touchButton = TestBit(keys, BTN_TOUCH);
    c.leftButton = TestBit(keys, BTN_LEFT);
  }
  return c;
}

// If the device has no such axis, or the ioctl fails, a default-constructed range is returned.
AxisRange DeviceRange(int fd, int axis) {
  input_absinfo info{};
  if (::ioctl(fd, EVIOCGABS(axis), &info) != 0) return {};
  return AxisRange{info.minimum, info.maximum};
}

}  // namespace

// Worked example: range 0..4095 on an 800-pixel axis maps 4095 to 799 and 2048 to round(399.6) =
// 400. The result is clamped to the int16 range. An unknown range or zero pixels leaves raw
// unchanged.
int32_t ScaleAxis(int32_t raw, AxisRange range, int pixels) {
  if (!range.Known() || pixels <= 0) return raw;
  // The range's ends are the panel's edges, the first and the last pixel.
  const double span = static_cast<double>(range.max) - range.min;
  const double v = (static_cast<double>(raw) - range.min) * (pixels - 1) / span;
  return static_cast<int32_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// Expects exactly four integers, minX,maxX,minY,maxY, with spaces allowed around each one, e.g. "
// 0, 4095,0 ,4095". Anything extra, or a range that is not Known, fails and leaves x and y
// untouched.
bool ParseTouchAxes(std::string_view text, AxisRange* x, AxisRange* y) {
  int32_t v[4];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    while (p < end && *p == ' ') ++p;
    const auto [next, ec] = std::from_chars(p, end, v[i]);
    if (ec != std::errc() || next == p) return false;
    p = next;
    while (p < end && *p == ' ') ++p;
    if (i < 3) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  if (p != end) return false;
  const AxisRange rx{v[0], v[1]}, ry{v[2], v[3]};
  if (!rx.Known() || !ry.Known()) return false;
  *x = rx;
  *y = ry;
  return true;
}

// ---- Decoding ----------------------------------------------------------------------

void TouchDecoder::Feed(const input_event& ev, std::vector<InputEvent>* out) {
  // Events only record state. Output happens at SYN_REPORT, where nextDown_ -1 means this report
  // did not change contact.
  if (ev.type == EV_ABS) {
    switch (ev.code) {
      case ABS_MT_SLOT:
        slot_ = ev.value;
        return;
      // Only slot 0's tracking ID counts: a value of 0 or more is a finger present, -1 is a lift.
      // Once one has been seen, buttons and pressure no longer decide contact.
      case ABS_MT_TRACKING_ID:
        sawMtTracking_ = true;
        if (slot_ == 0) {
          slot0Tracked_ = ev.value >= 0;
          nextDown_ = slot0Tracked_ ? 1 : 0;
        }
        return;
      case ABS_MT_POSITION_X:
      case ABS_MT_POSITION_Y:
        if (slot_ != 0) return;
        (ev.code == ABS_MT_POSITION_X ? x_ : y_) = ev.value;
        moved_ = true;
        return;
      case ABS_X:
      case ABS_Y:
        // With protocol B the single-touch axes follow whichever finger is
        // oldest; slot 0 is the one we follow.
        if (sawMtTracking_) return;
        (ev.code == ABS_X ? x_ : y_) = ev.value;
        moved_ = true;
        return;
      // Pressure decides contact only on devices that send neither the touch button nor MT
      // tracking.
      case ABS_PRESSURE:
        pressureSeen_ = true;
        if (!btnTouchSeen_ && !sawMtTracking_) nextDown_ = ev.value > 0 ? 1 : 0;
        return;
      default:
        return;
    }
  }
  // touchButton_ is BTN_LEFT when Adopt found a tablet-style device without BTN_TOUCH.
  if (ev.type == EV_KEY && ev.code == touchButton_) {
    btnTouchSeen_ = true;
    if (!sawMtTracking_) nextDown_ = ev.value ? 1 : 0;
    return;
  }
  if (ev.type != EV_SYN) return;
  // Nothing is emitted, and x_, y_ and down_ keep their values until the following reports bring
  // the new state.
  if (ev.code == SYN_DROPPED) {
    // The kernel's buffer overflowed: what follows up to the next report is
    // a fresh state, position included.
    return;
  }
  if (ev.code != SYN_REPORT) return;
  // At most one event per report, with down taking precedence over up, then move. A report that
  // both lands and moves the finger gives only kTouchDown, at the new position.
  InputEvent e;
  e.raw = true;
  e.x = x_;
  e.y = y_;
  if (nextDown_ == 1 && !down_) {
    e.kind = InputEvent::Kind::kTouchDown;
    down_ = true;
    out->push_back(e);
  } else if (nextDown_ == 0 && down_) {
    e.kind = InputEvent::Kind::kTouchUp;
    down_ = false;
    out->push_back(e);
  } else if (moved_ && down_) {
    e.kind = InputEvent::Kind::kTouchMove;
    out->push_back(e);
  }
  nextDown_ = -1;
  moved_ = false;
}

// A touch still held is released at its last position, so whatever consumes the events never keeps
// a finger down forever. The rebuild keeps the chosen button.
void TouchDecoder::Lost(std::vector<InputEvent>* out) {
  if (down_) {
    InputEvent e;
    e.kind = InputEvent::Kind::kTouchUp;
    e.raw = true;
    e.x = x_;
    e.y = y_;
    out->push_back(e);
  }
  // A device that comes back starts from scratch.
  *this = TouchDecoder{touchButton_};
}

// ---- The device --------------------------------------------------------------------

EvdevTouch::~EvdevTouch() { Close(); }

// Dropping pending_ discards any partial record, so a reopened device starts on a record boundary.
void EvdevTouch::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

// Files that are not character devices skip probing: their ranges stay default and the button
// stays BTN_TOUCH.
void EvdevTouch::Adopt(int fd) {
  fd_ = fd;
  deviceX_ = deviceY_ = AxisRange{};
  uint16_t button = BTN_TOUCH;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    const Capabilities caps = Probe(fd);
    if (!caps.touchButton && caps.leftButton) button = BTN_LEFT;
    // The decoder follows ABS_X/ABS_Y, or slot 0 where only those of
    // protocol B exist; both normally span the same range.
    deviceX_ = DeviceRange(fd, caps.singleXY ? ABS_X : ABS_MT_POSITION_X);
    deviceY_ = DeviceRange(fd, caps.singleXY ? ABS_Y : ABS_MT_POSITION_Y);
  }
  decoder_ = TouchDecoder(button);
}

bool EvdevTouch::Open(std::string* why) {
  Close();
  std::string reason;
  if (configured_.empty()) {
    // The first event device that looks like a touch panel.
    std::vector<std::string> candidates;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/input", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("event", 0) == 0) candidates.push_back(entry.path().string());
    }
    std::sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
      // Shorter names come first, so numeric order holds for names of any length.
      return a.size() != b.size() ? a.size() < b.size() : a < b;  // event2 before event10
    });
    // A touch panel; else a panel that reports itself as a tablet.
    for (const bool wantTouchButton : {true, false}) {
      for (const auto& c : candidates) {
        int fd = ::open(c.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        const Capabilities caps = Probe(fd);
        if (caps.absXY && (wantTouchButton ? caps.touchButton : caps.leftButton)) {
          path_ = c;
          regularFile_ = false;
          Adopt(fd);
          return true;
        }
        ::close(fd);
      }
    }
    reason = "no touch device (absolute X/Y and a touch or left button) under /dev/input";
  } else {
    path_ = configured_;
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st{};
    if (fd < 0) {
      reason = path_ + ": " + std::strerror(errno);
    } else if (::fstat(fd, &st) != 0) {
      reason = path_ + ": " + std::strerror(errno);
      ::close(fd);
    } else if (S_ISCHR(st.st_mode) && !Probe(fd).absXY) {
      reason = path_ + ": no absolute X/Y axes, not a touch device";
      ::close(fd);
    } else {
      regularFile_ = S_ISREG(st.st_mode);
      Adopt(fd);
      return true;
    }
  }
  if (why) *why = reason;
  return false;
}

// A lastTry_ of 0 allows an immediate attempt. Otherwise, after a failure at 5000 ms the next try
// waits until 6000. reported_ ensures the failure is printed only once and "back" only after a
// reported loss.
bool EvdevTouch::Reopen(uint64_t nowMs) {
  if (fd_ >= 0) return true;
  if (lastTry_ && nowMs < lastTry_ + kReopenIntervalMs) return false;
  lastTry_ = nowMs;
  std::string why;
  if (Open(&why)) {
    if (reported_) std::fprintf(stderr, "touch %s: back\n", path_.c_str());
    reported_ = false;
    return true;
  }
  if (!reported_) std::fprintf(stderr, "touch: %s; retrying\n", why.c_str());
  reported_ = true;
  return false;
}

// Only events appended by this call are scaled; earlier entries in out are left alone.
void EvdevTouch::Read(std::vector<InputEvent>* out) {
  if (fd_ < 0) return;
  const size_t first = out->size();
  ReadRecords(out);
  const AxisRange rx = RangeX(), ry = RangeY();
  for (size_t i = first; i < out->size(); ++i) {
    (*out)[i].x = ScaleAxis((*out)[i].x, rx, width_);
    (*out)[i].y = ScaleAxis((*out)[i].y, ry, height_);
  }
}

// Reads until EAGAIN, keeping any trailing partial record in pending_ for the next call.
void EvdevTouch::ReadRecords(std::vector<InputEvent>* out) {
  char buf[64 * sizeof(input_event)];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      size_t used = 0;
      while (pending_.size() - used >= sizeof(input_event)) {
        input_event ev;
        std::memcpy(&ev, pending_.data() + used, sizeof ev);
        decoder_.Feed(ev, out);
        used += sizeof ev;
      }
      pending_.erase(0, used);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // A regular file ends where its writer is so far; more may be appended.
    if (n == 0 && regularFile_) return;
    // End of a pipe (its writer left) or an error of a device (unplugged:
    // ENODEV): gone until it opens again.
    std::fprintf(stderr, "touch %s: %s; waiting for it to come back\n", path_.c_str(),
                 n == 0 ? "closed" : std::strerror(errno));
    // The release is queued before Close. Resetting lastTry_ lets the next Reopen try at once, and
    // reported_ keeps the first failed retry silent.
    decoder_.Lost(out);
    Close();
    lastTry_ = 0;
    reported_ = true;
    return;
  }
}

}  // namespace platform
