/*
 * Drives dialogs with scripted events and checks what they ask of their controls, which page they
 * show and how they answer. Run feeds events to one dialog and gives back its closing command, or
 * cmCancel when the events end with the dialog still open; the dialog lives on, so focus, page and
 * typed text carry over to the next Run until the test destroys it. Script instead queues events
 * for dialogs that the password functions open themselves. Errors and messages shown on the way
 * are collected by the fixture in errors and messages.
 */
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::Char;
using testing_support::CommandEv;
using testing_support::Bytes;
using testing_support::DialogsTest;
using testing_support::KeyEv;
using testing_support::kEnter;
using testing_support::kEsc;
using testing_support::kPgDn;
using testing_support::kPgUp;
using testing_support::kShiftTab;
using testing_support::kTab;

// A control that logs what the protocol asks of it, refusing or raising where told.
class FakeControl : public cellui::tView {
 public:
  // The log is kept by reference and shared by all controls of a test, so their entries form one
  // sequence; it has to outlive them. Without evBroadcast in the mask the store and reload
  // commands would not arrive.
  FakeControl(std::string name, std::vector<std::string>& log, int row)
      : cellui::tView(tRect{{2, int16_t(row)}, {12, int16_t(row + 1)}}), name_(std::move(name)), log_(log) {
    Options |= cellui::ofSelectable;
    EventMask |= cellui::evBroadcast;
  }
  // Only the acceptance question is logged and can be refused; every other command gets true.
  bool Valid(uint16_t command) override {
    if (command == cmValidAccept) log_.push_back(name_ + ":520");
    return !(command == cmValidAccept && refuse);
  }
  // The entry is logged before the exception is raised, so a control that fails still shows that
  // it was reached. Expected logs use the numbers: 520 asks for acceptance, 522 stores, 524 says
  // the values are stored, 43908 reloads.
  void HandleEvent(TEvent& e) override {
    if (e.What == cellui::evBroadcast &&
        (e.Command == cmStoreValues || e.Command == cmValuesStored || e.Command == cmReloadValues)) {
      log_.push_back(name_ + ":" + std::to_string(e.Command));
      if (e.Command == cmValuesStored && raise_on_stored) core::Raise(core::EError("save failed"));
    }
    cellui::tView::HandleEvent(e);
  }
  bool refuse = false;
  bool raise_on_stored = false;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class DialogContTest : public DialogsTest {};

TEST_F(DialogContTest, AcceptsOnlyWhenEveryControlAgreesThenWritesBack) {
  std::vector<std::string> log;
  auto* d = new tDialogCont(tRect{{0, 0}, {40, 10}}, "T");
  auto* a = new FakeControl("a", log, 2);
  auto* b = new FakeControl("b", log, 4);
  d->Insert(a);
  d->Insert(b);
  b->refuse = true;
  EXPECT_EQ(Run(d, {CommandEv(cellui::cmOK)}), cellui::cmCancel);
  // The control inserted last is asked first, and its refusal ends the round: a is not asked and
  // nothing is stored.
  EXPECT_EQ(log, (std::vector<std::string>{"b:520"}));
  log.clear();
  b->refuse = false;
  EXPECT_EQ(Run(d, {CommandEv(cellui::cmOK)}), cellui::cmOK);
  // Each stage passes over both controls before the next begins, so no control stores its value
  // until all have agreed.
  EXPECT_EQ(log, (std::vector<std::string>{"b:520", "a:520", "b:522", "a:522", "b:524", "a:524"}));
  cellui::DestroyView(d);
}

TEST_F(DialogContTest, AFailureWhileSavingReloadsEveryControlAndIsShown) {
  std::vector<std::string> log;
  auto* d = new tDialogCont(tRect{{0, 0}, {40, 10}}, "T");
  auto* a = new FakeControl("a", log, 2);
  d->Insert(a);
  a->raise_on_stored = true;
  EXPECT_EQ(Run(d, {CommandEv(cellui::cmOK)}), cellui::cmCancel);
  // The exception raised at 524 does not leave Run. The control is told to reload, the text lands
  // in errors and the dialog stays open, hence cmCancel.
  EXPECT_EQ(log, (std::vector<std::string>{"a:520", "a:522", "a:524", "a:43908"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "save failed");
  cellui::DestroyView(d);
}

TEST_F(DialogContTest, TypedInputsWriteBackOnlyOnAcceptance) {
  int16_t bound = 7;
  auto* d = new tDialogCont(tRect{{0, 0}, {40, 10}}, "T");
  auto* in = new TInputInteger(&bound, tRect{{2, 2}, {12, 3}}, 6);
  d->Insert(in);
  in->Select();
  // Cancel after typing keeps the bound value.
  EXPECT_EQ(Run(d, {Char('4'), Char('2'), KeyEv(kEsc)}), cellui::cmCancel);
  EXPECT_EQ(bound, 7);
  // Fills the input from the bound 7 again after the cancelled run. Typing replaces that text, so
  // the result is 42 and not 742.
  in->SetData(&bound);
  EXPECT_EQ(Run(d, {Char('4'), Char('2'), CommandEv(cellui::cmOK)}), cellui::cmOK);
  EXPECT_EQ(bound, 42);
  cellui::DestroyView(d);
}

// Three pages: an input on each, OK and Cancel seen on every page.
class MultiPageTest : public DialogsTest {
 protected:
  // Builds the dialog that all page tests start from, with the focus on the first input of the
  // first page. MultiInsert counts pages from 1, while the arrays here and CurrentPage count from
  // 0.
  void SetUp() override {
    DialogsTest::SetUp();
    d = new tMultiDialog(tRect{{0, 0}, {50, 10}}, "Pages");
    for (int p = 0; p < 3; ++p) {
      values[p][0] = 0;
      inputs[p] = new TInputString(values[p], tRect{{12, 2}, {30, 3}}, 10);
      // Both inputs of a page share one row of 40 bytes, the second starting at byte 20, so their
      // limit of 10 characters keeps them apart.
      second[p] = new TInputString(values[p] + 20, tRect{{12, 4}, {30, 5}}, 10);
      labels[p] = new cellui::tLabel(tRect{{2, 2}, {11, 3}}, p == 1 ? "~Ф~амилия" : "Поле", inputs[p]);
      d->MultiInsert(inputs[p], p + 1);
      d->MultiInsert(second[p], p + 1);
      d->MultiInsert(labels[p], p + 1);
    }
    // Put in with Insert and not MultiInsert, so it belongs to no page and stays in view on all of
    // them.
    ok = new cellui::tButton(tRect{{34, 7}, {46, 9}}, "~O~K", cellui::cmOK, cellui::bfDefault);
    d->Insert(ok);
    inputs[0]->Select();
  }
  void TearDown() override {
    cellui::DestroyView(d);
    DialogsTest::TearDown();
  }
  tMultiDialog* d = nullptr;
  uint8_t values[3][40] = {};
  TInputString* inputs[3] = {};
  TInputString* second[3] = {};
  cellui::tLabel* labels[3] = {};
  cellui::tButton* ok = nullptr;
};

TEST_F(MultiPageTest, PagesStackBelowTheShownOneAndTheIndicatorCounts) {
  EXPECT_EQ(d->PageCount, 3);
  EXPECT_EQ(d->CurrentPage, 0);
  // Each page lies one dialog height of 10 below the one before: row 2 becomes 12 and then 22.
  EXPECT_EQ(inputs[0]->Top, 2);
  EXPECT_EQ(inputs[1]->Top, 12);
  EXPECT_EQ(inputs[2]->Top, 22);
  ASSERT_NE(d->PageBar, nullptr);
  EXPECT_EQ(d->PageBar->Max, 2);
  // The indicator's Location carries numbers: X is the last page, the same 2 as PageBar->Max, and
  // Y the current page.
  EXPECT_EQ(d->PageIndicator->Location.X, 2);
  EXPECT_EQ(d->PageIndicator->Location.Y, 0);
}

TEST_F(MultiPageTest, OkWithAnInvalidInputOnPageThreeShowsItsPage) {
  // Nothing has been typed, so requiring this input is enough to make it invalid while page 0 is
  // shown.
  inputs[2]->SetFlags(ifRequired);
  EXPECT_EQ(Run(d, {CommandEv(cellui::cmOK)}), cellui::cmCancel);
  EXPECT_EQ(d->CurrentPage, 2);
  EXPECT_EQ(d->Current, inputs[2]);
  EXPECT_EQ(inputs[2]->Top, 2);
  EXPECT_EQ(inputs[0]->Top, 12);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Неправильно введено поле. Повторите");
  EXPECT_EQ(d->PageIndicator->Location.Y, 2);
}

TEST_F(MultiPageTest, PgDnAndPgUpStopAtTheEndsAndRememberTheFocus) {
  EXPECT_EQ(Run(d, {KeyEv(kPgUp)}), cellui::cmCancel);
  EXPECT_EQ(d->CurrentPage, 0);
  second[0]->Select();
  // Two turns reach the last page and the third key changes nothing. A page not visited before
  // starts on its first input; going back finds the input that was left.
  Run(d, {KeyEv(kPgDn), KeyEv(kPgDn), KeyEv(kPgDn)});
  EXPECT_EQ(d->CurrentPage, 2);
  EXPECT_EQ(d->Current, inputs[2]);
  Run(d, {KeyEv(kPgUp), KeyEv(kPgUp)});
  EXPECT_EQ(d->CurrentPage, 0);
  EXPECT_EQ(d->Current, second[0]);
}

TEST_F(MultiPageTest, TabWrapsWithinTheShownPageAndTheCommonControls) {
  // Three stops, the two inputs and OK, so the fourth Tab is back at the first one seen. Labels
  // and the inputs of other pages are passed over.
  std::vector<cellui::tView*> seen;
  for (int i = 0; i < 4; ++i) {
    Run(d, {KeyEv(kTab)});
    seen.push_back(d->Current);
  }
  EXPECT_EQ(seen, (std::vector<cellui::tView*>{second[0], ok, inputs[0], second[0]}));
  Run(d, {KeyEv(kShiftTab)});
  EXPECT_EQ(d->Current, inputs[0]);
  EXPECT_EQ(d->CurrentPage, 0);
}

TEST_F(MultiPageTest, AHotKeyOfAControlOnAnotherPageTurnsToIt) {
  Run(d, {KeyEv(cellui::GetAltCode('\x94'))});  // Alt+Ф, the hot letter of page 2's label
  // The label passes the focus on to its linked input, and the page follows the focus.
  EXPECT_EQ(d->Current, inputs[1]);
  EXPECT_EQ(d->CurrentPage, 1);
  EXPECT_EQ(inputs[1]->Top, 2);
}

TEST_F(MultiPageTest, ThePageBarTurnsPagesUnlessTheCurrentControlRefusesToLetGo) {
  struct Refuser : cellui::tView {
    Refuser() : cellui::tView(tRect{{12, 6}, {20, 7}}) { Options |= cellui::ofSelectable; }
    bool Valid(uint16_t command) override { return command != cmValidLeave; }
  };
  auto* stuck = new Refuser;
  d->MultiInsert(stuck, 3);
  // Back to page 0, so that the turn below really starts from there whatever the insertion did.
  inputs[0]->Select();
  d->PageBar->SetValue(2);
  EXPECT_EQ(d->CurrentPage, 2);
  EXPECT_EQ(d->Current, inputs[2]);
  stuck->Select();
  d->PageBar->SetValue(0);
  EXPECT_EQ(d->CurrentPage, 2);
  // The refused turn also puts the bar back from 0 to 2, so that it keeps showing the real page.
  EXPECT_EQ(d->PageBar->Value, 2);
}

TEST_F(MultiPageTest, AViewTakenOutOfThePagesIsLeftAlone) {
  // Delete takes the view out without destroying it, which is why it is destroyed separately. The
  // page lists have to forget it as well, or the next turn would move a view that no longer
  // exists.
  d->Delete(second[1]);
  cellui::DestroyView(second[1]);
  d->GetNextPage(1, true);
  EXPECT_EQ(inputs[1]->Top, 2);
  d->GetNextPage(0, true);
  EXPECT_EQ(inputs[0]->Top, 2);
}

TEST_F(MultiPageTest, SelectingAControlOnAnotherPageBringsItUp) {
  second[2]->Select();
  EXPECT_EQ(d->CurrentPage, 2);
  EXPECT_EQ(second[2]->Top, 4);
  EXPECT_TRUE(d->Valid(cmValidPage));
}

TEST_F(MultiPageTest, LoadReadsWhatStoreWrites) {
  // Leaves page 0 so that the stored current page is not just the default value.
  d->GetNextPage(1, true);
  core::tRamStream s(64, 1024);
  d->Store(s);
  const size_t size = size_t(s.GetSize());
  s.Seek(0);
  tMultiDialog loaded;
  loaded.Load(s);
  // Load must stop exactly where Store did; a leftover or an overrun would upset whatever is read
  // next.
  EXPECT_EQ(size_t(s.GetPos()), size);
  EXPECT_EQ(loaded.PageCount, 3);
  EXPECT_EQ(loaded.CurrentPage, 1);
  // Three views on each of three pages; OK is not among them. PageFocus has four entries because
  // pages count from 1 there.
  EXPECT_EQ(loaded.PageViews.size(), 9u);
  EXPECT_EQ(loaded.PageFocus.size(), 4u);
  ASSERT_NE(loaded.PageBar, nullptr);
  EXPECT_EQ(loaded.IndexOf(loaded.PageBar), d->IndexOf(d->PageBar));
  // The paging part: bar, indicator, four focus entries, current page, count, nine views.
  const Bytes all = StreamBytes(s);
  // Comes to 38 bytes. The focus entries start at offset 6 and take 8, so the current page is at
  // 14, the page count at 16, the number of views at 18 and the views from 20 on.
  const size_t paging = 2 + 2 + 2 + 4 * 2 + 2 + 2 + 2 + 9 * 2;
  const Bytes tail(all.end() - std::ptrdiff_t(paging), all.end());
  auto u16 = [&](size_t at) { return tail[at] | tail[at + 1] << 8; };
  EXPECT_EQ(u16(0), d->IndexOf(d->PageBar));
  EXPECT_EQ(u16(2), d->IndexOf(d->PageIndicator));
  EXPECT_EQ(u16(4), 4);
  EXPECT_EQ(u16(6), 0);  // entry 0 is unused
  EXPECT_EQ(u16(14), 1);
  EXPECT_EQ(u16(16), 3);
  EXPECT_EQ(u16(18), 9);
  // A stream cut inside the paging part is an error, not a crash.
  Bytes cut(all.begin(), all.end() - 5);
  auto damaged = StreamOf(cut);
  tMultiDialog broken;
  EXPECT_THROW(broken.Load(*damaged), core::EStreamException);
  loaded.Done();
  broken.Done();
}

// ---- Password ------------------------------------------------------------------------------

class PasswordTest : public DialogsTest {};

TEST_F(PasswordTest, TheDialogHidesItsFieldAndIsLaidOutByTheLabel) {
  tDialogCont* d = MakeMyDialog(11, "Пароль", "", "Пароль");
  EXPECT_EQ(d->Width, 28);
  EXPECT_EQ(d->Height, 7);
  TInputString* field = nullptr;
  for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView())
    if (auto* f = dynamic_cast<TInputString*>(v)) field = f;
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->InputFlags & ifHidden);
  // 12 columns before the field and 13 for it make 25, leaving 3 of the dialog's 28 to its right.
  EXPECT_EQ(field->Left, 12);
  EXPECT_EQ(field->Width, 13);
  EXPECT_EQ(d->Current, field);
  cellui::DestroyView(d);
}

TEST_F(PasswordTest, AWrongEntryIsNamedAndAskedAgain) {
  // Desktop runs: wrong, right.
  Script({Char('x'), Char('y'), KeyEv(kEnter), Char('s'), Char('e'), Char('c'), KeyEv(kEnter)});
  EXPECT_TRUE(InputPassWord("sec", "Защита", "", "Пароль"));
  EXPECT_EQ(messages, (std::vector<std::string>{"Пароль введен неверно"}));
}

TEST_F(PasswordTest, CancelAnswersFalse) {
  Script({Char('x'), KeyEv(kEnter), KeyEv(kEsc)});
  EXPECT_FALSE(InputPassWord("sec", "Защита", "Введите пароль", "Пароль"));
  // The one message belongs to the wrong entry; Esc adds none.
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(PasswordTest, AVerifierComparesAStoredHash) {
  const std::string stored = PasswordHash("sec");
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  // Two hashes of one password differ, so they cannot be compared as text; PasswordVerifier has to
  // work from the stored one.
  EXPECT_NE(PasswordHash("sec"), stored);  // a salt of its own each time
  Script({Char('s'), Char('e'), Char('x'), KeyEv(kEnter), Char('s'), Char('e'), Char('c'),
          KeyEv(kEnter)});
  EXPECT_TRUE(InputPassWord(PasswordVerifier(stored), 11, "Защита", "", "Пароль"));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
}

// A hash stored by an earlier run is checked by what it holds; a stored text that is no hash
// of ours (the old fast digest among them) matches nothing.
TEST_F(PasswordTest, StoredHashesAreCheckedByWhatTheyHold) {
  // The text carries its own settings and salt between the dollar signs, so checking needs nothing
  // else from the run that made it.
  const std::string stored =
      "$argon2id$v=19$m=65536,t=2,p=1$94DnAD1RUwD9GCbTnXW3Ww$"
      "1YRJtLquUPoCgTu1KXklLSCJIe4nKvovGqGg6Unr4G0";
  EXPECT_TRUE(PasswordVerifier(stored)("sec"));
  EXPECT_FALSE(PasswordVerifier(stored)("sex"));
  EXPECT_FALSE(PasswordVerifier(stored)(""));
  // Same length and form, with only the last character changed from 0 to 1.
  const std::string damaged = stored.substr(0, stored.size() - 1) + "1";
  // Texts broken in different ways: empty, another kind of digest, a bare prefix, the altered
  // hash, one cut at 40 characters inside the salt, and 300 separators with nothing between them.
  // Each must answer false without raising, even for the right password.
  const std::string not_ours[] = {
      "", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "$argon2id$",
      damaged, stored.substr(0, 40), std::string(300, '$')};
  for (const std::string& text : not_ours) EXPECT_FALSE(PasswordVerifier(text)("sec")) << text;
}

TEST_F(PasswordTest, ExecDialogWithoutADialogAnswersFalse) {
  // A null dialog is answered with false; the text is there because the call takes one, and its
  // value is not checked afterwards.
  std::string text = "kept";
  EXPECT_FALSE(ExecDialog(nullptr, text));
}

}  // namespace
}  // namespace dialogs
