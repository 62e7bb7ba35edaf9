// The list-value field handler.
#include "dataentry/list_values.h"

#include <algorithm>

#include "core/collections.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/short_strings.h"
#include "core/system_hooks.h"
#include "dataentry/dialog_changer.h"

namespace dataentry {

// Offers a fixed list of texts for an integer field and stores the number that belongs to the
// chosen text. Values and Texts run in parallel, and a row of the list is an index into both. The
// constructor listens for select fields being created; hnd_CreateSelectField answers for its own
// table and field with a drop-down list. From then on Current holds the chosen number, and
// hnd_HandleEventSense moves it between list, input line and record.
VT_DEFINE_CLASS(tfhListValues, core::tSObject, 0)

namespace {
using Of = core::tEventHandler;
constexpr uint16_t kMsgRecordData = 1001;
constexpr int kInputLength = 100;
constexpr uint16_t cmInputChecking = 43907;

// The texts in the order given; the collection frees its strings.
class tTextList : public core::tCollection {
 public:
  explicit tTextList(int16_t limit) : core::tCollection(limit, 4) {}
  // The items are short strings, not objects, so they need their own way of being freed.
  void FreeItem(void* item) override {
    auto s = static_cast<core::PString>(item);
    core::DisposeShortStr(s);
  }
};

int32_t ParseCode(const std::string& text, bool& ok) {
  std::string t = text;
  // For blank text this erases everything, and npos + 1 wraps to 0 in the next line, so the result
  // is empty and ok is false. " 12 " gives 12; "12a" fails.
  t.erase(0, t.find_first_not_of(' '));
  t.erase(t.find_last_not_of(' ') + 1);
  ok = !t.empty() && t.find_first_not_of("-0123456789") == std::string::npos;
  return ok ? int32_t(std::strtol(t.c_str(), nullptr, 10)) : 0;
}
}  // namespace

tfhListValues::tfhListValues(core::tSObject* form, std::string_view field_name, std::string_view table_name,
                             core::tSObject* dialog_template)
    : TableName(table_name), FieldName(field_name) {
  if (form != nullptr) {
    core::InstallEventHandler(form, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
    core::InstallEventHandler(form, dialogs::kEvFormCreated, Of::Of<&tfhListValues::hnd_FormCreated>(this));
  }
  if (dialog_template != nullptr)
    core::InstallEventHandler(dialog_template, core::kEvDispatch, Of::Of<&tfhListValues::hnd_Dispatch>(this));
  // Installed on the application, not the form, so it is dropped once the form has been created.
  // Without a form it stays until the destructor.
  core::InstallAppEventHandler(dialogs::kEvBeforeSelect, Of::Of<&tfhListValues::hnd_CreateSelectField>(this));
  listening_ = true;
}

tfhListValues::~tfhListValues() {
  if (listening_) core::RemoveAppEventHandler(dialogs::kEvBeforeSelect, Of::Of<&tfhListValues::hnd_CreateSelectField>(this));
}

// Values must be added before the list is built: the texts are copied then, and later ones would
// have no row.
void tfhListValues::AddValue(int32_t value, std::string_view text) {
  Values.push_back(value);
  Texts.emplace_back(text);
}

void tfhListValues::hnd_FormCreated(core::tEventCall& call) {
  // Passing the event on first means that select fields created by the handlers after this one are
  // still caught.
  core::PassEvent(call);
  if (listening_) core::RemoveAppEventHandler(dialogs::kEvBeforeSelect, Of::Of<&tfhListValues::hnd_CreateSelectField>(this));
  listening_ = false;
}

// Returns 0 for no match, which no field uses since numbering starts at 1. Table names are folded
// before comparing, field names must match exactly.
int tfhListValues::FieldOf(dblayer::tIARecord* rec) const {
  if (rec == nullptr || dblayer::FoldName(rec->DataFName()) != dblayer::FoldName(TableName)) return 0;
  for (int n = 1; n <= rec->FieldNum(); ++n)
    if (rec->FieldName(n) == FieldName) return n;
  return 0;
}

void tfhListValues::hnd_Dispatch(core::tEventCall& call) {
  auto* m = static_cast<core::tMessage*>(call.Data);
  if (m == nullptr || m->MessageId != kMsgRecordData || m->Command != 1) return;
  auto* rec = dynamic_cast<dblayer::tIARecord*>(static_cast<core::TObject*>(m->Extra));
  const int n = FieldOf(rec);
  if (n == 0) return;
  Record = rec;
  Current = rec->GetAsIntegerByNumber(n);
}

bool tfhListValues::SelectCurrent() {
  if (List == nullptr || List->List() == nullptr) return false;
  // The first match gives the row, so of two equal values the earlier text is selected. A value
  // not in the list leaves the focus as it is.
  const auto at = std::find(Values.begin(), Values.end(), Current);
  if (at == Values.end()) return false;
  List->List()->FocusItem(int16_t(at - Values.begin()));
  List->GetSense(nullptr);
  return true;
}

void tfhListValues::hnd_CreateSelectField(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_CreateSelectField*>(call.Data);
  // Only inside a record dialog being built, in view mode too.
  if (p == nullptr || p->View != nullptr || (DialogBuildingMode() & 0x03) == 0) return;
  const int n = FieldOf(p->Record);
  if (n == 0 || n != p->Field) return;
  // If the dispatch message has already brought this record, Current is kept; otherwise the value
  // is read here.
  if (Record == nullptr || Record != p->Record) {
    Record = p->Record;
    Current = Record->GetAsIntegerByNumber(n);
  }
  cellui::tRect r = p->Bounds;
  r.A.X = int16_t(r.A.X + 3);
  r.B.X = int16_t(std::max<int>(r.B.X + 3, r.A.X + 8));
  // Up to eight rows plus two for the edges: five values give a height of 7, twelve give 10.
  r.B.Y = int16_t(r.A.Y + std::min<int>(int(Values.size()), 8) + 2);
  core::Owned<tTextList> texts(new tTextList(int16_t(std::max<size_t>(Texts.size(), 1))));
  for (const std::string& t : Texts) texts->AtInsert(texts->Count(), const_cast<uint8_t*>(core::NewShortStr(t)));
  dialogs::TListSense* list = dialogs::DropDownList(r, kInputLength);
  list->List()->NewList(texts.release());
  if (auto* input = dynamic_cast<dialogs::TSenseInput*>(p->Input)) {
    // The dialog's own input line shows the value; the list's own is not needed.
    dialogs::TSenseInput* own = list->SenseInput;
    list->SetSenseInput(input);
    if (own != nullptr && own != input && own->Owner == nullptr) cellui::DestroyView(own);
  }
  // Has to be set before SelectCurrent, which works on List.
  List = list;
  core::InstallEventHandler(list, core::kEvClose, Of::Of<&tfhListValues::hnd_ListClosed>(this));
  core::InstallEventHandler(list, cellui::kEvViewHandleEvent, Of::Of<&tfhListValues::hnd_HandleEventSense>(this));
  SelectCurrent();
  p->View = list;
}

void tfhListValues::hnd_ListClosed(core::tEventCall&) { List = nullptr; }

void tfhListValues::hnd_HandleEventSense(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || List == nullptr || e->What != cellui::evBroadcast) return;
  cellui::tListBox* box = List->List();
  switch (e->Command) {
    case dialogs::cmStoreData: {
      const int n = FieldOf(Record);
      // With an empty input line the row is ignored, and the record gets the value Current already
      // had.
      if (box != nullptr && List->SenseInput != nullptr && !List->SenseInput->Data.empty() &&
          box->FocusedItem >= 0 && size_t(box->FocusedItem) < Values.size())
        Current = Values[size_t(box->FocusedItem)];
      if (n != 0) Record->SetAsIntegerByNumber(n, Current);
      call.Handled = true;
      return;
    }
    case dialogs::cmSenseChosen:
      if (box != nullptr && box->FocusedItem >= 0 && size_t(box->FocusedItem) < Values.size())
        Current = Values[size_t(box->FocusedItem)];
      return;
    case cmInputChecking: {
      core::PassEvent(call);
      // Passing the event may have closed the list, and hnd_ListClosed then clears List, so it is
      // checked again.
      if (List == nullptr || List->SenseInput == nullptr) return;
      const std::string typed = List->SenseInput->Data;
      bool ok = false;
      const int32_t code = ParseCode(typed, ok);
      const auto at = ok ? std::find(Values.begin(), Values.end(), code) : Values.end();
      // With values 1, 2 and 5, typing 5 selects the third row, while 4 clears the line and shows
      // the message. Blank input is cleared without a message, and the event goes on.
      if (at == Values.end()) {
        List->SenseInput->fSetData("");
        std::string shown = typed;
        shown.erase(shown.find_last_not_of(' ') + 1);
        if (!shown.empty()) {
          core::MessageBox(std::string(dialogs::kMsgKeyMissingHead) + shown + dialogs::kMsgKeyMissingTail,
                           cellui::mfOKButton);
          List->ClearEvent(*e);
          call.Handled = true;
        }
      } else {
        Current = code;
        SelectCurrent();
      }
      List->DrawView();
      return;
    }
    case dialogs::cmReloadData:
      // The selection is restored from Current; the record is not read again.
      SelectCurrent();
      call.Handled = true;
      return;
    default:
      return;
  }
}

}  // namespace dataentry
