// What the project gives the record changes of every table: the changer of USERS under the
// user technology ("8PNY7NZDB"), the key assignment and the binary data on the changers made
// ("9F6QK0ZWV"), the card of a binary-data table ("AU8B8R0ZZ"), the dialog-side rules of every
// record dialog and of USERS, STATIONS and TAB_RTS ("BJR3L41JJ"), the file pick of a binary-data card ("43E59APM8"), the record and description
// behind a record change ("7WGL191NO", "D7D5QJ6P0"), the duplicates a table refuses
// ("9RY4Q7I6N"), the lookup of a "Таблица" field ("3QMR347CG") and the bound main keys of
// every database opened ("E12USDLFZ"); the window of a record's text is data entry's answer
// ("C5UJ8DO1U", dataentry::hnd_GetMemoWindow), shared with the programs without the project.
// Included by project_top/project_top.h.
#ifndef PROJECT_TOP_RECORD_HANDLERS_H_
#define PROJECT_TOP_RECORD_HANDLERS_H_

#include <string>

#include "core/named_events.h"
#include "core/sobject.h"

namespace dataentry {
class tDialog_Changer;
}
namespace dblayer {
class tASubd;
class tIARecord;
}

namespace project_top {

inline constexpr const char* kMsgBindingDeny =
    "Запись не может быть изменена, т.к. сетевая привязка этой записи отличается от сетевой привязки программы.";
inline constexpr const char* kMsgUsersOnlyAdmin =
    "Выполнять изменение и удаление сведений о пользователях системы может только администратор!";

// The USERS record dialog: a user other than the administrator only looks, and nobody sees the
// two password fields in a view (the passwords' own handler, tichUserPasswords, keeps them
// write-only in the administrator's card).
class tichUsers : public core::tSObject {
  VT_CLASS(tichUsers)
 public:
  tichUsers() = default;
  explicit tichUsers(dataentry::tDialog_Changer* changer);
  ~tichUsers() override;

  void hndPredChangeRec(core::tEventCall& call);

 private:
  void hndFieldsToChange(core::tEventCall& call);
  void WatchRecord(dblayer::tIARecord* record);

  dataentry::tDialog_Changer* changer_ = nullptr;
  dblayer::tIARecord* record_ = nullptr;
  bool view_ = false;
};

// Answers one open database whether a table's main key is bound to the network address
// ("CGTM9BI82", project::MainKeyBound for that database); goes with the database.
class thIsMainKeyWithID : public core::tSObject {
  VT_CLASS(thIsMainKeyWithID)
 public:
  thIsMainKeyWithID() = default;
  explicit thIsMainKeyWithID(dblayer::tASubd* db);
  void hnd_IsMainKeyWithID(core::tEventCall& call);

  dblayer::tASubd* DataBase = nullptr;
};
// "E12USDLFZ": a database with a description gets its thIsMainKeyWithID.
void hnd_DBOpen(core::tEventCall& call);

void hnd_CreateDataChanger(core::tEventCall& call);
// "9RY4Q7I6N": the duplicates the table's rule refuses (dspGetCompaund).
void hnd_GetCompaund(core::tEventCall& call);
void hnd_PrepareIntChanger(core::tEventCall& call);
void hnd_PrepareDataChanger(core::tEventCall& call);
void hnd_CreateIntChanger(core::tEventCall& call);
// A record dialog's field named "Таблица" gets a lookup over its input: the title of the table
// it names beside it (30 characters, at most 32 columns), the table picker behind its button.
void hnd_CreateSelectField(core::tEventCall& call);
void hnd_PrepareSelectField(core::tEventCall& call);
void hnd_ExtractRec(core::tEventCall& call);
void hnd_ExtractSubSchema(core::tEventCall& call);

void InitRecordHandlers();
void DoneRecordHandlers();

}  // namespace project_top

#endif  // PROJECT_TOP_RECORD_HANDLERS_H_
