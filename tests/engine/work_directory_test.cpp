// One station's work directory shared by several engine processes that start and end at the
// same moments: no start fails because another process is probing or emptying the directory,
// no process loses its files to another, and the last one to end removes the directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_entry.h"
#include "tests/platform/test_support.h"

namespace engine {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Exit codes of a worker.
constexpr int kInitFailed = 10;
constexpr int kOwnFileLost = 11;

// Starts the engine, leaves a file of its own in the work directory, finds it again just
// before ending, and ends; `rounds` times.
int Worker(const std::string& temp, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    INIT init;
    init.temp_directory = temp;
    init.station_name = "ST1";
    init.trans_directory = temp;
    tZnContext* c = nullptr;
    if (znCreate(c) != 0) return kInitFailed;
    if (znInit(c, &init) != 0) {
      znShut(c);
      return kInitFailed;
    }
    const std::string mine =
        temp + "/ST1/P" + std::to_string(getpid()) + "_" + std::to_string(round) + ".TMP";
    std::ofstream(mine) << "mine";
    // Give the others time to start and end around this one.
    for (int i = 0; i < 50; ++i) sched_yield();
    const bool kept = Exists(mine);
    znShut(c);
    if (!kept) return kOwnFileLost;
  }
  return 0;
}

TEST(WorkDirectory, ProcessesStartingAndEndingTogetherNeverFailOrLoseFiles) {
  TempDir dir;
  constexpr int kProcesses = 8;
  constexpr int kRounds = 25;
  for (int batch = 0; batch < 3; ++batch) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kProcesses; ++i) {
      children.push_back(std::make_unique<Child>([&](Child::Channel& ch) {
        ch.Receive();  // all start at once
        return Worker(dir.path(), kRounds);
      }));
    }
    for (auto& child : children) child->Send('g');
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0) << "batch " << batch;
    EXPECT_FALSE(Exists(dir / "ST1")) << "batch " << batch;
  }
}

}  // namespace
}  // namespace engine
