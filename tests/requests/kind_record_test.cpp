// The record comparison kind over a table of pairs:
//   ID  Д1        Д2        В1     В2     Ч1  Ч2  Т1       Т6
//   1   31.01.24  29.02.24  0      0      1   20  "abc"    "abc  "
//   2   31.01.24  02.03.24  0      0      5   10  "abd"    " abc"
//   3   15.01.24  15.02.24  0      0      30  10  "abc  "  "abb"
//   4   X         X-1       1800   84600  0   0   "x"      "y"
//   5   X-1       X         84600  1800   0   0   "y"      "x"
#include <algorithm>

#include "requests/field_pickers.h"
#include "requests/special_kinds.h"
#include "tests/requests/old_requests_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/morvina_db.h"
#include "tests/requests/morvina_schema_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {
namespace {

using Hnd = tRecordRequestHnd;
using Ids = std::vector<int>;
enum : int { kId = 1, kD1, kD2, kT1, kT2, kN1, kN2, kS1, kS6 };

class RecordKindTest : public RequestsTest {
 protected:
  void SetUp() override {
    using namespace dblayer;
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<TSchemaDef> def(new TSchemaDef());
    def->PutDataBaseName("CMP");
    TSubSchema* pairs = CreateSubSchema(def.get(), "PAIRS", "Пары", "");
    pairs->PutModeOpen(3);
    const struct {
      const char* name;
      uint8_t type;
      uint16_t size;
    } fields[] = {{"ID", ftLongInt, 10}, {"Д1", ftDate, 10},   {"Д2", ftDate, 10},
                  {"В1", ftTime, 8},     {"В2", ftTime, 8},    {"Ч1", ftLongInt, 10},
                  {"Ч2", ftLongInt, 10}, {"Т1", ftAsciz, 10},  {"Т6", ftString, 6}};
    for (const auto& f : fields)
      CreateSubSchemaField(pairs, CreateSchemaField(def.get(), f.name, f.name, f.type, f.size, 0, ""),
                           f.type == ftLongInt && std::string(f.name) == "ID"
                               ? kFieldMain | kFieldUnique | kFieldKey
                               : 0,
                           "", "");
    const std::string file = dir_ / "CMP.ZST";
    SchemaDefWrite(file, *def);
    db_ = DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    table_ = db_->Schema()->FindSubSchemaAddr("PAIRS");
    ASSERT_EQ(CreateTable(true, *table_), 0);
    const uint16_t j31 = core::DMYtoDate(31, 1, 2024), j15 = core::DMYtoDate(15, 1, 2024);
    const uint16_t x = core::DMYtoDate(10, 6, 2024);
    const struct {
      int32_t id;
      uint16_t d1, d2;
      int32_t t1, t2, n1, n2;
      const char* s1;
      const char* s6;
    } rows[] = {
        {1, j31, core::DMYtoDate(29, 2, 2024), 0, 0, 1, 20, "abc", "abc  "},
        {2, j31, core::DMYtoDate(2, 3, 2024), 0, 0, 5, 10, "abd", " abc"},
        {3, j15, core::DMYtoDate(15, 2, 2024), 0, 0, 30, 10, "abc  ", "abb"},
        {4, x, static_cast<uint16_t>(x - 1), 1800, 84600, 0, 0, "x", "y"},
        {5, static_cast<uint16_t>(x - 1), x, 84600, 1800, 0, 0, "y", "x"},
    };
    core::Owned<tTable> t(db_->GetSubTable("PAIRS"));
    for (const auto& row : rows) {
      core::Owned<tSimTable> change(t->CreateChangeTab(0));
      tIARecord& r = *change->Rec();
      r.SetField(kId, &row.id);
      r.SetField(kD1, &row.d1);
      r.SetField(kD2, &row.d2);
      r.SetField(kT1, &row.t1);
      r.SetField(kT2, &row.t2);
      r.SetField(kN1, &row.n1);
      r.SetField(kN2, &row.n2);
      r.SetAsStringByNumber(kS1, row.s1);
      uint8_t short_text[8] = {static_cast<uint8_t>(std::strlen(row.s6))};
      std::memcpy(short_text + 1, row.s6, std::strlen(row.s6));
      r.SetField(kS6, short_text);
      t->AddSimDomain(change.get());
    }
  }
  void TearDown() override {
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }

