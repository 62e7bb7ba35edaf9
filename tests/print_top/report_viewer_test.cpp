// Stored reports: a report logged in RPT_MAIN opens in a viewer window, switches into an
// editor where the user may change it, and is saved back into the same record.
#include <gtest/gtest.h>

#include <string>

#include "platform/whole_files.h"
#include "tests/print_top/print_top_fixture.h"
#include "tests/support/desktop_seed.h"

namespace print_top {
namespace {

using testing::PrintTopTest;

// Follows a logged report from the log to the screen and back. A logger opened on a content code
// is given to a viewer, which shows the text in a browser and swaps that for an editor when the
// user may change it; saving goes through the same logger into the log. The tests also store a
// desktop with such a window and load it again, and the second fixture puts a viewer over a file
// being edited, with a logger that can be told to refuse. Loggers are held by count, so a test
// lets go of its own hold while the window goes on using the report.
class StoredReportTest : public PrintTopTest {
 protected:
  // A logger opened on the stored report, as the log's browsers open one.
  print::tExportProtocoler* Open(int32_t code, const dialogs::tDeskMenuItemRec* item = nullptr) {
    // Every logger made here must be given to Release once.
    auto* logger = new print::tExportProtocoler;
    EXPECT_TRUE(logger->OpenExport(code));
    // Without an item the user's rights and the table alone decide about editing.
    if (item != nullptr) logger->SetDeskmenuItem(item);
    return logger;
  }
  void Release(print::tExportProtocoler* logger) {
    core::tSObject* hold = logger;
    cellui::UnlockExportProtocoler(hold);
  }
  thReportViewer* ShownViewer() {
    const auto windows = Windows();
    // Gives null unless exactly one window is open, so a null also reveals a window too many.
    if (windows.size() != 1) return nullptr;
    return FindHReportViewer(windows[0]->Current);
  }
};

// A save has to replace the record's content and keep its code, not log a second report. The
// record count, the stored text and the code are therefore checked together.
TEST_F(StoredReportTest, AReportIsEditedAndSavedBackIntoItsOwnRecord) {
  const int32_t code = LogReport("первая строка\r\nвторая\r\n");
  ASSERT_EQ(Count("RPT_MAIN"), 1);
  print::tExportProtocoler* logger = Open(code);
  ViewReportDB(logger);
  thReportViewer* viewer = ShownViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Window()->Title, "Ведомость");
  // The kind of view tells the mode: a TTextBrowser while viewing, a tStreamEditor while editing.
  auto* browser = dynamic_cast<dialogs::TTextBrowser*>(viewer->Viewer());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(Lines(*browser), (std::vector<std::string>{"первая строка", "вторая"}));

  ASSERT_TRUE(viewer->MayEdit());
  ASSERT_TRUE(viewer->SwitchMode());
  auto* editor = dynamic_cast<dialogs::tStreamEditor*>(viewer->Viewer());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Text(), "первая строка\r\nвторая\r\n");
  const std::string added = "новая\r\n";
  // The editor starts at the beginning of the text, so the new line comes before the first one.
  editor->InsertText(added.data(), uint16_t(added.size()), false);
  ASSERT_TRUE(editor->Save());
  EXPECT_FALSE(editor->Modified);
  // The same record holds the new text; no record was added.
  ASSERT_EQ(Count("RPT_MAIN"), 1);
  int32_t stored_code = 0;
  EXPECT_EQ(StoredText(1, &stored_code), "новая\r\nпервая строка\r\nвторая\r\n");
  EXPECT_EQ(stored_code, code);

  // Back to viewing: the stored text as it is now, still under the report's title.
  ASSERT_TRUE(viewer->SwitchMode());
  // Switching puts another view in place, so the view has to be asked for again; the earlier
  // pointer must not be used.
  browser = dynamic_cast<dialogs::TTextBrowser*>(viewer->Viewer());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(Lines(*browser), (std::vector<std::string>{"новая", "первая строка", "вторая"}));
  EXPECT_EQ(viewer->Window()->Title, "Ведомость");
  // The window is still open at this point and is destroyed in TearDown.
  Release(logger);
}

