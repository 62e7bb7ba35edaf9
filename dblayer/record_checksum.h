// Checksums over fields of records: a CRC calculator over a described list of fields of one
// or more records, and the one-byte control sum of a record kept in its field "КонтрСумма".
// Stored sums depend on every detail: field order, the bytes fed, the start value and the
// final reduction.
#ifndef DBLAYER_RECORD_CHECKSUM_H_
#define DBLAYER_RECORD_CHECKSUM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sobject.h"
#include "dblayer/records.h"

namespace dblayer {

inline constexpr const char* kControlSumField = "КонтрСумма";
inline constexpr uint8_t kCrcYearOnly = 0x01;  // a date field feeds only its 16-bit year

// One resolved field: the record, the field number and the item's flags.
struct tCrcEntry {
  tIARecord* record = nullptr;
  int16_t field = 0;
  uint8_t flags = 0;
};
using tCrcHandler = void (*)(const std::vector<tCrcEntry>& entries, uint32_t& crc);

// A field description table: its handler and the items, each a sub-schema name (at most 8),
// a field name (at most 10) and the flags.
struct tCrcItem {
  std::string table;
  std::string field;
  uint8_t flags = 0;
};
struct tCrcDescTable {
  tCrcHandler handler = nullptr;
  std::vector<tCrcItem> items;
};
// Capacity items, empty.
tCrcDescTable cdtNew(tCrcHandler handler, int capacity);
// Item `index` (1-based) of the table, names cut to 8 and 10.
void cdtSetUpItem(tCrcDescTable& table, int index, std::string_view table_name, uint8_t flags,
                  std::string_view field_name);

// Feeds one field into a running CRC.
void FieldCRC(uint32_t& crc, const tCrcEntry& entry);
// Starts at -1 and feeds every entry in order.
void DefaultCrcHandler(const std::vector<tCrcEntry>& entries, uint32_t& crc);

class tCrcMaker : public core::tSObject {
 public:
  // Resolves every item against the records by their names; raises the system's logged
  // EError for a missing table, an unknown record or an unknown field.
  tCrcMaker(const tCrcDescTable* table, const std::vector<tIARecord*>& records);
  // 0x80000000 is answered as 0x80000001.
  void Evaluate(uint32_t& crc);

 private:
  tCrcHandler handler_ = nullptr;
  std::vector<tCrcEntry> entries_;
};

class tRCVMaker : public core::tSObject {
 public:
  // Every field but "КонтрСумма", in record order; raises when the record lacks it.
  explicit tRCVMaker(tIARecord& record);
  // The control sum of the record's current values, 0 to 254.
  uint8_t Evaluate();

 private:
  tCrcMaker* maker_ = nullptr;
  std::vector<tIARecord*> records_;
  tCrcDescTable table_;

 public:
  ~tRCVMaker() override;
};

bool IsRCVSupport(tIARecord* record);
void SetRCV(tIARecord* record);
// equal: the stored sum is the computed one.
void CheckRCV(tIARecord* record, bool& equal);

}  // namespace dblayer

#endif  // DBLAYER_RECORD_CHECKSUM_H_
