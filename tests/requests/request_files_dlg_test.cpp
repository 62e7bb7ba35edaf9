// The load/save dialog of request files on the headless screen: storing, the question before
// replacing, loading in place of or into the current request, deleting and renaming in the list.
#include <deque>
#include <string>
#include <vector>

#include "core/scoped_hook.h"
#include "requests/req_api.h"
#include "requests/request_files.h"
#include "requests/request_files_dlg.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

class RequestFilesDlgTest : public RequestsUiTest {
 protected:
  void SetUp() override {
    RequestsUiTest::SetUp();
    Answers().clear();
    Asked().clear();
    boxes_.emplace([](const std::string& text, uint16_t) {
      Asked().push_back(text);
      if (Answers().empty()) return int(cellui::cmOK);
      const int answer = Answers().front();
      Answers().pop_front();
      return answer;
    });
    file_ = dir_ / "T.REQ";
  }
  void TearDown() override {
    boxes_.reset();
    RequestsUiTest::TearDown();
  }
  // The answers the next message boxes get, in turn; OK past them.
  static std::deque<int>& Answers() {
    static std::deque<int> answers;
    return answers;
  }
  static std::vector<std::string>& Asked() {
    static std::vector<std::string> asked;
    return asked;
  }
  // A root over PCMDS with "равно" on the field for each value.
  tRootReq* Root(const char* field, std::initializer_list<int32_t> values, int code = kCodeAnd) {
    tRootReq* root = NewRootReq(pcmds_, code);
    for (int32_t v : values) nNewRequest(root, kOpEqual, "PCMDS", {tReqValue::Of(kArgInteger, v)}, field);
    return root;
  }
  static std::vector<std::string> Lines(tRequest* tree) {
    std::vector<std::string> lines{DrawReq(tree)};
    ForBranch(tree, [&](tRequest* node) { lines.push_back(DrawReq(node)); });
    return lines;
  }
  void StoreDirect(const std::string& name, tRootReq* root) {
    core::Owned<tRootReq> owned(root);
    StoreReqInFile(file_, name, owned.get(), true);
  }
  // Types the file name over the proposed one and moves on to the request name (typed when
  // saving; loading takes the list's first).
  std::vector<TEvent> FileThenName(const std::string& name) {
    std::vector<TEvent> events = Typed(file_);
    events.push_back(KeyEv(cellui::kbTab));
    for (const TEvent& e : Typed(name)) events.push_back(e);
    return events;
  }
  static std::vector<TEvent> Then(std::vector<TEvent> events, std::initializer_list<TEvent> more) {
    events.insert(events.end(), more);
    return events;
  }
  // Drops what a script left unread (its closing cancel after an accepted dialog).
  void Drain() {
    while (app_->PendingAvailable()) {
      TEvent e;
      app_->GetEvent(e, 0);
    }
  }
  std::string Bytes() {
    std::string bytes;
    platform::ReadWholeFile(platform::GetEnv(), file_, &bytes);
    return bytes;
  }

  std::string file_;

 private:
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
};

TEST_F(RequestFilesDlgTest, SaveDialogScreen) {
  core::Owned<tRootReq> root(Root("Код", {1}));
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  DoPutRequest(root.get());
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens[0], Golden("save_request_dialog.txt")) << screens[0];
}

// A new file is made; the same name again asks before replacing, and Cancel comes back to
// the dialog with the names as entered.
TEST_F(RequestFilesDlgTest, StoringAsksBeforeReplacingAndCancelReturnsToTheDialog) {
  core::Owned<tRootReq> first(Root("Код", {1}));
  Script(Then(FileThenName("Первый"), {KeyEv(cellui::kbEnter)}));
  DoPutRequest(first.get());
  Drain();
  EXPECT_TRUE(Asked().empty());
  ASSERT_EQ(ReqFileNames(file_), std::vector<std::string>{"Первый"});
  const std::string before = Bytes();

  core::Owned<tRootReq> second(Root("Код", {2, 3}, kCodeOr));
  Answers() = {int(cellui::cmCancel)};
  CaptureScript({{}, Then(FileThenName("Первый"), {KeyEv(cellui::kbEnter)}), {KeyEv(cellui::kbEsc)}});
  DoPutRequest(second.get());
  EXPECT_EQ(Asked(), std::vector<std::string>{"Ресурс с именем Первый уже есть, заместить?"});
  EXPECT_EQ(Bytes(), before);
  ASSERT_GE(screens.size(), 3u);
  // The dialog again, with the file and the name as entered.
  EXPECT_NE(screens[2].find(core::OemToUtf8("Первый")), std::string::npos) << screens[2];
  EXPECT_NE(screens[2].find("T.REQ"), std::string::npos) << screens[2];

  Asked().clear();
  Script(Then(FileThenName("Первый"), {KeyEv(cellui::kbEnter)}));
  DoPutRequest(second.get());
  Drain();
  EXPECT_EQ(Asked().size(), 1u);
  core::Owned<tRootReq> loaded(ReadReqFromFile(file_, "Первый"));
  ASSERT_NE(loaded, nullptr);
  loaded->Setup();
  EXPECT_EQ(Lines(loaded.get()), Lines(second.get()));
}

