// What the user at work may do: the rights record of the current desk-menu item (table RIGHTS),
// the protection a table's description carries (read-only, or the day's operation password),
// the per-user table rights (TAB_RTS, capped by the subdivision's TAB_PODR), and the small
// routines that change records without a dialog.
//
// Record operations: 1 input, 2 change, 3 input by copy, 4 delete.
#ifndef PROJECT_RIGHTS_H_
#define PROJECT_RIGHTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/named_events.h"
#include "dblayer/data_changer.h"
#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "project/session.h"

namespace project {

// ---- The user at work -----------------------------------------------------------------------

// What the rights need of the session: the logged-in user's "ЛичныйКод" (0 nobody), the
// session level (0 most rights, 255 fewest) and, when the database binds users to a network
// address, the field naming it and this installation's department code (raw field bytes).
struct tRightsSession {
  int32_t UserId = 0;
  uint8_t Level = 255;
  bool UsersTechnology = false;
  std::string NetField;
  std::string DepartCode;
  // The user's access category (records above it are closed to the user); 255 none.
  uint8_t AccessCategory = 255;
};
using tRightsSessionHook = tRightsSession (*)();
// Tests answer for the session; without a hook the login's session (session.h) does. The
// previous hook.
tRightsSessionHook SetRightsSessionHook(tRightsSessionHook hook);
tRightsSession RightsSession();

// ---- Desk-menu item rights ------------------------------------------------------------------

enum : int {
  kRtSelections = 0,
  kRtMerge = 1,
  kRtInput = 2,
  kRtChange = 3,
  kRtChangeOwn = 4,
  kRtView = 5,
  kRtDelete = 6,
  kRtDeleteOwn = 7,
  kRtReports = 8,
  kRtRestrictions = 9,
  kRtVisualisation = 10,
  kRtMergeAgain = 11,  // read from the same field as kRtMerge
  kItemRightsCount = 12,
};
static_assert(std::tuple_size_v<tItemRights> == kItemRightsCount);

// The RIGHTS field of each entry.
const char* ItemRightField(int entry);

// The rights of the desk-menu item in use (`CurrentItemRights`, session.h). What a login sets: all entries granted or all denied.
void SetAllItemRights(bool granted);

// Whether menu rights are active: `MenuRightsActive` (session.h), set at the database's open.
// Fills `rights` for the desk-menu item of `menu_code` from the RIGHTS record of the user or
// the nearest ancestor that has one; false when none applies. Levels 0 and 1 and databases
// without RIGHTS grant all but the two own-record entries, which are left as they are.
bool CheckDskRight(std::string_view menu_code, tItemRights& rights);

// The texts of the menu codes the RIGHTS records of the user and of the users the user belongs
// to name, for the desk menu; none when rights do not narrow it (menu rights off, level 0 or 1).
// A USERS without a main key raises the logged EError.
std::optional<std::vector<std::string>> DeskMenuAllowedCodes();

// Record operations and the input changer's flags.
enum : int { kOpInput = 1, kOpChange = 2, kOpInputCopy = 3, kOpDelete = 4 };
inline constexpr uint16_t kIchViewMode = 0x08;
inline constexpr uint16_t kIchNoViewFallback = 0x10;

// Raises EError with the refusal when the current item rights deny the operation.
void CheckRightsForRecOper(int op, uint16_t flags);

// ---- Table protection -----------------------------------------------------------------------

enum : int { kChangeForbidden = 0, kChangeNeedsPassword = 1, kChangeAllowed = 2 };
// Flags of the protection checks.
inline constexpr uint8_t kPfChange = 0x01;       // a change is asked
inline constexpr uint8_t kPfPassword = 0x02;     // the password check is asked
inline constexpr uint8_t kPfShowRefusal = 0x04;  // a refusal is shown

// By the protection of the table's description (of a table object, a record of a table or
// the description itself); no description raises the logged EError.
int IsDataChangeAllowed(core::TObject* table, uint8_t flags);
// Forbidden: false (the warning shown with kPfShowRefusal). Password needed: asks today's
// operation password of the table until it is right or the user cancels.
bool CanPerformOperation(core::TObject* table, uint8_t flags, std::string_view message);
bool CanPerformOperation(core::TObject* table, uint8_t flags);
// The message names the operation.
bool CanPerformOperation(core::TObject* table, uint8_t flags, int op);
// "Для %s необходимо ввести пароль." with the operation's word.
std::string PasswordMessage(int op);

// ---- Table rights per user ------------------------------------------------------------------

inline constexpr const char* kEvFindTabRights = "40ZGL84YB";
inline constexpr const char* kEvAfterLogin = "DLNHXWUVK";

// Bits of a table right.
enum : uint8_t { kTrInput = 0x01, kTrChange = 0x02, kTrDelete = 0x04 };

struct tTabRtsRec {
  std::string Table;
  uint8_t Input = 0;
  uint8_t Change = 0;
  uint8_t Delete = 0;
};
struct tTabRowLimitRec {
  std::string Table;
  int32_t MaxRecs = 0;
};

// Sorted by the table name (exact comparison); they own their records.
class tTabRtsRecCol : public core::tSortedCollection {
  VT_CLASS(tTabRtsRecCol)
 public:
  tTabRtsRecCol() : tSortedCollection(5, 5) {}
  int Compare(const void* key1, const void* key2) override;
  const void* KeyOf(void* item) override;
  void FreeItem(void* item) override;
  tTabRtsRec* Find(std::string_view table);
};
class tTabRowLimitRecCol : public core::tSortedCollection {
  VT_CLASS(tTabRowLimitRecCol)
 public:
  tTabRowLimitRecCol() : tSortedCollection(5, 5) {}
  int Compare(const void* key1, const void* key2) override;
  const void* KeyOf(void* item) override;
  void FreeItem(void* item) override;
  tTabRowLimitRec* Find(std::string_view table);
};

// The table rights of the logged-in user, on the main DBMS object; the next login frees it.
class thTabRights : public core::tSObject {
  VT_CLASS(thTabRights)
 public:
  // Takes the collections.
  thTabRights(dblayer::tASubd* database, tTabRtsRecCol* rights, tTabRowLimitRecCol* limits);
  ~thTabRights() override;

