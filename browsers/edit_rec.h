// Editing records from the selecting browser: what an edit asks outside (the record's dialog)
// and the events through which other units prepare the record changer or take a change over.
#ifndef BROWSERS_EDIT_REC_H_
#define BROWSERS_EDIT_REC_H_

#include <cstdint>
#include <functional>
#include <string>

#include "cellui/cellui.h"
#include "core/sobject.h"
#include "dblayer/data_changer.h"
#include "dblayer/schema.h"
#include "dialogs/record_changer.h"

namespace browsers {

// Sent with tEvent_BrwChanger: the changer is made; a change is about to run (a handler that
// sets Handled has done it itself).
inline constexpr const char* kEvBrwChangerReady = "JY2TJRYMQ";
inline constexpr const char* kEvBrwDataChange = "1GPY60X4L";
struct tEvent_BrwChanger {
  dblayer::tData_Changer* Changer = nullptr;
  uint16_t Operation = 0;
  uint16_t Flags = 0;
  uint8_t Handled = 0;
};

// Sent with tEvent_BrwChanger: the changer of a record edited through a link is made.
inline constexpr const char* kEvBrwLinkChangerReady = "8CETIOM1J";
// Asked of the browser (data: tEvent_LinkParams) for the table a field links to; the default
// answers the table whose main key the field is, and the field of the same name there.
inline constexpr const char* kEvBrwLinkParams = "E7C1TDMN9";
struct tEvent_LinkParams {
  dblayer::TSubSchema* Linked = nullptr;  // the answer
  dblayer::TSubSchema* Own = nullptr;
  uint16_t Field = 0;
  uint16_t LinkedField = 0;  // the answer
};
inline constexpr const char* kMsgLinkTableMissing = "Таблица не найдена - \"%s\".";
inline constexpr const char* kMsgLinkRefMissing = "Не найдена таблица, на которую ссылается поле \"%s\".";

// The window of a multiple choice is made (data: tEvent_MultiSenseWindow); a handler that sets
// Handled takes it over and the choice goes no further.
inline constexpr const char* kEvMultiSenseWindow = "CYOHZ3C3L";
struct tEvent_MultiSenseWindow {
  cellui::tView* Window = nullptr;
  uint8_t Handled = 0;
};
// A record of the multiple choice is about to be marked or unmarked (data:
// tEvent_MultiSenseMark); an answer of 0 refuses it.
inline constexpr const char* kEvMultiSenseMark = "DBFW59UDD";
struct tEvent_MultiSenseMark {
  dblayer::tTable* Table = nullptr;
  int32_t Record = 0;
  uint8_t State = 0;  // 1 marked
  uint8_t Answer = 1;
};

// Asks the handlers of "DBFW59UDD" on `owner` whether the record may take the mark state.
bool SendMultiSenseMark(core::TObject* owner, dblayer::tTable* table, int32_t record, uint8_t state);

class tZnSBrowser;
// Serves the browser of a multiple choice: OK marks the record under the cursor first (a
// refused mark swallows the OK). Frees itself when the browser goes.
class tbhMultiSelect : public core::tSObject {
  VT_CLASS(tbhMultiSelect)
 public:
  explicit tbhMultiSelect(tZnSBrowser* browser);

 private:
  void BrowserEvent(core::tEventCall& call);
  tZnSBrowser* browser_;
};

// The engine's answer to a change another station holds locked: shown, and the dialog offered
// again.
inline constexpr int kEngineRecordLocked = 25;

// The specific bits of a record's field that let it take input and changes; an edit clears
// them for this operation from the fields it fills itself.
inline constexpr uint32_t kSpecInput = 0x0001;
inline constexpr uint32_t kSpecChange = 0x0002;
// The bit of an operation (1 add, 2 change, 3 add by copy); 0 for a delete.
inline uint32_t SpecOfOperation(uint16_t operation) {
  return operation == 1 || operation == 3 ? kSpecInput : operation == 2 ? kSpecChange : 0;
}

// Runs a prepared record changer to its end: its dialog offered again while another station
// holds the record; the changer closed. Whether the table changed.
bool RunRecordChanger(dialogs::tRecordChanger* record_changer, uint16_t operation);

// What became of the record in its dialog.
enum class tRecDialogEnd { kUnchanged, kAccepted, kChanged };
struct tEditRecServices {
  // The record's dialog over the changer's work record for the operation and flags; none: the
  // record is taken as it is.
  std::function<tRecDialogEnd(dblayer::tData_Changer* changer, uint16_t operation, uint16_t flags)>
      RecordDialog;
  // An error message.
  std::function<void(const std::string&)> ShowError;
};
tEditRecServices& EditRecServices();
// Puts the parts given (those set) in force for its life.
class ScopedEditRecServices {
 public:
  explicit ScopedEditRecServices(const tEditRecServices& services);
  ~ScopedEditRecServices();
  ScopedEditRecServices(const ScopedEditRecServices&) = delete;
  ScopedEditRecServices& operator=(const ScopedEditRecServices&) = delete;

 private:
  tEditRecServices saved_;
};

}  // namespace browsers

#endif  // BROWSERS_EDIT_REC_H_
