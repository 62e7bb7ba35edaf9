// The choice of the key field whose free values are listed, with the mask a text field's
// values are stepped through; the record browser's command for free values runs it.
#ifndef BROWSERS_MASK_DIALOG_H_
#define BROWSERS_MASK_DIALOG_H_

#include <cstdint>
#include <string>

#include "browsers/free_values.h"
#include "browsers/key_list.h"
#include "browsers/zn_browser.h"

namespace browsers {

inline constexpr const char* kMaskDialogTitle = "Поле для поиска";
inline constexpr uint16_t kMaskDialogHelp = 1074;
inline constexpr uint16_t kMaskInputHelp = 622;
inline constexpr int kMaskMaxLen = kFreeValuesMaskMax;

class tMaskDialog : public dialogs::tDialogCont {
  VT_CLASS(tMaskDialog)
 public:
  tMaskDialog() = default;
  // The fields listed are `fields` of the record (not owned; it must outlive the dialog).
  tMaskDialog(dblayer::tIARecord* record, const tKeyList& fields);
  // The focused field decides whether a mask is asked: a text field's mask is offered as ">"
  // and an "N" per character of the field.
  void HandleEvent(cellui::TEvent& e) override;
  // The focused field's number; 0 without fields.
  uint16_t Field() const;

  dblayer::tIARecord* Record = nullptr;  // not owned
  tKeyListViewer* Keys = nullptr;
  cellui::tInputLine* MaskLine = nullptr;
  cellui::tLabel* MaskLabel = nullptr;
  std::string Mask;

 private:
  void FieldFocused(uint16_t field);
};

// The candidates of a record's free values: its key fields of the text and integer types,
// each a key by itself.
tKeyList FreeValueKeys(dblayer::tIARecord* record);
// The command: the field chosen in the dialog, then its free values listed and shown. Tables
// whose description does not allow it, and records without candidates, are refused.
void RunFreeValues(tZnBrowser* browser);

}  // namespace browsers

#endif  // BROWSERS_MASK_DIALOG_H_
