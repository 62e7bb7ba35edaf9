// File dialogs over an in-memory disk reached through the system's names: the list's order
// and contents, the file name made from the input and the wildcard, the must-exist and replace
// loops, the directory tree and the nearest existing directory.
#include <gtest/gtest.h>

#include "core/file_open.h"
#include "core/stream_registry.h"
#include "dialogs/editor.h"
#include "dialogs_fixture.h"
#include "platform/testing/memory_env.h"

namespace dialogs::testing_support {
namespace {

// Checks the file dialogs against a disk held in memory, so the expected lists depend only on the
// small tree that SetUp builds. A scoped environment puts that disk in place of the real one, and
// TearDown removes it before the base fixture goes down. Some tests build a dialog and call its
// methods directly. Others queue keys and commands first, then call a function that runs the
// dialog until the queued events end it. Message texts are collected in messages and read after
// the call, with replies prepared in answers where a question is expected.
class FileDialogTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    scoped_ = std::make_unique<platform::ScopedEnv>(&env_);
    env_.MakeDirectories("/data/sub/deep");
    env_.MakeDirectories("/data/Beta");
    env_.MakeDirectories("/data/.git");
    env_.MakeDirectories("/empty");
    for (const char* f : {"/data/b.txt", "/data/A.TXT", "/data/report.rpt", "/data/.hidden",
                          "/data/отчёт.rpt"})
      Write(f);
  }
  void TearDown() override {
    scoped_.reset();
    DialogsTest::TearDown();
  }
  // Creates an empty file, which is enough because the lists depend on names alone. The ASSERT
  // leaves only this helper when the open fails, so an invalid handle is never closed.
  void Write(const char* name) {
    platform::FileHandle h = platform::kInvalidHandle;
    platform::OpenMode mode;
    mode.write = true;
    mode.creation = platform::Creation::kCreateAlways;
    // The sources are CP866; the disk spells names in UTF-8.
    ASSERT_EQ(env_.OpenFile(core::OsFileName(name), mode, &h), 0u) << name;
    env_.CloseFile(h);
  }
  static std::vector<std::string> Texts(cellui::tListBox* list) {
    std::vector<std::string> out;
    for (int16_t i = 0; i < list->Range; ++i) out.push_back(list->GetText(i, 80));
    return out;
  }
  // Runs the ready call over the script; left open, the dialog is cancelled.
  template <class Call>
  void RunScript(std::initializer_list<TEvent> events, Call call) {
    std::vector<TEvent> v(events);
    // The closing cancel guarantees an end: a dialog still open after the script would otherwise
    // wait for input that never comes.
    v.push_back(CommandEv(cellui::cmCancel));
    // PutEvent hands back the latest event first, so the script is put in from its end to be read
    // in its written order.
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    call();
    // A dialog that closed early leaves events behind; cleared here, they cannot reach the next
    // one.
    app->Pending.clear();
  }
  // Makes one key event per byte, which is one per letter, Cyrillic included, as the sources are
  // in CP866.
  static void TypeInto(std::vector<TEvent>& v, std::string_view text) {
    for (char c : text) v.push_back(Char(c));
  }

  platform::MemoryEnv env_;
  // Declared after env_ and so destroyed before it: the scoped replacement never outlives the disk
  // it points to.
  std::unique_ptr<platform::ScopedEnv> scoped_;
};

TEST_F(FileDialogTest, ListsFilesThenDirectoriesThenParent) {
  TFileDialog d("\\data\\*.*", "Открыть", "~И~мя", fdOpenButton, 1);
  EXPECT_EQ(d.Directory, "\\data\\");
  EXPECT_EQ(d.WildCard, "*.*");
  // The two dot names made in SetUp, .hidden and .git, are left out even though the wildcard is
  // *.*. Directories carry a trailing slash, and the parent closes the list.
  const std::vector<std::string> want = {"A.TXT", "b.txt", "report.rpt", "отчёт.rpt",
                                         "Beta/", "sub/",  "../"};
  EXPECT_EQ(Texts(d.FileList), want);
  // The first entry was shown in the name line.
  EXPECT_EQ(d.FileName->Data, "*.*");
  // Takes the selection off the name line; the assert makes sure of it before an entry's name is
  // expected to appear there.
  d.FileList->Select();
  ASSERT_FALSE(d.FileName->GetState(cellui::sfSelected));
  d.FileList->FocusItem(4);
  EXPECT_EQ(d.FileName->Data, "Beta/*.*");
}

