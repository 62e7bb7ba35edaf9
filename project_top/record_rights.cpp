// Rights in record dialogs.
#include "project_top/record_rights.h"

#include "browsers/browsers.h"
#include <algorithm>

#include "core/named_events.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "print/export_log.h"
#include "print_top/log_forms.h"
#include "project/project.h"

namespace project_top {

VT_DEFINE_CLASS(tichProtectLevel, core::tSObject, 0)
VT_DEFINE_CLASS(tichAccessChecker, core::tSObject, 0)
VT_DEFINE_CLASS(tichTabRights, core::tSObject, 0)
VT_DEFINE_CLASS(tichUserPasswords, core::tSObject, 0)
VT_DEFINE_CLASS(tichRptExp, core::tSObject, 0)
namespace tab_rts {
// A second class of the same name, kept apart by its namespace: this one warns about the content
// of a TAB_RTS record, while the outer one applies a user's rights to whatever table the card
// shows.
VT_DEFINE_CLASS(tichTabRights, core::tSObject, 0)
}

namespace {

using Of = core::tEventHandler;

// Such a dialog cannot fall back to showing the record, so a forbidden change is refused outright.
bool NoViewFallback(dataentry::tDialog_Changer* c) { return (c->Flags() & project::kIchNoViewFallback) != 0; }

// The card shows the record without letting it be changed.
void ToViewMode(dataentry::tDialog_Changer* c) { c->SetFlags(uint16_t(c->Flags() | dialogs::kIcfViewMode)); }

// The cast is unchecked: call only from handlers of the step events, whose data is a
// tEvent_PrjStep.
dataentry::tEvent_PrjStep* Step(core::tEventCall& call) { return static_cast<dataentry::tEvent_PrjStep*>(call.Data); }

// Whether the step was refused before this handler.
bool Refused(core::tEventCall& call) {
  // A step refused earlier stays refused and is marked handled here, so the caller just returns.
  if (Step(call)->Refused == 0) return false;
  call.Handled = true;
  return true;
}

void Refuse(core::tEventCall& call) {
  Step(call)->Refused = 1;
  call.Handled = true;
}

// Empty when a link on the way from the changer to the table's description is missing.
std::string TableName(dataentry::tDialog_Changer* c) {
  dblayer::tTable* t = c->DataChanger() != nullptr ? c->DataChanger()->Table() : nullptr;
  if (t == nullptr || t->Handler() == nullptr || t->Handler()->Schema() == nullptr) return {};
  return std::string(t->Handler()->Schema()->GetSubSchemaName());
}

}  // namespace

// ---- Protection ------------------------------------------------------------------------------

tichProtectLevel::tichProtectLevel(dataentry::tDialog_Changer* changer) : changer_(changer) {
  core::InstallEventHandler(changer, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcPred, Of::Of<&tichProtectLevel::hnd_Pred>(this));
}

// Two checks in a row: whether the table's data may be changed at all, then whether this operation
// may be carried out. The first can turn a change into a view, and the second takes that into
// account.
void tichProtectLevel::hnd_Pred(core::tEventCall& call) {
  core::PassEvent(call);
  if (Refused(call)) return;
  const int op = Step(call)->Operation;
  dblayer::tTable* table = changer_->DataChanger()->Table();
  // A forbidden change opens as a view where the dialog allows that. Other operations from input
  // to delete, and a change without that fallback, are refused with a message unless the card is a
  // view already.
  if (project::IsDataChangeAllowed(table, project::kPfChange) == project::kChangeForbidden) {
    if (op == project::kOpChange && !NoViewFallback(changer_)) {
      ToViewMode(changer_);
    } else if (op >= project::kOpInput && op <= project::kOpDelete && !changer_->ViewMode()) {
      core::MessageBox(kMsgChangeForbidden, cellui::mfError | cellui::mfOKButton);
      Refuse(call);
      return;
    }
  }
  if (op < project::kOpInput || op > project::kOpDelete) return;
  // A change that is a view, perhaps since a few lines above, alters nothing and skips the second
  // check.
  if (op == project::kOpChange && changer_->ViewMode()) return;
  if (!project::CanPerformOperation(table, project::kPfPassword, op)) Refuse(call);
}

// ---- Network binding -------------------------------------------------------------------------

tichAccessChecker::tichAccessChecker(dataentry::tDialog_Changer* changer) : changer_(changer) {
  // The checker works in three steps. hnd_Pred decides on change and delete before the card opens,
  // hnd_Build decides on input and makes the views of a denied record read-only, and hnd_Idle
  // tells the reason once the card is up.
  core::InstallEventHandler(changer, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, kEvFindAccessChecker, Of::Of<&tichAccessChecker::hnd_Find>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcPred, Of::Of<&tichAccessChecker::hnd_Pred>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcBuild, Of::Of<&tichAccessChecker::hnd_Build>(this));
}

// The event's data is the address of the pointer to fill, as FindAccessChecker sends it.
void tichAccessChecker::hnd_Find(core::tEventCall& call) {
  *static_cast<tichAccessChecker**>(call.Data) = this;
  call.Handled = true;
}

// Null for a null changer and for one that no checker answers for.
tichAccessChecker* FindAccessChecker(core::tSObject* changer) {
  tichAccessChecker* found = nullptr;
  if (changer != nullptr) core::SendEvent(changer, kEvFindAccessChecker, &found);
  return found;
}

// The answer is remembered by record number, so hnd_Pred and hnd_Build ask once for the same
// record. The operation is not part of the key: a change and then a delete of record 7 share one
// answer. Input has no number yet and uses -1.
bool tichAccessChecker::Check(int op) {
  dblayer::tData_Changer* d = changer_->DataChanger();
  const int32_t number = (op == project::kOpInput || op == project::kOpInputCopy) ? -1 : d->Number();
  if (!checked_ || number != last_number_) {
    dblayer::tIARecord* r = d->WorkRecord();
    // With no working record there is nothing to forbid, which counts as allowed.
    last_allowed_ = r == nullptr || browsers::EnableChangeRec(r, op) ? 1 : 0;
    last_number_ = number;
    checked_ = 1;
  }
  return last_allowed_ != 0;
}

// The text comes from whoever handles kEvDenyMessage on this object; with no text the denial stays
// silent.
void tichAccessChecker::ShowDeny(int op) {
  tEvent_DenyMessage e{int16_t(op), {}};
  core::SendEvent(this, kEvDenyMessage, &e);
  if (!e.Text.empty()) core::MessageBox(e.Text, cellui::mfWarning | cellui::mfOKButton);
}

void tichAccessChecker::hnd_Pred(core::tEventCall& call) {
  core::PassEvent(call);
  if (Refused(call) || changer_->ViewMode()) return;
  const int op = Step(call)->Operation;
  if (op != project::kOpChange && op != project::kOpDelete) return;
  if (Check(op)) return;
  // A delete has no read-only form, so it is refused at once, like a change in a dialog without
  // the view fallback.
  if (op == project::kOpDelete || NoViewFallback(changer_)) {
    ShowDeny(op);
    Refuse(call);
    return;
  }
  // The card opens without "Удалить", read-only; why is told once it shows.
  changer_->SetFlags(uint16_t(changer_->Flags() & ~dialogs::kIcfDelete));
  // The view flag is not set here, so hnd_Build does not stop at its view test and goes on to
  // disable the elements. The operation is kept for the message hnd_Idle shows.
  pending_ = 1;
  pending_op_ = int16_t(op);
}

void tichAccessChecker::hnd_Build(core::tEventCall& call) {
  const int op = Step(call)->Operation;
  if (changer_->ViewMode()) {
    core::PassEvent(call);
    return;
  }
  // Asked before the event is passed on, so that a denied input is refused without the dialog
  // being built. hnd_Pred leaves input to this step.
  const bool allowed = Check(op);
  if (!allowed && (op == project::kOpInput || op == project::kOpInputCopy)) {
    ShowDeny(op);
    Refuse(call);
    return;
  }
  core::PassEvent(call);
  if (Step(call)->Refused) return;
  cellui::tView* dialog = changer_->Dialog();
  // A dialog already known is not hooked again. The idle handler goes in once for the life of the
  // checker, however many dialogs it sees.
  if (dialog != nullptr && dialog != dialog_) {
    dialog_ = dialog;
    core::InstallEventHandler(dialog, core::kEvClose, Of::Of<&tichAccessChecker::hnd_DialogClosed>(this));
    if (!idle_) {
      idle_ = 1;
      core::InstallAppEventHandler(cellui::kEvAppIdle, Of::Of<&tichAccessChecker::hnd_Idle>(this));
    }
  }
  if (allowed) return;
  // A card made from a template is disabled element by element through kEvDisableElement, which
  // hnd_DisableFieldElement answers. A plain dialog has no template, so its views are walked
  // directly and the message is set pending here.
  auto* card = dynamic_cast<dataentry::ticProject*>(changer_);
  if (card != nullptr && card->Schema() != nullptr) {
    card->Schema()->ForBranch([this](dialogs::tVTemplate* element) { core::SendEvent(this, kEvDisableElement, element); });
    return;
  }
  pending_ = 1;
  pending_op_ = int16_t(op);
  if (dialog != nullptr) ReadOnlyViews(dialog);
}

namespace {

// Every view of the group but buttons, check boxes and their labels can no longer be selected
// or changed; a group inside (a page) is walked the same way.
void DisableViews(cellui::tGroup* group) {
  cellui::tView* first = group->First();
  // The views form a ring, so the walk ends when the next one is the first again: A, B, C and back
  // to A visits three. An empty group has no first view and is not entered.
  for (cellui::tView* v = first; v != nullptr; v = v->Next == first ? nullptr : v->Next) {
    if (dynamic_cast<cellui::tButton*>(v) != nullptr || dynamic_cast<cellui::tCheckBoxes*>(v) != nullptr) continue;
    if (auto* label = dynamic_cast<cellui::tLabel*>(v);
        label != nullptr && dynamic_cast<cellui::tCheckBoxes*>(label->Link) != nullptr)
      continue;
    // A group with no views of its own, or a whole dialog, is not walked but disabled below as a
    // single view.
    if (auto* inner = dynamic_cast<cellui::tGroup*>(v); inner != nullptr && dynamic_cast<cellui::tDialog*>(v) == nullptr &&
                                                      inner->First() != nullptr) {
      DisableViews(inner);
      // The selected view may just have become unselectable, so the selection moves on to one that
      // still can take it.
      if (inner->Current == nullptr || (inner->Current->Options & cellui::ofSelectable) == 0) inner->SelectNext(false);
      continue;
    }
    v->Options &= uint16_t(~cellui::ofSelectable);
    v->SetState(cellui::sfDisabled, true);
  }
}

}  // namespace

void tichAccessChecker::ReadOnlyViews(cellui::tView* dialog) {
  auto* group = dynamic_cast<cellui::tGroup*>(dialog);
  if (group == nullptr) return;
  DisableViews(group);
  // As within the inner groups, the selection must not stay on a view that was just disabled.
  cellui::tView* current = group->Current;
  if (current == nullptr || (current->Options & cellui::ofSelectable) == 0) group->SelectNext(false);
  group->DrawView();
}

// The handler hears the idle events of the whole application, hence the tests for a pending
// message and an open dialog. The flag is cleared before the message box opens, so a tick that
// comes while it is up does not show it again.
void tichAccessChecker::hnd_Idle(core::tEventCall& call) {
  core::PassEvent(call);
  if (!pending_ || dialog_ == nullptr) return;
  // Shown once, at the card's first rest, whatever the user does with it.
  pending_ = 0;
  ShowDeny(pending_op_);
}

// The idle handler hangs on the application, which outlives this object; left installed, it would
// be called on a destroyed checker.
tichAccessChecker::~tichAccessChecker() {
  if (idle_) core::RemoveAppEventHandler(cellui::kEvAppIdle, Of::Of<&tichAccessChecker::hnd_Idle>(this));
}

// Forgetting the dialog stops hnd_Idle and lets hnd_Build hook the next one.
void tichAccessChecker::hnd_DialogClosed(core::tEventCall&) { dialog_ = nullptr; }

// Takes one template element; those that are not database fields stay as they are, and so remain
// usable on a read-only card.
void hnd_DisableFieldElement(core::tEventCall& call) {
  auto* field = dynamic_cast<dialogs::tDBField*>(static_cast<core::TObject*>(call.Data));
  if (field == nullptr) return;
  cellui::tView* main = field->MainControl();
  const int n = field->FieldNumber();
  dblayer::tIARecord* r = field->Table != nullptr ? field->Table->Rec() : nullptr;
  // A memo is made read-only instead of disabled, so the user can still get into it and read
  // through the text.
  if (auto* memo = dynamic_cast<dialogs::TEditor*>(main);
      memo != nullptr && r != nullptr && n > 0 && r->FieldType(n) == dblayer::ftMemo) {
    memo->ReadOnly = true;
    return;
  }
  dialogs::ChangeEnable({field}, false);
}

// ---- Table rights ----------------------------------------------------------------------------

tichTabRights::tichTabRights(dataentry::tDialog_Changer* changer, const project::tTabRtsRec& rights)
    : changer_(changer), rights_(rights) {
  // Two ways lead to the same effect on "Удалить": hnd_Form deals with a card made from a
  // template, hnd_Pred with the dialog's own flag.
  core::InstallEventHandler(changer, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcPred, Of::Of<&tichTabRights::hnd_Pred>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcCreateForm, Of::Of<&tichTabRights::hnd_Form>(this));
}

void tichTabRights::hnd_Form(core::tEventCall& call) {
  core::PassEvent(call);
  // A card of a table the user may not delete from offers no "Удалить".
  auto* e = static_cast<dataentry::tEvent_CreateForm*>(call.Data);
  if (e != nullptr && e->Schema != nullptr && !rights_.Delete) e->Schema->Opt &= uint16_t(~dialogs::toRight);
}

void tichTabRights::hnd_Pred(core::tEventCall& call) {
  core::PassEvent(call);
  if (Refused(call) || changer_->ViewMode()) return;
  // The plain dialog's "Удалить" goes as well.
  if (!rights_.Delete && (changer_->Flags() & dialogs::kIcfDelete))
    changer_->SetFlags(uint16_t(changer_->Flags() & ~dialogs::kIcfDelete));
  const int op = Step(call)->Operation;
  const char* denied = nullptr;
  // Copying a record needs the input right. With input granted but change and delete not, a new
  // record goes ahead, a change shows the message and opens as a view, and a delete is refused.
  if ((op == project::kOpInput || op == project::kOpInputCopy) && !rights_.Input)
    denied = kMsgNoInputRight;
  else if (op == project::kOpChange && !rights_.Change)
    denied = kMsgNoChangeRight;
  else if (op == project::kOpDelete && !rights_.Delete)
    denied = "У вас нет прав на удаление из этой таблицы";
  if (denied == nullptr) return;
  core::MessageBox(denied, cellui::mfWarning | cellui::mfOKButton);
  if (op == project::kOpChange && !NoViewFallback(changer_))
    ToViewMode(changer_);
  else
    Refuse(call);
}

// ---- The reports-and-export button ------------------------------------------------------------

tichRptExp::tichRptExp(dialogs::tRecordChanger* changer) : changer_(dynamic_cast<dataentry::ticProject*>(changer)) {
  // The button needs a template card; another kind of changer fails the cast and is raised as an
  // error.
  if (changer_ == nullptr) core::Raise(core::ELog(core::EError(kMsgRptExpNoTemplate), 1));
  core::InstallEventHandler(changer_, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  Watch(changer_->Schema());
}

tichRptExp::~tichRptExp() { Unhook(); }

// A null schema_ means nothing is hooked, so repeated calls do no harm: the destructor, Watch and
// hnd_SchemaClosed all come through here.
void tichRptExp::Unhook() {
  if (schema_ == nullptr) return;
  core::RemoveEventHandler(schema_, dialogs::kEvSchemaDialogEvent, Of::Of<&tichRptExp::hnd_DialogEvent>(this));
  core::RemoveEventHandler(schema_, core::kEvClose, Of::Of<&tichRptExp::hnd_SchemaClosed>(this));
  schema_ = nullptr;
}

// The former schema is let go first, so at most one is watched at a time.
void tichRptExp::Watch(dialogs::tVTSchema* schema) {
  Unhook();
  if (schema == nullptr) return;
  schema_ = schema;
  core::InstallEventHandler(schema_, dialogs::kEvSchemaDialogEvent, Of::Of<&tichRptExp::hnd_DialogEvent>(this));
  core::InstallEventHandler(schema_, core::kEvClose, Of::Of<&tichRptExp::hnd_SchemaClosed>(this));
}

// The schema may close before the card does. Dropping it here keeps the destructor from reaching
// for a schema that is gone.
void tichRptExp::hnd_SchemaClosed(core::tEventCall& call) {
  core::PassEvent(call);
  Unhook();
}

void tichRptExp::hnd_DialogEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || e->What != cellui::evCommand || e->Command != cmRptExp) return core::PassEvent(call);
  // The command is emptied as well as marked handled, so code that looks at the event later finds
  // nothing left to carry out.
  e->What = cellui::evNothing;
  call.Handled = true;
  ShowSection();
}

