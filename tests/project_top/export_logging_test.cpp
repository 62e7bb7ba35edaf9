// Which exports are logged, asked as every export target asks it when it closes: of the source,
// which passes the question to the application unless the source's own watcher answers.
#include <memory>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "platform/whole_files.h"
#include "project_top/project_top.h"
#include "tests/print_top/print_top_fixture.h"
#include "tests/project/users_db.h"
#include "tests/support/headless_screen.h"

namespace project_top {
namespace {

class ExportLoggingTest : public print_top::testing::PrintTopTest {
 protected:
  void SetUp() override {
    PrintTopTest::SetUp();
    InitExportLogging();
  }
  void TearDown() override {
    DoneExportLogging();
    PrintTopTest::TearDown();
  }
  // A report stored in the log, shown in its window; the viewer inside.
  cellui::tView* ReportViewer() {
    auto* logger = new print::tExportProtocoler;
    logger->SetSourceName("Ведомость");
    logger->FileType = print::kFileTypeText;
    logger->StartExport();
    core::tRamStream data(1, 1, 4096);
    data.WriteRaw("строка\r\n", 8);
    EXPECT_TRUE(logger->FinishExportData(&data));
    const int32_t code = logger->ContentCode;
    core::tSObject* hold = logger;
    cellui::UnlockExportProtocoler(hold);
    auto* opened = new print::tExportProtocoler;
    EXPECT_TRUE(opened->OpenExport(code));
    cellui::tWindow* w = print_top::CreateReportWindow(opened);
    hold = opened;
    cellui::UnlockExportProtocoler(hold);
    if (w == nullptr) return nullptr;
    cellui::Desktop()->Insert(w);
    return w->Current;
  }
  // A plain text viewer over a stream, as the shell makes one.
  cellui::tView* TextViewer() {
    auto* s = new core::tRamStream(1, 1, 64);
    s->WriteRaw("текст\r\n", 7);
    cellui::tWindow* w = dialogs::CreateTextWindowStm(s);
    if (w == nullptr) return nullptr;
    cellui::Desktop()->Insert(w);
    return w->Current;
  }
  // The file editor over a file of the scratch folder.
  cellui::tView* FileEditor() {
    const std::string file = dir_ / "NOTE.TXT";
    platform::WriteWholeFile(platform::GetEnv(), file, "заметка\r\n");
    cellui::tView* w = dialogs::OpenEditor(file, true);
    auto* group = dynamic_cast<cellui::tGroup*>(w);
    return group != nullptr ? group->Current : nullptr;
  }
};

TEST_F(ExportLoggingTest, AnExportIsLoggedByItsSourceAndTarget) {
  enum Source { kOther, kReport, kViewer, kEditor };
  enum Target { kClip, kFileSave, kPrinter, kLazer, kFile };
  struct Case {
    Source source;
    Target target;
    bool logged;
  };
  // The database keeps the export log.
  const Case cases[] = {
      {kOther, kClip, false},   {kReport, kClip, false},   {kEditor, kClip, false},
      {kOther, kFileSave, true}, {kOther, kFile, true},     {kOther, kPrinter, true},
      {kReport, kFileSave, false}, {kReport, kFile, true},  {kReport, kPrinter, true},
      {kViewer, kPrinter, true}, {kViewer, kLazer, true},   {kViewer, kFile, false},
      {kViewer, kFileSave, false}, {kEditor, kPrinter, true}, {kEditor, kFileSave, false},
  };
  core::Owned<core::tSObject> other(new core::tSObject);
  cellui::tView* report = ReportViewer();
  cellui::tView* viewer = TextViewer();
  cellui::tView* editor = FileEditor();
  ASSERT_NE(report, nullptr);
  ASSERT_NE(viewer, nullptr);
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(print_top::FindHReportViewer(report), nullptr);
  std::vector<std::unique_ptr<cellui::tExport>> targets;
  targets.emplace_back(new print::tClip);
  targets.emplace_back(new dialogs::tFileSaveExport);
  targets.emplace_back(new print::tPrinterExport);
  targets.emplace_back(new print::tLazerPrinterExport);
  targets.emplace_back(new print::tFileExport);
  core::tSObject* sources[] = {other.get(), report, viewer, editor};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << ", target " << c.target);
    EXPECT_EQ(cellui::NeedProtocolExport(sources[c.source], targets[c.target].get()), c.logged);
  }
  // The text windows answer by themselves: their watchers came with the windows.
  core::RemoveAppEventHandler(cellui::kEvAppNeedProtocolExport, core::Proc2EventHandler(&hnd_NeedProtocolExport));
  EXPECT_FALSE(cellui::NeedProtocolExport(viewer, targets[kClip].get()));
  EXPECT_FALSE(cellui::NeedProtocolExport(editor, targets[kFileSave].get()));
  EXPECT_FALSE(cellui::NeedProtocolExport(report, targets[kFileSave].get()));
  EXPECT_TRUE(cellui::NeedProtocolExport(other.get(), targets[kFile].get())) << "nobody answers for it";
  core::InstallAppEventHandler(cellui::kEvAppNeedProtocolExport, core::Proc2EventHandler(&hnd_NeedProtocolExport));
}

// Without the export log in the main database, a text window's export to any target but the
// printers and the program's clipboard is logged by the export's own record.
class ExportLoggingWithoutLogTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    app_ = std::make_unique<test_support::HeadlessApp>();
    dataentry::RegisterTextWindowTypes();
    InitExportLogging();
  }
  void TearDown() override {
    DoneExportLogging();
    app_.reset();
    UsersDbTest::TearDown();
  }
  std::unique_ptr<test_support::HeadlessApp> app_;
};

TEST_F(ExportLoggingWithoutLogTest, AViewersExportToAFileIsLogged) {
  Open();
  ASSERT_FALSE(print::BinDataExportSupported(dblayer::GetMainDataBase()));
  auto* s = new core::tRamStream(1, 1, 64);
  s->WriteRaw("текст\r\n", 7);
  cellui::tWindow* w = dialogs::CreateTextWindowStm(s);
  ASSERT_NE(w, nullptr);
  cellui::Desktop()->Insert(w);
  print::tFileExport file;
  print::tPrinterExport printer;
  print::tClip clip;
  EXPECT_TRUE(cellui::NeedProtocolExport(w->Current, &file));
  EXPECT_TRUE(cellui::NeedProtocolExport(w->Current, &printer));
  EXPECT_FALSE(cellui::NeedProtocolExport(w->Current, &clip));
  cellui::DestroyView(w);
}

}  // namespace
}  // namespace project_top
