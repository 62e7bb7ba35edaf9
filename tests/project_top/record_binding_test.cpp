// The users' and stations' records may be changed or deleted only at the installation of
// their department, asked through the browsers' own routine.
#include <string>

#include "browsers/browsers.h"
#include "project_top/project_top.h"
#include "requests/requests.h"
#include "tests/project/users_db.h"

namespace project_top {
namespace {

class RecordBindingTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    requests::InitRequests();
    InitProjectTop();
    // The login date policy reads session tables this database lacks; its own tests have them.
    DoneLoginDates();
  }
  void TearDown() override {
    InitLoginDates();
    DoneProjectTop();
    requests::DoneRequests();
    UsersDbTest::TearDown();
  }
  // Whether a record of the table in department `depart` may undergo the operation: the
  // record of a change of the table, as an editor holds it.
  bool Allowed(const char* table, int32_t depart, int operation) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable(table));
    core::Owned<dblayer::tSimTable> change(t->CreateChangeTab(0));
    change->Rec()->SetAsInteger("КодПодр", depart);
    return browsers::EnableChangeRec(change->Rec(), operation);
  }
};

TEST_F(RecordBindingTest, UsersAndStationsAreChangedOnlyInTheirDepartment) {
  ASSERT_NO_FATAL_FAILURE(Open());
  AddDepartments();  // this installation (project 3) is department 70
  const struct {
    const char* table;
    int32_t depart;
    int operation;
    bool allowed;
  } cases[] = {
      {"USERS", 70, 2, true},     {"USERS", 80, 2, false},   {"USERS", 80, 4, false},
      {"USERS", 70, 4, true},     {"STATIONS", 80, 2, false}, {"STATIONS", 70, 4, true},
      {"USERS", 80, 1, true},     {"USERS", 80, 3, true},     // input and copy: not asked
      {"DOCS", 80, 2, true},                                   // bound, but not the users'
  };
  for (const auto& c : cases)
    EXPECT_EQ(Allowed(c.table, c.depart, c.operation), c.allowed)
        << c.table << " " << c.depart << " op " << c.operation;
}

TEST_F(RecordBindingTest, WithoutANetworkAddressTableEverythingIsAllowed) {
  ASSERT_NO_FATAL_FAILURE(Open(project::testing::UsersSchema({"PODR.СетевАдрес"})));
  EXPECT_TRUE(Allowed("USERS", 80, 2));
  EXPECT_TRUE(Allowed("STATIONS", 80, 4));
}

}  // namespace
}  // namespace project_top
