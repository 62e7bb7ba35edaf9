// The options dialog run on the headless desktop through its command: what it shows, the
// schedule switch, the checks of OK in their order, the space panel, Cancel, and the options
// kept in the configuration file once accepted.
#include <map>
#include <memory>

#include "core/exception_show.h"
#include "core/exceptions.h"
#include "project/config_file.h"
#include "project/config_record.h"
#include "project/startup.h"
#include "tests/support/headless_screen.h"
#include "tests/packer/packer_fixture.h"
#include "core/scoped_hook.h"

namespace packer::testing {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

constexpr uint16_t kTab = 0x0F09, kDown = 0x5000;

const char* const kDataBaseCaption = "Полный путь к БД для упаковки        ";
const char* const kTempCaption = "Временный каталог на станции         ";
const char* const kTimesCaption = "Список времен запуска ('12:20 14:10')";
const char* const kTableCaption = "Проверять журнал таблицы             ";
const char* const kPeriodCaption = "Периодичность проверки (мин.)        ";
const char* const kMaxLogCaption = "Максимальный размер журнала          ";
const char* const kPanelHead = " Диск          Свободно       Необходимо";

// What the dialog shows at the moment a message box comes up.
struct Shot {
  std::map<std::string, std::string> inputs;  // caption → text, hidden ones left out
  std::vector<uint16_t> clusters;             // schedule, unit, ask, move
  bool unit_shown = false;
  std::string panel;
  std::string focused;  // an input by its caption, a button by its own, "cluster"
};

class OptionsDialogTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&old_directory_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    headless_ = std::make_unique<test_support::HeadlessApp>();
    app_ = headless_->app();
    InitPackOptions();
    project::InitConfigFile();
    project::InitConfigure();
    ASSERT_NE(project::ConfigRecord(), nullptr);
    Dialog() = nullptr;
    Shots().clear();
    builder_.emplace([](tPackOptionsForm& form) {
      Dialog() = MakePackOptionsDialog(form);
      return Dialog();
    });
    box_over_app_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      Shots().push_back(Take());
      return int(cellui::cmOK);
    });
  }
  void TearDown() override {
    box_over_app_.reset();
    builder_.reset();
    project::CloseAndExit();
    project::DoneConfigFile();
    DonePackOptions();
    headless_.reset();
    platform::GetEnv().SetCurrentDirectory(old_directory_);
    PackerTest::TearDown();
  }

  static cellui::tDialog*& Dialog() {
    static cellui::tDialog* dialog = nullptr;
    return dialog;
  }
  static std::vector<Shot>& Shots() {
    static std::vector<Shot> shots;
    return shots;
  }
  static bool Shown(cellui::tView* v) {
    return (v->State & cellui::sfVisible) != 0 && (v->State & cellui::sfDisabled) == 0;
  }
  // The controls in the order they were laid out.
  static Shot Take() {
    Shot shot;
    cellui::tView* current = Dialog()->Current;
    if (auto* b = dynamic_cast<cellui::tButton*>(current)) shot.focused = b->Caption;
    if (dynamic_cast<cellui::tCluster*>(current) != nullptr) shot.focused = "cluster";
    bool after_head = false;
    for (cellui::tView* v = Dialog()->Last; v != nullptr;
         v = v == Dialog()->First() ? nullptr : v->Prev()) {
      if (auto* label = dynamic_cast<cellui::tLabel*>(v)) {
        auto* input = dynamic_cast<cellui::tInputLine*>(label->Link);
        if (input != nullptr && Shown(input)) shot.inputs[label->Text] = input->fGetData();
        if (input != nullptr && input == current) shot.focused = label->Text;
        continue;
      }
      if (auto* cluster = dynamic_cast<cellui::tCluster*>(v)) {
        shot.clusters.push_back(uint16_t(cluster->Value));
        if (shot.clusters.size() == 2) shot.unit_shown = Shown(cluster);
        continue;
      }
      if (auto* text = dynamic_cast<cellui::tStaticText*>(v)) {
        if (after_head) shot.panel = text->Text;
        after_head = text->Text == kPanelHead;
      }
    }
    return shot;
  }

  // The command over the script; a dialog left open ends with Cancel.
  bool Run(std::vector<cellui::TEvent> v) {
    v.push_back(CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app_->PutEvent(*it);
    const bool accepted = PackOptionsDialog();
    app_->Pending.clear();
    return accepted;
  }
  static cellui::TEvent Ok() { return CommandEv(cellui::cmOK); }

  std::vector<uint8_t> RecordBytes() {
    std::vector<uint8_t> data(project::ConfigRecord()->RecordLen());
    project::ConfigRecord()->GetData(data.data());
    return data;
  }
  void SetOption(const char* name, const std::string& text) {
    project::ConfigRecord()->SetAsString(name, text);
  }
  void SetFlag(const char* name, uint8_t value) {
    project::ConfigRecord()->SetField(project::ConfigRecord()->FieldFromNameE(name), &value);
  }
  // A database of GOODS whose table files hold 3 MB: needs of 5 MB on the database's drive
  // and 8 MB on the temporary one.
  void Database() {
    MakeDatabase({{"GOODS"}});
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), db_dir_ + "/GOODS.ZZ1",
                                       std::string(3 << 20, 'x')),
              0u);
    SetOption(kOptDataBase, zst_);
    SetOption(kOptTempDirectory, temp_dir_);
  }

  std::unique_ptr<test_support::HeadlessApp> headless_;
  cellui::TApplication* app_ = nullptr;
  std::string old_directory_;
  std::optional<core::ScopedHook<&SetPackOptionsDialogBuilder>> builder_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_over_app_;
};