TEST_F(FileDialogTest, TypedLettersFindAnEntry) {
  // Entries: A.TXT, b.txt, report.rpt, отчёт.rpt, Beta\, sub\, ..\ (focus starts on the first).
  struct Case {
    const char* typed;
    uint16_t shift;
    int16_t focus;
  } cases[] = {
      {"r", 0, 2},                    // a file, whatever the case
      {"R", 0, 2},
      {"rep", 0, 2},
      {"B", 0, 1},                    // without Shift only files
      {"B", cellui::kbShift, 4},      // with Shift the directories
      {"s", 0, 0},                    // no such file: the focus stays
      {"s", cellui::kbShift, 5},
      {"о", 0, 3},                    // Cyrillic names
      {"rx", 0, 2},                   // a letter that leads nowhere keeps the found entry
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so letters searched for in one case cannot extend the search in
    // the next.
    TFileDialog d("\\data\\*.*", "Открыть", "~И~мя", fdOpenButton, 1);
    d.FileList->FocusItem(0);
    for (const char* p = c.typed; *p != 0; ++p) {
      TEvent e = Char(*p);
      // The Shift state is set apart from the letter's case: "B" without Shift finds b.txt at 1,
      // the same "B" with Shift finds Beta at 4.
      e.ShiftState = c.shift;
      d.FileList->HandleEvent(e);
    }
    EXPECT_EQ(d.FileList->FocusedItem, c.focus) << c.typed << " shift " << c.shift;
  }
}

TEST_F(FileDialogTest, InformationPaneLayout) {
  auto* d = new TFileDialog("\\data\\*.*", "Открыть", "~И~мя", fdOpenButton, 1);
  cellui::Desktop()->Insert(d);
  TFileInfoPane* pane = nullptr;
  // The dialog offers no field for the pane, so it is looked for by type among the subviews.
  for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView())
    if (auto* p = dynamic_cast<TFileInfoPane*>(v)) pane = p;
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->Width, 12 + 38);
  cellui::tPoint at;
  // Row reads the screen, so the pane's corner is needed in screen coordinates.
  pane->MakeGlobal(cellui::tPoint{0, 0}, at);
  // Packs a date the DOS way: years since 1980 from bit 25, month from 21, day from 16, hour from
  // 11, minute from 5, seconds left zero. 7 March 2025, 14:05 becomes 45, 3, 7, 14 and 5 in those
  // places, 0x5A6770A0.
  auto dos_time = [](int year, int month, int day, int hour, int minute) {
    return int32_t(uint32_t((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5));
  };
  struct Case {
    const char* name;
    int32_t attr;
    int64_t size;
    int32_t time;
    // The name starts in column 1, the size or the directory word in 15, the month in 27. A
    // one-digit day or hour is padded on the left, so both lines come to 47 columns.
    const char* line;
  } cases[] = {
      {"report.rpt", 0, 1234, dos_time(2025, 3, 7, 14, 5),
       " report.rpt    1234        Мар   7, 2025 14:05 "},
      {"Beta", core::faDirectory, 0, dos_time(1999, 12, 31, 9, 0),
       " Beta          Директория  Дек  31, 1999  9:00 "},
  };
  for (const Case& c : cases) {
    core::TSearchRec rec;
    rec.Name = c.name;
    rec.Attr = c.attr;
    rec.Size = c.size;
    rec.Time = c.time;
    // The broadcast carries only the address of rec, so the pane is drawn within the same pass,
    // while the record still exists.
    cellui::Message(d, cellui::evBroadcast, cmFileFocused, reinterpret_cast<uintptr_t>(&rec));
    d->DrawView();
    std::string line = c.line;
    // Fills the 47 columns up to the pane's 50. Counting bytes as columns works because each CP866
    // letter is one byte.
    line.resize(size_t(pane->Width), ' ');
    std::string first = "/data/*.*";
    first.resize(size_t(pane->Width), ' ');
    EXPECT_EQ(Row(at.X, at.Y, pane->Width), first);
    EXPECT_EQ(Row(at.X, at.Y + 1, pane->Width), line) << c.name;
  }
  // The month names are the fixed CP866 table, not the C locale's.
  EXPECT_EQ(Row(at.X + 27, at.Y + 1, 3), "\x84\xA5\xAA");
  cellui::DestroyView(d);
}

TEST_F(FileDialogTest, EmptyDirectoryHoldsOnlyTheParent) {
  TFileDialog d("\\empty\\*.*", "Открыть", "~И~мя", fdOpenButton, 1);
  EXPECT_EQ(Texts(d.FileList), std::vector<std::string>{"../"});
  // The root has no parent, so its list lacks the "../" that even an empty directory shows.
  TFileDialog root("\\*.*", "Открыть", "~И~мя", fdOpenButton, 1);
  EXPECT_EQ(Texts(root.FileList), (std::vector<std::string>{"data/", "empty/"}));
}

