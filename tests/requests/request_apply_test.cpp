// Applying request trees to the tables of MORVINA.
#include "tests/requests/morvina_db.h"

namespace requests::testing {
namespace {

using RequestApplyTest = MorvinaDbTest;

// A constant limit of a 32-bit integer or a logical byte.
tLimit* Int(int32_t v) { return new tLimit(0, &v, 4, dblayer::ftLongInt); }
tLimit* Bool(uint8_t v) { return new tLimit(0, &v, 1, dblayer::ftBoolean); }
tLimit* Text(const std::string& text) {
  return new tLimit(0, text.c_str(), static_cast<uint32_t>(text.size()), dblayer::ftAsciz);
}

// Applications of the counting kind of special request.
int g_counted = 0;
void CountApply(core::tEventCall& call) {
  ++g_counted;
  static_cast<tEvent_UserReqApply*>(call.Data)->Result = 1;
}
tUserReq* Counting() {
  auto* user = new tUserReq("COUNTING1");
  core::InstallEventHandler(user, kEvUserReqApply, core::Proc2EventHandler(CountApply));
  return user;
}

TEST_F(RequestApplyTest, EqualityNarrowsTheTable) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(new tLimitReq(kOpEqual, 2, Bool(1)));
  ASSERT_TRUE(root->ValidateRequest());
  SetPtr result = root->GetResult();
  EXPECT_EQ(CodesOf(result.get(), "PCMDS"), (Codes{1, 3, 5}));
}

TEST_F(RequestApplyTest, CheapestEmptyChildStopsAnAndRoot) {
  g_counted = 0;
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  // The special request comes first in the tree, the key condition runs first.
  root->Insert(new tLimitReq(kOpEqual, 1, Int(99)));
  root->Insert(Counting());
  SetPtr result = root->GetResult();
  EXPECT_EQ(CodesOf(result.get(), "PCMDS"), Codes{});
  EXPECT_EQ(g_counted, 0);
}

TEST_F(RequestApplyTest, InPlaceOrStopsOnceItCoversItsInput) {
  g_counted = 0;
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* any = new tLogicReq(kOpOr, false);
  root->Insert(any);
  any->InsertBefore(new tLimitReq(4, 1, Int(1)), nullptr);  // Код >= 1: every record
  any->InsertBefore(Counting(), nullptr);
  SetPtr result = root->GetResult();
  EXPECT_EQ(CodesOf(result.get(), "PCMDS"), (Codes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g_counted, 0);
}

TEST_F(RequestApplyTest, NegatedOrUnderAnAndRootComplementsItsOwnSet) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* neither = new tLogicReq(kOpOr, true);
  root->Insert(neither);
  neither->InsertBefore(new tLimitReq(kOpEqual, 1, Int(1)), nullptr);
  neither->InsertBefore(new tLimitReq(kOpEqual, 1, Int(4)), nullptr);
  root->InsertBefore(new tLimitReq(kOpEqual, 2, Bool(1)), nullptr);
  ASSERT_TRUE(root->ValidateRequest());
  SetPtr result = root->GetResult();
  EXPECT_EQ(CodesOf(result.get(), "PCMDS"), (Codes{3, 5}));
}

TEST_F(RequestApplyTest, LinkLimitWithoutRecordEmptiesAndButLeavesOr) {
  tLinkInfo link;
  link.Number = 1;
  link.Table = pers_;
  for (uint8_t operation : {kOpAnd, kOpOr}) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, operation));
    root->Insert(new tLimitReq(kOpEqual, 3, new tLinkLimit(0, "КодЛица", &link, kLinkField)));
    root->Insert(new tLimitReq(kOpEqual, 1, Int(1)));
    SetPtr result = root->GetResult();
    EXPECT_EQ(CodesOf(result.get(), "PCMDS"), operation == kOpAnd ? Codes{} : Codes{1}) << int(operation);
  }
}

