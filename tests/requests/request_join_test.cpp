// Grouping conditions with a group field, and conditions over joins of result-set lists,
// applied to the tables of MORVINA.
#include "tests/requests/morvina_db.h"

namespace requests::testing {
namespace {

// The value goes in as 4 bytes of ftLongInt, matching the int32_t it is taken from; a limit for a
// field of another width needs its own size and type, as the one-byte boolean further down shows.
tLimit* Int(int32_t v) { return new tLimit(0, &v, 4, dblayer::ftLongInt); }
tLimit* Text(const std::string& text) {
  // The size counts the characters without the terminating zero, although the type is ftAsciz.
  return new tLimit(0, text.c_str(), static_cast<uint32_t>(text.size()), dblayer::ftAsciz);
}

// The list is made at its full size first, because std::copy writes into elements that already
// exist. The order of the numbers is kept, and the text of a condition shows the fields in that
// order.
dblayer::PFieldList Fields(std::initializer_list<int16_t> numbers) {
  dblayer::PFieldList list = dblayer::NewFieldList(nullptr, static_cast<int>(numbers.size()));
  std::copy(numbers.begin(), numbers.end(), list->fields.begin());
  return list;
}

// What a grouping or join condition is made of.
struct Grouping {
  uint8_t operation;
  std::initializer_list<int16_t> fields;
  // -1 stands for no group field; the cases that count repeats leave it so and give a range in low
  // and high instead. A group field with function 0 makes the condition invalid.
  int group_field = -1;
  uint8_t function = 0;
  int32_t low = 0, high = 0;  // both 0: no values
};

// ThreeItems builds a join list, Condition wraps it into a condition, and Apply puts that
// condition under a root of its own and reads the result. Ownership moves along the same chain,
// which is why callers release() the list.
class RequestJoinTest : public MorvinaDbTest {
 protected:
  // Join field numbers over PCMDS, PERS and DEPT: PCMDS 1 Код, 2 Спецсимвол, 3 КодЛица,
  // 4 Описание; PERS 5 КодЛица, 6 Фамилия, 7 КодОтдела, 8 ДатаРожд; DEPT 9 КодОтдела,
  // 10 Название. Rows (PCMDS 6 has no person): 1-4 Склад (persons 1 1 2 2), 5 Бухгалтерия.
  core::Owned<tRSCollection> ThreeItems(tReqLimit* persons_request = nullptr) {
    core::Owned<tRSCollection> list(new tRSCollection());
    auto* base = new tRSItem();
    base->SetPath(Path1(pcmds_));
    auto* persons = new tRSItem();
    // These numbers count within each table, unlike the join's numbers: field 3 of PCMDS and field
    // 1 of PERS are both КодЛица. Command 6 has person 9, who is not in PERS, so it drops out of
    // the join.
    persons->SetPath(Path2(pcmds_, 3, pers_, 1));
    persons->SetOwnerItem(base);
    persons->SetReq(persons_request);
    auto* depts = new tRSItem();
    // КодОтдела on both sides: field 3 of PERS and field 1 of DEPT. The owner is the persons item,
    // so departments are reached through a command's person, not from the command itself.
    depts->SetPath(Path2(pers_, 3, dept_, 1));
    depts->SetOwnerItem(persons);
    // The order of insertion fixes the join's numbering: 4 fields of PCMDS, 4 of PERS, then 2 of
    // DEPT. Number 10 is thus 4 + 4 + 2, DEPT's second field. Another order would change the
    // meaning of the numbers the tests pass.
    list->Insert(base);
    list->Insert(persons);
    list->Insert(depts);
    return list;
  }
  // The condition over the list (none: over its own table).
  static tLimitReq* Condition(const Grouping& g, tRSCollection* list) {
    // One nonzero bound is enough to pass both, so a range from 0 to 5 keeps its lower 0. With
    // both at 0 the condition gets null limits.
    const bool values = g.low != 0 || g.high != 0;
    // The single field is -1 because the fields to group by come from the field list set next.
    auto* c = new tLimitReq(g.operation, -1, values ? Int(g.low) : nullptr, values ? Int(g.high) : nullptr);
    c->SetFieldList(Fields(g.fields));
    c->SetGroup(g.group_field, g.function);
    // The sub-request is made even without a list; with a null list the field numbers are those of
    // the condition's own table.
    auto* sub = new tReqLimit(kOpAnd, false);
    sub->SetRSList(list);
    c->SetSubRequest(sub);
    return c;
  }
  // Takes over the condition: the root it is inserted into is destroyed on return, so callers must
  // not use the pointer afterwards. Validation comes before the result is asked for. It is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  Codes Apply(dblayer::TSubSchema* table, tLimitReq* condition) {
    core::Owned<tRootReq> root(new tRootReq(table, kOpAnd));
    root->Insert(condition);
    EXPECT_TRUE(root->ValidateRequest());
    return CodesOf(root->GetResult().get(), std::string(table->GetSubSchemaName()).c_str());
  }
};

// By Спецсимвол, the group of 1 holds commands 1, 3, 5 with persons 1, 2, 3, and the group of 0
// holds 2, 4, 6 with persons 1, 2, 9. The greatest persons are 3 and 9, giving commands 5 and 6.
// For the distinct count, persons 1 and 2 each have commands with both values of Спецсимвол, while
// persons 3 and 9 have one.
TEST_F(RequestJoinTest, GroupingOnTheTableItself) {
  // PCMDS: Код 1..6, Спецсимвол 1 0 1 0 1 0, КодЛица 1 1 2 2 3 9. PERS: КодОтдела 10 10 20.
  struct Case {
    const char* what;
    const char* table;
    Grouping g;
    Codes expected;
  } cases[] = {
      {"максимально по признаку", "PCMDS", {kOpRepeats, {2}, 3, kGroupMax}, {5, 6}},
      {"минимально по признаку", "PCMDS", {kOpRepeats, {2}, 3, kGroupMin}, {1, 2}},
      {"не максимально", "PCMDS", {kOpNoRepeats, {2}, 3, kGroupMax}, {1, 2, 3, 4}},
      {"равные крайние значения остаются все", "PERS", {kOpRepeats, {3}, 3, kGroupMax}, {1, 2, 3}},
      {"минимально по отделу", "PERS", {kOpRepeats, {3}, 1, kGroupMin}, {1, 3}},
      {"разных значений от 2 до 2", "PCMDS", {kOpRepeats, {3}, 2, kGroupDistinct, 2, 2}, {1, 2, 3, 4}},
      {"разных значений вне 2..2", "PCMDS", {kOpNoRepeats, {3}, 2, kGroupDistinct, 2, 2}, {5, 6}},
  };
  for (const Case& c : cases) {
    dblayer::TSubSchema* table = Table(c.table);
    EXPECT_EQ(Apply(table, Condition(c.g, nullptr)), c.expected) << c.what;
  }
}

// Number 7 is PERS.КодОтдела and 10 is DEPT.Название. Склад occurs four times in the join and
// Бухгалтерия once, so 2 to 9 repeats keep commands 1-4. Command 6 is outside the join: a plain
// "does not repeat" returns it, but the negated forms with a group function do not. "Unique" keeps
// the first command of each department, 1 and 5.
TEST_F(RequestJoinTest, ConditionsOverAJoinOfThreeTables) {
  struct Case {
    const char* what;
    Grouping g;
    Codes expected;
  } cases[] = {
      {"уникально по отделу", {kOpUnique, {7}}, {1, 5}},
      {"повторяется от 2 до 9", {kOpRepeats, {10}, -1, 0, 2, 9}, {1, 2, 3, 4}},
      {"не повторяется от 2 до 9", {kOpNoRepeats, {10}, -1, 0, 2, 9}, {5, 6}},
      {"повторяется от 5 до 2", {kOpRepeats, {10}, -1, 0, 5, 2}, {}},
      {"не повторяется от 5 до 2", {kOpNoRepeats, {10}, -1, 0, 5, 2}, {1, 2, 3, 4, 5, 6}},
      {"максимально по лицу в отделе", {kOpRepeats, {10}, 5, kGroupMax}, {3, 4, 5}},
      {"минимально по лицу в отделе", {kOpRepeats, {10}, 5, kGroupMin}, {1, 2, 5}},
      {"не максимально", {kOpNoRepeats, {10}, 5, kGroupMax}, {1, 2}},
      {"разных лиц от 2 до 5", {kOpRepeats, {7}, 3, kGroupDistinct, 2, 5}, {1, 2, 3, 4}},
      {"разных лиц вне 2..5", {kOpNoRepeats, {7}, 3, kGroupDistinct, 2, 5}, {5}},
  };
  // A new list is built for each case, since release() gives it away to the condition.
  for (const Case& c : cases)
    EXPECT_EQ(Apply(pcmds_, Condition(c.g, ThreeItems().release())), c.expected) << c.what;
}

TEST_F(RequestJoinTest, ItemRequestNarrowsItsTableBeforeTheJoin) {
  auto* not_petrov = new tReqLimit(kOpAnd, false);
  // This request hangs on an item and not under the root over PCMDS, so it is given its table
  // here. Field 2 below is then Фамилия in PERS's own numbering, not the join's 6.
  not_petrov->SetOwnTable(pers_);
  not_petrov->Insert(new tLimitReq(9, 2, Text("Петров")));
  // Every joined command: those of Петров (3, 4) no longer join.
  EXPECT_EQ(Apply(pcmds_, Condition({kOpRepeats, {10}, -1, 0, 1, 9}, ThreeItems(not_petrov).release())),
            (Codes{1, 2, 5}));
}

TEST_F(RequestJoinTest, JoinUnderAndNarrowsTheCallersSet) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(Condition({kOpRepeats, {10}, -1, 0, 2, 9}, ThreeItems().release()));
  // Field 2 is Спецсимвол, compared as a one-byte boolean. It holds for commands 1, 3 and 5; the
  // join condition leaves 1-4, and the two together leave 1 and 3.
  root->Insert(new tLimitReq(kOpEqual, 2, new tLimit(0, "\1", 1, dblayer::ftBoolean)));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 3}));
}

