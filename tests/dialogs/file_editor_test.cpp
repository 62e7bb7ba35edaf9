// File editors on an in-memory file system: loading, the ".BAK" rule, save-as, failing writes,
// the save question; memos bound to a dialog's data block.
#include <functional>
#include <tuple>

#include "core/system_hooks.h"
#include "core/code_pages.h"
#include "core/app_hooks.h"
#include "core/case_tables.h"
#include "core/file_streams.h"
#include "dialogs_fixture.h"
#include "platform/testing/fault_env.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "core/scoped_hook.h"
#include "core/memory_stream.h"
#include "dialogs/text_viewer.h"

namespace dialogs {
namespace {

using testing_support::Char;

class FileEditorTest : public testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    env.MakeDirectories("/d");
    EditorDialogHook() = [this](int code, void* data) -> uint16_t {
      codes.push_back(code);
      if (code == edSaveModify) asked_name.assign(static_cast<char*>(data) + 1, static_cast<uint8_t*>(data)[0]);
      if (code == edSaveAs) {
        auto* name = static_cast<uint8_t*>(data);
        if (save_as.empty()) return cellui::cmCancel;
        name[0] = uint8_t(save_as.size());
        std::copy(save_as.begin(), save_as.end(), name + 1);
        return cellui::cmOK;
      }
      return answer;
    };
  }
  void TearDown() override {
    HiddenDatabaseDir() = nullptr;
    EditorDialogHook() = DefEditorDialog;
    EditorFlags() = 0x0104;
    DialogsTest::TearDown();
  }
  void Put(std::string_view name, std::string_view text) {
    ASSERT_EQ(platform::WriteWholeFile(env, name, text), 0u);
  }
  std::string Get(std::string_view name) {
    std::string text;
    if (platform::ReadWholeFile(env, name, &text) != 0) return "<none>";
    return text;
  }
  TFileEditor* Open(std::string_view name) {
    auto* ed = new TFileEditor(tRect{{0, 0}, {40, 10}}, nullptr, nullptr, nullptr, name);
    cellui::Desktop()->Insert(ed);
    return ed;
  }
  static void Type(TEditor* ed, std::string_view text) {
    for (char c : text) {
      cellui::TEvent e = Char(c);
      ed->HandleEvent(e);
    }
  }
  static void Cmd(TEditor* ed, uint16_t command) {
    cellui::TEvent e = testing_support::CommandEv(command);
    ed->HandleEvent(e);
  }
  // Names in the directory other than the ones given.
  std::vector<std::string> Files() {
    std::vector<platform::DirEntry> entries;
    env.ListDirectory("/d", &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  std::vector<int> codes;
  std::string asked_name;
  std::string save_as;
  uint16_t answer = cellui::cmOK;
};

TEST_F(FileEditorTest, SaveKeepsTheOldTextAsBakWhenAsked) {
  Put("/d/X.TXT", "old\r\n");
  TFileEditor* ed = Open("/d/X.TXT");
  EXPECT_EQ(ed->Text(), "old\r\n");
  Type(ed, "new ");
  EditorFlags() = 0x0104;
  Cmd(ed, cmSave);
  EXPECT_FALSE(ed->Modified);
  EXPECT_EQ(Get("/d/X.TXT"), "new old\r\n");
  EXPECT_EQ(Get("/d/X.BAK"), "old\r\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"X.BAK", "X.TXT"}));

  // Without the option the backup is left alone; nothing else appears.
  EditorFlags() = 0x0004;
  Type(ed, "2");
  Cmd(ed, cmSave);
  EXPECT_EQ(Get("/d/X.TXT"), "new 2old\r\n");
  EXPECT_EQ(Get("/d/X.BAK"), "old\r\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"X.BAK", "X.TXT"}));
}

// The saving editors' local menus: save after undo, save-as after save, with their keys and
// help contexts.
TEST_F(FileEditorTest, LocalMenuOffersSaveAndSaveAs) {
  TFileEditor* ed = Open("/d/X.TXT");
  cellui::TMenuItem* menu = ed->BuildMenuStep(nullptr);
  std::vector<std::tuple<std::string, std::string, uint16_t, uint16_t, uint16_t>> items;
  for (cellui::TMenuItem* i = menu; i != nullptr && items.size() < 4; i = i->Next)
    items.emplace_back(i->Name, i->KeyText, i->KeyCode, i->Command, i->HelpCtx);
  using Item = std::tuple<std::string, std::string, uint16_t, uint16_t, uint16_t>;
  EXPECT_EQ(items, (std::vector<Item>{Item{"Вставить текст из файла ...", "F9", 0x4300, 361, 572},
                                      Item{"О~Т~кат", "", 0, 23, 543},
                                      Item{"~С~охранить", "F2", 0x3C00, 80, 468},
                                      Item{"Со~х~ранить как ...", "", 0, 81, 469}}));
  cellui::TMenu* whole = cellui::NewMenu(menu);
  cellui::DisposeMenu(whole);
}

TEST_F(FileEditorTest, ImportNameIsTheFileNameInCapitals) {
  Put("/d/report.txt", "x");
  TFileEditor* ed = Open("/d/report.txt");
  std::string name;
  core::GetImportName(ed, name);
  EXPECT_EQ(name, core::UpperCase(ed->FileName));
  EXPECT_NE(name.find("REPORT.TXT"), std::string::npos) << name;
}

TEST_F(FileEditorTest, SavingTheBakFileItselfReplacesIt) {
  Put("/d/X.BAK", "a");
  TFileEditor* ed = Open("/d/X.BAK");
  Type(ed, "b");
  Cmd(ed, cmSave);
  EXPECT_EQ(Get("/d/X.BAK"), "ba");
  EXPECT_EQ(Files(), std::vector<std::string>{"X.BAK"});
}

// A backup file named in other letters is still the backup itself: its save keeps its name
// and holds the new text, with no copy beside it.
TEST_F(FileEditorTest, SavingTheBakFileInOtherLettersKeepsItsName) {
  for (const char* name : {"x.bak", "X.Bak"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("/d/") + name;
    Put(path, "a");
    TFileEditor* ed = Open(path);
    Type(ed, "b");
    Cmd(ed, cmSave);
    EXPECT_FALSE(ed->Modified);
    EXPECT_EQ(Get(path), "ba");
    EXPECT_EQ(Files(), std::vector<std::string>{name});
    cellui::DestroyView(ed);
    env.DeleteFile(path);
  }
}

TEST_F(FileEditorTest, AMissingFileOpensEmptyAndAppearsOnSave) {
  TFileEditor* ed = Open("/d/NEW.TXT");
  EXPECT_EQ(ed->BufLen, 0);
  EXPECT_TRUE(Files().empty());
  Type(ed, "hi");
  Cmd(ed, cmSave);
  EXPECT_EQ(Get("/d/NEW.TXT"), "hi");
  EXPECT_EQ(Files(), std::vector<std::string>{"NEW.TXT"});
}

// A file in UTF-8 opens with a word why its letters look wrong; its bytes stay, and a save
// without changes writes them back as they were. A file in the code page opens silently.
TEST_F(FileEditorTest, AUtf8FileIsToldAndKeptByteForByte) {
  static std::vector<std::string> boxes;
  boxes.clear();
  core::ScopedHook<&core::SetMessageBoxHook> box([](const std::string& text, uint16_t) {
    boxes.push_back(text);
    return int(cellui::cmOK);
  });
  const std::string utf8 = core::OemToUtf8("Привет\r\n");
  Put("/d/u8.txt", utf8);
  TFileEditor* ed = Open("/d/u8.txt");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("/d/u8.txt"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("UTF-8"), std::string::npos) << boxes[0];
  Type(ed, "x");
  Cmd(ed, cmUndo);
  Cmd(ed, cmSave);
  EXPECT_EQ(Get("/d/u8.txt"), utf8);
  Put("/d/oem.txt", "Привет\r\n");
  Open("/d/oem.txt");
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(FileEditorTest, LfFilesSaveBackWithLf) {
  Put("/d/u.txt", "a\nb\n");
  TFileEditor* ed = Open("/d/u.txt");
  EXPECT_EQ(ed->Limit.Y, 3);
  Cmd(ed, cmLineDown);
  Cmd(ed, cmLineEnd);
  Cmd(ed, cmNewLine);
  Type(ed, "c");
  Cmd(ed, cmSave);
  EXPECT_EQ(Get("/d/u.txt"), "a\nb\nc\n");
}

// Each way a save can fail: the file stream's error is raised naming the file, the text stays
// modified, and the folder holds the file and its ".BAK" exactly as before, nothing more.
TEST_F(FileEditorTest, AFailedSaveLeavesTheFileAndItsBackupAsTheyWere) {
  using Op = platform::FaultEnv::Op;
  const std::string old_text = "old\r\n", old_bak = "older\r\n";
  struct Case {
    std::string what;
    std::function<void(platform::FaultEnv&)> arm;
    int status;
  };
  std::vector<Case> cases = {
      {"read-only device", [](platform::FaultEnv& f) { f.FailNth(Op::kCreate, 1, 19); }, core::stInitError},
      // Room for part of the new text, for all of it, for part of the backup's copy.
      {"full at 0", [](platform::FaultEnv& f) { f.DiskFullAfter(0); }, core::stWriteError},
      {"full at 5", [](platform::FaultEnv& f) { f.DiskFullAfter(5); }, core::stWriteError},
      {"full in the backup", [](platform::FaultEnv& f) { f.DiskFullAfter(9 + 2); }, core::stWriteError},
  };
  // The new text's flush, the backup's.
  for (int n = 1; n <= 2; ++n)
    cases.push_back({"sync " + std::to_string(n), [n](platform::FaultEnv& f) { f.FailNth(Op::kSync, n, 5); },
                     core::stWriteError});
  // Setting the old backup aside, putting the new one in its place, the text in the file's.
  for (int n = 1; n <= 3; ++n)
    cases.push_back({"rename " + std::to_string(n), [n](platform::FaultEnv& f) { f.FailNth(Op::kRename, n, 5); },
                     core::stError});
  for (const Case& c : cases) {
    Put("/d/X.TXT", old_text);
    Put("/d/X.BAK", old_bak);
    TFileEditor* ed = Open("/d/X.TXT");
    Type(ed, "new ");
    EditorFlags() = 0x0104;
    {
      platform::FaultEnv faults(&env);
      platform::ScopedEnv use(&faults);
      c.arm(faults);
      try {
        Cmd(ed, cmSave);
        ADD_FAILURE() << c.what << ": saved";
      } catch (const core::EStreamException& x) {
        EXPECT_EQ(x.Status(), c.status) << c.what;
        EXPECT_NE(std::string(x.what()).find("/d/X.TXT"), std::string::npos) << c.what << x.what();
      }
    }
    EXPECT_TRUE(ed->Modified) << c.what;
    EXPECT_EQ(Get("/d/X.TXT"), old_text) << c.what;
    EXPECT_EQ(Get("/d/X.BAK"), old_bak) << c.what;
    EXPECT_EQ(Files(), (std::vector<std::string>{"X.BAK", "X.TXT"})) << c.what;
    EXPECT_EQ(ed->SavingDepth, 0);
    // Once the device is well again the same text saves, the old file becoming the backup.
    Cmd(ed, cmSave);
    EXPECT_EQ(Get("/d/X.TXT"), "new old\r\n") << c.what;
    EXPECT_EQ(Get("/d/X.BAK"), old_text) << c.what;
    cellui::DestroyView(ed);
  }
}

// The same file open in a viewer cannot be replaced: the save says so and changes nothing.
TEST_F(FileEditorTest, AFileOpenInAViewerIsNotReplacedSilently) {
  Put("/d/X.TXT", "old\r\n");
  Put("/d/X.BAK", "older\r\n");
  TFileEditor* ed = Open("/d/X.TXT");
  Type(ed, "new ");
  auto* viewer = TTextBrowser::OpenFile(tRect{{0, 0}, {20, 5}}, nullptr, nullptr, "/d/X.TXT");
  EXPECT_THROW(Cmd(ed, cmSave), core::EStreamException);
  EXPECT_TRUE(ed->Modified);
  EXPECT_EQ(Get("/d/X.TXT"), "old\r\n");
  EXPECT_EQ(Get("/d/X.BAK"), "older\r\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"X.BAK", "X.TXT"}));
  cellui::DestroyView(viewer);
  Cmd(ed, cmSave);
  EXPECT_EQ(Get("/d/X.TXT"), "new old\r\n");
}

// Closing asks, the answer is to save, the save fails: the error is shown and the view stays.
TEST_F(FileEditorTest, AFailedSaveOnClosingIsShownAndKeepsTheView) {
  Put("/d/X.TXT", "old");
  TFileEditor* ed = Open("/d/X.TXT");
  Type(ed, "new ");
  answer = 12;
  platform::FaultEnv faults(&env);
  platform::ScopedEnv use(&faults);
  faults.DiskFullAfter(0);
  EXPECT_FALSE(ed->Valid(cellui::cmClose));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("/d/X.TXT"), std::string::npos) << errors[0];
  EXPECT_TRUE(ed->Modified);
  EXPECT_EQ(Get("/d/X.TXT"), "old");
}

TEST_F(FileEditorTest, SaveAsCancelledWritesNothingAndStaysModified) {
  TFileEditor* ed = Open("");
  Type(ed, "t");
  Cmd(ed, cmSave);  // no name: asks for one
  EXPECT_EQ(codes, std::vector<int>{edSaveAs});
  EXPECT_TRUE(ed->Modified);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(ed->SavingDepth, 0);

  save_as = "/d/T.TXT";
  Cmd(ed, cmSaveAs);
  EXPECT_EQ(ed->FileName, "/d/T.TXT");
  EXPECT_EQ(Get("/d/T.TXT"), "t");
  EXPECT_FALSE(ed->Modified);
  EXPECT_EQ(ed->SavingDepth, 0);
}

// An export log that records what a save asks of it.
class FakeLog : public cellui::tAbsExportProtocoler {
 public:
  std::string GetSourceName() override { return {}; }
  void SetSourceName(std::string_view) override {}
  core::tSObject* GetSource() override { return nullptr; }
  void SetSource(core::tSObject*) override {}
  void Lock() override { calls.push_back("lock"); }
  void Unlock() override { calls.push_back("unlock"); }
  void SetExporter(cellui::tExport* t) override {
    exporter = t;
    calls.push_back("exporter");
  }
  cellui::tExport* GetExporter() override { return exporter; }
  bool StartExport() override {
    calls.push_back("start");
    return agree;
  }
  bool OpenExport(int32_t) override { return false; }
  bool FinishExport() override {
    calls.push_back("finish");
    return true;
  }
  bool FinishExportData(core::tStream*) override { return true; }
  bool FinishExportFile(std::string_view) override { return true; }
  void CancelExport() override { calls.push_back("cancel"); }
  void ProtocolObjects(core::tSObject*) override {}
  void ProtocolObjectByKey(core::tSObject*, std::string_view, int32_t) override {}
  void CreateReportWindow() override {}
  bool NeedSaveFile() override { return false; }

  std::vector<std::string> calls;
  cellui::tExport* exporter = nullptr;
  bool agree = true;
};

FakeLog* g_log = nullptr;
std::vector<std::string>* g_closed = nullptr;

void AnswerLog(core::tEventCall& call) {
  static_cast<cellui::tEvent_GetExportProtocoler*>(call.Data)->Result = g_log;
  call.Handled = true;
}

void ExportClosed(cellui::tExport* target, intptr_t, intptr_t) {
  auto* save = dynamic_cast<tFileSaveExport*>(target);
  g_closed->push_back(save == nullptr ? "?"
                                      : save->GetFName() + " ok " + std::to_string(save->Success) +
                                            " kind " + std::to_string(save->Kind) +
                                            (save->FileTime != 0 ? " dated" : " undated"));
  g_log->calls.push_back("close");
}

TEST_F(FileEditorTest, SavesAreLoggedOnceThroughTheExportLog) {
  FakeLog log;
  std::vector<std::string> closed;
  g_log = &log;
  g_closed = &closed;
  core::InstallAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&AnswerLog));
  core::ScopedHook<&cellui::SetExportHooks> export_hooks(cellui::tExportHooks{nullptr, &ExportClosed});
  struct Case {
    const char* what;
    bool agree;
    bool fail_write;
    std::vector<std::string> calls;
    std::vector<std::string> closed;
    bool modified;
  } cases[] = {
      {"save", true, false, {"exporter", "start", "close", "finish", "unlock"}, {"/d/X.TXT ok 1 kind 4 dated"}, false},
      {"failing write", true, true, {"exporter", "start", "close", "cancel", "unlock"}, {"/d/X.TXT ok 0 kind 4 undated"}, true},
      {"refused by the log", false, false, {"exporter", "start", "unlock"}, {}, true},
  };
  for (const Case& c : cases) {
    Put("/d/X.TXT", "old");
    TFileEditor* ed = Open("/d/X.TXT");
    Type(ed, "new ");
    log.calls.clear();
    log.agree = c.agree;
    closed.clear();
    {
      platform::FaultEnv faults(&env);
      platform::ScopedEnv use(&faults);
      if (c.fail_write) {
        faults.FailNth(platform::FaultEnv::Op::kWrite, 1, 112);
        EXPECT_THROW(Cmd(ed, cmSave), core::EStreamException);
      } else {
        Cmd(ed, cmSave);
      }
    }
    EXPECT_EQ(log.calls, c.calls) << c.what;
    EXPECT_EQ(closed, c.closed) << c.what;
    EXPECT_EQ(ed->Modified, c.modified) << c.what;
    EXPECT_EQ(Get("/d/X.TXT"), c.modified ? "old" : "new old") << c.what;
    EXPECT_EQ(ed->SaveExport, nullptr);
    EXPECT_EQ(ed->SavingDepth, 0);
    cellui::DestroyView(ed);
  }
  // Save-as brackets the save it runs: one entry, under the new name.
  log.calls.clear();
  log.agree = true;
  closed.clear();
  TFileEditor* ed = Open("");
  Type(ed, "t");
  save_as = "/d/T.TXT";
  Cmd(ed, cmSaveAs);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"exporter", "start", "close", "finish", "unlock"}));
  EXPECT_EQ(closed, std::vector<std::string>{"/d/T.TXT ok 1 kind 4 dated"});
  cellui::DestroyView(ed);
  core::RemoveAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&AnswerLog));
}

