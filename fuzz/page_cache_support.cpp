/*
 * Reads an object whose bytes are computed on demand through the paged pool, before and after one
 * file in the cache directory is overwritten. The image hands its base a fill callback, so page
 * content depends on position alone and needs no source file. RunCache keeps the dictionary and
 * the first image alive across the overwrite, so the later reads meet the changed file with state
 * already set up.
 */
#include "fuzz/page_cache_support.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "engine/cache_dictionary.h"
#include "engine/context.h"
#include "engine/page_cache_format.h"
#include "fuzz/fuzz_support.h"
#include "platform/env.h"

namespace fuzz {

PatternImage::PatternImage(engine::tCRDictionary& d, const std::string& name, uint32_t size)
    : tPagedObjectImage(d, 3, name,
                        [this](uint32_t, uint32_t pos, uint32_t n, void* out) {
                          if (pos >= size_) return 0;
                          // The check above keeps the subtraction from wrapping. With a size of
                          // 20490, a request for 4096 bytes at 20480 gets 10 bytes of value 6.
                          const uint32_t k = std::min(n, size_ - pos);
                          std::memset(out, static_cast<int>(pos / 4096 + 1), k);
                          return static_cast<int32_t>(k);
                        }),
      size_(size) {
  // Opened only here because the callback reads size_, which is set after the base is constructed.
  Open();
}

uint32_t PatternImage::IsPageDirty(uint32_t) {
  return engine::cache_format::kPageSize;
}

namespace {

void Overwrite(const std::string& file, const uint8_t* data, size_t size) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode{.read = true, .write = true, .share_read = true, .share_write = true};
  platform::FileHandle h = platform::kInvalidHandle;
  if (env.OpenFile(file, mode, &h) != 0) return;
  size_t done = 0;
  env.WriteFile(h, data, size, &done);
  env.CloseFile(h);
}

}  // namespace

void RunCache(const char* file, const uint8_t* data, size_t size,
              void (*seen)(const std::string& directory)) {
  static engine::tContext context;
  const std::string dir = FreshDir("cache") + "/";
  try {
    engine::tCRDictionary dictionary(dir, context);
    dictionary.SetCacheSize(64);
    PatternImage first(dictionary, "/base/a.zdr", 5 * 4096 + 10);
    std::vector<uint8_t> out(3 * 4096);
    // Crosses a page boundary: 96 bytes come from page 0 and 104 from page 1.
    first.Read(0, 4000, 200, out.data());
    if (seen != nullptr) seen(dir);
    Overwrite(dir + file, data, size);
    first.Read(0, 0, static_cast<uint32_t>(out.size()), out.data());
    PatternImage second(dictionary, "/base/b.zdr", 40 * 4096);
    for (uint32_t page = 0; page < 40; page += 3) second.Read(0, page * 4096, 10, out.data());
    first.Read(0, 4 * 4096, 4096, out.data());
  } catch (const core::Exception&) {
    // A clear refusal is the answer to a damaged pool.
  }
}

}  // namespace fuzz
