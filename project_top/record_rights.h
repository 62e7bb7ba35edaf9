// What the project's rules do to a record dialog: a protected table's day password and its
// read-only description, the logged-in user's table rights (TAB_RTS), a record bound to
// another network address shown read-only with its reason once, and the advice on a TAB_RTS
// record that caps a browser at fewer than five records. Each handler lives on one record
// dialog changer and goes with it.
//
// The project constructor puts tichProtectLevel and tichAccessChecker on every record dialog
// changer ("BJR3L41JJ") and tab_rts::tichTabRights on TAB_RTS's; InitRecordRights puts the
// per-user tichTabRights on them itself.
#ifndef PROJECT_TOP_RECORD_RIGHTS_H_
#define PROJECT_TOP_RECORD_RIGHTS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/sobject.h"
#include "dataentry/dataentry.h"
#include "project/rights.h"

namespace project_top {

// Asked of a record dialog changer: its access checker answers with itself.
inline constexpr const char* kEvFindAccessChecker = "B4L5CWBSG";
// Sent on the access checker for every element of the card's form when the record may not
// be changed (data: the dialogs::tVTemplate element).
inline constexpr const char* kEvDisableElement = "ARTR6PTIO";
// Asked of the access checker for the text of a refusal (data: tEvent_DenyMessage).
inline constexpr const char* kEvDenyMessage = "GPTSE3YR4";
struct tEvent_DenyMessage {
  int16_t Operation = 0;
  std::string Text;
};

inline constexpr const char* kMsgChangeForbidden = "Изменение данных запрещено!";
// The user's table rights refusing an operation.
inline constexpr const char* kMsgNoInputRight = "У вас нет прав на ввод в эту таблицу";
inline constexpr const char* kMsgNoChangeRight = "У вас нет прав на редактирование записей в этой таблице";

// The table's protection: a read-only table is only looked at, a password-protected one asks
// today's operation password before every input, change or deletion.
class tichProtectLevel : public core::tSObject {
  VT_CLASS(tichProtectLevel)
 public:
  tichProtectLevel() = default;
  explicit tichProtectLevel(dataentry::tDialog_Changer* changer);

 private:
  void hnd_Pred(core::tEventCall& call);
  dataentry::tDialog_Changer* changer_ = nullptr;
};

// Whether the record may be changed where it is bound ("JBQNT509S"): a deletion is refused, a
// change shows the card read-only with the reason once, an input is refused.
class tichAccessChecker : public core::tSObject {
  VT_CLASS(tichAccessChecker)
 public:
  tichAccessChecker() = default;
  explicit tichAccessChecker(dataentry::tDialog_Changer* changer);
  ~tichAccessChecker() override;

  dataentry::tDialog_Changer* Changer() const { return changer_; }
  // Whether the changer's record (none for an input) may undergo the operation; asked once per
  // record.
  bool Check(int op);

 private:
  void hnd_Find(core::tEventCall& call);
  void hnd_Pred(core::tEventCall& call);
  void hnd_Build(core::tEventCall& call);
  void hnd_Idle(core::tEventCall& call);
  void hnd_DialogClosed(core::tEventCall& call);
  // The refusal's text, shown when there is one.
  void ShowDeny(int op);
  void ReadOnlyViews(cellui::tView* dialog);

  dataentry::tDialog_Changer* changer_ = nullptr;
  cellui::tView* dialog_ = nullptr;
  int32_t last_number_ = 0;
  uint8_t last_allowed_ = 1;
  uint8_t checked_ = 0;
  uint8_t pending_ = 0;
  uint8_t idle_ = 0;
  int16_t pending_op_ = 0;
};

tichAccessChecker* FindAccessChecker(core::tSObject* changer);

// The field-disabling answer to "ARTR6PTIO": a memo field's view becomes read-only (its text
// still readable), every other database field is disabled, other elements stay.
void hnd_DisableFieldElement(core::tEventCall& call);

// The logged-in user's rights on the table (a copy of the TAB_RTS record).
class tichTabRights : public core::tSObject {
  VT_CLASS(tichTabRights)
 public:
  tichTabRights() = default;
  tichTabRights(dataentry::tDialog_Changer* changer, const project::tTabRtsRec& rights);

 private:
  void hnd_Pred(core::tEventCall& call);
  void hnd_Form(core::tEventCall& call);
  dataentry::tDialog_Changer* changer_ = nullptr;
  project::tTabRtsRec rights_;
};

// The reports-and-export handler of a project card: the card's technical block carries the
// button (27484, dataentry::NeedRrpExpButton) and makes this handler for the card (through
// dataentry::RptExpHandlerHook, set by InitRecordHandlers); pressing it shows the reports made
// from the card's record and their exports, over the record.
inline constexpr uint16_t cmRptExp = dataentry::kCmReportsAndExport;
inline constexpr const char* kMsgRptExpNoTemplate =
    "Ошибка инициализации подсистемы просмотра содержимого отчетов: некорректный объект изменения данных";

class tichRptExp : public core::tSObject {
  VT_CLASS(tichRptExp)
 public:
  tichRptExp() = default;
  // A changer that builds no project card raises the logged EError above; else the handler
  // watches the card's form (the one being built, when there is one) until it closes.
  explicit tichRptExp(dialogs::tRecordChanger* changer);
  ~tichRptExp() override;
  // The section over the card's record, run until it is closed.
  void ShowSection();

 private:
  void Watch(dialogs::tVTSchema* schema);
  void hnd_DialogEvent(core::tEventCall& call);
  void hnd_SchemaClosed(core::tEventCall& call);
  void Unhook();
  dataentry::ticProject* changer_ = nullptr;
  dialogs::tVTSchema* schema_ = nullptr;
};

namespace tab_rts {
// On TAB_RTS's own records: a cap of one to four records is advised against.
class tichTabRights : public core::tSObject {
  VT_CLASS(tichTabRights)
 public:
  tichTabRights() = default;
  explicit tichTabRights(dataentry::tDialog_Changer* changer);

 private:
  void hnd_Post(core::tEventCall& call);
  dataentry::tDialog_Changer* changer_ = nullptr;
};
}  // namespace tab_rts

// The users' passwords on a USERS card, for everyone: their inputs start empty and are
// masked, a value typed replaces the stored one, an empty one keeps it; a card in view mode
// does not show them.
class tichUserPasswords : public core::tSObject {
  VT_CLASS(tichUserPasswords)
 public:
  tichUserPasswords() = default;
  explicit tichUserPasswords(dataentry::tDialog_Changer* changer);
  ~tichUserPasswords() override;

 private:
  void hnd_Build(core::tEventCall& call);
  void hnd_Post(core::tEventCall& call);
  void Forget();
  void MaskInputs(cellui::tView* view, dblayer::tIARecord* record);
  dataentry::tDialog_Changer* changer_ = nullptr;
  // The stored values (as the table keeps them) of the secret fields, by field number.
  std::vector<std::pair<int, std::string>> stored_;
};

inline constexpr const char* kMsgFewRows = "Рекомендуется не ограничивать просмотр количеством записей менее пяти";

// The table rights' part of "BJR3L41JJ": a tichTabRights on the changer of a table the user's
// rights name; tichUserPasswords on USERS's.
void hnd_TabRightsIntChanger(core::tEventCall& call);
// An input made for a secret field shows its characters masked.
void hnd_SecretInputCreated(core::tEventCall& call);
void InitRecordRights();
void DoneRecordRights();

}  // namespace project_top

#endif  // PROJECT_TOP_RECORD_RIGHTS_H_
