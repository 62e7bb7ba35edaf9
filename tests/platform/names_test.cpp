// Names: Windows-style paths, case-blind lookup, no-replace rename, replacing a file, copy,
// delete, the symlink-safe clearing of a tree and reserved unique names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/name_cache.h"
#include "platform/path_map.h"
#include "tests/platform/test_support.h"

namespace platform {
namespace {

using testing::Child;
using testing::TempDir;
using testing::U8;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
bool OnDisk(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(PathMap, MapsDrivesSharesAndBackslashes) {
  ClearPathMappings();
  SetDriveMapping('d', "/srv/data");
  SetShareMapping("\\\\Server\\Base", "/mnt/base/");
  struct Case {
    const char* name;
    uint32_t rc;
    const char* native;
  } cases[] = {
      {"D:\\DB\\TABLE.ZNB", 0, "/srv/data/DB/TABLE.ZNB"},
      {"d:db\\x", 0, "/srv/data/db/x"},
      {"D:\\", 0, "/srv/data"},
      {"\\\\SERVER\\base\\t\\a.zdt", 0, "/mnt/base/t/a.zdt"},
      {"TEMP\\A.TMP", 0, "TEMP/A.TMP"},
      {"/abs/unix/path", 0, "/abs/unix/path"},
      {"\\rooted\\x", 0, "/rooted/x"},
      {"D:\\DB\\..\\X", 0, "/srv/data/DB/../X"},
      {"E:\\X", kErrorPathNotFound, ""},
      // A mapped drive or share is all its names may reach.
      {"D:\\..\\etc\\passwd", kErrorInvalidName, ""},
      {"d:DB\\..\\..\\x", kErrorInvalidName, ""},
      {"\\\\SERVER\\base\\..\\other\\x", kErrorInvalidName, ""},
      {"\\\\other\\share\\x", kErrorBadNetName, ""},
      {"", kErrorInvalidName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string native;
    EXPECT_EQ(MapPath(c.name, &native), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(native, c.native);
    }
  }
  ClearPathMappings();
}

TEST(PathMap, FoldsLatinAndCyrillicLikeCodePage866) {
  EXPECT_EQ(FoldName(U8(u8"Файл_ёж.txt")), U8(u8"ФАЙЛ_ЁЖ.TXT"));
  EXPECT_EQ(FoldName(U8(u8"ўєї")), U8(u8"ўєї"));  // the 866 table leaves these alone
  EXPECT_EQ(FoldName("\xff\x41"), "\xff\x41");
  EXPECT_TRUE(SameName(U8(u8"отчёт.DOC"), U8(u8"ОТЧЁТ.doc")));
}

TEST(PathMap, MatchesWildcardsIgnoringCase) {
  struct Case {
    std::string name;
    std::string pattern;
    bool match;
  } cases[] = {
      {"TABLE.ZNB", "*.znb", true},  {"table.znb", "T?BLE.*", true},
      {"table", "*.*", true},        {"table", "table.", true},
      {"table.znb", "*.zdt", false}, {U8(u8"ДАННЫЕ.ZDT"), U8(u8"дан*"), true},
      {"a.b.c", "*.c", true},        {"abc", "a?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " ~ " + c.pattern);
    EXPECT_EQ(MatchPattern(c.name, c.pattern), c.match);
  }
}

class Names : public ::testing::Test {
 protected:
  Env& env_ = PosixEnvInstance();
  TempDir dir_;
};

TEST_F(Names, ExistingFileFoundWhateverTheCase) {
  ASSERT_EQ(mkdir((dir_ / U8(u8"Отчёты")).c_str(), 0777), 0);
  WriteText(dir_ / U8(u8"Отчёты/Итог.txt"), "data");
  FileInfo info;
  for (const std::string& asked :
       {U8(u8"ОТЧЁТЫ/ИТОГ.TXT"), U8(u8"отчёты\\итог.txt"), U8(u8"Отчёты/Итог.txt")}) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(env_.GetFileInfo(dir_ / asked, &info), 0u);
    EXPECT_EQ(info.size, 4);
  }
  EXPECT_EQ(env_.GetFileInfo(dir_ / U8(u8"ОТЧЁТЫ/нет.txt"), &info), kErrorFileNotFound);
  EXPECT_EQ(env_.GetFileInfo(dir_ / U8(u8"НЕТ/ИТОГ.TXT"), &info), kErrorPathNotFound);
}

// Within a run that remembers the names found, a name still follows the directory as it
// changes: a file gone is gone, a new spelling or a new directory is found.
TEST_F(Names, RememberedNamesFollowTheDirectory) {
  ASSERT_EQ(mkdir((dir_ / "Data").c_str(), 0777), 0);
  WriteText(dir_ / "Data/table.znb", "one");
  NameCacheScope names;
  FileInfo info;
  ASSERT_EQ(env_.GetFileInfo(dir_ / "DATA/TABLE.ZNB", &info), 0u);
  EXPECT_EQ(info.size, 3);
  ASSERT_EQ(env_.GetFileInfo(dir_ / "DATA/TABLE.ZNB", &info), 0u);  // from what was found
  ASSERT_EQ(rename((dir_ / "Data/table.znb").c_str(), (dir_ / "Data/other").c_str()), 0);
  EXPECT_EQ(env_.GetFileInfo(dir_ / "DATA/TABLE.ZNB", &info), kErrorFileNotFound);
  WriteText(dir_ / "Data/Table.Znb", "second");
  ASSERT_EQ(env_.GetFileInfo(dir_ / "DATA/TABLE.ZNB", &info), 0u);
  EXPECT_EQ(info.size, 6);
  // The directory itself replaced by another of another spelling.
  ASSERT_EQ(rename((dir_ / "Data").c_str(), (dir_ / "Old").c_str()), 0);
  EXPECT_EQ(env_.GetFileInfo(dir_ / "DATA/TABLE.ZNB", &info), kErrorPathNotFound);
  ASSERT_EQ(mkdir((dir_ / "dATA").c_str(), 0777), 0);
  WriteText(dir_ / "dATA/TABLE.znb", "third!!");
  ASSERT_EQ(env_.GetFileInfo(dir_ / "DATA/TABLE.ZNB", &info), 0u);
  EXPECT_EQ(info.size, 7);
}

TEST_F(Names, WindowsPathReachesTheSameFile) {
  WriteText(dir_ / "Table.ZNB", "head");
  SetDriveMapping('Q', dir_.path());
  FileHandle h;
  ASSERT_EQ(env_.OpenFile("q:\\TABLE.znb", {}, &h), 0u);
  char buffer[4];
  size_t done;
  env_.ReadFile(h, buffer, 4, &done);
  EXPECT_EQ(std::string(buffer, done), "head");
  env_.CloseFile(h);
  ClearPathMappings();
}

TEST_F(Names, CreateKeepsTheCaseGivenAndReusesAnExistingFile) {
  FileHandle h;
  OpenMode create{.read = true, .write = true, .creation = Creation::kOpenAlways};
  ASSERT_EQ(env_.OpenFile(dir_ / U8(u8"Новый.Dat"), create, &h), 0u);
  env_.CloseFile(h);
  EXPECT_TRUE(OnDisk(dir_ / U8(u8"Новый.Dat")));
  WriteText(dir_ / U8(u8"Новый.Dat"), "keep");
  // Another spelling opens the same file instead of making a second one.
  ASSERT_EQ(env_.OpenFile(dir_ / U8(u8"НОВЫЙ.DAT"), create, &h), 0u);
  env_.CloseFile(h);
  EXPECT_FALSE(OnDisk(dir_ / U8(u8"НОВЫЙ.DAT")));
  EXPECT_EQ(ReadText(dir_ / U8(u8"Новый.Dat")), "keep");
  OpenMode create_new{.read = true, .write = true, .creation = Creation::kCreateNew};
  EXPECT_EQ(env_.OpenFile(dir_ / U8(u8"новый.dat"), create_new, &h), kErrorFileExists);
}

TEST_F(Names, RenameNeverReplacesATarget) {
  WriteText(dir_ / "a.txt", "A");
  WriteText(dir_ / "b.txt", "B");
  EXPECT_EQ(env_.RenameFile(dir_ / "a.txt", dir_ / "B.TXT"), kErrorAlreadyExists);
  EXPECT_EQ(ReadText(dir_ / "a.txt"), "A");
  EXPECT_EQ(ReadText(dir_ / "b.txt"), "B");
  EXPECT_EQ(env_.RenameFile(dir_ / "missing", dir_ / "c.txt"), kErrorFileNotFound);
  ASSERT_EQ(env_.RenameFile(dir_ / "A.TXT", dir_ / "c.txt"), 0u);
  EXPECT_EQ(ReadText(dir_ / "c.txt"), "A");
  // Changing only the case of the name is a rename of the file to itself.
  ASSERT_EQ(env_.RenameFile(dir_ / "c.txt", dir_ / "C.TXT"), 0u);
  EXPECT_TRUE(OnDisk(dir_ / "C.TXT"));
  EXPECT_FALSE(OnDisk(dir_ / "c.txt"));
}

// A rename onto another device copies the file while the source's gate is held: the copy
// must not wait for that gate (it did, for ever), and a copy that fails leaves no target.
TEST_F(Names, RenameAcrossDevicesCopiesAndDropsTheSource) {
  char pattern[] = "/dev/shm/vt_platform_XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string other = pattern;
  struct stat here {}, there {};
  ASSERT_EQ(stat(dir_.path().c_str(), &here), 0);
  ASSERT_EQ(stat(other.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) {
    rmdir(other.c_str());
    GTEST_SKIP() << "/dev/shm is on the same device";
  }
  WriteText(dir_ / "packed.zdt", std::string(200000, 'p'));
  ASSERT_EQ(chmod((dir_ / "packed.zdt").c_str(), 0640), 0);
  WriteText(other + "/taken.zdt", "someone's");
  EXPECT_EQ(env_.RenameFile(dir_ / "packed.zdt", other + "/taken.zdt"), kErrorAlreadyExists);
  EXPECT_EQ(ReadText(other + "/taken.zdt"), "someone's");
  // Held open by this process, as the packer's flush may hold a file it moved: still refused.
  FileHandle h;
  ASSERT_EQ(env_.OpenFile(dir_ / "packed.zdt", OpenMode{.share_read = true}, &h), 0u);
  EXPECT_EQ(env_.RenameFile(dir_ / "packed.zdt", other + "/moved.zdt"), kErrorSharingViolation);
  env_.CloseFile(h);
  ASSERT_EQ(env_.RenameFile(dir_ / "PACKED.ZDT", other + "/moved.zdt"), 0u);
  EXPECT_FALSE(OnDisk(dir_ / "packed.zdt"));
  EXPECT_EQ(ReadText(other + "/moved.zdt"), std::string(200000, 'p'));
  struct stat st {};
  ASSERT_EQ(stat((other + "/moved.zdt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The moved file opens as any other.
  ASSERT_EQ(env_.OpenFile(other + "/moved.zdt", OpenMode{.read = true, .share_read = true}, &h), 0u);
  env_.CloseFile(h);
  for (const char* name : {"/taken.zdt", "/moved.zdt"}) unlink((other + name).c_str());
  rmdir(other.c_str());
}

TEST_F(Names, ReplacePutsTheNewFileInPlace) {
  WriteText(dir_ / "new.tmp", "new");
  WriteText(dir_ / "Config.cnf", "old");
  ASSERT_EQ(chmod((dir_ / "new.tmp").c_str(), 0600), 0);
  ASSERT_EQ(chmod((dir_ / "Config.cnf").c_str(), 0640), 0);
  EXPECT_EQ(env_.ReplaceFile(dir_ / "new.tmp", dir_ / "missing"), kErrorFileNotFound);
  FileHandle h;
  ASSERT_EQ(env_.OpenFile(dir_ / "Config.cnf", OpenMode{.share_read = true}, &h), 0u);
  EXPECT_EQ(env_.ReplaceFile(dir_ / "new.tmp", dir_ / "config.cnf"), kErrorSharingViolation);
  EXPECT_EQ(ReadText(dir_ / "Config.cnf"), "old");
  env_.CloseFile(h);
  // The target is found case-blind and keeps its own spelling.
  ASSERT_EQ(env_.ReplaceFile(dir_ / "new.tmp", dir_ / "CONFIG.CNF"), 0u);
  EXPECT_EQ(ReadText(dir_ / "Config.cnf"), "new");
  EXPECT_FALSE(OnDisk(dir_ / "new.tmp"));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "Config.cnf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Whether the user may write a file is judged as an open for writing would be: a file without
// write permission is refused, except to the superuser; the name is found whatever its case.
TEST_F(Names, WriteAccessIsThatOfAnOpenForWriting) {
  WriteText(dir_ / "Mine.txt", "m");
  WriteText(dir_ / "locked.txt", "l");
  ASSERT_EQ(chmod((dir_ / "locked.txt").c_str(), 0444), 0);
  EXPECT_EQ(env_.CheckWriteAccess(dir_ / "MINE.TXT"), 0u);
  EXPECT_EQ(env_.CheckWriteAccess(dir_ / "locked.txt"), geteuid() == 0 ? 0u : kErrorAccessDenied);
  EXPECT_EQ(env_.CheckWriteAccess(dir_ / "missing"), kErrorFileNotFound);
  chmod((dir_ / "locked.txt").c_str(), 0600);
}

// A unique file is private; given the permissions of a file made in place, it gets those of the
// existing file, else what a plain create gives under the umask in force.
TEST_F(Names, UniqueFileTakesThePermissionsOfAFileMadeInPlace) {
  struct Case {
    mode_t umask;
    int existing;  // -1: no file in place
    int expected;
  } cases[] = {
      {022, -1, 0644}, {027, -1, 0640}, {077, -1, 0600}, {0, -1, 0666},
      {022, 0640, 0640}, {077, 0644, 0644}, {022, 0755, 0755}, {022, 0400, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    SCOPED_TRACE(c.existing);
    env_.ClearDirectory(dir_.path());
    testing::ScopedUmask mask(c.umask);
    if (c.existing >= 0) {
      WriteText(dir_ / "Report.xlsx", "old");
      ASSERT_EQ(chmod((dir_ / "Report.xlsx").c_str(), mode_t(c.existing)), 0);
    }
    std::string name;
    ASSERT_EQ(env_.CreateUniqueFile(dir_.path(), "res", &name), 0u);
    EXPECT_EQ(testing::PermissionsOf(name), 0600);
    // The file in place is found whatever the case of its name.
    EXPECT_EQ(env_.SetPermissionsLike(name, dir_ / "REPORT.XLSX"), 0u);
    EXPECT_EQ(testing::PermissionsOf(name), c.expected);
    if (c.existing >= 0) {
      EXPECT_EQ(testing::PermissionsOf(dir_ / "Report.xlsx"), c.existing);
    }
    // Writable again, so that the next case clears them.
    chmod(name.c_str(), 0600);
    chmod((dir_ / "Report.xlsx").c_str(), 0600);
  }
  EXPECT_EQ(env_.SetPermissionsLike(dir_ / "missing", dir_ / "other"), kErrorFileNotFound);
}

TEST_F(Names, CopyAndDelete) {
  WriteText(dir_ / "src", "source");
  WriteText(dir_ / "dst", "old");
  EXPECT_EQ(env_.CopyFile(dir_ / "src", dir_ / "dst", true), kErrorFileExists);
  EXPECT_EQ(ReadText(dir_ / "dst"), "old");
  ASSERT_EQ(env_.CopyFile(dir_ / "src", dir_ / "dst", false), 0u);
  EXPECT_EQ(ReadText(dir_ / "dst"), "source");
  ASSERT_EQ(env_.CopyFile(dir_ / "SRC", dir_ / "new", true), 0u);
  EXPECT_EQ(ReadText(dir_ / "new"), "source");
  EXPECT_EQ(env_.DeleteFile(dir_ / "NEW"), 0u);
  EXPECT_FALSE(OnDisk(dir_ / "new"));
  EXPECT_EQ(env_.DeleteFile(dir_ / "new"), kErrorFileNotFound);
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0777), 0);
  EXPECT_EQ(env_.DeleteFile(dir_ / "sub"), kErrorAccessDenied);
}

TEST_F(Names, ClearDirectoryNeverFollowsLinks) {
  TempDir outside;
  WriteText(outside / "precious", "keep");
  ASSERT_EQ(mkdir((dir_ / "tree").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir_ / "tree/sub").c_str(), 0777), 0);
  WriteText(dir_ / "tree/sub/f", "x");
  WriteText(dir_ / "tree/g", "y");
  ASSERT_EQ(symlink(outside.path().c_str(), (dir_ / "tree/sub/link_dir").c_str()), 0);
  ASSERT_EQ(symlink((outside / "precious").c_str(), (dir_ / "tree/link_file").c_str()), 0);
  ASSERT_EQ(env_.ClearDirectory(dir_ / "tree"), 0u);
  std::vector<DirEntry> entries;
  ASSERT_EQ(env_.ListDirectory(dir_ / "tree", &entries), 0u);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(ReadText(outside / "precious"), "keep");
  // A link given as the tree itself is refused.
  ASSERT_EQ(symlink(outside.path().c_str(), (dir_ / "alias").c_str()), 0);
  EXPECT_NE(env_.ClearDirectory(dir_ / "alias"), 0u);
  EXPECT_TRUE(OnDisk(outside / "precious"));
}

TEST_F(Names, ClearDirectoryStopsAtAnOpenFile) {
  WriteText(dir_ / "busy", "x");
  FileHandle h;
  ASSERT_EQ(env_.OpenFile(dir_ / "busy", {.read = true, .share_read = true}, &h), 0u);
  EXPECT_EQ(env_.ClearDirectory(dir_.path()), kErrorSharingViolation);
  env_.CloseFile(h);
  EXPECT_EQ(env_.ClearDirectory(dir_.path()), 0u);
}

TEST_F(Names, UniqueFilesAreReservedAcrossProcesses) {
  std::string first;
  ASSERT_EQ(env_.CreateUniqueFile(dir_.path(), "ab", &first), 0u);
  EXPECT_TRUE(OnDisk(first));
  EXPECT_EQ(first.rfind(dir_ / "ab", 0), 0u);
  Child child([&](Child::Channel&) {
    for (int i = 0; i < 50; ++i) {
      std::string n;
      if (PosixEnvInstance().CreateUniqueFile(dir_.path(), "ab", &n) != 0) return 1;
    }
    return 0;
  });
  for (int i = 0; i < 50; ++i) {
    std::string n;
    ASSERT_EQ(env_.CreateUniqueFile(dir_.path(), "ab", &n), 0u);
  }
  EXPECT_EQ(child.Wait(), 0);
  std::vector<DirEntry> entries;
  env_.ListDirectory(dir_.path(), &entries);
  EXPECT_EQ(entries.size(), 101u);
}

TEST_F(Names, DirectoriesAndDiskSpace) {
  EXPECT_EQ(env_.CreateDirectory(dir_ / "D1"), 0u);
  EXPECT_EQ(env_.CreateDirectory(dir_ / "d1"), kErrorAlreadyExists);
  WriteText(dir_ / "D1/x", "1");
  EXPECT_EQ(env_.RemoveDirectory(dir_ / "d1"), kErrorDirNotEmpty);
  FileInfo info;
  ASSERT_EQ(env_.GetFileInfo(dir_ / "d1", &info), 0u);
  EXPECT_TRUE(info.directory);
  DiskSpace space;
  ASSERT_EQ(env_.GetDiskSpace(dir_.path(), &space), 0u);
  EXPECT_GT(space.total_bytes, 0u);
  EXPECT_GT(space.cluster_bytes, 0u);
  std::string full;
  ASSERT_EQ(env_.FullPath("/a/./b/../c\\d", &full), 0u);
  EXPECT_EQ(full, "/a/c/d");
}

}  // namespace
}  // namespace platform
