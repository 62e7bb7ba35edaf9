// "service.inf" of a database archive: whatever the reader accepts is written back to the same
// bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "packer/archive_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  uint16_t length = 0;
  std::vector<packer::tServiceEntry> entries;
  if (!packer::RestoreServiceInfo(in, length, entries)) return 0;
  std::string out;
  if (!packer::StoreServiceInfo(length, entries, out) || out != in) __builtin_trap();
  return 0;
}
