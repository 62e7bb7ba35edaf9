// Record operations of the selecting browser over MORVINA's persons, through the browser's
// commands: the layer's record changer writes, the record's dialog is the test's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/brw_inc_search.h"
#include "browsers/edit_rec.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using testing_support::DynBrowserTest;
using testing_support::Key;

// Runs the browser's commands with the user played by data: fill types into the work record, end
// says how the dialog was left, and dialogs and errors keep what the user would have seen. A test
// sets fill and end first, sends the command, then compares the logs and the stored rows.
class EditRecTest : public DynBrowserTest {
 protected:
  void SetUp() override {
    DynBrowserTest::SetUp();
    pers_->PutSubFlag(7);  // the table takes input, changes and deletions
    // The call is logged before fill runs, so a fill that throws still leaves its entry in
    // dialogs. Both fill and end are read at the moment of the call, which lets a test change them
    // between two commands without installing the services again.
    edit_services_.emplace(tEditRecServices{
        [this](dblayer::tData_Changer* c, uint16_t op, uint16_t flags) {
          dialogs.push_back({op, flags});
          if (fill) fill(*c->WorkRecord());
          return end;
        },
        [this](const std::string& t) { errors.push_back(t); }});
  }
  // Members are destroyed after TearDown, so the services have to be dropped by hand here.
  // Otherwise the replacement, whose lambdas point into this fixture, would still be installed
  // while the base takes its own part down.
  void TearDown() override {
    edit_services_.reset();
    DynBrowserTest::TearDown();
  }
  // Uses the cursor's line directly as the item number, which holds only while every record has a
  // line of its own. With a limit on the rows shown, the line must first go through RecordOfLine.
  // ItemGet also leaves the browser's table standing on that record.
  std::string Surname() {
    dblayer::tTable* t = brw->GetData();
    t->ItemGet(brw->CurrentLine());
    std::string name = t->Rec()->GetAsString("Фамилия");
    // Cuts the padding: for "ab  " the last non-blank is at 1 and the erase starts at 2. For a
    // value of blanks alone find_last_not_of gives npos, npos + 1 wraps to 0 and the whole string
    // goes.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
  }
  // Takes the flags from the description of the table, indexed from 0. Together with Specific it
  // gives a before-and-after picture, showing whether an operation that locks a field put
  // everything back.
  std::vector<uint32_t> FieldFlags() {
    std::vector<uint32_t> flags;
    for (int i = 0; i < pers_->GetFieldsNumber(); ++i) flags.push_back(pers_->FindFieldIndexSub(i)->GetFieldFlag());
    return flags;
  }

  // Takes the flags held by the browser's own record, numbered from 1, so field n here is index n
  // - 1 in the description. The two sets are separate: a field locked for a dialog may be changed
  // in one and not in the other.
  std::vector<uint32_t> Specific() {
    std::vector<uint32_t> specific;
    dblayer::tIARecord* r = brw->GetData()->Rec();
    for (int n = 1; n <= r->FieldNum(); ++n) specific.push_back(r->FieldSpecific(n));
    return specific;
  }

  struct Shown {
    uint16_t op, flags;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> dialogs;
  std::vector<std::string> errors;
  // Runs inside the dialog on the changer's work record. Left empty, it stands for a user who
  // confirms without typing, as the deletions here do.
  std::function<void(dblayer::tIARecord&)> fill;
  tRecDialogEnd end = tRecDialogEnd::kAccepted;
  std::optional<ScopedEditRecServices> edit_services_;
};

TEST_F(EditRecTest, AddChangeAndDeleteWriteThroughTheChangerAndTheBrowserFollows) {
  fill = [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодЛица", 4);
    r.SetAsString("Фамилия", "Новиков");
  };
  Command(cmBrwAdd);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров", "Новиков"}));
  EXPECT_EQ(Surname(), "Новиков") << "the cursor on the new record";
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Смирнов"); };
  brw->GoToLine(2);
  Command(cmBrwChange);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Смирнов", "Сидоров", "Новиков"}));
  fill = nullptr;
  brw->GoToLine(4);
  Command(cmBrwDelete);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Смирнов", "Сидоров"}));
  EXPECT_EQ(brw->CurrentLine(), 3) << "the cursor stays within the lines";
  EXPECT_EQ(dialogs, (std::vector<Shown>{{eoAdd, 0}, {eoChange, 0}, {eoDelete, 0}}))
      << "a table that may be changed shows the full form only when it asks for it";
  // A dialog left without a change writes nothing.
  end = tRecDialogEnd::kUnchanged;
  // The work record is altered all the same; only the dialog's answer says that nothing changed.
  // The surnames below therefore show that the answer decides whether a record is written, not the
  // contents of the work record.
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Никто"); };
  Command(cmBrwChange);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Смирнов", "Сидоров"}));
}

// Since the dialog always ends unchanged, none of the eight commands writes, and each case starts
// from the same three persons with the cursor on Петров. The duplicate, change and view need that
// current record; the final comparison confirms that nothing was stored.
TEST_F(EditRecTest, TheFullFormGoesToTheDialogOnlyWhereTheTableAsksForIt) {
  end = tRecDialogEnd::kUnchanged;
  brw->GoToLine(2);
  struct Case {
    uint8_t full_form;
    uint16_t command;
    Shown shown;
  } cases[] = {
      {0, cmBrwAdd, {eoAdd, 0}},
      {0, cmBrwDuplicate, {eoAddCopy, 0}},
      {0, cmBrwFullEdit, {eoChange, 0}},
      {0, cmBrwView, {eoChange, efViewOnly}},
      {1, cmBrwAdd, {eoAdd, efFullForm}},
      {1, cmBrwDuplicate, {eoAddCopy, efFullForm}},
      {1, cmBrwFullEdit, {eoChange, efFullForm}},
      {1, cmBrwView, {eoChange, efFullForm | efViewOnly}},
  };
  // The same four commands run with the table's wish off and then on, so the two halves may differ
  // by efFullForm alone. A view keeps efViewOnly in both, which shows that the two flags are
  // combined independently.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    brw->GetData()->SetFullForm(c.full_form);
    dialogs.clear();
    Command(c.command);
    EXPECT_EQ(dialogs, std::vector<Shown>{c.shown});
  }
  brw->GetData()->SetFullForm(0);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров"}));
}

