// Lookup inputs against a fake table answering the lookup's named events: the check modes of
// the key link, the text filled at the first idle tick, choosing from a browser or the lookup's
// own list, and the drop-down list controls.
#include <gtest/gtest.h>

#include <map>

#include "core/named_events.h"
#include "core/res_strings.h"
#include "dialogs_fixture.h"

namespace dialogs::testing_support {
namespace {

constexpr uint16_t kDown = 0x5000;

// The dialog holds a word input bound to `key`, a text field, and the lookup that joins them; it
// is not put on the desktop, so tests hand events to the views directly. The table is a handler
// for the lookup's kEvGetSense event: it reads the key, writes the row's text into the field or
// reports a miss.
class LookupTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    dialog = new tDialogCont(tRect{{0, 0}, {60, 12}}, "Справочник");
    link = new TInputWord(&key, tRect{{2, 2}, {8, 3}}, 5);
    field = new TSenseInput(tRect{{9, 2}, {30, 3}}, 20);
    sense = new TAbstractSense(tRect{{30, 2}, {33, 3}}, link, 0, field);
    dialog->tInsert(link);
    dialog->tInsert(field);
    dialog->tInsert(sense);
    table_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      auto* rec = static_cast<tSenseRec*>(call.Data);
      // A null key is read as 0, and `rows` has no 0, so it comes back as not found.
      const uint16_t k = rec->Key != nullptr ? *static_cast<const uint16_t*>(rec->Key) : 0;
      auto it = rows.find(k);
      if (it != rows.end()) sense->SenseInput->fSetData(it->second);
      else rec->NotFound = 1;
      // Set for a miss too: "no such key" is an answer, carried by NotFound, and not the same as
      // nobody answering.
      call.Handled = true;
    });
    core::InstallEventHandler(sense, kEvGetSense, table_->Handler());
  }
  // The handler is registered under the `sense` pointer, so it is removed while that view still
  // exists, before the dialog is destroyed.
  void TearDown() override {
    core::RemoveEventHandler(sense, kEvGetSense, table_->Handler());
    cellui::DestroyView(dialog);
    DialogsTest::TearDown();
  }
  // Hands one idle tick straight to a view, without the application's event loop.
  static void Idle(cellui::tView* v) {
    TEvent e;
    e.What = cellui::evIdle;
    v->HandleEvent(e);
  }

  std::map<uint16_t, std::string> rows = {{1, "Москва"}, {2, "Тула"}};
  uint16_t key = 0;
  tDialogCont* dialog = nullptr;
  TInputWord* link = nullptr;
  TSenseInput* field = nullptr;
  TAbstractSense* sense = nullptr;

 private:
  std::unique_ptr<Hook> table_;
};

// Mode 0 accepts an empty key and refuses an unknown one, mode 1 refuses both, mode 2 accepts an
// unknown key. Where no row is found the field ends up empty, whether or not the key was accepted.
TEST_F(LookupTest, CheckModesOfTheKeyLink) {
  struct Case {
    uint16_t mode;
    const char* typed;
    bool valid;
    const char* message;  // empty: none
    const char* text;
  };
  // The only unknown key among the cases is 7, so one expected text serves each refusal of a
  // missing key.
  const std::string missing = std::string(kMsgKeyMissingHead) + "7" + kMsgKeyMissingTail;
  for (Case c : {Case{0, "1", true, "", "Москва"}, Case{0, "7", false, missing.c_str(), ""},
                 Case{0, "", true, "", ""}, Case{1, "2", true, "", "Тула"},
                 Case{1, "7", false, missing.c_str(), ""}, Case{1, "", false, kMsgFillField, ""},
                 Case{2, "7", true, "", ""}, Case{2, "2", true, "", "Тула"}}) {
    SCOPED_TRACE(std::to_string(c.mode) + " '" + c.typed + "'");
    messages.clear();
    // The bound key and the field start with leftovers that match no expected result: an empty
    // text afterwards proves the check cleared the field, and a 0 key that it reset the variable.
    key = 9;
    field->fSetData("старое");
    sense->SetControl(c.mode);
    link->fSetData(c.typed);
    // Valid itself runs the lookup, so the field and the messages are looked at only after it.
    EXPECT_EQ(link->Valid(cmValidLeave), c.valid);
    EXPECT_EQ(field->Data, c.text);
    // Whole lists are compared, so a second message, or one where none is due, fails the case as
    // well.
    EXPECT_EQ(messages, std::string(c.message).empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.message});
    // Mode 0 clears the bound key with the text; mode 2 leaves it to the input.
    if (c.mode == 0 && std::string(c.typed).empty()) {
      EXPECT_EQ(key, 0);
    }
  }
}

