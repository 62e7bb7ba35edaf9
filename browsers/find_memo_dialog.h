// The browser's find-in-text dialog: a fragment to look for in the texts linked to the
// browsed record (a table holding text for a key field of the record), which of them, and how
// to search. The browser's text search runs it and searches with what it answers.
#ifndef BROWSERS_FIND_MEMO_DIALOG_H_
#define BROWSERS_FIND_MEMO_DIALOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "browsers/table_lists.h"
#include "dialogs/dialogs.h"

namespace browsers {

// The dialog's data, in the order of its controls.
struct tFindMemoRec {
  std::string Text;        // at most 80 characters
  uint16_t Linked = 0;     // the index of the linked text searched
  uint16_t Options = 0;    // bit 0 case-sensitive, bit 1 whole words, bit 2 select every record
  uint16_t Direction = 0;  // 0 forwards, 1 backwards
  uint16_t Scope = 0;      // 0 the whole text, 1 the block
  uint16_t Origin = 0;     // 0 from the cursor, 1 from the scope's start
};
inline constexpr uint16_t kFindMemoHistory = 10;
inline constexpr uint16_t kFindMemoHelp = 999;

// The texts linked to the record's fields that carry the flags: for each such field, every
// other table of the database on the same schema field that keeps texts (a text-bodied table,
// or one with a memo field). Empty when there is none.
std::vector<tLinkedText> BuildMemoRecCollection(dblayer::tIARecord* record, uint32_t flags);

class tFindMemoDialog : public dialogs::tDialogCont {
  VT_CLASS(tFindMemoDialog)
 public:
  tFindMemoDialog() = default;
  // The texts must outlive the dialog.
  tFindMemoDialog(dblayer::TSchemaDef* schema, const std::vector<tLinkedText>* texts);
  void HandleEvent(cellui::TEvent& e) override;

  void SetRec(const tFindMemoRec& rec);
  void GetRec(tFindMemoRec& rec) const;
  // The pop-up list of the linked texts under the text line; false when cancelled.
  bool ChooseLinked();

  cellui::tInputLine* Fragment = nullptr;
  cellui::tInputLine* LinkedLine = nullptr;
  cellui::tView* ChoiceButton = nullptr;
  cellui::tCheckBoxes* OptionBoxes = nullptr;
  cellui::tRadioButtons* Direction = nullptr;
  cellui::tRadioButtons* Scope = nullptr;
  cellui::tRadioButtons* Origin = nullptr;
  dblayer::TSchemaDef* Schema = nullptr;               // not owned
  const std::vector<tLinkedText>* Texts = nullptr;     // not owned
  uint16_t Linked = 0;

 private:
  void ShowLinked();
};

// The dialog for the record's key fields' linked texts (field flags 0xC000), which `items`
// receives; none (and no items) when the record has no linked text.
tFindMemoDialog* CreateFindMemoDialog(dblayer::tIARecord* record, const tFindMemoRec& settings,
                                      std::vector<tLinkedText>& items);

}  // namespace browsers

#endif  // BROWSERS_FIND_MEMO_DIALOG_H_
