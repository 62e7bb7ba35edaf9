// "files.inf" of a database archive: whatever the reader accepts is written back to the same
// bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "packer/archive_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  if (!packer::RestoreFilesInfo(in, names)) return 0;
  std::string out;
  if (!packer::StoreFilesInfo(names, out) || out != in) __builtin_trap();
  return 0;
}
