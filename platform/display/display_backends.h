#pragma once
// Makers of the display backends, one file each; only the factory in
// display.cpp calls them.
#include <memory>

#include "platform/display/display.h"

namespace platform {

std::unique_ptr<DisplayBackend> MakeHeadlessDisplay();
std::unique_ptr<DisplayBackend> MakeSdlDisplay();
std::unique_ptr<DisplayBackend> MakeFbdevDisplay();

}  // namespace platform
