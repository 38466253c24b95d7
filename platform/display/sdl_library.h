#pragma once
// The SDL2 library, loaded at run time by the simulator's display and sound
// when they first need it (a program that uses neither maps none of it).
// Internal to platform/.
#include <dlfcn.h>

#include <string>

namespace platform {

// The library's handle, loaded once and kept for the life of the process;
// null with *why saying why it cannot be loaded.
void* OpenSdlLibrary(std::string* why);

// Resolves one of its calls into *call; false with *why naming the missing one.
template <typename Call>
bool ResolveSdlCall(void* library, const char* name, Call* call, std::string* why) {
  *call = reinterpret_cast<Call>(::dlsym(library, name));
  if (!*call) *why = std::string("SDL2 lacks ") + name;
  return *call != nullptr;
}

}  // namespace platform
