// Lookup inputs.
#include "dialogs/lookups.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/short_strings.h"
#include "dialogs/popup_lists.h"

namespace dialogs {

// Pairs an arrow button with a text field and keeps the text in step with a key. Binding a key
// blanks the text and queues a lookup for an idle event; a click or the Down key leads to
// OpenChoice, which runs a choice window and announces the result by broadcast. Both jobs go out
// as named events, with the virtual Do methods behind them as default handlers. Checks arrive as a
// broadcast, and a lookup refuses by clearing it. The list and scroller variants draw their text
// from a window they own, and the functions at the end build ready drop-downs.
VT_DEFINE_CLASS(TSenseInput, cellui::tInputLine, 0)
VT_DEFINE_CLASS(TAbstractSense, cellui::tView, 0)
VT_DEFINE_CLASS(TListSense, TAbstractSense, 0)
VT_DEFINE_CLASS(TScrollerSense, TAbstractSense, 0)

namespace {

constexpr uint16_t kCmdChosen = 10, kCmdNone = 11;
constexpr uint16_t kListHelpCtx = 1202;

tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

}  // namespace

// ---- Text field ---------------------------------------------------------------------------------

void TSenseInput::HandleEvent(TEvent& e) {
  // The click becomes a broadcast carrying this field's address, by which the lookup bound to the
  // field knows to open its choice. Without an owner the input line handles the click itself.
  if (e.What == cellui::evMouseDown && Owner != nullptr) {
    cellui::Message(Owner, cellui::evBroadcast, cmSenseClicked, reinterpret_cast<uintptr_t>(this));
    ClearEvent(e);
    return;
  }
  cellui::tInputLine::HandleEvent(e);
}

// On accept or leave it broadcasts cmInputChecking after the input line's own check.
// TAbstractSense::CheckKey refuses by clearing that event, which shows here as a non-null answer
// from Message.
bool TSenseInput::Valid(uint16_t command) {
  if (!cellui::tInputLine::Valid(command)) return false;
  if ((command == cmValidAccept || command == cmValidLeave) && Owner != nullptr &&
      cellui::Message(Owner, cellui::evBroadcast, cmInputChecking, reinterpret_cast<uintptr_t>(this)) !=
          nullptr)
    return false;
  return true;
}

// ---- Lookup -------------------------------------------------------------------------------------

TAbstractSense::TAbstractSense(const tRect& bounds, TAbstractInput* key_link, uint16_t key_size,
                               TSenseInput* field)
    : cellui::tView(bounds), KeyLink(key_link), KeySize(key_link != nullptr ? 0 : key_size) {
  // Post-processing lets the button see Down and Del meant for the focused field. Idle events
  // drive the lookup that SetData queues; with evIdle out of the mask, SetData looks the text up
  // at once.
  Options |= cellui::ofPostProcess;
  EventMask |= cellui::evBroadcast | cellui::evIdle;
  SetSenseInput(field);
}

// KeyLink must be set before this runs, since it decides whether the field can take the focus. The
// narrow event mask leaves out key events, so typed characters do not reach the field.
void TAbstractSense::SetSenseInput(TSenseInput* field) {
  SenseInput = field;
  if (field == nullptr) return;
  field->EventMask = cellui::evMouseDown | cellui::evBroadcast;
  // Beside a key link the text is only shown: the key is typed into the link.
  if (KeyLink != nullptr) field->Options = cellui::ofFirstClick;
}

core::PString TAbstractSense::GetPalette() const {
  static const uint8_t palette[] = {2, 22, 23};
  return palette;
}

void TAbstractSense::Draw() {
  const uint16_t colors = GetColor(0x0102);
  const uint8_t normal = uint8_t(colors & 0xFF), arrow = uint8_t(colors >> 8);
  for (int y = 0; y < Height; ++y) {
    WriteStr(0, y, "\xDE", normal);
    WriteStr(1, y, WindowOpen ? "\x1E" : "\x1F", arrow);
    WriteStr(2, y, "\xDD", normal);
  }
}

void TAbstractSense::GetData(void* rec) {
  if (KeyLink == nullptr && KeyData != nullptr && rec != nullptr) std::memcpy(rec, KeyData, KeySize);
}

void TAbstractSense::SetData(const void* rec) {
  // The caller's buffer is kept by address, not copied, so it must outlive the lookup. The const
  // is dropped because ClearKey writes zeros into it.
  if (KeyLink == nullptr) KeyData = const_cast<void*>(rec);
  if (SenseInput == nullptr) return;
  SenseInput->fSetData("");
  // With the lookup put off to an idle event, several SetData calls in a row cost one lookup, for
  // the last key.
  if ((EventMask & cellui::evIdle) != 0) {
    LookupPending = 1;
    // Idle ticks reach only views whose owners take them too.
    for (cellui::tView* g = Owner; g != nullptr; g = g->Owner) g->EventMask |= cellui::evIdle;
  } else {
    GetSense(Key());
    SenseInput->DrawView();
  }
}

void TAbstractSense::DefaultGetSense(core::tEventCall& call) {
  auto* rec = static_cast<tSenseRec*>(call.Data);
  rec->NotFound = DoGetSense(rec->Key) ? 0 : 1;
}

// NotFound starts at 0, so a key counts as found unless a handler sets the flag or DoGetSense
// returns false.
bool TAbstractSense::GetSense(const void* key) {
  tSenseRec rec{key, 0};
  core::SendEventEx(this, kEvGetSense, &rec,
                    core::tEventHandler::Of<&TAbstractSense::DefaultGetSense>(this));
  return rec.NotFound == 0;
}

void TAbstractSense::DefaultInsertBrWindow(core::tEventCall& call) {
  DoInsertBrWindow(static_cast<tBrWindowRec*>(call.Data)->Command);
}

// The record starts as nothing chosen, so an event that is not filled in reads as a cancelled
// choice. DefaultInsertBrWindow leaves Window null, which keeps GetMessage from destroying a
// window the lookup owns.
void TAbstractSense::InsertBrWindow(uint16_t& command, cellui::tView*& window) {
  tBrWindowRec rec{kCmdNone, nullptr};
  core::SendEventEx(this, kEvInsertBrWindow, &rec,
                    core::tEventHandler::Of<&TAbstractSense::DefaultInsertBrWindow>(this));
  command = rec.Command;
  window = rec.Window;
}

// Returns whether something was chosen. The broadcast goes out before the handed-back window is
// destroyed; a window that still sits in a group is left to that group.
bool TAbstractSense::GetMessage() {
  uint16_t command = kCmdNone;
  cellui::tView* window = nullptr;
  InsertBrWindow(command, window);
  if (command != kCmdNone && Owner != nullptr)
    cellui::Message(Owner, cellui::evBroadcast, cmSenseChosen, reinterpret_cast<uintptr_t>(this));
  if (window != nullptr && window->Owner == nullptr) cellui::DestroyView(window);
  return command != kCmdNone;
}

bool TAbstractSense::DoGetSense(const void*) { return true; }

void TAbstractSense::DoInsertBrWindow(uint16_t& command) { command = kCmdNone; }

void TAbstractSense::ClearKey() {
  if (KeyData != nullptr) std::memset(KeyData, 0, KeySize);
  if (SenseInput == nullptr) return;
  SenseInput->fSetData("");
  if (GetSense(KeyData)) SenseInput->SelectAll(true);
  SenseInput->DrawView();
}

// Shows the message for the code left by KeyValid or CheckKey and resets the code, so one refusal
// gives one message. Kind 10 names the typed key, 11 asks for the field to be filled, and 0 shows
// nothing.
void TAbstractSense::SetSenseError() {
  std::string text;
  if (ErrorKind == 10)
    text = kMsgKeyMissingHead + (KeyLink != nullptr ? KeyLink->Data : std::string()) + kMsgKeyMissingTail;
  else if (ErrorKind == 11)
    text = kMsgFillField;
  ErrorKind = 0;
  if (!text.empty()) cellui::MessageBoxSt(text, cellui::mfOKButton);
}

// Returns false with ErrorKind set and leaves the message to SetSenseError. Other commands, a
// lookup without a key link and a disabled one pass unchecked.
bool TAbstractSense::KeyValid(uint16_t command) {
  if (command != cmInputChecking || KeyLink == nullptr || GetState(cellui::sfDisabled)) return true;
  if (KeyLink->Data.empty()) {
    if (SenseInput != nullptr) SenseInput->fSetData("");
    ErrorKind = 11;
    return false;
  }
  try {
    KeyLink->ReConvert(KeyLink->FieldData);
  } catch (const std::exception&) {
    // The link refuses the text itself, with its own message.
    KeyLink->Select();
    return true;
  }
  if (SenseInput != nullptr) SenseInput->fSetData("");
  if (!KeyLink->Data.empty() && GetSense(KeyLink->FieldData)) return true;
  ErrorKind = KeyLink->Data.empty() ? 11 : 10;
  return false;
}

// The target must be enabled and selectable, and the view now in focus must agree to be left,
// before the choice runs. A refusal at these steps leaves the window closed.
void TAbstractSense::OpenChoice() {
  cellui::tInputLine* target = KeyLink != nullptr ? static_cast<cellui::tInputLine*>(KeyLink) : SenseInput;
  if (target == nullptr || Owner == nullptr) return;
  if (target->GetState(cellui::sfDisabled) || (target->Options & cellui::ofSelectable) == 0) return;
  cellui::tView* current = Owner->Current;
  if (current != target && current != nullptr && !current->Valid(cmValidLeave)) return;
  target->Select();
  const bool chosen = GetMessage();
  // The key link shows the key now in its bound data.
  if (chosen && KeyLink != nullptr) KeyLink->SetData(KeyLink->FieldData);
  target->SelectAll(chosen);
  if (SenseInput != nullptr) SenseInput->DrawView();
}

// Answers a check for the input named in Info. Clearing the event is the refusal the asking field
// sees.
void TAbstractSense::CheckKey(TEvent& e) {
  auto* input = reinterpret_cast<cellui::tView*>(e.Info);
  if (input == nullptr) return;
  if (KeyLink != nullptr && input == KeyLink) {
    switch (CheckMode) {
      case 0:
        if (!KeyLink->Data.empty()) {
          if (!KeyValid(cmInputChecking)) {
            ClearEvent(e);
            SetSenseError();
          }
        } else {
          // Mode 0 lets an empty key pass, but the bound bytes are zeroed so that the earlier key
          // does not stay behind the empty text.
          std::memset(KeyLink->FieldData, 0, KeyLink->DataSize());
          if (SenseInput != nullptr) SenseInput->fSetData("");
        }
        break;
      case 1:
        if (!KeyValid(cmInputChecking)) {
          ClearEvent(e);
          SetSenseError();
        }
        break;
      default: {
        // This mode refuses nothing. The text is converted into a zeroed scratch buffer, 12 bytes
        // for a 4-byte key, so the bound data stays as it was.
        std::vector<uint8_t> scratch(size_t(KeyLink->DataSize()) + 8, 0);
        try {
          KeyLink->ReConvert(scratch.data());
        } catch (const std::exception&) {
        }
        if (SenseInput != nullptr) SenseInput->fSetData("");
        GetSense(scratch.data());
        break;
      }
    }
    if (SenseInput != nullptr) SenseInput->DrawView();
  } else if (input == SenseInput && KeyLink == nullptr && CheckMode == 1) {
    // The check may come before the idle event that fills the text. The queued lookup is run here,
    // otherwise a good key would be refused as an empty field.
    if (SenseInput->Data.empty() && LookupPending) {
      LookupPending = 0;
      GetSense(Key());
    }
    if (SenseInput->Data.empty()) {
      ErrorKind = 11;
      SetSenseError();
      ClearEvent(e);
    }
  }
}

void TAbstractSense::HandleEvent(TEvent& e) {
  cellui::tView::HandleEvent(e);
  switch (e.What) {
    case cellui::evIdle:
      // Busy keeps an idle event that arrives during the lookup from starting a second one.
      // LookupPending is cleared first, so a key bound while GetSense runs queues a lookup of its
      // own.
      if (LookupPending && !Busy) {
        Busy = 1;
        LookupPending = 0;
        GetSense(Key());
        if (SenseInput != nullptr) SenseInput->DrawView();
        Busy = 0;
      }
      break;
    case cellui::evMouseDown:
      OpenChoice();
      ClearEvent(e);
      break;
    case cellui::evKeyDown:
      if (e.KeyCode == cellui::kbDown) {
        cellui::tView* target = KeyLink != nullptr ? static_cast<cellui::tView*>(KeyLink) : SenseInput;
        if (target != nullptr && target->GetState(cellui::sfFocused)) {
          OpenChoice();
          ClearEvent(e);
        }
      } else if (e.KeyCode == cellui::kbDel && KeyLink == nullptr && SenseInput != nullptr &&
                 SenseInput->GetState(cellui::sfFocused)) {
        ClearKey();
        ClearEvent(e);
      }
      break;
    case cellui::evBroadcast:
      if (e.Command == cmSenseClicked && SenseInput != nullptr &&
          e.Info == reinterpret_cast<uintptr_t>(SenseInput)) {
        OpenChoice();
        ClearEvent(e);
      } else if (e.Command == cmInputChecking) {
        CheckKey(e);
      } else if (e.Command == cmReloadValues && KeyLink == nullptr) {
        SetData(KeyData);
      }
      break;
    default:
      break;
  }
}

// ---- List lookup -------------------------------------------------------------------------------

TListSense::TListSense(const tRect& bounds, uint16_t key_size, TSenseInput* field,
                       cellui::tListWindow* window)
    : TAbstractSense(bounds, nullptr, key_size, field), Window(window) {
  // Called here and not in the base constructor, because DoGetSense needs Window and the base
  // would still reach its own version of that method.
  GetSense(nullptr);
}

void TListSense::Done() {
  if (Window != nullptr && Window->Owner == nullptr) cellui::DestroyView(Window);
  Window = nullptr;
  TAbstractSense::Done();
}

// Null when the window's viewer is not a list box. The data methods then do nothing and DataSize
// is 0, while the text and the choice still work through Viewer.
cellui::tListBox* TListSense::List() const {
  return Window != nullptr ? dynamic_cast<cellui::tListBox*>(Window->Viewer) : nullptr;
}

uint16_t TListSense::DataSize() {
  cellui::tListBox* list = List();
  return list != nullptr ? list->DataSize() : 0;
}

void TListSense::GetData(void* rec) {
  if (cellui::tListBox* list = List()) list->GetData(rec);
}

void TListSense::SetData(const void* rec) {
  cellui::tListBox* list = List();
  if (list == nullptr || rec == nullptr) return;
  list->SetData(rec);
  GetSense(nullptr);
}

// The key is ignored: the text is the focused line, or empty for a list without lines.
bool TListSense::DoGetSense(const void*) {
  cellui::tListViewer* list = Viewer();
  if (SenseInput == nullptr || list == nullptr) return true;
  SenseInput->fSetData(list->Range > 0 ? list->GetText(list->FocusedItem, int16_t(SenseInput->MaxLength)) : "");
  SenseInput->DrawView();
  return true;
}

// Callers check Owner and SenseInput first. With the field at (10,5), 20 columns wide beside a
// 3-column button, and 4 rows of 30 columns, the width is max(23, 34) = 34 and the window spans
// (11,6) to (45,12).
tRect TAbstractSense::ChoiceBounds(cellui::tGroup& group, int content_width, int rows, int min_below) const {
  // The field's origin in the coordinates of the group that runs the window.
  cellui::tPoint global, at;
  Owner->MakeGlobal(cellui::tPoint{SenseInput->Left, SenseInput->Top}, global);
  group.MakeLocal(global, at);
  tRect extent;
  group.GetExtent(extent);
  const int gw = extent.B.X, gh = extent.B.Y;
  int width = std::max<int>(SenseInput->Width + Width, content_width + 4);
  if (width > gw) width = gw - 8;
  tRect r = R(at.X + 1, at.Y + 1, at.X + 1 + width, at.Y + 1 + rows + 2);
  // Slides left with its width kept: in an 80-column group 51..85 becomes 46..80.
  if (r.B.X > gw) {
    const int shift = r.B.X - gw;
    r.A.X = int16_t(r.A.X - shift);
    r.B.X = int16_t(r.B.X - shift);
  }
  if (r.B.Y > gh) {
    // With 25 rows, the field at row 20 and 4 lines, the window would span 21..27; if 7 rows are
    // asked for, the 4 left are too few and it moves to 14..20. With enough room below it is cut
    // at row 24 instead.
    if (gh - r.A.Y < min_below) {
      // Too little room below: the window ends just above the field's row.
      r.B.Y = at.Y;
      r.A.Y = int16_t(rows + 4 > at.Y ? 2 : at.Y - rows - 2);
    } else {
      r.B.Y = int16_t(gh - 1);
    }
  }
  return r;
}

void TListSense::DoInsertBrWindow(uint16_t& command) {
  command = kCmdNone;
  cellui::tListViewer* list = Viewer();
  cellui::tGroup* group = Owner != nullptr && Owner->Owner != nullptr ? Owner->Owner : nullptr;
  if (list == nullptr || SenseInput == nullptr || group == nullptr) return;
  WindowOpen = 1;
  DrawView();
  const int16_t remembered = list->FocusedItem;
  tRect extent;
  group->GetExtent(extent);
  const int count = list->Range;
  int longest = 0;
  for (int16_t i = 0; i < count; ++i)
    longest = std::max<int>(longest, int(list->GetText(i, int16_t(std::max(extent.B.X - 8, 0))).size()));
  const tRect r = ChoiceBounds(*group, longest, count, std::max(extent.B.Y / 4, 7));
  Window->Locate(r);
  tRect inner;
  Window->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  list->Locate(inner);
  list->FocusItem(0);
  list->FocusItem(remembered);
  command = group->ExecView(Window);
  // The focused line is the value itself, so a cancel has to put the old focus back, while a
  // choice refreshes the text.
  if (command == kCmdChosen)
    GetSense(nullptr);
  else
    list->FocusItem(remembered);
  if (command != kCmdChosen) command = kCmdNone;
  WindowOpen = 0;
  DrawView();
}

// ---- Scroller lookup ---------------------------------------------------------------------------

TScrollerSense::TScrollerSense(const tRect& bounds, uint16_t key_size, TSenseInput* field,
                               cellui::tScrollerWindow* window)
    : TAbstractSense(bounds, nullptr, key_size, field), Window(window) {
  GetSense(nullptr);
}

void TScrollerSense::Done() {
  if (Window != nullptr && Window->Owner == nullptr) cellui::DestroyView(Window);
  Window = nullptr;
  TAbstractSense::Done();
}

uint16_t TScrollerSense::DataSize() {
  cellui::tScroller* viewer = Viewer();
  return viewer != nullptr ? viewer->DataSize() : 0;
}

void TScrollerSense::GetData(void* rec) {
  if (cellui::tScroller* viewer = Viewer()) viewer->GetData(rec);
}

void TScrollerSense::SetData(const void* rec) {
  cellui::tScroller* viewer = Viewer();
  if (viewer == nullptr || rec == nullptr) return;
  viewer->SetData(rec);
  GetSense(nullptr);
}

bool TScrollerSense::DoGetSense(const void*) {
  if (SenseInput == nullptr || Window == nullptr || Viewer() == nullptr) return true;
  std::string text;
  Window->GetSelection(text);
  if (text.size() > size_t(SenseInput->MaxLength)) text.resize(size_t(SenseInput->MaxLength));
  SenseInput->fSetData(text);
  SenseInput->DrawView();
  return true;
}

// In mode 2 the text is blanked without touching a key or looking up a new text, and the change is
// announced like a choice.
void TScrollerSense::ClearKey() {
  if (CheckMode != 2) {
    TAbstractSense::ClearKey();
    return;
  }
  if (SenseInput == nullptr) return;
  SenseInput->fSetData("");
  SenseInput->SelectAll(false);
  SenseInput->DrawView();
  if (Owner != nullptr)
    cellui::Message(Owner, cellui::evBroadcast, cmSenseChosen, reinterpret_cast<uintptr_t>(this));
}

void TScrollerSense::DoInsertBrWindow(uint16_t& command) {
  command = kCmdNone;
  cellui::tScroller* viewer = Viewer();
  cellui::tGroup* group = Owner != nullptr && Owner->Owner != nullptr ? Owner->Owner : nullptr;
  if (viewer == nullptr || SenseInput == nullptr || group == nullptr) return;
  WindowOpen = 1;
  DrawView();
  const int32_t remembered = viewer->Cursor.Y + viewer->Delta.Y;
  tRect extent;
  group->GetExtent(extent);
  const tRect r = ChoiceBounds(*group, viewer->Limit.X, viewer->Limit.Y,
                               std::max(7, extent.B.Y / 2 - 1));
  viewer->ScrollTo(0, 0);
  Window->Locate(r);
  tRect inner;
  Window->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  viewer->Locate(inner);
  viewer->ScrollTo(0, remembered);
  command = group->ExecView(Window);
  if (command == kCmdChosen)
    GetSense(nullptr);
  else
    viewer->ScrollTo(0, remembered);
  if (command != kCmdChosen) command = kCmdNone;
  WindowOpen = 0;
  DrawView();
}

// The static is built at first use, so a builder can be installed during start-up in whatever
// order. Test the hook before calling it: an empty std::function throws.
tPickFieldBuilder& PickFieldHook() {
  static tPickFieldBuilder hook;
  return hook;
}

// ---- Drop-down list controls -------------------------------------------------------------------

namespace {

TListSense* MakeDropDown(const tRect& bounds, int max_length, bool sorted) {
  if (bounds.B.X - bounds.A.X < 5)
    core::Raise(core::ELog(core::EError(core::Format(kMsgSmallDropDown, int(bounds.A.X), int(bounds.B.X))), 1));
  // For bounds 10..40 the field takes 10..36, the button 36..39 and the window 11..40; with
  // max_length 0 the text limit is 40 - 10 - 6 = 24.
  auto* field = new TSenseInput(R(bounds.A.X, bounds.A.Y, bounds.B.X - 4, bounds.A.Y + 1),
                                max_length != 0 ? max_length : bounds.B.X - bounds.A.X - 6);
  auto* window = new cellui::tListWindow(R(bounds.A.X + 1, bounds.A.Y + 1, bounds.B.X, bounds.B.Y));
  window->HelpCtx = kListHelpCtx;
  tRect inner;
  window->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  cellui::tScrollBar* bar = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  cellui::tListBox* list = sorted ? new cellui::tSortedListBox(inner, 1, bar) : new cellui::tListBox(inner, 1, bar);
  window->tInsert(list);
  // Viewer must be set before the lookup is made, because the TListSense constructor reads the
  // focused line through it.
  window->Viewer = list;
  list->Select();
  return new TListSense(R(bounds.B.X - 4, bounds.A.Y, bounds.B.X - 1, bounds.A.Y + 1), 0, field, window);
}

}  // namespace

TListSense* DropDownList(const tRect& bounds, int max_length) { return MakeDropDown(bounds, max_length, false); }

TListSense* SDropDownList(const tRect& bounds, int max_length) { return MakeDropDown(bounds, max_length, true); }

TListSense* DropDownStr(const tRect& bounds, uint16_t first_id, int count, int chosen) {
  core::tStringCollection* items = nullptr;
  try {
    items = GetMaskStrList(first_id, count, AllValuesMask());
  } catch (const std::exception&) {
    return nullptr;
  }
  // Holds the strings until they are passed to NewList, so an exception in between frees them.
  core::Owned<core::tStringCollection> held(items);
  int longest = 0;
  for (int i = 0; i < items->Count(); ++i)
    longest = std::max<int>(longest, int(core::ShortStrView(static_cast<core::PString>(items->At(i))).size()));
  tRect desk{};
  if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(desk);
  if (desk.B.X > 8) longest = std::min<int>(longest, desk.B.X - 8);
  tRect r = bounds;
  r.B.X = int16_t(r.B.X + 3);
  r.B.Y = int16_t(r.B.Y + count + 2);
  // At least 1, because 0 would tell MakeDropDown to work the limit out from the bounds.
  TListSense* sense = DropDownList(r, std::max(longest, 1));
  cellui::tListBox* list = sense->List();
  list->NewList(held.release());
  list->FocusItem(int16_t(std::clamp(chosen, 0, std::max(items->Count() - 1, 0))));
  // The constructor looked up the text while the list was still empty, so it is fetched again now.
  sense->GetSense(nullptr);
  return sense;
}

}  // namespace dialogs
