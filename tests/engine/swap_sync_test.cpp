// The order of directory syncs in the maintenance swap, seen through the platform seam: both
// folders are synced before the table's data file is deleted, the table's folder again
// before the data file moves in, and after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/table_pack.h"
#include "engine/seams.h"
#include "engine/table_pack_swap.h"
#include "platform/env.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

// Records deletes, renames and directory syncs by the last part of the name.
class RecordingEnv : public platform::EnvWrapper {
 public:
  explicit RecordingEnv(platform::Env* target) : EnvWrapper(target) {}
  uint32_t DeleteFile(std::string_view name) override {
    calls.push_back("delete " + Last(name));
    return EnvWrapper::DeleteFile(name);
  }
  uint32_t DeleteOpenFile(platform::FileHandle handle, std::string_view name) override {
    calls.push_back("delete " + Last(name));
    return EnvWrapper::DeleteOpenFile(handle, name);
  }
  uint32_t RenameFile(std::string_view from, std::string_view to) override {
    calls.push_back("rename " + Last(to));
    return EnvWrapper::RenameFile(from, to);
  }
  uint32_t SyncDirectory(std::string_view directory) override {
    calls.push_back("sync " + Last(directory));
    return EnvWrapper::SyncDirectory(directory);
  }
  static std::string Last(std::string_view name) {
    const size_t slash = name.find_last_of('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
  }
  std::vector<std::string> calls;
};

class SwapSyncTest : public testing::TableTest {
 protected:
  // The table "T" and a complete copy of it in "$TECHTAB", ready to be swapped in.
  void PrepareCopy() {
    tTableHandle h = Create("T", false, 0);
    amTableClose(h);
    WriteConstPart("T", true);
    base = File("T", kTfHead);
    base.resize(base.size() - 4);
    tech = TechTableName(base);
    ASSERT_TRUE(FileSystem().MakeDirectory(tech.substr(0, tech.find_last_of('/'))));
    for (int k : {kFkAssociator, kFkData, kFkLogEntries, kFkLogImages})
      Write(amSysFileName(tech, k), Read(amSysFileName(base, k)));
  }
  std::string base, tech;
};

TEST_F(SwapSyncTest, FoldersAreSyncedAroundTheCommitAndTheDataFile) {
  PrepareCopy();
  RecordingEnv env(&platform::GetEnv());
  {
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(amSwapTableFiles({base, tech, false, true}), 0);
  }
  // The engine spells the table's folder upper-case.
  std::string dir = dir_.path().substr(dir_.path().find_last_of('/') + 1);
  for (char& c : dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> expected = {
      "sync $TECHTAB", "sync " + dir,  "delete T.ZDT",  "delete T.ZAS", "delete T.ZDN",
      "delete T.ZDR",  "rename T.ZAS", "rename T.ZDN",  "rename T.ZDR", "sync " + dir,
      "rename T.ZDT",  "sync " + dir};
  std::vector<std::string> got = env.calls;
  // What follows is the tidying of the copy's folder.
  got.resize(std::min(got.size(), expected.size()));
  EXPECT_EQ(got, expected);
}

std::vector<std::string>* g_calls = nullptr;

// A crash test stops a process at a step: the step must come before its file is touched.
TEST_F(SwapSyncTest, EachStepIsAnnouncedBeforeItsFileIsTouched) {
  PrepareCopy();
  RecordingEnv env(&platform::GetEnv());
  g_calls = &env.calls;
  tSeams seams = Seams();
  seams.maintenance_step = [](const char* step) {
    g_calls->push_back(std::string("step ") + step);
  };
  {
    platform::ScopedEnv scoped(&env);
    const tScopedSeams steps(seams);
    ASSERT_EQ(amSwapTableFiles({base, tech, false, true}), 0);
  }
  EXPECT_EQ(Seams().maintenance_step, nullptr);  // the engine's own seams again
  std::vector<std::string> steps;
  for (size_t i = 0; i < env.calls.size(); ++i) {
    if (!env.calls[i].starts_with("step ")) continue;
    const std::string step = env.calls[i].substr(5);  // "delete ZDT", "sync before commit"
    const size_t space = step.find(' ');
    steps.push_back(step);
    ASSERT_LT(i + 1, env.calls.size()) << step;
    if (step.starts_with("sync "))
      EXPECT_TRUE(env.calls[i + 1].starts_with("sync ")) << step;
    else
      EXPECT_EQ(env.calls[i + 1], step.substr(0, space) + " T." + step.substr(space + 1));
  }
  steps.resize(std::min<size_t>(steps.size(), 11));  // then the copy's folder is tidied
  EXPECT_EQ(steps, (std::vector<std::string>{"sync before commit", "delete ZDT", "delete ZAS",
                                             "delete ZDN", "delete ZDR", "rename ZAS",
                                             "rename ZDN", "rename ZDR", "sync before ZDT",
                                             "rename ZDT", "sync after ZDT"}));
}

}  // namespace
}  // namespace engine
