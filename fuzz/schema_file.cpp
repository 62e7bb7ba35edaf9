// Database description files: the version tag, then the description (fields of every kind,
// tables and their fields, aliases, projects) read from a file; what was read is written
// again, so that every loaded reference is followed. A description that reads is then opened
// as a database: its first tables are created empty, a record made of the input's bytes is
// added to each, read back and turned into text, as a program working under that description
// would.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kMaxTables = 4;
constexpr int kMaxFields = 64;

// Every field of the record set from the input's bytes, over and over. SetField reads the
// field's whole length (FieldLen bytes; a sized field holds up to 65535): the value has them
// all, its first 4097 bytes at most taken from the input and the rest zero.
void Fill(dblayer::tIARecord& record, const uint8_t* data, size_t size) {
  size_t at = 0;
  for (int n = 1; n <= record.FieldNum() && n <= kMaxFields; ++n) {
    std::vector<uint8_t> value(static_cast<size_t>(record.FieldLen(n)) + 1, 0);
    const size_t taken = std::min<size_t>(value.size(), 4097);
    for (size_t i = 0; i < taken; ++i) value[i] = size == 0 ? 0 : data[at++ % size];
    record.SetField(n, value.data());
  }
}

void Use(dblayer::TSubd& db, const dblayer::TSubSchema& table, const uint8_t* data, size_t size) {
  if (dblayer::CreateTable(true, table) != 0) return;
  dblayer::tTable* t = db.GetSubTable(table.GetSubSchemaName());
  if (t == nullptr) return;
  dblayer::tSimTable* change = nullptr;
  try {
    change = t->CreateChangeTab(0);
    Fill(*change->Rec(), data, size);
    t->AddSimDomain(change);
    if (t->tItemNum() > 0) {
      t->ItemGet(1);
      dblayer::tIARecord& r = *t->Rec();
      for (int n = 1; n <= r.FieldNum() && n <= kMaxFields; ++n) (void)r.FieldToStr(n);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  if (change != nullptr) core::DisposeObject(change);
  core::DisposeObject(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  fuzz::StartEngine();
  const std::string file = fuzz::FreshDir("schema") + "/BASE.ZST";
  fuzz::WriteWholeFile(file, data, size);
  try {
    core::Owned<dblayer::TSchemaDef> def = dblayer::SchemaDefRead(file);
    core::tRamStream again(0, 4096);
    dblayer::SchemaDefToStream(*def, &again);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
    return 0;
  }
  dblayer::TSubd* db = nullptr;
  try {
    db = dblayer::DataBaseOpen(file, true);
    if (db != nullptr) {
      const int count = std::min<int>(db->Schema()->GetSubSchemasNumber(), kMaxTables);
      for (int i = 0; i < count; ++i) Use(*db, *db->Schema()->FindSubSchemaIndex(i), data, size);
    }
  } catch (const core::Exception&) {
  }
  if (db != nullptr) {
    try {
      core::DisposeObject(db);
    } catch (const core::Exception&) {
    }
  }
  return 0;
}
