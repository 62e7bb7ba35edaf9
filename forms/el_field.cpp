// Cells of an electronic form, their names and keys, and their definitions.
#include "forms/el_field.h"

#include <algorithm>

#include "core/case_tables.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/real48.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "forms/reals.h"
#include "requests/requests.h"

namespace forms {

// Works out the text and number of single cells, and keeps the cell definitions in a vector sorted
// by key. VisField takes an aggregate cell from its request to a result set, on to raw bytes from
// the field function, and then to both the cell's number and its printed text. While the request
// runs, the selection reaches it through one global and one table hook, so the hook's lifetime
// bounds the narrowing. Both stored types begin with a version word, which Load needs before it
// can tell which members follow.
VT_DEFINE_CLASS(tAElField, core::tSObject, kIdAElField)
VT_DEFINE_CLASS(tFldDefCollection, core::tSObject, kIdFldDefCollection)

namespace {

constexpr uint16_t kCellVersion = 2;
constexpr uint16_t kDefsVersion = 1;

std::string Cut(std::string_view text, size_t n) { return std::string(text.substr(0, n)); }

// The selection the aggregates of a form are narrowed to while one request runs.
dblayer::tSAB* g_selection = nullptr;

// The tables of a running request: the selection's table narrowed by it, no answer for others.
dblayer::tSAB* fElfFilter(core::TObject* object) {
  // The missing selection is tested first, since its name is needed for the comparison. Tables are
  // matched by name, so two different objects of one table count as the same.
  if (g_selection == nullptr || dblayer::GetName(object) != dblayer::GetName(g_selection)) return nullptr;
  dblayer::tSAB* table = dblayer::GetRecRelTable(object);
  if (table == nullptr) return nullptr;
  try {
    // A narrowing that gives null or throws a standard exception ends in the same null answer as a
    // missing table, so the hook's caller has one case to handle.
    if (table->LogicOper(engine::kLogicAnd, g_selection) == nullptr) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return table;
}

// Installs the filter and the selection for one request; both are put back however it ends.
class ScopedElfFilter {
 public:
  // The selection is set before the hook is installed, so the hook cannot run with the former
  // selection. The old values are kept, which lets these objects nest: an inner one puts back what
  // the outer one set.
  explicit ScopedElfFilter(dblayer::tSAB* selection)
      : previous_selection_(std::exchange(g_selection, selection)), previous_hook_(dblayer::SetSABHook(fElfFilter)) {}
  ~ScopedElfFilter() {
    dblayer::SetSABHook(previous_hook_);
    g_selection = previous_selection_;
  }
  // A copy would put the old hook and selection back a second time, perhaps in the middle of a
  // later request.
  ScopedElfFilter(const ScopedElfFilter&) = delete;
  ScopedElfFilter& operator=(const ScopedElfFilter&) = delete;

 private:
  // Members are initialised in the order they are declared here; swapping these two would install
  // the hook before its selection.
  dblayer::tSAB* previous_selection_;
  dblayer::tSABHook previous_hook_;
};

}  // namespace

// A number of a field type as the 10-byte real of a cell.
long double NumberOfFieldType(uint8_t type, const uint8_t* b) {
  // Bytes are joined low byte first, so neither the machine's byte order nor the alignment of b
  // matters. Type 11 with bytes FE FF gives 0xFFFE, which the signed cast turns into -2; type 12
  // gives 65534 for the same bytes. The caller must supply as many bytes as the type takes.
  switch (type) {
    case 9: return static_cast<int8_t>(b[0]);
    case 10: return b[0];
    case 11: return static_cast<int16_t>(b[0] | b[1] << 8);
    case 12: return static_cast<uint16_t>(b[0] | b[1] << 8);
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more would
    // otherwise be shifted into the sign of an int.
    case 13: return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    case 14: return GetSingle(b);
    case 15: return core::Real48ToExtended(b);
    case 16: {
      uint64_t v = 0;
      // Runs from the highest byte down, so b[0] ends in the lowest eight bits.
      for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
      return static_cast<int64_t>(v);
    }
    case 17: return GetDouble(b);
    case 18: return GetExtended(b);
    default: return 0;
  }
}

std::string CellKindName(uint8_t kind) {
  static const char* const kNames[] = {"строка", "количество", "сумма", "среднее", "максимум", "минимум", "формула"};
  // The kind is the index, so the names must stay in the order of the fk constants.
  return kind < 7 ? kNames[kind] : "";
}

std::string FieldNameFromIndex(uint16_t column, uint16_t row) {
  // Letters are counted from zero: column 28 gives c = 27, first letter 64 + 1 = A, second 65 + 1
  // = B, so AB. Column 0 is named like column 1, and ZZ is reached at column 702.
  const unsigned c = column > 0 ? column - 1u : 0u;
  std::string name;
  if (c / 26 > 0) name += static_cast<char>(64 + c / 26);
  name += static_cast<char>(65 + c % 26);
  return Cut(name + std::to_string(row), 10);
}

// Padding makes character order follow the row and then the column for numbers up to 9999: row 3
// column 12 is "   3  12", ahead of "  10   1". Five-digit numbers widen the key to at most 10
// characters, so the cut loses nothing.
std::string KeyFld(uint16_t row, uint16_t column) { return Cut(core::Format("%4u%4u", row, column), 10); }

tAElField::tAElField(uint16_t row_, uint16_t width_, uint8_t kind_, uint16_t column_)
    : row(row_), column(column_), kind(kind_), width(width_) {}

tAElField::~tAElField() { SetRequest(nullptr); }

void tAElField::SetRequest(requests::tRootReq* request) {
  // Setting the request already held must do nothing, or the cell would free the one it keeps.
  if (request == request_) return;
  requests::tRequest* old = request_;
  // The member changes before the old request is freed, so the cell does not point at a dying
  // object during the free.
  request_ = request;
  if (old != nullptr) {
    try {
      requests::FreeReqHandle(old);
    } catch (...) {
      // A destructor passes nothing on; the request's own free logs its failures.
    }
  }
}

void tAElField::Store(core::tStream& s) {
  s.WriteU16(kCellVersion);
  s.WriteU16(flags);
  s.WriteU8(decimals);
  s.WriteU16(row);
  s.WriteU16(column);
  s.WriteStr(Cut(name, 10));
  s.WriteU8(kind);
  s.WriteU16(width);
  s.WriteStr(text);
  s.WriteStr(Cut(field, 10));
  s.Put(request_);
}

void tAElField::Load(core::tStream& s) {
  const uint16_t version = s.ReadU16();
  flags = 0;
  decimals = 0;
  if (version >= 1) {
    flags = s.ReadU16();
    decimals = s.ReadU8();
  }
  row = s.ReadU16();
  column = s.ReadU16();
  s.ReadShortStr(name);
  kind = s.ReadU8();
  width = s.ReadU16();
  s.ReadShortStr(text);
  s.ReadShortStr(field);
  // The object stays owned here until it is known whether the cell takes it; an exception or the
  // older-version path frees it on the way out.
  core::Owned<requests::tRootReq> object(core::GetAs<requests::tRootReq>(s));
  requests::tRootReq* root = object.get();
  if (root == nullptr) return;
  if (version >= 2) {
    // Ownership is dropped just before the cell takes it, so the request has one owner.
    object.release();
    SetRequest(root);
    return;
  }
  // An older request keeps only its table.
  SetRequest(requests::NewRootReq(root->GetTable(), requests::kCodeAnd));
}

void tAElField::VisField(tAElField& cell, dblayer::tSAB* selection, std::string& out) {
  if (cell.kind == fkText) {
    out = (cell.flags & kCellBlank) != 0
              ? std::string(cell.width, ' ')
              : Cut(dblayer::ValueToText(1, cell.text.c_str(), cell.width, cell.flags | 0x80u), cell.width);
    return;
  }
  // The formula is handed out as written, neither evaluated nor cut to the width, and the cell's
  // value is left as it was.
  if (cell.kind == fkFormula) {
    out = cell.text;
    return;
  }
  requests::SetPtr result;
  {
    // The inner block ends the filter as soon as the request has its result, so the later table
    // calls run with the former hook back in place.
    ScopedElfFilter filter(selection);
    result = requests::GetReqResult(cell.request_);
  }
  // The request layer reads its root table without the hook: a result of the selection's
  // table is narrowed here as the hook would have narrowed it.
  if (result != nullptr && selection != nullptr && dblayer::GetName(result.get()) == dblayer::GetName(selection))
    result->LogicOper(engine::kLogicAnd, selection);
  dblayer::TSubSchema* table = cell.request_ != nullptr ? cell.request_->GetTable() : nullptr;
  const int field = table != nullptr ? dblayer::FieldNum(table, cell.field) : -1;
  const uint8_t field_type = field > 0 ? dblayer::FieldType(table, field) : 0;
  // A count is typed without looking at the field, so it works with no field named; the other
  // kinds derive their result type from the field's type.
  const uint8_t type = cell.kind == fkCount ? dblayer::FieldFunType(13, fkCount) : dblayer::FieldFunType(field_type, cell.kind);
  std::vector<uint8_t> buffer;
  // A count over no named field is run on field 1, while other aggregates without a field are
  // skipped. An empty or absent result also leaves the buffer empty.
  if (result != nullptr && result->ItemNum() > 0 && (field > 0 || cell.kind == fkCount))
    dblayer::FieldFun(result.get(), field > 0 ? field : 1, cell.kind, buffer);
  // Zero padding lets the widest number be read from a short buffer and makes a skipped aggregate
  // come out as 0.
  buffer.resize(std::max<size_t>(buffer.size(), 16), 0);
  cell.value = NumberOfFieldType(type, buffer.data());
  // The value was stored before this choice, so a blank cell prints spaces yet still carries its
  // number.
  out = (cell.flags & kCellBlank) != 0 ? std::string(cell.width, ' ')
        : cell.kind == fkCount         ? dblayer::ValueToText(type, buffer.data(), cell.width, cell.flags, {}, cell.decimals)
                                       : dblayer::FieldFunToText(field_type, cell.kind, buffer.data(), cell.width,
                                                                 cell.flags, cell.decimals);
}

// The pointer leads into the vector and is good only until the next Insert, Erase or Load.
tFldDef* tFldDefCollection::Find(std::string_view key) {
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const tFldDef& d, std::string_view k) { return core::CompareText(d.key, k) < 0; });
  return it != items_.end() && core::CompareText(it->key, key) == 0 ? &*it : nullptr;
}

