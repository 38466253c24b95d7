/*
 * Loads SDL2 once per process through std::call_once; the handle and the first failure's message
 * stay in statics, so a failed load is never retried and every caller gets the same reason.
 */
#include "platform/display/sdl_library.h"

#include <mutex>

namespace platform {

void* OpenSdlLibrary(std::string* why) {
  static std::once_flag once;
  static void* library = nullptr;
  static std::string error;
  std::call_once(once, [] {
    library = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* reason = ::dlerror();
      error = std::string("cannot load SDL2: ") + (reason ? reason : "unknown reason");
    }
  });
  if (!library) *why = error;
  return library;
}

}  // namespace platform
