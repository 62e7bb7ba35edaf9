// The temporary-file eraser and its protocol, and the free-space checks.
#include <unistd.h>

#include "core/files.h"
#include "core/system_info.h"
#include "platform/testing/fake_clock.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

// Runs the temporary-file eraser and the free-space checks against real files in a scratch
// directory. SetUp makes that directory current before InitSystemInfo, which turns its TEMP
// subdirectory into the program's temporary directory. The eraser writes a header, its result
// lines and a footer to tempfile.log, and the protocol is read after the eraser has been disposed
// of. A fixed clock makes the header predictable, so whole protocols can be compared. The
// free-space checks take their limits from configuration fields and report through message boxes,
// which the tests read from Boxes().
class TempFilesTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    // Day, month and time have single digits, so the header also shows the zero padding:
    // 09/03/2026, 07:05:04.
    clock_ = std::make_unique<platform::FakeClock>(platform::CivilTime{2026, 3, 9, 7, 5, 4});
    scoped_ = std::make_unique<platform::ScopedEnv>(clock_.get());
    platform::GetEnv().GetCurrentDirectory(&old_cwd_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    core::InitSystemInfo();  // the program starts here: its temporary directory is ours
    temp_ = dir_ / "TEMP";
    // Guards the machine's own files: the tests really delete, and a fatal failure here keeps the
    // test body from running.
    ASSERT_EQ(core::GetTempDirName(), temp_);
    Make(temp_);
  }
  void TearDown() override {
    platform::GetEnv().SetCurrentDirectory(old_cwd_);
    // Run after the old directory is restored, so the temporary directory no longer points into
    // the scratch one.
    core::InitSystemInfo();
    // The override refers to the clock, so it must go first.
    scoped_.reset();
    clock_.reset();
    ProjectTest::TearDown();
  }
  // A failed ASSERT returns from Make alone; the caller goes on, with the failure recorded.
  static void Make(const std::string& d) { ASSERT_EQ(platform::GetEnv().CreateDirectory(d), 0u) << d; }
  std::string Protocol() {
    Bytes b = FileBytes(dir_ / "tempfile.log");
    return std::string(b.begin(), b.end());
  }
  static std::string Header() {
    return std::string(30, '-') + "09/03/2026, 07:05:04" + std::string(30, '-') +
           "\r\n\r\nПротокол удаления временных файлов.\r\n";
  }
  static std::string Footer() { return "\r\n  Работа завершена.\r\n\r\n"; }

  std::unique_ptr<platform::FakeClock> clock_;
  std::unique_ptr<platform::ScopedEnv> scoped_;
  std::string old_cwd_;
  std::string temp_;
};

TEST_F(TempFilesTest, FilesInUseStayAndEverythingElseGoesWithItsLine) {
  PutFile(temp_ + "/a.tmp", "a");
  PutFile(temp_ + "/busy.tmp", "b");
  Make(temp_ + "/sub");
  PutFile(temp_ + "/sub/c.tmp", "c");
  platform::OpenMode mode;
  // Even with reading and writing shared, the open handle makes the deletion of busy.tmp fail.
  mode.share_read = mode.share_write = true;
  platform::FileHandle held = platform::kInvalidHandle;
  ASSERT_EQ(platform::GetEnv().OpenFile(temp_ + "/busy.tmp", mode, &held), 0u);
  {
    tTempFileEraser* eraser = new tTempFileEraser();
    eraser->ClearDirectory(temp_);
    core::DisposeObject(eraser);
  }
  // Closed after the eraser is done; closed earlier, busy.tmp would be deleted like the rest.
  platform::GetEnv().CloseFile(held);
  // A directory's line follows those of its contents, since it can be removed once it is empty. So
  // sub goes after c.tmp, while the top directory fails because busy.tmp is still in it.
  EXPECT_EQ(Protocol(), Header() + "каталог " + temp_ + "\r\n\r\n" +
                            temp_ + "/a.tmp - удален успешно.\r\n" +
                            temp_ + "/busy.tmp - попытка удаления неудачна.\r\n" +
                            temp_ + "/sub/c.tmp - удален успешно.\r\n" +
                            "каталог " + temp_ + "/sub - удален успешно.\r\n" +
                            "каталог " + temp_ + " - попытка удаления неудачна.\r\n" + Footer());
  EXPECT_TRUE(Exists(temp_ + "/busy.tmp"));
  EXPECT_FALSE(Exists(temp_ + "/sub"));
  // A second run appends.
  const std::string first = Protocol();
  {
    // An eraser that clears nothing still writes its header and footer.
    tTempFileEraser* eraser = new tTempFileEraser();
    core::DisposeObject(eraser);
  }
  EXPECT_EQ(Protocol(), first + Header() + Footer());
}