tFldDef& tFldDefCollection::Insert(tFldDef def) {
  auto it = std::lower_bound(items_.begin(), items_.end(), def.key,
                             [](const tFldDef& d, std::string_view k) { return core::CompareText(d.key, k) < 0; });
  if (it != items_.end() && core::CompareText(it->key, def.key) == 0) {
    *it = std::move(def);
    return *it;
  }
  // One step of room is enough because at most one item is added: with limit 0 and delta 8, the
  // first insert makes it 8 and the ninth 16.
  if (static_cast<int>(items_.size()) >= limit_) limit_ = static_cast<int16_t>(limit_ + delta_);
  return *items_.insert(it, std::move(def));
}

void tFldDefCollection::Erase(std::string_view key) {
  if (tFldDef* d = Find(key)) items_.erase(items_.begin() + (d - items_.data()));
}

void tFldDefCollection::Store(core::tStream& s) {
  s.WriteU16(kDefsVersion);
  s.WriteI16(static_cast<int16_t>(items_.size()));
  // The limit is never written below the count, because Load refuses a count above its limit.
  s.WriteI16(std::max<int16_t>(limit_, static_cast<int16_t>(items_.size())));
  s.WriteI16(delta_);
  for (const tFldDef& d : items_) {
    s.WriteStr(d.display);
    s.WriteStr(d.key);
    s.WriteU16(d.row);
    s.WriteU16(d.column);
    s.WriteStr(d.name);
    s.WriteU8(d.kind);
    s.WriteU16(d.width);
    s.WriteU8(d.value_type);
  }
  s.WriteBool(false);
}