TEST_F(EditRecTest, UnderALimitTheWindowOfRowsFollowsTheNewAndTheDeletedRecord) {
  // Two rows of the three shown at a time, the cursor on the first.
  brw->SetMaxRecsToShow(2);
  brw->GoToLine(1);
  auto shown = [&] {
    std::vector<std::string> names;
    for (int32_t line = 1; line <= brw->Limit.Y; ++line) {
      brw->GetData()->ItemGet(brw->RecordOfLine(line));
      std::string name = brw->GetData()->Rec()->GetAsString("Фамилия");
      names.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    return names;
  };
  auto current = [&] {
    brw->GetData()->ItemGet(brw->RecordOfLine(brw->CurrentLine()));
    std::string name = brw->GetData()->Rec()->GetAsString("Фамилия");
    return name.erase(name.find_last_not_of(' ') + 1);
  };
  ASSERT_EQ(shown(), (std::vector<std::string>{"Иванов", "Петров"}));
  fill = [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодЛица", 4);
    r.SetAsString("Фамилия", "Новиков");
  };
  // The new record becomes number 4, outside the window of records 1 and 2. The window has to
  // slide to 3 and 4 for the cursor to stand on it, which pushes Иванов and Петров out of view.
  Command(cmBrwAdd);
  EXPECT_EQ(current(), "Новиков") << "the cursor on the new record";
  EXPECT_EQ(shown(), (std::vector<std::string>{"Сидоров", "Новиков"}));
  fill = nullptr;
  // Record 4 goes while the window stands on 3 and 4. It slides back to 2 and 3, so two rows are
  // still filled, and the cursor stays on the second of them, now Сидоров. Deleting by line number
  // without the window's offset would have removed record 2 instead.
  Command(cmBrwDelete);
  EXPECT_EQ(brw->GetData()->tItemNum(), 3) << "the new record went, no other";
  EXPECT_EQ(shown(), (std::vector<std::string>{"Петров", "Сидоров"}));
  EXPECT_EQ(current(), "Сидоров") << "the cursor on the row after, the last one";
}

TEST_F(EditRecTest, AFieldTheRestrictionFixesIsFilledInANewRecordAndItsFlagsComeBack) {
  requests::tRootReq* request = requests::NewRootReq(pers_, 0);
  Narrow("КодОтдела", 10)(request);
  brw->SetUserRestriction(request);
  ASSERT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров"}));
  dblayer::tIARecord* own = brw->GetData()->Rec();
  const int field = own->FieldFromName("КодОтдела");
  // The field takes input as the description gives it; the dialog gets it locked.
  dblayer::tpSubSchemaField* described = pers_->FindFieldIndexSub(field - 1);
  // Both bits are switched on in the description and in the record, so that a lock can be seen at
  // all. Had input been off from the start, the check inside the dialog would pass without
  // anything having been locked.
  described->PutFieldFlag(described->GetFieldFlag() | kSpecInput | kSpecChange);
  own->SetSpecific(field, own->FieldSpecific(field) | kSpecInput | kSpecChange);
  // The snapshots are taken after the bits above are set; an earlier one would differ from the
  // final state because of the test itself.
  const std::vector<uint32_t> flags = FieldFlags();
  const std::vector<uint32_t> specific = Specific();
  int department = 0;
  uint32_t in_dialog = 0;
  // The department is read before anything is written to the record, so the 10 can only have been
  // put there by the operation. The flags are read here as well, since the lock lasts no longer
  // than the operation.
  fill = [&](dblayer::tIARecord& r) {
    department = r.GetAsInteger("КодОтдела");
    in_dialog = r.FieldSpecific(field);
    r.SetAsInteger("КодЛица", 7);
    r.SetAsString("Фамилия", "Орлов");
  };
  Command(cmBrwAdd);
  EXPECT_EQ(department, 10);
  // Of the two bits, input must be gone and change must remain: the lock takes away one right and
  // leaves the other.
  EXPECT_EQ(in_dialog & (kSpecInput | kSpecChange), kSpecChange) << "no input for this operation";
  EXPECT_EQ(FieldFlags(), flags);
  EXPECT_EQ(Specific(), specific);
  // Орлов is listed under the restriction to department 10 although fill never set a department,
  // so the value filled in was also stored.
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Орлов"}));
}

// The dialog ends accepted and fill really alters the work record, the strongest case for a write.
// The change is turned into a view whose result is dropped, while add and delete do not even reach
// the dialog.
TEST_F(EditRecTest, AViewOnlyBrowserShowsWhatItWouldChangeAndChangesNothing) {
  brw->ViewOnly = 1;
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Никто"); };
  struct Case {
    uint16_t command;
    std::vector<Shown> shown;
  } cases[] = {
      {cmBrwChange, {{eoChange, efViewOnly}}},
      {cmBrwDelete, {}},
      {cmBrwAdd, {}},
  };
  for (const Case& c : cases) {
    dialogs.clear();
    Command(c.command);
    EXPECT_EQ(dialogs, c.shown);
    EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров"}));
  }
}

TEST_F(EditRecTest, AViewShowsTheRecordWithoutStartingAChange) {
  // The table takes no changes: a view still shows the record.
  pers_->PutSubFlag(0);
  brw->GoToLine(2);
  std::string shown;
  // Starts with every bit set, so the check on the state fails if the event never came. With 0 it
  // would pass without the handler having run.
  uint16_t state = 0xFFFF;
  fill = [&](dblayer::tIARecord& r) {
    shown = r.GetAsString("Фамилия");
    shown.erase(shown.find_last_not_of(' ') + 1);
    r.SetAsString("Фамилия", "Никто");
  };
  // Looks at the changer while the operation is under way, as its state cannot be asked for once
  // the command has returned. The handler belongs to a local object, so it is removed from the
  // browser before that object goes.
  testing_support::Hook seen([&](core::tEventCall& call) {
    state = static_cast<tEvent_BrwChanger*>(call.Data)->Changer->State();
  });
  core::InstallEventHandler(brw, kEvBrwDataChange, seen.Handler());
  Command(cmBrwView);
  core::RemoveEventHandler(brw, kEvBrwDataChange, seen.Handler());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(dialogs, (std::vector<Shown>{{eoChange, efFullForm | efViewOnly}}))
      << "a table that takes no changes keeps the full form";
  EXPECT_EQ(shown, "Петров");
  // Nothing started on the record, so no other changer is kept off it.
  EXPECT_EQ(state & (dblayer::kDcEditStarted | dblayer::kDcPhysical | dblayer::kDcAddStarted), 0);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров"}));
}

// The keys are queued before the command is sent, because the cell's editor runs inside the
// command and reads them from there. Each round must end in a key that closes the editor, Esc in
// the first and Enter in the second.
TEST_F(EditRecTest, AChangeOnAColumnEditsTheCellAndMovesOverRecordsPostingEach) {
  const int surname = brw->GetColByFieldNum(uint16_t(brw->GetData()->Rec()->FieldFromName("Фамилия")));
  ASSERT_GT(surname, 0);
  brw->SetColCursor(surname);
  auto type = [&](const std::string& text) {
    // The cast through uint8_t keeps letters above 127 as plain codes. A signed char holding 0xD1
    // would otherwise widen to 0xFFD1, which is a different key.
    for (char c : text) root->Push(Key(uint16_t(uint8_t(c))));
  };
  // Typed over the first record, Down posts it and moves on; Esc leaves the second as it was.
  type("Смирнов");
  root->Push(Key(cellui::kbDown));
  type("Кузнецов");
  root->Push(Key(cellui::kbEsc));
  Command(cmBrwChange);
  EXPECT_TRUE(dialogs.empty()) << "no record dialog for a cell";
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Смирнов", "Петров", "Сидоров"}));
  EXPECT_EQ(brw->CurrentLine(), 2);
  EXPECT_EQ(brw->CellChanger, nullptr);
  // Ctrl+PgDn reaches the last record unchanged; Enter there posts it.
  root->Push(Key(cellui::kbCtrlPgDn));
  type("Орлов");
  root->Push(Key(cellui::kbEnter));
  Command(cmBrwChange);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Смирнов", "Петров", "Орлов"}));
  EXPECT_EQ(brw->CurrentLine(), 3);
}

TEST_F(EditRecTest, ARecordAChangeMovesInASortedSetKeepsTheCursor) {
  brw->MakeSort(false, {tSortField{uint16_t(brw->GetData()->Rec()->FieldFromName("Фамилия")), kSortUp}});
  ASSERT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров"}));
  brw->GoToLine(1);
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Яковлев"); };
  Command(cmBrwChange);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Петров", "Сидоров", "Яковлев"}));
  EXPECT_EQ(Surname(), "Яковлев");
}

// Fill sets just the code, so a surname in the new record can come from nowhere but the search
// text. The stored rows are read through a table opened for the purpose, independent of where the
// browser and its search stand.
TEST_F(EditRecTest, ARecordAddedWhileTheSearchInputIsShownGetsTheTypedText) {
  const int field = brw->GetData()->Rec()->FieldFromName("Фамилия");
  // The surname takes input by its description.
  dblayer::tpSubSchemaField* described = pers_->FindFieldIndexSub(field - 1);
  described->PutFieldFlag(described->GetFieldFlag() | kSpecInput);
  new tBrwIncSearch(brw);
  brw->SetColCursor(brw->GetColByFieldNum(uint16_t(field)));
  fill = [](dblayer::tIARecord& r) { r.SetAsInteger("КодЛица", 4); };
  for (char c : std::string("Нов")) root->Push(Key(uint16_t(uint8_t(c))));
  root->Push(Key(0x5200));  // Ins in the input adds a record
  root->Push(Key(cellui::kbEsc));
  root->Pump();
  ASSERT_EQ(dialogs.size(), 1u);
  core::Owned<dblayer::tTable> stored(db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  std::vector<std::string> names;
  for (int32_t i = 1; i <= stored->tItemNum(); ++i) {
    stored->ItemGet(i);
    std::string name = stored->Rec()->GetAsString("Фамилия");
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Иванов", "Петров", "Сидоров", "Нов"}));
}

TEST_F(EditRecTest, ARecordAddedWhileADateIsTypedGetsTheDateByTheFieldsPicture) {
  const int field = brw->GetData()->Rec()->FieldFromName("ДатаРожд");
  dblayer::tpSubSchemaField* described = pers_->FindFieldIndexSub(field - 1);
  described->PutFieldFlag(described->GetFieldFlag() | kSpecInput);
  new tBrwIncSearch(brw);
  brw->SetColCursor(brw->GetColByFieldNum(uint16_t(field)));
  struct Case {
    const char* typed;
    int32_t code;
    const char* shown;  // the new record's date as the field shows it; null: none (0)
  };
  // The field has no picture of its own: the date is read as the layer reads a date's text.
  const Case cases[] = {{"01/02/2003", 5, "01/02/2003"},
                        {"01/02/03", 4, "01/02/1903"},
                        {"31/13/03", 6, nullptr},
                        {"1", 7, nullptr}};
  for (const Case& c : cases) {
    dialogs.clear();
    fill = [&c](dblayer::tIARecord& r) { r.SetAsInteger("КодЛица", c.code); };
    for (char ch : std::string(c.typed)) root->Push(Key(uint16_t(uint8_t(ch))));
    root->Push(Key(0x5200));  // Ins in the input adds a record
    root->Push(Key(cellui::kbEsc));
    root->Pump();
    ASSERT_EQ(dialogs.size(), 1u) << c.typed;
    core::Owned<dblayer::tTable> stored(db_->SubSchemaOpen("PERS")->GetNotVirtTable());
    // Without this flag, a record that was never added would pass silently, as the loop would find
    // no matching code and check nothing.
    bool found = false;
    for (int32_t i = 1; i <= stored->tItemNum(); ++i) {
      stored->ItemGet(i);
      if (stored->Rec()->GetAsInteger("КодЛица") != c.code) continue;
      found = true;
      const int32_t date = stored->Rec()->GetAsIntegerByNumber(field);
      if (c.shown != nullptr) {
        std::string shown = stored->Rec()->FieldToStr(field);
        // Blanks are cut on both sides, because the field's text may be padded to its width. The
        // comparison is about the date itself, not its alignment.
        shown.erase(0, shown.find_first_not_of(' '));
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown, c.shown) << c.typed;
        EXPECT_NE(date, 0) << c.typed;
      } else {
        EXPECT_EQ(date, 0) << c.typed;
      }
    }
    EXPECT_TRUE(found) << c.typed;
    // The search's input goes before the next case.
    root->Push(Key(cellui::kbEsc));
    root->Pump();
  }
}

TEST_F(EditRecTest, ACellEditStopsWhereTheNextRecordCannotBeChanged) {
  // Changes allowed, but the second record is being changed by another editor.
  struct Owner : core::tSObject {} owner, other_owner;
  core::Owned<dblayer::tData_Changer> other(dblayer::CreateDataChangerHook(brw->GetData()));
  other->SetOwnerObject(&other_owner);
  other->SetParams(2);
  other->start_Change_Rec(eoChange);
  // The browser makes its changer itself, so the test can reach it only through this event, raised
  // when the changer is ready. This is where it gets an owner other than the one holding record 2.
  testing_support::Hook owned([&](core::tEventCall& call) {
    static_cast<tEvent_BrwChanger*>(call.Data)->Changer->SetOwnerObject(&owner);
  });
  core::InstallEventHandler(brw, kEvBrwChangerReady, owned.Handler());
  brw->SetColCursor(brw->GetColByFieldNum(uint16_t(brw->GetData()->Rec()->FieldFromName("Фамилия"))));
  for (char c : std::string("Смирнов")) root->Push(Key(uint16_t(uint8_t(c))));
  // Down posts Смирнов to record 1 and then tries to start on record 2, which is held. The refusal
  // is shown and ends the edit, but the record already posted stays changed.
  root->Push(Key(cellui::kbDown));
  root->Push(Key(cellui::kbEnter));  // never reached: the edit ended
  Command(cmBrwChange);
  core::RemoveEventHandler(brw, kEvBrwChangerReady, owned.Handler());
  EXPECT_EQ(errors, (std::vector<std::string>{"Вы уже изменяете эту запись!"}));
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Смирнов", "Петров", "Сидоров"}));
}

TEST_F(EditRecTest, ABrowserFollowingAnotherFillsTheLinkFieldOfANewRecord) {
  pcmds_->PutSubFlag(7);
  // The link field takes input as described; the new record's dialog gets it locked.
  for (int i = 0; i < pcmds_->GetFieldsNumber(); ++i) {
    dblayer::tpSubSchemaField* f = pcmds_->FindFieldIndexSub(i);
    f->PutFieldFlag(f->GetFieldFlag() | kSpecInput);
  }
  auto* cmds_win = new cellui::tWindow(tRect{{0, 10}, {60, 20}}, "PCMDS", 0);
  auto* cmds = new tZnSBrowser(tRect{{1, 1}, {59, 9}}, nullptr, nullptr,
                               db_->SubSchemaOpen("PCMDS")->GetNotVirtTable());
  cmds->AfterConstruction();
  cmds_win->Insert(cmds);
  root->Insert(cmds_win);
  brw->GoToLine(2);  // Петров, person 2
  // From here the commands shown are those of the person under the other browser's cursor. For
  // person 2 there are two, so the new one makes three only if its link field was filled with 2.
  cmds->RestrictToProvider(brw, "КодЛица");
  ASSERT_EQ(cmds->Limit.Y, 2);
  int person = 0;
  uint32_t link_specific = 0, other_specific = 0;
  fill = [&](dblayer::tIARecord& r) {
    person = r.GetAsInteger("КодЛица");
    link_specific = r.FieldSpecific(r.FieldFromName("КодЛица"));
    other_specific = r.FieldSpecific(r.FieldFromName("Код"));
    r.SetAsInteger("Код", 7);
  };
  // The event goes straight to the second browser, since it is that one, not the persons' browser,
  // whose add is tested.
  TEvent e;
  e.What = cellui::evCommand;
  e.Command = cmBrwAdd;
  cmds->HandleEvent(e);
  root->Pump();
  EXPECT_EQ(person, 2);
  EXPECT_EQ(link_specific & kSpecInput, 0u);
  EXPECT_EQ(other_specific & kSpecInput, kSpecInput);
  EXPECT_EQ(cmds->Limit.Y, 3);
  // An edit that fails in its dialog gives the link field its flags back all the same.
  dblayer::tIARecord* own = cmds->GetData()->Rec();
  const int link = own->FieldFromName("КодЛица");
  const uint32_t before = own->FieldSpecific(link);
  // Makes sure the bit is set beforehand. If it were already clear, comparing with the old flags
  // at the end would not show that the lock had been lifted.
  ASSERT_EQ(before & kSpecInput, kSpecInput);
  fill = [&](dblayer::tIARecord& r) {
    link_specific = r.FieldSpecific(r.FieldFromName("КодЛица"));
    core::Raise(core::EError("сбой"));
  };
  // The first add left this variable without the input bit. It is set again so that the check
  // after the throw proves the second dialog saw a lock of its own.
  link_specific = kSpecInput;
  TEvent again;
  again.What = cellui::evCommand;
  again.Command = cmBrwAdd;
  EXPECT_THROW(cmds->HandleEvent(again), core::EError);
  EXPECT_EQ(link_specific & kSpecInput, 0u) << "locked while the dialog ran";
  EXPECT_EQ(own->FieldSpecific(link), before);
  EXPECT_EQ(cmds->Limit.Y, 3);
}

// A browser of commands whose change edits the person a command points to.
class LinkEditTest : public EditRecTest {
 protected:
  // The commands' browser is built on top of the persons' fixture, so both tables accept changes.
  // A command's change can then end up either in the command itself or in the person it links to.
  void SetUp() override {
    EditRecTest::SetUp();
    pcmds_->PutSubFlag(7);
    cmds_win = new cellui::tWindow(tRect{{0, 10}, {60, 20}}, "PCMDS", 0);
    cmds = new tZnSBrowser(tRect{{1, 1}, {59, 9}}, nullptr, nullptr,
                           db_->SubSchemaOpen("PCMDS")->GetNotVirtTable());
    cmds->AfterConstruction();
    cmds_win->Insert(cmds);
    root->Insert(cmds_win);
  }
  void ChangeCommand(int line) {
    cmds->GoToLine(line);
    TEvent e;
    e.What = cellui::evCommand;
    e.Command = cmBrwChange;
    cmds->HandleEvent(e);
    root->Pump();
  }
  // The persons as stored now (the persons' browser reads them on its next refresh).
  std::vector<std::string> StoredSurnames() {
    std::vector<std::string> names;
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("PERS")->GetNotVirtTable());
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      std::string name = t->Rec()->GetAsString("Фамилия");
      name.erase(name.find_last_not_of(' ') + 1);
      names.push_back(name);
    }
    return names;
  }
  cellui::tWindow* cmds_win = nullptr;
  tZnSBrowser* cmds = nullptr;
};