TEST_F(RequestJoinTest, JoinFieldColumnsAndTablesOfTheJoin) {
  core::Owned<tRSCollection> list = ThreeItems();
  core::Owned<dblayer::tJoiner> joiner(CreateJoinByRSList(list.get(), nullptr));
  ASSERT_NE(joiner, nullptr);
  ASSERT_EQ(list->JoinTables().size(), 3u);
  dblayer::tJoinResult* join = joiner->JoinResult();
  // Five rows from six commands: command 6 has no matching person.
  EXPECT_EQ(join->ItemsCount(), 5);
  struct Case {
    int n;
    int item;  // 0: no column
    int field;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {4, 1, 4}, {5, 2, 1}, {10, 3, 2}, {11, 0, 0}};
  // Numbers run from 1 to 10, so 0 and 11 lie just outside and must give -1. Number 5 is the first
  // field after PCMDS's four, hence item 2, field 1; 10 is 4 + 4 + 2, hence item 3, field 2.
  for (const Case& c : cases) {
    const int expected =
        c.item == 0 ? -1 : join->fnFromIndex(list->JoinTables()[c.item - 1]->TableHandle(), c.field);
    EXPECT_EQ(fnJoin(joiner.get(), list.get(), c.n), expected) << c.n;
    // Guards against a match of two failures: if fnFromIndex found no column either, the
    // comparison above could still pass.
    if (c.item != 0) {
      EXPECT_GT(expected, 0) << c.n;
    }
  }
  // A list of one item makes no join.
  core::Owned<tRSCollection> one(new tRSCollection());
  auto* base = new tRSItem();
  base->SetPath(Path1(pcmds_));
  one->Insert(base);
  EXPECT_EQ(CreateJoinByRSList(one.get(), nullptr), nullptr);
  // Without a joiner the answer is -1 even for number 1, which is a valid field of the list.
  EXPECT_EQ(fnJoin(nullptr, one.get(), 1), -1);
}

