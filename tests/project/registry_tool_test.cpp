// projtool's registry commands as a user runs them: a file made, put into and committed is
// byte for byte the one expected; a branch copies between files; a refusal leaves the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/whole_files.h"
#include "tests/platform/test_support.h"

namespace project::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The terminal's side speaks UTF-8; narrow literals here are CP866.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class RegistryTool : public ::testing::Test {
 protected:
  // The exit code; what the program wrote goes to `output`.
  uint32_t Run(std::vector<std::string> args) {
    platform::Env& env = platform::GetEnv();
    platform::OpenMode mode;
    mode.read = false;
    mode.write = true;
    mode.share_read = true;
    mode.creation = platform::Creation::kCreateAlways;
    platform::FileHandle out = platform::kInvalidHandle;
    EXPECT_EQ(env.OpenFile(dir_ / "out.txt", mode, &out), 0u);
    platform::ProcessStart start;
    start.argv = {VT_PROJTOOL};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.directory = dir_.path();
    start.null_input = true;
    start.output = out;
    start.error = out;
    platform::ProcessId child = 0;
    uint32_t code = 99;
    if (env.StartProcess(start, &child) == 0) env.WaitProcess(child, &code);
    env.CloseFile(out);
    platform::ReadWholeFile(env, dir_ / "out.txt", &output);
    return code;
  }
  Bytes File(const std::string& name) {
    std::string text;
    platform::ReadWholeFile(platform::GetEnv(), dir_ / name, &text);
    return Bytes(text.begin(), text.end());
  }

  platform::testing::TempDir dir_;
  std::string output;
};

TEST_F(RegistryTool, NewPutAndCommitGiveTheExpectedFile) {
  ASSERT_EQ(Run({"reg-new", "f.reg"}), 0u) << output;
  EXPECT_EQ(File("f.reg"), (Bytes{4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 1, 4}));
  ASSERT_EQ(Run({"reg-put", "f.reg", "\\A", "x", "Integer", "5"}), 0u) << output;
  ASSERT_EQ(Run({"reg-commit", "f.reg"}), 0u) << output;
  const Bytes want = {21, 0, 0, 0,  3, 1, 0, 0, 0, '\\', 1, 4,            // the first tree
                      2,  4, 0, 0,  0, 5, 0, 0, 0,                        // Integer 5 at 12
                      1,  5, 0, 0,  0,                                    // the root's name at 5
                      3,  1, 0, 0,  0, 'A', 1, 3, 1, 0, 0, 0, 'x', 2, 12, 0, 0, 0, 4, 4};
  EXPECT_EQ(File("f.reg"), want);
  ASSERT_EQ(Run({"reg-get", "f.reg", "\\A", "x"}), 0u);
  EXPECT_EQ(output, "5\n");
  // A refused put leaves the file as it was.
  EXPECT_EQ(Run({"reg-put", "f.reg", "\\A", "x", "Boolean", "yes"}), 1u);
  EXPECT_NE(output.find("Boolean"), std::string::npos) << output;
  EXPECT_EQ(File("f.reg"), want);
}

TEST_F(RegistryTool, ABranchCopiesBetweenFilesUnderEachPolicy) {
  ASSERT_EQ(Run({"reg-new", "src.reg"}), 0u);
  ASSERT_EQ(Run({"reg-put", "src.reg", "\\S", "x", "Integer", "1"}), 0u);
  ASSERT_EQ(Run({"reg-put", "src.reg", "\\S\\N", "t", "Ascii", Utf8(u8"текст")}), 0u);
  ASSERT_EQ(Run({"reg-new", "dst.reg"}), 0u);
  ASSERT_EQ(Run({"reg-put", "dst.reg", "\\T", "x", "Integer", "7"}), 0u);
  const Bytes before = File("dst.reg");
  EXPECT_EQ(Run({"reg-copy", "src.reg", "dst.reg", "--policy", "0", "--from", "\\S", "--to",
                 "\\T"}),
            1u);
  EXPECT_NE(output.find(Utf8(u8"Операция копирования отменена.")), std::string::npos) << output;
  EXPECT_EQ(File("dst.reg"), before);
  struct Case {
    const char* policy;
    const char* x;
  } cases[] = {{"1", "7"}, {"2", "1"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run({"reg-copy", "src.reg", "dst.reg", "--policy", c.policy, "--from", "\\S",
                   "--to", "\\T"}),
              0u)
        << output;
    ASSERT_EQ(Run({"reg-ls", "dst.reg"}), 0u);
    EXPECT_EQ(output, "T\\\n  N\\\n    t Ascii " + Utf8(u8"текст") + "\n  x Integer " + c.x + "\n")
        << c.policy;
  }
}

// A put refused for its type or its value makes no node of its path: the file stays as it was.
TEST_F(RegistryTool, ARefusedPutMakesNoNodeOfItsPath) {
  ASSERT_EQ(Run({"reg-new", "f.reg"}), 0u) << output;
  const Bytes before = File("f.reg");
  struct Case {
    const char* type;
    const char* value;
    const char8_t* said;
  } cases[] = {{"NoSuchType", "1", u8"Нет типа с именем NoSuchType"},
               {"Integer", "abc", u8"'abc' - недопустимое целое значение"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Run({"reg-put", "f.reg", "\\New\\Deep", "x", c.type, c.value}), 1u) << output;
    EXPECT_NE(output.find(Utf8(c.said)), std::string::npos) << output;
    EXPECT_EQ(File("f.reg"), before) << c.type;
    ASSERT_EQ(Run({"reg-ls", "f.reg"}), 0u) << output;
    EXPECT_EQ(output, "") << c.type;
  }
}

// A registry file named in Russian letters and with a blank is made, kept and read under that
// name, and nothing else appears beside it.
TEST_F(RegistryTool, AFileNamedInRussianLetters) {
  const std::string name = Utf8(u8"Реестр склада.reg");
  ASSERT_EQ(Run({"reg-new", name}), 0u) << output;
  ASSERT_EQ(Run({"reg-put", name, "\\A", "x", "Integer", "5"}), 0u) << output;
  ASSERT_EQ(Run({"reg-get", name, "\\A", "x"}), 0u) << output;
  EXPECT_EQ(output, "5\n");
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(platform::GetEnv().ListDirectory(dir_.path(), &entries), 0u);
  std::vector<std::string> names;
  for (const platform::DirEntry& e : entries)
    if (e.name != "out.txt") names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{name});
}

}  // namespace
}  // namespace project::testing
