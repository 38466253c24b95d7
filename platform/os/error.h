#pragma once
// Thread-local "last error", like the device's GetLastError. Codes follow the
// device's numbering so log lines read the same as on the device.
#include <cstdint>

namespace platform {

enum ErrorCode : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorWriteProtect = 19,
  kErrorSharingViolation = 32,
  kErrorCrc = 23,  // data read back differs from what was written
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorBadPathname = 161,  // also: a path that tries to leave the device root
  kErrorAlreadyExists = 183,
  kErrorRequestAborted = 1235,
  kErrorTimeout = 1460,
  kErrorGenFailure = 31,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);
// Maps an errno value to the device code and stores it; returns the code.
uint32_t SetLastErrorFromErrno(int err);

}  // namespace platform
