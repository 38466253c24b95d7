#pragma once
// Makers of the device backends, one file each; only the factory in
// device_controls.cpp calls them.
#include <memory>

#include "platform/controls/device_controls.h"

namespace platform {

std::unique_ptr<DeviceBackend> MakeSimulatorDevice();
std::unique_ptr<DeviceBackend> MakeRecordingDevice();
std::unique_ptr<DeviceBackend> MakeBoardDevice();

}  // namespace platform
