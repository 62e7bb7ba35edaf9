// The shared page cache's paged pool "PPool" as another process may leave it: the fuzzed
// bytes become the allocation area's file (its header, counts, descriptors, index, slot and
// object tables) while this process holds the pool, and pages are then read through it.
#include <cstdint>
#include <string>
#include <utility>

#include "fuzz/page_cache_support.h"
#include "platform/env.h"

namespace {

// Writes the bytes over the start of the file, which the pool holds mapped.
void Overwrite(const std::string& file, void* user) {
  const auto& [data, size] = *static_cast<std::pair<const uint8_t*, size_t>*>(user);
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode{.read = true, .write = true, .share_read = true, .share_write = true};
  platform::FileHandle h = platform::kInvalidHandle;
  if (env.OpenFile(file, mode, &h) != 0) return;
  size_t done = 0;
  env.WriteFile(h, data, size, &done);
  env.CloseFile(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::pair<const uint8_t*, size_t> input{data, size};
  fuzz::RunPool(Overwrite, &input);
  return 0;
}
