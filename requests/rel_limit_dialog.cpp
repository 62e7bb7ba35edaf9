// The relative-date dialog and its parameter fields.
#include "requests/rel_limit_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/owned.h"
#include "core/res_strings.h"
#include "core/short_strings.h"
#include "project/request_params.h"
#include "requests/field_pickers.h"
#include "requests/keep_focus.h"
#include "requests/rec_dialogs.h"
#include "requests/request_tree.h"

namespace requests {

using cellui::tRect;

// Edits a tRelLimitRecord in a modal dialog: the constructor fills the controls from its own copy
// of the record, the choice lists change them, and Collect reads them back after cmOK. The date
// and the base parameter share one place on screen, as do the count and the offset parameter;
// ShowBase and ShowOffsetKind decide which is visible. A finished choice reaches HandleEvent as a
// cmSenseChosen broadcast whose Info is the address of the control it came from. base_choice_ and
// kind_ hold the choices in force, so a refused one can be rolled back.
VT_DEFINE_CLASS(tParamSense, dialogs::TAbstractSense, 0)
VT_DEFINE_CLASS(tSublimitTypeSense, dialogs::TAbstractSense, 0)
VT_DEFINE_CLASS(tRelLimitDialog, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kRelDlgHelpCtx = 1003;
// The first of a run of resource strings indexed by offset kind: kind 3 reads string 1171.
constexpr uint16_t kOffsetKindTexts = 1168;
// Unit names in the order of the kUnit codes, 1178 to 1183; the list row is stored as the unit
// itself.
constexpr uint16_t kUnitTexts = 1178;
constexpr uint16_t cmReloadAfterFailure = 43908;
constexpr uint8_t kDateType = 4;
constexpr uint8_t kOffsetType = 11;
// The largest int16_t, so a clamped count fits Offset with either sign.
constexpr int kCountMax = 32767;

// The order is that of the kRelBase codes, because the chosen row is stored as BaseKind.
const std::vector<std::string>& BaseTexts() {
  static const std::vector<std::string> texts{"сегодня (текущей даты)", "значения", "параметра запроса", "параметра"};
  return texts;
}
// Six start entries, then the six matching end entries, both in kAnchor order. AnchorEntry and
// EntryAnchor rely on the distance of 6 between the pairs.
const std::vector<std::string>& AnchorTexts() {
  static const std::vector<std::string> texts{
      "начало года", "начало месяца", "саму дату",      "начало квартала", "начало декады", "начало недели",
      "конец года",  "конец месяца",  "следующий день", "конец квартала",  "конец декады",  "конец недели"};
  return texts;
}
// Row 0 is backwards: Collect negates the count for it.
const std::vector<std::string>& DirectionTexts() {
  static const std::vector<std::string> texts{"назад", "вперёд"};
  return texts;
}

// Builds a new collection holding its own short-string copies, which the callers hand to NewList.
core::tStringCollection* Strings(const std::vector<std::string>& texts) {
  auto* list = new core::tStringCollection(16, 16);
  for (const std::string& t : texts) list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(t)));
  return list;
}

// The list's height follows the number of texts: twelve anchors in a field at row 4 give a bottom
// of 4 + 12 + 3 = 19. The focused row is set first and GetSense called after it, the same pair
// HandleEvent uses to put a former base back.
dialogs::TListSense* DropDown(const tRect& r, const std::vector<std::string>& texts, int chosen) {
  dialogs::TListSense* s = dialogs::DropDownList(tRect{r.A, {r.B.X, int16_t(r.A.Y + int(texts.size()) + 3)}}, 0);
  s->List()->NewList(Strings(texts));
  s->List()->FocusItem(int16_t(std::clamp<int>(chosen, 0, int(texts.size()) - 1)));
  s->GetSense(nullptr);
  return s;
}

// Global parameters are reached by questions to one procedure: the count, then each name by its
// index from 1, then the type by name. Empty names are skipped before their type is asked.
std::vector<std::string> GParamNames(uint8_t type) {
  std::vector<std::string> names;
  const project::tGParamProc proc = project::GetGParamProc();
  const int count = proc.Ask(project::kGpCount).Number;
  for (int i = 1; i <= count; ++i) {
    const std::string name = proc.Ask(project::kGpName, {}, i).Name;
    if (!name.empty() && proc.Ask(project::kGpType, name).Number == type) names.push_back(name);
  }
  return names;
}

