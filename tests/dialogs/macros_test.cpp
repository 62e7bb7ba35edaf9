// Keyboard macros: key texts, recording and playing through the application's event flow, the
// macro file's bytes, and refused files that keep the current macros.
#include "dialogs/macros.h"

#include <deque>
#include <functional>
#include <string>

#include "dialogs_fixture.h"
#include "platform/testing/fault_env.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::Bytes;
using testing_support::CommandEv;
using testing_support::Hook;
using testing_support::KeyEv;

constexpr uint16_t kCtrlF5 = 0x6200, kF5 = 0x3F00;

// `typed` stands in for the console: a handler answers each keyboard read of the application with
// the next queued event. Tests then call the application's GetEvent, where the macro system can
// record, swallow or supply keys, and look at what comes out.
class MacrosTest : public testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    // The keyboard: what the test types, read as the console would.
    keyboard_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      auto* p = static_cast<cellui::tEvent_GetEvent*>(call.Data);
      *p->Event = TEvent();
      if (typed.empty() && when_idle) {
        // The callback is taken out and cleared before it runs, so reads made from inside it do
        // not start it again.
        auto f = std::move(when_idle);
        when_idle = nullptr;
        f();
      }
      // Looked at after the callback, so an event the callback has queued is delivered by this
      // same read.
      if (!typed.empty()) {
        *p->Event = typed.front();
        typed.pop_front();
      }
      // Set even when nothing is typed: the read then ends as an empty event.
      call.Handled = true;
    });
    core::InstallAppEventHandler(cellui::kEvNaturalEvent, keyboard_->Handler());
    MacroSystem() = new tMacroSystem();
  }
  void TearDown() override {
    // Goes through the accessor, so it frees whichever system is current, including one put there
    // by a load.
    delete MacroSystem();
    core::RemoveAppEventHandler(cellui::kEvNaturalEvent, keyboard_->Handler());
    DialogsTest::TearDown();
  }
  // The next event the application reads.
  TEvent Next() {
    TEvent e;
    app->GetEvent(e, 0);
    return e;
  }
  // Reads events until the keyboard and the queue are empty; the keys that came out.
  std::vector<uint16_t> Drain() {
    std::vector<uint16_t> keys;
    // The bound keeps a playback that never ends from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
      TEvent e = Next();
      if (e.What == cellui::evKeyDown) keys.push_back(e.KeyCode);
      // An empty event alone does not mean the end: the hot key that starts a macro is also read
      // as one. The loop therefore waits for empty queues and for playback to be over.
      if (e.What == cellui::evNothing && typed.empty() && !app->PendingAvailable() &&
          MacroSystem()->Mode() != kMacroPlaying)
        break;
    }
    return keys;
  }
  static tMacroSystem& Sys() { return *MacroSystem(); }
  // Records a macro the way a user does: the command, the hot key for the dialog that asks for it,
  // the keys, and the hot key again to stop.
  void Record(uint16_t hot, uint16_t shift, std::vector<uint16_t> keys) {
    app->PutEvent(*std::make_unique<TEvent>(CommandEv(cmRecordMacro)));
    typed.push_back(KeyEv(hot, shift));  // taken by the hot-key dialog
    // This one read handles the command and runs the hot-key dialog inside it, so recording is on
    // before the first key is queued.
    Next();
    for (uint16_t k : keys) typed.push_back(KeyEv(k));
    // While recording, the macro's own hot key ends it and is not stored among its keys.
    typed.push_back(KeyEv(hot, shift));
    Drain();
  }

  std::deque<TEvent> typed;
  // Runs once when the keyboard runs dry, inside whatever dialog waits for keys then.
  std::function<void()> when_idle;

 private:
  std::unique_ptr<Hook> keyboard_;
};