TEST_F(LinkEditTest, AChangeEditsTheLinkedRecord) {
  std::vector<std::string> prepared;
  // Notes the table of each changer prepared for a linked record. The two failing cases must add
  // nothing, which is why the list ends with PERS twice for four cases.
  testing_support::Hook ready([&](core::tEventCall& call) {
    prepared.push_back(dblayer::GetSubName(static_cast<tEvent_BrwChanger*>(call.Data)->Changer->Table()));
  });
  core::InstallEventHandler(cmds, kEvBrwLinkChangerReady, ready.Handler());
  struct Case {
    const char* field;
    const char* table;
    int line;  // the command; commands 3 and 4 belong to Петров
    std::vector<std::string> surnames;
    const char* error;
  } cases[] = {
      {"КодЛица", "", 3, {"Иванов", "Смирнов", "Сидоров"}, nullptr},
      {"КодЛица", "PERS", 1, {"Смирнов", "Смирнов", "Сидоров"}, nullptr},
      {"КодЛица", "NOSUCH", 1, {"Смирнов", "Смирнов", "Сидоров"}, "Таблица не найдена - \"NOSUCH\"."},
      {"Спецсимвол", "", 1, {"Смирнов", "Смирнов", "Сидоров"},
       "Не найдена таблица, на которую ссылается поле \"Спецсимвол\"."},
  };
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Смирнов"); };
  // The stored names build up from case to case: command 3 renames person 2, command 1 then
  // renames person 1. The last two cases fail before a change, so they expect the list as the
  // second left it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    cmds->LinkFieldName = c.field;
    cmds->LinkTableName = c.table;
    std::string error;
    try {
      ChangeCommand(c.line);
    } catch (const core::EError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error != nullptr ? c.error : "");
    EXPECT_EQ(StoredSurnames(), c.surnames);
  }
  EXPECT_EQ(prepared, (std::vector<std::string>{"PERS", "PERS"}));
  EXPECT_EQ(cmds->Limit.Y, 6) << "the commands stay";
  core::RemoveEventHandler(cmds, kEvBrwLinkChangerReady, ready.Handler());
}

