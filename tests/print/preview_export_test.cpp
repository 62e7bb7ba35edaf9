/*
 * Drives the print preview from fed text to its outcome, with the window's keys queued beforehand,
 * files kept in memory and a back end that counts pages and jobs. The fixture replaces the
 * program-wide printer selector, file chooser, document opener and back end, so no test has to
 * answer those dialogs, and TearDown puts the old handlers back. Preview runs one whole export;
 * the tests then read the jobs, the page orientations, the opened names or the saved bytes. The
 * last test checks which argument a document's path becomes, recording program starts instead of
 * making them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "platform/path_map.h"
#include "platform/testing/fault_env.h"
#include "platform/whole_files.h"
#include "platform/testing/memory_env.h"
#include "print/print.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

using cellui::testing_support::AppTest;
using cellui::testing_support::Hook;
using cellui::testing_support::KeyEv;

constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kTab = 0x0F09;

// One queue, "lp", whose graphic jobs' pages are counted.
class tPagesBackEnd : public tPdfBackEnd {
 public:
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    *queues = {"lp"};
    *default_queue = "lp";
    return true;
  }
  bool StartPage(uint8_t orientation) override {
    pages.push_back(orientation);
    return tPdfBackEnd::StartPage(orientation);
  }
  std::vector<uint8_t> pages;
  int jobs = 0;

 private:
  bool Open(const std::string&, const std::string&, bool) override { return true; }
  bool Send(std::string_view) override { return true; }
  bool Close() override {
    // Counted at the close, so a job that was opened and then dropped does not show in jobs.
    ++jobs;
    return true;
  }
  bool Drop() override { return true; }
};

// The caller owns the result. The length goes through uint16_t, so the text must stay under 65536
// bytes, and the seek to 0 makes the reader start at the first byte.
core::tStream* StreamOf(std::string_view text) {
  auto* s = new core::tRamStream(1, 4096);
  s->Write(text.data(), uint16_t(text.size()));
  s->Seek(0);
  return s;
}

class PreviewExportTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    env.MakeDirectories("/work");
    env.SetCurrentDirectory("/work");
    InitPrintOutput();
    // Data points at the byte that holds the answer; writing 1 permits the export.
    allow = std::make_unique<Hook>([](core::tEventCall& c) { *static_cast<uint8_t*>(c.Data) = 1; });
    core::InstallAppEventHandler(kEvExportAllowed, allow->Handler());
    selector = SetPrinterSelector([](TPrinter& printer) {
      printer.SetPrinterIndex(0);
      return true;
    });
    // The lambda holds this, so TearDown has to put the old opener back before the fixture goes.
    opener = SetDocumentOpener([this](const std::string& file) {
      opened.push_back(file);
      return true;
    });
    rtf = SetRtfFileChooser([](std::string& name) {
      name = "/work/REPORT.RTF";
      return true;
    });
  }
  void TearDown() override {
    SetRtfFileChooser(rtf);
    SetDocumentOpener(opener);
    SetPrinterSelector(selector);
    core::RemoveAppEventHandler(kEvExportAllowed, allow->Handler());
    cellui::SetExportMaster(nullptr);
    DonePrintOutput();
    AppTest::TearDown();
    // Graphic printing filled cairo's and fontconfig's caches.
    print::ReleaseDrawingCaches();
  }
  // The preview kind fed the text as a producer feeds it, the keys answering the window.
  void Preview(std::string_view text, std::initializer_list<cellui::TEvent> keys) {
    // The keys have to be waiting first, since the window takes its answer during the calls below.
    // An ASSERT that fails here leaves only this helper, not the calling test.
    Script(keys);
    tPreviewExport target;
    ASSERT_TRUE(target.PrepareForImport(nullptr));
    // Owned releases the stream even when a cancelled preview throws out of this function.
    core::Owned<core::tStream> input(StreamOf(text));
    ASSERT_TRUE(target.ImportStream(input.get()));
    target.CloseImport(0, 0);
  }

  // Order matters: each scoped guard holds the address of the object declared before it and,
  // destroyed in reverse order, goes before that object does.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  tPagesBackEnd back_end;
  tScopedPrinterBackEnd scoped_back_end{&back_end};
  std::unique_ptr<Hook> allow;
  tPrinterSelector selector;
  tDocumentOpener opener;
  tRtfFileChooser rtf;
  std::vector<std::string> opened;
};

TEST_F(PreviewExportTest, PrintFromThePreviewPrintsItsPagesGraphically) {
  // The form feed starts the second page, and #LND1# after "page two" starts a third on landscape
  // paper, hence portrait, portrait, landscape. Enter alone prints.
  Preview("page one\r\n\fpage two#LND1#page three\r\n", {KeyEv(kEnter)});
  EXPECT_EQ(back_end.jobs, 1);
  EXPECT_EQ(back_end.pages, (std::vector<uint8_t>{kPortrait, kPortrait, kLandscape}));
}

TEST_F(PreviewExportTest, RtfFromThePreviewIsSavedAndOpened) {
  // Two tabs move from the print button to the RTF one, so Enter saves a file and no job is
  // closed.
  Preview("Итого#CFF30#125\r\n", {KeyEv(kTab), KeyEv(kTab), KeyEv(kEnter)});
  EXPECT_EQ(back_end.jobs, 0);
  ASSERT_EQ(opened, (std::vector<std::string>{"/work/REPORT.RTF"}));
  const std::vector<uint8_t>* saved = env.FileData("/work/REPORT.RTF");
  ASSERT_NE(saved, nullptr);
  const std::string rtf(saved->begin(), saved->end());
  // rfind from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u);
  EXPECT_NE(rtf.find("\\tab"), std::string::npos);
}

// An export log that records whether the export was finished or cancelled.
class tOutcomeLog : public cellui::tAbsExportProtocoler {
 public:
  std::string GetSourceName() override { return {}; }
  void SetSourceName(std::string_view) override {}
  core::tSObject* GetSource() override { return nullptr; }
  void SetSource(core::tSObject*) override {}
  void Lock() override {}
  void Unlock() override {}
  void SetExporter(cellui::tExport* t) override { exporter = t; }
  cellui::tExport* GetExporter() override { return exporter; }
  bool StartExport() override { return true; }
  bool OpenExport(int32_t) override { return false; }
  bool FinishExport() override {
    outcome.push_back("finish");
    return true;
  }
  // Both other ways of finishing go through FinishExport, so the log shows "finish" whichever of
  // the three is called.
  bool FinishExportData(core::tStream*) override { return FinishExport(); }
  bool FinishExportFile(std::string_view) override { return FinishExport(); }
  void CancelExport() override { outcome.push_back("cancel"); }
  void ProtocolObjects(core::tSObject*) override {}
  void ProtocolObjectByKey(core::tSObject*, std::string_view, int32_t) override {}
  void CreateReportWindow() override {}
  bool NeedSaveFile() override { return false; }

  cellui::tExport* exporter = nullptr;
  // A list rather than a flag: a second call, or a cancel after a finish, makes the comparison
  // with a single entry fail.
  std::vector<std::string> outcome;
};

TEST_F(PreviewExportTest, RtfFromThePreviewIsLoggedOnlyOnceItIsSaved) {
  platform::FaultEnv faults(&env);
  platform::ScopedEnv faulty(&faults);
  const struct {
    const char* name;
    bool save_fails;
    std::vector<std::string> outcome;
    const char* file;
  } cases[] = {{"saved", false, {"finish"}, nullptr},
               {"the save fails", true, {"cancel"}, "old report"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so a failed save can be seen to keep the old text and a good one
    // to replace it.
    ASSERT_EQ(platform::WriteWholeFile(env, "/work/REPORT.RTF", "old report"), 0u);
    opened.clear();
    tOutcomeLog log;
    // The handler hands out a log that lives for one round of the loop, so it is removed before
    // the round ends.
    Hook answer([&log](core::tEventCall& call) {
      static_cast<cellui::tEvent_GetExportProtocoler*>(call.Data)->Result = &log;
      call.Handled = true;
    });
    core::InstallAppEventHandler(cellui::kEvAppGetExportProtocoler, answer.Handler());
    // The first rename fails with code 28. The old report must survive that, the log must say
    // "cancel" and nothing may be opened.
    if (c.save_fails) faults.FailNth(platform::FaultEnv::Op::kRename, 1, 28);
    if (c.save_fails)
      EXPECT_ANY_THROW(Preview("Итого#CFF30#125\r\n", {KeyEv(kTab), KeyEv(kTab), KeyEv(kEnter)}));
    else
      Preview("Итого#CFF30#125\r\n", {KeyEv(kTab), KeyEv(kTab), KeyEv(kEnter)});
    // Disarms the fault, so that it cannot reach the next round.
    faults.FailNth(platform::FaultEnv::Op::kRename, 0, 0);
    core::RemoveAppEventHandler(cellui::kEvAppGetExportProtocoler, answer.Handler());
    EXPECT_EQ(log.outcome, c.outcome);
    EXPECT_EQ(opened.empty(), c.save_fails);
    const std::vector<uint8_t>* saved = env.FileData("/work/REPORT.RTF");
    ASSERT_NE(saved, nullptr);
    const std::string text(saved->begin(), saved->end());
    // A null file in the table means that new RTF is expected instead of the old text.
    if (c.file != nullptr)
      EXPECT_EQ(text, c.file);
    else
      EXPECT_EQ(text.rfind("{\\rtf1", 0), 0u);
  }
}

TEST_F(PreviewExportTest, ACancelledPreviewPrintsNothingAndEndsSilently) {
  // Esc leaves the export as an exception, which callers can tell from a failure by its type.
  EXPECT_THROW(Preview("text\r\n", {KeyEv(kEsc)}), core::EUserInterrupt);
  EXPECT_EQ(back_end.jobs, 0);
  EXPECT_TRUE(opened.empty());
}

TEST_F(PreviewExportTest, ThePreviewIsOfferedForTextsOnly) {
  auto* master = new tExpMaster;
  cellui::SetExportMaster(master);
  cellui::tExport* preview = master->GetFromName(kKindPreviewName);
  ASSERT_NE(preview, nullptr);
  core::Owned<dialogs::TTextBrowser> text(new dialogs::TTextBrowser());
  core::Owned<dialogs::TEditor> editor(new dialogs::TEditor());
  // A plain object stands for a source that is not text: the preview refuses it while the printer
  // kind accepts it.
  core::tSObject table;
  EXPECT_TRUE(CanUseExport(preview, text.get()));
  EXPECT_TRUE(CanUseExport(preview, editor.get()));
  EXPECT_FALSE(CanUseExport(preview, &table));
  EXPECT_TRUE(CanUseExport(master->GetFromName(kKindPrinterName), &table));
  // The preview itself is never logged.
  EXPECT_FALSE(cellui::NeedProtocolExport(text.get(), preview));
}

// An Env whose outside programs are recorded, never started.
class tRecordedStarts : public platform::EnvWrapper {
 public:
  explicit tRecordedStarts(platform::Env* target) : platform::EnvWrapper(target) {}
  // Reports success for whatever name is asked, so the test does not depend on the programs
  // installed on the machine.
  uint32_t FindProgram(std::string_view name, std::string* path) override {
    *path = "/usr/bin/" + std::string(name);
    return 0;
  }
  uint32_t StartDetachedProcess(const platform::ProcessStart& start) override {
    started.push_back(start.argv);
    return 0;
  }
  std::vector<std::vector<std::string>> started;
};

TEST(DocumentOpenerTest, TheDocumentGoesToTheOpenerAsItsFullNativePath) {
  platform::MemoryEnv memory;
  memory.MakeDirectories("/work/reports");
  ASSERT_EQ(memory.SetCurrentDirectory("/work"), 0u);
  tRecordedStarts env(&memory);
  platform::ScopedEnv scoped(&env);
  platform::SetDriveMapping('D', "/work/reports");
  // Clears the drive mapping on every way out of the test, an early ASSERT return included, so
  // that it does not leak into other tests.
  struct tClear {
    ~tClear() { platform::ClearPathMappings(); }
  } clear;
  const struct {
    const char* file;  // as the system names it
    const char* given;
  } cases[] = {
      {"-h.RTF", "/work/-h.RTF"},
      {"mailto:итог.RTF", "/work/mailto:итог.RTF"},
      {"D:\\Отчёт 1.RTF", "/work/reports/Отчёт 1.RTF"},
      {"/work/reports/итог.RTF", "/work/reports/итог.RTF"},
  };
  for (const auto& c : cases) {
    env.started.clear();
    EXPECT_TRUE(OpenSavedDocument(c.file)) << c.given;
    // Exactly one start is expected per name, with the path as a single argument although one
    // contains a space.
    EXPECT_EQ(env.started, (std::vector<std::vector<std::string>>{
                               {"/usr/bin/xdg-open", core::OemToUtf8(c.given)}}));
  }
}

}  // namespace
}  // namespace print
