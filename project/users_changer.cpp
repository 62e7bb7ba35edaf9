// The data changer of USERS.
#include <algorithm>

#include "core/format.h"
#include "core/strings.h"
#include "project/data_changers.h"
#include "project/key_ranges.h"
#include "project/user_passwords.h"

namespace project {

namespace {

// This name is used for every read of the user's code in this class, so the duplicate, parent and
// subordinate checks look at the same field.
constexpr const char* kCode = "КодПольз.";
constexpr const char* kPasswords[] = {"СистПароль", "ЛичнПароль"};

// Copies the field's raw bytes, all FieldLen of them. A field number of 0 or below, or a field
// without an address, gives an empty vector, so callers can pass the result of FieldFromName
// without checking it.
std::vector<uint8_t> FieldBytes(dblayer::tIARecord* r, int n) {
  const uint8_t* bytes = n > 0 ? r->GetFieldAddr(n) : nullptr;
  return bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + r->FieldLen(n)) : std::vector<uint8_t>();
}

// An empty vector counts as empty too, since all_of holds on an empty range. CheckCodes thereby
// refuses a record without code bytes in the same way as one whose code is all zeros.
bool Empty(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The code as its levels' numbers joined by dots.
std::string CodeText(const std::vector<uint8_t>& code) {
  std::string text;
  for (uint8_t b : code) {
    // The first zero byte ends the code: bytes 1, 12, 0, 0 give "1.12", and an all-zero code gives
    // an empty text.
    if (b == 0) break;
    if (!text.empty()) text += '.';
    text += std::to_string(b);
  }
  return text;
}

// One user of this installation as the checks need it.
struct tUserRow {
  int32_t number = 0;
  std::vector<uint8_t> code;
  // The passwords are kept as the table stores them, which is the form MatchUserPassword takes; it
  // also needs the name of the user they belong to.
  std::string name, system, personal;
};

}  // namespace

VT_DEFINE_CLASS(tdcUsers, tdcKeyed, 0)

tdcUsers::tdcUsers(dblayer::tTable* table) : tdcKeyed(table) {
  // net_field_ is filled here once and is the field by which OtherUsers narrows USERS.
  // Construction fails without it, so the later checks can rely on it.
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  std::string net_table;
  if (db == nullptr || !GetNetAddrDir(db->Schema(), net_table, net_field_))
    core::Raise(core::EError(
        "Ошибка инициализации объекта изменения данных таблицы \"Пользователи системы\""));
}

int32_t tdcUsers::Self() {
  // A new record has no key of its own yet.
  if (!(state_ & dblayer::kDcPhysical)) return kNoMainKey;
  return WorkRecord()->GetAsInteger("ЛичныйКод");
}

void tdcUsers::Refuse(const std::string& text) {
  // The flag goes up before the raise, because nothing after the raise runs. CheckCodes relies on
  // this method not returning: it has no return of its own after a refusal.
  state_ |= dblayer::kDcFailed;
  core::Raise(core::EError(text));
}

namespace {

// The installation's users other than the one whose "ЛичныйКод" is `except`.
std::vector<tUserRow> OtherUsers(dblayer::tTable* table, const std::string& net_field,
                                 const std::vector<uint8_t>& net_value, int32_t except) {
  std::vector<tUserRow> rows;
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  // The rows are read through a table opened just for this, so the position of the changer's own
  // table is not moved by the loop below.
  core::Owned<dblayer::tTable> all(dblayer::OpenTable(db, "USERS"));
  auto* t = dynamic_cast<dblayer::TTabSelect1*>(all.get());
  if (t == nullptr) return rows;
  std::vector<uint8_t> value = net_value;
  // The extra zero byte terminates the value even when it fills its whole field, and keeps data()
  // a valid pointer when the value is empty.
  value.push_back(0);
  t->KeySelect(1, 0, value.data(), net_field);
  // One record buffer serves all rows: ItemGet refills it, so everything the checks need has to be
  // copied into a tUserRow before the next step. Items are numbered from 1.
  dblayer::tIARecord* r = t->Rec();
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    t->ItemGet(i);
    tUserRow row;
    row.number = r->GetAsInteger("ЛичныйКод");
    if (row.number == except) continue;
    row.code = FieldBytes(r, r->FieldFromName(kCode));
    row.name = r->GetAsString("ИмяПольз.");
    row.system = r->GetAsString(kPasswords[0]);
    row.personal = r->GetAsString(kPasswords[1]);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Tells whether the working record clashes with another user of the same address, and fills the
// message only when it returns false. step_ is left at the rule that failed, or at 2 after
// success. It has to run before HashPasswords, since the first rule compares passwords as they
// were typed.
bool tdcUsers::CompaundOk(std::string& message) {
  dblayer::tIARecord* r = WorkRecord();
  const std::vector<tUserRow> others =
      OtherUsers(table_, net_field_, FieldBytes(r, r->FieldFromName(net_field_)), Self());
  // Step 1: passwords just entered (still clear) that another user of the address has.
  step_ = 1;
  const std::string system = r->GetAsString(kPasswords[0]), personal = r->GetAsString(kPasswords[1]);
  // Both values must still be clear text for this comparison; if either is already a hash, the
  // step is passed over.
  if (!IsHashedUserPassword(system) && !IsHashedUserPassword(personal)) {
    // These are the same widths that HashPasswords gives StoredUserPassword, so matching and
    // storing work with the same field capacity.
    const size_t ws = r->FieldLen(r->FieldFromName(kPasswords[0])) - 1;
    const size_t wp = r->FieldLen(r->FieldFromName(kPasswords[1])) - 1;
    // A clash needs both passwords to match the same user. Sharing only the system password, or
    // only the personal one, is allowed.
    for (const tUserRow& u : others)
      if (MatchUserPassword(u.system, kPasswords[0], u.name, system, ws) != tPasswordMatch::kNo &&
          MatchUserPassword(u.personal, kPasswords[1], u.name, personal, wp) != tPasswordMatch::kNo) {
        message = "Запись о пользователе с указанными системным и личным паролями уже существует "
                  "для сетевой привязки программы.";
        return false;
      }
  }
  step_ = 2;
  const std::vector<uint8_t> code = FieldBytes(r, r->FieldFromName(kCode));
  for (const tUserRow& u : others)
    if (u.code == code) {
      message = "Запись о пользователе с указанным кодом уже существует для сетевой привязки программы.";
      return false;
    }
  return true;
}

// Raises through Refuse at the first broken rule. Here op is 2 for a change, 3 for a copy and 4
// for a deletion. old_code_ and old_name_ must already describe the record as it was read, which
// finish_Change_Rec sees to.
void tdcUsers::CheckCodes(int op) {
  dblayer::tIARecord* r = WorkRecord();
  const int code_field = r->FieldFromName(kCode);
  const uint16_t length = uint16_t(r->FieldLen(code_field));
  const std::vector<tUserRow> others =
      OtherUsers(table_, net_field_, FieldBytes(r, r->FieldFromName(net_field_)), Self());
  auto has_subordinates = [&](const std::vector<uint8_t>& code) {
    for (const tUserRow& u : others) {
      const int relation = dblayer::CompareCode(code.data(), u.code.data(), length);
      if (relation == dblayer::kCodeChild || relation == dblayer::kCodeDeepDescendant) return true;
    }
    return false;
  };
  // A deletion depends only on the stored code, so it leaves before the password and new-code
  // rules. With no known old code, or a zero one, there is nothing to look for below it.
  if (op == 4) {
    if (!old_code_.empty() && !Empty(old_code_) && has_subordinates(old_code_))
      Refuse("Запись не может быть удалена, т.к. имеет подчиненных.");
    return;
  }
  // A kept password is the hash made under the name the record was read with: a copy would
  // share the original's passwords, and a renamed user could never log in again. Both must be
  // typed anew then.
  const bool renamed = op == 2 && old_name_ && core::TrimSp(r->GetAsString("ИмяПольз.")) != *old_name_;
  for (const char* f : kPasswords) {
    const std::string value = r->GetAsString(f);
    if (core::TrimSp(value).empty() || ((op == 3 || renamed) && IsHashedUserPassword(value)))
      Refuse("Поля личного и системного пароля должны быть заполнены.");
  }
  std::vector<uint8_t> code = FieldBytes(r, code_field);
  if (Empty(code)) Refuse("Код пользователя не может быть нулевым");
  // A code of one level needs no parent. A deeper one must hang under an existing user: for 1.2.3
  // a copy is cut to 1.2 and looked up among the others.
  if (dblayer::CodeLevel(code.data(), length) > 1) {
    std::vector<uint8_t> parent = code;
    dblayer::OwnerCode(parent.data(), length);
    const bool found = std::any_of(others.begin(), others.end(),
                                   [&](const tUserRow& u) { return u.code == parent; });
    if (!found) Refuse(core::Format("Не найдена запись с кодом \"%s\".", CodeText(parent).c_str()));
  }
  // Subordinates are found through their codes alone, so moving a user who has some would leave
  // them under a missing parent. Changing 1.2 to 1.5 is refused while 1.2.1 exists.
  if (op == 2 && !old_code_.empty() && old_code_ != code && has_subordinates(old_code_))
    Refuse("Код пользователя не может быть изменен ввиду наличия у записи подчиненных.");
  std::string message;
  if (!CompaundOk(message)) Refuse(message);
}

// Replaces each clear password in the working record by its stored form and leaves existing hashes
// alone. The user's name goes into the hash, which is why a rename needs both passwords typed
// again.
void tdcUsers::HashPasswords() {
  dblayer::tIARecord* r = WorkRecord();
  const std::string name = r->GetAsString("ИмяПольз.");
  for (const char* f : kPasswords) {
    const int n = r->FieldFromName(f);
    std::string value = r->GetAsStringByNumber(n);
    if (!IsHashedUserPassword(value)) {
      // Trailing spaces are cut before hashing: for "ab  " the last other character is at 1, so
      // two characters stay. For a text of spaces only, npos + 1 wraps to 0 and gives an empty
      // string.
      const std::string clear = value.substr(0, value.find_last_not_of(' ') + 1);
      r->SetAsStringByNumber(n, StoredUserPassword(f, name, clear, r->FieldLen(n) - 1));
    }
    WipeText(value);
  }
}

// Runs the checks and the hashing before the inherited step, so a refusal raised here keeps that
// step from running at all. Operations that map outside 1 to 4 go straight to it.
void tdcUsers::finish_Change_Rec(int op) {
  const int real = CovToRealOperation(op);
  if (real >= 1 && real <= 4) {
    // The code the record has in the table, for the checks of a change or a deletion.
    old_code_.clear();
    // Both old values are cleared first, so that an insertion or a copy is not judged by what an
    // earlier operation on this changer left behind.
    old_name_.reset();
    if ((real == 2 || real == 4) && (state_ & dblayer::kDcPhysical) && !read_.empty()) {
      dblayer::tIARecord* r = WorkRecord();
      const int n = r->FieldFromName(kCode);
      // The working record already holds the new values. A scratch table with the same fields is
      // set to the bytes that were read, so the old code and name can be fetched by field name
      // without disturbing the edit.
      core::Owned<dblayer::tSimTable> as_read(new dblayer::tSimTable(r->CopyIRec()));
      as_read->Rec()->SetToData(read_.data());
      old_code_ = FieldBytes(as_read->Rec(), n);
      old_name_ = core::TrimSp(as_read->Rec()->GetAsString("ИмяПольз."));
    }
    CheckCodes(real);
    // The order matters: once hashed, the passwords could no longer be compared in CompaundOk. A
    // deletion has no passwords to store.
    if (real != 4) HashPasswords();
  }
  tdcKeyed::finish_Change_Rec(op);
}

}  // namespace project
