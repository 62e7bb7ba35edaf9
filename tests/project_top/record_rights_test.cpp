// The project's rules on a record dialog: a protected table's day password and its read-only
// description, a record of another department opened read-only with its reason once, and the
// user's table rights, each through the record dialog changer's own steps.
#include <gtest/gtest.h>

#include "dataentry/dataentry.h"
#include "dblayer/db_errors.h"
#include "project_top/project_top.h"
#include "requests/requests.h"
#include "tests/project/users_db.h"
#include "tests/support/headless_screen.h"

namespace project_top {
namespace {

using project::testing::Boxes;
using test_support::Typed;

// Gives one key batch for a screen script: the characters of the text in order, then Enter to
// accept the dialog. Entered("AB") yields A, B, Enter.
std::vector<cellui::TEvent> Entered(const std::string& text) {
  std::vector<cellui::TEvent> keys = Typed(text);
  keys.push_back(cellui::testing_support::KeyEv(cellui::kbEnter));
  return keys;
}

// Compared whole with the collected boxes, so a changed letter or space in the product's text
// fails the tests that use it.
constexpr const char* kBindingDeny =
    "Запись не может быть изменена, т.к. сетевая привязка этой записи отличается от сетевой привязки программы.";

// Holds one table and one record changer at a time. Tests get the changer through Changer(), then
// call pred_Change_Rec, Change_Rec and post_Change_Rec themselves, so each step's effect can be
// checked apart from the others.
class RecordRightsTest : public project::testing::UsersDbTest {
 protected:
  // The hook and the application stand before InitProjectTop, and the database is opened last.
  // TearDown undoes these steps, calling InitLoginDates before DoneProjectTop to match the
  // DoneLoginDates made here after InitProjectTop.
  void SetUp() override {
    UsersDbTest::SetUp();
    requests::InitRequests();
    app_ = std::make_unique<test_support::HeadlessApp>();
    // A box caught by this hook only leaves its text in Boxes() and is answered at once, so it
    // takes no keys from a screen script.
    boxes_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      return project::testing::BoxAnswer();
    });
    InitProjectTop();
    DoneLoginDates();
    // An ASSERT inside Open returns from Open alone; this wrapper makes SetUp stop as well instead
    // of adding records to a database that did not open.
    ASSERT_NO_FATAL_FAILURE(Open(Schema()));
    AddDepartments();  // this installation (project 3) is department 70
    // The order matters: department 70's user becomes physical record 1 and department 80's
    // becomes 2, and the tests address them by these numbers.
    for (int32_t depart : {70, 80})
      Add("USERS", [depart](dblayer::tIARecord& r) {
        r.SetAsInteger("ЛичныйКод", depart);
        r.SetAsString("ИмяПольз.", "Пользователь");
        r.SetAsInteger("КодПодр", depart);
        // The code's first byte is the department divided by ten, 7 or 8, so the two users get
        // different codes.
        const std::vector<uint8_t> code{uint8_t(depart / 10), 0, 0};
        r.SetField(r.FieldFromName("КодПольз."), code.data());
        // The clear password is OLD plus the first character of the field's own name, so the two
        // passwords differ; ЛичнПароль gets OLDЛ, which the password test later matches. The name
        // and the length passed here must be the ones given to MatchUserPassword there.
        for (const char* f : {"СистПароль", "ЛичнПароль"})
          r.SetAsString(f, project::StoredUserPassword(f, "Пользователь", std::string("OLD") + f[0],
                                                       r.FieldLen(r.FieldFromName(f)) - 1));
      });
    // The single note is physical record 1, the target of the changes and deletions tried on
    // NOTES.
    Add("NOTES", [](dblayer::tIARecord& r) { r.SetAsInteger("Код", 1); });
  }
  // The changer works on the table and the table belongs to the database, so they go in that order
  // before the base class's TearDown. The box hook is lifted before the application goes.
  void TearDown() override {
    changer_.reset();
    table_.reset();
    InitLoginDates();
    DoneProjectTop();
    boxes_.reset();
    app_.reset();
    requests::DoneRequests();
    UsersDbTest::TearDown();
  }
  // The record dialog changer of the table on its physical record `number` (0 for an input).
  dataentry::tDialog_Changer* Changer(const char* table, int32_t number, uint16_t flags = 0) {
    // The old changer must go before its table is replaced below. This also means that a pointer
    // from an earlier call is dead once Changer() is called again.
    changer_.reset();
    // The user's name and passwords are what a card changes.
    dblayer::TSubSchema* sub = db_->Schema()->FindSubSchemaAddr(table);
    // Runs before the table is opened, on the schema the table is made from. A table without these
    // fields passes through unchanged.
    for (const char* name : {"ИмяПольз.", "СистПароль", "ЛичнПароль"})
      if (const int n = sub->FindField(name); n > 0) {
        // FindField counts from one, with zero or less taken as not found, while FindFieldIndexSub
        // counts from zero; hence n - 1.
        dblayer::tpSubSchemaField* f = sub->FindFieldIndexSub(n - 1);
        // The two low bits are added by OR, so the field's other flags stay and a repeated call
        // changes nothing more.
        f->PutFieldFlag(f->GetFieldFlag() | 3);
      }
    table_.reset(db_->GetSubTable(table));
    changer_.reset(dataentry::CreateIntChanger(table_.get()));
    auto* c = dynamic_cast<dataentry::tDialog_Changer*>(changer_.get());
    // The table could get a changer of another kind; the caller then sees null, while the fixture
    // still owns what was created.
    if (c == nullptr) return nullptr;
    c->SetParams(number, 0, flags);
    return c;
  }
  void Protect(const char* table, uint8_t level) { db_->Schema()->FindSubSchemaAddr(table)->PutProtectLevel(level); }
  // Called from SetUp, so a derived fixture can add fields before the database is opened on the
  // schema.
  virtual dblayer::TSchemaDef* Schema() { return project::testing::UsersSchema(); }

