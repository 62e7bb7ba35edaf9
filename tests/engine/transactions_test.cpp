// Transactions over several tables with the shared transaction log: its bytes, commit and
// rollback, sequence numbers, a second station on another thread, and a damaged log.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/log_hook.h"
#include "engine/io_state.h"
#include "engine/log_snapshot.h"
#include "engine/record_access.h"
#include "engine/table_log_internal.h"
#include "engine/trans_log.h"
#include "engine/trans_log_format.h"
#include "platform/last_error.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_env.h"
#include "tests/engine/table_fixture.h"
#include "core/scoped_hook.h"

namespace engine {
namespace {

TEST(TransLogFormat, GoldenBytes) {
  std::vector<tTransData> list(2);
  list[0].station = "ST1";
  list[0].id = MakeTransId(1, 0x01020304);
  list[0].tables = {"/DB/A", "/DB/B"};
  list[1].station = "ST2";
  list[1].id = MakeTransId(0, 0x0A0B0C0D);
  list[1].tables = {"/DB2/C"};
  const std::vector<uint8_t> expected = {
      'Z', 'a', 'r', 'n', 'e', 'x', 0,    1,    2,    7,  // common header, kind 7
      2,   0,   0,   0,                                   // two directories
      2,   0,   0,   0,                                   // two transactions
      '/', 'D', 'B', 0,                                   // directory at 0
      '/', 'D', 'B', '2', 0,                              // directory at 4
      'S', 'T', '1', 0,   1,   0,   4,    3,    2,    1,  // station, sequence 1, expiry
      2,   0,   0,   0,                                   // two tables
      0,   0,   0,   0,   'A', 0,                         //
      0,   0,   0,   0,   'B', 0,                         //
      'S', 'T', '2', 0,   0,   0,   0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 0, 0,  //
      4,   0,   0,   0,   'C', 0,
  };
  EXPECT_EQ(EncodeTransLog(list), expected);
  std::vector<tTransData> back;
  ASSERT_EQ(DecodeTransLog(expected.data(), expected.size(), back), 0);
  EXPECT_EQ(back, list);
  // An empty log is its 18-byte header.
  const std::vector<uint8_t> empty = EncodeTransLog({});
  EXPECT_EQ(empty.size(), kTransLogHeaderSize);
  ASSERT_EQ(DecodeTransLog(empty.data(), empty.size(), back), 0);
  EXPECT_TRUE(back.empty());
  // A writer killed between writing a shorter image and cutting the file left the old tail:
  // what the header counts is read.
  std::vector<uint8_t> cut_short = empty;
  cut_short.insert(cut_short.end(), expected.begin() + 18, expected.end());
  ASSERT_EQ(DecodeTransLog(cut_short.data(), cut_short.size(), back), 0);
  EXPECT_TRUE(back.empty());
}

TEST(TransLogFormat, DamageIsRefusedKeepingWhatWasRead) {
  std::vector<tTransData> list(2);
  list[0].station = "S";
  list[0].id = MakeTransId(0, 5);
  list[0].tables = {"/D/A"};
  list[1].station = "S";
  list[1].id = MakeTransId(1, 5);
  list[1].tables = {"/D/B", "/D/C"};
  const std::vector<uint8_t> good = EncodeTransLog(list);
  std::vector<tTransData> back;
  std::vector<uint8_t> bad = good;
  bad.back() = 'X';  // last byte not zero: nothing is kept
  EXPECT_EQ(DecodeTransLog(bad.data(), bad.size(), back), -105);
  EXPECT_TRUE(back.empty());
  bad = good;
  bad.resize(bad.size() - 2);  // cut inside the last table entry
  bad.back() = 0;
  EXPECT_EQ(DecodeTransLog(bad.data(), bad.size(), back), -105);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].tables.size(), 1u);  // the last one with the tables read so far
  bad = good;
  bad[kTransLogHeaderSize + 4 + 2 + 6 + 4] = 200;  // a directory offset outside the file
  EXPECT_EQ(DecodeTransLog(bad.data(), bad.size(), back), -105);
  bad.assign(good.begin(), good.begin() + 17);
  EXPECT_EQ(DecodeTransLog(bad.data(), bad.size(), back), -105);
}

// One transaction of station "S" whose `entries` tables all name the directory string at
// `offset`, the first of the log's one directory of `dir_length` bytes: the shape of a damaged
// station file that once made every start decode gigabytes of names.
std::vector<uint8_t> RepeatedDirectoryLog(size_t dir_length, uint32_t entries,
                                          uint32_t offset = 0) {
  std::vector<uint8_t> log(kTransLogHeaderSize, 0);
  amFormZarnexHeader(log.data(), kFkTransLog);
  PutU32(&log[kTransLogDirCount], 1);
  PutU32(&log[kTransLogTransCount], 1);
  log.insert(log.end(), dir_length, 'D');
  log.push_back(0);
  const uint8_t record[] = {'S', 0, 0, 0, 5, 0, 0, 0};  // station, sequence 0, expiry 5
  log.insert(log.end(), std::begin(record), std::end(record));
  uint8_t word[4];
  PutU32(word, entries);
  log.insert(log.end(), word, word + 4);
  PutU32(word, offset);
  for (uint32_t i = 0; i < entries; ++i) {
    log.insert(log.end(), word, word + 4);
    log.push_back(0);  // empty base name
  }
  return log;
}

