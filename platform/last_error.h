// The thread's last operating-system error, kept as the Windows error code the system
// tests and shows. Every platform call that fails sets it; errno is mapped in one place.
#ifndef PLATFORM_LAST_ERROR_H_
#define PLATFORM_LAST_ERROR_H_

#include <cstdint>
#include <string>

namespace platform {

// Windows error codes the system tests and shows. On disk and in messages: never renumber.
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorBadNetPath = 53,
  kErrorUnexpNetErr = 59,
  kErrorBadNetName = 67,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorBadExeFormat = 193,
  kErrorFilenameExcedRange = 206,
  kErrorNotLocked = 158,
  kErrorDirectory = 267,
  kErrorInvalidAddress = 487,
  kErrorCantResolveFilename = 1921,
  kErrorTimeout = 1460,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);

// Maps an errno value to the Windows code; the one place where that happens.
uint32_t ErrorFromErrno(int err);
// Sets the last error from errno and returns it.
uint32_t SetLastErrorFromErrno();

// The system text of a Windows error code, CP866, without a trailing line end;
// empty for 0.
std::string SysErrorMessage(uint32_t code);

}  // namespace platform

#endif  // PLATFORM_LAST_ERROR_H_
