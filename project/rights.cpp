/*
 * Decides what the user at work may do with menu items, tables and records, and starts record
 * changes that need no dialog. RightsSession names the user, ReadUsers finds the user's record,
 * and CodeAndAncestors turns its hierarchical code into the list of users whose rights also apply.
 * Menu rights are read from the database when asked for, while table rights and row limits are
 * built once after login and kept in a thTabRights, which answers an event on the main database.
 * InitRights must run before the login, since it installs the handler that builds them; without a
 * thTabRights, TabRightExist grants everything.
 */
#include "project/rights.h"

#include <algorithm>
#include <set>

#include "cellui/application.h"
#include "core/exceptions.h"
#include "core/owned.h"
#include "core/strings.h"
#include "dblayer/codes.h"
#include "dblayer/db_errors.h"
#include "dblayer/db_utils.h"
#include "dblayer/schema.h"
#include "dblayer/table.h"
#include "dblayer/table_access.h"
#include "dialogs/dialog_cont.h"
#include "project/key_ranges.h"
#include "project/session.h"

namespace project {

VT_DEFINE_CLASS(tTabRtsRecCol, core::tSortedCollection, 0)
VT_DEFINE_CLASS(tTabRowLimitRecCol, core::tSortedCollection, 0)
VT_DEFINE_CLASS(thTabRights, core::tSObject, 0)

namespace {

using dblayer::tIARecord;
using dblayer::tTable;

// Null means that the login's own session answers; see RightsSession.
tRightsSessionHook g_session = nullptr;

constexpr const char* kUsers = "USERS";
constexpr const char* kRightsTable = "RIGHTS";
constexpr const char* kTabRts = "TAB_RTS";
constexpr const char* kSTables = "S_TABLES";
constexpr const char* kSoOper = "SO_OPER";
constexpr const char* kTabPodr = "TAB_PODR";
constexpr const char* kUserId = "ЛичныйКод";
constexpr const char* kUserCode = "КодПольз.";
constexpr const char* kMenuCode = "КодМеню";
constexpr const char* kTableCode = "КодТаблицы";
constexpr const char* kTableName = "Таблица";
constexpr const char* kRowCount = "КоличСтрок";
constexpr const char* kEmployee = "КодСотрудн";
constexpr const char* kSubdivision = "КодПодразд";

// The operation password of a table is at most this long.
constexpr int kTablePasswordLength = 8;

// The field's bytes as the record holds them.
std::string FieldBytes(tIARecord* record, int n) {
  const size_t length = record->FieldLen(n);
  // The 16 spare bytes are cut off again, so the result has exactly the field's length, zeros
  // included. Codes and keys can therefore be compared byte for byte.
  std::string bytes(length + 16, '\0');
  record->GetField(n, bytes.data());
  bytes.resize(length);
  return bytes;
}

// Tells a filled field from an empty one by its raw bytes; a field of spaces counts as filled.
bool NonZero(const std::string& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
}

// One table of a database read record by record; nothing when the database lacks it.
class TableRows {
 public:
  // The schema is asked first, so a missing table leaves the object empty instead of being opened.
  // An empty object still answers Count with 0 and Field with -1, but Read and Rec need a table.
  TableRows(dblayer::tASubd* database, std::string_view name) {
    if (database != nullptr && database->Schema() != nullptr &&
        database->Schema()->FindSubSchemaAddr(name) != nullptr)
      table_.reset(database->GetSubTable(name));
  }
  explicit operator bool() const { return table_ != nullptr; }
  int32_t Count() { return table_ != nullptr ? table_->tItemNum() : 0; }
  // Reads the record at the position (from 1); false when it cannot be read.
  bool Read(int32_t position) { return table_->ItemGet(position) >= 0; }
  tIARecord* Rec() const { return table_->Rec(); }
  // Callers take a result of 0 or less as "no such field"; a missing table ends in the same
  // branch.
  int Field(std::string_view name) const {
    return table_ != nullptr ? Rec()->FieldFromName(name) : -1;
  }

