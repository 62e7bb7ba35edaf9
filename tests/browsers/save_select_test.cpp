// Saved selections over MORVINA's persons: the store made on the first save, key tables per
// save, the restore narrowing the browser, the content changer's rules and the clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "browsers/save_select.h"
#include "core/byte_streams.h"
#include "core/files.h"
#include "dblayer/data_changer.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "platform/testing/fake_clock.h"
#include "project/rights.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using testing_support::DynBrowserTest;
using cellui::testing_support::Key;
// Exercises saving a browser's current selection to a store on disk and narrowing a browser by it
// later. A save asks for a comment, then writes a content record and a key table named in that
// record; a restore offers the content records of the table and filters by the keys of the one
// picked. The fixture answers both questions from its members and puts the store under the test's
// own directory. Content and KeysOf reopen the store to see what was really written, and
// ChangeContent edits it through the content table's data changer.
constexpr uint16_t kCtrlS = 0x1F13;

class SaveSelectTest : public DynBrowserTest {
 protected:
  void SetUp() override {
    DynBrowserTest::SetUp();
    // Has to be set before the first save, as the store's folder is made under this directory.
    SetSaveSelWorkDir(dir_.path());
    services_.emplace(tSaveSelServices{
        [this](std::string& comment) {
          ++asked;
          comment = next_comment;
          // False plays a user who cancels the comment.
          return comment_ok;
        },
        [this](dblayer::tTable* offered) -> int32_t {
          offered_count = offered->tItemNum();
          // A pick outside 1 to the number offered answers 0, which stands for no choice.
          if (pick <= 0 || pick > offered_count) return 0;
          // pick counts rows as offered, while the answer is the record's physical number, so the
          // position has to be converted.
          return dblayer::posLogToPhys(offered, pick);
        },
        nullptr, [this](const std::string& text) { messages.push_back(text); }});
  }
  void TearDown() override {
    // Only the save services are dropped here; those of the base fixture stay in place until its
    // own TearDown has destroyed the views.
    services_.reset();
    SetSaveSelWorkDir("");
    DynBrowserTest::TearDown();
  }
  std::string Folder() const { return dir_ / "SAVESEL"; }
  bool Exists(const std::string& name) const { return access((Folder() + "/" + name).c_str(), F_OK) == 0; }
  // The content records as "table key comment stored" lines.
  std::vector<std::vector<std::string>> Content() {
    std::vector<std::vector<std::string>> rows;
    // The store is opened anew on each call. The database is declared before the table, so the
    // table is released first.
    core::Owned<dblayer::TSubd> db(dblayer::DataBaseOpen(SaveSelFile(), false));
    core::Owned<dblayer::tTable> t(db->GetSubTable(kSaveSelContent));
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      std::vector<std::string> row;
      // The order of these names fixes the row's indexes: 0 is the table, 1 the key field, 2 the
      // comment and 3 the key table's name.
      for (const char* f : {kSaveSelTable, kSaveSelKey, kSaveSelComment, kSaveSelStoredIn})
        row.push_back(Trim(t->Rec()->GetAsString(f)));
      rows.push_back(row);
    }
    return rows;
  }
  static std::string Trim(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  std::vector<int> KeysOf(const std::string& key_table) {
    core::Owned<dblayer::TSubd> db(dblayer::DataBaseOpen(SaveSelFile(), false));
    dblayer::TSchemaDef* def = db->Schema();
    // The store's saved description holds just $CONTENT, so a key table has to be described in the
    // opened schema before GetSubTable can find it. The field's name, type and flags must match
    // those the save used.
    dblayer::tpSchemaField* f =
        dblayer::CreateSchemaField(def, KeyTableFieldName(key_table), "", dblayer::ftLongInt, 10, 0, "");
    dblayer::TSubSchema* sub = dblayer::CreateSubSchema(def, key_table, "", "");
    sub->PutModeOpen(3);
    dblayer::CreateSubSchemaField(sub, f, kSaveSelKeyFlags, "", "");
    core::Owned<dblayer::tTable> t(db->GetSubTable(key_table));
    std::vector<int> keys;
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      keys.push_back(t->Rec()->GetAsIntegerByNumber(1));
    }
    return keys;
  }
  bool Save() { return SaveSelect(brw->GetData()); }
  bool Restore() {
    const bool done = RestoreSelect(brw->GetData());
    // Surnames counts rows by the browser's limit, which has to follow the narrowed table. A
    // refused restore leaves it alone.
    if (done) brw->SetLimit_FromData();
    return done;
  }
  void NarrowTo(std::vector<int> codes) {
    auto* z = dynamic_cast<dblayer::TAZnTable*>(brw->GetData());
    const uint32_t columns[] = {1};
    // The callback captures nothing, so the wanted codes reach it through the data pointer. It
    // returns 1 to keep a record and 0 to drop it: with codes 1 and 3, person 2 goes. Field 1
    // holds the person's code.
    dblayer::Filter(z, columns, 0, &codes, [](void* data, dblayer::tIARecord* rec) {
      auto* wanted = static_cast<std::vector<int>*>(data);
      return std::count(wanted->begin(), wanted->end(), rec->GetAsIntegerByNumber(1)) > 0 ? 1 : 0;
    });
    brw->SetLimit_FromData();
  }
  // Deletes, or changes, a content record through the content table's changer.
  void ChangeContent(int32_t position, int op, const std::function<void(dblayer::tIARecord*)>& edit = nullptr) {
    core::Owned<dblayer::TSubd> db(dblayer::DataBaseOpen(SaveSelFile(), false));
    core::Owned<dblayer::tTable> t(db->GetSubTable(kSaveSelContent));
    const int32_t number = dblayer::posLogToPhys(t.get(), position);
    core::Owned<dblayer::tData_Changer> changer(project::chnCreate(t.get()));
    // A failed ASSERT leaves this helper alone; the calling test runs on.
    ASSERT_NE(tdchSaveSelect::Find(changer.get()), nullptr);
    if (op == project::kOpInputCopy) {
      // A copy starts from the record's position, as a browser's duplicate does.
      changer->SetParams(position);
      changer->start_Change_Rec(op);
      changer->finish_Change_Rec(op);
      return;
    }
    // The record is loaded first and edited in the changer's work copy, so the change is stored by
    // chnDoChange and passes the changer's rules on the way.
    project::chnInstallRec(changer.get(), number);
    if (edit) edit(changer->WorkRecord());
    project::chnDoChange(changer.get(), op);
  }

  // Hides the base fixture's member of the same name, which has another type. Both are installed
  // during a test, and inside this class the plain name means this one.
  std::optional<ScopedSaveSelServices> services_;
  std::string next_comment = "выборка";
  bool comment_ok = true;
  int asked = 0;
  int32_t pick = 1;
  // Stays at -1 until a restore asks for a choice, which tells no question apart from an empty
  // offer.
  int32_t offered_count = -1;
  std::vector<std::string> messages;
};