  // Bits of kTr*; all three for a table without a record.
  uint8_t GetRights(std::string_view table) const;
  // The row limit of the table; false when it has none.
  bool GetRowLimit(std::string_view table, int32_t& limit) const;
  tTabRtsRecCol* Rights() const { return rights_; }
  tTabRowLimitRecCol* Limits() const { return limits_; }

 private:
  void hnd_Find(core::tEventCall& call);
  void hnd_AfterLogin(core::tEventCall& call);

  tTabRtsRecCol* rights_ = nullptr;
  tTabRowLimitRecCol* limits_ = nullptr;
};

// Whether the database has TAB_RTS.
bool TabRightsSupported(dblayer::tASubd* database);
// The handler of the database's table rights; none when none was made.
thTabRights* FindTabRightsHandler(dblayer::tASubd* database);
// The logged-in user's rights and row limits, the most specific user first for each table,
// then the subdivision's limits for tables the own rights do not name; none (null) when both
// stay empty.
void BuildUserTabRtsCols(int32_t user_id, tTabRtsRecCol*& rights, tTabRowLimitRecCol*& limits);
// After a login: a new handler of the user's table rights when TAB_RTS exists.
void hnd_UserPostLogIn(core::tEventCall& call);
// Puts hnd_UserPostLogIn on the application's after-login event.
void InstallTabRights();
// The unit's start and end: the after-login handler, and every item right granted again.
void InitRights();
void DoneRights();
// True when every asked right (kTr* bits) is granted, or when no table rights are loaded.
bool TabRightExist(std::string_view table, uint8_t asked);

// ---- Record changes without a dialog --------------------------------------------------------

// A data changer of the table made by the installed factory with every right granted.
dblayer::tData_Changer* chnCreate(dblayer::tTable* table);
// Reads the record of the physical number and starts its change.
void chnInstallRec(dblayer::tData_Changer* changer, int32_t number);
// Finishes the change; an input on an installed record is a change of it.
void chnDoChange(dblayer::tData_Changer* changer, int op);

}  // namespace project

#endif  // PROJECT_RIGHTS_H_
