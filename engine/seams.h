// The parts of the engine that a test or a tool may put something else in place of, all in
// one object: the page cache's dictionary, the reader of results, and a call at every step of
// a maintenance swap. The engine's own are in force unless a tScopedSeams says otherwise for
// its life; files, locks, the clock and sleeping are the Env's (platform/env.h).
#ifndef ENGINE_SEAMS_H_
#define ENGINE_SEAMS_H_

#include <memory>
#include <string>

namespace engine {

class tCacheDictionaryBase;
class tContext;
class tReqResult;
class tResultReader;

// Makes the dictionary over a work directory; may raise (recorded as I/O error 3).
using tCacheDictionaryFactory =
    std::unique_ptr<tCacheDictionaryBase> (*)(const std::string& work_directory, tContext& context);
// The real dictionary (cache_dictionary.h).
std::unique_ptr<tCacheDictionaryBase> MakeCRDictionary(const std::string& work_directory,
                                                       tContext& context);

using tResultReaderFactory = std::unique_ptr<tResultReader> (*)(tReqResult& result);

// Called before every write, copy, delete and rename of a maintenance with the step's name
// ("delete ZDT", "rename ZAS", ...), so that a crash test can stop a process dead at any.
using tMaintenanceStepHook = void (*)(const char* step);

struct tSeams {
  // Null: the engine runs without the page cache (its files must be mappable between
  // processes, which files in memory are not).
  tCacheDictionaryFactory cache_dictionary = MakeCRDictionary;
  // Null: the engine's own reader while an engine is started (none before).
  tResultReaderFactory result_reader = nullptr;
  tMaintenanceStepHook maintenance_step = nullptr;
};

// The seams in force.
const tSeams& Seams();

// Puts `seams` in force for the life of the object and then restores the ones it replaced.
class tScopedSeams {
 public:
  explicit tScopedSeams(const tSeams& seams);
  ~tScopedSeams();
  tScopedSeams(const tScopedSeams&) = delete;
  tScopedSeams& operator=(const tScopedSeams&) = delete;

 private:
  tSeams seams_;
  const tSeams* old_;
};

}  // namespace engine

#endif  // ENGINE_SEAMS_H_
