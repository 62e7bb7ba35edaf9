// The shell's text windows: the markup filter, the viewer and the editor by file size, the
// switch between them inside the window with the save on the way, files behind links, and the
// stored forms of both views against fixed bytes.
#include <unistd.h>

#include <fstream>

#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "dataentry/text_windows.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "tests/platform/test_support.h"

namespace dataentry {
namespace {

using dialogs::testing_support::Bytes;
using dialogs::testing_support::CommandEv;
using dialogs::testing_support::KeyEv;

class TextWindowsTest : public dialogs::testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    InitTextWindows();
    env_.CreateDirectory("/d");
    dialogs::EditorDialogHook() = [this](int code, void* data) -> uint16_t {
      asked.push_back(code);
      if (code == dialogs::edSaveAs && data != nullptr) {
        auto* name = static_cast<uint8_t*>(data);
        name[0] = uint8_t(save_as.size());
        std::memcpy(name + 1, save_as.data(), save_as.size());
      }
      return answer;
    };
  }
  void TearDown() override {
    dialogs::EditorDialogHook() = nullptr;
    DoneTextWindows();
    DialogsTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) {
    ASSERT_EQ(platform::WriteWholeFile(env_, name, text), 0u);
  }
  std::string Read(const std::string& name) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(env_, name, &text), 0u);
    return text;
  }
  // The window on the desktop, drawn; its first rows of text.
  static std::string Row(cellui::tWindow* w, int y) {
    w->DrawView();
    std::string row;
    cellui::tPoint o;
    w->MakeGlobal({0, 0}, o);
    for (int x = 1; x < w->Width - 1; ++x) row += char(cellui::Console()->CellAt(o.X + x, o.Y + y) & 0xFF);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  }
  void Key(cellui::tWindow* w, uint16_t key) {
    cellui::TEvent e = KeyEv(key);
    w->Current->DoHandleEvent(e);
    // Commands a view put into the queue come out the way the application hands them over.
    while (!app->Pending.empty()) {
      cellui::TEvent put = app->Pending.back();
      app->Pending.pop_back();
      w->DoHandleEvent(put);
    }
    app->Idle();
  }

  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_{&env_};
  std::vector<int> asked;
  uint16_t answer = cellui::cmYes;
  std::string save_as;
};

TEST(FilterMarkupTest, CodesBecomeCharactersAndCommandsGo) {
  const struct {
    const char* line;
    std::string shown;
  } cases[] = {
      {"#65#66", "AB"},
      {"a#1b", std::string("a\x01" "b")},
      {"#2551", std::string("\xFF" "1")},
      {"#256", "#256"},  // past 255: no code
      {"#0x", "#0x"},
      {"#FFD#Итог", "Итог"},  // a markup command goes whole
      {"#B01#x#E01#", "x"},
      {"#ab", "#ab"},          // no closing "#": stays
      {"# 65", "# 65"},
      {"100#", "100#"},
      {"#065#", ""},  // three digits and a closing "#" read as a command first
  };
  for (const auto& c : cases) EXPECT_EQ(FilterMarkup(c.line), c.shown) << c.line;
}

TEST_F(TextWindowsTest, TheViewerFiltersUntilCtrlAShowsTheLineRaw) {
  auto* s = new core::tRamStream(16, 1024);
  s->WriteRaw("#65#66 #FFD#x\r\n", 15);
  s->Seek(0);
  cellui::tWindow* w = dialogs::CreateTextWindowStm(s);
  ASSERT_NE(w, nullptr);
  cellui::Desktop()->Insert(w);
  auto* b = dynamic_cast<tFTextBrowser*>(w->Current);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->FilterOn);
  EXPECT_EQ(Row(w, 1), "AB x");
  Key(w, kbCtrlA);
  EXPECT_EQ(Row(w, 1), "#65#66 #FFD#x");
  Key(w, kbCtrlA);
  EXPECT_EQ(Row(w, 1), "AB x");
  // The local menu: the two items ahead of the viewer's own ones' tail.
  cellui::TMenu* menu = cellui::NewMenu(b->BuildMenuStep(cellui::NewItem("Свой", "", 0, 1, 0, nullptr)));
  std::vector<std::string> names;
  for (cellui::TMenuItem* i = menu->Items; i != nullptr; i = i->Next) names.push_back(i->Name);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 3], "Фильтр");
  EXPECT_EQ(names[names.size() - 2], "Режим редактирования");
  EXPECT_EQ(names.back(), "Свой");
  cellui::DisposeMenu(menu);
  // A viewer whose switch is hidden offers only the filter, and Ctrl+W does nothing.
  b->HideEditSwitch = true;
  menu = cellui::NewMenu(b->BuildMenuStep(nullptr));
  names.clear();
  for (cellui::TMenuItem* i = menu->Items; i != nullptr; i = i->Next) names.push_back(i->Name);
  EXPECT_EQ(names.back(), "Фильтр");
  cellui::DisposeMenu(menu);
}

