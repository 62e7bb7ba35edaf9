/*
 * Checks what the program knows about itself: when and where it was started, its names, and its
 * version record. A fixture puts a fixed clock in place and clears the registered record before
 * and after a test. InitSystemInfo then takes the start values and names, using the record if one
 * is registered and the program file's name if not. DoneSystemInfo empties them again.
 */
#include "core/project_info.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/dates.h"
#include "core/files.h"
#include "core/system_info.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"

namespace core {
namespace {

std::string OwnFileName() {
  std::string path = platform::GetEnv().ProgramFilePath();
  // With no slash in the path rfind gives npos, and npos + 1 is 0, so the whole path is returned.
  return path.substr(path.rfind('/') + 1);
}

class ProjectInfoTest : public ::testing::Test {
 protected:
  // The record outlives the fixture object, so it is cleared here as well as in the destructor.
  // clock_ is declared first, since scoped_ is given its address.
  ProjectInfoTest() : clock_(Start()), scoped_(&clock_) { ClearProgramVersionInfo(); }
  ~ProjectInfoTest() override {
    ClearProgramVersionInfo();
    DoneSystemInfo();
  }
  static CivilTime Start() {
    CivilTime t;
    t.year = 2024;
    t.month = 2;
    t.day = 29;
    t.hour = 8;
    t.minute = 15;
    t.second = 40;
    return t;
  }
  // The stored file name is left empty on purpose; tests that need one add it to their copy.
  static TFileVersionInfo Record() {
    TFileVersionInfo info;
    info.major = 3;
    info.minor = 1;
    info.release = 4;
    info.build = 159;
    info.internal_name = "VETLAN";
    info.description = "Упаковка базы данных";
    info.build_date = "29/02/2024";
    return info;
  }

  platform::FakeClock clock_;
  platform::ScopedEnv scoped_;
};

TEST_F(ProjectInfoTest, StartValues) {
  InitSystemInfo();
  EXPECT_EQ(StartDate(), DMYtoDate(29, 2, 2024));
  EXPECT_EQ(StartDay(), 29);
  EXPECT_EQ(StartMonth(), 2);
  EXPECT_EQ(StartYear(), 2024);
  EXPECT_EQ(StartTime(), 8 * 3600 + 15 * 60 + 40);
  EXPECT_EQ(StartDir(), CurrentDirectory());  // an ASCII path in the test tree
  EXPECT_EQ(ProjectIniFileName(), StartDir() + "/" + ProjectName() + ".ini");
  clock_.Advance(3600 * 1000);
  // The start time was taken by InitSystemInfo and does not follow the clock, which is now an hour
  // further on.
  EXPECT_EQ(StartTime(), 8 * 3600 + 15 * 60 + 40);
  DoneSystemInfo();
  EXPECT_EQ(StartYear(), 0);
  EXPECT_EQ(ProjectName(), "");
}

TEST_F(ProjectInfoTest, DefaultsWithoutVersionInformation) {
  InitSystemInfo();
  TFileVersionInfo info;
  ProjectVersionInfo(info);
  EXPECT_EQ(ProjectName(), OwnFileName());
  EXPECT_EQ(info.description, OwnFileName());
  EXPECT_EQ(info.stored_file_name, OwnFileName());
  EXPECT_EQ(ProjectFileName(), OwnFileName());
  EXPECT_EQ(info.major + info.minor + info.release + info.build, 0);
  // Without a registered record even the program's own file has no version information.
  EXPECT_FALSE(GetFileVerInfo("/proc/self/exe", info));
}

TEST_F(ProjectInfoTest, RegisteredRecord) {
  RegisterProgramVersionInfo(Record());
  InitSystemInfo();
  TFileVersionInfo info;
  ProjectVersionInfo(info);
  EXPECT_EQ(ProjectName(), "VETLAN");
  EXPECT_EQ(info.description, "Упаковка базы данных");
  EXPECT_EQ(info.build, 159);
  // No stored file name in the record: the program file's name stands in.
  EXPECT_EQ(ProjectFileName(), OwnFileName());
  // The ini file is named after the project, not after the program file.
  EXPECT_EQ(ProjectIniFileName(), StartDir() + "/VETLAN.ini");

  TFileVersionInfo with_name = Record();
  with_name.stored_file_name = "VETLAN.EXE";
  RegisterProgramVersionInfo(with_name);
  // A second InitSystemInfo, with no DoneSystemInfo before it, must pick up the new record; the
  // extension of "VETLAN.EXE" is dropped from the file name.
  InitSystemInfo();
  EXPECT_EQ(ProjectFileName(), "VETLAN");
}

TEST_F(ProjectInfoTest, OnlyTheProgramsOwnFileHasVersionInformation) {
  RegisterProgramVersionInfo(Record());
  TFileVersionInfo info;
  EXPECT_TRUE(GetFileVerInfo(platform::GetEnv().ProgramFilePath(), info));
  EXPECT_EQ(info.internal_name, "VETLAN");
  EXPECT_EQ(info.major, 3);
  // On Linux this link leads to the running program, so it counts as the program's own file though
  // the path is spelled differently.
  EXPECT_TRUE(GetFileVerInfo("/proc/self/exe", info));
  EXPECT_FALSE(GetFileVerInfo("/bin/sh", info));
  // The name was filled in by the hits above, so an empty one shows that the miss cleared it.
  EXPECT_EQ(info.internal_name, "");  // the record is cleared on a miss
  EXPECT_FALSE(GetFileVerInfo("no such file", info));
}

}  // namespace
}  // namespace core