TEST(TransLogFormat, TableEntriesMustNameADirectoryStartWithinTheBound) {
  struct Case {
    const char* what;
    size_t dir_length;
    uint32_t entries, offset;
    tZnResult rc;
  };
  const Case cases[] = {
      {"sound", 4, 3, 0, 0},
      {"inside a directory string", 4, 1, 2, -105},
      {"past the directories", 4, 1, 5, -105},
      {"names adding up past the bound", 65536, 300, 0, -105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> log = RepeatedDirectoryLog(c.dir_length, c.entries, c.offset);
    std::vector<tTransData> back;
    EXPECT_EQ(DecodeTransLog(log.data(), log.size(), back), c.rc);
    ASSERT_EQ(back.size(), 1u);
    size_t names = 0;
    for (const std::string& name : back[0].tables) names += name.size();
    EXPECT_LE(names, kTransLogMaxDecoded);
    if (c.rc == 0) {
      EXPECT_EQ(back[0].tables.size(), c.entries);
    }
  }
}

class TransTest : public testing::TableTest {
 protected:
  explicit TransTest(bool on_disk = false) : TableTest(on_disk) {}
  void SetUp() override {
    TableTest::SetUp();
    a_ = Create("A");
    b_ = Create("B");
  }
  void TearDown() override {
    if (trans_ != nullptr) znFinishTransaction(trans_, 0);
    amTableClose(a_);
    amTableClose(b_);
    TableTest::TearDown();
  }
  int32_t Add(tTableHandle h) {
    std::vector<uint8_t> record((*h)->RecordLength(), 0);
    return amLogAppend(**h, 0, record.data());
  }
  tLogState Disk(tTableHandle h) {
    tLogState s;
    EXPECT_EQ((*h)->ReadLogHead(s), 0);
    return s;
  }
  std::vector<tTransData> LogList() {
    tTransLog& log = Manager().TransLog();
    log.LockTransLogHead();
    log.ReadTransLog();
    std::vector<tTransData> list = log.List();
    log.UnLockTransLogHead();
    return list;
  }
  tTableHandle a_ = nullptr, b_ = nullptr;
  tTrans* trans_ = nullptr;
};

TEST_F(TransTest, CommitPublishesBothTablesTogether) {
  ASSERT_EQ(Add(a_), 1);
  tTableHandle both[] = {a_, b_};
  ASSERT_EQ(znStartTransaction(both, 2, trans_), 0);
  EXPECT_EQ(znIsTransactionalTable(a_), 1);
  ASSERT_EQ(LogList().size(), 1u);
  EXPECT_EQ(LogList()[0].station, "ST1");
  EXPECT_EQ(LogList()[0].tables.size(), 2u);
  ASSERT_EQ(Add(a_), 2);
  ASSERT_EQ(Add(b_), 1);
  // The heads keep the counts of the start and carry the label.
  EXPECT_EQ(Disk(a_).total, 1u);
  EXPECT_FALSE(IsEmptyTransId(Disk(a_).trans_id));
  EXPECT_EQ(Disk(b_).total, 0u);
  EXPECT_EQ((*a_)->LogState().total, 2u);
  ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  EXPECT_EQ(trans_, nullptr);
  EXPECT_EQ(Disk(a_).total, 2u);
  EXPECT_TRUE(IsEmptyTransId(Disk(a_).trans_id));
  EXPECT_EQ(Disk(b_).total, 1u);
  EXPECT_EQ(znIsTransactionalTable(b_), 0);
  EXPECT_TRUE(LogList().empty());
}

TEST_F(TransTest, RollbackRestoresTheCountsAndSnapshots) {
  ASSERT_EQ(Add(a_), 1);
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  ASSERT_EQ(Add(a_), 2);
  tPhoto* inside = nullptr;
  ASSERT_EQ(amMakePhoto(**a_, inside), 0);
  EXPECT_EQ(inside->state.total, 2u);
  ASSERT_EQ(znFinishTransaction(trans_, 0), 0);
  EXPECT_EQ((*a_)->LogState().total, 1u);
  EXPECT_EQ(Disk(a_).total, 1u);
  EXPECT_EQ(inside->state.total, 1u);  // the snapshot went back with the table
  AssignPhoto(inside, nullptr);
  // The next change overwrites what the transaction appended.
  ASSERT_EQ(Add(a_), 2);
  EXPECT_EQ(Disk(a_).added, 2u);
}

TEST_F(TransTest, SequenceNumbersAreReused) {
  tTrans* first = nullptr;
  ASSERT_EQ(znStartTransaction(&a_, 1, first), 0);
  ASSERT_EQ(znStartTransaction(&b_, 1, trans_), 0);
  EXPECT_EQ(TransSequence(first->Id()), 0);
  EXPECT_EQ(TransSequence(trans_->Id()), 1);
  ASSERT_EQ(znFinishTransaction(first, 1), 0);
  ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  EXPECT_EQ(TransSequence(trans_->Id()), 0);
  // A table of the open transaction cannot start another; joining it is fine.
  EXPECT_EQ(znStartTransaction(&a_, 1, first), -72);
  EXPECT_EQ(znStartTransaction(&b_, 1, trans_), 0);
  EXPECT_EQ(trans_->Tables().size(), 2u);
}

TEST_F(TransTest, ReadOnlyTablesAreLeftOut) {
  tTableHandle r = Create("R", false, kOmShared);
  amTableClose(r);
  ASSERT_EQ(amTableOpen(Path("R"), "", "", r, kOmShared | kOmReadOnly), 0);
  tTableHandle both[] = {r, a_};
  ASSERT_EQ(znStartTransaction(both, 2, trans_), 0);
  EXPECT_EQ(znIsTransactionalTable(r), 0);
  EXPECT_EQ(trans_->Tables().size(), 1u);
  tTableHandle none[] = {nullptr};
  tTrans* other = nullptr;
  EXPECT_EQ(znStartTransaction(none, 1, other), -7);
  amTableClose(r);
}

TEST_F(TransTest, ClosingATableRollsItsTransactionBack) {
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  ASSERT_EQ(Add(a_), 1);
  amTableClose(a_);
  EXPECT_TRUE(LogList().empty());
  EXPECT_EQ(znFinishTransaction(trans_, 1), -71);
  EXPECT_EQ(trans_, nullptr);
  ASSERT_EQ(amTableOpen(Path("A"), "", "", a_, kOmShared), 0);
  EXPECT_EQ(Disk(a_).total, 0u);
  EXPECT_TRUE(IsEmptyTransId(Disk(a_).trans_id));
}

TEST_F(TransTest, ADamagedLogFailsEveryTransactionCall) {
  std::vector<uint8_t> bytes = Read(Manager().TransLog().Path());
  bytes.push_back('X');
  Manager().TransLog().Close();
  Write(Manager().TransLog().Path(), bytes);
  ASSERT_EQ(Manager().TransLog().Activate(), 0);  // its header is sound
  EXPECT_EQ(znStartTransaction(&a_, 1, trans_), -105);
  EXPECT_EQ(trans_, nullptr);
  // A new start of the station writes back what could be read and the next one works.
  tTableManager& tm = Manager();
  EXPECT_EQ(tm.Activate(), -105);
  EXPECT_EQ(tm.Activate(), 0);
  EXPECT_EQ(znStartTransaction(&a_, 1, trans_), 0);
}

TEST_F(TransTest, AStationStartingOnALogOfRepeatedLongNamesGetsTheLogsMessage) {
  const std::string path = Manager().TransLog().Path();
  const std::vector<uint8_t> damaged = RepeatedDirectoryLog(65536, 300);
  Manager().TransLog().Close();
  Write(path, damaged);
  auto start = [&](tZnResult expected) {
    std::thread([&] {
      INIT init = init_;
      init.station_name = "ST2";
      tZnContext* c = nullptr;
      znCreate(c);
      EXPECT_EQ(znInit(c, &init), expected);
      if (expected < 0) {
        EXPECT_EQ(c->error_info.Info().error_name, path);
        std::string text;
        znMessage(expected, text);
        EXPECT_EQ(text, "Файл журнала транзакций поврежден");
      }
      znShut(c);
    }).join();
  };
  start(-105);
  // The damaged bytes are kept; the log keeps what was read before the damage.
  EXPECT_EQ(Read(path.substr(0, path.size() - 4) + ".B00"), damaged);
  std::vector<tTransData> mended;
  const std::vector<uint8_t> now = Read(path);
  ASSERT_EQ(DecodeTransLog(now.data(), now.size(), mended), 0);
  ASSERT_EQ(mended.size(), 1u);
  EXPECT_LT(mended[0].tables.size(), 300u);
  start(0);
  ASSERT_EQ(Manager().TransLog().Activate(), 0);
  EXPECT_EQ(znStartTransaction(&a_, 1, trans_), 0);
}

TEST_F(TransTest, ALogThatIsNoTransactionLogIsPutAside) {
  const std::string path = Manager().TransLog().Path();
  Manager().TransLog().Close();
  Write(path, std::vector<uint8_t>(30, 'x'));
  ASSERT_EQ(Manager().Activate(), 0);
  EXPECT_EQ(Read(path).size(), kTransLogHeaderSize);
  EXPECT_EQ(Read(path.substr(0, path.size() - 4) + ".B00"), std::vector<uint8_t>(30, 'x'));
}

TEST_F(TransTest, ALabelIsClearedOnlyInAChangeLogPart) {
  // A dead transaction of another station lists a real table and a file that is none.
  const std::vector<uint8_t> foreign(40, 'x');
  Write(File("X", kTfLog), foreign);
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  tTransLog& log = Manager().TransLog();
  ASSERT_EQ(log.LockTransLogHead(), 0);
  ASSERT_EQ(log.ReadTransLog(), 0);
  ASSERT_EQ(log.List().size(), 1u);
  log.List()[0].station = "ST9";  // as if another station had left it
  log.List()[0].id = MakeTransId(0, 1);
  log.List()[0].tables.push_back((*a_)->Directory() + "X");
  log.MarkChanged();
  ASSERT_EQ(log.WriteTransLog(), 0);
  log.UnLockTransLogHead();
  ASSERT_EQ(Manager().RollBackAnyTrans(), 0);
  EXPECT_TRUE(LogList().empty());
  EXPECT_EQ(Read(File("X", kTfLog)), foreign);
  EXPECT_TRUE(IsEmptyTransId(Disk(a_).trans_id));
  EXPECT_EQ(znFinishTransaction(trans_, 1), -71);  // ours was the one taken for dead
}

// A second station on a thread of its own, with its own context.
class OtherStation {
 public:
  explicit OtherStation(const INIT& base) : init_(base) { init_.station_name = "ST2"; }
  // Runs `body` on the station's thread with table T open.
  template <class Body>
  void Run(const std::string& table, Body body) {
    std::thread([&] {
      tZnContext* c = nullptr;
      znCreate(c);
      ASSERT_EQ(znInit(c, &init_), 0);
      tTableHandle h = nullptr;
      ASSERT_EQ(amTableOpen(table, "", "", h, kOmShared), 0);
      body(**h, *c);
      amTableClose(h);
      znShut(c);
    }).join();
  }

 private:
  INIT init_;
};

// A second station started beforehand, on a thread of its own with table `table` open, that
// runs what it is given while the caller waits: it needs no log head to start meanwhile.
class StartedStation {
 public:
  StartedStation(const INIT& base, const std::string& table) : init_(base) {
    init_.station_name = "ST2";
    thread_ = std::thread([this, table] { Body(table); });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~StartedStation() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Do(std::function<void(tTab&)> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
  }

 private:
  void Body(const std::string& table) {
    tZnContext* c = nullptr;
    znCreate(c);
    EXPECT_EQ(znInit(c, &init_), 0);
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableOpen(table, "", "", h, kOmShared), 0);
    std::unique_lock<std::mutex> lock(mutex_);
    ready_ = true;
    cv_.notify_all();
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || job_; });
      if (job_) {
        if (h != nullptr) job_(**h);
        job_ = nullptr;
        cv_.notify_all();
        continue;
      }
      break;
    }
    lock.unlock();
    if (h != nullptr) amTableClose(h);
    znShut(c);
  }
  INIT init_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void(tTab&)> job_;
  bool ready_ = false, stop_ = false;
};