TEST_F(TextWindowsTest, FileSizeChoosesTheEditorOrTheViewer) {
  const struct {
    const char* name;
    size_t size;
    bool editor;
  } cases[] = {{"/d/EXACT.TXT", 65520, true}, {"/d/OVER.TXT", 65521, false}, {"/d/NONE.TXT", 0, false}};
  for (const auto& c : cases) {
    if (std::string(c.name) != "/d/NONE.TXT") Write(c.name, std::string(c.size, 'x'));
    messages.clear();
    errors.clear();
    cellui::tWindow* w = FileEditWin(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->GetTitle(255), c.name);
    if (c.editor) {
      auto* ed = dynamic_cast<tSFileEditor*>(w->Current);
      ASSERT_NE(ed, nullptr) << c.name;
      EXPECT_EQ(ed->BufLen, c.size);
      EXPECT_EQ(ed->GetSFileName(), c.name);
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_NE(dynamic_cast<tFTextBrowser*>(w->Current), nullptr) << c.name;
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0], core::Format(kMsgCannotEdit, c.name));
    }
    cellui::DestroyView(w);
  }
  EXPECT_EQ(AvailableOpenMethod(""), 1);
}

// The viewer becomes the editor of its file in the same window and back; the changed text is
// offered for saving on the way back and the viewer shows what was saved.
TEST_F(TextWindowsTest, ViewerSwitchesToTheEditorWhichSavesAndSwitchesBack) {
  Write("/d/R.TXT", "first\r\n");
  auto* raw = OpenTextFileStream("/d/R.TXT");
  cellui::tWindow* w = StreamViewWin(raw);
  cellui::Desktop()->Insert(w);
  dynamic_cast<tFTextBrowser*>(w->Current)->FileName = "/d/R.TXT";
  Key(w, kbCtrlW);
  auto* ed = dynamic_cast<tSFileEditor*>(w->Current);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->FileName, "/d/R.TXT");
  EXPECT_EQ(w->GetTitle(255), "/d/R.TXT");
  EXPECT_EQ(ed->Text(), "first\r\n");
  for (char c : std::string("new ")) Key(w, uint16_t(uint8_t(c)));
  EXPECT_TRUE(ed->Modified);
  answer = cellui::cmYes;
  Key(w, kbCtrlW);
  EXPECT_EQ(asked, std::vector<int>{dialogs::edSaveModify});
  EXPECT_EQ(Read("/d/R.TXT"), "new first\r\n");
  auto* b = dynamic_cast<tFTextBrowser*>(w->Current);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Row(w, 1), "new first");
  // One viewer, its two bars and the frame: nothing of the editor is left.
  int views = 0;
  for (cellui::tView* v = w->First(); v != nullptr; v = v->NextView()) ++views;
  EXPECT_EQ(views, 4);
  // Cancelling the question keeps the editor.
  Key(w, kbCtrlW);
  ed = dynamic_cast<tSFileEditor*>(w->Current);
  ASSERT_NE(ed, nullptr);
  Key(w, 'z');
  answer = cellui::cmCancel;
  Key(w, kbCtrlW);
  EXPECT_EQ(w->Current, ed);
  EXPECT_EQ(Read("/d/R.TXT"), "new first\r\n");
  cellui::DestroyView(w);
}

TEST_F(TextWindowsTest, AnUnnamedEditorStaysAnEditor) {
  cellui::tWindow* w = FileEditWin("");
  ASSERT_NE(w, nullptr);
  cellui::Desktop()->Insert(w);
  auto* ed = dynamic_cast<tSFileEditor*>(w->Current);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(w->GetTitle(255), "Без имени");
  Key(w, kbCtrlW);
  EXPECT_EQ(w->Current, ed);
  // Saved under a name, it shows it and then switches.
  Key(w, 'q');
  save_as = "/d/NEW.TXT";
  ASSERT_TRUE(ed->SaveAs());
  EXPECT_EQ(Read("/d/NEW.TXT"), "q");
  EXPECT_EQ(ed->GetSFileName(), "/d/NEW.TXT");
  EXPECT_EQ(w->GetTitle(255), "/d/NEW.TXT");
  Key(w, kbCtrlW);
  EXPECT_NE(dynamic_cast<tFTextBrowser*>(w->Current), nullptr);
  cellui::DestroyView(w);
}

// A switch whose new view cannot be made puts the old one back.
TEST_F(TextWindowsTest, AFailedSwitchKeepsTheOldView) {
  Write("/d/G.TXT", "gone soon");
  cellui::tWindow* w = FileEditWin("/d/G.TXT");
  cellui::Desktop()->Insert(w);
  cellui::tView* ed = w->Current;
  ASSERT_EQ(env_.DeleteFile("/d/G.TXT"), 0u);
  EXPECT_ANY_THROW(ChangeOpenMode(w, ed));
  EXPECT_EQ(w->Current, ed);
  EXPECT_EQ(ed->Owner, w);
  cellui::DestroyView(w);
}

