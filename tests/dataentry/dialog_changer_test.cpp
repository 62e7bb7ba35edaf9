// The dialog changer over CARDDB's cards: rights, view mode, the dialog loop and the module
// beside the table, driven the way callers drive a change, with the dialogs run on the
// headless screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/scoped_hook.h"
#include "dataentry/dataentry.h"
#include "platform/whole_files.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;
using testing::EntryTest;

// A runner for the outside-call hook: one data segment, entries answering as the test says.
struct FakeRunner {
  // What one entry leaves behind. With the defaults it returns code 0, agrees, and touches neither
  // the flags nor the number, so a test states only what differs.
  struct Answer {
    uint16_t code = 0;
    int agree = 1;       // the byte left at 782; -1 leaves it
    int flags_out = -1;  // the word left at 783; -1 leaves it
    int number_out = -1; // the number left at 768
  };
  // The memory shared with the changer, which writes its request here and reads the answer back
  // from the same bytes. Its address is handed out by aafGetDS, so the vector must not be resized
  // while a changer lives.
  std::vector<uint8_t> ds = std::vector<uint8_t>(1024, 0);
  std::map<uint16_t, Answer> answers;
  std::vector<std::string> calls;
  // The request as the changer left it, copied at the call, since the answer then overwrites some
  // of the same bytes.
  struct Seen {
    uint16_t entry;
    uint8_t op;
    uint16_t flags;
    uint32_t number;
  };
  std::vector<Seen> seen;
  std::string loaded;
  // Only its address matters: it is a non-null value to put in the slot.
  int slot_token = 0;

  // The hook is a plain function with no context argument, so it finds the test's runner through
  // this static pointer. It must be set for as long as the hook is installed, because Call uses it
  // without a null check.
  static FakeRunner*& Current() {
    static FakeRunner* runner = nullptr;
    return runner;
  }
  static uint16_t Call(uint16_t group, uint16_t op, void* slot, void* arg) {
    FakeRunner* r = Current();
    auto** s = static_cast<void**>(slot);
    // Other groups are declined, so the fake stands in for the module runner alone.
    if (group != cellui::kOutsideGroupRunner) return cellui::kOutsideNoHandler;
    switch (op) {
      case cellui::aafCreate:
        r->calls.push_back("create");
        *s = &r->slot_token;
        return 0;
      case cellui::aafDispose:
        // The two texts show whether a runner was ever created in this slot: a table without a
        // module ends in "dispose empty".
        r->calls.push_back(*s != nullptr ? "dispose" : "dispose empty");
        *s = nullptr;
        return 0;
      case cellui::aafLoad:
        r->calls.push_back("load");
        r->loaded = *static_cast<std::string*>(arg);
        return 0;
      case cellui::aafGetDS: {
        auto* d = static_cast<cellui::tOutsideDataSegment*>(arg);
        d->Data = r->ds.data();
        d->Size = r->ds.size();
        // Every object gets the id 77 and null gets 0, so a test can tell an id in the data
        // segment from an address.
        d->ObjectId = [](core::TObject* o) { return o != nullptr ? 77u : 0u; };
        return 0;
      }
      case cellui::aafCall: {
        const uint16_t entry = *static_cast<uint16_t*>(arg);
        r->calls.push_back("call " + std::to_string(entry));
        // Reads the number low byte first: the bytes 2, 0, 0, 0 give 2.
        auto get32 = [&](size_t at) {
          return uint32_t(r->ds[at]) | uint32_t(r->ds[at + 1]) << 8 | uint32_t(r->ds[at + 2]) << 16 |
                 uint32_t(r->ds[at + 3]) << 24;
        };
        // The request has to be recorded before the answer is written, as byte 782 carries the
        // operation in and the agreement out.
        r->seen.push_back({entry, r->ds[782], uint16_t(r->ds[783] | r->ds[784] << 8), get32(768)});
        // An entry the test did not set up gets the default answer, so it agrees.
        const Answer a = r->answers.count(entry) ? r->answers[entry] : Answer{};
        if (a.agree >= 0) r->ds[782] = uint8_t(a.agree);
        if (a.flags_out >= 0) {
          r->ds[783] = uint8_t(a.flags_out);
          r->ds[784] = uint8_t(a.flags_out >> 8);
        }
        // Stored low byte first, matching get32; a negative number_out leaves the changer's own
        // number in place.
        if (a.number_out >= 0)
          for (int i = 0; i < 4; ++i) r->ds[768 + size_t(i)] = uint8_t(a.number_out >> (8 * i));
        return a.code;
      }
      default:
        return 0xFFFE;
    }
  }
};