TEST_F(TransTest, AStationStartingUnderTheNameOfALiveOneLeavesItsTransactions) {
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  ASSERT_EQ(Add(a_), 1);
  // Another context of the same station name starts while the transaction lives.
  std::thread([&] {
    tZnContext* c = nullptr;
    znCreate(c);
    INIT same = init_;
    EXPECT_EQ(znInit(c, &same), 0);
    znShut(c);
  }).join();
  EXPECT_EQ(LogList().size(), 1u);
  EXPECT_EQ(znFinishTransaction(trans_, 1), 0);
  EXPECT_EQ(Disk(a_).total, 1u);
}

TEST_F(TransTest, ATransactionWhoseStationLetItsByteGoIsRolledBackByTheNext) {
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  ASSERT_EQ(Add(a_), 1);
  // As when its process ends: the byte goes, the entry and the label stay.
  Manager().TransLog().ReleaseLive(trans_->Id());
  OtherStation st(init_);
  st.Run(Path("A"), [&](tTab& t, tZnContext&) {
    std::vector<uint8_t> record(t.RecordLength(), 0);
    EXPECT_EQ(amLogAppend(t, 0, record.data()), 1);
  });
  EXPECT_TRUE(LogList().empty());
  EXPECT_EQ(znFinishTransaction(trans_, 1), -71);
}