TEST_F(RequestJoinTest, JoinOverASetStartsFromItsRecords) {
  SetPtr some = AllRecords(pcmds_);
  int32_t code = 3;
  some->Select(1, 4, 1, &code, nullptr);  // Код >= 3
  core::Owned<tRSCollection> list = ThreeItems();
  core::Owned<dblayer::tJoiner> joiner(CreateJoinByRSList(list.get(), some.get()));
  ASSERT_NE(joiner, nullptr);
  // Commands 3, 4, 5 and 6 are selected, and 6 has no person to join, so three rows remain.
  EXPECT_EQ(joiner->JoinResult()->ItemsCount(), 3);
}

TEST_F(RequestJoinTest, RepeatsWithTheUpperBoundBelowTheLower) {
  // Nothing repeats from 5 to 2 times, so every record "does not repeat".
  for (uint8_t op : {kOpRepeats, kOpNoRepeats}) {
    // Field 3, КодЛица, is given directly and there is no field list or join, so the reversed
    // bounds are checked on the one-field form too.
    auto* c = new tLimitReq(op, 3, Int(5), Int(2));
    c->SetSubRequest(new tReqLimit(kOpAnd, false));
    EXPECT_EQ(Apply(pcmds_, c), op == kOpRepeats ? Codes{} : (Codes{1, 2, 3, 4, 5, 6})) << int(op);
  }
}

