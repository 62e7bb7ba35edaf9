// Keyboard macros: key texts, macros and their collection, the macro system with its hooks on
// the application, its dialogs, and the macro files.
#include "dialogs/macros.h"

#include <algorithm>
#include <cstring>

#include "core/file_open.h"
#include "core/file_streams.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/object_graph.h"
#include "core/res_strings.h"
#include "core/stream_registry.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/safe_save.h"
#include "dialogs/typed_inputs.h"
#include "platform/env.h"

namespace dialogs {

// Records keystrokes as macros, replays them on a hot key and keeps them in files. A tMacroSystem
// hooks the application's events: one handler records real keys or feeds in macro keys, the next
// spots hot keys and macro commands, the third takes the save command. mode_ decides what they do,
// and the dialogs run with the system suspended so their keys are neither recorded nor matched.
// InitMacros must run first, as it registers the key names and the macro class. Loading builds a
// second system and swaps it in once it has read well.
VT_DEFINE_CLASS(tMacroDef, core::tSObject, 6000)
VT_DEFINE_CLASS(tMacroCollection, core::tCollection, 0)
VT_DEFINE_CLASS(tMacroSystem, core::tSObject, 0)

namespace {
constexpr uint32_t kKeyNames = 9800;
constexpr char kFileId[] = "Конфигурационный файл макросов\x1A";
// Counts the 30 letters and spaces and the closing \x1A at one byte each, without the terminating
// zero. The writer and the reader both use this size.
constexpr size_t kFileIdSize = 31;
constexpr char kStateTag[] = "TEVENT.KBDSTATE";
constexpr size_t kStateTagSize = 15;
constexpr uint16_t kItemSize = 3;
constexpr size_t kFirstBuffer = 20;

std::vector<std::string>& KeyNames() {
  static std::vector<std::string> names;
  return names;
}

// A name's index is its scan code, so the "?" fillers and the order of the blocks must stay: the
// 59 names of the head put F1 at 59, the middle runs from 69 to 83, and Shift-F1 starts at 84. The
// tail ends at 167. A second call changes nothing.
void BuildKeyNames() {
  auto& n = KeyNames();
  if (!n.empty()) return;
  const char* head[] = {"Ctrl-Break", "Alt-Esc", "Alt- ", "Ctrl-@", "Ctrl-Ins", "Shift-Ins",
                        "Ctrl-Del", "Shift-Del", "?", "?", "?", "?", "?", "?", "Alt-BkSp",
                        "Shift-Tab", "Alt-Й", "Alt-Ц", "Alt-У", "Alt-К", "Alt-Е", "Alt-Н",
                        "Alt-Г", "Alt-Ш", "Alt-Щ", "Alt-З", "Alt-Х", "Alt-Ъ", "Alt-Enter", "Ctrl",
                        "Alt-Ф", "Alt-Ы", "Alt-В", "Alt-А", "Alt-П", "Alt-Р", "Alt-О", "Alt-Л",
                        "Alt-Д", "Alt-Ж", "Alt-Э", "Alt-~", "?", "Alt-|", "Alt-Я", "Alt-Ч",
                        "Alt-С", "Alt-М", "Alt-И", "Alt-Т", "Alt-Ь", "Alt-Б", "Alt-Ю", "Alt-Ё",
                        "?", "Alt-Gray *", "Alt", "Space", "CpsLk"};
  n.assign(std::begin(head), std::end(head));
  for (int i = 1; i <= 10; ++i) n.push_back(core::Format("F%d", i));
  const char* middle[] = {"NumLk", "ScrLk", "Home", "Up", "PgUp", "Alt-Gray -", "Left",
                          "Center", "Right", "Gray +", "End", "Down", "PgDn", "Ins", "Del"};
  n.insert(n.end(), std::begin(middle), std::end(middle));
  for (const char* prefix : {"Shift-", "Ctrl-", "Alt-"})
    for (int i = 1; i <= 10; ++i) n.push_back(core::Format("%sF%d", prefix, i));
  const char* after_f[] = {"Ctrl-PrtScr", "Ctrl-Left", "Ctrl-Right", "Ctrl-End", "Ctrl-PgDn",
                           "Ctrl-Home"};
  n.insert(n.end(), std::begin(after_f), std::end(after_f));
  for (int i = 1; i <= 10; ++i) n.push_back(core::Format("Alt-%d", i % 10));
  const char* tail[] = {"Alt-Minus", "Alt-Equal", "Ctrl-PgUp", "F11", "F12", "Shift-F11",
                        "Shift-F12", "Ctrl-F11", "Ctrl-F12", "Alt-F11", "Alt-F12",
                        "Ctrl-Gray Up", "Ctrl-Gray -", "Ctrl-Center", "Ctrl-Gray +",
                        "Ctrl-Gray Down", "Ctrl-Gray Ins", "Ctrl-Gray Del", "Ctrl-Tab", "Gray /",
                        "Gray *", "Alt-Home", "Alt-Up", "Alt-PgUp", "?", "Alt-Left",
                        "Alt-Center", "Alt-Right", "?", "Alt-End", "Alt-Down", "Alt-PgDn",
                        "Alt-Ins", "Alt-Del", "Alt-Gray /", "Alt-Tab", "Alt-Gray Enter", "?"};
  n.insert(n.end(), std::begin(tail), std::end(tail));
}

// The table has 168 entries, 0 to 167; a higher code reads entry 2 and so stays inside the table.
std::string KeyName(uint8_t scan) {
  return core::LoadResString(core::ResString(kKeyNames + (scan >= 168 ? 2 : scan)));
}

// Puts the word right after the opening bracket: "<F5>" with Shift becomes "<Shift+F5>". A text
// that already has the word, such as "<Ctrl+Enter>", is left alone.
void InsertPrefix(std::string& text, const char* word) {
  if (text.find(word) != std::string::npos) return;
  text.insert(1, std::string(word) + "+");
}

// The input the keys go to, when it hides what is typed.
bool FocusedInputHidden() {
  // Follows Current from the application down to the innermost focused view. Keys typed while that
  // view is a hidden input are kept out of a recording.
  cellui::tView* v = cellui::TheApplication();
  while (auto* g = dynamic_cast<cellui::tGroup*>(v)) {
    if (g->Current == nullptr) break;
    v = g->Current;
  }
  auto* input = dynamic_cast<TAbstractInput*>(v);
  return input != nullptr && (input->InputFlags & ifHidden) != 0;
}

// Suspends the system for a scope.
struct Suspended {
  tMacroSystem* s;
  explicit Suspended(tMacroSystem* system) : s(system) { s->MacroProcessOff(); }
  ~Suspended() {
    if (s != nullptr) s->MacroProcessOn();
  }
};
}  // namespace

// Special codes come first, then the character in the low byte; a key without a character is named
// by its scan code: 0x3B00 has scan 59 and gives "<F1>".
std::string KeyToString(uint16_t key_code, uint16_t shift_state) {
  std::string text;
  const uint8_t c = uint8_t(key_code & 0xFF), scan = uint8_t(key_code >> 8);
  switch (key_code) {
    // These Ctrl+letter codes carry the characters 9, 27, 8 and 13, which the inner switch would
    // call Tab, Esc, BkSp and Enter.
    case 0x1709: text = "<Ctrl+Ъ>"; break;
    case 0x1A1B: text = "<Ctrl+Х>"; break;
    case 0x2308: text = "<Ctrl+Р>"; break;
    case 0x320D: text = "<Ctrl+Ь>"; break;
    case cellui::kbCtrlEnter: text = "<Ctrl+Enter>"; break;
    // A low byte of 0xE0 otherwise means a key without a character; these two codes are the letter
    // itself.
    case 0x00E0:
    case 0x23E0: text = "<р>"; break;
    default:
      switch (c) {
        case 0:
        case 0xE0: text = "<" + KeyName(scan) + ">"; break;
        case 8: text = "<BkSp>"; break;
        case 9: text = "<Tab>"; break;
        case 13: text = "<Enter>"; break;
        case 27: text = "<Esc>"; break;
        case 127: text = "<Ctrl+BkSp>"; break;
        case 255: text = "<#255>"; break;
        default:
          if (c < 32) text = std::string("<Ctrl+") + cellui::C_Lat(char(c + 64)) + ">";
          else text = std::string("<") + char(c) + ">";
      }
      // Replaces the text for a character from the number pad, told apart by scan code: 0x4E2B
      // gives "<Gray +>".
      if (c != 0 && c != 0xE0 && (scan == 0x37 || (scan >= 0x47 && scan <= 0x53)))
        text = std::string("<Gray ") + char(c) + ">";
  }
  // Later prefixes land in front, so Shift and Alt on "<Tab>" give "<Alt+Shift+Tab>".
  if (shift_state & cellui::kbShift) InsertPrefix(text, "Shift");
  if (shift_state & cellui::kbCtrl) InsertPrefix(text, "Ctrl");
  if (shift_state & cellui::kbAlt) InsertPrefix(text, "Alt");
  return text;
}

// ---- Macro ----------------------------------------------------------------------------------

tMacroDef::tMacroDef(tPackedKey hot_key, std::vector<tPackedKey> keys, std::string comment)
    : HotKey(hot_key), Keys(std::move(keys)), HasKeys(true), Comment(std::move(comment)) {}

// Writes the hot key, the number of keys, the size of one key, two zero bytes, the keys and the
// comment. Load reads in this same order, so the two must change together.
void tMacroDef::Store(core::tStream& s) {
  s.WriteU16(HotKey.KeyCode);
  s.WriteU8(HotKey.Shift);
  s.WriteU16(uint16_t(Keys.size()));
  s.WriteU16(kItemSize);
  s.WriteU8(0);
  s.WriteU8(0);
  for (const tPackedKey& k : Keys) {
    s.WriteU16(k.KeyCode);
    s.WriteU8(k.Shift);
  }
  s.WriteStr(std::string_view(Comment));
}

void tMacroDef::Load(core::tStream& s) {
  HotKey.KeyCode = s.ReadU16();
  HotKey.Shift = s.ReadU8();
  const uint16_t count = s.ReadU16();
  const uint16_t size = s.ReadU16();
  s.ReadU8();
  s.ReadU8();
  if (size != kItemSize) s.RaiseException(core::stReadError, size);
  // Makes sure the stream still holds the keys before memory is taken for them: a count of 1000
  // needs 3000 bytes.
  s.CheckRemaining(int64_t(count) * kItemSize);
  Keys.resize(count);
  for (tPackedKey& k : Keys) {
    k.KeyCode = s.ReadU16();
    k.Shift = s.ReadU8();
  }
  HasKeys = true;
  s.ReadShortStr(Comment);
}

// Positions start at 1, like Pos during playback; outside 1..GetLen() a default event comes back.
cellui::TEvent tMacroDef::GetAt(int i) const {
  cellui::TEvent e;
  if (i < 1 || i > GetLen()) return e;
  e.What = cellui::evKeyDown;
  e.KeyCode = Keys[size_t(i) - 1].KeyCode;
  e.ShiftState = Keys[size_t(i) - 1].Shift;
  return e;
}

// Looks at the low four shift bits of the hot key and asks for those to be set, so extra bits in
// the event do not matter: a wanted 4 matches a state of 0x24.
bool tMacroDef::IsHotKey(const cellui::TEvent& e) const {
  const uint16_t want = HotKey.Shift & 0x0F;
  return e.What == cellui::evKeyDown && e.KeyCode == HotKey.KeyCode &&
         (e.ShiftState & want) == want;
}

void* tMacroCollection::GetItem(core::tStream& s) {
  // Another class is refused unmade; a nil item is refused too.
  tMacroDef* got = core::GetAs<tMacroDef>(s);
  if (got == nullptr) s.RaiseException(core::stGetError, 0);
  return got;
}

tMacroDef* tMacroCollection::GetMacroAddress(const cellui::TEvent& e) const {
  for (int i = 0; i < Count(); ++i)
    if (At(i) != nullptr && At(i)->IsHotKey(e)) return At(i);
  return nullptr;
}

// The collection takes the macro over and frees the one it had with the same code and shift byte,
// which keeps hot keys unique. A macro already in it is left in place, so a changed hot key needs
// Delete first, as in EditMacro.
void tMacroCollection::PutMacro(tMacroDef* macro) {
  if (IndexOf(macro) >= 0) return;
  for (int i = 0; i < Count(); ++i) {
    tMacroDef* m = At(i);
    if (m != macro && m->HotKey.KeyCode == macro->HotKey.KeyCode &&
        m->HotKey.Shift == macro->HotKey.Shift) {
      AtFree(i);
      break;
    }
  }
  Insert(macro);
}

// ---- Macro system ---------------------------------------------------------------------------

tMacroSystem*& MacroSystem() {
  static tMacroSystem* system = nullptr;
  return system;
}

tMacroSystem::tMacroSystem() {
  Reset();
  PrepareHandlers();
}

tMacroSystem::~tMacroSystem() {
  RemoveHandlers();
  if (status_locked_) core::UnLockStatusLine(status_);
  // During a load two systems exist, so the one thrown away must not empty the slot of the other.
  if (MacroSystem() == this) MacroSystem() = nullptr;
}

// Playing points into Macros, so it is dropped together with the old collection. The mode stays as
// it is.
void tMacroSystem::Reset() {
  Macros = std::make_unique<tMacroCollection>();
  Buffer.clear();
  Buffer.reserve(kFirstBuffer);
  RecordDef.HotKey = {};
  RecordDef.Keys.clear();
  RecordDef.Comment.clear();
  Playing = nullptr;
  Pos = 0;
}

// Writes the tag, then the macros between PrepareStore and CommitStore; a failure inside goes
// through AbandonStore before it is passed on.
void tMacroSystem::Store(core::tStream& s) {
  s.WriteRaw(kStateTag, kStateTagSize);
  int created = 0;
  core::PrepareStore(s, created);
  try {
    Macros->Store(s);
  } catch (...) {
    core::internal::AbandonStore(s, created);
    throw;
  }
  core::CommitStore(s, created);
}

// The old collection goes first, so a wrong tag returns without an exception and with Macros null;
// LoadMacroFromStream therefore asks Valid afterwards.
void tMacroSystem::Load(core::tStream& s) {
  Macros.reset();
  char tag[kStateTagSize];
  s.ReadRaw(tag, kStateTagSize);
  if (std::memcmp(tag, kStateTag, kStateTagSize) != 0) return;
  auto macros = std::make_unique<tMacroCollection>();
  int created = 0;
  core::PrepareLoad(s, created);
  try {
    macros->Load(s);
  } catch (...) {
    core::internal::AbandonLoad(s, created);
    throw;
  }
  core::CommitLoad(s, created);
  // Reset makes a new empty collection, so the loaded one must be moved in after it.
  Reset();
  Macros = std::move(macros);
}

// Without an application it waits for the run event and is called again from there. A second call
// for the same application installs nothing; for a new one the old hooks are taken down first.
void tMacroSystem::PrepareHandlers() {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr) {
    if (!waiting_run_)
      core::InstallAppEventHandler(cellui::kEvBeforeApplicationRun,
                                   core::tEventHandler::Of<&tMacroSystem::hnd_BeforeRun>(this));
    waiting_run_ = true;
    return;
  }
  if (hooked_ == app) return;
  RemoveHandlers();
  hooked_ = app;
  core::InstallAppEventHandler(cellui::kEvNaturalEvent,
                               core::tEventHandler::Of<&tMacroSystem::hnd_GetNaturalEvent>(this));
  core::InstallEventHandler(app, cellui::kEvViewGetEvent,
                            core::tEventHandler::Of<&tMacroSystem::hnd_GetEvent>(this));
  core::InstallEventHandler(app, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tMacroSystem::hnd_HandleEvent>(this));
}

