// Preloaded into a program under test (LD_PRELOAD) to hold its writes to
// chosen files for a while, so that a test can kill it in the middle of a
// save, where a power cut would land:
//   KELO_SLOW_WRITE=NAME[,NAME...]  files whose name contains one of these
//   KELO_SLOW_WRITE_MS=N or A-B     the delay before each such write (A-B: a
//                                   random delay between A and B ms)
// Each delayed write is announced on standard error first:
//   "kelo-slow-write: PATH".
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

struct Config {
  std::vector<std::string> names;
  unsigned minMs = 0, maxMs = 0;
  WriteFn real = nullptr;

  Config() {
    real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    if (const char* list = std::getenv("KELO_SLOW_WRITE")) {
      std::string all = list;
      for (size_t at = 0; at <= all.size();) {
        const size_t comma = all.find(',', at);
        const std::string name = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!name.empty()) names.push_back(name);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
    if (const char* ms = std::getenv("KELO_SLOW_WRITE_MS")) {
      char* end = nullptr;
      minMs = maxMs = static_cast<unsigned>(std::strtoul(ms, &end, 10));
      if (end && *end == '-') maxMs = static_cast<unsigned>(std::strtoul(end + 1, nullptr, 10));
      if (maxMs < minMs) maxMs = minMs;
    }
  }
};

const Config& Get() {
  static const Config config;
  return config;
}

bool Chosen(int fd, std::string* path) {
  const Config& c = Get();
  if (c.names.empty() || fd <= 2) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  const char* name = slash ? slash + 1 : target;
  for (const std::string& want : c.names) {
    if (std::strstr(name, want.c_str())) {
      *path = target;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  const Config& c = Get();
  std::string path;
  if (Chosen(fd, &path)) {
    const std::string line = "kelo-slow-write: " + path + "\n";
    c.real(2, line.data(), line.size());
    thread_local std::minstd_rand random(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(fd));
    const unsigned ms = c.minMs + (c.maxMs > c.minMs ? random() % (c.maxMs - c.minMs + 1) : 0);
    ::usleep(ms * 1000u);
  }
  return c.real(fd, buffer, size);
}
