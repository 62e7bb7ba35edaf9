// Database routines of report programs: databases and tables as references of the machine's
// handle table, fields read and written through the program's variables (never past the
// variable), selections, sorts, set operations, memory records, transactions and aggregates.
// Each routine takes its arguments off the stack and calls one operation of the database
// layer; the layer's exceptions become error 27 in the machine.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/case_tables.h"
#include "core/files.h"
#include "dblayer/dblayer.h"
#include "engine/engine.h"
#include "forms/routine_args.h"
#include "requests/requests.h"

namespace forms {

namespace {

using M = TProcLang;
using namespace args;

// Error numbers the routines below hand to SetError; most carry an empty text, so the number alone
// tells the cause.
constexpr uint16_t kTableError = 7;
constexpr uint16_t kTypesDiffer = 8;
constexpr uint16_t kNoField = 9;
constexpr uint16_t kBadRequest = 12;
constexpr uint16_t kDatabaseError = 13;
// Type tags pushed as a byte on top of an argument. In a field reference 10 means that a name
// follows and another tag that a 16-bit number does; the routines with a variable argument list
// check the tag of each argument they take.
constexpr uint8_t kTagString = 10;
constexpr uint8_t kTagBoolean = 11;
constexpr uint8_t kTagLong = 5;
constexpr uint8_t kTagTable = 17;

// Texts that go with error 7: a wrong table parameter, a wrong table or record parameter, a wrong
// database parameter, and a table that could not be opened.
constexpr const char* kBadTable = "Неверный параметр (таблица)";
constexpr const char* kBadOwner = "Неверный параметр (таблица, инт. запись)";
constexpr const char* kBadDatabase = "Неверный параметр (БД)";
constexpr const char* kNotOpened = "Не смогли открыть таблицу";

// Capability bits of a table.
constexpr uint16_t kCanKeySelect = 0x80;
constexpr uint16_t kCanSort = 0x100;
constexpr uint16_t kCanKeyList = 0x200;
constexpr uint16_t kCanListSelect = 0x400;

// Declared ahead because ProcDomainsToRec uses it before its definition among the record routines.
dblayer::tRecord& PopRecord(M& m);

// Only tables are kept under the table type (AddTable): the type says the class, so the loops
// of programs pay no cast.
dblayer::tTable* TableOf(M& m, uint32_t id) {
  // The static cast holds only because Find is asked for vtTable; an object filed under kObjectRef
  // must not be looked up this way. The result is null when no such table is found, and the
  // callers decide what that means.
  return static_cast<dblayer::tTable*>(m.Objects().Find(id, vtTable));
}

// Takes a table reference off the stack; an unknown one ends in error 7. Here and throughout, the
// code counts on SetError not returning: the dereference that follows has no other guard.
dblayer::tTable& PopTable(M& m) {
  auto* t = TableOf(m, PopRef(m));
  if (t == nullptr) m.SetError(kTableError, kBadTable);
  return *t;
}

// Narrows the table to one that supports selections. It fails with the same error as an unknown
// reference, so a program cannot tell the two cases apart.
dblayer::TTabSelect1& PopSelect(M& m) {
  auto* t = dynamic_cast<dblayer::TTabSelect1*>(&PopTable(m));
  if (t == nullptr) m.SetError(kTableError, kBadTable);
  return *t;
}

// Refuses a request the table's flag word does not allow. With flags 0x180 a key selection (0x80)
// and a sort (0x100) pass, while a key list (0x200) ends in error 12.
void Need(M& m, dblayer::tTable& t, uint16_t capability) {
  if ((t.TableFlag() & capability) == 0) m.SetError(kBadRequest, "");
}

// The reference of the table's database when the program holds it.
uint32_t DatabaseIdOf(M& m, dblayer::tTable* table) {
  // Compares object addresses among the program's references. Gives 0 both for a table without a
  // database and for a database the program holds no reference to; AddTable then files the table
  // without a parent.
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  if (db == nullptr) return 0;
  return m.Objects().FindIf(kObjectRef, [db](core::TObject* o) { return o == db; });
}

// A table hangs on its database: the database stays until its last table goes.
uint32_t AddTable(M& m, dblayer::tTable* table) {
  // A null table becomes reference 0 with no error, so routines that copy a table can pass the
  // result of CopyTable straight in and hand 0 to the program.
  if (table == nullptr) return 0;
  const uint32_t id = m.Objects().Add(table, vtTable, true, DatabaseIdOf(m, table));
  // Without a reference nothing owns the table, so it is disposed of here, before SetError leaves
  // the routine.
  if (id == 0) {
    core::DisposeObject(table);
    m.SetError(peBadParameters, kBadParameter);
  }
  return id;
}

// A zero-terminated copy of a short string, for the layer.
std::vector<uint8_t> Asciz(std::string_view s, size_t size) {
  // The buffer is at least `size` bytes and always has room for the terminator: "abc" with size 2
  // gives 4 bytes, with size 10 it gives 10, the rest zeros. The layer can thus read a full field
  // length from it.
  std::vector<uint8_t> b(std::max(size, s.size() + 1), 0);
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// The value of a variable as the layer takes it: strings as zero-terminated copies.
std::vector<uint8_t> VarValue(M& m, const tVarRef& v) {
  // Copies the value out of the program's data, so the result does not depend on the variable
  // afterwards. A short string loses its length byte and becomes a zero-terminated text in 256
  // bytes; other types are copied byte for byte at their own size.
  const uint8_t* p = m.DataAt(v.offset, ValueSize(v.type));
  if (v.type == vtString) return Asciz(ShortOf(p), 256);
  return std::vector<uint8_t>(p, p + ValueSize(v.type));
}

// A field of a table or record named by the program.
struct tFieldRef {
  // `record` is set in every reference that the two Pop functions return; `table` stays null when
  // the owner is a bare record. Field numbers start at 1.
  dblayer::tIARecord* record = nullptr;
  dblayer::tTable* table = nullptr;
  int field = 0;
};

// owner, kind, then name + 10 or number + other tag; the variable reference was popped before.
tFieldRef PopFieldRef(M& m) {
  // The pops mirror the pushes: tag, name or number, kind, owner. FuncFieldFromName pushes this
  // same layout by hand, so a change of the order here must be made there too.
  const uint8_t tag = m.PopByte();
  std::string name;
  int number = 0;
  if (tag == kTagString) {
    name = m.PopString();
  } else {
    number = m.PopWord();
  }
  const uint8_t kind = m.PopByte();
  const uint32_t owner = PopRef(m);
  tFieldRef f;
  // Kind 17 says that the owner is a table, whose current record is then used; any other kind
  // takes the owner as a record itself. A table without a record fails like a bad owner.
  if (kind == kTagTable) {
    f.table = TableOf(m, owner);
    f.record = f.table != nullptr ? f.table->Rec() : nullptr;
  } else {
    f.record = ObjectAs<dblayer::tIARecord>(m, owner);
  }
  if (f.record == nullptr) m.SetError(kTableError, kBadOwner);
  if (tag != kTagString) {
    // A name such as "ORDERS^NAME" addresses a field of a joined table: the part before the caret,
    // cut to 8 characters, is set as the lookup table and "NAME" is looked up in it. The lookup
    // table is set through a static call, so it has to come right before GetFieldFN. For a bare
    // record the caret is just part of the name.
    f.field = number;
  } else if (const size_t hat = name.find('^'); hat != std::string::npos && f.table != nullptr) {
    auto* select = dynamic_cast<dblayer::TTabSelect1*>(f.table);
    if (select == nullptr) m.SetError(kNoField, "");
    dblayer::TTabSelect1::SetLookupTable(name.substr(0, std::min<size_t>(hat, 8)));
    f.field = select->GetFieldFN(name.substr(hat + 1));
  } else {
    f.field = f.record->FieldFromName(name);
  }
  // One range check serves both forms: a number given by the program and a lookup by name, where a
  // result below 1 counts as not found. The callers rely on it and use the field number without
  // testing it again.
  if (f.field < 1 || f.field > f.record->FieldNum()) m.SetError(kNoField, "");
  return f;
}

// Whether a variable of `type` may hold the field.
bool Fits(uint8_t ft, uint32_t len, unsigned type) {
  // Binary fields fit no variable, and a memo fits only vtPChar, which holds a reference to the
  // text and not the text. Otherwise only sizes are compared: a 4-byte variable accepts a 2-byte
  // field and refuses an 8-byte one. This is what keeps the later copies inside the variable.
  if (ft == dblayer::ftBinary || ValueSize(type) == 0) return false;
  if (ft == dblayer::ftMemo) return type == vtPChar;
  return ValueSize(type) >= len;
}
// Drops the high bit of the type byte, as every comparison with the ft constants in these routines
// does.
bool Fits(dblayer::tIARecord& r, int field, unsigned type) {
  return Fits(r.FieldType(field) & 0x7F, r.FieldLen(field), type);
}

// One byte more than the field, all zeros at first, so that a text filling the whole field still
// ends in a zero.
std::vector<uint8_t> FieldBytes(dblayer::tIARecord& r, int field) {
  std::vector<uint8_t> b(r.FieldLen(field) + 1, 0);
  r.GetField(field, b.data());
  return b;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// 56
void ProcGetField(M& m) {
  // The variable was pushed last, so it comes off before the field reference; PopFieldRef expects
  // to find its tag on top.
  const tVarRef v = PopVarRef(m);
  const tFieldRef f = PopFieldRef(m);
  // The field number is checked already: the unchecked reads.
  const uint8_t ft = f.record->IntFieldType(f.field) & 0x7F;
  const uint32_t len = f.record->IntFieldLen(f.field);
  // Must stay ahead of the read and of the copies below, which take `len` bytes without looking at
  // the size of the variable again.
  if (!Fits(ft, len, v.type)) m.SetError(kTypesDiffer, "");
  // Most fields are short: read on the stack, not the heap, record after record.
  uint8_t small[64];
  std::vector<uint8_t> large;
  uint8_t* b = small;
  // The 64-byte buffer serves fields of up to 63 bytes, since one byte is kept for the closing
  // zero; a field of 64 bytes goes to the heap. Only the part in use is cleared.
  if (len + 1 <= sizeof small) {
    std::memset(small, 0, len + 1);
  } else {
    large.assign(len + 1, 0);
    b = large.data();
  }
  f.record->IntGetField(f.field, b);
  uint8_t* var = m.DataAt(v.offset, ValueSize(v.type));
  if (ft == dblayer::ftMemo) {
    std::string text = TrimRight(std::string(reinterpret_cast<const char*>(b)));
    const uint32_t old = core::GetU32(var);
    // A variable that already refers to a text keeps its reference and only the text changes. A
    // loop reading a memo from thousands of records therefore uses one entry of the handle table,
    // not one per record.
    if (auto* held = ObjectAs<tHeldText>(m, old)) {
      held->text = std::move(text);
      return;
    }
    const uint32_t id = m.Objects().Add(new tHeldText(std::move(text)), vtPChar, true);
    if (id == 0) m.SetError(peBadParameters, kBadParameter);
    core::PutU32(var, id);
  } else if (ft == dblayer::ftAsciz || ft == dblayer::ftCode) {
    if (v.type != vtString) m.SetError(kTypesDiffer, "");
    // A code field is copied at its full length, zeros included, while a zero-terminated field
    // stops at its first zero. Both are capped at 255, the most the length byte of a short string
    // can hold.
    const size_t n = ft == dblayer::ftCode ? std::min<size_t>(len, 255)
                                           : std::min<size_t>(strnlen(reinterpret_cast<const char*>(b), len), 255);
    var[0] = static_cast<uint8_t>(n);
    std::memcpy(var + 1, b, n);
  } else {
    std::memcpy(var, b, len);
  }
}

// 57
void ProcSetField(M& m) {
  // The reverse of ProcGetField, with the same arguments and the same Fits test. Here the test
  // guards the reading side: where the variable's raw bytes are used, at least `len` of them
  // belong to it.
  const tVarRef v = PopVarRef(m);
  const tFieldRef f = PopFieldRef(m);
  if (!Fits(*f.record, f.field, v.type)) m.SetError(kTypesDiffer, "");
  const uint8_t ft = f.record->FieldType(f.field) & 0x7F;
  const uint32_t len = f.record->FieldLen(f.field);
  const uint8_t* var = m.DataAt(v.offset, ValueSize(v.type));
  if (ft == dblayer::ftMemo || ft == dblayer::ftAsciz) {
    std::string text;
    if (ft == dblayer::ftMemo) {
      // The variable of a memo holds a reference, so the text is fetched through it.
      PointerText(m, core::GetU32(var), text);
    } else {
      text = v.type == vtString ? ShortOf(var) : std::string(reinterpret_cast<const char*>(var), len);
    }
    // Leaves room for the terminator: with a field length of 10, a text of 10 or more characters
    // is cut to 9. A length of 0 skips the cut, as `len - 1` would wrap around.
    if (len > 0 && text.size() >= len) text.resize(len - 1);
    const std::vector<uint8_t> b = Asciz(text, len);
    f.record->SetField(f.field, b.data());
  } else if (ft == dblayer::ftCode && v.type == vtString) {
    // A code field needs no terminator: a text as long as the field fills it, a shorter one is
    // padded with zeros and a longer one is cut.
    std::vector<uint8_t> b(len, 0);
    std::memcpy(b.data(), var + 1, std::min<size_t>(len, var[0]));
    f.record->SetField(f.field, b.data());
  } else {
    f.record->SetField(f.field, var);
  }
}

// 58
void ProcFieldToStr(M& m) {
  // Works for any field type the layer can turn into text, as no Fits test is made; only the
  // variable must be a string. The width of 255 matches the capacity of a short string.
  const tVarRef v = PopVarRef(m);
  const tFieldRef f = PopFieldRef(m);
  if (v.type != vtString) m.SetError(kTypesDiffer, "");
  PutShort(m.DataAt(v.offset, 256), TrimRight(f.record->FieldToStr(f.field, 255)));
}

// 55
void FuncFieldFromName(M& m) {
  // Pushes the arguments back in the layout PopFieldRef reads and lets it do the search, so names
  // with a caret work here as well. An unknown name ends in error 9 and is not reported as number
  // 0.
  const std::string name = m.PopString();
  const uint8_t kind = m.PopByte();
  const uint32_t owner = PopRef(m);
  // The common reference form, without a variable.
  m.PushLong(static_cast<int32_t>(owner));
  m.PushByte(kind);
  m.PushString(name);
  m.PushByte(kTagString);
  m.PushWord(static_cast<uint16_t>(PopFieldRef(m).field));
}

// 50, 51
std::string Folded(std::string_view path) {
  // Brings paths to one form for comparison: upper case, forward slashes, no slash at the end.
  // "c:\data\" becomes "C:/DATA", while a lone "/" stays as it is.
  std::string s = core::UpperCase(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The database of the description file when the program runs inside an application that has it
// open already: its tables are open there, and a second opening would be refused.
dblayer::tASubd* AlreadyOpen(std::string_view file) {
  // For "data\base.ext" the folder is "DATA" and the name "BASE". The extension is searched for
  // only after the last slash, so a dot in a folder name does no harm. Both parts must agree: a
  // database of the same name in another folder does not count as open.
  const std::string f = Folded(file);
  const size_t slash = f.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : f.substr(0, slash);
  std::string base = slash == std::string::npos ? f : f.substr(slash + 1);
  if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  dblayer::tASubd* db = dblayer::DBMaster()->GetSubdFromName(base);
  if (db == nullptr || Folded(db->Schema()->GetDataBasePath()) != folder) return nullptr;
  return db;
}

void ProcdbOpen(M& m) {
  const std::string name = m.PopString();
  if (dblayer::tASubd* open = AlreadyOpen(name)) {
    // Filed as not owned: the database belongs to the application, unlike the one opened further
    // down, which is filed as owned by the program's reference.
    const uint32_t id = m.Objects().Add(open, kObjectRef, false);
    if (id == 0) m.SetError(kDatabaseError, "");
    PushRef(m, id);
    return;
  }
  dblayer::TSubd* db = nullptr;
  try {
    // A thrown exception and a null result are brought together, so the program gets error 13 for
    // either.
    db = dblayer::DataBaseOpen(name, false);
  } catch (const std::exception&) {
    db = nullptr;
  }
  if (db == nullptr) m.SetError(kDatabaseError, "");
  const uint32_t id = m.Objects().Add(db, kObjectRef, true);
  if (id == 0) {
    // The database just opened has no owner yet when the handle table refuses it, so it is
    // released here.
    core::DisposeObject(db);
    m.SetError(kDatabaseError, "");
  }
  PushRef(m, id);
}

// Frees the program's tables of the database first: none may outlive it.
void CloseDatabase(M& m, uint32_t id) {
  // A reference that is 0 or not a database is ignored, which makes closing a second time
  // harmless.
  auto* db = ObjectAs<dblayer::tASubd>(m, id);
  if (db == nullptr) return;
  for (;;) {
    // The search starts afresh after each Destroy, as the handle table has changed by then; it
    // ends when no table of this database is left. The database pointer must stay valid all
    // through the loop, so its own reference goes last.
    const uint32_t table = m.Objects().FindIf(vtTable, [db](core::TObject* o) {
      return dblayer::GetOwnDataBase(o) == db;
    });
    if (table == 0) break;
    m.Objects().Destroy(table);
  }
  m.Objects().Destroy(id);
}

void ProcdbClose(M& m) {
  const tVarRef v = PopVarRef(m);
  uint8_t* var = m.DataAt(v.offset, 4);
  const uint32_t id = core::GetU32(var);
  // Clears the program's variable before anything is freed, so that it never refers to a closed
  // database; a repeated close then reads 0.
  core::PutU32(var, 0);
  CloseDatabase(m, id);
}

// 53
void FuncGetTable(M& m) {
  // A null from the layer is caught here with its own text, since AddTable would quietly turn it
  // into reference 0.
  const std::string name = m.PopString();
  auto* db = ObjectAs<dblayer::tASubd>(m, PopRef(m));
  if (db == nullptr) m.SetError(kTableError, kBadDatabase);
  dblayer::tTable* t = db->GetSubNotVirtTable(name);
  if (t == nullptr) m.SetError(kTableError, kNotOpened);
  PushRef(m, AddTable(m, t));
}

// 54
void FuncDoubleTable(M& m) { PushRef(m, AddTable(m, PopSelect(m).CopyTable())); }

// 59, 60, 61, 116, 117
void ProcItemGet(M& m) {
  // The position is on top of the stack and the table beneath it, so it has to be popped in a
  // statement of its own first.
  const int32_t pos = m.PopLong();
  PopTable(m).ItemGet(pos);
}
void FuncItemNum(M& m) { m.PushLong(PopTable(m).tItemNum()); }
void FuncTableGetPos(M& m) { m.PushLong(PopTable(m).tGetPos()); }
void ProcGoToNum(M& m) {
  const int32_t pos = m.PopLong();
  PopTable(m).tGotoNum(pos);
}
void ProcItemScan(M& m) { PopTable(m).ItemScan(); }

// 69, 74: the key argument; kinds 248 to 254 select by a condition on the field.
struct tKeyArg {
  // `table` is borrowed from the handle table; `name` and `value` are copies and stay good after
  // the stack has moved on.
  dblayer::TTabSelect1* table;
  uint8_t key;
  uint8_t kind;
  std::string name;
  std::vector<uint8_t> value;
};

// Pops the variable, name, kind, key and table, the reverse of the order in which they were
// pushed. The capability test comes last because the table is the deepest argument.
tKeyArg PopKeyArg(M& m) {
  const tVarRef v = PopVarRef(m);
  tKeyArg a;
  a.value = VarValue(m, v);
  a.name = m.PopString();
  a.kind = m.PopByte();
  a.key = m.PopByte();
  a.table = &PopSelect(m);
  Need(m, *a.table, kCanKeySelect);
  return a;
}

// `t` may be a.table or a fresh copy of it, which is how one function serves routines 69 and 74.
// Kinds below 248 go to the table's own key selection and always answer true, whether or not a
// record matched.
bool KeySelect(M& m, const tKeyArg& a, dblayer::TTabSelect1& t) {
  if (a.kind < 248) {
    t.KeySelect(a.key, a.kind, a.value.data(), a.name);
    return true;
  }
  static constexpr int kOps[] = {15, 17, 19, 0, 16, 18, 20};
  const int op = kOps[a.kind - 248];
  auto* z = dynamic_cast<dblayer::TAZnTable*>(&t);
  if (z == nullptr) m.SetError(kBadRequest, "");
  // The relation is built from the table as it stands, before KeyRecovery, so the condition
  // applies within the current selection.
  core::Owned<dblayer::tSAB> rel(dblayer::DBTableToRel(z));
  const int field = t.Rec()->FieldFromName(a.name);
  if (rel == nullptr || field < 1) m.SetError(kNoField, "");
  dblayer::tSAB* found = dblayer::Select(rel.get(), a.key, op, field, a.value.data(), nullptr);
  // Leaves before KeyRecovery, so when Select gives no result the table keeps the selection it
  // had.
  if (found == nullptr) return false;
  z->KeyRecovery();
  dblayer::FilterTable(found, z);
  // Select may hand back the relation it was given. `rel` already owns that one, and disposing of
  // it here would free it twice.
  if (found != rel.get()) core::DisposeObject(found);
  return true;
}

void FuncKeySelect(M& m) {
  const tKeyArg a = PopKeyArg(m);
  PushBool(m, KeySelect(m, a, *a.table));
}

void FuncNewKeySelect(M& m) {
  const tKeyArg a = PopKeyArg(m);
  dblayer::tTable* copy = a.table->CopyTable();
  // The copy is filed before the selection runs, so that an error in KeySelect leaves it owned by
  // the handle table. A failed copy gives reference 0 and the selection is skipped.
  const uint32_t id = AddTable(m, copy);
  if (auto* s = dynamic_cast<dblayer::TTabSelect1*>(copy)) KeySelect(m, a, *s);
  PushRef(m, id);
}

// 70
void FuncKeyRange(M& m) {
  // The second bound lies on top of the usual key arguments and must be read before PopKeyArg.
  // KeyRange takes this second value first and the one from the key argument after it.
  const tVarRef upper = PopVarRef(m);
  std::vector<uint8_t> second = VarValue(m, upper);
  const tKeyArg a = PopKeyArg(m);
  a.table->KeyRange(a.key, a.kind, second.data(), a.value.data(), a.name);
  PushBool(m, true);
}


// 70 and 75 pop the same arguments.
struct tRangeArg {
  // `key.value` holds the bound pushed first and `second` the one pushed last.
  tKeyArg key;
  std::vector<uint8_t> second;
};
// `second` is read in its own statement because its variable is on top of the stack; PopKeyArg may
// run only after that.
tRangeArg PopRangeArg(M& m) {
  const tVarRef upper = PopVarRef(m);
  std::vector<uint8_t> second = VarValue(m, upper);
  return {PopKeyArg(m), std::move(second)};
}

void FuncNewKeyRange(M& m) {
  const tRangeArg a = PopRangeArg(m);
  // The original table keeps its selection; the range is applied to the copy alone, whose
  // reference is the result.
  dblayer::tTable* copy = a.key.table->CopyTable();
  const uint32_t id = AddTable(m, copy);
  if (auto* s = dynamic_cast<dblayer::TTabSelect1*>(copy))
    s->KeyRange(a.key.key, a.key.kind, a.second.data(), a.key.value.data(), a.key.name);
  PushRef(m, id);
}

// 65: the physical number of the record with the key value, read into the table's buffer;
// -1 when none.
void FuncGetFromKey(M& m) {
  const tVarRef v = PopVarRef(m);
  const tFieldRef f = PopFieldRef(m);
  // A field of a bare record passes PopFieldRef but has no table to search, so it is refused here.
  if (f.table == nullptr) m.SetError(kTableError, kBadTable);
  if (!Fits(*f.record, f.field, v.type)) m.SetError(kTypesDiffer, "");
  const std::vector<uint8_t> value = VarValue(m, v);
  const int32_t n = f.table->GetFromKey(f.field, value.data());
  // Any result of 0 or less becomes the single answer -1, so a program has one value to test for.
  m.PushLong(n > 0 ? n : -1);
}

// 66: field 1 of the list's record at the position.
void ProcListItemGet(M& m) {
  const tVarRef v = PopVarRef(m);
  const int32_t pos = m.PopLong();
  dblayer::tTable& t = PopTable(m);
  // Positions the table first: the record read below is the table's own buffer, which ItemGet
  // fills.
  t.ItemGet(pos);
  dblayer::tIARecord* r = t.Rec();
  if (r == nullptr || r->FieldNum() < 1) m.SetError(kNoField, "");
  if (!Fits(*r, 1, v.type)) m.SetError(kTypesDiffer, "");
  const uint32_t len = r->FieldLen(1);
  std::vector<uint8_t> b(len + 1, 0);
  r->GetField(1, b.data());
  uint8_t* var = m.DataAt(v.offset, ValueSize(v.type));
  const uint8_t ft = r->FieldType(1) & 0x7F;
  if (ft == dblayer::ftAsciz || ft == dblayer::ftCode) {
    if (v.type != vtString) m.SetError(kTypesDiffer, "");
    const size_t n = std::min<size_t>(len, 255);
    var[0] = static_cast<uint8_t>(n);
    std::memcpy(var + 1, b.data(), n);
  } else {
    std::memcpy(var, b.data(), len);
  }
}

// 67, 68, 73
void FuncGetKeyList(M& m) {
  // The list comes back as a table reference of its own; when the layer gives none, the program
  // receives 0.
  const std::string name = m.PopString();
  dblayer::TTabSelect1& t = PopSelect(m);
  Need(m, t, kCanKeyList);
  PushRef(m, AddTable(m, t.KeyList(name)));
}

// Both tables are borrowed from the handle table. `table` is the one selected from and `list` the
// one that supplies the keys.
struct tListArg {
  dblayer::TTabSelect1* table;
  uint8_t key;
  std::string name;
  dblayer::TAZnTable* list;
};
// The list is on top of the stack and the table to select from at the bottom. The result of the
// cast is tested only after the remaining arguments are off, then the 0x400 capability is checked.
tListArg PopListArg(M& m) {
  auto* list = dynamic_cast<dblayer::TAZnTable*>(&PopTable(m));
  const std::string name = m.PopString();
  const uint8_t key = m.PopByte();
  dblayer::TTabSelect1& t = PopSelect(m);
  if (list == nullptr) m.SetError(kBadRequest, "");
  Need(m, t, kCanListSelect);
  return {&t, key, name, list};
}

void FuncKeyFromList(M& m) {
  const tListArg a = PopListArg(m);
  a.table->KeyFromList(a.key, a.name, a.list);
  PushBool(m, true);
}

void FuncNewKeyFromList(M& m) {
  const tListArg a = PopListArg(m);
  // Same order as in the other routines that return a new table: copy, file the copy, then select
  // in it, so the copy has an owner while the layer works.
  dblayer::tTable* copy = a.table->CopyTable();
  const uint32_t id = AddTable(m, copy);
  if (auto* s = dynamic_cast<dblayer::TTabSelect1*>(copy)) s->KeyFromList(a.key, a.name, a.list);
  PushRef(m, id);
}

// 78: a table of the database joined to the table by an owner field and a link field; its
// fields are then named "table^field".
void FuncMerge(M& m) {
  // The names come off in reverse of their pushing. The layer wants the third before the second,
  // so the swapped order in the call is deliberate and must be kept when the arguments are
  // touched.
  const std::string third = m.PopString();
  const std::string second = m.PopString();
  const std::string first = m.PopString();
  dblayer::tTable& t = PopTable(m);
  dblayer::tAHandler* h = t.Handler();
  PushBool(m, h != nullptr && h->MergePrimitive(&t, first, third, second) != nullptr);
}

// 85: the table becomes the join of its rows with the other table's by the engine.
void FuncNewMerge(M& m) {
  const std::string third = m.PopString();
  const std::string second = m.PopString();
  const std::string first = m.PopString();
  dblayer::tTable& t = PopTable(m);
  // Asks for the engine's own handler class; with any other handler, or none, the answer is false
  // and not an error.
  auto* h = dynamic_cast<dblayer::TZnHandler*>(t.Handler());
  PushBool(m, h != nullptr && h->fnZnMergePrimitive(&t, first, third, second) != nullptr);
}

// Source table, link kind, link name, second name, target table.
struct tTransferArg {
  dblayer::TTabSelect1* source;
  uint8_t kind;
  std::string link, second;
  dblayer::TTabSelect1* target;

  // Takes the receiving table as a parameter, so routine 72 can apply the link to the target
  // itself and routine 77 to a copy of it.
  void Into(dblayer::TTabSelect1& table) const { table.TransferPrim(kind, link, source, second); }
};

// The target is on top and the source at the bottom; both must be tables that support selections.
tTransferArg PopTransferArg(M& m) {
  tTransferArg a;
  a.target = &PopSelect(m);
  a.second = m.PopString();
  a.link = m.PopString();
  a.kind = m.PopByte();
  a.source = &PopSelect(m);
  return a;
}

// 72: the target's selection becomes the records linked to the source's.
void FuncTransfer(M& m) {
  const tTransferArg a = PopTransferArg(m);
  a.Into(*a.target);
  PushBool(m, true);
}

// 77: as 72 on a new copy of the target, which is returned.
void FuncNewTransfer(M& m) {
  const tTransferArg a = PopTransferArg(m);
  // Only the copy is changed; the target passed by the program keeps its selection.
  dblayer::tTable* copy = a.target->CopyTable();
  const uint32_t id = AddTable(m, copy);
  if (auto* s = dynamic_cast<dblayer::TTabSelect1*>(copy)) a.Into(*s);
  PushRef(m, id);
}

// 176: tagged arguments, the count last: the table (17), the mode and the operation (5), the
// field names (10), optionally an upper and a lower bound (5).
void FuncDistinct(M& m) {
  static constexpr const char* kLong = "Операнд должен быть типа Longint";
  static constexpr const char* kString = "Операнд должен быть типа String";
  static constexpr const char* kTable = "Операнд должен быть типа pTable";
  const unsigned count = m.PopByte();
  // Looks at the topmost tag without removing it. Names carry tag 10, so a tag of 5 on top can
  // only mean bounds. The least count is 4 (table, mode, operation, one name), or 6 with the two
  // bounds.
  const bool pair = count >= 6 && *m.StackAt(1, 1) == kTagLong;
  if (count < (pair ? 6u : 4u)) m.SetError(peBadParameters, kBadParameter);
  const auto pop_long = [&m]() {
    if (m.PopByte() != kTagLong) m.SetError(peBadParameters, kLong);
    return m.PopLong();
  };
  int32_t lower = 0, upper = 0;
  if (pair) {
    lower = pop_long();
    upper = pop_long();
  }
  // Three arguments are fixed and the bounds add two: a count of 7 with bounds leaves 2 names. The
  // loop fills from the end, because the last name pushed comes off first, and so restores the
  // program's order.
  std::vector<std::string> names(count - (pair ? 5 : 3));
  for (size_t k = names.size(); k-- > 0;) {
    if (m.PopByte() != kTagString) m.SetError(peBadParameters, kString);
    names[k] = m.PopString();
  }
  const int operation = pop_long() & 0xFF;
  const int mode = pop_long() & 0xFF;
  if (m.PopByte() != kTagTable) m.SetError(peBadParameters, kTable);
  auto* z = dynamic_cast<dblayer::TAZnTable*>(&PopTable(m));
  if (z == nullptr || z->Rec() == nullptr) m.SetError(kBadRequest, "");
  std::vector<int> fields;
  for (const std::string& n : names) {
    // All names are resolved before any relation is built, so an unknown field ends the routine
    // with the table untouched.
    const int f = z->Rec()->FieldFromName(n);
    if (f < 1) m.SetError(kNoField, "");
    fields.push_back(f);
  }
  core::Owned<dblayer::tSAB> rel(dblayer::DBTableToRel(z));
  if (rel == nullptr) m.SetError(kBadRequest, "");
  dblayer::tSAB* found = dblayer::gSelect(rel.get(), operation, mode, fields, pair ? &lower : nullptr,
                                          pair ? &upper : nullptr);
  // Success is told by identity: the layer hands back the relation it was given. Another result is
  // disposed of and the answer is false. KeyRecovery runs in both cases, so the earlier selection
  // is dropped even then.
  const bool same = found == rel.get();
  if (found != nullptr && !same) core::DisposeObject(found);
  z->KeyRecovery();
  if (same) dblayer::FilterTable(rel.get(), z);
  PushBool(m, same);
}

// 86: a page cache fitted to the table's rows; false when the fitted one is the one it has.
void FuncMakeVirtual(M& m) {
  auto* t = dynamic_cast<dblayer::tStrSubdTable*>(&PopTable(m));
  if (t == nullptr) {
    PushBool(m, false);
    return;
  }
  // The present sizes go in, and Optimize takes both as variables it can replace. BuildVirtual
  // expects the pages first, the opposite of the order in the Optimize call.
  uint16_t records_per_page = t->PageRecs();
  uint16_t pages = t->PageCount();
  dblayer::tIARecord* row = t->IsRelation() ? t->Rec() : t->OwnPIRec();
  const bool fitted = row != nullptr && dblayer::tStrSubdTable::Optimize(row->RecordLen(), t->tItemNum(), false,
                                                                          records_per_page, pages);
  if (fitted) t->BuildVirtual(pages, records_per_page);
  PushBool(m, fitted);
}

// 91: the codes under the variable's code; an empty code gives the whole table back.
void FuncCodeSelect(M& m) {
  const tVarRef v = PopVarRef(m);
  const uint8_t mode = m.PopByte();
  const uint8_t level = m.PopByte();
  dblayer::tTable& t = PopTable(m);
  auto* code = t.WhatData() == 4 ? dynamic_cast<dblayer::tCode*>(&t) : nullptr;
  if (code == nullptr) m.SetError(kBadRequest, "");
  // Mode 0 leaves the selection as it is and still answers true.
  if (mode != 0) {
    const uint8_t* p = m.DataAt(v.offset, ValueSize(v.type));
    std::string text = v.type == vtString ? ShortOf(p)
                                          : std::string(reinterpret_cast<const char*>(p), ValueSize(v.type));
    // Cuts the text at its first zero, so a variable that is not a string and is filled up with
    // zeros gives only its leading characters.
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) {
      code->KeyRecovery();
    } else {
      // The key is padded with zeros to the full code length plus one: "12" in a table with codes
      // of 5 characters gives 6 bytes, the two digits and four zeros. A longer text enlarges the
      // buffer and is not cut here.
      std::vector<uint8_t> key(std::max<size_t>(code->CodeLength(), text.size()) + 1, 0);
      std::memcpy(key.data(), text.data(), text.size());
      code->Subordinate(level, mode & 7, key.data());
    }
  }
  PushBool(m, true);
}

// 87
void FuncMakeNotVirtual(M& m) {
  if (auto* t = dynamic_cast<dblayer::tStrSubdTable*>(&PopTable(m))) t->ClearVirtual();
  PushBool(m, true);
}

// 182: the records entered or changed between the two moments.
void FuncSelInDateTimeDiap(M& m) {
  // The flag is on top, then the two times, then the two dates, each pair with its second value
  // first.
  const uint8_t subordinates = m.PopByte();
  const int32_t time2 = m.PopLong();
  const int32_t time1 = m.PopLong();
  const uint16_t date2 = m.PopWord();
  const uint16_t date1 = m.PopWord();
  dblayer::TTabSelect1& t = PopSelect(m);
  PushBool(m, dblayer::SelInDateTimeDiap(&t, date1, date2, subordinates != 0, time2, time1));
}

// 186
void FuncGetBinDataStream(M& m) {
  auto* t = TableOf(m, PopRef(m));
  // No table, a table without a record and a record without a stream all give reference 0 and no
  // error; programs have to test for it.
  if (t == nullptr || t->Rec() == nullptr) {
    PushRef(m, 0);
    return;
  }
  core::Owned<core::tStream> s = dblayer::GetBinDataStream(t->Rec());
  const uint32_t id = s ? m.Objects().Add(s.release(), kObjectRef, true) : 0;
  PushRef(m, id);
}

// 188
void ProcDomainsToRec(M& m) {
  const std::string names = m.PopString();
  dblayer::DomainsToRec(&PopRecord(m), names);
}

// 71, 88
void FuncTableComplement(M& m) {
  dblayer::tTable& t = PopTable(m);
  Need(m, t, kCanKeySelect);
  auto* z = dynamic_cast<dblayer::TAZnTable*>(&t);
  if (z == nullptr) m.SetError(kBadRequest, "");
  z->Complement();
  PushBool(m, true);
}

void ProcRecovery(M& m) {
  // For a table of another class this does nothing and reports nothing.
  if (auto* z = dynamic_cast<dblayer::TAZnTable*>(&PopTable(m))) z->KeyRecovery();
}

// 76, 157: both tables of one database.
void TableBoolean(M& m, bool in_place) {
  // The second operand is on top, the first below it and the operation at the bottom. The
  // operation works on the first operand, or on a copy of it, so the order matters wherever the
  // operation is not symmetric.
  dblayer::tTable& b = PopTable(m);
  dblayer::tTable& a = PopTable(m);
  const uint8_t op = m.PopByte();
  if (dblayer::GetOwnDataBase(&a) != dblayer::GetOwnDataBase(&b)) m.SetError(kBadRequest, "");
  auto* other = dynamic_cast<dblayer::TAZnTable*>(&b);
  if (other == nullptr || dynamic_cast<dblayer::TTabSelect1*>(&a) == nullptr) m.SetError(kBadRequest, "");
  if (in_place) {
    static_cast<dblayer::TTabSelect1&>(a).LogicOper(op, other);
    return;
  }
  dblayer::tTable* copy = static_cast<dblayer::TTabSelect1&>(a).CopyTable();
  const uint32_t id = AddTable(m, copy);
  if (auto* s = dynamic_cast<dblayer::TTabSelect1*>(copy)) s->LogicOper(op, other);
  PushRef(m, id);
}
void FuncNewTableBoolean(M& m) { TableBoolean(m, false); }
void ProcTableBoolean(M& m) { TableBoolean(m, true); }

// 79: table tagged 17, then name tagged 10 and descending flag tagged 11 per field, the count.
void FuncSortTable(M& m) {
  const unsigned count = m.PopByte();
  // The table is one argument and each field takes two, so the count must be odd: 5 means two
  // fields. Testing this first also rules out 0, for which `count - 1` would wrap around.
  if (count % 2 == 0) m.SetError(peBadParameters, "");
  std::vector<std::pair<std::string, bool>> fields((count - 1) / 2);
  // Filled from the end to restore the order of the program, since the fields are handed to
  // SetSortField in that order below.
  for (size_t k = fields.size(); k-- > 0;) {
    if (m.PopByte() != kTagBoolean) m.SetError(peBadParameters, "");
    fields[k].second = m.PopByte() != 0;
    if (m.PopByte() != kTagString) m.SetError(peBadParameters, "");
    fields[k].first = m.PopString();
  }
  if (m.PopByte() != kTagTable) m.SetError(peBadParameters, "");
  dblayer::TTabSelect1& t = PopSelect(m);
  Need(m, t, kCanSort);
  // The former sort fields go first; otherwise the new ones would be added to them. A count of 1
  // names no field and reaches Sort without any.
  t.UnSort();
  for (const auto& [name, descending] : fields) t.SetSortField(name, descending);
  t.Sort();
}

// 110 to 115, 174, 175
void ProcCreateRec(M& m) {
  const std::string second = m.PopString();
  const std::string first = m.PopString();
  const uint16_t count = m.PopWord();
  const tVarRef v = PopVarRef(m);
  uint8_t* var = m.DataAt(v.offset, 4);
  const uint32_t id = m.Objects().Add(new dblayer::tMemRecord(count, first, second), kObjectRef, true);
  if (id == 0) m.SetError(peBadParameters, kBadParameter);
  core::PutU32(var, id);
}

dblayer::tRecord& PopRecord(M& m) {
  auto* r = ObjectAs<dblayer::tRecord>(m, PopRef(m));
  if (r == nullptr) m.SetError(kTableError, kBadOwner);
  return *r;
}

// The two routines differ only in the width of the length argument: a byte allows up to 255, a
// word up to 65535. Reading the wrong width would shift all arguments below it.
void AddField(M& m, bool wide) {
  const std::string third = m.PopString();
  const std::string second = m.PopString();
  const std::string first = m.PopString();
  const uint16_t length = wide ? m.PopWord() : m.PopByte();
  const uint8_t type = m.PopByte();
  dblayer::tRecord& r = PopRecord(m);
  r.AddField(type, length, third, second, first);
  PushBool(m, true);
}
void ProcAddField(M& m) { AddField(m, false); }
void ProcAddBigField(M& m) { AddField(m, true); }

void ProcSetData(M& m) {
  // Only a tMemRecord can have its storage allocated here. Fields are added first and this call
  // follows, as it allocates the record they describe.
  auto* r = dynamic_cast<dblayer::tMemRecord*>(&PopRecord(m));
  if (r == nullptr) m.SetError(kTableError, kBadOwner);
  r->AllocateRecord();
  PushBool(m, true);
}

// The record field reference: record, then name + 10 or number + other tag.
tFieldRef PopRecordField(M& m) {
  const uint8_t tag = m.PopByte();
  std::string name;
  int number = 0;
  if (tag == kTagString) {
    name = m.PopString();
  } else {
    number = m.PopWord();
  }
  // Unlike PopFieldRef this form has no kind byte and knows no caret names: the owner must be a
  // record, and `table` stays null.
  tFieldRef f;
  f.record = ObjectAs<dblayer::tIARecord>(m, PopRef(m));
  if (f.record == nullptr) m.SetError(kTableError, kBadOwner);
  f.field = tag == kTagString ? f.record->FieldFromName(name) : number;
  if (f.field < 1 || f.field > f.record->FieldNum()) m.SetError(kNoField, "");
  return f;
}

void ProcSetSpec(M& m) {
  const auto bits = static_cast<uint32_t>(m.PopLong());
  const tFieldRef f = PopRecordField(m);
  // Bits are only ever added: 4 set over 1 gives 5. To take one away a program clears them all
  // with ProcClearSpec and sets the wanted ones again.
  f.record->SetSpecific(f.field, f.record->FieldSpecific(f.field) | bits);
}
void FuncGetSpec(M& m) {
  const tFieldRef f = PopRecordField(m);
  m.PushLong(static_cast<int32_t>(f.record->FieldSpecific(f.field)));
}
void ProcClearSpec(M& m) {
  const tFieldRef f = PopRecordField(m);
  f.record->SetSpecific(f.field, 0);
}

// 189: only a record the program made has its own field descriptions.
void ProcSetFullName(M& m) {
  const std::string name = m.PopString();
  const tFieldRef f = PopRecordField(m);
  auto* r = dynamic_cast<dblayer::tRecord*>(f.record);
  if (r == nullptr) m.SetError(kBadRequest, "");
  r->SetFullName(f.field, name);
}

// The text is added after the field's text, cut so that the terminator still fits.
void ProcAdd2Memo(M& m) {
  const std::string text = m.PopString();
  const tFieldRef f = PopRecordField(m);
  // A field of another type is left alone without an error; the arguments are off the stack by
  // then.
  if ((f.record->FieldType(f.field) & 0x7F) != dblayer::ftMemo) return;
  const uint32_t len = f.record->FieldLen(f.field);
  std::vector<uint8_t> b = FieldBytes(*f.record, f.field);
  std::string old(reinterpret_cast<const char*>(b.data()));
  old += text;
  // For a memo of length 10 holding 6 characters, adding 5 makes 11, which is cut to 9 so that the
  // tenth byte stays zero.
  if (len > 0 && old.size() >= len) old.resize(len - 1);
  const std::vector<uint8_t> out = Asciz(old, len);
  f.record->SetField(f.field, out.data());
}

// 118: its arguments stay on the stack.
void ProcSetTableFlag(M& m) {
  // Read in place and not popped. The mask picks the settings to change and the value applies to
  // each of them: mask 5 with value 1 calls SetNoSignal(1) and SetAutoKey(0), as the last setting
  // takes the inverse. Settings outside the mask stay as they are.
  const uint8_t value = *m.StackAt(1, 1);
  const uint8_t mask = *m.StackAt(3, 1);
  auto* t = TableOf(m, core::GetU32(m.StackAt(7, 4)));
  if (t == nullptr) m.SetError(kTableError, kBadTable);
  if (mask & 1) t->SetNoSignal(value);
  if (mask & 2) {
    if (auto* z = dynamic_cast<dblayer::TZnTable*>(t)) z->SetNotConvertEdit(value);
  }
  if (mask & 4) t->SetAutoKey(value != 0 ? 0 : 1);
}

// 131, 132, 133
void FunGetSimTable(M& m) {
  const int32_t n = m.PopLong();
  dblayer::tTable& t = PopTable(m);
  dblayer::tSimTable* change = t.CreateChangeTab(n);
  if (change == nullptr) {
    PushRef(m, 0);
    return;
  }
  // Two entries are made: the change itself, owned, and its record, not owned. The program sees
  // only the second, and ChangeOfRecord finds the way back from it.
  const uint32_t id = m.Objects().Add(change, kObjectRef, true);
  // The program works on the change's record; the change goes with it.
  PushRef(m, id == 0 ? 0 : m.Objects().Add(change->Rec(), kObjectRef, false));
}

// Goes from the record's reference to the change that holds this record by searching the program's
// objects. The static cast rests on the predicate, which accepts only a tSimTable. Null when the
// reference is no record or no change has it.
dblayer::tSimTable* ChangeOfRecord(M& m, uint32_t record_id) {
  auto* r = ObjectAs<dblayer::tIARecord>(m, record_id);
  if (r == nullptr) return nullptr;
  const uint32_t id = m.Objects().FindIf(kObjectRef, [r](core::TObject* o) {
    auto* s = dynamic_cast<dblayer::tSimTable*>(o);
    return s != nullptr && s->Rec() == r;
  });
  return id == 0 ? nullptr : static_cast<dblayer::tSimTable*>(m.Objects().Find(id));
}

void FunAddSimTable(M& m) {
  // The record is on top and the table below. Both are popped before the change is tested.
  dblayer::tSimTable* change = ChangeOfRecord(m, PopRef(m));
  dblayer::tTable& t = PopTable(m);
  if (change == nullptr) m.SetError(kTableError, kBadOwner);
  m.PushLong(t.AddSimDomain(change));
}

void FunEditSimTable(M& m) {
  const int32_t n = m.PopLong();
  dblayer::tSimTable* change = ChangeOfRecord(m, PopRef(m));
  dblayer::tTable& t = PopTable(m);
  if (change == nullptr) m.SetError(kTableError, kBadOwner);
  t.EditSimDomain(change, n);
  PushBool(m, true);
}

// 134 to 140
void ProcSetTransTimeOut(M& m) { dblayer::SetTransTimeOut(static_cast<uint16_t>(m.PopWord())); }
void FuncClearTrans(M& m) {
  dblayer::ClearTrans();
  PushBool(m, true);
}
void FuncAddTransTab(M& m) {
  dblayer::AddTransTab(&PopTable(m));
  PushBool(m, true);
}
void FuncAddTransSub(M& m) {
  dblayer::AddTransSub(m.PopString());
  PushBool(m, true);
}
void FuncStartTrans(M& m) {
  const tVarRef v = PopVarRef(m);
  int16_t level = 0;
  dblayer::StartTransaction(level);
  // Writes no more than the variable holds: a one-byte variable gets the first of the two bytes, a
  // larger one has only its first two bytes changed.
  const size_t n = std::min<size_t>(ValueSize(v.type), 2);
  uint8_t b[2];
  core::PutU16(b, static_cast<uint16_t>(level));
  std::memcpy(m.DataAt(v.offset, n), b, n);
  PushBool(m, true);
}
void FuncFinishTrans(M& m) {
  const uint8_t notify = m.PopByte();
  const auto level = static_cast<int16_t>(m.PopWord());
  dblayer::Commit(level, notify != 0);
  PushBool(m, true);
}
void FuncRollBackTrans(M& m) {
  // The level is taken off to keep the stack in step, but the layer's RollBack has no level
  // argument.
  m.PopWord();
  dblayer::RollBack();
  PushBool(m, true);
}

// 141 to 148, 150 to 155, 158
void FuncTabIsShare(M& m) {
  auto* t = dynamic_cast<dblayer::tTabSelect*>(&PopTable(m));
  PushBool(m, t != nullptr && t->TabIsShare());
}
// No locking is done: compiled programs count on the answer.
void HoldWithPosition(M& m) {
  // Eight bytes are a table reference and a 4-byte position, which HoldTable lacks. The pops must
  // match what the program pushed even though the values are not used.
  m.Pop(8);
  PushBool(m, true);
}
void HoldTable(M& m) {
  m.Pop(4);
  PushBool(m, true);
}
void FuncConvPosToFiz(M& m) {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(&PopTable(m));
  // -1 stands for a table that does not number its records this way; the same answer is used in
  // the opposite conversion.
  m.PushLong(z != nullptr ? z->ConvPosToFiz() : -1);
}
void FuncConvFizToPoz(M& m) {
  const int32_t n = m.PopLong();
  auto* z = dynamic_cast<dblayer::TAZnTable*>(&PopTable(m));
  m.PushLong(z != nullptr ? z->ConvFizToPoz(n) : -1);
}
void FuncAbsDeleteRec(M& m) {
  const int32_t n = m.PopLong();
  auto* t = dynamic_cast<dblayer::tTabSelect*>(&PopTable(m));
  if (t == nullptr) m.SetError(kBadRequest, "");
  t->AbsDeleteRec(n);
  PushBool(m, true);
}
void ProcSendUpdateSignal(M& m) { PopTable(m).SendUpdateSignal(); }
void ProcSetSendUpdateSignal(M& m) {
  const uint8_t flag = m.PopByte();
  // The sense is turned round: a nonzero flag switches the signal on, which is SetNoSignal(0).
  PopTable(m).SetNoSignal(flag != 0 ? 0 : 1);
}
void ProcSetUpDateMode(M& m) {
  const uint16_t mode = m.PopWord();
  PopTable(m).SetUpdateMode(static_cast<uint8_t>(mode));
}
void ProcTouch(M& m) {
  if (auto* z = dynamic_cast<dblayer::TAZnTable*>(&PopTable(m))) z->Touch();
}
void FuncFieldNum(M& m) {
  core::TObject* o = m.Objects().Find(PopRef(m));
  dblayer::tIARecord* r = nullptr;
  // Accepts a table or a record under one reference: a table gives its record, anything else is
  // tried as a record itself. On failure the error code is set and 0 is still pushed, so the
  // result is on the stack, unlike in the routines that leave through SetError.
  if (auto* t = dynamic_cast<dblayer::tTable*>(o)) r = t->Rec();
  if (r == nullptr) r = dynamic_cast<dblayer::tIARecord*>(o);
  if (r == nullptr) {
    m.SetErrorCode(peBadParameters);
    m.PushWord(0);
    return;
  }
  m.PushWord(static_cast<uint16_t>(r->FieldNum()));
}

// 160: an aggregate of the field over the table's selection.
void ProcFunFromField(M& m) {
  const tVarRef v = PopVarRef(m);
  // Functions 1, 2, 4 and 5 are accepted. The tests come before the field type is used, and they
  // also keep the index into kKinds within its six entries.
  const uint16_t function = m.PopWord();
  const uint8_t tag = m.PopByte();
  std::string name;
  int field = 0;
  if (tag == kTagString) {
    name = m.PopString();
  } else {
    field = m.PopWord();
  }
  auto* z = dynamic_cast<dblayer::TAZnTable*>(&PopTable(m));
  if (z == nullptr || z->Rec() == nullptr) m.SetError(kTableError, kBadTable);
  if (tag == kTagString) field = z->Rec()->FieldFromName(name);
  if (field < 1 || field > z->Rec()->FieldNum()) m.SetError(kNoField, "");
  if (function == 0 || function == 3 || function > 5) m.SetError(kTableError, "");
  const uint8_t ft = z->Rec()->FieldType(field) & 0x7F;
  unsigned want = 0;
  if (function <= 2) {
    // For functions 1 and 2 the variable must be a real, or a 32-bit integer when the field is a
    // whole number.
    want = ft > dblayer::ftLongInt ? vtDouble : vtLongInt;
    // A sum or an average of whole numbers may also be taken into a real, which holds a sum
    // past 32 bits.
    if (want == vtLongInt && v.type == vtDouble) want = vtDouble;
  } else {
    // For the other functions the result has the type of the field, so the variable must be of the
    // first program type that maps to it. With no such type `want` stays 0 and the request is
    // refused.
    for (unsigned t = 1; t <= vtPChar && want == 0; ++t) {
      if (FieldTypeOf(t) == ft) want = t;
    }
  }
  if (v.type != want || want == 0) m.SetError(peBadParameters, "");
  static constexpr uint32_t kKinds[] = {0, 3, 2, 0, 5, 4};
  std::vector<uint8_t> value;
  const int32_t rc = engine::znCalcKeyValues(z->GetRelBCB(), engine::ColNum(static_cast<uint16_t>(field), 0),
                                             kKinds[function], value);
  // Failure shows as a negative code or as bit 0x8000. The handler gets the first chance to raise
  // its own error; the general one follows if it returns or there is no handler.
  if (rc < 0 || (rc & 0x8000) != 0) {
    if (dblayer::tAHandler* h = z->Handler()) h->RaiseZnError(rc);
    m.SetError(kTableError, "");
  }
  const size_t n = ValueSize(v.type);
  if (function <= 2 && ft <= dblayer::ftLongInt) {
    // The engine gives a sum or an average as an 8-byte real (whole numbers added up in 64 bits).
    double number = 0;
    std::memcpy(&number, value.data(), std::min<size_t>(8, value.size()));
    // The number is taken out first, then the buffer is refilled with 16 zero bytes, so the final
    // copy finds enough of them for either type.
    value.assign(16, 0);
    if (v.type == vtDouble) {
      std::memcpy(value.data(), &number, 8);
    } else {
      // An average of 2.6 goes into an integer variable as 3. The range is tested on the real
      // before the cast, because converting a value outside 32 bits is undefined.
      const double whole = std::nearbyint(number);
      if (whole < INT32_MIN || whole > INT32_MAX) m.SetError(peBadParameters, "");
      const auto narrow = static_cast<int32_t>(whole);
      std::memcpy(value.data(), &narrow, 4);
    }
  }
  uint8_t* var = m.DataAt(v.offset, n);
  // Cleared first, so that a result shorter than the variable leaves no old bytes behind it.
  std::memset(var, 0, n);
  std::memcpy(var, value.data(), std::min(n, value.size()));
}

// 187
void FuncIsTBDTable(M& m) {
  // Takes the reference through TableOf and not PopTable, so an unknown one answers false and
  // raises no error.
  auto* t = TableOf(m, PopRef(m));
  PushBool(m, t != nullptr && requests::IsTBDTable(dblayer::ApiTableDescr(t)));
}

}  // namespace

// Fills the slots of the machine's routine table. The index is the number a program calls by, so
// an entry cannot be moved without breaking compiled programs. The highest index is 189, so the
// array needs at least 190 entries; slots not named here keep what they had. Numbers 142, 143 and
// 145 share one routine, as do 144 and 146.
void AddDatabaseRoutines(tRoutine* t) {
  t[50] = ProcdbOpen;
  t[51] = ProcdbClose;
  t[53] = FuncGetTable;
  t[54] = FuncDoubleTable;
  t[55] = FuncFieldFromName;
  t[56] = ProcGetField;
  t[57] = ProcSetField;
  t[58] = ProcFieldToStr;
  t[59] = ProcItemGet;
  t[60] = FuncItemNum;
  t[61] = FuncTableGetPos;
  t[69] = FuncKeySelect;
  t[70] = FuncKeyRange;
  t[71] = FuncTableComplement;
  t[74] = FuncNewKeySelect;
  t[76] = FuncNewTableBoolean;
  t[79] = FuncSortTable;
  t[88] = ProcRecovery;
  t[110] = ProcCreateRec;
  t[111] = ProcAddField;
  t[112] = ProcSetData;
  t[113] = ProcSetSpec;
  t[114] = FuncGetSpec;
  t[115] = ProcClearSpec;
  t[116] = ProcGoToNum;
  t[117] = ProcItemScan;
  t[118] = ProcSetTableFlag;
  t[131] = FunGetSimTable;
  t[132] = FunAddSimTable;
  t[133] = FunEditSimTable;
  t[134] = ProcSetTransTimeOut;
  t[135] = FuncClearTrans;
  t[136] = FuncAddTransTab;
  t[137] = FuncAddTransSub;
  t[138] = FuncStartTrans;
  t[139] = FuncFinishTrans;
  t[140] = FuncRollBackTrans;
  t[141] = FuncTabIsShare;
  t[142] = HoldWithPosition;
  t[143] = HoldWithPosition;
  t[144] = HoldTable;
  t[145] = HoldWithPosition;
  t[146] = HoldTable;
  t[147] = FuncConvPosToFiz;
  t[148] = FuncConvFizToPoz;
  t[150] = FuncAbsDeleteRec;
  t[151] = ProcSendUpdateSignal;
  t[152] = ProcSetSendUpdateSignal;
  t[154] = ProcSetUpDateMode;
  t[155] = ProcTouch;
  t[157] = ProcTableBoolean;
  t[158] = FuncFieldNum;
  t[160] = ProcFunFromField;
  t[174] = ProcAddBigField;
  t[175] = ProcAdd2Memo;
  t[187] = FuncIsTBDTable;
  t[65] = FuncGetFromKey;
  t[66] = ProcListItemGet;
  t[67] = FuncGetKeyList;
  t[68] = FuncKeyFromList;
  t[73] = FuncNewKeyFromList;
  t[75] = FuncNewKeyRange;
  t[78] = FuncMerge;
  t[85] = FuncNewMerge;
  t[72] = FuncTransfer;
  t[77] = FuncNewTransfer;
  t[86] = FuncMakeVirtual;
  t[87] = FuncMakeNotVirtual;
  t[91] = FuncCodeSelect;
  t[189] = ProcSetFullName;
  t[176] = FuncDistinct;
  t[182] = FuncSelInDateTimeDiap;
  t[186] = FuncGetBinDataStream;
  t[188] = ProcDomainsToRec;
}

}  // namespace forms
