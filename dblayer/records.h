// Record buffers: the in-memory form of one record, a byte area holding field values at fixed
// offsets with the definitions that say each field's type, width, names and display. Fields
// are numbered from 1; a lookup by name that fails answers -1.
//
// tIARecord is the abstract base; tRecord keeps its own definitions (built in code or read
// from a stream, type 1240); tMemRecord is a tRecord that owns its byte area (type 1242).
// Stream forms (little-endian, short strings as in description files):
//   definition form  subject flags (2), kind (2); format (1); data name ss; full data name ss;
//                    per field: own name ss, full own name ss, alias ss, full alias ss, type (1),
//                    specific (4), display flags (1), width (2) for codes 1 5 6 21 22, picture
//                    ss, info (2) for value class 1, display width (1), for value classes 2 and
//                    3 low and high (each of the field's width), for class 3 decimals (1)
//   1240             field count (2), definition form
//   1242             the 1240 form, then RecordLen bytes of the stored fields, packed
#ifndef DBLAYER_RECORDS_H_
#define DBLAYER_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/subjects.h"

namespace dblayer {

inline constexpr int16_t kIdRecord = 1240;
inline constexpr int16_t kIdMemRecord = 1242;

// Specific-word bits.
inline constexpr uint32_t kSpecNotStored = 0x80;  // left out of the stored record
inline constexpr uint32_t kSpecRefField = 0x80000;

// Display flags.
inline constexpr uint8_t kVizLeft = 0x01;
inline constexpr uint8_t kVizRight = 0x04;
inline constexpr uint8_t kVizShowZero = 0x08;
inline constexpr uint8_t kVizZeroPad = 0x10;
inline constexpr uint8_t kVizGroups = 0x40;

class tIARecord : public core::tMaster {
  VT_CLASS(tIARecord)
 public:
  tIARecord() : tMaster(0) {}

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  virtual void SetFormat(uint8_t format) { format_ = format; }
  uint8_t GetFormat() const { return format_; }
  // Sum of the widths of the stored fields.
  virtual uint32_t RecordLen();
  // The stored fields, in order, packed into / out of the buffer (RecordLen bytes).
  virtual void GetData(void* buffer);
  virtual void SetToData(const void* buffer);
  // The area is the caller's and must hold every field's offset plus width (AreaLen).
  virtual void SetData(uint8_t* area) { data_ = area; }
  virtual bool DataIsSet() const { return data_ != nullptr; }
  uint8_t* Data() const { return data_; }
  virtual std::string DataName() { return {}; }
  virtual std::string DataFName() = 0;
  virtual bool IsCompaund() { return false; }
  virtual tIARecord* GetOwnRec() { return nullptr; }
  virtual int FieldFromOwnRec(int index, std::string_view name);
  // A new record of the same definitions; the caller owns it.
  virtual tIARecord* CopyIRec() = 0;
  virtual int GetMainNumber() { return 0; }
  virtual int GetUniqueNumber() { return 0; }
  virtual int GetKeyNumber() { return 0; }
  virtual int GetRefNumber() { return 0; }
  virtual int GetDataNumber() { return FieldNum(); }
  virtual int FieldNum() = 0;

  // The unchecked field operations, overridden by the record kinds.
  virtual uint8_t IntFieldViz(int) { return 0; }
  virtual uint16_t IntFullSize(int n);
  virtual uint32_t IntFieldLen(int n);
  virtual uint8_t IntFieldType(int n) = 0;
  virtual uint16_t IntFieldInfo(int n) = 0;
  virtual void IntGetField(int n, void* value) = 0;
  virtual uint8_t* IntGetFieldAddr(int) { return nullptr; }
  virtual tIARecord* IntGetOwnRecFromNum(int) { return this; }
  virtual int IntGetFieldOwnRecNum(int) { return 1; }
  virtual uint32_t IntFieldSpecific(int) { return 8; }
  virtual void IntSetSpecific(int n, uint32_t specific) = 0;
  virtual void IntSetViz(int n, uint8_t viz) = 0;
  virtual void IntSetFullSize(int n, uint8_t width) = 0;
  virtual void IntSetField(int n, const void* value) = 0;
  virtual uint16_t IntFieldSize(int n);
  virtual void IntGetFieldLow(int n, void* value) = 0;
  virtual void IntGetFieldHigh(int n, void* value) = 0;
  virtual uint8_t IntGetFieldDecimals(int) { return 0; }
  virtual std::string IntGetFieldPicture(int) { return {}; }
  virtual std::string IntFieldSelfName(int) { return {}; }
  virtual std::string IntFullFieldSelfName(int n) { return IntFieldSelfName(n); }
  virtual std::string IntFieldAliasName(int) { return {}; }
  virtual std::string IntFullFieldAliasName(int n) { return IntFieldAliasName(n); }