TEST_F(SaveSelectTest, TheFirstSaveMakesTheStoreAndAKeyTableOfTheSelection) {
  NarrowTo({1, 3});
  ASSERT_TRUE(Save());
  EXPECT_TRUE(Exists("saveslct.ZST"));
  EXPECT_TRUE(Exists("$CONTENT.ZNB"));
  const auto rows = Content();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "PERS");
  EXPECT_EQ(rows[0][1], "КодЛица");
  EXPECT_EQ(rows[0][2], "выборка");
  // Stops the test on a bad name, because the checks below build a file name from it.
  ASSERT_TRUE(IsKeyTableName(rows[0][3])) << rows[0][3];
  EXPECT_TRUE(Exists(rows[0][3] + ".ZNB"));
  EXPECT_EQ(KeysOf(rows[0][3]), (std::vector<int>{1, 3}));
}

// Reads the description back from the file the first save made, so it covers both what the program
// builds and what survives writing.
TEST_F(SaveSelectTest, TheStoreIsDescribedAsTheProgramCarriesIt) {
  ASSERT_TRUE(Save());
  core::Owned<dblayer::TSchemaDef> def = dblayer::SchemaDefRead(SaveSelFile());
  EXPECT_EQ(def->GetDataBaseName(), "SAVESLCT");
  EXPECT_EQ(def->GetDataBaseTitle(), "");
  ASSERT_EQ(def->GetSubSchemasNumber(), 1);
  dblayer::TSubSchema* content = def->FindSubSchemaAddr("$CONTENT");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->GetSubSchemaTitle(), "Сохраненные выборки");
  struct Want {
    const char* name;
    uint8_t type;
    uint16_t size;
    uint32_t flags;
  };
  const Want want[] = {{"Таблица", dblayer::ftAsciz, 8, 0x1108},
                       {"Ключ", dblayer::ftAsciz, 10, 0x1108},
                       {"Коммент.", dblayer::ftAsciz, 120, 0x1006},
                       {"Сохран. в", dblayer::ftAsciz, 8, 0x1108},
                       {"ДатаСохр.", dblayer::ftDate, 10, 0x1008}};
  ASSERT_EQ(content->GetFieldsNumber(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].name);
    dblayer::tpSubSchemaField* f = content->FindFieldIndexSub(i);
    EXPECT_EQ(f->SchemaField()->GetFieldName(), want[i].name);
    EXPECT_EQ(f->SchemaField()->GetFieldType(), want[i].type);
    EXPECT_EQ(f->SchemaField()->GetFieldSize(), want[i].size);
    EXPECT_EQ(f->GetFieldFlag(), want[i].flags);
  }
  EXPECT_EQ(def->FindFieldAddr("Коммент.")->GetFieldTitle(), "Комментарий");
  // The date is a range field of the description.
  EXPECT_EQ(def->FindFieldAddr("ДатаСохр.")->GetFieldSpec(), 2);
}

