// Handlers of record dialogs' lookups that the browsers supply: a field named "Таблица" shows
// the title of the table it names and offers the table picker.
#ifndef BROWSERS_LOOKUP_HANDLERS_H_
#define BROWSERS_LOOKUP_HANDLERS_H_

#include "core/sobject.h"
#include "dialogs/lookups.h"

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

// On the application's "a select field was created" ("43E59APM8"): a field whose own name is
// "Таблица" gets a tsfhSelectTable. Installed by InitLookupHandlers.
void hnd_PrepareSelectField(core::tEventCall& call);
void InitLookupHandlers();
void DoneLookupHandlers();

}  // namespace browsers

#endif  // BROWSERS_LOOKUP_HANDLERS_H_
