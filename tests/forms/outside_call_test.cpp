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
    if (slot_ != nullptr) cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafDispose, &slot_, nullptr);
    UninstallProcApp();
    cellui::SetOutsideCallHook(before_);
  }
  uint16_t Call(uint16_t operation, void* argument = nullptr) {
    return cellui::OutsideCall(cellui::kOutsideGroupRunner, operation, &slot_, argument);
  }
  uint16_t Load(const std::string& name) {
    std::string path = name;
    return Call(cellui::aafLoad, &path);
  }

  cellui::tOutsideCall before_ = nullptr;
  void* slot_ = nullptr;
};

TEST_F(OutsideCallTest, OtherGroupsReachTheHandlerInstalledBefore) {
  InstallProcApp();
  int slot = 0, argument = 0;
  EXPECT_EQ(cellui::OutsideCall(2, 5, &slot, &argument), cellui::kOutsideNoHandler);  // the default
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
  for (uint16_t op : {cellui::aafGetFlags, cellui::aafLoad, cellui::aafCall, cellui::aafUnLoad, cellui::aafReset,
                      cellui::aafErrorInfo})
    EXPECT_EQ(Call(op), cellui::kOutsideNoRunner) << op;
  EXPECT_EQ(Call(cellui::aafDispose), 0);
}

TEST_F(OutsideCallTest, AHostRunsAProgramOverValuesItPutInTheDataSegment) {
  InstallProcApp();
  const formtool::tAsmResult lib =
      formtool::Assemble("export 2 twice\nstart s\ns: end\ntwice: load 300 4\nload 300 4\nop 6 5\nstore 304 4\n"
                         "pushw 128\npushb 13\ncall 12\nend\n"
                         "export 3 stop\nstop: pushw 0\ncall 119\nend\n",
                         true, false);
  ASSERT_TRUE(lib.ok) << lib.error;
  Put("CHANGE.kll", std::string(lib.file.begin(), lib.file.end()));
  uint16_t flags = 0;
  ASSERT_EQ(Call(cellui::aafCreate, &flags), 0);
  ASSERT_NE(slot_, nullptr);
  EXPECT_EQ(Call(cellui::aafGetFlags, &flags), 0);
  EXPECT_EQ(flags, pfRunner);
  EXPECT_EQ(Load("CHANGE.kll"), 0);
  cellui::tOutsideDataSegment segment;
  EXPECT_EQ(Call(cellui::aafGetDS, &segment), 0);
  ASSERT_NE(segment.Data, nullptr);
  EXPECT_EQ(segment.Size, 1024u);
  uint8_t* ds = segment.Data;
  core::PutU32(ds + 300, 21);
  // A host's object in slot 32: the program knows it by an id, and freeing it (routine 12)
  // leaves it to the host.
  core::tSObject host;
  ASSERT_TRUE(segment.ObjectId);
  const uint32_t id = segment.ObjectId(&host);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(segment.ObjectId(&host), id);
  core::PutU32(ds + 128, id);
  uint16_t entry = 2;
  EXPECT_EQ(Call(cellui::aafCall, &entry), 0);
  EXPECT_EQ(core::GetU32(ds + 304), 42u);
  EXPECT_EQ(core::GetU32(ds + 128), id);
  entry = 3;
  EXPECT_EQ(Call(cellui::aafCall, &entry), 0);  // the program's normal stop: nothing raised, no error kept
  EXPECT_EQ(Call(cellui::aafReset), 0);
  EXPECT_EQ(core::GetU32(ds + 304), 0u);
  uint8_t show = 1;
  EXPECT_EQ(Call(cellui::aafUserWindow, &show), 0);  // no window of its own: nothing shown
  EXPECT_EQ(Call(cellui::aafUnLoad), 0);
  EXPECT_EQ(Call(cellui::aafDispose), 0);
  EXPECT_EQ(slot_, nullptr);
}

TEST_F(OutsideCallTest, ErrorInformationAnswersTheLoadsCodeOnce) {
  InstallProcApp();
  uint16_t flags = 0;
  ASSERT_EQ(Call(cellui::aafCreate, &flags), 0);
  Put("JUNK.KLM", "not a program");
  EXPECT_THROW(Load("junk.klm"), EProcException);
  tAafErrorInfo info;
  EXPECT_EQ(Call(cellui::aafErrorInfo, &info), 10);
  ASSERT_NE(info.FileName, nullptr);
  EXPECT_EQ(*info.FileName, "JUNK.KLM");  // shown in capitals, opened by the name given
  EXPECT_EQ(Call(cellui::aafErrorInfo, &info), 0);

  // A failed run leaves as the runner's composed error, its code kept for the host.
  PutProgram("FAIL.KLM", "pushb 1\npushb 1\ncall 0\nend\n");
  EXPECT_EQ(Load("FAIL.KLM"), 0);
  uint16_t entry = 0;
  EXPECT_THROW(Call(cellui::aafCall, &entry), core::EError);
  EXPECT_EQ(Call(cellui::aafErrorInfo, &info), 4);
  EXPECT_EQ(info.Offset, 4);
}

}  // namespace
}  // namespace forms
