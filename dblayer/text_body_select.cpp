// Selecting records by the text kept in their binary data.
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "dblayer/bin_data.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/sab.h"
#include "engine/engine.h"

namespace dblayer {

namespace {

constexpr int kLogicAnd = 1;
// A line is matched as a text field of this width is.
constexpr uint32_t kLineWidth = 255;

// What the row test of one selection needs: the text search of the table, a record of the
// table's own layout that it reads the data's address from, and the row's fields copied there.
struct tBodyTest {
  std::unique_ptr<tTBDSearchRec> search;
  core::Owned<tRecord> record;
  std::vector<int> fields;  // table field numbers, in the order of the row's fields
  std::vector<uint8_t> area;  // the record's data
};

int BodyRowTest(void* data, tIARecord* row) {
  auto* t = static_cast<tBodyTest*>(data);
  for (size_t i = 0; i < t->fields.size(); ++i)
    t->record->SetAsIntegerByNumber(t->fields[i], row->GetAsIntegerByNumber(static_cast<int>(i) + 1));
  return t->search->TestBinData(t->record.get());
}

// Whether some line of the window passes: lines end with CR LF, trailing blanks dropped.
template <class Pass>
bool AnyLine(const uint8_t* buffer, int32_t count, Pass pass) {
  int32_t at = 0;
  while (at < count) {
    int32_t end = at;
    while (end < count && !(buffer[end] == '\r' && end + 1 < count && buffer[end + 1] == '\n')) ++end;
    int32_t last = end;
    while (last > at && (buffer[last - 1] == ' ' || buffer[last - 1] == '\r' || buffer[last - 1] == '\n')) --last;
    if (pass(buffer + at, static_cast<uint32_t>(last - at))) return true;
    at = end + 2;
  }
  return false;
}

}  // namespace

tSAB* TBDMaskSelect(tSAB* set, int operation, TSubSchema* table, std::string_view mask, bool ignore_case) {
  if (set == nullptr) core::Raise(EDBException(1, table != nullptr ? std::string(table->GetSubSchemaName()) : ""));
  std::unique_ptr<engine::tMaskTest> test;
  if (!mask.empty()) {
    test = engine::CreateTestMask(mask);
    test->SetCond(mask, kLineWidth, ignore_case ? 1 : 0);
    const bool stars = mask.find_first_not_of('*') == std::string_view::npos;
    if ((test->prefix_only && test->prefix.empty()) || stars) {
      // Every text passes: an "and" keeps the set, an "or" takes the whole table.
      if (operation == kLogicAnd) return set;
      core::Owned<tSAB> all(CopyRelTable(GetRelTableFromName(GetOwnDataBase(table), table->GetSubSchemaName())));
      set->LogicOper(operation, all.get());
      return set;
    }
  }
  const bool empty_mask = test == nullptr;
  auto body = std::make_unique<tBodyTest>();
  body->search = std::make_unique<tTBDSearchRec>(
      table, 0, [&test](int32_t, const uint8_t* buffer, int32_t count) -> int {
        // The empty mask looks for any text at all; its records are taken away below.
        if (test == nullptr) return AnyLine(buffer, count, [](const uint8_t*, uint32_t n) { return n > 0; });
        return AnyLine(buffer, count, [&test](const uint8_t* line, uint32_t n) {
                 return test->whole_len_test(line, n) != 0;
               })
                   ? 1
                   : 0;
      });
  const tBinDataDef& def = body->search->Def();
  for (int f : {def.StartField(), def.StoredSizeField(), def.VolumeField()})
    if (f > 0) body->fields.push_back(f);
  std::vector<int> all_fields;
  for (int f = 1; f <= FieldCount(table); ++f) all_fields.push_back(f);
  body->record.reset(CreatePartDBRec(table, all_fields));
  body->area.assign(body->record->AreaLen(), 0);
  body->record->SetData(body->area.data());
  const auto row_test = reinterpret_cast<const void*>(&BodyRowTest);
  if (!empty_mask) return gSelect(set, operation, kSabUser, body->fields, row_test, body.get());
  // Records without text: those of the table whose text has no visible character, combined.
  core::Owned<tSAB> with_text(CopyRelTable(GetRelTableFromName(GetOwnDataBase(table), table->GetSubSchemaName())));
  gSelect(with_text.get(), kLogicAnd, kSabUser, body->fields, row_test, body.get());
  with_text->LogicOper(0, nullptr);
  set->LogicOper(operation, with_text.get());
  return set;
}

}  // namespace dblayer
