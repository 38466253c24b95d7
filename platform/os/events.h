#pragma once
// Events with a 32-bit data word, shaped like the device's kernel events.
//
// A named event is shared by every process of one device root: it lives in a
// table of shared memory backed by "<root>/.kelo/events-v1.shm", so another
// process (the kelo-event tool, a test, the navigation program) signals it
// exactly as another process of the device would. Names compare with regard to
// case, as on the device. An event exists while some handle in some process holds
// it; holders that died without closing are collected when the table is next
// searched.
//
// Unnamed events take a place in the same table (so one WaitForAny can cover
// named and unnamed events) but can never be opened by name; when the device root
// cannot hold the table they live in a table private to the process.
//
// Semantics follow the device: an auto-reset event releases one waiter and resets
// itself; a manual-reset event releases every waiter and stays set until Reset.
// The data word is independent of the signal state: set it before signalling.
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

// Longest event name in UTF-8 bytes.
inline constexpr size_t kMaxEventName = 95;

struct EventTable;

// A handle to an event. Move-only; closing (or destroying) the last handle of all
// processes ends the event. The methods may be called from several threads at once,
// but not concurrently with Close, assignment or destruction of the same handle.
class Event {
 public:
  Event() = default;
  ~Event();
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Creates the event, or opens it when the name exists already: then the result is
  // valid, the last error is kErrorAlreadyExists and manualReset/initialState are
  // ignored, as on the device. An empty name creates an unnamed event. Invalid on
  // failure (kErrorInvalidName for a name too long, kErrorNotEnoughMemory when the
  // table is full, or a file error when the state folder cannot be used).
  static Event Create(std::u16string_view name, bool manualReset, bool initialState);
  static Event Create(std::string_view utf8Name, bool manualReset, bool initialState);
  // Opens an existing named event; invalid with kErrorFileNotFound when none exists.
  static Event Open(std::u16string_view name);
  static Event Open(std::string_view utf8Name);

  bool IsValid() const { return m_table != nullptr; }
  explicit operator bool() const { return IsValid(); }

  bool Set();
  bool Reset();
  bool SetData(uint32_t data);
  // The data word; 0 for an invalid handle.
  uint32_t GetData() const;
  // True when the event is signalled; does not consume an auto-reset event.
  bool IsSet() const;

  // Waits until the event is signalled or the time-out (ms, or kInfinite) passes.
  // Returns kWaitObject0, kWaitTimeout, or kWaitFailed for an invalid handle.
  uint32_t Wait(uint32_t timeoutMs) const;

  void Close();

 private:
  friend uint32_t WaitForAny(std::span<const Event* const> events, uint32_t timeoutMs);
  Event(EventTable* table, uint32_t slot) : m_table(table), m_slot(slot) {}
  EventTable* m_table = nullptr;
  uint32_t m_slot = 0;
};

// Waits until any of the events is signalled. Returns kWaitObject0 + the index of
// the first signalled one (an auto-reset event is consumed), kWaitTimeout, or
// kWaitFailed (last error kErrorInvalidParameter) for an empty list, more than 64
// events, an invalid handle, or events of different tables (events of two device
// roots, or unnamed events made while the root could not hold a table).
uint32_t WaitForAny(std::span<const Event* const> events, uint32_t timeoutMs);

}  // namespace platform