TEST_F(RequestJoinTest, StoredJoinKeepsItsItemRequestWhenLoaded) {
  auto* not_petrov = new tReqLimit(kOpAnd, false);
  not_petrov->SetOwnTable(pers_);
  not_petrov->Insert(new tLimitReq(9, 2, Text("Петров")));
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(Condition({kOpRepeats, {10}, -1, 0, 1, 9}, ThreeItems(not_petrov).release()));
  ASSERT_TRUE(root->ValidateRequest());
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(Stored(root.get()));
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->ValidateRequest());
  auto* condition = dynamic_cast<tLimitReq*>(loaded->Children().at(0));
  ASSERT_NE(condition, nullptr);
  // Item counts from 0, so 1 is the persons item. The codes checked next show that the loaded
  // request is also applied: without it, commands 3 and 4 would come back into the result.
  EXPECT_NE(condition->SubRequest()->RSList()->Item(1)->Request(), nullptr);
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{1, 2, 5}));
}

TEST_F(RequestJoinTest, CopyOfAListIsDeepAndStoresTheSameBytes) {
  auto* not_petrov = new tReqLimit(kOpAnd, false);
  not_petrov->SetOwnTable(pers_);
  not_petrov->Insert(new tLimitReq(9, 2, Text("Петров")));
  core::Owned<tRSCollection> list = ThreeItems(not_petrov);
  list->Item(1)->SetName("Лица");
  core::Owned<tRSCollection> copy(CopyRSList(list.get()));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Count(), 3);
  EXPECT_EQ(Stored(copy.get()), Stored(list.get()));
  EXPECT_EQ(copy->Item(0)->OwnerItem(), nullptr);
  // Owners must point to items of the copy itself. Links back into the source list would still
  // look right here but would dangle once that list is gone.
  EXPECT_EQ(copy->Item(1)->OwnerItem(), copy->Item(0));
  EXPECT_EQ(copy->Item(2)->OwnerItem(), copy->Item(1));
  EXPECT_NE(copy->Item(1)->Request(), nullptr);
  EXPECT_NE(copy->Item(1)->Request(), list->Item(1)->Request());
  EXPECT_NE(copy->Item(2)->Path(), list->Item(2)->Path());
  core::Owned<tRSCollection> empty(new tRSCollection());
  // An empty list and a null one both give null, so a caller has to check the result before using
  // it.
  EXPECT_EQ(CopyRSList(empty.get()), nullptr);
  EXPECT_EQ(CopyRSList(nullptr), nullptr);
}