TEST_F(LookupTest, TextFilledAtTheFirstIdleTick) {
  key = 2;
  link->SetData(&key);
  sense->SetData(nullptr);
  // Setting the data leaves the field blank: the table is not asked until an idle tick comes
  // through the dialog.
  EXPECT_EQ(field->Data, "");
  Idle(dialog);
  EXPECT_EQ(field->Data, "Тула");
  EXPECT_EQ(sense->LookupPending, 0);
}

TEST_F(LookupTest, DownInTheKeyLinkOpensTheBrowser) {
  int chosen_broadcasts = 0;
  // Stands in for the browser window: it stores the chosen key and text itself and answers with
  // command 10, the value the lists below return after Enter.
  Hook browser([&](core::tEventCall& call) {
    auto* rec = static_cast<tBrWindowRec*>(call.Data);
    key = 1;
    sense->SenseInput->fSetData("Москва");
    rec->Command = 10;
    call.Handled = true;
  });
  core::InstallEventHandler(sense, kEvInsertBrWindow, browser.Handler());
  link->Select();
  struct Counter : cellui::tView {
    int* n;
    // The view adds broadcasts to its event mask to be sent them, and passes each event on after
    // counting.
    Counter(int* count) : cellui::tView(tRect{{1, 10}, {2, 11}}), n(count) { EventMask |= cellui::evBroadcast; }
    void HandleEvent(TEvent& e) override {
      if (e.What == cellui::evBroadcast && e.Command == cmSenseChosen) ++*n;
      cellui::tView::HandleEvent(e);
    }
  };
  dialog->tInsert(new Counter(&chosen_broadcasts));
  TEvent down = KeyEv(kDown);
  // The focus flag is set by hand, as the dialog is not on the desktop. The key then goes to the
  // lookup and not to the input it watches.
  link->SetState(cellui::sfFocused, true);
  sense->HandleEvent(down);
  EXPECT_EQ(down.What, cellui::evNothing);
  EXPECT_EQ(key, 1);
  // The browser wrote only the variable behind the input, so the "1" shown here means the lookup
  // had the input read its value again.
  EXPECT_EQ(link->Data, "1");
  EXPECT_EQ(field->Data, "Москва");
  EXPECT_EQ(chosen_broadcasts, 1);
  // The hook is a local of this test and TearDown removes just the table's handler, so this one
  // has to go before the hook does.
  core::RemoveEventHandler(sense, kEvInsertBrWindow, browser.Handler());
}

class DropDownTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    // Strings 4100 to 4102 are the three rows that DropDownStr reads from its first number and
    // count.
    for (uint16_t v = 0; v < 3; ++v) core::RegisterResString(uint16_t(4100 + v), names_[v]);
  }
  void TearDown() override {
    // Takes back the numbers registered in SetUp, so they do not stay behind for other tests.
    for (uint16_t v = 0; v < 3; ++v) core::UnregisterResString(uint16_t(4100 + v));
    DialogsTest::TearDown();
  }
  // A dialog on the desktop at row `top` with a drop-down list of the three strings.
  TListSense* Make(int16_t top) {
    dialog_ = new tDialogCont(tRect{{10, top}, {50, int16_t(top + 5)}}, "Выбор");
    // The last argument is the row chosen at the start, counted from 0: 1 gives "второй".
    TListSense* s = DropDownStr(tRect{{2, 2}, {20, 3}}, 4100, 3, 1);
    // The list comes as two views, the text field and the button part, and both must be inserted.
    dialog_->tInsert(s->SenseInput);
    dialog_->tInsert(s);
    cellui::Desktop()->tInsert(dialog_);
    return s;
  }
  // Runs the drop-down window on scripted events and returns the command it closed with. Two
  // cancels follow the script, so the window still closes if the given events leave it open.
  uint16_t Open(TListSense* s, std::initializer_list<TEvent> events) {
    std::vector<TEvent> v(events);
    v.insert(v.end(), 2, CommandEv(cellui::cmCancel));
    // Put-back events come out newest first, so the script is put in from its end.
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    uint16_t command = 0;
    s->DoInsertBrWindow(command);
    // Drops the spare cancels that were not used; left in the queue, they would close the next
    // window opened.
    app->Pending.clear();
    return command;
  }
  void Drop() { cellui::DestroyView(dialog_); }
  static constexpr const char* names_[3] = {"первый", "второй", "третий"};
  tDialogCont* dialog_ = nullptr;
};

