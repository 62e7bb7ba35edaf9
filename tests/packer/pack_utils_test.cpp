// The packing utilities: directory checks, moving files, engine results, change-log sizes,
// the space a run needs against the free space of the drives, and the temporary directory's
// refusals.
#include "core/exceptions.h"
#include "dblayer/bound_record.h"
#include "engine/record_access.h"
#include "platform/testing/unflushed_env.h"
#include "tests/packer/packer_fixture.h"

namespace packer::testing {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

void PutFile(const std::string& name, size_t bytes) {
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), name, std::string(bytes, 'x')), 0u);
}

class PackUtilsTest : public PackerTest {
 protected:
  // A database directory of 10 MB of table files whose largest table has 3 MB, and a
  // description file; no database is open, so every table file counts.
  std::string TenMegabytes() {
    const std::string dir = dir_ / "TEN";
    EXPECT_TRUE(core::SCreateDir(dir));
    PutFile(dir + "/BIG.ZDT", 3 << 20);
    PutFile(dir + "/A.ZDT", 5 << 19);
    PutFile(dir + "/B.ZDT", 5 << 19);
    PutFile(dir + "/C.ZAS", 2 << 20);
    PutFile(dir + "/notes.txt", 9 << 20);
    PutFile(dir + "/SHOP.ZST", 100);
    return dir;
  }
};

TEST_F(PackUtilsTest, DirIsEmpty) {
  const std::string d = dir_ / "D";
  EXPECT_TRUE(DirIsEmpty(d));
  ASSERT_TRUE(core::SCreateDir(d));
  EXPECT_TRUE(DirIsEmpty(d));
  ASSERT_TRUE(core::SCreateDir(d + "/EMPTY"));
  EXPECT_FALSE(DirIsEmpty(d));
}

TEST_F(PackUtilsTest, ForceRenameReplacesTheTargetAndWithoutSourceOnlyDeletesIt) {
  const std::string a = dir_ / "A.ZDT", b = dir_ / "B.ZDT";
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), a, "new"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), b, "old one"), 0u);
  platform::FileInfo before, after;
  ASSERT_EQ(platform::GetEnv().GetFileInfo(a, &before), 0u);
  ForceRenameE(a, b);
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(FileText(b), "new");
  // On one device the file itself moves: its contents are not written again.
  ASSERT_EQ(platform::GetEnv().GetFileInfo(b, &after), 0u);
  EXPECT_EQ(after.inode, before.inode);
  ForceRenameE(a, b);
  EXPECT_FALSE(Exists(b));
  // A target that cannot be written raises and keeps the source.
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), a, "kept"), 0u);
  EXPECT_THROW(ForceRenameE(a, dir_ / "NO/B.ZDT"), core::Exception);
  EXPECT_EQ(FileText(a), "kept");
}

// Moved files are on the device under their new names when the moves answer; a sync that
// fails names the file whose move it ends.
TEST_F(PackUtilsTest, MovedFilesAreFlushedUnderTheirNewNames) {
  const std::string from = dir_ / "A", to = dir_ / "B";
  ASSERT_TRUE(core::SCreateDir(from));
  ASSERT_TRUE(core::SCreateDir(to));
  const std::vector<std::string> exts = {".ZAS", ".ZNN", ".ZDT"};
  for (const std::string failing : {"", ".ZNN"}) {
    SCOPED_TRACE(failing);
    platform::UnflushedEnv env(&platform::GetEnv(), dir_.path(),
                               failing.empty() ? std::string() : to + "/T" + failing);
    platform::ScopedEnv scoped(&env);
    std::vector<std::pair<std::string, std::string>> moves;
    for (const std::string& ext : exts) {
      PutFile(from + "/T" + ext, 100);
      PutFile(to + "/T" + ext, 7);  // an old file in the way
      moves.emplace_back(from + "/T" + ext, to + "/T" + ext);
    }
    if (failing.empty()) {
      ForceRenameAllE(moves);
      EXPECT_THAT(env.Unflushed(), ::testing::IsEmpty());
    } else {
      try {
        ForceRenameAllE(moves);
        ADD_FAILURE();
      } catch (const core::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Не удалось скопировать файл " + from + "/T.ZNN в " + to + "/T.ZNN.");
      }
    }
    for (const std::string& ext : exts) {
      EXPECT_FALSE(Exists(from + "/T" + ext));
      EXPECT_EQ(FileText(to + "/T" + ext), std::string(100, 'x'));
    }
  }
}

TEST_F(PackUtilsTest, EngineResultsBecomeExceptionsWithTheirAbsoluteCode) {
  EXPECT_NO_THROW(CheckDataBaseError(0, "T"));
  try {
    CheckDataBaseError(-31, "GOODS");
    ADD_FAILURE();
  } catch (const engine::EZNException& e) {
    EXPECT_EQ(e.Code(), 31);
  }
}