// Reports the module file as others may write it, or as another user's.
std::string Utf8(const char* text) { return core::OemToUtf8(text); }

// Only the answer about the module's own path is altered. The table's files keep their real owner,
// so a shift of 1 is enough to make the two owners differ without changing anything on disk.
class ModuleInfoEnv : public platform::EnvWrapper {
 public:
  ModuleInfoEnv(platform::Env* target, std::string module, bool others_write, uint32_t owner_shift)
      : EnvWrapper(target), module_(std::move(module)), others_write_(others_write), owner_shift_(owner_shift) {}
  uint32_t GetFileInfo(std::string_view name, platform::FileInfo* info) override {
    const uint32_t rc = target()->GetFileInfo(name, info);
    // The name must match the path exactly, and a failed query is passed on with its info
    // untouched.
    if (rc == 0 && name == module_) {
      info->others_writable = others_write_;
      info->owner += owner_shift_;
    }
    return rc;
  }

 private:
  std::string module_;
  bool others_write_;
  uint32_t owner_shift_;
};

class DialogChangerTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    // The runner is set before the hook goes in, and TearDown removes the hook before clearing the
    // pointer, so no call can meet a null runner.
    FakeRunner::Current() = &runner;
    outside_.emplace(&FakeRunner::Call);
    cards = OpenTable("CARDS");
  }
  void TearDown() override {
    outside_.reset();
    FakeRunner::Current() = nullptr;
    EntryTest::TearDown();
  }
  core::Owned<tDialog_Changer> Changer() {
    // A table object of its own sees the records added since the fixture's was opened.
    return core::Owned<tDialog_Changer>(new tDialog_Changer(dblayer::CreateDataChangerHook(OpenTable("CARDS"))));
  }
  // Runs the change as callers do, with the dialog's events given per rest.
  bool Drive(tDialog_Changer* c, int op, int32_t line, uint16_t flags,
             std::vector<std::vector<cellui::TEvent>> events) {
    // The script must be ready before Change_Rec, which runs the dialog to its end.
    test_support::ScreenScript script(app_->app(), screens);
    script.Run(std::move(events));
    c->SetParams(line, 0, flags);
    // The order is fixed: parameters, pred, the change itself, post, Close. Operation 1 is input,
    // 2 edit, 3 duplicate and 4 delete. A refusal in pred or in the change returns at once,
    // without post or Close; after post, Close runs whatever post answered.
    if (!c->pred_Change_Rec(op)) return false;
    if (!c->Change_Rec(op)) return false;
    const bool posted = c->post_Change_Rec(op);
    c->Close();
    return posted;
  }
  void WriteModule() {
    {
      // A changer made without a module still knows the path where it looks for one, so the test
      // asks it instead of building the name. The inner scope destroys the probe before the calls
      // are cleared, which also drops its "dispose empty".
      core::Owned<tDialog_Changer> probe(Changer());
      module = probe->ModulePath();
    }
    ASSERT_FALSE(module.empty());
    // The fake runner never reads the file, so it only has to exist at this path; the content is
    // not used.
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), module, "KLL"), 0u);
    runner.calls.clear();
  }

  FakeRunner runner;
  std::optional<core::ScopedHook<&cellui::SetOutsideCallHook>> outside_;
  dblayer::tTable* cards = nullptr;
  std::vector<std::string> screens;
  std::string module;
};

TEST_F(DialogChangerTest, AnEditChangesTheRecordAndATableWithoutAModuleOnlyDisposes) {
  {
    // The scope destroys the changer before the runner's calls are compared, since the dispose is
    // recorded only then.
    core::Owned<tDialog_Changer> c(Changer());
    EXPECT_TRUE(Drive(c.get(), 2, 2, 0,
                      {{KeyEv(cellui::kbTab)},
                       {KeyEv(cellui::kbCtrlY)}, test_support::Typed("Гамма"), {CommandEv(kCmAccept)}}));
    EXPECT_FALSE(c->ModuleLoaded());
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Гамма"}));
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(Utf8("Редактирование строки \"Карточки\"")), std::string::npos) << screens[0];
  EXPECT_EQ(runner.calls, (std::vector<std::string>{"dispose empty"}));
  EXPECT_NE(FieldOf(2, "ДатаИзмен."), 0) << "the change date filled";
  // Neither field is typed in the dialog: the changer puts in the session's user, 7 in the
  // fixture.
  EXPECT_EQ(FieldOf(2, "Ответств."), 7);
}