TEST_F(TempFilesTest, LinksAreNeverFollowedNorLongNamesTouched) {
  const std::string outside = dir_ / "outside";
  Make(outside);
  PutFile(outside + "/keep.txt", "k");
  // One link leads to a directory and one to a file, so keep.txt could be lost by either path. The
  // links themselves stay and are reported as failed.
  ASSERT_EQ(symlink(outside.c_str(), (temp_ + "/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (temp_ + "/file_link").c_str()), 0);
  std::string deep = temp_ + "/";
  while (deep.size() < 85) deep += "d";
  // The padding counts the whole path, not the last name: from a shorter scratch path it reaches
  // 85 characters, and x.tmp below makes it 91.
  Make(deep);
  PutFile(deep + "/x.tmp", "x");
  tTempFileEraser* eraser = new tTempFileEraser();
  eraser->ClearDir(temp_);
  core::DisposeObject(eraser);
  EXPECT_TRUE(Exists(outside + "/keep.txt"));
  EXPECT_TRUE(Exists(deep + "/x.tmp"));
  const std::string p = Protocol();
  EXPECT_NE(p.find(temp_ + "/link - попытка удаления неудачна."), std::string::npos) << p;
  EXPECT_NE(p.find(temp_ + "/file_link - попытка удаления неудачна."), std::string::npos) << p;
}

TEST_F(TempFilesTest, CommandAsksFirstAndIsRefusedAboveLevelThree) {
  InitConfigure();
  PutFile(temp_ + "/old.tmp", "o");
  BoxAnswer() = 13;  // No
  DeleteTempFiles(true);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Выполнить удаление временных файлов?"});
  // No protocol means that no eraser was created before the question was answered, as even an idle
  // one writes to the file.
  EXPECT_FALSE(Exists(dir_ / "tempfile.log"));
  EXPECT_TRUE(Exists(temp_ + "/old.tmp"));
  BoxAnswer() = 12;  // Yes
  Boxes().clear();
  DeleteTempFiles(true);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Выполнить удаление временных файлов?",
                                               "Работа завершена."}));
  EXPECT_FALSE(Exists(temp_ + "/old.tmp"));
  EXPECT_NE(Protocol().find(temp_ + "/old.tmp - удален успешно."), std::string::npos);
  const uint8_t level = 4;
  // The answer is still Yes, so the refusal comes from the level. It replaces the question: one
  // box, not two.
  SetDefaults("УрСеанса", &level);
  Boxes().clear();
  DeleteTempFiles(true);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Удаление временных файлов запрещено."});
}

TEST_F(TempFilesTest, FreeSpaceWarnsBelowTheFieldAndZeroSwitchesOff) {
  InitConfigure();
  int32_t v = 0;
  ASSERT_TRUE(TryGetDefaultInt("МестоНаСт.", v));
  EXPECT_EQ(v, 1536);
  ASSERT_TRUE(TryGetDefaultInt("МестоНаБД", v));
  EXPECT_EQ(v, 4096);
  // Needs at least 1536 Kb free on the station's drive, or a warning appears.
  CheckFreeSpaceOnStation();
  EXPECT_TRUE(Boxes().empty());
  // As kilobytes this is about 2 TB, so the drive is expected to have less free and to trigger the
  // warning.
  const int32_t huge = INT32_MAX;
  SetDefaults("МестоНаБД", &huge);
  CheckFreeSpaceOnDBDrive(dir_.path());
  ASSERT_EQ(Boxes().size(), 1u);
  // The free amount differs between machines, so just the text around it is compared.
  EXPECT_EQ(Boxes()[0].rfind("На диске БД доступно ", 0), 0u) << Boxes()[0];
  EXPECT_NE(Boxes()[0].find(" Kb, требуется не менее 2147483647 Kb"), std::string::npos);
  // Opening the main database checks its drive.
  auto* def = new dblayer::TSchemaDef();
  def->PutDataBasePath(dir_.path());
  dblayer::tASubd* database = new dblayer::TSubd(def);
  // The warning does not refuse the open: the result is true, and the second box comes from this
  // event.
  EXPECT_TRUE(dblayer::SendOpenEvent(database, dblayer::kEvMainDataBaseOpen));
  EXPECT_EQ(Boxes().size(), 2u);
  const int32_t off = 0;
  SetDefaults("МестоНаБД", &off);
  // With the limit at zero neither the direct call nor the open adds a box, so the count stays at
  // 2.
  CheckFreeSpaceOnDBDrive(dir_.path());
  EXPECT_TRUE(dblayer::SendOpenEvent(database, dblayer::kEvMainDataBaseOpen));
  EXPECT_EQ(Boxes().size(), 2u);
  core::DisposeObject(database);
}

// A handler that lets the older ones run first, then refuses the open, as the station check does.
void RefuseAfterTheOthers(core::tEventCall& call) {
  core::PassEvent(call);
  // The cast is unchecked, so this handler may be installed for database open events alone.
  static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data)->Refuse = 1;
}

TEST_F(TempFilesTest, TheDatabasesDriveIsToldOfEvenWhenTheOpenIsRefused) {
  InitConfigure();
  const int32_t huge = INT32_MAX;
  SetDefaults("МестоНаБД", &huge);
  auto* def = new dblayer::TSchemaDef();
  def->PutDataBasePath(dir_.path());
  dblayer::tASubd* database = new dblayer::TSubd(def);
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&RefuseAfterTheOthers));
  // A refusal disposes of the database and sets the variable to null, so this test must not
  // dispose of it again.
  EXPECT_FALSE(dblayer::SendOpenEvent(database, dblayer::kEvMainDataBaseOpen));
  // Removed before the fatal check below, which could otherwise leave the test early with the
  // handler still installed.
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&RefuseAfterTheOthers));
  EXPECT_EQ(database, nullptr) << "a refused database goes";
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].rfind("На диске БД доступно ", 0), 0u) << Boxes()[0];
}

}  // namespace
}  // namespace project::testing