TEST_F(SaveSelectTest, TheStoresDescriptionIsWrittenByteForByte) {
  core::Owned<dblayer::TSchemaDef> def(MakeSaveSelSchema());
  // A constant path keeps the run's own temporary directory out of the description being compared.
  def->PutDataBasePath("/work/SAVESEL");
  const std::string written = dir_ / "written.zst";
  dblayer::SchemaDefWrite(written, *def, false);
  std::ifstream in(written, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string file = std::string(VT_SOURCE_DIR) + "/tests/browsers/golden/saveslct.zst";
  // With the variable set, the expected file is replaced by the current output and the comparison
  // then passes. The temporary stream is closed at the end of the statement, before the file is
  // read below.
  if (getenv("VT_UPDATE_GOLDEN") != nullptr) std::ofstream(file, std::ios::binary) << got;
  std::ifstream golden(file, std::ios::binary);
  const std::string want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  // A missing file reads as empty, and this tells it apart from a real difference.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

TEST_F(SaveSelectTest, TwoSavesGiveTwoKeyTablesAndTheRestoreOffersBothOfTheTable) {
  NarrowTo({2});
  ASSERT_TRUE(Save());
  NarrowTo({1, 2, 3});
  ASSERT_TRUE(Save());
  const auto rows = Content();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0][3], rows[1][3]);
  // The whole table shown; the first saved selection restored narrows it to person 2.
  NarrowTo({1, 2, 3});
  // The first row offered is the save made with code 2 alone, so Петров is left out of three
  // persons.
  pick = 1;
  ASSERT_TRUE(Restore());
  EXPECT_EQ(offered_count, 2);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Петров"}));
}

// A restore works within what is shown: the saved keys are 1 and 3, the browser shows 3, and the
// result is 3 alone. Person 1 does not come back.
TEST_F(SaveSelectTest, RestoringNarrowsOnlyTheCurrentSelection) {
  NarrowTo({1, 3});
  ASSERT_TRUE(Save());
  NarrowTo({3});
  ASSERT_TRUE(Restore());
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров"}));
}

TEST_F(SaveSelectTest, NothingIsOfferedForATableWithoutSavedSelections) {
  EXPECT_FALSE(Restore());  // no store yet: nothing at all
  EXPECT_TRUE(messages.empty());
  ASSERT_TRUE(Save());
  // The store now exists but holds a record for PERS only, so asking for DEPT gives the message,
  // unlike the silent refusal before any store was made.
  core::Owned<dblayer::tTable> dept(db_->GetSubTable("DEPT"));
  EXPECT_FALSE(RestoreSelect(dept.get()));
  EXPECT_EQ(messages, (std::vector<std::string>{kMsgNoSavedForTable}));
}

