// Main-key ranges, the network-address table, the department code and the next key of a
// bound table.
#include "project/key_ranges.h"

#include <algorithm>
#include <set>

#include "core/format.h"
#include "core/strings.h"
#include "engine/engine.h"

namespace project {

namespace {

// Selects the range of main keys through AssignMainKeyRange. With 0 the department code is all
// zero bytes and no directory record is looked up.
uint16_t g_project_id = 0;

constexpr const char* kNetAddr = "СетевАдрес";
constexpr const char* kKeyPrefix = "Установка ключа с учетом сетевой привязки: ";

std::string Str(std::string_view s) { return std::string(s); }

dblayer::tpSubSchemaField* SubFieldAt(dblayer::TSubSchema* table, int n) {
  return n > 0 ? table->FindFieldIndexSub(n - 1) : nullptr;
}

// The table's first main-key field (1-based), or 0.
int MainKeyField(dblayer::TSubSchema* table) {
  for (int n = 1; n <= table->GetFieldsNumber(); ++n)
    if (dblayer::tpSubSchemaField* f = SubFieldAt(table, n); f != nullptr && (f->GetFieldFlag() & dblayer::kFieldMain) != 0)
      return n;
  return 0;
}

uint8_t FieldTypeAt(dblayer::TSubSchema* table, int n) {
  dblayer::tpSchemaField* f = n > 0 ? table->GetSchFieldFN(n - 1) : nullptr;
  return f != nullptr ? uint8_t(f->GetFieldType() & 0x7F) : 0;
}

// Needs bit 0x2000 set and bit 0x4000 clear: flags of 0x2000 pass, 0x6000 and 0 do not. A missing
// field fails too.
bool KeyNotUnique(dblayer::TSubSchema* table, std::string_view name) {
  dblayer::tpSubSchemaField* f = SubFieldAt(table, SubField(table, name));
  return f != nullptr && (f->GetFieldFlag() & 0x6000) == 0x2000;
}

// A table with a main key of type 13 and the network-address field.
bool BoundTableOk(dblayer::TSubSchema* table, const std::string& net_field) {
  if (table == nullptr) return false;
  const int main = MainKeyField(table);
  return main > 0 && FieldTypeAt(table, main) == dblayer::ftLongInt && SubField(table, net_field) > 0;
}

// What one open database keeps for the key assignment: the tables whose highest key passed
// its checksum test and the department code once computed. Lives as long as the database.
class tKeyState : public core::tSObject {
  VT_CLASS(tKeyState)
 public:
  tKeyState() = default;
  // The close handler ends the state with the database, so nobody else has to own it; the second
  // handler lets FindKeyState reach it by event. A default-constructed state is hooked to nothing.
  explicit tKeyState(dblayer::tASubd* db) {
    core::InstallEventHandler(db, core::kEvClose,
                              core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
    core::InstallEventHandler(db, kEvFindCheckedSubs,
                              core::tEventHandler::Of<&tKeyState::Answer>(this));
  }
  void Answer(core::tEventCall& call) {
    *static_cast<tKeyState**>(call.Data) = this;
    call.Handled = true;
  }
  std::set<std::string> checked;
  bool depart_known = false;
  std::vector<uint8_t> depart;
};

// Asks the database for its state by event and creates one when nobody answers, so later calls get
// the same object. Null comes back only for a null db. Callers must not delete the result.
tKeyState* FindKeyState(dblayer::tASubd* db) {
  if (db == nullptr) return nullptr;
  tKeyState* state = nullptr;
  core::SendEvent(db, kEvFindCheckedSubs, &state);
  if (state == nullptr) state = new tKeyState(db);
  return state;
}

std::string FoldedName(std::string_view name) {
  return dblayer::FoldName(core::TrimSp(name));
}

// The table opened as a selection; raises with the table's name when it cannot be.
core::Owned<dblayer::TTabSelect1> OpenSelect(dblayer::tASubd* db, std::string_view name) {
  core::Owned<dblayer::tTable> table(dblayer::OpenTable(db, name));
  // The cast comes before the release: when it fails, table still owns the opened object and frees
  // it as the raise unwinds.
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(table.get());
  if (select == nullptr)
    core::RaiseLogged(core::Format("Подсхема \"%s\" не найдена", Str(name).c_str()));
  table.release();
  return core::Owned<dblayer::TTabSelect1>(select);
}

// Lowest byte first: the bytes 0x34 0x12 give 0x1234, or 4660. Missing upper bytes count as zero
// and those past the fourth are ignored.
int32_t AsInt32(const std::vector<uint8_t>& bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) v |= uint32_t(bytes[i]) << (8 * i);
  return int32_t(v);
}

}  // namespace

VT_DEFINE_CLASS(tKeyState, core::tSObject, 0)

EMainKeyOverflow::EMainKeyOverflow(std::string table)
    : core::Exception(core::Format(
          "Диапазон значений главного ключа таблицы \"%s\" исчерпан! Обратитесь к администратору.",
          table.c_str())),
      table_(std::move(table)) {}

uint16_t ProjectID() { return g_project_id; }
void SetProjectID(uint16_t id) { g_project_id = id; }

// An id owns 2^shift consecutive keys: id 3 with shift 16 has 196608 to 262143. The arithmetic is
// 64-bit because id + 1 can reach 65536, which shifted by 16 no longer fits 32 bits. At that
// shift, ids from 32768 on get negative bounds, still with low below high.
void AssignMainKeyRange(uint8_t shift, int32_t& low, int32_t& high) {
  const int64_t id = ProjectID();
  low = int32_t(uint32_t(id << shift));
  high = int32_t(uint32_t(((id + 1) << shift) - 1));
}

bool IsValidMainKeyID(int32_t key, uint8_t shift) {
  int32_t low = 0, high = 0;
  AssignMainKeyRange(shift, low, high);
  return key >= low && key <= high;
}

// Tries the alias before the real name. Callers test for a result above 0, since a null table
// gives -1.
int SubField(dblayer::TSubSchema* table, std::string_view name) {
  if (table == nullptr) return -1;
  const int n = table->FindAliasField(name);
  return n > 0 ? n : table->FindField(name);
}

// Finds the directory of network addresses: the first table that has the address field and a main
// key. The name of that main key is returned as field, and callers look for a field of the same
// name in the other tables. The names are cut to 8 and 10 bytes, and both stay empty when the
// answer is false.
bool GetNetAddrDir(dblayer::TSchemaDef* db, std::string& table, std::string& field) {
  table.clear();
  field.clear();
  if (db == nullptr) return false;
  dblayer::tpSchemaField* net = db->FindFieldAddr(kNetAddr);
  if (net == nullptr || (net->GetFieldType() & 0x7F) != dblayer::ftWord) return false;
  for (int i = 0; i < db->GetSubSchemasNumber(); ++i) {
    dblayer::TSubSchema* t = db->FindSubSchemaIndex(i);
    if (t == nullptr || SubField(t, kNetAddr) <= 0) continue;
    const int main = MainKeyField(t);
    if (main <= 0) continue;
    table = Str(t->GetSubSchemaName()).substr(0, 8);
    field = Str(t->GetSchFieldFN(main - 1)->GetFieldName()).substr(0, 10);
    return true;
  }
  return false;
}

// Answers whether the schema has the whole layout for users bound to a network address; the first
// piece that is missing or different gives false. It looks at field types, flags and names and
// reads no records.
bool NeedUsersTechnology(dblayer::TSchemaDef* db) {
  std::string net_table, net_field;
  if (!GetNetAddrDir(db, net_table, net_field)) return false;
  dblayer::TSubSchema* users = db->GetFieldMain("Ответств.");
  if (users == nullptr) return false;
  const int main = MainKeyField(users);
  // The main key's real name must differ from the name the table was looked up by; the matching
  // field of RIGHTS is held to the same rule below.
  if (main <= 0 || dblayer::NameCompare(users->GetSchFieldFN(main - 1)->GetFieldName(), "Ответств.") == 0 ||
      FieldTypeAt(users, main) != dblayer::ftLongInt || (users->GetModeOpen() & 0x800) != 0 ||
      SubField(users, net_field) <= 0 || !KeyNotUnique(users, "СистПароль") ||
      !KeyNotUnique(users, "ЛичнПароль"))
    return false;
  dblayer::TSubSchema* stations = db->FindSubSchemaAddr("STATIONS");
  if (!BoundTableOk(stations, net_field) || !KeyNotUnique(stations, "ИмяСтанции")) return false;
  if (!BoundTableOk(db->FindSubSchemaAddr("SEANS"), net_field)) return false;
  dblayer::TSubSchema* rights = db->FindSubSchemaAddr("RIGHTS");
  if (rights == nullptr) return false;
  const int responsible = rights->FindAliasField("Ответств.");
  return responsible > 0 &&
         dblayer::NameCompare(rights->GetSchFieldFN(responsible - 1)->GetFieldName(), "Ответств.") != 0 &&
         KeyNotUnique(rights, "Ответств.");
}

// The first successful call computes the code and keeps it in the database's state, so
// SetProjectID has to come before that call to influence it. The code is as long as the
// directory's main key. A failure raises before anything is stored, so the next call tries again.
void GetDepartCodeInProject(std::vector<uint8_t>& code) {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr || db->Schema() == nullptr) core::RaiseLogged("Не найдена основная СУБД");
  tKeyState* state = FindKeyState(db);
  if (state->depart_known) {
    code = state->depart;
    return;
  }
  std::string net_table, net_field;
  if (!GetNetAddrDir(db->Schema(), net_table, net_field))
    core::RaiseLogged("Не найден справочник с уникальным ключом СетевАдрес");
  dblayer::TSubSchema* table = db->Schema()->FindSubSchemaAddr(net_table);
  if (table == nullptr) core::RaiseLogged(core::Format("Подсхема \"%s\" не найдена", net_table.c_str()));
  dblayer::tpSchemaField* key = table->GetSchFieldFN(SubField(table, net_field) - 1);
  const uint16_t length = key != nullptr ? key->GetFieldLength() : 0;
  if (length == 0)
    core::RaiseLogged(core::Format("Не удалось получить длину поля. Подсхема \"%s\", поле \"%s\"",
                                   net_table.c_str(), net_field.c_str()));
  // Id 0 keeps this all-zero code.
  std::vector<uint8_t> result(length, 0);
  if (const uint16_t id = ProjectID(); id != 0) {
    core::Owned<dblayer::TTabSelect1> t = OpenSelect(db, net_table);
    // The key is passed by address as a 16-bit value, which fits because GetNetAddrDir accepts the
    // address field only as ftWord.
    t->KeySelect(1, 0, &id, kNetAddr);
    if (t->tItemNum() < 1)
      core::RaiseLogged(core::Format("В таблице %s не найдена запись со значением поля %s = %d",
                                     net_table.c_str(), kNetAddr, int(id)));
    t->ItemGet(1);
    dblayer::tIARecord* r = t->Rec();
    const int n = r->FieldFromName(net_field);
    if (const uint8_t* bytes = n > 0 ? r->GetFieldAddr(n) : nullptr)
      result.assign(bytes, bytes + length);
  }
  state->depart = result;
  state->depart_known = true;
  code = std::move(result);
}

