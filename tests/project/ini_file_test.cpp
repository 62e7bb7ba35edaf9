// The ini editor edits in place; the system-settings file and the window parameters.
#include <cstdint>
#include <memory>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/db_errors.h"
#include "dblayer/settings.h"
#include "platform/memory_info.h"
#include "project/ini_file.h"
#include "project/user_passwords.h"
#include "project/window_params.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

// Runs the ini editor over a memory stream, so a test compares the exact bytes left after an edit,
// not just what the editor answers. stream_ points to the same stream that file_ edits.
class IniFileTest : public ProjectTest {
 protected:
  // The text is written and the stream put back to its start before the editor is built on it.
  // stream_ is a second pointer to the stream handed to file_; the fixture itself deletes nothing
  // through it.
  void Open(const std::string& text) {
    auto* s = new core::tRamStream(1, 4096);
    s->WriteRaw(text.data(), text.size());
    s->Seek(0);
    stream_ = s;
    file_ = std::make_unique<tFile>(s);
  }
  // Reads the whole stream behind the editor's back, sized by GetSize, so bytes left over after a
  // shortening edit would show. It leaves the shared position at the end, so editor calls made
  // after it must find their own place.
  std::string Text() {
    std::string text(size_t(stream_->GetSize()), '\0');
    stream_->Seek(0);
    if (!text.empty()) stream_->ReadRaw(text.data(), text.size());
    return text;
  }
  void TearDown() override {
    file_.reset();
    ProjectTest::TearDown();
  }
  core::tStream* stream_ = nullptr;
  std::unique_ptr<tFile> file_;
};

TEST_F(IniFileTest, PutIntoTheFirstSectionShiftsTheLaterOnes) {
  Open("[One]\r\nx = 1\r\ny = 2\r\n[Two]\r\nz = 3\r\n[Three]\r\nw = 4\r\n");
  // Remembered before the edits so the shift can be checked: "x = 1" becoming "X = 12345" adds 4
  // bytes, and the new line "new = n" with its line break adds 9, 13 in all.
  const int32_t two = file_->Sections()[1].start;
  ASSERT_TRUE(file_->GetSection("one"));
  // Names match without regard to case, so "X" replaces the line of x in place and takes the new
  // spelling. An item not found goes in after the section's last line, before [Two].
  file_->PutItem("X", "12345");
  file_->PutItem("new", "n");
  EXPECT_EQ(Text(),
            "[One]\r\nX = 12345\r\ny = 2\r\nnew = n\r\n[Two]\r\nz = 3\r\n[Three]\r\nw = 4\r\n");
  EXPECT_EQ(file_->Sections()[1].start, two + 4 + 9);
  std::string value;
  // Lookups in the later sections depend on the shifted starts; a stale offset would read 13 bytes
  // too early.
  EXPECT_TRUE(file_->GetString("TWO", "z", value));
  EXPECT_EQ(value, "3");
  EXPECT_TRUE(file_->GetString("three", "W", value));
  EXPECT_EQ(value, "4");
  EXPECT_TRUE(file_->GetString("one", "new", value));
  EXPECT_EQ(value, "n");
}

TEST_F(IniFileTest, CommentsLongLinesAndMissingItems) {
  Open("; head\r\n[S]\r\nk = 5 ; a note\r\n" + std::string(300, 'a') + "\r\nlast = 1");
  std::string value;
  ASSERT_TRUE(file_->GetString("S", "k", value));
  EXPECT_EQ(value, "5");
  // A missing item also clears the output: value still holds "5" from the call above and must come
  // back empty.
  EXPECT_FALSE(file_->GetItem("absent", value));
  EXPECT_EQ(value, "");
  // Selecting the section again puts reading back at its first line, after the earlier lookups
  // have moved on.
  ASSERT_TRUE(file_->GetSection("S"));
  std::string line;
  std::vector<size_t> lengths;
  while (file_->NextLine(line)) lengths.push_back(line.size());
  // 6 is "k = 5 " with the note cut off but the blank before it kept. The 300 letters come in
  // pieces of 255 and 45, and 8 is "last = 1", which ends with the file and not with a line break.
  EXPECT_EQ(lengths, (std::vector<size_t>{6, 255, 45, 8}));
  EXPECT_TRUE(file_->GetString("s", "last", value));
  EXPECT_EQ(value, "1");
}

TEST_F(IniFileTest, MemoOverThreeLinesRoundTrips) {
  Open("[S]\r\na = 1\r\n[T]\r\n");
  ASSERT_TRUE(file_->GetSection("S"));
  EXPECT_TRUE(file_->PutMemo("m", "one\r\ntwo\r\nthree\r\n"));
  // Each memo line but the last carries a backslash that continues it. The memo's final line break
  // ends the item and adds no empty line, which is why GetMemo below returns the text without it.
  EXPECT_EQ(Text(), "[S]\r\na = 1\r\nm=one\\\r\ntwo\\\r\nthree\r\n[T]\r\n");
  file_->Reset();
  ASSERT_TRUE(file_->GetSection("S"));
  EXPECT_EQ(file_->GetMemo("M").value_or("none"), "one\r\ntwo\r\nthree");
  // Deleting a memo has to take its continuation lines too, or "two" and "three" would stay behind
  // as stray lines.
  file_->DelItem("m");
  EXPECT_EQ(Text(), "[S]\r\na = 1\r\n[T]\r\n");
  // Here the text does not end with a line break: the answer is false, and the file holds just the
  // first line.
  EXPECT_FALSE(file_->PutMemo("p", "x\r\ny"));
  EXPECT_EQ(Text(), "[S]\r\na = 1\r\np=x\r\n[T]\r\n");
}

