/*
 * Keeps a list of message types subject to filtering and a bounded table of window/time pairs.
 * Filter drops a listed message when its window has a pair stamped at or after the message. The
 * first later message from that window clears all of its pairs.
 */
#include "inner/TqIgnoreMsg.h"

#include <algorithm>

#include "inner/TqGVar.h"
#include "inner/TqLog.h"

CTqIgnoreMsg::CTqIgnoreMsg() {
  m_msgs = {platform::WM_LBUTTONDOWN, platform::WM_MOUSEMOVE, platform::WM_LBUTTONUP};
}

bool CTqIgnoreMsg::AddIgnoreMsg(uint32_t msg) {
  // Duplicates are never stored, so the single erase in RemoveIgnoreMsg removes a message
  // completely.
  if (IsIgnoreMsg(msg)) return true;
  if (m_msgs.size() >= kMaxMsgs) {
    TqWriteLog(TQ_LOG_ERROR, u"In CTqIgnoreMsg::AddIgnoreMsg, Too many ignore messages");
    return false;
  }
  m_msgs.push_back(msg);
  return true;
}

bool CTqIgnoreMsg::RemoveIgnoreMsg(uint32_t msg) {
  auto it = std::find(m_msgs.begin(), m_msgs.end(), msg);
  if (it == m_msgs.end()) return false;
  m_msgs.erase(it);
  return true;
}

bool CTqIgnoreMsg::IsIgnoreMsg(uint32_t msg) const {
  return std::find(m_msgs.begin(), m_msgs.end(), msg) != m_msgs.end();
}

bool CTqIgnoreMsg::AddHwndTime(platform::HWND hwnd, uint32_t time) {
  if (m_pairs.size() >= kMaxPairs) {
    TqWriteLog(TQ_LOG_ERROR, u"In CTqIgnoreMsg::AddHwndTime, Too many ignore HWNDs");
    return false;
  }
  m_pairs.push_back({hwnd, time});
  return true;
}

bool CTqIgnoreMsg::Filter(const platform::MSG& msg) {
  if (m_pairs.empty() || !IsIgnoreMsg(msg.message)) return false;
  for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it) {
    if (it->hwnd != msg.hwnd) continue;
    // Tick counts wrap: compare by their signed distance.
    if (static_cast<int32_t>(msg.time - it->time) <= 0) return true;
    // Only the newest pair of a window is compared; once a message passes it, every pair of that
    // window is removed.
    std::erase_if(m_pairs, [&](const Pair& p) { return p.hwnd == msg.hwnd; });
    return false;
  }
  return false;
}

void CTqIgnoreMsg::Clear() {
  m_pairs.clear();
  m_msgs = {platform::WM_LBUTTONDOWN, platform::WM_MOUSEMOVE, platform::WM_LBUTTONUP};
}

bool TqIgnoreMsgFilter(const platform::MSG& msg) { return TqGVar().GetCTqIgnoreMsg().Filter(msg); }