TEST_F(FileEditorTest, ClosingAChangedFileAsksWithItsName) {
  Put("/d/X.TXT", "x");
  TFileEditor* ed = Open("/d/X.TXT");
  EXPECT_TRUE(ed->Valid(cellui::cmClose));
  EXPECT_TRUE(codes.empty());
  Type(ed, "y");
  answer = cellui::cmCancel;
  EXPECT_FALSE(ed->Valid(cellui::cmClose));
  EXPECT_EQ(codes, std::vector<int>{edSaveModify});
  EXPECT_EQ(asked_name, "/d/X.TXT");
  answer = 12;
  EXPECT_TRUE(ed->Valid(cellui::cmClose));
  EXPECT_EQ(Get("/d/X.TXT"), "yx");
  Type(ed, "z");
  answer = 13;
  EXPECT_TRUE(ed->Valid(cellui::cmClose));
  EXPECT_FALSE(ed->Modified);
  EXPECT_EQ(Get("/d/X.TXT"), "yx");
}

TEST_F(FileEditorTest, SizesAtTheLimit) {
  Put("/d/big.txt", std::string(65520, 'a'));
  TFileEditor* ed = Open("/d/big.txt");
  EXPECT_EQ(ed->BufLen, 65520);
  Put("/d/X", std::string(65520 + 1, 'a'));
  try {
    Open("/d/X");
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Слишком большой размер файла /d/X. Редактирование невозможно.");
  }
  // 4,097 bytes take 8,192; deleting and moving gives the room back.
  Put("/d/m.txt", std::string(4097, 'a'));
  TFileEditor* m = Open("/d/m.txt");
  EXPECT_EQ(m->BufSize, 8192);
  Cmd(m, cmDelChar);
  EXPECT_EQ(m->BufSize, 8192);
  Cmd(m, cmTextEnd);
  EXPECT_EQ(m->BufSize, 4096);
  EXPECT_EQ(m->BufLen, 4096);
}

