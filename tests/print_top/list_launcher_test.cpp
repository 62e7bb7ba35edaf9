// Lists: programs assembled from listings, run through the outside-call hook by the launcher,
// their result files shown and logged in the export log of the test database.
#include <gtest/gtest.h>

#include <string>

#include "core/scoped_hook.h"
#include "tests/print_top/print_top_fixture.h"
#include "tools/formtool/assembler.h"

namespace print_top {
namespace {

using testing::PrintTopTest;

// A logger that counts its cancels and may refuse to store.
class tRecordingLogger : public print::tExportProtocoler {
 public:
  void CancelExport() override {
    ++Cancels();
    print::tExportProtocoler::CancelExport();
  }
  bool FinishExportData(core::tStream* data) override {
    if (Watched() != nullptr) HeldWhileLogged() = Watched()->BgUpdateLocked();
    return Refuse() ? false : print::tExportProtocoler::FinishExportData(data);
  }
  // A browser whose background refresh is looked at when the result is logged.
  static browsers::tZnBrowser*& Watched() {
    static browsers::tZnBrowser* browser = nullptr;
    return browser;
  }
  static bool& HeldWhileLogged() {
    static bool held = false;
    return held;
  }
  static int& Cancels() {
    static int n = 0;
    return n;
  }
  static bool& Refuse() {
    static bool refuse = false;
    return refuse;
  }
};

void RecordingLogger(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_GetExportProtocoler*>(call.Data);
  auto* logger = new tRecordingLogger;
  logger->SetSource(rec->Source);
  rec->Result = logger;
  call.Handled = true;
}

class ListLauncherTest : public PrintTopTest {
 protected:
  void SetUp() override {
    PrintTopTest::SetUp();
    tRecordingLogger::Cancels() = 0;
    tRecordingLogger::Refuse() = false;
    tRecordingLogger::Watched() = nullptr;
    tRecordingLogger::HeldWhileLogged() = false;
    core::InstallAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&RecordingLogger));
  }
  void TearDown() override {
    core::RemoveAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&RecordingLogger));
    PrintTopTest::TearDown();
  }
  // Assembles the listing into the database's folder.
  void PutProgram(const std::string& name, const std::string& listing) {
    const formtool::tAsmResult r = formtool::Assemble(listing, false, false);
    ASSERT_TRUE(r.ok) << r.error;
    core::tDosStream s(dir_ / name, core::kStreamCreateMode);
    s.WriteRaw(r.file.data(), r.file.size());
  }
  // A program that writes `text` as a line of the file `result`, names it in the data segment
  // and sets the result flag; `more` runs before the end.
  std::string Writer(const std::string& result, const std::string& text, const std::string& more = "") {
    return "data 2048\nstart main\nmain:\n"
           "pushs \"" + result + "\"\npushw 15360\ncall 168\nstore 100 4\n"
           "pushs \"" + text + "\"\nstore 1024 256\n"
           "load 100 4\npushw 0\npushw 1024\npushb 10\ncall 172\n" + more +
           "pushw 100\npushb 13\ncall 12\n"
           "pushs \"" + result + "\"\nstore 512 256\npushb 1\nstore 782 1\nend\n";
  }
  bool Exists(const std::string& name) { return core::FileExists(name); }
};

TEST_F(ListLauncherTest, ARelativeProgramLivesInTheDatabasesFolder) {
  const std::string folder = dblayer::GetDBPath(nullptr);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"LST.KLM", (dir_ / "LST.KLM")},
      {"SUB/LST.KLM", (dir_ / "SUB/LST.KLM")},
      {"C:\\REP\\LST.KLM", "C:\\REP\\LST.KLM"},
      {"\\REP\\LST.KLM", "\\REP\\LST.KLM"},
      {"/srv/rep/LST.KLM", "/srv/rep/LST.KLM"},
  };
  for (const auto& c : cases) EXPECT_EQ(DBPathName(c.name), c.path) << c.name << " in " << folder;
}

TEST_F(ListLauncherTest, TheResultIsLoggedAndShownFromTheLog) {
  const std::string result = dir_ / "R.TXT";
  PutProgram("LST.KLM", Writer(result, "Итог ведомости"));
  ExecuteListEx("LST.KLM", "", {}, nullptr);
  ASSERT_EQ(Count("RPT_MAIN"), 1);
  EXPECT_EQ(StoredText(1), "Итог ведомости\r\n");
  EXPECT_EQ(Field("RPT_MAIN", 1, "ИмяИсточн"), "LST.KLM");
  EXPECT_EQ(IntField("RPT_MAIN", 1, "Тип файла"), 8);
  EXPECT_EQ(tRecordingLogger::Cancels(), 0);
  // The moved copy is in the log; nothing is left behind.
  EXPECT_FALSE(Exists(result));
  const auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->Title, "LST.KLM");
  auto* b = dynamic_cast<dialogs::TTextBrowser*>(windows[0]->Current);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Lines(*b), std::vector<std::string>{"Итог ведомости"});
  thReportViewer* viewer = FindHReportViewer(b);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->OnStream());
}