void tFldDefCollection::Load(core::tStream& s) {
  const uint16_t version = s.ReadU16();
  const int16_t count = s.ReadI16();
  const int16_t limit = s.ReadI16();
  delta_ = s.ReadI16();
  // Every item takes at least 9 bytes: a count the stream cannot hold is refused before any room
  // is made for it.
  if (count < 0 || count > limit || static_cast<int64_t>(count) * 9 > s.GetSize() - s.GetPos())
    s.RaiseException(core::stReadError, 0);
  // Old items go only after the counts have passed the check, so a refused count leaves them in
  // place.
  items_.clear();
  items_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    tFldDef d;
    s.ReadShortStr(d.display);
    s.ReadShortStr(d.key);
    d.row = s.ReadU16();
    d.column = s.ReadU16();
    s.ReadShortStr(d.name);
    d.kind = s.ReadU8();
    d.width = s.ReadU16();
    d.value_type = version >= 1 ? s.ReadU8() : 0;
    // Items are appended in stream order; the sort after the loop is what makes the binary
    // searches work. Equal keys keep their stream order.
    items_.push_back(std::move(d));
  }
  s.ReadBool();
  // An index read from a file is not trusted to be in our order.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const tFldDef& a, const tFldDef& b) { return core::CompareText(a.key, b.key) < 0; });
  limit_ = limit;
}

void InitElFormTypes() {
  // Types stay registered for the process; a second start finds them there.
  if (core::IsRegistred(kIdAElField, "") == nullptr)
    core::RegisterTypes({tAElField::StaticClass(), tFldDefCollection::StaticClass()});
}

}  // namespace forms