// The names keep the record's field order. A null root or a root without a parameter record gives
// an empty list. The top bit of the field type is masked off before the comparison.
std::vector<std::string> ParamNames(tRootReq* root, uint8_t type) {
  std::vector<std::string> names;
  dblayer::tMemRecord* rec = root != nullptr ? root->ParamRec() : nullptr;
  for (int n = 1; rec != nullptr && n <= rec->FieldNum(); ++n)
    if ((rec->FieldType(n) & 0x7F) == type) names.push_back(rec->FieldName(n));
  return names;
}

// The rectangle under a view, in desktop coordinates.
tRect Under(cellui::tView* v) {
  cellui::tPoint global, local;
  // Left and Top are relative to the owner, so it is the owner that turns them into global
  // coordinates.
  v->Owner->MakeGlobal(cellui::tPoint{v->Left, v->Top}, global);
  cellui::Desktop()->MakeLocal(global, local);
  return tRect{local, {int16_t(local.X + v->Width), int16_t(local.Y + 1)}};
}

// Runs a list of texts under the view; the chosen index or -1.
int ChooseFrom(cellui::tView* under, const std::vector<std::string>& texts, int current) {
  cellui::tGroup* desk = cellui::Desktop();
  // Callers treat -1 as a cancelled choice. Leaving here on an empty list also keeps the upper
  // bound of the clamp below from becoming -1.
  if (texts.empty() || desk == nullptr) return -1;
  tRect extent;
  desk->GetExtent(extent);
  tRect r = Under(under);
  size_t longest = 0;
  for (const std::string& t : texts) longest = std::max(longest, t.size());
  r.A.Y = int16_t(r.A.Y + 1);
  // The width is the longest text plus 4, cut at the desktop's right edge; the left edge then
  // moves back to regain it. With a longest text of 20 at column 60 on a desktop 80 wide, the
  // right edge becomes 80 and the left one 56.
  r.B.X = int16_t(std::min<int>(r.A.X + int(longest) + 4, extent.B.X));
  r.A.X = int16_t(std::max(0, r.B.X - int(longest) - 4));
  r.B.Y = int16_t(std::min<int>(r.A.Y + int(texts.size()) + 2, extent.B.Y));
  auto* w = new cellui::tListWindow(r);
  // Destroys the window on every way out, an exception from ExecView included.
  struct Drop {
    cellui::tView* v;
    ~Drop() { cellui::DestroyView(v); }
  } drop{w};
  tRect inner;
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  auto* list = new cellui::tListBox(inner, 1, w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard));
  w->tInsert(list);
  w->Viewer = list;
  list->NewList(Strings(texts));
  list->FocusItem(int16_t(std::clamp<int>(current, 0, int(texts.size()) - 1)));
  list->Select();
  // The focused row is read while the window still exists; drop destroys it after the result is
  // formed.
  return desk->ExecView(w) == cellui::cmOK ? list->FocusedItem : -1;
}

}  // namespace

// Anchor 3 with the end side gives 3 + 6 = 9, the end of the quarter. An anchor outside 0 to 5 is
// pulled to the nearest valid one.
int AnchorEntry(int anchor, bool start) { return std::clamp(anchor, 0, 5) + (start ? 0 : 6); }

// The inverse of AnchorEntry for entries 0 to 11: entry 9 gives anchor 9 % 6 = 3 and start 0.
void EntryAnchor(int entry, int16_t& anchor, uint8_t& start) {
  anchor = int16_t(entry % 6);
  start = entry < 6 ? 1 : 0;
}

std::string SampleGParam(uint8_t type) {
  std::vector<std::string> names = GParamNames(type);
  return names.empty() ? std::string() : names.front();
}

std::string SampleParam(tRootReq* root, uint8_t type, bool may_add) {
  std::vector<std::string> names = ParamNames(root, type);
  if (!names.empty() || !may_add || root == nullptr) return names.empty() ? std::string() : names.front();
  // The old record is kept for comparison: AddParam handing back the same pointer means nothing
  // was added.
  dblayer::tMemRecord* old = root->ParamRec();
  const uint16_t display = dblayer::DefaultDisplayWidth(type);
  dblayer::tIARecord* got = AddParam(old, "", "", "", type, dblayer::FixedTypeWidth(type), display);
  if (got == old) return {};
  // The root must hold the new record before the names are read again, since ParamNames goes
  // through the root.
  root->SetParamRec(static_cast<dblayer::tMemRecord*>(got));
  names = ParamNames(root, type);
  // No name of this type existed before, so one found now came with the addition. A parameter
  // added with another type still gives an empty result.
  return names.empty() ? std::string() : names.back();
}

// ---- Parameter field -------------------------------------------------------------------------

tParamSense::tParamSense(const tRect& bounds, dialogs::TSenseInput* field, bool global, uint8_t type, tRootReq* root)
    : TAbstractSense(bounds, nullptr, 0, field), global_(global), type_(type), root_(root) {}

