// Verification of a change log against what the record routines can write: a record deleted
// twice, or changed after its deletion, is damage even when the counters add up; and the raw
// append of the test fixtures refuses both, as the record routines do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_hook.h"
#include "engine/batch_changes.h"
#include "engine/byte_order.h"
#include "engine/file_routines.h"
#include "engine/record_access.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_log_internal.h"
#include "engine/table_verify.h"
#include "tests/engine/table_fixture.h"
#include "core/scoped_hook.h"

namespace engine {
namespace {

using testing::TableTest;

class TableVerifyTest : public TableTest {
 protected:
  // T with records 1..3 added and record 2 deleted through the record routines.
  void Make() {
    tTableHandle h = Create("T");
    for (const char* name : {"A", "B", "C"}) {
      std::vector<uint8_t> r = Record(0, name, 1);
      ASSERT_GT(znRecordUpdate(h, r.data(), nullptr), 0);
    }
    ASSERT_EQ(znRecordDelete(h, 2), 0);
    znTableClose(h);
  }
  // Writes one more entry {number, next image or 0} (with its image) at the end of T's log
  // and counts it in the log head, bypassing every check: a log damaged by hand.
  void Forge(uint32_t number, bool change) {
    tTableHandle h = nullptr;
    ASSERT_EQ(znTableOpen(Path("T"), "", "", h, 0), 0);
    tTab& t = **h;
    tLogState& log = t.LogState();
    uint8_t entry[kLogEntrySize];
    if (change) {
      std::vector<uint8_t> r = Record(number, "FORGED", 9);
      ASSERT_EQ(
          amWriteFile(t.File(kTfImages), static_cast<int32_t>(log.ImageOffset(log.NextImage(), 17)),
                      r.data(), true, 17),
          17);
      SetDiffer(entry, number, log.NextImage());
    } else {
      SetDiffer(entry, number, 0);
    }
    ASSERT_EQ(amWriteFile(t.File(kTfLog), static_cast<int32_t>(log.EntriesEnd()), entry, true,
                          kLogEntrySize),
              kLogEntrySize);
    ++(change ? log.changed : log.deleted);
    ASSERT_EQ(t.WriteLogHead(), 0);
    znTableClose(h);
  }
};

// The program log names the source line that found the damage, and only once.
TEST_F(TableVerifyTest, DamageFoundLeavesALogLineSayingWhere) {
  Make();
  Forge(2, false);
  std::string log;
  tZnResult rc = 0;
  {
    core::ScopedHook<&core::SetLogHook> logged(core::LogHook{
        [](void* text, std::string_view line) { *static_cast<std::string*>(text) += line; }, &log});
    rc = znTableVerify(Path("T"), "", "", 0);
  }
  EXPECT_EQ(rc, -kZnBadLog);
  const std::string head = "ZARNEX: damaged data, error 80, found at table_verify.cpp:";
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  const std::string line = log.substr(head.size());
  EXPECT_GT(std::stoi(line), 0) << log;
  EXPECT_EQ(line.find("\r\n"), line.size() - 2) << log;
}

TEST_F(TableVerifyTest, ALogThatDeletesOrChangesADeletedRecordIsDamaged) {
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    Make();
    ASSERT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
    Forge(2, change);
    EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), -kZnBadLog);
    ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
  }
  // A record deleted after a change of its own is no damage.
  Make();
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableOpen(Path("T"), "", "", h, kOmShared), 0);
  std::vector<uint8_t> r = Record(3, "CHANGED", 2);
  ASSERT_GT(znRecordUpdate(h, r.data(), nullptr), 0);
  ASSERT_EQ(znRecordDelete(h, 3), 0);
  znTableClose(h);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
}

int g_started = 0, g_stopped = 0;
void CountStart(int32_t, int32_t, const char*) { ++g_started; }
void CountStop() { ++g_stopped; }

// The caller's progress window closes whether the check passes or finds damage.
TEST_F(TableVerifyTest, ACheckStopsTheProgressItStartedEvenWhenItFindsDamage) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    Make();
    if (damaged) Forge(2, false);
    g_started = g_stopped = 0;
    context_->start_callback = CountStart;
    context_->stop_callback = CountStop;
    EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), damaged ? -kZnBadLog : 0);
    context_->start_callback = nullptr;
    context_->stop_callback = nullptr;
    EXPECT_GT(g_started, 0);
    EXPECT_EQ(g_stopped, g_started);
    ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
  }
}

TEST_F(TableVerifyTest, TheRawAppendRefusesADeletedRecordAndWritesNothing) {
  Make();
  const std::vector<uint8_t> entries = Read(File("T", kTfLog));
  const std::vector<uint8_t> images = Read(File("T", kTfImages));
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableOpen(Path("T"), "", "", h, kOmShared), 0);
  std::vector<uint8_t> r = Record(0, "AGAIN", 3);
  EXPECT_EQ(amLogAppend(**h, 2, nullptr), -kZnRecordDeleted);
  EXPECT_EQ(amLogAppend(**h, 2, r.data()), -kZnRecordDeleted);
  EXPECT_EQ(amLogAppend(**h, 9, nullptr), -kZnBadRecordNumber);
  // The record routines answer the same.
  EXPECT_EQ(znRecordDelete(h, 2), -kZnRecordDeleted);
  PutU24(r.data(), 2);
  EXPECT_EQ(znRecordUpdate(h, r.data(), nullptr), -kZnRecordDeleted);
  znTableClose(h);
  // A table opened without additions, changes or deletions refuses them too.
  struct Case {
    uint32_t mode;
    uint32_t number;
    bool with_record;
  };
  for (const Case c : {Case{kOmNoAdd, 0, true}, Case{kOmNoModify, 1, true},
                       Case{kOmState20000, 1, false}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(znTableOpen(Path("T"), "", "", h, kOmShared | c.mode), 0);
    EXPECT_EQ(amLogAppend(**h, c.number, c.with_record ? r.data() : nullptr), -kZnForbidden);
    znTableClose(h);
  }
  EXPECT_EQ(Read(File("T", kTfLog)), entries);
  EXPECT_EQ(Read(File("T", kTfImages)), images);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
}

}  // namespace
}  // namespace engine
