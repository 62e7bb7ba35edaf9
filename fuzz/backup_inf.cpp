// "backup.inf" of a database archive: whatever the reader accepts is written back to the same
// bytes.
#include <cstdint>
#include <string>

#include "packer/archive_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  packer::tArchiveInfo info;
  if (!packer::RestoreArchiveInfo(in, info)) return 0;
  std::string out;
  if (!packer::StoreArchiveInfo(info, out) || out != in) __builtin_trap();
  return 0;
}
