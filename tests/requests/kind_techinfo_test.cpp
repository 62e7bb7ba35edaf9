// The technical-information kind over a table of moments: ID 1 to 6 changed at (day, time)
// (100, 0), (100, 500), (100, 1000), (101, 0), (102, 0) and never.
#include <algorithm>

#include "requests/special_kinds.h"
#include "tests/requests/old_requests_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/morvina_schema_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {
namespace {

// The pointer passed on is the address of this function's own parameter, which is gone once it
// returns, so the helper relies on the limit keeping its own copy of the bytes. Time() below works
// the same way with a 4-byte value.
tLimit* Date(uint16_t day, uint16_t flags = 0) { return new tLimit(flags, &day, 0, dblayer::ftDate); }
tLimit* Time(int32_t seconds, uint16_t flags = 0) {
  return new tLimit(flags, &seconds, 0, dblayer::ftTime);
}

// Each test gets a fresh one-table database written to a schema file, opened through the engine
// and filled with the same six rows. Tests build a request with Request(), set limits on its
// handler, call ValidateRequest() and read the selected rows back with Ids().
class TechInfoTest : public RequestsTest {
 protected:
  void SetUp() override {
    using namespace dblayer;
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<TSchemaDef> def(new TSchemaDef());
    def->PutDataBaseName("MOM");
    tpSchemaField* id = CreateSchemaField(def.get(), "ID", "ID", ftLongInt, 10, 0, "");
    tpSchemaField* date = CreateSchemaField(def.get(), "ДатаИзмен.", "", ftDate, 2, 0, "");
    tpSchemaField* time = CreateSchemaField(def.get(), "ВремяИзмен", "", ftTime, 4, 0, "");
    TSubSchema* moments = CreateSubSchema(def.get(), "MOMENTS", "Моменты", "");
    moments->PutModeOpen(3);
    // The order of these three calls gives the field numbers used elsewhere: 1 is the ID, 2 the
    // date, 3 the time. SetField() below, Ids() and the ID condition in the "or" test all count on
    // it.
    CreateSubSchemaField(moments, id, kFieldMain | kFieldUnique | kFieldKey, "", "");
    CreateSubSchemaField(moments, date, 0, "", "");
    CreateSubSchemaField(moments, time, 0, "", "");
    const std::string file = dir_ / "MOM.ZST";
    SchemaDefWrite(file, *def);
    db_ = DataBaseOpen(file, true);
    // A fatal failure here leaves SetUp at once and GoogleTest skips the test body, so no test
    // runs with a null db_. TearDown is still called.
    ASSERT_NE(db_, nullptr);
    // Taken from the opened database and not from the local "moments", which was built inside def
    // and goes away with it when SetUp ends. Requests keep using table_ for the whole test.
    table_ = db_->Schema()->FindSubSchemaAddr("MOMENTS");
    ASSERT_EQ(CreateTable(true, *table_), 0);
    const struct {
      int32_t id;
      uint16_t date;
      int32_t time;
    } rows[] = {{1, 100, 0}, {2, 100, 500}, {3, 100, 1000}, {4, 101, 0}, {5, 102, 0}, {6, 0, 0}};
    core::Owned<tTable> t(db_->GetSubTable("MOMENTS"));
    for (const auto& row : rows) {
      core::Owned<tSimTable> change(t->CreateChangeTab(0));
      change->Rec()->SetField(1, &row.id);
      change->Rec()->SetField(2, &row.date);
      change->Rec()->SetField(3, &row.time);
      t->AddSimDomain(change.get());
    }
  }
  // Undoes SetUp in reverse: the database is disposed while the engine it was opened under still
  // runs, and the base fixture goes last.
  void TearDown() override {
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }

  // A root over MOMENTS holding one new technical-information request.
  core::Owned<tRootReq> Request(tTechInfoRequestHnd*& hnd, uint8_t operation = kOpAnd) {
    // The caller owns the returned root, while hnd is a borrowed pointer into the request below it
    // and must not be used after the root is destroyed.
    core::Owned<tRootReq> root(new tRootReq(table_, operation));
    auto* user = new tUserReq(kKindTechInfo);
    root->Insert(user);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(PrepareUserReq(user));
    user->InitInstance();
    hnd = GetTechInfoRequest(user);
    return root;
  }
  // Opens MOMENTS anew, filters it by the set and reads field 1 of the items that remain. A null
  // set gives an empty list, the same as a set that matches no rows. Items are numbered from 1.
  std::vector<int> Ids(dblayer::tSAB* set) {
    std::vector<int> ids;
    if (set == nullptr) return ids;
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("MOMENTS")->GetNotVirtTable());
    auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
    dblayer::FilterTable(set, z);
    for (int32_t i = 1; i <= z->tItemNum(); ++i) {
      z->ItemGet(i);
      ids.push_back(z->Rec()->GetAsIntegerByNumber(1));
    }
    // Sorted so that expected lists can be written in ID order, whatever order the filtered table
    // gives its items in.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* table_ = nullptr;
};

TEST_F(TechInfoTest, SelectsByTheMomentOfChange) {
  struct Case {
    uint8_t operation;
    uint16_t date1;
    int32_t time1;
    uint16_t date2;
    int32_t time2;
    std::vector<int> ids;
  };
  // Date and time are compared as one moment, not field by field. After (100, 500), row 4 at (101,
  // 0) qualifies although its time is smaller, and row 2 itself does not. "между" includes both
  // ends: from (100, 500) to (101, 0) it takes rows 2, 3 and 4. Row 6, with day 0, is in none of
  // the results.
  const Case cases[] = {
      {kOpEqual, 100, 500, 0, 0, {2}},
      {3, 100, 500, 0, 0, {3, 4, 5}},       // больше
      {5, 100, 500, 101, 0, {2, 3, 4}},     // между
  };
  for (const Case& c : cases) {
    tTechInfoRequestHnd* hnd = nullptr;
    core::Owned<tRootReq> root = Request(hnd);
    ASSERT_NE(hnd, nullptr);
    hnd->SetOperation(c.operation);
    hnd->SetLimit(tTechInfoRequestHnd::kFirstDate, Date(c.date1));
    hnd->SetLimit(tTechInfoRequestHnd::kFirstTime, Time(c.time1));
    // Day 0 in a case means that it has no second pair. Second limits carry kLfSecond as well as
    // sitting in the second slots.
    if (c.date2 != 0) {
      hnd->SetLimit(tTechInfoRequestHnd::kSecondDate, Date(c.date2, kLfSecond));
      hnd->SetLimit(tTechInfoRequestHnd::kSecondTime, Time(c.time2, kLfSecond));
    }
    ASSERT_TRUE(root->ValidateRequest());
    // The cast makes a failure print the operation as a number, since a stream writes uint8_t as a
    // character.
    EXPECT_EQ(Ids(root->GetResult().get()), c.ids) << int(c.operation);
  }
}

TEST_F(TechInfoTest, UnderAnOrRootAddsToTheOtherConditions) {
  tTechInfoRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd, kOpOr);
  // Only row 5 has day 102. Row 6 has no moment of change and can enter the result only through
  // the ID condition added below, so {5, 6} shows that the two conditions are joined by "or".
  hnd->SetLimit(tTechInfoRequestHnd::kFirstDate, Date(102));
  int32_t six = 6;
  root->InsertBefore(new tLimitReq(kOpEqual, 1, new tLimit(0, &six, 4, dblayer::ftLongInt)), nullptr);
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(Ids(root->GetResult().get()), (std::vector<int>{5, 6}));
}

TEST_F(TechInfoTest, SetupCompletesAndRepairsTheLimits) {
  tTechInfoRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  // A code no longer known becomes "равно"; no moment becomes the change.
  hnd->SetOperation(20);
  hnd->SetMoments(0);
  // "равно" compares with a single moment, so validation is expected to drop this second limit and
  // leave its slot null.
  hnd->SetLimit(tTechInfoRequestHnd::kSecondDate, Date(5));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(hnd->Operation(), kOpEqual);
  EXPECT_EQ(hnd->Moments(), 1);
  EXPECT_EQ(hnd->Limit(tTechInfoRequestHnd::kSecondDate), nullptr);
  // "между" with the first pair only gets constant second limits.
  hnd->SetOperation(5);
  // Validation changes the handler in place and can be repeated: this call fills the second slots,
  // which were empty after the first one.
  ASSERT_TRUE(root->ValidateRequest());
  for (int slot : {tTechInfoRequestHnd::kSecondDate, tTechInfoRequestHnd::kSecondTime}) {
    tLimit* limit = hnd->Limit(slot);
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->Kind(), kLimitValue);
    EXPECT_TRUE(limit->IsSecond());
    EXPECT_EQ(limit->Type(), slot == tTechInfoRequestHnd::kSecondDate ? dblayer::ftDate : dblayer::ftTime);
  }
}