// Editing is allowed only when the menu item, both rights and the log table agree. Each refusing
// case takes away one of these and leaves the others in place, so a failure names the condition
// that was missed.
TEST_F(StoredReportTest, EditingNeedsTheItemsAndTheUsersRights) {
  const int32_t code = LogReport("текст\r\n");
  dialogs::tDeskMenuItemRec changeable, fixed;
  changeable.ChangeReport = 1;
  const struct {
    const char* what;
    const dialogs::tDeskMenuItemRec* item;
    int denied_right;  // -1: none
    bool log_changes;
    bool may;
  } cases[] = {
      {"no item", nullptr, -1, true, true},
      {"the item allows it", &changeable, -1, true, true},
      {"the item's \"Изм.Отчет\" is off", &fixed, -1, true, false},
      {"no input right", nullptr, project::kRtInput, true, false},
      {"no change right", nullptr, project::kRtChange, true, false},
      {"RPT_MAIN takes no changes", nullptr, -1, false, false},
  };
  dblayer::TSubSchema* main = db_->Schema()->FindSubSchemaAddr("RPT_MAIN");
  for (const auto& c : cases) {
    // Undoes the right that the case before may have taken away.
    project::CurrentItemRights().fill(1);
    if (c.denied_right >= 0) project::CurrentItemRights()[size_t(c.denied_right)] = 0;
    // 7 and 3 differ in the bit of value 4; clearing it is what makes the table refuse changes.
    main->PutSubFlag(c.log_changes ? 7 : 3);
    print::tExportProtocoler* logger = Open(code, c.item);
    cellui::tWindow* w = CreateReportWindow(logger);
    ASSERT_NE(w, nullptr) << c.what;
    // CreateReportWindow only makes the window; putting it on the desktop is left to the caller.
    cellui::Desktop()->Insert(w);
    thReportViewer* viewer = FindHReportViewer(w->Current);
    ASSERT_NE(viewer, nullptr) << c.what;
    EXPECT_EQ(viewer->MayEdit(), c.may) << c.what;
    // The switch must refuse by itself, and not rely on the caller having asked MayEdit first.
    EXPECT_EQ(viewer->SwitchMode(), c.may) << c.what;
    EXPECT_EQ(dynamic_cast<dialogs::tStreamEditor*>(viewer->Viewer()) != nullptr, c.may) << c.what;
    // Ctrl+W is the user's switch; refused, the viewer stays.
    if (!c.may) {
      cellui::TEvent e;
      e.What = cellui::evKeyDown;
      e.KeyCode = 0x1117;
      w->HandleEvent(e);
      EXPECT_NE(dynamic_cast<dialogs::TTextBrowser*>(viewer->Viewer()), nullptr) << c.what;
    }
    // The window goes before the logger it shows is released, and before the next case opens its
    // own.
    cellui::DestroyView(w);
    Release(logger);
  }
  main->PutSubFlag(7);
}

using test_support::DesktopBytes;
using test_support::LoadDesktopBytes;

