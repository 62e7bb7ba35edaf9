// The flags word of file opening, mapped onto the platform's share-mode emulation.
#include "core/file_open.h"

#include "core/code_pages.h"
#include "platform/last_error.h"

namespace core {

// Decodes the 16-bit flags word field by field into the platform's open mode, and opens and closes
// files with CP866 names converted at the boundary. SFileOpen joins the two conversions and hands
// the result to the platform environment. For example, 834 is 0x342: access 2 reads and writes,
// sharing 4 admits both, creation 3 opens or creates.
platform::OpenMode OpenModeOfFlags(uint16_t flags) {
  platform::OpenMode mode;
  switch (flags & 3) {
    case 0:
      mode.read = true, mode.write = false;
      break;
    case 1:
      mode.read = false, mode.write = true;
      break;
    // Value 3 also lands here and is treated like 2.
    default:
      mode.read = true, mode.write = true;
      break;
  }
  switch ((flags >> 4) & 15) {
    case 2:
      mode.share_read = true;
      break;
    case 3:
      mode.share_write = true;
      break;
    case 4:
      mode.share_read = mode.share_write = true;
      break;
    default:
      break;  // 0 and 1: exclusive
  }
  switch ((flags >> 8) & 15) {
    case 1:
      mode.creation = platform::Creation::kCreateAlways;
      break;
    case 2:
      mode.creation = platform::Creation::kCreateNew;
      break;
    case 3:
      mode.creation = platform::Creation::kOpenAlways;
      break;
    default:
      mode.creation = platform::Creation::kOpenExisting;
      break;
  }
  // Bit 12 only hints the Windows cache; the owners that want the file gone remove it.
  return mode;
}

std::string OsFileName(std::string_view name) {
  return OemToUtf8(name);
}
std::string SystemFileName(std::string_view os_name) {
  return Utf8ToOem(os_name);
}

FileHandle SFileOpen(std::string_view name, uint16_t flags) {
  FileHandle handle = kInvalidHandle;
  // Any nonzero result counts as failure, and the invalid handle is returned whatever the call
  // left in the variable.
  if (platform::GetEnv().OpenFile(OsFileName(name), OpenModeOfFlags(flags), &handle) != 0)
    return kInvalidHandle;
  return handle;
}

bool FileClose(FileHandle handle) {
  // An invalid handle is turned down before the platform is called.
  return handle != kInvalidHandle && platform::GetEnv().CloseFile(handle) == 0;
}

}  // namespace core
