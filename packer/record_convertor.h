// Conversion of one record buffer into another of a different layout: the fields are paired by
// name and each pair converted by a kind chosen from the two field types, with checks that
// report what changed on the way as problem codes.
#ifndef PACKER_RECORD_CONVERTOR_H_
#define PACKER_RECORD_CONVERTOR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_stream.h"
#include "dblayer/records.h"

namespace packer {

// Problem codes, bits.
inline constexpr uint16_t kConvNumber = 0x0001;        // number out of range or changed
inline constexpr uint16_t kConvTextCut = 0x0002;       // text cut to the destination's maximum
inline constexpr uint16_t kConvBadChars = 0x0004;      // characters the destination cannot take
inline constexpr uint16_t kConvBatch = 0x0010;         // the batch addition rejected or failed
inline constexpr uint16_t kConvAdd = 0x0020;           // adding the record failed
inline constexpr uint16_t kConvBinaryCut = 0x0040;     // binary value cut
inline constexpr uint16_t kConvNoOneFile = 0x0100;     // the ".ZBD" file is missing
inline constexpr uint16_t kConvBadOneFile = 0x0200;    // the ".ZBD" file has a bad header
inline constexpr uint16_t kConvNoSourceLock = 0x0400;  // the source's lock file is missing
inline constexpr uint16_t kConvNoDestLock = 0x0800;    // the destination's lock file is missing
inline constexpr uint16_t kConvBinData = 0x1000;       // the record's binary data not carried

// Entry flags.
inline constexpr uint8_t kEntryUnique = 1;
inline constexpr uint8_t kEntryIdentical = 2;
inline constexpr uint8_t kEntrySkip = 4;

// (problem code, record number, field number, destination record).
using tConvErrorProc = void (*)(uint16_t code, int32_t record, int16_t field, dblayer::tIARecord* dest);
using tConvErrorMethod = std::function<void(uint16_t, int32_t, int16_t, dblayer::tIARecord*)>;

// How one pair of fields converts, chosen from the two field types.
enum class tConvKind : uint8_t {
  kNone,  // the pair does not convert
  kNumber,
  kText,
  kCode,
  kTextToDate,
  kTextToCode,
  kTextToTime,
  kTextToBoolean,
  kDateToText,
  kTimeToText,
  kBooleanToText,
  kCodeToText,
  kTextToNumber,
  kNumberToText,
  kNumberToCode,
  kCodeToNumber,
  kBinary,
  kTextToBinary,
  kBinaryToText,
};

struct tConvEntry {
  int16_t source = 0;  // 0: no source
  uint8_t source_type = 0;
  uint8_t dest_type = 0;
  tConvKind kind = tConvKind::kNone;
  uint8_t flags = 0;
  long double maximum = 0;
};

class TRecordConvertor : public core::tSObject {
  VT_CLASS(TRecordConvertor)
 public:
  TRecordConvertor() = default;
  ~TRecordConvertor() override;

  // Missing records raise the logged EError.
  void Create(dblayer::tIARecord* source, tConvErrorProc callback, dblayer::tIARecord* dest);
  virtual void CreateWithParams(dblayer::tIARecord* source, int32_t user, tConvErrorProc callback,
                                dblayer::tIARecord* dest);

  virtual uint16_t ConvertField(int n, int32_t record);
  // True when no field had a problem; every problem is reported.
  virtual bool ConvertRecord(int32_t record);
  virtual void FormUnicalValue(int32_t record, int n, uint8_t* buffer);
  virtual int FieldNumberFromName(dblayer::tIARecord* source, dblayer::tIARecord* dest, std::string_view name);

  bool MayConvert() const { return may_convert_ != 0; }
  bool FullIdentic();
  void InformAboutError(uint16_t code, int32_t record, dblayer::tIARecord* rec, int16_t field);

  void SetErrorMethod(tConvErrorMethod method) { error_method_ = std::move(method); }
  // Set when the caller keeps the records; else they go with the convertor.
  void SetRecordsOwned(bool callers) { records_belong_to_caller_ = callers ? 1 : 0; }
  dblayer::tIARecord* SourceRec() const { return source_; }
  dblayer::tIARecord* DestRec() const { return dest_; }
  void Detach() { source_ = dest_ = nullptr; }
  const tConvEntry& Entry(int n) const { return entries_.at(static_cast<size_t>(n - 1)); }
  int16_t EntryCount() const { return count_; }
  int32_t UserValue() const { return user_; }

 protected:
  virtual void FillInfoRec(int n);
  // For a derived class that refines the pairing, e.g. marks a field to be left as it is.
  tConvEntry& EntryAt(int n) { return entries_.at(static_cast<size_t>(n - 1)); }
  tConvErrorProc Callback() const { return callback_; }

 private:
  uint16_t RunKind(const tConvEntry& e, int n);

  tConvErrorMethod error_method_;
  dblayer::tIARecord* source_ = nullptr;
  dblayer::tIARecord* dest_ = nullptr;
  std::vector<tConvEntry> entries_;
  int16_t count_ = 0;
  std::vector<uint8_t> buffer_;
  int32_t user_ = 0;
  uint8_t records_belong_to_caller_ = 0;
  uint8_t may_convert_ = 0;
  tConvErrorProc callback_ = nullptr;
};

// The source field of a destination name: qualified by the record's own table name first for a
// compound record, then plain; 0 or less when none.
int GoodFieldFromName(dblayer::tIARecord* source, std::string_view name);

// The conversion routines on plain texts, for callers that hold the text already.
// The text as a date: 0 when it is no date in "dd/mm/yy" or "dd/mm/yyyy".
uint16_t AscToDate(std::string_view text);

}  // namespace packer

#endif  // PACKER_RECORD_CONVERTOR_H_
