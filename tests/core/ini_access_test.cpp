/*
 * Runs the ini reader and writer against a real file in a fresh temporary directory. Each test
 * puts raw bytes into the file, calls the functions with its path, and compares the returned value
 * or the whole file byte for byte. The last two tests also change process-wide state, the umask
 * and the platform environment, through scoped objects that live for one loop turn.
 */
#include "core/ini_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/env.h"
#include "platform/testing/fault_env.h"
#include "tests/platform/test_support.h"

namespace core {
namespace {

class IniAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vt_ini_XXXXXX";
    // mkdtemp writes the unique suffix into its argument, so the pattern is a writable array and
    // not a literal.
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/sys.ini";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  void Put(const std::string& bytes) {
    std::ofstream out(file_, std::ios::binary);
    out << bytes;
  }
  std::string Get() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::string file_;
};

TEST_F(IniAccessTest, ReadsKeysOfTheSectionWhateverTheirCase) {
  // CP866: "Система" upper-cased and not, a key of another section of the same name.
  Put("; note\r\n[Other]\r\nFontName=no\r\n[\x91\xA8\xE1\xE2\xA5\xAC\xA0]\r\n"
      "  FontName = Courier \r\nScreenWidth=x12\r\nScreenHeight=+30\r\n");
  // The earlier [Other] section has a key of the same name, whose "no" must not win. Blanks before
  // the key and around the value are dropped.
  EXPECT_EQ(IniReadString(file_, "\x91\x88\x91\x92\x85\x8C\x80", "fontname", "d"), "Courier");
  // "x12" is not a number, so the default 80 comes back; "+30" below is one, and replaces the
  // default 25.
  EXPECT_EQ(IniReadInteger(file_, "\x91\xA8\xE1\xE2\xA5\xAC\xA0", "ScreenWidth", 80), 80);
  EXPECT_EQ(IniReadInteger(file_, "\x91\xA8\xE1\xE2\xA5\xAC\xA0", "ScreenHeight", 25), 30);
  EXPECT_EQ(IniReadString(file_, "Missing", "FontName", "d"), "d");
  EXPECT_EQ(IniReadString(dir_ + "/none.ini", "Other", "FontName", "d"), "d");
}

TEST_F(IniAccessTest, WritingKeepsEveryOtherLine) {
  Put("; head\n[System]\nFontName=A\n\n[Next]\nKey=1\n");
  ASSERT_TRUE(IniWriteString(file_, "SYSTEM", "FontName", "B"));
  // A new key goes after the last key of its section, before the blank line that parts it from
  // [Next].
  ASSERT_TRUE(IniWriteString(file_, "System", "FontWeight", "700"));
  ASSERT_TRUE(IniWriteString(file_, "New", "K", "v"));
  EXPECT_EQ(Get(),
            "; head\r\n[System]\r\nFontName=B\r\nFontWeight=700\r\n\r\n[Next]\r\nKey=1\r\n\r\n"
            "[New]\r\nK=v\r\n");
}

// The new text is made under a private unique name: a new ini file gets what a plain create
// gives under the umask, one written over keeps its permissions.
TEST_F(IniAccessTest, WritingGivesThePermissionsOfAFileMadeInPlace) {
  // A plain create asks for 0666: under umask 027 that leaves 0640. In the last row the umask 022
  // would turn 0660 into 0640, so an unchanged 0660 shows that the old file's mode was carried
  // over.
  const struct {
    mode_t umask;
    int existing;  // -1: no file yet
    int expected;
  } cases[] = {{022, -1, 0644}, {027, -1, 0640}, {077, -1, 0600}, {022, 0660, 0660}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + " existing " + std::to_string(c.existing));
    ::unlink(file_.c_str());
    if (c.existing >= 0) {
      Put("[System]\r\n");
      ASSERT_EQ(::chmod(file_.c_str(), mode_t(c.existing)), 0);
    }
    {
      platform::testing::ScopedUmask mask(c.umask);
      ASSERT_TRUE(IniWriteString(file_, "System", "FontName", "B"));
    }
    EXPECT_EQ(Get(), "[System]\r\nFontName=B\r\n");
    EXPECT_EQ(platform::testing::PermissionsOf(file_), c.expected);
  }
}

TEST_F(IniAccessTest, AFailedWriteLeavesTheOldFileWhole) {
  Put("[System]\r\nFontName=A\r\n");
  for (auto op : {platform::FaultEnv::Op::kWrite, platform::FaultEnv::Op::kRename}) {
    platform::FaultEnv faults;
    platform::ScopedEnv scoped(&faults);
    // The first round fails the first write, the second the first rename; in both the old text
    // must still be under the real name.
    faults.FailNth(op, 1, 112);
    EXPECT_FALSE(IniWriteString(file_, "System", "FontName", "B"));
    EXPECT_EQ(Get(), "[System]\r\nFontName=A\r\n");
    // No temporary file is left beside it.
    std::vector<platform::DirEntry> entries;
    ASSERT_EQ(platform::GetEnv().ListDirectory(dir_, &entries), 0u);
    // The one entry is sys.ini itself.
    EXPECT_EQ(entries.size(), 1u);
  }
}

}  // namespace
}  // namespace core
