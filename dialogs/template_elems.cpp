/*
 * Supplies the simple elements of a dialog template, which turn a stored description into live
 * controls when MakeViews runs. The usual path is the base class first, then box 1 for the bounds,
 * then a view inserted into Controls under a mark, with its index kept in MainView. A label
 * instead waits for the form-created event and links itself to another element's control. The
 * section list and its view work as a pair: the view looks for data on idle ticks and passes
 * presses on, and the list answers both by messages to its child templates.
 */
#include "dialogs/template_elems.h"

#include <algorithm>

#include "core/case_tables.h"
#include "core/named_events.h"
#include "dialogs/typed_inputs.h"

namespace dialogs {

VT_DEFINE_CLASS(tvtLabel, tVTemplate, 0)
VT_DEFINE_CLASS(tvtStatic, tVTemplate, 0)
VT_DEFINE_CLASS(tVTCluster, tVTemplate, 0)
VT_DEFINE_CLASS(tVButton, cellui::tButton, 0)
VT_DEFINE_CLASS(tVTButton, tVTemplate, 0)
VT_DEFINE_CLASS(tSectionList, tVTemplate, 0)
VT_DEFINE_CLASS(tSectionListView, TInputCheckBox, 0)

using cellui::TEvent;
using cellui::tRect;
using cellui::tView;

namespace {

// Built from the last text to the first because a new item is put in front of the chain: for "A",
// "B" the item B is made first and A then points to it. An empty vector gives null.
cellui::TSItem* ItemsOf(const std::vector<std::string>& texts) {
  cellui::TSItem* head = nullptr;
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) head = cellui::NewSItem(*it, head);
  return head;
}

}  // namespace

// ---- tvtLabel -------------------------------------------------------------------------------

tvtLabel::tvtLabel(std::string_view title, tVTemplate* target) : Target(target) {
  SetTitle(title);
  Opt |= toMultiLabel;
}

// The link is put off to the form-created event, since the target may build its views after this
// label. Installed keeps a second call from adding the handler twice; it stays 0 when the master
// is no tVTSchema, so a later call tries again.
void tvtLabel::MakeViews() {
  tVTemplate::MakeViews();
  if (Installed) return;
  if (auto* schema = dynamic_cast<tVTSchema*>(Master())) {
    core::InstallEventHandler(schema, kEvFormCreated,
                              core::tEventHandler::Of<&tvtLabel::hnd_FormCreated>(this));
    Installed = 1;
  }
}

void tvtLabel::hnd_FormCreated(core::tEventCall&) {
  auto* label = dynamic_cast<cellui::tLabel*>(Controls->ItemOfMark(mkLabel));
  if (label == nullptr || Target == nullptr) return;
  if (tView* main = Target->MainControl()) label->SetLink(main);
}

// ---- tvtStatic ------------------------------------------------------------------------------

tvtStatic::tvtStatic(std::string_view text) : Text(text) { Defaults(); }

void tvtStatic::Defaults() {
  tVTemplate::Defaults();
  LabelPos = 3;
}

void tvtStatic::MakeViews() {
  tVTemplate::MakeViews();
  tRect c;
  GetBox(1, c);
  Controls->MarkInsert(mkInput, new cellui::tStaticText(c, Text));
  // Taken straight after the insert, so the last index is that of the control just added. An
  // insert placed between the two lines would make MainView point at the wrong one.
  MainView = int16_t(Controls->Count() - 1);
}

// ---- tVTCluster -----------------------------------------------------------------------------

tVTCluster::tVTCluster(std::string_view title, void* data, std::vector<std::string> items,
                       uint8_t kind)
    : Data(data), Items(std::move(items)), Kind(kind) {
  SetTitle(title);
}

void tVTCluster::NewItems(std::vector<std::string> items) { Items = std::move(items); }

