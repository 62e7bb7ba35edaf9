// Access to a table's head file (".ZNB") on its own, without opening the table: read the
// description, create the head of a new table, or change names and key kinds. Every change
// goes to a temporary copy in the work directory and reaches the real head only when the
// head is closed after a completed write, so a failed change leaves the real head untouched.
#ifndef ENGINE_HEAD_FILE_H_
#define ENGINE_HEAD_FILE_H_

#include <cstdint>
#include <string>

#include "engine/db_file.h"
#include "engine/result_codes.h"
#include "engine/table_layout.h"

namespace engine {

class tTableHead;

// Filled by the open.
struct tTableHeadRec {
  uint32_t field_length = 0;  // record length - 3
  uint16_t elements = 0;
  uint16_t fields = 0;
  uint16_t keyed = 0;
  uint16_t code_page = 0;
  int16_t data_state = 0;  // 2 data file not empty, 1 empty, 0 missing
  int16_t log_state = 0;   // 2 log holds entries, 1 both parts empty, 0 none, -1 broken
  uint16_t access = 0;     // 1 names, 7 names/key kinds/keys, 15 everything; 0 reading
  tTableHead* head = nullptr;
};

// Open flags.
enum : uint16_t {
  kHeadWrite = 1,
  kHeadCreate = 2,  // only with kHeadWrite
  kHeadCodePage160 = 4,
  kHeadFailIfExists = 8,  // -55 when the head exists
};

// Write masks (ANDed with the access).
enum : uint16_t { kHeadNames = 1, kHeadKeyKinds = 2, kHeadKeys = 4, kHeadAll = 8 };

// Longest record (record number included) a table may have: the open refuses 65,518.
inline constexpr uint32_t kMaxRecordLength = 65517;
inline constexpr uint32_t kMaxFieldLength = 2000000;

tZnResult amTableHeadOpen(const std::string& name, const std::string& data_password,
                          const std::string& access_password, tTableHeadRec* head, uint16_t flags,
                          const std::string& second_password);
// With `file`, the real head stays open and is handed over; else it is closed.
tZnResult amTableHeadClose(tTableHeadRec* head, tDBFile** file);
// The number of element descriptions read (at most `max`), or a negative result.
int32_t amTableHeadRead(tTableHeadRec* head, tElemDesc* elements, int32_t max);
// The number of elements written, or a negative result with `failing` set to the index of
// the refused element.
int32_t amTableHeadWrite(tTableHeadRec* head, tElemDesc* elements, int32_t count, int32_t& failing,
                         uint16_t mask);
// Bit 0 a data password, bit 1 an access password, bit 2 a second password.
tZnResult amTableHeadPswd(const std::string& name, uint16_t& flags);

}  // namespace engine

#endif  // ENGINE_HEAD_FILE_H_
