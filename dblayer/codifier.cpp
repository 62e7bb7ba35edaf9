// Codifier tables: the tree kept consistent inside transactions, subtree selections, moves and
// renumbering.
#include "dblayer/codifier.h"

#include <algorithm>

#include "core/byte_codes.h"
#include "core/format.h"
#include "core/stream_registry.h"
#include "dblayer/codes.h"
#include "dblayer/db_errors.h"
#include "dblayer/record_checksum.h"
#include "dblayer/trans_man.h"

namespace dblayer {

// Keeps the records of a table as a tree, where each record has a hierarchical code and a service
// byte holding its level and whether it has children. Adding and deleting pair the write with
// FreshCSB, which corrects the parent's service byte in the same transaction. An edit that changes
// the code goes to MoveTree, which makes room among the new siblings and rewrites the whole
// subtree; DefragCodes closes gaps in the numbering. Lookups use separate tables from
// NewAllRecords, leaving the caller's record buffer and selection alone. InitCodifier installs the
// handler factory that makes such tables.
VT_DEFINE_CLASS(tCode, tTabSelect, kIdCode)
VT_DEFINE_CLASS(tCodeHandler, TZnHandler, 0)

namespace {

constexpr uint16_t kTransTimeOut = 30;
constexpr uint16_t kMoveTimeOut = 60;
constexpr const char* kNoNode = "Нарушена структура кодификатора. Запись с кодом %s не найдена.";

using core::RaiseLogged;

using Code = std::vector<uint8_t>;

std::string CodeText(const Code& code) {
  return core::CodeToStr(code.data(), static_cast<size_t>(CodeLevel(code.data(), static_cast<uint16_t>(code.size()))), 1);
}

int Level(const Code& code) {
  return CodeLevel(code.data(), static_cast<uint16_t>(code.size()));
}

// Works on its own copy, so the caller's code stays; the root comes back unchanged.
Code Owner(Code code) {
  OwnerCode(code.data(), static_cast<uint16_t>(code.size()));
  return code;
}

// The first field of code 21; 0 when none.
int FindCodeField(tIARecord* r) {
  for (int n = 1; n <= r->FieldNum(); ++n)
    if (r->FieldType(n) == 21) return n;
  return 0;
}

// The last field but the code field that carries the service flag; 0 when none.
int FindServiceField(tIARecord* r, int code_field) {
  int found = 0;
  for (int n = 1; n <= r->FieldNum(); ++n)
    if (n != code_field && (r->FieldSpecific(n) & kFieldCodeService) != 0) found = n;
  return found;
}

void CheckCodifierRecord(tIARecord* r) {
  const int code = r != nullptr ? FindCodeField(r) : 0;
  if (code == 0 || FindServiceField(r, code) == 0)
    RaiseLogged("Ошибка инициализации кодификатора: не найдены необходимые поля");
}

// A transaction over one table with its NoSignal set meanwhile; rolls back unless committed.
class CodeTransaction {
 public:
  CodeTransaction(tTable* table, uint16_t time_out) : table_(table), no_signal_(table->NoSignal()) {
    ClearTrans();
    AddTransTab(table);
    SetTransTimeOut(time_out);
    StartTransaction(level_);
    // Set after the start has succeeded: if the start throws, the destructor does not run and
    // could not restore the flag.
    table->SetNoSignal(1);
    open_ = true;
  }
  ~CodeTransaction() {
    table_->SetNoSignal(no_signal_);
    if (!open_) return;
    // An exception leaving a destructor would end the program, often while another one is already
    // on its way.
    try {
      RollBack();
    } catch (...) {
    }
  }
  void Commit() {
    table_->SetNoSignal(no_signal_);
    // Cleared before the commit, so a commit that throws is not followed by a rollback from the
    // destructor.
    open_ = false;
    dblayer::Commit(level_, no_signal_ == 0);
  }