  std::unique_ptr<test_support::HeadlessApp> app_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
  // Declared before the changer because members are destroyed in reverse order: without TearDown's
  // resets the changer would still go before its table.
  core::Owned<dblayer::tTable> table_;
  core::Owned<dialogs::tRecordChanger> changer_;
};

TEST_F(RecordRightsTest, AReadOnlyTableIsOnlyLookedAt) {
  Protect("NOTES", 1);
  const struct {
    int op;
    uint16_t flags;
    bool allowed, view;
  } cases[] = {
      {1, 0, false, false},
      {3, 0, false, false},
      {4, 0, false, false},
      {2, 0, true, true},        // falls back to viewing
      {2, 0x10, false, false},   // may not fall back
  };
  for (const auto& c : cases) {
    Boxes().clear();
    // Operations 1 and 3 enter a new record and so start from number 0; a change (2) and a
    // deletion (4) need the existing record 1.
    dataentry::tDialog_Changer* ch = Changer("NOTES", c.op == 1 || c.op == 3 ? 0 : 1, c.flags);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->pred_Change_Rec(c.op), c.allowed) << c.op << " " << c.flags;
    EXPECT_EQ(ch->ViewMode(), c.view) << c.op;
    // A fallback to viewing is silent here: the change with flags 0 is allowed and leaves no box,
    // while each refusal leaves exactly one.
    EXPECT_EQ(Boxes(), c.allowed ? std::vector<std::string>{} : std::vector<std::string>{kMsgChangeForbidden}) << c.op;
  }
}

TEST_F(RecordRightsTest, APasswordProtectedTableAsksTodaysPasswordUntilRightOrCancelled) {
  Protect("NOTES", 2);
  // Computed when the test runs, so no fixed password has to be kept up to date here.
  const std::string right = dblayer::PasswordForOperation("NOTES");
  std::vector<std::string> screens;
  test_support::ScreenScript script(app_->app(), screens);
  const struct {
    int op;
    // One inner list answers one screen. The second case needs three: a wrong password, Enter for
    // the error box, then the right password in the dialog that comes back.
    std::vector<std::vector<cellui::TEvent>> keys;
    bool allowed;
  } cases[] = {
      {2, {Entered(right)}, true},
      // The wrong entry's box, closed, and the dialog again.
      {4, {Entered("WRONG"), {cellui::testing_support::KeyEv(cellui::kbEnter)}, Entered(right)}, true},
      {1, {{cellui::testing_support::KeyEv(cellui::kbEsc)}}, false},
  };
  for (const auto& c : cases) {
    screens.clear();
    dataentry::tDialog_Changer* ch = Changer("NOTES", c.op == 1 ? 0 : 1);
    ASSERT_NE(ch, nullptr);
    script.Run(c.keys);
    EXPECT_EQ(ch->pred_Change_Rec(c.op), c.allowed) << c.op;
    script.Stop();
    // Without this stop, a password dialog that never appeared would make screens[0] read past the
    // end of an empty vector.
    ASSERT_FALSE(screens.empty()) << c.op;
    EXPECT_NE(screens[0].find(core::OemToUtf8("Пароль для таблицы NOTES")), std::string::npos) << screens[0];
    // Only the case with a wrong entry has more than one batch; its second screen must be the
    // error box.
    if (c.keys.size() > 1) {
      EXPECT_NE(screens[1].find(core::OemToUtf8("Пароль для таблицы NOTES введен неверно")), std::string::npos)
          << screens[1];
    }
  }
  // A change in view mode is only looked at: no password.
  screens.clear();
  // The table still has protection level 2, so the flag alone makes the difference. No script is
  // running either: a dialog would have no keys waiting for it.
  dataentry::tDialog_Changer* ch = Changer("NOTES", 1, dialogs::kIcfViewMode);
  EXPECT_TRUE(ch->pred_Change_Rec(2));
  EXPECT_TRUE(screens.empty());
}