TEST_F(RequestFilesDlgTest, LoadingReplacesOrMergesUnderTheCurrentOperation) {
  StoreDirect("Лица", Root("КодЛица", {1, 2}, kCodeOr));
  core::Owned<tRootReq> current(Root("Код", {5}));
  const std::vector<std::string> current_lines = Lines(current.get());

  Script(Then(FileThenName(""), {KeyEv(cellui::kbEnter)}));
  core::Owned<tRequest> replaced(GetRequest(current.get()));
  Drain();
  ASSERT_NE(replaced, nullptr);
  core::Owned<tRootReq> stored(Root("КодЛица", {1, 2}, kCodeOr));
  EXPECT_EQ(Lines(replaced.get()), Lines(stored.get()));
  EXPECT_EQ(Lines(current.get()), current_lines);

  // "добавить" (a Tab on from the request's name): the current request's copy with the loaded
  // one merged under its "и".
  Script(Then(FileThenName(""), {KeyEv(cellui::kbTab), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}));
  core::Owned<tRequest> added(GetRequest(current.get()));
  Drain();
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added.get(), current.get());
  EXPECT_EQ(Lines(current.get()), current_lines);
  const std::vector<std::string> lines = Lines(added.get());
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], current_lines[0]);

  // Cancelled: nothing.
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_EQ(GetRequest(current.get()), nullptr);
}

