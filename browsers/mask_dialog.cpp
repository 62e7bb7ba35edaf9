// The free values' field choice and the record browser's command for free values.
#include "browsers/mask_dialog.h"

#include <algorithm>

#include "browsers/free_values.h"
#include "core/exceptions.h"

namespace browsers {

// Lets the user pick one key field of the browser's table and then lists that field's free values.
// RunFreeValues checks that the table allows it, builds the candidates with FreeValueKeys and runs
// a modal tMaskDialog over them. Inside the dialog the key list broadcasts each change of focus,
// and the handler shows or hides the mask line to suit the field's type. The chosen field and mask
// are read while the dialog still exists, and go to GetListEmpty only after OK.
VT_DEFINE_CLASS(tMaskDialog, dialogs::tDialogCont, 0)

namespace {

using cellui::tRect;

tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// The desktop when there is one, otherwise the outermost owner of the view. The answer is null
// when that outermost view is not a group, so callers test it before running a dialog.
cellui::tGroup* Host(cellui::tView* view) {
  if (cellui::tGroup* desk = cellui::Desktop()) return desk;
  cellui::tView* top = view;
  while (top->Owner != nullptr) top = top->Owner;
  return dynamic_cast<cellui::tGroup*>(top);
}

constexpr uint8_t kTypeText = 1;

}  // namespace

tMaskDialog::tMaskDialog(dblayer::tIARecord* record, const tKeyList& fields)
    : tDialogCont(R(0, 0, 30, 15), kMaskDialogTitle), Record(record) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kMaskDialogHelp;
  auto* bar = new cellui::tScrollBar(R(27, 2, 28, 8));
  Insert(bar);
  MaskLine = new cellui::tInputLine(R(2, 10, 28, 11), kMaskMaxLen);
  MaskLine->HelpCtx = kMaskInputHelp;
  MaskLabel = new cellui::tLabel(R(2, 9, 10, 10), "Маска", MaskLine);
  // The list tells the dialog of its focus as it is filled: the mask's views come first.
  Insert(MaskLine);
  Insert(MaskLabel);
  Keys = new tKeyListViewer(R(2, 2, 27, 8), nullptr, bar, &fields);
  Insert(Keys);
  Insert(new cellui::tButton(R(2, 12, 14, 14), "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(R(15, 12, 27, 14), "Отказ", cellui::cmCancel, cellui::bfNormal));
  // Sets the mask's views for the field focused at the start, whatever broadcasts came while the
  // list was being filled.
  FieldFocused(Field());
  Keys->Select();
}

uint16_t tMaskDialog::Field() const {
  // Broadcasts can arrive while Keys is still null, and an empty list has no valid focused item;
  // both give 0, which RunFreeValues takes as nothing chosen.
  if (Keys == nullptr || Keys->FocusedItem < 0 || size_t(Keys->FocusedItem) >= Keys->Elements.size())
    return 0;
  return Keys->Elements[size_t(Keys->FocusedItem)].Field;
}

void tMaskDialog::FieldFocused(uint16_t field) {
  if (MaskLine == nullptr || MaskLabel == nullptr) return;
  // Field numbers run from 1 to FieldNum(), so 0 hides the mask. Only the low seven bits of the
  // type are compared.
  const bool text = Record != nullptr && field > 0 && field <= Record->FieldNum() &&
                    (Record->FieldType(field) & 0x7F) == kTypeText;
  // Showing or hiding the mask's views puts the dialog's focus on its first view: the user
  // stays where he was (on the list, going down it).
  cellui::tView* kept = Current;
  for (cellui::tView* v : {static_cast<cellui::tView*>(MaskLine), static_cast<cellui::tView*>(MaskLabel)}) {
    v->SetState(cellui::sfVisible, text);
    v->SetState(cellui::sfDisabled, !text);
  }
  if (kept != nullptr && kept != Current && (kept->State & (cellui::sfVisible | cellui::sfDisabled)) == cellui::sfVisible)
    SetCurrent(kept, 0);
  if (text) {
    // Each focus on a text field puts the default mask back, so a mask typed for the field focused
    // before is dropped.
    Mask = DefaultFreeValuesMask(Record, field);
    MaskLine->fSetData(Mask);
    MaskLine->DrawView();
  }
}

void tMaskDialog::HandleEvent(cellui::TEvent& e) {
  tDialogCont::HandleEvent(e);
  // Info carries the address of the focused tKeyElem, and a broadcast without one is ignored.
  if (e.What == cellui::evBroadcast && e.Command == cmKeyElemFocused && e.Info != 0)
    FieldFocused(reinterpret_cast<const tKeyElem*>(e.Info)->Field);
}

tKeyList FreeValueKeys(dblayer::tIARecord* record) {
  tKeyList keys;
  for (int n : FreeValueFields(record)) {
    tKeyElem e;
    e.Field = uint16_t(n);
    e.Text = record->FullFieldName(n);
    e.Flags = record->FieldSpecific(n);
    keys.push_back(std::move(e));
  }
  return keys;
}

void RunFreeValues(tZnBrowser* browser) {
  dblayer::tTable* t = browser != nullptr ? browser->GetData() : nullptr;
  cellui::tGroup* host = browser != nullptr ? Host(browser) : nullptr;
  dblayer::TSubSchema* own = t != nullptr && t->Handler() != nullptr ? t->Handler()->Schema() : nullptr;
  // A table whose flag bit 0 is clear is refused silently; only a lack of candidate fields gets a
  // message.
  if (own == nullptr || host == nullptr || !(own->GetSubFlag() & 1)) return;
  const tKeyList keys = FreeValueKeys(t->Rec());
  if (keys.empty()) {
    core::MessageBox(kMsgNoFreeValueFields, cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  core::Owned<tMaskDialog> d(new tMaskDialog(t->Rec(), keys));
  const uint16_t result = host->ExecView(d.get());
  // Field and mask have to be copied out before DestroyView, which ends the dialog and its input
  // line.
  const uint16_t field = d->Field();
  // A text field's values are stepped through the mask as the user left it.
  const std::string mask = d->MaskLine != nullptr ? d->MaskLine->fGetData() : std::string();
  cellui::DestroyView(d.release());
  if (result != cellui::cmOK || field == 0) return;
  GetListEmpty(t, field, true, mask);
  browser->DrawView();
}

}  // namespace browsers
