// The station check, the login road, the personal password change and the access category.
#include "project/users.h"

#include <algorithm>
#include <cstring>

#include "core/exception_show.h"
#include "core/format.h"
#include "core/progress.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dialogs/dialogs.h"
#include "project/config_record.h"
#include "project/dbms_settings.h"
#include "project/key_ranges.h"
#include "project/session_state.h"
#include "project/sessions.h"
#include "project/user_passwords.h"

namespace project {

namespace {

using dblayer::TTabSelect1;

constexpr const char* kSystemPassword = "СистПароль";
// Both field names are also hashed into the stored values by StoredUserPassword, so they are more
// than lookup keys.
constexpr const char* kPersonalPassword = "ЛичнПароль";
constexpr uint16_t kHelpLogin = 1006;
constexpr uint16_t kHelpNewPassword = 1007;
constexpr int kPasswordLength = 6;

// Empty by default; AskPair then falls back to PasswordDialog.
tPasswordPairAsker g_asker;

dblayer::TSchemaDef* MainSchema() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  return db != nullptr ? db->Schema() : nullptr;
}

dblayer::TSubSchema* MainTable(std::string_view name) {
  dblayer::TSchemaDef* schema = MainSchema();
  return schema != nullptr ? schema->FindSubSchemaAddr(name) : nullptr;
}

bool HasField(std::string_view table, std::string_view field) {
  return SubField(MainTable(table), field) > 0;
}

// The table of the main database as a selection of all its records.
core::Owned<TTabSelect1> OpenSelect(std::string_view name) {
  // The table stays owned here until the cast has succeeded, so raising the error does not leak
  // it; release() then hands the same object to the returned owner.
  core::Owned<dblayer::tTable> table(dblayer::OpenTable(dblayer::GetMainSUBD(), name));
  auto* select = dynamic_cast<TTabSelect1*>(table.get());
  if (select == nullptr)
    core::RaiseLogged(core::Format("Подсхема \"%s\" не найдена", std::string(name).c_str()));
  table.release();
  return core::Owned<TTabSelect1>(select);
}

// The field's text capacity in the table's record.
size_t TextWidth(dblayer::tIARecord* r, int n) {
  // The result goes as the width to both StoredUserPassword and MatchUserPassword, which must
  // agree on it. A FieldLen of 11 gives 10, that is the marker and nine characters.
  const uint32_t length = r->FieldLen(n);
  return length > 1 ? length - 1 : 1;
}

// Narrows the table to this installation's records: the department code in the
// network-address field and the key field in the project's key range. False without a
// network-address table.
bool NarrowToInstallation(TTabSelect1* table, std::string_view key_field) {
  // False tells the callers that no narrowing took place: GetPCAcessLevel then refuses the
  // station, and UserByPassword raises an error.
  std::string net_table, net_field;
  if (!GetNetAddrDir(MainSchema(), net_table, net_field)) return false;
  int32_t low = 0, high = 0;
  AssignMainKeyRange(kMainKeyShift, low, high);
  std::vector<uint8_t> code = DepartCodeInProject();
  // KeySelect gets a bare pointer without a length, so the code is closed with a zero byte first.
  code.push_back(0);
  table->KeySelect(1, 0, code.data(), net_field);
  // The upper bound is passed before the lower one.
  table->KeyRange(1, 2, &high, &low, key_field);
  return true;
}

void Publish(tSessionState& s) {
  // The higher number is the more restricted one, so the weaker side decides: station 0 and user 3
  // give 3, and 255 on either side gives 255.
  s.session_level = std::max(s.station_level, s.user_level);
  PublishSession();
}

// Default handler of kEvPrepareUserLogIn, sent by ImpersonateUser. The station's level and code
// stay as they are, as they belong to the machine and not to the user.
void default_PrepareUserLogIn(core::tEventCall&) {
  tSessionState& s = SessionState();
  s.user_name.clear();
  s.user_code = 0;
  s.user_level = 255;
  s.session_level = 255;
  PublishSession();
}

void default_BadStationName(core::tEventCall& call) {
  core::MessageBox(core::Format(kMsgStationNotListed, SessionState().station_name.c_str()),
                   cellui::mfError | cellui::mfOKButton);
  // The name can be corrected for the next start.
  core::Owned<dblayer::tMemRecord> record = dblayer::GetNetConfigure();
  dblayer::tEvent_NetCnfDialog dialog;
  // The event only borrows the record; it remains owned by this function and must outlive the
  // SendEvent call.
  dialog.Record = record.get();
  core::SendEvent(core::GetAppEventList(), dblayer::kEvNetCnfDialog, &dialog);
  *static_cast<uint8_t*>(call.Data) = 0;
}

// Leaves the answer at the 1 that NeedCheckStationsForPrjID preset, so the check is on unless a
// handler clears it.
void default_CheckStations(core::tEventCall&) {}

bool Send_BadStationName() {
  // Starting from 0 means refusal unless a handler writes something else; GetPCAcessLevel returns
  // this answer as its own.
  uint8_t result = 0;
  core::SendEventEx(core::GetAppEventList(), kEvBadStationName, &result,
                    core::Proc2EventHandler(default_BadStationName));
  return result != 0;
}

// The two-input password dialog "Ввод пароля".
bool PasswordDialog(uint16_t help, std::string& first, std::string& second) {
  first.clear();
  second.clear();
  // Without a desktop there is nothing to run the dialog on, so it counts as cancelled.
  if (cellui::Desktop() == nullptr) return false;
  const bool login = help == kHelpLogin;
  using cellui::tRect;
  core::Owned<dialogs::tDialogCont> d(new dialogs::tDialogCont(tRect{{0, 0}, {55, 9}}, "Ввод пароля"));
  d->HelpCtx = help;
  auto* a = new dialogs::TInputString(nullptr, tRect{{30, 2}, {38, 3}}, kPasswordLength);
  auto* b = new dialogs::TInputString(nullptr, tRect{{30, 4}, {38, 5}}, kPasswordLength);
  a->SetFlags(dialogs::ifHidden);
  b->SetFlags(dialogs::ifHidden);
  d->Insert(a);
  d->Insert(new cellui::tLabel(tRect{{3, 2}, {29, 3}}, login ? "~С~истемный пароль" : "~Н~овый пароль", a));
  d->Insert(b);
  d->Insert(new cellui::tLabel(tRect{{3, 4}, {29, 5}},
                               login ? "~Л~ичный пароль" : "~П~овторите новый пароль", b));
  d->Insert(new cellui::tButton(tRect{{4, 6}, {16, 8}}, "~П~ринять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{21, 6}, {33, 8}}, "~О~тказ", cellui::cmCancel, cellui::bfNormal));
  d->Insert(new cellui::tButton(tRect{{38, 6}, {50, 8}}, "По~м~ощь", cellui::cmHelp, cellui::bfNormal));
  a->Select();
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  // Zeros make both inputs start empty, as each text begins with its length byte. The buffer
  // follows DataSize(), with 64 bytes as the least.
  std::vector<uint8_t> data(std::max<size_t>(64, d->DataSize()), 0);
  d->SetData(data.data());
  const uint16_t result = cellui::Desktop()->ExecView(d.get());
  d->GetData(data.data());
  // The second input's data follows the first's. If a->DataSize() is 7, the first length byte is
  // at 0 with its text from 1, the second at 7 with its text from 8. The size is read before
  // DestroyView, while the input still exists.
  const size_t second_at = a->DataSize();
  first.assign(reinterpret_cast<const char*>(data.data()) + 1, data[0]);
  second.assign(reinterpret_cast<const char*>(data.data()) + second_at + 1, data[second_at]);
  std::fill(data.begin(), data.end(), 0);
  // release() gives up ownership first, so that the dialog is not destroyed a second time at the
  // end of the scope.
  cellui::DestroyView(d.release());
  if (result == cellui::cmOK && !first.empty() && !second.empty()) return true;
  // GetData ran after a cancel as well, so the texts may hold what was typed.
  WipeText(first);
  WipeText(second);
  return false;
}

bool AskPair(uint16_t help, std::string& first, std::string& second) {
  // The rule that both texts must be filled is checked again here because a replaced asker need
  // not keep it. On false both come back wiped and empty.
  const bool given = g_asker ? g_asker(help, first, second) : PasswordDialog(help, first, second);
  if (given && !first.empty() && !second.empty()) return true;
  WipeText(first);
  WipeText(second);
  return false;
}

// The passwords a login gave, wiped at the end of the scope.
struct tPasswordPair {
  std::string first, second;
  // The destructor also covers the early returns and exceptions between asking and logging in.
  ~tPasswordPair() {
    WipeText(first);
    WipeText(second);
  }
};

// Replaces passwords kept in the clear in the user's record by their hashes.
void StoreHashes(dblayer::tTable* users, const std::string& system, const std::string& personal) {
  core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(users));
  c->SetParams(1);
  c->start_Change_Rec(2);
  dblayer::tIARecord* r = c->WorkRecord();
  // The name must come from the record being changed, because UserByPassword later hashes with the
  // name it reads there.
  const std::string name = r->GetAsString("ИмяПольз.");
  const int s = r->FieldFromName(kSystemPassword), p = r->FieldFromName(kPersonalPassword);
  // Both fields are written even if only one was in the clear: for the other, the same inputs give
  // the hash it already holds.
  r->SetAsStringByNumber(s, StoredUserPassword(kSystemPassword, name, system, TextWidth(r, s)));
  r->SetAsStringByNumber(p, StoredUserPassword(kPersonalPassword, name, personal, TextWidth(r, p)));
  c->finish_Change_Rec(2);
}

[[noreturn]] void RaiseNoAccess() { core::Raise(core::EError("Нарушение права доступа!")); }

// The login's main step with the user record; false when the login check refused.
bool LogInUser_Main(dblayer::tTable* users) {
  // Asked before the session state is touched, so a refusal leaves the no-user state that
  // CheckUserPassword set up.
  if (!CheckUserLogin(users)) return false;
  try {
    tSessionState& s = SessionState();
    dblayer::tIARecord* r = users->Rec();
    s.user_code = r->GetAsInteger("ЛичныйКод");
    s.user_level = uint8_t(r->GetAsInteger("Уровень"));
    // Code and level are published before ConnectUSER runs; the name follows once that has
    // succeeded.
    Publish(s);
    ConnectUSER();
    // Trimmed and cut to at most 35 characters.
    s.user_name = core::TrimSp(r->GetAsString("ИмяПольз.")).substr(0, 35);
    PublishSession();
  } catch (...) {
    // Takes back the code and level set above, so a failed login does not leave a half-set user
    // with rights.
    ImpersonateUser();
    throw;
  }
  return true;
}

// Runs after a refused login too: category and rights are then set for level 255, and only the
// greeting and the post-login event are left out.
void LogInUser_After(bool logged_in, dblayer::tTable* users) {
  SetAccessCategory();
  tSessionState& s = SessionState();
  // Levels 0 and 1 get every item right, higher levels start with none.
  s.item_rights.fill(s.user_level > 1 ? 0 : 1);
  SetRightsBoundCommandsState(s.user_level <= 1);
  if (!logged_in) return;
  core::MessageBox(core::Format("Добро пожаловать, %s!", s.user_name.c_str()),
                   cellui::mfWarning | cellui::mfOKButton);
  SendUserPostLogin(users);
}

}  // namespace

// Returns the asker replaced, so that a caller can put it back later.
tPasswordPairAsker SetPasswordPairAsker(tPasswordPairAsker asker) {
  tPasswordPairAsker previous = std::move(g_asker);
  g_asker = std::move(asker);
  return previous;
}

bool AskUserPassword(std::string& system, std::string& personal) {
  return AskPair(kHelpLogin, system, personal);
}

bool NeedCheckStationsForPrjID() {
  uint8_t answer = 1;
  core::SendEventEx(core::GetAppEventList(), kEvCheckStationsForPrjID, &answer,
                    core::Proc2EventHandler(default_CheckStations));
  return answer != 0;
}

// True lets the database open. Without a STATIONS table station_level is left alone, so the caller
// must set it beforehand; hnd_UsersMainDBOpen sets 0.
bool GetPCAcessLevel(dblayer::tASubd* db) {
  tSessionState& s = SessionState();
  dblayer::TSchemaDef* schema = db != nullptr ? db->Schema() : nullptr;
  dblayer::TSubSchema* stations = schema != nullptr ? schema->FindSubSchemaAddr("STATIONS") : nullptr;
  if (stations == nullptr) return true;
  // The most restricted level holds until a matching record is read, so the returns below leave it
  // in place.
  s.station_level = 255;
  if (SubField(stations, "ИмяСтанции") <= 0) return true;
  core::Owned<TTabSelect1> t = OpenSelect("STATIONS");
  if (NeedUsersTechnology(schema)) {
    const bool verify = NeedCheckStationsForPrjID();
    if (verify && !CheckUsersKeysForProjectID()) return false;
    if (!NarrowToInstallation(t.get(), "КодСтанции")) return false;
    // No station records for this installation: refused when the check is wanted, otherwise
    // accepted with the level still 255.
    if (t->tItemNum() < 1) return !verify;
  }
  std::string name = s.station_name;
  // The key is passed as a bare pointer, so the text gets its own closing zero.
  name.push_back('\0');
  t->KeySelect(1, 0, name.data(), "ИмяСтанции");
  if (t->tItemNum() < 1) return Send_BadStationName();
  t->ItemGet(1);
  dblayer::tIARecord* r = t->Rec();
  const int level = r->FieldFromName("Уровень");
  // A table without the level field does not restrict the station: the level is 0.
  s.station_level = level > 0 ? uint8_t(r->GetAsIntegerByNumber(level)) : 0;
  s.station_code = r->GetAsInteger("КодСтанции");
  return true;
}

void hnd_UsersMainDBOpen(core::tEventCall& call) {
  // The other handlers go first; if one of them refused or there is no schema, nothing is set up
  // here.
  core::PassEvent(call);
  auto* e = static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data);
  if (e->Refuse != 0 || e->DataBase == nullptr || e->DataBase->Schema() == nullptr) return;
  // Refused in advance: an exception in the steps below leaves the open refused, and only the last
  // line can allow it.
  e->Refuse = 1;
  core::SetStatusText(kMsgInitDbmsConstants);
  // The status line goes back however the open ends.
  struct tStatusBack {
    ~tStatusBack() { core::HideStatusText(); }
  } status_back;
  tSessionState& s = SessionState();
  const std::string station = dblayer::CurrentNetValues().station_name;
  ResetSessionState();
  // Set after ResetSessionState, so that the reset cannot drop it; GetPCAcessLevel looks the
  // station up by this name.
  s.station_name = station;
  dblayer::TSchemaDef* schema = e->DataBase->Schema();
  dblayer::TSubSchema* users = schema->FindSubSchemaAddr("USERS");
  bool with_users = users != nullptr;
  for (const char* f : {"КодПольз.", "ЛичныйКод", "ИмяПольз.", "Уровень", kSystemPassword, kPersonalPassword})
    with_users = with_users && SubField(users, f) > 0;
  // All six fields are needed for user logins. With them the session starts at 255 until somebody
  // logs in; otherwise the user level is 0 and the station's level alone decides.
  s.user_level = with_users ? 255 : 0;
  PublishSession();
  // GetPCAcessLevel leaves the level untouched when there is no STATIONS table, and 0 then means
  // no restriction.
  s.station_level = 0;
  const bool station_ok = GetPCAcessLevel(e->DataBase);
  s.session_level = std::max(s.station_level, s.user_level);
  s.menu_rights = schema->FindSubSchemaAddr("RIGHTS") != nullptr;
  PublishSession();
  e->Refuse = station_ok ? 0 : 1;
}

