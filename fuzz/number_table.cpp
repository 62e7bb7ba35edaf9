// The number table ".ZNN" a pack leaves for a later replace: its head, then the new number of
// old records looked up page by page.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "engine/db_file.h"
#include "engine/file_routines.h"
#include "engine/number_table.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartEngine();
  const std::string path = fuzz::FreshDir("numbers") + "/T.ZNN";
  fuzz::WriteWholeFile(path, data, size);
  engine::tDBFile* file = nullptr;
  if (engine::amOpen(path, engine::kZnOpenShared | engine::kZnOpenReadOnly, file) != 0) return 0;
  engine::tNumberMap map;
  if (map.Load(file) == 0) {
    try {
      // The first records and the last ones, as a replace's changes may touch them.
      const uint32_t total = map.Head().total;
      for (uint32_t n = 1; n <= std::min<uint32_t>(total, 300); ++n) map.Map(n);
      for (uint32_t n = total; n > 300 && n > total - 300; --n) map.Map(n);
    } catch (const core::Exception&) {
      // A page that cannot be read is refused.
    }
  }
  engine::amClose(file);
  return 0;
}