TEST_F(TechInfoTest, ParameterWithoutValueSkipsTheCondition) {
  tTechInfoRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  auto* params = new dblayer::tMemRecord(1, "P", "P");
  params->AddField(dblayer::ftDate, 2, "С");
  params->AllocateRecord();
  root->SetParamRec(params);
  hnd->SetLimit(tTechInfoRequestHnd::kFirstDate, new tParamLimit(0, "С"));
  ASSERT_TRUE(root->ValidateRequest());
  // A parameter with no value drops the condition instead of matching nothing, so even row 6,
  // which was never changed, comes back.
  EXPECT_EQ(Ids(root->GetResult().get()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  const uint16_t day = 101;
  params->SetField(1, &day);
  // There is no second ValidateRequest(): the limit reads the parameter record when the result is
  // computed, so a new value in the record is enough to change the selection from all six rows to
  // row 4.
  EXPECT_EQ(Ids(root->GetResult().get()), (std::vector<int>{4}));
}

TEST_F(TechInfoTest, TextNamesMomentsOperationAndBothPairs) {
  tTechInfoRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  hnd->SetOperation(5);
  hnd->SetMoments(dblayer::kMomentChange | dblayer::kMomentReceipt);
  ASSERT_TRUE(root->ValidateRequest());
  std::string text;
  root->Children()[0]->GetStrRepresentation(text);
  const std::string visible = Visible(text);
  // rfind() with position 0 can match only at the start, so this is a prefix check. The two
  // moments set in the mask appear joined by a slash, and the operation's word follows them.
  EXPECT_EQ(visible.rfind("  1 дата-времяизменения/приемамежду", 0), 0u) << visible;
  EXPECT_NE(visible.find("(дата)"), std::string::npos);
  EXPECT_NE(visible.find("(время) и"), std::string::npos);
  EXPECT_EQ(text.back(), kMarkClose);
}

TEST_F(TechInfoTest, StoresItsBlockAndComesBackWithTheRequest) {
  tTechInfoRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  hnd->SetMoments(dblayer::kMomentEntry);
  hnd->SetLimit(tTechInfoRequestHnd::kFirstDate, Date(100));
  // In the expected bytes below, values stand low byte first: 500 is 0x01F4, stored in four bytes
  // as F4 01 00 00, and day 100 takes two bytes.
  hnd->SetLimit(tTechInfoRequestHnd::kFirstTime, Time(500));
  const Bytes stored = Stored(root.get());
  const Bytes tag = Named("tTechInfoRequestHnd");
  // The handler's block starts right after its class name in the stream, so the name is searched
  // for and skipped. What precedes it belongs to the root and the user request.
  auto at = std::search(stored.begin(), stored.end(), tag.begin(), tag.end());
  ASSERT_NE(at, stored.end());
  const Bytes block(at + static_cast<long>(tag.size()), stored.end());
  // Version 1: operation, moments, the two limits by Put (flags, type, format, size, value),
  // the request's number in the graph.
  const Bytes expected = Cat({{0xFA, 1, 51, 0, 0xFB, kOpEqual, dblayer::kMomentEntry},
                              Named("tLimit"),
                              {0x20, 0x00, dblayer::ftDate, 2, 0, 0, 0, 2, 0, 100, 0},
                              Named("tLimit"),
                              {0x20, 0x00, dblayer::ftTime, 4, 0, 0, 0, 4, 0, 0xF4, 0x01, 0, 0},
                              {1, 0}});
  // The block runs on to the end of the whole stream, so just its beginning is compared. The size
  // is checked first because the range built on the next line must not pass the end.
  ASSERT_GE(block.size(), expected.size());
  EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(expected.size())), expected);

  core::Owned<tRootReq> loaded = Loaded<tRootReq>(stored);
  ASSERT_NE(loaded, nullptr);
  auto* user = dynamic_cast<tUserReq*>(loaded->Children().at(0));
  ASSERT_NE(user, nullptr);
  tTechInfoRequestHnd* back = GetTechInfoRequest(user);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(user->Kind(), kKindTechInfo);
  EXPECT_EQ(back->Moments(), dblayer::kMomentEntry);
  ASSERT_NE(back->Limit(tTechInfoRequestHnd::kFirstTime), nullptr);
  EXPECT_EQ(*static_cast<const int32_t*>(back->Limit(tTechInfoRequestHnd::kFirstTime)->GetValueAddr()), 500);
  // A stored copy of the loaded request writes the same bytes.
  EXPECT_EQ(Stored(loaded.get()), stored);
}

TEST_F(TechInfoTest, CopyOwnsItsOwnLimits) {
  tTechInfoRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  hnd->SetOperation(3);
  hnd->SetLimit(tTechInfoRequestHnd::kFirstDate, Date(101));
  core::Owned<tUserReq> copy(static_cast<tUserReq*>(root->Children()[0])->CopyInstance());
  tTechInfoRequestHnd* other = GetTechInfoRequest(copy.get());
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, hnd);
  EXPECT_EQ(other->Operation(), 3);
  ASSERT_NE(other->Limit(tTechInfoRequestHnd::kFirstDate), hnd->Limit(tTechInfoRequestHnd::kFirstDate));
  // Destroys the original request with its limits. The copy's date is read afterwards, which works
  // only if the copy does not share them.
  root.reset();
  EXPECT_EQ(*static_cast<const uint16_t*>(other->Limit(tTechInfoRequestHnd::kFirstDate)->GetValueAddr()), 101);
}