// A file of more lines than the editor numbers would open as an empty text and be edited
// blind: it is refused as a file too large, and the folder stays as it was.
TEST_F(FileEditorTest, AFileOfMoreLinesThanTheEditorNumbersIsRefusedAndKept) {
  const std::string text = std::string(kMaxEditorLines, '\n') + "end";
  Put("/d/L.TXT", text);
  try {
    Open("/d/L.TXT");
    ADD_FAILURE() << "opened";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Слишком большой размер файла /d/L.TXT. Редактирование невозможно.");
  }
  EXPECT_EQ(Get("/d/L.TXT"), text);
  EXPECT_EQ(Files(), std::vector<std::string>{"L.TXT"});
  // As many lines as it numbers open whole, the last one reachable.
  Put("/d/L.TXT", text.substr(1));
  TFileEditor* ed = Open("/d/L.TXT");
  EXPECT_EQ(ed->Limit.Y, kMaxEditorLines);
  Cmd(ed, cmTextEnd);
  EXPECT_EQ(ed->CurPos.Y, kMaxEditorLines - 1);
}

// A memo's block of more lines than the editor numbers (its data, not refused) shows its first
// lines instead of nothing, and gives its data back whole.
TEST_F(FileEditorTest, AMemoOfTooManyLinesShowsItsFirstLines) {
  const std::string text = std::string(kMaxEditorLines + 100, '\n') + "end";
  std::vector<uint8_t> block(text.size() + 1, 0);
  std::copy(text.begin(), text.end(), block.begin());
  TMemo memo(tRect{{0, 0}, {20, 4}}, nullptr, nullptr, nullptr, uint16_t(block.size()), block.data());
  EXPECT_EQ(memo.Text(), text);
  EXPECT_EQ(memo.Limit.Y, kMaxEditorLines);
  memo.StoreData();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data())), text);
}

