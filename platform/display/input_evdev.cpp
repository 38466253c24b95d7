#include "platform/display/input_evdev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

constexpr uint64_t kReopenIntervalMs = 1000;

bool TestBit(const unsigned long* bits, int bit) {
  constexpr int kBits = sizeof(unsigned long) * 8;
  return (bits[bit / kBits] >> (bit % kBits)) & 1UL;
}

// What an event device reports: absolute X/Y (single or multi-touch) and a
// touch button.
struct Capabilities {
  bool absXY = false;
  bool touchButton = false;
};

Capabilities Probe(int fd) {
  Capabilities c;
  unsigned long abs[(ABS_MAX + 1) / (sizeof(unsigned long) * 8) + 1] = {};
  unsigned long keys[(KEY_MAX + 1) / (sizeof(unsigned long) * 8) + 1] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) >= 0)
    c.absXY = (TestBit(abs, ABS_X) && TestBit(abs, ABS_Y)) ||
              (TestBit(abs, ABS_MT_POSITION_X) && TestBit(abs, ABS_MT_POSITION_Y));
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0) c.touchButton = TestBit(keys, BTN_TOUCH);
  return c;
}

}  // namespace

// ---- Decoding ----------------------------------------------------------------------

void TouchDecoder::Feed(const input_event& ev, std::vector<InputEvent>* out) {
  if (ev.type == EV_ABS) {
    switch (ev.code) {
      case ABS_MT_SLOT:
        slot_ = ev.value;
        return;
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
      case ABS_PRESSURE:
        pressureSeen_ = true;
        if (!btnTouchSeen_ && !sawMtTracking_) nextDown_ = ev.value > 0 ? 1 : 0;
        return;
      default:
        return;
    }
  }
  if (ev.type == EV_KEY && ev.code == BTN_TOUCH) {
    btnTouchSeen_ = true;
    if (!sawMtTracking_) nextDown_ = ev.value ? 1 : 0;
    return;
  }
  if (ev.type != EV_SYN) return;
  if (ev.code == SYN_DROPPED) {
    // The kernel's buffer overflowed: what follows up to the next report is
    // a fresh state, position included.
    return;
  }
  if (ev.code != SYN_REPORT) return;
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
  *this = TouchDecoder{};
}

// ---- The device --------------------------------------------------------------------

EvdevTouch::~EvdevTouch() { Close(); }

void EvdevTouch::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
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
      return a.size() != b.size() ? a.size() < b.size() : a < b;  // event2 before event10
    });
    for (const auto& c : candidates) {
      int fd = ::open(c.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      const Capabilities caps = Probe(fd);
      if (caps.absXY && caps.touchButton) {
        fd_ = fd;
        path_ = c;
        regularFile_ = false;
        return true;
      }
      ::close(fd);
    }
    reason = "no touch device (absolute X/Y and a touch button) under /dev/input";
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
      fd_ = fd;
      regularFile_ = S_ISREG(st.st_mode);
      return true;
    }
  }
  if (why) *why = reason;
  return false;
}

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

void EvdevTouch::Read(std::vector<InputEvent>* out) {
  if (fd_ < 0) return;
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
    decoder_.Lost(out);
    Close();
    lastTry_ = 0;
    reported_ = true;
    return;
  }
}

}  // namespace platform