void tMacroSystem::RemoveHandlers() {
  if (waiting_run_)
    core::RemoveAppEventHandler(cellui::kEvBeforeApplicationRun,
                                core::tEventHandler::Of<&tMacroSystem::hnd_BeforeRun>(this));
  waiting_run_ = false;
  core::RemoveAppEventHandler(cellui::kEvNaturalEvent,
                              core::tEventHandler::Of<&tMacroSystem::hnd_GetNaturalEvent>(this));
  // The handlers on the application are removed only while the hooked one is still current; a
  // pointer to one that has been replaced is not used.
  if (hooked_ != nullptr && hooked_ == cellui::TheApplication()) {
    core::RemoveEventHandler(hooked_, cellui::kEvViewGetEvent,
                             core::tEventHandler::Of<&tMacroSystem::hnd_GetEvent>(this));
    core::RemoveEventHandler(hooked_, cellui::kEvViewHandleEvent,
                             core::tEventHandler::Of<&tMacroSystem::hnd_HandleEvent>(this));
  }
  hooked_ = nullptr;
}

void tMacroSystem::hnd_BeforeRun(core::tEventCall&) {
  core::RemoveAppEventHandler(cellui::kEvBeforeApplicationRun,
                              core::tEventHandler::Of<&tMacroSystem::hnd_BeforeRun>(this));
  waiting_run_ = false;
  PrepareHandlers();
}

