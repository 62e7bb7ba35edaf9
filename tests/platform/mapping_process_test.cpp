// Shared mappings between processes, Windows command-line splitting and program start.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "tests/platform/test_support.h"

namespace platform {
namespace {

using testing::Child;
using testing::TempDir;

// Both processes in the mapping test hold the file open for reading and writing, so each open has
// to allow the other's. Opening creates the file when it is missing and takes it as it stands
// otherwise, which lets the child use the same mode as the parent.
constexpr OpenMode kShared{.read = true,
                           .write = true,
                           .share_read = true,
                           .share_write = true,
                           .creation = Creation::kOpenAlways};

TEST(Mapping, TwoProcessesSeeEachOthersWrites) {
  TempDir dir;
  Env& env = PosixEnvInstance();
  std::string name = dir / "DBCDict";
  FileHandle h;
  ASSERT_EQ(env.OpenFile(name, kShared, &h), 0u);
  void* view = nullptr;
  // A view past the end grows the file, and any offset is allowed.
  ASSERT_EQ(env.MapView(h, 5000, 100, true, &view), 0u);
  int64_t size = 0;
  env.GetFileSize(h, &size);
  EXPECT_EQ(size, 5100);
  auto* bytes = static_cast<char*>(view);
  // The child's exit code tells what went wrong: 1 for a failed open or mapping, 2 when the
  // parent's bytes did not show, 0 for success.
  Child child([&](Child::Channel& ch) {
    Env& e = PosixEnvInstance();
    FileHandle c;
    void* v = nullptr;
    if (e.OpenFile(name, kShared, &c) != 0 || e.MapView(c, 5000, 100, true, &v) != 0) return 1;
    // Holds the comparison back until the parent has written its bytes.
    ch.Receive();
    int result = std::memcmp(v, "parent", 6) == 0 ? 0 : 2;
    std::memcpy(static_cast<char*>(v) + 50, "child", 5);
    ch.Send('w');
    // Keeps the child alive, its view still mapped, until the parent has looked at the bytes.
    ch.Receive();
    return result;
  });
  std::memcpy(bytes, "parent", 6);
  child.Send('p');
  ASSERT_EQ(child.Receive(), 'w');
  EXPECT_EQ(std::string(bytes + 50, 5), "child");
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(env.UnmapView(view), 0u);
  EXPECT_EQ(env.UnmapView(view), kErrorInvalidAddress);
  // The writes reached the file.
  char buffer[6];
  size_t done;
  // Offset 5000 is the view's first byte, so the read must find what was stored at bytes[0].
  env.SeekFile(h, 5000, 0, nullptr);
  env.ReadFile(h, buffer, 6, &done);
  EXPECT_EQ(std::string(buffer, 6), "parent");
  env.CloseFile(h);
}

TEST(Mapping, ReadOnlyViewCannotPassTheEnd) {
  TempDir dir;
  Env& env = PosixEnvInstance();
  FileHandle h;
  ASSERT_EQ(env.OpenFile(dir / "f", kShared, &h), 0u);
  void* view = nullptr;
  // The file is new and empty, so ten bytes reach past its end, and a view without write access
  // does not grow it.
  EXPECT_EQ(env.MapView(h, 0, 10, false, &view), kErrorInvalidParameter);
  env.CloseFile(h);
  ASSERT_EQ(env.OpenAnonymous(&h), 0u);
  ASSERT_EQ(env.MapView(h, 0, 8192, true, &view), 0u);
  // The last of the 8192 bytes: touching it shows that the anonymous file was grown to the whole
  // view.
  static_cast<char*>(view)[8191] = 1;
  env.UnmapView(view);
  env.CloseFile(h);
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"arj.exe a -r backup.arj *.*", {"arj.exe", "a", "-r", "backup.arj", "*.*"}},
      {"\"C:\\Program Files\\x.exe\" \"a b\" c", {"C:\\Program Files\\x.exe", "a b", "c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // 3 backslashes + quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2 backslashes + quote
      {"p a\\b\\c", {"p", "a\\b\\c"}},       // backslashes kept
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {"p \"\" x", {"p", "", "x"}},
      {"  p\t x  ", {"p", "x"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.args);
  }
}

class Processes : public ::testing::Test {
 protected:
  // Returns the error of the start or of the wait; the program's own result goes to code, which is
  // left alone when the start fails.
  uint32_t Run(std::vector<std::string> argv, FileHandle output, uint32_t* code) {
    ProcessStart start;
    start.argv = std::move(argv);
    start.null_input = true;
    start.output = output;
    ProcessId pid;
    if (uint32_t rc = env_.StartProcess(start, &pid)) return rc;
    return env_.WaitProcess(pid, code);
  }
  Env& env_ = PosixEnvInstance();
  TempDir dir_;
};

TEST_F(Processes, ExitCodesAndArgumentsReachTheChildLiterally) {
  uint32_t code = 99;
  ASSERT_EQ(Run({"true"}, kInvalidHandle, &code), 0u);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(Run({"false"}, kInvalidHandle, &code), 0u);
  EXPECT_NE(code, 0u);
  FileHandle out;
  ASSERT_EQ(env_.OpenFile(dir_ / "out.txt", kShared, &out), 0u);
  // printf repeats its format for each further argument, so a split at the space would show as a
  // second bar: a|b;c... instead of a b;c....
  ASSERT_EQ(Run({"printf", "%s|", "a b;c|d$HOME`x`"}, out, &code), 0u);
  env_.CloseFile(out);
  std::ifstream in(dir_ / "out.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "a b;c|d$HOME`x`|");
}

TEST_F(Processes, ProgramsComeFromAbsolutePathEntriesOnly) {
  // The script exits with 7 and the system's program with 0, so the exit code tells which of the
  // two ran.
  std::string fake = dir_ / "true";
  { std::ofstream(fake) << "#!/bin/sh\nexit 7\n"; }
  chmod(fake.c_str(), 0755);
  std::string saved_path = getenv("PATH");
  std::string saved_cwd;
  env_.GetCurrentDirectory(&saved_cwd);
  env_.SetCurrentDirectory(dir_.path());
  setenv("PATH", (".:" + saved_path).c_str(), 1);
  uint32_t code = 99;
  uint32_t rc = Run({"true"}, kInvalidHandle, &code);
  // PATH and the current directory belong to the whole process, so they are put back before any
  // ASSERT can leave the test early.
  setenv("PATH", saved_path.c_str(), 1);
  env_.SetCurrentDirectory(saved_cwd);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(code, 0u);  // the system's true, not ./true
  EXPECT_EQ(Run({"no-such-program-here"}, kInvalidHandle, &code), kErrorFileNotFound);
  // Named by its full path the script does run, so the 0 above was not due to a script that could
  // not start.
  ASSERT_EQ(Run({fake}, kInvalidHandle, &code), 0u);
  EXPECT_EQ(code, 7u);
}

}  // namespace
}  // namespace platform
