// The day-of-week kind over PERS: persons 4 to 10 born on day numbers 1 to 7 (Monday to
// Sunday); persons 1 to 3 have no date.
#include "requests/special_kinds.h"
#include "tests/requests/old_requests_fixture.h"
#include "tests/requests/morvina_db.h"
#include "tests/requests/morvina_schema_fixture.h"

namespace requests::testing {
namespace {

// Checks the day-of-week condition as a bare filter over day numbers, as a request run over PERS,
// and in its stored forms, both the present one and the older one. Day number 1 is a Monday, so
// numbers 1 to 7 are the weekdays themselves. The fixture gives the person with code day + 3 that
// day as a birth date, so an expected code is a weekday plus 3: Codes{4} means Monday.
// ValidateRequest runs before GetResult, since it replaces settings that don't fit and finds the
// field of a loaded request by its name.
enum : uint8_t { kMon = 1, kTue, kWed, kThu, kFri, kSat, kSun };

class DOWTest : public MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    for (uint16_t day = 1; day <= 7; ++day)
      Add("PERS", [&](dblayer::tIARecord& r) {
        // Adding 3 keeps clear of the codes 1 to 3, which belong to persons already in the table.
        r.SetAsInteger("КодЛица", day + 3);
        r.SetField(r.FieldFromName("ДатаРожд"), &day);
      });
  }
  // A root over PERS with one day-of-week request; the handler comes back in `hnd`.
  core::Owned<tRootReq> Request(tDOWRequestHnd*& hnd) {
    core::Owned<tRootReq> root(new tRootReq(pers_, kOpAnd));
    auto* user = new tUserReq(kKindDOW);
    root->Insert(user);
    // ASSERT can't be used in a function that returns a value, so a failure here is reported and
    // the set-up goes on.
    EXPECT_TRUE(PrepareUserReq(user));
    user->InitInstance();
    // The handler belongs with the request, which the root owns, so `hnd` is good only while the
    // returned root is alive.
    hnd = GetDOWRequestHnd(user);
    return root;
  }
  static tDOWLimit Day(uint8_t day) {
    tDOWLimit limit;
    limit.Day = day;
    return limit;
  }
};

TEST(DOWFilterTest, OperationsOverTheWeek) {
  struct Case {
    int operation, a, b;
    std::vector<int> days;
  };
  // Operations 4 and 12 both mean "not before" and 7 and 10 both mean "not after", so each pair
  // expects the same days. Operations 3 and 6 leave the bound itself out: after Friday come only 6
  // and 7.
  const Case cases[] = {
      {5, kMon, kFri, {1, 2, 3, 4, 5}},        // между
      {1, kMon, kFri, {2, 3, 4}},              // между (без границ)
      {8, kTue, kThu, {1, 2, 4, 5, 6, 7}},     // не лежит между (с границами)
      {11, kTue, kThu, {1, 5, 6, 7}},          // не лежит между (без границ)
      {2, kWed, 0, {3}},                       // равно
      {9, kWed, 0, {1, 2, 4, 5, 6, 7}},        // не равно
      {3, kFri, 0, {6, 7}},
      {4, kFri, 0, {5, 6, 7}},
      {12, kFri, 0, {5, 6, 7}},
      {6, kTue, 0, {1}},
      {7, kTue, 0, {1, 2}},
      {10, kTue, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<int> days;
    for (uint16_t date = 1; date <= 7; ++date)
      if (DOWFilter(date, c.operation, c.a, c.b) == 1) days.push_back(date);
    // 7 * 1000 is a whole number of weeks, so day 7001 is a Monday just as day 1 is.
    EXPECT_EQ(days, c.days) << c.operation;
    // Days repeat every week.
    EXPECT_EQ(DOWFilter(static_cast<uint16_t>(7 * 1000 + c.days.front()), c.operation, c.a, c.b), 1);
    // An empty date never matches, not even "не равно".
    for (uint16_t empty : {uint16_t{0}, uint16_t{65379}, uint16_t{0xFFFF}})
      EXPECT_EQ(DOWFilter(empty, c.operation, c.a, c.b), 0) << c.operation;
  }
  // An unknown operation gives -1, which keeps it apart from 0, a date that doesn't match.
  EXPECT_EQ(DOWFilter(1, 13, kMon, kFri), -1);
  // Sunday is 7, although 7 leaves the remainder 0 when divided by 7.
  EXPECT_EQ(DayOfWeek(7), kSun);
}

TEST_F(DOWTest, NewRequestIsMondayOnTheFirstDateField) {
  tDOWRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  ASSERT_NE(hnd, nullptr);
  EXPECT_EQ(hnd->Operation(), kOpEqual);
  EXPECT_EQ(hnd->Field(), 4);
  ASSERT_NE(hnd->Limit(0), nullptr);
  EXPECT_EQ(hnd->Limit(0)->Day, kMon);
  EXPECT_EQ(hnd->Limit(1), nullptr);
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), Codes{4});
  std::string text;
  root->Children()[0]->GetStrRepresentation(text);
  // The literal is split after \x02 because a hex escape takes in every hex digit that follows;
  // joined, the digit 1 would become part of the escape.
  EXPECT_EQ(text, "  \x02" "1\x03 поле\x02ДатаРожд\x03(день недели)\x02равно\x01\"понедельник\"\x03");
}