// One earlier mode is kept, so Off and On must come in pairs and not nest: a second Off would save
// the suspended mode itself.
void tMacroSystem::MacroProcessOff() {
  saved_mode_ = mode_;
  SetModeOfGen(kMacroSuspended);
}

void tMacroSystem::MacroProcessOn() { SetModeOfGen(saved_mode_); }

// Releases the status line of the old mode before locking it for the new. Playing or RecordDef
// must be filled in before the call, because the status text names the hot key.
void tMacroSystem::SetModeOfGen(uint8_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  if (status_locked_) {
    core::UnLockStatusLine(status_);
    status_locked_ = false;
  }
  if (mode == kMacroPlaying && Playing != nullptr) {
    core::LockStatusLine(" проигрывается макрос " + Playing->GetName() + ",  " +
                             " <Ctrl+Break> - ОТКАЗ ",
                         status_);
    status_locked_ = true;
  } else if (mode == kMacroRecording) {
    const std::string key = RecordDef.GetName();
    core::LockStatusLine(" записывается  макрос " + key + ",  " + key + " - конец записи ",
                         status_);
    status_locked_ = true;
  }
}

void tMacroSystem::StartRecord(tPackedKey hot_key, std::string comment) {
  RecordDef.HotKey = hot_key;
  RecordDef.Comment = std::move(comment);
  Buffer.clear();
  Pos = 0;
  SetModeOfGen(kMacroRecording);
}

