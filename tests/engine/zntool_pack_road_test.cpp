// The packing road driven through zntool from several processes: a station keeps changing the
// live table while another process copies and packs it, and the crash-injection walk kills a
// pack and a replace at every delete and rename of their swaps, then repairs the table and
// checks it against the records it held (records in = records out).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/terminal.h"
#include "tests/engine/zntool_process.h"
#include "tests/platform/test_support.h"

namespace {

using engine::testing::Station;
using platform::testing::TempDir;

struct ToolRun {
  uint32_t code = 255;
  std::string text;
  bool stopped = false;  // killed at its stop point
};

// zntool running in `dir` until its end or its stop or pause point (`step` names it then);
// Resume lets a paused one go on to its end, Finish kills a stopped one.
class SteppedRun {
 public:
  SteppedRun(const std::string& dir, std::vector<std::string> args) : tool_(dir, args) { ReadOn(); }
  ToolRun Resume() {
    EXPECT_TRUE(paused_);
    paused_ = false;
    tool_.Send("");
    ReadOn();
    return Finish();
  }
  ToolRun Finish() {
    tool_.EndInput();
    if (run_.stopped) tool_.Kill();
    run_.code = tool_.Wait();
    run_.text = tool_.seen_;
    return run_;
  }
  bool Stopped() const { return run_.stopped; }
  bool Paused() const { return paused_; }
  std::string step;

 private:
  // Reads to its end or its stop or pause point; a zntool that says nothing for a minute fails
  // the test with what it said.
  void ReadOn() {
    while (!tool_.OutputEnded()) {
      const std::string line = tool_.Line(60000);
      for (const char* mark : {"stopped at ", "paused at "}) {
        if (line.rfind(mark, 0) != 0) continue;
        (mark[0] == 's' ? run_.stopped : paused_) = true;
        step = line.substr(std::strlen(mark));
        return;
      }
    }
  }

  engine::testing::ZntoolProcess tool_;
  bool paused_ = false;
  ToolRun run_;
};

// Runs zntool in `dir`; a process that announces its stop point is killed with SIGKILL.
ToolRun RunTool(const std::string& dir, std::vector<std::string> args) {
  return SteppedRun(dir, std::move(args)).Finish();
}

// The records of a dump without their numbers, in number order.
std::vector<std::string> Records(const std::string& dir, const std::string& table) {
  ToolRun run = RunTool(dir, {"dump", table});
  EXPECT_EQ(run.code, 0u) << run.text;
  std::vector<std::string> out;
  std::istringstream in(run.text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("records ", 0) == 0) continue;
    out.push_back(line.substr(line.find(' ') + 1));
  }
  return out;
}