TEST_F(IniFileTest, SectionsAreAddedAtTheEndAndTheLastOneDeletedByTruncation) {
  Open("[A]\r\na = 1\r\n[B]\r\nb = 2\r\n");
  // An existing name, whatever its case, counts as success and adds nothing, so the number of
  // sections stays 2.
  EXPECT_TRUE(file_->NewSection("a"));
  EXPECT_EQ(file_->Sections().size(), 2u);
  EXPECT_TRUE(file_->NewSection("C"));
  // No GetSection comes before this: NewSection has already made [C] the current section.
  file_->PutItem("c", "3");
  EXPECT_EQ(Text(), "[A]\r\na = 1\r\n[B]\r\nb = 2\r\n[C]\r\nc = 3\r\n");
  EXPECT_TRUE(file_->DelSection("C"));
  EXPECT_EQ(Text(), "[A]\r\na = 1\r\n[B]\r\nb = 2\r\n");
  // Unlike the last section, the first one is removed by moving the rest forward, and the start of
  // [B] must move with it for the lookup below.
  EXPECT_TRUE(file_->DelSection("A"));
  EXPECT_EQ(Text(), "[B]\r\nb = 2\r\n");
  std::string value;
  EXPECT_TRUE(file_->GetString("B", "b", value));
  EXPECT_FALSE(file_->DelSection("A"));
}

class SystemSettingsTest : public ProjectTest {
 protected:
  // These settings belong to the whole process, not to the fixture, so they are put back here or
  // later tests would run with this test's values.
  void TearDown() override {
    platform::SetPhysicalMemoryOverride(0);
    SetUserPasswordSecret("");
    dblayer::SetOperationPasswordConstant(dblayer::kDefaultOperationPasswordConstant);
    dblayer::SetKeyRotations(dblayer::kDefaultKeyRotations);
    SetProgramArguments({});
    ProjectTest::TearDown();
  }
};

TEST_F(SystemSettingsTest, MemoryOverrideIsAppliedOnlyForAWholePositiveNumberThatFits) {
  const std::string name = dir_ / "sys.ini";
  struct Case {
    std::string value;
    uint64_t answer;  // 0: the machine's own
    size_t log_lines;
  };
  // Ten megabytes more than the machine has, computed at run time so that the case holds on a
  // machine of any size.
  const uint64_t too_much = platform::MachineMemoryBytes() / 1048576 + 10;
  // Text that is no positive number is passed over silently, one too large is logged once, and an
  // accepted one logs two lines. 17592186044417 is 2^44 + 1: multiplied by 2^20 in 64 bits it
  // would wrap round to 1 MB and look acceptable, so the range has to be checked before
  // multiplying.
  for (const Case& c : {Case{"0", 0, 0}, Case{"-5", 0, 0}, Case{"lots", 0, 0},
                        Case{"  64 ", 64ull << 20, 2},
                        Case{std::to_string(too_much), 0, 1},
                        // Past 64 bits in bytes, in megabytes, and in any number type.
                        Case{"17592186044417", 0, 1}, Case{"999999999999999999", 0, 1},
                        Case{"18446744073709551617", 0, 1}, Case{"-18446744073709551617", 0, 0}}) {
    // Without this the 64 MB accepted in one case would still be in force in the next.
    platform::SetPhysicalMemoryOverride(0);
    log_.clear();
    PutFile(name, "[PARAMETERS]\r\nMEMORY = " + c.value + "\r\n");
    SetProgramArguments({"/x", "/cnf:" + name});
    EvalCnfParams();
    EXPECT_EQ(WinMemoLeft(), c.answer == 0 ? platform::MachineMemoryBytes() : c.answer) << c.value;
    size_t lines = 0;
    for (const std::string& l : log_)
      if (l.find("ОЗУ") != std::string::npos || l.find("Установка") != std::string::npos) ++lines;
    EXPECT_EQ(lines, c.log_lines) << c.value;
  }
  // A settings file named on the command line must exist; its absence stops the start with an
  // error and is not taken as "no settings".
  SetProgramArguments({"/CNF:" + dir_ / "missing.ini"});
  try {
    EvalCnfParams();
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_EQ(std::string(e.what()), "Не найден файл с системными настройками " + dir_ / "missing.ini");
  }
}

