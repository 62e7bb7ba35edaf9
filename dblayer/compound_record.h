// tGRecord: several record buffers joined into one record with one field list, the fields of
// the first sub-record, then of the second, and so on. Every field operation goes to the
// sub-record that holds the field, under that sub-record's own number. The compound record
// owns its sub-records.
//
// Stream form (type 1287, little-endian): subject flags (2), kind (2); sub-record count (1);
// field total (2); format (1); then each sub-record as an object of the stream.
//
// Merged names name a field of any record unambiguously: field name, NUL, the full data name
// of the record that holds it, NUL, the sub-record's position in decimal.
#ifndef DBLAYER_COMPOUND_RECORD_H_
#define DBLAYER_COMPOUND_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/records.h"

namespace dblayer {

inline constexpr int16_t kIdGRecord = 1287;  // on disk, never renumber
inline constexpr uint16_t kNoField = 0xFFFF;
inline constexpr int kMaxSubRecords = 255;

class tGRecord : public tIARecord {
  VT_CLASS(tGRecord)
 public:
  // `field_count` only sizes the field map.
  explicit tGRecord(int field_count = 0);
  void Done() override;
  ~tGRecord() override;

  int16_t StoreID() const override { return kIdGRecord; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  // Appends a sub-record, which the compound record then owns. Raises the system's logged
  // EError for none and for a 256th (the stored count is a byte); the record stays the
  // caller's then.
  void AddData(tIARecord* record);
  // 1-based; null out of range.
  tIARecord* GetSubRec(int k) const;
  int GetNumObj() const { return static_cast<int>(subs_.size()); }
  // The position of that very object; 0 when it is not a sub-record.
  int GetSubRecIndex(const tIARecord* record) const;
  // kNoField out of range.
  uint16_t FieldFromSubRecField(int k, int n) const;
  int FieldInSubRec(int n) const;
  // The compound number of the reference field that links field n's record: the first
  // sub-record whose first reference field has the same name; kNoField when none.
  uint16_t GetMixerField(int n);
  // Puts the sub-records in the order of their full data names. The new order is applied
  // only when every name found its own sub-record; false, with nothing changed, otherwise.
  bool ResrtuctRec(const std::vector<std::string>& names);

  int FieldNum() override { return total_; }
  void SetFormat(uint8_t format) override;
  void GetData(void* buffer) override;
  void SetData(uint8_t* area) override;
  void SetToData(const void* buffer) override;
  bool DataIsSet() const override;
  std::string DataName() override;
  std::string DataFName() override;
  bool IsCompaund() override { return subs_.size() > 1; }
  tIARecord* GetOwnRec() override;
  int FieldFromOwnRec(int k, std::string_view name) override;
  tIARecord* CopyIRec() override;
  int GetMainNumber() override;
  int GetUniqueNumber() override;
  int GetKeyNumber() override;
  int GetRefNumber() override;
  int GetDataNumber() override;

  uint32_t IntFieldSpecific(int n) override { return Sub(n).IntFieldSpecific(In(n)); }
  void IntSetSpecific(int n, uint32_t v) override { Sub(n).IntSetSpecific(In(n), v); }
  uint8_t IntFieldViz(int n) override { return Sub(n).IntFieldViz(In(n)); }
  void IntSetViz(int n, uint8_t v) override { Sub(n).IntSetViz(In(n), v); }
  void IntGetField(int n, void* v) override { Sub(n).IntGetField(In(n), v); }
  uint8_t* IntGetFieldAddr(int n) override { return Sub(n).IntGetFieldAddr(In(n)); }
  void IntSetField(int n, const void* v) override { Sub(n).IntSetField(In(n), v); }
  uint8_t IntFieldType(int n) override { return Sub(n).IntFieldType(In(n)); }
  uint16_t IntFieldInfo(int n) override { return Sub(n).IntFieldInfo(In(n)); }
  uint32_t IntFieldLen(int n) override { return Sub(n).IntFieldLen(In(n)); }
  uint16_t IntFieldSize(int n) override { return Sub(n).IntFieldSize(In(n)); }
  uint16_t IntFullSize(int n) override { return Sub(n).IntFullSize(In(n)); }
  void IntSetFullSize(int n, uint8_t w) override { Sub(n).IntSetFullSize(In(n), w); }
  void IntGetFieldLow(int n, void* v) override { Sub(n).IntGetFieldLow(In(n), v); }
  void IntGetFieldHigh(int n, void* v) override { Sub(n).IntGetFieldHigh(In(n), v); }
  uint8_t IntGetFieldDecimals(int n) override { return Sub(n).IntGetFieldDecimals(In(n)); }
  std::string IntGetFieldPicture(int n) override { return Sub(n).IntGetFieldPicture(In(n)); }
  std::string IntFieldSelfName(int n) override { return Sub(n).IntFieldSelfName(In(n)); }
  std::string IntFullFieldSelfName(int n) override {
    return Sub(n).IntFullFieldSelfName(In(n));
  }
  std::string IntFieldAliasName(int n) override { return Sub(n).IntFieldAliasName(In(n)); }
  std::string IntFullFieldAliasName(int n) override {
    return Sub(n).IntFullFieldAliasName(In(n));
  }
  tIARecord* IntGetOwnRecFromNum(int n) override { return Sub(n).IntGetOwnRecFromNum(In(n)); }
  int IntGetFieldOwnRecNum(int n) override;

 private:
  struct MapEntry {
    uint8_t position = 0;
    uint16_t field = 0;
  };
  // The entry of compound field n; the system's logged EError when there is none.
  const MapEntry& Map(int n) const;
  tIARecord& Sub(int n) { return *subs_[Map(n).position - 1]; }
  int In(int n) const { return Map(n).field; }
  void RebuildMap();
  void FreeSubs();

  std::vector<tIARecord*> subs_;
  std::vector<MapEntry> map_;
  uint16_t total_ = 0;
};

// The merged name of field n of the record.
std::string GetNameInMergedFromNum(tIARecord& record, int n);
// The field a merged name (or a plain field name) names; -1 when none.
int GetNumFromNameInMerged(tIARecord& record, std::string_view name);

void InitCompoundRecordTypes();

}  // namespace dblayer

#endif  // DBLAYER_COMPOUND_RECORD_H_
