// The changers a record change gets once the project's handlers are in: USERS under the user
// technology, key assignment from the installation's range on bound tables, binary data where
// the table keeps it; all through data entry's factory, as a browser's change makes them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "browsers/lookup_handlers.h"
#include "dataentry/dataentry.h"
#include "dialogs/dialogs.h"
#include "project_top/project_top.h"
#include "requests/requests.h"
#include "project/user_passwords.h"
#include "tests/project/users_db.h"

namespace project_top {
namespace {

// Project 3 is this installation, so its keys start just above 3 << 20 = 3145728: the first one
// given out is 3145729.
constexpr int32_t kLow3 = 3 << 20;

// The project's handlers go in last, over the requests and data entry, and come out first. Tables
// taken from the database are put in owned_, because the changers built over them outlive the
// helper that took the table.
class RecordHandlersTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    requests::InitRequests();
    dataentry::InitDataEntry();
    InitProjectTop();
    // InitProjectTop brings the login date policy in, so it can be taken off only after that call;
    // this database has no session tables for it to read.
    DoneLoginDates();
  }
  void TearDown() override {
    // The policy goes back before DoneProjectTop, so that the project's shutdown finds what its
    // start had set up.
    InitLoginDates();
    DoneProjectTop();
    dataentry::DoneDataEntry();
    requests::DoneRequests();
    UsersDbTest::TearDown();
  }
  // The main database with a binary-data table FILES beside the user technology's tables.
  void OpenWithFiles(const std::vector<std::string>& leave_out = {}) {
    // The schema has to be complete before Open: the added table, the fields and their flags all
    // go in first, and the aliases are built over the finished set.
    dblayer::TSchemaDef* def = project::testing::UsersSchema(leave_out);
    auto* name = dblayer::CreateSchemaField(def, "Имя", "Имя", dblayer::ftAsciz, 20, 0, "");
    dblayer::TSubSchema* files = dblayer::CreateSubSchema(def, "FILES", "Файлы", "");
    files->PutModeOpen(7);
    files->PutSubFlag(7);
    // The name is a key but neither main nor unique, so FILES has no main key that could be bound
    // to the installation's range.
    dblayer::CreateSubSchemaField(files, name, dblayer::kFieldKey, "", "");
    for (const char* f : {"Нач.Данных", "Размер", "СохрРазмер", "CRCресурса"})
      dblayer::CreateSubSchemaField(files, dblayer::CreateSchemaField(def, f, f, dblayer::ftLongInt, 10, 0, ""), 0,
                                    "", "");
    // The users' card offers every field for input and change.
    if (dblayer::TSubSchema* users = def->FindSubSchemaAddr("USERS"))
      for (int i = 0; i < users->GetFieldsNumber(); ++i)
        users->FindFieldIndexSub(i)->PutFieldFlag(users->FindFieldIndexSub(i)->GetFieldFlag() | 0x03);
    def->ConstrAliases();
    Open(def);
    // Works on the opened database, so it has to follow Open.
    dblayer::BinData_PrepareSUBD(db_);
    AddDepartments();
  }
  core::Owned<dblayer::tData_Changer> Changer(const char* table) {
    dblayer::tTable* t = db_->GetSubTable(table);
    // The table stays with the fixture while the changer passes to the caller, who may use it long
    // after this call.
    owned_.push_back(t);
    return core::Owned<dblayer::tData_Changer>(dblayer::CreateDataChangerHook(t));
  }
  // The add card of the table as a browser's add builds it; none when it was not built.
  cellui::tGroup* AddCard(const char* table, core::Owned<dialogs::tRecordChanger>& rc) {
    dblayer::tTable* t = db_->GetSubTable(table);
    owned_.push_back(t);
    // The changer goes into the caller's variable because the returned group is part of its
    // dialog: resetting rc ends the group too.
    rc.reset(dialogs::CreateDialogChanger(t));
    auto* card = dynamic_cast<dataentry::tDialog_Changer*>(rc.get());
    if (card == nullptr) return nullptr;
    rc->SetParams(0, 0, 0);
    // Operation 1 is input. The dialog is built only once the change has been admitted; a refusal
    // at either step gives no card.
    if (!rc->pred_Change_Rec(1) || !card->build_Dialog(1)) return nullptr;
    return dynamic_cast<cellui::tGroup*>(card->Dialog());
  }
  // One full input without a dialog. No field is filled in here, so the key read back at the end
  // is the one the changer's handlers assigned. The same changer may be run again for the next
  // record.
  int32_t AddDoc(dblayer::tData_Changer* c) {
    c->SetParams(0);
    c->start_Change_Rec(1);
    c->finish_Change_Rec(1);
    return c->WorkRecord()->GetAsInteger("Код");
  }
};