TEST_F(TransTest, AnotherStationWaitsForALiveTransactionThenGivesUpWithMinus72) {
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  ASSERT_EQ(Add(a_), 1);
  INIT other = init_;
  other.time_out = 1;
  OtherStation st(other);
  platform::FakeClock clock(core::Now());
  platform::ScopedEnv scoped(&clock);
  st.Run(Path("A"), [&](tTab& t, tZnContext& c) {
    std::vector<uint8_t> record(t.RecordLength(), 0);
    EXPECT_EQ(amLogAppend(t, 0, record.data()), -72);
    EXPECT_EQ(c.error_info.Info().error_name, t.FullTabName());
    // Reading without waiting sees the state of the transaction's start.
    tPhoto* p = nullptr;
    ASSERT_EQ(amMakePhoto(t, p), 0);
    EXPECT_EQ(p->state.total, 0u);
    AssignPhoto(p, nullptr);
    // A transaction over the table is refused while the other one lives.
    tTableHandle h = t.FirstHandle();
    tTrans* tr = nullptr;
    EXPECT_EQ(znStartTransaction(&h, 1, tr), -72);
  });
  // After the expiry the other station rolls the transaction back and goes on.
  clock.Advance(int64_t{init_.trans_time_out + 2} * 1000);
  st.Run(Path("A"), [&](tTab& t, tZnContext&) {
    std::vector<uint8_t> record(t.RecordLength(), 0);
    EXPECT_EQ(amLogAppend(t, 0, record.data()), 1);
  });
  EXPECT_TRUE(LogList().empty());
  // This station's transaction was cut off: commit gives -71 and rolls back.
  EXPECT_EQ(znFinishTransaction(trans_, 1), -71);
  EXPECT_EQ(Disk(a_).total, 1u);
  EXPECT_EQ(Disk(a_).added, 1u);
}