TEST_F(FileDialogTest, FullListStopsWithTheMessageKeepingWhatWasRead) {
  // fdNoLoadDir keeps the constructor from reading the directory, so the limit below is already
  // set at the first read and the message appears once.
  TFileDialog d("\\data\\*.*", "Открыть", "~И~мя", fdOpenButton | fdNoLoadDir, 1);
  d.FileList->MaxEntries = 3;
  d.ReadDirectory();
  EXPECT_EQ(messages, std::vector<std::string>{std::string(kMsgNoMemory)});
  // The limit of three is used up by files: the fourth file, the directories and the parent are
  // all missing.
  EXPECT_EQ(Texts(d.FileList), (std::vector<std::string>{"A.TXT", "b.txt", "report.rpt"}));
}

TEST_F(FileDialogTest, FileNameFromInputAndWildcard) {
  TFileDialog d("\\data\\*.RPT", "Открыть", "~И~мя", fdOpenButton, 1);
  struct Case {
    const char* typed;
    const char* name;
  };
  for (Case c : {Case{"NEW", "\\data\\NEW.RPT"}, Case{"NEW.", "\\data\\NEW."},
                 Case{"x.txt", "\\data\\x.txt"}, Case{"sub", "\\data\\sub"},
                 Case{"..\\empty\\z", "\\empty\\z.RPT"}, Case{"\\empty\\q.a", "\\empty\\q.a"},
                 // Typed the system's way: a full path stays whole, a relative one joins.
                 Case{"/empty/q.a", "\\empty\\q.a"}, Case{"../empty/z", "\\empty\\z.RPT"},
                 Case{"", "\\data\\"}}) {
    // One dialog serves all the cases, which works because GetFileName leaves Directory and
    // WildCard as they were.
    d.FileName->fSetData(c.typed);
    EXPECT_EQ(d.GetFileName(), c.name) << c.typed;
  }
}

TEST_F(FileDialogTest, TypedWildcardOrDirectoryRereadsAndStays) {
  TFileDialog d("\\data\\*.*", "Открыть", "~И~мя", fdOpenButton, 1);
  d.FileName->fSetData("*.TXT");
  // False means the dialog stays open: a wildcard is taken as a new filter, not as a file to open.
  EXPECT_FALSE(d.Valid(cmFileOpen));
  EXPECT_EQ(d.WildCard, "*.TXT");
  // The filter applies to files only and ignores case, so b.txt passes *.TXT and the directories
  // remain.
  EXPECT_EQ(Texts(d.FileList), (std::vector<std::string>{"A.TXT", "b.txt", "Beta/", "sub/", "../"}));
  d.FileName->fSetData("sub");
  EXPECT_FALSE(d.Valid(cmFileOpen));
  EXPECT_EQ(d.Directory, "\\data\\sub\\");
  EXPECT_EQ(Texts(d.FileList), (std::vector<std::string>{"deep/", "../"}));
  d.FileName->fSetData("\\nowhere\\*.TXT");
  EXPECT_FALSE(d.Valid(cmFileOpen));
  EXPECT_EQ(messages.back(), "Неверное устройство или директория.");
  EXPECT_EQ(d.Directory, "\\data\\sub\\");
  // No such file exists in \data\sub\, yet the name is accepted: whether it must exist is decided
  // by OpenDialog's loop, not by Valid.
  d.FileName->fSetData("NEW.RPT");
  EXPECT_TRUE(d.Valid(cmFileOpen));
  EXPECT_TRUE(d.Valid(cellui::cmCancel));
}