// What a table's changer should look like. A changer that is not the users' one is expected to be
// the general project changer, so one flag covers both checks.
struct ChangerCase {
  const char* table;
  bool users;
  int key_field;  // 0: no key assignment
  bool bin_data;
};

TEST_F(RecordHandlersTest, UsersGetTheirChangerAndBoundTablesTheirKeysUnderTheUserTechnology) {
  const ChangerCase with[] = {
      {"USERS", true, 1, false},
      {"DOCS", false, 1, false},
      {"NOTES", false, 0, false},
      {"FILES", false, 0, true},
  };
  // Without STATIONS the user technology is off: USERS falls back to the general changer and
  // neither it nor DOCS gets keys from a range. FILES keeps its binary data, which does not depend
  // on the technology.
  const ChangerCase without[] = {
      {"USERS", false, 0, false},
      {"DOCS", false, 0, false},
      {"FILES", false, 0, true},
  };
  for (bool technology : {true, false}) {
    SCOPED_TRACE(technology ? "the user technology" : "no user technology");
    if (technology) OpenWithFiles(); else OpenWithFiles({"STATIONS"});
    // The two arrays differ in length, four and three, so they are copied into vectors to give
    // both branches one type.
    for (const ChangerCase& c : technology ? std::vector<ChangerCase>(std::begin(with), std::end(with))
                                           : std::vector<ChangerCase>(std::begin(without), std::end(without))) {
      SCOPED_TRACE(c.table);
      core::Owned<dblayer::tData_Changer> changer = Changer(c.table);
      ASSERT_NE(changer, nullptr);
      EXPECT_EQ(dynamic_cast<project::tdcUsers*>(changer.get()) != nullptr, c.users);
      EXPECT_EQ(dynamic_cast<dataentry::tdcProject*>(changer.get()) != nullptr, !c.users);
      project::tdchKeyWithID* keys = project::FindKeyWithId(changer.get());
      EXPECT_EQ(keys != nullptr ? keys->KeyField() : 0, c.key_field);
      EXPECT_EQ(dataentry::FindBinDataChnHandler(changer.get()) != nullptr, c.bin_data);
    }
    // Clears the first round away so that the second can open a database with another schema. The
    // tables go before the database they came from, last taken first, and the engine stops after
    // both. The second round's objects are left to TearDown.
    if (technology) {
      for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
      owned_.clear();
      core::DisposeObject(db_);
      db_ = nullptr;
      engine_.Stop();
      started_ = false;
    }
  }
}

// The opened database itself answers which tables' main keys are bound: asked of it without any
// default, as the key ranges ask; a table of another shape, or none, is not bound.
TEST_F(RecordHandlersTest, TheOpenedDatabaseAnswersWhichMainKeysAreBound) {
  OpenWithFiles();
  // DOCS and USERS have main keys bound to the installation; NOSUCH is in no schema and must
  // answer false rather than fail.
  const std::pair<const char*, bool> tables[] = {{"DOCS", true}, {"USERS", true}, {"NOTES", false},
                                                 {"FILES", false}, {"NOSUCH", false}};
  for (auto [table, bound] : tables) EXPECT_EQ(project::IsMainKeyWithID(db_, table), bound) << table;
}

TEST_F(RecordHandlersTest, AProjectChangerOfABoundTableTakesKeysFromTheInstallationsRange) {
  OpenWithFiles();
  core::Owned<dblayer::tData_Changer> c = Changer("DOCS");
  EXPECT_EQ(AddDoc(c.get()), kLow3 + 1);
  EXPECT_EQ(AddDoc(c.get()), kLow3 + 2);
  // A record from another installation's range, 5242880, is now the highest key in the table. The
  // next key must still be 3145731, so the search for the last key has to stay within project 3's
  // range.
  Add("DOCS", [](dblayer::tIARecord& r) { r.SetAsInteger("Код", 5 << 20); });
  // A new changer continues the numbering, so the count cannot live in the changer alone. The
  // temporary lasts until the end of the statement, long enough for AddDoc.
  EXPECT_EQ(AddDoc(Changer("DOCS").get()), kLow3 + 3);
  // The values come in the order the records were added, not sorted by key.
  EXPECT_EQ(Values("DOCS", "Код"), (std::vector<int32_t>{kLow3 + 1, kLow3 + 2, 5 << 20, kLow3 + 3}));
}