TEST_F(DialogChangerTest, AValueTheFieldCannotTakeIsRefusedAndTheDialogStays) {
  core::Owned<tDialog_Changer> c(Changer());
  // Номер is a 32-bit integer: eleven nines do not fit.
  EXPECT_FALSE(Drive(c.get(), 2, 1, 0,
                     {{KeyEv(cellui::kbTab), KeyEv(cellui::kbTab), KeyEv(cellui::kbCtrlY)},
                      test_support::Typed("99999999999"), {CommandEv(kCmAccept)}, {KeyEv(cellui::kbEsc)}}));
  // One screen is taken before each of the four event groups, so screens[3] is the one after the
  // accept command, with the refusal on it. A dialog closed by the accept would leave only three.
  ASSERT_EQ(screens.size(), 4u) << "the dialog still open after the refusal";
  EXPECT_NE(screens[3].find(Utf8("Число должно быть не менее -2147483647 и не более")), std::string::npos)
      << screens[3];
  EXPECT_EQ(FieldOf(1, "Номер"), 10);
}

TEST_F(DialogChangerTest, ViewModeRefusesInputDuplicateAndDeleteBeforeAnyStep) {
  for (int op : {1, 3, 4}) {
    project::testing::Boxes().clear();
    core::Owned<tDialog_Changer> c(Changer());
    c->SetParams(1, 0, dialogs::kIcfViewMode);
    EXPECT_FALSE(c->pred_Change_Rec(op)) << op;
    EXPECT_EQ(project::testing::Boxes(), (std::vector<std::string>{"Изменение данных запрещено!"})) << op;
    // The refusal has to come before the data changer is touched; a state other than 0 would mean
    // that a step had begun.
    EXPECT_EQ(c->DataChanger()->State(), 0) << "no data changer step ran";
  }
}

TEST_F(DialogChangerTest, AViewOfATableThatRefusesChangesShowsTheRecordReadOnly) {
  db_->Schema()->FindSubSchemaAddr("CARDS")->PutSubFlag(0);
  core::Owned<tDialog_Changer> c(Changer());
  EXPECT_FALSE(Drive(c.get(), 2, 1, dialogs::kIcfViewMode, {{CommandEv(kCmAccept)}, {KeyEv(cellui::kbEsc)}}));
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(Utf8("Просмотр строки \"Карточки\"")), std::string::npos) << screens[0];
  // A view must not offer the accept button, so its caption may appear nowhere on the screen.
  EXPECT_EQ(screens[0].find(Utf8("Принять")), std::string::npos);
  ASSERT_NE(c->Dialog(), nullptr);
  EXPECT_EQ(c->Dialog()->HelpCtx, kHcView);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"}));
}

TEST_F(DialogChangerTest, TheRecordsRightsDecideWhoMayViewAndEdit) {
  // The session is user 7 with access category 5. Category 6 is above that and refuses even a
  // view, whatever the edit right; category 5 passes. Responsible 9 is another user, so editing
  // needs the right to change any record, while viewing does not. Responsible 7 is the user's own
  // record, and 0 names nobody and is not refused.
  struct Case {
    int category;
    int responsible;
    bool edit_any;
    uint16_t flags;
    bool agreed;
    const char* box;
  } cases[] = {
      {6, 0, true, dialogs::kIcfViewMode, false,
       "Просмотр и изменение записи невозможно, ввиду отсутствия у Вас прав на операции с этой записью."},
      {5, 0, false, 0, true, nullptr},
      {0, 9, false, 0, false, "Вам запрещено изменение данной записи!"},
      {0, 9, true, 0, true, nullptr},
      {0, 7, false, 0, true, nullptr},
      {0, 9, false, dialogs::kIcfViewMode, true, nullptr},
  };
  // Records 1 and 2 come from the fixture and the counter is raised first, so the cases use the
  // new records 3 to 8, each with its own rights.
  int position = 2;
  for (const Case& k : cases) {
    ++position;
    AddCard(position, "Чужая", 30 + position, [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КатгДоступ", k.category);
      r.SetAsInteger("Ответств.", k.responsible);
    });
    project::CurrentItemRights()[project::kRtChange] = k.edit_any ? 1 : 0;
    // The right to change one's own records stays on in all cases, so the row with responsible 7
    // passes although edit_any is false.
    project::CurrentItemRights()[project::kRtChangeOwn] = 1;
    project::testing::Boxes().clear();
    {
      core::Owned<tDialog_Changer> c(Changer());
      c->SetParams(position, 0, k.flags);
      EXPECT_EQ(c->pred_Change_Rec(2), k.agreed) << k.category << " " << k.responsible << " " << k.edit_any;
      const std::vector<std::string> boxes = k.box ? std::vector<std::string>{k.box} : std::vector<std::string>{};
      EXPECT_EQ(project::testing::Boxes(), boxes);
      c->Close();
    }
  }
}

