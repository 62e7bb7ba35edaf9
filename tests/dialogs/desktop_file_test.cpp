// Desktop files: the bytes of an empty desktop, windows coming back in order, older files,
// another database, a desktop that refuses to close, damaged and unsaved files.
#include "dialogs/desktop_file.h"

#include "cellui/history.h"
#include "core/project_info.h"
#include "dialogs/macros.h"
#include "dialogs/viewer_search.h"
#include "dialogs_fixture.h"
#include "platform/testing/fault_env.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::Bytes;

// A window that does not agree to close.
class tStubborn : public cellui::tWindow {
 public:
  tStubborn() : tWindow(tRect{{0, 0}, {20, 5}}, "Упрямое", 0) {}
  // Every command except cmClose is agreed to, so this window blocks nothing but closing.
  bool Valid(uint16_t command) override { return command != cellui::cmClose; }
};

class DesktopFileTest : public testing_support::DialogsTest {
 protected:
  // The base fixture comes up first and the named program on top of it; TearDown goes in the
  // opposite order. The folder and both files are made with ASSERT, since a test that opens them
  // means nothing without them.
  void SetUp() override {
    DialogsTest::SetUp();
    StartNamedProgram();
    ASSERT_EQ(env.CreateDirectory("/d"), 0u);
    ASSERT_EQ(platform::WriteWholeFile(env, "/d/V.TXT", "один\r\nдва\r\n"), 0u);
    ASSERT_EQ(platform::WriteWholeFile(env, "/d/E.TXT", "правка\r\n"), 0u);
  }
  void TearDown() override {
    EndNamedProgram();
    DialogsTest::TearDown();
  }
  // Lists the desktop from front to back as class:title, for example "tWindow:Старое". The
  // background is skipped, so an empty list means no windows are left. A view that is not a window
  // gets an empty title.
  std::vector<std::string> Windows() {
    std::vector<std::string> names;
    for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView()) {
      if (v == cellui::Desktop()->Background) continue;
      auto* w = dynamic_cast<cellui::tWindow*>(v);
      names.push_back(std::string(v->ClassName()) + ":" + (w != nullptr ? w->Title : ""));
    }
    return names;
  }
  // A failed read is recorded as a test failure but does not stop the test, so a caller that goes
  // by position has to check the size or the content first.
  Bytes FileBytes(const char* name) {
    std::string b;
    EXPECT_EQ(platform::ReadWholeFile(env, name, &b), 0u);
    return Bytes(b.begin(), b.end());
  }

  static tMacroSystem* Sys() { return MacroSystem(); }

  // Must stay above scoped: members are destroyed in reverse order, so the scope ends while the
  // environment it points to still exists.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
};

TEST_F(DesktopFileTest, EmptyDesktopOfASixLetterProjectHasFixedBytes) {
  // The counter goes into the file, so it is set to 1 to fix the bytes 01 00 expected below.
  cellui::WindowNumberLimit() = 1;
  SaveDesktopToFile("/d/A.DSK");
  const Bytes got = FileBytes("/d/A.DSK");
  Bytes want;
  // Six letters of the project, 13 characters of text, CR, LF and 1A make the 22 bytes checked at
  // the end of the test.
  const std::string sig = "ABCDEF desktop file\r\n\x1A";
  want.insert(want.end(), sig.begin(), sig.end());
  const Bytes rest = {0xD4, 0x02, 0x96, 0x49, 0, 0, 0, 0,  // graph, no references
                      0xFF,                                // format marker
                      0xFA, 0x01, 0x06, 0x00, 0xFB, 0x00,  // block of 6: no macros
                      0x00,                                // no database
                      0x00, 0x00,                          // no windows
                      0x01, 0x00,                          // window numbers from 1
                      0xFF, 0xFF};                         // the history follows
  want.insert(want.end(), rest.begin(), rest.end());
  // Only the first 44 bytes are compared, 22 of signature and 22 after it, as the history follows
  // them. The ASSERT keeps the range below from running past the end of a short file.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + std::ptrdiff_t(want.size())), want);
  EXPECT_EQ(DesktopSignature().size(), 22u);
}

