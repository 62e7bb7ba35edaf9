// The plain record dialog: one labelled input per field of a record, with its pick field, on as
// many pages of a multi-page dialog as needed, and the buttons a record changer expects. The
// controls come from the dialogs' replaceable field builders (InputFieldBuilder,
// SelectFieldBuilder), so that other units can give fields controls of their own.
#ifndef DATAENTRY_INPUT_DIALOG_H_
#define DATAENTRY_INPUT_DIALOG_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"
#include "dataentry/record_services.h"
#include "dialogs/dialogs.h"

namespace dataentry {

// Field specific bits the dialog reads.
enum : uint32_t {
  kSpecInput = 0x0001,      // enterable on input
  kSpecEdit = 0x0002,       // changeable on edit
  kSpecNoControl = 0x0040,  // no input control
  kSpecSpecial = 0x0100,    // the special control flag
  kSpecMainKey = 0x8000,
};
// Dialog kinds: 1 input (add, duplicate), 2 edit.
enum : int { kKindInput = 1, kKindEdit = 2 };

// The most rows of a page, and the most fields of one dialog.
inline constexpr int kMaxPageRows = 17;
inline constexpr int kMaxDialogFields = 150;

// Asked of the record: which fields a dialog of the kind shows.
inline constexpr const char* kEvRecFieldsToChange = "BT33F8LQR";
struct tEvent_RecFieldsToChange {
  dblayer::tIARecord* Record = nullptr;
  int Kind = kKindInput;
  std::vector<uint16_t> Fields;
};

// The page height for items of `heights` laid on pages in order; `pages` gets each item's page
// (from 1). An item taller than a page gets a page of its own height.
int CalcHigh(std::vector<int>& pages, const std::vector<int>& heights);
// The fields of the record a dialog of the kind shows, in field order.
std::vector<uint16_t> FieldsToChange(dblayer::tIARecord* record, int kind);
// The last field from `first` (at least 1) whose specific word has any of the bits; 0 none.
int GetFieldWithSpec(dblayer::tIARecord* record, uint32_t bits, int first);
// 0 beyond the record's fields, 1 a field of the record's own table, 2 of a joined part.
int GetMixInfo(dblayer::tIARecord* record, int field);
// Not selectable, disabled.
void DisableView(cellui::tView* view);
// The input of one field by its type, over the field's bytes in the record. A memo fills the
// box (at least 24 columns) less its edges, where its scroll bars and indicator lie, hidden
// until it is selected; they belong to the caller, who puts them beside it.
cellui::tView* CreateIntInptLine(const cellui::tRect& bounds, dblayer::tIARecord* record, int field);

// The frame round a record dialog's memo, shown while the memo has the focus, as its bars are.
class tMemoFrame : public dialogs::tSimpleFrame {
  VT_CLASS(tMemoFrame)
 public:
  using dialogs::tSimpleFrame::tSimpleFrame;
  void HandleEvent(cellui::TEvent& e) override;
};

// The label of a main-key field.
class tSuperUnLabel : public cellui::tLabel {
  VT_CLASS(tSuperUnLabel)
 public:
  using cellui::tLabel::tLabel;
  tSuperUnLabel() = default;
};

// Flags of the dialog.
enum : uint16_t { kIdJoined = 0x0002, kIdDelete = 0x0004, kIdViewMode = 0x0008 };
// Commands of its buttons.
enum : uint16_t { kCmAccept = 10, kCmCancel = 11, kCmDeleteRec = 13, kCmHelp = 9, kCmShowFile = 1580 };

// The view of a record dialog's additional information: the tables joined to the record (the
// list), built at the column and row for a dialog of the flags. The browsers' sub-schema box
// while data entry runs; none without a builder, and then the dialog has no such part.
using tAdditionalViewBuilder = std::function<cellui::tView*(dblayer::tIARecord* record, int column, int row,
                                                            const tLinkedList& list, uint16_t flags)>;
tAdditionalViewBuilder& AdditionalViewHook();
// The browsers' sub-schema box over the list (the builder data entry installs).
cellui::tView* BrowserAdditionalView(dblayer::tIARecord* record, int column, int row, const tLinkedList& list,
                                     uint16_t flags);

// The record's dialog, not run; none (after "Нет изменяемых полей.") when no field is shown.
// With kIdJoined and a main-key field, the tables joined to the record are shown as the last
// item ("Доп. информация"), and "П~р~осмотр" is offered when one of them keeps files.
// More than 150 fields raise the logged EError. The controls write into the record's buffer.
dialogs::tMultiDialog* CreateIntInptDialog(dblayer::tIARecord* record, int kind,
                                           std::string_view caption, uint16_t flags);

}  // namespace dataentry

#endif  // DATAENTRY_INPUT_DIALOG_H_
