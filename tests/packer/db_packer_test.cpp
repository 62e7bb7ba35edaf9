// One packing run on a real engine database: the protocol, the phases, the fall-back to the
// standard pack, and what a run leaves behind on every way out.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "engine/seams.h"
#include "platform/testing/fault_env.h"
#include "platform/testing/unflushed_env.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/zntool_process.h"

namespace packer::testing {
namespace {

const std::string kDone = "Работа завершена\r\n";
const std::string kNotDone = "Упаковка не завершена!\r\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
std::string GoldenFile(const std::string& name) {
  std::string text;
  EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(),
                                    std::string(VT_SOURCE_DIR) + "/tests/packer/golden/" + name,
                                    &text),
            0u);
  return text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class DbPackerTest : public PackerTest {
 protected:
  std::string Tech(const std::string& sub = "") {
    return (sub.empty() ? db_dir_ : db_dir_ + "/" + sub) + "/$TECHTAB";
  }
  // Nothing of the run is left: no packed copy beside a table, nothing in the temporary
  // directory but what was there before.
  void ExpectNothingLeft(const std::string& sub = "") {
    EXPECT_FALSE(Exists(Tech())) << Protocol();
    if (!sub.empty()) {
      EXPECT_FALSE(Exists(Tech(sub)));
    }
    EXPECT_FALSE(Exists(temp_dir_ + "/VETLANPK"));
  }
};

// Two runs into one protocol: the first packs two of four tables (one has an empty log, one
// is of a kind that is never packed), the second finds every log empty.
TEST_F(DbPackerTest, ProtocolOfTwoRunsIsTheGoldenFile) {
  MakeDatabase({{"GOODS"}, {"NOTES", 1}, {"PRICES"}, {"UNITS"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), temp_dir_ + "/keep.txt", "mine"), 0u);
  step_ = 1000;
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Run());
  EXPECT_EQ(Protocol(), Replaced(GoldenFile("two_runs.prt"), "@DB@", db_dir_));
  for (const char* t : {"GOODS", "PRICES"}) {
    const engine::tTableState s = State(t);
    EXPECT_EQ(s.added + s.changed + s.deleted, 0u) << t;
  }
  EXPECT_EQ(Live("GOODS"), 5u);
  EXPECT_EQ(Live("PRICES"), 3u);
  // The question was asked once: the second run had nothing to merge.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(Holds(Boxes()[0], "монопольное открытие БД"));
  EXPECT_TRUE(Exists(temp_dir_ + "/keep.txt"));
  ExpectNothingLeft();
  for (const auto& [text, ratio] : reports_) EXPECT_FALSE(Holds(text, "NOTES")) << text;
}

// A description file whose name is not in upper case is named in the protocol as it lies on
// the disk, a name that exists.
TEST_F(DbPackerTest, ProtocolNamesTheDescriptionAsItIsOnTheDisk) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 2);
  CloseCurrentDataBase();
  db_ = nullptr;
  dblayer::znUnInstall();
  const std::string lower = db_dir_ + "/shop.zst";
  ASSERT_EQ(platform::GetEnv().RenameFile(zst_, lower), 0u);
  db_ = OpenAndInstallBD(lower);
  ASSERT_NE(db_, nullptr);
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Holds(Protocol(), "\r\nУпаковка БД " + lower + "\r\n")) << Protocol();
  EXPECT_EQ(Live("GOODS"), 2u);
}

TEST_F(DbPackerTest, OneTableReportsItsThreeStepsInTheFirstThreeQuarters) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 2);
  EXPECT_TRUE(Run());
  const std::vector<std::pair<std::string, long double>> expected{
      {"Обработка таблицы (GOODS)", 0},
      {"Копирование таблицы во временную БД (GOODS)", 0},
      {"Упаковка таблицы временной БД (GOODS)", 0.25L},
      {"Копирование таблицы из временной БД на том с основной БД (GOODS)", 0.5L},
      {"Добавление новых изменений", 0.75L},
      {"", 1}};
  EXPECT_EQ(reports_, expected);
}

TEST_F(DbPackerTest, HotPhaseRatiosStayBelowThreeQuartersWhateverTheTableCount) {
  MakeDatabase({{"A"}, {"B"}, {"C"}});
  for (const char* t : {"A", "B", "C"}) Add(t, 1);
  EXPECT_TRUE(Run());
  long double last = 0;
  for (const auto& [text, ratio] : reports_) {
    EXPECT_GE(ratio, last) << text;
    if (text != "Добавление новых изменений" && !text.empty()) {
      EXPECT_LT(ratio, 0.75L) << text;
    }
    last = ratio;
  }
}

TEST_F(DbPackerTest, TablesOfCodeKindAndSubPathsArePackedBesideThemselves) {
  MakeDatabase({{"CODES", 4}, {"GOODS", 0, "SUB"}, {"QUERY", 2}, {"VIEW", 3}});
  Add("CODES", 4);
  Add("GOODS", 6);
  EXPECT_TRUE(Run(false));
  EXPECT_TRUE(EndsWith(Protocol(), kDone));
  EXPECT_EQ(State("CODES").added, 0u);
  EXPECT_EQ(State("GOODS").added, 0u);
  EXPECT_EQ(Live("CODES"), 4u);
  EXPECT_EQ(Live("GOODS"), 6u);
  ExpectNothingLeft("SUB");
}