class ZntoolPackRoad : public ::testing::Test {
 protected:
  // A live table with changes in its log, a packed copy waiting in "$TECHTAB", and changes
  // made after the copy: the state of the packer's exclusive phase.
  void PrepareReplace() {
    ASSERT_EQ(RunTool(dir_->path(), {"load", "T", "120", "5"}).code, 0u);
    {
      Station st(dir_->path(), "ST1");
      ASSERT_EQ(st.Ask("open T").substr(0, 2), "ok");
      for (int n : {4, 9, 10, 33})
        ASSERT_EQ(st.Ask("delete T " + std::to_string(n)).substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("change T 7 CHANGED7").substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("add T BEFORE").substr(0, 2), "ok");
      const std::string tmp = *dir_ / "TMP";
      mkdir(tmp.c_str(), 0700);
      // The copy and the pack run in another process while this station keeps working.
      ASSERT_EQ(RunTool(dir_->path(), {"copy", "TMP/T", "T"}).code, 0u);
      ASSERT_EQ(st.Ask("add T AFTER1").substr(0, 2), "ok");
      ASSERT_EQ(RunTool(dir_->path(), {"pack", "TMP/T", "96"}).code, 0u);
      ASSERT_EQ(st.Ask("change T 8 AFTER8").substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("change T 121 AFTER121").substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("delete T 11").substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("add T AFTER2").substr(0, 2), "ok");
      ASSERT_EQ(RunTool(dir_->path(), {"move-packed", "TMP/T", "T"}).code, 0u);
      st.Ask("quit");
    }
    expected_ = Records(dir_->path(), "T");
  }
  // A loaded table T with deletions and an addition in its log; expected_ its records.
  void PrepareChanged(const char* records, const char* seed, const std::vector<int>& deletions) {
    ASSERT_EQ(RunTool(dir_->path(), {"load", "T", records, seed}).code, 0u);
    {
      Station st(dir_->path(), "ST1");
      ASSERT_EQ(st.Ask("open T").substr(0, 2), "ok");
      for (int n : deletions) ASSERT_EQ(st.Ask("delete T " + std::to_string(n)).substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("add T NEW").substr(0, 2), "ok");
      st.Ask("quit");
    }
    expected_ = Records(dir_->path(), "T");
  }
  void CheckRepaired(const ToolRun& run) {
    const bool waiting = Waiting();
    // Dropping the copy or the table's log is refused while the copy is the only data.
    for (const char* mode : {"2", "0"}) {
      ToolRun drop = RunTool(dir_->path(), {"repair", "T", mode});
      if (drop.code == 0) {
        // Mode 2 drops a technical copy of a table that stands; nothing else is broken.
        EXPECT_EQ(drop.text, std::string(mode) == "2" && waiting ? "repaired\n" : "whole\n");
        continue;
      }
      EXPECT_EQ(drop.code, 43u) << drop.text;
      EXPECT_NE(drop.text.find(platform::testing::U8(u8"Операция запрещена")), std::string::npos)
          << drop.text;
      ++refused_;
    }
    ToolRun repair = RunTool(dir_->path(), {"repair", "T"});
    ASSERT_EQ(repair.code, 0u) << repair.text;
    EXPECT_EQ(Records(dir_->path(), "T"), expected_) << run.text;
    // An emptied "$TECHTAB" does not stay behind.
    if (DIR* d = opendir((*dir_ / "$TECHTAB").c_str())) {
      int entries = 0;
      while (readdir(d) != nullptr) ++entries;
      closedir(d);
      EXPECT_GT(entries, 2) << repair.text;
    }
    ToolRun verify = RunTool(dir_->path(), {"verify", "T"});
    EXPECT_EQ(verify.code, 0u) << verify.text << run.text;
  }

  // Whether a technical copy waits in "$TECHTAB" beside a table that stands.
  bool Waiting() const {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(*dir_ / "$TECHTAB/T.ZDT", &info) == 0 &&
           platform::GetEnv().GetFileInfo(*dir_ / "T.ZDT", &info) == 0;
  }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  std::vector<std::string> expected_;
  int refused_ = 0;  // drops refused on broken maintenances
};

TEST_F(ZntoolPackRoad, ReplaceKilledAtEveryStepIsRepairedWithEveryChange) {
  int stops = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    dir_ = std::make_unique<TempDir>();
    PrepareReplace();
    ToolRun run = RunTool(dir_->path(), {"--stop-at", std::to_string(step), "replace", "T"});
    if (!run.stopped) {
      ASSERT_EQ(run.code, 0u) << run.text;
      EXPECT_EQ(run.text, "replaced\n");
      CheckRepaired(run);
      break;
    }
    ++stops;
    CheckRepaired(run);
  }
  // The new log's two parts written; data file, number table, associator and both log parts
  // deleted; associator, both log parts and the data file moved; the folders synced before
  // the commit, before the data file moves and after.
  EXPECT_EQ(stops, 14);
  // From the data file's deletion to its move: nine broken states, two drops each.
  EXPECT_EQ(refused_, 18);
}

