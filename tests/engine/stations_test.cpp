// Several station processes writing one table at once, with the default settings (retry
// time-out 5 s, transaction life 5 s): nobody is refused, a killed station holds nobody up,
// and new stations start while the others write. Where the bound is the system's own promise
// (a request within 1 s) it is measured; the rates are printed for comparison only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "tests/engine/zntool_process.h"
#include "tests/platform/test_support.h"

namespace {

using engine::testing::RunZntool;
using engine::testing::Station;
using platform::testing::TempDir;

constexpr uint32_t kPromisedMillis = 1000;

struct Load {
  int refused = 0;
  uint32_t longest = 0;  // milliseconds of the slowest request
  uint32_t millis = 0;   // of the whole run
};

// Station `name` adds `count` records to `table` and changes each once in a transaction of
// its own; every answer is checked, and every request timed.
Load Write(Station& s, const std::string& name, int count, const std::string& table = "T") {
  Load load;
  const uint32_t begin = core::GetTickCount();
  const auto ask = [&](const std::string& command, const char* expected) {
    const uint32_t t0 = core::GetTickCount();
    const std::string answer = s.Ask(command);
    load.longest = std::max(load.longest, core::GetTickCount() - t0);
    if (answer.rfind(expected, 0) != 0) {
      ++load.refused;
      ADD_FAILURE() << name << " " << command << ": " << answer;
    }
  };
  for (int k = 1; k <= count; ++k) {
    ask("add " + table + " " + name, "ok record ");
    ask("begin " + table, "ok sequence ");
    ask("change " + table + " " + std::to_string(k) + " " + name, "ok record ");
    ask("commit", "ok");
  }
  load.millis = core::GetTickCount() - begin;
  return load;
}

TEST(Stations, ThreeStationsWritingOneTableAreNeitherRefusedNorHeldUp) {
  TempDir dir;
  constexpr int kEach = 60;
  double alone_rate = 0;
  {
    Station solo(dir.path(), "SOLO");
    ASSERT_EQ(solo.Ask("create S NAME:0:10"), "ok");
    const Load alone = Write(solo, "SOLO", kEach, "S");
    EXPECT_EQ(alone.refused, 0);
    alone_rate = 2.0 * kEach * 1000 / std::max<uint32_t>(1, alone.millis);
    EXPECT_EQ(solo.Ask("drop S"), "ok");
  }
  Station a(dir.path(), "A"), b(dir.path(), "B"), c(dir.path(), "C");
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(b.Ask("open T"), "ok");
  ASSERT_EQ(c.Ask("open T"), "ok");
  Load loads[3];
  const uint32_t begin = core::GetTickCount();
  {
    std::thread ta([&] { loads[0] = Write(a, "A", kEach); });
    std::thread tb([&] { loads[1] = Write(b, "B", kEach); });
    std::thread tc([&] { loads[2] = Write(c, "C", kEach); });
    ta.join();
    tb.join();
    tc.join();
  }
  const uint32_t millis = std::max<uint32_t>(1, core::GetTickCount() - begin);
  uint32_t longest = 0;
  for (const Load& l : loads) {
    EXPECT_EQ(l.refused, 0);
    longest = std::max(longest, l.longest);
  }
  EXPECT_LT(longest, kPromisedMillis);
  // Every add and change is there: 3 x kEach records, each changed once.
  EXPECT_EQ(a.Ask("scan T"), "ok records " + std::to_string(3 * kEach));
  const std::string n = std::to_string(3 * kEach);
  const std::string counts = "ok total " + n + " added " + n + " deleted 0 changed " + n + " ";
  EXPECT_EQ(a.Ask("state T").substr(0, counts.size()), counts);
  const double together = 6.0 * kEach * 1000 / millis;
  std::printf("one station %.0f commits/s; three together %.0f commits/s; slowest %u ms\n",
              alone_rate, together, longest);
  a.Ask("quit");
  b.Ask("quit");
  c.Ask("quit");
  auto [code, text] = RunZntool(dir.path(), {"verify", "T"});
  EXPECT_EQ(code, 0u) << text;
}

TEST(Stations, AStationKilledInsideItsTransactionHoldsNobodyUp) {
  TempDir dir;
  Station a(dir.path(), "A"), b(dir.path(), "B"), c(dir.path(), "C");
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(b.Ask("open T"), "ok");
  ASSERT_EQ(c.Ask("open T"), "ok");
  ASSERT_EQ(b.Ask("add T before"), "ok record 1 image 1");
  ASSERT_EQ(a.Ask("begin T"), "ok sequence 0");
  ASSERT_EQ(a.Ask("add T inside"), "ok record 2 image 2");
  ASSERT_EQ(a.Ask("change T 1 inside"), "ok record 1 image 3");
  a.Kill();
  for (Station* s : {&b, &c}) {
    const uint32_t t0 = core::GetTickCount();
    const std::string answer = s->Ask("add T after");
    const uint32_t millis = core::GetTickCount() - t0;
    EXPECT_LT(millis, kPromisedMillis);
    EXPECT_EQ(answer.rfind("ok record ", 0), 0u) << answer;
    std::printf("a change after the kill took %u ms\n", millis);
  }
  // The killed station's changes are gone; the two records added after it are there.
  EXPECT_EQ(b.Ask("translog"), "ok 0");
  EXPECT_EQ(b.Ask("state T"),
            "ok total 3 added 3 deleted 0 changed 0 label 0 own 2 2 0 0 trans 0 cut 0");
  EXPECT_EQ(c.Ask("get T 1"), "ok 1 before");
  EXPECT_EQ(c.Ask("find T inside"), "ok found 0");
}

TEST(Stations, AWaitingStationIsServedWhenTheTransactionEnds) {
  TempDir dir;
  Station a(dir.path(), "A"), b(dir.path(), "B");
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(b.Ask("open T"), "ok");
  ASSERT_EQ(a.Ask("begin T"), "ok sequence 0");
  ASSERT_EQ(a.Ask("add T inside"), "ok record 1 image 1");
  // B's change waits for A's transaction, whichever comes first; it is never refused.
  std::string answer;
  std::thread waiter([&] { answer = b.Ask("add T waited"); });
  EXPECT_EQ(a.Ask("add T more"), "ok record 2 image 2");
  EXPECT_EQ(a.Ask("commit"), "ok");
  waiter.join();
  EXPECT_EQ(answer, "ok record 3 image 3");
}

TEST(Stations, StationsStartWhileThreeWrite) {
  TempDir dir;
  Station a(dir.path(), "A"), b(dir.path(), "B"), c(dir.path(), "C");
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(b.Ask("open T"), "ok");
  ASSERT_EQ(c.Ask("open T"), "ok");
  // The writers go on in rounds until every start is done.
  std::atomic<bool> starting{true};
  int refused[3] = {}, rounds[3] = {};
  std::vector<std::thread> writers;
  Station* stations[] = {&a, &b, &c};
  const char* names[] = {"A", "B", "C"};
  for (int k = 0; k < 3; ++k)
    writers.emplace_back([&, k] {
      do {
        refused[k] += Write(*stations[k], names[k], 5).refused;
        ++rounds[k];
      } while (starting);
    });
  for (int k = 0; k < 25; ++k) {
    Station s(dir.path(), "NEW" + std::to_string(k));  // its first line must be "ready"
    EXPECT_EQ(s.Ask("open T"), "ok");
    EXPECT_EQ(s.Ask("quit"), "");
  }
  starting = false;
  for (std::thread& t : writers) t.join();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(refused[k], 0);
  EXPECT_EQ(a.Ask("scan T"),
            "ok records " + std::to_string(5 * (rounds[0] + rounds[1] + rounds[2])));
}

}  // namespace