TEST_F(LinkEditTest, APairWithOneOpenFieldEditsWhatThatFieldLinksTo) {
  // Only the person of a command takes changes: a change goes to that person, unless a handler
  // names no linked table.
  for (int i = 0; i < pcmds_->GetFieldsNumber(); ++i) {
    dblayer::tpSubSchemaField* f = pcmds_->FindFieldIndexSub(i);
    f->PutFieldFlag(f->GetFieldFlag() & ~kSpecChange);
  }
  dblayer::tIARecord* rec = cmds->GetData()->Rec();
  const int person = rec->FieldFromName("КодЛица");
  rec->SetSpecific(person, rec->FieldSpecific(person) | kSpecChange);
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Смирнов"); };
  ChangeCommand(5);
  EXPECT_EQ(StoredSurnames(), (std::vector<std::string>{"Иванов", "Петров", "Смирнов"}));
  bool refuse = true;
  // Marking the call handled without giving a table means there is no link to follow. The change
  // then falls back to the command, and fill has to write a command's field, as the dialog no
  // longer holds a person.
  testing_support::Hook none([&](core::tEventCall& call) {
    if (refuse) call.Handled = true;
  });
  core::InstallEventHandler(cmds, kEvBrwLinkParams, none.Handler());
  fill = [](dblayer::tIARecord& r) { r.SetAsInteger("Код", 16); };
  dialogs.clear();
  ChangeCommand(6);
  core::RemoveEventHandler(cmds, kEvBrwLinkParams, none.Handler());
  EXPECT_EQ(dialogs, (std::vector<Shown>{{eoChange, 0}})) << "the command's own dialog";
  EXPECT_EQ(StoredSurnames(), (std::vector<std::string>{"Иванов", "Петров", "Смирнов"}));
}

