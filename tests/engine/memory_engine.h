// The engine over files in memory: an in-memory Env on a simulated clock, "/mem" (with "TEMP"
// in it) as the current directory, and no page cache, whose files are mapped between
// processes. A test installs `memory`, or an Env wrapping it, with platform::ScopedEnv.
#ifndef TESTS_ENGINE_MEMORY_ENGINE_H_
#define TESTS_ENGINE_MEMORY_ENGINE_H_

#include <string>
#include <utility>

#include "core/clock.h"
#include "engine/seams.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_env.h"

namespace engine::testing {

inline tSeams WithoutPageCache() {
  tSeams seams = Seams();
  seams.cache_dictionary = nullptr;
  return seams;
}

// A folder named as a scratch directory is: in memory or a real one.
class Scratch {
 public:
  explicit Scratch(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct MemoryEngine {
  MemoryEngine() {
    memory.MakeDirectories("/mem/TEMP");
    memory.SetCurrentDirectory("/mem");
  }
  // Sleeping moves it on; a test may act at a given time.
  platform::FakeClock clock{core::CivilTime{2024, 1, 15, 10, 0, 0, 0, 1}};
  platform::MemoryEnv memory{&clock};
  tScopedSeams seams{WithoutPageCache()};
};

}  // namespace engine::testing

#endif  // TESTS_ENGINE_MEMORY_ENGINE_H_