TEST_F(ZntoolPackRoad, APackInPlaceNeverTakesPackedFilesWaitingForTheirReplace) {
  PrepareReplace();
  ToolRun pack = RunTool(dir_->path(), {"pack", "T"});
  EXPECT_EQ(pack.code, 43u) << pack.text;
  EXPECT_NE(pack.text.find("$TECHTAB"), std::string::npos) << pack.text;
  EXPECT_TRUE(Waiting());
  EXPECT_EQ(Records(dir_->path(), "T"), expected_);
  // Dropping the waiting copy lets the pack go on, and leaves no "$TECHTAB" behind.
  ToolRun drop = RunTool(dir_->path(), {"repair", "T", "2"});
  EXPECT_EQ(drop.text, "repaired\n");
  platform::FileInfo info;
  EXPECT_NE(platform::GetEnv().GetFileInfo(*dir_ / "$TECHTAB", &info), 0u);
  pack = RunTool(dir_->path(), {"pack", "T"});
  EXPECT_EQ(pack.text, "packed 0\n");
  EXPECT_EQ(Records(dir_->path(), "T"), expected_);
}

TEST_F(ZntoolPackRoad, TheCopyTheMoveAndTheNewLogOfAReplaceHaveStopPoints) {
  PrepareChanged("50", "2", {3, 4});
  ASSERT_EQ(platform::GetEnv().CreateDirectory(*dir_ / "TMP"), 0u);
  struct Stage {
    std::vector<std::string> args;
    const char* first_step;
  };
  const Stage stages[] = {
      {{"copy", "TMP/T", "T"}, "copy ZNB"},
      {{"pack", "TMP/T", "96"}, "sync before commit"},
      {{"move-packed", "TMP/T", "T"}, "move ZNN"},
      {{"replace", "T"}, "write ZDN"},
  };
  for (const Stage& stage : stages) {
    std::vector<std::string> args = {"--stop-at", "1"};
    args.insert(args.end(), stage.args.begin(), stage.args.end());
    SteppedRun stopped(dir_->path(), args);
    EXPECT_TRUE(stopped.Stopped()) << stage.first_step;
    EXPECT_EQ(stopped.step, stage.first_step);
    EXPECT_TRUE(stopped.Finish().stopped);
    // Stopped before its first step, the stage runs whole again.
    ToolRun run = RunTool(dir_->path(), stage.args);
    EXPECT_EQ(run.code, 0u) << run.text;
  }
  EXPECT_EQ(Records(dir_->path(), "T"), expected_);
}

TEST_F(ZntoolPackRoad, PackKilledAtEveryStepIsRepairedWithEveryRecord) {
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    dir_ = std::make_unique<TempDir>();
    PrepareChanged("60", "3", {2, 3, 50});
    ToolRun run = RunTool(dir_->path(), {"--stop-at", std::to_string(step), "pack", "T", "512"});
    CheckRepaired(run);
    if (!run.stopped) {
      ASSERT_EQ(run.code, 0u) << run.text;
      break;
    }
  }
}

TEST_F(ZntoolPackRoad, NoStationWritesIntoATableWhosePackIsPausedBeforeAnyStep) {
  int refused = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    dir_ = std::make_unique<TempDir>();
    PrepareChanged("40", "6", {5});
    SteppedRun pack(dir_->path(), {"--pause-at", std::to_string(step), "pack", "T", "512"});
    if (!pack.Paused()) {
      ToolRun run = pack.Finish();
      ASSERT_EQ(run.code, 0u) << run.text;
      break;
    }
    SCOPED_TRACE(pack.step);
    // Another station tries to change the table while the pack stands still.
    std::string answer;
    {
      Station other(dir_->path(), "ST2", {"--timeout", "1", "--instant-wait"});
      answer = other.Ask("open T");
      if (answer == "ok") answer = other.Ask("add T LATE");
      other.Ask("quit");
    }
    if (answer.rfind("ok record ", 0) == 0) {
      // What a station was told it wrote survives the pack.
      expected_.push_back("LATE 0");
    } else {
      ++refused;
    }
    // Until the old files are gone nobody gets in: a change would go into the old log.
    if (pack.step.rfind("sync before commit", 0) == 0 || pack.step.rfind("delete", 0) == 0) {
      EXPECT_EQ(answer.rfind("error ", 0), 0u) << answer;
    }
    const ToolRun run = pack.Resume();
    ASSERT_EQ(run.code, 0u) << run.text;
    EXPECT_EQ(Records(dir_->path(), "T"), expected_) << answer;
    const ToolRun verify = RunTool(dir_->path(), {"verify", "T"});
    EXPECT_EQ(verify.code, 0u) << verify.text;
  }
  EXPECT_GT(refused, 0);
}

