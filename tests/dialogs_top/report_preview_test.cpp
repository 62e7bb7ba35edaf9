// A report form with the graphic preview option over a database that keeps the export log: the
// preview shows the log's stored copy when there is a log, else the result file; the result
// file stays only when it is kept.
#include <string>
#include <vector>

#include "dialogs_top/dialogs_top.h"
#include "reportwriter/reportwriter.h"
#include "tests/print_top/print_top_fixture.h"
#include "tests/support/headless_screen.h"

namespace dialogs_top {
namespace {

namespace rw = reportwriter;

class ReportPreviewTest : public print_top::testing::PrintTopTest {
 protected:
  void SetUp() override {
    PrintTopTest::SetUp();
    rw::InitReportWriter();
    platform::GetEnv().GetCurrentDirectory(&cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
  }
  void TearDown() override {
    StopWatching();
    platform::GetEnv().SetCurrentDirectory(cwd_);
    rw::DoneReportWriter();
    PrintTopTest::TearDown();
  }
  // A form of one fixed line, shown in the graphic preview.
  std::string PreviewForm(const std::string& line) {
    core::Owned<rw::tFSCol> form(new rw::tFSCol(nullptr));
    form->Options = rw::kOptGraphicPreview;
    auto* header = new rw::tFFStr();
    header->StrKind = rw::kStrFormHeader;
    form->Insert(header);
    auto* text = new rw::tRFStr();
    header->AddField(text);
    text->Width = static_cast<uint8_t>(line.size());
    text->Text = line;
    const std::string file = dir_ / "PREVIEW.RWF";
    rw::SaveRWF(*form, file, nullptr);
    return file;
  }
  // At the program's rests the preview's screen is kept and closed with Esc; anything else
  // still running after many rests is cancelled.
  void ClosePreviewKeeping(std::vector<std::string>& screens) {
    hook_ = std::make_unique<cellui::testing_support::Hook>([this, &screens, rests = 0](core::tEventCall&) mutable {
      cellui::TApplication* app = app_->app();
      if (app->PendingAvailable()) return;
      const std::string screen = test_support::ScreenText();
      cellui::TEvent e = cellui::testing_support::KeyEv(cellui::kbEsc);
      if (screen.find(core::OemToUtf8("Страница:")) != std::string::npos) {
        screens.push_back(screen);
      } else if (++rests < 200) {
        return;
      } else {
        e = cellui::testing_support::CommandEv(cellui::cmCancel);
      }
      app->PutEvent(e);
    });
    core::InstallAppEventHandler(cellui::kEvAppIdle, hook_->Handler());
  }
  void StopWatching() {
    if (hook_ != nullptr) core::RemoveAppEventHandler(cellui::kEvAppIdle, hook_->Handler());
    hook_.reset();
  }
  bool Exists(const std::string& file) {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(core::OsFileName(file), &info) == 0;
  }

  std::string cwd_;
  std::unique_ptr<cellui::testing_support::Hook> hook_;
};

// The routes of a shown graphic report: (logged, kept) → whether the result file is there
// afterwards; the preview shows the report in every case (logged and not kept: the file went
// before, so the text came from the log's copy), and the log keeps it in every logged case.
TEST_F(ReportPreviewTest, TheGraphicPreviewShowsTheLogsCopyOrTheFile) {
  const std::string form = PreviewForm("Строка отчета для просмотра");
  struct Case {
    bool logged, keep;
    bool file_stays;
  } cases[] = {
      {false, true, true},
      {false, false, false},
      {true, true, true},
      {true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.logged << " " << c.keep);
    std::remove((dir_ / "PREVIEW.RPT").c_str());
    const int32_t logged_before = Count("RPT_MAIN");
    std::vector<std::string> screens;
    ClosePreviewKeeping(screens);
    tDeskMenuChoice choice;
    choice.Item.Section = dialogs::kDmReportForm;
    choice.Item.SaveFile = c.keep ? 1 : 0;
    tRpFormRun run;
    run.Choice = &choice;
    run.Report = form;
    // Without a log a result that is not kept goes to a temporary file.
    run.Temporary = !c.keep;
    print::DoneExportLog();
    if (c.logged) print::InitExportLog();
    EXPECT_TRUE(RunRpForm(run));
    StopWatching();
    if (!c.logged) print::InitExportLog();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_NE(screens[0].find(core::OemToUtf8("Строка отчета для просмотра")), std::string::npos) << screens[0];
    EXPECT_EQ(Exists(run.Result), c.file_stays) << run.Result;
    EXPECT_EQ(Count("RPT_MAIN"), logged_before + (c.logged ? 1 : 0));
    if (c.logged) {
      EXPECT_EQ(StoredText(Count("RPT_MAIN")).find("Строка отчета для просмотра"), 0u);
    }
  }
}

}  // namespace
}  // namespace dialogs_top