void tParamSense::HandleEvent(cellui::TEvent& e) {
  // The dialog's reload after a failed acceptance leaves the name as typed.
  if (e.What == cellui::evBroadcast && e.Command == cmReloadAfterFailure) return;
  TAbstractSense::HandleEvent(e);
}

// Accepts whatever name was typed, without looking it up in the parameter lists.
bool tParamSense::DoGetSense(const void*) { return true; }

void tParamSense::SetGlobal(bool global) {
  if (SenseInput == nullptr) return;
  // A name survives as long as the mode stays the same, which is how the record's own name
  // outlives the dialog's setup. A change of mode replaces it even when it is not empty.
  if (global == global_ && !SenseInput->fGetData().empty()) return;
  global_ = global;
  // Adding is switched off here, so a mere change of mode never opens the new-parameter dialog.
  SenseInput->fSetData(global ? SampleGParam(type_) : SampleParam(root_, type_, false));
  SenseInput->DrawView();
}

// The command starts as cancel, so each early return reports that nothing was chosen. A typed name
// missing from the list opens it at the first row.
void tParamSense::DoInsertBrWindow(uint16_t& command) {
  command = cellui::cmCancel;
  if (SenseInput == nullptr) return;
  const std::vector<std::string> names = global_ ? GParamNames(type_) : ParamNames(root_, type_);
  const auto at = std::find(names.begin(), names.end(), SenseInput->fGetData());
  const int chosen = ChooseFrom(SenseInput, names, at == names.end() ? 0 : int(at - names.begin()));
  if (chosen < 0) return;
  SenseInput->fSetData(names[size_t(chosen)]);
  SenseInput->DrawView();
  command = cellui::cmOK;
}

// ---- Offset kind -----------------------------------------------------------------------------

tSublimitTypeSense::tSublimitTypeSense(const tRect& bounds, dialogs::TSenseInput* field,
                                       const std::bitset<256>& allowed, tRootReq* root, bool may_add)
    : TAbstractSense(bounds, nullptr, 0, field), allowed_(allowed), root_(root), may_add_(may_add) {}

// The text is rewritten from kind_, so anything typed into the field is discarded.
bool tSublimitTypeSense::DoGetSense(const void*) {
  ShowKind();
  return true;
}

void tSublimitTypeSense::ShowKind() {
  if (SenseInput == nullptr) return;
  SenseInput->fSetData(core::LoadResString(core::ResString(uint32_t(kOffsetKindTexts + kind_))));
  SenseInput->DrawView();
}

// The range is tested before the kind indexes the bitset. SampleParam may open a dialog, so it
// runs after the cheap tests. On a refusal kind_ and the shown text stay as they were.
bool tSublimitTypeSense::TakeKind(int kind, bool may_ask) {
  if (kind < 0 || kind > 255 || !allowed_[size_t(kind)]) return false;
  if (kind == kRelOffsetParam && SampleParam(root_, kOffsetType, may_add_ && may_ask).empty()) return false;
  kind_ = kind;
  ShowKind();
  return true;
}

void tSublimitTypeSense::DoInsertBrWindow(uint16_t& command) {
  command = cellui::cmCancel;
  if (SenseInput == nullptr) return;
  // The list shows allowed kinds without gaps, so kinds maps a row back to its code: with 0, 3 and
  // 5 allowed, row 1 means kind 3.
  std::vector<int> kinds;
  std::vector<std::string> texts;
  for (int k = 0; k < 6; ++k)
    if (allowed_[size_t(k)]) {
      kinds.push_back(k);
      texts.push_back(core::LoadResString(core::ResString(uint32_t(kOffsetKindTexts + k))));
    }
  const auto at = std::find(kinds.begin(), kinds.end(), kind_);
  const int chosen = ChooseFrom(SenseInput, texts, at == kinds.end() ? 0 : int(at - kinds.begin()));
  if (chosen < 0) return;
  TakeKind(kinds[size_t(chosen)]);
  // Chosen, whether or not the kind could be taken: the dialog shows the kind in force.
  command = cellui::cmOK;
}

// ---- The dialog ------------------------------------------------------------------------------

