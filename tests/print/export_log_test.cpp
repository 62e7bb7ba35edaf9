/*
 * Exercises the logger that stands between a producer and the user's export target, together with
 * the list of object entries it collects. A logger is given a source and a target, StartExport may
 * put a temporary copy in the target's place, and the producer then writes to whatever GetExporter
 * returns. Progress and closing are observed at the user's target, through event handlers and the
 * close hook. Loggers are made with new and given up through UnlockExportProtocoler, never deleted
 * directly. The last tests look at the surroundings: a main database being opened, and a log whose
 * tables do not exist.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/scoped_hook.h"
#include "platform/testing/memory_env.h"
#include "print/print.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

using cellui::testing_support::AppTest;

class ExportLogTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    InitExportTargets();
  }
  // scoped holds a pointer to env, so env has to be declared first: it is then built before scoped
  // and destroyed after it.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
};

TEST(ExportLogTimeOut, CountsTheWorkOfTheWrite) {
  // The sum is held between 30 and 65500. With 14 objects it is 2 + 28 + 2 = 32, just above the
  // least; 40000 objects alone would add 80000, so the result is cut. The last row needs a 64-bit
  // size, since 1 << 31 does not fit in an int32_t.
  const struct {
    bool main;
    int32_t objects;
    int64_t data;  // -1: none
    uint32_t count;
  } cases[] = {
      {true, 100, 1 << 20, 306},  // 2 + 200 + 2 + 102
      {false, 0, 1000, 30},       // 2, raised to the least
      {true, 0, -1, 30},
      {true, 14, 0, 32},
      {true, 40000, 0, 65500},    // cut to the most
      {false, 0, int64_t(1) << 31, 65500},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tExportProtocoler::TimeOutCount(c.main, c.objects, c.data), c.count)
        << c.objects << " " << c.data;
}

TEST_F(ExportLogTest, ObjectEntriesAreSixLittleEndianBytes) {
  // The list makes its stream with the first entry, so HasStream also answers whether anything was
  // logged.
  tProtocolObjectList list;
  EXPECT_FALSE(list.HasStream());
  list.AddEntry(7, 1);
  // Every byte of this entry differs from its neighbours in value or place, so a wrong byte order
  // or field width shows up. The negative key in the next entry checks that the sign survives the
  // four bytes.
  list.AddEntry(0x0102, 0x01020304);
  list.AddEntry(0xFFFF, -2);
  EXPECT_EQ(list.Entries(), (std::vector<std::pair<uint16_t, int32_t>>{
                                {7, 1}, {0x0102, 0x01020304}, {0xFFFF, -2}}));
  core::tStream* s = list.Stream();
  ASSERT_NE(s, nullptr);
  // Three entries of six bytes: two for the code, then four for the key.
  ASSERT_EQ(s->GetSize(), 18);
  std::string bytes(18, '\0');
  s->Seek(0);
  s->Read(bytes.data(), 18);
  // The explicit length is needed because the literal holds zero bytes; without it the string
  // would end after the first \x07.
  EXPECT_EQ(bytes, std::string("\x07\x00\x01\x00\x00\x00"
                               "\x02\x01\x04\x03\x02\x01"
                               "\xFF\xFF\xFE\xFF\xFF\xFF",
                               18));
  // Past one buffer's worth the entries keep their order; a list copies another.
  tProtocolObjectList big;
  // Three entries more than one buffer holds, so the list has to go on past a full buffer. The
  // keys count up from 0, which lets the loop over the copy check the order by index.
  for (int32_t i = 0; i < tProtocolObjectList::kBufferEntries + 3; ++i) big.AddEntry(1, i);
  EXPECT_EQ(big.Count(), tProtocolObjectList::kBufferEntries + 3);
  tProtocolObjectList copy;
  copy.AddList(big);
  const auto entries = copy.Entries();
  ASSERT_EQ(entries.size(), size_t(tProtocolObjectList::kBufferEntries + 3));
  for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i].second, int32_t(i));
  // Dropping the stream brings the list back to its starting state, with the count at zero too.
  big.DropStream();
  EXPECT_FALSE(big.HasStream());
  EXPECT_EQ(big.Count(), 0);
}

TEST_F(ExportLogTest, ATargetHasOneLoggerAtATime) {
  tFileExport target;
  auto* first = new tExportProtocoler;
  auto* second = new tExportProtocoler;
  first->SetExporter(&target);
  EXPECT_EQ(cellui::FindExportProtocoler(&target), first);
  // Giving the target to a second logger detaches the first: the lookup by target moves over and
  // first->UserTarget() becomes null. Both objects stay alive, so both still have to be unlocked.
  second->SetExporter(&target);
  EXPECT_EQ(cellui::FindExportProtocoler(&target), second);
  EXPECT_EQ(first->UserTarget(), nullptr);
  EXPECT_EQ(second->UserTarget(), &target);
  // The last lock frees each.
  core::tSObject* a = first;
  core::tSObject* b = second;
  cellui::UnlockExportProtocoler(a);
  EXPECT_EQ(a, nullptr);
  cellui::UnlockExportProtocoler(b);
  EXPECT_EQ(cellui::FindExportProtocoler(&target), nullptr);
}

TEST_F(ExportLogTest, TheProgramsClipboardGetsNoCopyAndNoObjects) {
  tClip clip;
  tFileExport file;
  // The column temp says whether StartExport is expected to put a copy in front of the target. For
  // tClip the producer writes straight to the user's target.
  const struct {
    cellui::tExport* target;
    bool temp;
  } cases[] = {{&clip, false}, {&file, true}};
  core::tSObject source;
  for (const auto& c : cases) {
    auto* logger = new tExportProtocoler;
    logger->SetSource(&source);
    logger->SetExporter(c.target);
    EXPECT_TRUE(logger->StartExport());
    EXPECT_EQ(logger->State, 1);
    EXPECT_EQ(logger->TempTarget() != nullptr, c.temp) << c.target->Name();
    EXPECT_EQ(logger->GetExporter() == c.target, !c.temp);
    if (c.temp) {
      // The copy passes for the user's target: it shows the same name and the same "where to"
      // text, and a lookup by the copy finds the logger as well.
      EXPECT_EQ(logger->GetExporter()->Name(), c.target->Name());
      EXPECT_EQ(logger->GetExporter()->GetInName(), c.target->GetInName());
      EXPECT_EQ(cellui::FindExportProtocoler(logger->GetExporter()), logger);
    }
    // Objects are not logged for the program's clipboard.
    tProtocolObjectList objects;
    objects.AddEntry(7, 1);
    logger->ProtocolObjects(&objects);
    EXPECT_EQ(logger->Objects().HasStream(), c.temp) << c.target->Name();
    core::tSObject* hold = logger;
    cellui::UnlockExportProtocoler(hold);
  }
}

// The close hook records whether the export it closes is to be logged.
std::vector<bool>* g_logged = nullptr;
// Matches the hook's signature, in which the source travels as an integer; the test therefore
// passes the source's address to CloseImport. The answer is taken while the close is running,
// because a cancelled export differs from a finished one just then.
void RecordClose(cellui::tExport* target, intptr_t source, intptr_t) {
  g_logged->push_back(cellui::NeedProtocolExport(reinterpret_cast<core::tSObject*>(source), target));
}

TEST_F(ExportLogTest, ACancelledExportClosesTheTargetUnlogged) {
  std::vector<bool> logged;
  g_logged = &logged;
  core::ScopedHook<&cellui::SetExportHooks> hooks(cellui::tExportHooks{nullptr, &RecordClose});
  core::ScopedHook<&SetExportFileChooser> chooser([](std::string& name) {
    name = "/out.txt";
    return true;
  });
  tFileExport target;
  core::tSObject source;
  auto* logger = new tExportProtocoler;
  core::tSObject* hold = logger;
  // An ASSERT that fails leaves the test function at once, so the unlock sits in a destructor.
  // Declared after target and source, it runs before they are destroyed.
  struct tRelease {
    core::tSObject*& hold;
    ~tRelease() { cellui::UnlockExportProtocoler(hold); }
  } release{hold};
  logger->SetSource(&source);
  logger->SetExporter(&target);
  ASSERT_TRUE(logger->StartExport());
  cellui::tExport* temp = logger->GetExporter();
  ASSERT_NE(temp, &target);
  // Preparing the copy prepares the user's target with the same source.
  ASSERT_TRUE(temp->PrepareForImport(&source));
  EXPECT_NE(target.Stream(), nullptr);
  EXPECT_EQ(logger->Phase, 1);
  temp->Import("text");
  temp->CloseImport(reinterpret_cast<intptr_t>(&source), 0);
  logger->ProtocolObjectByKey(nullptr, "T", 1);
  logger->CancelExport();
  // Exactly one close was recorded, and during it the export was reported as not to be logged. The
  // cancel then leaves the logger idle, detached from the target, and the target without a stream.
  EXPECT_EQ(logged, std::vector<bool>{false});
  EXPECT_EQ(logger->State, 0);
  EXPECT_EQ(logger->UserTarget(), nullptr);
  EXPECT_EQ(target.Stream(), nullptr);
  // Outside the cancel the same close is logged.
  EXPECT_TRUE(cellui::NeedProtocolExport(&source, &target));
  g_logged = nullptr;
}

// Keeps the ratios a target's progress reports after the logger saw them.
std::vector<float>* g_ratios = nullptr;
void KeepRatio(core::tEventCall& call) {
  g_ratios->push_back(static_cast<cellui::tEvent_ExportStep*>(call.Data)->Ratio);
}

TEST_F(ExportLogTest, TheUsersProgressCoversBothCopies) {
  std::vector<float> ratios;
  g_ratios = &ratios;
  tFileExport target;
  // Installed before the logger is attached, so it runs after the logger's handler and reads the
  // ratio that one left in the event.
  core::InstallEventHandler(&target, cellui::kEvExportStep, core::Proc2EventHandler(&KeepRatio));
  auto* logger = new tExportProtocoler;
  core::tSObject* hold = logger;
  logger->SetExporter(&target);
  // Writing the copy fills the first half, feeding the stored copy the second.
  const struct {
    // Phase 0 passes the ratio on unchanged. Phase 1 halves it, 0.4 to 0.2, and phase 2 adds the
    // finished half, 0.5 + 0.4 / 2 = 0.7. The end of phase 1 and the start of phase 2 both give
    // 0.5, so the bar never jumps back.
    uint8_t phase;
    float reported, shown;
  } cases[] = {{0, 0.4f, 0.4f}, {1, 0.4f, 0.2f}, {1, 1, 0.5f}, {2, 0, 0.5f}, {2, 0.4f, 0.7f}, {2, 1, 1}};
  for (const auto& c : cases) {
    logger->Phase = c.phase;
    ratios.clear();
    EXPECT_TRUE(target.StepProgress(c.reported));
    ASSERT_EQ(ratios.size(), 1u);
    EXPECT_FLOAT_EQ(ratios[0], c.shown) << int(c.phase) << " " << c.reported;
  }
  // The phase was set by hand; it goes back to 0 before the logger is given up.
  logger->Phase = 0;
  cellui::UnlockExportProtocoler(hold);
  core::RemoveEventHandler(&target, cellui::kEvExportStep, core::Proc2EventHandler(&KeepRatio));
  g_ratios = nullptr;
}

TEST_F(ExportLogTest, OnlyRecordsTablesAndListsAreObjects) {
  tExportProtocoler* logger = new tExportProtocoler;
  core::tSObject other;
  try {
    // A plain tSObject is refused with an error that names its class. The same logger then accepts
    // a list, so the refusal does not spoil it.
    logger->ProtocolObjects(&other);
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_EQ(e.Message(),
              "ProtocolObjects:\r\nВызов для недопустимого класса объекта (имя класса: tSObject)");
  }
  tProtocolObjectList list;
  list.AddEntry(3, 9);
  logger->ProtocolObjects(&list);
  EXPECT_EQ(logger->Objects().Entries(), (std::vector<std::pair<uint16_t, int32_t>>{{3, 9}}));
  core::tSObject* hold = logger;
  cellui::UnlockExportProtocoler(hold);
}

TEST_F(ExportLogTest, ADeskMenuItemNamesTheSourceAndSaysWhatIsKept) {
  const struct {
    uint8_t save_file, no_object;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}};
  for (const auto& c : cases) {
    auto* logger = new tExportProtocoler;
    core::tSObject* hold = logger;
    dialogs::tDeskMenuItemRec item;
    item.Text = "Отчет по клиентам";
    item.Code = std::string("\x01\x02", 2);
    item.SaveFile = c.save_file;
    item.NoObject = c.no_object;
    logger->SetDeskmenuItem(&item);
    EXPECT_EQ(logger->GetSourceName(), "Отчет по клиентам");
    // The producer's own name does not replace the item's.
    core::tSObject source;
    // Setting a source after the menu item must leave the item's text as the source name.
    logger->SetSource(&source);
    EXPECT_EQ(logger->GetSourceName(), "Отчет по клиентам");
    EXPECT_EQ(logger->NeedSaveFile(), c.save_file != 0);
    tProtocolObjectList objects;
    objects.AddEntry(7, 1);
    logger->ProtocolObjects(&objects);
    EXPECT_EQ(logger->Objects().HasStream(), c.no_object == 0);
    // Taking the item away also ends its request to keep the file: NeedSaveFile falls back to
    // false even in the row with save_file 1.
    logger->SetDeskmenuItem(nullptr);
    EXPECT_EQ(logger->DeskmenuItem(), nullptr);
    EXPECT_FALSE(logger->NeedSaveFile());
    cellui::UnlockExportProtocoler(hold);
  }
}

// A handler newer than the print output's that lets the older ones run, then refuses the open.
void RefuseAfterTheOthers(core::tEventCall& call) {
  // PassEvent runs the older handlers first, so the refusal arrives after they have seen the
  // event. A handler that replaced the export kinds right away would be caught by this.
  core::PassEvent(call);
  static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data)->Refuse = 1;
}

TEST_F(ExportLogTest, OnlyAMainDatabaseLetInGetsTheExportKindsAnew) {
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "let in");
    // Installed before the print output's handler, so it runs once that one has passed the event.
    if (refused)
      core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&RefuseAfterTheOthers));
    InitPrintOutput();
    const cellui::tAbsExpMaster* before = cellui::ExportMaster();
    ASSERT_NE(before, nullptr);
    dblayer::tASubd* database = new dblayer::TSubd(new dblayer::TSchemaDef());
    EXPECT_EQ(dblayer::SendOpenEvent(database, dblayer::kEvMainDataBaseOpen), !refused);
    // A refused open must leave the same master object in place, an accepted one must have put
    // another there. Comparing the addresses is enough for that.
    EXPECT_EQ(cellui::ExportMaster() == before, refused);
    if (database != nullptr) core::DisposeObject(database);
    if (refused)
      core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&RefuseAfterTheOthers));
    DonePrintOutput();
  }
}

TEST_F(ExportLogTest, WithoutTheLogTablesNoLoggerIsMade) {
  // The log is switched on here, but no database supplies its tables. The lookups then answer with
  // null, 0 and an empty name instead of raising.
  InitExportLog();
  core::tSObject source;
  EXPECT_EQ(cellui::GetExportProtocoler(&source), nullptr);
  EXPECT_EQ(GetTableExportCodeByName(nullptr, "T"), 0);
  EXPECT_EQ(GetTableNameByExportCode(nullptr, 7), "");
  DoneExportLog();
}

}  // namespace
}  // namespace print
