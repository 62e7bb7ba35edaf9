// Records of a binary-data table through the project's changers: the file named on the card
// is stored when the record is posted, a stream handed over is stored instead, and a file that
// cannot be read refuses the post with the stream's message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dataentry/dataentry.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;
using testing::EntryTest;

// Builds a database with one table, DOCS, in the scratch directory for each test. Changer and Post
// drive the project changer directly, Card goes through the dialog with scripted keys, and
// Records, Data and FieldOf read the outcome back through a table opened just for that call. In
// Post and Card, op 1 adds a record, with position 0, and op 2 works on the existing record at the
// given position.
class BinDataChangerTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    dblayer::TSchemaDef def;
    def.PutDataBaseName("BINDB");
    auto* name = dblayer::CreateSchemaField(&def, "Имя", "Имя", dblayer::ftAsciz, 20, 0, "");
    dblayer::TSubSchema* docs = dblayer::CreateSubSchema(&def, "DOCS", "Документы", "");
    docs->PutModeOpen(3);
    docs->PutSubFlag(7);
    dblayer::CreateSubSchemaField(docs, name, dblayer::kFieldKey | 0x03, "", "");
    // No test sets these four fields. The tests read Размер back as the byte count of the stored
    // data: 5000 after a 5000-byte file, 0 when no file was named.
    for (const char* f : {"Нач.Данных", "Размер", "СохрРазмер", "CRCресурса"})
      dblayer::CreateSubSchemaField(docs, dblayer::CreateSchemaField(&def, f, f, dblayer::ftLongInt, 10, 0, ""), 0, "", "");
    const std::string file = dir_ / "BINDB.ZST";
    // DataBaseOpen takes a path, so the definition must be on disk first; the table is then
    // created from the opened database's own schema. A failed ASSERT here ends the setup, and
    // gtest skips the test body.
    dblayer::SchemaDefWrite(file, def);
    bin_db_ = dblayer::DataBaseOpen(file, false);
    ASSERT_NE(bin_db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *bin_db_->Schema()->FindSubSchemaAddr("DOCS")), 0);
    dblayer::BinData_PrepareSUBD(bin_db_);
  }
  void TearDown() override {
    // Tables go in the reverse order of their opening, and before the database they were opened
    // from.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    owned_.clear();
    core::DisposeObject(bin_db_);
    EntryTest::TearDown();
  }
  // The table goes into owned_ and lives until TearDown, while the changer belongs to the caller
  // and dies with the test body, so the table outlives the changer working on it. A changer of
  // another type is reported as a failure and comes back as null.
  core::Owned<tdcProject> Changer() {
    dblayer::tTable* table = bin_db_->GetSubTable("DOCS");
    owned_.push_back(table);
    auto* p = dynamic_cast<tdcProject*>(dblayer::CreateDataChangerHook(table));
    EXPECT_NE(p, nullptr);
    return core::Owned<tdcProject>(p);
  }
  std::string WriteFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // Seeded with the size, so a given size yields the same bytes in each run; the returned copy
    // is what the tests compare the stored data with.
    std::mt19937 random{unsigned(size)};
    for (char& c : bytes) c = char(random());
    std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
  }
  // Runs one change as a card would: the file name typed into the extended record.
  void Post(tdcProject* c, int op, int32_t position, const std::string& file, const char* name) {
    tdchBinData* bin = FindBinDataChnHandler(c);
    ASSERT_NE(bin, nullptr);
    c->SetParams(position);
    c->start_Change_Rec(op);
    // Between ReplaceSmData and RestoreSmData the values go into the extended record, whose field
    // 1 is the file name. RestoreSmData must come before finish_Change_Rec, because it carries
    // those values into the working record that gets posted. A null name leaves the field Имя as
    // the record has it.
    bin->ReplaceSmData();
    bin->ExtendedTable()->Rec()->SetAsStringByNumber(1, file);
    if (name != nullptr) bin->ExtendedTable()->Rec()->SetAsString("Имя", name);
    bin->RestoreSmData();
    c->finish_Change_Rec(op);
  }
  // The bytes of the table's binary-data volumes: each stored file once, with its few header
  // bytes.
  int64_t VolumeBytes() {
    std::vector<platform::DirEntry> entries;
    EXPECT_EQ(platform::GetEnv().ListDirectory(dir_.path(), &entries), 0u);
    int64_t total = 0;
    for (const platform::DirEntry& e : entries)
      if (e.name.rfind("DOCS.z", 0) == 0) total += e.info.size;
    return total;
  }
  int32_t Records() {
    core::Owned<dblayer::tTable> t(bin_db_->SubSchemaOpen("DOCS")->GetNotVirtTable());
    return t->tItemNum();
  }
  // The stored data of record `position` and one of its fields.
  std::string Data(int32_t position) {
    core::Owned<dblayer::tTable> t(bin_db_->SubSchemaOpen("DOCS")->GetNotVirtTable());
    t->ItemGet(position);
    core::Owned<core::tStream> s = dblayer::GetBinDataStream(t->Rec());
    std::string bytes(size_t(s->GetSize()), '\0');
    s->Seek(0);
    for (size_t at = 0; at < bytes.size();) {
      // The count is held in 16 bits, so longer data is read in pieces: 200000 bytes take three
      // reads of 60000 and one of 20000.
      const uint16_t n = uint16_t(std::min<size_t>(bytes.size() - at, 60000));
      s->Read(bytes.data() + at, n);
      at += n;
    }
    return bytes;
  }
  int32_t FieldOf(int32_t position, const char* field) {
    core::Owned<dblayer::tTable> t(bin_db_->SubSchemaOpen("DOCS")->GetNotVirtTable());
    t->ItemGet(position);
    return t->Rec()->GetAsInteger(field);
  }

  // Runs one change through the card; the screens the card showed are kept.
  bool Card(int op, int32_t line, uint16_t flags, std::vector<cellui::TEvent> keys) {
    dblayer::tTable* table = bin_db_->GetSubTable("DOCS");
    owned_.push_back(table);
    core::Owned<dialogs::tRecordChanger> c(dialogs::CreateDialogChanger(table));
    EXPECT_NE(dynamic_cast<ticBinDataDescr*>(c.get()), nullptr);
    if (c == nullptr) return false;
    // The keys are queued before the change starts, so they are ready when the card begins to ask
    // for input.
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({std::move(keys)});
    c->SetParams(line, 0, flags);
    // The steps stop at the first one that refuses, and the result is true only if all three
    // succeed; Close follows in either case.
    bool posted = c->pred_Change_Rec(op) && c->Change_Rec(op) && c->post_Change_Rec(op);
    c->Close();
    return posted;
  }

  // Filled by Card through its script; a test that calls Card twice clears it in between, so that
  // index 0 belongs to the second card.
  std::vector<std::string> screens;
  dblayer::TSubd* bin_db_ = nullptr;
  // Tables handed out by GetSubTable, which TearDown disposes of.
  std::vector<core::TObject*> owned_;
};

