// Opening files from the system's 16-bit flags word (access, sharing, creation), and the
// conversion of the system's CP866 file names to the names the operating system takes.
//
// Flags word:  bits 0-1 access (0 read, 1 write, 2 read and write)
//              bits 4-7 sharing (0 and 1 none, 2 others read, 3 others write, 4 both)
//              bits 8-11 creation (0, 4, 5 open existing; 1 create or truncate;
//                                  2 create new; 3 open, creating when missing)
//              bit 12 temporary
#ifndef CORE_FILE_OPEN_H_
#define CORE_FILE_OPEN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace core {

using platform::FileHandle;
using platform::kInvalidHandle;

// Fields of the word, as callers put them together.
inline constexpr uint16_t kOpenAccessReadWrite = 0x2;
inline constexpr uint16_t kOpenShareExclusive = 0x10;
inline constexpr uint16_t kOpenShareAll = 0x40;
inline constexpr uint16_t kOpenCreateAlways = 0x100;    // create or truncate
inline constexpr uint16_t kOpenCreateNew = 0x200;       // fails when the file exists
inline constexpr uint16_t kOpenCreateIfMissing = 0x300;  // open, creating when missing
inline constexpr uint16_t kOpenTemporary = 0x1000;
inline constexpr uint16_t kOpenFlagsMask = 0x1FFF;      // every field above

// Words in use.
inline constexpr uint16_t kOpenReadExclusive = 16;
inline constexpr uint16_t kOpenReadWriteExclusive = 18;
inline constexpr uint16_t kOpenReadShareRead = 32;
inline constexpr uint16_t kOpenReadShareAll = 64;
inline constexpr uint16_t kOpenReadWriteShareAll = 66;
inline constexpr uint16_t kOpenCreateExclusive = 274;
inline constexpr uint16_t kOpenCreateShared = 322;
inline constexpr uint16_t kOpenOrCreateShared = 834;
inline constexpr uint16_t kOpenTemporaryBit = 0x1000;

inline bool FlagsAllowWrite(uint32_t flags) {
  return (flags & 3) != 0;
}

// The platform's open mode of a flags word.
platform::OpenMode OpenModeOfFlags(uint16_t flags);

// A CP866 name as the operating system takes it (UTF-8), and back.
std::string OsFileName(std::string_view name);
std::string SystemFileName(std::string_view os_name);

// The operating-system handle, or kInvalidHandle with the thread's last error telling why.
FileHandle SFileOpen(std::string_view name, uint16_t flags);
inline FileHandle FileCreate(std::string_view name, uint16_t flags) {
  return SFileOpen(name, flags);
}
inline FileHandle FileCreate(std::string_view name) {
  return SFileOpen(name, kOpenCreateExclusive);
}
// Closes a handle; false when it was not open.
bool FileClose(FileHandle handle);

}  // namespace core

#endif  // CORE_FILE_OPEN_H_