TEST_F(OptionsDialogTest, FreshOptionsShownWithTheTimeList) {
  EXPECT_FALSE(Run({Ok()}));
  ASSERT_EQ(Boxes(), std::vector<std::string>{"Не указан список времен запуска в опциях."});
  const Shot& s = Shots()[0];
  const std::map<std::string, std::string> inputs = {
      {kDataBaseCaption, ""}, {kTempCaption, ""}, {kTimesCaption, ""}};
  EXPECT_EQ(s.inputs, inputs);
  EXPECT_EQ(s.clusters, (std::vector<uint16_t>{0, 0, 1, 1}));
  EXPECT_FALSE(s.unit_shown);
  EXPECT_EQ(s.panel, "");
}

// Tab walks the controls of the chosen schedule in the order they are laid out.
TEST_F(OptionsDialogTest, TabWalksTheShownControlsInTheirOrder) {
  const std::vector<std::string> head = {kDataBaseCaption, kTempCaption, "cluster"};
  const std::vector<std::string> tail = {"cluster", "cluster", "...", "Принять", "Отказ", "Помощь",
                                         kDataBaseCaption};
  struct Case {
    bool by_times;
    std::vector<std::string> middle;
  };
  const Case cases[] = {
      {true, {kTimesCaption}},
      {false, {kTableCaption, kPeriodCaption, kMaxLogCaption, "cluster"}},
  };
  for (const Case& c : cases) {
    SetFlag(kOptByTimes, c.by_times ? 1 : 0);
    std::vector<std::string> want = head;
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.insert(want.end(), tail.begin(), tail.end());
    std::vector<std::string> seen;
    for (size_t tabs = 0; tabs < want.size(); ++tabs) {
      Shots().clear();
      std::vector<cellui::TEvent> events(tabs, KeyEv(kTab));
      events.push_back(Ok());
      for (auto it = events.rbegin(); it != events.rend(); ++it) app_->PutEvent(*it);
      cellui::TEvent cancel = CommandEv(cellui::cmCancel);
      app_->Pending.insert(app_->Pending.begin(), cancel);
      PackOptionsDialog();
      app_->Pending.clear();
      seen.push_back(Shots().empty() ? "?" : Shots()[0].focused);
    }
    EXPECT_EQ(seen, want) << c.by_times;
  }
}