std::vector<uint8_t> DepartCodeInProject() {
  std::vector<uint8_t> code;
  GetDepartCodeInProject(code);
  return code;
}

std::string GetMainKeyName(dblayer::TSchemaDef* db, std::string_view table) {
  dblayer::TSubSchema* t = db != nullptr ? db->FindSubSchemaAddr(table) : nullptr;
  if (t == nullptr)
    core::RaiseLogged(core::Format("Подсхема с именем \"%s\" отсутствует в БД!", Str(table).c_str()));
  const int main = MainKeyField(t);
  if (main <= 0) return {};
  return Str(t->GetSchFieldFN(main - 1)->GetFieldName());
}

bool IsMainKeyWithID(dblayer::tASubd* db, std::string_view table) {
  if (db == nullptr) return false;
  tEvent_IsMainKeyWithID e;
  e.Table = Str(table);
  core::SendEvent(db, kEvIsMainKeyWithID, &e);
  return e.Answer != 0;
}

// Returns one more than the larger of main_keys and highest, so both count as used. With low
// 196608, high 262143, highest 196700 and main_keys 196800, next is first 93, then 193 because
// main_offset is 192, and the key is 196801. With neither given the result is low + 1, so low
// itself is not handed out.
int32_t NextMainKey(std::string_view table, int32_t low, int32_t high,
                    std::optional<int32_t> main_keys, std::optional<int32_t> highest) {
  const int32_t start = main_keys.value_or(low);
  if (start < low || start > high)
    core::RaiseLogged(core::Format(
        "%sЗначение ключа для таблицы \"%s\", содержащееся в таблице MAINKEYS, не соответствует "
        "сетевой привязке программы. Выполните пункт контроля целостности \"Соответствие БД "
        "сетевому адресу\" в утилите администратора БД.",
        kKeyPrefix, Str(table).c_str()));
  const int64_t main_offset = int64_t(start) - low;
  int64_t next = 1;
  if (highest.has_value()) {
    if (*highest < low || *highest > high)
      core::RaiseLogged(core::Format(
          "%sНевозможно получить следующее значение ключа - запись таблицы \"%s\" повреждена! "
          "Необходимо восстановление.",
          kKeyPrefix, Str(table).c_str()));
    next = int64_t(*highest) - low + 1;
  }
  if (main_offset >= next) next = main_offset + 1;
  // The last usable offset is high - low. With highest at 262143 in the range above, next is 65536
  // against 65535, and this raises instead of running into the keys of the following id.
  if (next > int64_t(high) - low) core::Raise(EMainKeyOverflow(Str(table)));
  return int32_t(int64_t(low) + next);
}