TEST_F(RecordRightsTest, ARecordOfAnotherDepartmentOpensReadOnlyWithItsReasonOnce) {
  // Physical 2 is department 80's user.
  dataentry::tDialog_Changer* ch = Changer("USERS", 2, dialogs::kIcfDelete);
  ASSERT_NE(ch, nullptr);
  ASSERT_NE(FindAccessChecker(ch), nullptr);
  // The first step allows the change and does not yet switch to view mode or show the reason. It
  // only takes the delete flag away; the inputs are closed and the box shown during Change_Rec.
  ASSERT_TRUE(ch->pred_Change_Rec(2));
  EXPECT_FALSE(ch->ViewMode());
  EXPECT_EQ(ch->Flags() & dialogs::kIcfDelete, 0);
  EXPECT_TRUE(Boxes().empty());
  std::vector<std::string> screens;
  // The callback may run more than once, so each run adds its own result. An entry of selectable
  // is true when no input was left open, the reverse of what its name suggests.
  std::vector<bool> selectable, focus_moved;
  test_support::ScreenScript script(app_->app(), screens);
  // Tab tries to move the focus into another view, and Esc leaves the dialog. The checks in the
  // callback thus also cover the state after an attempt to move.
  script.Run({{cellui::testing_support::KeyEv(cellui::kbTab)}, {cellui::testing_support::KeyEv(cellui::kbEsc)}},
             [&] {
               auto* g = dynamic_cast<cellui::tGroup*>(ch->Dialog());
               if (g == nullptr) return;
               int inputs = 0, open = 0;
               cellui::tView* first = g->First();
               // The views form a ring, so the walk ends when Next leads back to the first one;
               // testing for null alone would loop forever.
               for (cellui::tView* v = first; v != nullptr; v = v->Next == first ? nullptr : v->Next)
                 if (dynamic_cast<cellui::tInputLine*>(v) != nullptr) {
                   ++inputs;
                   // An input counts as closed only when it is both unselectable and disabled;
                   // either one alone still leaves it open.
                   if ((v->Options & cellui::ofSelectable) != 0 || !v->GetState(cellui::sfDisabled)) ++open;
                 }
               // Requiring at least one input keeps a dialog without inputs from passing as
               // read-only.
               selectable.push_back(inputs > 0 && open == 0);
               // The focus left the inputs for a view that can still take it.
               focus_moved.push_back(g->Current != nullptr && (g->Current->Options & cellui::ofSelectable) != 0 &&
                                     dynamic_cast<cellui::tInputLine*>(g->Current) == nullptr);
             });
  ch->Change_Rec(2);
  script.Stop();
  // Comparing the whole list proves the reason was shown once, not again on the Tab or on closing.
  EXPECT_EQ(Boxes(), std::vector<std::string>{kBindingDeny});
  ASSERT_FALSE(selectable.empty());
  for (bool read_only : selectable) EXPECT_TRUE(read_only);
  for (bool moved : focus_moved) EXPECT_TRUE(moved);
  // A deletion and a change that may not fall back are refused with the reason.
  const struct {
    int op;
    uint16_t flags;
  } refused[] = {{4, 0}, {2, 0x10}};
  // Both refusals already come from pred_Change_Rec, before a dialog opens, so no screen script is
  // needed.
  for (const auto& c : refused) {
    Boxes().clear();
    dataentry::tDialog_Changer* other = Changer("USERS", 2, c.flags);
    EXPECT_FALSE(other->pred_Change_Rec(c.op)) << c.op;
    EXPECT_EQ(Boxes(), std::vector<std::string>{kBindingDeny}) << c.op;
  }
  // This installation's own record is changed as usual.
  Boxes().clear();
  // Deletion is the operation just refused for record 2, so the department is what decides here.
  EXPECT_TRUE(Changer("USERS", 1)->pred_Change_Rec(4));
  EXPECT_TRUE(Boxes().empty());
}