  core::Owned<tRootReq> Request(Hnd*& hnd) {
    core::Owned<tRootReq> root(new tRootReq(table_, kOpAnd));
    auto* user = new tUserReq(kKindRecord);
    root->Insert(user);
    EXPECT_TRUE(PrepareUserReq(user));
    user->InitInstance();
    hnd = GetRecRequest(user);
    return root;
  }
  // Compares field a with field b (and, for moments, c with d).
  core::Owned<tRootReq> Compare(Hnd*& hnd, int a, uint8_t op, int b, uint8_t mode = 0, int c = 0,
                                int d = 0) {
    core::Owned<tRootReq> root = Request(hnd);
    hnd->SetOperandField(1, a);
    hnd->SetOperandField(2, b);
    if (c != 0) {
      hnd->SetKind(Hnd::kKindDateTime);
      hnd->SetOperandField(3, c);
      hnd->SetOperandField(4, d);
    }
    hnd->SetOperation(op);
    hnd->SetInterval(mode);
    return root;
  }
  Ids Result(tRootReq* root) {
    EXPECT_TRUE(root->ValidateRequest());
    SetPtr set = root->GetResult();
    Ids ids;
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("PAIRS")->GetNotVirtTable());
    auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
    dblayer::FilterTable(set.get(), z);
    for (int32_t i = 1; i <= z->tItemNum(); ++i) {
      z->ItemGet(i);
      ids.push_back(z->Rec()->GetAsIntegerByNumber(1));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* table_ = nullptr;
};

TEST_F(RecordKindTest, NewRequestComparesTheFirstFieldWithItself) {
  Hnd* hnd = nullptr;
  core::Owned<tRootReq> root = Request(hnd);
  ASSERT_NE(hnd, nullptr);
  EXPECT_EQ(hnd->OperandField(1), kId);
  EXPECT_EQ(hnd->OperandField(2), kId);
  EXPECT_EQ(hnd->Kind(), Hnd::kKindInteger);
  EXPECT_EQ(Result(root.get()), (Ids{1, 2, 3, 4, 5}));
}

TEST_F(RecordKindTest, OneFieldInBothOperandsKeepsAllOrNone) {
  for (uint8_t op = 0; op <= 5; ++op) {
    Hnd* hnd = nullptr;
    core::Owned<tRootReq> root = Compare(hnd, kN1, op, kN1);
    const bool all = op == 0 || op == 3 || op == 5;
    EXPECT_EQ(Result(root.get()), all ? (Ids{1, 2, 3, 4, 5}) : Ids{}) << int(op);
  }
}

TEST_F(RecordKindTest, ComparesNumbersDatesAndTextsWithIntervals) {
  struct Case {
    int a;
    uint8_t op;
    int b;
    uint8_t mode;
    int32_t amount[4];  // years, months, days, seconds (dates); the integer first otherwise
    Ids ids;
  };
  const Case cases[] = {
      {kN1, 2, kN2, 0, {}, {1, 2}},                     // меньше
      {kN1, 2, kN2, Hnd::kIntervalAtLeast, {10}, {1}},  // by at least 10
      {kN1, 4, kN2, Hnd::kIntervalExactly, {20}, {3}},  // greater by exactly 20
      {kN1, 2, kN2, Hnd::kIntervalAtMost, {5}, {2}},
      // One month from 31 January reaches the end of February.
      {kD1, 2, kD2, Hnd::kIntervalExactly, {0, 1, 0, 0}, {1, 3}},
      {kD1, 2, kD2, Hnd::kIntervalAtLeast, {0, 1, 1, 0}, {2}},
      // Texts of a short string and a zero-ended text: blanks at the end do not count.
      {kS1, 0, kS6, 0, {}, {1}},
      {kS1, 4, kS6, 0, {}, {2, 3, 5}},
  };
  for (const Case& c : cases) {
    Hnd* hnd = nullptr;
    core::Owned<tRootReq> root = Compare(hnd, c.a, c.op, c.b, c.mode);
    for (int slot = 0; slot < 4; ++slot) hnd->SetConstant(slot, c.amount[slot]);
    EXPECT_EQ(Result(root.get()), c.ids) << c.a << " " << int(c.op) << " " << int(c.mode);
  }
}

TEST_F(RecordKindTest, MomentsCarryOverMidnightBothWays) {
  Hnd* hnd = nullptr;
  // Greater by exactly an hour: 00:30 less an hour is 23:30 of the day before.
  core::Owned<tRootReq> later = Compare(hnd, kD1, 4, kD2, Hnd::kIntervalExactly, kT1, kT2);
  hnd->SetConstant(3, 3600);
  EXPECT_EQ(hnd->Kind(), Hnd::kKindDateTime);
  EXPECT_EQ(Result(later.get()), Ids{4});
  // Less by exactly an hour: 23:30 and an hour is 00:30 of the next day.
  core::Owned<tRootReq> earlier = Compare(hnd, kD1, 2, kD2, Hnd::kIntervalExactly, kT1, kT2);
  hnd->SetConstant(3, 3600);
  EXPECT_EQ(Result(earlier.get()), Ids{5});
}

TEST_F(RecordKindTest, ParameterIntervalOfZeroWithoutPresenceIsIgnored) {
  Hnd* hnd = nullptr;
  core::Owned<tRootReq> root = Compare(hnd, kN1, 2, kN2, Hnd::kIntervalExactly);
  auto* params = new dblayer::tMemRecord(1, "P", "P");
  params->AddField(dblayer::ftLongInt, 10, "Разница");
  params->AllocateRecord();
  root->SetParamRec(params);
  hnd->SetSource(1, Hnd::kSourceParam, "Разница");
  EXPECT_EQ(Result(root.get()), (Ids{1, 2}));
  params->SetAsInteger("Разница", 19);
  EXPECT_EQ(Result(root.get()), Ids{1});
  std::string text;
  root->Children()[0]->GetStrRepresentation(text);
  EXPECT_EQ(Visible(text), "  1 полеЧ1меньшеполяЧ2напараметр запросаРазница");
}

TEST_F(RecordKindTest, TextsNameTheIntervalWithItsPlural) {
  struct Case {
    uint8_t op;
    uint8_t mode;
    int32_t amount[4];
    std::string tail;
  };
  const Case cases[] = {
      {2, Hnd::kIntervalExactly, {1, 0, 0, 0}, "на1 год"},
      {2, Hnd::kIntervalAtLeast, {2, 0, 0, 0}, "не менее чем на2 года"},
      {2, Hnd::kIntervalAtMost, {5, 0, 0, 0}, "не более чем на5 лет"},
      {4, Hnd::kIntervalExactly, {11, 0, 0, 0}, "на11 лет"},
      {4, Hnd::kIntervalExactly, {21, 0, 3, 0}, "на21 год 3 суток"},
      {4, Hnd::kIntervalExactly, {0, 0, 0, 0}, "на0 суток"},
      {4, Hnd::kIntervalNone, {0, 0, 0, 0}, "на произвольное значение"},
  };
  for (const Case& c : cases) {
    Hnd* hnd = nullptr;
    core::Owned<tRootReq> root = Compare(hnd, kD1, c.op, kD2, c.mode);
    for (int slot = 0; slot < 4; ++slot) hnd->SetConstant(slot, c.amount[slot]);
    ASSERT_TRUE(root->ValidateRequest());
    std::string text;
    root->Children()[0]->GetStrRepresentation(text);
    const std::string head = c.op == 2 ? "  1 полеД1меньшеполяД2" : "  1 полеД1большеполяД2";
    EXPECT_EQ(Visible(text), head + c.tail);
    EXPECT_EQ(text.back(), kMarkClose);
  }
  EXPECT_STREQ(PluralWord(1, "сутки", "суток", "суток"), "сутки");
  EXPECT_STREQ(PluralWord(112, "год", "года", "лет"), "лет");
}

TEST_F(RecordKindTest, NonStrictOrderingsLoadTheirIntervalCorrected) {
  struct Case {
    uint8_t mode, expected;
  };
  for (const Case& c : {Case{Hnd::kIntervalExactly, Hnd::kIntervalAtMost},
                        Case{Hnd::kIntervalAtLeast, Hnd::kIntervalNone}}) {
    Hnd* hnd = nullptr;
    core::Owned<tRootReq> root = Compare(hnd, kN1, 3, kN2, c.mode);
    core::Owned<tRootReq> loaded = Loaded<tRootReq>(Stored(root.get()));
    ASSERT_NE(loaded, nullptr);
    Hnd* back = GetRecRequest(static_cast<tUserReq*>(loaded->Children().at(0)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Interval(), c.mode);
    ASSERT_TRUE(loaded->ValidateRequest());
    EXPECT_EQ(back->Interval(), c.expected);
  }
}

TEST_F(RecordKindTest, StoresVersionTwoAndReadsVersionOne) {
  Hnd* hnd = nullptr;
  core::Owned<tRootReq> root = Compare(hnd, kN1, 2, kN2, Hnd::kIntervalAtLeast);
  hnd->SetConstant(0, 7);
  hnd->SetSource(2, Hnd::kSourceGParam, "Г");
  const Bytes stored = Stored(root.get());
  const Bytes tag = Named("tRecordRequestHnd");
  auto at = std::search(stored.begin(), stored.end(), tag.begin(), tag.end());
  ASSERT_NE(at, stored.end());
  // Version 2: operation, kind, four paths (count, table and field names), interval mode,
  // constants, parameter names, sources, the request's number.
  const Bytes path_n1 = Cat({{1, 0, 5}, Text("PAIRS"), {2}, Text("Ч1")});
  const Bytes path_n2 = Cat({{1, 0, 5}, Text("PAIRS"), {2}, Text("Ч2")});
  const Bytes expected = Cat({{0xFA, 2, 61, 0, 0xFB, 2, Hnd::kKindInteger},
                              path_n1, path_n2, {0, 0, 0, 0},
                              {Hnd::kIntervalAtLeast, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                              {0, 1}, Text("Г"), {0, 0},
                              {0, 2, 0, 0},
                              {1, 0}});
  const Bytes block(at + static_cast<long>(tag.size()), stored.end());
  ASSERT_GE(block.size(), expected.size());
  EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(expected.size())), expected);

  // Version 1 names the operands by field: they become paths at set-up. The block is padded
  // to the length of the one it replaces, so the blocks around it stay as they are.
  const size_t start = static_cast<size_t>(at - stored.begin()) + tag.size();
  Bytes v1 = Cat({{0xFA, 1, 61, 0, 0xFB, 4, Hnd::kKindInteger},
                  {2}, Text("Ч1"), {2}, Text("Ч2"), {0, 0},
                  {Hnd::kIntervalNone, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                  {0, 0, 0, 0}, {0, 0, 0, 0},
                  {1, 0}});
  v1.resize(expected.size(), 0);
  Bytes patched = stored;
  std::copy(v1.begin(), v1.end(), patched.begin() + static_cast<long>(start));
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(patched);
  ASSERT_NE(loaded, nullptr);
  Hnd* back = GetRecRequest(static_cast<tUserReq*>(loaded->Children().at(0)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->LoadState(), 1);
  EXPECT_EQ(Result(loaded.get()), (Ids{3}));
  EXPECT_EQ(back->OperandField(1), kN1);
  EXPECT_EQ(back->LoadState(), 0);
}

std::string g_notice;

TEST_F(RecordKindTest, RequestThatNoLongerFitsOpensWithoutIt) {
  Hnd* hnd = nullptr;
  core::Owned<tRootReq> root = Compare(hnd, kN1, 2, kN2);
  Bytes stored = Stored(root.get());
  // The same bytes naming a field the table does not have.
  const Bytes from = Text("Ч2");
  const Bytes to = Text("Ч9");
  auto at = std::search(stored.begin(), stored.end(), from.begin(), from.end());
  ASSERT_NE(at, stored.end());
  std::copy(to.begin(), to.end(), at);
  core::Owned<core::tStream> s = MemoryStream(stored);
  core::Owned<core::tSObject> object(s->Get());
  auto* loaded = dynamic_cast<tRootReq*>(object.get());
  ASSERT_NE(loaded, nullptr);
  Hnd* back = GetRecRequest(static_cast<tUserReq*>(loaded->Children().at(0)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->LoadState(), 255);
  core::InstallEventHandler(loaded, dblayer::kEvNotifyInvalid,
                            core::Proc2EventHandler([](core::tEventCall& call) {
                              g_notice = static_cast<dblayer::tEvent_NotifyInvalid*>(call.Data)->Reason;
                            }));
  g_notice.clear();
  // Set-up marks it instead of raising; removing the invalid parts leaves the root empty.
  loaded->ValidateRequest();
  EXPECT_EQ(g_notice, "Запрос не может быть использован для данной таблицы");
  EXPECT_TRUE(loaded->Children().empty());
  // An editor's action still raises it.
  EXPECT_THROW(hnd->RaiseCanNotUse(), core::EError);
}

// PAIRS's second number taken for a secret field.
bool SecondNumberIsSecret(dblayer::TSubSchema*, int field) { return field == kN2; }

// A stored comparison with a secret field is marked as not fitting when it loads, and goes with
// the parts that do not match.
TEST_F(RecordKindTest, AComparisonWithASecretFieldLoadsAsNotFitting) {
  Hnd* hnd = nullptr;
  core::Owned<tRootReq> root = Compare(hnd, kN1, 2, kN2);
  const Bytes stored = Stored(root.get());
  tPickerAccessInstaller secret({nullptr, &SecondNumberIsSecret});
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(stored);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Children().size(), 1u);
  loaded->ValidateRequest();
  EXPECT_TRUE(loaded->Children().empty());
  // A new comparison starts on the first field that is not secret.
  tPickerAccessInstaller first_secret({nullptr, [](dblayer::TSubSchema*, int field) { return field == kId; }});
  Hnd* fresh = nullptr;
  core::Owned<tRootReq> made = Request(fresh);
  EXPECT_EQ(fresh->OperandField(1), kD1);
  EXPECT_TRUE(made->ValidateRequest());
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

TEST_F(RecordKindTest, OldDataOfBothVersionsBecomesTodaysHandler) {
  const Bytes tail = Cat({{Hnd::kIntervalNone}, Bytes(16, 0), {0, 0, 0, 0}, {0, 0, 0, 0}});
  // Version 1 names the fields; version 2 gives paths.
  const Bytes v1 = Cat({{0xFA, 1, 40, 0, 0xFB, 4, Hnd::kKindInteger},
                        {2}, Text("Ч1"), {2}, Text("Ч2"), {0, 0}, tail});
  const Bytes v2 = Cat({{0xFA, 2, 58, 0, 0xFB, 4, Hnd::kKindInteger},
                        {1, 0, 5}, Text("PAIRS"), {2}, Text("Ч1"),
                        {1, 0, 5}, Text("PAIRS"), {2}, Text("Ч2"), {0, 0, 0, 0}, tail});
  for (const Bytes* block : {&v1, &v2}) {
    ASSERT_EQ((*block)[2], block->size());
    core::Owned<tUserReq> user = Loaded<tUserReq>(OldUserReq("tRecordRequest", *block));
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(OldObjectsAlive());
    EXPECT_EQ(user->Kind(), kKindRecord);
    Hnd* hnd = GetRecRequest(user.get());
    ASSERT_NE(hnd, nullptr);
    EXPECT_EQ(hnd->LoadState(), block == &v1 ? 1 : 0);
    core::Owned<tRootReq> root(new tRootReq(table_, kOpAnd));
    root->Insert(user.release());
    EXPECT_EQ(Result(root.get()), Ids{3});
    EXPECT_EQ(hnd->OperandField(2), kN2);
  }
}

}  // namespace
}  // namespace requests::testing

// Fields of linked tables: MORVINA's commands against their persons (PCMDS.КодЛица -
// PERS.КодЛица) and the persons' departments (PERS.КодОтдела - DEPT.КодОтдела).
namespace requests::testing {
namespace {

class RecordKindLinkedTest : public MorvinaDbTest {
 protected:
  // Steps of {table, incoming field, outgoing field}; the last outgoing is the operand.
  struct Step {
    dblayer::TSubSchema* table;
    int in, out;
  };
  static dblayer::PTransInfo Path(std::initializer_list<Step> steps) {
    dblayer::PTransInfo path = dblayer::NewTransInfo(static_cast<int>(steps.size()));
    size_t k = 0;
    for (const Step& s : steps)
      path->steps[k++] = {s.table, static_cast<int16_t>(s.in), static_cast<int16_t>(s.out)};
    return path;
  }
  dblayer::PTransInfo Own(int field) { return Path({{pcmds_, -1, field}}); }
  dblayer::PTransInfo Person(int field) { return Path({{pcmds_, -1, 3}, {pers_, 1, field}}); }
  dblayer::PTransInfo Dept(int field) {
    return Path({{pcmds_, -1, 3}, {pers_, 1, 3}, {dept_, 1, field}});
  }

  // A root of the operation over PCMDS holding one record request.
  core::Owned<tRootReq> Compare(uint8_t root_op, dblayer::PTransInfo a, uint8_t op,
                                dblayer::PTransInfo b, Hnd*& hnd) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, root_op));
    auto* user = new tUserReq(kKindRecord);
    root->Insert(user);
    EXPECT_TRUE(PrepareUserReq(user));
    user->InitInstance();
    hnd = GetRecRequest(user);
    hnd->SetOperand(1, std::move(a));
    hnd->SetOperand(2, std::move(b));
    hnd->SetOperation(op);
    return root;
  }
};

TEST_F(RecordKindLinkedTest, ComparesFieldsAlongLinkPaths) {
  // PCMDS: Код 1..6 of persons 1 1 2 2 3 9; PERS: departments 10 10 20, names Иванов, Петров,
  // Сидоров; DEPT: Склад 10, Бухгалтерия 20. Command 6 has no person and never compares.
  enum Side { kOwnCode, kOwnPerson, kPersonCode, kPersonDept, kPersonName, kDeptCode, kDeptTitle };
  auto path = [&](Side side) {
    switch (side) {
      case kOwnCode:
        return Own(1);
      case kOwnPerson:
        return Own(3);
      case kPersonCode:
        return Person(1);
      case kPersonDept:
        return Person(3);
      case kPersonName:
        return Person(2);
      case kDeptCode:
        return Dept(1);
      default:
        return Dept(2);
    }
  };
  struct Case {
    Side a;
    uint8_t op;
    Side b;
    uint8_t mode;
    int32_t amount;
    Codes codes;
  };
  const Case cases[] = {
      {kOwnCode, 0, kPersonCode, 0, 0, {1}},
      {kOwnCode, 4, kPersonCode, 0, 0, {2, 3, 4, 5}},
      {kOwnPerson, 0, kPersonCode, 0, 0, {1, 2, 3, 4, 5}},
      // Two steps away, with an interval: departments exceed the code by at least 8.
      {kOwnCode, 2, kDeptCode, Hnd::kIntervalAtLeast, 8, {1, 2, 5}},
      {kPersonDept, 0, kDeptCode, 0, 0, {1, 2, 3, 4, 5}},
      // Both operands linked through one field of PCMDS: every command of a person that
      // passes is kept.
      {kPersonName, 2, kDeptTitle, 0, 0, {1, 2, 3, 4}},
      {kPersonName, 4, kDeptTitle, 0, 0, {5}},
  };
  for (const Case& c : cases) {
    Hnd* hnd = nullptr;
    core::Owned<tRootReq> root = Compare(kOpAnd, path(c.a), c.op, path(c.b), hnd);
    hnd->SetInterval(c.mode);
    hnd->SetConstant(0, c.amount);
    ASSERT_TRUE(root->ValidateRequest()) << c.a << " " << c.b;
    EXPECT_NE(hnd->Kind(), Hnd::kKindInvalid);
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), c.codes)
        << c.a << " " << int(c.op) << " " << c.b;
    // The stored form keeps the paths by name.
    core::Owned<tRootReq> loaded = Loaded<tRootReq>(Stored(root.get()));
    ASSERT_NE(loaded, nullptr);
    loaded->SetTable(pcmds_);
    ASSERT_TRUE(loaded->ValidateRequest());
    EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), c.codes)
        << "loaded " << c.a << " " << c.b;
  }
}

