// The CRC calculator over record fields and the control sum of records.
#include "dblayer/record_checksum.h"

#include <cstdlib>

#include "core/case_tables.h"
#include "core/compressed_streams.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "dblayer/field_types.h"

namespace dblayer {

namespace {

using core::RaiseLogged;

std::string Trimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<uint8_t>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace

// A negative capacity counts as 0. The items stay blank until cdtSetUpItem fills them.
tCrcDescTable cdtNew(tCrcHandler handler, int capacity) {
  tCrcDescTable table;
  table.handler = handler;
  table.items.resize(static_cast<size_t>(std::max(capacity, 0)));
  return table;
}

void cdtSetUpItem(tCrcDescTable& table, int index, std::string_view table_name, uint8_t flags,
                  std::string_view field_name) {
  // An index outside 1 to the item count is ignored without an error.
  if (index < 1 || index > static_cast<int>(table.items.size())) return;
  tCrcItem& item = table.items[static_cast<size_t>(index - 1)];
  item.table = std::string(table_name.substr(0, 8));
  item.field = std::string(field_name.substr(0, 10));
  item.flags = flags;
}

// Feeds either the year of a date or the field's own bytes. The caller starts the CRC, since this
// only continues the value passed in.
void FieldCRC(uint32_t& crc, const tCrcEntry& entry) {
  tIARecord& r = *entry.record;
  if (entry.flags & kCrcYearOnly) {
    uint16_t day_number = 0;
    r.GetField(entry.field, &day_number);
    uint16_t day = 0, month = 0, year = 0;
    core::DateToDMY(day_number, day, month, year);
    // Low byte first, whatever the machine's byte order: 2000 (0x07D0) feeds D0, then 07.
    const uint8_t bytes[2] = {static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8)};
    crc = core::crcOfArray(bytes, 2, crc);
    return;
  }
  const uint8_t* address = r.GetFieldAddr(entry.field);
  uint32_t length = r.FieldLen(entry.field);
  if (address == nullptr) return;
  // The top bit of the type code does not take part in the comparison.
  const uint8_t code = r.FieldType(entry.field) & 0x7F;
  // Texts count up to their zero byte and without trailing spaces, so bytes left behind the text
  // do not change the sum: "AB" and "AB  " feed the same two bytes.
  if (code == ftAsciz || code == ftMemo) {
    uint32_t n = 0;
    while (n < length && address[n] != 0) ++n;
    while (n > 0 && address[n - 1] == ' ') --n;
    length = n;
  }
  // An empty text leaves the CRC as it was.
  if (length == 0) return;
  crc = core::crcOfArray(address, length & 0xFFFF, crc);
}

void DefaultCrcHandler(const std::vector<tCrcEntry>& entries, uint32_t& crc) {
  // Restarts the CRC, so the value the caller passes in has no effect on the result.
  core::crcAssign(crc);
  for (const tCrcEntry& e : entries) FieldCRC(crc, e);
}

// Names are looked up once, here; Evaluate then works with field numbers. The entries keep plain
// pointers, so the records must outlive this object, while the table is not needed after
// construction.
tCrcMaker::tCrcMaker(const tCrcDescTable* table, const std::vector<tIARecord*>& records) {
  if (table == nullptr || table->handler == nullptr)
    RaiseLogged("Ошибка инициализации вычислителя CRC");
  handler_ = table->handler;
  for (const tCrcItem& item : table->items) {
    const std::string wanted = core::UpperCase(Trimmed(item.table).substr(0, 8));
    tIARecord* record = nullptr;
    // The first record with the wanted name wins, and null pointers in the list are passed over.
    for (tIARecord* r : records)
      if (record == nullptr && r != nullptr && core::UpperCase(r->DataFName()) == wanted)
        record = r;
    if (record == nullptr) RaiseLogged("Ошибка инициализации вычислителя CRC: не найдена инт. запись");
    const int n = record->FieldFromName(item.field);
    if (n <= 0)
      RaiseLogged(core::Format("Поле \"%s\" подсхемы \"%s\" не найдено.", item.field.c_str(),
                               record->DataFName().c_str()));
    entries_.push_back({record, static_cast<int16_t>(n), item.flags});
  }
}

void tCrcMaker::Evaluate(uint32_t& crc) {
  handler_(entries_, crc);
  if (crc == 0x80000000u) crc = 0x80000001u;
}

// Builds a description table of the record's fields and hands it to a tCrcMaker. The record is
// referred to, not copied, so a later Evaluate sees its values at that moment.
tRCVMaker::tRCVMaker(tIARecord& record) {
  if (record.FieldFromName(kControlSumField) <= 0)
    RaiseLogged("Ошибка инициализации вычислителя поля КонтрСумма: поле не найдено");
  const int count = record.FieldNum();
  table_ = cdtNew(DefaultCrcHandler, count - 1);
  int item = 0;
  for (int n = 1; n <= count; ++n) {
    // The sum must not cover its own field, or storing it would change the next result.
    if (record.FieldName(n) == kControlSumField) continue;
    if (++item > count - 1) break;
    cdtSetUpItem(table_, item, record.DataFName(), 0, record.FieldName(n));
  }
  table_.items.resize(static_cast<size_t>(item));
  records_ = {&record};
  // Owned by this object and deleted in the destructor.
  maker_ = new tCrcMaker(&table_, records_);
}

tRCVMaker::~tRCVMaker() {
  delete maker_;
}

uint8_t tRCVMaker::Evaluate() {
  uint32_t crc = 0;
  maker_->Evaluate(crc);
  // The remainder is taken of the signed value, and stored sums depend on that: 0xFFFFFFFF is -1
  // and gives 1, while unsigned it would give 0.
  const int32_t remainder = static_cast<int32_t>(crc) % 255;
  return static_cast<uint8_t>(std::abs(remainder));
}

bool IsRCVSupport(tIARecord* record) {
  return record != nullptr && record->FieldFromName(kControlSumField) > 0;
}

// Call it after the last change to the other fields, as a later change leaves the stored sum out
// of date.
void SetRCV(tIARecord* record) {
  if (record == nullptr) RaiseLogged("Ошибка установки поля КонтрСумма: некорректная инт. запись");
  if (record->FieldFromName(kControlSumField) <= 0)
    RaiseLogged("Ошибка установки поля КонтрСумма: поле не найдено");
  const uint8_t sum = tRCVMaker(*record).Evaluate();
  record->SetNField(kControlSumField, &sum);
}

void CheckRCV(tIARecord* record, bool& equal) {
  // Set before the checks, so a raised error leaves the answer false.
  equal = false;
  if (record == nullptr || record->FieldFromName(kControlSumField) <= 0)
    RaiseLogged("Контроль поля КонтрСумма: поле КонтрСумма не найдено");
  const uint8_t sum = tRCVMaker(*record).Evaluate();
  uint8_t stored = 0;
  record->GetNField(kControlSumField, &stored);
  equal = sum == stored;
}

}  // namespace dblayer