// A card built from the project's templates: the user's name as a database field.
void NameCard(core::tEventCall& call) {
  // The event carries the form being built; the field is appended behind the templates already in
  // it, so none of them moves.
  auto* e = static_cast<dataentry::tEvent_CreateForm*>(call.Data);
  auto* name = new dialogs::tDBField("USERS", "ИмяПольз.");
  name->SetBox(cellui::tRect{{1, 1}, {40, 2}});
  e->Schema->AtInsert(e->Schema->Count(), name);
}

TEST_F(RecordRightsTest, OnACardFromTemplatesTheDatabaseFieldsAreDisabled) {
  // The handler is registered for the whole application. The destructor removes it even when an
  // ASSERT leaves the test early; otherwise later tests would get this card too.
  struct Card {
    Card() { core::InstallAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&NameCard)); }
    ~Card() { core::RemoveAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&NameCard)); }
  } card;
  // Physical 1 is this installation's user, 2 another's.
  for (int32_t number : {1, 2}) {
    Boxes().clear();
    dataentry::tDialog_Changer* ch = Changer("USERS", number);
    ASSERT_TRUE(ch->pred_Change_Rec(2));
    std::vector<std::string> screens;
    std::vector<bool> enabled;
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({{cellui::testing_support::KeyEv(cellui::kbEsc)}}, [&] {
      auto* card = dynamic_cast<dataentry::ticProject*>(ch);
      // Only the first call that finds a schema is sampled. Together with the size check below,
      // this demands exactly one such field on the card.
      if (card == nullptr || card->Schema() == nullptr || !enabled.empty()) return;
      card->Schema()->ForBranch([&](dialogs::tVTemplate* t) {
        if (auto* f = dynamic_cast<dialogs::tDBField*>(t); f != nullptr && f->FieldName == "ИмяПольз.")
          enabled.push_back(dialogs::EnabledControl(t));
      });
    });
    ch->Change_Rec(2);
    script.Stop();
    ASSERT_EQ(enabled.size(), 1u) << number;
    // Record 1 shows that the field is normally enabled, so the disabled field of record 2 can
    // only come from the department rule.
    EXPECT_EQ(enabled[0], number == 1);
    EXPECT_EQ(Boxes(), number == 1 ? std::vector<std::string>{} : std::vector<std::string>{kBindingDeny});
  }
}

// USERS with a note kept as a memo.
class RecordRightsMemoTest : public RecordRightsTest {
 protected:
  dblayer::TSchemaDef* Schema() override {
    // Extends the same users schema, so the records added by the base SetUp fit it unchanged.
    dblayer::TSchemaDef* def = project::testing::UsersSchema();
    auto* note = dblayer::CreateSchemaField(def, "Заметки", "Заметки", dblayer::ftMemo, 100, 0, "");
    dblayer::CreateSubSchemaField(def->FindSubSchemaAddr("USERS"), note, 3, "", "");
    return def;
  }
};

// A card from templates with the user's name and the note.
void NameAndNoteCard(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_CreateForm*>(call.Data);
  auto* name = new dialogs::tDBField("USERS", "ИмяПольз.");
  name->SetBox(cellui::tRect{{1, 1}, {40, 2}});
  e->Schema->AtInsert(e->Schema->Count(), name);
  auto* note = new dialogs::tDBField("USERS", "Заметки");
  note->SetBox(cellui::tRect{{1, 3}, {40, 7}});
  e->Schema->AtInsert(e->Schema->Count(), note);
}

