// The interval dialog of a date comparison and its parameter fields.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/owned.h"

#include "requests/kind_dlg_support.h"
#include "requests/keep_focus.h"
#include "requests/kind_editors.h"
#include "requests/rec_dialogs.h"
#include "requests/req_api.h"

namespace requests {

using cellui::tRect;

// A row's parameter name with its choice list: the global parameters of the row's class, or
// the parameter record's fields of its types.
class tDiffParamSense : public dialogs::TAbstractSense {
  // Pop-up behind the small button of a parameter row: DoInsertBrWindow lists the names, lets the
  // user pick one and puts it into the bound input line. ShowRow decides through SetGlobal which
  // of the two lists is offered.
  VT_CLASS(tDiffParamSense)
 public:
  tDiffParamSense(const tRect& bounds, dialogs::TSenseInput* field, tUserReq* request,
                  uint8_t type_class)
      : TAbstractSense(bounds, nullptr, 0, field), request_(request), class_(type_class) {}
  bool DoGetSense(const void*) override { return true; }
  void DoInsertBrWindow(uint16_t& command) override;
  void SetGlobal(bool global) { global_ = global; }

 private:
  tUserReq* request_;
  // A bit number, not a mask: it is used as 1u << class_ both for the global parameters and for
  // the field types.
  uint8_t class_;
  bool global_ = false;
};

VT_DEFINE_CLASS(tDiffParamSense, dialogs::TAbstractSense, 0)
VT_DEFINE_CLASS(tDiffDialog, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kDiffHelpCtx = 1087;
// The order is a contract: HandleEvent takes the focused item's index as the row's source code,
// and ReadRows focuses the item by that code. A text inserted elsewhere would change the meaning
// of stored sources.
const char* const kSourceTexts[] = {"значение", "параметр запроса", "параметр"};
const char* const kRowLabels[] = {"лет", "месяцев", "суток", "час:мин:сек"};

// Rows 0 to 2 (years, months, days) take integers and row 3 takes a time. The constructor, the
// parameter lists and the search in SetRowSource rely on this same split.
uint8_t RowClass(int row) {
  return row < 3 ? kClassInteger : kClassTime;
}
uint8_t RowNewType(int row) {
  return row < 3 ? dblayer::ftLongInt : dblayer::ftTime;
}

// The rectangle of a view, in desktop coordinates.
tRect OnDesktop(cellui::tView* v) {
  cellui::tPoint global, local;
  // A view's Left and Top count from its owner, so they pass through global coordinates before
  // they can place a window on the desktop.
  v->Owner->MakeGlobal(cellui::tPoint{v->Left, v->Top}, global);
  cellui::Desktop()->MakeLocal(global, local);
  return tRect{local, {int16_t(local.X + v->Width), int16_t(local.Y + 1)}};
}

dialogs::TListSense* SourceChooser(int y, uint8_t source) {
  const std::vector<std::string> texts(std::begin(kSourceTexts), std::end(kSourceTexts));
  dialogs::TListSense* s =
      dialogs::DropDownList(tRect{{14, int16_t(y)}, {32, int16_t(y + int(texts.size()) + 3)}}, 0);
  s->List()->NewList(kinds::Strings(texts));
  s->List()->FocusItem(int16_t(std::min<int>(source, 2)));
  s->GetSense(nullptr);
  return s;
}

// A copy of a parameter record: its fields' definitions and values.
dblayer::tMemRecord* CopyParams(dblayer::tMemRecord* from) {
  if (from == nullptr) return nullptr;
  // The copy stays owned until release, so an exception while copying frees it; afterwards it
  // belongs to the caller. A null source gives a null copy.
  core::Owned<dblayer::tMemRecord> copy(
      new dblayer::tMemRecord(from->FieldNum(), from->DataFName(), from->DataName()));
  // The definitions of all fields come first, because AllocateRecord needs them and the values can
  // be set only in an allocated record.
  for (int n = 1; n <= from->FieldNum(); ++n) copy->CopyFieldDef(*from, n);
  copy->AllocateRecord();
  std::vector<uint8_t> value;
  for (int n = 1; n <= from->FieldNum(); ++n) {
    // The buffer is sized and zeroed anew for each field, so nothing of the previous value
    // remains: a length of 4 gives 10 bytes, a length of 20 gives 22.
    value.assign(std::max<size_t>(from->FieldLen(n), 8) + 2, 0);
    from->GetField(n, value.data());
    copy->SetField(n, value.data());
  }
  return copy.release();
}

}  // namespace

void tDiffParamSense::DoInsertBrWindow(uint16_t& command) {
  // Cancel is the answer until a name has really been chosen, so every early return leaves the
  // input line as it was.
  command = cellui::cmCancel;
  if (SenseInput == nullptr) return;
  const std::vector<std::string> names = global_
                                             ? GetGParams(request_, 1u << class_)
                                             : kinds::ParamFields(request_, GetTypes(1u << class_));
  tRect at = OnDesktop(SenseInput);
  // IndexOf gives 0 for a name not in the list, so the list then opens on its first entry.
  const int chosen = kinds::PopList(at, names, kinds::IndexOf(names, SenseInput->fGetData()));
  if (chosen < 0) return;
  SenseInput->fSetData(names[size_t(chosen)]);
  SenseInput->DrawView();
  command = cellui::cmOK;
}

tDiffDialog::tDiffDialog(tRecordRequestHnd* handler, std::string_view title)
    : tDialogCont(
          tRect{{0, 0},
                {55, int16_t(handler->Kind() == tRecordRequestHnd::kKindDateTime ? 13 : 11)}},
          title),
      handler_(handler),
      rows_(handler->Kind() == tRecordRequestHnd::kKindDateTime ? 4 : 3) {
  Options |= (cellui::ofCenterX | cellui::ofCenterY);
  HelpCtx = kDiffHelpCtx;
  // The handler's constants, sources, names and parameter record are saved before the controls
  // exist; Restore needs them because the handler can be written to while the dialog is still
  // open.
  std::memcpy(saved_constants_, handler_->Constants(), sizeof saved_constants_);
  if (tRootReq* root = handler_->Request()->GetRoot())
    saved_params_.reset(CopyParams(root->ParamRec()));
  // All four slots are saved even when the dialog shows three rows, since Restore writes back all
  // four.
  for (int i = 0; i < 4; ++i) {
    saved_names_[i] = handler_->ParamName(i + 1);
    saved_sources_[i] = handler_->Source(i + 1);
  }
  // Each row gets both its editors at once, the value input and the name line with its button.
  // They occupy the same columns 37 to 52, and ShowRow keeps just one of them visible.
  for (int r = 0; r < rows_; ++r) {
    const int16_t y = int16_t(2 + 2 * r);
    Row& row = row_[r];
    row.chooser = SourceChooser(y, 0);
    Insert(row.chooser->SenseInput);
    Insert(row.chooser);
    Insert(new cellui::tLabel(tRect{{1, y}, {13, int16_t(y + 1)}}, kRowLabels[r],
                               row.chooser->SenseInput));
    if (r < 3)
      row.value = new dialogs::TInputLongInt(&values_[r], tRect{{37, y}, {52, int16_t(y + 1)}}, 15,
                                             0, 2147483647);
    else
      row.value =
          new dialogs::tInputTime(&values_[r], tRect{{37, y}, {52, int16_t(y + 1)}}, "##:##:##");
    Insert(row.value);
    row.param_line = new dialogs::TSenseInput(tRect{{37, y}, {49, int16_t(y + 1)}}, 10);
    Insert(row.param_line);
    row.param = new tDiffParamSense(tRect{{49, y}, {52, int16_t(y + 1)}}, row.param_line,
                                    handler_->Request(), RowClass(r));
    Insert(row.param);
  }
  const int16_t b = int16_t(Height - 4);
  Insert(new cellui::tButton(tRect{{4, b}, {17, int16_t(b + 2)}}, "Принять", cellui::cmOK,
                              cellui::bfDefault));
  Insert(new cellui::tButton(tRect{{20, b}, {33, int16_t(b + 2)}}, "Па~р~аметры", cmDiffParams,
                              cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{36, b}, {49, int16_t(b + 2)}}, "Отказ", cellui::cmCancel,
                              cellui::bfNormal));
  // Filling comes after all the inserts, because ShowRow shows and hides the rows' views; the
  // focus is set last, on the first chooser.
  ReadRows();
  row_[0].chooser->SenseInput->Select();
}