// "Принять" is refused, the dialog staying open, until file and request name will do.
TEST_F(RequestFilesDlgTest, AcceptNeedsAFileAndARequestName) {
  StoreDirect("Первый", Root("Код", {1}));
  const std::string empty_file = dir_ / "EMPTY.REQ";
  {
    core::Owned<tRootReq> root(Root("Код", {1}));
    StoreReqInFile(empty_file, "Один", root.get(), true);
    DelReqFromFile(empty_file, "Один");
  }
  struct Case {
    uint8_t mode;
    std::string file;
    std::string name;
    const char* refusal;
  };
  const Case cases[] = {
      {kLsLoad, dir_ / "NONE.REQ", "Первый", "Некорректное имя файла"},
      {kLsSave, "  ", "Первый", "Некорректное имя файла"},
      {kLsSave, file_, "  ", "Имя набора ограничений не указано."},
      {kLsLoad, empty_file, "Первый", "Имя набора ограничений не указано."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    Asked().clear();
    std::string file = c.file, name = c.name;
    uint16_t add = kLsReplace;
    Script({KeyEv(cellui::kbEnter)});
    EXPECT_FALSE(ExecLSDialog(c.mode, file, name, add));
    EXPECT_EQ(Asked(), std::vector<std::string>{c.refusal});
  }
  // Both will do: accepted with the names given.
  std::string file = file_, name = "Первый";
  uint16_t add = kLsAdd;
  Script({KeyEv(cellui::kbEnter)});
  EXPECT_TRUE(ExecLSDialog(kLsLoad, file, name, add));
  Drain();
  EXPECT_EQ(file, file_);
  EXPECT_EQ(name, "Первый");
  EXPECT_EQ(add, kLsReplace);
}

TEST_F(RequestFilesDlgTest, ListCommandsDeleteAndRename) {
  StoreDirect("Первый", Root("Код", {1}));
  StoreDirect("Второй", Root("Код", {2}));
  std::string file = file_, name;
  uint16_t add = 0;
  // Rename "Второй" (first in key order) to the other's name in another case: refused, the
  // name asked again, then cancelled.
  {
    std::vector<TEvent> events{CommandEv(cmEditReqName)};
    for (const TEvent& e : Typed("первый")) events.push_back(e);
    events.push_back(KeyEv(cellui::kbEnter));
    events.push_back(KeyEv(cellui::kbEsc));
    Script(events);
  }
  EXPECT_FALSE(ExecLSDialog(kLsLoad, file, name, add));
  EXPECT_EQ(Asked(), std::vector<std::string>{"Запрос с таким именем уже существует в файле."});
  EXPECT_EQ(ReqFileNames(file_), (std::vector<std::string>{"Второй", "Первый"}));

  // Rename to a new name, then delete both: the chosen entry stays in the list, 0 at the end.
  Asked().clear();
  Answers() = {int(cellui::cmYes), int(cellui::cmYes)};
  {
    std::vector<TEvent> events{CommandEv(cmEditReqName)};
    for (const TEvent& e : Typed("Третий")) events.push_back(e);
    events.push_back(KeyEv(cellui::kbEnter));
    events.push_back(CommandEv(cmDelReq));
    events.push_back(CommandEv(cmDelReq));
    Script(events);
  }
  auto* dlg = new tLSDialog(kLsLoad, file_, "");
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg};
  cellui::Desktop()->ExecView(dlg);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"Вы уверены, что хотите удалить запрос \"Третий\"?",
                                               "Вы уверены, что хотите удалить запрос \"Первый\"?"}));
  EXPECT_TRUE(dlg->Names().empty());
  EXPECT_EQ(dlg->Chosen(), 0);
  EXPECT_TRUE(ReqFileNames(file_).empty());
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// Tab walks the save and load dialogs in reading order, from the file's name back to it.
TEST_F(RequestFilesDlgTest, TabWalksInReadingOrder) {
  core::Owned<tRootReq> root(Root("Код", {1}));
  TabWalk(6);
  DoPutRequest(root.get());
  EXPECT_EQ(focus, (std::vector<std::string>{"Имя файла запросов", "Имя запроса", "Принять", "Отказ", "Помощь",
                                             "Имя файла запросов"}));
  // Loading from a file that holds a request, its name typed over the proposed one: on to the
  // request's name, then the choice between replacing and adding.
  StoreDirect("Первый", Root("Код", {1}));
  std::vector<std::vector<TEvent>> walk{Typed(file_)};
  for (int i = 0; i < 7; ++i) walk.push_back({KeyEv(cellui::kbTab)});
  CaptureScript(walk);
  focus.clear();
  EXPECT_EQ(GetRequest(nullptr), nullptr);
  EXPECT_EQ(focus, (std::vector<std::string>{"Имя файла запросов", "Имя файла запросов", "Имя запроса",
                                             "Ограничения", "Принять", "Отказ", "Помощь", "Имя файла запросов"}));
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// The file is chosen in the open-file dialog the file name's button opens: its list shows the
// request files of the folder; the chosen file's requests are listed at once and the one
// shown is loaded. A file name typed and accepted at once shows its list before anything loads.
TEST_F(RequestFilesDlgTest, TheFileIsChosenInTheOpenFileDialog) {
  StoreDirect("Первый", Root("Код", {1}));
  const std::string other = dir_ / "OTHER.REQ";
  {
    core::Owned<tRootReq> root(Root("КодЛица", {2, 3}, kCodeOr));
    StoreReqInFile(other, "Другой", root.get(), true);
  }
  core::Owned<tRootReq> expected(Root("КодЛица", {2, 3}, kCodeOr));
  std::vector<TEvent> name = Typed("OTHER.REQ");
  name.push_back(KeyEv(cellui::kbEnter));
  CaptureScript({Typed(file_), {KeyEv(cellui::kbDown)}, name, {KeyEv(cellui::kbEnter)}});
  core::Owned<tRequest> loaded(GetRequest(nullptr));
  Drain();
  ASSERT_EQ(screens.size(), 4u);
  EXPECT_TRUE(Shows(screens[2], "Файл запросов")) << screens[2];
  EXPECT_TRUE(Shows(screens[2], "OTHER.REQ")) << screens[2];
  EXPECT_TRUE(Shows(screens[2], "T.REQ")) << screens[2];
  EXPECT_TRUE(Shows(screens[3], other)) << screens[3];
  EXPECT_TRUE(Shows(screens[3], "Другой")) << screens[3];
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Lines(loaded.get()), Lines(expected.get()));

  std::vector<TEvent> typed = Typed(other);
  typed.push_back(KeyEv(cellui::kbEnter));
  CaptureScript({typed, {KeyEv(cellui::kbEnter)}});
  core::Owned<tRequest> again(GetRequest(nullptr));
  Drain();
  ASSERT_EQ(screens.size(), 6u);
  EXPECT_TRUE(Shows(screens[5], "Другой")) << screens[5];
  EXPECT_EQ(Asked(), std::vector<std::string>{});
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Lines(again.get()), Lines(expected.get()));
}

}  // namespace
}  // namespace requests::testing
