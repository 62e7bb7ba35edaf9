// The program itself, headless under a script: the options set in their dialog, then the
// packing command at once while another station writes into a table.
#include "core/code_pages.h"
#include "core/files.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/zntool_process.h"

namespace packer::testing {
namespace {

// A scripted run of the program says nothing until it ends: it may take this long in all.
constexpr int kProgramMillis = 180000;

class VetlanProgramTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&old_directory_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
  }
  void TearDown() override {
    platform::GetEnv().SetCurrentDirectory(old_directory_);
    PackerTest::TearDown();
  }
  // The script's lines that set the database, the temporary directory and a start time in
  // the options dialog and accept them.
  std::string OptionsLines() const {
    return "wait screen contains Упаковка базы данных\n"
           "key Enter\n"
           "mouse click 36 0\nkey Enter\nkey Enter\n"
           "expect screen contains Параметры фоновой упаковки\n"
           // The name, then the directory, past the radio group the times.
           "text " + zst_ + "\nkey Tab\n"
           "text " + temp_dir_ + "\nkey Tab\nkey Tab\n"
           "text 12:00\n"
           "key Enter\n"
           "wait idle\n";
  }
  // Scripts are UTF-8, as typed at a terminal; the file's name.
  std::string Script(const std::string& name, const std::string& text) {
    const std::string file = dir_ / name;
    EXPECT_EQ(platform::WriteWholeFile(platform::GetEnv(), file, core::OemToUtf8(text)), 0u);
    return file;
  }
  std::string old_directory_;
};

TEST_F(VetlanProgramTest, PacksAtOnceWhileAnotherStationWrites) {
  MakeDatabase({{"GOODS"}, {"PRICES"}, {"UNITS"}, {"NOTES", 1}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  Add("UNITS", 4);
  // This process is no station while the program runs.
  CloseCurrentDataBase();
  db_ = nullptr;
  dblayer::znUnInstall();

  const std::vector<std::string> options{"--trans", db_dir_ + "/TRANS", "--temp", dir_ / "ZT"};
  ASSERT_TRUE(core::SCreateDir(dir_ / "ZT"));
  std::vector<std::string> args = options;
  args.insert(args.end(), {"station", "ST2"});
  ZnToolProcess writer(args);
  ASSERT_EQ(writer.Line(), "ready");
  const std::string goods = db_dir_ + "/GOODS";
  writer.Send("open " + goods);
  ASSERT_TRUE(writer.Line().starts_with("ok"));

  const std::string dump = dir_ / "DUMP";
  ASSERT_TRUE(core::SCreateDir(dump));
  const std::string done = dir_ / "writers.done";
  const std::string script =
      OptionsLines() +
      "mouse click 7 0\nkey Enter\n"
      "wait screen contains Запуск по расписанию\n"
      // "Нет" by its letter: Tab from the first button walks to "Отказ".
      "text Н\n"
      "wait screen contains Для продолжения работы\n"
      "dump\n"
      "wait file " + done + "\n"
      "key Enter\n"
      "wait screen contains Упаковка завершена.\n"
      "key Enter\n";
  tools::testing::ToolProcess vetlan_process(
      "vetlan", std::vector<std::string>{"/SCRIPT:" + Script("pack.txt", script), "/DUMP:" + dump});

  // The other station writes until the program asks for the database alone, so its records
  // land before, during and after the copy; paced by the real clock (the test's clock is
  // fixed), for up to two minutes as the script waits.
  int appended = 0;
  while (FileText(dump + "/screen.txt").empty() && appended < 6000) {
    writer.Send("append " + goods + " 1");
    ASSERT_EQ(writer.Line(), "ok appended 1");
    ++appended;
    platform::PosixEnvInstance().SleepMillis(20);
  }
  EXPECT_LT(appended, 6000) << "the program never asked for the database alone";
  writer.Send("quit");
  writer.EndInput();
  EXPECT_EQ(writer.Wait(), 0);
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), done, "done"), 0u);
  const std::string output = vetlan_process.Rest(kProgramMillis);
  EXPECT_EQ(vetlan_process.Wait(), 0) << output;

  db_ = OpenAndInstallBD(zst_);
  ASSERT_NE(db_, nullptr);
  // GOODS: its records and every one the station wrote; the log keeps only those written
  // after its copy.
  EXPECT_EQ(Live("GOODS"), 5u + appended);
  EXPECT_LE(State("GOODS").added, static_cast<uint32_t>(appended));
  EXPECT_EQ(State("GOODS").const_records + State("GOODS").added, 5u + appended);
  EXPECT_EQ(Live("PRICES"), 3u);
  EXPECT_EQ(State("PRICES").added, 0u);
  EXPECT_EQ(Live("UNITS"), 4u);
  EXPECT_EQ(State("UNITS").added, 0u);
  for (const char* t : {"GOODS", "PRICES", "UNITS"}) {
    std::vector<std::string> verify = options;
    verify.insert(verify.end(), {"verify", FullName(t)});
    ZnToolProcess check(verify);
    EXPECT_EQ(check.Line(), "verified") << t;
    EXPECT_EQ(check.Wait(), 0) << t;
  }
  EXPECT_TRUE(DirIsEmpty(temp_dir_));
  EXPECT_TRUE(DirIsEmpty(db_dir_ + "/$TECHTAB"));
  const std::string protocol = FileText(dir_ / "Vetlan.PRT");
  EXPECT_TRUE(protocol.ends_with("Работа завершена\r\n")) << protocol << output
      << FileText(dump + "/screen.txt");
  // The options are kept in the project's configuration file.
  EXPECT_NE(FileText(dir_ / "VETLAN.CNF").find(zst_), std::string::npos);
}