// The desktop's body after its signature: the seed of the desktop files' fuzz target holds the
// same bytes behind the signature of a program without a project name.
TEST_F(StoredReportTest, AStoredReportWindowComesBackShowingWhatTheLogHoldsNow) {
  const int32_t code = LogReport("первая\r\n");
  print::tExportProtocoler* logger = Open(code);
  // The desktop must hold nothing but the report's window, since its bytes are compared with a
  // stored seed.
  dialogs::ClearDesktop();
  ViewReportDB(logger);
  // Let go before the desktop is stored, so what is written comes from the window's own hold on
  // the report.
  Release(logger);
  ASSERT_NE(ShownViewer(), nullptr);
  const std::string bytes = DesktopBytes();
  test_support::ExpectDesktopSeed(VT_SOURCE_DIR, "fuzz/corpus/desktop_file/seed-report-window", bytes);
  dialogs::ClearDesktop();
  // Meanwhile the report was changed in the log.
  {
    print::tExportProtocoler* change = Open(code);
    core::tRamStream data(1, 1, 4096);
    // Eight bytes: six letters of one byte each and the line break.
    data.WriteRaw("вторая\r\n", 8);
    // Finishing the data of a logger opened on a stored report replaces that report's content
    // under the same code.
    ASSERT_TRUE(change->FinishExportData(&data));
    Release(change);
  }
  LoadDesktopBytes(bytes);
  thReportViewer* viewer = ShownViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Window()->Title, "Ведомость");
  EXPECT_TRUE(viewer->OnStream());
  // The window is stored with the report's code and not its text, which is why the changed text
  // appears below.
  EXPECT_EQ(viewer->Logger()->GetContentCode(), code);
  auto* browser = dynamic_cast<dialogs::TTextBrowser*>(viewer->Viewer());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(Lines(*browser), (std::vector<std::string>{"вторая"}));
  // Still the log's report: it switches into editing.
  EXPECT_TRUE(viewer->SwitchMode());
  EXPECT_NE(dynamic_cast<dialogs::tStreamEditor*>(viewer->Viewer()), nullptr);
  dialogs::ClearDesktop();
  test_support::LoadEveryCut(bytes, 5);
}

TEST_F(StoredReportTest, AStoredReportWindowWhoseReportIsGoneComesBackWithoutItsViewer) {
  const int32_t code = LogReport("первая\r\n");
  print::tExportProtocoler* logger = Open(code);
  dialogs::ClearDesktop();
  ViewReportDB(logger);
  Release(logger);
  const std::string bytes = DesktopBytes();
  dialogs::ClearDesktop();
  {
    core::Owned<dblayer::tTable> t(db_->GetSubTable("RPT_MAIN"));
    ASSERT_GE(t->ItemGet(1), 0);
    // Deletes the record by its position while the stored desktop still names its code.
    t->DeleteDomain(1);
  }
  LoadDesktopBytes(bytes);
  const auto windows = Windows();
  // The window itself is restored even though its report is gone; only the viewer inside is
  // missing, so code that takes a window from a loaded desktop must be ready for a null viewer.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(FindHReportViewer(windows[0]->Current), nullptr);
  dialogs::ClearDesktop();
}

// The answer depends on both ends of the export. A text viewer counts only when it belongs to a
// report's window, a source that is no text viewer is logged as usual, and the program's own
// clipboard is left out even for a report.
TEST_F(StoredReportTest, ATextsExportsAreLoggedOnlyFromAReportsWindow) {
  print::tExportProtocoler* logger = Open(LogReport("текст\r\n"));
  ViewReportDB(logger);
  Release(logger);
  thReportViewer* viewer = ShownViewer();
  ASSERT_NE(viewer, nullptr);
  // The same class as the report's view but in no report window, so the class alone cannot decide.
  auto* plain = new dialogs::TTextBrowser(cellui::tRect{{1, 1}, {30, 8}}, nullptr, nullptr, new core::tRamStream(1, 1, 64));
  cellui::Desktop()->Insert(plain);
  core::tSObject other;
  print::tFileExport file;
  print::tClip clip;
  const struct {
    const char* what;
    core::tSObject* source;
    cellui::tExport* target;
    bool logged;
  } cases[] = {
      {"a report's viewer", viewer->Viewer(), &file, true},
      {"a plain text viewer", plain, &file, false},
      {"another source", &other, &file, true},
      {"into the program's own clipboard", viewer->Viewer(), &clip, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cellui::NeedProtocolExport(c.source, c.target), c.logged) << c.what;
  cellui::DestroyView(plain);
}

// Covers both ways to have no report: a new logger with code 0, and a code that the empty log does
// not hold.
TEST_F(StoredReportTest, NoStoredReportMakesNoWindow) {
  auto* logger = new print::tExportProtocoler;
  EXPECT_EQ(CreateReportWindow(logger), nullptr);  // content code 0
  logger->ContentCode = 99;
  EXPECT_EQ(CreateReportWindow(logger), nullptr);
  // With no window to show, this must return without putting anything on the desktop.
  ViewReportDB(logger);
  EXPECT_TRUE(Windows().empty());
  Release(logger);
}

}  // namespace
}  // namespace print_top

