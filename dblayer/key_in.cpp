// Projection by a group of fields.
#include "dblayer/key_in.h"

#include <algorithm>
#include <cstring>

#include "core/crc32.h"
#include "core/dates.h"
#include "core/format.h"
#include "dblayer/field_types.h"
#include "dblayer/tab_select.h"
#include "dblayer/zn_table.h"
#include "engine/result_ops.h"

namespace dblayer {

namespace {

// Narrows one table's selection to the records whose field values also occur in another table.
// Names become field numbers, the numbers are checked, and then either the engine transfers a
// single field directly or the values are compared as byte strings. For the comparison, the second
// table's strings are sorted and each record of the first is sought among them. The record numbers
// that match are gathered first and replace the selection in one step at the end, since positions
// count within the old selection.
[[noreturn]] void Refuse(std::string text) {
  core::Raise(core::EError(std::move(text), true));
}

constexpr const char* kPrefix = "Проекция по группе полей: ";

// The group's values of the current record as comparable bytes: texts without their trailing
// zero and blank bytes, the last date reduced to its year when asked.
std::string GroupKey(tIARecord& r, const std::vector<int16_t>& fields, bool by_year) {
  std::string key;
  uint8_t value[256];
  for (size_t i = 0; i < fields.size(); ++i) {
    const int n = fields[i];
    const uint32_t length = std::min<uint32_t>(r.FieldLen(n), sizeof value);
    std::memset(value, 0, sizeof value);
    r.GetField(n, value);
    const uint8_t type = r.FieldType(n);
    // Other types keep their full width, so numbers of different widths do not match, while texts
    // of different widths can.
    uint32_t used = length;
    if (type == ftAsciz || type == ftMemo) {
      used = 0;
      while (used < length && value[used] != 0) ++used;
      while (used > 0 && value[used - 1] == ' ') --used;
    }
    // Day 0 gives year 0, so empty dates form a group of their own instead of being converted.
    if (by_year && i + 1 == fields.size() && type == ftDate) {
      uint16_t day = 0;
      std::memcpy(&day, value, 2);
      int32_t d = 0, m = 0, y = 0;
      if (day != 0) core::DateToDMY(day, d, m, y);
      const uint16_t year = static_cast<uint16_t>(y);
      std::memcpy(value, &year, 2);
      used = 2;
    }
    // The length goes before the bytes to keep field borders apart: "ab","c" and "a","bc" would
    // otherwise join into the same key. Two bytes are needed because a length may be 256.
    key.push_back(static_cast<char>(used & 0xFF));
    key.push_back(static_cast<char>(used >> 8));
    key.append(reinterpret_cast<const char*>(value), used);
  }
  return key;
}

// Equal keys give equal CRCs, but not the reverse, so a CRC that is found still needs the search
// among the full keys.
uint32_t KeyCrc(const std::string& key) {
  return core::UpDateCRC(0xFFFFFFFF, key.data(), key.size());
}

void CheckFields(TTabSelect1* t, const std::vector<int16_t>& fields) {
  if (fields.empty()) Refuse(std::string(kPrefix) + "не указаны поля");
  tIARecord& r = *t->Rec();
  // The 0 that BuildFieldsList leaves for an unknown name is refused here, and the length limit
  // matches the value buffer in GroupKey.
  for (int16_t n : fields) {
    if (n <= 0 || n > r.FieldNum()) Refuse(std::string(kPrefix) + "неверный номер поля");
    if (r.FieldLen(n) > 256)
      Refuse(core::Format(
          "Поле %s таблицы %s: запрещено выполнять проекцию по группе полей для поля дины более 256.",
          r.FieldName(n).c_str(), t->DataFName().c_str()));
  }
}

bool Visualizate(const tKeyInParams* params, int32_t i, int32_t count) {
  if (params == nullptr || params->progress == nullptr) return true;
  return params->progress(count > 0 ? static_cast<double>(i) / count : 1.0, params->progress_data);
}

}  // namespace

// Day 0 counts as year 0 and so sorts before a dated value.
int CompYear(uint16_t a, uint16_t b) {
  int32_t d = 0, m = 0, ya = 0, yb = 0;
  if (a != 0) core::DateToDMY(a, d, m, ya);
  if (b != 0) core::DateToDMY(b, d, m, yb);
  return ya < yb ? -1 : ya > yb ? 1 : 0;
}

bool CanDoTransfer(TTabSelect1* a, TTabSelect1* b, int field_a, int field_b) {
  tIARecord& ra = *a->Rec();
  tIARecord& rb = *b->Rec();
  const uint8_t type = ra.FieldType(field_a);
  if (type != rb.FieldType(field_b)) return false;
  if (type == ftAsciz || type == ftCode || type == ftBinary)
    return ra.FieldLen(field_a) == rb.FieldLen(field_b);
  return true;
}

std::vector<int16_t> BuildFieldsList(TTabSelect1* table, std::string_view names) {
  std::vector<int16_t> fields;
  size_t start = 0;
  // The bound is inclusive, and empty pieces are skipped: "A", zero, "B" has size 3, gives pieces
  // at 0 and 2, then start becomes 4 and the loop ends. A trailing separator adds no field.
  while (start <= names.size()) {
    size_t end = names.find('\0', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view name = names.substr(start, std::min<size_t>(end - start, 10));
    if (!name.empty()) fields.push_back(static_cast<int16_t>(std::max(table->Rec()->FieldFromName(name), 0)));
    start = end + 1;
  }
  return fields;
}

void RestrictToNumbers(TAZnTable* table, const std::vector<uint32_t>& numbers) {
  ResultPtr result = GetEmptyBCB(table->TableHandle());
  // Without numbers the result stays empty, which clears the table's selection.
  if (!numbers.empty()) {
    std::unique_ptr<engine::tZnVArray> array;
    int rc = engine::znCreateVArray(nullptr, array, 4, static_cast<uint32_t>(numbers.size()));
    // Each step runs only if the one before it succeeded, so the first error code is the one
    // raised.
    if (rc >= 0) rc = engine::znWriteVArray(array.get(), numbers.data(), static_cast<uint32_t>(numbers.size()));
    if (rc >= 0) rc = engine::znVArrayToResults(array, result.get());
    if (rc < 0) RaiseSabError(rc, result.get());
  }
  table->ChangeResetClearBCB(std::move(result));
}

void TransferFields(TTabSelect1* a, TTabSelect1* b, const std::vector<int16_t>& fields_a,
                    const tKeyInParams* params, const std::vector<int16_t>& fields_b) {
  if (a == nullptr || b == nullptr) Refuse(std::string(kPrefix) + "некорректная таблица");
  if (fields_a.size() != fields_b.size())
    Refuse(std::string(kPrefix) + "разное количество полей в списках полей");
  CheckFields(a, fields_a);
  CheckFields(b, fields_b);
  const bool by_year = params != nullptr && params->by_year;
  if (b->tItemNum() == 0) {
    RestrictToNumbers(a, {});
    return;
  }
  // The direct transfer compares whole values of one field, so a year comparison or a compound
  // record in A goes the longer way.
  if (fields_a.size() == 1 && !by_year && !a->Rec()->IsCompaund() &&
      CanDoTransfer(a, b, fields_a[0], fields_b[0])) {
    a->TransferPrim(1, b->Rec()->FieldName(fields_b[0]), b, a->Rec()->FieldName(fields_a[0]));
    return;
  }
  // B's groups in order; with the prefilter also their CRCs in order, so that a record whose
  // CRC B lacks is dropped by one search among numbers before any comparison of texts.
  const bool prefilter = params == nullptr || !params->no_prefilter;
  // Repeated groups may stay, since binary search only asks whether one is present.
  std::vector<std::string> groups;
  std::vector<uint32_t> crcs;
  const int32_t count_b = b->tItemNum();
  groups.reserve(static_cast<size_t>(count_b));
  for (int32_t p = 1; p <= count_b; ++p) {
    b->ItemGet(p);
    groups.push_back(GroupKey(*b->Rec(), fields_b, by_year));
    if (prefilter) crcs.push_back(KeyCrc(groups.back()));
  }
  std::sort(groups.begin(), groups.end());
  std::sort(crcs.begin(), crcs.end());
  std::vector<uint32_t> keep;
  const int32_t count_a = a->tItemNum();
  for (int32_t p = 1; p <= count_a; ++p) {
    // Asked before each record of A; a refusal raises before the selection is replaced.
    if (!Visualizate(params, p, count_a)) core::Raise(core::EUserInterrupt());
    a->ItemGet(p);
    const std::string group = GroupKey(*a->Rec(), fields_a, by_year);
    if (prefilter && !std::binary_search(crcs.begin(), crcs.end(), KeyCrc(group))) continue;
    if (!std::binary_search(groups.begin(), groups.end(), group)) continue;
    // ConvPosToFiz takes no position of its own, so the table is moved to p first.
    a->tGotoNum(p);
    const int32_t number = a->ConvPosToFiz();
    if (number > 0) keep.push_back(static_cast<uint32_t>(number));
  }
  RestrictToNumbers(a, keep);
}

void SelectAliasKeyIn(TTabSelect1* a, TTabSelect1* b, std::string_view names_a,
                      const tKeyInParams& params, std::string_view names_b) {
  // Tested here as well because BuildFieldsList uses the tables before TransferFields can check
  // them.
  if (a == nullptr || b == nullptr) Refuse(std::string(kPrefix) + "некорректная таблица");
  TransferFields(a, b, BuildFieldsList(a, names_a), &params, BuildFieldsList(b, names_b));
}

// The names are resolved in each table separately, so the field numbers may differ between the
// two.
void SelectKeyIn(TTabSelect1* a, TTabSelect1* b, std::string_view names, const tKeyInParams& params) {
  SelectAliasKeyIn(a, b, names, params, names);
}

}  // namespace dblayer