// A save over a file the user may not write (marked read-only, or another's) is refused with
// the open's error, access denied, before anything is written: the file, its ".BAK" and the
// folder stay as they were and the text stays changed. Save-as onto such a file likewise.
TEST_F(FileEditorTest, SavingOverAFileTheUserMayNotWriteIsRefused) {
  // The file of another user, that only the system's access check refuses.
  class NotMineEnv : public platform::EnvWrapper {
   public:
    using EnvWrapper::EnvWrapper;
    uint32_t CheckWriteAccess(std::string_view name) override {
      if (core::UpperCase(std::string(name)) == "/D/THEIRS.TXT") return platform::kErrorAccessDenied;
      return EnvWrapper::CheckWriteAccess(name);
    }
  } not_mine(&env);
  platform::ScopedEnv use(&not_mine);
  struct Case {
    const char* what;
    std::string file;     // saved over
    std::string save_as;  // empty: F2 on the file itself
  };
  const Case cases[] = {
      {"read-only, F2", "/d/X.TXT", ""},
      {"another's, F2", "/d/THEIRS.TXT", ""},
      {"read-only, save as", "/d/X.TXT", "/d/X.TXT"},
      {"another's, save as", "/d/THEIRS.TXT", "/d/theirs.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Files()) {
      env.SetReadOnly("/d/" + name, false);
      env.DeleteFile("/d/" + name);
    }
    Put(c.file, "old\r\n");
    Put("/d/X.BAK", "older\r\n");
    if (c.file == "/d/X.TXT") {
      ASSERT_EQ(env.SetReadOnly(c.file, true), 0u);
    }
    const std::vector<std::string> before = Files();
    TFileEditor* ed = Open(c.save_as.empty() ? c.file : "/d/NEW.TXT");
    Type(ed, "new ");
    save_as = c.save_as;
    try {
      Cmd(ed, c.save_as.empty() ? cmSave : cmSaveAs);
      ADD_FAILURE() << "saved";
    } catch (const core::EStreamException& x) {
      EXPECT_EQ(x.Status(), core::stInitError);
      EXPECT_EQ(x.Code(), 5);
      EXPECT_NE(core::UpperCase(x.what()).find(core::UpperCase(c.file)), std::string::npos) << x.what();
      EXPECT_NE(std::string(x.what()).find("Отказано в доступе."), std::string::npos) << x.what();
    }
    EXPECT_TRUE(ed->Modified);
    EXPECT_EQ(ed->SavingDepth, 0);
    EXPECT_EQ(Get(c.file), "old\r\n");
    EXPECT_EQ(Get("/d/X.BAK"), "older\r\n");
    EXPECT_EQ(Files(), before);
    platform::FileInfo info;
    ASSERT_EQ(env.GetFileInfo(c.file, &info), 0u);
    EXPECT_EQ(info.read_only, c.file == "/d/X.TXT");
    // Closing asks, the answer is to save: the refusal is shown and the view stays.
    answer = 12;
    errors.clear();
    if (c.save_as.empty()) {
      EXPECT_FALSE(ed->Valid(cellui::cmClose));
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Отказано в доступе."), std::string::npos) << errors[0];
    }
    answer = cellui::cmOK;
    save_as.clear();
    cellui::DestroyView(ed);
  }
  // A file the user may write saves as ever.
  Put("/d/X.TXT", "old\r\n");
  TFileEditor* ed = Open("/d/X.TXT");
  Type(ed, "new ");
  Cmd(ed, cmSave);
  EXPECT_EQ(Get("/d/X.TXT"), "new old\r\n");
}