// The entry a station appended last is not read back while no other head came between; one
// a rollback gave back is read where another station wrote over it.
TEST_F(TransTest, AnEntryGivenBackByARollbackIsReadWhereAnotherStationWroteOver) {
  ASSERT_EQ(Add(a_), 1);
  ASSERT_EQ(Add(a_), 2);
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  std::vector<uint8_t> record((*a_)->RecordLength(), 0);
  PutU24(record.data(), 1);
  ASSERT_EQ(znRecordUpdate(a_, record.data(), nullptr), int32_t(0x1000000) + 3);
  ASSERT_EQ(znFinishTransaction(trans_, 0), 0);
  ASSERT_EQ(znReadRecord(nullptr, a_, 1, record.data()), 0);  // what the next look builds on
  // Another station deletes record 1: its entry takes the place the rollback gave back.
  OtherStation st(init_);
  st.Run(Path("A"), [&](tTab& t, tZnContext&) { EXPECT_EQ(amLogAppend(t, 1, nullptr), 0); });
  EXPECT_EQ(znReadRecord(nullptr, a_, 1, record.data()), -kZnRecordDeleted);
  EXPECT_EQ(znReadRecord(nullptr, a_, 2, record.data()), 0);
}

// The log is read in one call asking for more than it held when last seen; a log longer than
// that, or met for the first time, is read whole all the same.
TEST_F(TransTest, ALogLongerThanItsReadIsReadWhole) {
  tTransLog& log = Manager().TransLog();
  ASSERT_EQ(log.LockTransLogHead(), 0);
  ASSERT_EQ(log.ReadTransLog(), 0);
  for (uint16_t i = 1; i <= 300; ++i) {
    tTransData t;
    t.station = "ST9";
    t.id = MakeTransId(i, TransNow() + 1000);
    t.tables = {(*a_)->Directory() + "A_TABLE_WITH_A_LONGER_NAME" + std::to_string(i)};
    log.List().push_back(t);
  }
  log.MarkChanged();
  ASSERT_EQ(log.WriteTransLog(), 0);
  const std::vector<tTransData> written = log.List();
  ASSERT_GT(Read(log.Path()).size(), size_t{2 * kTransLogReadAhead});
  ASSERT_EQ(log.ReadTransLog(), 0);
  EXPECT_EQ(log.List(), written);
  log.UnLockTransLogHead();
  // A log object that never saw it.
  tTransLog other;
  other.SetParam("ST3", log.Path(), kZnModeTransactions);
  ASSERT_EQ(other.Activate(), 0);
  ASSERT_EQ(other.LockTransLogHead(), 0);
  ASSERT_EQ(other.ReadTransLog(), 0);
  EXPECT_EQ(other.List(), written);
  other.List().clear();
  other.MarkChanged();
  ASSERT_EQ(other.WriteTransLog(), 0);
  other.UnLockTransLogHead();
  other.Close();
  EXPECT_EQ(Read(log.Path()), EncodeTransLog({}));
}

// Real files: the log's view and the byte locks are the system's.
class TransOnDiskTest : public TransTest {
 protected:
  TransOnDiskTest() : TransTest(true) {}
};

// The log is taken from its view while it shows what this station last read or wrote: a log
// another station changed meanwhile is read, and its entries stay when this one rewrites it.
TEST_F(TransOnDiskTest, ALogAnotherStationChangedIsReadAgainAndItsEntryKept) {
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  ASSERT_EQ(Add(a_), 1);
  ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  StartedStation st(init_, Path("B"));
  tTrans* other = nullptr;
  st.Do([&](tTab& t) {
    tTableHandle h = t.FirstHandle();
    EXPECT_EQ(znStartTransaction(&h, 1, other), 0);
  });
  ASSERT_EQ(Add(a_), 2);
  ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  std::vector<tTransData> list = LogList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].station, "ST2");
  // This station sees the other's transaction over B as it starts one of its own.
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  EXPECT_EQ(LogList().size(), 2u);
  st.Do([&](tTab& t) {
    std::vector<uint8_t> record(t.RecordLength(), 0);
    EXPECT_EQ(amLogAppend(t, 0, record.data()), 1);
    EXPECT_EQ(znFinishTransaction(other, 1), 0);
  });
  ASSERT_EQ(Add(a_), 3);
  ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  EXPECT_TRUE(LogList().empty());
  EXPECT_EQ(Read(Manager().TransLog().Path()), EncodeTransLog({}));
  EXPECT_EQ(Disk(a_).total, 3u);
  EXPECT_EQ(Disk(b_).total, 1u);
}