TEST_F(RecordHandlersTest, ABinaryDataTableGetsTheCardWhoseFirstInputIsTheFile) {
  OpenWithFiles();
  for (const char* name : {"FILES", "NOTES"}) {
    SCOPED_TRACE(name);
    dblayer::tTable* t = db_->GetSubTable(name);
    owned_.push_back(t);
    core::Owned<dialogs::tRecordChanger> rc(dialogs::CreateDialogChanger(t));
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(dynamic_cast<dataentry::ticBinDataDescr*>(rc.get()) != nullptr, std::string(name) == "FILES");
  }
}

TEST_F(RecordHandlersTest, TheFilePickOfABinaryDataCardStartsWhereTheLastFileWasChosen) {
  dialogs::InitViewOps();
  OpenWithFiles();
  // The mask is shared by all cards, so a value left by an earlier one must not pass for this
  // card's result.
  dataentry::BinFileMask().clear();
  core::Owned<dialogs::tRecordChanger> rc;
  cellui::tGroup* group = AddCard("FILES", rc);
  ASSERT_NE(group, nullptr);
  core::tSObject* pick = nullptr;
  for (cellui::tView* v = group->First(); v != nullptr; v = v->NextView())
    if (std::string(v->ClassName()) == "tSenseFileInput") pick = v;
  ASSERT_NE(pick, nullptr);
  // The user chose a file in the pick's dialog.
  dataentry::tEvent_SenseFileSelect chosen;
  chosen.FileName = dir_ / "scans/photo.pdf";
  core::SendEvent(pick, dataentry::kEvSenseFileSelect, &chosen);
  EXPECT_EQ(dataentry::BinFileMask(), dir_ / "scans/*.pdf");
  // The card must go while the view operations and the database are still there.
  rc.reset();
  dialogs::DoneViewOps();
}

TEST_F(RecordHandlersTest, ARecordChangeGivesItsDataChangersRecordAndDescription) {
  OpenWithFiles();
  dblayer::tTable* t = db_->GetSubTable("NOTES");
  owned_.push_back(t);
  core::Owned<dialogs::tRecordChanger> rc(dialogs::CreateDialogChanger(t));
  ASSERT_NE(rc, nullptr);
  dblayer::tIARecord* r = nullptr;
  // The work record exists only from start_Change_Rec on; before that the request must report
  // failure instead of handing out a null record.
  EXPECT_FALSE(dblayer::TryExtractRec(rc.get(), r)) << "no change started";
  rc->DataChanger()->SetParams(0);
  rc->DataChanger()->start_Change_Rec(1);
  ASSERT_NE(rc->DataChanger()->WorkRecord(), nullptr);
  // The very same record is expected, not a copy, so that whoever asks the card sees and changes
  // the values being edited.
  EXPECT_EQ(dblayer::ExtractRec(rc.get()), rc->DataChanger()->WorkRecord());
  dblayer::TSubSchema* sub = nullptr;
  ASSERT_TRUE(dblayer::TryExtractSubSchema(rc.get(), sub));
  EXPECT_EQ(sub, db_->Schema()->FindSubSchemaAddr("NOTES"));
}