TEST_F(FileEditorTest, MemoExchangesItsDataBlock) {
  std::vector<uint8_t> block(64, 0);
  const std::string text = "memo text   ";
  std::copy(text.begin(), text.end(), block.begin());
  auto* memo = new TMemo(tRect{{0, 0}, {20, 4}}, nullptr, nullptr, nullptr, 64, block.data());
  cellui::Desktop()->Insert(memo);
  EXPECT_EQ(memo->Text(), "memo text");  // trailing blanks dropped
  Cmd(memo, cmTextEnd);
  Type(memo, "!");
  cellui::TEvent store = testing_support::CommandEv(cmStoreData, cellui::evBroadcast);
  memo->HandleEvent(store);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data())), "memo text!");
  EXPECT_EQ(block[10], 0);
  block[0] = 'M';
  cellui::TEvent reload = testing_support::CommandEv(cmReloadData, cellui::evBroadcast);
  memo->HandleEvent(reload);
  EXPECT_EQ(memo->Text(), "Memo text!");
  // The data record: length, then the text zero-filled to the buffer size.
  std::vector<uint8_t> rec(memo->DataSize(), 0xEE);
  memo->GetData(rec.data());
  EXPECT_EQ(rec[0], 10);
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(rec[12], 0);
  // Tab is left to the dialog.
  cellui::TEvent tab = testing_support::KeyEv(0x0F09);
  memo->HandleEvent(tab);
  EXPECT_EQ(tab.What, cellui::evKeyDown);
  EXPECT_THROW(TMemo(tRect{{0, 0}, {20, 4}}, nullptr, nullptr, nullptr, 64, nullptr), core::EError);
}

