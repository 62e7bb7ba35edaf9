// The mount table: its text form, and names found on a network file system through it.
#include "platform/mounts.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/path_map.h"
#include "tests/platform/test_support.h"

namespace platform {
namespace {

using testing::TempDir;

TEST(Mounts, ParsesMountInfoLines) {
  const std::string text =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "31 28 0:52 / /mnt/with\\040blank rw shared:7 master:2 - nfs4 srv:/export rw,vers=4.2\n"
      "32 28 0:53 /sub /data/share rw - cifs //srv/share rw\n"
      "broken line\n"
      "33 28 x:1 / /odd rw - ext4 /dev/x rw\n";
  const std::vector<MountEntry> mounts = ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].point, "/");
  EXPECT_EQ(mounts[0].type, "ext4");
  EXPECT_EQ(mounts[0].device, makedev(254, 0));
  EXPECT_EQ(mounts[1].point, "/mnt/with blank");
  EXPECT_EQ(mounts[1].type, "nfs4");
  EXPECT_EQ(mounts[1].device, makedev(0, 52));
  EXPECT_EQ(mounts[2].point, "/data/share");
  EXPECT_EQ(mounts[2].type, "cifs");
  EXPECT_EQ(mounts[1].source, "srv:/export");
  EXPECT_EQ(mounts[2].source, "//srv/share");
}

TEST(Mounts, ThisProcessHasARoot) {
  std::vector<MountEntry> mounts;
  ASSERT_EQ(GetEnv().ListMounts(&mounts), 0u);
  bool root = false;
  for (const MountEntry& m : mounts) root = root || m.point == "/";
  EXPECT_TRUE(root);
}

// A mount table in which one directory is an NFS or CIFS mount; the rest is local.
class FakeMounts : public EnvWrapper {
 public:
  FakeMounts(std::string point, std::string type, bool with_device, std::string source = {})
      : EnvWrapper(&PosixEnvInstance()),
        point_(std::move(point)),
        type_(std::move(type)),
        source_(std::move(source)) {
    FileInfo info;
    if (with_device && PosixEnvInstance().GetFileInfo(point_, &info) == 0) device_ = info.device;
  }
  uint32_t ListMounts(std::vector<MountEntry>* mounts) override {
    *mounts = {{1, "/", "ext4", "/dev/vda"}, {device_, point_, type_, source_}};
    return 0;
  }

 private:
  std::string point_;
  std::string type_;
  std::string source_;
  uint64_t device_ = 0;
};

TEST(Mounts, NamesOnNetworkFileSystemsAreRemote) {
  TempDir dir;
  EXPECT_TRUE(IsRemotePath("\\\\SERVER\\SHARE\\DB\\T"));
  EXPECT_TRUE(IsRemotePath("//server/share/db/t"));
  EXPECT_FALSE(IsRemotePath(dir / "db/T"));
  struct Case {
    const char* type;
    bool with_device;  // found by the device of the file, else by the mount point
    bool remote;
  } cases[] = {{"nfs4", true, true},  {"cifs", true, true},  {"nfs", false, true},
               {"smb3", false, true}, {"ext4", true, false}, {"tmpfs", false, false}};
  for (const Case& c : cases) {
    FakeMounts mounts(dir.path(), c.type, c.with_device);
    ScopedEnv scoped(&mounts);
    // A table not made yet, named in upper case as the engine writes its names.
    std::string upper = dir.path();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(IsRemotePath(dir / "T.ZNB"), c.remote) << c.type;
    if (c.with_device) {
      EXPECT_EQ(IsRemotePath(upper + "/NEW/T.ZNB"), c.remote) << c.type;
    }
    // Found by the point, a name elsewhere is not under it (by the device it would be here:
    // the scratch directory shares its device with the rest of this machine).
    if (!c.with_device) {
      EXPECT_FALSE(IsRemotePath("/elsewhere/T.ZNB")) << c.type;
    }
  }
}

TEST(Mounts, NetworkNameIsOneNamePerPlace) {
  TempDir dir;
  EXPECT_EQ(NetworkName("//srv/share/DB"), "\\\\srv\\share\\DB");
  struct Case {
    const char* type;
    const char* source;
    std::string name;  // of dir/TRANS
  } cases[] = {{"nfs4", "srv:/export/", "\\\\srv\\export\\TRANS"},
               {"cifs", "//fs/data", "\\\\fs\\data\\TRANS"},
               {"ext4", "/dev/sdb1", dir / "TRANS"}};
  for (const Case& c : cases) {
    FakeMounts mounts(dir.path(), c.type, false, c.source);
    ScopedEnv scoped(&mounts);
    EXPECT_EQ(NetworkName(dir / "TRANS"), c.name) << c.type;
    EXPECT_EQ(NetworkName(dir / "sub/../TRANS"), c.name) << c.type;
  }
  SetShareMapping("\\\\fs\\db", dir.path());
  EXPECT_EQ(NetworkName(dir / "TRANS"), "\\\\FS\\DB\\TRANS");
  EXPECT_EQ(NetworkName(dir.path() + "x/TRANS"), dir.path() + "x/TRANS");
  ClearPathMappings();
}

}  // namespace
}  // namespace platform