TEST_F(DbPackerTest, EveryLogEmptyAsksNothingAndLeavesNothing) {
  MakeDatabase({{"GOODS"}, {"PRICES"}});
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(Holds(p, "добавление новых изменений"));
  EXPECT_TRUE(Holds(p, "  Время, затраченное на копирование БД:"));
  EXPECT_TRUE(EndsWith(p, kDone));
  EXPECT_FALSE(Holds(p, std::string(78, '-')));
  ExpectNothingLeft();
}

TEST_F(DbPackerTest, TableChangedInPlaceAfterItsCopyIsPackedTheStandardWay) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  on_report_ = [this](const std::string& text) {
    if (text.starts_with("Упаковка таблицы временной БД")) {
      // Another station packs the live table and goes on writing.
      ASSERT_GE(engine::znUpdateTable(FullName("GOODS"), "", "", engine::kPackSpaceCheck), 0);
      Add("GOODS", 2, "N");
    }
  };
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  // The first line says why: no message follows the second.
  EXPECT_TRUE(Holds(p, "Таблица GOODS возможно была упакована.\r\n"
                       "Таблица GOODS упаковывается стандартным алгоритмом.\r\n"
                       "  Время, затраченное на добавление новых изменений БД:"))
      << p;
  EXPECT_TRUE(EndsWith(p, kDone));
  EXPECT_EQ(Live("GOODS"), 7u);
  EXPECT_EQ(State("GOODS").added, 0u);
  ExpectNothingLeft();
}

TEST_F(DbPackerTest, ChangesMadeDuringTheHotPhaseAreMerged) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  on_report_ = [this](const std::string& text) {
    if (text.starts_with("Упаковка таблицы временной БД")) Add("GOODS", 3, "LATE");
  };
  EXPECT_TRUE(Run(false));
  EXPECT_FALSE(Holds(Protocol(), "возможно была упакована"));
  EXPECT_EQ(Live("GOODS"), 8u);
  EXPECT_EQ(State("GOODS").const_records, 5u);
  EXPECT_EQ(State("GOODS").added, 3u);
  ExpectNothingLeft();
}

// A station still working when the exclusive phase comes: the run's window says that the
// run waits for the others while it does, and the phase follows once the station has left.
TEST_F(DbPackerTest, TheExclusiveStartSaysItWaitsForTheOtherStations) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  ASSERT_TRUE(core::SCreateDir(dir_ / "ZT"));
  ZnToolProcess other({"--trans", db_dir_ + "/TRANS", "--temp", dir_ / "ZT", "station", "ST2"});
  ASSERT_EQ(other.Line(), "ready");
  other.Send("open " + FullName("GOODS"));
  ASSERT_TRUE(other.Line().starts_with("ok"));
  bool left = false;
  on_report_ = [&](const std::string& text) {
    if (text != "Ожидаем завершения работы других пользователей" || left) return;
    left = true;
    other.Send("quit");
    other.EndInput();
    EXPECT_EQ(other.Wait(), 0);
  };
  EXPECT_TRUE(Run());
  EXPECT_TRUE(left) << "the wait was never shown";
  const auto wait = std::find_if(reports_.begin(), reports_.end(), [](const auto& r) {
    return r.first == "Ожидаем завершения работы других пользователей";
  });
  ASSERT_NE(wait, reports_.end());
  EXPECT_EQ(wait->second, 0.75L);
  // While the engine's start retries, the window is told what the start does, never the hot
  // phase's last step.
  ASSERT_FALSE(wait_polls_.empty());
  for (const std::string& text : wait_polls_)
    EXPECT_TRUE(text == "Идет оповещение пользователей" ||
                text == "Ожидаем завершения работы других пользователей")
        << text;
  EXPECT_EQ(Live("GOODS"), 5u);
  EXPECT_TRUE(Holds(Protocol(), "Работа завершена"));
}

