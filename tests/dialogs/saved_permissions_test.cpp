// Files written through a private unique file on a real folder: a new file gets what a plain
// create gives under the umask, a file written over keeps its permissions, a ".BAK" copy those
// of the file it copies.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "dialogs/editor.h"
#include "dialogs/file_editor.h"
#include "dialogs/safe_save.h"
#include "dialogs_fixture.h"
#include "platform/whole_files.h"
#include "tests/platform/test_support.h"
#include "tests/tools/tool_process.h"

namespace dialogs {
namespace {

using platform::testing::PermissionsOf;
using platform::testing::ScopedUmask;

struct Case {
  mode_t umask;
  int existing;  // -1: no file there yet
  int expected;
};
const Case kCases[] = {
    {022, -1, 0644}, {027, -1, 0640}, {077, -1, 0600}, {022, 0660, 0660}, {077, 0644, 0644},
};

std::string Trace(const Case& c) {
  return "umask " + std::to_string(c.umask) + " existing " + std::to_string(c.existing);
}

class SavedPermissionsTest : public testing_support::DialogsTest {
 protected:
  void TearDown() override {
    EditorFlags() = 0x0104;
    DialogsTest::TearDown();
  }
  // The file as the case has it before the save: missing, or "old" with its permissions.
  void Prepare(const std::string& path, const Case& c) {
    ::unlink(path.c_str());
    ::unlink((dir_ / "X.BAK").c_str());
    if (c.existing < 0) return;
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), path, "old"), 0u);
    ASSERT_EQ(::chmod(path.c_str(), mode_t(c.existing)), 0);
  }
  std::string Read(const std::string& path) {
    std::string text;
    platform::ReadWholeFile(platform::GetEnv(), path, &text);
    return text;
  }

  platform::testing::TempDir dir_;
};

TEST_F(SavedPermissionsTest, SaveFileSafely) {
  const std::string path = dir_ / "desk.dsk";
  for (const Case& c : kCases) {
    SCOPED_TRACE(Trace(c));
    Prepare(path, c);
    ScopedUmask mask(c.umask);
    ASSERT_EQ(SaveFileSafely(path, "new"), 0u);
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(PermissionsOf(path), c.expected);
  }
}

TEST_F(SavedPermissionsTest, FileEditorSaveAndItsBackup) {
  const std::string path = dir_ / "X.TXT";
  EditorFlags() = 0x0104;  // with ".BAK" copies
  for (const Case& c : kCases) {
    SCOPED_TRACE(Trace(c));
    Prepare(path, c);
    ScopedUmask mask(c.umask);
    auto* ed = new TFileEditor(cellui::tRect{{0, 0}, {40, 10}}, nullptr, nullptr, nullptr, path);
    cellui::Desktop()->Insert(ed);
    cellui::TEvent key = testing_support::Char('n');
    ed->HandleEvent(key);
    cellui::TEvent save = testing_support::CommandEv(cmSave);
    ed->HandleEvent(save);
    EXPECT_FALSE(ed->Modified);
    EXPECT_EQ(Read(path), c.existing < 0 ? "n" : "nold");
    EXPECT_EQ(PermissionsOf(path), c.expected);
    // The copy of the old text is as open as the old file was.
    EXPECT_EQ(PermissionsOf(dir_ / "X.BAK"), c.existing);
    cellui::DestroyView(ed);
  }
}

// A file without write permission for anyone is not replaced by a save, whoever saves (the
// superuser too, as a read-only file was always kept): the save is refused with access denied
// and the file keeps its bytes and its permissions.
TEST_F(SavedPermissionsTest, AFileNobodyMayWriteIsNotReplaced) {
  const std::string path = dir_ / "X.TXT";
  for (const int mode : {0444, 0400, 0555}) {
    SCOPED_TRACE(mode);
    Prepare(path, Case{022, mode, mode});
    EXPECT_EQ(SaveFileSafely(path, "new"), uint32_t(platform::kErrorAccessDenied));
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(PermissionsOf(path), mode);

    auto* ed = new TFileEditor(cellui::tRect{{0, 0}, {40, 10}}, nullptr, nullptr, nullptr, path);
    cellui::Desktop()->Insert(ed);
    cellui::TEvent key = testing_support::Char('n');
    ed->HandleEvent(key);
    cellui::TEvent save = testing_support::CommandEv(cmSave);
    EXPECT_THROW(ed->HandleEvent(save), core::EStreamException);
    EXPECT_TRUE(ed->Modified);
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(PermissionsOf(path), mode);
    cellui::DestroyView(ed);
    ::chmod(path.c_str(), 0600);
  }
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(platform::GetEnv().ListDirectory(dir_.path(), &entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "X.TXT");
}

// A save over another user's file (a shared file in a shared folder) keeps its owner and group,
// and so who may read and write it, where the saver may give them: the superuser always.
TEST_F(SavedPermissionsTest, AFileOfAnotherOwnerKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser gives a file to another user";
  const std::string path = dir_ / "X.TXT";
  EditorFlags() = 0x0104;  // with ".BAK" copies
  const auto owned = [](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return std::make_pair(st.st_uid, st.st_gid);
  };
  const std::pair<uid_t, gid_t> other{4321, 4322};
  Prepare(path, Case{022, 0664, 0664});
  ASSERT_EQ(::chown(path.c_str(), other.first, other.second), 0);
  ASSERT_EQ(SaveFileSafely(path, "new"), 0u);
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(owned(path), other);
  EXPECT_EQ(PermissionsOf(path), 0664);

  auto* ed = new TFileEditor(cellui::tRect{{0, 0}, {40, 10}}, nullptr, nullptr, nullptr, path);
  cellui::Desktop()->Insert(ed);
  cellui::TEvent key = testing_support::Char('n');
  ed->HandleEvent(key);
  cellui::TEvent save = testing_support::CommandEv(cmSave);
  ed->HandleEvent(save);
  EXPECT_FALSE(ed->Modified);
  EXPECT_EQ(Read(path), "nnew");
  EXPECT_EQ(owned(path), other);
  EXPECT_EQ(PermissionsOf(path), 0664);
  EXPECT_EQ(owned(dir_ / "X.BAK"), other);
  cellui::DestroyView(ed);
}

TEST_F(SavedPermissionsTest, CompiledHelpFile) {
  const std::string source = dir_ / "help.txt", path = dir_ / "help.hlp";
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), source, ".topic 1\nText\n"), 0u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(Trace(c));
    Prepare(path, c);
    ScopedUmask mask(c.umask);
    tools::testing::ToolProcess hlpc("hlpc", {source, path});
    EXPECT_EQ(hlpc.Rest(), "");
    EXPECT_EQ(hlpc.Wait(), 0);
    EXPECT_EQ(PermissionsOf(path), c.expected);
  }
}

}  // namespace
}  // namespace dialogs
