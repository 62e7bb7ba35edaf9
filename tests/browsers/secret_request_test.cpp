// Requests that read the users' passwords are never applied by a record browser, neither
// given by message nor made in the request editor; the passwords are never a column either.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/memory_stream.h"
#include "dblayer/schema_file.h"
#include "project/rights.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"
#include "tests/cellui/view_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace browsers {
namespace {

using cellui::tRect;

// A database whose USERS table holds two users with their passwords.
class SecretRequestTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    using namespace dblayer;
    core::Owned<TSchemaDef> def(new TSchemaDef());
    def->PutDataBaseName("SECRETS");
    tpSchemaField* code = CreateSchemaField(def.get(), "ЛичныйКод", "ЛичныйКод", ftLongInt, 10, 0, "");
    tpSchemaField* name = CreateSchemaField(def.get(), "ИмяПольз.", "ИмяПольз.", ftAsciz, 20, 0, "");
    tpSchemaField* pass = CreateSchemaField(def.get(), "СистПароль", "СистПароль", ftAsciz, 20, 0, "");
    TSubSchema* users = CreateSubSchema(def.get(), "USERS", "Пользователи", "");
    users->PutModeOpen(3);
    CreateSubSchemaField(users, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
    CreateSubSchemaField(users, name, 0, "", "");
    CreateSubSchemaField(users, pass, 0, "", "");
    // The users' visits, keyed by the user's code: a table USERS merges with.
    tpSchemaField* place = CreateSchemaField(def.get(), "Место", "Место", ftAsciz, 20, 0, "");
    TSubSchema* visits = CreateSubSchema(def.get(), "VISITS", "Посещения", "");
    visits->PutModeOpen(3);
    CreateSubSchemaField(visits, code, kFieldKey, "", "");
    CreateSubSchemaField(visits, place, 0, "", "");
    const std::string file = dir_ / "SECRETS.ZST";
    SchemaDefWrite(file, *def);
    db_ = DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaIndex(0)), 0);
    ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaIndex(1)), 0);
    users_ = db_->Schema()->FindSubSchemaAddr("USERS");
    for (int i = 1; i <= 2; ++i) {
      tTable* t = db_->GetSubTable("USERS");
      tSimTable* change = t->CreateChangeTab(0);
      change->Rec()->SetAsInteger("ЛичныйКод", i);
      change->Rec()->SetAsString("ИмяПольз.", i == 1 ? "Админ" : "Гость");
      change->Rec()->SetAsString("СистПароль", "тайна" + std::to_string(i));
      t->AddSimDomain(change);
      core::DisposeObject(change);
      core::DisposeObject(t);
      t = db_->GetSubTable("VISITS");
      change = t->CreateChangeTab(0);
      change->Rec()->SetAsInteger("ЛичныйКод", i);
      change->Rec()->SetAsString("Место", "Склад");
      t->AddSimDomain(change);
      core::DisposeObject(change);
      core::DisposeObject(t);
    }
    cellui::InitViews();
    InitBrowsers();
    project::CurrentItemRights().fill(1);
    tDynBrowserServices s;
    s.AccessLevel = [] { return uint8_t(0); };
    s.Inform = [this](const std::string& t) { said.push_back(t); };
    s.EditRequest = [this](const std::string&, requests::tRootReq* r) {
      if (edit) edit(r);
      return true;
    };
    s.EnterParams = [](requests::tRootReq*) { return true; };
    services_.emplace(s);
    brw = new tZnSBrowser(tRect{{0, 0}, {70, 10}}, nullptr, nullptr, users_ != nullptr ? db_->SubSchemaOpen("USERS")->GetNotVirtTable() : nullptr);
    brw->AfterConstruction();
  }
  void TearDown() override {
    cellui::DestroyView(brw);
    services_.reset();
    DoneBrowsers();
    cellui::DoneViews();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  requests::tRootReq* ByPassword() {
    requests::tRootReq* r = requests::NewRootReq(users_, 0);
    requests::nNewRequest(r, requests::kOpEqual, "USERS", {requests::tReqValue::OfText("тайна1")},
                          "СистПароль");
    return r;
  }
  void Command(uint16_t command, uintptr_t info = 0) {
    cellui::TEvent e;
    e.What = cellui::evCommand;
    e.Command = command;
    e.Info = info;
    brw->HandleEvent(e);
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* users_ = nullptr;
  std::vector<std::string> said;
  std::function<void(requests::tRootReq*)> edit;
  std::optional<ScopedDynBrowserServices> services_;
  tZnSBrowser* brw = nullptr;
};

TEST_F(SecretRequestTest, ARequestOnAPasswordIsRefusedEveryWay) {
  ASSERT_EQ(brw->Limit.Y, 2);
  for (int c = 1; c <= brw->ColCount(); ++c)
    EXPECT_NE(brw->GetData()->Rec()->FieldName(brw->GetColNum(c)), "СистПароль");
  // Given by message: refused, nothing narrowed.
  Command(cmBrwSetUserReq, reinterpret_cast<uintptr_t>(ByPassword()));
  EXPECT_EQ(said, std::vector<std::string>{kMsgRequestNotForDb});
  EXPECT_EQ(brw->Limit.Y, 2);
  // Made in the editor as a restriction or a selection: refused, and the restriction gone.
  edit = [](requests::tRootReq* r) {
    requests::nNewRequest(r, requests::kOpEqual, "USERS", {requests::tReqValue::OfText("тайна1")},
                          "СистПароль");
  };
  for (uint16_t command : {cmBrwUserRestrict, cmBrwSelect}) {
    said.clear();
    Command(command);
    EXPECT_EQ(said, std::vector<std::string>{kMsgRequestNotForDb}) << command;
    EXPECT_EQ(brw->UserReq, nullptr) << command;
    EXPECT_EQ(brw->Limit.Y, 2) << command;
  }
  // A request on the name is applied.
  said.clear();
  requests::tRootReq* r = requests::NewRootReq(users_, 0);
  requests::nNewRequest(r, requests::kOpEqual, "USERS", {requests::tReqValue::OfText("Гость")},
                        "ИмяПольз.");
  Command(cmBrwSetUserReq, reinterpret_cast<uintptr_t>(r));
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(brw->Limit.Y, 1);
}

// A restriction on a password that reaches a browser without the editor (a stored browser of a
// desktop file, a caller's restriction) narrows nothing and is dropped; a stored column of a
// password is not shown.
TEST_F(SecretRequestTest, AStoredRestrictionOrColumnOfAPasswordIsDropped) {
  brw->SetUserRestriction(ByPassword());
  EXPECT_EQ(brw->UserReq, nullptr);
  EXPECT_EQ(brw->Limit.Y, 2);
  // A stored browser holding one as its administrator's restriction and one on the name as the
  // user's: the name's still narrows after loading.
  requests::tRootReq* by_name = requests::NewRootReq(users_, 0);
  requests::nNewRequest(by_name, requests::kOpEqual, "USERS",
                        {requests::tReqValue::OfText("Гость")}, "ИмяПольз.");
  brw->UserReq = by_name;
  brw->AdminReq = ByPassword();
  const uint16_t password = uint16_t(brw->GetData()->Rec()->FieldFromName("СистПароль"));
  brw->Columns.push_back({password, 0});
  core::tRamStream s(64, 1024);
  brw->Store(s);
  s.Seek(0);
  tZnSBrowser loaded;
  loaded.Load(s);
  ASSERT_NE(loaded.AdminReq, nullptr) << "read as stored";
  loaded.AfterConstruction();
  loaded.Recovery();
  EXPECT_EQ(loaded.AdminReq, nullptr);
  ASSERT_NE(loaded.UserReq, nullptr);
  EXPECT_EQ(loaded.GetData()->tItemNum(), 1) << "only the name's restriction narrows";
  ASSERT_GT(loaded.ColCount(), 0);
  for (int c = 1; c <= loaded.ColCount(); ++c) EXPECT_NE(loaded.GetColNum(c), password);
}

// Another table merged with the users in place gains the users' columns, never their
// passwords; nor does a line of the browser show them.
TEST_F(SecretRequestTest, AMergeWithTheUsersBringsNoPasswordColumn) {
  tZnSBrowser* visits =
      new tZnSBrowser(tRect{{0, 0}, {70, 10}}, nullptr, nullptr, db_->SubSchemaOpen("VISITS")->GetNotVirtTable());
  visits->AfterConstruction();
  tMergeChoice choice;
  choice.KeyField = uint16_t(visits->GetData()->Rec()->FieldFromName("ЛичныйКод"));
  choice.Table = "USERS";
  choice.Field = "ЛичныйКод";
  visits->MakeMerge(choice);
  dblayer::tIARecord* rec = visits->GetData()->Rec();
  std::vector<std::string> names;
  for (int c = 1; c <= visits->ColCount(); ++c) names.push_back(rec->FieldName(visits->GetColNum(c)));
  EXPECT_NE(std::find(names.begin(), names.end(), "ИмяПольз."), names.end()) << "the users' columns join";
  EXPECT_EQ(std::find(names.begin(), names.end(), "СистПароль"), names.end());
  std::string row;
  visits->FormFullStr(1, row);
  EXPECT_NE(row.find("Админ"), std::string::npos) << row;
  EXPECT_EQ(row.find("тайна"), std::string::npos) << row;
  cellui::DestroyView(visits);
}

}  // namespace
}  // namespace browsers