  // Checked operations: a number outside 1..FieldNum raises the system's logged message.
  void CheckFNum(int n);
  uint8_t FieldViz(int n) { return CheckFNum(n), IntFieldViz(n); }
  void SetViz(int n, uint8_t viz) { CheckFNum(n), IntSetViz(n, viz); }
  uint16_t FullSize(int n) { return CheckFNum(n), IntFullSize(n); }
  void SetFullSize(int n, uint8_t width) { CheckFNum(n), IntSetFullSize(n, width); }
  uint32_t FieldLen(int n) { return CheckFNum(n), IntFieldLen(n); }
  uint8_t FieldType(int n) { return CheckFNum(n), IntFieldType(n); }
  uint16_t FieldInfo(int n) { return CheckFNum(n), IntFieldInfo(n); }
  void GetField(int n, void* value) { CheckFNum(n), IntGetField(n, value); }
  void SetField(int n, const void* value) { CheckFNum(n), IntSetField(n, value); }
  uint8_t* GetFieldAddr(int n) { return CheckFNum(n), IntGetFieldAddr(n); }
  uint32_t FieldSpecific(int n) { return CheckFNum(n), IntFieldSpecific(n); }
  void SetSpecific(int n, uint32_t specific) { CheckFNum(n), IntSetSpecific(n, specific); }
  void GetFieldLow(int n, void* value) { CheckFNum(n), IntGetFieldLow(n, value); }
  void GetFieldHigh(int n, void* value) { CheckFNum(n), IntGetFieldHigh(n, value); }
  uint8_t GetFieldDecimals(int n) { return CheckFNum(n), IntGetFieldDecimals(n); }
  std::string GetFieldPicture(int n) { return CheckFNum(n), IntGetFieldPicture(n); }
  std::string FieldSelfName(int n) { return CheckFNum(n), IntFieldSelfName(n); }
  std::string FullFieldSelfName(int n) { return CheckFNum(n), IntFullFieldSelfName(n); }
  std::string FieldAliasName(int n) { return CheckFNum(n), IntFieldAliasName(n); }
  tIARecord* GetOwnRecFromNum(int n) { return CheckFNum(n), IntGetOwnRecFromNum(n); }
  int GetFieldOwnRecNum(int n) { return CheckFNum(n), IntGetFieldOwnRecNum(n); }
  uint8_t FieldCType(int n);
  // The alias, or the own name when there is none.
  std::string FieldName(int n);
  std::string FullFieldName(int n);
  bool DataExist(int n);
  // The display text, cut to `limit` characters.
  std::string FieldToStr(int n, uint8_t limit = 255);
  // The same with the number width and decimals set for numbers.
  std::string NumFieldToStr(int n, uint8_t width, uint8_t decimals, uint8_t limit = 255);

  // Lookups: the alias or own name first, then the own name; -1 when none.
  int FieldFromName(std::string_view name);
  int FieldFromNameE(std::string_view name);
  int CvalFieldFromName(std::string_view name, std::string_view data_name);
  // Unknown names do nothing.
  void GetNField(std::string_view name, void* value);
  void SetNField(std::string_view name, const void* value);
  // Codes 4, 7, 9 to 13.
  int32_t GetAsIntegerByNumber(int n);
  void SetAsIntegerByNumber(int n, int32_t value);
  int32_t GetAsInteger(std::string_view name) { return GetAsIntegerByNumber(FieldFromNameE(name)); }
  void SetAsInteger(std::string_view name, int32_t value) {
    SetAsIntegerByNumber(FieldFromNameE(name), value);
  }
  // Codes 1, 3, 6.
  std::string GetAsStringByNumber(int n);
  void SetAsStringByNumber(int n, std::string_view text);
  std::string GetAsString(std::string_view name) { return GetAsStringByNumber(FieldFromNameE(name)); }
  void SetAsString(std::string_view name, std::string_view text) {
    SetAsStringByNumber(FieldFromNameE(name), text);
  }
  // Code 2: the stored byte.
  uint8_t GetAsBooleanByNumber(int n);
  uint8_t GetAsBoolean(std::string_view name) { return GetAsBooleanByNumber(FieldFromNameE(name)); }
  // Raises the system's message unless the field's code is in the set (bit per code).
  void CheckFieldType(int n, uint32_t codes);

 protected:
  uint8_t* data_ = nullptr;