 private:
  tTable* table_;
  uint8_t no_signal_;
  int16_t level_ = 0;
  bool open_ = false;
};

}  // namespace

uint8_t sgSet(int level, bool owner) {
  if (!owner) return static_cast<uint8_t>(level);
  // Leaves hold the level itself and owners hold 255 minus it: level 3 is 3 for a leaf and 252 for
  // an owner. A root with children gets 127, between the two ranges.
  return level > 0 ? static_cast<uint8_t>(255 - level) : 127;
}

int sgLevel(uint8_t value) {
  // The inverse of sgSet: 3 and 252 both give level 3, and 0 and 127 both give level 0.
  if (value < 127) return value;
  return value == 127 ? 0 : 255 - value;
}

bool IsCodeSub(const TSubSchema& table) {
  if (table.GetSubSchemaKind() == kTableKindCodifier) return true;
  bool service = false, unique_code = false;
  for (int i = 0; i < table.GetFieldsNumber(); ++i) {
    const tpSubSchemaField* f = table.FindFieldIndexSub(i);
    if (f == nullptr) continue;
    if (f->GetFieldFlag() & kFieldCodeService) service = true;
    if ((f->GetFieldFlag() & kFieldUnique) != 0 && f->SchemaField() != nullptr &&
        f->SchemaField()->GetFieldType() == 21)
      unique_code = true;
  }
  // The service flag and the unique code may sit on different fields, so they are collected over
  // the whole table before deciding.
  return service && unique_code;
}

// --- tCode ------------------------------------------------------------------------------------

tCode::tCode(tIARecord* record, engine::tTableHandle handle) : tTabSelect(record, handle) {
  FindFields();
}

void tCode::FindFields() {
  // The positions and code length are cached from the current record and must be found again
  // whenever the record is replaced, as Load does.
  CheckCodifierRecord(own_rec_);
  code_field_ = static_cast<int16_t>(FindCodeField(own_rec_));
  service_field_ = static_cast<int16_t>(FindServiceField(own_rec_, code_field_));
  code_len_ = static_cast<uint8_t>(own_rec_->FieldLen(code_field_));
}

std::string tCode::CodeName() {
  return own_rec_->FieldName(code_field_).substr(0, 10);
}

std::string tCode::ServiceName() {
  return own_rec_->FieldName(service_field_).substr(0, 10);
}

void tCode::Store(core::tStream& stream) {
  tTabSelect::Store(stream);
  core::CommitDataWrite(stream, core::PrepareDataWrite(stream), 0);
}

void tCode::Load(core::tStream& stream) {
  tTabSelect::Load(stream);
  core::tVersionRec version;
  core::ReadVersion(stream, version);
  if (version.Version != 255) {
    // The end is checked before the jump. Jumping to it passes over whatever the block holds, so a
    // block with more data than Store writes here is still read past.
    if (version.End > stream.GetSize()) stream.RaiseException(core::stReadError, 0);
    stream.Seek(version.End);
  }
  if (own_rec_ != nullptr) FindFields();
}

tCode* tCode::NewAllRecords() {
  tAHandler* h = Handler();
  tTable* t = h != nullptr ? h->GetNotVirtTable() : nullptr;
  // The handler decides the class of the table, so the result is checked; one of another class is
  // disposed of before raising. The caller owns the table returned.
  auto* code = dynamic_cast<tCode*>(t);
  if (code == nullptr) {
    core::DisposeObject(t);
    RaiseLogged("Ошибка инициализации кодификатора: не найдены необходимые поля");
  }
  return code;
}

Code tCode::BufferCode() {
  Code code(code_len_, 0);
  // Reads the code from the record buffer, which may hold a new value not yet written; the stored
  // code needs a separate table.
  own_rec_->GetField(code_field_, code.data());
  return code;
}

void GetHeirs(TTabSelect1* table, int field, uint8_t mode, const uint8_t* code, bool with_self) {
  tIARecord* r = table->OwnPIRec();
  const auto length = static_cast<uint16_t>(r->FieldLen(field));
  const int k = CodeLevel(code, length);
  Code lower(length, 0), upper(length, 255);
  if (k > 0) {
    std::copy_n(code, length, lower.begin());
    std::copy_n(code, k, upper.begin());
    if (!with_self) {
      // A code of full length has no room for descendants; the zeroed upper bound then lies below
      // the lower one and makes the range empty.
      if (k < length)
        lower[static_cast<size_t>(k)] = 1;
      else
        std::fill(upper.begin(), upper.end(), 0);
    }
  } else if (!with_self) {
    lower[0] = 1;
  }
  table->KeyRange(mode, 2, upper.data(), lower.data(), r->FieldName(field));
}

void tCode::Subordinate(uint8_t mode, uint8_t flags, const uint8_t* code) {
  const bool non_owners = (flags & kSubNonOwners) != 0, next = (flags & kSubNextLevel) != 0,
             with_self = (flags & kSubWithSelf) != 0;
  // Without a condition on the service byte one code range is enough, and it can be combined with
  // the caller's selection directly.
  if (!non_owners && !next) {
    GetHeirs(this, code_field_, mode, code, with_self);
    return;
  }
  // Mode 1 narrows a selection and mode 2 adds to it. Where rows have to be added along the way,
  // or the result is to be added to the caller's selection, the set is first built on its own
  // table and then merged with mode.
  const bool separate = mode == 2 || with_self || (next && !non_owners);
  core::Owned<tCode> own_work(separate ? NewAllRecords() : nullptr);
  tCode* work = separate ? own_work.get() : this;
  const std::string service = ServiceName();
  const int level = CodeLevel(code, code_len_);
  if (next) {
    // The next level is recognised by its service byte: below a node of level 2 that is 3 for
    // leaves and, unless owners are excluded, 252 for owners.
    uint8_t value = sgSet(level + 1, false);
    work->KeySelect(1, 0, &value, service);
    if (!non_owners) {
      value = sgSet(level + 1, true);
      work->KeySelect(2, 0, &value, service);
    }
  } else {
    // Leaf bytes of any level lie in 0 to 126; owner bytes start at 127.
    const uint8_t low = 0, high = 126;
    work->KeyRange(1, 2, &high, &low, service);
  }
  // The node itself usually fails the service condition, so it is added by its code before the
  // range below narrows the rows to its subtree.
  if (with_self) work->KeySelect(2, 0, code, CodeName());
  GetHeirs(work, code_field_, 1, code, with_self);
  if (separate) LogicOper(mode, work);
}

// Kind 1 marks the node as a leaf, 2 as an owner, and 0 finds out by counting. With use_owner the
// node is the parent of the given code.
bool tCode::FreshCSB(const uint8_t* code, bool use_owner, int kind) {
  Code c(code, code + code_len_);
  if (use_owner) {
    if (Level(c) == 0) return true;
    c = Owner(c);
  }
  core::Owned<tCode> all(NewAllRecords());
  const int32_t number = all->GetFromKey(code_field_, c.data());
  if (number <= 0) {
    // The tree may be without a root record, but a missing node of any other level means a broken
    // structure.
    if (Level(c) > 0) RaiseLogged(core::Format(kNoNode, CodeText(c).c_str()));
    return true;
  }
  uint8_t stored = 0;
  all->OwnPIRec()->GetField(service_field_, &stored);
  if (kind == 0) {
    GetHeirs(all.get(), code_field_, 1, c.data(), true);
    // The range includes the node, so a count of 1 means that nothing lies below it.
    kind = all->tItemNum() < 2 ? 1 : 2;
  }
  const bool owner = sgIsOwner(stored);
  // A byte that is already right is not written, which saves the record's one change within the
  // transaction.
  if ((owner && kind == 1) || (!owner && kind == 2)) {
    all->KeyRecovery();
    all->phItemGet(static_cast<uint32_t>(number));
    core::Owned<tSimTable> change(all->CreateChangeTab(-1));
    // The level is kept and just the owner part changes: 3 becomes 252, or the reverse.
    const uint8_t fresh = sgSet(sgLevel(stored), kind == 2);
    change->Rec()->SetField(service_field_, &fresh);
    // The number is a physical record number, not a position in the selection, so it must not be
    // converted.
    all->SetNotConvertEdit(1);
    all->EditSimDomain(change.get(), number);
    Touch();
  }
  return true;
}

int32_t tCode::AddDomain() {
  const uint8_t ch_sel = ChSel();
  SetChSel(0);
  // Puts the flag back on every way out, exceptions included.
  struct Restore {
    tCode* t;
    uint8_t v;
    ~Restore() { t->SetChSel(v); }
  } restore{this, ch_sel};
  const Code code = BufferCode();
  // The root is the owner of every other record: its flag is known before it is written,
  // since the engine takes one change of a record per transaction.
  bool owner = false;
  if (Level(code) == 0) {
    core::Owned<tCode> all(NewAllRecords());
    owner = all->tItemNum() > 0;
  }
  const uint8_t service = sgSet(Level(code), owner);
  own_rec_->SetField(service_field_, &service);
  CodeTransaction transaction(this, kTransTimeOut);
  const int32_t number = TTabSelect1::AddDomain();
  try {
    // The record is already written, so its parent certainly has a child and kind 2 needs no
    // count. If the parent is missing this raises, and leaving the function rolls the new record
    // back.
    FreshCSB(code.data(), true, 2);
  } catch (const core::Exception&) {
    RaiseLogged(core::Format("Поле \"%s\" имеет неверное значение %s, отсутствует вышестоящий узел кодификатора.",
                             CodeName().c_str(), CodeText(code).c_str()));
  }
  transaction.Commit();
  if (ch_sel) Touch();
  return number;
}

void tCode::EditDomain(int32_t position) {
  const uint8_t convert_off = not_convert_edit_;
  int32_t number = position;
  // A position in the selection is turned into a physical number once; the flag set below stops
  // later calls from converting it again.
  if (!convert_off) {
    tGotoNum(position);
    number = ConvPosToFiz();
  }
  not_convert_edit_ = 1;
  struct Restore {
    tCode* t;
    uint8_t v;
    ~Restore() { t->SetNotConvertEdit(v); }
  } restore{this, convert_off};
  if (number > 0) {
    core::Owned<tCode> all(NewAllRecords());
    all->phItemGet(static_cast<uint32_t>(number));
    // An unchanged code is written here; a move writes the record with its subtree.
    if (all->BufferCode() == BufferCode()) {
      // Names the base class so that the write does not come back into this method.
      TZnTable::EditDomain(number);
      return;
    }
  }
  if (number <= 0 || !MoveTree(this, number))
    RaiseLogged(core::Format("Ошибка редактировани записи с номером %d таблицы %s", position,
                             DataFName().c_str()));
  if (ChSel()) Touch();
}

void tCode::DoAbsDeleteRec(int32_t number) {
  const std::string refused = "Невозможно удалить запись(и) в таблице " + DataFName() + ".";
  if (number <= 0) RaiseLogged(refused);
  core::Owned<tCode> all(NewAllRecords());
  all->phItemGet(static_cast<uint32_t>(number));
  uint8_t service = 0;
  all->OwnPIRec()->GetField(service_field_, &service);
  // Deleting a node with children would leave them without a parent, so only leaves may go.
  if (sgIsOwner(service)) RaiseLogged(refused);
  // Taken before the deletion, because the parent is found through this code afterwards.
  const Code code = all->BufferCode();
  try {
    CodeTransaction transaction(this, kTransTimeOut);
    tTabSelect::DoAbsDeleteRec(number);
    // Counted after the deletion: with 1.1 still there, node 1 gives two rows and stays an owner;
    // once its last child is gone it gives one and becomes a leaf.
    FreshCSB(code.data(), true, 0);
    transaction.Commit();
  } catch (core::Exception& e) {
    e.SetMessage(refused + " " + e.Message());
    throw;
  }
  if (ChSel()) Touch();
}

// --- Moving -------------------------------------------------------------------------------------

namespace {

// One record to rewrite: its number, its code now and the code and service byte it gets.
struct Rewrite {
  uint32_t number;
  Code from, to;
  uint8_t service;
  std::vector<uint8_t> data = {};  // the whole record to write, when not the stored one
};

// The rows of a table's current selection: record number, code and service byte.
std::vector<Rewrite> Rows(tCode* t) {
  std::vector<Rewrite> rows;
  for (int32_t p = 1; p <= t->tItemNum(); ++p) {
    // Loads the row into the record buffer, while tGotoNum below moves the position that
    // ConvPosToFiz turns into a record number. The table's buffer and position are changed by the
    // walk.
    t->ItemGet(p);
    t->tGotoNum(p);
    Rewrite r{static_cast<uint32_t>(t->ConvPosToFiz()), t->BufferCode(), {}, 0};
    t->OwnPIRec()->GetField(t->ServiceNumber(), &r.service);
    rows.push_back(std::move(r));
  }
  return rows;
}

bool Below(const Code& code, const Code& root) {
  // True for the node itself too, and for any code when root is level 0: 1.2 and 1.2.3 are below
  // 1.2, but 1.3 is not.
  const int k = Level(root);
  return Level(code) >= k && std::equal(root.begin(), root.begin() + k, code.begin());
}

// Writes the records one at a time so that no two ever share a code: room is made from the
// highest code down, then the moved records follow.
void WriteRows(tCode* t, std::vector<Rewrite>& shifted, std::vector<Rewrite>& moved) {
  // With 1.3 and 1.4 both moving up, 1.4 must become 1.5 first, or 1.3 would take a code still in
  // use.
  std::sort(shifted.begin(), shifted.end(), [](const Rewrite& a, const Rewrite& b) { return a.from > b.from; });
  std::sort(moved.begin(), moved.end(), [](const Rewrite& a, const Rewrite& b) { return a.from < b.from; });
  t->KeyRecovery();
  t->SetNotConvertEdit(1);
  for (auto* list : {&shifted, &moved})
    for (const Rewrite& r : *list) {
      // Reading the stored record first keeps its other fields; a supplied record replaces them
      // with the caller's values.
      if (r.data.empty())
        t->phItemGet(r.number);
      else
        t->OwnPIRec()->SetToData(r.data.data());
      t->OwnPIRec()->SetField(t->CodeNumber(), r.to.data());
      t->OwnPIRec()->SetField(t->ServiceNumber(), &r.service);
      // Done last, once the new code and service byte are in the record.
      if (IsRCVSupport(t->OwnPIRec())) SetRCV(t->OwnPIRec());
      // tCode's own EditDomain would see a changed code and start another move.
      t->TZnTable::EditDomain(static_cast<int32_t>(r.number));
    }
}

}  // namespace

bool MoveTree(tCode* codifier, int32_t number) {
  const uint16_t length = codifier->CodeLength();
  // The new code comes from the caller's buffer and the old one from the stored record, so the
  // caller must not reread the record before this call.
  const Code fresh = codifier->BufferCode();
  core::Owned<tCode> all(codifier->NewAllRecords());
  all->phItemGet(static_cast<uint32_t>(number));
  const Code old = all->BufferCode();
  if (fresh == old) return true;
  const int new_level = Level(fresh), old_level = Level(old);
  // A subtree cannot go below itself.
  if (new_level == 0 || old_level == 0 || Below(fresh, old)) return false;
  const Code parent = Owner(fresh);
  // At level 1 the parent is the root, which need not exist as a record.
  if (new_level > 1 && all->GetFromKey(codifier->CodeNumber(), parent.data()) <= 0)
    RaiseLogged(core::Format("Поддерево не может быть перенесено , т.к. отсутствует запись с кодом %s.",
                             CodeText(parent).c_str()));
  // Depth of the subtree below the old node.
  all->KeyRecovery();
  // The deepest node of a subtree has no children, so leaves are enough. Their service byte is the
  // level itself, which makes the largest key value the depth.
  all->Subordinate(1, kSubNonOwners, old.data());
  int deepest = old_level;
  if (all->tItemNum() > 0) deepest = sgLevel(all->MaxKeyValue(codifier->ServiceNumber()).at(0));
  const int depth = deepest - old_level;
  if (depth < 0 || depth > length - 1) return false;
  // With codes of length 4, a subtree of depth 2 fits at level 2 but not at level 3, as 3 + 2 is
  // 5.
  if (new_level + depth > length)
    RaiseLogged("Поддерево не может быть перенесено ввиду его большой глубины.");

  all->KeyRecovery();
  all->Subordinate(1, kSubWithSelf, old.data());
  std::vector<Rewrite> moved = Rows(all.get());

  // Room at the new place: the siblings from the new code on move up by one until a gap.
  const size_t at = static_cast<size_t>(new_level - 1);
  const int b = fresh[at];
  core::Owned<tCode> siblings(codifier->NewAllRecords());
  siblings->Subordinate(1, kSubNextLevel, parent.data());
  // Narrows the direct children of the new parent to those from the new code upwards; the search
  // for a gap needs them sorted.
  siblings->KeyRange(1, 2, Code(length, 255).data(), fresh.data(), codifier->CodeName());
  siblings->SetSortFieldByNum(codifier->CodeNumber(), false);
  siblings->Sort();
  std::vector<Rewrite> row_list = Rows(siblings.get());
  int free = -1;
  // In an unbroken run sibling i has number b + i, so the first larger one shows a gap: for b = 3
  // and siblings 3, 4, 6, the third exceeds 5 and free is 5. The old node counts as a gap too,
  // since it leaves its place.
  for (size_t i = 0; i < row_list.size() && free < 0; ++i)
    if (row_list[i].from[at] > b + static_cast<int>(i) || row_list[i].from == old) free = b + static_cast<int>(i);
  if (free < 0) {
    const int last = row_list.empty() ? b - 1 : row_list.back().from[at];
    // Without a gap the run grows by one at its end, so the last number must leave room for that:
    // up to 254 at level 1, 255 deeper.
    if (last >= (new_level == 1 ? 254 : 255))
      RaiseLogged("Поддерево не может быть перенесено ввиду заполненности уровня кодификатора, на который производится перенос.");
    free = row_list.empty() ? b : last + 1;
  }
  std::vector<Rewrite> shifted;
  if (free > b) {
    Code upper = parent;
    // The block to shift ends with the whole subtree of number free - 1: for b = 3 and free = 5 it
    // covers 3, 4 and everything below them.
    upper[at] = static_cast<uint8_t>(free - 1);
    std::fill(upper.begin() + static_cast<long>(at) + 1, upper.end(), 255);
    core::Owned<tCode> room(codifier->NewAllRecords());
    room->KeyRange(1, 2, upper.data(), fresh.data(), codifier->CodeName());
    for (Rewrite& r : Rows(room.get()))
      if (!Below(r.from, old)) shifted.push_back(std::move(r));
  }
  // The old parent follows when it made room.
  Code old_parent = Owner(old);
  auto shift = [&](Code code) {
    // Shifted numbers are at most free - 1, hence at most 254, so the byte cannot wrap to 0.
    code[at] = static_cast<uint8_t>(code[at] + 1);
    return code;
  };
  for (Rewrite& r : shifted) {
    if (r.from == old_parent) old_parent = shift(old_parent);
    r.to = shift(r.from);
  }
  for (Rewrite& r : moved) {
    r.to = fresh;
    std::copy(r.from.begin() + old_level, r.from.begin() + std::min<int>(length, old_level + length - new_level),
              r.to.begin() + new_level);
    // Children move along with their node, so the owner part stays and just the level is worked
    // out again.
    r.service = sgSet(Level(r.to), sgIsOwner(r.service));
    // The node itself is written with the caller's record: the engine takes one change of a
    // record per transaction.
    if (r.number == static_cast<uint32_t>(number)) {
      codifier->OwnPIRec()->SetField(codifier->ServiceNumber(), &r.service);
      r.data.resize(codifier->OwnPIRec()->RecordLen());
      codifier->OwnPIRec()->GetData(r.data.data());
    }
  }
  // An old parent that made room gets its owner flag with its new code.
  bool parent_fresh = false;
  for (Rewrite& r : shifted)
    if (r.to == old_parent) {
      core::Owned<tCode> left(codifier->NewAllRecords());
      GetHeirs(left.get(), codifier->CodeNumber(), 1, r.from.data(), false);
      const bool owner = left->tItemNum() > static_cast<int32_t>(moved.size());
      r.service = sgSet(Level(r.to), owner);
      parent_fresh = true;
    }

  try {
    // Opened on the table that WriteRows writes through. It goes out of scope before the handler
    // below runs, so a failure has been rolled back when false is returned.
    CodeTransaction transaction(all.get(), kMoveTimeOut);
    WriteRows(all.get(), shifted, moved);
    if (!parent_fresh) codifier->FreshCSB(old_parent.data(), false, 0);
    // The moved node is in place, so its new parent is an owner without counting.
    codifier->FreshCSB(fresh.data(), true, 2);
    transaction.Commit();
  } catch (const core::Exception&) {
    return false;
  }
  return true;
}

// --- Renumbering --------------------------------------------------------------------------------

void DefragCodes(tASubd* database, std::string_view table_name) {
  if (database == nullptr) core::Raise(EDBException(1, table_name));
  core::Owned<tTable> opened(database->GetSubTable(table_name));
  auto* t = dynamic_cast<tCode*>(opened.get());
  if (t == nullptr)
    RaiseLogged(core::Format("Дефрагментация невозможна ввиду того, что таблица \"%s\" не является кодификатором.",
                             FoldName(table_name).c_str()));
  if (t->OwnPIRec()->FieldSpecific(t->CodeNumber()) & kFieldMain)
    RaiseLogged("Дефрагментация невозможна ввиду того, что поле кода является главным ключом.");
  const uint16_t length = t->CodeLength();
  // The walk below needs parents before their children and siblings in rising order.
  t->SetSortFieldByNum(t->CodeNumber(), false);
  t->Sort();
  // Started before the rows are read, so reading and renumbering belong to the same transaction.
  CodeTransaction transaction(t, kMoveTimeOut);

  // The new codes: a running code counts each level up as the walk meets new nodes. The
  // pairs stay in this program's memory, so two stations renumbering never share them.
  std::vector<Rewrite> renumbered, none;
  Code running(length, 0);
  for (Rewrite& r : Rows(t)) {
    const int k = Level(r.from);
    if (k == 0) continue;
    // Starting at the node's own level keeps the new numbers of its parents. Codes 2, 2.3 and 5
    // become 1, 1.1 and 2: at 5 the first level counts up to 2 and the 1 left at the second level
    // is reset to 0.
    for (size_t i = static_cast<size_t>(k - 1); i < length; ++i) {
      if (running[i] < r.from[i])
        running[i] = static_cast<uint8_t>(running[i] + 1);
      else if (running[i] > r.from[i])
        running[i] = 0;
    }
    Code fresh(running.begin(), running.begin() + k);
    fresh.resize(length, 0);
    if (fresh == r.from) continue;
    r.to = std::move(fresh);
    // The service byte goes along as read, since renumbering changes neither the level nor the
    // children of a node.
    renumbered.push_back(std::move(r));
  }
  // Each new code is below its old one and above every earlier new one: written in code
  // order, no two records ever share a code.
  if (!renumbered.empty()) WriteRows(t, none, renumbered);
  transaction.Commit();
}

// --- Handler ------------------------------------------------------------------------------------

TAZnTable* tCodeHandler::NewSelectionTable(tIARecord* record) {
  // Checked before the table is created, so an unsuitable record raises with nothing to dispose
  // of.
  CheckCodifierRecord(record);
  return new tCode(record, GetHandle());
}

namespace {
HandlerFactory g_previous = nullptr;
}  // namespace

tAHandler* GetCodeHandler(TSubSchema& table) {
  if (IsCodeSub(table)) return new tCodeHandler(&table);
  // Tables that are not codifiers go to the factory installed earlier, or to the default handler
  // if there was none.
  return g_previous != nullptr ? g_previous(table) : GetMyHandler(table);
}

void InitCodifier() {
  core::RegisterTypes({tCode::StaticClass()});
  const HandlerFactory old = SetHandlerFactory(GetCodeHandler);
  // On a second call the installed factory is already this one; saving it as the previous would
  // make GetCodeHandler call itself without end.
  if (old != GetCodeHandler) g_previous = old;
}

}  // namespace dblayer