TEST_F(FileEditorTest, AMemoIsPreparedAtItsFirstDraw) {
  std::vector<uint8_t> block(64, 0), other(64, 0);
  auto* d = new cellui::tDialog(tRect{{0, 0}, {40, 12}}, "Карточка");
  auto* memo = new TMemo(tRect{{2, 2}, {30, 5}}, nullptr, nullptr, nullptr, 64, block.data());
  auto* expanded = new tExpandedMemo(tRect{{2, 7}, {30, 9}}, nullptr, nullptr, nullptr, 64, other.data());
  d->Insert(new cellui::tLabel(tRect{{2, 1}, {12, 2}}, "~З~аметка", memo));
  d->Insert(memo);
  d->Insert(expanded);
  EXPECT_TRUE(memo->ExpandTitle.empty());
  cellui::Desktop()->Insert(d);  // drawn: the editors' first draw
  d->DrawView();
  EXPECT_EQ(memo->ExpandTitle, "Заметка");
  EXPECT_EQ(memo->StatusLineID, "JN8CATQCG");
  EXPECT_EQ(expanded->StatusLineID, "") << "an expanded memo is not prepared";
  // The local menu ends with the item that expands the memo, once.
  cellui::TMenuItem* items = nullptr;
  core::SendEvent(memo, cellui::kEvBuildLocalMenu, &items);
  std::vector<std::string> expand_items;
  cellui::TMenuItem* last = nullptr;
  for (cellui::TMenuItem* i = items; i != nullptr; i = i->Next) {
    if (i->Command == cmExpandMemo) expand_items.push_back(i->Name + " " + i->KeyText);
    last = i;
  }
  EXPECT_EQ(expand_items, std::vector<std::string>{"~Р~азвернуть F5"});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Command, cmExpandMemo);
  EXPECT_EQ(last->KeyCode, 0x3F00);
  EXPECT_EQ(last->HelpCtx, 638);
  cellui::TMenu* menu = cellui::NewMenu(items);
  cellui::DisposeMenu(menu);
  cellui::DestroyView(d);
}

std::vector<std::string> g_raised;

// Refusals go through the core's one raise path, so its pre-raise hooks (the program log)
// see each; those of a broken call are logged.
TEST_F(FileEditorTest, RefusalsGoThroughTheRaisePath) {
  Put("/d/BIG.TXT", std::string(kMaxEditorText + 1, 'a'));
  HiddenDatabaseDir() = [] { return std::string("/db/"); };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
    bool logged;
  };
  const Case cases[] = {
      {"a file too large", [this] { Open("/d/BIG.TXT"); },
       "Слишком большой размер файла /d/BIG.TXT. Редактирование невозможно.", false},
      {"a text too large",
       [] {
         core::tRamStream s(16, 4096);
         const std::string text(kMaxEditorText + 1, 'a');
         s.WriteRaw(text.data(), text.size());
         auto* ed = new tStreamEditor(tRect{{0, 0}, {40, 10}}, nullptr, nullptr, nullptr);
         cellui::Desktop()->Insert(ed);
         ed->LoadFromStream(s, "текста");
       },
       "Слишком большой размер текста. Редактирование невозможно.", false},
      {"a file that cannot be read", [this] { Open("/d"); }, "Ошибка открытия файла /d", false},
      {"a path in the database folder", [] { CheckPathInDBDir("/db/a.txt"); },
       "Доступ к файлам в каталоге БД запрещен.", false},
      {"a memo without data",
       [] { TMemo(tRect{{0, 0}, {20, 4}}, nullptr, nullptr, nullptr, 64, nullptr); },
       "Ошибка инициализации редактора мемо-поля: некорректные данные", true},
      {"a viewer without a stream",
       [] { TTextBrowser(tRect{{0, 0}, {20, 4}}, nullptr, nullptr, nullptr); },
       "Ошибка инициализации листалки текста: некорректный поток", true},
  };
  core::ScopedHook<&core::SetPreRaiseHook> hook(
      [](const core::Exception& e, const void*) { g_raised.push_back(e.Message()); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_raised.clear();
    try {
      c.run();
      ADD_FAILURE() << "nothing raised";
    } catch (const core::EError& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.GetWriteToLog(), c.logged);
    }
    EXPECT_EQ(g_raised, std::vector<std::string>{c.message});
  }
}

