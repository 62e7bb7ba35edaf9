// Hot keys, key sequences and bookmark keys of views; the key-map lookup; clipboard items.
#include "cellui/hot_keys.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "core/case_tables.h"

namespace cellui {

namespace {

// The key event is the character, its Alt code with Alt held or its Ctrl code with Ctrl held.
bool MatchesChar(const TEvent& e, char c) {
  // Ctrl with a letter yields a control code, not the letter: Ctrl+X is 0x2D18, whose low byte
  // 0x18 is not 'X'. That is why the Alt and Ctrl codes are compared separately below.
  const char own = char(e.KeyCode & 0xFF);
  if (own != 0 && core::UpCase(own) == core::UpCase(c)) return true;
  if ((e.ShiftState & kbAlt) != 0 && e.KeyCode == GetAltCode(c)) return true;
  if ((e.ShiftState & kbCtrl) != 0 && e.KeyCode == GetCtrlCode(c)) return true;
  return false;
}

void MakeCommand(TEvent& e, uint16_t command, uintptr_t info) {
  e = TEvent();
  e.What = evCommand;
  e.Command = command;
  e.Info = info;
}

std::string UpperKeys(std::string_view keys) {
  std::string out(keys);
  for (char& c : out) c = core::UpCase(c);
  return out;
}

}  // namespace

// Shift outranks the other modifiers: Shift+Ctrl becomes Shift alone. Specs and first key presses
// both go through here, so they are compared in the same reduced form.
uint16_t PrepareShifts(uint16_t shifts) {
  return (shifts & kbShift) != 0 ? uint16_t(shifts & kbShift) : shifts;
}

VT_DEFINE_CLASS(tAbsHotKey, core::tSObject, 0)
VT_DEFINE_CLASS(tSingleHotKey, tAbsHotKey, 0)
VT_DEFINE_CLASS(tHotKey, tSingleHotKey, 0)
VT_DEFINE_CLASS(tLongHotKey, tAbsHotKey, 0)
VT_DEFINE_CLASS(tMarkerHotKey, tAbsHotKey, 0)
VT_DEFINE_CLASS(tvhHotKeys, tViewAttachment, 0)

bool tSingleHotKey::ParseEvent(TEvent& e) {
  if (!CheckKey(e)) return false;
  MakeCommand(e, Command, 0);
  return true;
}

bool tHotKey::CheckKey(const TEvent& e) {
  return e.What == evKeyDown && e.KeyCode == KeyCode;
}

tLongHotKey::tLongHotKey(std::string_view spec, uint16_t command) : Command(command) {
  SetKey(spec);
}

// A spec of the kbCtrl character followed by "qf" gives Shifts = kbCtrl and Key = "QF". An empty
// spec leaves an empty Key, which ParseEvent never matches.
void tLongHotKey::SetKey(std::string_view spec) {
  Pos = 0;
  if (spec.empty()) {
    Key.clear();
    Shifts = 0;
    return;
  }
  Shifts = PrepareShifts(uint8_t(spec[0]));
  Key = UpperKeys(spec.substr(1));
}

void tLongHotKey::GetKey(std::string& dest) const {
  dest = std::string(1, char(Shifts)) + Key;
}

bool tLongHotKey::SameSpec(std::string_view spec, uint16_t command) const {
  if (spec.empty() || command != Command) return false;
  return Key == UpperKeys(spec.substr(1)) && Shifts == PrepareShifts(uint8_t(spec[0]));
}

// Pos is the number of keys matched so far, 0 meaning not waiting. A match short of the end
// returns false as well, so the caller tells a started sequence from a failed one through
// Waiting().
bool tLongHotKey::ParseEvent(TEvent& e) {
  if (e.What != evKeyDown || Key.empty()) return false;
  const uint16_t shifts = e.ShiftState & 0x0F;
  if (Pos == 0) {
    if (PrepareShifts(shifts) != Shifts || !MatchesChar(e, Key[0])) return false;
    Pos = 1;
  } else {
    // Modifiers may be released during the sequence but not added: after Ctrl+Q, both F and Ctrl+F
    // match 'F', while Alt+F fails. HeldShifts is renewed at each step, so a Ctrl once released
    // cannot come back for a later key.
    if ((shifts & ~HeldShifts) != 0 || Pos >= Key.size() || !MatchesChar(e, Key[Pos])) {
      Pos = 0;
      return false;
    }
    ++Pos;
  }
  if (Pos == Key.size()) {
    Pos = 0;
    MakeCommand(e, Command, 0);
    return true;
  }
  HeldShifts = shifts;
  return false;
}

bool tMarkerHotKey::ParseEvent(TEvent& e) {
  if (e.What != evKeyDown) return false;
  if (MarkerState == 0) {
    if (e.KeyCode == kbCtrlQ) MarkerState = 1;
    else if (e.KeyCode == kbCtrlK) MarkerState = 2;
    return false;
  }
  const char c = char(e.KeyCode & 0xFF);
  const uint16_t state = MarkerState;
  // The prefix lasts for one key only and is dropped before the digit is looked at. Ctrl+K then 3
  // gives cmSetMarker with Info 3; a character outside 1 to 5 ends the wait without a command.
  MarkerState = 0;
  if (c < '1' || c > '5') return false;
  MakeCommand(e, state == 1 ? cmGoToMarker : cmSetMarker, uintptr_t(c - '0'));
  return true;
}

// The handler object --------------------------------------------------------------------------

tvhHotKeys::tvhHotKeys(tView* view) : tViewAttachment(view) {
  core::InstallEventHandler(view, kEvViewHandleEvent,
                            core::tEventHandler::Of<&tvhHotKeys::RouteKey>(this));
  core::InstallEventHandler(view, kEvFindHotKeys,
                            core::tEventHandler::Of<&tvhHotKeys::AnswerFind>(this));
}

tvhHotKeys::~tvhHotKeys() {
  for (tAbsHotKey* key : Keys) {
    tAbsHotKey* k = key;
    core::DisposeObject(k);
  }
}

void tvhHotKeys::Append(tAbsHotKey* key) { Keys.push_back(key); }

void tvhHotKeys::Remove(tAbsHotKey* key) {
  auto it = std::find(Keys.begin(), Keys.end(), key);
  if (it == Keys.end()) return;
  // WaitingCount must equal the number of waiting keys. Left too high, it would keep RouteKey in
  // its sequence branch, swallowing further key presses.
  if (key->Waiting() && WaitingCount > 0) --WaitingCount;
  Keys.erase(it);
  core::DisposeObject(key);
}

void tvhHotKeys::ClearAllWaiting() {
  for (tAbsHotKey* key : Keys) key->ClearWaiting();
  WaitingCount = 0;
}

void tvhHotKeys::AnswerFind(core::tEventCall& call) {
  static_cast<tEvent_FindHotKeys*>(call.Data)->HotKeys = this;
  call.Handled = true;
}

void tvhHotKeys::Deliver(TEvent& result) {
  if (result.What != evCommand || CommandEnabled(result.Command)) View->PutEvent(result);
}

void tvhHotKeys::RouteKey(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (Terminated || e->What != evKeyDown || Keys.empty()) return;
  // The keys may be deleted by what a completed command does; walk a copy.
  const std::vector<tAbsHotKey*> keys = Keys;
  if (WaitingCount == 0) {
    for (tAbsHotKey* key : keys) {
      TEvent copy = *e;
      if (key->ParseEvent(copy)) {
        // The waits are reset and the key press is cleared before the command goes out; after
        // Deliver the method returns without touching the keys again.
        ClearAllWaiting();
        View->ClearEvent(*e);
        Deliver(copy);
        return;
      }
      if (key->Waiting()) ++WaitingCount;
    }
    // No key completed, so the event goes on. If it is consumed there, it was no prefix and the
    // waits it started are dropped. When PassOn returns false, no member is touched any more.
    if (!PassOn(call)) return;
    if (e->What == evNothing) ClearAllWaiting();
    return;
  }
  // In a sequence every key press is the sequence's, never the view's.
  const TEvent pressed = *e;
  View->ClearEvent(*e);
  for (tAbsHotKey* key : keys) {
    // With the editor set, Ctrl+Q leaves ten keys waiting: the marker key and nine Q sequences. F
    // then completes "QF" and sends command 82; Z fails all ten, brings WaitingCount down to 0 and
    // is swallowed.
    if (!key->Waiting()) continue;
    TEvent copy = pressed;
    if (key->ParseEvent(copy)) {
      ClearAllWaiting();
      Deliver(copy);
      return;
    }
    if (!key->Waiting() && WaitingCount > 0) --WaitingCount;
  }
}

// The plain functions -------------------------------------------------------------------------

tvhHotKeys* FindHotKeys(tView* view) {
  if (view == nullptr) return nullptr;
  tEvent_FindHotKeys payload{view, nullptr};
  core::SendEvent(view, kEvFindHotKeys, &payload);
  return payload.HotKeys;
}

tvhHotKeys* GetHotKeys(tView* view) {
  tvhHotKeys* keys = FindHotKeys(view);
  // The constructor hooks the new object to the view's events, so later FindHotKeys calls find it
  // and no second one is made.
  if (keys == nullptr && view != nullptr) keys = new tvhHotKeys(view);
  return keys;
}

void AddHotKey(tView* view, uint16_t key_code, uint16_t command) {
  tvhHotKeys* h = GetHotKeys(view);
  if (h == nullptr) return;
  for (tAbsHotKey* key : h->Keys) {
    auto* k = dynamic_cast<tHotKey*>(key);
    if (k != nullptr && k->KeyCode == key_code && k->Command == command) {
      // AddCount holds the additions beyond the first: after three equal calls it is 2, and
      // DeleteHotKey must be called three times before the key goes.
      ++k->AddCount;
      return;
    }
  }
  h->Append(new tHotKey(key_code, command));
}

void AddLongHotKey(tView* view, std::string_view spec, uint16_t command) {
  tvhHotKeys* h = GetHotKeys(view);
  if (h == nullptr) return;
  for (tAbsHotKey* key : h->Keys) {
    auto* k = dynamic_cast<tLongHotKey*>(key);
    if (k != nullptr && k->SameSpec(spec, command)) {
      ++k->AddCount;
      return;
    }
  }
  h->Append(new tLongHotKey(spec, command));
}

void AddMarkerHotKeys(tView* view) {
  tvhHotKeys* h = GetHotKeys(view);
  if (h == nullptr) return;
  for (tAbsHotKey* key : h->Keys) {
    if (auto* k = dynamic_cast<tMarkerHotKey*>(key)) {
      ++k->AddCount;
      return;
    }
  }
  h->Append(new tMarkerHotKey);
}

void DeleteHotKey(tView* view, uint16_t key_code, uint16_t command) {
  tvhHotKeys* h = FindHotKeys(view);
  if (h == nullptr) return;
  for (tAbsHotKey* key : h->Keys) {
    auto* k = dynamic_cast<tHotKey*>(key);
    if (k == nullptr || k->KeyCode != key_code || k->Command != command) continue;
    if (k->AddCount > 0)
      --k->AddCount;
    else
      h->Remove(k);
    // Leaving at once is needed, as Remove erases from the vector being walked.
    return;
  }
}

void AddEditorHotKeys(tView* view) {
  static const struct {
    const char* keys;
    uint16_t command;
  } kSequences[] = {{"QA", 83},  {"QC", 311}, {"QD", 305}, {"QF", 82},   {"QH", 316},
                    {"QR", 310}, {"QS", 304}, {"QY", 317}, {"QG", 1503}, {"KB", 320},
                    {"KC", 22},  {"KH", 321}, {"KK", 1511}, {"KY", 20}};
  AddMarkerHotKeys(view);
  // Each spec is the kbCtrl character plus the two letters, so Ctrl+Q then A is command 83. A
  // second call on the same view adds no keys and only raises their AddCount.
  for (const auto& s : kSequences) AddLongHotKey(view, std::string(1, char(kbCtrl)) + s.keys, s.command);
}

uint16_t ScanKeyMap(const uint16_t* map, uint16_t key_code) {
  if (map == nullptr) return 0;
  const uint16_t count = map[0];
  for (uint16_t i = 0; i < count; ++i) {
    // Pair i sits at 1 + 2i and 2 + 2i, so the second pair is map[3] and map[4]; the first match
    // wins. Key code 0x2D18 is matched by an entry 0x2D18 or 0x0018.
    const uint16_t key = map[1 + 2 * i];
    if (key == key_code || key == (key_code & 0xFF)) return map[2 + 2 * i];
  }
  return 0;
}

TMenuItem* NewItem_CopyToWindowsClipboard(TMenuItem* next) {
  return NewItem("Копировать в буфер обмена Windows", "Ctrl+C", kbCtrlC, cmWinCopy, 0, next);
}

TMenuItem* NewItem_WindowsClipboard(TMenuItem* next) {
  // Items are linked from last to first: paste gets next, copy precedes it, and cut heads the
  // chain that is returned.
  return NewItem("Переместить в буфер обмена Windows", "Ctrl+X", 0x2D18, cmWinCut, 0,
                 NewItem_CopyToWindowsClipboard(
                     NewItem("Вставить из буфера обмена Windows", "Ctrl+V", kbCtrlV, cmWinPaste,
                             0, next)));
}

}  // namespace cellui
