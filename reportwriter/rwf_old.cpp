// Old report forms read into today's model: tFFEl elements, nodes of versions 0 to 2, node
// collections with their parent lists, and the element-to-field conversion.
#include <cstdlib>
#include <vector>

#include "core/format.h"
#include "reportwriter/formula_cvt.h"
#include "reportwriter/old_forms.h"
#include "reportwriter/rwf_format.h"
#include "requests/requests.h"

namespace reportwriter {

using namespace rwf_format;

// Reads the records of old report forms and rebuilds them as the node tree and typed fields of the
// model. Elements come in first, through tFFEl::Load, as placeholders in the form's lines, with
// table and field names resolved against the database descriptions. Nodes are read by
// CompatibleLoad and receive their owners from LoadOldParents. ConvertOldElements needs both lines
// and nodes in place, because it reads node indexes from the stream, links each element to its
// nodes and swaps a new field into the same position. Tables and fields that a node names but the
// database lacks are reported, and reading goes on.
VT_DEFINE_CLASS(tFFEl, core::tSObject, kIdFFEl)

namespace {

// The upper bound keeps a number within a positive int16_t, the type in which steps and sort lists
// hold it; a sort list also needs the sign for the direction.
bool Found(int n) { return n > 0 && n < 0x8000; }

// A short string in a fixed room of `room` bytes.
std::string ReadFixed(core::tStream& s, int room) {
  // The room must be 1 to 256 bytes. All of it is consumed whatever the length byte says, so the
  // next member is read from the right place. A length byte beyond the room is cut: with room 9
  // and length 200, eight characters are returned.
  uint8_t buffer[256] = {};
  s.ReadRaw(buffer, static_cast<size_t>(room));
  const size_t length = std::min<size_t>(buffer[0], static_cast<size_t>(room - 1));
  return std::string(reinterpret_cast<const char*>(buffer + 1), length);
}

// Tells which kinds have a text stored right after their print flags. A wrong answer here would
// shift every later member of the record.
bool HasText(uint8_t kind) {
  switch (kind) {
    case 5: case 11: case 12: case 15: case 16: case 17: case 18: case 19: return true;
    default: return false;
  }
}
// Tells which kinds have a second index, that of the group node, in the list ConvertOldElements
// reads. The answer must match the stored layout, or all following indexes go to the wrong
// elements.
bool HasGroupIndex(uint8_t kind) { return (kind >= 6 && kind <= 11) || kind == 15 || kind == 17; }
bool IsNumeric(uint8_t type) { return type >= 9 && type <= 18; }
bool IsCharacter(uint8_t type) { return type == 1 || type == 5 || type == 6; }

void NotifyMissingTable(core::tStream& s, const std::string& name) {
  dblayer::NotifyInvalid(&s, core::Format("Не найден описатель таблицы \"%s\".", name.c_str()));
}
void NotifyMissingField(core::tStream& s, const std::string& field, const std::string& table) {
  dblayer::NotifyInvalid(&s, core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", field.c_str(), table.c_str()));
}

}  // namespace

// tFFEl -----------------------------------------------------------------------------------------

int16_t tFFEl::StoreID() const { return kIdFFEl; }

// Old elements are only read; writing a form that still holds one fails instead of producing an
// old record.
void tFFEl::Store(core::tStream& s) { s.RaiseException(core::stPutError, 0); }

// Reads both layouts: a versioned block with a known end, and a bare record without one. Names
// that do not resolve raise no notice here; FieldNumber is then simply not set.
void tFFEl::Load(core::tStream& s) {
  core::tVersionRec v;
  core::ReadVersion(s, v);
  const bool block = v.Version != core::stream_format::kNoVersion;
  // A block of another version cannot be interpreted, but its end is known, so the element is
  // marked Skipped and the stream goes on behind it. The end must lie between the current position
  // and the stream's size, otherwise the seek could run backwards or outside.
  if (block && v.Version != kFFElVersion) {
    if (v.End < s.GetPos() || v.End > s.GetSize()) s.RaiseException(core::stReadError, 0);
    s.Seek(v.End);
    Skipped = true;
    return;
  }
  ExtraCount = s.ReadU16();
  Kind = s.ReadU8();
  Width = s.ReadU8();
  Decimals = s.ReadU8();
  if (block) {
    PrintFlags = s.ReadU32();
  } else {
    PrintFlags = s.ReadU16();
    // The bare record has 16-bit flags whose top bit is also carried to the top of the 32-bit set:
    // 0x8001 becomes 0x80008001.
    if ((PrintFlags & 0x8000) != 0) PrintFlags |= 0x80000000u;
  }
  if (HasText(Kind)) s.ReadShortStr(Text);
  DbName = ReadFixed(s, kOldDbName);
  // The table and field names are stored only when a database name is present, so they must not be
  // read without one.
  if (!DbName.empty()) {
    TableName = ReadFixed(s, kOldTableName);
    FieldName = ReadFixed(s, kOldFieldName);
  }
  // ExtraCount tells how many trailing members the record has, in fixed order: 2 means a name and
  // a condition but no condition word.
  if (ExtraCount >= 1) s.ReadShortStr(Name);
  if (ExtraCount >= 2) s.ReadShortStr(Condition);
  if (ExtraCount >= 3) CondWord = s.ReadU16();
  if (block) {
    if (v.End < s.GetPos() || v.End > s.GetSize()) s.RaiseException(core::stReadError, 0);
    // Moves to the block's end even if the members read stopped short of it.
    s.Seek(v.End);
  }
  dblayer::tASubd* db = DbName.empty() ? nullptr : dblayer::GetDataBase(DbName);
  dblayer::TSubSchema* table = db != nullptr ? dblayer::GetTableDescr(db, TableName) : nullptr;
  if (table != nullptr && !FieldName.empty()) {
    const int n = requests::FieldNumEx(table, FieldName);
    if (Found(n)) FieldNumber = n;
  }
}

bool IsOldElement(core::TObject* object) { return dynamic_cast<tFFEl*>(object) != nullptr; }

// Old nodes -----------------------------------------------------------------------------------

void tFDItem::CompatibleLoad(core::tStream& s, uint16_t version) {
  bool marked = false;
  if (version >= 1) s.ReadShortStr(Name);
  LinkKind = version == 2 ? s.ReadU8() : kLinkEqual;
  Flags = s.ReadU16();
  const std::string db_name = ReadFixed(s, kOldDbName);
  const uint16_t count = s.ReadU16();
  // Checks that the stream can hold all the steps before a path of that size is allocated.
  s.CheckRemaining(int64_t{count} * (kOldTableName + 2 * kOldFieldName));
  dblayer::tASubd* db = dblayer::GetDataBase(db_name);
  dblayer::PTransInfo path = dblayer::NewTransInfo(count);
  bool any_field = false;
  for (uint16_t i = 0; i < count; ++i) {
    // All three names are read before the table is looked up, so a step that is given up still
    // leaves the stream at the next one.
    const std::string table_name = ReadFixed(s, kOldTableName);
    const std::string next_field = ReadFixed(s, kOldFieldName);
    const std::string prev_field = ReadFixed(s, kOldFieldName);
    dblayer::TSubSchema* table = db != nullptr && !table_name.empty() ? dblayer::GetTableDescr(db, table_name) : nullptr;
    if (table == nullptr) {
      // An empty table name leaves the step blank without a notice; only a name that was given and
      // not found marks the node.
      if (!table_name.empty()) {
        NotifyMissingTable(s, table_name);
        marked = true;
      }
      continue;
    }
    dblayer::TransStep& step = path->steps[i];
    step.table = table;
    // The same lookup serves both ends of the step: the next field fills outgoing, the previous
    // one incoming. An empty name leaves its slot untouched and is no mismatch.
    for (auto [name, slot] : {std::pair{&next_field, &step.outgoing}, std::pair{&prev_field, &step.incoming}}) {
      if (name->empty()) continue;
      const int n = dblayer::FieldNum(table, *name);
      if (Found(n)) {
        *slot = static_cast<int16_t>(n);
        any_field = true;
      } else {
        NotifyMissingField(s, *name, table_name);
        marked = true;
      }
    }
  }
  // Must come before the sort fields, because it sets table_, in which their names are looked up.
  SetTransInfo(std::move(path));
  // A single step without any resolved field has nothing to link by, so the node becomes an
  // alternative one. This also happens when its field names were given but not found.
  if (LinkKind != kLinkAlternative && count == 1 && !any_field) LinkKind = kLinkAlternative;
  SetRequest(core::GetAs<requests::tRootReq>(s));
  const uint16_t sorts = s.ReadU16();
  s.CheckRemaining(int64_t{sorts} * (kOldFieldName + 1));
  dblayer::PFieldList list;
  if (sorts > 0) list = dblayer::NewFieldList(table_, 0);
  const std::string table_name = table_ != nullptr ? std::string(table_->GetSubSchemaName()) : "";
  for (uint16_t i = 0; i < sorts; ++i) {
    const std::string name = ReadFixed(s, kOldFieldName);
    const bool descending = s.ReadU8() != 0;
    const int n = table_ != nullptr ? dblayer::FieldNum(table_, name) : -1;
    if (!Found(n)) {
      if (!name.empty()) {
        NotifyMissingField(s, name, table_name);
        marked = true;
      }
      continue;
    }
    // The sign holds the direction: field 5 is stored as 5 when ascending and as -5 when
    // descending. Fields not found are left out, and the order of the rest is kept.
    list->fields.push_back(static_cast<int16_t>(descending ? -n : n));
  }
  sort_fields_ = std::move(list);
  // The mismatch flag reflects this reading alone; a flag stored in the record is dropped when
  // everything was found.
  Flags = marked ? (Flags | kNodeMismatch) : (Flags & ~kNodeMismatch);
}

// Gives the nodes their owners from a list of parent indexes, one per node. It needs the nodes
// already in the collection in stored order.
void LoadOldParents(core::tStream& s, tFDCollection& nodes, uint16_t version) {
  const uint16_t count = s.ReadU16();
  s.CheckRemaining(int64_t{count} * 2);
  // A list of another length cannot be matched to the nodes, so it is passed over whole and the
  // owners stay as they are.
  if (count != nodes.Count()) {
    s.Seek(s.GetPos() + count * 2);
  } else {
    for (int i = 0; i < count; ++i) {
      const uint16_t parent = s.ReadU16();
      // A parent stands before its child; any other index would let the tree run in a circle.
      // Watched with the other owners once the graph is read.
      if (parent != kNoIndex && parent < i) {
        tFDItem* node = nodes.Node(i);
        // A watched owner is released through SetOwner first, since the direct assignment below
        // does not touch its close handler.
        if (node->watching_ && node->owner_ != nullptr) node->SetOwner(nullptr);
        node->owner_ = nodes.Node(parent);
        // Marks the new owner as not yet watched, so that WatchLinks has to put the handler in
        // place later.
        node->watching_ = false;
      }
    }
  }
  if (version == 0 && nodes.Count() > 0) nodes.Node(0)->Flags |= kNodeOuterLimit;
}

// Value types -----------------------------------------------------------------------------------

uint8_t FieldValueType(const tFSCol& form, const tARField& field) {
  if (auto* p = dynamic_cast<const tRFParam*>(&field)) {
    dblayer::tMemRecord* params = form.Nodes() != nullptr ? form.Nodes()->Params() : nullptr;
    const int n = params != nullptr ? params->FieldFromName(p->Text) : -1;
    return n > 0 ? params->FieldType(n) : 0;
  }
  if (dynamic_cast<const tRFNumber*>(&field) != nullptr) return 13;
  if (auto* d = dynamic_cast<const tARFDBField*>(&field)) {
    dblayer::TSubSchema* table = d->SrcNode() != nullptr ? d->SrcNode()->Table() : nullptr;
    const int n = table != nullptr ? dblayer::FieldNum(table, d->DBField) : -1;
    const uint8_t type = Found(n) ? dblayer::FieldType(table, n) : 0;
    if (auto* t = dynamic_cast<const tRFGroupTotal*>(&field)) {
      // Counts and sums have type 13 whatever the field's own type; average, maximum and minimum
      // depend on it.
      if (t->TotalKind == kTotCount || t->TotalKind == kTotSum || t->TotalKind == kTotDistinct) return 13;
      return dblayer::FieldFunType(type, t->TotalKind);
    }
    if (dynamic_cast<const tRFValue*>(&field) != nullptr) return type;
  }
  return 0;
}

// Turns print flag 0x40 into word wrap for fields that are not numeric. Type 0 counts as not
// numeric, so texts and formulas are included. The nodes must be linked by then, because the type
// is found through them.
void ConvertOldWrap(tFSCol& form) {
  for (int i = 0; i < form.Count(); ++i)
    for (int j = 0; j < form.Line(i)->Count(); ++j)
      if (tARField* f = form.Line(i)->Field(j); f != nullptr && (f->PrintFlags & 0x40) != 0 && !IsNumeric(FieldValueType(form, *f)))
        f->WordWrap |= 1;
}

// The conversion --------------------------------------------------------------------------------

namespace {

// One old element on its way to a field. Its kind may move away from the stored one, so later
// steps test this copy and not el->Kind.
struct Element {
  tFFStr* line;
  int line_index;
  int position;
  tFFEl* el;
  uint8_t kind;         // after the shared-value steps
  bool was_value;       // of kind 3 before them
  tARField* value = nullptr;  // a part's value field
  bool converted = false;
};

// Returns a new field owned by the caller, or null for an unknown kind. Kind 11 without a text
// becomes a blank field.
tARField* NewFieldOfKind(uint8_t kind, const tFFEl& el) {
  switch (kind) {
    case 0: return new tRFNull();
    case 1: return new tRFShName();
    case 2: return new tRFFlName();
    case 3: case 4: case 13: return new tRFValue();
    case 5: case 16: case 17: return new tRFStr();
    case 6: case 7: case 8: case 9: case 10: return new tRFGroupTotal();
    case 11: return el.Text.empty() ? static_cast<tARField*>(new tRFNull()) : new tRFStr();
    case 12: return new tRFParam();
    case 14: return new tRFNumber();
    case 15: return new tRFCalc();
    case 18: return new tRFReport();
    case 19: return new tRFException();
    case 20: case 21: return new tRFPartValue();
    default: return nullptr;
  }
}

}  // namespace

// Works in three passes: read the node indexes, settle which values are shared, then build the
// fields. The stream must stand at the index list, and the node collection must be loaded.
void ConvertOldElements(tFSCol& form, core::tStream& s) {
  tFDCollection* nodes = form.Nodes();
  const int node_count = nodes != nullptr ? nodes->Count() : 0;
  const auto node_at = [&](uint16_t index) -> tFDItem* {
    // An absent or out-of-range index gives no node, and the field is then built without that
    // link.
    return index != kNoIndex && index < node_count ? nodes->Node(index) : nullptr;
  };
  std::vector<Element> elements;
  for (int i = 0; i < form.Count(); ++i) {
    tFFStr* line = form.Line(i);
    for (int j = 0; j < line->Count(); ++j) {
      auto* el = dynamic_cast<tFFEl*>(line->Item(j));
      if (el == nullptr) continue;
      // The indexes are stored in line and field order, so this loop must visit the elements in
      // exactly that order. Items that are already fields have no entry.
      el->Node = node_at(s.ReadU16());
      if (HasGroupIndex(el->Kind)) el->GroupNode = node_at(s.ReadU16());
      elements.push_back({line, i, j, el, el->Kind, el->Kind == 3});
    }
  }
  // A value wide enough for its whole field is no shared value.
  for (Element& e : elements) {
    dblayer::TSubSchema* table = e.el->Node != nullptr ? e.el->Node->Table() : nullptr;
    if (e.kind == 4 && table != nullptr && e.el->FieldNumber >= 1 && e.el->FieldNumber <= dblayer::FieldCount(table) &&
        e.el->Width >= dblayer::FieldVLength(table, e.el->FieldNumber))
      e.kind = 3;
  }
  tCvtContext cvt{&s, false};
  tFDItem* root = node_count > 0 ? nodes->Node(0) : nullptr;
  for (size_t k = 0; k < elements.size(); ++k) {
    Element& e = elements[k];
    const tFFEl& el = *e.el;
    tARField* f = NewFieldOfKind(e.kind, el);
    if (f == nullptr) {
      // A kind no conversion knows keeps its place as a blank of its width.
      f = new tRFNull();
      dblayer::NotifyInvalid(&s, core::Format("Элемент неизвестного вида %d заменён пустым полем: строка %d, поле %d.",
                                              el.Kind, e.line_index + 1, e.position + 1));
    }
    f->Name = el.Name;
    if (e.kind == 4 || e.kind == 13) {
      bool shared = false;
      // The first element of a node and field holds the value, and later ones become its parts. Of
      // three kind 4 elements for one field, the first makes a tRFValue and the other two become
      // kind 21 pointing at it. Their changed kind keeps them from being taken as values when
      // their own turn comes.
      for (size_t m = k + 1; m < elements.size(); ++m) {
        Element& o = elements[m];
        if ((o.kind != 4 && o.kind != 13) || o.el->Node != el.Node || o.el->FieldNumber != el.FieldNumber) continue;
        o.kind = o.kind == 13 ? 20 : 21;
        o.value = f;
        shared = true;
      }
      if (shared && f->Name.empty()) f->Name = core::Format("Поле%d_%d", e.line_index, e.position);
      f->WordWrap |= 1;
    }
    const bool text_kind = e.kind == 5 || e.kind == 11 || e.kind == 12 || e.kind == 16 || e.kind == 17 || e.kind == 19;
    if (auto* t = dynamic_cast<tARFStr*>(f); t != nullptr && text_kind && !el.Text.empty()) t->Text = el.Text;
    if (auto* t = dynamic_cast<tRFCalc*>(f)) t->Text = CvtCalcStr(el.Text, 0, &cvt);
    dblayer::TSubSchema* table = el.Node != nullptr ? el.Node->Table() : nullptr;
    if (auto* n = dynamic_cast<tARFNode*>(f)) n->SetSrcNode(el.Node);
    if (auto* d = dynamic_cast<tARFDBField*>(f); d != nullptr && table != nullptr && el.FieldNumber > 0)
      d->DBField = requests::FieldNameEx(table, el.FieldNumber);
    if (auto* t = dynamic_cast<tRFGroupTotal*>(f); t != nullptr && e.kind >= 6 && e.kind <= 10) {
      t->SetGrpNode(el.GroupNode);
      // Kinds 6 to 10 map to totals 1 to 5: 6 is a count, 7 a sum, 10 a minimum.
      t->TotalKind = static_cast<uint8_t>(e.kind - 5);
    }
    if (auto* r = dynamic_cast<tRFReport*>(f)) r->ReportName = el.Text;
    if (auto* p = dynamic_cast<tRFPartValue*>(f)) {
      // The value was built earlier in this loop. It is null when the element was stored as kind
      // 20 or 21 rather than turned into a part above.
      p->SetSrcField(e.value);
      p->WordWrap |= 1;
    }
    f->Width = el.Width;
    f->Decimals = el.Decimals;
    // The stored flags come first; the steps below add to them or clear bits, so this assignment
    // must not move behind them.
    f->PrintFlags = el.PrintFlags;
    switch (e.kind) {
      case 4: case 6: case 7: case 8: case 9: case 10: case 11: case 16: case 17: case 18: case 21:
        f->PrintFlags |= kPfNoCutBottom;
        f->WordWrap |= 1;
        break;
      default: break;
    }
    // Elements stored as kind 3 get the overflow mark and wrapping, except a type 4 field printed
    // in words.
    if (e.was_value) {
      const bool date_in_words = (el.PrintFlags & kPfInWords) != 0 && table != nullptr && el.FieldNumber >= 1 &&
                                 el.FieldNumber <= dblayer::FieldCount(table) &&
                                 dblayer::FieldType(table, el.FieldNumber) == 4;
      if (!date_in_words) {
        f->PrintFlags |= kPfOverflowMark;
        f->WordWrap |= 1;
      }
    }
    if (e.kind == 5) f->PrintFlags &= ~kPfOverflowMark;
    // Asked only now because the answer depends on the source node, field name, total kind and
    // parameter text set above.
    const uint8_t type = FieldValueType(form, *f);
    if (e.kind == 15 || IsNumeric(type))
      f->PrintFlags &= ~0x4000u;
    else if (IsCharacter(type))
      f->PrintFlags &= ~0x10u;
    f->Condition = CvtCalcStr(el.Condition, 0, &cvt);
    f->CondMode = el.CondWord == 0 ? 1 : 0;
    f->Font.Flags = kFontKeep;
    tFDItem* man = nullptr;
    uint8_t man_kind = kManOnPrint;
    // Chooses the node that manages the field and the event that brings new data: values follow
    // the records of their own node, totals the set changes of their group node, and parameters
    // the root's records.
    switch (e.kind) {
      case 3: case 4: case 13: case 14: man = el.Node; man_kind = kManOnRecChange; break;
      case 6: case 7: case 8: case 9: case 10: man = el.GroupNode; man_kind = kManOnSetChange; break;
      case 11: man = el.GroupNode; man_kind = kManOnRecChange; break;
      case 12: man = root; man_kind = kManOnRecChange; break;
      // A formula without a group node falls back to the root, so it is still recalculated with
      // the root's records.
      case 15: man = el.GroupNode != nullptr ? el.GroupNode : root; man_kind = kManOnRecChange; break;
      case 16:
        man = el.Node;
        man_kind = kManOnRecChange;
        f->SetCENode(el.Node);
        f->CEField = el.FieldName;
        break;
      case 17:
        man = el.GroupNode;
        man_kind = kManOnSetChange;
        f->SetCENode(el.GroupNode);
        break;
      case 18: man = el.Node; man_kind = kManOnRecChange; break;
      case 20: case 21:
        if (e.value != nullptr) {
          // A part takes over the management of its value, so both change together. The value
          // already has it, since it stands earlier in the list.
          man = e.value->ManNode();
          man_kind = e.value->ManKind;
        }
        break;
      default: break;
    }
    f->SetManNode(man);
    // Without a managing node the kind goes back to kManOnPrint, whatever was chosen above.
    f->ManKind = man != nullptr ? man_kind : uint8_t{kManOnPrint};
    // The field takes the element's slot before the element is freed, so the line does not point
    // at a freed object. Nothing may read el after the disposal below.
    e.line->AtPut(e.position, f);
    f->SetOwnStr(e.line);
    core::TObject* old = e.el;
    core::DisposeObject(old);
    e.el = nullptr;
    e.converted = true;
  }
}

}  // namespace reportwriter
