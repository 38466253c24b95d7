#pragma once
// A FAT volume for end-to-end tests: an image file formatted FAT32 with
// mkfs.vfat and mounted through fusefat (FUSE), as a card or stick of the
// device would be. The kernel's own vfat is not needed.
//
// The mount goes with the object, also when the test fails: the destructor
// unmounts it (lazily if something still holds it open) and ends the FUSE
// daemon; should the test process die first, the daemon gets SIGTERM
// (PR_SET_PDEATHSIG) and FUSE's auto_unmount takes the mount away.
//
//   std::string why;
//   if (!FatVolume::Available(&why)) GTEST_SKIP() << why;
//   FatVolume card(dir / "card.img", root / "StorageCard", 64);
//   ASSERT_TRUE(card.Mounted()) << card.Error();
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class FatVolume {
 public:
  // True when FAT images can be made and mounted here: /dev/fuse opens, and
  // mkfs.vfat, fusefat and fusermount are installed. *why says what is missing.
  static bool Available(std::string* why) {
    for (const char* tool : {"mkfs.vfat", "fusefat", "fusermount"}) {
      if (Which(tool).empty()) {
        if (why) *why = std::string(tool) + " is not installed (scripts/deps.sh installs it)";
        return false;
      }
    }
    std::ifstream fuse("/dev/fuse");
    if (!fuse) {
      if (why) *why = "/dev/fuse cannot be opened (no FUSE here)";
      return false;
    }
    return true;
  }

  FatVolume(const std::filesystem::path& image, const std::filesystem::path& mountPoint, int megabytes)
      : m_mountPoint(mountPoint) {
    std::error_code ec;
    std::filesystem::create_directories(mountPoint, ec);
    std::filesystem::create_directories(image.parent_path(), ec);
    {
      std::ofstream(image, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(image, static_cast<uintmax_t>(megabytes) << 20, ec);
    if (ec || Run({"mkfs.vfat", "-F", "32", "-n", "KELO", image.string()}) != 0) {
      m_error = "mkfs.vfat failed on " + image.string();
      return;
    }
    // Single-threaded, and whole writes of 128 KB instead of 4 KB pieces.
    const std::vector<std::string> argv = {Which("fusefat"), "-f", "-s", "-o", "rw+,big_writes,auto_unmount",
                                           image.string(), mountPoint.string()};
    m_pid = Spawn(argv, /*dieWithParent=*/true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      if (IsFuse(mountPoint)) {
        m_mounted = true;
        return;
      }
      int status = 0;
      if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "fusefat did not mount " + image.string() + " at " + mountPoint.string();
  }

  ~FatVolume() {
    if (m_mounted) {
      if (Run({"fusermount", "-u", m_mountPoint.string()}) != 0) Run({"fusermount", "-u", "-z", m_mountPoint.string()});
    }
    if (m_pid > 0) {
      // The daemon ends by itself once unmounted; a stuck one is ended.
      for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  bool Mounted() const { return m_mounted; }
  const std::string& Error() const { return m_error; }

  static bool IsFuse(const std::filesystem::path& p) {
    struct statfs fs {};
    return ::statfs(p.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x65735546UL;
  }

 private:
  // The full path of a tool, looked for on PATH and in the sbin folders.
  static std::string Which(const std::string& tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    for (size_t at = 0; at <= dirs.size();) {
      const size_t end = dirs.find(':', at);
      const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return dir + "/" + tool;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return {};
  }
  // Starts a program without a shell, its output thrown away. Everything the
  // child needs is made before the fork: the test process has threads.
  static pid_t Spawn(const std::vector<std::string>& argv, bool dieWithParent) {
    std::vector<std::string> owned = argv;
    if (owned.empty() || owned[0].empty() || owned[0][0] != '/') {
      const std::string full = Which(owned.empty() ? std::string() : owned[0]);
      if (full.empty()) return -1;
      owned[0] = full;
    }
    std::vector<char*> args;
    for (std::string& a : owned) args.push_back(a.data());
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (dieWithParent && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) ::_exit(125);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (null >= 0) ::close(null);
    return pid;
  }
  static int Run(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv, false);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path m_mountPoint;
  pid_t m_pid = -1;
  bool m_mounted = false;
  std::string m_error;
};

}  // namespace e2e