// Answers every question with OK and counts them.
int g_questions = 0;
// Installed as the message box hook, it has no other way to report back, so the count is kept in a
// variable outside it. The test sets that to zero before the event it measures.
int AnswerOk(const std::string&, uint16_t) {
  ++g_questions;
  return 10;
}

TEST_F(TechInfoTest, ParameterChangeAsksOnceAndKeepsTheValue) {
  tTechInfoRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  auto* params = new dblayer::tMemRecord(1, "P", "P");
  params->AddField(dblayer::ftDate, 2, "С");
  params->AllocateRecord();
  const uint16_t day = 101;
  params->SetField(1, &day);
  root->SetParamRec(params);
  hnd->SetOperation(5);
  hnd->SetLimit(tTechInfoRequestHnd::kFirstDate, new tParamLimit(0, "С"));
  hnd->SetLimit(tTechInfoRequestHnd::kSecondDate, new tParamLimit(kLfSecond, "С"));
  ASSERT_TRUE(root->ValidateRequest());
  auto* user = root->Children()[0];
  // Both limits name "С", and the query whether it is used comes back with 0, whereas the accepted
  // rename and deletion below come back with 1.
  tEvent_CanChangeParam used{"С", "", 0, kParamUsed};
  core::SendEvent(user, kEvUserReqCanChange, &used);
  EXPECT_EQ(used.Result, 0);
  // Renamed with a parameter of the same type: no question.
  tEvent_CanChangeParam renamed{"С", "От", dblayer::ftDate, kParamChange};
  core::SendEvent(user, kEvUserReqCanChange, &renamed);
  EXPECT_EQ(renamed.Result, 1);
  EXPECT_EQ(static_cast<tParamLimit*>(hnd->Limit(tTechInfoRequestHnd::kFirstDate))->Name(), "От");
  // Deleted: one question for both limits, which keep the value as constants.
  g_questions = 0;
  core::MessageBoxHook previous = core::SetMessageBoxHook(AnswerOk);
  // Uses the new name, because the limits carry it since the rename. The field in the parameter
  // record is still called "С", yet its value 101 has to end up in both constants.
  tEvent_CanChangeParam deleted{"От", "", 0, kParamDelete};
  core::SendEvent(user, kEvUserReqCanChange, &deleted);
  // Put back right after the event, so that later tests do not run with this hook.
  core::SetMessageBoxHook(previous);
  EXPECT_EQ(deleted.Result, 1);
  EXPECT_EQ(g_questions, 1);
  for (int slot : {tTechInfoRequestHnd::kFirstDate, tTechInfoRequestHnd::kSecondDate}) {
    tLimit* limit = hnd->Limit(slot);
    EXPECT_EQ(limit->Kind(), kLimitValue);
    EXPECT_EQ(*static_cast<const uint16_t*>(limit->GetValueAddr()), 101);
  }
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

TEST_F(TechInfoTest, OldDataBecomesTodaysHandler) {
  // Version 1: "равно", the change, a date limit and a time limit.
  const Bytes block = Cat({{0xFA, 1, 49, 0, 0xFB, kOpEqual, dblayer::kMomentChange},
                           Named("tLimit"),
                           {0x00, 0x00, dblayer::ftDate, 2, 0, 0, 0, 2, 0, 100, 0},
                           Named("tLimit"),
                           {0x00, 0x00, dblayer::ftTime, 4, 0, 0, 0, 4, 0, 0xF4, 0x01, 0, 0}});
  // The old class name has no "Hnd" at its end, and its block ends after the two limits. Its
  // length byte is 49 against 51 in the block stored today, which adds the two bytes of the
  // request's number.
  core::Owned<tUserReq> user = Loaded<tUserReq>(OldUserReq("tTechInfoRequest", block));
  ASSERT_NE(user, nullptr);
  EXPECT_FALSE(OldObjectsAlive());
  EXPECT_EQ(user->Kind(), kKindTechInfo);
  ASSERT_NE(GetTechInfoRequest(user.get()), nullptr);
  core::Owned<tRootReq> root(new tRootReq(table_, kOpAnd));
  // The root takes over the request here and user becomes null, so the checks on user have to come
  // before this line.
  root->Insert(user.release());
  ASSERT_TRUE(root->ValidateRequest());
  // The old limits still select: day 100 with time 500 under "равно" is row 2 alone.
  EXPECT_EQ(Ids(root->GetResult().get()), std::vector<int>{2});
}

}  // namespace
}  // namespace requests::testing
