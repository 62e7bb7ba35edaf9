// tSRecord: a record buffer whose fields are those of a table of an open database. The types,
// widths, flags and names come from the description; only the display flags and widths are
// the record's own. The byte area belongs to the table object that sets it.
//
// A field whose specific word has kSpecNotStored has no place in the table's area (nor in the
// engine's record): its value lives in the record object's own area.
//
// Stream form (type 1235, little-endian): subject flags (2), kind (2); table name as a length
// byte and 8 characters (9); field count (2); per field its 13-byte entry
//   type (1), specific (4), offset (2), width (2), display flags (1), info (2), display width (1)
// and its name (alias, else own name) as a length byte and 10 characters (11); format (1).
// Reading takes the definitions from the current description of the database named by
// StreamDataBaseName and keeps only the stored display settings, matched by field name.
#ifndef DBLAYER_BOUND_RECORD_H_
#define DBLAYER_BOUND_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "dblayer/records.h"
#include "dblayer/schema.h"

namespace dblayer {

inline constexpr int16_t kIdSRecord = 1235;  // on disk, never renumber

// Reading a record whose table the database no longer has (logged, the stream already past
// the record): a stored table object over it goes on without it.
class EMissingTable : public core::EError {
 public:
  explicit EMissingTable(std::string message) : EError(std::move(message), true) {}
  const char* ClassName() const noexcept override { return "EMissingTable"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

class tSRecord : public tIARecord {
  VT_CLASS(tSRecord)
 public:
  tSRecord() = default;
  // Raises the system's logged EError without a table, or for a table of over 255 fields
  // (the stored count of a record is a byte).
  explicit tSRecord(TSubSchema* table);

  int16_t StoreID() const override { return kIdSRecord; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  TSubSchema* Table() const { return table_; }
  // Null without a table or out of range.
  tpSubSchemaField* GetPSubF(int n) const;
  tpSchemaField* GetPSF(int n) const;
  // The offset in the table's area; for a field that is not stored, in the record's own area.
  uint16_t FieldOffset(int n) const { return Entry(n).offset; }

  int FieldNum() override { return static_cast<int>(entries_.size()); }
  std::string DataName() override;
  std::string DataFName() override;
  tIARecord* CopyIRec() override;
  int GetMainNumber() override;
  int GetUniqueNumber() override;
  int GetKeyNumber() override;
  int GetDataNumber() override;
  int GetRefNumber() override;
  // RecordLen bytes straight from / to the area.
  void GetData(void* buffer) override;
  void SetToData(const void* buffer) override;

  uint8_t IntFieldType(int n) override { return Entry(n).type; }
  uint32_t IntFieldSpecific(int n) override { return Entry(n).specific; }
  void IntSetSpecific(int n, uint32_t specific) override;
  uint8_t IntFieldViz(int n) override { return Entry(n).viz; }
  void IntSetViz(int n, uint8_t viz) override { Entry(n).viz = viz; }
  uint16_t IntFullSize(int n) override { return Entry(n).display_width; }
  void IntSetFullSize(int n, uint8_t width) override { Entry(n).display_width = width; }
  uint16_t IntFieldInfo(int n) override { return Entry(n).info; }
  uint32_t IntFieldLen(int n) override;
  uint8_t* IntGetFieldAddr(int n) override;
  void IntGetField(int n, void* value) override;
  void IntSetField(int n, const void* value) override;
  uint16_t IntFieldSize(int n) override;
  void IntGetFieldLow(int n, void* value) override { GetBound(n, false, value); }
  void IntGetFieldHigh(int n, void* value) override { GetBound(n, true, value); }
  uint8_t IntGetFieldDecimals(int n) override;
  std::string IntGetFieldPicture(int n) override;
  std::string IntFieldSelfName(int n) override;
  std::string IntFullFieldSelfName(int n) override;
  std::string IntFieldAliasName(int n) override;
  std::string IntFullFieldAliasName(int n) override;

 private:
  struct FieldEntry {
    uint8_t type = 0;
    uint32_t specific = 0;
    uint16_t offset = 0;
    uint16_t width = 0;
    uint8_t viz = 0;
    uint16_t info = 0;
    uint8_t display_width = 0;
  };
  void Build(TSubSchema* table);
  FieldEntry& Entry(int n) { return entries_.at(static_cast<size_t>(n - 1)); }
  const FieldEntry& Entry(int n) const { return entries_.at(static_cast<size_t>(n - 1)); }
  void GetBound(int n, bool high, void* value);
  // Where the field's value lies; null for a stored field while no table area is set.
  uint8_t* Place(int n);

  TSubSchema* table_ = nullptr;
  std::vector<FieldEntry> entries_;
  // The values of the fields that are not stored: they have no place in the table's record.
  std::vector<uint8_t> loose_;
};

void InitBoundRecordTypes();

}  // namespace dblayer

#endif  // DBLAYER_BOUND_RECORD_H_