// Two events are told apart: the changer is announced for both operations, while only the deletion
// is marked as handled. The handled flag is set in the event's data, so the browser skips its own
// dialog and write for that operation; the change that follows runs as usual.
TEST_F(EditRecTest, OtherUnitsSeeTheChangerAndMayTakeTheChangeOver) {
  std::vector<uint16_t> prepared;
  testing_support::Hook ready([&](core::tEventCall& call) {
    auto* e = static_cast<tEvent_BrwChanger*>(call.Data);
    ASSERT_NE(e->Changer, nullptr);
    prepared.push_back(e->Operation);
  });
  // The deletion is done elsewhere: the browser neither asks nor deletes.
  testing_support::Hook takeover([&](core::tEventCall& call) {
    auto* e = static_cast<tEvent_BrwChanger*>(call.Data);
    if (e->Operation == eoDelete) e->Handled = 1;
  });
  core::InstallEventHandler(brw, kEvBrwChangerReady, ready.Handler());
  core::InstallEventHandler(brw, kEvBrwDataChange, takeover.Handler());
  Command(cmBrwDelete);
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(Surnames().size(), 3u);
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Смирнов"); };
  Command(cmBrwChange);
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(Surnames()[0], "Смирнов");
  EXPECT_EQ(prepared, (std::vector<uint16_t>{eoDelete, eoChange}));
  core::RemoveEventHandler(brw, kEvBrwChangerReady, ready.Handler());
  core::RemoveEventHandler(brw, kEvBrwDataChange, takeover.Handler());
}