TEST_F(DesktopFileTest, WindowsComeBackInTheirOrderWithMacrosAndHistory) {
  cellui::tWindow* viewer = CreateTextWindow("/d/V.TXT");
  ASSERT_NE(viewer, nullptr);
  cellui::Desktop()->Insert(viewer);
  ASSERT_NE(OpenEditor("/d/E.TXT", true), nullptr);
  Sys()->Macros->PutMacro(new tMacroDef({0x3F00, 0}, {{0x1E61, 0}}, "m"));
  cellui::HistoryAdd(120, "/d/A.DSK");
  cellui::WindowNumberLimit() = 5;
  const std::vector<std::string> before = Windows();
  SaveDesktopToFile("/d/A.DSK");

  // Windows, history and macros are all emptied and checked or freed here, so what is found after
  // the load has come from the file. ClearDesktop takes the history with it; the macros need their
  // own FreeAll.
  ClearDesktop();
  Sys()->Macros->FreeAll();
  EXPECT_TRUE(Windows().empty());
  EXPECT_EQ(cellui::HistoryCount(120), 0);
  ASSERT_EQ(env.DeleteFile("/d/E.TXT"), 0u);

  LoadDesktopFromFile("/d/A.DSK");
  EXPECT_EQ(Windows(), before);
  EXPECT_EQ(cellui::WindowNumberLimit(), 5);
  EXPECT_EQ(cellui::HistoryStr(120, 0), "/d/A.DSK");
  ASSERT_EQ(Sys()->Macros->Count(), 1);
  EXPECT_EQ(Sys()->Macros->At(0)->Comment, "m");
  // The editor was opened last and stands in front, so the viewer is the second view.
  auto* w = dynamic_cast<cellui::tWindow*>(cellui::Desktop()->First()->NextView());
  ASSERT_NE(w, nullptr);
  auto* browser = dynamic_cast<TTextBrowser*>(w->Current);
  ASSERT_NE(browser, nullptr);
  // One byte per letter: 4 + 2 + 3 + 2 = 11, both line ends included.
  EXPECT_EQ(browser->StreamSize(), 11);
  // A restored editor never makes its missing file.
  platform::FileInfo info;
  EXPECT_NE(env.GetFileInfo("/d/E.TXT", &info), 0u);
}

TEST_F(DesktopFileTest, OlderFilesLoadTheirWindowsAndSkipTheHistory) {
  // An older file made from a new one: the flag in place of the marker and the block, and an
  // old history block of three bytes after the counter.
  cellui::Desktop()->Insert(new cellui::tWindow(tRect{{1, 1}, {20, 6}}, "Старое", 3));
  // An unusual value, stored low byte first as 4C 4B, so that together with the FF FF after it the
  // end of the window part can be found by a search.
  cellui::WindowNumberLimit() = 0x4B4C;
  SaveDesktopToFile("/d/NEW.DSK");
  Bytes b = FileBytes("/d/NEW.DSK");
  const Bytes mark = {0x4C, 0x4B, 0xFF, 0xFF};
  auto at = std::search(b.begin(), b.end(), mark.begin(), mark.end());
  ASSERT_NE(at, b.end());
  // Keeps the two counter bytes and drops the newer history. The tail is cut before the front is
  // edited, because erasing nearer the start would make the iterator invalid.
  b.erase(at + 2, b.end());
  const Bytes old_history = {0x03, 0x00, 'x', 'y', 'z'};
  b.insert(b.end(), old_history.begin(), old_history.end());
  // Offset 30 is the 22 bytes of signature plus 8 of graph. The layout is checked before bytes 31
  // to 36, the macro block, are removed and the marker at 30 becomes the flag.
  ASSERT_EQ(Bytes(b.begin() + 30, b.begin() + 37), (Bytes{0xFF, 0xFA, 0x01, 0x06, 0x00, 0xFB, 0x00}));
  b.erase(b.begin() + 31, b.begin() + 37);
  b[30] = 0x00;
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/OLD.DSK", std::string(b.begin(), b.end())), 0u);
  ClearDesktop();
  // Added after ClearDesktop, which empties the history, so that the load meets an entry. The
  // count of 0 below shows that it does not survive the load.
  cellui::HistoryAdd(1, "keep?");
  LoadDesktopFromFile("/d/OLD.DSK");
  EXPECT_EQ(Windows(), std::vector<std::string>{"tWindow:Старое"});
  EXPECT_EQ(cellui::WindowNumberLimit(), 0x4B4C);
  EXPECT_EQ(cellui::HistoryCount(1), 0);
}

TEST_F(DesktopFileTest, AnotherDatabaseIsRefusedByItsName) {
  DesktopServices().DatabaseName = [] { return std::string("BASE1"); };
  SaveDesktopToFile("/d/A.DSK");
  DesktopServices().DatabaseName = [] { return std::string("OTHER"); };
  try {
    LoadDesktopFromFile("/d/A.DSK");
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Обстановка создана для БД \"BASE1\". Восстановление невозможно.");
  }
  // The same name in lower case is accepted, so the comparison ignores case.
  DesktopServices().DatabaseName = [] { return std::string("base1"); };
  EXPECT_NO_THROW(LoadDesktopFromFile("/d/A.DSK"));
}