TEST_F(RequestApplyTest, ConditionWithoutValueIsLeftOut) {
  core::Owned<dblayer::tMemRecord> params(new dblayer::tMemRecord(1, "P", "P"));
  params->AddField(dblayer::ftLongInt, 10, "Код");
  params->AllocateRecord();
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->SetParamRec(params.release());
  root->Insert(new tLimitReq(kOpEqual, 1, new tParamLimit(0, "Код")));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 2, 3, 4, 5, 6}));
  root->ParamRec()->SetAsInteger("Код", 4);
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{4}));
}

TEST_F(RequestApplyTest, PropertyAndConditionsAlongALinkPath) {
  struct Case {
    const char* what;
    uint8_t operation;
    Codes expected;
  } cases[] = {{"присутствует", kOpPresent, {1, 2, 3, 4, 5}}, {"отсутствует", kOpAbsent, {6}}};
  for (const Case& c : cases) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    auto* property = new tLimitReq(c.operation, -1, nullptr);
    property->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
    root->Insert(property);
    ASSERT_TRUE(root->ValidateRequest()) << c.what;
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), c.expected) << c.what;
  }
  // Commands of the people of department 20: a logic node carried along PCMDS → PERS.
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* persons = new tLogicReq(kOpAnd, false);
  persons->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  root->Insert(persons);
  persons->Insert(new tLimitReq(kOpEqual, 3, Int(20)));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{5}));
}

TEST_F(RequestApplyTest, SpecialRequestErrorRaisesAndNeverHandsBackAFreedSet) {
  auto* user = new tUserReq("FAILING01");
  core::InstallEventHandler(user, kEvUserReqApply, core::Proc2EventHandler([](core::tEventCall& call) {
                              auto* payload = static_cast<tEvent_UserReqApply*>(call.Data);
                              payload->Set.reset();  // the handler gives its set up
                              payload->Error = 1;
                            }));
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(user);
  SetPtr set = AllRecords(pcmds_);
  try {
    root->Apply(set);
    ADD_FAILURE() << "no error";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Ошибка исполнения спец. запроса.");
  }
  EXPECT_EQ(set, nullptr);
}