// A changer whose first posts find the record locked by another station.
class tLockedChanger : public dblayer::tData_Changer {
 public:
  using tData_Changer::tData_Changer;
  // Static, because the browser creates the changer through the factory and the test never holds
  // the object. Each failed post lowers it by one.
  static inline int locked_posts = 0;
  // Raises before calling the base, so a refused post leaves nothing in the table and the same
  // record can be offered again.
  void Add_Rec() override {
    if (locked_posts > 0) {
      --locked_posts;
      core::Raise(dblayer::EDBException(kEngineRecordLocked, "PERS"));
    }
    tData_Changer::Add_Rec();
  }
  static dblayer::tData_Changer* Make(dblayer::tTable* table) { return new tLockedChanger(table); }
};

TEST_F(EditRecTest, ARecordLockedElsewhereIsShownAndTheDialogOfferedAgain) {
  // Puts the previous factory back when the test is left, including by a failed assertion or an
  // exception, so that later tests do not get this changer.
  struct Hook {
    dblayer::DataChangerFactory saved = dblayer::SetCreateDataChangerHook(&tLockedChanger::Make);
    ~Hook() { dblayer::SetCreateDataChangerHook(saved); }
  } hook;
  // The first post brings the counter to 1 and fails, the second to 0 and fails, the third writes.
  // That makes three dialogs, two errors shown and one new record.
  tLockedChanger::locked_posts = 2;
  fill = [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодЛица", 4);
    r.SetAsString("Фамилия", "Новиков");
  };
  Command(cmBrwAdd);
  EXPECT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров", "Новиков"}));
  // Other errors go to the caller, the flags put back.
  const std::vector<uint32_t> flags = FieldFlags();
  // This error does not report a lock, so it must not lead to another dialog. It passes through
  // the command to the caller, and the four records of the first half remain.
  fill = [](dblayer::tIARecord&) { core::Raise(core::EError("сбой")); };
  EXPECT_THROW(Command(cmBrwAdd), core::EError);
  EXPECT_EQ(FieldFlags(), flags);
  EXPECT_EQ(Surnames().size(), 4u);
}