bool SubIsChecked(dblayer::tASubd* db, std::string_view table) {
  tKeyState* state = FindKeyState(db);
  return state != nullptr && state->checked.count(FoldedName(table)) != 0;
}

void SetSubChecked(dblayer::tASubd* db, std::string_view table) {
  if (tKeyState* state = FindKeyState(db)) state->checked.insert(FoldedName(table));
}

// Puts the next key into field key_field of work, or of the table's own record when work is null.
// It takes the range of the project id, the table's entry in MAINKEYS and the highest key present
// in the range, and leaves the choice to NextMainKey. The lookups run on a separately opened
// selection, not on the caller's table.
void GetKeyWithId(dblayer::tTable* table, dblayer::tIARecord* work, int key_field, uint8_t shift) {
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  if (db == nullptr || db->Schema() == nullptr)
    core::RaiseLogged(std::string(kKeyPrefix) + "не найдена СУБД.");
  int32_t low = 0, high = 0;
  AssignMainKeyRange(shift, low, high);
  const std::string name = dblayer::GetSubName(table);
  if (work == nullptr) work = table->Rec();
  const std::string key_name = work->FieldName(key_field);
  // The lowest key MAINKEYS still allows the table.
  std::optional<int32_t> main_keys;
  if (dblayer::TSubSchema* mk = db->Schema()->FindSubSchemaAddr("MAINKEYS");
      mk != nullptr && SubField(mk, "Таблица") > 0 && SubField(mk, "Значение") > 0) {
    core::Owned<dblayer::TTabSelect1> keys = OpenSelect(db, "MAINKEYS");
    for (int32_t i = 1; i <= keys->tItemNum(); ++i) {
      keys->ItemGet(i);
      if (FoldedName(keys->Rec()->GetAsString("Таблица")) != FoldedName(name)) continue;
      main_keys = keys->Rec()->GetAsInteger("Значение");
      break;
    }
  }
  std::optional<int32_t> highest;
  {
    core::Owned<dblayer::TTabSelect1> t = OpenSelect(db, name);
    t->KeyRange(1, 2, &high, &low, key_name);
    if (t->tItemNum() > 0) {
      // key_field is a number in work, whose fields may be laid out differently, so the number in
      // this record is found again by name.
      const int own = t->Rec()->FieldFromName(key_name);
      highest = AsInt32(t->MaxKeyValue(own));
      // The checksum test runs until it has passed once for the table while the database is open.
      // It selects the record with the highest key, and the table is marked after the test, so a
      // damaged record is reported again on the next try.
      if (dblayer::IsRCVSupport(t->Rec()) && !SubIsChecked(db, name)) {
        const int32_t value = *highest;
        t->KeySelect(1, 0, &value, key_name);
        t->ItemGet(1);
        bool equal = false;
        dblayer::CheckRCV(t->Rec(), equal);
        if (!equal)
          core::RaiseLogged(core::Format(
              "%sНевозможно получить следующее значение ключа - запись таблицы \"%s\" "
              "повреждена! Необходимо выполнить пункт контроля целостности \"Целостность "
              "записей\".",
              kKeyPrefix, name.c_str()));
        SetSubChecked(db, name);
      }
    }
  }
  work->SetAsIntegerByNumber(key_field, NextMainKey(name, low, high, main_keys, highest));
}