TEST_F(MacrosTest, KeyTextsTable) {
  // The code holds the scan code in its high byte and the character in its low byte, and the
  // modifiers come apart from it. The name may follow from the code alone: 0x1C0A is Ctrl+Enter
  // and 0x1C0D is Enter, both with no modifier. Several modifiers are named in the order Alt,
  // Ctrl, Shift.
  struct Case {
    uint16_t key, shift;
    const char* text;
  } cases[] = {
      {0x1E01, cellui::kbCtrl, "<Ctrl+Ф>"},
      {0x5400, 1, "<Shift-F1>"},
      {0x4E2B, 1, "<Shift+Gray +>"},
      {kF5, 1 | 4 | 8, "<Alt+Ctrl+Shift+F5>"},
      {0x1C0A, 0, "<Ctrl+Enter>"},
      {0x1C0D, 0, "<Enter>"},
      {0x3920, 0, "< >"},
      {0x00E0, 0, "<р>"},
      {0x372A, 0, "<Gray *>"},
      {0x37E0, 0, "<Alt-Gray *>"},  // 0xE0 is no character: the scan code's name
      {0x1E61, 0, "<a>"},
      {0x0E7F, 0, "<Ctrl+BkSp>"},
      {0xA800, 0, "<Alt- >"},  // beyond the table: the name of string 9802
      {0x0000, 0, "<Ctrl-Break>"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyToString(c.key, c.shift), c.text) << c.key;
}

TEST_F(MacrosTest, RecordedKeysPlayBackUnderTheHotKeyWithMoreModifiers) {
  Record(kCtrlF5, cellui::kbCtrl, {0x1E61, 0x3062});
  ASSERT_EQ(Sys().Macros->Count(), 1);
  const tMacroDef* m = Sys().Macros->At(0);
  // No comment was given, so the macro is named after its hot key, and Ctrl appears once though
  // both the code and the modifiers say it.
  EXPECT_EQ(m->Comment, "<Ctrl-F5>");
  // The two typed keys only; the closing hot key is not counted.
  EXPECT_EQ(m->GetLen(), 2);
  EXPECT_EQ(Sys().Mode(), kMacroIdle);

  // Ctrl+Shift+F5 holds every modifier of Ctrl+F5: it plays, with an idle tick before each key.
  typed.push_back(KeyEv(kCtrlF5, cellui::kbCtrl | 1));
  // The hot key is swallowed: the read that takes it yields an empty event and just switches to
  // playing.
  EXPECT_EQ(Next().What, cellui::evNothing);
  EXPECT_EQ(Sys().Mode(), kMacroPlaying);
  EXPECT_EQ(Next().KeyCode, 0x1E61);
  EXPECT_EQ(Next().What, cellui::evIdle);
  EXPECT_EQ(Next().KeyCode, 0x3062);
  EXPECT_EQ(Next().What, cellui::evIdle);
  // After the last key and its tick, one more read finds the macro used up and leaves playing
  // mode.
  Next();
  EXPECT_EQ(Sys().Mode(), kMacroIdle);
  // F5 alone lacks Ctrl: a plain key.
  typed.push_back(KeyEv(kCtrlF5));
  // No macro matches, so the key passes through unchanged.
  EXPECT_EQ(Next().KeyCode, kCtrlF5);
}

TEST_F(MacrosTest, CtrlBreakStopsPlayingAndRecording) {
  Record(kF5, 0, {0x1E61, 0x3062, 0x2E63});
  typed.push_back(KeyEv(kF5));
  Next();
  EXPECT_EQ(Next().KeyCode, 0x1E61);
  // Queued while the first of three keys has been played, so two are still to come.
  typed.push_back(KeyEv(kCtrlBreakKey));
  Next();  // the idle tick queued with the first key
  EXPECT_EQ(Next().What, cellui::evIdle);
  EXPECT_EQ(Sys().Mode(), kMacroIdle);
  // Neither the two remaining keys nor Ctrl+Break itself reaches the application.
  EXPECT_EQ(Drain(), std::vector<uint16_t>{});

  // Ctrl+Break while recording drops the recording.
  app->PutEvent(*std::make_unique<TEvent>(CommandEv(cmRecordMacro)));
  typed.push_back(KeyEv(0x4400));
  Next();
  EXPECT_EQ(Sys().Mode(), kMacroRecording);
  // The closing hot key is typed after Ctrl+Break. If recording were still on, it would store a
  // second macro; the count of 1 shows it was not.
  typed = {KeyEv(0x1E61), KeyEv(kCtrlBreakKey), KeyEv(0x4400)};
  Drain();
  EXPECT_EQ(Sys().Macros->Count(), 1);
}

TEST_F(MacrosTest, AnEmptyRecordingStoresNothing) {
  Record(kF5, 0, {});
  // The hot key typed twice with nothing between them starts and ends the recording, and no macro
  // of zero keys is kept.
  EXPECT_EQ(Sys().Macros->Count(), 0);
  EXPECT_EQ(Sys().Mode(), kMacroIdle);
}

TEST_F(MacrosTest, AMacroIsReplacedOnlyAfterYes) {
  Record(kF5, 0, {0x1E61});
  // The order matters: No must leave the one-key macro in place for the second pass, where Yes
  // replaces it with the two-key one.
  for (uint16_t answer : {cellui::cmNo, cellui::cmYes}) {
    answers = {answer};
    // Each pass looks at messages[0], so questions from the pass before are dropped first.
    messages.clear();
    Record(kF5, 0, {0x3062, 0x3062});
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Переписать макрос : \"<F5>\"?");
    ASSERT_EQ(Sys().Macros->Count(), 1);
    EXPECT_EQ(Sys().Macros->At(0)->GetLen(), answer == cellui::cmYes ? 2 : 1);
  }
}