// Nothing opens when there is no working record or table, or when sectReportsAndExport has no
// section for the table.
void tichRptExp::ShowSection() {
  dblayer::tData_Changer* data = changer_ != nullptr ? changer_->DataChanger() : nullptr;
  dblayer::tIARecord* work = data != nullptr ? data->WorkRecord() : nullptr;
  if (work == nullptr || data->Table() == nullptr) return;
  dialogs::tVTSchema* made = nullptr;
  if (!print_top::sectReportsAndExport(dblayer::GetSubName(data->Table()), made)) return;
  core::Owned<dialogs::tVTSchema> section(made);
  // The section looks at the card's record as it stands, not at what the table holds.
  core::Owned<dblayer::tTable> record(new dblayer::tStrSubdTable(work->CopyIRec()));
  // The field values travel through a plain buffer, from the working record into the copy's own
  // record. The extra byte keeps the buffer from being empty for a record of length 0.
  std::vector<uint8_t> bytes(size_t(work->RecordLen()) + 1);
  work->GetData(bytes.data());
  record->Rec()->SetToData(bytes.data());
  dialogs::SetupData(section.get(), record.get(), 0xFFFFFFFF);
  section->Exec();
}

namespace tab_rts {

tichTabRights::tichTabRights(dataentry::tDialog_Changer* changer) : changer_(changer) {
  core::InstallEventHandler(changer, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcPost, Of::Of<&tichTabRights::hnd_Post>(this));
}

// Warns after the event was passed on, so a step the others refused brings no message. The warning
// does not refuse the step.
void tichTabRights::hnd_Post(core::tEventCall& call) {
  core::PassEvent(call);
  const int op = Step(call)->Operation;
  if (Step(call)->Refused || (op != project::kOpInput && op != project::kOpChange && op != project::kOpInputCopy))
    return;
  dblayer::tIARecord* r = changer_->DataChanger()->WorkRecord();
  const int n = r != nullptr ? r->FieldFromName("КоличСтрок") : -1;
  if (n <= 0) return;
  const int32_t rows = r->GetAsIntegerByNumber(n);
  // A count of 3 gives the warning; 0 and 5 do not.
  if (rows >= 1 && rows <= 4) core::MessageBox(kMsgFewRows, cellui::mfWarning | cellui::mfOKButton);
}

}  // namespace tab_rts