// A FIFO or a device named as the file to edit is refused with the open's error: its open
// never waits for a writer and nothing of an endless device is read.
TEST_F(FileEditorTest, AFifoOrADeviceIsRefusedWithoutWaitingOrReading) {
  testing_support::SpecialFilesEnv special(&env);
  platform::ScopedEnv use(&special);
  for (const char* name : {testing_support::SpecialFilesEnv::kFifo, testing_support::SpecialFilesEnv::kDevice}) {
    SCOPED_TRACE(name);
    try {
      Open(name);
      ADD_FAILURE() << "opened";
    } catch (const core::EError& e) {
      EXPECT_EQ(e.Message(), std::string("Ошибка открытия файла ") + name);
    }
  }
  EXPECT_EQ(special.waits, 0);
  EXPECT_EQ(special.device_read, 0u);
}

TEST_F(FileEditorTest, PathsInTheHiddenDatabaseDirAreRefused) {
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {{"/db/a.txt", true},     {"/DB/A.TXT", true},   {"/d/../db/x", true},
               {"/db2/a.txt", false},   {"/d/db/a.txt", false}, {"//db//./sub/x", true},
               {"/db", true},           {"/d/a.txt", false}};
  for (const Case& c : cases) {
    bool refused = false;
    HiddenDatabaseDir() = [] { return std::string("/db/"); };
    try {
      CheckPathInDBDir(c.path);
    } catch (const core::EError& e) {
      refused = true;
      EXPECT_STREQ(e.what(), "Доступ к файлам в каталоге БД запрещен.");
    }
    EXPECT_EQ(refused, c.refused) << c.path;
  }
  // Opening and save-as go through it.
  EXPECT_THROW(Open("/db/x.txt"), core::EError);
  TFileEditor* ed = Open("");
  save_as = "/db/y.txt";
  EXPECT_THROW(ed->SaveAs(), core::EError);
  EXPECT_EQ(ed->SavingDepth, 0);
  HiddenDatabaseDir() = nullptr;
  CheckPathInDBDir("/db/a.txt");
}

TEST_F(FileEditorTest, StoredFormsOfTheFileEditorAndTheMemo) {
  Put("/d/f.txt", "hello world");
  TFileEditor* ed = Open("/d/f.txt");
  ed->SetSelect(2, 5, true);
  core::tRamStream s(64, 1024);
  ed->Store(s);
  testing_support::Bytes all = StreamBytes(s);
  const testing_support::Bytes tail = {0xFA, 0x01, 0x07, 0x00, 0xFB, 0x00, 0x10,  // buffer size
                                       8,    '/',  'd',  '/',  'f',  '.',  't',  'x',  't',
                                       0x02, 0x00, 0x05, 0x00, 0x02, 0x00};
  ASSERT_GE(all.size(), tail.size());
  EXPECT_EQ(testing_support::Bytes(all.end() - std::ptrdiff_t(tail.size()), all.end()), tail);
  TFileEditor back;
  back.Load(*StreamOf(all));
  EXPECT_EQ(back.FileName, "/d/f.txt");
  EXPECT_EQ(back.Text(), "hello world");
  EXPECT_EQ(back.SelStart, 2);
  EXPECT_EQ(back.SelEnd, 5);
  EXPECT_EQ(back.CurPtr, 2);
  // A stored name whose file went away opens empty and creates nothing.
  env.DeleteFile("/d/f.txt");
  TFileEditor gone;
  gone.Load(*StreamOf(all));
  EXPECT_EQ(gone.BufLen, 0);
  EXPECT_EQ(Get("/d/f.txt"), "<none>");

  std::vector<uint8_t> block(16, 0);
  block[0] = 'h';
  block[1] = 'i';
  TMemo memo(tRect{{0, 0}, {10, 2}}, nullptr, nullptr, nullptr, 16, block.data());
  core::tRamStream m(64, 1024);
  memo.Store(m);
  testing_support::Bytes mem = StreamBytes(m);
  const testing_support::Bytes memo_tail = {0xFA, 0x01, 0x07, 0x00, 0xFB, 0x10, 0x00, 0x02, 0x00, 'h', 'i'};
  EXPECT_EQ(testing_support::Bytes(mem.end() - std::ptrdiff_t(memo_tail.size()), mem.end()), memo_tail);
  TMemo loaded;
  loaded.Load(*StreamOf(mem));
  EXPECT_EQ(loaded.Text(), "hi");
  // A length beyond the buffer is a stream error.
  testing_support::Bytes bad = mem;
  bad[bad.size() - 4] = 0x20;
  TMemo broken;
  EXPECT_THROW(broken.Load(*StreamOf(bad)), core::EStreamException);
}

