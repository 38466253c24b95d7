/*
 * Keeps a per-thread last-error code and translates errno values into the device's codes. Each
 * thread reads and writes only its own value.
 */
#include "platform/os/error.h"

#include <cerrno>

namespace platform {

namespace {
thread_local uint32_t t_lastError = kErrorSuccess;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t SetLastErrorFromErrno(int err) {
  uint32_t code;
  // 0 maps to success, and any errno not listed becomes kErrorGenFailure. Several errno values can
  // share one device code.
  switch (err) {
    case 0: code = kErrorSuccess; break;
    case ENOENT: code = kErrorFileNotFound; break;
    case ENOTDIR: code = kErrorPathNotFound; break;
    case EMFILE:
    case ENFILE: code = kErrorTooManyOpenFiles; break;
    case EACCES:
    case EPERM: code = kErrorAccessDenied; break;
    case EBADF: code = kErrorInvalidHandle; break;
    case ENOMEM: code = kErrorNotEnoughMemory; break;
    case EROFS: code = kErrorWriteProtect; break;
    case EBUSY:
    case EWOULDBLOCK: code = kErrorSharingViolation; break;
    case EEXIST: code = kErrorAlreadyExists; break;
    case EINVAL: code = kErrorInvalidParameter; break;
    case ENOSPC: code = kErrorDiskFull; break;
    case ENAMETOOLONG: code = kErrorInvalidName; break;
    case ENOTEMPTY: code = kErrorDirNotEmpty; break;
    case ETIMEDOUT: code = kErrorTimeout; break;
    case ENOTSUP: code = kErrorNotSupported; break;
    default: code = kErrorGenFailure; break;
  }
  t_lastError = code;
  return code;
}

}  // namespace platform