TEST_F(RecordRightsMemoTest, AnotherDepartmentsNoteStaysReadableButReadOnly) {
  struct Card {
    Card() { core::InstallAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&NameAndNoteCard)); }
    ~Card() { core::RemoveAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&NameAndNoteCard)); }
  } card;
  // Physical 1 is this installation's user, 2 another's.
  for (int32_t number : {1, 2}) {
    SCOPED_TRACE(number);
    dataentry::tDialog_Changer* ch = Changer("USERS", number);
    ASSERT_TRUE(ch->pred_Change_Rec(2));
    std::vector<std::string> screens;
    struct Seen {
      // A field that is not found keeps false. The checks still notice it: the name must be
      // enabled for record 1, and the note must be enabled for both records.
      bool name_enabled = false, note_enabled = false, note_read_only = false;
    };
    std::vector<Seen> seen;
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({{cellui::testing_support::KeyEv(cellui::kbEsc)}}, [&] {
      auto* project_card = dynamic_cast<dataentry::ticProject*>(ch);
      if (project_card == nullptr || project_card->Schema() == nullptr || !seen.empty()) return;
      Seen s;
      project_card->Schema()->ForBranch([&](dialogs::tVTemplate* t) {
        auto* f = dynamic_cast<dialogs::tDBField*>(t);
        if (f == nullptr) return;
        if (f->FieldName == "ИмяПольз.") s.name_enabled = dialogs::EnabledControl(t);
        if (f->FieldName != "Заметки") return;
        s.note_enabled = dialogs::EnabledControl(t);
        // The read-only state belongs to the editor inside the field, not to the template. If the
        // main control is no editor, the flag stays false and the check for record 2 fails.
        auto* editor = dynamic_cast<dialogs::TEditor*>(f->MainControl());
        s.note_read_only = editor != nullptr && editor->ReadOnly;
      });
      seen.push_back(s);
    });
    ch->Change_Rec(2);
    script.Stop();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name_enabled, number == 1);
    // The note is no input to disable: it is still scrolled and read, only not changed.
    EXPECT_TRUE(seen[0].note_enabled);
    EXPECT_EQ(seen[0].note_read_only, number == 2);
  }
}

TEST_F(RecordRightsTest, TableRightsRefuseOrShowWithTheirTexts) {
  const struct {
    // After the table's name come the rights to input, change and delete, 1 for granted. {"NOTES",
    // 1, 0, 1} therefore refuses only changes.
    project::tTabRtsRec rights;
    int op;
    uint16_t flags;
    bool allowed, view;
    // Null means that no box may appear. Unlike the read-only table, a change that falls back to
    // viewing for want of a right does give its text.
    const char* text;
  } cases[] = {
      {{"NOTES", 0, 1, 1}, 1, 0, false, false, "У вас нет прав на ввод в эту таблицу"},
      {{"NOTES", 0, 1, 1}, 3, 0, false, false, "У вас нет прав на ввод в эту таблицу"},
      {{"NOTES", 1, 0, 1}, 2, 0, true, true, "У вас нет прав на редактирование записей в этой таблице"},
      {{"NOTES", 1, 0, 1}, 2, 0x10, false, false, "У вас нет прав на редактирование записей в этой таблице"},
      {{"NOTES", 1, 1, 0}, 4, 0, false, false, "У вас нет прав на удаление из этой таблицы"},
      {{"NOTES", 1, 1, 1}, 4, 0, true, false, nullptr},
  };
  for (const auto& c : cases) {
    Boxes().clear();
    dataentry::tDialog_Changer* ch = Changer("NOTES", c.op == 1 || c.op == 3 ? 0 : 1, c.flags);
    // The constructor ties the rights to the changer, so no pointer is kept here. It must happen
    // before pred_Change_Rec, which is the step that asks them.
    new tichTabRights(ch, c.rights);
    EXPECT_EQ(ch->pred_Change_Rec(c.op), c.allowed) << c.op;
    EXPECT_EQ(ch->ViewMode(), c.view) << c.op;
    EXPECT_EQ(Boxes(), c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{}) << c.op;
  }
}

