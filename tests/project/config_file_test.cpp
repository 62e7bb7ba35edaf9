// The project configuration file: its bytes, its refusals, its conversions and the project
// defaults it keeps.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/files.h"
#include "project/window_params.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_env.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}
void Pad4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// One item of type 55 as the resource layout has it; `name` is ASCII.
Bytes Item(const std::string& name, const Bytes& data) {
  Bytes header;
  Add16(header, 0xFFFF);
  Add16(header, 55);
  for (char c : name) Add16(header, uint8_t(c));
  Add16(header, 0);
  Bytes b;
  const uint32_t size = uint32_t((24 + header.size() + 3) / 4 * 4);
  Add32(b, uint32_t(data.size()));
  Add32(b, size);
  b.insert(b.end(), header.begin(), header.end());
  Add32(b, 0);
  Add16(b, 0x1030);
  Add16(b, 0);
  Add32(b, 0);
  Add32(b, 0);
  Pad4(b);
  b.insert(b.end(), data.begin(), data.end());
  Pad4(b);
  return b;
}

Bytes Short(const std::string& s) {
  Bytes b{uint8_t(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

class ConfigFileTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    name_ = dir_ / "TESTPRJ.CNF";
    saved_mode_ = cellui::ScreenMode();
    saved_clock_ = cellui::ClockEnabled();
    ConfigBlockState() = tConfigBlockState();
  }
  void TearDown() override {
    cellui::ScreenMode() = saved_mode_;
    cellui::ClockEnabled() = saved_clock_;
    ConfigBlockState() = tConfigBlockState();
    ProjectTest::TearDown();
  }
  std::string Message(const std::function<void()>& action) {
    try {
      action();
    } catch (const core::Exception& e) {
      return e.what();
    }
    return "no raise";
  }
  // A configuration record with one more project-default field than the common ones.
  static void AddExtraField(core::tEventCall& call) {
    auto* r = static_cast<dblayer::tRecord*>(call.Data);
    r->AddField(dblayer::ftLongInt, 8, "ДопПоле", "Дополнительное поле");
    r->SetSpecific(r->FieldNum(), r->FieldSpecific(r->FieldNum()) | 3);
  }
  static void ExtraDefault(core::tEventCall& call) {
    core::PassEvent(call);
    const int32_t v = 55;
    SetDefaults("ДопПоле", &v);
  }

  std::string name_;
  uint16_t saved_mode_ = 0;
  bool saved_clock_ = false;
};

TEST_F(ConfigFileTest, WrittenByteForByte) {
  cellui::ScreenMode() = 1;
  cellui::ClockEnabled() = true;
  ConfigBlockState().Palettes = {std::string("\x1F\x2F"), std::string("\x70"),
                                 std::string("\x07\x0F")};
  ConfigBlockState().PageLength = 60;
  ConfigBlockState().PageFeed = 1;
  ConfigBlockState().PrintFileCreate = 1;
  DoneWindowParams();  // the window position is another unit's item
  WriteConfig(name_, 1);  // no configuration record: no project defaults
  InitWindowParams();

  Bytes block(1603, 0);
  block[0] = 1;
  block[2] = 2, block[3] = 0x1F, block[4] = 0x2F;
  block[258] = 1, block[259] = 0x70;
  block[514] = 2, block[515] = 0x07, block[516] = 0x0F;
  block[772] = 1;
  block[774] = 1;
  block[1303] = 60, block[1304] = 1, block[1305] = 1;
  Bytes expected{0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  expected.resize(32, 0);
  // Items in the order of their names.
  for (const Bytes& item : {Item("CONFIG RECORD", block),
                            Item("FILE ID", Short("Kelvo project configuration file. Version 2.1.")),
                            Item("PROJECT NAME", Short("TESTPRJ"))})
    expected.insert(expected.end(), item.begin(), item.end());
  const Bytes got = FileBytes(name_);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "offset " << i;
  EXPECT_EQ(CnfFileFormat(name_), 2);
}

// A missing file is put in place complete in one pass, with the same bytes a later write over
// it gives: its data is synced once, never an empty file first.
// The data once, and a new file's name in its folder (a replace syncs its folder itself).
TEST_F(ConfigFileTest, EachWriteSyncsTheFileOnceAndANewNameItsFolderWithTheSameBytes) {
  InitConfigure();
  Bytes first;
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over the existing file" : "missing file");
    platform::FaultEnv env;
    env.FailNth(platform::FaultEnv::Op::kSync, 0, 0);
    {
      platform::ScopedEnv scoped(&env);
      WriteConfig(name_, 1);
    }
    EXPECT_EQ(env.Calls(platform::FaultEnv::Op::kSync), existing ? 1 : 2);
    if (existing)
      EXPECT_EQ(FileBytes(name_), first);
    else
      first = FileBytes(name_);
  }
  EXPECT_EQ(CnfFileFormat(name_), 2);
}

// A new file is written under a private unique name and put in place: it gets what a plain
// create gives under the umask, so that the other users of the project's folder read it.
TEST_F(ConfigFileTest, ANewFileGetsThePermissionsOfAFileMadeInPlace) {
  InitConfigure();
  for (const auto& [mask, expected] : {std::pair{mode_t(022), 0644}, std::pair{mode_t(027), 0640},
                                       std::pair{mode_t(077), 0600}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    std::filesystem::remove(name_);
    {
      platform::testing::ScopedUmask scoped(mask);
      WriteConfig(name_, 1);
    }
    EXPECT_EQ(platform::testing::PermissionsOf(name_), expected);
    EXPECT_EQ(CnfFileFormat(name_), 2);
  }
}

// A new file whose name could not be made durable is reported, not taken as written.
TEST_F(ConfigFileTest, ANewFileWhoseFolderCannotBeSyncedIsReported) {
  InitConfigure();
  platform::FaultEnv env;
  env.FailNth(platform::FaultEnv::Op::kSync, 2, platform::kErrorDiskFull);
  platform::ScopedEnv scoped(&env);
  EXPECT_EQ(Message([&] { WriteConfig(name_, 1); }),
            "Не удалось записать файл " + name_ + " (ошибка 112)");
}

TEST_F(ConfigFileTest, ReadRefusesMissingAndForeignFilesWithoutTouchingThem) {
  EXPECT_EQ(Message([&] { ReadConfig(name_, 1); }), "Файл " + name_ + " не найден.");
  EXPECT_FALSE(Exists(name_));
  // A file of another project.
  core::ClearProgramVersionInfo();
  core::TFileVersionInfo other;
  other.internal_name = other.project_name = "OTHER";
  core::RegisterProgramVersionInfo(other);
  core::PrepareProjectInfo();
  WriteConfig(name_, 1);
  core::TFileVersionInfo mine;
  mine.internal_name = mine.project_name = "TESTPRJ";
  core::RegisterProgramVersionInfo(mine);
  core::PrepareProjectInfo();
  const Bytes foreign = FileBytes(name_);
  log_.clear();
  EXPECT_EQ(Message([&] { ReadConfig(name_, 1); }),
            "Файл " + name_ + " не является файлом конфигурации проекта \"TESTPRJ\"");
  EXPECT_FALSE(log_.empty());
  EXPECT_EQ(FileBytes(name_), foreign);
  // Writing keeps the foreign file beside and makes this project's.
  WriteConfig(name_, 1);
  EXPECT_EQ(FileBytes(name_ + ".bak"), foreign);
  ReadConfig(name_, 1);
}

TEST_F(ConfigFileTest, DamagedFileIsRefusedAndKeptAside) {
  PutFile(name_, std::string("\x05\x00\x00\x00garbage that is no resource file", 36));
  const Bytes damaged = FileBytes(name_);
  EXPECT_NE(Message([&] { ReadConfig(name_, 1); }), "no raise");
  EXPECT_EQ(FileBytes(name_), damaged);
  WriteConfig(name_, 1);
  EXPECT_EQ(FileBytes(name_ + ".bak"), damaged);
  EXPECT_EQ(CnfFileFormat(name_), 2);
}

TEST_F(ConfigFileTest, SaveAndLoadRestoreDefaultsPalettesClockAndPages) {
  InitConfigure();
  const int32_t period = 250;
  SetDefaults("ВрАктивФон", &period);
  cellui::ClockEnabled() = true;
  ConfigBlockState().Palettes[0] = "\x11\x22";
  ConfigBlockState().PageLength = 72;
  ConfigBlockState().PageFeed = 2;
  WriteConfig(name_, 0);

  InitConfigure();
  cellui::ClockEnabled() = false;
  ConfigBlockState() = tConfigBlockState();
  ReadConfig(name_, 2);
  int32_t v = 0;
  ASSERT_TRUE(TryGetDefaultInt("ВрАктивФон", v));
  EXPECT_EQ(v, 250);
  EXPECT_TRUE(cellui::ClockEnabled());
  // Stored shorter than the built-in palette: the rest comes from the built-in one.
  const std::string standard = cellui::DefaultAppPalette(0);
  ASSERT_GT(standard.size(), 2u);
  EXPECT_EQ(ConfigBlockState().Palettes[0], "\x11\x22" + standard.substr(2));
  EXPECT_EQ(ConfigBlockState().PageLength, 72);
  EXPECT_EQ(ConfigBlockState().PageFeed, 2);
  EXPECT_TRUE(Boxes().empty());
}

// A write that fails at any step, or a disk that fills at any byte, leaves the old file as
// it was and nothing beside it; the next write without a failure puts the new file in place.
TEST_F(ConfigFileTest, AWriteFailingAtAnyStepLeavesTheOldFileWhole) {
  InitConfigure();
  int32_t period = 100;
  SetDefaults("ВрАктивФон", &period);
  WriteConfig(name_, 0);
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(dir_.path())))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files = listing();
  struct Case {
    platform::FaultEnv::Op op;
    uint32_t error;
  };
  for (const Case c : {Case{platform::FaultEnv::Op::kWrite, platform::kErrorWriteFault},
                       Case{platform::FaultEnv::Op::kSync, platform::kErrorWriteFault},
                       Case{platform::FaultEnv::Op::kRename, platform::kErrorAccessDenied}}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << "op " << int(c.op) << " call " << nth);
      const Bytes old = FileBytes(name_);
      period = 1000 * int32_t(c.op) + nth;
      SetDefaults("ВрАктивФон", &period);
      platform::FaultEnv env;
      env.FailNth(c.op, nth, c.error);
      std::string message;
      {
        platform::ScopedEnv scoped(&env);
        message = Message([&] { WriteConfig(name_, 0); });
      }
      // A write answered as done has put the whole new file in place (a failure after that,
      // in the work copy that is thrown away, changes nothing); any other leaves the old one.
      if (message == "no raise") {
        int32_t stored = 0;
        InitConfigure();
        ReadConfig(name_, 2);
        ASSERT_TRUE(TryGetDefaultInt("ВрАктивФон", stored));
        EXPECT_EQ(stored, period);
      } else {
        EXPECT_EQ(FileBytes(name_), old);
      }
      EXPECT_EQ(listing(), files);
      if (!env.Failed(c.op)) break;
      ASSERT_LT(nth, 400);
    }
  }
  // The disk fills at every byte of the new file.
  const Bytes old = FileBytes(name_);
  for (int64_t room = 0; room <= int64_t(old.size()); room += 97) {
    period = -int32_t(room);
    SetDefaults("ВрАктивФон", &period);
    platform::FaultEnv env;
    env.DiskFullAfter(room);
    std::string message;
    {
      platform::ScopedEnv scoped(&env);
      message = Message([&] { WriteConfig(name_, 0); });
    }
    EXPECT_NE(message, "no raise") << room;
    EXPECT_EQ(FileBytes(name_), old) << room;
    EXPECT_EQ(listing(), files) << room;
  }
}

