// Transactions whose changes are refused: after the layer rolls the transaction back, the
// levels its callers still hold never answer as committed, a RollBack of theirs stays harmless,
// and the next transaction starts from the outermost level again.
#include <algorithm>
#include <climits>
#include <optional>
#include <sstream>

#include "core/log_hook.h"
#include "core/scoped_hook.h"
#include "dblayer/trans_man.h"
#include "engine/error_info.h"
#include "tests/dblayer/station_db_fixture.h"

namespace dblayer::testing {
namespace {

const std::string kRolledBack = "Транзакция откатилась, изменения не сохранены:\rGOODS";

std::vector<uint8_t>* g_finished = nullptr;
void RecordFinish(core::tEventCall& call) {
  g_finished->push_back(*static_cast<uint8_t*>(call.Data));
}
void CollectLog(void* log, std::string_view text) {
  static_cast<std::string*>(log)->append(text);
}

// GOODS: a unique main key and a name; the record with key 1 is stored before each test.
class TransManTest : public StationDbTest {
 protected:
  void SetUp() override {
    StationDbTest::SetUp();
    TSchemaDef def;
    def.PutDataBaseName("SHOP");
    TSubSchema* goods = CreateSubSchema(&def, "GOODS", "", "");
    goods->PutModeOpen(3);
    CreateSubSchemaField(goods, CreateSchemaField(&def, "ID", "", ftLongInt, 4, 0, ""),
                         kFieldData | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(goods, CreateSchemaField(&def, "NAME", "", ftAsciz, 10, 0, ""), kFieldData, "", "");
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(WriteDescription(def)));
    goods_.reset(db_->GetSubTable("GOODS"));
    ASSERT_NE(goods_, nullptr);
    ASSERT_GT(Add(1), 0);
    g_finished = &finished_;
    core::InstallAppEventHandler(kEvFinishTransaction, core::Proc2EventHandler(RecordFinish));
    log_hook_.emplace(core::LogHook{CollectLog, &log_});
    finished_.clear();
  }
  void TearDown() override {
    log_hook_.reset();
    core::RemoveAppEventHandler(kEvFinishTransaction, core::Proc2EventHandler(RecordFinish));
    goods_.reset();
    StationDbTest::TearDown();
  }
  // Adds the record through the table's own change transaction; raises when it is refused.
  int32_t Add(int32_t id) {
    core::Owned<tSimTable> change(goods_->CreateChangeTab(0));
    change->Rec()->SetAsInteger("ID", id);
    return goods_->AddSimDomain(change.get());
  }
  // The keys stored from `from` on, less `from`, as another reader sees them after the
  // transactions ended.
  std::vector<int32_t> Stored(int32_t from = 0, int32_t to = INT32_MAX) {
    core::Owned<tTable> t(db_->GetSubTable("GOODS"));
    std::vector<int32_t> ids;
    for (int32_t p = 1; p <= t->tItemNum(); ++p) {
      if (t->ItemGet(p) < 0) continue;
      const int32_t id = t->Rec()->GetAsInteger("ID");
      if (id >= from && id < to) ids.push_back(id - from);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // A caller's transaction over GOODS, as the callers of the layer start theirs.
  void Start(int16_t& level) {
    if (!IsTransaction()) {
      ClearTrans();
      AddTransTab(goods_.get());
    }
    StartTransaction(level);
  }

  core::Owned<tTable> goods_;
  std::vector<uint8_t> finished_;
  std::string log_;
  std::optional<core::ScopedHook<&core::SetLogHook>> log_hook_;
};

TEST_F(TransManTest, CommitAfterARefusedChangeRaisesAndStoresNothing) {
  int16_t level = -1;
  Start(level);
  ASSERT_GT(Add(2), 0);
  EXPECT_THROW(Add(1), engine::EZNException);  // a duplicate of the unique key
  // The caller does not look at the refusal and commits.
  EXPECT_EQ(ErrorOf([&] { Commit(level, true); }), kRolledBack);
  // Logged as the layer's errors are, as an EError.
  EXPECT_NE(log_.find("Транзакция откатилась, изменения не сохранены:"), std::string::npos);
  EXPECT_NE(log_.find("EError"), std::string::npos);
  // The controllers heard of the rollback only, never of a commit.
  EXPECT_EQ(finished_, std::vector<uint8_t>{0});
  EXPECT_EQ(Stored(), std::vector<int32_t>{1});
  EXPECT_FALSE(IsTransaction());
  EXPECT_EQ(TransState(), 2);

  // The counters start over: the next transaction is the outermost and reaches the engine.
  level = -1;
  Start(level);
  EXPECT_EQ(level, 0);
  ASSERT_GT(Add(3), 0);
  Commit(level, true);
  EXPECT_EQ(Stored(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(finished_, (std::vector<uint8_t>{0, 1}));
}

// Steps of a caller's run, by token:
//   S<i>  StartTransaction into slot i        A  a change that is stored (a new key)
//   D     a change refused (a duplicate key)   R  RollBack
//   C<i>  Commit(slot i, notify)               T<i>  CommitTrans(slot i)
//   c     Commit(0) with no StartTransaction of its own
// A trailing "!" expects the rolled-back error, which must leave no word of a commit. The
// changes that are stored take the keys 0, 1, ... of the run's own range.
struct CallerRun {
  const char* steps;
  std::vector<int32_t> stored;
};

TEST_F(TransManTest, LevelsOfARolledBackTransactionNeverAnswerAsCommitted) {
  const CallerRun runs[] = {
      {"S0 A D C0!", {}},
      {"S0 A D T0!", {}},
      // Nested: every level held when the layer rolled back refuses its commit.
      {"S0 S1 A D C1! C0!", {}},
      {"S0 S1 A D T1! T0!", {}},
      // A nested holder rolls back its own level (or again, after the layer) and goes on.
      {"S0 A S1 R C0!", {}},
      {"S0 S1 D R C0!", {}},
      // The caller's own RollBack, then its Commit.
      {"S0 A R C0!", {}},
      // The caller goes on with a change in a transaction of its own before committing: that
      // one is stored, the caller's is not.
      {"S0 A D A C0!", {1}},
      // Holders that roll back on the error close their levels.
      {"S0 S1 D C1! R", {}},
      {"S0 D R c", {}},
      // Without a rollback the answers are what they always were.
      {"c", {}},
      {"S0 S1 A C1 C0", {0}},
  };
  int32_t from = 0;
  for (const CallerRun& run : runs) {
    SCOPED_TRACE(run.steps);
    from += 1000;
    finished_.clear();
    int16_t slots[2] = {-1, -1};
    int32_t next = from;
    std::istringstream in(run.steps);
    for (std::string step; in >> step;) {
      SCOPED_TRACE(step);
      const bool refused = step.back() == '!';
      const int slot = step.size() > 1 && step[1] != '!' ? step[1] - '0' : 0;
      const auto commits = static_cast<size_t>(std::count(finished_.begin(), finished_.end(), 1));
      std::string error;
      switch (step[0]) {
        case 'S': Start(slots[slot]); break;
        case 'A': ASSERT_GT(Add(next++), 0); break;
        case 'D': EXPECT_THROW(Add(1), engine::EZNException); break;
        case 'R': RollBack(); break;
        case 'C': error = ErrorOf([&] { Commit(slots[slot], true); }); break;
        case 'T': error = ErrorOf([&] { CommitTrans(slots[slot]); }); break;
        case 'c': error = ErrorOf([] { Commit(0, true); }); break;
      }
      EXPECT_EQ(error, refused ? kRolledBack : "");
      if (refused) {
        EXPECT_EQ(static_cast<size_t>(std::count(finished_.begin(), finished_.end(), 1)), commits);
      }
    }
    EXPECT_FALSE(IsTransaction());
    EXPECT_EQ(Stored(from, from + 1000), run.stored);
    EXPECT_EQ(Stored(0, 2), std::vector<int32_t>{1});
    // Nothing is left behind: the next transaction is the outermost, and a Commit without a
    // start answers as it always did.
    int16_t level = -1;
    Start(level);
    EXPECT_EQ(level, 0);
    ASSERT_GT(Add(from + 500), 0);
    EXPECT_EQ(ErrorOf([&] { Commit(level, true); }), "");
    EXPECT_EQ(ErrorOf([] { Commit(0, true); }), "");
  }
}

}  // namespace
}  // namespace dblayer::testing