int32_t UserByPassword(const std::string& system, const std::string& personal,
                       core::Owned<dblayer::tTable>& table) {
  // Emptied first, so that the caller holds no old table when nobody is found or an error is
  // raised.
  table.reset();
  core::Owned<TTabSelect1> t = OpenSelect("USERS");
  if (NeedUsersTechnology(MainSchema())) {
    if (!NarrowToInstallation(t.get(), "ЛичныйКод"))
      core::Raise(core::EError("Не найдена таблица, содержащая сетевые адреса."));
  }
  // Fetched once; each ItemGet below brings another row into this same record.
  dblayer::tIARecord* r = t->Rec();
  const int s = r->FieldFromName(kSystemPassword), p = r->FieldFromName(kPersonalPassword);
  int32_t found = 0, found_code = 0;
  bool clear = false;
  // Each user's passwords are salted with the user's name: every record is compared.
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    t->ItemGet(i);
    const std::string name = r->GetAsString("ИмяПольз.");
    std::string kept_s = r->GetAsStringByNumber(s), kept_p = r->GetAsStringByNumber(p);
    const tPasswordMatch ms = MatchUserPassword(kept_s, kSystemPassword, name, system, TextWidth(r, s));
    const tPasswordMatch mp = MatchUserPassword(kept_p, kPersonalPassword, name, personal, TextWidth(r, p));
    WipeText(kept_s);
    WipeText(kept_p);
    // Both passwords must match. The loop goes on after a hit, because a second user with the same
    // pair has to be noticed and is an error.
    if (ms == tPasswordMatch::kNo || mp == tPasswordMatch::kNo) continue;
    if (found != 0)
      core::Raise(core::EError(
          "Указаному паролю соответствует более одного пользователя.\rОбратитесь к администратору!"));
    t->tGotoNum(i);
    // Taken now, while the table stands on this row and before the selection is narrowed. The
    // lower limit of 1 keeps a found user apart from 0, which means none.
    found = std::max<int32_t>(t->ConvPosToFiz(), 1);
    found_code = r->GetAsInteger("ЛичныйКод");
    // One password in the clear is enough to have the record rewritten.
    clear = ms == tPasswordMatch::kClear || mp == tPasswordMatch::kClear;
  }
  if (found == 0) return 0;
  // The loop ended on the last row, not on the one found, so the table is narrowed to the user's
  // code and its single row is read.
  t->KeySelect(1, 0, &found_code, "ЛичныйКод");
  t->ItemGet(1);
  if (clear) {
    StoreHashes(t.get(), system, personal);
    // The record was changed through the data changer; it is read again so that the caller gets
    // the row with the hashes.
    t->Touch();
    t->ItemGet(1);
  }
  table.reset(t.release());
  return found;
}