TEST_F(SystemSettingsTest, TheInstallationsSecretsAreSettingsWithTheBuiltInDefaults) {
  const std::string name = dir_ / "sys.ini";
  // Both reference values are taken before any settings file is read, so the cases below can tell
  // whether a setting changed the result.
  const std::string default_hash = StoredUserPassword("СистПароль", "IVANOV", "secret", 21);
  const std::string default_password = dblayer::PasswordForOperation("GOODS");
  // The lines go under the [SECURITY] header. The last three fields are what must be in force
  // after the call, which for a refused row means the defaults.
  struct Case {
    const char* lines;
    const char* bad_key;  // null: taken
    bool secret_changes;
    uint32_t constant;
    dblayer::KeyRotations rotations;
  };
  const dblayer::KeyRotations kDefault = dblayer::kDefaultKeyRotations;
  const uint32_t kConstant = dblayer::kDefaultOperationPasswordConstant;
  // 4294967295 is the largest constant that fits 32 bits, and one more is refused. A rotation list
  // of seven numbers is refused, as is one containing 8. Two refused rows put a good line before
  // the bad one, to show that the values are checked before the first is applied.
  const Case cases[] = {
      {"", nullptr, false, kConstant, kDefault},
      {"USERSECRET = another installation\r\nOPERATIONCONSTANT = 0x1234ABCD\r\n"
       "KEYROTATIONS = 1, 2, 3, 4, 5, 6, 7, 0\r\n",
       nullptr, true, 0x1234ABCDu, {1, 2, 3, 4, 5, 6, 7, 0}},
      {"OPERATIONCONSTANT = 4294967295\r\n", nullptr, false, 0xFFFFFFFFu, kDefault},
      // A value the setting cannot hold stops the start: the key is named, the value is not,
      // and nothing of the section is taken.
      {"USERSECRET = s3cr3t-value\r\nOPERATIONCONSTANT = 4294967296\r\n", "OPERATIONCONSTANT",
       false, kConstant, kDefault},
      {"OPERATIONCONSTANT = 12\r\nKEYROTATIONS = 1 2 3 4 5 6 7\r\n", "KEYROTATIONS", false,
       kConstant, kDefault},
      {"KEYROTATIONS = 1 2 3 4 5 6 7 8\r\n", "KEYROTATIONS", false, kConstant, kDefault},
      {"USERSECRET =   \r\n", "USERSECRET", false, kConstant, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    SetUserPasswordSecret("");
    dblayer::SetOperationPasswordConstant(kConstant);
    dblayer::SetKeyRotations(kDefault);
    log_.clear();
    PutFile(name, std::string("[SECURITY]\r\n") + c.lines);
    SetProgramArguments({"/CNF:" + name});
    if (c.bad_key == nullptr) {
      EvalCnfParams();
    } else {
      try {
        EvalCnfParams();
        ADD_FAILURE() << "taken";
      } catch (const core::EError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Неверное значение параметра ") + c.bad_key +
                                             " в системных настройках " + name);
      }
    }
    // Neither the accepted nor the refused rows may leave the secret's text in the log.
    for (const std::string& l : log_) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
    EXPECT_EQ(StoredUserPassword("СистПароль", "IVANOV", "secret", 21) != default_hash,
              c.secret_changes);
    EXPECT_EQ(dblayer::GetOperationPasswordConstant(), c.constant);
    // The operation password must change exactly when the constant does.
    EXPECT_EQ(dblayer::PasswordForOperation("GOODS") != default_password, c.constant != kConstant);
    EXPECT_EQ(dblayer::GetKeyRotations(), c.rotations);
  }
}

TEST_F(SystemSettingsTest, WindowParametersGoThroughTheConfigurationFile) {
  const std::string name = dir_ / "TESTPRJ.CNF";
  // The window parameters are one object shared by the process; this copy restores it at the end.
  // The checks are EXPECT, which do not leave the test, so a failed one still lets the last line
  // run.
  cellui::tFormParams saved = cellui::FormParams();
  cellui::FormParams().ScreenLeft = 33;
  cellui::FormParams().ScreenTop = 44;
  cellui::FormParams().ScreenWidth = 100;
  cellui::FormParams().FontName = "Terminus";
  WriteConfig(name, 0);
  // The second write goes to the same file under index 1 and must leave what was stored under 0
  // readable.
  WriteConfig(name, 1);
  // Back to fresh values, so that 33, 44, 100 and "Terminus" can come from nowhere but the file.
  cellui::FormParams() = cellui::tFormParams();
  ReadConfig(name, 0);
  EXPECT_EQ(cellui::FormParams().ScreenLeft, 33);
  EXPECT_EQ(cellui::FormParams().ScreenTop, 44);
  EXPECT_EQ(cellui::FormParams().ScreenWidth, 100);
  EXPECT_EQ(cellui::FormParams().FontName, "Terminus");
  // Safe parameters win over the stored ones.
  SetProgramArguments({"/safe"});
  EXPECT_TRUE(InSafeMode());
  // Runs after ReadConfig, so the safe font and width replace the "Terminus" and 100 just read.
  ParseFormCommandLineParams();
  EXPECT_EQ(cellui::FormParams().FontName, "Courier New");
  EXPECT_EQ(cellui::FormParams().ScreenWidth, 80);
  cellui::FormParams() = saved;
}

}  // namespace
}  // namespace project::testing