TEST_F(FileDialogTest, OpenRepeatsUntilTheFileExists) {
  std::vector<TEvent> v;
  TypeInto(v, "missing.txt");
  v.push_back(KeyEv(kEnter));
  TypeInto(v, "b.txt");
  v.push_back(KeyEv(kEnter));
  std::string name;
  bool ok = false;
  // Spare cancels, so a loop that asks once too often ends with a failed check instead of hanging.
  v.insert(v.end(), 3, CommandEv(cellui::cmCancel));
  for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
  ok = OpenDialog("Открыть", "\\data\\*.TXT", 1, name);
  app->Pending.clear();
  EXPECT_TRUE(ok);
  EXPECT_EQ(name, "/data/b.txt");
  EXPECT_EQ(messages,
            std::vector<std::string>{"Файл \"/data/missing.txt\" не существует. Повторите выбор."});
  // Cancel gives an empty name and no question.
  messages.clear();
  // name still holds /data/b.txt from the first run, so the empty result shows that cancelling
  // clears it.
  RunScript({}, [&] { ok = OpenDialog("Открыть", "\\data\\*.TXT", 1, name); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(name, "");
  EXPECT_TRUE(messages.empty());
}

// The editors' save-as question (hook code 6) through the standard hook: the save dialog over
// the name, answering 10 with the chosen full name, 11 with the name untouched.
TEST_F(FileDialogTest, TheEditorsSaveAsQuestionRunsTheSaveDialog) {
  ASSERT_EQ(env_.SetCurrentDirectory("/data"), 0u);
  // A short string: the length in byte 0, then up to 255 characters. All zeros is an empty name.
  uint8_t rec[256] = {};
  std::vector<TEvent> v;
  TypeInto(v, "/empty/new.txt");
  v.push_back(KeyEv(kEnter));
  v.push_back(CommandEv(cellui::cmCancel));
  for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
  EXPECT_EQ(DoEditDialog(edSaveAs, rec), cellui::cmOK);
  app->Pending.clear();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 1, rec[0]), "/empty/new.txt");
  // The record keeps the first run's answer, so a cancel that wrote anything to it would show in
  // the next check.
  RunScript({}, [&] { EXPECT_EQ(DoEditDialog(edSaveAs, rec), cellui::cmCancel); });
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 1, rec[0]), "/empty/new.txt");
  EXPECT_TRUE(messages.empty());
}

TEST_F(FileDialogTest, SaveAsksBeforeReplacing) {
  std::vector<TEvent> v;
  TypeInto(v, "A.TXT");
  v.push_back(KeyEv(kEnter));
  TypeInto(v, "a.txt");
  v.push_back(KeyEv(kEnter));
  // The replies are used in order: No to A.TXT brings the dialog back, Yes to a.txt ends it.
  answers = {cellui::cmNo, cellui::cmYes};
  v.insert(v.end(), 3, CommandEv(cellui::cmCancel));
  for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
  std::string name;
  EXPECT_TRUE(SaveDialog("Сохранить", "\\data\\*.TXT", 1, name));
  app->Pending.clear();
  // The disk holds only A.TXT, so a.txt was matched without regard to case, but the result keeps
  // the letters as typed.
  EXPECT_EQ(name, "/data/a.txt");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Файл \"/data/A.TXT\" уже существует. Заменить?");
}

TEST_F(FileDialogTest, MissingDirectoryOpensInItsNearestParent) {
  std::vector<TEvent> v;
  TypeInto(v, "x.dat");
  v.push_back(KeyEv(kEnter));
  v.insert(v.end(), 3, CommandEv(cellui::cmCancel));
  for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
  std::string name;
  // The final false drops the must-exist check, so x.dat is accepted although it is not on the
  // disk. Neither "gone" nor "more" exists, which leaves \data as the directory.
  EXPECT_TRUE(OpenDialog("Открыть", "\\data\\gone\\more\\*.DAT", 1, name, {}, false));
  app->Pending.clear();
  EXPECT_EQ(name, "/data/x.dat");
}

TEST_F(FileDialogTest, NearestExistingDirectory) {
  struct Case {
    const char* path;
    const char* dir;
  };
  // Trailing parts are cut until a directory exists, so \data\sub\x\y gives \data\sub\. An unknown
  // drive, an empty path and a relative path give an empty result.
  for (Case c : {Case{"\\data\\sub\\x\\y", "\\data\\sub\\"}, Case{"\\data\\sub", "\\data\\sub\\"},
                 Case{"\\data\\sub\\", "\\data\\sub\\"}, Case{"Q:\\none\\x", ""}, Case{"", ""},
                 Case{"nothing\\here", ""}}) {
    // A mark that no case expects, proving that the empty results are written and not just left
    // over.
    std::string dir = "?";
    ChooseExistDir(c.path, dir);
    EXPECT_EQ(dir, c.dir) << c.path;
  }
}

TEST_F(FileDialogTest, DirectoryTreeLines) {
  TDirListBox tree(tRect{{0, 0}, {30, 10}}, nullptr);
  tree.NewDirectory("\\data");
  const std::vector<std::string> want = {kDrivesEntry, "└─┬/", "  └─┬data",
                                         "    └┬─Beta", "     └─sub"};
  EXPECT_EQ(Texts(&tree), want);
  EXPECT_EQ(tree.Cur, 2);
  // The line shows only "sub"; the full path has to come from the levels above it.
  EXPECT_EQ(tree.DirOf(4), "\\data\\sub");
  // A current directory without subdirectories ends the tree as a plain leaf. The same holds for
  // Beta below, where its sibling sub is no longer listed.
  tree.NewDirectory("\\data\\sub\\deep");
  EXPECT_EQ(Texts(&tree).back(), "      └──deep");
  tree.NewDirectory("\\data\\Beta");
  EXPECT_EQ(Texts(&tree).back(), "    └──Beta");
}