bool CheckUserLogin(dblayer::tTable* users) {
  // Refuse starts at 0, so the login passes unless a handler sets it.
  tEvent_UserLogin e;
  e.Users = users;
  core::SendEvent(core::GetAppEventList(), kEvUserLoginCheck, &e);
  return e.Refuse == 0;
}

void SendUserPostLogin(dblayer::tTable* users) {
  core::SendEvent(core::GetAppEventList(), kEvUserPostLogin, users);
}

void ImpersonateUser() {
  // Goes out as an event with the reset as its default handler, so that other code can take part
  // in it.
  core::SendEventEx(core::GetAppEventList(), kEvPrepareUserLogIn, nullptr,
                    core::Proc2EventHandler(default_PrepareUserLogIn));
}

void SetAccessCategory() {
  tSessionState& s = SessionState();
  // 255 remains for a session of level 0 and for a database without the category field.
  s.access_category = 255;
  if (s.session_level == 0) return;
  if (!HasField("S_ACCESS", "КатгДоступ")) return;
  core::Owned<TTabSelect1> t = OpenSelect("S_ACCESS");
  s.access_category = 0;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    t->ItemGet(i);
    // The first row whose level is at least the session's wins, so the order of the rows matters.
    // With rows of level 1, 3 and 255, session level 2 takes the category of 3; with no such row
    // it stays 0.
    if (t->Rec()->GetAsInteger("Уровень") < s.session_level) continue;
    s.access_category = uint8_t(t->Rec()->GetAsInteger("КатгДоступ"));
    break;
  }
  PublishSession();
}