TEST_F(DropDownTest, ChoosingAndCancelling) {
  TListSense* s = Make(2);
  EXPECT_EQ(s->SenseInput->Data, "второй");
  // Down moves from row 1 to row 2, but Esc returns 11 and both the text and the focused row go
  // back to row 1.
  EXPECT_EQ(Open(s, {KeyEv(kDown), KeyEv(kEsc)}), 11);
  EXPECT_EQ(s->SenseInput->Data, "второй");
  EXPECT_EQ(s->List()->FocusedItem, 1);
  // The same Down with Enter returns 10 and takes row 2, "третий".
  EXPECT_EQ(Open(s, {KeyEv(kDown), KeyEv(kEnter)}), 10);
  EXPECT_EQ(s->SenseInput->Data, "третий");
  tRect r;
  s->Window->GetBounds(r);
  // The dialog starts at row 2 and the field is at row 2 inside it, so the field is on desktop row
  // 4.
  EXPECT_GT(r.A.Y, 2 + 2) << "below the field";
  Drop();
}

TEST_F(DropDownTest, NearTheBottomTheListOpensAbove) {
  tRect desk;
  cellui::Desktop()->GetExtent(desk);
  // The dialog ends at the desktop's bottom and the field is three rows above that edge. Two rows
  // are left under it, while the list needs five.
  TListSense* s = Make(int16_t(desk.B.Y - 5));
  Open(s, {KeyEv(kEsc)});
  tRect r;
  s->Window->GetBounds(r);
  cellui::tPoint field;
  // The field's place is relative to its dialog and the window's to the desktop, so it is
  // converted through global coordinates before comparing.
  s->Owner->MakeGlobal(cellui::tPoint{s->SenseInput->Left, s->SenseInput->Top}, field);
  cellui::tPoint in_desk;
  cellui::Desktop()->MakeLocal(field, in_desk);
  EXPECT_LE(r.B.Y, in_desk.Y);
  // Three rows of text and two of frame.
  EXPECT_EQ(r.B.Y - r.A.Y, 3 + 2);
  Drop();
}

TEST_F(DropDownTest, NarrowRegionNamesBothEdges) {
  try {
    // The region is 11 - 7 = 4 columns wide, too narrow for a field with its button.
    DropDownList(tRect{{7, 1}, {11, 2}}, 0);
    FAIL() << "made";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(),
                 "Невозможно создать компонент выбора из списка: указана прямоугольная область "
                 "малой ширины: левая граница 7, правая граница 11");
  }
  // Without a maximum the text fits the field less the button.
  TListSense* ok = DropDownList(tRect{{7, 1}, {20, 2}}, 0);
  // 13 columns less 6 leave a maximum of 7 characters.
  EXPECT_EQ(ok->SenseInput->MaxLength, 20 - 7 - 6);
  // Neither view was inserted into a dialog, so each is destroyed on its own.
  cellui::DestroyView(ok->SenseInput);
  cellui::DestroyView(ok);
}


