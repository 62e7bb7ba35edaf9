// Handlers of record dialogs' lookups that the browsers supply: a field named "Таблица" shows
// the title of the table it names and offers the table picker; a lookup on a table with the
// flag fields "НеПоказыв." or "НеВыбирать" hides the flagged records and refuses blocked ones.
#ifndef BROWSERS_LOOKUP_HANDLERS_H_
#define BROWSERS_LOOKUP_HANDLERS_H_

#include <string>

#include "core/sobject.h"
#include "dblayer/records.h"
#include "dialogs/lookups.h"
#include "dialogs/view_ops.h"

namespace browsers {

inline constexpr const char* kTableNameField = "Таблица";

class tsfhSelectTable : public core::tSObject {
  VT_CLASS(tsfhSelectTable)
 public:
  tsfhSelectTable() = default;
  explicit tsfhSelectTable(dialogs::TAbstractSense* sense);
  dialogs::TAbstractSense* Sense = nullptr;

 private:
  void hnd_GetSense(core::tEventCall& call);
  void hnd_InsertBrWindow(core::tEventCall& call);
};

inline constexpr const char* kHiddenField = "НеПоказыв.";
inline constexpr const char* kBlockedField = "НеВыбирать";
inline constexpr const char* kMsgNotChoosable = "Эта запись не может быть выбрана.";

// The flag fields of a lookup's table. Until the user opens the lookup or gives it another value
// than the field had when the dialog opened, that value stays valid even when its record is
// hidden or blocked; afterwards the hidden records are not offered ("ILBPPL8VK" narrows the
// lookup's request by "НеПоказыв." = 0) and a blocked one is refused ("JNLW84ROW", with
// "Эта запись не может быть выбрана.").
class tsfhSpecFields : public core::tSObject {
  VT_CLASS(tsfhSpecFields)
 public:
  tsfhSpecFields() = default;
  // `record` and `field`: the dialog's record and the lookup's field in it (0: none, the
  // handler is active at once).
  tsfhSpecFields(dialogs::TAbstractSense* sense, dblayer::tIARecord* record, int field);
  dialogs::TAbstractSense* Sense = nullptr;
  bool Active = false;
  std::string Opened;  // the field's bytes when the dialog opened

 private:
  void hnd_Request(core::tEventCall& call);
  void hnd_Record(core::tEventCall& call);
  void hnd_GetSense(core::tEventCall& call);
  void hnd_InsertBrWindow(core::tEventCall& call);
  std::string table_;
};
// Installs a tsfhSpecFields on the select field while a record dialog is built for an add or a
// change and the lookup's table has "НеПоказыв." or "НеВыбирать"; false when it installs none.
bool sfhSpecFields(const dialogs::tEvent_CreateSelectField& field);

// On the application's "a select field was created" ("43E59APM8"): a field whose own name is
// "Таблица" gets a tsfhSelectTable, a lookup on a flagged table a tsfhSpecFields. Installed by
// InitLookupHandlers.
void hnd_PrepareSelectField(core::tEventCall& call);
void InitLookupHandlers();
void DoneLookupHandlers();

}  // namespace browsers

#endif  // BROWSERS_LOOKUP_HANDLERS_H_