void tDiffDialog::ReadRows() {
  for (int r = 0; r < rows_; ++r) {
    Row& row = row_[r];
    // The source is limited to 2, the last item of the chooser, because it is also used as the
    // item to focus.
    sources_[r] = std::min<uint8_t>(handler_->Source(r + 1), 2);
    values_[r] = handler_->Constant(r);
    row.value->SetData(&values_[r]);
    row.param_line->fSetData(
        sources_[r] != tRecordRequestHnd::kSourceConstant ? handler_->ParamName(r + 1) : "");
    row.chooser->List()->FocusItem(int16_t(sources_[r]));
    row.chooser->GetSense(nullptr);
    ShowRow(r);
  }
}

// Swaps the row's editors according to sources_[r], which must be up to date before the call. The
// whole swap runs inside KeepingFocus, so the user stays on his view unless it was the one hidden.
void tDiffDialog::ShowRow(int r) {
  Row& row = row_[r];
  const bool value = sources_[r] == tRecordRequestHnd::kSourceConstant;
  KeepingFocus(this, [&] {
    value ? row.value->Show() : row.value->Hide();
    for (cellui::tView* v :
         {static_cast<cellui::tView*>(row.param_line), static_cast<cellui::tView*>(row.param)})
      value ? v->Hide() : v->Show();
  });
  row.param->SetGlobal(sources_[r] == tRecordRequestHnd::kSourceGParam);
}