// A card's field named "Таблица" gets the lookup that shows the title of the table it names:
// the project's handlers make it, the browsers' handler fills it.
TEST_F(RecordHandlersTest, ATableNameFieldShowsItsTablesTitleInTheCard) {
  dialogs::InitViewOps();
  browsers::InitLookupHandlers();
  dblayer::TSchemaDef* def = project::testing::UsersSchema();
  dblayer::TSubSchema* keys = def->FindSubSchemaAddr("MAINKEYS");
  ASSERT_NE(keys, nullptr);
  for (int i = 0; i < keys->GetFieldsNumber(); ++i)
    keys->FindFieldIndexSub(i)->PutFieldFlag(keys->FindFieldIndexSub(i)->GetFieldFlag() | 0x03);
  // The title differs from the table's name, so the checks below can tell a title looked up from a
  // name merely repeated.
  def->FindSubSchemaAddr("PODR")->PutSubSchemaTitle("Подразделения");
  Open(def);
  core::Owned<dialogs::tRecordChanger> rc;
  cellui::tGroup* group = AddCard("MAINKEYS", rc);
  ASSERT_NE(group, nullptr);
  dialogs::TAbstractSense* sense = nullptr;
  for (cellui::tView* v = group->First(); v != nullptr; v = v->NextView())
    if (auto* s = dynamic_cast<dialogs::TAbstractSense*>(v)) sense = s;
  ASSERT_NE(sense, nullptr);
  ASSERT_NE(sense->SenseInput, nullptr) << "the title beside the input";
  EXPECT_EQ(sense->SenseInput->Owner, group);
  EXPECT_LE(sense->SenseInput->Width, 32);
  // The card opens on a value: its title shows as the card is drawn.
  std::strncpy(static_cast<char*>(sense->Key()), "podr", 8);
  sense->Draw();
  EXPECT_EQ(sense->SenseInput->Data, "Подразделения");
  const struct {
    const char* typed;
    bool valid;
    const char* title;
  } cases[] = {{"podr", true, "Подразделения"}, {"NOSUCH", false, ""}};
  // The order matters: the unknown name follows a known one, so it has to clear the title left
  // beside the input.
  for (const auto& c : cases) {
    char key[9] = {};
    // At most eight characters are copied into the nine zeroed bytes, so the key keeps its closing
    // zero.
    std::strncpy(key, c.typed, sizeof key - 1);
    EXPECT_EQ(sense->GetSense(key), c.valid) << c.typed;
    EXPECT_EQ(sense->SenseInput->Data, c.title) << c.typed;
  }
  rc.reset();
  dialogs::DoneViewOps();
}


// A station and a user logged in on it; the user's level is the session's.
class UsersCardTest : public RecordHandlersTest {
 protected:
  void TearDown() override {
    // The asker and the network name are set outside the database, so they are reset here lest the
    // next test log in with them.
    project::SetPasswordPairAsker(nullptr);
    dblayer::ResetNetValues();
    RecordHandlersTest::TearDown();
  }
  // The order is fixed: the records must be stored and the station's name and the asker set before
  // the database is reopened, and only the password check then gives the session its level.
  void LogIn(int level) {
    OpenWithFiles();
    Add("STATIONS", [level](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСтанции", kLow3 + 1);
      r.SetAsString("ИмяСтанции", "ST1");
      r.SetAsInteger("Уровень", level);
      r.SetAsInteger("КодПодр", 70);
    });
    Add("USERS", [level](dblayer::tIARecord& r) {
      r.SetAsInteger("ЛичныйКод", kLow3 + 1);
      const uint8_t code[4] = {1, 0, 0, 0};
      r.SetField(r.FieldFromName("КодПольз."), code);
      r.SetAsString("ИмяПольз.", "Иванов");
      r.SetAsInteger("Уровень", level);
      // The stored form depends on the field and the user's name as well as the password, so both
      // must match the record; the asker below answers with the plain 111 and 222.
      r.SetAsString("СистПароль", project::StoredUserPassword("СистПароль", "Иванов", "111", 16));
      r.SetAsString("ЛичнПароль", project::StoredUserPassword("ЛичнПароль", "Иванов", "222", 16));
      r.SetAsInteger("КодПодр", 70);
    });
    core::Owned<dblayer::tMemRecord> net = dblayer::CreateDBMSSetting();
    // Has to equal the name in the STATIONS record, by which the station is found.
    net->SetAsString("NetName", "ST1");
    dblayer::ActualizeNetConfigure(*net);
    project::SetPasswordPairAsker([](uint16_t, std::string& a, std::string& b) {
      a = "111";
      b = "222";
      return true;
    });
    ASSERT_NE(Reopen(), nullptr);
    project::CheckUserPassword();
    ASSERT_EQ(project::SessionLevel(), level);
  }
  // The USERS card over the first record, as a browser starts it.
  core::Owned<dialogs::tRecordChanger> Card(uint16_t flags) {
    dblayer::tTable* t = db_->GetSubTable("USERS");
    owned_.push_back(t);
    t->ItemGet(1);
    core::Owned<dialogs::tRecordChanger> rc(dialogs::CreateDialogChanger(t));
    // A function with a result cannot use the ASSERT macros, hence the softer check and the null
    // test after it.
    EXPECT_NE(rc, nullptr);
    if (rc != nullptr) rc->SetParams(1, 0, flags);
    return rc;
  }
  std::string Stored(const char* field) {
    // Reads through a table of its own, so the answer is what the database holds and not what an
    // open card has in its record.
    core::Owned<dblayer::tTable> t(db_->GetSubTable("USERS"));
    t->ItemGet(1);
    return core::TrimSp(t->Rec()->GetAsString(field));
  }
};