// Pos counts the keys recorded; with none, no macro is made and an older one under the same hot
// key stays. Otherwise PutMacro replaces it.
void tMacroSystem::StopRecord() {
  if (mode_ != kMacroRecording) return;
  if (Pos > 0) {
    std::vector<tPackedKey> keys(Buffer.begin(), Buffer.begin() + std::min<size_t>(Pos, Buffer.size()));
    Macros->PutMacro(new tMacroDef(RecordDef.HotKey, std::move(keys), RecordDef.Comment));
  }
  SetModeOfGen(kMacroIdle);
}

void tMacroSystem::RecordNewEvent(const cellui::TEvent& e) {
  if (size_t(Pos) + 1 > kMaxMacroKeys) {
    // What was typed so far is kept; the user is told why the recording ended.
    StopRecord();
    cellui::MessageBoxSt(kMsgMacroBufferFull, cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  ++Pos;
  Buffer.push_back({e.KeyCode, uint8_t(e.ShiftState & 0xFF)});
}

// While not playing, or while the application still has queued events, the next event is fetched
// as usual and, in recording mode, stored if it is a key. While playing, macro keys take the place
// of real ones.
void tMacroSystem::hnd_GetNaturalEvent(core::tEventCall& call) {
  auto* p = static_cast<cellui::tEvent_GetEvent*>(call.Data);
  cellui::TEvent& e = *p->Event;
  cellui::TApplication* app = cellui::TheApplication();
  if (mode_ != kMacroPlaying || (app != nullptr && app->PendingAvailable())) {
    core::PassEvent(call);
    if (mode_ == kMacroRecording && e.What == cellui::evKeyDown) {
      // The macro's own hot key ends the recording and goes no further. Ctrl+Break drops the
      // recording: the mode goes idle without StopRecord, so nothing is stored.
      if (RecordDef.IsHotKey(e)) {
        StopRecord();
        e = cellui::TEvent();
      } else if (e.KeyCode == kCtrlBreakKey) {
        SetModeOfGen(kMacroIdle);
      } else if (!FocusedInputHidden()) {
        RecordNewEvent(e);
      }
    }
    return;
  }
  const uint8_t wait = p->Wait;
  // Playback still polls for real input, to notice Ctrl+Break, but must not block on it. The
  // caller's Wait is put back on both ways out.
  p->Wait = 0;
  try {
    core::PassEvent(call);
  } catch (...) {
    p->Wait = wait;
    throw;
  }
  p->Wait = wait;
  if (e.What == cellui::evKeyDown && e.KeyCode == kCtrlBreakKey) {
    SetModeOfGen(kMacroIdle);
    e = cellui::TEvent();
    e.What = cellui::evIdle;
    return;
  }
  // A macro of 3 keys gives them at Pos 1, 2 and 3; at Pos 4 the playback ends and the event just
  // fetched goes through.
  if (Playing != nullptr && Pos <= Playing->GetLen()) {
    if (app != nullptr) {
      // Queued events take the first branch above, so this idle event is delivered before the next
      // macro key and idle work can run between keys.
      cellui::TEvent idle;
      idle.What = cellui::evIdle;
      app->PutEvent(idle);
    }
    e = Playing->GetAt(Pos);
    ++Pos;
    return;
  }
  Playing = nullptr;
  SetModeOfGen(kMacroIdle);
}

// Works in idle mode alone, so hot keys inside a playing macro start no other macro. The event is
// fetched first and then looked at.
void tMacroSystem::hnd_GetEvent(core::tEventCall& call) {
  core::PassEvent(call);
  if (mode_ != kMacroIdle) return;
  auto* p = static_cast<cellui::tEvent_GetEvent*>(call.Data);
  cellui::TEvent& e = *p->Event;
  if (tMacroDef* m = Macros->GetMacroAddress(e)) {
    // A macro without keys is removed when its hot key is pressed, and the key goes on as an
    // ordinary one.
    if (m->GetLen() == 0) {
      Macros->ItemFree(m);
      return;
    }
    // Playing must be set before the mode, whose status text names the macro. The hot key itself
    // is swallowed.
    Playing = m;
    Pos = 1;
    SetModeOfGen(kMacroPlaying);
    call.Handled = true;
    e = cellui::TEvent();
    return;
  }
  if (e.What == cellui::evCommand || e.What == cellui::evBroadcast) {
    if (e.Command == cmRecordMacro) {
      e = cellui::TEvent();
      CreateMacro();
    } else if (e.Command == cmViewMacros) {
      e = cellui::TEvent();
      ViewMacro();
    }
  }
}

void tMacroSystem::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e->What == cellui::evCommand && e->Command == cmSaveMacros) {
    call.Handled = true;
    *e = cellui::TEvent();
    SaveMacroPrompt();
  }
}