TEST_F(DesktopFileTest, ADesktopThatRefusesToCloseTakesOnlyTheMacros) {
  Sys()->Macros->PutMacro(new tMacroDef({0x3F00, 0}, {{0x1E61, 0}}, "saved"));
  cellui::Desktop()->Insert(new cellui::tWindow(tRect{{0, 0}, {20, 5}}, "Сохранённое", 0));
  SaveDesktopToFile("/d/A.DSK");
  ClearDesktop();
  Sys()->Macros->FreeAll();
  cellui::Desktop()->Insert(new tStubborn());
  // Set after the save, so the 9 found below was left alone by the load.
  cellui::WindowNumberLimit() = 9;
  LoadDesktopFromFile("/d/A.DSK");
  // The class part reads tWindow because tStubborn does not override ClassName; the title tells
  // the two windows apart.
  EXPECT_EQ(Windows(), std::vector<std::string>{"tWindow:Упрямое"});
  EXPECT_EQ(cellui::WindowNumberLimit(), 9);
  ASSERT_EQ(Sys()->Macros->Count(), 1);
  EXPECT_EQ(Sys()->Macros->At(0)->Comment, "saved");
}

TEST_F(DesktopFileTest, DamagedFilesSayWhatAndKeepWhatWasRead) {
  cellui::Desktop()->Insert(new cellui::tWindow(tRect{{0, 0}, {20, 5}}, "Второе", 0));
  // Inserted last and therefore in front, which is why the titles run against the order of
  // insertion.
  cellui::Desktop()->Insert(new cellui::tWindow(tRect{{0, 0}, {20, 5}}, "Первое", 0));
  SaveDesktopToFile("/d/A.DSK");
  Bytes good = FileBytes("/d/A.DSK");
  // Not a desktop at all.
  Bytes other = good;
  other[0] = 'X';
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/B.DSK", std::string(other.begin(), other.end())), 0u);
  try {
    LoadDesktopFromFile("/d/B.DSK");
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgNotDesktop);
  }
  // Cut inside the second window: the first one stays, the message says the rest is missing.
  ClearDesktop();
  // Everything behind the cut is lost too, the window counter and the history included.
  const size_t cut = good.size() - 40;
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/C.DSK", std::string(good.begin(), good.begin() + std::ptrdiff_t(cut))), 0u);
  try {
    LoadDesktopFromFile("/d/C.DSK");
    FAIL();
  } catch (const core::Exception& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find(kMsgPartialRestore), std::string::npos) << m;
  }
  EXPECT_FALSE(Windows().empty());
}

TEST_F(DesktopFileTest, RestoringNeedsRightsAndADatabase) {
  struct Case {
    int level;
    const char* db;
    bool check;
    const char* message;
  } cases[] = {{1, "BASE", true, kMsgRestoreForbidden},
               {0, "", true, kMsgNoDatabase},
               {1, "", false, kMsgNoDatabase}};
  // A nonzero level is refused only when the check is asked for: the third case has level 1 as
  // well, but gets as far as the missing database. ADD_FAILURE, unlike FAIL, lets the remaining
  // cases run.
  for (const Case& c : cases) {
    DesktopServices().AccessLevel = [&c] { return c.level; };
    DesktopServices().DatabaseName = [&c] { return std::string(c.db); };
    try {
      LoadDesktopPrompt(nullptr, c.check);
      ADD_FAILURE();
    } catch (const core::EError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(DesktopFileTest, AFailedSaveKeepsThePreviousFile) {
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/A.DSK", "old"), 0u);
  for (auto op : {platform::FaultEnv::Op::kWrite, platform::FaultEnv::Op::kRename}) {
    platform::FaultEnv faults(&env);
    platform::ScopedEnv failing{&faults};
    // The first write fails in one round and the first rename in the other. That a failing rename
    // stops the save shows the new bytes do not go straight into the old file.
    faults.FailNth(op, 1, 112);
    EXPECT_THROW(SaveDesktopToFile("/d/A.DSK"), core::EError);
  }
  EXPECT_EQ(FileBytes("/d/A.DSK"), (Bytes{'o', 'l', 'd'}));
}

// A desktop file named in Russian letters is written under that name, which the load finds.
TEST_F(DesktopFileTest, AFileNamedInRussianLettersIsSavedUnderItsName) {
  cellui::Desktop()->Insert(new cellui::tWindow(tRect{{1, 1}, {20, 6}}, "Окно", 3));
  SaveDesktopToFile("/d/Мой стол.DSK");
  // Called for the read check inside it; the result is dropped. The name goes straight to the
  // environment, so it is spelled in UTF-8, unlike the one-byte text handed to the save.
  FileBytes(reinterpret_cast<const char*>(u8"/d/Мой стол.DSK"));
  ClearDesktop();
  LoadDesktopFromFile("/d/Мой стол.DSK");
  EXPECT_EQ(Windows(), std::vector<std::string>{"tWindow:Окно"});
}

}  // namespace
}  // namespace dialogs
