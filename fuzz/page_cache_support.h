// The shared page cache's side of the fuzz targets: an object of patterned bytes read through
// the paged pool, and the pool's allocation area as a few reads leave it (the seed).
#ifndef FUZZ_PAGE_CACHE_SUPPORT_H_
#define FUZZ_PAGE_CACHE_SUPPORT_H_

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

// Opens a cache in a fresh directory, reads two pages of an object and calls `damage` with
// the allocation area's file name while the pool is held, then reads on through the pool.
// A refusal of a damaged pool ends the run quietly.
void RunPool(void (*damage)(const std::string& file, void* user), void* user);

}  // namespace fuzz

#endif  // FUZZ_PAGE_CACHE_SUPPORT_H_
