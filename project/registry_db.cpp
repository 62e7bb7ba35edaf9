// The registry in a database table: look-ups over the table, puts and renames through the
// table's data changer, the path walk, snapshots, and the copy of a branch into the table.
#include "project/registry_db.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/strings.h"
#include "dblayer/batch_ops.h"
#include "dblayer/bin_data.h"
#include "dblayer/data_changer.h"
#include "dblayer/db_utils.h"
#include "dblayer/field_types.h"
#include "dblayer/tab_select.h"
#include "dblayer/zn_table.h"
#include "dblayer/trans_man.h"
#include "project/registry_file.h"
#include "project/registry_types.h"
#include "project/rights.h"

namespace project {

// Keeps a registry tree in one database table: a record is an item with its Id, its parent's Id, a
// name, a type code and a binary value, and the root is Id 0 with no record of its own. Nodes and
// selections answer registry events by calling the storage, which opens the table anew for its
// operations and does puts, renames and copies inside a transaction. They attach themselves to the
// storage, which tells them when it closes, and from then on their handlers raise. Copying a
// branch plans everything level by level before it deletes or adds a record.
VT_DEFINE_CLASS(tDBRegStorage, core::tRegStorage, 0)
VT_DEFINE_CLASS(tDBRegNode, core::tRegNode, 0)
VT_DEFINE_CLASS(tDBRegNodeSelection, core::tRegSelection, 0)

namespace {

using core::ERegException;

template <class... Args>
[[noreturn]] void RaiseReg(const char* fmt, Args... args) {
  core::Raise(core::CreateFmt<ERegException>(fmt, args...));
}

constexpr const char* kUpFailed = "Ошибка при попытке выполнить переход на уровень выше в реестре";

uint8_t FieldType(dblayer::TSubSchema* t, std::string_view name, int* number = nullptr) {
  // FindField counts from 1 and GetSchFieldFN from 0, hence the n - 1 below. The number is handed
  // out even for an absent field, whose type is reported as 0.
  const int n = t->FindField(name);
  if (number != nullptr) *number = n;
  if (n <= 0) return 0;
  const dblayer::tpSchemaField* f = t->GetSchFieldFN(n - 1);
  return f != nullptr ? f->GetFieldType() : 0;
}

// The four fields must have exactly these types, because records are later read and written by
// field number with no further check.
bool HasLayout(dblayer::TSubSchema* t) {
  return t->GetMainNumber() > 0 && FieldType(t, "Id") == dblayer::ftLongInt &&
         FieldType(t, "ParentId") == dblayer::ftLongInt &&
         FieldType(t, "Name") == dblayer::ftAsciz && FieldType(t, "TypeCode") == dblayer::ftByte;
}

std::string StripBackSlash(std::string text) {
  // The root's path "\" stays whole, while "\A\" becomes "\A".
  if (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

// The copy's stream of a buffer.
core::Owned<core::tStream> StreamOf(const void* buffer, uint32_t size) {
  core::Owned<core::tStream> s(new core::tRamStream(1, 4096));
  if (size > 0) s->WriteRaw(buffer, size);
  // Rewound so that the reader starts at the first byte and not behind what was just written.
  s->Seek(0);
  return s;
}

void CopyStream(core::tStream& from, core::tStream& to) {
  std::vector<uint8_t> chunk(0x8000);
  // Copies from the source's current position to its end. Pieces are at most 32768 bytes so that
  // their length fits 16 bits: 70000 bytes go as 32768, 32768 and 4464.
  for (int32_t left = from.GetSize() - from.GetPos(); left > 0;) {
    const auto n = static_cast<uint16_t>(std::min<int32_t>(left, 0x8000));
    from.Read(chunk.data(), n);
    to.Write(chunk.data(), n);
    left -= n;
  }
}

}  // namespace

// Makes the tests of the tDBRegStorage constructor but answers false where that raises, so it
// suits a check made beforehand.
bool IsRegSubSchema(dblayer::TSubSchema* table) {
  return table != nullptr && HasLayout(table) && dblayer::GetBinDataDef(table) != nullptr;
}

// tDBRegStorage ------------------------------------------------------------------------------

tDBRegStorage::tDBRegStorage(dblayer::tASubd* dbms, std::string_view name)
    : dbms_(dbms), name_(name) {
  if (dbms == nullptr)
    core::Raise(ERegException("Ошибка. Для работы с реестром указана отсутствующая база данных."));
  sub_ = dbms->Schema()->FindSubSchemaAddr(name);
  if (sub_ == nullptr) RaiseReg("В базе данных нет подсхемы с именем %s", name_.c_str());
  if (!HasLayout(sub_))
    RaiseReg("Подсхема с именем %s имеет несоответствующий формат для хранения данных реестра.",
             name_.c_str());
  if (dblayer::GetBinDataDef(sub_) == nullptr)
    RaiseReg("Подсхема с именем %s не хранит заголовки бинарных данных и не может использоваться "
             "для хранения данных реестра.",
             name_.c_str());
  // The layout has been checked above, so each of these numbers is a real field; the other methods
  // use them unchecked.
  FieldType(sub_, "Id", &id_);
  FieldType(sub_, "ParentId", &parent_);
  FieldType(sub_, "Name", &name_field_);
  FieldType(sub_, "TypeCode", &code_);
  // This answer is how GetDBRegStorage finds the storage already serving the table's description
  // instead of making a second one.
  core::InstallEventHandler(sub_, kEvFindRegSubSchemaHandler,
                            core::tEventHandler::Of<&tDBRegStorage::Answer>(this));
  // Ties the storage's life to the table description: when the description closes, the storage
  // closes too.
  core::InstallEventHandler(sub_, core::kEvClose,
                            core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

// Nodes and selections may outlive the storage, so they are told first. Both handlers must then
// come off the description, which would otherwise call an object that is gone.
void tDBRegStorage::Done() {
  for (core::tSObject* user : users_) {
    if (auto* node = dynamic_cast<tDBRegNode*>(user)) node->StorageGone();
    if (auto* selection = dynamic_cast<tDBRegNodeSelection*>(user)) selection->StorageGone();
  }
  users_.clear();
  core::RemoveEventHandler(sub_, kEvFindRegSubSchemaHandler,
                           core::tEventHandler::Of<&tDBRegStorage::Answer>(this));
  core::RemoveEventHandler(sub_, core::kEvClose,
                           core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

void tDBRegStorage::Answer(core::tEventCall& call) {
  *static_cast<tDBRegStorage**>(call.Data) = this;
  call.Handled = true;
}

// Each call gives a separate table object that the caller frees by leaving its scope. Positions
// belong to that object, which is why records are remembered by physical number between calls.
core::Owned<dblayer::tTable> tDBRegStorage::OpenTable() {
  core::Owned<dblayer::tTable> t(dbms_->GetSubTable(name_));
  if (t == nullptr)
    RaiseReg("Ошибка. Не удаётся открыть таблицу по подсхеме %s для использования в реестре для "
             "базы данных.",
             name_.c_str());
  return t;
}

tDBRegRec tDBRegStorage::Read(dblayer::tTable& table, int32_t position) {
  table.ItemGet(position);
  dblayer::tIARecord* r = table.Rec();
  tDBRegRec rec;
  rec.Id = r->GetAsIntegerByNumber(id_);
  rec.ParentId = r->GetAsIntegerByNumber(parent_);
  // Names are trimmed on reading, on writing and on searching alike, so padding in the field never
  // makes two names differ.
  rec.Name = core::TrimSp(r->GetAsStringByNumber(name_field_));
  rec.Code = static_cast<uint8_t>(r->GetAsIntegerByNumber(code_));
  rec.Phys = dblayer::posLogToPhys(&table, position);
  dblayer::tBinDataDef* def = dblayer::GetBinDataDef(sub_);
  // The size field is preferred and the stored-size field stands in for it; with neither the size
  // is 0, and ValueOf then gives an empty stream.
  const int size = def->SizeField() > 0 ? def->SizeField() : def->StoredSizeField();
  rec.Size = size > 0 ? r->GetAsIntegerByNumber(size) : 0;
  return rec;
}

std::vector<tDBRegRec> tDBRegStorage::AllRecs() {
  core::Owned<dblayer::tTable> t = OpenTable();
  std::vector<tDBRegRec> recs;
  const int32_t n = t->tItemNum();
  for (int32_t i = 1; i <= n; ++i) recs.push_back(Read(*t, i));
  return recs;
}

bool tDBRegStorage::Keyed(dblayer::tTable& table, int field) {
  // Any one of the three flags is enough for a selection or a highest-value look-up by this field.
  return (table.Rec()->FieldSpecific(field) &
          (dblayer::kFieldKey | dblayer::kFieldUnique | dblayer::kFieldMain)) != 0;
}

// Meant for the Id and ParentId fields only: the full read below compares one of these two, taking
// ParentId for any field that is not `id_`.
std::vector<tDBRegRec> tDBRegStorage::WithValue(int field, int32_t value) {
  core::Owned<dblayer::tTable> t = OpenTable();
  std::vector<tDBRegRec> recs;
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(t.get());
  if (select != nullptr && Keyed(*t, field)) {
    // The selection narrows `t` itself, since `select` is the same object seen as another class;
    // the count and positions that follow are those of the selection.
    select->KeySelect(1, 0, &value, t->Rec()->FieldName(field));
    const int32_t n = select->tItemNum();
    for (int32_t i = 1; i <= n; ++i) recs.push_back(Read(*select, i));
    return recs;
  }
  // Without a key on the field the table is read whole.
  const int32_t n = t->tItemNum();
  for (int32_t i = 1; i <= n; ++i) {
    tDBRegRec r = Read(*t, i);
    if ((field == id_ ? r.Id : r.ParentId) == value) recs.push_back(std::move(r));
  }
  return recs;
}

int32_t tDBRegStorage::LargestId() {
  core::Owned<dblayer::tTable> t = OpenTable();
  auto* zn = dynamic_cast<dblayer::TAZnTable*>(t.get());
  // An empty table answers 0, so the first record put gets Id 1.
  if (t->tItemNum() <= 0) return 0;
  if (zn != nullptr && Keyed(*t, id_)) {
    const std::vector<uint8_t> bytes = zn->MaxKeyValue(id_);
    // Fewer than 4 bytes hold no whole Id, and the table is then read through instead.
    if (bytes.size() >= 4) {
      int32_t most = 0;
      std::memcpy(&most, bytes.data(), 4);
      return most;
    }
  }
  int32_t most = 0;
  const int32_t n = t->tItemNum();
  for (int32_t i = 1; i <= n; ++i) most = std::max(most, Read(*t, i).Id);
  return most;
}

std::vector<tDBRegRec> tDBRegStorage::Children(int32_t parent) { return WithValue(parent_, parent); }

bool tDBRegStorage::FindRec(int32_t parent, std::string_view name, tDBRegRec& rec) {
  // Only the outer spaces are ignored: " Main " finds "Main", but "main" does not. The first match
  // in the selection's order wins.
  const std::string wanted = core::TrimSp(name);
  for (tDBRegRec& r : WithValue(parent_, parent))
    if (r.Name == wanted) {
      rec = std::move(r);
      return true;
    }
  return false;
}

bool tDBRegStorage::RecById(int32_t id, tDBRegRec& rec) {
  // The loop leaves at its first record; further records with the same Id are not looked at.
  for (tDBRegRec& r : WithValue(id_, id)) {
    rec = std::move(r);
    return true;
  }
  return false;
}

bool tDBRegStorage::RecByPhys(int32_t phys, tDBRegRec& rec) {
  core::Owned<dblayer::tTable> t = OpenTable();
  const int32_t position = dblayer::posPhysToLog(t.get(), phys);
  // No position means that this table no longer shows the record with that number.
  if (position < 1) return false;
  rec = Read(*t, position);
  return true;
}

core::Owned<core::tStream> tDBRegStorage::ValueOf(const tDBRegRec& rec) {
  core::Owned<dblayer::tTable> t = OpenTable();
  const int32_t position = dblayer::posPhysToLog(t.get(), rec.Phys);
  // A vanished record or an empty value gives an empty stream and not null, so callers can seek
  // and read without a test.
  if (position < 1 || rec.Size <= 0) return StreamOf(nullptr, 0);
  t->ItemGet(position);
  return dblayer::GetBinDataDef(sub_)->GetData(t->Rec(), true);
}

void tDBRegStorage::FillDef(const tDBRegRec& rec, uint8_t flags, core::tRegItemDef& def) {
  // The definition may be used again from an earlier item, whose stream has to go before the
  // fields are overwritten.
  def.FreeData();
  def.Name = rec.Name;
  def.TypeCode = Code2TypeId(rec.Code);
  def.Value1 = static_cast<uint32_t>(rec.Code == kRegNode ? 0 : rec.Size);
  def.Value2 = (flags & kRegWithPhysNum) != 0 ? static_cast<uint32_t>(rec.Phys) : 0;
  // Ownership of the stream passes to the definition here. Nodes carry no stream, whatever the
  // flags ask for.
  if ((flags & kRegWithStream) != 0 && rec.Code != kRegNode) def.Data = ValueOf(rec).release();
}

// Walks up through the parents and puts each name in front: "B" under "A" under the root gives
// "\B", then "\A\B". Id 0 never enters the loop and gives "\".
std::string tDBRegStorage::GetItemPath(int32_t id) {
  std::string path;
  std::set<int32_t> seen;
  while (id != 0) {
    tDBRegRec rec;
    // A cycle of a damaged table is no path.
    if (!seen.insert(id).second || !RecById(id, rec)) core::Raise(ERegException(kUpFailed));
    path = "\\" + rec.Name + path;
    id = rec.ParentId;
  }
  return path.empty() ? "\\" : path;
}

template <class Body>
void tDBRegStorage::InTransaction(int32_t timeout, Body&& body) {
  // Inside a transaction that is already running, its tables and time-out stay as they are, and
  // only a nested level is opened.
  if (!dblayer::IsTransaction()) {
    dblayer::ClearTrans();
    dblayer::AddTransSub(dbms_, name_);
    dblayer::SetTransTimeOut(static_cast<uint32_t>(timeout));
  }
  int16_t level = 0;
  dblayer::StartTransaction(level);
  try {
    body();
  } catch (...) {
    try {
      // A failing rollback is swallowed so that the caller sees the error that caused it.
      dblayer::RollBack();
    } catch (...) {
    }
    throw;
  }
  dblayer::CommitTrans(level);
}

// Adds the item or overwrites the one of that name, and returns its Id. The stream stays the
// caller's and may be null, which stores an empty value.
int32_t tDBRegStorage::PutItemData(int32_t parent, std::string_view name, core::tStream* stream,
                                   std::string_view type_id) {
  const uint8_t code = TypeId2Code(type_id);
  // The root has no record to look up; any other parent must exist and be a node, or the new item
  // could not be reached by a path.
  if (parent != 0) {
    tDBRegRec p;
    if (!RecById(parent, p))
      RaiseReg("Ошибка: не существует элемента с Id=%d, выбранного в качестве предка создаваемого "
               "элемента.",
               static_cast<int>(parent));
    if (p.Code != kRegNode)
      RaiseReg("Ошибка: попытка создать дочерний элемент '%s' у неузлового элемента.",
               std::string(name).c_str());
  }
  core::Owned<dblayer::tTable> table = OpenTable();
  core::Owned<dblayer::tData_Changer> changer(chnCreate(table.get()));
  if (changer == nullptr)
    RaiseReg("Ошибка. Не удаётся открыть объект изменения данных для таблицы по подсхеме %s для "
             "использования в реестре для базы данных",
             name_.c_str());
  // Until data entry brings its binary-data changer, the table's own binary data stand in.
  dblayer::tBinDataDef* bin = dblayer::GetBinDataDef(sub_);
  if (bin == nullptr)
    RaiseReg("Ошибка. Не удаётся открыть объект изменения бинарных данных для таблицы по подсхеме "
             "%s для использования в реестре для базы данных",
             name_.c_str());
  int32_t result = 0;
  InTransaction(300, [&] {
    tDBRegRec rec;
    // The search and the choice of the new Id run inside the transaction together with the write
    // that relies on them.
    const bool exists = FindRec(parent, name, rec);
    // Turning a node into a value would leave its children under something that is no node. The
    // other direction is allowed: a value put again as a node is overwritten and emptied.
    if (exists && rec.Code == kRegNode && code != kRegNode)
      RaiseReg("Ошибка. Попытка заменить тип узлового элемента %s на тип, отличный от узла.",
               std::string(name).c_str());
    if (exists && rec.Code == kRegNode) {
      result = rec.Id;  // a node stays as it is, children and all
      return;
    }
    int32_t new_id = 0;
    if (exists) {
      chnInstallRec(changer.get(), rec.Phys);
    } else {
      // One above the highest Id in the whole table, not just under this parent: with 41 as the
      // highest, the new item gets 42.
      new_id = LargestId() + 1;
      changer->start_Change_Rec(kOpInput);
    }
    dblayer::tIARecord* w = changer->WorkRecord();
    if (!exists) w->SetAsIntegerByNumber(id_, new_id);
    w->SetAsIntegerByNumber(parent_, parent);
    w->SetAsStringByNumber(name_field_, core::TrimSp(name));
    w->SetAsIntegerByNumber(code_, code);
    core::Owned<core::tStream> none = StreamOf(nullptr, 0);
    // A node gets the empty stream even when the caller passes data, which also wipes the value of
    // an item that becomes a node.
    core::tStream* data = stream != nullptr && code != kRegNode ? stream : none.get();
    // Only the part from the stream's current position to its end is stored, so the caller decides
    // by the position what is saved.
    bin->PutData(data, data->GetSize() - data->GetPos(), code == kRegBinary, w);
    chnDoChange(changer.get(), exists ? kOpChange : kOpInput);
    // For a new item the Id is read back from the record after the change, so the caller gets the
    // one the record really holds.
    result = exists ? rec.Id : w->GetAsIntegerByNumber(id_);
  });
  return result;
}

// Moves `id` and `location` down one part at a time. The location of the root is the empty string
// here, so the first part "A" makes it "\A".
void tDBRegStorage::StepForward(int32_t& id, std::string& location,
                                const std::vector<std::string>& parts, bool create,
                                std::string_view) {
  for (const std::string& part : parts) {
    tDBRegRec rec;
    // The name alone is not enough: a value of that name cannot be walked through and is treated
    // like a missing node.
    if (FindRec(id, part, rec) && rec.Code == kRegNode) {
      id = rec.Id;
    } else {
      if (!create) {
        const std::string where = location.empty()
                                      ? std::string("корневом узле")
                                      : core::Format("узле \"%s\"", location.c_str());
        const std::string whole = location + "\\" + part;
        RaiseReg("tDBRegStorage.StepForward: В %s отсутствует узел \"%s\" и создание\rузлов "
                 "запрещено. Путь: \"%s\".",
                 where.c_str(), part.c_str(), whole.c_str());
      }
      // Each new node is put in its own transaction unless an outer one is running, so nodes
      // already made remain when a later part fails.
      id = PutItemData(id, part, nullptr, kRegIdNode);
    }
    location += "\\" + part;
  }
}

void tDBRegStorage::Rename(int32_t parent, std::string_view old_name, std::string_view new_name,
                           const std::string& location) {
  core::Owned<dblayer::tTable> table = OpenTable();
  core::Owned<dblayer::tData_Changer> changer(chnCreate(table.get()));
  InTransaction(300, [&] {
    tDBRegRec rec;
    // The new name is tried first, so renaming an item to its present name raises as well.
    if (FindRec(parent, new_name, rec))
      RaiseReg("Ошибка при переименовании в реестре для базы данных.\r\nЭлемент с именем \"%s\" "
               "уже есть в узле \"%s\"",
               std::string(new_name).c_str(), location.c_str());
    if (!FindRec(parent, old_name, rec))
      RaiseReg("Ошибка при переименовании в реестре для базы данных.\r\nВ узле \"%s\" нет "
               "элемента с именем \"%s\"",
               location.c_str(), std::string(old_name).c_str());
    // Only the name is set on the loaded record; its Id stays, so children keep pointing at the
    // renamed node.
    chnInstallRec(changer.get(), rec.Phys);
    changer->WorkRecord()->SetAsStringByNumber(name_field_, core::TrimSp(new_name));
    chnDoChange(changer.get(), kOpChange);
  });
}

void tDBRegStorage::DeleteRec(const tDBRegRec& rec) {
  core::Owned<dblayer::tTable> table = OpenTable();
  core::Owned<dblayer::tData_Changer> changer(chnCreate(table.get()));
  changer->SetNumber(rec.Phys);
  changer->SetStateOfAdd(dblayer::kDcPhysical);
  changer->start_Change_Rec(kOpDelete);
  changer->finish_Change_Rec(kOpDelete);
}

// Copies the items below `source` under the Id `target`. Each round compares one level of both
// sides and plans the new records; deleting and adding start only after the last level, so a name
// conflict is found before anything is written.
void tDBRegStorage::CopyInto(int32_t target, const std::string& location, core::tRegNode* source,
                             uint8_t policy) {
  // One source item. `parent` is an Id on the receiving side, `existing` is the Id of a node
  // already there under the same name (0 for none), and `passed` leaves the item out with all that
  // lies below it.
  struct Element {
    bool passed = false;
    int32_t parent = 0;
    int32_t new_id = 0;
    int32_t existing = 0;
    uint32_t phys = 0;
    std::string name;
    uint8_t code = 0;
    core::tRegNode* from = nullptr;  // the source node holding it
  };
  // Elements point at these nodes without owning them, so the opened nodes must live until the
  // planning is over.
  std::vector<core::Owned<core::tRegNode>> sources;
  std::vector<tPlanned> plan;
  std::vector<tDBRegRec> doomed;
  auto snapshot_of = [&](core::tRegNode* node, int32_t parent, std::vector<Element>& out) {
    core::Owned<core::tRegSelection> selection(node->CreateSnapshot());
    const int32_t count = selection->GetCount();
    // Starts at 1 because index 0 of a selection describes the node itself and not a child.
    for (int32_t i = 1; i <= count; ++i) {
      core::tRegItemDef def;
      RegGetItemDef(selection.get(), i, kRegWithPhysNum, def);
      Element e;
      e.parent = parent;
      e.phys = def.Value2;
      e.new_id = static_cast<int32_t>(def.Value2);
      e.name = def.Name;
      e.code = TypeId2Code(def.TypeCode);
      e.from = node;
      out.push_back(std::move(e));
    }
  };
  InTransaction(-1, [&] {
    // Read once, before anything is added. New Ids are this value plus the source's physical
    // number, so they lie above the existing ones and a child's parent Id is known before the
    // parent is written: with 100 as the highest, source record 3 becomes 103.
    const int32_t most = LargestId();
    std::vector<Element> level;
    snapshot_of(source, target, level);
    std::vector<tDBRegRec> records = Children(target);
    while (!level.empty()) {
      std::map<std::pair<int32_t, std::string>, size_t> index;
      // The parent is part of the key because a level mixes the children of several nodes, where
      // equal names are no conflict.
      for (size_t i = 0; i < level.size(); ++i) index[{level[i].parent, level[i].name}] = i;
      // Only a node both sides hold has children the next level's elements can meet.
      std::vector<int32_t> merged;
      for (const tDBRegRec& r : records) {
        auto it = index.find({r.ParentId, r.Name});
        if (it == index.end()) continue;
        Element& e = level[it->second];
        // Nodes on both sides are merged: the receiving one is kept with its Id, and only what
        // lies below is compared further.
        if (r.Code == kRegNode && e.code == kRegNode) {
          e.existing = r.Id;
          merged.push_back(r.Id);
        } else if (policy == kRegCopySkip) {
          e.passed = true;
        } else if (policy == kRegCopyReplace) {
          // The old record is only noted here; its deletion waits until the whole plan stands.
          doomed.push_back(r);
        } else {
          const std::string from = StripBackSlash(e.from->GetLocation());
          const std::string to = StripBackSlash(GetItemPath(r.ParentId));
          core::Raise(core::CreateFmt<core::EError>(
              "Обнаружены элементы с одинаковым именем \"%s\".\r\nПути к элементам:\r\nисточник: "
              "\"%s\";\r\nприёмник: \"%s\".\r\nОперация копирования отменена.",
              e.name.c_str(), from.c_str(), to.c_str()));
        }
      }
      // Merged nodes and passed items are left out of the plan, the first because they exist
      // already, the second by the skip policy.
      for (Element& e : level)
        if (!e.passed && e.existing == 0) {
          e.new_id = static_cast<int32_t>(e.phys) + most;
          plan.push_back({e.phys, e.new_id, e.parent, e.code});
        }
      std::vector<tDBRegRec> next_records;
      for (int32_t id : merged)
        for (tDBRegRec& r : Children(id)) next_records.push_back(std::move(r));
      std::vector<Element> next;
      for (Element& e : level) {
        // Values have nothing below them, and a passed node takes its whole branch out of the
        // copy.
        if (e.passed || e.code != kRegNode) continue;
        core::tRegNode* child = nullptr;
        e.from->New(child, e.name, false);
        sources.emplace_back(child);
        // Children go under the receiving side's Id: under 7 if the node exists there as 7, or
        // under 104 if it is new from source record 4 with 100 as the highest Id.
        snapshot_of(child, e.existing != 0 ? e.existing : e.new_id, next);
      }
      records = std::move(next_records);
      level = std::move(next);
    }
    core::Owned<dblayer::tTable> table = OpenTable();
    for (const tDBRegRec& r : doomed) {
      // Looked up afresh for each record, because an earlier deletion can shift the positions
      // while the physical number still names the record.
      const int32_t position = dblayer::posPhysToLog(table.get(), r.Phys);
      if (position > 0) table->DeleteDomain(position);
    }
    Append(*table, source->GetStorage(), plan);
  });
  (void)location;
}

namespace {

// What the batch's record routine needs: it fills the k-th planned record.
struct tAppendState {
  size_t next = 0;
  std::function<void(dblayer::tIARecord&, core::tRegItemDef&, size_t)> fill;
};

// Called by the batch for each record it adds. The counter in the state picks the planned items in
// order, 0, 1, 2 and so on, and the definition frees its data at the end of each call.
void FillPlanned(core::tEventCall& call) {
  auto* e = static_cast<dblayer::tBatchRecordEvent*>(call.Data);
  auto* state = static_cast<tAppendState*>(e->data);
  core::tRegItemDef def;
  state->fill(*e->record, def, state->next++);
}

}  // namespace

void tDBRegStorage::Append(dblayer::tTable& table, core::tRegStorage* from,
                           const std::vector<tPlanned>& plan) {
  // Leaves before the storage is locked, as there is nothing to add.
  if (plan.empty()) return;
  dblayer::tBinDataDef* bin = dblayer::GetBinDataDef(sub_);
  dblayer::tBinDataStorage& storage = bin->GetStorage();
  tAppendState state;
  // Holds references to this method's locals and parameters, so the state must not be used after
  // the method returns.
  state.fill = [&](dblayer::tIARecord& w, core::tRegItemDef& def, size_t k) {
    const tPlanned& p = plan[k];
    from->GetItemDefByPhysNum(p.phys, true, def);
    w.SetAsIntegerByNumber(id_, p.id);
    w.SetAsIntegerByNumber(parent_, p.parent);
    w.SetAsStringByNumber(name_field_, def.Name);
    w.SetAsIntegerByNumber(code_, TypeId2Code(def.TypeCode));
    // Nodes and empty values skip the binary part, which leaves the new record without stored
    // data.
    if (def.Data != nullptr && def.Data->GetSize() > 0) {
      def.Data->Seek(0);
      bin->PutData(def.Data, def.Data->GetSize(), false, &w);
    }
  };
  // One lock over the whole batch: the values go through the storage's cache and its sizes are
  // written once, when the batch is over.
  storage.SetVirtual(false);
  try {
    core::Owned<dblayer::tBatchAdd> batch(dblayer::CreateBatchAdd(&table));
    core::InstallEventHandler(batch.get(), dblayer::kEvBatchAddRecord,
                              core::Proc2EventHandler(&FillPlanned));
    // Exactly as many records are asked for as were planned, which keeps the index in FillPlanned
    // within the plan.
    batch->AppendRecords(static_cast<int32_t>(plan.size()), &state);
  } catch (...) {
    try {
      // The storage must leave its batch mode on failure too; an error from that step is dropped
      // in favour of the first one.
      storage.ClearVirtual(false);
    } catch (...) {
    }
    throw;
  }
  storage.ClearVirtual(false);
}

void tDBRegStorage::hnd_GetRegNode(core::tEventCall& call) {
  static_cast<core::tEvent_RegGetRegNode*>(call.Data)->Node = new tDBRegNode(this);
}

void tDBRegStorage::hnd_GetItemDefByPhysNum(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegGetItemDefByPhysNum*>(call.Data);
  core::tRegItemDef& def = *p->Def;
  // Number 0 stands for the root, which has no record, so a nameless node is described by hand.
  if (p->Number == 0) {
    def.FreeData();
    def.Name.clear();
    def.TypeCode = kRegIdNode;
    def.Value1 = def.Value2 = 0;
    return;
  }
  tDBRegRec rec;
  if (!RecByPhys(static_cast<int32_t>(p->Number), rec))
    RaiseReg("Ошибка. Попытка получить описание по физическому номеру (%d) для элемента, который "
             "не индексировался.",
             static_cast<int>(p->Number));
  FillDef(rec, static_cast<uint8_t>(kRegWithPhysNum | (p->WithData != 0 ? kRegWithStream : 0)),
          def);
}

tDBRegStorage* GetDBRegStorage(dblayer::tASubd* dbms, std::string_view name) {
  if (dbms == nullptr)
    core::Raise(ERegException("GetDBRegStorage: Отсутствует СУБД. Нет доступа к подсхеме реестра."));
  dblayer::TSubSchema* sub = dbms->Schema()->FindSubSchemaAddr(name);
  if (sub == nullptr)
    RaiseReg("GetDBRegStorage: СУБД не содержит подсхемы с именем \"%s\".",
             std::string(name).c_str());
  // Stays null when no storage has hooked itself to this description, and only then is one made.
  // The caller must not free the result, which closes with the description and is shared by later
  // calls.
  tDBRegStorage* storage = nullptr;
  core::SendEvent(sub, kEvFindRegSubSchemaHandler, &storage);
  return storage != nullptr ? storage : new tDBRegStorage(dbms, name);
}

core::tRegNode* CreateDBReg(dblayer::tASubd* dbms, std::string_view name) {
  return GetDBRegStorage(dbms, name)->GetRegNode();
}

// tDBRegNode ---------------------------------------------------------------------------------

namespace {
constexpr const char* kNoDatabase = "Ошибка. Для работы с реестром указана отсутствующая база данных.";
}  // namespace

tDBRegNode::tDBRegNode(tDBRegStorage* storage) : core::tRegNode(storage), db_(storage) {
  if (storage == nullptr) core::Raise(ERegException(kNoDatabase));
  storage->Attach(this);
}

tDBRegNode::~tDBRegNode() {
  // The pointer is null once the storage has closed, and there is no list left to leave.
  if (db_ != nullptr) db_->Detach(this);
}

// Handlers call this first, often only for its check, so that a node whose storage has closed
// raises instead of using it.
tDBRegStorage* tDBRegNode::Storage() {
  if (db_ == nullptr) core::Raise(ERegException(kNoDatabase));
  return db_;
}

std::string tDBRegNode::Location() {
  // An empty string means that the path is not known yet; it is built once from the records and
  // then kept.
  if (location_.empty()) location_ = db_->GetItemPath(id_);
  return location_;
}

void tDBRegNode::Open(std::string_view path, bool create) {
  if (core::TrimSp(path) == "\\") {
    id_ = 0;
    location_ = "\\";
    return;
  }
  const core::tRegPath parsed = core::ParseRegPath(path);
  // The walk uses copies of the Id and location, so a failed path leaves the node where it was.
  int32_t id = id_;
  std::string location = Location() == "\\" ? std::string() : Location();
  std::vector<std::string> parts = parsed.Components;
  if (!parsed.Relative) {
    const std::vector<std::string> here = core::ParseRegPath(location).Components;
    size_t common = 0;
    while (common < here.size() && common < parts.size() && here[common] == parts[common])
      ++common;
    const size_t up = here.size() - common;
    // Climbs only when that is cheap against the shared part. From \A\B\C to \A\B\D, 1 up and 2
    // shared give 0.25 - 2, below zero, so it climbs once. From \A\B\C\D\E to \A\X, 4 up and 1
    // shared give 0, so it starts at the root, as it does when nothing is to be climbed.
    if (up == 0 || double(up) * 0.25 - double(common) >= 0) {
      id = 0;
      location.clear();
    } else {
      for (size_t k = 0; k < up; ++k) {
        tDBRegRec rec;
        if (!db_->RecById(id, rec)) core::Raise(ERegException(kUpFailed));
        id = rec.ParentId;
      }
      // The location is rebuilt from the shared parts, which are then dropped from the path: for
      // \A\B\D after one step up it is "\A\B", and only "D" remains to walk.
      location.clear();
      for (size_t k = 0; k < common; ++k) location += "\\" + parts[k];
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(common));
    }
  }
  db_->StepForward(id, location, parts, create, path);
  id_ = id;
  location_ = location.empty() ? "\\" : location;
}

void tDBRegNode::hnd_OpenNode(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegOpenNode*>(call.Data);
  Open(p->Name, p->Create != 0);
  p->Opened = 1;
}

void tDBRegNode::hnd_OpenNodeByPhysNum(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegOpenNodeByPhysNum*>(call.Data);
  if (p->Number == 0) {
    id_ = 0;
    location_ = "\\";
    p->Opened = 1;
    return;
  }
  tDBRegRec rec;
  const bool found = db_->RecByPhys(static_cast<int32_t>(p->Number), rec);
  if (!found || rec.Code != kRegNode)
    RaiseReg("Элемент с физическим номером %d не является узлом и не может быть открыт.\r\nКод "
             "типа %d.",
             static_cast<int>(p->Number), found ? int(rec.Code) : 0);
  id_ = rec.Id;
  // The physical number tells nothing of the path, so the old text is dropped and Location works
  // it out when asked.
  location_.clear();
  p->Opened = 1;
}

void tDBRegNode::hnd_New(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegNew*>(call.Data);
  if (p->Node != nullptr) {
    auto* target = dynamic_cast<tDBRegNode*>(p->Node);
    if (target == nullptr)
      core::Raise(ERegException("Ошибка. В функцию tDBRegNode.New передан объект неверного класса."));
    if (target->db_ != db_) {
      // The target changes from one storage's list to the other's, so that it is told when the
      // right storage closes.
      if (target->db_ != nullptr) target->db_->Detach(target);
      db_->Attach(target);
      target->db_ = db_;
    }
    // The name is resolved from this node's place, so the target is first put here, and an empty
    // name leaves it here.
    target->id_ = id_;
    target->location_ = location_;
    target->Open(p->Name, p->Create != 0);
    return;
  }
  // Owned frees the new node if its path cannot be opened; the caller becomes its owner only at
  // the release.
  core::Owned<tDBRegNode> made(new tDBRegNode(db_));
  made->id_ = id_;
  made->location_ = location_;
  made->Open(p->Name, p->Create != 0);
  p->Node = made.release();
}

void tDBRegNode::hnd_GetLocation(core::tEventCall& call) {
  Storage();
  static_cast<core::tEvent_RegGetLocation*>(call.Data)->Path = Location();
}

void tDBRegNode::hnd_FindItemDef(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegFindItemDef*>(call.Data);
  tDBRegRec rec;
  if (!db_->FindRec(id_, p->Name, rec)) {
    // A missing item is reported by this flag and not by an exception.
    p->NotFound = 1;
    return;
  }
  p->NotFound = 0;
  db_->FillDef(rec, p->WithData, *p->Def);
}

void tDBRegNode::hnd_Rename(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegRename*>(call.Data);
  db_->Rename(id_, p->OldName, p->NewName, Location());
}

void tDBRegNode::hnd_Delete(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegDelete*>(call.Data);
  tDBRegRec rec;
  // Deleting a name that is not there does nothing and raises nothing.
  if (db_->FindRec(id_, p->Name, rec)) db_->DeleteRec(rec);
}

// Finds a child that must exist with exactly the asked type; both readers go through it, so a
// value is never read as another type.
tDBRegRec tDBRegNode::ItemFor(const std::string& name, std::string_view type_id, const char*) {
  tDBRegRec rec;
  if (!db_->FindRec(id_, name, rec))
    RaiseReg("Ошибка при получении данных в реестре для базы данных.\r\nВ узле \"%s\" нет "
             "элемента с именем \"%s\"",
             Location().c_str(), name.c_str());
  if (Code2TypeId(rec.Code) != type_id)
    RaiseReg("Ошибка при получении данных в реестре для базы данных.\r\nУзел \"%s\", элемент "
             "\"%s\": несоответствие типа.",
             Location().c_str(), name.c_str());
  return rec;
}

void tDBRegNode::hnd_GetData(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegData*>(call.Data);
  const tDBRegRec rec = ItemFor(p->ItemName, p->TypeCode, "data");
  // Asking for 0 bytes still checks that the item exists with the right type.
  if (p->Size == 0) return;
  core::Owned<core::tStream> value = db_->ValueOf(rec);
  value->Seek(0);
  value->ReadRaw(p->Buffer, p->Size);
}

void tDBRegNode::hnd_GetStream(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegStream*>(call.Data);
  const tDBRegRec rec = ItemFor(p->ItemName, p->TypeCode, "stream");
  core::Owned<core::tStream> value = db_->ValueOf(rec);
  value->Seek(0);
  // With no stream given, the caller receives a new one and owns it; otherwise the value is
  // written at the current position of the caller's stream.
  if (p->Stream == nullptr) {
    p->Stream = value.release();
    return;
  }
  CopyStream(*value, *p->Stream);
}

void tDBRegNode::hnd_PutData(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegData*>(call.Data);
  core::Owned<core::tStream> data = StreamOf(p->Buffer, p->Size);
  db_->PutItemData(id_, p->ItemName, data.get(), p->TypeCode);
}

void tDBRegNode::hnd_PutStream(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegStream*>(call.Data);
  db_->PutItemData(id_, p->ItemName, p->Stream, p->TypeCode);
}

void tDBRegNode::hnd_CreateSnapshot(core::tEventCall& call) {
  Storage();
  static_cast<core::tEvent_RegCreateSnapshot*>(call.Data)->Selection =
      new tDBRegNodeSelection(db_, id_);
}

void tDBRegNode::hnd_Copy(core::tEventCall& call) {
  Storage();
  auto* p = static_cast<core::tEvent_RegCopy*>(call.Data);
  // The event's Target is the branch copied from; the items land under this node. Null copies
  // nothing.
  if (p->Target == nullptr) return;
  core::tRegNode* source = nullptr;
  // An empty name opens a second node at the same place, so the copy works on its own object and
  // frees it afterwards.
  p->Target->New(source, "", false);
  core::Owned<core::tRegNode> fresh(source);
  db_->CopyInto(id_, Location(), fresh.get(), p->Flag);
}

// tDBRegNodeSelection ------------------------------------------------------------------------

tDBRegNodeSelection::tDBRegNodeSelection(tDBRegStorage* storage, int32_t id)
    : db_(storage), id_(id) {
  db_->Attach(this);
  // The first snapshot is taken at once, so a new selection can be asked for its count directly.
  Touch();
}

tDBRegNodeSelection::~tDBRegNodeSelection() {
  if (db_ != nullptr) db_->Detach(this);
}

void tDBRegNodeSelection::hnd_Touch(core::tEventCall&) {
  if (db_ == nullptr) core::Raise(ERegException(kNoDatabase));
  // The records are copies: items added, renamed or removed later show only after another Touch.
  children_ = db_->Children(id_);
  taken_ = true;
}

void tDBRegNodeSelection::hnd_GetCount(core::tEventCall& call) {
  if (db_ == nullptr) core::Raise(ERegException(kNoDatabase));
  if (!taken_) core::Raise(ERegException("Не сделан снимок в реестре для базы данных"));
  static_cast<core::tEvent_RegGetCount*>(call.Data)->Count = static_cast<int32_t>(children_.size());
}

void tDBRegNodeSelection::hnd_GetItemDef(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegGetItemDef*>(call.Data);
  if (db_ == nullptr) core::Raise(ERegException(kNoDatabase));
  if (!taken_) core::Raise(ERegException("tDBRegNode: Не сделан снимок в реестре для базы данных"));
  const auto count = static_cast<int32_t>(children_.size());
  // Index 0 is valid and means the node itself; children run from 1 to the count.
  if (p->Index < 0 || p->Index > count)
    RaiseReg("tDBRegNode: У текущего узла всего %d потомков. Было запрошено описание потомка №%d.",
             static_cast<int>(count), static_cast<int>(p->Index));
  if (p->Index == 0) {
    // The root is described by hand, having no record that RecById could find.
    if (id_ == 0) {
      p->Def->FreeData();
      p->Def->Name = "\\";
      p->Def->TypeCode = kRegIdNode;
      p->Def->Value1 = p->Def->Value2 = 0;
      return;
    }
    tDBRegRec self;
    if (!db_->RecById(id_, self)) core::Raise(ERegException(kUpFailed));
    db_->FillDef(self, p->WithData, *p->Def);
    return;
  }
  // Index 1 is the first element of the snapshot. Data, if asked for, is read from the table now
  // and not from the snapshot.
  db_->FillDef(children_[static_cast<size_t>(p->Index - 1)], p->WithData, *p->Def);
}

}  // namespace project
