// The duplicates a project changer refuses, through its own compound check: a registry
// element's name in its node, a menu item's rights held by the user or a user above, a
// station's name at this installation.
#include <gtest/gtest.h>

#include "dataentry/dataentry.h"
#include "project_top/project_top.h"
#include "tests/project/users_db.h"
#include "tests/project_top/registry_fixture.h"

namespace project_top {
namespace {

// The project's handlers answer "9RY4Q7I6N" while they are in.
struct ScopedAnswer {
  // Ties the handlers to a scope, so they are removed even when an assertion leaves the test
  // early.
  ScopedAnswer() { InitRecordHandlers(); }
  ~ScopedAnswer() { DoneRecordHandlers(); }
};

// Runs the changer's check on a new record filled by `fill`, or on the record at `position`
// changed by it; the clash's refusal, "" when none.
template <class Fill>
std::string Clash(dblayer::tTable* table, Fill&& fill, bool with_bin_data = false, int32_t position = 0) {
  core::Owned<dataentry::tdcProject> c(new dataentry::tdcProject(table));
  // The pointer is not kept: the object is linked to the changer only through the constructor
  // argument.
  if (with_bin_data) new dataentry::tdchBinData(c.get());
  if (position > 0) c->SetParams(position);
  // Position 0 means a new record, operation 1; a positive position changes that record, operation
  // 2.
  c->start_Change_Rec(position > 0 ? 2 : 1);
  fill(*c->WorkRecord());
  std::string message;
  try {
    // A plain false gets a text of its own, so it cannot pass for a free name or for the expected
    // refusal.
    if (!c->CompaundOk()) message = "refused without a message";
  } catch (const core::ESException& e) {
    message = e.what();
  }
  // The change is closed without finish_Change_Rec, so an accepted case does not leave its record
  // behind to clash with the next one.
  c->Close();
  return message;
}

class RegistryDuplicatesTest : public testing::RegistryTest {};

TEST_F(RegistryDuplicatesTest, AnElementsNameIsUniqueInItsNode) {
  ScopedAnswer answer;
  Put("\\", "A", project::kRegNode);
  Put("\\A", "X", project::kRegInteger, "1");
  // Parent 0 is the root, where node A was put. Its Id is needed both as a parent in the cases and
  // in the expected message.
  project::tDBRegRec a;
  ASSERT_TRUE(project::GetDBRegStorage(db_, "REG")->FindRec(0, "A", a));
  core::Owned<dblayer::tTable> table(db_->GetSubTable("REG"));
  // X exists under A and A exists in the root. X is therefore refused under A but free in the
  // root, A is refused in the root, and Y is free under A.
  const struct {
    int32_t parent;
    const char* name;
    bool clash;
  } cases[] = {{a.Id, "X", true}, {0, "X", false}, {0, "A", true}, {a.Id, "Y", false}};
  for (const auto& c : cases) {
    const std::string message = Clash(
        table.get(),
        [&](dblayer::tIARecord& r) {
          r.SetAsInteger("Id", 1000);
          r.SetAsInteger("ParentId", c.parent);
          r.SetAsString("Name", c.name);
          r.SetAsInteger("TypeCode", project::kRegInteger);
        },
        true);
    EXPECT_EQ(message, c.clash ? core::Format("Элемент с именем \"%s\" уже содержится в узле c Id=%d.\rТаблица: \"REG\"",
                                              c.name, c.parent)
                               : "")
        << c.name << " in " << c.parent;
  }
  // The element changed keeps its own name: no clash with itself, one with a sibling's.
  Put("\\A", "Z", project::kRegInteger, "2");
  table.reset(db_->GetSubTable("REG"));
  project::tDBRegRec x;
  ASSERT_TRUE(project::GetDBRegStorage(db_, "REG")->FindRec(a.Id, "X", x));
  const int32_t position = x.Phys;
  // Clash takes position 0 as a new record, and X would then clash with itself, so a missing
  // position must stop the test here.
  ASSERT_GT(position, 0);
  for (const char* name : {"X", "Z"}) {
    const std::string message = Clash(table.get(), [&](dblayer::tIARecord& r) { r.SetAsString("Name", name); }, true,
                                      position);
    EXPECT_EQ(message, std::string(name) == "Z" ? core::Format("Элемент с именем \"Z\" уже содержится в узле c "
                                                                "Id=%d.\rТаблица: \"REG\"", a.Id)
                                                : "")
        << name;
  }
}

class UsersDuplicatesTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    requests::InitRequests();
    // A fatal failure inside Open would only leave Open itself; this macro makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(Open());
    AddDepartments();  // this installation is department 70
  }
  void TearDown() override {
    requests::DoneRequests();
    UsersDbTest::TearDown();
  }
  // Pads the code with zeros to three bytes, so {1} becomes 1, 0, 0. User {1, 1} thus stands
  // directly below {1}, and {2} is on a separate branch.
  void AddUser(int32_t id, std::vector<uint8_t> code, int32_t depart) {
    code.resize(3, 0);
    Add("USERS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("ЛичныйКод", id);
      r.SetField(r.FieldFromName("КодПольз."), code.data());
      r.SetAsInteger("КодПодр", depart);
    });
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the handlers are there
  // for the whole test.
  ScopedAnswer answer_;
};