// The provider hands out the address of this variable, and the test compares that address with the
// one it gets through the list.
int32_t g_day = 7;
// A provider of one global parameter, "ДЕНЬ".
void DayProc(void*, int code, std::string_view name, int32_t number, project::tGParamReply& reply) {
  // The parameter can be asked for by name or, with the name empty, by number 1. An unknown one
  // leaves the reply untouched, except for kGpNumber, which answers -1.
  const bool mine = name == "ДЕНЬ" || (name.empty() && number == 1);
  switch (code) {
    case project::kGpCount: reply.Number = 1; break;
    case project::kGpNumber: reply.Number = name == "ДЕНЬ" ? 1 : -1; break;
    case project::kGpName: if (mine) reply.Name = "ДЕНЬ"; break;
    case project::kGpAddress: if (mine) reply.Address = &g_day; break;
    case project::kGpType: if (mine) reply.Number = dblayer::ftLongInt; break;
    default: break;
  }
}

TEST_F(RequestJoinTest, ItemRequestsSeeTheRootsParametersThenItsGlobalOnes) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* params = new dblayer::tMemRecord(1, "P", "P");
  params->AddField(dblayer::ftLongInt, 10, "Код");
  params->AllocateRecord();
  root->SetParamRec(params);
  root->SetGParam({&DayProc, nullptr});
  core::Owned<tRSCollection> list = ThreeItems();
  list->SetRootRequest(root.get());
  // The list's provider puts the record's parameters first and the global ones after them. Код is
  // number 1, and ДЕНЬ, number 1 to its own provider, becomes 1 + 1 = 2.
  const project::tGParamProc proc = list->ParamProc();
  struct Case {
    const char* what;
    int code;
    const char* name;
    int32_t number;
    int32_t answer;  // 0: not known (0 or less)
  } cases[] = {
      {"count", project::kGpCount, "", 0, 2},
      {"own by name", project::kGpNumber, "Код", 0, 1},
      {"global by name, after the record's", project::kGpNumber, "ДЕНЬ", 0, 2},
      {"unknown", project::kGpNumber, "Нет", 0, 0},
      {"own type", project::kGpType, "Код", 0, dblayer::ftLongInt},
      {"global type by number", project::kGpType, "", 2, dblayer::ftLongInt},
  };
  for (const Case& c : cases) {
    const int32_t got = proc.Ask(c.code, c.name, c.number).Number;
    // Answers of 0 and below both mean "not known", so they are brought to 0 before comparing.
    EXPECT_EQ(c.answer > 0 || got > 0 ? got : 0, c.answer) << c.what;
  }
  EXPECT_EQ(proc.Ask(project::kGpName, {}, 1).Name, "Код");
  EXPECT_EQ(proc.Ask(project::kGpName, {}, 2).Name, "ДЕНЬ");
  EXPECT_EQ(proc.Ask(project::kGpAddress, "Код").Address, nullptr);  // no value yet
  // Giving the parameter a value is what makes its address available: the same question answered
  // null just before.
  root->ParamRec()->SetAsInteger("Код", 4);
  const void* own = proc.Ask(project::kGpAddress, "Код").Address;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(*static_cast<const int32_t*>(own), 4);
  EXPECT_EQ(proc.Ask(project::kGpAddress, "ДЕНЬ").Address, &g_day);
  // Item requests that are roots of their own ask the list; every item's gets the linker.
  auto* own_root = new tRootReq(pers_, kOpAnd);
  list->Item(1)->SetReq(own_root);
  SetParamsToRSList(list.get());
  // The item's root gets the list itself as its provider's data, so its parameter questions go
  // through the list to the outer root.
  EXPECT_EQ(own_root->GParam().Data, list.get());
  tLinker linker;
  SetLinksToRSList(&linker, list.get());
  EXPECT_EQ(list->Linker(), &linker);
  EXPECT_EQ(own_root->Linker(), &linker);
}