TEST_F(BinDataChangerTest, TheChosenFileIsStoredWithTheRecordAndReadsBackEqual) {
  const std::string bytes = WriteFile("scan.bin", 200000);
  core::Owned<tdcProject> c = Changer();
  tdchBinData* bin = FindBinDataChnHandler(c.get());
  ASSERT_NE(bin, nullptr);
  // The extended record: the file to store first, then the working record's fields.
  c->SetParams(0);
  c->start_Change_Rec(1);
  dblayer::tIARecord* work = c->WorkRecord();
  ASSERT_NE(work, nullptr);
  bin->ReplaceSmData();
  dblayer::tIARecord* ext = bin->ExtendedTable()->Rec();
  // The swap shows through the changer itself: WorkRecord now gives the extended record, one field
  // longer than the working one. The old pointer is kept to check below that RestoreSmData brings
  // back the very same record.
  EXPECT_EQ(c->WorkRecord(), ext);
  EXPECT_EQ(ext->FieldNum(), work->FieldNum() + 1);
  EXPECT_EQ(ext->FieldSelfName(1), kBinFileField);
  EXPECT_EQ(ext->FullFieldName(1), kBinFileLabel);
  EXPECT_EQ(ext->FieldLen(1), kBinFileFieldSize + 1u);  // with its zero end
  EXPECT_EQ(ext->FieldSpecific(1) & 0x03, 0x03u);
  EXPECT_EQ(ext->FieldSelfName(2), "Имя");
  ext->SetAsStringByNumber(1, std::string(dir_ / "scan.bin"));
  ext->SetAsString("Имя", "Скан");
  EXPECT_EQ(bin->GetFileName(), std::string(dir_ / "scan.bin"));
  // Putting the working table back carries the card's values into it.
  bin->RestoreSmData();
  EXPECT_EQ(c->WorkRecord(), work);
  EXPECT_EQ(work->GetAsString("Имя").substr(0, 8), "Скан");
  c->finish_Change_Rec(1);
  ASSERT_EQ(Records(), 1);
  EXPECT_EQ(Data(1), bytes);
  EXPECT_EQ(FieldOf(1, "Размер"), 200000);
  EXPECT_GE(VolumeBytes(), 200000);
  // A second copy of the file would bring the volumes to about 400000 bytes, far above this bound
  // of 204096, which leaves room only for headers.
  EXPECT_LT(VolumeBytes(), 200000 + 4096);
}