// ---- Dialogs --------------------------------------------------------------------------------

namespace {
// Takes the first key the dialog does not use itself.
class tAssignKey : public cellui::tDialog {
 public:
  tAssignKey() : tDialog(cellui::tRect{{22, 7}, {58, 14}}, "") {
    HelpCtx = 922;
    Insert(new cellui::tStaticText(cellui::tRect{{3, 2}, {int16_t(Width - 2), 3}},
                                   "Введите горячую клавишу макроса"));
    const int16_t x = int16_t((Width - 12) / 2);
    Insert(new cellui::tButton(cellui::tRect{{x, 4}, {int16_t(x + 12), 6}}, "~О~тказ",
                               cellui::cmCancel, cellui::bfDefault));
  }
  void HandleEvent(cellui::TEvent& e) override {
    // The dialog goes first: a key it uses comes back cleared, so what remains is free to be a hot
    // key.
    tDialog::HandleEvent(e);
    if (e.What == cellui::evKeyDown) {
      Key = {e.KeyCode, uint8_t(e.ShiftState & 0xFF)};
      ClearEvent(e);
      EndModal(cellui::cmOK);
    }
  }
  tPackedKey Key;
};

// The list's line of a macro: its key and its comment.
class tMacroViewer : public cellui::tListViewer {
 public:
  tMacroViewer(const cellui::tRect& r, cellui::tScrollBar* bar, tMacroCollection* list)
      : tListViewer(r, 1, nullptr, bar), list_(list) {
    // The range is fixed here, so tMacroDialog sets it again after it changes the collection.
    SetRange(list->Count());
  }
  std::string GetText(int16_t item, int16_t max_len) override {
    if (item < 0 || item >= list_->Count()) return {};
    const tMacroDef* m = list_->At(item);
    // Pads the key text to 15 columns to line up with the heading: "<F5>" is followed by 11
    // spaces, then "| " and the comment.
    std::string t = core::Format("%-15s| %s", m->GetName().c_str(), m->Comment.c_str());
    if (t.size() > size_t(std::max<int16_t>(max_len, 0))) t.resize(size_t(std::max<int16_t>(max_len, 0)));
    return t;
  }