// The schedule's kind switched in the dialog: Tab goes on from the radio group to the first
// element of the kind now shown, as it does when the dialog opens with that kind.
TEST_F(OptionsDialogTest, TabAfterASwitchOfTheScheduleGoesToItsFirstElement) {
  constexpr uint16_t kLeft = 0x4B00, kRight = 0x4D00;
  const struct {
    bool by_times;
    uint16_t key;
    const char* focused;
  } cases[] = {{true, kDown, kTableCaption}, {true, kRight, kTableCaption}, {false, kLeft, kTimesCaption}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.by_times);
    SetFlag(kOptByTimes, c.by_times ? 1 : 0);
    Shots().clear();
    Run({KeyEv(kTab), KeyEv(kTab), KeyEv(c.key), KeyEv(kTab), Ok()});
    ASSERT_FALSE(Shots().empty());
    EXPECT_EQ(Shots()[0].focused, c.focused);
  }
}

// Numbers typed past what their options hold are taken as the most they hold, never as the
// low bits of the number.
TEST_F(OptionsDialogTest, NumbersPastTheirOptionsTakeTheMostTheyHold) {
  Database();
  SetFlag(kOptByTimes, 0);
  SetOption(kOptLogTable, "GOODS");
  const struct {
    const char* period;
    const char* max_log;
    int period_kept;
    int32_t max_log_kept;
  } cases[] = {{"7", "2500", 7, 2500},
               {"300", "99999999999", 255, INT32_MAX},
               {"999", "4294967297", 255, INT32_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_log);
    // Tab past the name, the folder, the schedule's kind and the table to the period.
    std::vector<cellui::TEvent> keys(4, KeyEv(kTab));
    for (const cellui::TEvent& e : test_support::Typed(c.period)) keys.push_back(e);
    keys.push_back(KeyEv(kTab));
    for (const cellui::TEvent& e : test_support::Typed(c.max_log)) keys.push_back(e);
    keys.push_back(Ok());
    ASSERT_TRUE(Run(keys)) << (Boxes().empty() ? "" : Boxes().back());
    const tPackOptions kept = ReadPackOptions(*project::ConfigRecord());
    EXPECT_EQ(kept.period, c.period_kept);
    EXPECT_EQ(kept.max_log, c.max_log_kept);
  }
}

TEST_F(OptionsDialogTest, LogSizeScheduleShowsItsElementsAndOkStaysOnAnEmptyTable) {
  const std::vector<uint8_t> before = RecordBytes();
  // On past the name and the directory to the radio group, its second item.
  EXPECT_FALSE(Run({KeyEv(kTab), KeyEv(kTab), KeyEv(kDown), Ok(), Ok()}));
  const std::vector<std::string> twice(2, "Укажите имя таблицы в опциях.");
  EXPECT_EQ(Boxes(), twice);
  ASSERT_EQ(Shots().size(), 2u);
  const std::map<std::string, std::string> inputs = {{kDataBaseCaption, ""},
                                                     {kTempCaption, ""},
                                                     {kTableCaption, ""},
                                                     {kPeriodCaption, "10"},
                                                     {kMaxLogCaption, "1000"}};
  EXPECT_EQ(Shots()[0].inputs, inputs);
  EXPECT_EQ(Shots()[0].clusters[0], 1);
  EXPECT_TRUE(Shots()[0].unit_shown);
  EXPECT_EQ(RecordBytes(), before);
}

// OK checks the schedule first, then the space; the first failure alone is shown.
TEST_F(OptionsDialogTest, OkChecksTimesThenLogThenSpace) {
  Database();
  DrivesEnv drives(&clock_, temp_dir_);
  platform::ScopedEnv scoped(&drives);
  drives.same_drive = true;
  struct Case {
    bool by_times;
    const char* times;
    const char* table;
    int64_t free_mb;
    const char* box;  // none: accepted
  };
  const Case cases[] = {
      {true, "25:00", "", 0, "Неверный формат списка времен запуска в опциях."},
      {false, "25:00", "", 0, "Укажите имя таблицы в опциях."},
      {true, "12:00", "", 12, "На устройстве /dbdrive недостаточно свободного пространства."},
      {false, "", "GOODS", 12, "На устройстве /dbdrive недостаточно свободного пространства."},
      {true, "12:00", "", 13, nullptr},
  };
  for (const Case& c : cases) {
    Boxes().clear();
    SetFlag(kOptByTimes, c.by_times ? 1 : 0);
    SetOption(kOptTimes, c.times);
    SetOption(kOptLogTable, c.table);
    drives.db_free = c.free_mb;
    EXPECT_EQ(Run({Ok()}), c.box == nullptr) << c.times << c.table;
    if (c.box == nullptr) {
      EXPECT_TRUE(Boxes().empty());
    } else {
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
    }
  }
}

