// The table and record converters with their event hooks: whoever listens on the application's
// event list learns of every converter made, and a converter tells its listeners of every
// record it converted, so that a packing run can note where each record's data went.
#ifndef PACKER_EXT_CONVERTOR_H_
#define PACKER_EXT_CONVERTOR_H_

#include <cstdint>
#include <string_view>

#include "packer/record_convertor.h"
#include "packer/table_convertor.h"

namespace packer {

// On the application's event list, data the new tExtTableConvertor.
inline constexpr const char* kEvTableConvertorMade = "5H653EE0G";
// On the application's event list, data the new tExtndRecordConvertor.
inline constexpr const char* kEvRecordConvertorMade = "5TXJ9KWA8";
// On the table converter after each record, data the converter.
inline constexpr const char* kEvRecordConverted = "5PC3TJV74";
// On the record converter, data a tFieldFromName; a result of 0 or more is taken.
inline constexpr const char* kEvFieldFromName = "66OXFREK0";

struct tFieldFromName {
  dblayer::tIARecord* record = nullptr;
  int kind = 0;  // 0 the source record, 1 the destination
  std::string_view name;
  int result = -1;
};

class tExtndRecordConvertor : public TRecordConvertor {
  VT_CLASS(tExtndRecordConvertor)
 public:
  int FieldNumberFromName(dblayer::tIARecord* source, dblayer::tIARecord* dest, std::string_view name) override;
};

class tExtTableConvertor : public tTableConvertor {
  VT_CLASS(tExtTableConvertor)
 public:
  TRecordConvertor* CreateRecConv(dblayer::tIARecord* source, dblayer::tIARecord* dest,
                                  tConvErrorProc callback) override;
  bool ConvertRecord(int32_t record, bool read_source) override;
  // The record the last ConvertRecord read.
  int32_t CurrentRecord() const { return current_; }

 private:
  int32_t current_ = 0;
};

// A table converter over the two tables (taken over); the error method, when set, gets every
// problem. Listeners hear of it before the conversion starts.
tExtTableConvertor* CreateTableConvertor(dblayer::tTable* source, dblayer::tTable* dest, std::string_view path,
                                         tConvErrorMethod problems);
// A record converter; listeners hear of it before its fields are paired.
tExtndRecordConvertor* CreateRecordConvertor();

}  // namespace packer

#endif  // PACKER_EXT_CONVERTOR_H_