TEST_F(ConfigFileTest, ShortPageLengthLeavesPageSettingsAlone) {
  Bytes block(1603, 0);
  block[774] = 1;
  block[1303] = 5;
  block[1304] = 2;
  ConfigBlockState().PageLength = 66;
  ConfigBlockState().PageFeed = 1;
  ApplyConfigBlock(block.data());
  EXPECT_EQ(ConfigBlockState().PageLength, 66);
  EXPECT_EQ(ConfigBlockState().PageFeed, 1);
}

TEST_F(ConfigFileTest, NewFieldRewritesDefaultsWithOneWarning) {
  InitConfigure();
  WriteConfig(name_, 1);
  core::InstallAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(AddExtraField));
  core::InstallAppEventHandler(kEvConfigDefaults, core::Proc2EventHandler(ExtraDefault));
  InitConfigure();
  ReadConfig(name_, 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].substr(0, 13), "\x03В А Ж Н О !\r");
  int32_t v = 0;
  ASSERT_TRUE(TryGetDefaultInt("ДопПоле", v));
  EXPECT_EQ(v, 55);
  ReadConfig(name_, 1);  // rewritten: no second warning
  EXPECT_EQ(Boxes().size(), 1u);
  core::RemoveAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(AddExtraField));
  core::RemoveAppEventHandler(kEvConfigDefaults, core::Proc2EventHandler(ExtraDefault));
}