 private:
  core::Owned<tTable> table_;
};

// What a record of USERS gives the rights.
struct UserRow {
  std::string Code;     // "КодПольз." bytes
  std::string MainKey;  // the main key's bytes
  int32_t Id = 0;       // "ЛичныйКод"
};

// The name of the table's main-key field; empty when it has none.
std::string MainKeyName(dblayer::tASubd* database, std::string_view table) {
  // Takes the first field flagged as main. Callers treat the empty result as an error only once
  // they really need the key.
  dblayer::TSubSchema* s = database->Schema()->FindSubSchemaAddr(table);
  if (s == nullptr) return {};
  for (int i = 0; i < s->GetFieldsNumber(); ++i)
    if (s->FindFieldIndexSub(i)->GetFieldFlag() & dblayer::kFieldMain)
      return std::string(s->GetSchFieldFN(i)->GetFieldName());
  return {};
}

// The user's record and the users of this installation (all users without the binding).
struct UsersView {
  bool Found = false;
  UserRow User;
  std::vector<UserRow> Rows;  // in table order, restricted to the installation
  bool Restricted = true;     // false: the binding was asked and cannot be had
};

// Reads USERS once and returns both the user and the candidates for ancestors. A missing table or
// code field gives a view with Found false. Callers must also look at Restricted: when it is
// false, Rows has not been limited to the installation.
UsersView ReadUsers(dblayer::tASubd* database, const tRightsSession& session,
                    std::string_view main_key) {
  UsersView view;
  TableRows users(database, kUsers);
  if (!users) return view;
  const int id = users.Field(kUserId);
  const int code = users.Field(kUserCode);
  if (id <= 0 || code <= 0) return view;
  // The main key is optional: without a name, or without such a field, each MainKey stays empty.
  // BuildUserTabRtsCols relies on this, as it matches by personal number.
  const int key = main_key.empty() ? -1 : users.Field(main_key);
  int net = -1;
  if (session.UsersTechnology) {
    net = session.NetField.empty() ? -1 : users.Field(session.NetField);
    if (net <= 0) view.Restricted = false;
  }
  for (int32_t i = 1; i <= users.Count(); ++i) {
    if (!users.Read(i)) continue;
    tIARecord* r = users.Rec();
    UserRow row{FieldBytes(r, code), key > 0 ? FieldBytes(r, key) : std::string(),
                r->GetAsIntegerByNumber(id)};
    // The user is noted before the installation filter below, so Found can be true while the user
    // is missing from Rows. The first record with the number wins.
    if (!view.Found && row.Id == session.UserId) {
      view.Found = true;
      view.User = row;
    }
    if (net > 0) {
      std::string bytes = FieldBytes(r, net);
      std::string depart = session.DepartCode;
      // The code is padded with zeros, or cut, to the field's length, because std::string
      // comparison also counts the length: 01 02 against a field of 4 bytes becomes 01 02 00 00.
      depart.resize(bytes.size(), '\0');
      if (bytes != depart) continue;
    }
    view.Rows.push_back(std::move(row));
  }
  return view;
}

// The code itself, then each ancestor up to the first level.
std::vector<std::string> CodeAndAncestors(std::string code) {
  std::vector<std::string> codes;
  auto* bytes = reinterpret_cast<uint8_t*>(code.data());
  const auto length = uint16_t(code.size());
  for (int level = dblayer::CodeLevel(bytes, length); level > 0; --level) {
    codes.push_back(code);
    if (!dblayer::OwnerCode(bytes, length)) break;
  }
  return codes;
}

// Tries three sources in turn: the object's own description, one extracted from it, and the table
// its record is bound to. Null when none of them gives one, so callers must check.
dblayer::TSubSchema* DescriptionOf(core::TObject* object) {
  if (object == nullptr) return nullptr;
  if (dblayer::TSubSchema* s = dblayer::GetOwnTableDescr(object)) return s;
  dblayer::TSubSchema* s = nullptr;
  if (dblayer::TryExtractSubSchema(object, s) && s != nullptr) return s;
  tIARecord* record = nullptr;
  if (dblayer::TryExtractRec(object, record))
    if (auto* bound = dynamic_cast<dblayer::tSRecord*>(record)) return bound->Table();
  return nullptr;
}

}  // namespace

// ---- The user at work -----------------------------------------------------------------------

tRightsSessionHook SetRightsSessionHook(tRightsSessionHook hook) {
  // After the swap, hook holds the former routine, which the caller can pass back later to restore
  // it. Passing null returns to the login's session.
  std::swap(g_session, hook);
  return hook;
}

// Without a hook the login's session answers.
tRightsSession RightsSession() {
  if (g_session != nullptr) return g_session();
  tRightsSession session;
  session.UserId = SessionUserCode();
  session.Level = SessionLevel();
  session.AccessCategory = SessionAccessCategory();
  dblayer::tASubd* database = dblayer::GetMainDataBase();
  dblayer::TSchemaDef* schema = database != nullptr ? database->Schema() : nullptr;
  std::string net_table;
  // The binding is switched on only when the schema needs it and its address field is found.
  // Otherwise UsersTechnology keeps its default and DepartCode is not filled.
  if (schema != nullptr && NeedUsersTechnology(schema) &&
      GetNetAddrDir(schema, net_table, session.NetField)) {
    session.UsersTechnology = true;
    const std::vector<uint8_t> code = SessionDepartCode();
    session.DepartCode.assign(code.begin(), code.end());
  }
  return session;
}

// ---- Desk-menu item rights ------------------------------------------------------------------

const char* ItemRightField(int entry) {
  // The order must follow the numbering of tItemRights, since CheckDskRight uses the same index
  // for the field name and for the right.
  static const char* const kFields[kItemRightsCount] = {
      "Выборки",  "Слияние",  "Ввод",       "Изменение",  "ИзменЛичн", "Просмотр",
      "Удаление", "УдалЛичн", "ОтчетыОкна", "Ограничен.", "Визуализ.", "Слияние"};
  return entry >= 0 && entry < kItemRightsCount ? kFields[entry] : "";
}

void SetAllItemRights(bool granted) {
  CurrentItemRights().fill(granted ? 1 : 0);
}

// True means that rights holds an answer: either the check does not apply, or a record was found.
// False leaves all entries at 0, so a caller that ignores the result still refuses.
bool CheckDskRight(std::string_view menu_code, tItemRights& rights) {
  const tRightsSession session = RightsSession();
  if (!MenuRightsActive() || session.Level <= 1) {
    for (int e = 0; e < kItemRightsCount; ++e)
      if (e != kRtChangeOwn && e != kRtDeleteOwn) rights[size_t(e)] = 1;
    return true;
  }
  rights.fill(0);
  dblayer::tASubd* database = dblayer::GetMainDataBase();
  const std::string main_key = MainKeyName(database, kUsers);
  UsersView users = ReadUsers(database, session, main_key);
  if (!users.Found || !users.Restricted || users.Rows.empty()) return false;

  // The item's records.
  TableRows table(database, kRightsTable);
  // Field may be called before the test for an empty table, as it then gives -1.
  const int menu = table.Field(kMenuCode);
  if (!table || menu <= 0) return false;
  // The positions of the item's records are collected once, so the search for each ancestor below
  // rereads only these and not the whole table.
  std::vector<int32_t> item;
  for (int32_t i = 1; i <= table.Count(); ++i)
    if (table.Read(i) && dblayer::FieldStr(table.Rec(), menu) == core::TrimSp(menu_code))
      item.push_back(i);
  if (item.empty()) return false;
  // Reached only when the item has records: an item without any is refused quietly, while a
  // missing main key is reported as an error in the database description.
  if (main_key.empty())
    core::RaiseLogged("Не найден главный ключ в подсхеме " + std::string(kUsers));
  const int owner = table.Field(main_key);
  if (owner <= 0) return false;

  // The user's own record first, then the nearest ancestor's.
  for (const std::string& code : CodeAndAncestors(users.User.Code)) {
    auto user = std::find_if(users.Rows.begin(), users.Rows.end(),
                             [&](const UserRow& row) { return row.Code == code; });
    // An ancestor that is not among the installation's users is skipped, and the search goes on
    // with the next one up.
    if (user == users.Rows.end()) continue;
    for (int32_t i : item) {
      if (!table.Read(i) || FieldBytes(table.Rec(), owner) != user->MainKey) continue;
      // The first record found decides alone: its zeros are not filled in from ancestors further
      // up. A right whose field is missing from the table stays 0.
      for (int e = 0; e < kItemRightsCount; ++e) {
        const int n = table.Field(ItemRightField(e));
        if (n > 0) rights[size_t(e)] = NonZero(FieldBytes(table.Rec(), n)) ? 1 : 0;
      }
      return true;
    }
  }
  return false;
}

// No value means that the menu is not limited, whereas an empty list means that nothing is
// allowed; callers must keep the two apart. Each failure to find the user or the tables gives the
// empty list.
std::optional<std::vector<std::string>> DeskMenuAllowedCodes() {
  const tRightsSession session = RightsSession();
  if (!MenuRightsActive() || session.Level <= 1) return std::nullopt;
  std::vector<std::string> codes;
  dblayer::tASubd* database = dblayer::GetMainDataBase();
  const std::string main_key = MainKeyName(database, kUsers);
  UsersView users = ReadUsers(database, session, main_key);
  if (!users.Found || !users.Restricted || users.Rows.empty()) return codes;
  if (main_key.empty()) core::RaiseLogged("Не найден главный ключ подсхемы " + std::string(kUsers));
  // The user and the users the user belongs to.
  std::set<std::string> owners;
  for (const std::string& code : CodeAndAncestors(users.User.Code))
    for (const UserRow& row : users.Rows)
      if (row.Code == code) owners.insert(row.MainKey);
  TableRows table(database, kRightsTable);
  const int menu = table.Field(kMenuCode);
  if (!table || menu <= 0) return codes;
  const int owner = table.Field(main_key);
  if (owner <= 0) return codes;
  for (int32_t i = 1; i <= table.Count(); ++i)
    if (table.Read(i) && owners.count(FieldBytes(table.Rec(), owner)) != 0)
      codes.push_back(core::TrimSp(dblayer::FieldStr(table.Rec(), menu)));
  return codes;
}

// Returns quietly when the operation is allowed and raises EError with the refusal otherwise. An
// operation not listed here is let through.
void CheckRightsForRecOper(int op, uint16_t flags) {
  const tItemRights& r = CurrentItemRights();
  const char* refusal = nullptr;
  switch (op) {
    case kOpInput:
    case kOpInputCopy:
      if (!r[kRtInput]) refusal = "Ввод запрещён!";
      break;
    case kOpChange:
      // Opening a record to look at it comes as a change with kIchViewMode, so it needs the view
      // right and not the change right.
      if (flags & kIchViewMode) {
        if (!r[kRtView]) refusal = "Просмотр запрещен!";
      } else if (!r[kRtChange] && !r[kRtChangeOwn]) {
        refusal = "Редактирование запрещено!";
      }
      break;
    case kOpDelete:
      if (!r[kRtDelete] && !r[kRtDeleteOwn]) refusal = "Удаление запрещено!";
      break;
    default:
      break;
  }
  if (refusal != nullptr) core::Raise(core::EError(refusal));
}

// ---- Table protection -----------------------------------------------------------------------

int IsDataChangeAllowed(core::TObject* table, uint8_t flags) {
  // The flags say which kinds of protection the caller wants checked. Level 1 refuses only under
  // kPfChange and level 2 asks for a password only under kPfPassword; any other combination is
  // allowed. An object without a description is an error, not a permission.
  dblayer::TSubSchema* s = DescriptionOf(table);
  if (s == nullptr)
    core::RaiseLogged("Проверка допустимости изменения данных: Не удалось получить подсхему.");
  const uint8_t protection = s->GetProtectLevel();
  if (protection == 1 && (flags & kPfChange)) return kChangeForbidden;
  if (protection == 2 && (flags & kPfPassword)) return kChangeNeedsPassword;
  return kChangeAllowed;
}

// True when the table needs no password or the right one was entered. A forbidden change is
// refused silently unless kPfShowRefusal is set.
bool CanPerformOperation(core::TObject* table, uint8_t flags, std::string_view message) {
  switch (IsDataChangeAllowed(table, flags)) {
    case kChangeForbidden:
      if (flags & kPfShowRefusal)
        cellui::MessageBoxSt("Изменение данных запрещено!", cellui::mfWarning | cellui::mfOKButton);
      return false;
    case kChangeNeedsPassword: {
      // DescriptionOf cannot give null here, because IsDataChangeAllowed has already raised in
      // that case. The name is copied since both the title and the check below use it.
      const std::string name(DescriptionOf(table)->GetSubSchemaName());
      const std::string title = "Пароль для таблицы " + name;
      // Today's password is made only when an entry is checked and never kept.
      auto check = [&name](std::string_view entered) {
        std::string expected = dblayer::PasswordForOperation(name);
        const bool right = dialogs::ConstantTimeEqual(expected, entered);
        std::fill(expected.begin(), expected.end(), '\0');
        return right;
      };
      // The wrong-entry message names the label: the table's title says whose password is
      // wrong.
      return dialogs::InputPassWord(check, kTablePasswordLength, title, message, title);
    }
    default:
      return true;
  }
}

bool CanPerformOperation(core::TObject* table, uint8_t flags) {
  return CanPerformOperation(table, flags, std::string_view());
}

// Any other operation gets the general word, so the sentence stays complete.
std::string PasswordMessage(int op) {
  const char* word = "операции";
  if (op == kOpInput || op == kOpInputCopy)
    word = "ввода";
  else if (op == kOpChange)
    word = "редактирования";
  else if (op == kOpDelete)
    word = "удаления";
  return core::Format("Для %s необходимо ввести пароль.", word);
}

bool CanPerformOperation(core::TObject* table, uint8_t flags, int op) {
  // The temporary string lives until the whole call is over, so the view stays valid while the
  // dialog is open.
  return CanPerformOperation(table, flags, std::string_view(PasswordMessage(op)));
}

// ---- Table rights per user ------------------------------------------------------------------

int tTabRtsRecCol::Compare(const void* key1, const void* key2) {
  return static_cast<const std::string*>(key1)->compare(*static_cast<const std::string*>(key2));
}
const void* tTabRtsRecCol::KeyOf(void* item) {
  return &static_cast<tTabRtsRec*>(item)->Table;
}
// The records are plain structures and not core objects, so they are deleted under their real type
// here.
void tTabRtsRecCol::FreeItem(void* item) {
  delete static_cast<tTabRtsRec*>(item);
}
tTabRtsRec* tTabRtsRecCol::Find(std::string_view table) {
  // Search passes the key on to Compare, which reads it as a std::string; the view has to be
  // copied into one first. The record found still belongs to the collection.
  const std::string key(table);
  int index = 0;
  return Search(&key, index) ? static_cast<tTabRtsRec*>(At(index)) : nullptr;
}

// Keyed by table name like tTabRtsRecCol, but kept apart because a table can have a limit without
// a rights record: AddSubdivisionLimits adds such entries.
int tTabRowLimitRecCol::Compare(const void* key1, const void* key2) {
  return static_cast<const std::string*>(key1)->compare(*static_cast<const std::string*>(key2));
}
const void* tTabRowLimitRecCol::KeyOf(void* item) {
  return &static_cast<tTabRowLimitRec*>(item)->Table;
}
void tTabRowLimitRecCol::FreeItem(void* item) {
  delete static_cast<tTabRowLimitRec*>(item);
}
tTabRowLimitRec* tTabRowLimitRecCol::Find(std::string_view table) {
  const std::string key(table);
  int index = 0;
  return Search(&key, index) ? static_cast<tTabRowLimitRec*>(At(index)) : nullptr;
}

// Takes over both collections, either of which may be null. The handlers tie its life to the
// database and the session: it answers kEvFindTabRights while it exists and goes at the next
// login.
thTabRights::thTabRights(dblayer::tASubd* database, tTabRtsRecCol* rights,
                         tTabRowLimitRecCol* limits)
    : rights_(rights), limits_(limits) {
  using H = core::tEventHandler;
  if (database != nullptr) {
    core::InstallEventHandler(database, core::kEvClose, H::Of<&core::tSObject::CloseSelf>(this));
    core::InstallEventHandler(database, kEvFindTabRights, H::Of<&thTabRights::hnd_Find>(this));
  }
  core::InstallAppEventHandler(kEvAfterLogin, H::Of<&thTabRights::hnd_AfterLogin>(this));
}

thTabRights::~thTabRights() {
  if (rights_ != nullptr) core::DisposeObject(rights_);
  if (limits_ != nullptr) core::DisposeObject(limits_);
}

// A table without a record gets all three rights, while a record with three zeros gives none. Only
// tables named in the collection are therefore restricted.
uint8_t thTabRights::GetRights(std::string_view table) const {
  const tTabRtsRec* r = rights_ != nullptr ? rights_->Find(table) : nullptr;
  if (r == nullptr) return kTrInput | kTrChange | kTrDelete;
  return uint8_t((r->Input ? kTrInput : 0) | (r->Change ? kTrChange : 0) |
                 (r->Delete ? kTrDelete : 0));
}

// When there is no record, limit is left untouched. A limit of 0 is still a limit and returns
// true.
bool thTabRights::GetRowLimit(std::string_view table, int32_t& limit) const {
  const tTabRowLimitRec* r = limits_ != nullptr ? limits_->Find(table) : nullptr;
  if (r == nullptr) return false;
  limit = r->MaxRecs;
  return true;
}

// Data holds the address of the pointer that FindTabRightsHandler passes. Setting Handled marks
// the question as answered.
void thTabRights::hnd_Find(core::tEventCall& call) {
  *static_cast<thTabRights**>(call.Data) = this;
  call.Handled = true;
}

void thTabRights::hnd_AfterLogin(core::tEventCall&) {
  // The login that follows builds the rights of its own user.
  thTabRights* self = this;
  // The object is gone after this call, so nothing may use a member afterwards.
  core::DisposeObject(self);
}

// Without the TAB_RTS table no handler is made at login, and TabRightExist then grants everything.
bool TabRightsSupported(dblayer::tASubd* database) {
  return database != nullptr && database->Schema() != nullptr &&
         database->Schema()->FindSubSchemaAddr(kTabRts) != nullptr;
}

// The answer comes back through the address sent with the event; it stays null when no handler
// responds.
thTabRights* FindTabRightsHandler(dblayer::tASubd* database) {
  thTabRights* found = nullptr;
  if (database != nullptr) core::SendEvent(database, kEvFindTabRights, &found);
  return found;
}

namespace {

// One row of USERS joined with TAB_RTS and S_TABLES.
struct TabRightRow {
  std::string TableCode;
  std::string UserCode;
  std::string Table;
  uint8_t Input = 0, Change = 0, Delete = 0;
  // Tells a table without the row-count field, which sets no limit, from a stored limit of 0.
  bool HasRows = false;
  int32_t Rows = 0;
};

// The S_TABLES names by their table codes.
std::vector<std::pair<std::string, std::string>> TableNames(dblayer::tASubd* database) {
  std::vector<std::pair<std::string, std::string>> names;
  TableRows tables(database, kSTables);
  const int code = tables.Field(kTableCode), name = tables.Field(kTableName);
  if (code <= 0 || name <= 0) return names;
  for (int32_t i = 1; i <= tables.Count(); ++i)
    if (tables.Read(i))
      names.emplace_back(FieldBytes(tables.Rec(), code), dblayer::FieldStr(tables.Rec(), name));
  return names;
}

// The pointer leads into names and is valid only while that vector is unchanged. Null means that
// the code has no table.
const std::string* NameOf(const std::vector<std::pair<std::string, std::string>>& names,
                          const std::string& code) {
  for (const auto& [c, n] : names)
    if (c == code) return &n;
  return nullptr;
}

// A field missing from the table counts as a right not granted.
uint8_t ByteOf(tIARecord* r, int n) {
  return n > 0 && NonZero(FieldBytes(r, n)) ? 1 : 0;
}

// Adds the subdivision's row limits for the tables the user's own rights do not name.
void AddSubdivisionLimits(dblayer::tASubd* database, int32_t user_id,
                          const std::set<std::string>& named,
                          const std::vector<std::pair<std::string, std::string>>& names,
                          tTabRowLimitRecCol& limits) {
  TableRows oper(database, kSoOper), podr(database, kTabPodr), users(database, kUsers);
  if (!oper || !podr || !users) return;
  const int user_employee = users.Field(kEmployee), user_id_field = users.Field(kUserId);
  const int employee = oper.Field(kEmployee), subdivision = oper.Field(kSubdivision);
  if (user_employee <= 0 || user_id_field <= 0 || employee <= 0 || subdivision <= 0) return;
  std::string who;
  // The way goes from the user's number to the employee code in USERS, then to the subdivision in
  // SO_OPER, then to its rows in TAB_PODR. This loop ends at the first record that fills who.
  for (int32_t i = 1; i <= users.Count() && who.empty(); ++i)
    if (users.Read(i) && users.Rec()->GetAsIntegerByNumber(user_id_field) == user_id)
      who = FieldBytes(users.Rec(), user_employee);
  // A code of zero bytes means that no employee is entered. Going on would match records whose own
  // code is empty.
  if (!NonZero(who)) return;
  std::string unit;
  for (int32_t i = 1; i <= oper.Count(); ++i)
    if (oper.Read(i) && FieldBytes(oper.Rec(), employee) == who) {
      unit = FieldBytes(oper.Rec(), subdivision);
      break;
    }
  if (!NonZero(unit)) return;
  const int podr_unit = podr.Field(kSubdivision), podr_table = podr.Field(kTableCode),
            podr_rows = podr.Field(kRowCount);
  if (podr_unit <= 0 || podr_table <= 0 || podr_rows <= 0) return;
  for (int32_t i = 1; i <= podr.Count(); ++i) {
    if (!podr.Read(i) || FieldBytes(podr.Rec(), podr_unit) != unit) continue;
    const std::string code = FieldBytes(podr.Rec(), podr_table);
    // The set holds table codes, not names. A table named in the user's own rights or an
    // ancestor's is skipped even if no limit came with it.
    if (named.count(code) != 0) continue;
    const std::string* name = NameOf(names, code);
    if (name == nullptr) continue;
    auto* rec = new tTabRowLimitRec{*name, podr.Rec()->GetAsIntegerByNumber(podr_rows)};
    // A negative index means that the collection did not take the record, which then has to be
    // freed here.
    if (limits.Insert(rec) < 0) delete rec;
  }
}

}  // namespace

// Gives the caller either both collections, to own, or two nulls when there is nothing to keep.
// One of the two may be empty. The Owned holders free them if anything raises on the way.
void BuildUserTabRtsCols(int32_t user_id, tTabRtsRecCol*& rights, tTabRowLimitRecCol*& limits) {
  rights = nullptr;
  limits = nullptr;
  dblayer::tASubd* database = dblayer::GetMainDataBase();
  core::Owned<tTabRtsRecCol> own_rights(new tTabRtsRecCol);
  core::Owned<tTabRowLimitRecCol> own_limits(new tTabRowLimitRecCol);
  tRightsSession session = RightsSession();
  // Only the user is replaced; the binding to the installation still comes from the session.
  session.UserId = user_id;
  UsersView users = ReadUsers(database, session, {});
  TableRows tab(database, kTabRts);
  const auto names = TableNames(database);
  std::set<std::string> named;
  if (users.Found && users.Restricted && tab) {
    // The user and the ancestors of the user's code, by their personal numbers.
    const std::vector<std::string> codes = CodeAndAncestors(users.User.Code);
    // These pointers lead into users.Rows, which must not change while they are in use.
    std::vector<const UserRow*> owners;
    for (const UserRow& row : users.Rows)
      if (std::find(codes.begin(), codes.end(), row.Code) != codes.end()) owners.push_back(&row);
    const int id = tab.Field(kUserId), code = tab.Field(kTableCode);
    const int input = tab.Field("Ввод"), change = tab.Field("Изменение"),
              del = tab.Field("Удаление"), count = tab.Field(kRowCount);
    std::vector<TabRightRow> rows;
    if (id > 0 && code > 0) {
      for (int32_t i = 1; i <= tab.Count(); ++i) {
        if (!tab.Read(i)) continue;
        tIARecord* r = tab.Rec();
        const int32_t who = r->GetAsIntegerByNumber(id);
        // TAB_RTS names users by personal number; rows of anyone but the user and the ancestors
        // are dropped.
        auto owner = std::find_if(owners.begin(), owners.end(),
                                  [&](const UserRow* u) { return u->Id == who; });
        if (owner == owners.end()) continue;
        TabRightRow row;
        row.TableCode = FieldBytes(r, code);
        const std::string* name = NameOf(names, row.TableCode);
        // A code unknown to S_TABLES has no name to store the rights under, so the row is skipped.
        if (name == nullptr) continue;
        row.Table = *name;
        row.UserCode = (*owner)->Code;
        row.Input = ByteOf(r, input);
        row.Change = ByteOf(r, change);
        row.Delete = ByteOf(r, del);
        row.HasRows = count > 0;
        if (row.HasRows) row.Rows = r->GetAsIntegerByNumber(count);
        rows.push_back(std::move(row));
      }
    }
    // The most specific user first for each table: a longer code sorts after its ancestors.
    std::stable_sort(rows.begin(), rows.end(), [](const TabRightRow& a, const TabRightRow& b) {
      // Groups the rows by table and, inside a group, puts the greater user code first: a row of
      // 01 02 comes before one of 01 00. Rows equal in both keep their order from the table, since
      // the sort is stable.
      if (a.TableCode != b.TableCode) return a.TableCode < b.TableCode;
      return a.UserCode > b.UserCode;
    });
    for (const TabRightRow& row : rows) {
      // Only the first row of each table is used, so the nearest user's rights replace the
      // ancestors' and are not merged with them. The set filled here later tells
      // AddSubdivisionLimits which tables to leave alone.
      if (!named.insert(row.TableCode).second) continue;
      auto* rec = new tTabRtsRec{row.Table, row.Input, row.Change, row.Delete};
      if (own_rights->Insert(rec) < 0) delete rec;
      if (row.HasRows) {
        auto* limit = new tTabRowLimitRec{row.Table, row.Rows};
        if (own_limits->Insert(limit) < 0) delete limit;
      }
    }
  }
  // Runs even without any TAB_RTS rows, since limits can come from the subdivision alone. It must
  // follow the loop above, which fills named.
  if (users.Found) AddSubdivisionLimits(database, user_id, named, names, *own_limits);
  if (own_rights->Count() == 0 && own_limits->Count() == 0) return;
  rights = own_rights.release();
  limits = own_limits.release();
}

void hnd_UserPostLogIn(core::tEventCall& call) {
  // The event goes on first, so the handlers further along have seen the login before the rights
  // are built.
  core::PassEvent(call);
  dblayer::tASubd* database = dblayer::GetMainDataBase();
  if (!TabRightsSupported(database)) return;
  // A handler of the user before goes with this login.
  if (thTabRights* old = FindTabRightsHandler(database)) core::DisposeObject(old);
  const int32_t user = RightsSession().UserId;
  // With no user there is nothing to build. The former handler is already gone by now, so its
  // rights do not stay in force.
  if (user == 0) return;
  tTabRtsRecCol* rights = nullptr;
  tTabRowLimitRecCol* limits = nullptr;
  BuildUserTabRtsCols(user, rights, limits);
  // The pointer is not kept: the constructor hooks the object to the database and to the next
  // login, and FindTabRightsHandler finds it from there.
  if (rights != nullptr || limits != nullptr) new thTabRights(database, rights, limits);
}

void InstallTabRights() {
  core::InstallAppEventHandler(kEvAfterLogin, core::Proc2EventHandler(&hnd_UserPostLogIn));
}

// Every menu right is granted at the start, so CheckRightsForRecOper refuses nothing until other
// rights are set.
void InitRights() {
  SetAllItemRights(true);
  InstallTabRights();
}

void DoneRights() {
  // Must name the same event and routine as InstallTabRights for the handler to be found.
  core::RemoveAppEventHandler(kEvAfterLogin, core::Proc2EventHandler(&hnd_UserPostLogIn));
  SetAllItemRights(true);
}

bool TabRightExist(std::string_view table, uint8_t asked) {
  thTabRights* handler = FindTabRightsHandler(dblayer::GetMainDataBase());
  if (handler == nullptr) return true;
  // Every bit asked for must be granted: asking for input and change together fails when only
  // change is allowed.
  return (handler->GetRights(table) & asked) == asked;
}

// ---- Record changes without a dialog --------------------------------------------------------

dblayer::tData_Changer* chnCreate(dblayer::tTable* table) {
  if (table == nullptr) core::RaiseLogged("Создание объекта изменения данных: не указана таблица");
  dblayer::TSubSchema* s = DescriptionOf(table);
  const uint8_t saved = s != nullptr ? s->GetSubFlag() : 0;
  // Every right while the factory makes it, whatever the description grants dialogs.
  struct Restore {
    dblayer::TSubSchema* s;
    uint8_t flags;
    // Runs on every way out, also when the factory raises or the null check below does, so the
    // description never keeps the widened flags.
    ~Restore() {
      if (s != nullptr) s->PutSubFlag(flags);
    }
  } restore{s, saved};
  // Sets the low three bits and keeps the others: 10 hexadecimal becomes 17. The flags are put
  // back on return, so they are wide only during the creation.
  if (s != nullptr) s->PutSubFlag(uint8_t(saved | 0x07));
  dblayer::tData_Changer* changer = dblayer::CreateDataChangerHook(table);
  if (changer == nullptr) core::RaiseLogged("Не удалось создать объект изменения данных");
  return changer;
}

void chnInstallRec(dblayer::tData_Changer* changer, int32_t number) {
  if (changer == nullptr)
    core::RaiseLogged("Вызов chnInstallRec: не указан объект изменения данных");
  if (number < 1) core::RaiseLogged("Вызов chnInstallRec: некорректный физ. номер");
  // The number and the state are set before the change starts, so that start_Change_Rec already
  // finds the record chosen. chnDoChange later reads both again.
  changer->SetNumber(number);
  changer->SetStateOfAdd(dblayer::kDcPhysical);
  changer->start_Change_Rec(kOpChange);
}

void chnDoChange(dblayer::tData_Changer* changer, int op) {
  if (changer == nullptr)
    core::RaiseLogged("Вызов chnDoChange: не указан объект изменения данных.");
  // An input that ends on an existing record is finished as a change. After chnInstallRec with
  // number 5 the state is physical and the number above 0, so kOpInput becomes kOpChange; any
  // other operation goes through as given.
  if ((op == kOpInput || op == kOpInputCopy) && (changer->State() & dblayer::kDcPhysical) &&
      changer->Number() > 0)
    op = kOpChange;
  changer->finish_Change_Rec(op);
}

}  // namespace project