// ---- The users' passwords -------------------------------------------------------------------

tichUserPasswords::tichUserPasswords(dataentry::tDialog_Changer* changer) : changer_(changer) {
  // hnd_Build and hnd_Post belong together: the first takes the passwords out of the working
  // record and keeps them, the second puts back those the user left blank.
  core::InstallEventHandler(changer, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcBuild, Of::Of<&tichUserPasswords::hnd_Build>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcPost, Of::Of<&tichUserPasswords::hnd_Post>(this));
}

tichUserPasswords::~tichUserPasswords() { Forget(); }

// The characters are overwritten with zeros before the list lets the strings go.
void tichUserPasswords::Forget() {
  for (auto& [field, value] : stored_) std::fill(value.begin(), value.end(), '\0');
  stored_.clear();
}

// The fields are emptied before the event is passed on, so the dialog is built over blanks, and
// the inputs are masked after it, once they exist. In a view nothing is kept, so there is nothing
// to mask or put back.
void tichUserPasswords::hnd_Build(core::tEventCall& call) {
  dblayer::tIARecord* r = changer_->DataChanger()->WorkRecord();
  if (r != nullptr) {
    const std::string table = TableName(changer_);
    // A repeated build starts a fresh list; otherwise a field would be kept twice.
    Forget();
    for (int n = 1; n <= r->FieldNum(); ++n) {
      if (!project::IsSecretField(table, r->FieldName(n))) continue;
      if (changer_->ViewMode()) {
        // Not shown at all.
        r->SetSpecific(n, r->FieldSpecific(n) & ~uint32_t(3));
        continue;
      }
      // The input starts empty; what the table keeps comes back when nothing is typed.
      stored_.emplace_back(n, r->GetAsStringByNumber(n));
      r->SetAsStringByNumber(n, "");
    }
  }
  core::PassEvent(call);
  if (r != nullptr && !stored_.empty()) MaskInputs(changer_->Dialog(), r);
}