TEST_F(PackUtilsTest, LogSizeInRecordsAndKilobytes) {
  MakeDatabase({{"GOODS"}});
  EXPECT_EQ(GetLogSize(FullName("GOODS"), "", "", tLogSizeUnit::kRecords), 0);
  Add("GOODS", 300);
  EXPECT_EQ(GetLogSize(FullName("GOODS"), "", "", tLogSizeUnit::kRecords), 300);
  platform::FileInfo zdn, zdr;
  ASSERT_EQ(platform::GetEnv().GetFileInfo(FullName("GOODS") + ".ZDN", &zdn), 0u);
  const bool has_zdr = platform::GetEnv().GetFileInfo(FullName("GOODS") + ".ZDR", &zdr) == 0;
  EXPECT_EQ(GetLogSize(FullName("GOODS"), "", "", tLogSizeUnit::kKilobytes),
            (zdn.size + (has_zdr ? zdr.size : 0)) / 1024);
  EXPECT_THROW(GetLogSize(dir_ / "NONE", "", "", tLogSizeUnit::kRecords), engine::EZNException);
  EXPECT_EQ(GetLogSize(dir_ / "NONE", "", "", tLogSizeUnit::kKilobytes), 0);
}

TEST_F(PackUtilsTest, SpaceEstimateOfTenMegabytesWithAThreeMegabyteTable) {
  int64_t total = -1, largest = -1;
  EstimateDiskSpace(TenMegabytes(), total, largest);
  EXPECT_EQ(total, 13);
  EXPECT_EQ(largest, 8);
  EstimateDiskSpace(dir_ / "MISSING", total, largest);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(largest, 0);
}

TEST_F(PackUtilsTest, SpaceEstimateCountsOnlyTheDatabasesTablesAlsoInSubPaths) {
  MakeDatabase({{"BIG"}, {"SMALL"}, {"FAR", 0, "SUB"}});
  PutFile(db_dir_ + "/BIG.ZZ1", 3 << 20);
  PutFile(db_dir_ + "/SMALL.ZZ1", 5 << 19);
  PutFile(db_dir_ + "/OTHER.ZDT", 9 << 20);
  PutFile(db_dir_ + "/SUB/FAR.ZZ1", 4 << 20);
  int64_t total = -1, largest = -1;
  EstimateDiskSpace(db_dir_, total, largest);
  // 5 MB beside the description and 4 MB in the sub-path; the largest table is in it.
  EXPECT_EQ(total, 12);
  EXPECT_EQ(largest, 10);
}

TEST_F(PackUtilsTest, FreeSpaceOfOneDriveMustHoldBothNeeds) {
  const std::string ten = TenMegabytes();
  DrivesEnv drives(&clock_, temp_dir_);
  platform::ScopedEnv scoped(&drives);
  drives.same_drive = true;
  drives.db_free = 20;
  EXPECT_FALSE(CheckFreeSpace(ten + "/SHOP.ZST", temp_dir_, true));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "На устройстве /dbdrive недостаточно свободного пространства.");
  drives.db_free = 21;
  EXPECT_TRUE(CheckFreeSpace(ten + "/SHOP.ZST", temp_dir_, true));
  EXPECT_FALSE(CheckFreeSpace(ten + "/SHOP.ZST", dir_ / "NO_TEMP", true));
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(PackUtilsTest, FreeSpaceOfTwoDrivesEachWithItsNeed) {
  const std::string ten = TenMegabytes();
  DrivesEnv drives(&clock_, temp_dir_);
  platform::ScopedEnv scoped(&drives);
  struct Case {
    bool move;
    int64_t db_free, temp_free;
    const char* box;  // none: enough space
  };
  const Case cases[] = {
      {true, 13, 8, nullptr},
      {true, 12, 8, "На устройстве /dbdrive недостаточно свободного пространства."},
      {true, 13, 7, "На устройстве /tmpdrive недостаточно свободного пространства."},
      {true, 12, 7, "На устройствах /tmpdrive и /dbdrive недостаточно свободного пространства."},
      // Packed tables waiting on the temporary drive: the needs change places.
      {false, 8, 13, nullptr},
      {false, 13, 8, "На устройстве /tmpdrive недостаточно свободного пространства."},
  };
  for (const Case& c : cases) {
    Boxes().clear();
    drives.db_free = c.db_free;
    drives.temp_free = c.temp_free;
    EXPECT_EQ(CheckFreeSpace(ten + "/SHOP.ZST", temp_dir_, c.move), c.box == nullptr);
    if (c.box == nullptr) {
      EXPECT_TRUE(Boxes().empty());
    } else {
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
    }
  }
}