TEST_F(UsersCardTest, AUserOtherThanTheAdministratorOnlyLooksAndSeesNoPasswords) {
  LogIn(2);
  // Input, change, copy and deletion are all refused, each with exactly one message; the boxes are
  // emptied before each so that the messages do not add up.
  for (int op : {1, 2, 3, 4}) {
    SCOPED_TRACE(op);
    project::testing::Boxes().clear();
    core::Owned<dialogs::tRecordChanger> rc = Card(0);
    EXPECT_FALSE(rc->pred_Change_Rec(op));
    EXPECT_EQ(project::testing::Boxes(), std::vector<std::string>{kMsgUsersOnlyAdmin});
  }
  project::testing::Boxes().clear();
  // In view mode the same operation 2 is let through without a message, since nothing can be
  // stored.
  core::Owned<dialogs::tRecordChanger> view = Card(dialogs::kIcfViewMode);
  ASSERT_TRUE(view->pred_Change_Rec(2));
  EXPECT_TRUE(project::testing::Boxes().empty());
  dblayer::tIARecord* r = view->DataChanger()->WorkRecord();
  std::vector<std::string> shown;
  for (uint16_t n : dataentry::FieldsToChange(r, dataentry::kKindEdit)) shown.push_back(r->FieldName(n));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "СистПароль"), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "ЛичнПароль"), 0);
  // The name must be there, or an empty list would pass the two checks above.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "ИмяПольз."), 1);
}

TEST_F(UsersCardTest, TheAdministratorResetsAPasswordWithoutReadingIt) {
  LogIn(0);
  // Taken before the card opens, to compare with after the change.
  const std::string own = Stored("ЛичнПароль");
  core::Owned<dialogs::tRecordChanger> rc = Card(0);
  ASSERT_TRUE(rc->pred_Change_Rec(2));
  dblayer::tIARecord* r = rc->DataChanger()->WorkRecord();
  // The card starts both password inputs empty and masks them.
  auto* card = dynamic_cast<dataentry::tDialog_Changer*>(rc.get());
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->build_Dialog(2));
  ASSERT_NE(card->Dialog(), nullptr);
  EXPECT_EQ(core::TrimSp(r->GetAsString("СистПароль")), "");
  EXPECT_EQ(core::TrimSp(r->GetAsString("ЛичнПароль")), "");
  int inputs = 0, masked = 0;
  auto* group = dynamic_cast<cellui::tGroup*>(card->Dialog());
  ASSERT_NE(group, nullptr);
  for (cellui::tView* v = group->First(); v != nullptr; v = v->NextView())
    if (auto* input = dynamic_cast<dialogs::TAbstractInput*>(v)) {
      ++inputs;
      if (input->InputFlags & dialogs::ifHidden) ++masked;
    }
  // With more than two inputs and exactly two masked, the other fields are shown to stay readable.
  EXPECT_GT(inputs, 2);
  EXPECT_EQ(masked, 2);
  // Only the system password is typed, in plain form; the personal one stays empty. Posting must
  // store the first in its stored form and leave the second alone.
  r->SetAsString("СистПароль", "333");
  ASSERT_TRUE(rc->post_Change_Rec(2));
  rc->Close();
  EXPECT_EQ(Stored("СистПароль"), project::StoredUserPassword("СистПароль", "Иванов", "333", 16));
  EXPECT_EQ(Stored("ЛичнПароль"), own) << "an empty field keeps the stored value";
}

}  // namespace
}  // namespace project_top