// Narrows users to the records that carry the given code or that of an ancestor. The set is built
// on a second table from the handler and then combined with what users already holds. A null or
// empty code, or a table that is not a TTabSelect1, leaves users unchanged.
void SelectOwnerUsers(dblayer::tTable* users, const uint8_t* code, uint8_t length) {
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(users);
  if (select == nullptr || code == nullptr || length == 0) return;
  dblayer::tAHandler* handler = users->Handler();
  if (handler == nullptr) return;
  core::Owned<dblayer::tTable> all(handler->GetNotVirtTable());
  auto* owners = dynamic_cast<dblayer::TTabSelect1*>(all.get());
  if (owners == nullptr) return;
  std::vector<uint8_t> c(code, code + length);
  c.push_back(0);
  uint8_t mode = 1;
  // The code itself, then each ancestor above the root.
  do {
    // The first pass uses mode 1 and later ones mode 2, so that ancestors join the set already
    // selected. OwnerCode rewrites c in place, and the loop's test keeps an ancestor of level 0
    // out; the given code is selected whatever its level.
    owners->KeySelect(mode, 0, c.data(), "КодПольз.");
    mode = 2;
  } while (dblayer::OwnerCode(c.data(), length) && dblayer::CodeLevel(c.data(), length) > 0);
  select->LogicOper(engine::kLogicAnd, owners);
}