TEST_F(FileDialogTest, StoredFileDialog) {
  TFileDialog d("\\data\\*.RPT", "Открыть", "~И~мя", fdOpenButton, 7);
  Bytes tail = {7, 5, '*', '.', 'R', 'P', 'T'};
  // One byte of history number and a 256-byte short string: length 5, the five characters of
  // *.RPT, then zeros to the full size.
  tail.resize(1 + 256, 0);
  const Bytes refs = {9, 0, 5, 0};  // the input line and the list, by subview index
  tail.insert(tail.end(), refs.begin(), refs.end());
  // Compares only the end of the stored bytes, so what the base classes write ahead of it is not
  // fixed here.
  EXPECT_EQ(StoredTail(d, StoredSize(d) - tail.size()), tail);
  core::tRamStream s(64, 1024);
  s.Put(&d);
  const Bytes stored = StreamBytes(s);
  s.Seek(0);
  auto* back = dynamic_cast<TFileDialog*>(s.Get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->HistoryId, 7);
  // The directory is not stored: a loaded dialog reads the current one.
  EXPECT_EQ(back->Directory, "\\");
  EXPECT_EQ(back->WildCard, "*.RPT");
  ASSERT_NE(back->FileList, nullptr);
  EXPECT_EQ(Texts(back->FileList), (std::vector<std::string>{"data/", "empty/"}));
  cellui::DestroyView(back);
  // Cuts the stream at every seventh length from zero, always short of the whole. A stream error
  // is the accepted way to fail; another exception type fails the test, and a view that still
  // loads is destroyed.
  for (size_t n = 0; n < stored.size(); n += 7) {
    auto cut = StreamOf(Bytes(stored.begin(), stored.begin() + std::ptrdiff_t(n)));
    try {
      if (auto* v = dynamic_cast<cellui::tView*>(cut->Get())) cellui::DestroyView(v);
    } catch (const core::EStreamException&) {
    }
  }
}

TEST_F(FileDialogTest, RegisteredIds) {
  std::vector<std::pair<cellui::tView*, int>> views = {
      {new TFileList(tRect{{0, 0}, {20, 5}}, nullptr), 62},
      {new TFileInfoPane(tRect{{0, 0}, {20, 2}}), 63},
      {new TFileDialog("\\data\\*.*", "Ф", "~И~мя", fdOpenButton | fdNoLoadDir, 1), 64},
      {new TDirListBox(tRect{{0, 0}, {20, 5}}, nullptr), 66},
      {new TChDirDialog(), 67},
      {new TFileInputLine(tRect{{0, 0}, {20, 1}}, 79), 68},
  };
  for (auto& [v, id] : views) {
    EXPECT_EQ(v->ClassType()->type_id, id) << v->ClassName();
    core::tRamStream s(64, 1024);
    s.Put(v);
    s.Seek(0);
    // Get picks the class from the stored id, so comparing class names afterwards shows that the
    // id leads back to the same class and not to a relative.
    core::tSObject* got = s.Get();
    auto* back = dynamic_cast<cellui::tView*>(got);
    ASSERT_NE(back, nullptr) << v->ClassName();
    EXPECT_STREQ(back->ClassName(), v->ClassName());
    cellui::DestroyView(back);
    cellui::DestroyView(v);
  }
}

TEST_F(FileDialogTest, ChangeDirectoryDialog) {
  TChDirDialog d;
  EXPECT_EQ(d.DirInput->Data, "/");
  d.DirInput->fSetData("\\data\\sub\\");
  // Valid does the work here: on cmOK it changes the current directory itself.
  EXPECT_TRUE(d.Valid(cellui::cmOK));
  EXPECT_EQ(CurrentSysDirectory(), "\\data\\sub\\");
  d.DirInput->fSetData("\\nowhere");
  // A refused directory keeps the dialog open and leaves the one set before in force.
  EXPECT_FALSE(d.Valid(cellui::cmOK));
  EXPECT_EQ(messages.back(), "Неверная директория.");
  EXPECT_EQ(CurrentSysDirectory(), "\\data\\sub\\");
}

}  // namespace
}  // namespace dialogs::testing_support