TEST_F(UsersDuplicatesTest, RightsOfAMenuItemAreHeldThroughTheUsersAncestors) {
  AddUser(1, {1}, 70);
  AddUser(2, {1, 1}, 70);
  AddUser(3, {2}, 70);
  Add("RIGHTS", [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодМеню", 5);
    r.SetAsInteger("Ответств.", 1);
  });
  core::Owned<dblayer::tTable> rights(db_->GetSubTable("RIGHTS"));
  // The one RIGHTS record gives item 5 to user 1. User 1 clashes directly and user 2, code {1, 1},
  // through user 1 above him. User 3 is outside that branch, and item 6 is held by nobody.
  const struct {
    int32_t user, menu;
    bool clash;
  } cases[] = {{1, 5, true}, {2, 5, true}, {3, 5, false}, {2, 6, false}};
  for (const auto& c : cases) {
    const std::string message = Clash(rights.get(), [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодМеню", c.menu);
      r.SetAsInteger("Ответств.", c.user);
    });
    EXPECT_EQ(message, c.clash ? "Пользователь уже обладает правами на данный пункт меню!" : "")
        << c.user << " " << c.menu;
  }
  // The record itself, changed or not, holds the rights only once.
  for (int32_t menu : {5, 6}) {
    // Changes record 1 itself, first to its own item 5 and then to 6. Neither may clash, as a
    // record is not compared with itself.
    const std::string message = Clash(
        rights.get(), [&](dblayer::tIARecord& r) { r.SetAsInteger("КодМеню", menu); }, false, 1);
    EXPECT_EQ(message, "") << menu;
  }
}

TEST_F(UsersDuplicatesTest, AStationsNameIsUniqueAtItsInstallation) {
  Add("STATIONS", [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодСтанции", 1);
    r.SetAsString("ИмяСтанции", "ST1");
    r.SetAsInteger("КодПодр", 70);
  });
  core::Owned<dblayer::tTable> stations(db_->GetSubTable("STATIONS"));
  // Name and department count together: ST1 is taken in department 70 but free in 80, and ST2 is
  // free in 70 until the second station is added below.
  const struct {
    const char* name;
    int32_t depart;
    bool clash;
  } cases[] = {{"ST1", 70, true}, {"ST1", 80, false}, {"ST2", 70, false}};
  for (const auto& c : cases) {
    const std::string message = Clash(stations.get(), [&](dblayer::tIARecord& r) {
      r.SetAsString("ИмяСтанции", c.name);
      r.SetAsInteger("КодПодр", c.depart);
    });
    EXPECT_EQ(message, c.clash ? "Станция с указанным именем уже существует для сетевой привязки программы." : "")
        << c.name << " " << c.depart;
  }
  // A station changed keeps its own name; it may not take another's.
  Add("STATIONS", [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодСтанции", 2);
    r.SetAsString("ИмяСтанции", "ST2");
    r.SetAsInteger("КодПодр", 70);
  });
  core::Owned<dblayer::tTable> both(db_->GetSubTable("STATIONS"));
  for (const char* name : {"ST1", "ST2"}) {
    // Record 1 is ST1. Its own name passes because the changed record is left out of the
    // comparison, while ST2 now belongs to the other station of department 70.
    const std::string message = Clash(
        both.get(), [&](dblayer::tIARecord& r) { r.SetAsString("ИмяСтанции", name); }, false, 1);
    EXPECT_EQ(message, std::string(name) == "ST2" ? "Станция с указанным именем уже существует для сетевой привязки программы."
                                                  : "")
        << name;
  }
}

}  // namespace
}  // namespace project_top
