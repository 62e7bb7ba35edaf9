// Two stations add records to one bound table at the same time, each through the project's
// data changers in its own process: every key is distinct and in the installation's range.
#include <algorithm>
#include <set>
#include <sstream>

#include "tests/project/users_db.h"
#include "tests/tools/tool_process.h"

namespace project::testing {
namespace {

using tools::testing::ToolProcess;

constexpr int32_t kLow3 = 3 << 20;
constexpr int kEach = 1000;

// Some tens of seconds under the sanitizers: labelled long.
class LongKeyProcessTest : public UsersDbTest {};

TEST_F(LongKeyProcessTest, TwoStationsGetDistinctKeysInTheRange) {
  Open();
  AddDepartments();
  for (int i = 1; i <= 2; ++i) {
    const std::string name = "K" + std::to_string(i);
    Add("STATIONS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСтанции", kLow3 + i);
      r.SetAsString("ИмяСтанции", name);
      r.SetAsInteger("КодПодр", 70);
    });
  }
  Add("USERS", [](dblayer::tIARecord& r) {
    r.SetAsInteger("ЛичныйКод", kLow3 + 1);
    r.SetAsString("ИмяПольз.", "Иванов");
    r.SetAsInteger("КодПодр", 70);
  });
  // This process is no station while the others work.
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
  owned_.clear();
  core::DisposeObject(db_);
  db_ = nullptr;
  engine_.Stop();
  started_ = false;

  std::vector<std::unique_ptr<ToolProcess>> stations;
  for (int i = 1; i <= 2; ++i) {
    const std::string home = dir_ / ("K" + std::to_string(i));
    ASSERT_EQ(platform::GetEnv().CreateDirectory(home), 0u);
    stations.push_back(std::make_unique<ToolProcess>(
        VT_PROJTOOL, std::vector<std::string>{"keys", home, file_, "K" + std::to_string(i), "3", "DOCS",
                                              std::to_string(kEach)}));
  }
  for (auto& s : stations) {
    const std::string out = s->Rest();
    EXPECT_EQ(s->Wait(), 0) << out;
    std::istringstream words(out);
    std::string added;
    int count = 0;
    int32_t first = 0, last = 0;
    words >> added >> count >> first >> last;
    EXPECT_EQ(added, "added") << out;
    EXPECT_EQ(count, kEach) << out;
    EXPECT_GT(first, kLow3) << out;
    EXPECT_GT(last, first) << out;
  }

  engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
  started_ = true;
  DoneUsers();
  db_ = dblayer::DataBaseOpen(file_, true);
  InitUsers();
  ASSERT_NE(db_, nullptr);
  std::vector<int32_t> keys = Values("DOCS", "Код");
  ASSERT_EQ(keys.size(), size_t(2 * kEach));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::set<int32_t>(keys.begin(), keys.end()).size(), keys.size());
  EXPECT_EQ(keys.front(), kLow3 + 1);
  EXPECT_EQ(keys.back(), kLow3 + 2 * kEach);
}

}  // namespace
}  // namespace project::testing