// A commit lets go of its own transaction's bytes only: another transaction of the same
// station, with the byte below, is still alive to other stations.
TEST_F(TransOnDiskTest, ACommitLeavesTheBytesOfTheStationsOtherTransaction) {
  ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
  tTrans* second = nullptr;
  ASSERT_EQ(znStartTransaction(&b_, 1, second), 0);
  ASSERT_EQ(TransSequence(second->Id()), 1u);
  ASSERT_EQ(Add(a_), 1);
  ASSERT_EQ(Add(b_), 1);
  ASSERT_EQ(znFinishTransaction(second, 1), 0);
  INIT other = init_;
  other.time_out = 1;
  OtherStation st(other);
  platform::FakeClock clock(core::Now());
  platform::ScopedEnv scoped(&clock);
  st.Run(Path("A"), [&](tTab& t, tZnContext&) {
    std::vector<uint8_t> record(t.RecordLength(), 0);
    EXPECT_EQ(amLogAppend(t, 0, record.data()), -72);
  });
  ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  EXPECT_EQ(Disk(a_).total, 1u);
  EXPECT_EQ(Disk(b_).total, 1u);
}

// Counts the resizes of any file.
class ResizeCountEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t SetEndOfFile(platform::FileHandle handle) override {
    ++resizes;
    return EnvWrapper::SetEndOfFile(handle);
  }
  int resizes = 0;
};

TEST_F(TransTest, TheLogGrowsByItsWritesAndIsResizedOnlyToBeCut) {
  ResizeCountEnv env(&platform::GetEnv());
  {
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(znStartTransaction(&a_, 1, trans_), 0);
    EXPECT_EQ(env.resizes, 0);
    ASSERT_EQ(Add(a_), 1);
    ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  }
  EXPECT_EQ(env.resizes, 1);
  EXPECT_EQ(Read(Manager().TransLog().Path()), EncodeTransLog({}));
  EXPECT_EQ(Disk(a_).total, 1u);
}

// Runs an action, once, at the first flush of any file.
class FirstFlushEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t FlushFile(platform::FileHandle handle) override {
    if (std::function<void()> act = std::exchange(action, nullptr)) act();
    return EnvWrapper::FlushFile(handle);
  }
  std::function<void()> action;
};

TEST_F(TransTest, WhileACommitFlushesOthersFinishTheirsAndLeaveItAloneThoughExpired) {
  tTableHandle c = Create("C");
  amTableClose(c);
  platform::FakeClock clock(core::Now());
  FirstFlushEnv env(&clock);
  platform::ScopedEnv scoped(&env);
  tTableHandle both[] = {a_, b_};
  ASSERT_EQ(znStartTransaction(both, 2, trans_), 0);
  ASSERT_EQ(Add(a_), 1);
  ASSERT_EQ(Add(b_), 1);
  bool ran = false;
  env.action = [&] {
    // The commit is flushing its first table; its transaction has outlived its expiry.
    clock.Advance(int64_t{init_.trans_time_out + 2} * 1000);
    OtherStation st(init_);
    st.Run(Path("C"), [&](tTab& t, tZnContext&) {
      tTableHandle h = t.FirstHandle();
      tTrans* tr = nullptr;
      ASSERT_EQ(znStartTransaction(&h, 1, tr), 0);
      std::vector<uint8_t> record(t.RecordLength(), 0);
      EXPECT_EQ(amLogAppend(t, 0, record.data()), 1);
      EXPECT_EQ(znFinishTransaction(tr, 1), 0);
      ran = true;
    });
  };
  EXPECT_EQ(znFinishTransaction(trans_, 1), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(Disk(a_).total, 1u);
  EXPECT_EQ(Disk(b_).total, 1u);
  EXPECT_TRUE(IsEmptyTransId(Disk(b_).trans_id));
  EXPECT_TRUE(LogList().empty());
}

// Fails, once, the head write (a write at offset 0) or a flush of one file, after running an
// action at that moment.
class FailOneFileEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t WriteFileAt(platform::FileHandle handle, int64_t offset, const void* buffer,
                       size_t count, size_t* done) override {
    if (flush && after_head && offset == 0 && Is(handle)) head_written_ = true;
    if (!flush && offset == 0 && Hit(handle)) {
      *done = 0;
      return Fail();
    }
    return EnvWrapper::WriteFileAt(handle, offset, buffer, count, done);
  }
  uint32_t FlushFile(platform::FileHandle handle) override {
    if (flush && (!after_head || head_written_) && Hit(handle)) return Fail();
    return EnvWrapper::FlushFile(handle);
  }
  bool flush = false;  // else the head write
  bool after_head = false;  // the flush fails only once the head was written
  std::string path;  // the file to fail; empty: none
  std::function<void()> action;

 private:
  bool Is(platform::FileHandle handle) {
    bool same = false;
    return !path.empty() && SameFile(handle, path, &same) == 0 && same;
  }
  bool Hit(platform::FileHandle handle) {
    if (!Is(handle)) return false;
    path.clear();
    if (std::function<void()> act = std::exchange(action, nullptr)) act();
    return true;
  }
  static uint32_t Fail() {
    platform::SetLastError(platform::kErrorWriteFault);
    return platform::kErrorWriteFault;
  }
  bool head_written_ = false;
};