TEST_F(ListLauncherTest, TheBrowsersTableAndPositionReachTheProgram) {
  cellui::tRect r;
  cellui::Desktop()->GetExtent(r);
  core::Owned<dblayer::tTable> table(db_->SubSchemaOpen("CARDS")->GetNotVirtTable());
  cellui::tWindow* w = browsers::GetZnSBrWindow(r, "Карточки", 1, table.release());
  ASSERT_NE(w, nullptr);
  cellui::Desktop()->Insert(w);
  auto* browser = dynamic_cast<browsers::tZnBrowser*>(w->Current);
  ASSERT_NE(browser, nullptr);
  browser->GoToLine(2);
  ASSERT_EQ(browser->CurrentLine(), 2);
  // The program counts the records of the table it was given and writes the count and the
  // current line as 4-byte numbers after its line.
  const std::string more = "load 200 4\ncall 60\nstore 300 4\n"
                           "load 100 4\npushw 4\npushw 300\npushb 5\ncall 172\n"
                           "load 100 4\npushw 4\npushw 768\npushb 5\ncall 172\n";
  PutProgram("LST.KLM", Writer(dir_ / "R.TXT", "Карточки", more));
  tRecordingLogger::Watched() = browser;
  ExecuteListEx("LST.KLM", "", {kCmBrowserReport, browser}, nullptr);
  tRecordingLogger::Watched() = nullptr;
  // The browser's background refresh waited for the list, and goes on after it.
  EXPECT_TRUE(tRecordingLogger::HeldWhileLogged());
  EXPECT_FALSE(browser->BgUpdateLocked());
  ASSERT_EQ(Count("RPT_MAIN"), 1);
  EXPECT_EQ(StoredText(1), std::string("Карточки\r\n\x03\x00\x00\x00\x02\x00\x00\x00", 18));
  EXPECT_EQ(Field("RPT_MAIN", 1, "ИмяИсточн"), "LST.KLM");
  // The table stays the browser's.
  EXPECT_EQ(browser->GetData()->tItemNum(), 3);
}

TEST_F(ListLauncherTest, ARunThatFailsOrMakesNothingShowsNothing) {
  const struct {
    const char* what;
    std::string listing;
    bool raises;
    const char* box;
    int cancels;
  } cases[] = {
      {"a stop code other than 0", "start main\nmain:\npushw 3\ncall 119\nend\n", true, nullptr, 1},
      {"a result flag without its file",
       "start main\nmain:\npushs \"" + (dir_ / "NONE.TXT") + "\"\nstore 512 256\npushb 1\nstore 782 1\nend\n", false,
       kMsgNoResultFile, 1},
      {"no result and the flag clear", "start main\nmain:\nend\n", false, nullptr, 0},
  };
  for (const auto& c : cases) {
    tRecordingLogger::Cancels() = 0;
    project::testing::Boxes().clear();
    PutProgram("LST.KLM", c.listing);
    bool raised = false;
    try {
      ExecuteListEx("LST.KLM", "", {}, nullptr);
    } catch (const core::EError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises) << c.what;
    EXPECT_EQ(tRecordingLogger::Cancels(), c.cancels) << c.what;
    EXPECT_EQ(project::testing::Boxes(),
              c.box == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.box})
        << c.what;
    EXPECT_TRUE(Windows().empty()) << c.what;
    EXPECT_EQ(Count("RPT_MAIN"), 0) << c.what;
  }
}

TEST_F(ListLauncherTest, AMissingProgramIsNamed) {
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"", kMsgNoProgramName},
      {"  ", kMsgNoProgramName},
      {"NONE.KLM", core::Format(kMsgProgramMissing, (dir_ / "NONE.KLM").c_str())},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dblayer::testing::ErrorOf([&] { ExecuteListEx(c.name, "", {}, nullptr); }), c.message) << c.name;
  EXPECT_TRUE(Windows().empty());
}

TEST_F(ListLauncherTest, AResultTheLogCannotTakeStaysWhereTheProgramWroteIt) {
  tRecordingLogger::Refuse() = true;
  const std::string result = dir_ / "R.TXT";
  PutProgram("LST.KLM", Writer(result, "Итог"));
  ExecuteListEx("LST.KLM", "", {}, nullptr);
  EXPECT_EQ(Count("RPT_MAIN"), 0);
  // Moved back under its name, the user told where, and shown from there; viewing it does not
  // delete it.
  ASSERT_TRUE(Exists(result));
  EXPECT_EQ(project::testing::Boxes(), std::vector<std::string>{core::Format(kMsgResultKept, result.c_str())});
  const auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  auto* b = dynamic_cast<dialogs::TTextBrowser*>(windows[0]->Current);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Lines(*b), std::vector<std::string>{"Итог"});
  cellui::DestroyView(windows[0]);
  EXPECT_TRUE(Exists(result));
}

}  // namespace
}  // namespace print_top