TEST_F(RecordRightsTest, WithoutTheDeleteRightACardOffersNoDelete) {
  for (const uint8_t del : {0, 1}) {
    // The changer is opened with the delete flag set, so its absence after pred_Change_Rec is the
    // work of the rights and not of the starting state.
    dataentry::tDialog_Changer* ch = Changer("NOTES", 1, dialogs::kIcfDelete);
    new tichTabRights(ch, project::tTabRtsRec{"NOTES", 1, 1, del});
    ASSERT_TRUE(ch->pred_Change_Rec(2));
    EXPECT_EQ((ch->Flags() & dialogs::kIcfDelete) != 0, del != 0);
    // The card's form as the changer creates it.
    core::Owned<dialogs::tVTSchema> schema(new dialogs::tVTSchema());
    // Set by hand before the event: with del 0 the handler must clear the bit, with del 1 it must
    // leave it alone.
    schema->Opt |= dialogs::toRight;
    dataentry::tEvent_CreateForm e{dynamic_cast<dataentry::ticProject*>(ch), 2, schema.get(), 0};
    // Sending the event straight to the changer tests the form rule without opening a dialog or a
    // screen script.
    core::SendEvent(ch, dataentry::kEvIcCreateForm, &e);
    EXPECT_EQ((schema->Opt & dialogs::toRight) != 0, del != 0);
  }
}

TEST_F(RecordRightsTest, PasswordsAreTypedMaskedNeverShownAndKeptWhenLeftEmpty) {
  dataentry::tDialog_Changer* ch = Changer("USERS", 1);
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->pred_Change_Rec(2));
  std::vector<std::string> screens, shown;
  std::vector<uint16_t> flags;
  test_support::ScreenScript script(app_->app(), screens);
  std::vector<cellui::TEvent> keys = Typed("NEW1");
  keys.push_back(cellui::testing_support::KeyEv(cellui::kbEnter));
  script.Run({keys}, [&] {
    auto* g = dynamic_cast<cellui::tGroup*>(ch->Dialog());
    // Takes the first sight of the dialog only. A later run would find the typed text in the input
    // and would add the same fields again.
    if (g == nullptr || !shown.empty()) return;
    dblayer::tIARecord* work = ch->DataChanger()->WorkRecord();
    cellui::tView* first = g->First();
    // In field order: the name, then the passwords.
    for (cellui::tView* v = first; v != nullptr; v = v->Next == first ? nullptr : v->Next)
      if (auto* in = dynamic_cast<dialogs::TAbstractInput*>(v)) {
        // The walk meets the views in the reverse of field order, so inserting at the front puts
        // the name at index 0 and the passwords at 1 and 2. The flags are inserted the same way to
        // keep the indexes matched.
        shown.insert(shown.begin(), in->fGetData());
        flags.insert(flags.begin(), in->InputFlags);
        // The system password is typed.
        if (in->FieldData == work->GetFieldAddr(work->FieldFromName("СистПароль"))) in->Select();
      }
  });
  ASSERT_TRUE(ch->Change_Rec(2));
  script.Stop();
  // Change_Rec only runs the dialog; the record has to pass this step before the stored passwords
  // are compared.
  ASSERT_TRUE(ch->post_Change_Rec(2));
  // The name and the two passwords, the passwords empty and masked.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(core::TrimSp(shown[0]), "Пользователь");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(core::TrimSp(shown[i]), "") << i;
    EXPECT_NE(flags[i] & dialogs::ifHidden, 0) << i;
  }
  EXPECT_EQ(screens[0].find("OLD"), std::string::npos);
  // The system password typed replaces the stored one; the personal one, left empty, stays.
  core::Owned<dblayer::tTable> users(db_->GetSubTable("USERS"));
  users->ItemGet(1);
  dblayer::tIARecord* r = users->Rec();
  // Any result other than kNo counts as a match. The user's name goes into the check, so it has to
  // be the one the password was stored under.
  auto matches = [&](const char* field, const char* clear) {
    return project::MatchUserPassword(r->GetAsString(field), field, "Пользователь", clear,
                                      r->FieldLen(r->FieldFromName(field)) - 1) != project::tPasswordMatch::kNo;
  };
  EXPECT_TRUE(matches("СистПароль", "NEW1"));
  EXPECT_TRUE(matches("ЛичнПароль", "OLDЛ"));
  // In view mode the card has no password inputs at all.
  shown.clear();
  dataentry::tDialog_Changer* view = Changer("USERS", 1, dialogs::kIcfViewMode);
  ASSERT_TRUE(view->pred_Change_Rec(2));
  script.Run({{cellui::testing_support::KeyEv(cellui::kbEsc)}}, [&] {
    auto* g = dynamic_cast<cellui::tGroup*>(view->Dialog());
    if (g == nullptr || !shown.empty()) return;
    cellui::tView* first = g->First();
    for (cellui::tView* v = first; v != nullptr; v = v->Next == first ? nullptr : v->Next)
      if (auto* in = dynamic_cast<dialogs::TAbstractInput*>(v)) shown.push_back(in->fGetData());
  });
  view->Change_Rec(2);
  script.Stop();
  // The name is the one input that remains, which proves that the passwords are left out and not
  // merely masked.
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace project_top

