// The shared page cache between real processes: two zntool stations of one work directory scan
// the same table; the second is served from what the first cached, and the cached object is
// counted once with both as its users until the last lets it go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/engine/zntool_process.h"
#include "tests/platform/test_support.h"

namespace {

using engine::testing::RunZntool;
using engine::testing::Station;
using platform::testing::TempDir;
using platform::testing::U8;

const std::vector<std::string> kCacheOptions = {"--cache", "256",          "--image-limit",
                                                "256",     "--pool-limit", "2048"};

// "ok resources R users U... read B1 B2 B3" as numbers.
struct CacheView {
  std::vector<long> users;
  long read[4] = {};
};
CacheView View(const std::string& answer) {
  std::istringstream in(answer);
  std::string word;
  CacheView v;
  long resources = -1;
  in >> word >> word >> resources >> word;
  EXPECT_EQ(word, "users") << answer;
  for (long r = 0; r < resources; ++r) {
    long u = 0;
    in >> u;
    v.users.push_back(u);
  }
  in >> word;
  EXPECT_EQ(word, "read") << answer;
  in >> v.read[1] >> v.read[2] >> v.read[3];
  return v;
}

TEST(ZntoolCache, TheSecondStationReadsTheRecordImagesTheFirstCached) {
  TempDir dir;
  Station a(dir.path(), "ST", kCacheOptions);
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(a.Ask("append T 600"), "ok appended 600");
  ASSERT_EQ(a.Ask("scan T"), "ok records 600");

  Station b(dir.path(), "ST", kCacheOptions);
  ASSERT_EQ(b.Ask("open T"), "ok");
  ASSERT_EQ(b.Ask("scan T"), "ok records 600");
  CacheView seen = View(b.Ask("cache"));
  EXPECT_EQ(seen.users, std::vector<long>{2});
  EXPECT_GE(seen.read[3], 600 * 13);  // every image came from the cache

  ASSERT_EQ(a.Ask("close T"), "ok");
  EXPECT_EQ(View(b.Ask("cache")).users, std::vector<long>{1});
  ASSERT_EQ(b.Ask("close T"), "ok");
  EXPECT_EQ(View(b.Ask("cache")).users, std::vector<long>{});
}

TEST(ZntoolCache, TwoStationsReadingAConstantPartShareOneCachedCopy) {
  TempDir dir;
  auto [code, text] = RunZntool(dir.path(), {"load", "T", "3000", "5"});
  ASSERT_EQ(code, 0u) << text;
  Station a(dir.path(), "ST", kCacheOptions);
  Station b(dir.path(), "ST", kCacheOptions);
  ASSERT_EQ(a.Ask("open T 4"), "ok");  // constant part only: read only, no locks
  ASSERT_EQ(b.Ask("open T 4"), "ok");
  ASSERT_EQ(b.Ask("scan T"), "ok records 3000");
  CacheView seen = View(b.Ask("cache"));
  EXPECT_EQ(seen.users, std::vector<long>{2});
  EXPECT_GT(seen.read[1], 0);
  ASSERT_EQ(b.Ask("close T"), "ok");
  EXPECT_EQ(View(a.Ask("cache")).users, std::vector<long>{1});
  ASSERT_EQ(a.Ask("scan T"), "ok records 3000");
}

// A station reads a cached constant part without the pool's mutex; when another station's
// close moves it within the pool, the next reads find it where it went.
TEST(ZntoolCache, AConstantPartMovedInThePoolByAnotherStationIsReadWhereItWent) {
  TempDir dir;
  for (const char* table : {"U", "T"}) {
    auto [code, text] = RunZntool(dir.path(), {"load", table, "3000", "5"});
    ASSERT_EQ(code, 0u) << text;
  }
  Station a(dir.path(), "ST", kCacheOptions);
  Station b(dir.path(), "ST", kCacheOptions);
  ASSERT_EQ(b.Ask("open U 4"), "ok");  // cached first: T's data lie after U's
  ASSERT_EQ(a.Ask("open T 4"), "ok");
  std::vector<std::string> before;
  for (const char* n : {"1", "1500", "3000"}) before.push_back(a.Ask(std::string("get T ") + n));
  ASSERT_EQ(View(a.Ask("cache")).users, (std::vector<long>{1, 1}));
  ASSERT_EQ(b.Ask("close U"), "ok");
  ASSERT_EQ(View(a.Ask("cache")).users, std::vector<long>{1});
  std::vector<std::string> after;
  for (const char* n : {"1", "1500", "3000"}) after.push_back(a.Ask(std::string("get T ") + n));
  EXPECT_EQ(after, before);
  EXPECT_EQ(before[1].rfind("ok 1500 ", 0), 0u) << before[1];
  ASSERT_EQ(a.Ask("scan T"), "ok records 3000");
}

// A station killed while it used cached objects never counts itself out of them. Once no
// station that uses them is alive, the next one to open the table reads its files as they are,
// not what the dead one cached before the table was packed: neither the record images of the
// change log the pack started again nor the constant part it replaced.
TEST(ZntoolCache, WhatAKilledStationCachedIsNotReadAfterThePack) {
  TempDir dir;
  for (const char* table : {"U", "X"}) {
    auto [code, text] = RunZntool(dir.path(), {"load", table, "3000", "5"});
    ASSERT_EQ(code, 0u) << text;
  }
  // The live station keeps the pools of record images and of constant parts in use.
  Station live(dir.path(), "ST", kCacheOptions);
  ASSERT_EQ(live.Ask("create V NAME:0:10"), "ok");
  ASSERT_EQ(live.Ask("open X 4"), "ok");
  Station writer(dir.path(), "W");
  ASSERT_EQ(writer.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(writer.Ask("append T 50"), "ok appended 50");
  ASSERT_EQ(writer.Ask("close T"), "ok");
  {
    Station killed(dir.path(), "ST", kCacheOptions);
    ASSERT_EQ(killed.Ask("open T"), "ok");
    ASSERT_EQ(killed.Ask("scan T"), "ok records 50");
    ASSERT_EQ(killed.Ask("open U 4"), "ok");
    ASSERT_EQ(killed.Ask("scan U"), "ok records 3000");
    killed.Kill();
  }
  ASSERT_EQ(writer.Ask("open U"), "ok");
  ASSERT_EQ(writer.Ask("change U 1 CHANGED"), "ok record 1 image 1");
  ASSERT_EQ(writer.Ask("close U"), "ok");
  for (const char* table : {"T", "U"}) {
    auto [packed, said] = RunZntool(dir.path(), {"pack", table});
    ASSERT_EQ(packed, 0u) << said;
  }
  // The new images take the places of the old ones in the change log.
  ASSERT_EQ(writer.Ask("open T"), "ok");
  ASSERT_EQ(writer.Ask("add T NEW51"), "ok record 51 image 1");
  ASSERT_EQ(writer.Ask("change T 3 NEW3"), "ok record 3 image 2");

  ASSERT_EQ(live.Ask("open T"), "ok");
  EXPECT_EQ(live.Ask("get T 3"), "ok 3 NEW3");
  EXPECT_EQ(live.Ask("get T 51"), "ok 51 NEW51");
  EXPECT_EQ(live.Ask("find T R3"), "ok found 0");
  ASSERT_EQ(live.Ask("open U 4"), "ok");
  ASSERT_EQ(writer.Ask("open U 4"), "ok");
  for (const char* n : {"1", "2", "1500", "3000"}) {
    const std::string get = std::string("get U ") + n;
    EXPECT_EQ(live.Ask(get), writer.Ask(get)) << get;
  }
  EXPECT_EQ(live.Ask("find U CHANGED"), "ok found 1 1");
  // Only the live station counts among the users of what is cached.
  for (const long users : View(live.Ask("cache")).users) EXPECT_EQ(users, 1);
}

// The last live user of a cached object lets it go though a killed station still counts
// among its users.
TEST(ZntoolCache, TheLastLiveUserLetsACachedObjectGoThoughAKilledOneCountsToo) {
  TempDir dir;
  Station live(dir.path(), "ST", kCacheOptions);
  ASSERT_EQ(live.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(live.Ask("append T 20"), "ok appended 20");
  ASSERT_EQ(live.Ask("create V NAME:0:10"), "ok");
  {
    Station killed(dir.path(), "ST", kCacheOptions);
    ASSERT_EQ(killed.Ask("open T"), "ok");
    ASSERT_EQ(killed.Ask("scan T"), "ok records 20");
    killed.Kill();
  }
  ASSERT_EQ(View(live.Ask("cache")).users, (std::vector<long>{2, 1}));
  ASSERT_EQ(live.Ask("close T"), "ok");
  EXPECT_EQ(View(live.Ask("cache")).users, std::vector<long>{1});
}

// The dictionary is a mapped file: when another process cuts it, the station's next look at it
// ends the station with the in-page error, its message and exit code 233, not a bare SIGBUS.
TEST(ZntoolCache, ADictionaryCutByAnotherProcessEndsTheStationWithTheInPageError) {
  TempDir dir;
  Station a(dir.path(), "ST", kCacheOptions);
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(a.Ask("append T 600"), "ok appended 600");
  ASSERT_EQ(a.Ask("scan T"), "ok records 600");
  std::string dictionary;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.path().filename() == "DBCDict") dictionary = e.path();
  ASSERT_FALSE(dictionary.empty());
  ASSERT_EQ(truncate(dictionary.c_str(), 0), 0);

  std::string said = a.Ask("cache");
  for (std::string line; !(line = a.Line()).empty();) said += "\n" + line;
  EXPECT_EQ(a.Wait(), 233u);
  EXPECT_NE(said.find(U8(u8"Системе не удалось обеспечить программе доступ к области памяти.")),
            std::string::npos)
      << said;
}

}  // namespace