tRelLimitDialog::tRelLimitDialog(tRootReq* root, uint16_t mode, const tRelLimitRecord& record)
    : tDialogCont(tRect{{9, 6}, {69, 17}}, "Относительная граница"), root_(root), mode_(mode), record_(record) {
  HelpCtx = kRelDlgHelpCtx;
  // Clamped because it selects one of four texts; Collect later stores this value, not the
  // record's original.
  base_choice_ = std::clamp<int>(record_.BaseKind, 0, 3);
  base_ = DropDown(tRect{{15, 2}, {40, 3}}, BaseTexts(), base_choice_);
  Insert(base_->SenseInput);
  Insert(base_);
  Insert(new cellui::tLabel(tRect{{1, 2}, {14, 3}}, "Относительно", base_->SenseInput));
  // The field is given the address of the date in record_, and Collect takes the date from there
  // rather than from the control.
  date_ = new dialogs::TInputDate(&record_.BaseDate, tRect{{43, 2}, {55, 3}}, "##/##/####");
  Insert(date_);
  base_param_line_ = new dialogs::TSenseInput(tRect{{43, 2}, {55, 3}}, 15);
  Insert(base_param_line_);
  base_param_ = new tParamSense(tRect{{55, 2}, {58, 3}}, base_param_line_, record_.BaseKind == kRelBaseGParam,
                                kDateType, root);
  Insert(base_param_);
  // The name is put in before ShowBase runs, so that SetGlobal finds text for the current mode and
  // keeps it.
  base_param_line_->fSetData(record_.BaseParam);

  anchor_ = DropDown(tRect{{8, 4}, {26, 5}}, AnchorTexts(), AnchorEntry(record_.Anchor, record_.Start != 0));
  Insert(anchor_->SenseInput);
  Insert(anchor_);
  Insert(new cellui::tLabel(tRect{{1, 4}, {7, 5}}, "взять", anchor_->SenseInput));
  // An offset of 0 counts as backwards.
  direction_ = DropDown(tRect{{41, 4}, {51, 5}}, DirectionTexts(), record_.Offset > 0 ? 1 : 0);
  Insert(direction_->SenseInput);
  Insert(direction_);
  Insert(new cellui::tLabel(tRect{{28, 4}, {40, 5}}, "и отступить", direction_->SenseInput));

  std::bitset<256> kinds;
  // The number is allowed in any mode, so there is a kind to fall back on. The parameter kinds
  // need their mode flag and an existing parameter, except that a request parameter may be missing
  // when adding is allowed.
  kinds.set(kRelOffsetNumber);
  if ((mode_ & kRmGlobalParams) && !SampleGParam(kOffsetType).empty()) kinds.set(kRelOffsetGParam);
  if ((mode_ & kRmRequestParams) && ((mode_ & kRmMayAddParams) || !SampleParam(root, kOffsetType, false).empty()))
    kinds.set(kRelOffsetParam);
  auto* kind_line = new dialogs::TSenseInput(tRect{{5, 6}, {23, 7}}, 20);
  Insert(kind_line);
  offset_kind_ = new tSublimitTypeSense(tRect{{23, 6}, {26, 7}}, kind_line, kinds, root, (mode_ & kRmMayAddParams) != 0);
  Insert(offset_kind_);
  Insert(new cellui::tLabel(tRect{{1, 6}, {4, 7}}, "на", kind_line));
  count_ = new cellui::tInputLine(tRect{{27, 6}, {41, 7}}, 5);
  Insert(count_);
  const bool param_offset = record_.OffsetKind != kRelOffsetNumber;
  // A parameter offset has just a sign in the record, so its count shows as 0 instead of a
  // misleading 1.
  count_->fSetData(std::to_string(param_offset ? 0 : std::abs(int(record_.Offset))));
  offset_param_line_ = new dialogs::TSenseInput(tRect{{27, 6}, {39, 7}}, 15);
  Insert(offset_param_line_);
  offset_param_ = new tParamSense(tRect{{39, 6}, {42, 7}}, offset_param_line_, record_.OffsetKind == kRelOffsetGParam,
                                  kOffsetType, root);
  Insert(offset_param_);
  offset_param_line_->fSetData(record_.OffsetParam);
  unit_ = DropDown(tRect{{43, 6}, {57, 7}}, {}, 0);
  {
    // The unit texts come from resources, so the list is made empty and filled here.
    std::vector<std::string> units;
    for (int u = 0; u < 6; ++u) units.push_back(core::LoadResString(core::ResString(uint32_t(kUnitTexts + u))));
    unit_->List()->NewList(Strings(units));
    unit_->List()->FocusItem(int16_t(std::clamp<int>(record_.Unit, 0, 5)));
    unit_->GetSense(nullptr);
  }
  Insert(unit_->SenseInput);
  Insert(unit_);

  Insert(new cellui::tButton(tRect{{5, 8}, {18, 10}}, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(tRect{{22, 8}, {35, 10}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{39, 8}, {52, 10}}, "Помощь", cellui::cmHelp, cellui::bfNormal));

  // Setting up asks nobody: a kind whose parameter is missing shows as a number.
  if (!offset_kind_->TakeKind(record_.OffsetKind, false)) offset_kind_->ShowKind();
  ShowBase(base_choice_);
  // Uses the kind actually taken, which differs from the record's when TakeKind refused it.
  ShowOffsetKind(offset_kind_->Kind());
  base_->SenseInput->Select();
}

int tRelLimitDialog::BaseChoice() const { return base_choice_; }

// Reads the visibility of the count, which ShowOffsetKind turns on for the number kind and off for
// the others.
bool tRelLimitDialog::OffsetAsNumber() const { return count_->GetState(cellui::sfVisible); }

// For today's date both the date and the parameter controls are hidden. Showing and hiding run
// inside KeepingFocus, and the parameter's text is settled afterwards.
void tRelLimitDialog::ShowBase(int kind) {
  const bool param = kind == kRelBaseParam || kind == kRelBaseGParam;
  KeepingFocus(this, [&] {
    kind == kRelBaseValue ? date_->Show() : date_->Hide();
    for (cellui::tView* v : {static_cast<cellui::tView*>(base_param_line_), static_cast<cellui::tView*>(base_param_)})
      param ? v->Show() : v->Hide();
  });
  if (param) base_param_->SetGlobal(kind == kRelBaseGParam);
}

void tRelLimitDialog::ShowOffsetKind(int kind) {
  const bool number = kind == kRelOffsetNumber;
  KeepingFocus(this, [&] {
    number ? count_->Show() : count_->Hide();
    for (cellui::tView* v : {static_cast<cellui::tView*>(offset_param_line_), static_cast<cellui::tView*>(offset_param_)})
      number ? v->Hide() : v->Show();
  });
  if (!number) offset_param_->SetGlobal(kind == kRelOffsetGParam);
}

void tRelLimitDialog::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evBroadcast && e.Command == dialogs::cmSenseChosen) {
    if (e.Info == uintptr_t(base_)) {
      int chosen = base_->List()->FocusedItem;
      // A request-parameter base needs a date parameter; without one the former base stays.
      if (chosen == kRelBaseParam && SampleParam(root_, kDateType, (mode_ & kRmMayAddParams) != 0).empty()) {
        // The list already stands on the refused row, so it is moved back and its text refreshed
        // before the fields are shown.
        chosen = base_choice_;
        base_->List()->FocusItem(int16_t(chosen));
        base_->GetSense(nullptr);
      }
      base_choice_ = chosen;
      ShowBase(chosen);
      ClearEvent(e);
      return;
    }
    if (e.Info == uintptr_t(offset_kind_)) {
      // The kind was settled inside the picker, so what remains is to match the visible fields to
      // it.
      ShowOffsetKind(offset_kind_->Kind());
      ClearEvent(e);
      return;
    }
  }
  tDialogCont::HandleEvent(e);
}

