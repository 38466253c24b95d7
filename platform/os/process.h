#pragma once
// Other programs of the device: start by device path, watch, wait for the end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/events.h"  // kInfinite

namespace platform {

// Exit code reported while the process still runs, as on the device.
constexpr uint32_t kStillActive = 259;

// A handle on a started process. Copies share the same process (like a
// duplicated handle); dropping every copy does not end the process, and its
// end is then collected in the background, so a program started and
// forgotten leaves no zombie behind.
class Process {
 public:
  Process() = default;

  // Starts the program stored at a device path. The mapped host file must be an
  // executable regular file (any name, ".exe" included); it runs in its own
  // folder with KELO_DEVICE_ROOT naming this device root. Returns nullopt with
  // the last error set: kErrorFileNotFound / kErrorPathNotFound, kErrorBadPathname,
  // or kErrorAccessDenied for a file that is not executable.
  static std::optional<Process> Start(std::u16string_view devicePath,
                                      const std::vector<std::u16string>& args = {});

  bool IsValid() const { return m_state != nullptr; }
  // The same started process (one Start and its copies).
  friend bool operator==(const Process& a, const Process& b) { return a.m_state == b.m_state; }
  uint32_t Id() const;
  bool IsRunning() const;
  // Waits up to timeoutMs (kInfinite: no limit). True once the process has
  // ended; false on time-out (last error kErrorTimeout).
  bool Wait(uint32_t timeoutMs) const;
  // The exit code; kStillActive while running. A process ended by a signal
  // reports 128 + the signal number, as a shell would.
  bool GetExitCode(uint32_t* code) const;
  // Asks the process to end (SIGTERM); use Wait to see it go.
  bool Terminate() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace platform