TEST_F(DialogChangerTest, WithoutTheEditRightAnEditIsAViewAndTheRightsComeBack) {
  core::Owned<tDialog_Changer> c(Changer());
  dblayer::tData_Changer* data = c->DataChanger();
  // These rights lack editing, so pred agrees to operation 2 but turns it into a view. The same
  // value is expected after Close, so whatever the view did to the rights must be undone by then.
  data->SetRights(0x01);
  c->SetParams(1, 0, 0);
  EXPECT_TRUE(c->pred_Change_Rec(2));
  EXPECT_TRUE(c->ViewMode());
  EXPECT_TRUE(InViewMode());
  EXPECT_FALSE(c->post_Change_Rec(2)) << "a view never writes";
  c->Close();
  EXPECT_EQ(data->Rights(), 0x01);
}

TEST_F(DialogChangerTest, TheDeleteButtonOfAnEditDialogDeletesOnPost) {
  core::Owned<tDialog_Changer> c(Changer());
  // The delete command ends the dialog of an edit, and post then removes record 1 instead of
  // writing it; kIcfDelete is passed for this.
  EXPECT_TRUE(Drive(c.get(), 2, 1, dialogs::kIcfDelete, {{CommandEv(kCmDeleteRec)}}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Бета"}));
}

TEST_F(DialogChangerTest, ADeletionIsConfirmedWithoutADialog) {
  struct Case {
    int answer;
    std::vector<std::string> names;
  } cases[] = {{cellui::cmNo, {"Альфа", "Бета"}}, {cellui::cmYes, {"Бета"}}};
  for (const Case& k : cases) {
    project::testing::BoxAnswer() = k.answer;
    project::testing::Boxes().clear();
    core::Owned<tDialog_Changer> c(Changer());
    // No events are given because only the question box appears. The result of Drive is ignored:
    // the names left in the table show whether the answer was followed.
    Drive(c.get(), 4, 1, 0, {});
    EXPECT_EQ(project::testing::Boxes(), (std::vector<std::string>{"Вы действительно хотите удалить эту запись?"}));
    EXPECT_EQ(Names(), k.names);
  }
}

TEST_F(DialogChangerTest, CancellingAnInputAfterTheCardWasWrittenSaysSo) {
  core::Owned<tDialog_Changer> c(Changer());
  c->SetParams(0, 0, 0);
  ASSERT_TRUE(c->pred_Change_Rec(1));
  // Sets by hand the state that a save from a dependent window leaves during an input, without
  // writing a card. The escape that follows must then tell the user that the card is already in
  // the database.
  c->DataChanger()->SetStateOfAdd(uint16_t(c->DataChanger()->State() | dblayer::kDcAdded));
  test_support::ScreenScript script(app_->app(), screens);
  script.Run({{KeyEv(cellui::kbEsc)}});
  project::testing::Boxes().clear();
  EXPECT_TRUE(c->Change_Rec(1));
  EXPECT_EQ(project::testing::Boxes(), (std::vector<std::string>{"Внимание!  Карточка внесена в БД!"}));
  EXPECT_NE(c->DataChanger()->State() & dblayer::kDcNoOperation, 0);
}

TEST_F(DialogChangerTest, AModuleTakesPartInEveryStepThroughItsDataSegment) {
  WriteModule();
  // The start entry answers with the steps the module wants to join. Here it asks for three, which
  // bring the calls 17, 18 and 19 below.
  runner.answers[kEntryStart] = {0, 1, kModBeforeChange | kModOnClose | kModAfterDialog};
  testing::LogCapture log;
  {
    core::Owned<tDialog_Changer> c(Changer());
    EXPECT_TRUE(c->ModuleLoaded());
    EXPECT_EQ(runner.loaded, module);
    EXPECT_EQ(c->ModuleFlags(), kModBeforeChange | kModOnClose | kModAfterDialog);
    EXPECT_TRUE(Drive(c.get(), 2, 2, 0, {{CommandEv(kCmAccept)}}));
  }
  EXPECT_EQ(runner.calls, (std::vector<std::string>{"create", "load", "call 16", "call 17", "call 18", "call 19",
                                                    "call 21", "dispose"}));
  ASSERT_EQ(runner.seen.size(), 5u);
  // The first call, seen[0], is the start entry. The second is entry 17, made for an edit (2) of
  // record 2.
  EXPECT_EQ(runner.seen[1].op, 2);
  EXPECT_EQ(runner.seen[1].number, 2u);
  // The references are the runner's ids, never addresses.
  EXPECT_EQ(runner.ds[200], 77);
  EXPECT_EQ(runner.ds[136], 77);
  EXPECT_NE(log.text.find("Загрузка внешнего модуля \"" + module + "\""), std::string::npos) << log.text;
}

TEST_F(DialogChangerTest, AModuleThatDisagreesRefusesOrKeepsTheDialog) {
  WriteModule();
  // Entry 17 refuses what the checks allowed.
  runner.answers[kEntryStart] = {0, 1, kModBeforeChange};
  // Code 0 with agreement 0: the call itself succeeds but the module says no, which differs from a
  // failing code.
  runner.answers[kEntryBefore] = {0, 0, -1};
  {
    core::Owned<tDialog_Changer> c(Changer());
    c->SetParams(1, 0, 0);
    EXPECT_FALSE(c->pred_Change_Rec(2));
  }
  // Entry 18 answering other than 1 keeps the dialog on the screen.
  runner.answers.clear();
  runner.answers[kEntryStart] = {0, 1, kModOnClose};
  runner.answers[kEntryClose] = {0, 0, -1};
  screens.clear();
  {
    core::Owned<tDialog_Changer> c(Changer());
    // Both accepts are refused by entry 18, so the dialog is still there to take the escape, and
    // Drive reports that nothing was posted.
    EXPECT_FALSE(Drive(c.get(), 2, 1, 0, {{CommandEv(kCmAccept)}, {CommandEv(kCmAccept)}, {KeyEv(cellui::kbEsc)}}));
  }
  EXPECT_EQ(screens.size(), 3u) << "the dialog shown after each refused close";
}

TEST_F(DialogChangerTest, AModuleThatWritesTheRecordItselfSkipsTheDataChanger) {
  WriteModule();
  runner.answers[kEntryStart] = {0, 1, kModAfterDialog | kModWrites};
  // The module leaves number 2 in the data segment. The change was opened on record 1, so a
  // changer Number of 2 at the end shows that it was taken from the module.
  runner.answers[kEntryAfter] = {0, 1, -1, 2};
  core::Owned<tDialog_Changer> c(Changer());
  EXPECT_TRUE(Drive(c.get(), 2, 1, 0, {{KeyEv(cellui::kbTab)}, {KeyEv(cellui::kbCtrlY)},
                                       test_support::Typed("Дельта"), {CommandEv(kCmAccept)}}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"})) << "nothing written by the changer";
  EXPECT_EQ(c->DataChanger()->Number(), 2);
}

TEST_F(DialogChangerTest, AModuleThatCannotStartOrThatOthersMayWriteIsRefused) {
  WriteModule();
  // A nonzero code from the start entry means the module could not start, even though the
  // agreement byte is 1.
  runner.answers[kEntryStart] = {5, 1, -1};
  // Caught by hand so that the text of the exception can be compared as well as its type.
  try {
    Changer();
    FAIL() << "made";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kModuleStartError);
  }
  // The runner had been created before the start failed, so it must be released although the
  // constructor threw and no changer exists to do it.
  EXPECT_EQ(runner.calls.back(), "dispose");
  // A module others could replace runs with this user's rights over the data: refused.
  struct Case {
    bool others_write;
    uint32_t owner_shift;
    const char* why;
  } cases[] = {{true, 0, "доступен для записи другим пользователям"},
               {false, 1, "принадлежит другому владельцу, чем файлы таблицы"}};
  for (const Case& k : cases) {
    runner.answers.clear();
    runner.calls.clear();
    testing::LogCapture log;
    ModuleInfoEnv env(&platform::GetEnv(), module, k.others_write, k.owner_shift);
    // SetEnv gives back the previous environment, which is restored before the checks and before
    // env goes out of scope, so the global never points at a dead object.
    platform::Env* saved = platform::SetEnv(&env);
    project::testing::Boxes().clear();
    EXPECT_THROW(Changer(), core::EError);
    platform::SetEnv(saved);
    // The file is checked before it is loaded: a refusal after loading would already have handed
    // it to the runner.
    EXPECT_EQ(std::count(runner.calls.begin(), runner.calls.end(), "load"), 0) << "never loaded";
    ASSERT_EQ(project::testing::Boxes().size(), 1u);
    EXPECT_NE(project::testing::Boxes()[0].find(k.why), std::string::npos) << project::testing::Boxes()[0];
    EXPECT_NE(log.text.find(std::string("не загружен: файл ") + k.why), std::string::npos) << log.text;
  }
}

}  // namespace
}  // namespace dataentry