TEST_F(RecordKindLinkedTest, UnderOrAndNarrowedSetsTheLinkedComparisonCombines) {
  // Names after their department's title: command 5 only; "or" Код = 1 adds command 1.
  Hnd* hnd = nullptr;
  core::Owned<tRootReq> either = Compare(kOpOr, Person(2), 4, Dept(2), hnd);
  std::string text;
  either->Children().front()->GetStrRepresentation(text);
  // Each operand names the path it is reached by.
  EXPECT_EQ(Visible(text),
            "  1 полеФамилия [КодЛица-Лица]большеполяНазвание [КодЛица-Лица.КодОтдела-Отделы]на "
            "произвольное значение");
  const int32_t one = 1;
  either->Insert(new tLimitReq(kOpEqual, 1, new tLimit(0, &one, 4, dblayer::ftLongInt)));
  ASSERT_TRUE(either->ValidateRequest());
  EXPECT_EQ(CodesOf(either->GetResult().get(), "PCMDS"), (Codes{1, 5}));
  // Under "and" with Код >= 2 the comparison narrows what the other condition left.
  core::Owned<tRootReq> both = Compare(kOpAnd, Person(2), 2, Dept(2), hnd);
  const int32_t two = 2;
  both->Insert(new tLimitReq(4, 1, new tLimit(0, &two, 4, dblayer::ftLongInt)));
  ASSERT_TRUE(both->ValidateRequest());
  EXPECT_EQ(CodesOf(both->GetResult().get(), "PCMDS"), (Codes{2, 3, 4}));
}