// Other stations are real processes: one writes into a table while its copy is packed, one
// packs another table in place after its copy; both tables end with every record.
TEST_F(DbPackerTest, OtherStationsWritingAndPackingDuringTheHotPhase) {
  MakeDatabase({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  const std::vector<std::string> options{"--trans", db_dir_ + "/TRANS", "--temp", dir_ / "ZT"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {"station", "ST2"});
  ASSERT_TRUE(core::SCreateDir(dir_ / "ZT"));
  ZnToolProcess writer(args);
  ASSERT_EQ(writer.Line(), "ready");
  writer.Send("open " + FullName("GOODS"));
  const std::string opened = writer.Line();
  ASSERT_TRUE(opened.starts_with("ok")) << opened;
  on_report_ = [&](const std::string& text) {
    if (text == "Упаковка таблицы временной БД (GOODS)") {
      writer.Send("append " + FullName("GOODS") + " 4");
      EXPECT_EQ(writer.Line(), "ok appended 4");
    }
    if (text == "Упаковка таблицы временной БД (PRICES)") {
      std::vector<std::string> pack = options;
      pack.insert(pack.end(), {"pack", FullName("PRICES"), "32"});
      ZnToolProcess packer(pack);
      EXPECT_EQ(packer.Line(), "packed 0");
      EXPECT_EQ(packer.Wait(), 0);
      writer.Send("open " + FullName("PRICES"));
      EXPECT_TRUE(writer.Line().starts_with("ok"));
      writer.Send("append " + FullName("PRICES") + " 2");
      EXPECT_EQ(writer.Line(), "ok appended 2");
    }
    // The other station leaves before the exclusive phase.
    if (text == "Копирование таблицы из временной БД на том с основной БД (PRICES)") {
      writer.Send("quit");
      writer.EndInput();
      EXPECT_EQ(writer.Wait(), 0);
    }
  };
  EXPECT_TRUE(Run(false));
  const std::string p = Protocol();
  EXPECT_FALSE(Holds(p, "Таблица GOODS возможно"));
  EXPECT_TRUE(Holds(p, "Таблица PRICES возможно была упакована.\r\n"
                       "Таблица PRICES упаковывается стандартным алгоритмом.\r\n"))
      << p;
  EXPECT_EQ(Live("GOODS"), 9u);
  EXPECT_EQ(Live("PRICES"), 5u);
  // The merged table's log holds only what came after its copy.
  EXPECT_EQ(State("GOODS").added, 4u);
  EXPECT_EQ(State("PRICES").added, 0u);
  for (const char* t : {"GOODS", "PRICES"}) {
    std::vector<std::string> verify = options;
    verify.insert(verify.end(), {"verify", FullName(t)});
    ZnToolProcess check(verify);
    EXPECT_EQ(check.Line(), "verified") << t;
    EXPECT_EQ(check.Wait(), 0) << t;
  }
  ExpectNothingLeft();
}

// While its packed copy waits in "$TECHTAB", another station cannot pack a table in place.
TEST_F(DbPackerTest, NoPackInPlaceMeetsAPackedCopyWaitingBesideItsTable) {
  MakeDatabase({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  ASSERT_TRUE(core::SCreateDir(dir_ / "ZT"));
  on_report_ = [&](const std::string& text) {
    if (text != "Обработка таблицы (PRICES)") return;
    ASSERT_TRUE(Exists(Tech() + "/GOODS.ZDT"));
    ZnToolProcess packer({"--temp", dir_ / "ZT", "--trans", db_dir_ + "/TRANS", "pack",
                          FullName("GOODS"), "32"});
    const std::string answer = packer.Line();
    EXPECT_NE(answer, "packed 0");
    EXPECT_NE(packer.Wait(), 0) << answer;
  };
  EXPECT_TRUE(Run());
  EXPECT_FALSE(Holds(Protocol(), "возможно была упакована"));
  EXPECT_EQ(Live("GOODS"), 5u);
  EXPECT_EQ(State("GOODS").added, 0u);
  ExpectNothingLeft();
}

// A run killed once the swap of its last table had moved every file, before it took away the
// emptied "$TECHTAB": the next run finds the table whole and packed, and leaves no folder
// behind.
TEST_F(DbPackerTest, NextRunTakesTheEmptyFolderAKilledRunLeft) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  // The files as a kill at the step of the run's last swap leaves them (the packs of the
  // copies in the work folder come before).
  static std::string db, image;
  static bool taken;
  db = db_dir_;
  image = dir_ / "IMAGE";
  taken = false;
  engine::tSeams seams = engine::Seams();
  seams.maintenance_step = [](const char* step) {
    if (std::string_view(step) != "sync after ZDT") return;
    taken = true;
    std::filesystem::remove_all(image);
    std::filesystem::copy(db, image, std::filesystem::copy_options::recursive);
  };
  {
    const engine::tScopedSeams steps(seams);
    EXPECT_TRUE(Run());
  }
  ASSERT_TRUE(taken);
  CloseCurrentDataBase();
  dblayer::znUnInstall();
  dblayer::SetMainDatabase(nullptr);
  core::RemoveDirTree(db_dir_);
  std::filesystem::rename(image, db_dir_);
  ASSERT_TRUE(Exists(Tech()));
  db_ = OpenAndInstallBD(zst_);
  ASSERT_NE(db_, nullptr);
  // Its log is empty: the run does not pack it again.
  EXPECT_TRUE(Run());
  EXPECT_EQ(Live("GOODS"), 5u) << Protocol();
  EXPECT_EQ(State("GOODS").added, 0u);
  ExpectNothingLeft();
}

// A replace that fails once the table's data file is gone leaves the packed files as the
// table's only data: the run puts them in place with the changes, never drops them.
TEST_F(DbPackerTest, ReplaceFailingPastItsCommitLosesNothing) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  on_report_ = [&](const std::string& text) {
    if (text == "Упаковка таблицы временной БД (GOODS)") Add("GOODS", 2, "N");
  };
  static bool failed;
  failed = false;
  engine::tSeams seams = engine::Seams();
  seams.maintenance_step = [](const char* step) {
    if (failed || std::string_view(step) != "rename ZAS") return;
    failed = true;
    throw std::runtime_error("device gone");
  };
  {
    const engine::tScopedSeams steps(seams);
    try {
      Run();
    } catch (const std::exception&) {
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(engine::znIsTableMaintenanceBreaked(FullName("GOODS")));
  EXPECT_EQ(Live("GOODS"), 7u) << Protocol();
  ExpectNothingLeft();
}

// With the packed tables kept in the temporary directory until the exclusive phase, a move of
// one table's packed files that fails there (a rename, or the copy a failed rename falls back
// to) packs that table in place and the run goes on with the next.
TEST_F(DbPackerTest, FailedMoveInTheExclusivePhasePacksThatTableInPlace) {
  struct tCopyFaultEnv : platform::FaultEnv {
    using FaultEnv::FaultEnv;
    uint32_t CopyFile(std::string_view from, std::string_view to, bool fail_if_exists) override {
      if (!fail_copy) return FaultEnv::CopyFile(from, to, fail_if_exists);
      fail_copy = false;
      ++copies_failed;
      platform::SetLastError(platform::kErrorDiskFull);
      return platform::kErrorDiskFull;
    }
    bool fail_copy = false;
    int copies_failed = 0;
  } fault(&clock_);
  platform::ScopedEnv scoped(&fault);
  const struct {
    const char* name;
    int rename;  // the failing rename of the phase, counted from 1
    bool copy;   // the copy after it fails too
  } cases[] = {
      {"the rename from its passing name", 4, false},
      {"the copy after a failed rename", 1, true},
  };
  MakeDatabase({{"GOODS"}, {"PRICES", 0, "SUB"}});
  uint32_t goods = 0, prices = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol_.Seek(0);
    protocol_.Truncate();
    Add("GOODS", 4, std::string("G") + c.name[4]);
    Add("PRICES", 3, std::string("P") + c.name[4]);
    goods += 4;
    prices += 3;
    bool armed = false;
    fault.copies_failed = 0;
    on_report_ = [&](const std::string& text) {
      if (armed || text != "Добавление новых изменений") return;
      armed = true;
      fault.FailNth(platform::FaultEnv::Op::kRename, c.rename, platform::kErrorAccessDenied);
      fault.fail_copy = c.copy;
    };
    EXPECT_TRUE(Run(false));
    EXPECT_TRUE(fault.Failed(platform::FaultEnv::Op::kRename));
    EXPECT_EQ(fault.copies_failed, c.copy ? 1 : 0);
    fault.FailNth(platform::FaultEnv::Op::kRename, 0, 0);
    fault.fail_copy = false;
    const std::string p = Protocol();
    EXPECT_TRUE(Holds(p, "Таблица GOODS упаковывается стандартным алгоритмом.\r\n")) << p;
    EXPECT_FALSE(Holds(p, "Таблица PRICES упаковывается")) << p;
    EXPECT_TRUE(EndsWith(p, kDone)) << p;
    for (const char* t : {"GOODS", "PRICES"}) EXPECT_EQ(State(t).added, 0u) << t;
    EXPECT_EQ(Live("GOODS"), goods);
    EXPECT_EQ(Live("PRICES"), prices);
    ExpectNothingLeft("SUB");
  }
}

// A table whose packed copy cannot be put in place in the exclusive phase is packed in place,
// and the protocol says what failed in the engine's words, as the program log does; when the
// pack in place fails as well, the protocol says that the table is not packed, and it stays
// as it was while the next table is merged.
TEST_F(DbPackerTest, FailedMergeIsToldInTheProtocolWithTheEnginesMessage) {
  // Once armed: the next folder syncs fail as a device's I/O error does, and the data file of
  // GOODS takes no writer, rename or delete, as a file made immutable.
  struct tMergeFaultEnv : platform::FaultEnv {
    using FaultEnv::FaultEnv;
    uint32_t Refuse(std::string_view name, uint32_t error) {
      if (!immutable || !name.ends_with("/DB/GOODS.ZDT")) return 0;
      platform::SetLastError(error);
      return error;
    }
    uint32_t SyncDirectory(std::string_view directory) override {
      if (failing_syncs == 0) return FaultEnv::SyncDirectory(directory);
      --failing_syncs;
      platform::SetLastError(platform::kErrorReadFault);
      return platform::kErrorReadFault;
    }
    uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                      platform::FileHandle* handle) override {
      if (mode.write)
        if (uint32_t e = Refuse(name, platform::kErrorAccessDenied)) return e;
      return FaultEnv::OpenFile(name, mode, handle);
    }
    uint32_t RenameFile(std::string_view from, std::string_view to) override {
      if (uint32_t e = Refuse(from, platform::kErrorAccessDenied)) return e;
      if (uint32_t e = Refuse(to, platform::kErrorAccessDenied)) return e;
      return FaultEnv::RenameFile(from, to);
    }
    uint32_t ReplaceFile(std::string_view from, std::string_view to) override {
      if (uint32_t e = Refuse(from, platform::kErrorAccessDenied)) return e;
      if (uint32_t e = Refuse(to, platform::kErrorAccessDenied)) return e;
      return FaultEnv::ReplaceFile(from, to);
    }
    uint32_t DeleteFile(std::string_view name) override {
      if (uint32_t e = Refuse(name, platform::kErrorAccessDenied)) return e;
      return FaultEnv::DeleteFile(name);
    }
    uint32_t DeleteOpenFile(platform::FileHandle handle, std::string_view name) override {
      if (uint32_t e = Refuse(name, platform::kErrorAccessDenied)) return e;
      return FaultEnv::DeleteOpenFile(handle, name);
    }
    int failing_syncs = 0;
    bool immutable = false;
  } fault(&clock_);
  platform::ScopedEnv scoped(&fault);
  const struct {
    const char* name;
    int failing_syncs;
    bool immutable;
    const char* said;  // in the engine's message
    bool packed;       // in place
  } cases[] = {
      {"a folder sync that fails", 1, false, "Код ОС: 30.", true},
      {"a data file made immutable", 0, true, "Код ОС: 5.", false},
  };
  MakeDatabase({{"GOODS"}, {"PRICES"}});
  // Packed once, so that each table has a data file.
  Add("GOODS", 2, "F");
  Add("PRICES", 2, "F");
  ASSERT_TRUE(Run());
  uint32_t goods = 2, prices = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol_.Seek(0);
    protocol_.Truncate();
    log_.clear();
    Add("GOODS", 4, std::string("G") + c.name[2]);
    Add("PRICES", 3, std::string("P") + c.name[2]);
    goods += 4;
    prices += 3;
    bool armed = false;
    on_report_ = [&](const std::string& text) {
      if (armed || text != "Добавление новых изменений") return;
      armed = true;
      fault.failing_syncs = c.failing_syncs;
      fault.immutable = c.immutable;
    };
    EXPECT_TRUE(Run());
    fault.failing_syncs = 0;
    fault.immutable = false;
    const std::string p = Protocol();
    // The message follows the line that says the table is packed in place.
    const std::string standard = "Таблица GOODS упаковывается стандартным алгоритмом.\r\n";
    const size_t at = p.find(standard + "  Ошибка Zarnex\r\n");
    ASSERT_NE(at, std::string::npos) << p;
    const size_t end = std::min(p.find("\r\nТаблица ", at + 1), p.find("\r\n  Время", at));
    EXPECT_TRUE(Holds(p.substr(at, end - at), c.said)) << p;
    // The program log keeps it as well.
    EXPECT_TRUE(std::any_of(log_.begin(), log_.end(),
                            [&](const std::string& entry) { return Holds(entry, c.said); }))
        << p;
    EXPECT_EQ(Holds(p, "\r\nТаблица GOODS не упакована:\r\n  Ошибка Zarnex\r\n"), !c.packed) << p;
    EXPECT_FALSE(Holds(p, "Таблица PRICES")) << p;
    EXPECT_TRUE(EndsWith(p, kDone)) << p;
    EXPECT_EQ(State("GOODS").added, c.packed ? 0u : 4u);
    EXPECT_EQ(Live("GOODS"), goods);
    EXPECT_EQ(State("PRICES").added, 0u);
    EXPECT_EQ(Live("PRICES"), prices);
    ExpectNothingLeft();
  }
}

TEST_F(DbPackerTest, CancelAtTheExclusiveQuestionLeavesEverythingAsItWas) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  BoxAnswer() = 11;
  EXPECT_THROW(Run(), core::EUserInterrupt);
  EXPECT_TRUE(EndsWith(Protocol(), kNotDone));
  EXPECT_EQ(State("GOODS").added, 5u);
  ExpectNothingLeft();
  // Still shared: the description file is free, and another run goes through.
  core::FileHandle h = core::SFileOpen(zst_, core::kOpenReadShareAll);
  EXPECT_NE(h, core::kInvalidHandle);
  core::FileClose(h);
  BoxAnswer() = 10;
  EXPECT_TRUE(Run());
  EXPECT_EQ(State("GOODS").added, 0u);
}