// Walks the ring of views and goes into nested groups; for a view that is not a group the inner
// call returns at once. An input is recognised by its data address, which has to be that of the
// kept field in this same record.
void tichUserPasswords::MaskInputs(cellui::tView* view, dblayer::tIARecord* r) {
  auto* group = dynamic_cast<cellui::tGroup*>(view);
  if (group == nullptr) return;
  cellui::tView* first = group->First();
  for (cellui::tView* v = first; v != nullptr; v = v->Next == first ? nullptr : v->Next) {
    MaskInputs(v, r);
    auto* input = dynamic_cast<dialogs::TAbstractInput*>(v);
    if (input == nullptr) continue;
    for (const auto& [field, value] : stored_)
      if (input->FieldData == r->GetFieldAddr(field)) {
        input->SetFlags(dialogs::ifHidden);
        input->DrawView();
      }
  }
}

// Runs before the event is passed on, so the later handlers see the completed record. With "abc"
// kept, an input left empty or filled with spaces gives "abc" back, and "xyz" typed stays "xyz";
// blanking the input therefore does not clear a password.
void tichUserPasswords::hnd_Post(core::tEventCall& call) {
  dblayer::tIARecord* r = changer_->DataChanger()->WorkRecord();
  if (r != nullptr)
    for (const auto& [field, value] : stored_)
      if (core::TrimSp(r->GetAsStringByNumber(field)).empty()) r->SetAsStringByNumber(field, value);
  core::PassEvent(call);
}

