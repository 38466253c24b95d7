/*
 * Names the calling thread, keeping at most the first 15 bytes of name.
 */
#include "platform/os/thread_name.h"

#include <pthread.h>

#include <string>

namespace platform {

void NameThisThread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace platform