TEST_F(ConfigFileTest, LostFieldRewritesDefaultsSilently) {
  core::InstallAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(AddExtraField));
  InitConfigure();
  WriteConfig(name_, 1);
  core::RemoveAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(AddExtraField));
  InitConfigure();
  const Bytes before = FileBytes(name_);
  ReadConfig(name_, 1);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_LT(FileBytes(name_).size(), before.size());
}

TEST_F(ConfigFileTest, OldFormatConvertsOnceAndThenReadsAsCurrent) {
  // The identification, the block, then the record of that time.
  std::string image;
  std::string id = "TESTPRJ config file\r\n";
  image += char(21);
  image += id.substr(0, 21);
  std::string block(1603, '\0');
  block[772] = 1;
  block[774] = 1;
  block[1303] = 50;
  image += block;
  InitConfigure();
  const int32_t period = 333;
  SetDefaults("ВрАктивФон", &period);
  dblayer::tIARecord* copy = ConfigRecord()->CopyIRec();
  core::tRamStream ram(1, 4096);
  ram.Put(copy);
  core::DisposeObject(copy);
  std::string object(size_t(ram.GetSize()), '\0');
  ram.Seek(0);
  ram.ReadRaw(object.data(), object.size());
  image += object;
  PutFile(name_, image);
  ASSERT_EQ(CnfFileFormat(name_), 0);

  InitConfigure();
  cellui::ClockEnabled() = false;
  ReadConfig(name_, 1);
  EXPECT_EQ(CnfFileFormat(name_), 2);
  int32_t v = 0;
  ASSERT_TRUE(TryGetDefaultInt("ВрАктивФон", v));
  EXPECT_EQ(v, 333);
  EXPECT_TRUE(cellui::ClockEnabled());
  EXPECT_EQ(ConfigBlockState().PageLength, 50);
  const Bytes converted = FileBytes(name_);
  ReadConfig(name_, 1);
  EXPECT_EQ(FileBytes(name_), converted);
}

}  // namespace
}  // namespace project::testing