TEST_F(RequestApplyTest, WeightOrder) {
  auto* path_key = new tLimitReq(kOpEqual, 1, Int(1));
  path_key->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  struct Case {
    const char* what;
    tRequest* a;
    tRequest* b;
    int sign;
  } cases[] = {
      {"a field before none", new tLimitReq(kOpEqual, 2, Bool(1)), Counting(), -1},
      {"a key before a non-key", new tLimitReq(kOpEqual, 3, Int(1)), new tLimitReq(kOpEqual, 2, Bool(1)), -1},
      {"unique before plain key", new tLimitReq(kOpEqual, 1, Int(1)), new tLimitReq(kOpEqual, 3, Int(1)), -1},
      {"cheap before costly", new tLimitReq(kOpEqual, 3, Int(1)), new tLimitReq(kOpInList, 3, nullptr), -1},
      {"keys on and off a path: by length", new tLimitReq(kOpEqual, 3, Int(1)), path_key, 0},
      {"two without field", Counting(), Counting(), 0},
  };
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  for (const Case& c : cases) {
    root->InsertBefore(c.a, nullptr);
    root->InsertBefore(c.b, nullptr);
    const int r = tLogicReq::CompareReq(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.what;
    const int back = tLogicReq::CompareReq(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.what;
  }  // Two plain keys of PERS: the one whose values name records of another table goes first.
  core::Owned<tRootReq> persons(new tRootReq(pers_, kOpAnd));
  auto* by_dept = new tLimitReq(kOpEqual, 3, Int(10));
  auto* by_name = new tLimitReq(kOpEqual, 2, Text("Петров"));
  persons->Insert(by_dept);
  persons->Insert(by_name);
  EXPECT_LT(tLogicReq::CompareReq(by_dept, by_name), 0);
  EXPECT_GT(tLogicReq::CompareReq(by_name, by_dept), 0);
}

TEST_F(RequestApplyTest, OperationsOnPersonsAndCommands) {
  // PERS: 1 Иванов 10, 2 Петров 10, 3 Сидоров 20. PCMDS: КодЛица 1 1 2 2 3 9.
  struct Case {
    const char* what;
    const char* table;
    std::function<tLimitReq*()> make;
    Codes expected;
  } cases[] = {
      {"больше", "PCMDS", [] { return new tLimitReq(3, 1, Int(4)); }, {5, 6}},
      {"между", "PCMDS", [] { return new tLimitReq(5, 1, Int(2), Int(4)); }, {2, 3, 4}},
      {"не равно", "PCMDS", [] { return new tLimitReq(9, 3, Int(1)); }, {3, 4, 5, 6}},
      {"совпадает без регистра", "PERS", [] { return new tLimitReq(kOpMatchNoCase, 2, Text("*ОВ")); }, {1, 2, 3}},
      {"совпадает с регистром", "PERS", [] { return new tLimitReq(kOpMatchCase, 2, Text("П*")); }, {2}},
      {"уникально", "PCMDS", [] {
         auto* c = new tLimitReq(kOpUnique, 3, nullptr);
         c->SetSubRequest(new tReqLimit(kOpAnd, false));
         return c;
       }, {1, 3, 5, 6}},
      {"повторяется от 2 до 5", "PCMDS", [] {
         auto* c = new tLimitReq(kOpRepeats, 3, Int(2), Int(5));
         c->SetSubRequest(new tReqLimit(kOpAnd, false));
         return c;
       }, {1, 2, 3, 4}},
      {"максимально", "PCMDS", [] {
         auto* c = new tLimitReq(kOpMax, 3, nullptr);
         c->SetSubRequest(new tReqLimit(kOpAnd, false));
         return c;
       }, {6}},
  };
  for (const Case& c : cases) {
    core::Owned<tRootReq> root(new tRootReq(Table(c.table), kOpAnd));
    root->Insert(c.make());
    ASSERT_TRUE(root->ValidateRequest()) << c.what;
    EXPECT_EQ(CodesOf(root->GetResult().get(), c.table), c.expected) << c.what;
  }
}

TEST_F(RequestApplyTest, SearchInTextBodiesIsRefusedNotIgnored) {
  core::Owned<tRootReq> root(new tRootReq(Table("TXT"), kOpAnd));
  root->Insert(new tLimitReq(kOpMatchNoCase, 3, Text("*a*")));
  ASSERT_TRUE(root->ValidateRequest());
  try {
    root->GetResult();
    ADD_FAILURE() << "no refusal";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Поиск в тексте таблицы \"TXT\" не выполняется.");
  }
}

TEST_F(RequestApplyTest, InListOfAnotherTablesRecords) {
  // The commands of the persons of department 10, the persons given as a set of records.
  SetPtr persons = AllRecords(pers_);
  int32_t dept = 10;
  persons->Select(1, 2, 3, &dept, nullptr);
  for (uint8_t op : {kOpInList, kOpNotInList}) {
    auto* list = new tLimit();
    list->SetSetValue(dblayer::CopyRelTable(persons.get()), pers_, "КодЛица");
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    root->Insert(new tLimitReq(op, 3, list));
    ASSERT_TRUE(root->ValidateRequest()) << int(op);
    const Codes expected = op == kOpInList ? Codes{1, 2, 3, 4} : Codes{5, 6};
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), expected);
  }
}

TEST_F(RequestApplyTest, ResultSetsLeaveNothingBehindInTheTablesList) {
  // Every record set of a table enters its handler's list; one left there each time a request
  // runs fills the list until requests fail.
  core::tMaster* handler = db_->SubSchemaOpen("PCMDS");
  const int before = handler->Count();
  for (int round = 0; round < 3; ++round) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    root->Insert(new tLimitReq(kOpEqual, 1, Int(4)));
    root->Insert(new tLimitReq(kOpEqual, 2, Bool(0)));
    ASSERT_TRUE(root->ValidateRequest());
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{4}));
    AllRecords(pcmds_);
  }
  EXPECT_EQ(handler->Count(), before);
}

}  // namespace
}  // namespace requests::testing