// A temporary folder the run would refuse is refused when the options are accepted, each
// with what is wrong with it; the dialog stays open.
TEST_F(OptionsDialogTest, OkRefusesATemporaryFolderTheRunCouldNotUse) {
  Database();
  DrivesEnv drives(&clock_, temp_dir_);
  platform::ScopedEnv scoped(&drives);
  drives.same_drive = true;
  drives.db_free = 100;
  SetOption(kOptTimes, "12:00");
  const std::string inside = db_dir_ + "/ZT";
  ASSERT_TRUE(core::SCreateDir(inside));
  const std::string none = dir_ / "NONE";
  struct Case {
    std::string temp;
    std::string box;  // empty: accepted
  };
  const Case cases[] = {
      {"", "Необходимо указать временный каталог в опциях программы."},
      {none, "Временный каталог " + none + " не существует."},
      {inside, "Каталог " + inside + " не может быть временным каталогом упаковки."},
      {db_dir_, "Каталог " + db_dir_ + " не может быть временным каталогом упаковки."},
      {temp_dir_, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    Boxes().clear();
    SetOption(kOptTempDirectory, c.temp);
    EXPECT_EQ(Run({Ok()}), c.box.empty());
    if (c.box.empty())
      EXPECT_TRUE(Boxes().empty());
    else
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
  }
}

std::vector<std::string>& ShownErrors() {
  static std::vector<std::string> shown;
  return shown;
}

// A description file that is not there, in a folder that is, is refused when the options are
// accepted: its error is shown and the dialog stays open, the options kept as they were.
TEST_F(OptionsDialogTest, OkRefusesADatabaseThatCannotBeOpened) {
  Database();
  SetOption(kOptTimes, "12:00");
  const std::string missing = db_dir_ + "/NONE.ZST";
  SetOption(kOptDataBase, missing);
  const std::vector<uint8_t> before = RecordBytes();
  std::vector<std::string>& shown = ShownErrors();
  shown.clear();
  core::ScopedHook<&core::SetShowExceptionHook> errors([](const std::exception& e, const void*) {
    auto* own = dynamic_cast<const core::Exception*>(&e);
    ShownErrors().push_back(own != nullptr ? own->Message() : e.what());
  });
  EXPECT_FALSE(Run({Ok()}));
  EXPECT_TRUE(Boxes().empty());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Файла " + missing + " не существует.");
  EXPECT_EQ(RecordBytes(), before);
  EXPECT_FALSE(Exists(project::ConfigFileName()));
  shown.clear();
  SetOption(kOptDataBase, zst_);
  EXPECT_TRUE(Run({Ok()}));
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(OptionsDialogTest, SpacePanelOfOneAndOfTwoDrives) {
  Database();
  SetOption(kOptTimes, "x");
  DrivesEnv drives(&clock_, temp_dir_);
  platform::ScopedEnv scoped(&drives);
  drives.db_free = 20;
  drives.temp_free = 7;
  struct Case {
    bool same_drive;
    bool move;
    const char* panel;
  };
  const Case cases[] = {
      {true, true, " /dbdrive         20M          13M"},
      {false, true, " /tmpdrive         7M           8M\r /dbdrive         20M           5M"},
      {false, false, " /tmpdrive         7M           5M\r /dbdrive         20M           8M"},
  };
  for (const Case& c : cases) {
    Shots().clear();
    drives.same_drive = c.same_drive;
    SetFlag(kOptMoveInHotPhase, c.move ? 1 : 0);
    EXPECT_FALSE(Run({Ok()}));
    ASSERT_EQ(Shots().size(), 1u);
    EXPECT_EQ(Shots()[0].panel, c.panel);
  }
}

TEST_F(OptionsDialogTest, CancelAfterEditingLeavesEveryOption) {
  Database();
  SetOption(kOptTimes, "12:00");
  SetFlag(kOptAskRestart, 0);
  const std::vector<uint8_t> before = RecordBytes();
  const auto Char = [](char c) { return KeyEv(uint16_t(uint8_t(c))); };
  // The directory edited, the schedule switched.
  const std::initializer_list<cellui::TEvent> edits = {KeyEv(kTab), Char('Z'), KeyEv(kTab),
                                                       KeyEv(kDown)};
  EXPECT_FALSE(Run(edits));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(RecordBytes(), before);
  // The switch accepted with OK reaches the record.
  SetOption(kOptLogTable, "GOODS");
  EXPECT_TRUE(Run({KeyEv(kTab), KeyEv(kTab), KeyEv(kDown), Ok()}));
  EXPECT_TRUE(Boxes().empty());
  const tPackOptions o = ReadPackOptions(*project::ConfigRecord());
  EXPECT_FALSE(o.by_times);
  EXPECT_EQ(o.log_table, "GOODS");
  EXPECT_FALSE(o.ask_restart);
}

// OK keeps the options in the configuration file at once, in the bytes the program's end
// writes: a program that is killed later finds them when it starts again. Cancel writes none.
TEST_F(OptionsDialogTest, AcceptedOptionsAreKeptAtOnce) {
  Database();
  SetOption(kOptTimes, "12:00");
  const std::string cnf = project::ConfigFileName();
  EXPECT_FALSE(Run({}));
  EXPECT_FALSE(Exists(cnf));
  ASSERT_TRUE(Run({Ok()}));
  const std::string kept = FileText(cnf);
  ASSERT_FALSE(kept.empty());
  const tPackOptions accepted = ReadPackOptions(*project::ConfigRecord());
  EXPECT_EQ(accepted.data_base, zst_);
  // A new start: the record made with its defaults, then read from the file.
  project::InitConfigure();
  ASSERT_EQ(ReadPackOptions(*project::ConfigRecord()), tPackOptions{});
  project::ReadConfig(cnf, 1);
  EXPECT_EQ(ReadPackOptions(*project::ConfigRecord()), accepted);
  project::WriteConfig(cnf, 1);
  EXPECT_EQ(FileText(cnf), kept);
}

// The file refuses to take its new contents.
class RefusingCnfEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t RenameFile(std::string_view from, std::string_view to) override {
    return to.ends_with(".CNF") ? 5 : EnvWrapper::RenameFile(from, to);
  }
  uint32_t ReplaceFile(std::string_view from, std::string_view to) override {
    return to.ends_with(".CNF") ? 5 : EnvWrapper::ReplaceFile(from, to);
  }
};

// A file that cannot be written is told in the system's words; the options hold all the same,
// for the program's end to write.
TEST_F(OptionsDialogTest, OptionsThatCannotBeKeptAreTold) {
  Database();
  SetOption(kOptTimes, "12:00");
  ShownErrors().clear();
  RefusingCnfEnv refusing(&clock_);
  {
    core::ScopedHook<&core::SetShowExceptionHook> shown([](const std::exception& e, const void*) {
      auto* own = dynamic_cast<const core::Exception*>(&e);
      ShownErrors().push_back(own != nullptr ? own->Message() : e.what());
    });
    platform::ScopedEnv scoped(&refusing);
    EXPECT_TRUE(Run({Ok()}));
  }
  const std::string cnf = project::ConfigFileName();
  EXPECT_EQ(ShownErrors(), std::vector<std::string>{"Не удалось записать файл " + cnf + " (ошибка 5)"});
  EXPECT_EQ(ReadPackOptions(*project::ConfigRecord()).times, "12:00");
  EXPECT_FALSE(Exists(cnf));
}

}  // namespace
}  // namespace packer::testing