TEST_F(RequestJoinTest, LineOfAJoinConditionNamesTheJoinsFields) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* c = Condition({kOpRepeats, {10, 6}, 5, kGroupMax}, ThreeItems().release());
  root->Insert(c);
  std::string text;
  c->GetStrRepresentation(text);
  std::string shown;
  // The three kinds of mark are shown as one visible character, so the expected line can be
  // written as plain text whichever mark stands where.
  for (char ch : text) shown += ch == kMarkNext || ch == kMarkOpen || ch == kMarkClose ? '|' : ch;
  EXPECT_NE(shown.find("|в группе по|Название[Отделы],Фамилия[Лица]|поле|КодЛица[Лица]|максимально|"),
            std::string::npos)
      << shown;
}

// A fixed-width string: a length byte, then chars bytes filled up with zeros. Short("PCMDS", 8)
// gives 9 bytes: 5, the five letters and three zeros. The text must fit into chars bytes, as the
// copy does not check it.
Bytes Short(const std::string& text, size_t chars) {
  Bytes b(chars + 1, 0);
  b[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), b.begin() + 1);
  return b;
}

TEST_F(RequestJoinTest, GroupFieldOverAJoinIsStoredAsItsItemNameAndFunction) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(Condition({kOpRepeats, {10}, 5, kGroupMax}, ThreeItems().release()));
  const Bytes stored = Stored(root.get());
  // The list: one field, DEPT.Название (item 2); the group field PERS.КодЛица (item 1), function 4.
  const Bytes tail = Cat({{1, 0}, Short("MORVINA", 8), Short("PCMDS", 8), {2, 0}, Short("Название", 10),
                          {1, 0}, Short("КодЛица", 10), {4, 0}});
  // Must hold before the comparison below, which steps back from the end by the tail's size.
  ASSERT_GE(stored.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), stored.end() - static_cast<long>(tail.size())));
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(stored);
  ASSERT_NE(loaded, nullptr);
  auto* back = static_cast<tLimitReq*>(loaded->Children().at(0));
  ASSERT_NE(back->FieldList(), nullptr);
  // Join numbers are not what is stored; they are rebuilt from item and name. Item 2 with Название
  // gives 4 + 4 + 2 = 10, and item 1 with КодЛица gives 4 + 1 = 5.
  EXPECT_EQ(back->FieldList()->fields, (std::vector<int16_t>{10}));
  EXPECT_EQ(back->GroupField(), 5);
  EXPECT_EQ(back->GroupFunction(), kGroupMax);
  EXPECT_EQ(Stored(loaded.get()), stored);
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{3, 4, 5}));
}

TEST_F(RequestJoinTest, GroupingFieldsThatNameNothingMakeTheConditionInvalid) {
  struct Case {
    const char* what;
    Grouping g;
    bool joined;
  } cases[] = {
      {"group field past the table's fields", {kOpRepeats, {2}, 9, kGroupMax}, false},
      {"no group function", {kOpRepeats, {2}, 3, 0}, false},
      {"group field past the join's fields", {kOpRepeats, {10}, 11, kGroupMin}, true},
      {"listed field past the join's fields", {kOpUnique, {11}}, true},
  };
  for (const Case& c : cases) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    tLimitReq* condition = Condition(c.g, c.joined ? ThreeItems().release() : nullptr);
    root->Insert(condition);
    // The condition is set up directly, so the flag read next is its own and not the outcome of
    // validating the root.
    condition->Setup();
    EXPECT_TRUE(condition->Invalid()) << c.what;
  }
  // A list of one table makes no join: the condition works on the table alone.
  core::Owned<tRSCollection> one(new tRSCollection());
  auto* base = new tRSItem();
  base->SetPath(Path1(pcmds_));
  one->Insert(base);
  // Persons run 1 1 2 2 3 9, and the first command of each is kept. Command 6 stays because no
  // join has dropped it.
  EXPECT_EQ(Apply(pcmds_, Condition({kOpUnique, {3}}, one.release())), (Codes{1, 3, 5, 6}));
}

