// The full form's design dialogs.
#include "browsers/full_form_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "browsers/brw_dialogs.h"
#include "browsers/full_form_br.h"
#include "core/owned.h"

namespace browsers {

// Runs the modal dialogs that edit a full form's elements, lines and window title, plus the choice
// of a table to merge. Each Run function builds a dialog, shows it with ExecView, copies the
// result out on acceptance and then destroys the view, so a cancelled dialog leaves an edited
// record, line or title as it was. The line dialog works directly on the line it is given and
// opens the field dialog through the FullFormDialogs() hooks. Its list and the field dialog's key
// list report a focus change by the broadcast cmKeyElemFocused, which the owning dialog answers by
// updating its other controls.
VT_DEFINE_CLASS(tFlFrmFldDlg, dialogs::tDialogCont, 0)
VT_DEFINE_CLASS(tFFElList, cellui::tListViewer, 0)
VT_DEFINE_CLASS(tFlFrmStrDlg, dialogs::tDialogCont, 0)

namespace {

using cellui::tRect;

tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

constexpr uint16_t kHelpFieldDialog = 1001, kHelpLineDialog = 1002, kHelpTitleDialog = 1082;
constexpr int kMaxDialogLength = 250;
constexpr uint16_t kKeyAltD = 0x2000, kKeyAltF = 0x2100;
// The visualization flags a chosen field gives the boxes "Знак печатать", "Прописью" and
// "Не обрезать" (option bits 2, 4 and 5).
constexpr uint16_t kFieldOptionBits = (1u << 2) | (1u << 4) | (1u << 5);

// NewSItem puts a name in front of the list it is given, so the names are taken from last to first
// to come out in array order. The test i-- > 0 ends the loop correctly for an unsigned index and
// returns null for a count of 0.
cellui::TSItem* Items(const char* const* names, size_t count) {
  cellui::TSItem* list = nullptr;
  for (size_t i = count; i-- > 0;) list = cellui::NewSItem(names[i], list);
  return list;
}

// atoi gives 0 for empty or non-numeric text, and the clamp then brings it into range: an empty
// length becomes 1, and "300" becomes 250.
int InputNumber(const cellui::tInputLine* line, int low, int high) {
  const std::string text = line != nullptr ? line->fGetData() : std::string();
  const int n = std::atoi(text.c_str());
  return std::clamp(n, low, high);
}

// A range test, so the kinds from ffShortName to ffPiece must stay consecutive in their
// enumeration.
bool HasField(uint16_t kind) { return kind >= ffShortName && kind <= ffPiece; }

// Decimals belong to reals and 64-bit integers (not the 4-byte float).
bool TakesDecimals(dblayer::tIARecord* record, uint16_t field) {
  if (record == nullptr || field < 1 || field > record->FieldNum()) return false;
  // The top bit of the type byte is masked off before the range test, so 0x8F is treated as type
  // 15.
  const uint8_t type = record->FieldType(field) & 0x7F;
  return type >= 15 && type <= 18;
}

// Without an application the answer is cmCancel, so callers take the same path as when the user
// declines.
uint16_t Exec(cellui::tView* dialog) {
  cellui::TApplication* app = cellui::TheApplication();
  return app != nullptr ? app->ExecView(dialog) : uint16_t(cellui::cmCancel);
}

}  // namespace

// ---- The field dialog -----------------------------------------------------------------------

tFlFrmFldDlg::tFlFrmFldDlg(const tFFDlgRec& rec, dblayer::tIARecord* record)
    : tDialogCont(R(0, 0, 66, 15), kFullFormFieldDialog), Record(record) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kHelpFieldDialog;
  field_ = rec.Field;
  Kind = new cellui::tRadioButtons(R(2, 2, 22, 8), Items(kFFKindNames, std::size(kFFKindNames)));
  Insert(new cellui::tLabel(R(2, 1, 14, 2), "Тип ~п~оля", Kind));
  Insert(Kind);
  // Keys must be filled before the list viewer is built, since the viewer gets a pointer to it. It
  // is a member because the viewer goes on using it while the dialog is open.
  Keys = GetKeyCollection(record, 0xF000, 0xFFFF, 3);
  auto* bar = new cellui::tScrollBar(R(63, 2, 64, 8));
  Insert(bar);
  Fields = new tKeyListViewer(R(24, 2, 63, 8), nullptr, bar, &Keys);
  Insert(new cellui::tLabel(R(24, 1, 46, 2), "~О~брабатываемое поле", Fields));
  Insert(Fields);
  // Text shares its top row with the field list; KindChanged hides at least one of the two.
  Text = new cellui::tInputLine(R(24, 2, 63, 3), 99);
  Insert(Text);
  Length = new cellui::tInputLine(R(12, 9, 18, 10), 3);
  Insert(new cellui::tLabel(R(2, 9, 11, 10), "~Д~лина", Length));
  Insert(Length);
  Decimals = new cellui::tInputLine(R(42, 9, 48, 10), 3);
  Insert(new cellui::tLabel(R(22, 9, 41, 10), "Десятичная ~ч~асть", Decimals));
  Insert(Decimals);
  Align = new cellui::tRadioButtons(R(2, 11, 22, 14), Items(kFFAlignNames, std::size(kFFAlignNames)));
  Insert(new cellui::tLabel(R(2, 10, 14, 11), "~В~ыровнять", Align));
  Insert(Align);
  static const char* const kOptionNames[] = {"Нули слева", "Форматировать", "Знак печатать",
                                             "Печатать \"0\",\"Нет\"", "Прописью", "Не обрезать"};
  Boxes = new cellui::tCheckBoxes(R(24, 11, 63, 14), Items(kOptionNames, std::size(kOptionNames)));
  Insert(Boxes);
  Insert(new cellui::tButton(R(50, 8, 63, 10), "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(R(50, 10, 63, 12), "Отказ", cellui::cmCancel, cellui::bfNormal));
  Kind->SetValue(std::min<uint16_t>(rec.Kind, ffText));
  Text->fSetData(rec.Text.substr(0, 99));
  Length->fSetData(std::to_string(rec.Length));
  Decimals->fSetData(std::to_string(rec.Decimals));
  Align->SetValue(std::min<uint16_t>(rec.Align, 2));
  Boxes->SetValue(rec.Options);
  // The row of the given field is focused before KindChanged runs, because FieldChosen takes the
  // field from the focused row and would otherwise replace rec.Field with another one.
  for (size_t i = 0; i < Keys.size(); ++i)
    if (Keys[i].Field == field_) Fields->FocusItem(int16_t(i));
  // The notification is set after SetValue above, so the direct call that follows is what gives
  // the controls their state for the opening kind.
  Kind->PressNotify = [this](cellui::tCluster*, int) { KindChanged(); };
  KindChanged();
  Kind->Select();
}

void tFlFrmFldDlg::KindChanged() {
  const uint16_t kind = Kind != nullptr ? Kind->Value : 0;
  const bool field = HasField(kind);
  Fields->SetState(cellui::sfVisible, field);
  Fields->SetState(cellui::sfDisabled, !field);
  Text->SetState(cellui::sfVisible, kind == ffText);
  Text->SetState(cellui::sfDisabled, kind != ffText);
  // A field's defaults are taken when the kind switches to a value or a piece, not on a repeated
  // call for the same kind. shown_kind_ starts at 0xFFFF, so the constructor's call counts as a
  // switch.
  if ((kind == ffValue || kind == ffPiece) && kind != shown_kind_) FieldChosen();
  shown_kind_ = kind;
  // This is worked out after FieldChosen, which may have changed field_.
  const bool decimals = (kind == ffValue || kind == ffPiece) && TakesDecimals(Record, field_);
  Decimals->SetState(cellui::sfDisabled, !decimals);
  // Resetting the text makes Collect return 0 decimals for a kind or field that takes none, even
  // if a number was typed earlier.
  if (!decimals) Decimals->fSetData("0");
  DrawView();
}

void tFlFrmFldDlg::FieldChosen() {
  // The focused row wins over the stored number; with no valid row, field_ keeps its value.
  if (Fields != nullptr && Fields->FocusedItem >= 0 && size_t(Fields->FocusedItem) < Keys.size())
    field_ = Keys[size_t(Fields->FocusedItem)].Field;
  if (Record == nullptr || field_ < 1 || field_ > Record->FieldNum()) return;
  // Decimals other than 0 are kept as the user's choice; 0 counts as not given and is replaced by
  // the field's own number.
  if (InputNumber(Decimals, 0, kMaxDialogLength) == 0 && TakesDecimals(Record, field_))
    Decimals->fSetData(std::to_string(Record->GetFieldDecimals(field_)));
  // A temporary value element carrying the field's visualization lets DlgRecFromElem do the
  // decoding into alignment and option bits.
  const tFFDlgRec from = DlgRecFromElem(tFFEl{ffValue, field_, 1, 0, uint16_t(Record->FieldViz(field_)), {}});
  // The mask is 0x34. With boxes at 0x23 and field options 0x15, 0x03 is kept from the boxes and
  // 0x14 comes from the field, giving 0x17.
  Boxes->SetValue(uint16_t((Boxes->Value & ~kFieldOptionBits) | (from.Options & kFieldOptionBits)));
  Align->SetValue(from.Align);
  DrawView();
}

void tFlFrmFldDlg::HandleEvent(cellui::TEvent& e) {
  tDialogCont::HandleEvent(e);
  // Info carries a pointer to the focused key element. The zero test also passes over the same
  // broadcast as tFFElList sends it, with no element attached.
  if (e.What == cellui::evBroadcast && e.Command == cmKeyElemFocused && e.Info != 0) {
    field_ = reinterpret_cast<const tKeyElem*>(e.Info)->Field;
    FieldChosen();
    // Called after FieldChosen so that the decimals input is enabled or reset for the new field.
    // The kind is unchanged, so it does not choose the field a second time.
    KindChanged();
  }
}

tFFDlgRec tFlFrmFldDlg::Collect() const {
  tFFDlgRec rec;
  rec.Kind = Kind->Value;
  rec.Text = Text->fGetData().substr(0, 99);
  rec.Field = field_;
  // The upper limit of 250 keeps both numbers within uint8_t.
  rec.Length = uint8_t(InputNumber(Length, 1, kMaxDialogLength));
  rec.Decimals = uint8_t(InputNumber(Decimals, 0, kMaxDialogLength));
  rec.Align = Align->Value;
  rec.Options = Boxes->Value;
  return rec;
}

// ---- The line dialog ------------------------------------------------------------------------

tFFElList::tFFElList(const cellui::tRect& bounds, cellui::tScrollBar* v_bar, tFFStr* line,
                     dblayer::tIARecord* record)
    : tListViewer(bounds, 1, nullptr, v_bar), Line(line), Record(record) {
  // The line is read here without a null test, so a valid one must be passed in, and it must
  // outlive the list.
  SetRange(int16_t(line->Els.size()));
}

std::string tFFElList::GetText(int16_t item, int16_t max_len) {
  if (Line == nullptr || item < 0 || size_t(item) >= Line->Els.size()) return std::string();
  return MakeColFFElStr(Line->Els[size_t(item)], Record).substr(0, size_t(std::max<int16_t>(max_len, 0)));
}

void tFFElList::FocusItem(int16_t item) {
  tListViewer::FocusItem(item);
  // The dialog redraws its description on this message. Before the list is inserted it has no
  // owner and nothing is sent.
  if (Owner != nullptr) cellui::Message(Owner, cellui::evBroadcast, cmKeyElemFocused, 0);
}

tFlFrmStrDlg::tFlFrmStrDlg(tFFStr& line, dblayer::tIARecord* record)
    : tDialogCont(R(0, 0, 76, 20), kFullFormLineDialog), Line(&line), Record(record) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kHelpLineDialog;
  auto* bar = new cellui::tScrollBar(R(45, 2, 46, 12));
  Insert(bar);
  List = new tFFElList(R(2, 2, 45, 12), bar, Line, Record);
  Insert(new cellui::tLabel(R(2, 1, 20, 2), "Перечень полей", List));
  Insert(List);
  Info = new cellui::tStaticText(R(2, 13, 74, 15), "");
  Insert(Info);
  Type = new cellui::tRadioButtons(R(47, 2, 74, 8), Items(kFFLineTypeNames, std::size(kFFLineTypeNames)));
  Insert(new cellui::tLabel(R(47, 1, 60, 2), "Тип строки", Type));
  Insert(Type);
  Type->SetValue(std::min<uint16_t>(line.Type, flFormFoot));
  // The type goes straight into the line being edited. RunLineDialog passes a copy, so this is
  // dropped when the dialog is cancelled.
  Type->PressNotify = [this](cellui::tCluster* c, int) { Line->Type = uint8_t(c->Value); };
  Insert(new cellui::tButton(R(2, 16, 14, 18), "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(R(15, 16, 27, 18), "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(new cellui::tButton(R(28, 16, 42, 18), "~Д~обавить", cmFFElAdd, cellui::bfNormal));
  Insert(new cellui::tButton(R(43, 16, 57, 18), "~И~зменить", cmFFElChange, cellui::bfNormal));
  Insert(new cellui::tButton(R(58, 16, 72, 18), "~У~далить", cmFFElDelete, cellui::bfNormal));
  Refresh();
  List->Select();
}

int tFlFrmStrDlg::Focused() const { return List != nullptr ? List->FocusedItem + 1 : 0; }

std::string tFlFrmStrDlg::Description() const {
  const int at = Focused();
  // The last element closes the line and gets an empty description: of 3 elements, positions 1 and
  // 2 are described and 3 gives "\r", which still holds the break between the two rows.
  if (Line == nullptr || at < 1 || size_t(at) >= Line->Els.size()) return "\r";
  const tFFEl& el = Line->Els[size_t(at) - 1];
  const tFFDlgRec rec = DlgRecFromElem(el);
  std::string field;
  if ((el.Kind == ffValue || el.Kind == ffPiece) && Record != nullptr && el.Field >= 1 &&
      el.Field <= Record->FieldNum()) {
    field = Record->FieldName(el.Field);
    // A field of another table of a compound record names that table.
    if (Record->GetFieldOwnRecNum(el.Field) > 1) field += "(" + Record->GetOwnRecFromNum(el.Field)->DataFName() + ")";
    field = field.substr(0, 30);
  }
  char text[200];
  std::snprintf(text, sizeof text, "  Тип -%16s      Выравнивание%11s\r  Поле таблицы -  %-20s    Длина%5d",
                kFFKindLowNames[std::min<int>(el.Kind, ffText)], kFFAlignNames[rec.Align], field.c_str(),
                int(el.Length));
  return text;
}

void tFlFrmStrDlg::Refresh() {
  List->SetRange(int16_t(Line->Els.size()));
  // After a deletion the focus may point past the end, so it is pulled back: index 3 in a list of
  // 3 becomes 2, and an empty list gives 0.
  List->FocusItem(int16_t(std::clamp<int>(List->FocusedItem, 0, std::max<int>(int(Line->Els.size()) - 1, 0))));
  Info->Text = Description();
  Line->Type = uint8_t(Type->Value);
  DrawView();
}

void tFlFrmStrDlg::AddElement() {
  // The callback answers false when no field dialog is installed or it was cancelled. The list is
  // refreshed when AddFFEl reports a change.
  if (AddFFEl(*Line, Focused(), [this](tFFDlgRec& r) {
        return FullFormDialogs().Field && FullFormDialogs().Field(r, Record);
      }))
    Refresh();
}

void tFlFrmStrDlg::ChangeElement() {
  if (EditFFEl(*Line, Focused(), [this](tFFDlgRec& r) {
        return FullFormDialogs().Field && FullFormDialogs().Field(r, Record);
      }))
    Refresh();
}

void tFlFrmStrDlg::DeleteElement() {
  // With no Confirm hook installed the deletion counts as agreed.
  if (DelFFEl(*Line, Focused(),
              [] { return !FullFormDialogs().Confirm || FullFormDialogs().Confirm(kAskDeleteField); }))
    Refresh();
}

void tFlFrmStrDlg::DuplicateElement() {
  if (DubleFFEl(*Line, Focused(), Focused())) Refresh();
}

void tFlFrmStrDlg::MoveElement(int direction) {
  const int at = Focused();
  if (!MoveFFEl(*Line, at, direction)) return;
  // Focus follows the moved element. Positions count from 1 and rows from 0, so moving position 3
  // up focuses row 3 - 1 - 1 = 1.
  List->FocusItem(int16_t(at - 1 + direction));
  Refresh();
}

void tFlFrmStrDlg::HandleEvent(cellui::TEvent& e) {
  // The keys are taken before the base class sees them, as the list would otherwise use Shift with
  // an arrow to move its focus. A recognised key is consumed even if its operation changed
  // nothing.
  if (e.What == cellui::evKeyDown && List != nullptr && List->GetState(cellui::sfFocused)) {
    const bool shift = (e.ShiftState & cellui::kbShift) != 0;
    bool done = true;
    if (e.KeyCode == cellui::kbIns) AddElement();
    else if (e.KeyCode == cellui::kbCtrlEnter || e.KeyCode == kKeyAltF) ChangeElement();
    else if (e.KeyCode == cellui::kbCtrlDel) DeleteElement();
    else if (e.KeyCode == kKeyAltD) DuplicateElement();
    else if (shift && e.KeyCode == cellui::kbUp) MoveElement(-1);
    else if (shift && e.KeyCode == cellui::kbDown) MoveElement(1);
    else done = false;
    if (done) {
      ClearEvent(e);
      return;
    }
  }
  tDialogCont::HandleEvent(e);
  if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cmFFElAdd: AddElement(); break;
      case cmFFElChange: ChangeElement(); break;
      case cmFFElDelete: DeleteElement(); break;
      // Other commands leave here uncleared, so they stay available to whoever handles them next.
      default: return;
    }
    ClearEvent(e);
  } else if (e.What == cellui::evBroadcast && e.Command == cmKeyElemFocused) {
    Info->Text = Description();
    Info->DrawView();
  }
}

// ---- Running them ---------------------------------------------------------------------------

bool RunFieldDialog(tFFDlgRec& rec, dblayer::tIARecord* record) {
  core::Owned<tFlFrmFldDlg> d(new tFlFrmFldDlg(rec, record));
  const bool ok = Exec(d.get()) == cellui::cmOK;
  // Collect reads the controls, so it has to run before the view is destroyed.
  if (ok) rec = d->Collect();
  cellui::DestroyView(d.release());
  return ok;
}

bool RunLineDialog(tFFStr& line, dblayer::tIARecord* record) {
  // Edits go to this copy. The dialog points into it, so the copy is moved to the caller's line
  // after the dialog is gone.
  tFFStr copy = line;
  core::Owned<tFlFrmStrDlg> d(new tFlFrmStrDlg(copy, record));
  const bool ok = Exec(d.get()) == cellui::cmOK;
  if (ok) copy.Type = uint8_t(d->Type->Value);
  cellui::DestroyView(d.release());
  if (ok) line = std::move(copy);
  return ok;
}

bool RunTitleDialog(std::string& title) {
  core::Owned<dialogs::tDialogCont> d(new dialogs::tDialogCont(R(0, 0, 51, 9), kFullFormTitleDialog));
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  d->HelpCtx = kHelpTitleDialog;
  // The dialog owns the input, so the title is read from it before DestroyView. Text beyond
  // kMaxFullFormTitle is cut when the input is filled.
  auto* input = new cellui::tInputLine(R(3, 3, 48, 4), int(kMaxFullFormTitle));
  d->Insert(input);
  d->Insert(new cellui::tButton(R(3, 6, 16, 8), "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(R(18, 6, 31, 8), "Отказ", cellui::cmCancel, cellui::bfNormal));
  d->Insert(new cellui::tButton(R(33, 6, 46, 8), "Помощь", cellui::cmHelp, cellui::bfNormal));
  input->fSetData(title.substr(0, kMaxFullFormTitle));
  input->Select();
  const bool ok = Exec(d.get()) == cellui::cmOK;
  if (ok) title = input->fGetData();
  cellui::DestroyView(d.release());
  return ok;
}

bool RunFullFormMergeDialog(tZnBrowser* leading, tMergeChoice& choice) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || leading == nullptr) return false;
  core::Owned<tMakeMrgDlg> d(new tMakeMrgDlg(leading, choice, false));
  // Any closing command but cmCancel is accepted, provided the dialog has keys; the return below
  // also requires that a table was chosen.
  const bool ok = app->ExecView(d.get()) != cellui::cmCancel && d->HasKeys();
  cellui::DestroyView(d.release());
  return ok && !choice.Table.empty();
}

}  // namespace browsers
