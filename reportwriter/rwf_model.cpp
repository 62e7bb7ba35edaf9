// The report-form model in memory: construction, links, copies, display texts, use counters,
// relinking of part fields and the technical parameters.
#include "reportwriter/rwf_model.h"

#include <vector>

#include "core/case_tables.h"
#include "core/object_graph.h"
#include "core/stream_registry.h"
#include "reportwriter/rwf_format.h"
#include "requests/requests.h"

namespace reportwriter {

using namespace rwf_format;

// The last argument agrees with what StoreID answers: node, node collection, line and form carry
// their own stored numbers from rwf_format, while the field classes share 0. Each base class
// stands before the classes derived from it.
VT_DEFINE_CLASS(tFDItem, core::tSObject, kIdFDItem)
VT_DEFINE_CLASS(tFDCollection, core::tCollection, kIdFDCollection)
VT_DEFINE_CLASS(tARField, core::tSObject, 0)
VT_DEFINE_CLASS(tRFNull, tARField, 0)
VT_DEFINE_CLASS(tARFStr, tARField, 0)
VT_DEFINE_CLASS(tRFStr, tARFStr, 0)
VT_DEFINE_CLASS(tRFParam, tARFStr, 0)
VT_DEFINE_CLASS(tRFCalc, tARFStr, 0)
VT_DEFINE_CLASS(tRFException, tARFStr, 0)
VT_DEFINE_CLASS(tRFPicture, tARFStr, 0)
VT_DEFINE_CLASS(tARFNode, tARField, 0)
VT_DEFINE_CLASS(tRFNumber, tARFNode, 0)
VT_DEFINE_CLASS(tRFReport, tARFNode, 0)
VT_DEFINE_CLASS(tARFDBField, tARFNode, 0)
VT_DEFINE_CLASS(tRFShName, tARFDBField, 0)
VT_DEFINE_CLASS(tRFFlName, tARFDBField, 0)
VT_DEFINE_CLASS(tRFValue, tARFDBField, 0)
VT_DEFINE_CLASS(tRFGroupTotal, tARFDBField, 0)
VT_DEFINE_CLASS(tRFPartValue, tARField, 0)
VT_DEFINE_CLASS(tRFPageBreak, tARField, 0)
VT_DEFINE_CLASS(tFFStr, core::tCollection, kIdFFStr)
VT_DEFINE_CLASS(tFSCol, core::tCollection, kIdFSCol)

namespace {

// Builds an equal handler for the same object each time, which lets a later RemoveEventHandler
// match what InstallEventHandler was given.
core::tEventHandler CloseSelfOf(core::tSObject* object) {
  return core::tEventHandler::Of<&core::tSObject::CloseSelf>(object);
}

// Texts of the total kinds, 1 to 6.
const char* TotalText(uint8_t kind) {
  static const char* const kTexts[] = {"", "Количество", "Сумма", "Среднее", "Максимум", "Минимум", "Разных"};
  // The bound keeps a kind read from a damaged or newer form inside the table; kinds above the
  // last, like kind 0, give an empty text.
  return kind <= kTotDistinct ? kTexts[kind] : "";
}

// The text name of a link path: per step ".field-table title" and "(field)" when the field of
// the next table is named otherwise; empty for a path of one table.
std::string PathText(const dblayer::tTransInfo* path) {
  std::string text;
  if (path == nullptr) return text;
  const auto& steps = path->steps;
  // Starts at the second step, because each part describes the link from the step before. With
  // outgoing field "Client", table title "Clients" and incoming field "Code", the part is
  // ".Client-Clients(Code)"; if both fields were named "Client", the bracket would be missing.
  for (size_t k = 1; k < steps.size(); ++k) {
    const std::string from = steps[k - 1].table ? requests::FieldNameEx(steps[k - 1].table, steps[k - 1].outgoing) : "";
    const std::string to = steps[k].table ? requests::FieldNameEx(steps[k].table, steps[k].incoming) : "";
    std::string step = "." + from + "-" + (steps[k].table != nullptr ? std::string(steps[k].table->GetSubSchemaTitle()) : "");
    if (dblayer::NameCompare(from, to) != 0) step += "(" + to + ")";
    // The limit of 60 bytes holds for each step, leading dot included, not for the whole text.
    text += step.substr(0, 60);
  }
  // Only the first dot goes; the others separate the steps.
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  return text;
}

// Frees the items of a collection from the last; an item's own Done may take others out.
void FreeFromLast(core::tCollection& c) {
  while (c.Count() > 0) {
    auto* item = static_cast<core::TObject*>(c.At(c.Count() - 1));
    // Taken out before it is disposed of, so that the item's own Done no longer finds itself here
    // and does not delete a second entry. The count is read anew each turn because that Done may
    // remove further items.
    c.AtDelete(c.Count() - 1);
    core::DisposeObject(item);
  }
}

}  // namespace

bool TechnicalField(std::string_view name) {
  return core::SameText(name, kParFirstPage) || core::SameText(name, kParCurrentPage);
}

// tFDItem -------------------------------------------------------------------------------------

int16_t tFDItem::StoreID() const { return kIdFDItem; }

tFDItem::tFDItem(tFDItem* parent, dblayer::PTransInfo path) {
  SetOwner(parent);
  SetTransInfo(std::move(path));
  LinkKind = kLinkEqual;
  // A node without a parent starts with this flag alone.
  if (parent == nullptr) Flags = kNodeOuterLimit;
}

// Makes the node listen for its owner's closing, so that freeing an owner closes the whole branch
// below it. Calling it with a new parent also turns watching on; the same parent again changes no
// handler.
void tFDItem::SetOwner(tFDItem* parent) {
  if (parent != owner_) {
    // Without watching no handler was installed on the old owner, so there is none to take off.
    if (owner_ != nullptr && watching_) core::RemoveEventHandler(owner_, core::kEvClose, CloseSelfOf(this));
    owner_ = parent;
    watching_ = true;
    if (owner_ != nullptr) core::InstallEventHandler(owner_, core::kEvClose, CloseSelfOf(this));
  }
  // Outside the test above on purpose of effect: even an unchanged parent passes its current
  // collection on, while a null parent leaves the node's collection as it was.
  if (parent != nullptr) collection_ = parent->collection_;
}

// Installs the handler for an owner that was stored without one. The early return makes a second
// call harmless, since the handler would otherwise be installed twice.
void tFDItem::WatchLinks() {
  if (watching_) return;
  watching_ = true;
  if (owner_ != nullptr) core::InstallEventHandler(owner_, core::kEvClose, CloseSelfOf(this));
}

void tFDItem::SetTransInfo(dblayer::PTransInfo path) {
  trans_info_ = std::move(path);
  // The node's table is the one its path ends at, kept beside the path; both change only here, so
  // they cannot drift apart. An empty or absent path gives no table.
  table_ = trans_info_ != nullptr && !trans_info_->steps.empty() ? trans_info_->steps.back().table : nullptr;
}

void tFDItem::SetRequest(requests::tRootReq* request) {
  // Without this test, setting the same request again would free the one still in use.
  if (request == request_) return;
  requests::tRequest* old = request_;
  request_ = request;
  // Freed after the swap, so that code reached while it is freed already sees the new request in
  // the node.
  if (old != nullptr) requests::FreeReqHandle(old);
}

// Undoes the links before the base class finishes: owner, collection, path, sort fields and
// request.
void tFDItem::Done() {
  // SetOwner is used only when a handler has to come off; an owner stored without watching is
  // simply forgotten.
  if (watching_)
    SetOwner(nullptr);
  else
    owner_ = nullptr;
  if (collection_ != nullptr) {
    const int at = collection_->IndexOf(this);
    // The index is negative when the collection took the node out first, as FreeFromLast does.
    if (at >= 0) collection_->AtDelete(at);
    collection_ = nullptr;
  }
  trans_info_.reset();
  sort_fields_.reset();
  SetRequest(nullptr);
  core::tSObject::Done();
}

int tFDItem::Depth() const {
  int depth = 0;
  // The root has depth 0 and its children 1. The bound ends the walk even if damaged owner links
  // form a ring.
  for (const tFDItem* n = owner_; n != nullptr && depth <= core::kMaxCollectionSize; n = n->owner_) ++depth;
  return depth;
}

// Falls back step by step: the link path, then the table's long name, then the text for the
// database. A name of the node's own is put in front, as in "Name : text".
std::string tFDItem::GetVName() const {
  std::string text = PathText(trans_info_.get());
  if (text.empty() && table_ != nullptr) text = dblayer::GetLongName(table_);
  if (text.empty()) text = "База данных";
  return Name.empty() ? text : Name + " : " + text;
}

// tFDCollection -------------------------------------------------------------------------------

int16_t tFDCollection::StoreID() const { return kIdFDCollection; }

tFDCollection::tFDCollection(dblayer::TSubSchema* table) : core::tCollection(8, 8) {
  dblayer::PTransInfo path;
  if (table != nullptr) {
    // A path of one step makes Table() answer the given table, while PathText stays empty for it.
    // Without a table the root has no path at all.
    path = dblayer::NewTransInfo(1);
    path->steps[0].table = table;
  }
  auto* root = new tFDItem(nullptr, std::move(path));
  root->SetCollection(this);
  Insert(root);
  InsertTechFields();
}

void tFDCollection::Done() {
  // Goes from the end, where InsertNode has put descendants behind their parents, so children are
  // usually freed before the node they watch.
  FreeFromLast(*this);
  core::DisposeObject(params_);
  core::tCollection::Done();
}

int tFDCollection::IndexOfNode(const tFDItem* node) const {
  for (int i = 0; i < Count(); ++i)
    if (Node(i) == node) return i;
  return -1;
}

// Takes the record over and frees the previous one, so a caller must not keep a pointer from
// Params() across this call.
void tFDCollection::SetParams(dblayer::tMemRecord* record) {
  if (record == params_) return;
  core::DisposeObject(params_);
  params_ = record;
}

// Keeps the list in tree order, each branch directly behind its parent; SetNFlags depends on it. A
// node without an owner, or with one that is not in this collection, goes to the end.
void tFDCollection::InsertNode(tFDItem* node) {
  node->SetCollection(this);
  int at = Count();
  if (node->Owner() != nullptr) {
    int i = IndexOfNode(node->Owner());
    if (i >= 0) {
      // After the parent's last descendant.
      const int depth = node->Owner()->Depth();
      // With R, A, A1 and B at depths 0, 1, 2 and 1, a new child of A passes A1, stops at B
      // because its depth is not above 1, and is inserted at index 3.
      for (++i; i < Count() && Node(i)->Depth() > depth; ++i) {
      }
      at = i;
    }
  }
  AtInsert(at, node);
}

// Adds the two page-number parameters behind the existing fields and keeps the values already
// there. Calling it again changes nothing.
void tFDCollection::InsertTechFields() {
  if (params_ == nullptr) params_ = new dblayer::tMemRecord(2, "", "");
  dblayer::tMemRecord* r = params_;
  for (int n = 1; n <= r->FieldNum(); ++n)
    if (TechnicalField(r->FieldName(n))) return;
  const int old_count = r->FieldNum();
  // The values are copied out first, because the record is allocated anew once its fields have
  // been added.
  std::vector<std::vector<uint8_t>> values;
  for (int n = 1; n <= old_count; ++n) {
    // Eight zero bytes beyond the field's length leave room behind the value.
    std::vector<uint8_t> v(r->FieldLen(n) + 8, 0);
    r->GetField(n, v.data());
    values.push_back(std::move(v));
  }
  r->AddField(13, 11, kParFirstPage, "Номер первой страницы");
  r->SetSpecific(old_count + 1, 0x2000028);
  r->AddField(13, 11, kParCurrentPage, "Номер текущей страницы");
  r->SetSpecific(old_count + 2, 0x2000008);
  r->AllocateRecord();
  // Field numbers count from 1 and the vector from 0, hence the shift.
  for (int n = 1; n <= old_count; ++n) r->SetField(n, values[static_cast<size_t>(n - 1)].data());
  // A record of 3 fields gets the new ones as numbers 4 and 5; both page numbers start at 1.
  r->SetAsIntegerByNumber(old_count + 1, 1);
  r->SetAsIntegerByNumber(old_count + 2, 1);
}

// tARField ------------------------------------------------------------------------------------

int16_t tARField::StoreID() const { return 0; }

// Sets a link the field cannot live without: when the linked object closes, the field closes
// itself. SetRef serves the other kind of link, which is only cleared.
template <class T>
void tARField::SetDependent(T*& slot, T* object) {
  if (slot == object) return;
  T* old = slot;
  // Must precede Unwatch, which asks Dependents for the current links and would otherwise still
  // find the old object in this slot.
  slot = object;
  // Until WatchLinks has run, links are only stored; it installs the handlers for all of them
  // together.
  if (!watching_) return;
  Unwatch(old);
  // A field may refer to itself, as a part field does with its own value; it must not react to its
  // own closing.
  if (object != nullptr && static_cast<core::TObject*>(object) != this)
    core::InstallEventHandler(object, core::kEvClose, CloseSelfOf(this));
}

// The inline setters of the header use these two; other units link against them.
template void tARField::SetDependent<tFDItem>(tFDItem*&, tFDItem*);
template void tARField::SetDependent<tARField>(tARField*&, tARField*);

// Several links of one field share one handler per object. If a group total uses the same node as
// source and as group, changing one link must leave the handler in place for the other.
void tARField::Unwatch(core::TObject* old) {
  if (old == nullptr || old == this) return;
  std::vector<core::TObject*> still;
  Dependents(still);
  for (core::TObject* o : still)
    if (o == old) return;
  core::RemoveEventHandler(old, core::kEvClose, CloseSelfOf(this));
}

// Turns stored links into watched ones, once. The closing of a man_node_ or ce_node_ clears the
// reference through hnd_RefClosed, whereas the closing of a dependent object closes this field.
void tARField::WatchLinks() {
  if (watching_) return;
  watching_ = true;
  for (tFDItem* n : {man_node_, ce_node_})
    if (n != nullptr) core::InstallEventHandler(n, core::kEvClose, core::tEventHandler::Of<&tARField::hnd_RefClosed>(this));
  std::vector<core::TObject*> links;
  Dependents(links);
  for (core::TObject* o : links)
    if (o != nullptr && o != this) core::InstallEventHandler(o, core::kEvClose, CloseSelfOf(this));
}

void tARField::SetManNode(tFDItem* node) { SetRef(man_node_, node); }
void tARField::SetCENode(tFDItem* node) { SetRef(ce_node_, node); }

void tARField::SetRef(tFDItem*& slot, tFDItem* node) {
  if (slot == node) return;
  tFDItem* old = slot;
  slot = node;
  if (!watching_) return;
  const core::tEventHandler handler = core::tEventHandler::Of<&tARField::hnd_RefClosed>(this);
  // The slot already holds the new node here, so the test sees whether the other reference still
  // needs the handler on the old one.
  if (old != nullptr && old != man_node_ && old != ce_node_) core::RemoveEventHandler(old, core::kEvClose, handler);
  if (node != nullptr) core::InstallEventHandler(node, core::kEvClose, handler);
}

// Both slots are checked because they may name the same node. The field itself stays alive without
// the reference.
void tARField::hnd_RefClosed(core::tEventCall& call) {
  auto* gone = static_cast<core::TObject*>(call.Data);
  if (man_node_ == gone) man_node_ = nullptr;
  if (ce_node_ == gone) ce_node_ = nullptr;
}

void tARField::Done() {
  // Leaves its line first, so the line never holds a field that is being closed; the index is
  // negative when the line has already let it go.
  if (own_str_ != nullptr) {
    const int at = own_str_->IndexOf(this);
    if (at >= 0) own_str_->AtDelete(at);
    own_str_ = nullptr;
  }
  if (watching_) {
    // The setters take the handlers off; without watching there are none, and the plain assignment
    // below is enough.
    SetManNode(nullptr);
    SetCENode(nullptr);
  }
  man_node_ = ce_node_ = nullptr;
  std::vector<core::TObject*> links;
  Dependents(links);
  if (watching_)
    for (core::TObject* o : links)
      if (o != nullptr && o != this) core::RemoveEventHandler(o, core::kEvClose, CloseSelfOf(this));
  // From here on a setter called during the rest of the closing would only store its pointer.
  watching_ = false;
  core::tSObject::Done();
}

// Copies what all field classes share; the rest is added by each CopyInstance. The line is not
// copied, so a copy belongs to none until AddField.
void tARField::CopyTo(tARField& c) const {
  c.PosKind = PosKind;
  c.OffsetX = OffsetX;
  c.OffsetY = OffsetY;
  c.KeepPos = KeepPos;
  c.PicWidth = PicWidth;
  c.PicHeight = PicHeight;
  c.Name = Name;
  c.Width = Width;
  c.Decimals = Decimals;
  c.PrintFlags = PrintFlags;
  c.WordWrap = WordWrap;
  c.Font = Font;
  c.ManKind = ManKind;
  c.CEField = CEField;
  c.Condition = Condition;
  c.CondMode = CondMode;
  // Goes through the setters, not the members, so that a copy that is already watching hooks the
  // nodes as well.
  c.SetManNode(man_node_);
  c.SetCENode(ce_node_);
}

// Adds this field's uses to the counters of its nodes; SetNFlags clears them beforehand. A
// reference counts as a use per record when ManKind is kManOnRecChange or when CEField names a
// field, otherwise as a use of the node's set.
void tARField::SetUseCount() {
  if (man_node_ != nullptr) ++(ManKind == kManOnRecChange ? man_node_->RecUses : man_node_->SetUses);
  if (ce_node_ != nullptr) ++(!CEField.empty() ? ce_node_->RecUses : ce_node_->SetUses);
}

std::string tARFNode::SrcNodeName() const {
  if (src_node_ == nullptr) return {};
  if (!src_node_->Name.empty()) return src_node_->Name;
  return src_node_->Table() != nullptr ? dblayer::GetLongName(src_node_->Table()) : "";
}

std::string tARFDBField::DBFieldTitle() const {
  // The photo field's name is shown as it stands, without asking the table for a title.
  if (DBField.empty() || DBField == "Фото") return DBField;
  dblayer::TSubSchema* table = SrcNode() != nullptr ? SrcNode()->Table() : nullptr;
  if (table == nullptr) return DBField;
  const std::string title = requests::FieldTitleEx(table, DBField);
  return title.empty() ? DBField : title;
}

void tRFPartValue::SetSrcField(tARField* field) { SetDependent(src_field_, field); }

// Copies, texts and counters of the classes --------------------------------------------------

#define VT_RW_COPY(Name, Body)                \
  tARField* Name::CopyInstance() const {      \
    auto* c = new Name();                     \
    CopyTo(*c);                               \
    Body;                                     \
    return c;                                 \
  }
// Each copy refers to the same nodes as its source. A part field that takes its own value is made
// to point at the copy; any other source is kept, so a part copied together with its source still
// points at the original until RelinkFields.
VT_RW_COPY(tRFNull, (void)0)
VT_RW_COPY(tRFStr, c->Text = Text)
VT_RW_COPY(tRFParam, c->Text = Text)
VT_RW_COPY(tRFCalc, c->Text = Text)
VT_RW_COPY(tRFException, c->Text = Text)
VT_RW_COPY(tRFPicture, c->Text = Text)
VT_RW_COPY(tRFNumber, c->SetSrcNode(SrcNode()))
VT_RW_COPY(tRFReport, (c->SetSrcNode(SrcNode()), c->ReportName = ReportName, c->PerList = PerList))
VT_RW_COPY(tRFShName, (c->SetSrcNode(SrcNode()), c->DBField = DBField))
VT_RW_COPY(tRFFlName, (c->SetSrcNode(SrcNode()), c->DBField = DBField))
VT_RW_COPY(tRFValue, (c->SetSrcNode(SrcNode()), c->DBField = DBField))
VT_RW_COPY(tRFGroupTotal, (c->SetSrcNode(SrcNode()), c->DBField = DBField, c->TotalKind = TotalKind,
                           c->SetGrpNode(grp_node_)))
VT_RW_COPY(tRFPartValue, c->SetSrcField(src_field_ == this ? c : src_field_))
VT_RW_COPY(tRFPageBreak, (void)0)
#undef VT_RW_COPY

std::string tRFNull::FieldTypeName() const { return "Пусто"; }
std::string tRFShName::FieldTypeName() const { return "Короткое имя"; }
std::string tRFFlName::FieldTypeName() const { return "Полное имя"; }
std::string tRFValue::FieldTypeName() const { return "Значение"; }
std::string tRFPartValue::FieldTypeName() const { return "Часть значения"; }
std::string tRFStr::FieldTypeName() const { return "Строка"; }
std::string tRFGroupTotal::FieldTypeName() const { return "Итог"; }
std::string tRFParam::FieldTypeName() const { return "Значение параметра"; }
std::string tRFNumber::FieldTypeName() const { return "Номер записи"; }
std::string tRFCalc::FieldTypeName() const { return "Формула"; }
std::string tRFReport::FieldTypeName() const { return "Отчет"; }
std::string tRFException::FieldTypeName() const { return "Исключение"; }
std::string tRFPicture::FieldTypeName() const { return "Изображение"; }
std::string tRFPageBreak::FieldTypeName() const { return "Разрыв страницы"; }

std::string tRFStr::GetAsStr() const { return Text; }
std::string tRFParam::GetAsStr() const { return Text; }
std::string tRFCalc::GetAsStr() const { return Text; }
std::string tRFException::GetAsStr() const { return "Исключение(" + Text + ")"; }
std::string tRFPicture::GetAsStr() const { return "Изображение(" + Text + ")"; }
std::string tRFNumber::GetAsStr() const { return "№(" + SrcNodeName() + ")"; }
std::string tRFReport::GetAsStr() const { return "Отчет(" + ReportName + ")"; }
std::string tRFValue::GetAsStr() const { return "Значение (" + DBFieldTitle() + ")"; }
std::string tRFGroupTotal::GetAsStr() const {
  // A count names the node whose records are counted, the other kinds the database field, for
  // example "Сумма(Price)".
  return std::string(TotalText(TotalKind)) + "(" + (TotalKind == kTotCount ? SrcNodeName() : DBField) + ")";
}
std::string tRFPartValue::GetAsStr() const {
  if (src_field_ == nullptr) return "Фрагмент ()";
  // A part of its own value shows its name here; asking itself for GetAsStr would never end.
  return "Фрагмент (" + (src_field_ == this ? Name : src_field_->GetAsStr()) + ")";
}

void tRFNumber::SetUseCount() {
  tARField::SetUseCount();
  if (SrcNode() != nullptr) ++SrcNode()->RecUses;
}
void tRFValue::SetUseCount() {
  tARField::SetUseCount();
  if (SrcNode() != nullptr) ++SrcNode()->RecUses;
}
void tRFGroupTotal::SetUseCount() {
  tARField::SetUseCount();
  if (grp_node_ != nullptr) ++grp_node_->SetUses;
  // Counted apart from the record uses, so a total alone does not make the source node count as
  // read record by record.
  if (SrcNode() != nullptr) ++SrcNode()->TotalUses;
}
void tRFReport::SetUseCount() {
  tARField::SetUseCount();
  // A report run per list uses the node's set once, otherwise it uses each record.
  if (SrcNode() != nullptr) ++(PerList != 0 ? SrcNode()->SetUses : SrcNode()->RecUses);
}

// tFFStr --------------------------------------------------------------------------------------

int16_t tFFStr::StoreID() const { return kIdFFStr; }

// Items that are not fields are left out of the copy, so it may hold fewer than the source.
tFFStr* tFFStr::CopyInstance(const tFFStr& source) {
  auto* line = new tFFStr();
  line->StrKind = source.StrKind;
  line->StrFlags = source.StrFlags;
  for (int i = 0; i < source.Count(); ++i)
    if (tARField* f = source.Field(i)) line->AddField(f->CopyInstance());
  return line;
}

void tFFStr::Done() {
  // The fields are out of the line before their Done runs, so their attempt to leave it finds
  // nothing.
  FreeFromLast(*this);
  core::tCollection::Done();
}

// Null for an item of another class, which is why the loops over a line test the result.
tARField* tFFStr::Field(int i) const { return dynamic_cast<tARField*>(Item(i)); }

void tFFStr::AddField(tARField* field) {
  Insert(field);
  // The back link lets the field take itself out of this line when it closes and lets RelinkFields
  // tell where it belongs.
  field->SetOwnStr(this);
}

// tFSCol --------------------------------------------------------------------------------------

int16_t tFSCol::StoreID() const { return kIdFSCol; }

tFSCol::tFSCol(dblayer::TSubSchema* table) : core::tCollection(4, 4), nodes_(new tFDCollection(table)) {}

void tFSCol::Done() {
  // The lines go before the nodes, so that fields take their handlers off nodes that still exist.
  // The other order would make the nodes' closing reach into the fields.
  FreeFromLast(*this);
  core::DisposeObject(nodes_);
  core::tCollection::Done();
}

void tFSCol::SetNodes(tFDCollection* nodes) {
  if (nodes == nodes_) return;
  // Frees the old nodes, which also closes fields that depend on them; fields for the new nodes
  // have to be set up afterwards.
  core::DisposeObject(nodes_);
  nodes_ = nodes;
}

// The first match wins, by line and then by place in the line, so among fields of one name the
// later ones are out of reach.
tARField* tFSCol::FindField(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    for (int j = 0; j < Line(i)->Count(); ++j)
      if (tARField* f = Line(i)->Field(j); f != nullptr && core::SameText(f->Name, name)) return f;
  return nullptr;
}

// Repairs part fields whose source lies outside this form, as after copying lines from another
// one. A part that points at the other form's "Sum" is moved to the field named "Sum" here;
// without such a field the old link stays.
void tFSCol::RelinkFields() {
  const auto in_form = [this](const tARField* f) {
    // All three are needed: the field has a line, that line is in this form, and the line really
    // holds the field.
    return f->OwnStr() != nullptr && IndexOf(f->OwnStr()) >= 0 && f->OwnStr()->IndexOf(const_cast<tARField*>(f)) >= 0;
  };
  for (int i = 0; i < Count(); ++i)
    for (int j = 0; j < Line(i)->Count(); ++j) {
      auto* part = dynamic_cast<tRFPartValue*>(Line(i)->Item(j));
      if (part == nullptr || part->SrcField() == nullptr || part->SrcField() == part) continue;
      if (in_form(part->SrcField())) continue;
      tARField* same = FindField(part->SrcField()->Name);
      if (same != nullptr) part->SetSrcField(same);
    }
}

// Recounts how the form uses each node: clears the counters, lets every field add its uses, then
// passes them up to the owners. It can be repeated after any change to the form.
void tFSCol::SetNFlags() {
  if (nodes_ == nullptr) return;
  for (int i = 0; i < nodes_->Count(); ++i) {
    tFDItem* n = nodes_->Node(i);
    n->RecUses = n->SetUses = n->TotalUses = 0;
  }
  for (int i = 0; i < Count(); ++i)
    for (int j = 0; j < Line(i)->Count(); ++j)
      if (tARField* f = Line(i)->Field(j)) f->SetUseCount();
  // Runs backwards because descendants stand behind their parents, so a node's counts are complete
  // before its owner is reached. With R, A and A1 below A, one record use of A1 gives A one and
  // then R one.
  for (int i = nodes_->Count() - 1; i >= 0; --i) {
    tFDItem* n = nodes_->Node(i);
    // Total uses alone are not passed up; the root has no owner to pass anything to.
    if (n->Owner() == nullptr || (n->RecUses == 0 && n->SetUses == 0)) continue;
    // A node linked by list membership needs the owner's whole set, while other links follow the
    // owner's current record.
    if (n->LinkKind == requests::kOpInList || n->LinkKind == requests::kOpNotInList)
      ++n->Owner()->SetUses;
    else
      ++n->Owner()->RecUses;
  }
}

}  // namespace reportwriter