TEST_F(SaveSelectTest, AKeyFieldOfAnotherTypeRefusesTheRestore) {
  ASSERT_TRUE(Save());
  const std::string key_table = Content()[0][3];
  {
    // The key table's files made again with a text field in place of the number.
    core::Owned<dblayer::TSubd> db(dblayer::DataBaseOpen(SaveSelFile(), false));
    dblayer::TSchemaDef* def = db->Schema();
    dblayer::tpSchemaField* f =
        dblayer::CreateSchemaField(def, KeyTableFieldName(key_table), "", dblayer::ftAsciz, 10, 0, "");
    dblayer::TSubSchema* sub = dblayer::CreateSubSchema(def, key_table, "", "");
    dblayer::CreateSubSchemaField(sub, f, kSaveSelKeyFlags, "", "");
    // The old files are deleted first, then made again from the altered description; 0 means
    // success for both calls.
    ASSERT_EQ(dblayer::DeleteTable(true, *sub), 0);
    ASSERT_EQ(dblayer::CreateTable(true, *sub), 0);
  }
  try {
    Restore();
    FAIL() << "restored";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Тип поля изменился. Таблица PERS, поле КодЛица. Восстановление выборки невозможно.");
  }
  // The refused restore leaves all three persons shown.
  EXPECT_EQ(Surnames().size(), 3u);
}

// Both saves hold the same selection yet have a key table each, so the test can show that deleting
// the first record leaves the second one's file alone.
TEST_F(SaveSelectTest, DeletingAContentRecordDeletesItsKeyTable) {
  ASSERT_TRUE(Save());
  ASSERT_TRUE(Save());
  const auto rows = Content();
  ASSERT_TRUE(Exists(rows[0][3] + ".ZNB"));
  ChangeContent(1, project::kOpDelete);
  EXPECT_FALSE(Exists(rows[0][3] + ".ZNB"));
  EXPECT_TRUE(Exists(rows[1][3] + ".ZNB"));
  EXPECT_EQ(Content().size(), 1u);
}

TEST_F(SaveSelectTest, AnEditedRecordKeepsItsNamesSoThatADeleteRemovesOnlyItsOwnTable) {
  ASSERT_TRUE(Save());
  ASSERT_TRUE(Save());
  const auto rows = Content();
  ChangeContent(1, project::kOpChange, [&](dblayer::tIARecord* r) {
    r->SetAsString(kSaveSelComment, "новый");
    // Tries to point the first record at the second one's key table. Were it accepted, the delete
    // below would remove the second selection's keys and leave the first one's file behind; as it
    // is, the comment is the one field that changes.
    r->SetAsString(kSaveSelStoredIn, rows[1][3]);
    r->SetAsString(kSaveSelTable, "DEPT");
  });
  const auto edited = Content();
  EXPECT_EQ(edited[0], (std::vector<std::string>{"PERS", "КодЛица", "новый", rows[0][3]}));
  ChangeContent(1, project::kOpDelete);
  EXPECT_TRUE(Exists(rows[1][3] + ".ZNB"));
  EXPECT_FALSE(Exists(rows[0][3] + ".ZNB"));
}

// A copy would name the same key table as its source, and since deleting a record deletes its key
// table, removing either would take the keys from the other.
TEST_F(SaveSelectTest, ACopyOfAContentRecordIsRefused) {
  ASSERT_TRUE(Save());
  try {
    ChangeContent(1, project::kOpInputCopy);
    FAIL() << "copied";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgSaveCopyRefused);
  }
  EXPECT_EQ(Content().size(), 1u);
}

TEST_F(SaveSelectTest, CancellingTheCommentSavesNothing) {
  comment_ok = false;
  EXPECT_FALSE(Save());
  EXPECT_EQ(asked, 1);
  // The store is already there when the comment is cancelled, with an empty content table, so what
  // is left to check is that no key table was made.
  EXPECT_TRUE(Content().empty());
  std::vector<std::string> key_tables;
  for (const auto& entry : std::filesystem::directory_iterator(Folder()))
    if (entry.path().filename().string() != "$CONTENT.ZNB" && entry.path().extension() == ".ZNB")
      key_tables.push_back(entry.path().filename());
  EXPECT_TRUE(key_tables.empty());
}

