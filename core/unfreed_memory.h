// The unfreed-memory report: at the very end of a run, after every unit's finalisation, the
// program log gets every object still alive, with its address, class and size, and the total.
// Every owner frees what it owns, so anything listed is a fault.
//
// The addresses of objects are tracked from the report's start (Init) until it is written;
// objects made before the start are not seen, nor are plain heap blocks. The size of an object
// is that of the nearest class declared with VT_CLASS (core/object_base.h). A raw dump of each
// object's bytes is a diagnostic setting, off by default: objects may hold passwords and keys.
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

// One leaked object, as the report lists it.
struct tLeakedObject {
  const void* address;  // the start of the whole object
  const char* class_name;
  uint32_t size;
};

// The tracked objects alive now, less the expected leaks (the first ones of their class in
// address order), ordered by address. Empty while nothing is tracked.
std::vector<tLeakedObject> LeakedObjects();

// The raw dump of each leaked object's first kilobyte in the report; off by default.
void SetUnfreedMemoryDump(bool on);
bool GetUnfreedMemoryDump();

// Objects meant to outlive the report (kept on purpose until the process ends) are left out
// of it; unregistering more than was registered answers false and changes nothing.
void RegisterExpectedMemoryLeak(const TMetaClass* meta, int32_t count = 1);
bool UnregisterExpectedMemoryLeak(const TMetaClass* meta, int32_t count = 1);

// The report's state. The unit keeps one; tests make their own.
class tHIMT {
 public:
  tHIMT() = default;
  // Stops the tracking of a report that was never written.
  ~tHIMT();
  tHIMT(const tHIMT&) = delete;
  tHIMT& operator=(const tHIMT&) = delete;

  // At the unit's start: the opening block of the log, the total cleared, the report active
  // and the tracking of objects started.
  void Init();
  // At the unit's finalisation, before the log's: takes the closing block and the log's
  // header-pending flag, then marks the log pending so that it writes no closing block.
  void Prepare();
  // After all finalisations: the report and the closing block, straight into the log file,
  // then the tracking ends. A log that cannot be opened gets nothing; a log left empty is
  // deleted.
  void DoWriteState();
  // One leaked object: its line and, when the dump is on, its bytes.
  void WriteReport(const tLeakedObject& leaked);

  uint64_t Total() const { return total_; }

 private:
  void Report();
  void Write(const std::string& text);
  void WriteDump(const void* address, uint32_t size);

  bool active_ = false;
  bool tracking_ = false;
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