 private:
  std::string ConvertToText(int n, uint8_t limit);
  uint8_t format_ = 0;
};

// A field definition of a tRecord. In memory only.
struct tRecordField {
  uint8_t type = 0;
  uint32_t specific = 8;
  uint32_t offset = 0;
  uint16_t size = 0;  // characters for 1 5 6 22, the width for 21, else the display width
  uint8_t viz = 0;
  uint16_t info = 0;
  uint8_t width = 0;  // display width
  std::string name, full_name, alias, full_alias, picture;  // empty: none
  std::vector<uint8_t> range;  // [decimals,] low, high; empty until set
};

class tRecord : public tIARecord {
  VT_CLASS(tRecord)
 public:
  tRecord() = default;
  // `count` is the room for definitions; the record starts with none.
  tRecord(int count, std::string_view full_data_name, std::string_view data_name);

  int16_t StoreID() const override { return kIdRecord; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  void AddField(uint8_t type, uint16_t size, std::string_view own_name,
                std::string_view full_own_name = {}, std::string_view picture = {});
  void CopyFieldDef(tIARecord& source, int n);
  void SetRange(int n, const void* low, const void* high);
  void SetDecimal(int n, uint8_t decimals);
  void SetAlias(int n, std::string_view alias, std::string_view full_alias = {});
  // Replaces the field's full name; empty: the own name stands for it again.
  void SetFullName(int n, std::string_view full_name);
  void SetInfo(int n, uint16_t info);
  // Offset of the field's value in the area.
  uint32_t FieldOffset(int n) const { return fields_.at(static_cast<size_t>(n - 1)).offset; }
  // Bytes an area must hold: the end of the last field, stored or not.
  uint32_t AreaLen() const;

  std::string DataName() override { return data_name_; }
  std::string DataFName() override { return full_data_name_; }
  tIARecord* CopyIRec() override;
  int FieldNum() override { return static_cast<int>(fields_.size()); }
  uint32_t RecordLen() override;
  void GetData(void* buffer) override;
  void SetToData(const void* buffer) override;

  uint8_t IntFieldViz(int n) override { return Def(n).viz; }
  uint16_t IntFullSize(int n) override { return Def(n).width; }
  uint32_t IntFieldLen(int n) override;
  uint8_t IntFieldType(int n) override { return Def(n).type; }
  uint16_t IntFieldInfo(int n) override { return Def(n).info; }
  void IntGetField(int n, void* value) override;
  uint8_t* IntGetFieldAddr(int n) override;
  uint32_t IntFieldSpecific(int n) override { return Def(n).specific; }
  void IntSetSpecific(int n, uint32_t specific) override { Def(n).specific = specific; }
  void IntSetViz(int n, uint8_t viz) override { Def(n).viz = viz; }
  void IntSetFullSize(int n, uint8_t width) override { Def(n).width = width; }
  void IntSetField(int n, const void* value) override;
  uint16_t IntFieldSize(int n) override;
  void IntGetFieldLow(int n, void* value) override { GetBound(n, false, value); }
  void IntGetFieldHigh(int n, void* value) override { GetBound(n, true, value); }
  uint8_t IntGetFieldDecimals(int n) override;
  std::string IntGetFieldPicture(int n) override { return Def(n).picture; }
  std::string IntFieldSelfName(int n) override { return Def(n).name; }
  std::string IntFullFieldSelfName(int n) override;
  std::string IntFieldAliasName(int n) override { return Def(n).alias; }
  std::string IntFullFieldAliasName(int n) override;

 protected:
  tRecordField& Def(int n) { return fields_.at(static_cast<size_t>(n - 1)); }
  void CopyDefinitionsTo(tRecord& copy) const;

 private:
  void Append(tRecordField field);
  void GetBound(int n, bool high, void* value);

  std::string data_name_;
  std::string full_data_name_;  // at most 8 characters
  std::vector<tRecordField> fields_;
};

class tMemRecord : public tRecord {
  VT_CLASS(tMemRecord)
 public:
  tMemRecord() = default;
  // tRecord's, then AllocateRecord.
  tMemRecord(int count, std::string_view full_data_name, std::string_view data_name);

  int16_t StoreID() const override { return kIdMemRecord; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  tIARecord* CopyIRec() override;
  // A new own area (zero bytes) for the definitions as they stand, made the current area.
  void AllocateRecord();
  // Frees the own area first when the new area is another.
  void SetData(uint8_t* area) override;

 private:
  std::vector<uint8_t> own_;
};

// The process-wide number width and decimals of the display text.
uint8_t DisplayNumberWidth();
uint8_t DisplayDecimals();

// The display text's helpers: the record form of digit grouping, dates and periods.
std::string RecordDigitGroups(std::string_view text);
std::string RecordDateText(uint16_t day, int width);
std::string RecordPeriodText(uint16_t period);

void InitRecordTypes();

}  // namespace dblayer

#endif  // DBLAYER_RECORDS_H_