namespace project_top {
namespace {

// TAB_RTS itself: its card advises against a row cap below five once a row is written.
class TabRtsCardTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    requests::InitRequests();
    app_ = std::make_unique<test_support::HeadlessApp>();
    boxes_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      return project::testing::BoxAnswer();
    });
    InitProjectTop();
    DoneLoginDates();
    // TAB_RTS is added to the users schema with just the two fields this test needs, the table
    // code being its key.
    dblayer::TSchemaDef* def = project::testing::UsersSchema();
    auto* code = dblayer::CreateSchemaField(def, "КодТаблицы", "КодТаблицы", dblayer::ftWord, 5, 0, "");
    auto* rows = dblayer::CreateSchemaField(def, "КоличСтрок", "КоличСтрок", dblayer::ftLongInt, 10, 0, "");
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(def, "TAB_RTS", "Права на таблицы", "");
    t->PutModeOpen(7);
    t->PutSubFlag(7);
    dblayer::CreateSubSchemaField(t, code, dblayer::kFieldKey | 3, "", "");
    dblayer::CreateSubSchemaField(t, rows, 3, "", "");
    ASSERT_NO_FATAL_FAILURE(Open(def));
    // Record 1 is there for the operations that start from an existing record; its ten rows are
    // above the limit.
    Add("TAB_RTS", [](dblayer::tIARecord& r) {
      r.SetAsInteger("КодТаблицы", 1);
      r.SetAsInteger("КоличСтрок", 10);
    });
  }
  // Takes down in the reverse order of SetUp, as the record dialog fixture does.
  void TearDown() override {
    InitLoginDates();
    DoneProjectTop();
    boxes_.reset();
    app_.reset();
    requests::DoneRequests();
    UsersDbTest::TearDown();
  }
  std::unique_ptr<test_support::HeadlessApp> app_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
};

TEST_F(TabRtsCardTest, ARowCapBelowFiveIsAdvisedAgainstOnceWritten) {
  const struct {
    int op;
    int32_t rows;
    // Caps of 1 to 4 bring the advice, while 5 and 20 do not. Zero does not either, although it is
    // below five, and neither does a deletion.
    bool advised;
  } cases[] = {{1, 1, true}, {1, 4, true}, {1, 5, false}, {1, 0, false},
               {2, 3, true}, {2, 20, false}, {3, 2, true}, {4, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << c.op << ", " << c.rows << " rows");
    Boxes().clear();
    // The table is declared before the changer, so at the end of each round the changer is
    // destroyed first.
    core::Owned<dblayer::tTable> table(db_->GetSubTable("TAB_RTS"));
    core::Owned<dialogs::tRecordChanger> changer(dataentry::CreateIntChanger(table.get()));
    auto* card = dynamic_cast<dataentry::tDialog_Changer*>(changer.get());
    ASSERT_NE(card, nullptr);
    // Only operation 1 starts without a record; here 3 starts from record 1 as well. The deletion
    // stands last in the list because it removes the record the others use.
    card->SetParams(c.op == 1 ? 0 : 1, 0, 0);
    ASSERT_TRUE(card->pred_Change_Rec(c.op));
    dblayer::tIARecord* r = card->DataChanger()->WorkRecord();
    if (c.op != 4) {
      // The distance from the start of the array is the case's index, so the fourth case gets code
      // 103. The key thus stays unique among the rows that earlier rounds left behind.
      r->SetAsInteger("КодТаблицы", 100 + int(&c - cases));
      r->SetAsInteger("КоличСтрок", c.rows);
    }
    // The dialog is skipped: values go straight into the work record and this step writes them.
    // The advice does not block it, so it must succeed in the advised cases too.
    ASSERT_TRUE(card->post_Change_Rec(c.op));
    card->Close();
    EXPECT_EQ(Boxes(), c.advised ? std::vector<std::string>{kMsgFewRows} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace project_top
