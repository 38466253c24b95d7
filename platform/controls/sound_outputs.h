#pragma once
// Makers of the sound outputs, one file each; only the factory in sound.cpp
// calls them.
#include <memory>

#include "platform/controls/sound.h"

namespace platform {

std::unique_ptr<SoundOutput> MakeSdlSoundOutput();
std::unique_ptr<SoundOutput> MakeTraceSoundOutput();

}  // namespace platform