namespace print_top {
namespace {

// A logger that refuses to store while asked to.
class tRefusingLogger : public print::tExportProtocoler {
 public:
  bool FinishExportData(core::tStream* data) override {
    // A refusal never reaches the base class, so the log stays exactly as it was.
    return refuse ? false : print::tExportProtocoler::FinishExportData(data);
  }
  // Off at first, because the file's original text has to be logged before a refusal can be
  // tested.
  bool refuse = false;
};

// Keeps the editor's program-wide flags as they were before the test and puts them back first
// thing in TearDown.
class ShownFileTest : public PrintTopTest {
 protected:
  void TearDown() override {
    dialogs::EditorFlags() = flags_;
    PrintTopTest::TearDown();
  }
  std::string Read(const std::string& name) {
    std::string text;
    platform::ReadWholeFile(platform::GetEnv(), name, &text);
    return text;
  }
  // Read when the fixture is constructed, before a test body can change the flags.
  uint16_t flags_ = dialogs::EditorFlags();
};

TEST_F(ShownFileTest, AFileTheLogRefusesGetsItsPreviousTextBackFromTheBackup) {
  // Without a backup made on saving there would be nothing to bring the old text back from.
  dialogs::EditorFlags() |= dialogs::efBackupFiles;
  const std::string file = dir_ / "R.TXT", backup = dir_ / "R.BAK";
  // The refused pass comes first and leaves one record with the old text. The second pass logs the
  // file again with a new logger, which makes record 2, and its save then changes that record, so
  // the count ends at 2 and not 3.
  for (const bool refuse : {true, false}) {
    {
      // The inner block closes the file before it is logged.
      core::tDosStream s(file, core::kStreamCreateMode);
      s.WriteRaw("old\r\n", 5);
    }
    // The file is logged already, as a list's kept result is.
    auto* logger = new tRefusingLogger;
    logger->StartExport();
    ASSERT_TRUE(logger->FinishExportFile(file));
    // Set only now, so the first logging succeeds and just the editor's save meets the refusal.
    logger->refuse = refuse;
    auto* w = new cellui::tWindow(cellui::tRect{{0, 0}, {60, 15}}, "", 0);
    auto* editor = new dialogs::TFileEditor(cellui::tRect{{1, 1}, {59, 14}}, nullptr, nullptr, nullptr, file);
    w->Insert(editor);
    cellui::Desktop()->Insert(w);
    // The viewer is put over a window that already has an editor and takes that editor as its
    // view.
    auto* viewer = new thReportViewer(w, logger);
    EXPECT_EQ(viewer->Viewer(), editor);
    editor->InsertText("new ", 4, false);
    // The file is written first and offered to the log afterwards. On a refusal the new text must
    // not stay on disk, or the file and the log would differ.
    editor->SaveFile();
    if (refuse) {
      EXPECT_EQ(Read(file), "old\r\n") << "the backup comes back under the file's name";
      EXPECT_FALSE(core::FileExists(backup));
      ASSERT_EQ(Count("RPT_MAIN"), 1);
      EXPECT_EQ(StoredText(1), "old\r\n");
    } else {
      EXPECT_EQ(Read(file), "new old\r\n");
      // Stored; the backup goes with the file the log holds now.
      EXPECT_FALSE(core::FileExists(backup));
      ASSERT_EQ(Count("RPT_MAIN"), 2);
      EXPECT_EQ(StoredText(2), "new old\r\n");
    }
    // The window goes first, as its viewer works with the logger; then the test's own hold is
    // given up.
    cellui::DestroyView(w);
    core::tSObject* hold = logger;
    cellui::UnlockExportProtocoler(hold);
  }
}

}  // namespace
}  // namespace print_top
