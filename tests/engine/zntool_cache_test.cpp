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