// A changer whose change finds that another station deleted the record meanwhile: the
// record is gone and the changer says so by its status.
class tGoneChanger : public dblayer::tData_Changer {
 public:
  using tData_Changer::tData_Changer;
  static inline int32_t gone_position = 0;
  // Replaces the write altogether: the row is deleted and the state says both that something
  // changed and that the record is marked deleted. The browser has to tell from the state that
  // there is no row left to show.
  void Edt_Rec() override {
    table_->DeleteDomain(gone_position);
    state_ |= dblayer::kDcChanged | dblayer::kDcMarkedDeleted;
  }
  static dblayer::tData_Changer* Make(dblayer::tTable* table) { return new tGoneChanger(table); }
};

// The counts the browser tells its window's indicator.
class tCountWatch : public cellui::tView {
 public:
  tCountWatch() : cellui::tView(tRect{{0, 0}, {1, 1}}) { EventMask |= cellui::evBroadcast; }
  void HandleEvent(cellui::TEvent& e) override {
    // Copies the value while the broadcast is being handled, since the event carries just a
    // pointer to it. The event then goes on to the base as usual.
    if (e.What == cellui::evBroadcast && e.Command == cmIndTotalAdd)
      added.push_back(reinterpret_cast<const tIndParams*>(e.Info)->Value);
    cellui::tView::HandleEvent(e);
  }
  std::vector<int32_t> added;
};

TEST_F(EditRecTest, AChangedRecordDeletedMeanwhileGoesAsByADelete) {
  struct Hook {
    dblayer::DataChangerFactory saved = dblayer::SetCreateDataChangerHook(&tGoneChanger::Make);
    ~Hook() { dblayer::SetCreateDataChangerHook(saved); }
  } hook;
  auto* watch = new tCountWatch();
  win->Insert(watch);
  brw->Select();
  // A person nothing refers to, added through the browser.
  fill = [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодЛица", 4);
    r.SetAsString("Фамилия", "Новиков");
  };
  Command(cmBrwAdd);
  ASSERT_EQ(brw->CurrentLine(), 4);
  // The deletion needs a record number, not a line, and the changer will be created later by the
  // factory, so the number is handed over through the static member.
  tGoneChanger::gone_position = brw->RecordOfLine(4);
  fill = [](dblayer::tIARecord& r) { r.SetAsString("Фамилия", "Смирнов"); };
  Command(cmBrwChange);
  EXPECT_EQ(dialogs, (std::vector<Shown>{{eoAdd, 0}, {eoChange, 0}}));
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров"}));
  EXPECT_EQ(brw->CurrentLine(), 3) << "the cursor stays within the lines";
  // The add reports 1 and the lost record -1, so the total ends where it began. Without the second
  // report the indicator would go on showing four persons.
  EXPECT_EQ(watch->added, (std::vector<int32_t>{1, -1})) << "the count follows the add and the loss";
}

