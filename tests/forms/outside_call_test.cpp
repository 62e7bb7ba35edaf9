// Report programs started through the window system's outside-call hook, as data entry and the
// list launcher start them: a runner in the caller's slot, values exchanged through the data
// segment, error codes and error information, and other groups passed on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cellui/outside_call.h"
#include "tests/forms/program_fixture.h"

namespace forms {
namespace {

struct tSeen {
  uint16_t group = 0, operation = 0;
  void* slot = nullptr;
  void* argument = nullptr;
  int calls = 0;
} g_seen;

uint16_t EarlierHandler(uint16_t group, uint16_t operation, void* slot, void* argument) {
  g_seen = {group, operation, slot, argument, g_seen.calls + 1};
  return 77;
}

class OutsideCallTest : public testing_support::ProgramTest {
 protected:
  void SetUp() override {
    before_ = cellui::SetOutsideCallHook(nullptr);
    g_seen = {};
  }
  void TearDown() override {
    if (slot_ != nullptr) cellui::OutsideCall(kProcAppGroup, aafDispose, &slot_, nullptr);
    UninstallProcApp();
    cellui::SetOutsideCallHook(before_);
  }
  uint16_t Call(uint16_t operation, void* argument = nullptr) {
    return cellui::OutsideCall(kProcAppGroup, operation, &slot_, argument);
  }
  uint16_t Load(const std::string& name) {
    std::string path = ShortPath(name);
    return Call(aafLoad, path.data());
  }

  cellui::tOutsideCall before_ = nullptr;
  void* slot_ = nullptr;
};

TEST_F(OutsideCallTest, OtherGroupsReachTheHandlerInstalledBefore) {
  InstallProcApp();
  int slot = 0, argument = 0;
  EXPECT_EQ(cellui::OutsideCall(2, 5, &slot, &argument), cellui::kOutsideCallUnserved);  // the default
  UninstallProcApp();
  cellui::SetOutsideCallHook(EarlierHandler);
  InstallProcApp();
  EXPECT_EQ(cellui::OutsideCall(2, 5, &slot, &argument), 77);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.group, 2);
  EXPECT_EQ(g_seen.operation, 5);
  EXPECT_EQ(g_seen.slot, &slot);
  EXPECT_EQ(g_seen.argument, &argument);
  // Group 1 beyond its operations answers 0xFFFE and calls nobody.
  EXPECT_EQ(Call(11), kAafUnknownOperation);
  EXPECT_EQ(g_seen.calls, 1);
  // Every operation but the creation and the disposal needs a runner.
  for (uint16_t op : {aafGetFlags, aafLoad, aafCall, aafUnLoad, aafReset, aafErrorInfo}) EXPECT_EQ(Call(op), kAafNoRunner) << op;
  EXPECT_EQ(Call(aafDispose), 0);
}

TEST_F(OutsideCallTest, AHostRunsAProgramOverValuesItPutInTheDataSegment) {
  InstallProcApp();
  const formtool::tAsmResult lib =
      formtool::Assemble("export 2 twice\nstart s\ns: end\ntwice: load 300 4\nload 300 4\nop 6 5\nstore 304 4\nend\n"
                         "export 3 stop\nstop: pushw 0\ncall 119\nend\n",
                         true, false);
  ASSERT_TRUE(lib.ok) << lib.error;
  Put("CHANGE.kll", std::string(lib.file.begin(), lib.file.end()));
  uint16_t flags = 0;
  ASSERT_EQ(Call(aafCreate, &flags), 0);
  ASSERT_NE(slot_, nullptr);
  EXPECT_EQ(Call(aafGetFlags, &flags), 0);
  EXPECT_EQ(flags, pfRunner);
  EXPECT_EQ(Load("CHANGE.kll"), 0);
  uint8_t* ds = nullptr;
  EXPECT_EQ(Call(aafGetDS, &ds), 0);
  ASSERT_NE(ds, nullptr);
  core::PutU32(ds + 300, 21);
  uint16_t entry = 2;
  EXPECT_EQ(Call(aafCall, &entry), 0);
  EXPECT_EQ(core::GetU32(ds + 304), 42u);
  entry = 3;
  EXPECT_EQ(Call(aafCall, &entry), 0);  // the program's normal stop: nothing raised, no error kept
  EXPECT_EQ(Call(aafReset), 0);
  EXPECT_EQ(core::GetU32(ds + 304), 0u);
  uint8_t show = 1;
  EXPECT_EQ(Call(aafUserWindow, &show), 0);  // no window of its own: nothing shown
  EXPECT_EQ(Call(aafUnLoad), 0);
  EXPECT_EQ(Call(aafDispose), 0);
  EXPECT_EQ(slot_, nullptr);
}

TEST_F(OutsideCallTest, ErrorInformationAnswersTheLoadsCodeOnce) {
  InstallProcApp();
  uint16_t flags = 0;
  ASSERT_EQ(Call(aafCreate, &flags), 0);
  Put("JUNK.KLM", "not a program");
  EXPECT_THROW(Load("junk.klm"), EProcException);
  tAafErrorInfo info;
  EXPECT_EQ(Call(aafErrorInfo, &info), 10);
  ASSERT_NE(info.FileName, nullptr);
  EXPECT_EQ(*info.FileName, "JUNK.KLM");  // shown in capitals, opened by the name given
  EXPECT_EQ(Call(aafErrorInfo, &info), 0);

  // A failed run leaves as the runner's composed error, its code kept for the host.
  PutProgram("FAIL.KLM", "pushb 1\npushb 1\ncall 0\nend\n");
  EXPECT_EQ(Load("FAIL.KLM"), 0);
  uint16_t entry = 0;
  EXPECT_THROW(Call(aafCall, &entry), core::EError);
  EXPECT_EQ(Call(aafErrorInfo, &info), 4);
  EXPECT_EQ(info.Offset, 4);
}

}  // namespace
}  // namespace forms
