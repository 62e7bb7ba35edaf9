// The record browser's dialogs that collect what an operation needs: the sort dialog (fields
// in order with their directions, and the window the result goes to), the column layout dialog
// (the quick and full column sets, the options and the title) and the merge dialog (the key
// field and the other table). The browser carries the operation out.
#ifndef BROWSERS_BRW_DIALOGS_H_
#define BROWSERS_BRW_DIALOGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "browsers/dyn_browser.h"
#include "browsers/key_list.h"
#include "browsers/table_lists.h"
#include "dialogs/dialogs.h"

namespace browsers {

inline constexpr const char* kMsgNoQuickField = "Нет ни одного визуализируемого поля!";
inline constexpr const char* kMsgNoMergeKey = "С текущей подсхемой операция невозможна!";
inline constexpr uint16_t cmColumnDialog = 1593;

class tSortDlg : public dialogs::tDialogCont {
  VT_CLASS(tSortDlg)
 public:
  tSortDlg() = default;
  // The fields of the table's record; a sorted table's sort fields come first, marked.
  tSortDlg(dblayer::tTable* table, uint16_t window, bool new_window_allowed);
  void HandleEvent(cellui::TEvent& e) override;

  // The marked fields in list order with their directions.
  std::vector<tSortField> Fields() const;
  uint16_t Window() const;

  dblayer::tTable* Table = nullptr;  // not owned
  tKeyListViewer* Keys = nullptr;
  int16_t SortCount = 0;
  cellui::tParamText* CountText = nullptr;
  cellui::tRadioButtons* WindowChoice = nullptr;

 private:
  void ShowCount();
  cellui::tParam count_param_[1];
};

class tRebuildDialog : public dialogs::tDialogCont {
  VT_CLASS(tRebuildDialog)
 public:
  tRebuildDialog() = default;
  tRebuildDialog(tZnBrowser* browser, const std::vector<tBrwColumn>& quick,
                 const std::vector<tBrwColumn>& full, uint16_t options, const std::string& title);
  void HandleEvent(cellui::TEvent& e) override;
  // Refuses a quick set without a field; else builds the two new column lines.
  bool WorkMitExit() override;
  // The column dialog of the focused element of a list; false when cancelled.
  bool ColumnDialog(tKeyListViewer* list);

  tKeyListViewer* Quick = nullptr;
  tKeyListViewer* Full = nullptr;
  std::vector<tBrwColumn> QuickLine, FullLine;
  uint16_t LayoutOptions = 0;  // bit 0 separators, bit 1 shadow
  std::string Title;
  tZnBrowser* Browser = nullptr;  // not owned
  cellui::tCheckBoxes* OptionBoxes = nullptr;
  cellui::tInputLine* TitleLine = nullptr;

 private:
  void Choose(tKeyListViewer* list);
};

class tMakeMrgDlg : public dialogs::tDialogCont {
  VT_CLASS(tMakeMrgDlg)
 public:
  tMakeMrgDlg() = default;
  tMakeMrgDlg(tZnBrowser* browser, tMergeChoice& choice, bool new_window_allowed);
  void HandleEvent(cellui::TEvent& e) override;
  // Whether a key field with another table was found (else the short form).
  bool HasKeys() const { return Keys != nullptr; }

  tZnBrowser* Browser = nullptr;  // not owned
  tMergeChoice* Choice = nullptr;  // the caller's
  tKeyListViewer* Keys = nullptr;
  tSubSchListViewer* Tables = nullptr;

 private:
  void BuildTables();
  // The tables of the database holding a key on the field's schema field.
  std::vector<uint32_t> TablesFor(uint16_t field) const;
  tKeyList KeysFor(bool own_only) const;
  uint16_t key_field_ = 0;
  uint32_t table_entry_ = kNoAliasEntry;
  uint16_t window_ = 0;
  cellui::tRadioButtons* window_choice_ = nullptr;
};

// The dialogs above as the record browser's default services.
bool RunSortDialog(tDynamic_Browser* browser, std::vector<tSortField>& fields, uint16_t& window,
                   bool new_window_allowed);
bool RunRebuildDialog(tDynamic_Browser* browser, tRebuildChoice& choice);
bool RunMergeDialog(tDynamic_Browser* browser, tMergeChoice& choice, bool new_window_allowed);

}  // namespace browsers

#endif  // BROWSERS_BRW_DIALOGS_H_