// A changer that, like the project's, sends its change event from its own finish and has the
// layer's finish send it once more from inside.
class tResendingChanger : public dblayer::tData_Changer {
 public:
  using tData_Changer::tData_Changer;
  // Sends the change event with Layer as its default handler, and Layer runs the base finish,
  // which sends the event again. A handler that saved keys at every event would make two key
  // tables for one record.
  void finish_Change_Rec(int op) override {
    // The event carries the operation as a 16-bit number, and Layer reads it back through the same
    // type.
    int16_t data = int16_t(op);
    core::SendEventEx(this, dblayer::kEvDcChangeRec, &data,
                      core::tEventHandler::Of<&tResendingChanger::Layer>(this));
  }

 private:
  void Layer(core::tEventCall& call) { tData_Changer::finish_Change_Rec(*static_cast<int16_t*>(call.Data)); }
};
dblayer::tData_Changer* MakeResendingChanger(dblayer::tTable* table) {
  return dblayer::PrepareDataChanger(new tResendingChanger(table));
}

TEST_F(SaveSelectTest, AChangeEventSentAgainSavesOneKeyTable) {
  const dblayer::DataChangerFactory earlier = dblayer::SetCreateDataChangerHook(&MakeResendingChanger);
  NarrowTo({1, 2});
  const bool saved = Save();
  // Put back before the assertion, because a failing ASSERT returns at once and would leave the
  // hook in place for later tests.
  dblayer::SetCreateDataChangerHook(earlier);
  ASSERT_TRUE(saved);
  const auto rows = Content();
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> key_tables;
  for (const auto& entry : std::filesystem::directory_iterator(Folder()))
    if (entry.path().extension() == ".ZNB" && entry.path().stem() != "$CONTENT") key_tables.push_back(entry.path().stem());
  EXPECT_EQ(key_tables, std::vector<std::string>{rows[0][3]}) << "no key table without its record";
  EXPECT_EQ(KeysOf(rows[0][3]), (std::vector<int>{1, 2}));
}

// A clock that moves a second at every look: the copy passes its two seconds at once.
class TickingClock : public platform::FakeClock {
 public:
  // Adds 1000 ms before answering, so the third look is already 2000 ms after the first and no
  // real waiting is needed.
  uint64_t MonotonicMillis() override {
    Advance(1000);
    return FakeClock::MonotonicMillis();
  }
};

TEST_F(SaveSelectTest, ACopyBrokenOffInItsProgressSavesNothing) {
  TickingClock clock;
  platform::ScopedEnv env(&clock);
  std::vector<std::string> titles;
  // Owns the update hooks for the whole test, as the progress calls them after the creating
  // handler has returned. The pointers keep each hook at its address when the vector grows.
  std::vector<std::unique_ptr<testing_support::Hook>> answers;
  testing_support::Hook maker([&](core::tEventCall& call) {
    auto* rec = static_cast<core::tEvent_CreateProgress*>(call.Data);
    rec->Progress = new core::tProgress;
    titles.push_back(rec->Params != nullptr ? rec->Params->Title : "");
    // Writing 1 into the event's data asks for the break, so the first update already stops the
    // copy.
    answers.push_back(std::make_unique<testing_support::Hook>(
        [&](core::tEventCall& c) { *static_cast<uint8_t*>(c.Data) = 1; }));
    core::InstallEventHandler(rec->Progress, core::kEvProgressUpdate, answers.back()->Handler());
  });
  core::InstallAppEventHandler(core::kEvCreateProgress, maker.Handler());
  try {
    Save();
    // FAIL would return from the test and skip the removal of the handler below, which refers to a
    // local variable.
    ADD_FAILURE() << "saved";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgSaveAddFailed);
  }
  core::RemoveAppEventHandler(core::kEvCreateProgress, maker.Handler());
  EXPECT_EQ(titles, (std::vector<std::string>{kSaveSelProgressTitle}));
  EXPECT_TRUE(Content().empty());
  // The partly filled key table must be gone too: besides the description, only files whose names
  // begin with $CONTENT may remain.
  for (const auto& entry : std::filesystem::directory_iterator(Folder()))
    EXPECT_TRUE(entry.path().filename().string().rfind("$CONTENT", 0) == 0 ||
                entry.path().extension() == ".ZST")
        << entry.path();
}