TEST_F(EditRecTest, WithoutTheRightTheOperationIsRefusedBeforeAnyDialog) {
  struct Case {
    uint16_t command;
    std::vector<int> rights_taken;
    const char* refusal;
  } cases[] = {
      {cmBrwAdd, {project::kRtInput}, "Ввод запрещён!"},
      {cmBrwChange, {project::kRtChange, project::kRtChangeOwn}, "Редактирование запрещено!"},
      {cmBrwDelete, {project::kRtDelete, project::kRtDeleteOwn}, "Удаление запрещено!"},
      {cmBrwView, {project::kRtView}, "Просмотр запрещен!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    // Every case starts with all rights given and then loses its own, so a refusal cannot come
    // from the case before. For change and delete the right to one's own records is taken too.
    project::CurrentItemRights().fill(1);
    for (int right : c.rights_taken) project::CurrentItemRights()[size_t(right)] = 0;
    try {
      Command(c.command);
      // Records a failure without throwing, so the catch below cannot mistake a command that went
      // through for a refusal.
      ADD_FAILURE() << "not refused";
    } catch (const core::EError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров"}));
  }
}

// A change on a column is edited in the row only where the record may change without asking;
// otherwise the card opens, whose changer applies the table's protection, the user's table
// rights and the installation's binding of the record (and may show it read-only).
TEST_F(EditRecTest, ACellOfARecordTheRulesGuardOpensTheCardInstead) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  ASSERT_EQ(db, db_);
  const int surname = brw->GetColByFieldNum(uint16_t(brw->GetData()->Rec()->FieldFromName("Фамилия")));
  // The binding refuses the records the predicate names.
  std::function<bool(dblayer::tIARecord*)> bound_elsewhere = [](dblayer::tIARecord*) { return false; };
  testing_support::Hook binding([&](core::tEventCall& call) {
    auto* ask = static_cast<tEvent_EnableChangeRec*>(call.Data);
    if (bound_elsewhere(ask->Record)) ask->Allowed = 0;
  });
  core::InstallAppEventHandler(kEvEnableChangeRec, binding.Handler());
  struct Case {
    const char* what;
    std::function<void()> guard, unguard;
  };
  const Case cases[] = {
      {"read-only table", [&] { pers_->PutProtectLevel(1); }, [&] { pers_->PutProtectLevel(0); }},
      {"table with the day's password", [&] { pers_->PutProtectLevel(2); }, [&] { pers_->PutProtectLevel(0); }},
      {"no change right in TAB_RTS",
       [&] {
         auto* rights = new project::tTabRtsRecCol;
         rights->Insert(new project::tTabRtsRec{"PERS", 1, 0, 1});
         new project::thTabRights(db, rights, nullptr);
       },
       [&] {
         // The guard keeps no pointer to the rights it installed, so they are found again through
         // the database and disposed of. The next case must not still be under them.
         project::thTabRights* h = project::FindTabRightsHandler(db);
         core::DisposeObject(h);
       }},
      {"record of another installation", [&] { bound_elsewhere = [](dblayer::tIARecord*) { return true; }; },
       [&] { bound_elsewhere = [](dblayer::tIARecord*) { return false; }; }},
  };
  end = tRecDialogEnd::kUnchanged;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.guard();
    dialogs.clear();
    brw->GoToLine(1);
    brw->SetColCursor(surname);
    for (char ch : std::string("Смирнов")) root->Push(Key(uint16_t(uint8_t(ch))));
    root->Push(Key(cellui::kbEnter));
    // Sent directly and without pumping the queue afterwards. The card does not read the typed
    // keys, and they would otherwise reach the browser as input of its own.
    TEvent e;
    e.What = cellui::evCommand;
    e.Command = cmBrwChange;
    brw->HandleEvent(e);
    root->queue.clear();  // the keys meant for a cell are not the browser's
    c.unguard();
    EXPECT_EQ(dialogs, (std::vector<Shown>{{eoChange, 0}}));
    EXPECT_EQ(brw->CellChanger, nullptr);
    EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Сидоров"}));
  }
  // Moving in the row stops before a record the binding refuses; the one before is posted.
  bound_elsewhere = [](dblayer::tIARecord* r) { return r->GetAsInteger("КодЛица") == 2; };
  dialogs.clear();
  brw->GoToLine(1);
  brw->SetColCursor(surname);
  for (char ch : std::string("Смирнов")) root->Push(Key(uint16_t(uint8_t(ch))));
  // Down posts Смирнов and then meets person 2, whom the rule refuses. The edit ends there,
  // Кузнецов and Enter stay in the queue unread, and no card is opened for the refused record.
  root->Push(Key(cellui::kbDown));
  for (char ch : std::string("Кузнецов")) root->Push(Key(uint16_t(uint8_t(ch))));
  root->Push(Key(cellui::kbEnter));
  TEvent e;
  e.What = cellui::evCommand;
  e.Command = cmBrwChange;
  brw->HandleEvent(e);
  root->queue.clear();
  core::RemoveAppEventHandler(kEvEnableChangeRec, binding.Handler());
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Смирнов", "Петров", "Сидоров"}));
}

}  // namespace
}  // namespace browsers
