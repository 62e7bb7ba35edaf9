// Windows-style last error per thread, and the errno mapping.
#include "platform/last_error.h"

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {
// Keeps one error code per thread in Windows numbering, so a failure on one thread never shows on
// another. A failing system call leaves its reason in errno; SetLastErrorFromErrno translates that
// through ErrorFromErrno, stores the result and hands it back for the caller to return.
// SysErrorMessage works on the code alone and turns it into Russian text. Each code the errno
// mapping can yield has a text of its own there, so a new mapping needs a text as well.
thread_local uint32_t t_last_error = 0;
}  // namespace

uint32_t GetLastError() {
  return t_last_error;
}
// Nothing here clears the code after a success: it stays until the next store, so it tells
// something only right after a failure.
void SetLastError(uint32_t code) {
  t_last_error = code;
}

// Several errno values fall on one code, so the way back to errno is lost. The thread's stored
// code is not touched.
uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case ETXTBSY:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case EIO:
      return kErrorReadFault;
    case EEXIST:
      return kErrorFileExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EINVAL:
      return kErrorInvalidParameter;
    // A spent quota and a file grown past its size limit count as a full disk too.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ETIMEDOUT:
      return kErrorTimeout;
    // On Linux EOPNOTSUPP has the same value, so it arrives here as well; a label of its own would
    // be a duplicate case.
    case ENOTSUP:
      return kErrorNotSupported;
    // Besides a circle of links, this is what open gives for a symbolic link under O_NOFOLLOW, as
    // in AcquireInstanceLock.
    case ELOOP:
      return kErrorCantResolveFilename;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ESTALE:
      return kErrorUnexpNetErr;
    // Any errno not listed, EAGAIN for one, becomes 31.
    default:
      return kErrorGenFailure;
  }
}

// Call it before anything else that may change errno; AcquireInstanceLock saves errno across close
// and puts it back for this reason.
uint32_t SetLastErrorFromErrno() {
  uint32_t code = ErrorFromErrno(errno);
  SetLastError(code);
  return code;
}

std::string SysErrorMessage(uint32_t code) {
  switch (code) {
    case kErrorSuccess:
      return "";
    case kErrorFileNotFound:
      return "Не удается найти указанный файл.";
    case kErrorPathNotFound:
      return "Системе не удается найти указанный путь.";
    case kErrorTooManyOpenFiles:
      return "Системе не удается открыть файл.";
    case kErrorAccessDenied:
      return "Отказано в доступе.";
    case kErrorInvalidHandle:
      return "Неверный дескриптор.";
    case kErrorNotEnoughMemory:
      return "Недостаточно памяти для обработки команды.";
    case kErrorNotSameDevice:
      return "Система не может переместить файл на другой диск.";
    case kErrorNoMoreFiles:
      return "Больше файлов нет.";
    case kErrorWriteProtect:
      return "Носитель защищен от записи.";
    case kErrorReadFault:
      return "Системе не удается произвести чтение с указанного устройства.";
    case kErrorGenFailure:
      return "Присоединенное к системе устройство не работает.";
    case kErrorSharingViolation:
      return "Процесс не может получить доступ к файлу, так как этот файл занят другим "
             "процессом.";
    case kErrorLockViolation:
      return "Процесс не может получить доступ к файлу, так как часть этого файла заблокирована "
             "другим процессом.";
    case kErrorHandleEof:
      return "Достигнут конец файла.";
    case kErrorNotSupported:
      return "Такой запрос не поддерживается.";
    case kErrorUnexpNetErr:
      return "Непредвиденная сетевая ошибка.";
    case kErrorFileExists:
      return "Файл существует.";
    case kErrorInvalidParameter:
      return "Параметр задан неверно.";
    case kErrorDiskFull:
      return "Недостаточно места на диске.";
    case kErrorInvalidName:
      return "Синтаксическая ошибка в имени файла, имени папки или метке тома.";
    case kErrorDirNotEmpty:
      return "Папка не пуста.";
    case kErrorAlreadyExists:
      return "Невозможно создать файл, так как он уже существует.";
    case kErrorFilenameExcedRange:
      return "Имя файла или его расширение имеет неверную длину.";
    case kErrorBadNetPath:
      return "Не найден сетевой путь.";
    case kErrorBadNetName:
      return "Не найдено сетевое имя.";
    case kErrorNegativeSeek:
      return "Попытка переместить указатель файла перед началом файла.";
    case kErrorBadExeFormat:
      return "Файл не является приложением.";
    case kErrorDirectory:
      return "Неверно задано имя папки.";
    case kErrorInvalidAddress:
      return "Попытка обращения к неверному адресу.";
    case kErrorCantResolveFilename:
      return "Не удается обработать имя файла.";
    case kErrorNotLocked:
      return "Сегмент уже разблокирован.";
    case kErrorTimeout:
      return "Операция возвратилась из-за превышения времени ожидания.";
    // Codes without a text show their number: kErrorWriteFault gives "Системная ошибка 29."
    default: {
      // Even at two bytes a letter the text takes 32 bytes, ten digits, the full stop and the
      // final zero, 44 in all.
      char buf[64];
      std::snprintf(buf, sizeof buf, "Системная ошибка %u.", code);
      return buf;
    }
  }
}

}  // namespace platform