TEST_F(ZntoolPackRoad, RecordRepairKilledAtEveryStepIsRepairedWithEveryRecord) {
  int stops = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    dir_ = std::make_unique<TempDir>();
    ASSERT_EQ(RunTool(dir_->path(), {"load", "T", "60", "4"}).code, 0u);
    {
      Station st(dir_->path(), "ST1");
      ASSERT_EQ(st.Ask("open T").substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("delete T 5").substr(0, 2), "ok");
      ASSERT_EQ(st.Ask("add T NEW").substr(0, 2), "ok");
      if (step == 1) {
        // While a station holds the table, the repair refuses and changes nothing.
        ToolRun busy =
            RunTool(dir_->path(), {"--timeout", "1", "--instant-wait", "repair-records", "T"});
        EXPECT_NE(busy.code, 0u) << busy.text;
        struct stat info;
        EXPECT_NE(stat((*dir_ / "$TECHTAB").c_str(), &info), 0);
      }
      st.Ask("quit");
    }
    expected_ = Records(dir_->path(), "T");
    ToolRun run = RunTool(dir_->path(), {"--stop-at", std::to_string(step), "repair-records", "T"});
    CheckRepaired(run);
    if (!run.stopped) {
      ASSERT_EQ(run.code, 0u) << run.text;
      EXPECT_EQ(run.text, platform::testing::U8(u8"Восстановлено 60 записи(ей)\nrepaired 0\n"));
      break;
    }
    ++stops;
  }
  // Data file, associator deleted; associator and data file moved; three folder syncs.
  EXPECT_EQ(stops, 7);
}

TEST_F(ZntoolPackRoad, RoadWhileAStationKeepsAdding) {
  ASSERT_EQ(RunTool(dir_->path(), {"load", "T", "400", "9"}).code, 0u);
  const std::string tmp = *dir_ / "TMP";
  mkdir(tmp.c_str(), 0700);
  Station st(dir_->path(), "ST1");
  ASSERT_EQ(st.Ask("open T").substr(0, 2), "ok");
  for (int n = 1; n <= 40; ++n)
    ASSERT_EQ(st.Ask("delete T " + std::to_string(n * 7)).substr(0, 2), "ok");
  // The copy reads one state of the log while the station appends; the replace, which wants
  // the table to itself, comes after the station closed it.
  ASSERT_EQ(RunTool(dir_->path(), {"copy", "TMP/T", "T"}).code, 0u);
  ASSERT_EQ(st.Ask("append T 50").substr(0, 2), "ok");
  ASSERT_EQ(RunTool(dir_->path(), {"pack", "TMP/T", "96"}).code, 0u);
  ASSERT_EQ(st.Ask("append T 25").substr(0, 2), "ok");
  ASSERT_EQ(RunTool(dir_->path(), {"move-packed", "TMP/T", "T"}).code, 0u);
  // While the station holds the table, the replace refuses and changes nothing.
  ToolRun busy = RunTool(dir_->path(), {"--timeout", "1", "--instant-wait", "replace", "T"});
  EXPECT_NE(busy.code, 0u) << busy.text;
  st.Ask("quit");
  const std::vector<std::string> before = Records(dir_->path(), "T");
  ASSERT_EQ(before.size(), 400u - 40 + 75);
  ToolRun replace = RunTool(dir_->path(), {"replace", "T"});
  ASSERT_EQ(replace.code, 0u) << replace.text;
  EXPECT_EQ(Records(dir_->path(), "T"), before);
  EXPECT_EQ(RunTool(dir_->path(), {"verify", "T"}).code, 0u);
  // The whole road in one command.
  ToolRun road = RunTool(dir_->path(), {"pack-road", "T", tmp});
  ASSERT_EQ(road.code, 0u) << road.text;
  EXPECT_EQ(road.text, "road done 0\n");
  EXPECT_EQ(Records(dir_->path(), "T"), before);
}

}  // namespace