TEST_F(DbPackerTest, InterruptInsideTheExclusivePhaseSkipsTheRemainingMerges) {
  MakeDatabase({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  int merges = 0;
  on_report_ = [&](const std::string& text) {
    if (text == "Добавление новых изменений" && ++merges == 2) core::Raise(core::EUserInterrupt());
  };
  EXPECT_THROW(Run(), core::EUserInterrupt);
  EXPECT_TRUE(EndsWith(Protocol(), kNotDone));
  EXPECT_EQ(State("GOODS").added, 0u);
  EXPECT_EQ(Live("GOODS"), 5u);
  EXPECT_EQ(State("PRICES").added, 3u);
  ExpectNothingLeft();
}

// A table the engine fails on in the hot phase (its files gone) is that table's failure: the
// protocol names it with the engine's message, its copies go, and the tables before and after
// it are packed.
TEST_F(DbPackerTest, EngineErrorOfATableInTheHotPhaseLeavesItAndPacksTheOthers) {
  MakeDatabase({{"AAA"}, {"GHOST"}, {"ZZZ"}});
  Add("AAA", 2);
  Add("ZZZ", 3);
  ASSERT_EQ(engine::znDropTable(FullName("GHOST"), "", ""), 0);
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  EXPECT_TRUE(Holds(p, "\r\nТаблица GHOST не упакована:\r\n  Ошибка Zarnex\r\n")) << p;
  EXPECT_TRUE(EndsWith(p, kDone)) << p;
  EXPECT_EQ(State("AAA").added, 0u);
  EXPECT_EQ(Live("AAA"), 2u);
  EXPECT_EQ(State("ZZZ").added, 0u);
  EXPECT_EQ(Live("ZZZ"), 3u);
  ExpectNothingLeft();
}

// The protocol reaches the device when the run stops for the exclusive phase and when it
// ends, whichever way.
TEST_F(DbPackerTest, TheProtocolIsFlushedBeforeTheExclusivePhaseAndAtEveryEnd) {
  const struct {
    const char* name;
    int answer;     // at the exclusive question
    bool changes;   // in the log of GOODS
    bool ghost;     // GHOST's files are gone: its hot phase fails (the last case)
    std::string last;
  } cases[] = {
      {"merged", 10, true, false, kDone},
      {"every log empty", 10, false, false, kDone},
      {"cancel at the question", 11, true, false, kNotDone},
      {"a table's engine error in the hot phase", 10, true, true, kDone},
  };
  // GHOST, with an empty log, is passed over until its files go.
  MakeDatabase({{"GOODS"}, {"GHOST"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ghost) {
      ASSERT_EQ(engine::znDropTable(FullName("GHOST"), "", ""), 0);
    }
    if (c.changes) Add("GOODS", 2);
    BoxAnswer() = c.answer;
    int exclusive_unsynced = -1;
    on_report_ = [&](const std::string& text) {
      if (text == "Добавление новых изменений") exclusive_unsynced = protocol_.unsynced;
    };
    try {
      Run();
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(EndsWith(Protocol(), c.last)) << Protocol();
    EXPECT_FALSE(protocol_.unsynced);
    if (c.last == kDone && c.changes) {
      EXPECT_EQ(exclusive_unsynced, 0);
    }
  }
}

// The run's own copy of a table is left to the system's write-back, so what it takes from
// that copy to beside the live table must reach the device before the exclusive phase (the
// number table excepted: the replace reads it and spends it at its commit, and after a power
// cut nothing reads it).
TEST_F(DbPackerTest, PackedFilesAreOnTheDeviceBeforeTheExclusivePhase) {
  MakeDatabase({{"GOODS"}, {"PRICES", 0, "SUB"}});
  Add("GOODS", 3);
  Add("PRICES", 2);
  // The work copy in the temporary directory is followed too, so that its state goes with it.
  platform::UnflushedEnv env(&platform::GetEnv(), dir_.path());
  std::set<std::string> at_exclusive;
  bool asked = false;
  on_report_ = [&](const std::string& text) {
    if (text != "Добавление новых изменений") return;
    asked = true;
    for (const std::string& name : env.Unflushed())
      if (Holds(name, "$TECHTAB") && !name.ends_with(".ZNN")) at_exclusive.insert(name);
  };
  {
    platform::ScopedEnv scoped(&env);
    EXPECT_TRUE(Run());
  }
  EXPECT_TRUE(asked);
  EXPECT_THAT(at_exclusive, ::testing::IsEmpty());
  EXPECT_EQ(Live("GOODS"), 3u);
  EXPECT_EQ(Live("PRICES"), 2u);
  ExpectNothingLeft("SUB");
}

// The run's work folder is its own: nothing in it is flushed, handed to the device early or
// synced; each packed file moved beside its table is flushed once, before the exclusive phase,
// but the number table, which nothing reads after a power cut; and every file of the database
// the run writes is flushed once in the whole run, the new change logs included.
TEST_F(DbPackerTest, NothingOfTheWorkFolderIsFlushedAndEachMovedFileOnce) {
  class FlushNames : public platform::EnvWrapper {
   public:
    using EnvWrapper::EnvWrapper;
    uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                      platform::FileHandle* handle) override {
      const uint32_t rc = EnvWrapper::OpenFile(name, mode, handle);
      std::lock_guard<std::mutex> lock(mutex);
      if (rc == 0) names[*handle] = Upper(name);
      return rc;
    }
    uint32_t FlushFile(platform::FileHandle handle) override {
      Note("flush ", handle);
      return EnvWrapper::FlushFile(handle);
    }
    uint32_t StartWriteBack(platform::FileHandle handle, int64_t offset,
                            int64_t length) override {
      Note("hint ", handle);
      return EnvWrapper::StartWriteBack(handle, offset, length);
    }
    uint32_t SyncDirectory(std::string_view directory) override {
      std::lock_guard<std::mutex> lock(mutex);
      steps.push_back("sync " + Upper(directory));
      return EnvWrapper::SyncDirectory(directory);
    }
    static std::string Upper(std::string_view text) {
      std::string r(text);
      for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return r;
    }
    void Note(const char* what, platform::FileHandle handle) {
      std::lock_guard<std::mutex> lock(mutex);
      steps.push_back(what + names[handle]);
    }
    std::mutex mutex;
    std::map<platform::FileHandle, std::string> names;
    std::vector<std::string> steps;
  };
  MakeDatabase({{"GOODS"}, {"PRICES", 0, "SUB"}});
  Add("GOODS", 3);
  Add("PRICES", 2);
  FlushNames env(&platform::GetEnv());
  size_t at_exclusive = 0;
  on_report_ = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(env.mutex);
    if (text == "Добавление новых изменений" && at_exclusive == 0) at_exclusive = env.steps.size();
  };
  {
    platform::ScopedEnv scoped(&env);
    EXPECT_TRUE(Run());
  }
  ASSERT_GT(at_exclusive, 0u);
  const std::string work = FlushNames::Upper(temp_dir_);
  for (const std::string& step : env.steps) EXPECT_FALSE(Holds(step, work)) << step;
  const std::vector<std::string> hot(env.steps.begin(),
                                     env.steps.begin() + static_cast<std::ptrdiff_t>(at_exclusive));
  for (const std::string& moved :
       {Tech() + "/GOODS.ZDT", Tech() + "/GOODS.ZAS", Tech("SUB") + "/PRICES.ZDT"}) {
    EXPECT_EQ(std::count(hot.begin(), hot.end(), "flush " + FlushNames::Upper(moved)), 1) << moved;
  }
  EXPECT_EQ(std::count(env.steps.begin(), env.steps.end(),
                       "flush " + FlushNames::Upper(Tech() + "/GOODS.ZNN")),
            0);
  for (const std::string& table : {Tech() + "/GOODS", Tech("SUB") + "/PRICES"}) {
    for (const char* ext : {".ZDT", ".ZAS", ".ZDN", ".ZDR"}) {
      const std::string file = FlushNames::Upper(table + ext);
      EXPECT_EQ(std::count(env.steps.begin(), env.steps.end(), "flush " + file), 1) << file;
    }
  }
  std::map<std::string, int> flushed;
  for (const std::string& step : env.steps)
    if (step.starts_with("flush ") && Holds(step, FlushNames::Upper(db_dir_))) ++flushed[step];
  for (const auto& [step, n] : flushed) EXPECT_EQ(n, 1) << step;
  EXPECT_EQ(Live("GOODS"), 3u);
  EXPECT_EQ(Live("PRICES"), 2u);
  ExpectNothingLeft("SUB");
}

// The old files a replace deletes are freed only once the exclusive phase is over, those the
// hot phase's pack deleted before it begins: the other stations wait for the phase alone.
TEST_F(DbPackerTest, OldFilesAreFreedOutsideTheExclusivePhase) {
  class FreeingSteps : public platform::EnvWrapper {
   public:
    using EnvWrapper::EnvWrapper;
    uint32_t CloseDeletedFile(platform::FileHandle handle) override {
      steps.push_back(holds > 0 ? "close held" : "close");
      return EnvWrapper::CloseDeletedFile(handle);
    }
    void FinishDeletedCloses() override {
      steps.push_back("finish");
      EnvWrapper::FinishDeletedCloses();
    }
    void HoldDeletedCloses(bool hold) override {
      holds += hold ? 1 : -1;
      steps.push_back(hold ? "hold" : "release");
      EnvWrapper::HoldDeletedCloses(hold);
    }
    int holds = 0;
    std::vector<std::string> steps;
  };
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 6);
  ASSERT_TRUE(Run());  // a constant part, which the next run's pack and replace delete
  Add("GOODS", 4, "N");
  FreeingSteps env(&platform::GetEnv());
  on_report_ = [&](const std::string& text) {
    if (text == "Добавление новых изменений") env.steps.push_back("exclusive");
    if (text.empty()) env.steps.push_back("exclusive done");
    if (text.starts_with("Упаковка таблицы временной БД")) Add("GOODS", 2, "LATE");
  };
  {
    platform::ScopedEnv scoped(&env);
    EXPECT_TRUE(Run());
  }
  EXPECT_EQ(Live("GOODS"), 12u);
  EXPECT_EQ(env.holds, 0);
  std::vector<std::string> steps;  // repeats counted once
  for (const std::string& s : env.steps)
    if (steps.empty() || steps.back() != s) steps.push_back(s);
  EXPECT_THAT(steps, ::testing::ElementsAre("close", "finish", "hold", "exclusive", "close held",
                                            "exclusive done", "release"));
  ExpectNothingLeft();
}

TEST_F(DbPackerTest, RunAcrossMidnightShowsNoNegativeTime) {
  clock_.SetLocal(core::CivilTime{2026, 3, 2, 23, 59, 58, 0, 1});
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 1);
  step_ = 1000;
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  EXPECT_TRUE(Holds(p, "  Время начала упаковки:" + std::string(67 - 24, ' ') + "23:59:58"));
  EXPECT_TRUE(Holds(p, "БД:" + std::string(67 - 39, ' ') + "00:00:02")) << p;
  EXPECT_TRUE(Holds(p, "00:00:04\r\nРабота завершена")) << p;
  // Every timed line ends in a time of the day or a duration below one day.
  for (size_t at = 0, end; (end = p.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = p.substr(at, end - at);
    if (!line.starts_with("  Время")) continue;
    ASSERT_EQ(line.size(), 75u) << line;
    const std::string time = line.substr(67);
    EXPECT_TRUE(time[2] == ':' && time[5] == ':') << line;
    EXPECT_LT(std::stoi(time.substr(0, 2)), 24) << line;
    EXPECT_EQ(time.find('-'), std::string::npos) << line;
  }
}

TEST_F(DbPackerTest, TemporaryDirectoryOverTheDatabaseIsRefused) {
  MakeDatabase({{"GOODS"}, {"PRICES", 0, "SUB"}});
  Add("GOODS", 5);
  for (const std::string& temp : {std::string("/"), db_dir_, db_dir_ + "/", db_dir_ + "/SUB",
                                  db_dir_ + "/SUB/DEEP", dir_.path(), db_dir_ + "/X/.."}) {
    SCOPED_TRACE(temp);
    tZnDBPacker packer(db_, temp, true, nullptr, &protocol_, false);
    EXPECT_THROW(packer.Pack(), core::EError);
    const std::string p = Protocol();
    EXPECT_TRUE(EndsWith(p, "\r\nУпаковка БД " + zst_ + "\r\n" + kNotDone + "Каталог " + temp +
                                " не может быть временным каталогом упаковки.\r\n"))
        << p;
    EXPECT_FALSE(protocol_.unsynced);
  }
  EXPECT_EQ(State("GOODS").added, 5u);
  EXPECT_TRUE(Exists(zst_));
}

// A temporary directory the user may not write in: the run ends saying which folder it could not
// make, in its error and in the protocol, and leaves the tables as they were.
TEST_F(DbPackerTest, AWorkFolderThatCannotBeMadeIsNamed) {
  struct tNoFolderEnv : platform::FaultEnv {
    using FaultEnv::FaultEnv;
    uint32_t CreateDirectory(std::string_view directory) override {
      if (!directory.ends_with("VETLANPK")) return FaultEnv::CreateDirectory(directory);
      platform::SetLastError(platform::kErrorAccessDenied);
      return platform::kErrorAccessDenied;
    }
  } denied(&clock_);
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  platform::ScopedEnv scoped(&denied);
  const std::string said = "Не удалось создать каталог " + temp_dir_ + "/VETLANPK";
  try {
    Run();
    ADD_FAILURE() << "the run went on";
  } catch (const core::EError& e) {
    EXPECT_EQ(e.Message(), said);
  }
  const std::string p = Protocol();
  EXPECT_TRUE(EndsWith(p, kNotDone + "  " + said + "\r\n")) << p;
  EXPECT_EQ(State("GOODS").added, 5u);
  ExpectNothingLeft();
}

// A database folder the run may not write in ("$TECHTAB" cannot be made there): the protocol
// names the folder under each table and the run goes on to its end, every record kept. Moved in
// the hot phase, the table is not packed; in the exclusive phase it is packed in place instead.
TEST_F(DbPackerTest, AFolderBesideTheTablesThatCannotBeMadeIsNamed) {
  struct tNoFolderEnv : platform::FaultEnv {
    using FaultEnv::FaultEnv;
    uint32_t CreateDirectory(std::string_view directory) override {
      if (directory != refused) return FaultEnv::CreateDirectory(directory);
      platform::SetLastError(platform::kErrorAccessDenied);
      return platform::kErrorAccessDenied;
    }
    std::string refused;
  } denied(&clock_);
  denied.refused = db_dir_ + "/$TECHTAB";
  struct Case {
    bool hot;
    const char* told;  // the line of each table before the reason
  } cases[] = {{true, " не упакована:"}, {false, " упаковывается стандартным алгоритмом."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hot ? "moved in the hot phase" : "moved in the exclusive phase");
    MakeDatabase({{"GOODS"}, {"NOTES"}});
    Add("GOODS", 5);
    Add("NOTES", 3);
    protocol_.Seek(0);
    protocol_.Truncate();
    {
      platform::ScopedEnv scoped(&denied);
      EXPECT_TRUE(Run(c.hot));
    }
    const std::string p = Protocol();
    for (const char* table : {"GOODS", "NOTES"})
      EXPECT_TRUE(Holds(p, std::string("\r\nТаблица ") + table + c.told + "\r\n" +
                               "  Не удалось создать каталог " + db_dir_ + "/$TECHTAB\r\n"))
          << p;
    EXPECT_TRUE(EndsWith(p, "Работа завершена\r\n")) << p;
    EXPECT_EQ(Live("GOODS"), 5u);
    EXPECT_EQ(Live("NOTES"), 3u);
    ExpectNothingLeft();
  }
}

// A table in a folder of its own whose folder in the work copy cannot be made is not packed, the
// protocol naming the folder; the other tables are packed.
TEST_F(DbPackerTest, ATablesFolderInTheWorkCopyThatCannotBeMadeIsNamed) {
  struct tNoFolderEnv : platform::FaultEnv {
    using FaultEnv::FaultEnv;
    uint32_t CreateDirectory(std::string_view directory) override {
      if (directory != refused) return FaultEnv::CreateDirectory(directory);
      platform::SetLastError(platform::kErrorAccessDenied);
      return platform::kErrorAccessDenied;
    }
    std::string refused;
  } denied(&clock_);
  const std::string folder = temp_dir_ + "/VETLANPK/SUB";
  denied.refused = folder;
  MakeDatabase({{"GOODS"}, {"PRICES", 0, "SUB"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  {
    platform::ScopedEnv scoped(&denied);
    EXPECT_TRUE(Run());
  }
  const std::string p = Protocol();
  EXPECT_TRUE(Holds(p, "\r\nТаблица PRICES не упакована:\r\n  Не удалось создать каталог " + folder +
                           "\r\n"))
      << p;
  EXPECT_TRUE(EndsWith(p, "Работа завершена\r\n")) << p;
  EXPECT_EQ(State("PRICES").added, 3u);
  EXPECT_EQ(State("GOODS").added, 0u) << "packed";
  EXPECT_EQ(Live("GOODS"), 5u);
  ExpectNothingLeft("SUB");
}

// A run refused for its temporary directory, then one refused because another program packs
// the database: each writes its header, that it did not complete, and why.
TEST_F(DbPackerTest, SecondPackerOfTheDatabaseIsRefused) {
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 5);
  {
    tZnDBPacker packer(db_, db_dir_, true, nullptr, &protocol_, false);
    EXPECT_THROW(packer.Pack(), core::EError);
  }
  ZnToolProcess other({"lock", zst_, std::to_string(0x7FFF0000u), "1", "-"});
  ASSERT_EQ(other.Line(), "locked");
  try {
    Run();
    ADD_FAILURE() << "a second run went on";
  } catch (const core::EError& e) {
    EXPECT_EQ(e.Message(), "БД " + zst_ + " уже упаковывается другой программой.");
  }
  EXPECT_EQ(Protocol(), Replaced(GoldenFile("refused_runs.prt"), "@DB@", db_dir_));
  EXPECT_FALSE(protocol_.unsynced);
  EXPECT_EQ(State("GOODS").added, 5u);
  other.EndInput();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_TRUE(Run());
}

}  // namespace
}  // namespace packer::testing