void tVTCluster::MakeViews() {
  tVTemplate::MakeViews();
  // Without items or a value to edit the element keeps just what the base class made, and so it
  // does for a kind other than 0 and 1. The view works on the caller's value, which must therefore
  // outlive it.
  if (Items.empty() || Data == nullptr) return;
  tRect c;
  GetBox(1, c);
  tView* view = nullptr;
  if (Kind == 0) view = new TInputRadioButton(Data, c, ItemsOf(Items));
  else if (Kind == 1) view = new TInputCheckBox(Data, c, ItemsOf(Items));
  if (view == nullptr) return;
  Controls->MarkInsert(mkInput, view);
  MainView = int16_t(Controls->Count() - 1);
}

// ---- Buttons --------------------------------------------------------------------------------

void tVButton::HandleEvent(TEvent& e) {
  // The broadcast is dropped before the base class sees it, so the button keeps its present state.
  // Other events still pass, and so does this broadcast for a command up to 255.
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmCommandSetChanged && Command >= 256)
    return;
  cellui::tButton::HandleEvent(e);
}

tVTButton::tVTButton(std::string_view title, uint16_t command, uint16_t flags)
    : Command(command), Flags(flags) {
  Defaults();
  SetTitle(title);
}

void tVTButton::Defaults() {
  tVTemplate::Defaults();
  LabelPos = 3;
}

void tVTButton::MakeViews() {
  tVTemplate::MakeViews();
  if (Title.empty()) return;
  tRect c;
  GetBox(1, c);
  Controls->MarkInsert(mkInput, new tVButton(c, Title, Command, uint8_t(Flags)));
  MainView = int16_t(Controls->Count() - 1);
}

// ---- Section list ---------------------------------------------------------------------------

tSectionList::tSectionList(std::string_view title) {
  Defaults();
  SetTitle(title);
}

void tSectionList::Defaults() {
  tVTemplate::Defaults();
  Opt |= toViewMode;
}

// The child is added first so that the measuring below includes it. The whole box is worked out
// again on each insert, from the titles of the first 100 children at most.
void tSectionList::Insert(tVTemplate* element) {
  if (element == nullptr) return;
  tMaster::Insert(element);
  if (!(Opt & toFlow)) return;
  std::vector<int> widths;
  for (int i = 0; i < Count() && i < 100; ++i)
    if (tVTemplate* child = ChildAt(i)) widths.push_back(cellui::CStrLen(child->Title));
  int width = 0, rows = 0;
  OptimizeCluster(widths.data(), int(widths.size()), width, rows);
  // A list of several rows gets one more: 3 rows become 4, while a single row stays 1.
  if (rows > 1) ++rows;
  // Wider than a dialog's content cannot be shown.
  width = std::min(width, 78);
  boxWH(Box, Box.A.X, Box.A.Y, width, rows);
}

void tSectionList::MakeViews() {
  tVTemplate::MakeViews();
  tRect c;
  GetBox(1, c);
  Controls->MarkInsert(mkInput, new tSectionListView(c, this));
  MainView = int16_t(Controls->Count() - 1);
}

// The static inside the function is set up on first use, so the hook can be installed even while
// other static objects are being constructed.
tInViewModeHook& InViewModeHook() {
  static tInViewModeHook hook = nullptr;
  return hook;
}

void tSectionList::ExecSection(int index) {
  if (index < 0 || index >= Count()) return;
  // A dialog that refuses validation stops the section before its message is sent. With no schema
  // or no dialog there is nobody to ask, and the section runs.
  if (CheckFirst && !(InViewModeHook() != nullptr && InViewModeHook()())) {
    auto* schema = dynamic_cast<tVTSchema*>(Master());
    if (schema != nullptr && schema->Dialog != nullptr && !schema->Dialog->Valid(cmValidAccept))
      return;
  }
  SendTemplateMessage(ChildAt(index), tmExecute, nullptr);
}

bool tSectionList::DataExist(int index) {
  if (index < 0 || index >= Count()) return false;
  return SendTemplateMessage(ChildAt(index), tmDataExist, nullptr);
}