void hnd_SecretInputCreated(core::tEventCall& call) {
  auto* e = static_cast<dialogs::tEvent_CreateInputField*>(call.Data);
  if (e == nullptr || e->Record == nullptr || e->Field < 1) return;
  // The table name is taken from the record that owns the field, which need not be the record the
  // event carries.
  dblayer::tIARecord* own = e->Record->GetOwnRecFromNum(e->Field);
  if (own == nullptr || !project::IsSecretField(own->DataFName(), e->Record->FieldName(e->Field))) return;
  if (auto* input = dynamic_cast<dialogs::TAbstractInput*>(e->View)) input->SetFlags(dialogs::ifHidden);
}

void hnd_TabRightsIntChanger(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_CreateDialogChanger*>(call.Data);
  auto* changer = dynamic_cast<dataentry::tDialog_Changer*>(e != nullptr ? e->Changer : nullptr);
  if (changer == nullptr || e->Refused) return;
  // The password handler goes on before the rights are looked up, so a USERS card has it even when
  // no rights are loaded.
  if (dblayer::NameCompare(TableName(changer), "USERS") == 0) new tichUserPasswords(changer);
  project::thTabRights* rights = project::FindTabRightsHandler(dblayer::GetMainDataBase());
  if (rights == nullptr || rights->Rights() == nullptr) return;
  // A table without an entry in the rights gets no handler, and so no limits from here.
  if (const project::tTabRtsRec* r = rights->Rights()->Find(TableName(changer))) new tichTabRights(changer, *r);
}

// kEvIcMade has a second handler in this library, hnd_PrepareIntChanger; the two add separate rule
// objects to the same changer.
void InitRecordRights() {
  core::InstallAppEventHandler(dataentry::kEvIcMade, core::Proc2EventHandler(&hnd_TabRightsIntChanger));
  core::InstallAppEventHandler(dialogs::kEvInputCreated, core::Proc2EventHandler(&hnd_SecretInputCreated));
}

void DoneRecordRights() {
  core::RemoveAppEventHandler(dialogs::kEvInputCreated, core::Proc2EventHandler(&hnd_SecretInputCreated));
  core::RemoveAppEventHandler(dataentry::kEvIcMade, core::Proc2EventHandler(&hnd_TabRightsIntChanger));
}

}  // namespace project_top
