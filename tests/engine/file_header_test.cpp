/*
 * Pins the 10-byte header that marks an engine file, the extension and full path derived from a
 * file kind, and the text log written by amVrfyError. Headers are formed by the engine, changed at
 * single bytes and handed to amTestZnHeader, so that both the answers and the order of the checks
 * are fixed. The log tests run inside a temporary current directory, since the log is written
 * there under a fixed name.
 */
#include "engine/file_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/env.h"
#include "tests/platform/test_support.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Header(int kind, uint8_t minor) {
  Bytes h(10);
  amFormZarnexHeader(h.data(), kind);
  h[7] = minor;
  return h;
}

TEST(FileHeader, BytesOfEveryKind) {
  for (int kind = 0; kind <= kFkNumberTable; ++kind) {
    Bytes h(10);
    amFormZarnexHeader(h.data(), kind);
    EXPECT_EQ(h, (Bytes{'Z', 'a', 'r', 'n', 'e', 'x', 0, 1, 2, static_cast<uint8_t>(kind)}));
    // The forming routine writes minor version 1 for every kind, so byte 7 must be set to the
    // kind's own version before the check. For data that version is 4, and even 3 is refused with
    // -111 in the test below.
    h[7] = ZnMinorVersion(kind);
    EXPECT_EQ(amTestZnHeader(h.data(), kind), 0) << kind;
  }
  EXPECT_EQ(ZnMinorVersion(kFkAssociator), 3);
  EXPECT_EQ(ZnMinorVersion(kFkData), 4);
  EXPECT_EQ(ZnMinorVersion(kFkTransLog), 1);
  const char* ext[] = {".ZNB", ".ZAS", ".ZDT", ".ZDN", ".ZDR", ".ZLK", ".ZLL", ".TRT", ".ZNN"};
  for (int kind = 0; kind <= kFkNumberTable; ++kind) EXPECT_EQ(ZnKindExtension(kind), ext[kind]);
}

// Signature and length decide first (-39), then the kind (-52), then the version: newer gives -53
// and older -111. The major version outranks the minor one, so major 3 with minor 1 is still newer
// and major 1 with minor 9 still older.
TEST(FileHeader, CheckOrder) {
  struct Case {
    Bytes bytes;
    int kind;
    int result;
  };
  Bytes foreign = Header(kFkData, 4);
  foreign[0] = 'z';
  Bytes foreign_wrong_kind = foreign;  // the signature decides before the kind
  foreign_wrong_kind[9] = 1;
  Bytes byte6 = Header(kFkHead, 1);
  byte6[6] = 0x55;  // never examined
  Bytes major3 = Header(kFkData, 1);
  major3[8] = 3;
  Bytes major1 = Header(kFkData, 9);
  major1[8] = 1;
  // Wrong in both kind and version when tested as data; the answer -52 shows that the kind is
  // looked at first.
  Bytes kind_and_version = Header(kFkHead, 9);
  const Case cases[] = {
      {Bytes{}, kFkHead, -39},
      {Bytes{'Z', 'a', 'r'}, kFkHead, -39},
      {foreign, kFkData, -39},
      {foreign_wrong_kind, kFkData, -39},
      {kind_and_version, kFkData, -52},
      {byte6, kFkHead, 0},
      {major3, kFkData, -53},
      {major1, kFkData, -111},
      {Header(kFkData, 5), kFkData, -53},
      {Header(kFkData, 3), kFkData, -111},
      {Header(kFkAssociator, 2), kFkAssociator, -111},
      {Header(kFkTransLog, 2), kFkTransLog, -53},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(amTestZnHeader(cases[i].bytes.data(), cases[i].bytes.size(), cases[i].kind),
              cases[i].result)
        << i;
}

TEST(FileHeader, SysFileNameReplacesOrAddsTheExtension) {
  std::string cwd;
  ASSERT_EQ(platform::GetEnv().GetCurrentDirectory(&cwd), 0u);
  std::string path;
  SysFileName("/data/base/CLIENT", kFkData, path);
  EXPECT_EQ(path, "/data/base/CLIENT.ZDT");
  // The dot in the directory name must not be taken for the start of an extension; only .ZNB after
  // the last slash is replaced.
  SysFileName("/data/base.d/CLIENT.ZNB", kFkLogImages, path);
  EXPECT_EQ(path, "/data/base.d/CLIENT.ZDR");
  SysFileName("T1", kFkHead, path);
  EXPECT_EQ(path, cwd + "/T1.ZNB");
  // Never cut: a cut name would be another file's.
  EXPECT_EQ(amSysFileName("/" + std::string(200, 'A'), kFkHead),
            "/" + std::string(200, 'A') + ".ZNB");
}

class VerifyLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::GetEnv().GetCurrentDirectory(&old_), 0u);
    dir_ = tmp_.path();
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_), 0u);
  }
  // The current directory belongs to the whole process, so it is put back before tmp_ is destroyed
  // and before another test resolves a relative name.
  void TearDown() override { platform::GetEnv().SetCurrentDirectory(old_); }
  std::string Content(const std::string& name) {
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  platform::testing::TempDir tmp_;
  std::string old_, dir_;
};

TEST_F(VerifyLog, ShorterTextLeavesNoTail) {
  amVrfyError("Ассоциатор поврежден");
  EXPECT_EQ(Content("znvrfy.log"), "Ассоциатор поврежден");
  // The second text is shorter than the first, so writing over the old bytes without truncating
  // would leave the end of the first message behind.
  amVrfyError("short");
  EXPECT_EQ(Content("znvrfy.log"), "short");
}

// Only the link's target is checked; what becomes of the link itself is left open.
TEST_F(VerifyLog, SymbolicLinkIsNotFollowed) {
  {
    std::ofstream target(dir_ + "/target.txt");
    target << "keep";
  }
  ASSERT_EQ(::symlink((dir_ + "/target.txt").c_str(), (dir_ + "/znvrfy.log").c_str()), 0);
  amVrfyError("overwritten");
  EXPECT_EQ(Content("target.txt"), "keep");
}

}  // namespace
}  // namespace engine
