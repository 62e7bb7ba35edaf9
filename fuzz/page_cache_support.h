// The shared page cache's side of the fuzz targets: an object of patterned bytes read through
// the paged pool, and the pool's allocation area as a few reads leave it (the seed).
#ifndef FUZZ_PAGE_CACHE_SUPPORT_H_
#define FUZZ_PAGE_CACHE_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/page_cache.h"

namespace fuzz {

// An object of `size` bytes, each page filled with its number + 1, read through "PPool".
class PatternImage : public engine::tPagedObjectImage {
 public:
  PatternImage(engine::tCRDictionary& d, const std::string& name, uint32_t size);
  uint32_t GetObjectSize() override { return size_; }
  uint32_t IsPageDirty(uint32_t address) override;

 private:
  uint32_t size_;
};

// Opens a cache in a fresh directory and reads two pages of an object; then, while the
// dictionary and the pool are held, hands the work directory (with its delimiter) to `seen`
// when given and writes the bytes over the start of its `file`, as another process may leave
// it; then reads on: the first object again, and a second object, which the dictionary and
// the pool must take in. A refusal of a damaged cache ends the run quietly.
void RunCache(const char* file, const uint8_t* data, size_t size,
              void (*seen)(const std::string& directory) = nullptr);

}  // namespace fuzz

#endif  // FUZZ_PAGE_CACHE_SUPPORT_H_