// A damaged store's description, every byte flipped and every length cut: the restore and
// the service answer with the layer's or the engine's message, or find nothing; never more.
TEST_F(SaveSelectTest, ADamagedStoreGetsTheSystemsMessage) {
  ASSERT_TRUE(Save());
  const std::string file = SaveSelFile();
  std::ifstream in(file, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(good.size(), 100u);
  // The restore reads the flipped stores, the service the cut ones: both open it the same way.
  auto attempt = [&](const std::string& bytes, const std::string& what, bool restore) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    try {
      if (restore) RestoreSelect(brw->GetData());
      else SavedSelectsService();
    } catch (const core::Exception&) {
    } catch (const std::exception& e) {
      // The system's own exceptions are caught before this and count as proper answers. Any other
      // standard exception, such as a failed allocation from a damaged length, fails the test.
      ADD_FAILURE() << what << ": " << e.what();
    }
  };
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // Inverting all eight bits guarantees that the byte differs from the good one.
    bad[i] = char(bad[i] ^ 0xFF);
    attempt(bad, "flipped " + std::to_string(i), true);
  }
  // The lengths run from 0, an empty file, to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n) attempt(good.substr(0, n), "cut " + std::to_string(n), false);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
  pick = 1;
  EXPECT_TRUE(Restore()) << "the store whole again";
}

TEST_F(SaveSelectTest, ATableWithoutAKeyFieldCannotSave) {
  // TXT's only key is its main key; DETAILS has no main or unique key field.
  core::Owned<dblayer::tTable> details(db_->GetSubTable("DETAILS"));
  EXPECT_EQ(FindUKey(details.get()), 0);
  EXPECT_FALSE(SaveSelect(details.get()));
  // The refusal comes before the question and before the folder is made, so nothing is left on
  // disk.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(std::filesystem::exists(Folder()));
}

