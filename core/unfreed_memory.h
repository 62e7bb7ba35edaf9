// The unfreed-memory report: at the very end of a run, after every unit's finalisation, the
// program log gets every class that still has live objects and the total size they take.
// Every owner frees what it owns, so anything listed is a fault.
//
// Objects are counted per class as they are constructed and destroyed (VT_CLASS in
// core/object_base.h); an object of a class declared without VT_CLASS counts for the nearest
// class declared with it. Plain heap blocks are not seen.
#ifndef CORE_UNFREED_MEMORY_H_
#define CORE_UNFREED_MEMORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "core/object_base.h"

namespace core {

// The live objects of exactly one class (its descendants apart).
struct tLiveClass {
  const TMetaClass* meta = nullptr;
  int32_t count = 0;
  uint32_t instance_size = 0;  // the size of one object of the class
};

// Every class with live objects not registered as expected leaks, ordered by class name.
std::vector<tLiveClass> LiveObjects();

// Objects meant to outlive the report (kept on purpose until the process ends) are left out
// of it; unregistering more than was registered answers false and changes nothing.
void RegisterExpectedMemoryLeak(const TMetaClass* meta, int32_t count = 1);
bool UnregisterExpectedMemoryLeak(const TMetaClass* meta, int32_t count = 1);

// The report's state. The unit keeps one; tests make their own.
class tHIMT {
 public:
  // At the unit's start: the opening block of the log, the total cleared, the report active.
  void Init();
  // At the unit's finalisation, before the log's: takes the closing block and the log's
  // header-pending flag, then marks the log pending so that it writes no closing block.
  void Prepare();
  // After all finalisations: the report and the closing block, straight into the log file.
  // A log that cannot be opened gets nothing; a log left empty is deleted.
  void DoWriteState();
  // One class of live objects.
  void WriteReport(const tLiveClass& live);

  uint64_t Total() const { return total_; }

 private:
  void Write(const std::string& text);

  bool active_ = false;
  bool first_block_ = true;
  std::string opening_;
  std::string closing_;
  // A bare handle: a stream object would be one of the live objects it reports.
  FileHandle log_ = kInvalidHandle;
  uint64_t total_ = 0;
  bool header_pending_ = false;
};

// The unit's start (Init, and WriteState installed as the exit procedure) and finalisation
// (Prepare).
void InitUnfreedMemoryReport();
void DoneUnfreedMemoryReport();
// The exit procedure: the report, then the exit procedure it replaced.
void WriteState();

}  // namespace core

#endif  // CORE_UNFREED_MEMORY_H_