// A commit that fails on its second table after publishing the first: the first stays
// committed, with what another station committed on it in between; the second goes back.
// A flush that fails comes before any head is published: both go back.
TEST_F(TransTest, ACommitFailingAfterPublishingATableKeepsItAndWhatOthersBuiltOnIt) {
  struct Case {
    const char* what;
    bool flush;
    bool other_station;
  };
  const Case cases[] = {
      {"head write, alone", false, false},
      {"head write, another station between", false, true},
      {"flush", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t a_before = Disk(a_).total, b_before = Disk(b_).total;
    tTableHandle both[] = {a_, b_};
    ASSERT_EQ(znStartTransaction(both, 2, trans_), 0);
    ASSERT_EQ(Add(a_), static_cast<int32_t>(a_before + 1));
    ASSERT_EQ(Add(b_), static_cast<int32_t>(b_before + 1));
    // The commit publishes in its own order: the fault hits the second.
    tTab* first = trans_->Tables()[0];
    tTab* second = trans_->Tables()[1];
    tTableHandle first_h = first->FirstHandle(), second_h = second->FirstHandle();
    const uint32_t first_before = first_h == a_ ? a_before : b_before;
    const uint32_t second_before = first_h == a_ ? b_before : a_before;
    FailOneFileEnv env(&platform::GetEnv());
    env.flush = c.flush;
    env.path = second->SysFileName(kTfLog);
    bool ran = false;
    // The commit holds the log's head while it publishes: the station is started before.
    std::optional<StartedStation> st;
    if (c.other_station) {
      st.emplace(init_, first->FullTabName());
      env.action = [&] {
        st->Do([&](tTab& t) {
          std::vector<uint8_t> record(t.RecordLength(), 0);
          EXPECT_EQ(amLogAppend(t, 0, record.data()), static_cast<int32_t>(first_before + 2));
          ran = true;
        });
      };
    }
    std::string log;
    tZnResult rc = 0;
    {
      core::ScopedHook<&core::SetLogHook> logged(core::LogHook{
          [](void* text, std::string_view line) { *static_cast<std::string*>(text) += line; },
          &log});
      platform::ScopedEnv scoped(&env);
      rc = znFinishTransaction(trans_, 1);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(trans_, nullptr);
    EXPECT_TRUE(env.path.empty());  // the fault was met
    EXPECT_EQ(ran, c.other_station);
    EXPECT_EQ(context_->error_info.Info().file_name, second->SysFileName(kTfLog));
    if (c.flush) {
      EXPECT_EQ(log.find("committed before it"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("committed before it: " + first->FullTabName()), std::string::npos)
          << log;
      EXPECT_NE(log.find("at " + second->FullTabName()), std::string::npos) << log;
    }
    // The first holds the transaction's change and the other station's after it.
    const tLogState first_disk = Disk(first_h);
    EXPECT_EQ(first_disk.total,
              first_before + (c.flush ? 0u : c.other_station ? 2u : 1u));
    EXPECT_TRUE(IsEmptyTransId(first_disk.trans_id));
    // The second is back at the start, its label gone.
    const tLogState second_disk = Disk(second_h);
    EXPECT_EQ(second_disk.total, second_before);
    EXPECT_TRUE(IsEmptyTransId(second_disk.trans_id));
    EXPECT_EQ(znIsTransactionalTable(a_), 0);
    EXPECT_EQ(znIsTransactionalTable(b_), 0);
    EXPECT_TRUE(LogList().empty());
    // Both go on from there.
    EXPECT_EQ(Add(first_h), static_cast<int32_t>(first_disk.total + 1));
    EXPECT_EQ(Add(second_h), static_cast<int32_t>(second_before + 1));
  }
}

// A start whose lock fails at any step, the sequence byte of a new transaction included,
// answers the failure and leaves the log and the tables as they were; the next start goes on.
TEST_F(TransTest, AStartFailingAtAnyLockLeavesTheLogAndTheTablesAsTheyWere) {
  tTableHandle both[] = {a_, b_};
  const std::string log_path = Manager().TransLog().Path();
  bool failed_once = false;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(::testing::Message() << "lock " << nth);
    ASSERT_LT(nth, 100);
    platform::FaultEnv env;
    env.FailNth(platform::FaultEnv::Op::kLock, nth, platform::kErrorWriteFault);
    tZnResult rc = 0;
    {
      platform::ScopedEnv scoped(&env);
      rc = znStartTransaction(both, 2, trans_);
    }
    if (!env.Failed(platform::FaultEnv::Op::kLock)) {
      ASSERT_EQ(rc, 0);
      break;
    }
    failed_once = true;
    EXPECT_LT(rc, 0);
    EXPECT_EQ(trans_, nullptr);
    EXPECT_EQ(Read(log_path), EncodeTransLog({}));
    for (tTableHandle h : both) {
      EXPECT_TRUE(IsEmptyTransId(Disk(h).trans_id));
      EXPECT_EQ(znIsTransactionalTable(h), 0);
    }
  }
  EXPECT_TRUE(failed_once);
  ASSERT_EQ(Add(a_), 1);
  ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
  EXPECT_EQ(Disk(a_).total, 1u);
}

// Once a commit has published its tables (or a rollback restored them), what fails after it,
// the removal of its entry from the log or the flush of the heads, changes nothing others see:
// the answer is success and the program log tells what failed. The entry left in the log holds
// no table: another station that finds it, expired, goes on over the committed change, and
// this station starts its next transaction over the same tables at once, exclusive or not.
TEST_F(TransTest, WhatFailsAfterTheTablesArePublishedLeavesTheAnswerSuccess) {
  struct Case {
    const char* what;
    bool commit;
    bool flush;  // else the log's write
    bool exclusive;
    const char* logged;
  };
  const Case cases[] = {
      {"log entry of a commit", true, false, false, "entry stays"},
      {"heads' flush", true, true, false, "not on the device"},
      {"log entry of a rollback", false, false, false, "entry stays"},
      {"log entry of a commit, exclusive installation", true, false, true, "entry stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.exclusive && !(init_.mode & kZnModeExclusive)) {
      amTableClose(a_);
      amTableClose(b_);
      znShut(context_);
      init_.mode |= kZnModeExclusive;
      ASSERT_EQ(znCreate(context_), 0);
      ASSERT_EQ(znInit(context_, &init_), 0);
      ASSERT_EQ(amTableOpen(Path("A"), "", "", a_, kOmShared), 0);
      ASSERT_EQ(amTableOpen(Path("B"), "", "", b_, kOmShared), 0);
    }
    const std::string log_path = Manager().TransLog().Path();
    const uint32_t a_before = Disk(a_).total, b_before = Disk(b_).total;
    tTableHandle both[] = {a_, b_};
    ASSERT_EQ(znStartTransaction(both, 2, trans_), 0);
    ASSERT_EQ(Add(a_), static_cast<int32_t>(a_before + 1));
    ASSERT_EQ(Add(b_), static_cast<int32_t>(b_before + 1));
    FailOneFileEnv env(&platform::GetEnv());
    env.flush = c.flush;
    env.after_head = c.flush;
    env.path = c.flush ? (*a_)->SysFileName(kTfLog) : log_path;
    std::string log;
    tZnResult rc = 0;
    {
      core::ScopedHook<&core::SetLogHook> logged(core::LogHook{
          [](void* text, std::string_view line) { *static_cast<std::string*>(text) += line; },
          &log});
      platform::ScopedEnv scoped(&env);
      rc = znFinishTransaction(trans_, c.commit ? 1 : 0);
    }
    EXPECT_TRUE(env.path.empty());  // the fault was met
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(trans_, nullptr);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    uint32_t a_now = a_before + (c.commit ? 1 : 0);
    const uint32_t b_now = b_before + (c.commit ? 1 : 0);
    EXPECT_EQ(Disk(a_).total, a_now);
    EXPECT_EQ(Disk(b_).total, b_now);
    EXPECT_TRUE(IsEmptyTransId(Disk(a_).trans_id));
    EXPECT_TRUE(IsEmptyTransId(Disk(b_).trans_id));
    EXPECT_EQ(znIsTransactionalTable(a_), 0);
    if (!c.flush && !c.exclusive) {  // an exclusive log is not open to a reader beside
      // The file still lists the finished transaction.
      std::vector<tTransData> left;
      const std::vector<uint8_t> bytes = Read(log_path);
      ASSERT_EQ(DecodeTransLog(bytes.data(), bytes.size(), left), 0);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].tables.size(), 2u);
    }
    if (!c.exclusive) {
      // Another station meets the entry expired and builds on the committed change.
      memory_->clock.Advance(int64_t{init_.trans_time_out + 2} * 1000);
      OtherStation st(init_);
      st.Run(Path("A"), [&](tTab& t, tZnContext&) {
        tTableHandle h = t.FirstHandle();
        tTrans* tr = nullptr;
        ASSERT_EQ(znStartTransaction(&h, 1, tr), 0);
        std::vector<uint8_t> record(t.RecordLength(), 0);
        EXPECT_EQ(amLogAppend(t, 0, record.data()), static_cast<int32_t>(a_now + 1));
        EXPECT_EQ(znFinishTransaction(tr, 1), 0);
      });
      ++a_now;
      EXPECT_EQ(Disk(a_).total, a_now);
    }
    // This station goes on over both tables at once.
    const uint32_t start = core::GetTickCount();
    ASSERT_EQ(znStartTransaction(both, 2, trans_), 0);
    EXPECT_LT(core::GetTickCount() - start, 1000u);  // nothing was waited for
    EXPECT_EQ(Add(a_), static_cast<int32_t>(a_now + 1));
    EXPECT_EQ(Add(b_), static_cast<int32_t>(b_now + 1));
    ASSERT_EQ(znFinishTransaction(trans_, 1), 0);
    EXPECT_EQ(Disk(a_).total, a_now + 1);
    EXPECT_EQ(Disk(b_).total, b_now + 1);
    if (!c.exclusive) {
      EXPECT_EQ(Read(log_path), EncodeTransLog({}));
    }
  }
}

}  // namespace
}  // namespace engine
