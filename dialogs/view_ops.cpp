/*
 * Runs a procedure over views found directly, in collections or in template elements, and builds
 * showing, enabling, data transfer and searching on that walk. It also creates input and lookup
 * fields by sending application events, whose handlers may supply, replace or refuse the view.
 * InitViewOps saves the current field builders and puts the event senders in their place; the
 * default handlers then call the saved ones. DoneViewOps undoes this, so the two calls belong in a
 * pair. An idle handler passes idle time to the application except during a transaction.
 */
#include "dialogs/view_ops.h"

#include <utility>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/idle_manager.h"
#include "core/named_events.h"
#include "dblayer/trans_man.h"
#include "dialogs/lookups.h"
#include "dialogs/template_fields.h"
#include "dialogs/typed_inputs.h"

namespace dialogs {

using cellui::tView;

namespace {

// Walks one element; true when the procedure stopped the scan (the view in `found`).
bool ScanOne(core::TObject* item, int index, const tScanProc& proc, tView*& found) {
  if (item == nullptr) return false;
  // Views are tested first, so a group goes to the procedure as one view and its subviews are not
  // walked.
  if (auto* view = dynamic_cast<tView*>(item)) {
    bool stop = false;
    proc(view, stop);
    if (stop) found = view;
    return stop;
  }
  // A template element stands for its controls, which the collection branch below then walks.
  if (auto* element = dynamic_cast<tVTemplate*>(item)) item = element->Controls;
  if (auto* list = dynamic_cast<core::tCollection*>(item)) {
    // Nested elements keep the caller's top-level index, so the error below points at the entry in
    // the caller's list.
    for (int i = 0; i < list->Count(); ++i)
      if (ScanOne(static_cast<core::TObject*>(list->At(i)), index, proc, found)) return true;
    return false;
  }
  // An unknown class raises in mid-scan; views before it have already been through the procedure.
  core::Raise(core::EError(core::Format(
      "ScanViews: Обработка для класса не предусмотрена. [элемент: %d, класс: \"%s\"]", index,
      item->ClassName())));
}

// The row test keeps out views placed above or below the dialog: with Height 20, Top must be 0 to
// 19.
bool CanSelect(const tView* v, const cellui::tGroup* dialog) {
  return (v->State & cellui::sfVisible) && !(v->State & cellui::sfDisabled) &&
         (v->Options & cellui::ofSelectable) && v->Top >= 0 && v->Top < dialog->Height;
}

}  // namespace

tView* ScanViews(const tScanItems& items, const tScanProc& proc) {
  tView* found = nullptr;
  for (size_t i = 0; i < items.size(); ++i)
    if (ScanOne(items[i], int(i), proc, found)) return found;
  return nullptr;
}

// ScanViews with the owning dialog locked and its selection repaired afterwards. The dialog is
// taken from the first view reached, so views of one call should share an owner. The procedure
// must not destroy the view that was current, because it is examined again after the scan.
tView* ScanViewsAndCheckCurrent(const tScanItems& items, const tScanProc& proc) {
  cellui::tDialog* dialog = nullptr;
  tMultiDialog* pages = nullptr;
  uint8_t paging = 0;
  tView* current = nullptr;
  bool first = true;
  tScanProc guarded = [&](tView* v, bool& stop) {
    if (first) {
      first = false;
      dialog = dynamic_cast<cellui::tDialog*>(v->Owner);
      if (dialog != nullptr) {
        // Remembered before the procedure runs, since hiding or disabling views may change the
        // dialog's Current.
        current = dialog->Current;
        dialog->Lock();
        // A view hidden meanwhile must not turn the page to whatever the group picks.
        pages = dynamic_cast<tMultiDialog*>(dialog);
        if (pages != nullptr) paging = std::exchange(pages->Paging, uint8_t(1));
      }
    }
    proc(v, stop);
  };
  auto end_guard = [&] {
    if (pages != nullptr) pages->Paging = paging;
  };
  tView* result = nullptr;
  try {
    result = ScanViews(items, guarded);
  } catch (...) {
    // Paging and the lock are both put back before the exception goes on; otherwise the dialog
    // would stay locked. The selection is not repaired on this path.
    end_guard();
    if (dialog != nullptr) dialog->Unlock();
    throw;
  }
  // Paging returns to its old value before the selection below, so Select runs under the dialog's
  // normal setting.
  end_guard();
  if (dialog != nullptr) {
    if (current != nullptr && !CanSelect(current, dialog)) {
      tView* pick = nullptr;
      // Searches backwards from the old current view until the ring of siblings comes round to it
      // again. When none qualifies, Last is taken without the CanSelect test.
      for (tView* p = current->Prev(); p != current; p = p->Prev())
        if (CanSelect(p, dialog)) {
          pick = p;
          break;
        }
      if (pick == nullptr) pick = dialog->Last;
      if (pick != nullptr) pick->Select();
    }
    dialog->Unlock();
  }
  return result;
}

// Labels are never hidden: they are greyed or restored when `labels_greyed` is set, and otherwise
// left alone. Scroll bars are skipped.
void ChangeVisible(const tScanItems& items, bool labels_greyed, bool visible) {
  ScanViewsAndCheckCurrent(items, [&](tView* v, bool&) {
    if (dynamic_cast<cellui::tLabel*>(v) != nullptr) {
      if (labels_greyed) {
        v->SetState(cellui::sfDisabled, !visible);
        v->DrawView();
      }
      return;
    }
    if (dynamic_cast<cellui::tScrollBar*>(v) != nullptr) return;
    if (visible) v->Show();
    else v->Hide();
  });
}

void ChangeEnable(const tScanItems& items, bool enabled) {
  ScanViewsAndCheckCurrent(items, [&](tView* v, bool&) {
    v->SetState(cellui::sfDisabled, !enabled);
    v->DrawView();
  });
}

// Operation 0 stores, 1 reloads and 2 does both; another value does nothing. Storing has to come
// first in 2, or the reload would replace typed text before it was written.
void ViewDataOper(const tScanItems& items, int operation) {
  auto send = [&](uint16_t command) {
    ScanViews(items, [&](tView* v, bool&) { cellui::Message(v, cellui::evBroadcast, command, 0); });
  };
  if (operation == 0 || operation == 2) send(cmStoreValues);
  if (operation == 1 || operation == 2) send(cmReloadValues);
}

bool IsControl(core::TObject* element, tView* view) {
  return ScanViews({element}, [&](tView* v, bool& stop) { stop = v == view; }) != nullptr;
}

// One visible and enabled view is enough, even if the element's other views are hidden or
// disabled.
bool EnabledControl(core::TObject* element) {
  return ScanViews({element}, [](tView* v, bool& stop) {
           stop = (v->State & cellui::sfVisible) && !(v->State & cellui::sfDisabled);
         }) != nullptr;
}

// Unlike CanSelect, this ignores the row, so a view outside the dialog's height still qualifies.
tView* SelectableView(core::TObject* element) {
  return ScanViews({element}, [](tView* v, bool& stop) {
    stop = (v->State & cellui::sfVisible) && !(v->State & cellui::sfDisabled) &&
           (v->Options & cellui::ofSelectable);
  });
}

void SelectControl(core::TObject* element) {
  tView* v = SelectableView(element);
  if (v == nullptr) return;
  if (auto* dialog = dynamic_cast<tSchemaDialog*>(v->Owner)) dialog->SelectView(v);
  else v->Select();
}

tView* SearchByType(core::TObject* element, const core::TMetaClass* cls) {
  return ScanViews({element},
                   [&](tView* v, bool& stop) { stop = v->ClassType()->InheritsFrom(cls); });
}

// The context starts at 0 and stays so when no handler fills it in.
uint16_t GetHelpContext(std::string_view name) {
  tEvent_HelpContext p{std::string(name), 0};
  core::SendEvent(core::GetAppEventList(), kEvHelpContext, &p);
  return p.HelpCtx;
}

// ---- Field-creation events -------------------------------------------------------------------

namespace {

struct tViewOpsState {
  tInputFieldBuilder saved_input;
  tSelectFieldBuilder saved_select;
  tTransactionCheck in_transaction;
  bool installed = false;
};
tViewOpsState& State() {
  static tViewOpsState s;
  return s;
}

// Acts only when no earlier handler has made the view. It must call the saved builder: after
// InitViewOps, InputFieldBuilder leads to CreateInputField, which would send this same event again
// without end.
void hnd_CreateInputField(core::tEventCall& call) {
  auto* p = static_cast<tEvent_CreateInputField*>(call.Data);
  if (p->View == nullptr && State().saved_input)
    p->View = State().saved_input(p->Bounds, p->Record, p->Field);
}

void hnd_DefaultSelectField(core::tEventCall& call) {
  auto* p = static_cast<tEvent_CreateSelectField*>(call.Data);
  if (p->View == nullptr && State().saved_select)
    p->View = State().saved_select(p->Bounds, p->Record, p->Field, p->Input);
}

// The display line is found through the lookup, so it has to be freed before the lookup itself.
void FreeSelect(tView*& view) {
  if (view == nullptr) return;
  if (DisplayLineOf())
    // A line some group already holds (the dialog's own input) is not the lookup's to free.
    if (tView* line = DisplayLineOf()(view); line != nullptr && line != view && line->Owner == nullptr)
      cellui::DestroyView(line);
  cellui::DestroyView(view);
  view = nullptr;
}

}  // namespace

tInputFieldBuilder& InputFieldBuilder() {
  static tInputFieldBuilder builder = CreateIntInptLine;
  return builder;
}

tSelectFieldBuilder& SelectFieldBuilder() {
  static tSelectFieldBuilder builder = CreateIntInpt_Ref;
  return builder;
}

tDisplayLineOf& DisplayLineOf() {
  // By default a lookup's line is its own text field.
  static tDisplayLineOf of = [](tView* lookup) -> tView* {
    auto* sense = dynamic_cast<TAbstractSense*>(lookup);
    return sense != nullptr ? sense->SenseInput : nullptr;
  };
  return of;
}

namespace {
uint8_t g_record_input_mode = 0;
}  // namespace

uint8_t RecordInputMode() { return g_record_input_mode; }

// Scoped setting: the constructor saves the old mode and the destructor restores it. Nested
// objects must end in reverse order; with 1 inside 2, the mode goes 0, 2, 1, 2, 0.
tRecordInputMode::tRecordInputMode(uint8_t mode) : previous_(g_record_input_mode) { g_record_input_mode = mode; }

tRecordInputMode::~tRecordInputMode() { g_record_input_mode = previous_; }

tView* CreateInputField(cellui::tRect& bounds, dblayer::tIARecord* record, int field) {
  tEvent_CreateInputField p;
  p.Bounds = bounds;
  p.Record = record;
  p.Field = int16_t(field);
  try {
    core::SendEvent(core::GetAppEventList(), kEvCreateInput, &p);
    if (p.View != nullptr && !p.Refused)
      core::SendEvent(core::GetAppEventList(), kEvInputCreated, &p);
  } catch (...) {
    // Until this function returns, the view belongs to the event data, so an exception or a
    // refusal must destroy it here.
    if (p.View != nullptr) cellui::DestroyView(p.View);
    throw;
  }
  if (p.Refused) {
    if (p.View != nullptr) cellui::DestroyView(p.View);
    return nullptr;
  }
  // Handlers may change the bounds; the caller sees the change only when the field was not
  // refused.
  bounds = p.Bounds;
  return p.View;
}

tView* CreateSelectField(const cellui::tRect& bounds, dblayer::tIARecord* record, int field,
                         tView* input) {
  tEvent_CreateSelectField p;
  p.Bounds = bounds;
  p.Record = record;
  p.Field = int16_t(field);
  p.Input = input;
  try {
    core::SendEvent(core::GetAppEventList(), kEvBeforeSelect, &p);
    // A handler of the first event may supply the lookup itself, and the creation event is then
    // skipped.
    if (p.View == nullptr && !p.Refused)
      core::SendEvent(core::GetAppEventList(), kEvCreateSelect, &p);
    if (p.View != nullptr && !p.Refused)
      core::SendEvent(core::GetAppEventList(), kEvSelectCreated, &p);
  } catch (...) {
    FreeSelect(p.View);
    throw;
  }
  if (p.Refused) {
    FreeSelect(p.View);
    return nullptr;
  }
  return p.View;
}

void hnd_Idle(core::tEventCall&) {
  const auto& check = State().in_transaction;
  // A check given to InitViewOps replaces the database layer's own test.
  if (check ? check() : dblayer::IsTransaction()) return;
  if (cellui::TApplication* app = cellui::TheApplication())
    cellui::Message(app, cellui::evIdle, 0, 0);
}

void InitViewOps(tTransactionCheck in_transaction) {
  tViewOpsState& s = State();
  s.in_transaction = std::move(in_transaction);
  // Saving happens once. A second save would store the event senders as the saved builders, and
  // the default handlers would then call themselves through the events.
  if (!s.installed) {
    s.installed = true;
    s.saved_input = InputFieldBuilder();
    s.saved_select = SelectFieldBuilder();
    InputFieldBuilder() = [](const cellui::tRect& bounds, dblayer::tIARecord* record, int field) {
      // The builder's bounds are const, so changes made by handlers stay in this copy and do not
      // reach its caller.
      cellui::tRect b = bounds;
      return CreateInputField(b, record, field);
    };
    SelectFieldBuilder() = CreateSelectField;
  }
  // The application's event list may be new since the last start (a new application object):
  // the handlers go on it exactly once.
  core::RemoveAppEventHandler(kEvCreateSelect, core::Proc2EventHandler(hnd_DefaultSelectField));
  core::RemoveAppEventHandler(kEvCreateInput, core::Proc2EventHandler(hnd_CreateInputField));
  core::RemoveAppEventHandler(core::kEvIdle, core::Proc2EventHandler(hnd_Idle));
  core::InstallAppEventHandler(kEvCreateSelect, core::Proc2EventHandler(hnd_DefaultSelectField));
  core::InstallAppEventHandler(kEvCreateInput, core::Proc2EventHandler(hnd_CreateInputField));
  core::InstallAppEventHandler(core::kEvIdle, core::Proc2EventHandler(hnd_Idle));
}

void DoneViewOps() {
  tViewOpsState& s = State();
  if (!s.installed) return;
  core::RemoveAppEventHandler(kEvCreateSelect, core::Proc2EventHandler(hnd_DefaultSelectField));
  core::RemoveAppEventHandler(kEvCreateInput, core::Proc2EventHandler(hnd_CreateInputField));
  core::RemoveAppEventHandler(core::kEvIdle, core::Proc2EventHandler(hnd_Idle));
  // The builders are restored before the state is reset, because the reset empties the saved
  // copies. It also clears `installed`, so a later InitViewOps saves them afresh.
  InputFieldBuilder() = s.saved_input;
  SelectFieldBuilder() = s.saved_select;
  s = tViewOpsState();
}

}  // namespace dialogs