void CheckUserPassword() {
  if (dblayer::GetMainSUBD() == nullptr || !HasField("USERS", kPersonalPassword)) return;
  tSessionState& s = SessionState();
  // With a STATIONS table, a station code of 0 means that this station was not identified, and no
  // login is offered.
  if (s.station_code == 0 && MainTable("STATIONS") != nullptr)
    core::Raise(core::EError(core::Format(kMsgStationNotListed, s.station_name.c_str())));
  // The old user is disconnected before the state is reset. Both happen before the question, so a
  // cancelled login leaves nobody logged in.
  DisConnectUSER();
  ImpersonateUser();
  tPasswordPair pair;
  core::Owned<dblayer::tTable> users;
  // Cancelling and a wrong pair end in the same error. On success the table stands on the user's
  // record, which LogInUser_Main reads.
  if (!AskUserPassword(pair.first, pair.second) || UserByPassword(pair.first, pair.second, users) == 0)
    RaiseNoAccess();
  // Wiped here already, not only at the end of the scope, because message boxes may keep this
  // function waiting.
  WipeText(pair.first);
  WipeText(pair.second);
  bool logged_in = false;
  try {
    logged_in = LogInUser_Main(users.get());
  } catch (const std::exception& e) {
    // LogInUser_Main has already reset the user by now. Removable errors are shown and end the
    // login without LogInUser_After; others go on to the caller.
    if (!core::RemovableException(e)) throw;
    core::ShowException(e, nullptr);
    core::MessageBox("Вход в систему не выполнен!", cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  LogInUser_After(logged_in, users.get());
}

void SetUserPassword() {
  tSessionState& s = SessionState();
  if (dblayer::GetMainSUBD() == nullptr || !HasField("USERS", kPersonalPassword) || s.user_code == 0)
    return;
  tPasswordPair pair;
  core::Owned<dblayer::tTable> users;
  // The current pair is asked again even though the user is logged in.
  if (!AskUserPassword(pair.first, pair.second) || UserByPassword(pair.first, pair.second, users) == 0)
    return;
  // The pair may belong to another user; only the password of the one logged in may be changed.
  if (users->Rec()->GetAsInteger("ЛичныйКод") != s.user_code) return;
  for (;;) {
    // Declared inside the loop, so every round's input is wiped before the next question.
    tPasswordPair fresh;
    if (!AskPair(kHelpNewPassword, fresh.first, fresh.second)) return;
    if (fresh.first != fresh.second) {
      core::MessageBox("Вы ввели разные варианты, повторите.", cellui::mfWarning | cellui::mfOKButton);
      continue;
    }
    try {
      // Each attempt gets its own changer; one that failed is destroyed before the passwords are
      // asked again.
      core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(users.get()));
      c->SetParams(1);
      c->start_Change_Rec(2);
      dblayer::tIARecord* r = c->WorkRecord();
      const std::string name = r->GetAsString("ИмяПольз.");
      const int p = r->FieldFromName(kPersonalPassword);
      // Only the personal password is replaced, hashed with the name from the same record.
      r->SetAsStringByNumber(p, StoredUserPassword(kPersonalPassword, name, fresh.first, TextWidth(r, p)));
      c->finish_Change_Rec(2);
      return;
    } catch (const engine::EZNException& e) {
      // Code 25 of either sign leads to another round with a new password; every other engine
      // error ends the change and goes to the caller.
      if (e.Code() != 25 && e.Code() != -25) throw;
      core::MessageBox("Смените, пожалуйста, пароль.", cellui::mfWarning | cellui::mfOKButton);
    }
  }
}

namespace {

void hnd_SessionEnds(core::tEventCall& call) {
  // The other handlers finish before the user is disconnected.
  core::PassEvent(call);
  DisConnectUSER();
}

}  // namespace

void InitUsers() {
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen,
                               core::Proc2EventHandler(hnd_UsersMainDBOpen));
  core::InstallAppEventHandler(kEvWindowSessionEnds, core::Proc2EventHandler(hnd_SessionEnds));
}

// Removes in reverse order; event and handler must be the same pairs that InitUsers installed.
void DoneUsers() {
  core::RemoveAppEventHandler(kEvWindowSessionEnds, core::Proc2EventHandler(hnd_SessionEnds));
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen,
                              core::Proc2EventHandler(hnd_UsersMainDBOpen));
}

}  // namespace project