TEST_F(DOWTest, SelectsByTheWeekAndNeverAnEmptyDate) {
  struct Case {
    int operation, a, b;
    Codes persons;
  };
  const Case cases[] = {
      {5, kMon, kFri, {4, 5, 6, 7, 8}},
      {1, kMon, kFri, {5, 6, 7}},
      {8, kTue, kThu, {4, 5, 7, 8, 9, 10}},
      {9, kWed, 0, {4, 5, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    tDOWRequestHnd* hnd = nullptr;
    core::Owned<tRootReq> root = Request(hnd);
    hnd->SetOperation(static_cast<uint8_t>(c.operation));
    hnd->SetLimit(0, Day(static_cast<uint8_t>(c.a)));
    // A zero `b` marks a case with a single bound, and 0 is not a day, so the second limit is then
    // left unset.
    if (c.b != 0) hnd->SetLimit(1, Day(static_cast<uint8_t>(c.b)));
    ASSERT_TRUE(root->ValidateRequest());
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), c.persons) << c.operation;
  }
}

TEST_F(DOWTest, SecondBoundWithoutValueMakesTheOperationOneSided) {
  tDOWRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  auto* params = new dblayer::tMemRecord(1, "P", "P");
  params->AddField(dblayer::ftShortInt, 2, "До");
  params->AllocateRecord();
  root->SetParamRec(params);
  hnd->SetOperation(5);
  hnd->SetLimit(0, Day(kWed));
  tDOWLimit upto;
  upto.Kind = kLimitParam;
  upto.Name = "До";
  hnd->SetLimit(1, upto);
  ASSERT_TRUE(root->ValidateRequest());
  // 0 without the "value present" flag is no value: from Wednesday on.
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), (Codes{6, 7, 8, 9, 10}));
  // The parameter is read when the result is computed, so the new value works without another
  // ValidateRequest. Wednesday to Thursday is 3 to 4, which gives persons 6 and 7.
  params->SetAsInteger("До", kThu);
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), (Codes{6, 7}));
  std::string text;
  root->Children()[0]->GetStrRepresentation(text);
  EXPECT_EQ(Visible(text), "  1 полеДатаРожд(день недели)между\"среда\"и параметраДо");
}

TEST_F(DOWTest, SetupRepairsWhatNoLongerFits) {
  tDOWRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  // Each setting is unusable in its own way: there is no operation 20, field 2 is the surname and
  // not a date, 9 is past Sunday, and no parameter "Нет" exists. The second limit ends as null
  // because "равно", the operation put in, takes one value.
  hnd->SetOperation(20);
  hnd->SetField(2);
  hnd->SetLimit(0, Day(9));
  tDOWLimit unknown;
  unknown.Kind = kLimitParam;
  unknown.Name = "Нет";
  hnd->SetLimit(1, unknown);
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(hnd->Operation(), kOpEqual);
  EXPECT_EQ(hnd->Field(), 4);
  EXPECT_EQ(hnd->Limit(0)->Day, kMon);
  EXPECT_EQ(hnd->Limit(1), nullptr);
  // A two-value operation gets a cleared second bound when it has none that fits.
  hnd->SetOperation(5);
  // The same unknown parameter is now replaced by a constant Monday instead of being removed,
  // since "между" needs both bounds.
  hnd->SetLimit(1, unknown);
  ASSERT_TRUE(root->ValidateRequest());
  ASSERT_NE(hnd->Limit(1), nullptr);
  EXPECT_EQ(hnd->Limit(1)->Kind, kLimitValue);
  EXPECT_EQ(hnd->Limit(1)->Day, kMon);
}