// A file whose path is longer than a short string opens as itself: its text is shown and a
// save writes it, not a file under the path cut short.
TEST_F(FileEditorTest, AFileWithALongPathOpensAndSavesItself) {
  const std::string dir = "/d/" + std::string(120, 'a') + "/" + std::string(120, 'b');
  env.MakeDirectories(dir);
  const std::string path = dir + "/long_named_file.txt";
  ASSERT_GT(path.size(), 255u);
  Put(path, "text");
  auto* w = dynamic_cast<TEditWindow*>(OpenEditor(path, true));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Editor->FileName, path);
  EXPECT_EQ(w->Editor->Text(), "text");
  Type(w->Editor, "new ");
  Cmd(w->Editor, cmSave);
  EXPECT_EQ(Get(path), "new text");
  EXPECT_EQ(Get(path.substr(0, 255)), "<none>");
}

TEST_F(FileEditorTest, EditWindowsOpenFollowTheNameAndComeBackFromAStream) {
  Put("/d/w.txt", "text");
  auto* w = dynamic_cast<TEditWindow*>(OpenEditor("/d/w.txt", true));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Title, "/d/w.txt");
  EXPECT_EQ(w->Editor->Text(), "text");
  EXPECT_EQ(w->HelpCtx, 6);
  auto* untitled = dynamic_cast<TEditWindow*>(OpenEditor("", false));
  ASSERT_NE(untitled, nullptr);
  EXPECT_EQ(untitled->Title, "Без имени");
  EXPECT_FALSE(untitled->GetState(cellui::sfVisible));
  save_as = "/d/named.txt";
  EXPECT_TRUE(untitled->Editor->SaveAs());
  EXPECT_EQ(untitled->Title, "/d/named.txt");

  core::tRamStream s(64, 1024);
  s.Put(w);
  s.Seek(0);
  auto* back = dynamic_cast<TEditWindow*>(s.Get());
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->Editor, nullptr);
  EXPECT_EQ(back->Editor->Owner, back);
  EXPECT_EQ(back->Editor->Text(), "text");
  EXPECT_EQ(back->Editor->VScrollBar != nullptr, true);
  cellui::DestroyView(back);

  // Another unit may build the window.
  cellui::testing_support::Hook maker([](core::tEventCall& call) {
    auto* rec = static_cast<tEvent_OpenEditor*>(call.Data);
    rec->Window = new cellui::tWindow(tRect{{0, 0}, {20, 5}}, rec->FileName, 0);
  });
  core::InstallAppEventHandler(kEvOpenEditor, maker.Handler());
  cellui::tView* other = OpenEditor("/d/w.txt", true);
  core::RemoveAppEventHandler(kEvOpenEditor, maker.Handler());
  EXPECT_EQ(dynamic_cast<TEditWindow*>(other), nullptr);
  ASSERT_NE(dynamic_cast<cellui::tWindow*>(other), nullptr);
  EXPECT_EQ(static_cast<cellui::tWindow*>(other)->Title, "/d/w.txt");
}

TEST_F(FileEditorTest, ExpandedMemoSavesWithF2AndClosingWithNoDiscards) {
  std::vector<uint8_t> block(40, 0);
  block[0] = 'a';
  auto* memo = new TMemo(tRect{{0, 0}, {10, 2}}, nullptr, nullptr, nullptr, 40, block.data());
  cellui::Desktop()->Insert(memo);
  struct Case {
    const char* name;
    std::vector<cellui::TEvent> keys;
    uint16_t answer;
    const char* text;
  } cases[] = {
      {"closed with No", {Char('x'), testing_support::KeyEv(0x011B)}, 13, "a"},
      {"closed with Yes", {Char('y'), testing_support::KeyEv(0x011B)}, 12, "ya"},
      {"F2 then No", {Char('1'), testing_support::KeyEv(0x3C00), Char('2'), testing_support::KeyEv(0x011B)}, 13, "1ya"},
      // Cancel keeps the window open; the second Esc meets Yes.
      {"Cancel stays", {Char('c'), testing_support::KeyEv(0x011B), testing_support::KeyEv(0x011B)}, 11, "c1ya"},
  };
  for (const Case& c : cases) {
    codes.clear();
    answer = c.answer;
    std::vector<cellui::TEvent> v = c.keys;
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    if (c.answer == 11) {
      // The first question cancels, the next says yes.
      EditorDialogHook() = [this](int code, void*) -> uint16_t {
        codes.push_back(code);
        return codes.size() == 1 ? uint16_t(cellui::cmCancel) : uint16_t(12);
      };
    }
    cellui::TEvent f5 = testing_support::KeyEv(0x3F00);
    memo->HandleEvent(f5);
    app->Pending.clear();
    EXPECT_EQ(memo->Text(), c.text) << c.name;
    EXPECT_EQ(codes.empty(), false) << c.name;
  }
}

}  // namespace
}  // namespace dialogs
