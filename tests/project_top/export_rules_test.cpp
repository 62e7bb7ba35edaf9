// Who may export: a database that keeps its users lets only a logged-in user export, asked
// through the export kinds' own routines.
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "print/print.h"
#include "project/user_passwords.h"
#include "project_top/project_top.h"
#include "requests/requests.h"
#include "tests/project/users_db.h"

namespace project_top {
namespace {

// 3 << 20 is 3145728, so the station and the user in Standard both get key 3145729, each in its
// own table.
constexpr int32_t kLow3 = 3 << 20;

class ExportRulesTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    requests::InitRequests();
    InitProjectTop();
    // The login date policy reads session tables this database lacks; its own tests have them.
    DoneLoginDates();
    core::Owned<dblayer::tMemRecord> net = dblayer::CreateDBMSSetting();
    net->SetAsString("NetName", "ST1");
    // The name set here is the one the STATIONS record carries in Standard; change both together.
    dblayer::ActualizeNetConfigure(*net);
    // Answers each password request with the same pair and no dialog; the pair must match the
    // passwords Standard stores for the user.
    project::SetPasswordPairAsker([](uint16_t, std::string& a, std::string& b) {
      a = "111";
      b = "222";
      return true;
    });
  }
  void TearDown() override {
    project::SetRightsBoundCommandsState(true);
    project::SetPasswordPairAsker(nullptr);
    dblayer::ResetNetValues();
    // Puts back what SetUp took out after InitProjectTop, so DoneProjectTop finds the set-up it
    // made.
    InitLoginDates();
    DoneProjectTop();
    requests::DoneRequests();
    UsersDbTest::TearDown();
  }
  // The installation's department, its station ST1 and Иванов (111/222).
  void Standard() {
    Open();
    AddDepartments();
    Add("STATIONS", [](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСтанции", kLow3 + 1);
      r.SetAsString("ИмяСтанции", "ST1");
      r.SetAsInteger("Уровень", 2);
      r.SetAsInteger("КодПодр", 70);
    });
    Add("USERS", [](dblayer::tIARecord& r) {
      r.SetAsInteger("ЛичныйКод", kLow3 + 1);
      const uint8_t code[4] = {1, 0, 0, 0};
      r.SetField(r.FieldFromName("КодПольз."), code);
      r.SetAsString("ИмяПольз.", "Иванов");
      r.SetAsInteger("Уровень", 1);
      // The stored form is computed from the field name, the user name and the password, so
      // renaming the user means changing these calls too.
      r.SetAsString("СистПароль", project::StoredUserPassword("СистПароль", "Иванов", "111", 16));
      r.SetAsString("ЛичнПароль", project::StoredUserPassword("ЛичнПароль", "Иванов", "222", 16));
      r.SetAsInteger("КодПодр", 70);
    });
  }
  // Declared before scoped_, which holds its address: members are destroyed in reverse order, so
  // the clock outlives its use.
  platform::FakeClock clock_{platform::CivilTime{2026, 3, 2, 9, 15, 0, 0, 1}};
  platform::ScopedEnv scoped_{&clock_};
};

// The order matters: the first check needs no database open, the second a user on record but no
// login, the third the login made by CheckUserPassword.
TEST_F(ExportRulesTest, ADatabaseThatKeepsItsUsersLetsOnlyALoggedInUserExport) {
  EXPECT_TRUE(print::ExportAllowed()) << "no main database";
  Standard();
  ASSERT_NE(Reopen(), nullptr);
  EXPECT_FALSE(print::ExportAllowed()) << "nobody logged in";
  project::CheckUserPassword();
  ASSERT_NE(project::SessionCode(), 0);
  EXPECT_TRUE(print::ExportAllowed());
}

// No database is opened here, so the login rule cannot refuse; the assertion pins the clipboard
// condition both answers are checked under.
TEST_F(ExportRulesTest, EveryKindServesWhileTheSystemClipboardIsAllowed) {
  print::tFileExport file;
  print::tWinClipExport system_clipboard;
  ASSERT_TRUE(project::WindowsClipboardAllowed());
  EXPECT_TRUE(print::CanUseExport(&file, nullptr));
  EXPECT_TRUE(print::CanUseExport(&system_clipboard, nullptr));
}

}  // namespace
}  // namespace project_top