TEST_F(SaveSelectTest, TheCleanUpDeletesAndReportsOnlyTheFilesNoSavedSelectionUses) {
  ASSERT_TRUE(Save());
  const std::string used = Content()[0][3];
  // The first three have a key table's name and one of its extensions and are to be deleted.
  // $7654321.TXT has the wrong extension and other.ZNB the wrong name, so both stay.
  for (const char* name : {"$1234567.ZNB", "$1234567.ZDT", "$7654321.ZAS", "$7654321.TXT", "other.ZNB"})
    std::ofstream(Folder() + "/" + name) << "x";
  std::filesystem::create_directory(Folder() + "/$0000001.ZNB");
  std::ofstream(dir_ / "outside.ZNB") << "x";
  // Has a key table's name but is a link, so neither it nor the file it points to may be deleted.
  // The directory made above likewise gets no line in the report.
  std::filesystem::create_symlink(dir_ / "outside.ZNB", Folder() + "/$0000002.ZNB");
  std::vector<std::string> report;
  DelUnusedSavedSel([&](const std::string& line) { report.push_back(line); });
  EXPECT_EQ(report, (std::vector<std::string>{Folder() + "/$1234567.ZDT - удален успешно.",
                                              Folder() + "/$1234567.ZNB - удален успешно.",
                                              Folder() + "/$7654321.ZAS - удален успешно."}));
  EXPECT_TRUE(Exists(used + ".ZNB"));
  EXPECT_TRUE(Exists("$CONTENT.ZNB"));
  EXPECT_TRUE(Exists("$7654321.TXT"));
  EXPECT_TRUE(Exists("other.ZNB"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside.ZNB"));
  EXPECT_TRUE(std::filesystem::is_symlink(Folder() + "/$0000002.ZNB"));
}

TEST_F(SaveSelectTest, TheServiceSaysWhenThereIsNothingSaved) {
  // No store exists yet, so this call gives the one message expected below. The second call runs
  // under services without a message function and shows the content instead.
  SavedSelectsService();
  ASSERT_TRUE(Save());
  dblayer::tTable* shown = nullptr;
  int32_t rows = 0;
  uint8_t rights = 0;
  ScopedSaveSelServices service(tSaveSelServices{nullptr, nullptr, [&](dblayer::tTable* content) {
                                                   shown = content;
                                                   rows = content->tItemNum();
                                                   core::Owned<dblayer::tData_Changer> changer(
                                                       dblayer::CreateDataChangerHook(content));
                                                   rights = changer->Rights();
                                                   // The window's callback is handed the table and
                                                   // disposes of it, so afterwards shown may be
                                                   // compared with null but not followed.
                                                   core::DisposeObject(content);
                                                 },
                                                 nullptr});
  SavedSelectsService();
  EXPECT_EQ(messages, (std::vector<std::string>{kMsgNoSavedSelects}));
  EXPECT_NE(shown, nullptr);
  EXPECT_EQ(rows, 1);
  // Of the three low bits, 0x06 sets the upper two and leaves the lowest, adding, clear.
  EXPECT_EQ(rights & 0x07, 0x06) << "the window changes comments and deletes, adds nothing";
}

TEST(SaveSelectNames, KeyTableNamesAndTheirFields) {
  struct Case {
    const char* name;
    bool key_table;
  };
  // A key table's name is a dollar sign and exactly seven digits, eight characters in all; leading
  // zeros count as digits.
  for (const Case& c : {Case{"$1234567", true}, Case{"$0000000", true}, Case{"$123456", false},
                        Case{"$12345678", false}, Case{"$12a4567", false}, Case{"1234567$", false},
                        Case{"$CONTENT", false}, Case{"../$1234", false}})
    EXPECT_EQ(IsKeyTableName(c.name), c.key_table) << c.name;
  // The field's name is К followed by the first seven characters of the table's name, so the last
  // digit drops out and the length stays at eight.
  EXPECT_EQ(KeyTableFieldName("$1234567"), "К$123456");
  // Checks the byte itself: 0x8A is the Cyrillic К of code page 866, which looks the same as a
  // Latin K but is a different character.
  EXPECT_EQ(uint8_t(KeyTableFieldName("$1")[0]), 0x8A);
}

TEST_F(SaveSelectTest, TheLocalMenuOffersBothCommandsInTheSelectionSubmenu) {
  ASSERT_NE(BrwInstallSaveSelect(brw), nullptr);
  cellui::TMenuItem* chain = nullptr;
  // The handlers build the menu through the pointer passed as the event's data, so chain is the
  // head of the finished list.
  core::SendEvent(brw, cellui::kEvBuildLocalMenu, &chain);
  cellui::TMenuItem* selection = nullptr;
  for (cellui::TMenuItem* i = chain; i != nullptr; i = i->Next)
    if (i->SubMenu != nullptr && i->HelpCtx == kHelpSelectionMenu) selection = i;
  ASSERT_NE(selection, nullptr);
  std::vector<std::pair<std::string, uint16_t>> tail;
  for (cellui::TMenuItem* i = selection->SubMenu->Items; i != nullptr; i = i->Next)
    tail.emplace_back(i->Name, i->Command);
  ASSERT_GE(tail.size(), 4u);
  // The size check above must come first, as stepping back four from the end of a shorter list
  // would leave the vector. Keeping the last four makes the test independent of the items placed
  // before them.
  tail.erase(tail.begin(), tail.end() - 4);
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, uint16_t>>{
                      {"", 0}, {kMenuSaveSelect, cmSaveSelect}, {kMenuRestoreSelect, cmRestoreSelect}, {"", 0}}));
  // Wrapping the chain in a menu lets DisposeMenu free the items together with their submenus.
  cellui::TMenu* menu = cellui::NewMenu(chain);
  cellui::DisposeMenu(menu);
}

TEST_F(SaveSelectTest, TheHotKeysSaveAndRestore) {
  ASSERT_NE(BrwInstallSaveSelect(brw), nullptr);
  NarrowTo({2, 3});
  Press({Key(kCtrlS, cellui::kbCtrl), Key(0x1F73)});  // Ctrl+S S
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(Content().size(), 1u);
  NarrowTo({1, 2, 3});
  // Goes through the browser's own handler and not the fixture's Restore, so the browser has to
  // renew its row limit itself for Surnames to show two persons.
  Press({Key(kCtrlS, cellui::kbCtrl), Key(0x266C)});  // Ctrl+S L
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Петров", "Сидоров"}));
}

}  // namespace
}  // namespace browsers