 private:
  tMacroCollection* list_;
};

class tMacroDialog : public cellui::tDialog {
 public:
  explicit tMacroDialog(tMacroSystem* system)
      : tDialog(cellui::tRect{{3, 2}, {75, 19}}, "Сервис макросов"), system_(system) {
    HelpCtx = 920;
    Insert(new cellui::tStaticText(cellui::tRect{{2, 2}, {42, 3}},
                                   "Горячая клавиша | Комментарий к макросу"));
    auto* bar = new cellui::tScrollBar(cellui::tRect{{69, 3}, {70, 13}});
    Insert(bar);
    List = new tMacroViewer(cellui::tRect{{2, 3}, {69, 13}}, bar, system->Macros.get());
    Insert(List);
    struct B {
      int16_t a, b;
      const char* text;
      uint16_t cmd;
    } buttons[] = {{1, 16, "~П~роиграть", cmMacroPlay},
                   {16, 30, "~И~зменить", cmMacroEdit},
                   {30, 43, "~У~далить", cmMacroDelete},
                   {43, 60, "Удалить ~в~се", cmMacroDeleteAll},
                   {60, 71, "Помощь", cellui::cmHelp}};
    for (const B& b : buttons)
      Insert(new cellui::tButton(cellui::tRect{{b.a, 14}, {b.b, 16}}, b.text, b.cmd,
                                 b.cmd == cmMacroPlay ? cellui::bfDefault : cellui::bfNormal));
    List->Select();
  }
  void HandleEvent(cellui::TEvent& e) override {
    tMacroCollection& list = *system_->Macros;
    if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbDel && list.Count() > 0) {
      e = cellui::TEvent();
      e.What = cellui::evCommand;
      e.Command = cmMacroDelete;
    }
    tDialog::HandleEvent(e);
    if (e.What != cellui::evCommand || list.Count() == 0) return;
    const int at = std::clamp<int>(List->FocusedItem, 0, list.Count() - 1);
    switch (e.Command) {
      case cmMacroDelete: list.AtFree(at); break;
      case cmMacroDeleteAll: list.FreeAll(); break;
      case cmMacroEdit: EditShown(at); break;
      case cmMacroPlay: {
        const tMacroDef* m = list.At(at);
        if (m->Valid()) {
          // Playing from the list means posting the macro's hot key and closing. ViewMacro then
          // ends the suspension, and hnd_GetEvent can find the key in idle mode and start the
          // macro.
          cellui::TEvent key;
          key.What = cellui::evKeyDown;
          key.KeyCode = m->HotKey.KeyCode;
          key.ShiftState = m->HotKey.Shift;
          if (cellui::TheApplication() != nullptr) cellui::TheApplication()->PutEvent(key);
          ClearEvent(e);
          EndModal(cellui::cmCancel);
        }
        return;
      }
      default: return;
    }
    List->SetRange(list.Count());
    List->DrawView();
    ClearEvent(e);
  }
  cellui::tListViewer* List;

 private:
  // The editor covers the list's lower rows: the edited macro trades places with the top row's
  // one while it runs, the focus with it, and the places are traded back after.
  void EditShown(int at) {
    tMacroCollection& list = *system_->Macros;
    const int top = std::clamp<int>(List->TopItem, 0, at);
    tMacroDef* edited = list.At(at);
    tMacroDef* topmost = list.At(top);
    list.AtPut(top, edited);
    list.AtPut(at, topmost);
    List->FocusItem(int16_t(top));
    List->DrawView();
    system_->EditMacro(edited);
    if (top == at) return;
    // After a cancel the edited macro is still at top and the two swap back. After a change it was
    // taken out and added at the end: with top 2 and at 5 of 7, the other macro is now at 4 and
    // returns to 2. If PutMacro freed that other macro for having the same hot key, it is not
    // found and nothing is moved.
    if (list.IndexOf(edited) == top) {
      list.AtPut(top, topmost);
      list.AtPut(at, edited);
      List->FocusItem(int16_t(at));
    } else if (const int now = list.IndexOf(topmost); now >= 0) {
      // The edited macro moved to the end; the other one goes back to its own place.
      list.AtDelete(now);
      list.AtInsert(std::min<int>(top, list.Count()), topmost);
    }
  }

  tMacroSystem* system_;
};