TEST_F(BinDataChangerTest, AnEmptyFileNameWritesTheRecordWithoutData) {
  core::Owned<tdcProject> c = Changer();
  // A name of blanks alone counts as no file: the post succeeds and the size stays 0.
  Post(c.get(), 1, 0, "   ", "Пусто");
  ASSERT_EQ(Records(), 1);
  EXPECT_EQ(FieldOf(1, "Размер"), 0);
}

TEST_F(BinDataChangerTest, AnEditWithoutAFileKeepsTheDataAndWithOneRewritesIt) {
  const std::string first = WriteFile("one.bin", 5000);
  const std::string second = WriteFile("two.bin", 7000);
  core::Owned<tdcProject> c = Changer();
  Post(c.get(), 1, 0, std::string(dir_ / "one.bin"), "Док");
  ASSERT_EQ(Records(), 1);
  // An empty file name in an edit means "leave the data alone", not "remove it": the size stays
  // 5000 although the record is rewritten.
  Post(c.get(), 2, 1, "", "Док2");
  EXPECT_EQ(Data(1), first);
  EXPECT_EQ(FieldOf(1, "Размер"), 5000);
  Post(c.get(), 2, 1, std::string(dir_ / "two.bin"), nullptr);
  EXPECT_EQ(Data(1), second);
  EXPECT_EQ(FieldOf(1, "Размер"), 7000);
}

TEST_F(BinDataChangerTest, AHandedOverStreamIsStoredInsteadOfAFile) {
  core::Owned<tdcProject> c = Changer();
  core::tRamStream data(1, 4096);
  const std::string text = "text kept as data";
  data.WriteRaw(text.data(), text.size());
  // The handler is found here by sending the changer an event that fills in ask.Handler, the way
  // open to code that holds only the changer.
  print::tEvent_FindBinDataChnHandler ask;
  core::SendEvent(c.get(), print::kEvFindBinDataChnHandler, &ask);
  ASSERT_NE(ask.Handler, nullptr);
  ask.Handler->SetFileToStore(&data);
  // With the file name empty, the stored bytes can only have come from the stream. The stream is a
  // local of the test and stays alive through the whole post.
  Post(c.get(), 1, 0, "", "Текст");
  EXPECT_EQ(Data(1), text);
}

TEST_F(BinDataChangerTest, AFileThatCannotBeStoredRefusesThePostWithItsMessage) {
  WriteFile("real.bin", 100);
  // The link points to a readable regular file of 100 bytes, so its refusal comes from being a
  // link and not from a missing target.
  ASSERT_EQ(::symlink((dir_ / "real.bin").c_str(), (dir_ / "link.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder.bin").c_str(), 0700), 0);
  for (const char* name : {"missing.bin", "link.bin", "pipe.bin", "folder.bin"}) {
    SCOPED_TRACE(name);
    // Each name gets a fresh changer, since a refused post leaves the previous one in the middle
    // of its change.
    core::Owned<tdcProject> c = Changer();
    const std::string path = dir_ / name;
    try {
      Post(c.get(), 1, 0, path, "Плохой");
      ADD_FAILURE() << "posted";
    } catch (const core::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    // The exception does not end the change: the changer is still in its card state, and no record
    // has been added.
    EXPECT_TRUE(c->StateByte() & kPsInCard);
    EXPECT_EQ(Records(), 0);
  }
}

TEST_F(BinDataChangerTest, TheCardAsksForTheFileFirstAndStoresIt) {
  const std::string bytes = WriteFile("card.bin", 3000);
  // Typing starts at once, without moving the cursor, so the name lands in the file field only if
  // the card opens on it; Tab then leads to Имя.
  std::vector<cellui::TEvent> keys = test_support::Typed(std::string(dir_ / "card.bin").c_str());
  keys.push_back(KeyEv(cellui::kbTab));
  for (const cellui::TEvent& e : test_support::Typed("Карта")) keys.push_back(e);
  keys.push_back(CommandEv(kCmAccept));
  ASSERT_TRUE(Card(1, 0, 0, keys));
  ASSERT_FALSE(screens.empty());
  // The label is in the OEM code page and the captured screens are UTF-8, so it is converted
  // before the search.
  const std::string file_label = core::OemToUtf8(kBinFileLabel);
  const size_t file_at = screens[0].find(file_label);
  ASSERT_NE(file_at, std::string::npos) << screens[0];
  EXPECT_LT(file_at, screens[0].find(core::OemToUtf8("Имя"))) << screens[0];
  ASSERT_EQ(Records(), 1);
  EXPECT_EQ(Data(1), bytes);
  // The file went into the storage once.
  EXPECT_GE(VolumeBytes(), 3000);
  EXPECT_LT(VolumeBytes(), 3000 + 4096);
  core::Owned<dblayer::tTable> t(bin_db_->SubSchemaOpen("DOCS")->GetNotVirtTable());
  t->ItemGet(1);
  EXPECT_EQ(t->Rec()->GetAsString("Имя").substr(0, 5), "Карта");

  // A view shows the record's own fields only.
  screens.clear();
  // Esc leaves the view, and the result is not checked: what matters is that the file field is not
  // shown and the stored data stays as it was.
  Card(2, 1, dialogs::kIcfViewMode, {KeyEv(cellui::kbEsc)});
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens[0].find(file_label), std::string::npos) << screens[0];
  EXPECT_EQ(Data(1), bytes);
}