tSectionListView::tSectionListView(const tRect& bounds, tSectionList* list)
    : TInputCheckBox(nullptr, bounds, nullptr), List(list) {
  // The base constructor gets null because ValueWord does not exist yet at that point; the view's
  // own word is attached once the members are there.
  FieldData = &ValueWord;
  EventMask |= cellui::evBroadcast | cellui::evIdle;
  // All bits set means every section counts as checked, so idle ticks look at nothing until
  // cmRefreshSections clears the word.
  if (list->Opt & toNoKindMask) Refreshed = 0xFFFFFFFF;
  MakeSItems();
}

void tSectionListView::MakeSItems() {
  Items.clear();
  for (int i = 0; i < List->Count(); ++i)
    if (tVTemplate* child = List->ChildAt(i)) Items.push_back(child->Title);
}

bool tSectionListView::Mark(int item) {
  // The range test must come first: sections from 32 on have no bit, and shifting a 32-bit word
  // that far is undefined.
  return item >= 0 && item < kMaxSections && ((HasData >> item) & 1);
}

void tSectionListView::Draw() { DrawBox(" [ ] ", '*'); }

void tSectionListView::Fresh(int index) {
  if (index < 0 || index >= kMaxSections) return;
  if (List->DataExist(index)) HasData |= 1u << index;
  else HasData &= ~(1u << index);
}

// One section is checked per tick, which keeps the dialog responsive when a check has to open a
// table. The bit is set before Fresh runs, so a check that throws is not repeated on the next
// tick. With 3 sections, three ticks do the work and the fourth marks all 32 bits.
void tSectionListView::DoRefresh(TEvent& e) {
  if (Busy || !cellui::IsComeBackgroundTime()) return;
  const int tracked = std::min(Count(), kMaxSections);
  for (int i = 0; i < tracked; ++i) {
    if ((Refreshed >> i) & 1) continue;
    Refreshed |= 1u << i;
    Fresh(i);
    DrawView();
    ClearEvent(e);
    return;
  }
  Refreshed = 0xFFFFFFFF;
}

void tSectionListView::Press(int item) {
  if (Busy) return;
  // Busy shuts out a nested press and the idle checks while the section runs. It is cleared on an
  // exception too, or the view would ignore presses from then on.
  Busy = 1;
  try {
    // The controls' values are stored before the section runs and reloaded afterwards, so the
    // section sees what was typed and the dialog shows what the section changed.
    if (Owner != nullptr) cellui::Message(Owner, cellui::evBroadcast, cmStoreValues, 0);
    List->ExecSection(item);
    Fresh(item);
    if (Owner != nullptr) {
      cellui::Message(Owner, cellui::evBroadcast, tmHasJoint, 0);
      cellui::Message(Owner, cellui::evBroadcast, cmReloadValues, 0);
    }
  } catch (...) {
    Busy = 0;
    throw;
  }
  Busy = 0;
  DrawView();
}

void tSectionListView::HandleEvent(TEvent& e) {
  if (e.What == cellui::evIdle) {
    DoRefresh(e);
    return;
  }
  if (e.What == cellui::evBroadcast && e.Command == cmRefreshSections) Refreshed = 0;
  TInputCheckBox::HandleEvent(e);
}

// ---- Free routines --------------------------------------------------------------------------

void StrRecOper(uint16_t kind, uint16_t flags, std::string& text) {
  switch (kind) {
    case 1: text = "Ввод"; break;
    case 2: text = (flags & 0x0008) ? "Просмотр" : "Редактирование"; break;
    case 3: text = "Дублирование"; break;
    case 4: text = "Удаление"; break;
    default: break;
  }
}

bool ExistInList(const std::vector<std::string>& captions, std::string_view name) {
  return std::any_of(captions.begin(), captions.end(),
                     [&](const std::string& c) { return core::SameText(c, name); });
}

}  // namespace dialogs