// The hot key of a macro being edited: any key but the dialog's own becomes it.
class tInputKey : public cellui::tView {
 public:
  explicit tInputKey(const cellui::tRect& r) : tView(r) {
    Options |= cellui::ofSelectable | cellui::ofFirstClick;
  }
  uint16_t DataSize() override { return 4; }
  void GetData(void* rec) override {
    auto* p = static_cast<uint16_t*>(rec);
    p[0] = Key;
    p[1] = Shift;
  }
  void SetData(const void* rec) override {
    const auto* p = static_cast<const uint16_t*>(rec);
    Key = p[0];
    Shift = p[1];
    DrawView();
  }
  core::PString GetPalette() const override {
    static constexpr uint8_t kPalette[] = {4, 19, 19, 20, 21};
    return kPalette;
  }
  void Draw() override {
    const uint8_t color = uint8_t(GetColor(GetState(cellui::sfSelected) ? 3
                                           : GetState(cellui::sfFocused)  ? 2
                                                                          : 1));
    std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 1)));
    cellui::MoveChar(cells.data(), ' ', color, Width);
    const std::string t = KeyToString(Key, Shift);
    cellui::MoveStr(cells.data(), std::string_view(t).substr(0, size_t(Width)), color);
    WriteLine(0, 0, Width, 1, cells.data());
  }
  void HandleEvent(cellui::TEvent& e) override {
    tView::HandleEvent(e);
    if (e.What != cellui::evKeyDown) return;
    switch (e.KeyCode) {
      case cellui::kbEsc:
      case cellui::kbShiftTab:
      case cellui::kbEnter:
      case cellui::kbSpace: return;
    }
    SetState(cellui::sfSelected, false);
    // Tab is left uncleared, so it goes on to the dialog to move the focus.
    if (e.KeyCode != cellui::kbTab) {
      Key = e.KeyCode;
      Shift = e.ShiftState;
      DrawView();
      ClearEvent(e);
    }
  }
  uint16_t Key = 0, Shift = 0;
};
}  // namespace

// Asks for the hot key, confirms an overwrite and asks for a comment before recording starts; a
// refusal on the way leaves the macros unchanged. A macro being replaced is kept until StopRecord
// stores the new one.
void tMacroSystem::CreateMacro() {
  Suspended off(this);
  tPackedKey key;
  {
    auto* d = new tAssignKey();
    const uint16_t r = cellui::Desktop()->ExecView(d);
    key = d->Key;
    cellui::DestroyView(d);
    if (r != cellui::cmOK || key.KeyCode == 0) return;
  }
  const std::string text = KeyToString(key.KeyCode, key.Shift);
  cellui::TEvent probe;
  probe.What = cellui::evKeyDown;
  probe.KeyCode = key.KeyCode;
  probe.ShiftState = key.Shift;
  for (int i = 0; i < Macros->Count(); ++i) {
    const tMacroDef* m = Macros->At(i);
    if (m->HotKey.KeyCode == key.KeyCode && m->HotKey.Shift == key.Shift) {
      if (cellui::MessageBoxSt("Переписать макрос : \"" + text + "\"?",
                               cellui::mfConfirmation | cellui::mfYesButton) != cellui::cmYes)
        return;
      break;
    }
  }
  std::string comment = text;
  if (cellui::InputBox("", "Введите комментарий к макросу :  " + text, comment, 923, 70) ==
      cellui::cmCancel)
    return;
  // Recording starts once the dialogs are gone.
  off.s = nullptr;
  // The mode is restored by hand and the guard disarmed, because its destructor would run after
  // StartRecord and put the saved mode back, ending the recording.
  MacroProcessOn();
  StartRecord(key, comment);
}

void tMacroSystem::ViewMacro() {
  Suspended off(this);
  auto* d = new tMacroDialog(this);
  cellui::Desktop()->ExecView(d);
  cellui::DestroyView(d);
}

bool tMacroSystem::EditMacro(tMacroDef* macro) {
  auto* d = new cellui::tDialog(cellui::tRect{{9, 6}, {70, 16}}, "Редактор макроса");
  d->HelpCtx = 921;
  const int16_t w = d->Width;
  auto* key = new tInputKey(cellui::tRect{{20, 2}, {40, 3}});
  d->Insert(key);
  d->Insert(new cellui::tLabel(cellui::tRect{{2, 2}, {19, 3}}, "~Г~орячая клавиша", key));
  // The input's data: a short string of up to 100 characters.
  uint8_t comment[101] = {};
  // Byte 0 is the length; a longer comment is cut to 100 characters. The input is built on this
  // buffer, which stays in scope until after DestroyView.
  comment[0] = uint8_t(std::min<size_t>(macro->Comment.size(), 100));
  std::memcpy(comment + 1, macro->Comment.data(), comment[0]);
  auto* input = new TInputString(comment, cellui::tRect{{3, 5}, {int16_t(w - 5), 6}}, 100);
  d->Insert(input);
  d->Insert(new cellui::tLabel(cellui::tRect{{2, 4}, {24, 5}}, "~К~омментарий к макросу", input));
  d->Insert(new cellui::tHistory(cellui::tRect{{int16_t(w - 5), 5}, {int16_t(w - 3), 6}}, 1, input));
  const int16_t mid = int16_t(w / 2);
  d->Insert(new cellui::tButton(cellui::tRect{{int16_t(mid - 14), 7}, {mid, 9}}, "~И~зменить",
                                cellui::cmOK, cellui::bfNormal));
  d->Insert(new cellui::tButton(cellui::tRect{{int16_t(mid + 3), 7}, {int16_t(mid + 15), 9}},
                                "~О~тказ", cellui::cmCancel, cellui::bfDefault));
  const uint16_t hot[2] = {macro->HotKey.KeyCode, macro->HotKey.Shift};
  key->SetData(hot);
  key->Select();
  const uint16_t r = cellui::Desktop()->ExecView(d);
  bool changed = false;
  if (r == cellui::cmOK) {
    uint16_t got[2] = {};
    key->GetData(got);
    try {
      input->GetData(comment);
    } catch (const std::exception&) {
    }
    macro->HotKey = {got[0], uint8_t(got[1])};
    macro->Comment.assign(reinterpret_cast<const char*>(comment + 1), comment[0]);
    // Delete takes the macro out without freeing it. PutMacro then treats it as new: it frees
    // another macro with the same hot key and adds this one. Without Delete it would return at
    // once and could leave two macros on one key.
    Macros->Delete(macro);
    Macros->PutMacro(macro);
    changed = true;
  }
  cellui::DestroyView(d);
  return changed;
}

