// A run that ends with nobody to ask keeps every changed text in a recovery file beside its
// file, never over another file, and the program log says where.
#include <optional>

#include "core/log_hook.h"
#include "core/scoped_hook.h"
#include "dialogs/unsaved_texts.h"
#include "dialogs_fixture.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::Char;

class UnsavedTextsTest : public testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    env.MakeDirectories("/d");
    ASSERT_EQ(env.SetCurrentDirectory("/d"), 0u);
    logged.clear();
    log_hook_.emplace(core::LogHook{[](void*, std::string_view text) { logged.append(text); }, nullptr});
  }
  void TearDown() override {
    log_hook_.reset();
    DialogsTest::TearDown();
  }
  TFileEditor* Open(std::string_view name, std::string_view typed) {
    auto* ed = new TFileEditor(tRect{{0, 0}, {40, 10}}, nullptr, nullptr, nullptr, name);
    cellui::Desktop()->Insert(ed);
    for (char c : typed) {
      cellui::TEvent e = Char(c);
      ed->HandleEvent(e);
    }
    return ed;
  }
  std::string Get(std::string_view name) {
    std::string text;
    if (platform::ReadWholeFile(env, name, &text) != 0) return "<none>";
    return text;
  }

  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  static inline std::string logged;

 private:
  std::optional<core::ScopedHook<&core::SetLogHook>> log_hook_;
};

TEST_F(UnsavedTextsTest, ChangedTextsGoBesideTheirFilesAndTheLogSaysWhere) {
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/X.TXT", "old\r\n"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/Y.TXT", "same\r\n"), 0u);
  Open("/d/X.TXT", "new ");
  Open("/d/Y.TXT", "");
  Open("", "draft");
  // As the application sends it when the terminal is gone.
  core::SendEvent(core::GetAppEventList(), cellui::kEvKeepUnsavedWork, nullptr);
  EXPECT_EQ(Get("/d/X.TXT.SAV"), "new old\r\n");
  EXPECT_EQ(Get("/d/X.TXT"), "old\r\n");  // the file itself is not touched
  EXPECT_EQ(Get("/d/Y.TXT.SAV"), "<none>");  // nothing changed there
  EXPECT_EQ(Get("/d/UNTITLED.SAV"), "draft");
  EXPECT_NE(logged.find("Несохраненный текст файла /d/X.TXT сохранен в файле /d/X.TXT.SAV"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Несохраненный текст без имени сохранен в файле /d/UNTITLED.SAV"),
            std::string::npos)
      << logged;
  // Another end: a recovery file already there is never written over.
  EXPECT_EQ(KeepUnsavedTexts(app), 2);
  EXPECT_EQ(Get("/d/X.TXT.1.SAV"), "new old\r\n");
  EXPECT_EQ(Get("/d/UNTITLED.1.SAV"), "draft");
}

TEST_F(UnsavedTextsTest, RecoveryNames) {
  EXPECT_EQ(RecoveryFileName("/d/A.TXT", "/d", 0), "/d/A.TXT.SAV");
  EXPECT_EQ(RecoveryFileName("/d/A.TXT", "/d", 2), "/d/A.TXT.2.SAV");
  EXPECT_EQ(RecoveryFileName("", "/w", 0), "/w/UNTITLED.SAV");
}

}  // namespace
}  // namespace dialogs
