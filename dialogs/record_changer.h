// The interactive side of a record change as its callers (browsers, the desk menu, record
// dialogs) drive it, and the hook that makes one for a table. Data entry supplies the changers
// and installs its factory at start-up; until then the hook makes none and callers change
// records through the layer's data changer alone. Included by dialogs/dialogs.h.
//
// A caller drives a change in the order SetParams, pred_Change_Rec, Change_Rec and, when each
// agreed, post_Change_Rec; operations 1 add, 2 edit (a view is an edit in view mode),
// 3 duplicate, 4 delete.
#ifndef DIALOGS_RECORD_CHANGER_H_
#define DIALOGS_RECORD_CHANGER_H_

#include <cstdint>

#include "core/sobject.h"
#include "dblayer/data_changer.h"

namespace dialogs {

// Flags a caller hands SetParams (other bits are the caller's).
enum : uint16_t {
  kIcfJoined = 0x0002,   // the joined records' part; the second edit help context
  kIcfDelete = 0x0004,   // the edit dialog offers "Удалить"
  kIcfViewMode = 0x0008, // nothing may be changed
};

class tRecordChanger : public core::tSObject {
  VT_CLASS(tRecordChanger)
 public:
  virtual void SetParams(int32_t number, uint16_t current_field, uint16_t flags) = 0;
  virtual bool pred_Change_Rec(int op) = 0;
  virtual bool Change_Rec(int op) = 0;
  virtual bool post_Change_Rec(int op) = 0;
  // The wrapped data changer (owned by the record changer).
  virtual dblayer::tData_Changer* DataChanger() const = 0;
  // The caller's value stored with SetParams.
  virtual uint16_t CurrentField() const = 0;
  // The rights word of the data changer and the view-mode flag are put back; called by the
  // owner when the change is over, before freeing.
  virtual void Close() {}
};

using tCreateDialogChanger = tRecordChanger* (*)(dblayer::tTable* table);
// The factory in force; the earlier one comes back (core::ScopedHook). Null: none.
tCreateDialogChanger SetCreateDialogChangerHook(tCreateDialogChanger hook);
// A new changer for the table (the caller owns it); null when no factory is installed or it
// refused.
tRecordChanger* CreateDialogChanger(dblayer::tTable* table);

}  // namespace dialogs

#endif  // DIALOGS_RECORD_CHANGER_H_