namespace {

// A field counts as filled when at least one of its bytes is nonzero. A missing table or field
// gives false. The record and field number are taken once, and ItemGet then brings the rows into
// that record one by one.
bool AnyNonEmpty(dblayer::tASubd* db, const char* table, const std::string& field) {
  if (db->Schema()->FindSubSchemaAddr(table) == nullptr) return false;
  core::Owned<dblayer::TTabSelect1> t = OpenSelect(db, table);
  dblayer::tIARecord* r = t->Rec();
  const int n = r->FieldFromName(field);
  if (n <= 0) return false;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    t->ItemGet(i);
    const uint8_t* bytes = r->GetFieldAddr(n);
    const uint32_t length = r->FieldLen(n);
    if (bytes != nullptr && std::any_of(bytes, bytes + length, [](uint8_t b) { return b != 0; }))
      return true;
  }
  return false;
}

// The table has records of this installation: its department code and keys of its range.
bool HasInstallationRecords(dblayer::tASubd* db, const char* table, const std::string& net_field,
                            const char* key_field) {
  if (db->Schema()->FindSubSchemaAddr(table) == nullptr) return false;
  core::Owned<dblayer::TTabSelect1> t = OpenSelect(db, table);
  int32_t low = 0, high = 0;
  AssignMainKeyRange(kMainKeyShift, low, high);
  std::vector<uint8_t> code = DepartCodeInProject();
  code.push_back(0);
  t->KeySelect(1, 0, code.data(), net_field);
  t->KeyRange(1, 2, &high, &low, key_field);
  return t->tItemNum() > 0;
}

}  // namespace

// False means that the check does not apply, for want of a database or of a network-address
// directory. True means that it passed; a failed check raises.
bool CheckUsersKeysForProjectID() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  std::string net_table, net_field;
  if (db == nullptr || db->Schema() == nullptr || !GetNetAddrDir(db->Schema(), net_table, net_field))
    return false;
  bool unbound = !AnyNonEmpty(db, "USERS", net_field) && !AnyNonEmpty(db, "STATIONS", net_field);
  // With id 0 the department code is itself all zeros, so empty fields prove nothing, and a RIGHTS
  // record with user code 0 decides instead. For another id, or without RIGHTS, the empty fields
  // alone are enough to raise.
  if (unbound && ProjectID() == 0 && db->Schema()->FindSubSchemaAddr("RIGHTS") != nullptr) {
    core::Owned<dblayer::TTabSelect1> rights = OpenSelect(db, "RIGHTS");
    const int32_t nobody = 0;
    rights->KeySelect(1, 0, &nobody, "ЛичныйКод");
    unbound = rights->tItemNum() > 0;
  }
  if (unbound)
    core::RaiseLogged(
        "Подсхема \"Пользователи системы\" содержит некорректные записи. Необходимо выполнить "
        "пункт меню утилиты администратора \"Администратор|Работа с сетевым адресом|Перенумерация "
        "пользователей\".");
  const char* kMissing =
      "В списке %s отсутствуют записи с значением в поле \"%s\", соответствующим сетевой "
      "привязке программы.";
  if (!HasInstallationRecords(db, "USERS", net_field, "ЛичныйКод"))
    core::RaiseLogged(core::Format(kMissing, "пользователей системы", net_field.c_str()));
  if (!HasInstallationRecords(db, "STATIONS", net_field, "КодСтанции"))
    core::RaiseLogged(core::Format(kMissing, "рабочих станций", net_field.c_str()));
  return true;
}

}  // namespace project
