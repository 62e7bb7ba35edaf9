/*
 * Makes the converters and lets listeners take part. Both factories announce a new converter on
 * the application's event list. From then on the converter sends its own events, one for a field
 * name to resolve and one after a converted record. A table converter gets its record converters
 * from the same factory, so these are announced too.
 */
#include "packer/ext_convertor.h"

#include <memory>

#include "core/named_events.h"

namespace packer {

VT_DEFINE_CLASS(tExtndRecordConvertor, TRecordConvertor, 0)
VT_DEFINE_CLASS(tExtTableConvertor, tTableConvertor, 0)

int tExtndRecordConvertor::FieldNumberFromName(dblayer::tIARecord* source, dblayer::tIARecord* dest,
                                               std::string_view name) {
  // The answer starts at -1, so silent listeners leave the search to the base class; 0 already
  // counts as an answer and ends it.
  tFieldFromName ask{source, 0, name, -1};
  core::SendEvent(this, kEvFieldFromName, &ask);
  if (ask.result >= 0) return ask.result;
  return TRecordConvertor::FieldNumberFromName(source, dest, name);
}

TRecordConvertor* tExtTableConvertor::CreateRecConv(dblayer::tIARecord* source, dblayer::tIARecord* dest,
                                                    tConvErrorProc callback) {
  tExtndRecordConvertor* c = CreateRecordConvertor();
  try {
    c->CreateWithParams(source, 0, callback, dest);
  } catch (...) {
    c->SetRecordsOwned(true);
    delete c;
    throw;
  }
  return c;
}

bool tExtTableConvertor::ConvertRecord(int32_t record, bool read_source) {
  // Set before the conversion, so that listeners called during it or after it read the right
  // number.
  current_ = record;
  const bool clean = tTableConvertor::ConvertRecord(record, read_source);
  // Sent whether or not the record converted cleanly; an exception from the base class skips it.
  core::SendEvent(this, kEvRecordConverted, this);
  return clean;
}

tExtTableConvertor* CreateTableConvertor(dblayer::tTable* source, dblayer::tTable* dest, std::string_view path,
                                         tConvErrorMethod problems) {
  // Held here until the listeners have run, so an exception from any step frees the converter; on
  // success it passes to the caller.
  std::unique_ptr<tExtTableConvertor> c(new tExtTableConvertor);
  if (problems) c->SetErrorMethod(std::move(problems));
  c->CreateWithParam(source, 0, false, nullptr, path, dest);
  core::SendEvent(core::GetAppEventList(), kEvTableConvertorMade, c.get());
  return c.release();
}

tExtndRecordConvertor* CreateRecordConvertor() {
  auto* c = new tExtndRecordConvertor;
  core::SendEvent(core::GetAppEventList(), kEvRecordConvertorMade, c);
  return c;
}

}  // namespace packer