// The file dialog of a pick field, scripted: what it was started with, and what it answers.
struct FileDialog : core::tSObject {
  std::vector<std::string> started;
  std::string answer;
  // Notes the name the dialog was opened with, then overwrites it with the scripted answer, as a
  // user's choice would.
  void Run(core::tEventCall& call) {
    auto* e = static_cast<tEvent_SenseFileSelect*>(call.Data);
    started.push_back(e->FileName);
    e->FileName = answer;
  }
  // Run is passed along with the event as its handler, while sfhFileForBinData has hooked this
  // object beforehand. That hook works on both sides of Run: it supplies the starting name that
  // Run records, and turns the answer into the name returned here.
  std::string Choose(const std::string& chosen) {
    answer = chosen;
    tEvent_SenseFileSelect e;
    core::SendEventEx(this, kEvSenseFileSelect, &e, core::tEventHandler::Of<&FileDialog::Run>(this));
    return e.FileName;
  }
};

TEST_F(BinDataChangerTest, TheNextFileChoiceStartsWhereTheLastOneEnded) {
  // The mask outlives a single choice, so it is cleared before the cases and again after them to
  // keep other tests independent of it.
  BinFileMask().clear();
  FileDialog pick;
  sfhFileForBinData(&pick);
  const std::string a = dir_ / "a";
  struct Case {
    std::string chosen, starts, gives, mask;
  } cases[] = {
      {a + "/scan.jpg", "", a + "/scan.jpg", a + "/*.jpg"},
      {"", a + "/*.jpg", "", a + "/*.jpg"},  // nothing chosen: nothing changes
      {"next.png", a + "/*.jpg", a + "/next.png", a + "/*.png"},  // relative to the folder it started in
  };
  // The order of the cases matters, as each starts from the mask the one before left: choosing
  // scan.jpg leaves *.jpg in folder a, the empty answer keeps that, and next.png is then completed
  // with folder a and changes the mask to *.png.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chosen);
    pick.started.clear();
    EXPECT_EQ(pick.Choose(k.chosen), k.gives);
    EXPECT_EQ(pick.started, std::vector<std::string>{k.starts});
    EXPECT_EQ(BinFileMask(), k.mask);
  }
  BinFileMask().clear();
}

// Installed on the card's build event to make the build fail with an exception partway through
// Change_Rec.
void FailingBuild(core::tEventCall&) { core::Raise(core::EError("построение карточки не удалось")); }

TEST_F(BinDataChangerTest, ACardBuildThatFailsPutsTheWorkingTableBack) {
  dblayer::tTable* table = bin_db_->GetSubTable("DOCS");
  owned_.push_back(table);
  core::Owned<dialogs::tRecordChanger> c(dialogs::CreateDialogChanger(table));
  auto* card = dynamic_cast<ticBinDataDescr*>(c.get());
  ASSERT_NE(card, nullptr);
  core::InstallEventHandler(card, kEvIcBuild, core::Proc2EventHandler(FailingBuild));
  c->SetParams(0, 0, 0);
  ASSERT_TRUE(c->pred_Change_Rec(1));
  // Taken after pred_Change_Rec and before the card is built, so it is the table that must be in
  // place again once the build has failed.
  dblayer::tSimTable* work = card->DataChanger()->WorkTable();
  ASSERT_NE(work, nullptr);
  EXPECT_THROW(c->Change_Rec(1), core::EError);
  EXPECT_EQ(card->DataChanger()->WorkTable(), work);
  EXPECT_EQ(card->Dialog(), nullptr);
  c->Close();
}

}  // namespace
}  // namespace dataentry