tRelLimitRecord tRelLimitDialog::Collect() {
  tRelLimitRecord r = record_;
  r.BaseKind = uint8_t(base_choice_);
  r.BaseParam.clear();
  // A date is kept for the value base alone, so a stale one does not travel with another base.
  if (r.BaseKind != kRelBaseValue) r.BaseDate = 0;
  if (r.BaseKind == kRelBaseParam || r.BaseKind == kRelBaseGParam) r.BaseParam = base_param_line_->fGetData();
  EntryAnchor(anchor_->List()->FocusedItem, r.Anchor, r.Start);
  r.Unit = unit_->List()->FocusedItem;
  r.OffsetKind = uint8_t(offset_kind_->Kind());
  // Text that is not a number reads as 0, and negative input becomes 0 because the direction list
  // supplies the sign.
  int count = std::clamp(std::atoi(count_->fGetData().c_str()), 0, kCountMax);
  r.OffsetParam.clear();
  if (r.OffsetKind != kRelOffsetNumber) {
    r.OffsetParam = offset_param_line_->fGetData();
    // With a parameter, Offset carries the direction by its sign, which 0 would lose: backwards
    // with a count of 0 is stored as -1.
    count = std::max(count, 1);
  }
  r.Offset = int16_t(direction_->List()->FocusedItem == 0 ? -count : count);
  return r;
}

bool ExecRelLimitDialog(tRootReq* root, uint16_t mode, tRelLimitRecord& record) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  auto* dlg = new tRelLimitDialog(root, mode, record);
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg};
  if (desk->ExecView(dlg) != cellui::cmOK) return false;
  // The caller's record changes here, after acceptance, and before drop destroys the dialog it is
  // read from.
  record = dlg->Collect();
  return true;
}

}  // namespace requests