TEST_F(DOWTest, StoresItsBlockAndComesBackWithTheRequest) {
  tDOWRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  hnd->SetOperation(5);
  hnd->SetLimit(0, Day(kTue));
  tDOWLimit global;
  global.Kind = kLimitGParam;
  global.Name = "День";
  global.Title = "Рабочий день";
  hnd->SetLimit(1, global);
  const Bytes stored = Stored(root.get());
  const Bytes tag = Named("tDOWRequestHnd");
  auto at = std::search(stored.begin(), stored.end(), tag.begin(), tag.end());
  ASSERT_NE(at, stored.end());
  const Bytes block(at + static_cast<long>(tag.size()), stored.end());
  // Version 1: operation, a constant Tuesday, a global parameter with its title, the date
  // field's name and the request's number in the graph.
  const Bytes expected = Cat({{0xFA, 1, 40, 0, 0xFB, 5, 1, 0, kTue, 1, 5, 4},
                              Text("День"),
                              {12},
                              Text("Рабочий день"),
                              {8},
                              Text("ДатаРожд"),
                              {1, 0}});
  // The block's length, 40, counts its 5-byte head too: 5 + 35 bytes of content. The text cut from
  // the stream may run on past the block, so only its beginning is compared.
  ASSERT_GE(block.size(), expected.size());
  EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(expected.size())), expected);

  core::Owned<tRootReq> loaded = Loaded<tRootReq>(stored);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Children().size(), 1u);
  auto* user = dynamic_cast<tUserReq*>(loaded->Children()[0]);
  ASSERT_NE(user, nullptr);
  tDOWRequestHnd* back = GetDOWRequestHnd(user);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(user->Kind(), kKindDOW);
  EXPECT_EQ(back->Operation(), 5);
  EXPECT_EQ(back->Limit(0)->Day, kTue);
  EXPECT_EQ(back->Limit(1)->Title, "Рабочий день");
  // The name waits for set-up, which finds the field; an unknown global parameter is cleared.
  EXPECT_EQ(back->Field(), -1);
  ASSERT_TRUE(loaded->ValidateRequest());
  EXPECT_EQ(back->Field(), 4);
  EXPECT_EQ(back->Limit(1)->Kind, kLimitValue);
  // The stored handler replaced the one the request made for itself while it was read.
  std::string text;
  user->GetStrRepresentation(text);
  EXPECT_EQ(Visible(text), "  1 полеДатаРожд(день недели)между\"вторник\"и\"понедельник\"");
}

TEST_F(DOWTest, CopyCarriesTheDays) {
  tDOWRequestHnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  hnd->SetOperation(9);
  hnd->SetLimit(0, Day(kSat));
  // The copy belongs to the test until release() hands it to the root. It has a handler of its own
  // with the field already set, before any ValidateRequest.
  core::Owned<tUserReq> copy(static_cast<tUserReq*>(root->Children()[0])->CopyInstance());
  tDOWRequestHnd* other = GetDOWRequestHnd(copy.get());
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, hnd);
  EXPECT_EQ(other->Operation(), 9);
  EXPECT_EQ(other->Limit(0)->Day, kSat);
  EXPECT_EQ(other->Field(), 4);
  root->Insert(copy.release());
  ASSERT_TRUE(root->ValidateRequest());
  // Both conditions say "not Saturday" under an "and" root, so the second changes nothing: just
  // person 9, born on day 6, is left out.
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), (Codes{4, 5, 6, 7, 8, 10}));
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

TEST_F(DOWTest, OldDataBecomesTodaysHandler) {
  // Version 1: "между", Tuesday, Thursday, the date field by name.
  const Bytes block = Cat({{0xFA, 1, 21, 0, 0xFB, 5, 1, 0, kTue, 1, 0, kThu, 8}, Text("ДатаРожд")});
  core::Owned<tUserReq> user = Loaded<tUserReq>(OldUserReq("tDOWRequest", block));
  ASSERT_NE(user, nullptr);
  EXPECT_FALSE(OldObjectsAlive());
  EXPECT_EQ(user->Kind(), kKindDOW);
  ASSERT_NE(GetDOWRequestHnd(user.get()), nullptr);
  // The request was read on its own, without a table. It needs a root over PERS before
  // ValidateRequest can look up the date field by its name.
  core::Owned<tRootReq> root(new tRootReq(pers_, kOpAnd));
  root->Insert(user.release());
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), (Codes{5, 6, 7}));
}

TEST_F(DOWTest, OldBlockOfAnotherVersionGetsTheDefaults) {
  // Version 9 is unknown, but the length 7 covers the 5-byte head and two bytes of content, so the
  // reader can pass over the block and still build the request.
  const Bytes block = {0xFA, 9, 7, 0, 0xFB, 0xEE, 0xEE};
  core::Owned<tUserReq> user = Loaded<tUserReq>(OldUserReq("tDOWRequest", block));
  ASSERT_NE(user, nullptr);
  EXPECT_FALSE(OldObjectsAlive());
  // Taken before release(), the pointer stays good because the root then owns the same request.
  tDOWRequestHnd* hnd = GetDOWRequestHnd(user.get());
  ASSERT_NE(hnd, nullptr);
  core::Owned<tRootReq> root(new tRootReq(pers_, kOpAnd));
  root->Insert(user.release());
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(hnd->Operation(), kOpEqual);
  EXPECT_EQ(hnd->Limit(0)->Day, kMon);
  EXPECT_EQ(hnd->Field(), 4);
}

TEST_F(DOWTest, DamagedOldDataLeavesNothingBehind) {
  // The block claims more than the stream holds.
  const Bytes block = {0xFA, 1, 40, 0, 0xFB, 5, 1, 0};
  // The head promises 40 bytes but only 8 are there, so reading fails in the middle of the block.
  // The objects made up to then must be gone even though Get never returns one.
  core::Owned<core::tStream> s = MemoryStream(OldUserReq("tDOWRequest", block));
  EXPECT_THROW(core::Owned<core::tSObject>(s->Get()), core::EStreamException);
  EXPECT_FALSE(OldObjectsAlive());
}

}  // namespace
}  // namespace requests::testing