namespace project::testing {
namespace {

TEST_F(ConfigFileTest, VersionTwoZeroConvertsOnce) {
  // A 2.0 file: its "Config record" holds a whole old-format image.
  InitConfigure();
  const int32_t period = 321;
  SetDefaults("ВрАктивФон", &period);
  {
    core::tResFile* file =
        new core::tResFile(new core::tDosStream(name_, core::kStreamCreateMode), false);
    auto put = [&](const char* item, const std::string& bytes) {
      core::tStream* s = file->GetStore(core::OrdinalName(55), item);
      s->WriteRaw(bytes.data(), bytes.size());
      file->FinishStore(item);
    };
    put("Project name", std::string("\x07TESTPRJ", 8));
    put("file ID", std::string(1, char(46)) + "Kelvo project configuration file. Version 2.0.");
    std::string image(1, char(21));
    image += std::string("TESTPRJ config file\r\n").substr(0, 21);
    std::string block(1603, '\0');
    block[772] = 1;
    block[774] = 1;
    block[1303] = 40;
    put("Config record", image + block);
    WriteProjectDefaults(*file);
    file->Flush();
    core::DisposeObject(file);
  }
  ASSERT_EQ(CnfFileFormat(name_), 1);
  InitConfigure();
  cellui::ClockEnabled() = false;
  ReadConfig(name_, 1);
  EXPECT_EQ(CnfFileFormat(name_), 2);
  int32_t v = 0;
  ASSERT_TRUE(TryGetDefaultInt("ВрАктивФон", v));
  EXPECT_EQ(v, 321);
  EXPECT_TRUE(cellui::ClockEnabled());
  EXPECT_EQ(ConfigBlockState().PageLength, 40);
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace project::testing

namespace project::testing {
namespace {

TEST_F(ConfigFileTest, AFileHeldByAnotherIsWaitedForAndNeverReplaced) {
  WriteConfig(name_, 1);
  const Bytes before = FileBytes(name_);
  platform::FakeClock clock;
  platform::ScopedEnv scoped(&clock);
  platform::OpenMode exclusive;
  exclusive.write = true;
  platform::FileHandle held = platform::kInvalidHandle;
  ASSERT_EQ(platform::GetEnv().OpenFile(name_, exclusive, &held), 0u);
  const uint64_t start = clock.MonotonicMillis();
  EXPECT_THROW(WriteConfig(name_, 1), core::EStreamException);
  EXPECT_GE(clock.MonotonicMillis() - start, uint64_t{core::RetryDelay()} * core::RetryFactor());
  platform::GetEnv().CloseFile(held);
  EXPECT_EQ(FileBytes(name_), before);
  EXPECT_FALSE(Exists(name_ + ".bak"));
}

TEST_F(ConfigFileTest, LoadedSizeGoesToTheLiveConsole) {
  cellui::InitConsole();
  cellui::tFormParams saved = cellui::FormParams();
  cellui::Console()->Resize(100, 30);
  WriteConfig(name_, 0);  // the size from the live console
  cellui::Console()->Resize(80, 25);
  ReadConfig(name_, 2);
  EXPECT_EQ(cellui::Console()->ScreenWidth(), 100);
  EXPECT_EQ(cellui::Console()->ScreenHeight(), 30);
  cellui::FormParams() = saved;
  cellui::DoneConsole();
}

// A size saved on a larger screen is brought inside the device the program shows on, at
// start-up and when loaded into the running program; a smaller one stays as saved.
TEST_F(ConfigFileTest, ASavedSizeLargerThanTheScreenIsBroughtInside) {
  struct Case {
    int saved_width, saved_height, width, height;
  };
  const Case cases[] = {{132, 43, 80, 25}, {100, 20, 80, 20}, {60, 20, 60, 20}};
  const cellui::tFormParams saved = cellui::FormParams();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved_width);
    cellui::InitConsole();
    cellui::Console()->Resize(c.saved_width, c.saved_height);
    WriteConfig(name_, 0);
    cellui::DoneConsole();
    cellui::FormParams() = cellui::tFormParams();
    ReadConfig(name_, 0);
    EXPECT_EQ(cellui::FormParams().ScreenWidth, c.saved_width);  // kept as saved
    {
      cellui::tCellWindow window(std::make_unique<cellui::tHeadlessDevice>(80, 25));
      cellui::InitConsole();
      EXPECT_EQ(cellui::Console()->ScreenWidth(), c.width);
      EXPECT_EQ(cellui::Console()->ScreenHeight(), c.height);
      cellui::Console()->Resize(80, 25);
      ReadConfig(name_, 2);
      EXPECT_EQ(cellui::Console()->ScreenWidth(), c.width);
      EXPECT_EQ(cellui::Console()->ScreenHeight(), c.height);
      cellui::DoneConsole();
    }
    cellui::FormParams() = saved;
  }
}

}  // namespace
}  // namespace project::testing