TEST_F(RequestJoinTest, JoinUnderOrUnitesAndOtherOperationsIgnoreAGroupField) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpOr));
  root->Insert(Condition({kOpRepeats, {10}, -1, 0, 2, 9}, ThreeItems().release()));
  // Command 6 is chosen because the join cannot supply it: its presence in the result shows that
  // the two conditions are united.
  root->Insert(new tLimitReq(kOpEqual, 1, Int(6)));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 2, 3, 4, 6}));
  // "равно" with a group field: the grouping is not its business, the set stays.
  auto* equal = new tLimitReq(kOpEqual, 1, Int(1));
  equal->SetGroup(3, kGroupMax);
  EXPECT_EQ(Apply(pcmds_, equal), (Codes{1, 2, 3, 4, 5, 6}));
}

TEST_F(RequestJoinTest, JoinConditionMovedToATableOfTheSameNamesKeepsItsJoinFields) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* c = Condition({kOpRepeats, {10, 2}, 5, kGroupMax}, ThreeItems().release());
  root->Insert(c);
  // Number 10 lies past PCMDS's four fields. Looking the numbers up as fields of the table itself
  // would lose it, so they have to be kept as join numbers.
  root->TransferToTable(pcmds_);
  EXPECT_EQ(c->FieldList()->fields, (std::vector<int16_t>{10, 2}));
  EXPECT_EQ(c->GroupField(), 5);
  EXPECT_EQ(c->SubRequest()->RSList()->Item(0)->GetTableDescr(), pcmds_);
  ASSERT_TRUE(root->ValidateRequest());
  // Per department and odd or even command: the greatest person's commands.
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{3, 4, 5}));
}

// A reader of results that fails the engine operation reading through it.
struct FailingReader : engine::tResultReader {
  void OpenColumns(const uint32_t*, int, int) override {}
  // Leaves through ZnAbort, so there is no value to return.
  int32_t Read(void*, int32_t) override { engine::ZnAbort(engine::kZnBadOperand); }
};

TEST_F(RequestJoinTest, EngineFailureOfAGroupingNamesTheConditionsTable) {
  for (bool joined : {false, true}) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    root->Insert(joined ? Condition({kOpRepeats, {10}, 5, kGroupMax}, ThreeItems().release())
                        : Condition({kOpRepeats, {2}, 3, kGroupMax}, nullptr));
    // Validation and the starting set are done before the failing reader is installed, so the
    // failure comes from applying the condition and not from preparing it.
    ASSERT_TRUE(root->ValidateRequest());
    SetPtr set = AllRecords(pcmds_);
    // Starts from the seams in force and replaces just the result reader; the scoped object limits
    // the change to this pass of the loop.
    engine::tSeams seams = engine::Seams();
    seams.result_reader = [](engine::tReqResult&) -> std::unique_ptr<engine::tResultReader> {
      return std::make_unique<FailingReader>();
    };
    const engine::tScopedSeams failing(seams);
    try {
      root->Apply(set);
      ADD_FAILURE() << "no failure " << joined;
    } catch (const engine::EZNException& e) {
      // Both the join form and the single-table form must name the table the condition belongs to,
      // even when the grouping itself runs over the join's rows.
      EXPECT_NE(e.Message().find("PCMDS"), std::string::npos) << e.Message() << " " << joined;
    }
  }
}

}  // namespace
}  // namespace requests::testing