// Finds a parameter for the new source first and changes the row only when that succeeded; false
// leaves the row's source and name alone. A constant needs no search and clears the name.
bool tDiffDialog::SetRowSource(int r, uint8_t source) {
  if (r < 0 || r >= rows_ || source > tRecordRequestHnd::kSourceGParam) return false;
  std::string name;
  const uint32_t classes = 1u << RowClass(r);
  if (source == tRecordRequestHnd::kSourceParam) {
    tRootReq* root = handler_->Request()->GetRoot();
    dblayer::tMemRecord* before = root != nullptr ? root->ParamRec() : nullptr;
    const int n = FindReqParameter(handler_->Request(), classes, RowNewType(r), 0);
    // The search may have given the request another parameter record. This is noted even when the
    // search then fails, so that Restore still puts the saved one back.
    if (root != nullptr && root->ParamRec() != before) params_replaced_ = true;
    if (n == 0xFFFF) return false;
    name = handler_->Request()->GetRoot()->ParamRec()->FieldName(n);
  } else if (source == tRecordRequestHnd::kSourceGParam) {
    const project::tGParamProc gp = kinds::GParamOf(handler_->Request());
    const int n = FindGParam(gp, classes);
    if (n == 0xFFFF) return false;
    name = gp.Ask(project::kGpName, {}, n).Name;
  }
  sources_[r] = source;
  row_[r].param_line->fSetData(name);
  row_[r].chooser->List()->FocusItem(int16_t(source));
  row_[r].chooser->GetSense(nullptr);
  ShowRow(r);
  return true;
}

void tDiffDialog::SetRowValue(int r, int32_t value) {
  if (r < 0 || r >= rows_) return;
  values_[r] = value;
  row_[r].value->SetData(&values_[r]);
}

// Copies the rows to the handler. Only constant rows are read from their input; a parameter row
// writes the constant last held in values_, and a constant row writes an empty parameter name.
void tDiffDialog::WriteRows() {
  for (int r = 0; r < rows_; ++r) {
    if (sources_[r] == tRecordRequestHnd::kSourceConstant) row_[r].value->GetData(&values_[r]);
    handler_->SetConstant(r, values_[r]);
    handler_->SetSource(r + 1, sources_[r],
                        sources_[r] == tRecordRequestHnd::kSourceConstant
                            ? std::string()
                            : row_[r].param_line->fGetData());
  }
}

