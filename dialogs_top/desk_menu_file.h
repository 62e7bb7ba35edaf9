// The file pick of a DESKMENU record's "Обстановка": a file pick field whose choice starts in
// the section's folder over the section's mask, offers the requests of a request file, and
// refuses a name longer than the field (`tsfhSelectFile`, made by `mk_InputRef`, which is put in
// front of the data entry's pick-field builder while the library is started; "Таблица" gets
// no pick, every other field what the builder it replaced gives).
#ifndef DIALOGS_TOP_DESK_MENU_FILE_H_
#define DIALOGS_TOP_DESK_MENU_FILE_H_

#include "dataentry/dataentry.h"

namespace dialogs_top {

// Serves the file pick's choice event ("6SRWNSQHS") for the record being edited; goes with the
// pick field.
class tsfhSelectFile : public core::tSObject {
  VT_CLASS(tsfhSelectFile)
 public:
  tsfhSelectFile() = default;
  tsfhSelectFile(dialogs::TAbstractSense* pick, dblayer::tIARecord* record);
  ~tsfhSelectFile() override;
  void SelectFile(core::tEventCall& call);
  void PickClosed(core::tEventCall& call);

 private:
  dialogs::TAbstractSense* pick_ = nullptr;
  dblayer::tIARecord* record_ = nullptr;
};

cellui::tView* mk_InputRef(const cellui::tRect& bounds, dblayer::tIARecord* record, int field, cellui::tView* input);

void InstallDeskMenuFilePick();
void RemoveDeskMenuFilePick();

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_DESK_MENU_FILE_H_
