// The record dialog of DESKMENU: its help context by the kind of change and the desk menu's
// checks of an accepted record (`dialogs::CheckDeskMenuRecord`). `mk_ichDeskMenu` is put in front
// of the record dialogs' factory while the library is started; every other table goes to the
// factory it replaced.
#ifndef DIALOGS_TOP_DESK_MENU_CARD_H_
#define DIALOGS_TOP_DESK_MENU_CARD_H_

#include "dataentry/dataentry.h"

namespace dialogs_top {

// Stream number under which a code-table browser is also read.
inline constexpr int16_t kIdCodeBrowserOld = 15000;

class tichDeskMenu : public dataentry::tDialog_Changer {
  VT_CLASS(tichDeskMenu)
 public:
  explicit tichDeskMenu(dblayer::tData_Changer* changer) : tDialog_Changer(changer) {}
  // 955 for an input or a copy, 956 for a change, 957 for a deletion.
  bool Change_Rec(int op) override;
  // An accepted input, change or copy closes only when the record passes the checks; the
  // dialog shows the record again, with what the checks took over from the parent.
  uint16_t post_Dialog(int op) override;
};

// A tichDeskMenu over a data changer of the table for DESKMENU; the factory replaced for others.
dialogs::tRecordChanger* mk_ichDeskMenu(dblayer::tTable* table);

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_DESK_MENU_CARD_H_