// A lookup over a tree: the chosen node's text, cut to the field; a cancel keeps the place.
class ScrollerSenseTest : public DialogsTest {
 protected:
  // Builds a tree of nine nodes in a framed window and a lookup over it. Add returns the new node,
  // so "Алексин" goes under "Тула" and the lines run "Россия" 0, "Москва" 1, "Тула" 2, "Алексин"
  // 3.
  TScrollerSense* Make(int16_t top, int max_length) {
    auto root = std::make_unique<cellui::tOutlineNode>();
    root->Text = "Россия";
    root->Add("Москва");
    root->Add("Тула")->Add("Алексин");
    for (const char* town : {"Орёл", "Курск", "Тверь", "Псков", "Вологда"}) root->Add(town);
    auto* window = new cellui::tScrollerWindow(tRect{{0, 0}, {20, 8}});
    tRect inner;
    window->GetExtent(inner);
    // One cell less on each side keeps the tree inside the window's frame.
    core::tRect_Grow(inner, -1, -1);
    cellui::tScrollBar* bar = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    auto* tree = new cellui::tOutline(inner, nullptr, bar, std::move(root));
    window->tInsert(tree);
    // The lookup is given the window and not the tree; the window's Viewer field is what names the
    // tree.
    window->Viewer = tree;
    tree->Select();
    dialog_ = new tDialogCont(tRect{{10, top}, {50, int16_t(top + 5)}}, "Выбор");
    auto* field = new TSenseInput(tRect{{2, 2}, {16, 3}}, max_length);
    auto* s = new TScrollerSense(tRect{{16, 2}, {19, 3}}, 0, field, window);
    dialog_->tInsert(field);
    dialog_->tInsert(s);
    cellui::Desktop()->tInsert(dialog_);
    return s;
  }
  uint16_t Open(TScrollerSense* s, std::initializer_list<TEvent> events) {
    std::vector<TEvent> v(events);
    v.insert(v.end(), 2, CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    uint16_t command = 0;
    s->DoInsertBrWindow(command);
    app->Pending.clear();
    return command;
  }
  // The line number in the whole tree: lines scrolled off the top plus the cursor's row in the
  // view.
  static int32_t Line(TScrollerSense* s) { return s->Viewer()->Delta.Y + s->Viewer()->Cursor.Y; }
  tDialogCont* dialog_ = nullptr;
};

TEST_F(ScrollerSenseTest, ChoosingCancellingAndTheFieldLength) {
  TScrollerSense* s = Make(2, 20);
  EXPECT_EQ(s->SenseInput->Data, "Россия") << "the current line shown when made";
  EXPECT_EQ(Open(s, {KeyEv(kDown), KeyEv(kDown), KeyEv(kEnter)}), 10);
  EXPECT_EQ(s->SenseInput->Data, "Тула");
  EXPECT_EQ(Line(s), 2);
  EXPECT_EQ(Open(s, {KeyEv(kDown), KeyEv(kEsc)}), 11);
  EXPECT_EQ(s->SenseInput->Data, "Тула");
  EXPECT_EQ(Line(s), 2) << "a cancel goes back to the remembered line";
  tRect r;
  s->Window->GetBounds(r);
  EXPECT_EQ(r.A.Y, 2 + 2 + 1) << "one row under the field";
  // The window is fitted to the tree's line count plus two frame rows, not kept at the eight rows
  // it was made with.
  EXPECT_EQ(r.B.Y - r.A.Y, s->Viewer()->Limit.Y + 2);
  cellui::DestroyView(dialog_);

  s = Make(2, 3);
  Open(s, {KeyEv(kDown), KeyEv(kDown), KeyEv(kDown), KeyEv(kEnter)});
  EXPECT_EQ(s->SenseInput->Data, "Але") << "cut to the field's maximum";
  cellui::DestroyView(dialog_);
}

TEST_F(ScrollerSenseTest, OpensAboveWhenLessThanHalfTheGroupRemains) {
  tRect desk;
  cellui::Desktop()->GetExtent(desk);
  // Eight rows below the window's top: a list would take them, a tree wants half the group.
  ASSERT_GE(desk.B.Y / 2 - 1, 9);
  const int field_row = desk.B.Y - 9;
  // The field is at row 2 of its dialog, hence the dialog's top two rows higher. A window starting
  // under the field would have 8 rows, and half of a desktop of 20 rows or more is at least 10.
  TScrollerSense* s = Make(int16_t(field_row - 2), 20);
  Open(s, {KeyEv(kEsc)});
  tRect r;
  s->Window->GetBounds(r);
  // The bottom bound is exclusive, so the window's last row is the one just above the field.
  EXPECT_EQ(r.B.Y, field_row) << "ends on the field's row";
  EXPECT_EQ(r.A.Y, field_row - s->Viewer()->Limit.Y - 2);
  cellui::DestroyView(dialog_);
}

// Del is consumed in both modes. Mode 0 does not leave the field empty but shows the tree's
// current line, "Россия", without a broadcast; mode 2 empties it and announces the change once.
TEST_F(ScrollerSenseTest, DelInTheFieldClearsByMode) {
  struct Case {
    uint16_t mode;
    const char* text;
    int broadcasts;
  } cases[] = {{0, "Россия", 0}, {2, "", 1}};
  for (const Case& c : cases) {
    TScrollerSense* s = Make(2, 20);
    int chosen = 0;
    struct Counter : cellui::tView {
      int* n;
      Counter(int* count) : cellui::tView(tRect{{1, 4}, {2, 5}}), n(count) { EventMask |= cellui::evBroadcast; }
      void HandleEvent(TEvent& e) override {
        if (e.What == cellui::evBroadcast && e.Command == cmSenseChosen) ++*n;
        cellui::tView::HandleEvent(e);
      }
    };
    dialog_->tInsert(new Counter(&chosen));
    s->SetControl(c.mode);
    // Differs from both expected texts, so an ignored key fails in either mode.
    s->SenseInput->fSetData("Тула");
    s->SenseInput->SetState(cellui::sfFocused, true);
    TEvent del = KeyEv(0x5300);
    s->HandleEvent(del);
    EXPECT_EQ(del.What, cellui::evNothing);
    EXPECT_EQ(s->SenseInput->Data, c.text) << c.mode;
    EXPECT_EQ(chosen, c.broadcasts) << c.mode;
    cellui::DestroyView(dialog_);
  }
}

}  // namespace
}  // namespace dialogs::testing_support