TEST_F(RecordKindLinkedTest, MomentsOfALinkedRecordCarryOverMidnight) {
  // Sessions entered at 23:30 on 10 June and at 08:00 on 11 June; works of them (DETAILS).
  dblayer::TSubSchema* seans = Table("SEANS");
  dblayer::TSubSchema* details = Table("DETAILS");
  const uint16_t june10 = core::DMYtoDate(10, 6, 2024), june11 = core::DMYtoDate(11, 6, 2024);
  const struct {
    int32_t session;
    uint16_t date;
    int32_t time;
  } entries[] = {{1, june10, 23 * 3600 + 1800}, {2, june11, 8 * 3600}},
    works[] = {
        {1, june11, 600}, {1, june11, 3600}, {2, june11, 8 * 3600 + 1800}, {2, june11, 7 * 3600}};
  for (const auto& e : entries)
    Add("SEANS", [&](dblayer::tIARecord& r) {
      r.SetField(1, &e.session);
      r.SetField(2, &e.date);
      r.SetField(3, &e.time);
    });
  for (const auto& w : works)
    Add("DETAILS", [&](dblayer::tIARecord& r) {
      r.SetField(1, &w.session);
      r.SetField(2, &w.date);
      r.SetField(3, &w.time);
    });
  auto entry = [&](int field) { return Path({{details, -1, 1}, {seans, 1, field}}); };
  auto own = [&](int field) { return Path({{details, -1, field}}); };
  struct Case {
    uint8_t mode;
    int32_t seconds;
    Codes sessions;
  };
  // Works later than their session's entry; later by at least an hour (the first session's
  // entry plus an hour is 00:30 of the next day).
  for (const Case& c :
       {Case{Hnd::kIntervalNone, 0, {1, 1, 2}}, Case{Hnd::kIntervalAtLeast, 3600, {1}}}) {
    core::Owned<tRootReq> root(new tRootReq(details, kOpAnd));
    auto* user = new tUserReq(kKindRecord);
    root->Insert(user);
    ASSERT_TRUE(PrepareUserReq(user));
    user->InitInstance();
    Hnd* hnd = GetRecRequest(user);
    hnd->SetKind(Hnd::kKindDateTime);
    hnd->SetOperand(1, own(2));
    hnd->SetOperand(3, own(3));
    hnd->SetOperand(2, entry(2));
    hnd->SetOperand(4, entry(3));
    hnd->SetOperation(4);  // the work is later than the entry
    hnd->SetInterval(c.mode);
    hnd->SetConstant(3, c.seconds);
    ASSERT_TRUE(root->ValidateRequest());
    EXPECT_EQ(hnd->Kind(), Hnd::kKindDateTime);
    EXPECT_EQ(CodesOf(root->GetResult().get(), "DETAILS"), c.sessions) << int(c.mode);
  }
}

}  // namespace
}  // namespace requests::testing