TEST_F(MacrosTest, TheMacroListDeletesAndPlays) {
  Sys().Macros->PutMacro(new tMacroDef({kF5, 0}, {{0x1E61, 0}}, "one"));
  Sys().Macros->PutMacro(new tMacroDef({0x4000, 0}, {{0x3062, 0}}, "two"));
  Sys().Macros->PutMacro(new tMacroDef({0x4100, 0}, {{0x2E63, 0}}, "three"));
  // Del on the first line deletes it; Play on the next one puts its hot key back and ends.
  // Put-back events come out newest first.
  app->PutEvent(*std::make_unique<TEvent>(CommandEv(cmMacroPlay)));
  app->PutEvent(*std::make_unique<TEvent>(KeyEv(0x5300)));
  // Put in last and so read first: the list opens, then takes Del, then Play.
  app->PutEvent(*std::make_unique<TEvent>(CommandEv(cmViewMacros)));
  // One read does it all, as the list runs inside the handling of its command and takes the other
  // two events itself.
  Next();
  ASSERT_EQ(Sys().Macros->Count(), 2);
  EXPECT_EQ(Sys().Macros->At(0)->Comment, "two");
  // Play inside the list does not start the macro; it leaves only the hot key in the queue.
  EXPECT_EQ(Sys().Mode(), kMacroIdle);
  // The hot key put back starts the macro once the list is gone.
  Next();
  EXPECT_EQ(Sys().Mode(), kMacroPlaying);
  EXPECT_EQ(Next().KeyCode, 0x3062);
}

// The list's view of the macros: found in the dialogs open on the desktop.
cellui::tListViewer* ShownList() {
  // Looks one level down, at the direct children of each group on the desktop, and returns the
  // first list it meets, or null if there is none.
  for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
    if (auto* g = dynamic_cast<cellui::tGroup*>(v))
      for (cellui::tView* c = g->First(); c != nullptr; c = c->NextView())
        if (auto* l = dynamic_cast<cellui::tListViewer*>(c)) return l;
  return nullptr;
}