// ---- Files ----------------------------------------------------------------------------------

std::string& LastMacroFile() {
  static std::string name = "*.MAC";
  return name;
}

void SaveMacroToStream(core::tStream& s) {
  tMacroSystem* system = MacroSystem();
  if (system == nullptr) return;
  Suspended off(system);
  system->Store(s);
}

void SaveMacroToFile(const std::string& name) {
  // The image is built in memory first, so a failure while storing leaves the file on disk
  // untouched.
  core::tRamStream s(16, 4096);
  s.WriteRaw(kFileId, kFileIdSize);
  SaveMacroToStream(s);
  std::string bytes(size_t(s.GetSize()), '\0');
  s.Seek(0);
  s.ReadRaw(bytes.data(), bytes.size());
  if (const uint32_t err = SaveFileSafely(core::OsFileName(name), bytes); err != 0)
    core::Raise(core::EError(core::Format("Ошибка записи файла %s (код %u)", name.c_str(), err)));
}

void SaveMacroPrompt() {
  std::string name = LastMacroFile();
  if (!SaveDialog("Сохранить...", LastMacroFile(), 0, name, DefaultSaveDialogParams(), 924))
    return;
  SaveMacroToFile(name);
}

// Reads into a second system, so a bad stream leaves the current one with its macros and mode.
void LoadMacroFromStream(core::tStream& s) {
  tMacroSystem* current = MacroSystem();
  if (current != nullptr) current->MacroProcessOff();
  auto next = std::make_unique<tMacroSystem>();
  // The constructor may have hooked the application already; with both systems hooked, events
  // would pass through two sets of handlers.
  next->RemoveHandlers();
  bool ok = false;
  try {
    next->Load(s);
    ok = next->Valid();
  } catch (const core::EStreamException&) {
  } catch (const core::ECollectionException&) {
  }
  if (!ok) {
    if (current != nullptr) current->MacroProcessOn();
    core::Raise(core::EError(kMsgMacroReadError));
  }
  // The old system takes its hooks off and empties the slot in its destructor, so the new one is
  // stored and hooked after that.
  delete current;
  MacroSystem() = next.release();
  MacroSystem()->PrepareHandlers();
}

void LoadMacroFromFile(const std::string& name) {
  {
    // Only a regular file: a FIFO would wait for a writer for ever, a device has no end.
    platform::Env& env = platform::GetEnv();
    platform::FileHandle h = platform::kInvalidHandle;
    const platform::OpenMode probe{
        .read = true, .share_read = true, .share_write = true, .regular_only = true};
    const uint32_t rc = env.OpenFile(name, probe, &h);
    if (rc == 0) env.CloseFile(h);
    // Code 5 becomes the not-a-macro-file message; other failures are left to the stream below,
    // which opens the file itself.
    if (rc == 5) core::Raise(core::EError(kMsgNotMacroFile));
  }
  core::tDosStream s(name, core::kOpenReadShareAll);
  char id[kFileIdSize] = {};
  if (s.GetSize() < int32_t(kFileIdSize)) core::Raise(core::EError(kMsgNotMacroFile));
  s.ReadRaw(id, kFileIdSize);
  if (std::memcmp(id, kFileId, kFileIdSize) != 0) core::Raise(core::EError(kMsgNotMacroFile));
  LoadMacroFromStream(s);
}

void LoadMacroPrompt() {
  std::string name = LastMacroFile();
  if (!OpenDialog("Загрузить макрос", LastMacroFile(), 0, name, "~З~агрузить", true, 925)) return;
  // The name is kept before loading, so the next prompt offers it even when the load fails.
  LastMacroFile() = name;
  LoadMacroFromFile(name);
}

void InitMacros() {
  BuildKeyNames();
  const auto& names = KeyNames();
  // KeyName asks for the base id plus the scan code, so scan 59 finds "F1" at 9859. The strings
  // live in a static vector that is filled once.
  for (size_t i = 0; i < names.size(); ++i)
    core::RegisterResString(kKeyNames + uint32_t(i), names[i].c_str());
  core::RegisterTypes({tMacroDef::StaticClass()});
}

}  // namespace dialogs