// Options accepted in their dialog survive a program that is killed before it ends: the next
// start finds them, and its packing command gets as far as its question without a word about
// the options.
TEST_F(VetlanProgramTest, AcceptedOptionsSurviveAKill) {
  MakeDatabase({{"GOODS"}});
  CloseCurrentDataBase();
  db_ = nullptr;
  dblayer::znUnInstall();
  const std::string dump = dir_ / "DUMP";
  ASSERT_TRUE(core::SCreateDir(dump));
  const std::string options = Script("options.txt", OptionsLines() + "dump\nwait file " + (dir_ / "never") + "\n");
  {
    tools::testing::ToolProcess killed("vetlan", std::vector<std::string>{"/SCRIPT:" + options, "/DUMP:" + dump});
    // Paced by the real clock, for up to two minutes as the script waits; a program that
    // ends first says why.
    for (int round = 0; round < 6000 && FileText(dump + "/screen.txt").empty() && !killed.Ended();
         ++round)
      platform::PosixEnvInstance().SleepMillis(20);
    if (FileText(dump + "/screen.txt").empty()) {
      if (!killed.Ended()) {
        killed.Kill();
        FAIL() << "the options were never accepted; the program still waited";
      }
      const std::string output = killed.Rest(kProgramMillis);
      FAIL() << "the options were never accepted; the program ended with " << killed.Wait()
             << ":\n" << output;
    }
    killed.Kill();
    EXPECT_EQ(killed.Wait(), 128 + 9);
  }
  EXPECT_NE(FileText(dir_ / "VETLAN.CNF").find(zst_), std::string::npos);

  const std::string run = Script("run.txt",
                                  "wait screen contains Упаковка базы данных\n"
                                  "key Enter\n"
                                  "wait idle\n"
                                  "mouse click 7 0\nkey Enter\n"
                                  "wait screen contains Запуск по расписанию\n"
                                  "key Esc\n"
                                  "wait idle\n");
  tools::testing::ToolProcess next("vetlan", std::vector<std::string>{"/SCRIPT:" + run});
  const std::string output = next.Rest(kProgramMillis);
  EXPECT_EQ(next.Wait(), 0) << output;
  EXPECT_EQ(output.find("Укажите"), std::string::npos) << output;
}

// A script may end the program itself: the run ends with the program, failing when lines
// were left that could not run. The program starts with the application base's about box
// and its status line, drawn by the time it waits idle, also when a run before it in the
// same directory left its configuration file.
TEST_F(VetlanProgramTest, AScriptThatQuitsTheProgramEndsWithIt) {
  struct Case {
    const char* after;  // script lines after the quit
    int status;
    const char* said;  // what the run says, when anything
  };
  const Case cases[] = {
      {"", 0, nullptr},
      {"wait idle\n", 0, nullptr},
      {"expect screen contains Упаковка БД\n", 1, "the program ended before this line"},
  };
  for (const Case& c : cases) {
    const std::string script = std::string(
                                   "wait idle\n"
                                   "expect screen contains О программе\n"
                                   "expect screen contains Упаковка базы данных\n"
                                   "expect row 24 contains Alt+X Выход\n"
                                   "key Enter\n"
                                   "key Alt+X\n"
                                   "expect screen contains Вы действительно хотите завершить работу?\n"
                                   "text Д\n") +
                               c.after;
    tools::testing::ToolProcess vetlan_process("vetlan",
                                                 std::vector<std::string>{"/SCRIPT:" + Script("quit.txt", script)});
    const std::string output = vetlan_process.Rest(kProgramMillis);
    EXPECT_EQ(vetlan_process.Wait(), c.status) << c.after << output;
    EXPECT_FALSE(FileText(dir_ / "VETLAN.CNF").empty());  // the next run finds it
    if (c.said != nullptr) {
      EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace packer::testing