// Puts back what the constructor saved. The parameter record is handed over by release, so it can
// be given back only once; the cleared flag keeps a second call from passing a null record.
void tDiffDialog::Restore() {
  std::memcpy(handler_->Constants(), saved_constants_, sizeof saved_constants_);
  for (int i = 0; i < 4; ++i) handler_->SetSource(i + 1, saved_sources_[i], saved_names_[i]);
  tRootReq* root = handler_->Request()->GetRoot();
  if (params_replaced_ && root != nullptr) root->SetParamRec(saved_params_.release());
  params_replaced_ = false;
}

bool tDiffDialog::WorkMitExit() {
  if (!tDialogCont::WorkMitExit()) return false;
  // An interval of nothing but zero constants is refused. A parameter row counts as something
  // without its value being looked at, so 0, 0 and a parameter pass, while 0, 0, 0 gets the
  // warning.
  bool something = false;
  for (int r = 0; r < rows_; ++r) {
    if (sources_[r] != tRecordRequestHnd::kSourceConstant) {
      something = true;
      continue;
    }
    row_[r].value->GetData(&values_[r]);
    if (values_[r] != 0) something = true;
  }
  if (!something) {
    kinds::Warn(kMsgNeedNonZeroOrParam);
    return false;
  }
  // Written only after the check, so a refused exit leaves the handler unchanged by this method.
  WriteRows();
  return true;
}

namespace {

// Asks the tree whether a parameter may change; a row follows a parameter renamed.
struct ParamsEdit {
  tDiffDialog* dialog;
  tRecordRequestHnd* handler;
};

bool CanChangeParam(void* user, const std::string& name, const dblayer::tRFDescr& d, int change) {
  auto* edit = static_cast<ParamsEdit*>(user);
  tRootReq* root = edit->handler->Request()->GetRoot();
  // A change code of 0 means deletion and any other a modification; the new name and type are
  // passed along so that the users of the parameter can follow or refuse.
  if (!CanChangeReqParam(root, name, d.Name, d.Type, change == 0 ? kParamDelete : kParamChange))
    return false;
  return true;
}

}  // namespace

void tDiffDialog::EditParams() {
  // The rows go to the handler first, so that the checks during editing meet the sources and names
  // now on the screen; ReadRows at the end brings any renamed parameter back into the rows.
  WriteRows();
  tRootReq* root = handler_->Request()->GetRoot();
  if (root == nullptr) return;
  ParamsEdit edit{this, handler_};
  dblayer::tMemRecord* old = root->ParamRec();
  dblayer::tIARecord* got = EditRec(old, kParamsTitle, &CanChangeParam, &edit);
  // Another pointer means another record, which the root now receives; the flag tells Restore to
  // undo this.
  if (got != old) {
    root->SetParamRec(static_cast<dblayer::tMemRecord*>(got));
    params_replaced_ = true;
  }
  ReadRows();
}

void tDiffDialog::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evCommand && e.Command == cmDiffParams) {
    ClearEvent(e);
    EditParams();
    return;
  }
  if (e.What == cellui::evBroadcast && e.Command == dialogs::cmSenseChosen) {
    for (int r = 0; r < rows_; ++r) {
      // The broadcast carries the chooser as its Info, and this finds the row it belongs to; one
      // from a foreign chooser falls through to the base class.
      if (e.Info != uintptr_t(row_[r].chooser)) continue;
      const uint8_t chosen = uint8_t(std::max<int>(0, row_[r].chooser->List()->FocusedItem));
      // A parameter that cannot be found nor made: the chooser shows its former source again,
      // the row's name untouched.
      if (chosen != sources_[r] && !SetRowSource(r, chosen)) {
        row_[r].chooser->List()->FocusItem(int16_t(sources_[r]));
        row_[r].chooser->GetSense(nullptr);
      }
      ClearEvent(e);
      return;
    }
  }
  tDialogCont::HandleEvent(e);
}

}  // namespace requests