// While the editor is open the edited macro and the one in the top visible row have changed
// places; closing it restores the order, whether cancelled or accepted. A new hot key already used
// by another macro removes that other macro.
TEST_F(MacrosTest, TheEditedMacroShowsInTheTopRowWhileItsEditorRuns) {
  constexpr uint16_t kF3 = 0x3D00;
  struct Case {
    const char* what;
    std::vector<TEvent> editor;  // typed into the editor
    std::vector<std::string> after;
    uint16_t last_key;
  } cases[] = {
      {"cancelled", {CommandEv(cellui::cmCancel)},
       {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11"}, 0x8600},
      {"accepted", {CommandEv(cellui::cmOK)},
       {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11"}, 0x8600},
      // The new hot key is the top row's macro's: that one goes.
      {"taking the top one's key", {KeyEv(kF3), CommandEv(cellui::cmOK)},
       {"m0", "m1", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11"}, kF3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sys().Macros->FreeAll();
    // The position matters: m2, the top row once the list has scrolled, has F3, which the third
    // case gives to m11.
    const uint16_t keys[] = {0x3B00, 0x3C00, kF3, 0x3E00, 0x3F00, 0x4000,
                             0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600};
    for (int i = 0; i < 12; ++i)
      Sys().Macros->PutMacro(new tMacroDef({keys[i], 0}, {{0x1E61, 0}}, "m" + std::to_string(i)));
    // Down to the last of twelve rows in a ten-row list: the list scrolls by two.
    for (int i = 0; i < 11; ++i) typed.push_back(KeyEv(0x5000));
    typed.push_back(CommandEv(cmMacroEdit));
    // These start at values the list cannot give, so the checks below fail if the callback has not
    // run.
    int16_t top = -1, focused = -1;
    std::string top_text, last_text;
    // Runs when the eleven Downs and the edit command have been used up, that is while the editor
    // waits for a key, so it sees the list in its swapped state.
    when_idle = [&] {
      cellui::tListViewer* list = ShownList();
      ASSERT_NE(list, nullptr);
      top = list->TopItem;
      focused = list->FocusedItem;
      top_text = list->GetText(top, 60);
      last_text = list->GetText(11, 60);
      for (const TEvent& e : c.editor) typed.push_back(e);
      // The editor's own events close the editor; this cancel is left for the list behind it.
      typed.push_back(CommandEv(cellui::cmCancel));
    };
    app->PutEvent(*std::make_unique<TEvent>(CommandEv(cmViewMacros)));
    Next();
    EXPECT_EQ(top, 2);
    EXPECT_EQ(focused, top);
    EXPECT_NE(top_text.find("| m11"), std::string::npos) << top_text;
    // Row 11 was the focused one; m2 stands there while m11 is shown in row 2.
    EXPECT_NE(last_text.find("| m2"), std::string::npos) << last_text;
    std::vector<std::string> after;
    for (int i = 0; i < Sys().Macros->Count(); ++i) after.push_back(Sys().Macros->At(i)->Comment);
    EXPECT_EQ(after, c.after);
    // Taking F3 changes the last macro's key to F3 as well as removing m2; in the other cases it
    // stays 0x8600.
    EXPECT_EQ(Sys().Macros->At(Sys().Macros->Count() - 1)->HotKey.KeyCode, c.last_key);
  }
}

TEST_F(MacrosTest, KeysTypedIntoHiddenInputsAreNotRecorded) {
  // One byte more than the input's maximum of 10 characters.
  uint8_t data[11] = {};
  auto* d = new cellui::tDialog(tRect{{0, 0}, {30, 6}}, "");
  auto* input = new TInputString(data, tRect{{1, 1}, {20, 2}}, 10);
  input->InputFlags |= ifHidden;
  d->Insert(input);
  // Starts recording directly, without the command and its hot-key dialog.
  Sys().StartRecord({kF5, 0}, "");
  typed = {KeyEv(0x1E61)};
  Drain();
  cellui::Desktop()->Insert(d);
  // Makes the dialog current, so its hidden input is where the next two keys go.
  d->Select();
  typed = {KeyEv(0x3062), KeyEv(0x2E63)};
  Drain();
  // Taken off the desktop before it is destroyed; keys typed from here on are recorded again.
  cellui::Desktop()->Delete(d);
  cellui::DestroyView(d);
  typed = {KeyEv(0x2064), KeyEv(kF5)};
  Drain();
  ASSERT_EQ(Sys().Macros->Count(), 1);
  const tMacroDef* m = Sys().Macros->At(0);
  // Four keys were typed during the recording, and the two meant for the hidden input are left
  // out.
  ASSERT_EQ(m->GetLen(), 2);
  // A macro's keys are counted from 1, while the macro list is counted from 0.
  EXPECT_EQ(m->GetAt(1).KeyCode, 0x1E61);
  EXPECT_EQ(m->GetAt(2).KeyCode, 0x2064);
}

TEST_F(MacrosTest, AFullRecordingKeepsWhatWasTypedAndSaysSo) {
  Sys().StartRecord({kF5, 0}, "");
  // Goes one key past the maximum: that last key finds the recording full and ends it, with no
  // closing hot key.
  for (size_t i = 0; i <= kMaxMacroKeys; ++i) {
    typed.push_back(KeyEv(0x1E61));
    Next();
  }
  EXPECT_EQ(Sys().Mode(), kMacroIdle);
  ASSERT_EQ(Sys().Macros->Count(), 1);
  // The extra key is not stored, and the ones before it are kept as a macro.
  EXPECT_EQ(size_t(Sys().Macros->At(0)->GetLen()), kMaxMacroKeys);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], kMsgMacroBufferFull);
}

// The identification, the tag, the graph header and two macros.
Bytes TwoMacroFile() {
  Bytes b;
  auto add = [&b](std::string_view t) { b.insert(b.end(), t.begin(), t.end()); };
  // 30 characters of one byte each and the 0x1A make 31 bytes, so the tag starts at offset 31. The
  // damaged files below rely on these offsets, and a change in length here moves them.
  add("Конфигурационный файл макросов\x1A");
  add("TEVENT.KBDSTATE");
  // The length is given because the text holds zero bytes, which would otherwise end it early.
  add(std::string("\xD4\x02\x96\x49\0\0\0\0", 8));
  add(std::string("\x02\x00\x0B\x00\x0A\x00", 6));  // count, limit, delta
  add(std::string("\xFF\xFF\x09tMacroDef\x00\x62\x04\x02\x00\x03\x00\x00\x00"
                  "\x61\x1E\x00\x0D\x1C\x00\x03", 28));
  add("раз");
  add(std::string("\xFF\xFF\x09tMacroDef\x00\x3F\x00\x01\x00\x03\x00\x00\x00\x62\x30\x00\x03", 25));
  add("два");
  return b;
}

TEST_F(MacrosTest, MacroFileOfTwoMacrosHasFixedBytesAndLoadsBack) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  ASSERT_EQ(env.CreateDirectory("/m"), 0u);
  // The same hot keys, keys and comments as in TwoMacroFile, in the same order, as the files are
  // compared byte by byte.
  Sys().Macros->PutMacro(new tMacroDef({kCtrlF5, 4}, {{0x1E61, 0}, {0x1C0D, 0}}, "раз"));
  Sys().Macros->PutMacro(new tMacroDef({kF5, 0}, {{0x3062, 0}}, "два"));
  SaveMacroToFile("/m/A.MAC");
  std::string got;
  ASSERT_EQ(platform::ReadWholeFile(env, "/m/A.MAC", &got), 0u);
  const Bytes want = TwoMacroFile();
  EXPECT_EQ(Bytes(got.begin(), got.end()), want);

  // Emptied first, so what is found afterwards can only come from the file.
  Sys().Macros->FreeAll();
  LoadMacroFromFile("/m/A.MAC");
  ASSERT_EQ(Sys().Macros->Count(), 2);
  EXPECT_EQ(Sys().Macros->At(0)->Comment, "раз");
  EXPECT_EQ(Sys().Macros->At(1)->GetAt(1).KeyCode, 0x3062);
  // The loaded system took the hooks: its macro plays.
  typed.push_back(KeyEv(kF5));
  Next();
  // The key comes from the loaded macro, so loading also connects the new system to the
  // application's events.
  EXPECT_EQ(Next().KeyCode, 0x3062);
}

TEST_F(MacrosTest, RefusedFilesKeepTheCurrentMacros) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  ASSERT_EQ(env.CreateDirectory("/m"), 0u);
  Sys().Macros->PutMacro(new tMacroDef({kF5, 0}, {{0x3062, 0}}, "keep"));
  // The undamaged file is the one the saving test compares with, so each refusal below is due to
  // the one change made to it.
  const Bytes good = TwoMacroFile();
  // Offsets count from the start of TwoMacroFile: the tag at 31, the macro count at 54, the first
  // class name at 63, its key count at 75 and item size at 77. The count case writes 127 over 2,
  // above the limit of 11. "tScroller" has nine letters like "tMacroDef", so the name's length
  // stays right and only the type differs. Cutting at 90 loses the last letter of the first
  // comment.
  struct Case {
    const char* what;
    size_t at;  // where the bytes go; past the end cuts the file there
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"another identification", 0, {'X'}, kMsgNotMacroFile},
      {"shorter than the identification", 20, {}, kMsgNotMacroFile},
      {"another tag", 31, {'X'}, kMsgMacroReadError},
      {"item size 4", 77, {4}, kMsgMacroReadError},
      {"key count past the end", 75, {0xFF, 0x7F}, kMsgMacroReadError},
      {"macro count past the limit", 54, {0x7F, 0x00}, kMsgMacroReadError},
      {"cut inside a macro", 90, {}, kMsgMacroReadError},
      {"another class", 63, {'X'}, kMsgMacroReadError},
      {"an object of another type", 63, {'t', 'S', 'c', 'r', 'o', 'l', 'l', 'e', 'r'}, kMsgMacroReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    // With no bytes the file is cut at the offset; otherwise they overwrite what is there and the
    // length stays the same.
    if (c.bytes.empty()) b.resize(c.at);
    else std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + std::ptrdiff_t(c.at));
    ASSERT_EQ(platform::WriteWholeFile(env, "/m/B.MAC", std::string(b.begin(), b.end())), 0u);
    tMacroSystem* before = MacroSystem();
    try {
      LoadMacroFromFile("/m/B.MAC");
      ADD_FAILURE();
    } catch (const core::EError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The same object, not an equal one: a load that fails partway must not have replaced the
    // current system.
    EXPECT_EQ(MacroSystem(), before);
    ASSERT_EQ(Sys().Macros->Count(), 1);
    EXPECT_EQ(Sys().Macros->At(0)->Comment, "keep");
    EXPECT_EQ(Sys().Mode(), kMacroIdle);
  }
}

TEST_F(MacrosTest, AFifoOrADeviceIsNoMacroFileAndIsNotWaitedFor) {
  platform::MemoryEnv memory;
  memory.MakeDirectories("/d");
  // Wraps the memory files and adds names that stand for a FIFO and a device.
  testing_support::SpecialFilesEnv env(&memory);
  platform::ScopedEnv scoped{&env};
  Sys().Macros->PutMacro(new tMacroDef({kF5, 0}, {{0x3062, 0}}, "keep"));
  for (const char* name : {testing_support::SpecialFilesEnv::kFifo, testing_support::SpecialFilesEnv::kDevice}) {
    SCOPED_TRACE(name);
    try {
      LoadMacroFromFile(name);
      ADD_FAILURE() << "loaded";
    } catch (const core::EError& e) {
      EXPECT_STREQ(e.what(), kMsgNotMacroFile);
    }
    ASSERT_EQ(Sys().Macros->Count(), 1);
    EXPECT_EQ(Sys().Macros->At(0)->Comment, "keep");
  }
  // Both are refused before being waited on or read, since a FIFO without a writer could block the
  // program and a device may have no end.
  EXPECT_EQ(env.waits, 0);
  EXPECT_EQ(env.device_read, 0u);
}

TEST_F(MacrosTest, AFailedSaveKeepsThePreviousFile) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  ASSERT_EQ(env.CreateDirectory("/m"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env, "/m/A.MAC", "old"), 0u);
  Sys().Macros->PutMacro(new tMacroDef({kF5, 0}, {{0x3062, 0}}, "new"));
  // Each pass breaks another step of saving: writing the data, flushing it, or renaming it over
  // the old file.
  for (auto op : {platform::FaultEnv::Op::kWrite, platform::FaultEnv::Op::kSync,
                  platform::FaultEnv::Op::kRename}) {
    // Made anew for each pass, so the fault of one pass does not carry over; the files themselves
    // stay in `env`.
    platform::FaultEnv faults(&env);
    platform::ScopedEnv failing{&faults};
    faults.DiskFullAfter(-1);
    faults.FailNth(op, 1, 112);
    EXPECT_THROW(SaveMacroToFile("/m/A.MAC"), core::EError);
  }
  // Read through `env` after the loop, when the failing layer is gone. Besides the old contents,
  // this checks that no partly written file was left in the directory.
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(env.ListDirectory("/m", &entries), 0u);
  EXPECT_EQ(entries.size(), 1u);  // no file left beside it
  std::string got;
  ASSERT_EQ(platform::ReadWholeFile(env, "/m/A.MAC", &got), 0u);
  EXPECT_EQ(got, "old");
}

// A file named in Russian letters is written under that name, which the load then finds.
TEST_F(MacrosTest, AFileNamedInRussianLettersIsSavedUnderItsName) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  ASSERT_EQ(env.CreateDirectory("/m"), 0u);
  Sys().Macros->PutMacro(new tMacroDef({kF5, 0}, {{0x3062, 0}}, "два"));
  SaveMacroToFile("/m/Мои макросы.MAC");
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(env.ListDirectory("/m", &entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  // The directory gives names in UTF-8, so the expected name is a u8 literal, while the path given
  // to the save is an ordinary one.
  EXPECT_EQ(entries[0].name, reinterpret_cast<const char*>(u8"Мои макросы.MAC"));
  Sys().Macros->FreeAll();
  // Given the same ordinary path as the save, so both must convert the name alike to reach the one
  // file.
  LoadMacroFromFile("/m/Мои макросы.MAC");
  ASSERT_EQ(Sys().Macros->Count(), 1);
  EXPECT_EQ(Sys().Macros->At(0)->Comment, "два");
}

}  // namespace
}  // namespace dialogs