// Neither the viewer nor the editor opens a file through a symbolic link in its last place.
TEST_F(TextWindowsTest, AFileBehindALinkIsNotOpened) {
  platform::ScopedEnv real(&platform::PosixEnvInstance());
  platform::testing::TempDir dir;
  const std::string target = dir / "real.txt", link = dir / "link.txt";
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), target, "secret"), 0u);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(AvailableOpenMethod(target), 1);
  EXPECT_EQ(AvailableOpenMethod(link), 0);
  EXPECT_THROW(delete OpenTextFileStream(link), core::EStreamException);
  errors.clear();
  EXPECT_EQ(FileEditWin(link), nullptr);
  EXPECT_EQ(errors.size(), 1u);
  // A viewer of the link's target does not become the editor of the link.
  cellui::tWindow* w = FileEditWin(target);
  ASSERT_NE(w, nullptr);
  cellui::Desktop()->Insert(w);
  Key(w, kbCtrlW);
  auto* b = dynamic_cast<tFTextBrowser*>(w->Current);
  ASSERT_NE(b, nullptr);
  b->FileName = link;
  EXPECT_ANY_THROW(ChangeOpenMode(w, b));
  EXPECT_EQ(w->Current, b);
  cellui::DestroyView(w);
}

TEST_F(TextWindowsTest, StoredViewerEqualsItsGoldenBytesAndTheOlderFormLoads) {
  Write("/d/R.TXT", "#65\r\n");
  auto* b = new tFTextBrowser(cellui::tRect{{1, 1}, {30, 8}}, nullptr, nullptr, OpenTextFileStream("/d/R.TXT"));
  b->FileName = "/d/R.TXT";
  b->FilterOn = false;
  b->HideEditSwitch = true;
  cellui::Desktop()->Insert(b);
  core::tRamStream s(64, 1024);
  s.Put(b);
  const Bytes stored = StreamBytes(s);
  Bytes golden;
  {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/dataentry/golden/text_viewer_2371.hex");
    std::string hex;
    while (in >> hex) golden.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
  }
  EXPECT_EQ(stored, golden);
  // The block after the text viewer's: version 1, 7 bytes, filter off, switch hidden.
  core::tRamStream plain(64, 1024);
  b->Store(plain);
  Bytes form = StreamBytes(plain);
  ASSERT_GE(form.size(), 7u);
  EXPECT_EQ(Bytes(form.end() - 7, form.end()), (Bytes{0xFA, 1, 7, 0, 0xFB, 0, 1}));
  s.Seek(0);
  auto* back = dynamic_cast<tFTextBrowser*>(s.Get());
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->FilterOn);
  EXPECT_TRUE(back->HideEditSwitch);
  EXPECT_EQ(back->FileName, "/d/R.TXT");
  cellui::DestroyView(back);
  // The older form: the filter byte alone in place of the block; the switch shows.
  for (uint8_t filter : {0, 1}) {
    Bytes old(form.begin(), form.end() - 7);
    old.push_back(filter);
    auto in = StreamOf(old);
    tFTextBrowser loaded;
    loaded.Load(*in);
    EXPECT_EQ(size_t(in->GetPos()), old.size());
    EXPECT_EQ(loaded.FilterOn, filter != 0);
    EXPECT_FALSE(loaded.HideEditSwitch);
  }
  // A later version's block is skipped whole.
  Bytes later(form.begin(), form.end() - 7);
  for (int x : {0xFA, 2, 8, 0, 0xFB, 1, 1, 9}) later.push_back(uint8_t(x));
  later.push_back(0x77);
  auto in = StreamOf(later);
  tFTextBrowser loaded;
  loaded.Load(*in);
  EXPECT_EQ(size_t(in->GetPos()), later.size() - 1);
  // Every cut of the whole object fails cleanly.
  for (size_t n = 0; n < stored.size(); ++n) {
    auto cut = StreamOf(Bytes(stored.begin(), stored.begin() + std::ptrdiff_t(n)));
    try {
      if (auto* got = dynamic_cast<cellui::tView*>(cut->Get())) cellui::DestroyView(got);
    } catch (const core::EStreamException&) {
    }
  }
  cellui::DestroyView(b);
}

TEST_F(TextWindowsTest, StoredEditorEqualsItsGoldenBytes) {
  Write("/d/E.TXT", "abc");
  auto* ed = new tSFileEditor(cellui::tRect{{1, 1}, {30, 8}}, nullptr, nullptr, nullptr, "/d/E.TXT");
  cellui::Desktop()->Insert(ed);
  core::tRamStream s(64, 1024);
  s.Put(ed);
  const Bytes stored = StreamBytes(s);
  Bytes golden;
  {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/dataentry/golden/text_editor_2373.hex");
    std::string hex;
    while (in >> hex) golden.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
  }
  EXPECT_EQ(stored, golden);
  s.Seek(0);
  auto* back = dynamic_cast<tSFileEditor*>(s.Get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->FileName, "/d/E.TXT");
  EXPECT_EQ(back->GetSFileName(), "/d/E.TXT");
  EXPECT_EQ(back->Text(), "abc");
  cellui::DestroyView(back);
  cellui::DestroyView(ed);
}

}  // namespace
}  // namespace dataentry