TEST_F(PackUtilsTest, TemporaryDirectoryRefusals) {
  MakeDatabase({{"GOODS"}, {"FAR", 0, "SUB/DEEP"}});
  const dblayer::TSchemaDef* s = db_->Schema();
  for (const std::string& refused :
       {std::string("/"), platform::HomeDirectory(), db_dir_, db_dir_ + "/", db_dir_ + "/SUB",
        db_dir_ + "/SUB/DEEP", db_dir_ + "/SUB/DEEP/X", dir_.path(), db_dir_ + "/../DB"}) {
    EXPECT_THAT(TempDirRefusal(refused, zst_, s), EndsWith("не может быть временным каталогом упаковки."))
        << refused;
  }
  EXPECT_EQ(TempDirRefusal(temp_dir_, zst_, s), "");
  EXPECT_EQ(TempDirRefusal(dir_ / "DB2", zst_, s), "");
  EXPECT_THAT(TempDirRefusal(db_dir_, zst_, s), StartsWith("Каталог " + db_dir_));
}

// A temporary directory whose path leaves the engine no room for the names of a table's packed
// copy is refused, saying why, where a run would have failed every table with it; a character
// shorter, it is taken.
TEST_F(PackUtilsTest, TemporaryDirectoryTooLongForTheCopiesNamesIsRefused) {
  MakeDatabase({{"GOODS"}});
  // The longest name of the copy's pack: its "$TECHTAB" files, of at most 139 characters.
  const size_t tail = std::string("/VETLANPK/$TECHTAB/GOODS.ZNB").size();
  auto folder = [&](size_t length) {
    const std::string path = temp_dir_ + "/" + std::string(length - temp_dir_.size() - 1, 'x');
    EXPECT_TRUE(core::SCreateDir(path)) << path;
    return path;
  };
  const std::string fits = folder(139 - tail);
  const std::string too_long = folder(140 - tail);
  EXPECT_TRUE(CheckTempDirectory(fits, zst_));
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
  EXPECT_FALSE(CheckTempDirectory(too_long, zst_));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Каталог " + too_long +
                                              " не может быть временным каталогом упаковки.\r"
                                              "Слишком длинное имя файла."});
}

// The stream's whole records in their order; a short tail is left out; an empty stream loads
// nothing; a table the database lacks is refused.
TEST_F(PackUtilsTest, StreamOfRecordsLoadedIntoTheTable) {
  MakeDatabase({{"GOODS"}, {"EMPTY"}});
  dblayer::TSubSchema* goods = db_->Schema()->FindSubSchemaAddr("GOODS");
  ASSERT_NE(goods, nullptr);
  // The table's files as the description lays them out, the tables open for changes.
  for (const char* name : {"GOODS", "EMPTY"}) {
    dblayer::TSubSchema& t = *db_->Schema()->FindSubSchemaAddr(name);
    t.PutModeOpen(t.GetModeOpen() | 2);
    ASSERT_EQ(dblayer::DeleteTable(true, t), 0);
    ASSERT_EQ(dblayer::CreateTable(true, t), 0);
  }
  const uint32_t length = dblayer::tSRecord(goods).RecordLen();
  ASSERT_EQ(length, 11u);
  core::tRamStream stream(64, 1024);
  // Blank padded, as the table keeps its text.
  const std::string first = "FIRST      ", second = "SECOND     ", third = "THIRD      ";
  const std::string bytes = first + second + third + "TAIL";
  stream.Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
  StreamToTable(stream, goods);
  db_->SubSchemaClose("GOODS");
  engine::tTableHandle h = nullptr;
  ASSERT_EQ(engine::znTableOpen(FullName("GOODS"), "", "", h, 1), 0);
  std::vector<std::string> records;
  for (uint32_t n = 1; n <= 3; ++n) {
    std::vector<uint8_t> buffer(3 + length, 0);
    ASSERT_GE(engine::znReadRecord(nullptr, h, n, buffer.data()), 0) << n;
    records.emplace_back(buffer.begin() + 3, buffer.end());
  }
  ASSERT_EQ(engine::znTableClose(h), 0);
  EXPECT_EQ(records, (std::vector<std::string>{first, second, third}));
  EXPECT_EQ(Live("GOODS"), 3u);

  core::tRamStream empty(64, 1024);
  StreamToTable(empty, db_->Schema()->FindSubSchemaAddr("EMPTY"));
  db_->SubSchemaClose("EMPTY");
  EXPECT_EQ(Live("EMPTY"), 0u);
  EXPECT_THROW(StreamToTable(stream, nullptr), core::EError);
}

}  // namespace
}  // namespace packer::testing
