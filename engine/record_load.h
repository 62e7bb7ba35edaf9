// Loading records straight into a table's constant part (associator and data file) without
// the change log: numbered after the table's highest number, given surrogate values,
// validated, checksummed, indexed once at the end, with the records that duplicate a unique
// key removed. The pack loads its new table through it.
#ifndef ENGINE_RECORD_LOAD_H_
#define ENGINE_RECORD_LOAD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/batch_changes.h"
#include "engine/table.h"

namespace engine {

class tIndexOrigin;
class tPVArray;

// A source whose records come from another table's data file may hand over what they are
// stored as there: a record that packing would give back unchanged is not packed again. Its
// records are given whole, so the loader does not clear the room for them first.
class tStoredSource {
 public:
  virtual ~tStoredSource() = default;
  // The data file the records are read from.
  virtual const tPVArray& StoredIn() const = 0;
  // The stored bytes of the record given last, when packing it gives them back (its number
  // aside), so that it was unpacked from them; else null. Valid until the next record is
  // asked for.
  virtual const uint8_t* LastStored(size_t& size) const = 0;
};

// Flags of a load.
enum : uint32_t {
  kLoadNoIndexes = 2,       // the two low bits: 2 keeps the indexes unless 0x80
  kLoadCopyRejects = 0x08,  // rejected records also go to "PROBLEM"
  kLoadIndexes = 0x10,
  kLoadSpaceCheck = 0x20,
  // A number table is written for a later replace: duplicates are counted and kept, since
  // the replace puts this constant part in place with a log that knows nothing of them.
  kLoadKeepDuplicates = 0x40,
  kLoadRepack = 0x80,
};

// Loads into `table` (opened without sharing, else -43 with nothing written; its change log
// empty). A table without constant-part files gets them written in place, and taken away
// again when the load fails; any other gets a complete new constant part in "$TECHTAB" that
// then takes the old one's place. Answers the records rejected (or, under
// kLoadKeepDuplicates, found) as duplicates, or a negative result.
// `origin`, when given, is told by the source where each record comes from (see
// tIndexOrigin); `stored`, when given, tells what the source's records are stored as.
int32_t amLoadRecords(tTab& table, uint32_t count, uint32_t flags, tRecordCallback source,
                      void* user, tIndexOrigin* origin = nullptr,
                      const tStoredSource* stored = nullptr);
int32_t znLoadRecords(tTableHandle handle, uint32_t count, uint32_t flags, tRecordCallback source,
                      void* user);
int32_t znLoadRecords(const std::string& path, const std::string& access_password,
                      const std::string& second_password, uint32_t flags, tRecordCallback source,
                      void* user, uint32_t count);

}  // namespace engine

#endif  // ENGINE_RECORD_LOAD_H_
