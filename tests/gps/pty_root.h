#pragma once
// A temporary device root whose COM3 is a fresh pseudo-terminal: the test plays
// the receiver on the master side.
#include <string>

#include "platform/os/serial.h"
#include "tests/platform/temp_root.h"

namespace testing_support {

class PtyRoot {
 public:
  explicit PtyRoot(int port = 3) {
    pty_.Create();
    std::string link = ".kelo/com" + std::to_string(port);
    pty_.LinkSlave((root_.root() / link).string());
    root_.Write("device.ini", "# test device\nCOM" + std::to_string(port) + "=" + link + "\n");
  }
  platform::PseudoTerminal& pty() { return pty_; }
  TempRoot& root() { return root_; }

 private:
  TempRoot root_;
  platform::PseudoTerminal pty_;
};

}  // namespace testing_support
