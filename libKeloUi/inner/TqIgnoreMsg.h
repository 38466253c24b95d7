#pragma once
// Drops stale touch input after screen changes and animations: touches that a
// window received before a recorded time are thrown away by every modal loop.
#include <cstdint>
#include <vector>

#include "platform/window/window.h"

// Private message a host window gets when its stale input is cut off; it
// cancels the mouse capture.
inline constexpr uint32_t WM_KELO_CANCEL_CAPTURE = 0x2A03E592;

class CTqIgnoreMsg {
 public:
  static constexpr size_t kMaxMsgs = 64;
  static constexpr size_t kMaxPairs = 128;

  // Starts with the touch messages: down, move and up.
  CTqIgnoreMsg();

  // FALSE, logged, when the list is full.
  bool AddIgnoreMsg(uint32_t msg);
  bool RemoveIgnoreMsg(uint32_t msg);
  bool IsIgnoreMsg(uint32_t msg) const;
  // Messages of hwnd stamped up to time are dropped. FALSE, logged, when the
  // table is full (it keeps working with what it has).
  bool AddHwndTime(platform::HWND hwnd, uint32_t time);
  // True when the message is to be dropped. The first message of a window that
  // passes its newest pair clears every pair of that window.
  bool Filter(const platform::MSG& msg);
  size_t GetPairCount() const { return m_pairs.size(); }
  void Clear();

 private:
  struct Pair {
    platform::HWND hwnd;
    uint32_t time;
  };
  std::vector<uint32_t> m_msgs;
  std::vector<Pair> m_pairs;  // oldest first
};

// The process's filter, as every modal loop applies it.
bool TqIgnoreMsgFilter(const platform::MSG& msg);
