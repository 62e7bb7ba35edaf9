// Applying request trees to the tables of MORVINA.
#include "tests/requests/morvina_db.h"

namespace requests::testing {
namespace {

using RequestApplyTest = MorvinaDbTest;

// A constant limit of a 32-bit integer or a logical byte.
tLimit* Int(int32_t v) { return new tLimit(0, &v, 4, dblayer::ftLongInt); }
tLimit* Bool(uint8_t v) { return new tLimit(0, &v, 1, dblayer::ftBoolean); }
// The length counts bytes without the closing zero. "gamma" gives a length of 5 over a buffer of 6
// bytes; "" gives a length of 1 over two zero bytes, which still reads as an empty string.
tLimit* Text(const std::string& text) {
  // A length of 0 would take the type's default length: an empty text has a length of 1.
  const uint32_t length = static_cast<uint32_t>(std::max<size_t>(text.size(), 1));
  std::string value = text;
  value.resize(length + 1, 0);
  return new tLimit(0, value.c_str(), length, dblayer::ftAsciz);
}

// Applications of the counting kind of special request.
int g_counted = 0;
// Counts each run, so that a test can tell whether the special request was applied at all. The
// counter is global and has to be set to 0 by the test that reads it.
void CountApply(core::tEventCall& call) {
  ++g_counted;
  static_cast<tEvent_UserReqApply*>(call.Data)->Result = 1;
}
// The handler is installed on this one object, not for the application. The caller gets a bare
// pointer and hands it to a tree, whose root is held by core::Owned.
tUserReq* Counting() {
  auto* user = new tUserReq("COUNTING1");
  core::InstallEventHandler(user, kEvUserReqApply, core::Proc2EventHandler(CountApply));
  return user;
}

// Field 2 is the logical field of PCMDS, true for commands 1, 3 and 5. Later tests lean on this
// same split into odd and even codes.
TEST_F(RequestApplyTest, EqualityNarrowsTheTable) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(new tLimitReq(kOpEqual, 2, Bool(1)));
  ASSERT_TRUE(root->ValidateRequest());
  SetPtr result = root->GetResult();
  EXPECT_EQ(CodesOf(result.get(), "PCMDS"), (Codes{1, 3, 5}));
}

// No command has the code 99, so the key condition leaves nothing and the "and" is decided. The
// counter staying at 0 shows that the special request was skipped, not just that the result is
// empty.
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

// Both children are appended, so the tree order is also condition first, special request second.
// The condition already holds all six commands, the whole input of the "or", and a further child
// could add nothing.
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

// The inner "or" finds commands 1 and 4, and its negation gives 2, 3, 5 and 6. Together with the
// true flag of 1, 3 and 5 this leaves 3 and 5.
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

// The link gets a number and a table but no current record, so the condition on КодЛица has no
// value to compare with and matches nothing. Under "and" that empties the result; under "or" the
// other condition still brings command 1.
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

// The parameter record has its field but no value at first, so the condition drops out and all six
// commands stay. Once the field holds 4, the same tree gives command 4 without being validated
// again.
TEST_F(RequestApplyTest, ConditionWithoutValueIsLeftOut) {
  core::Owned<dblayer::tMemRecord> params(new dblayer::tMemRecord(1, "P", "P"));
  params->AddField(dblayer::ftLongInt, 10, "Код");
  params->AllocateRecord();
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  // The root takes the record over through release(), so the test reaches it later through
  // ParamRec().
  root->SetParamRec(params.release());
  root->Insert(new tLimitReq(kOpEqual, 1, new tParamLimit(0, "Код")));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 2, 3, 4, 5, 6}));
  root->ParamRec()->SetAsInteger("Код", 4);
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{4}));
}

// Keeps the commands of person 2.
int PersonTwo(void*, dblayer::tIARecord* record) { return record->GetAsIntegerByNumber(1) == 2 ? 1 : 0; }

TEST_F(RequestApplyTest, UserTestRunsOnlyWhatTheProgramGave) {
  // The program's own test, pointed to by its value, narrows the table.
  auto test = &PersonTwo;
  core::Owned<tRootReq> given(new tRootReq(pcmds_, kOpAnd));
  given->Insert(new tLimitReq(kOpUser, 3, new tLimit(kLfExternal, reinterpret_cast<const void*>(test), 4,
                                                     dblayer::ftLongInt)));
  ASSERT_TRUE(given->ValidateRequest());
  EXPECT_EQ(CodesOf(given->GetResult().get(), "PCMDS"), (Codes{3, 4}));
  // Stored or typed values are data: a condition over them is never called, applied or not
  // validated first, and validation drops it.
  for (tLimit* value : {Int(0x41414141), static_cast<tLimit*>(new tParamLimit(0, "Код"))}) {
    core::Owned<tRootReq> typed(new tRootReq(pcmds_, kOpAnd));
    core::Owned<dblayer::tMemRecord> params(new dblayer::tMemRecord(1, "P", "P"));
    params->AddField(dblayer::ftLongInt, 10, "Код");
    params->AllocateRecord();
    // The parameter holds the same number as the constant, so both forms of the condition come to
    // the same value and must both be left uncalled.
    params->SetAsInteger("Код", 0x41414141);
    typed->SetParamRec(params.release());
    typed->Insert(new tLimitReq(kOpUser, 3, value));
    // A store and load round trip gives a second tree, so the rule is checked both for a condition
    // built in memory and for one read back.
    core::Owned<tRootReq> loaded = Loaded<tRootReq>(Stored(typed.get()));
    ASSERT_NE(loaded, nullptr);
    for (tRootReq* root : {typed.get(), loaded.get()}) {
      root->Setup();
      // The result is taken before ValidateRequest on purpose: the condition must be passed over
      // even while it is still in the tree. All six commands remain, and only then does validation
      // have to remove the child.
      EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 2, 3, 4, 5, 6}));
      root->ValidateRequest();
      EXPECT_TRUE(root->Children().empty());
    }
  }
}

// Commands 1 to 5 name persons 1, 2 and 3, who exist; command 6 names person 9, who does not. So
// "present" gives the first five and "absent" gives the sixth.
TEST_F(RequestApplyTest, PropertyAndConditionsAlongALinkPath) {
  struct Case {
    const char* what;
    uint8_t operation;
    Codes expected;
  } cases[] = {{"присутствует", kOpPresent, {1, 2, 3, 4, 5}}, {"отсутствует", kOpAbsent, {6}}};
  for (const Case& c : cases) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    // With field -1 and no limit there is no value to compare: the condition asks only whether the
    // path leads to a record.
    auto* property = new tLimitReq(c.operation, -1, nullptr);
    property->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
    root->Insert(property);
    ASSERT_TRUE(root->ValidateRequest()) << c.what;
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), c.expected) << c.what;
  }
  // Commands of the people of department 20: a logic node carried along PCMDS → PERS.
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* persons = new tLogicReq(kOpAnd, false);
  // The path moves the node's children to PERS, so field 3 in the condition below is the person's
  // department, not the command's person. Department 20 has person 3 alone, whose command is 5.
  persons->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  root->Insert(persons);
  persons->Insert(new tLimitReq(kOpEqual, 3, Int(20)));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{5}));
}

// Apply takes the set by reference, so the test can look at its own pointer after the exception.
// The handler has already destroyed the set by then, and the pointer must be null rather than
// refer to freed memory.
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

// A negative result puts the first request ahead. Only the sign matters, so each result is reduced
// to -1, 0 or 1, and each pair is compared both ways to show that swapping the arguments flips the
// sign.
TEST_F(RequestApplyTest, WeightOrder) {
  // This condition is on the unique key of PERS, reached from PCMDS by a path. It must weigh the
  // same as a plain key of PCMDS itself.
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
  // One root owns the requests of all the pairs. It is never run, so the list condition without a
  // limit is only weighed, not applied.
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
  // Both fields are keys that may repeat. The department comes first because its values name
  // records of DEPT, while a surname names none; the order must hold from both sides.
  EXPECT_LT(tLogicReq::CompareReq(by_dept, by_name), 0);
  EXPECT_GT(tLogicReq::CompareReq(by_name, by_dept), 0);
}

// Operations 3, 5 and 9 are written as plain numbers. Number 3 is strict: above 4 gives 5 and 6.
// Number 5 includes both ends: from 2 to 4 gives 2, 3 and 4.
TEST_F(RequestApplyTest, OperationsOnPersonsAndCommands) {
  // PERS: 1 Иванов 10, 2 Петров 10, 3 Сидоров 20. PCMDS: КодЛица 1 1 2 2 3 9.
  struct Case {
    const char* what;
    const char* table;
    // A factory rather than a ready object: the condition is made when its case runs and goes
    // straight into the root that owns it.
    std::function<tLimitReq*()> make;
    Codes expected;
  } cases[] = {
      {"больше", "PCMDS", [] { return new tLimitReq(3, 1, Int(4)); }, {5, 6}},
      {"между", "PCMDS", [] { return new tLimitReq(5, 1, Int(2), Int(4)); }, {2, 3, 4}},
      {"не равно", "PCMDS", [] { return new tLimitReq(9, 3, Int(1)); }, {3, 4, 5, 6}},
      {"совпадает без регистра", "PERS", [] { return new tLimitReq(kOpMatchNoCase, 2, Text("*ОВ")); }, {1, 2, 3}},
      {"совпадает с регистром", "PERS", [] { return new tLimitReq(kOpMatchCase, 2, Text("П*")); }, {2}},
      {"уникально", "PCMDS", [] {
         // The sub-request has no conditions of its own. Of the records that share a person the
         // first is kept: persons 1 1 2 2 3 9 give commands 1, 3, 5 and 6.
         auto* c = new tLimitReq(kOpUnique, 3, nullptr);
         c->SetSubRequest(new tReqLimit(kOpAnd, false));
         return c;
       }, {1, 3, 5, 6}},
      {"повторяется от 2 до 5", "PCMDS", [] {
         // The two limits bound how often a value occurs, not the value itself. Persons 1 and 2
         // occur twice each, which keeps commands 1 to 4; persons 3 and 9 occur once and fall out.
         auto* c = new tLimitReq(kOpRepeats, 3, Int(2), Int(5));
         c->SetSubRequest(new tReqLimit(kOpAnd, false));
         return c;
       }, {1, 2, 3, 4}},
      {"максимально", "PCMDS", [] {
         // The largest person code is 9, found in command 6 alone.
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

TEST_F(RequestApplyTest, PatternsSearchTheStoredTexts) {
  // The field number is looked up by name, so the test does not depend on where the text field
  // stands in TXT.
  const int text = FieldNumEx(Table("TXT"), "Текст");
  // Masks with and without stars are set side by side: "gamma" has to match from the start of a
  // line, while "*склад*" may match anywhere. "*" takes the empty text 3 as well, whereas "" takes
  // nothing but that one.
  struct Case {
    uint8_t op;
    const char* mask;
    Codes expected;
  };
  const Case cases[] = {
      {kOpMatchNoCase, "*склад*", {1}},             // trailing blanks of a line do not count
      {kOpMatchCase, "*строка*", {1, 4}},
      {kOpMatchCase, "*СТРОКА*", {1}},
      {kOpMatchNoCase, "*СТРОКА*", {1, 4}},
      {kOpMatchNoCase, "*иголка*", {4}},            // past the first window of a long text
      {kOpMatchNoCase, "gamma", {2}},               // from a line's start
      {kOpMatchNoCase, "ALPHA", {2}},
      {kOpMatchNoCase, "beta", {}},
      {kOpMatchCase, "/^gam+a$/", {2}},             // an expression between slashes
      {kOpMatchNoCase, "*", {1, 2, 3, 4}},          // every text, the empty one too
      {kOpMatchCase, "**", {1, 2, 3, 4}},
      {kOpMatchCase, "", {3}},                      // no text
      {kOpMatchNoCase, "*'; *", {}},                // a mask is never part of a command
  };
  for (const Case& c : cases) {
    core::Owned<tRootReq> root(new tRootReq(Table("TXT"), kOpAnd));
    root->Insert(new tLimitReq(c.op, text, Text(c.mask)));
    ASSERT_TRUE(root->ValidateRequest()) << c.mask;
    EXPECT_EQ(CodesOf(root->GetResult().get(), "TXT"), c.expected) << c.mask;
  }
}

// Text 2 comes from its code and text 4 from the word, so the "or" must join a key condition with
// a text search. In the second tree the search finds 1 and 4, and the negation leaves 2 and 3, the
// empty text included.
TEST_F(RequestApplyTest, TextSearchUnderOrAndNegation) {
  const int text = FieldNumEx(Table("TXT"), "Текст");
  core::Owned<tRootReq> root(new tRootReq(Table("TXT"), kOpOr));
  root->Insert(new tLimitReq(kOpEqual, 1, Int(2)));
  root->Insert(new tLimitReq(kOpMatchNoCase, text, Text("*иголка*")));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "TXT"), (Codes{2, 4}));

  core::Owned<tRootReq> negated(new tRootReq(Table("TXT"), kOpAnd));
  auto* none_of = new tLogicReq(kOpOr, 1);
  none_of->Insert(new tLimitReq(kOpMatchNoCase, text, Text("*строка*")));
  negated->Insert(none_of);
  ASSERT_TRUE(negated->ValidateRequest());
  EXPECT_EQ(CodesOf(negated->GetResult().get(), "TXT"), (Codes{2, 3}));
}

TEST_F(RequestApplyTest, TextSearchThroughALinkBetweenUniqueKeys) {
  // Commands whose text (TXT of the same code) holds a word; under "and" the search reads
  // only the texts linked to the commands still in the set.
  dblayer::TSubSchema* txt = Table("TXT");
  // Text 1 holds one word of the pattern and text 4 the other, with the bar meaning "either".
  // Keeping command 4 or 1 therefore returns that command, and keeping 3, whose text is empty,
  // returns nothing.
  for (int kept : {4, 3, 1}) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    auto* text = new tLimitReq(kOpMatchNoCase, FieldNumEx(txt, "Текст"), Text("*иголка*|*склад*"));
    // The path joins the code of the command to the code of the text, so each command has at most
    // one text.
    text->SetUpTransfer(Path2(pcmds_, 1, txt, 1));
    root->Insert(text);
    root->Insert(new tLimitReq(kOpEqual, 1, Int(kept)));  // runs first
    ASSERT_TRUE(root->ValidateRequest()) << kept;
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), kept == 3 ? Codes{} : Codes{kept}) << kept;
  }
  // Under "or" every text counts.
  core::Owned<tRootReq> any(new tRootReq(pcmds_, kOpOr));
  // Command 6 comes in through its code alone. The search adds 1 and 4, although the key condition
  // did not select them.
  any->Insert(new tLimitReq(kOpEqual, 1, Int(6)));
  auto* text = new tLimitReq(kOpMatchNoCase, FieldNumEx(txt, "Текст"), Text("*иголка*|*склад*"));
  text->SetUpTransfer(Path2(pcmds_, 1, txt, 1));
  any->Insert(text);
  ASSERT_TRUE(any->ValidateRequest());
  EXPECT_EQ(CodesOf(any->GetResult().get(), "PCMDS"), (Codes{1, 4, 6}));
}

// Validation accepts the condition, since the field does exist; the refusal comes when the request
// runs. An exception is required because skipping the condition would hand back records that were
// never searched.
TEST_F(RequestApplyTest, TextThatCannotBeReadIsRefusedNotIgnored) {
  // NOTE names its text but lacks the fields that say where it is stored.
  core::Owned<tRootReq> root(new tRootReq(Table("NOTE"), kOpAnd));
  root->Insert(new tLimitReq(kOpMatchNoCase, FieldNumEx(Table("NOTE"), "Текст"), Text("*a*")));
  ASSERT_TRUE(root->ValidateRequest());
  try {
    root->GetResult();
    ADD_FAILURE() << "no refusal";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Поиск в тексте таблицы \"NOTE\" не выполняется.");
  }
}

TEST_F(RequestApplyTest, InListOfAnotherTablesRecords) {
  // The commands of the persons of department 10, the persons given as a set of records.
  SetPtr persons = AllRecords(pers_);
  int32_t dept = 10;
  // Leaves persons 1 and 2, the two of department 10. Commands 1 to 4 name them. Command 6, whose
  // person does not exist, counts as not in the list.
  persons->Select(1, 2, 3, &dept, nullptr);
  for (uint8_t op : {kOpInList, kOpNotInList}) {
    auto* list = new tLimit();
    // Each round gives its limit a copy, so the set in persons is still there for the second
    // operation.
    list->SetSetValue(dblayer::CopyRelTable(persons.get()), pers_, "КодЛица");
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    root->Insert(new tLimitReq(op, 3, list));
    ASSERT_TRUE(root->ValidateRequest()) << int(op);
    const Codes expected = op == kOpInList ? Codes{1, 2, 3, 4} : Codes{5, 6};
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), expected);
  }
}

// The list limits refer to the inner roots without owning them: the same two roots serve several
// cases, outlive each outer root and are changed afterwards. They must live as long as a tree that
// uses them is run.
TEST_F(RequestApplyTest, InListOfARootRequestsResult) {
  // The persons of department 10 are a request of their own, run whenever the list is used.
  core::Owned<tRootReq> persons(new tRootReq(pers_, kOpAnd));
  persons->Insert(new tLimitReq(kOpEqual, 3, Int(10)));
  ASSERT_TRUE(persons->ValidateRequest());
  // Odd commands as a list of the same table.
  core::Owned<tRootReq> odd(new tRootReq(pcmds_, kOpAnd));
  odd->Insert(new tLimitReq(kOpEqual, 2, Bool(1)));
  ASSERT_TRUE(odd->ValidateRequest());
  struct Case {
    uint8_t op;
    tRootReq* list;
    dblayer::TSubSchema* table;
    // This field belongs to the table of the list, while the number below belongs to the table
    // being searched. For persons these are КодЛица of PERS and field 3 of PCMDS.
    const char* list_field;
    int field;
    Codes expected;
  };
  const Case cases[] = {
      {kOpInList, persons.get(), pers_, "КодЛица", 3, {1, 2, 3, 4}},
      {kOpNotInList, persons.get(), pers_, "КодЛица", 3, {5, 6}},
      {kOpInList, odd.get(), pcmds_, "Код", 1, {1, 3, 5}},
      {kOpNotInList, odd.get(), pcmds_, "Код", 1, {2, 4, 6}},
  };
  for (const Case& c : cases) {
    auto* list = new tLimit();
    list->SetListValue(c.list, c.table, c.list_field);
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    root->Insert(new tLimitReq(c.op, c.field, list));
    ASSERT_TRUE(root->ValidateRequest()) << int(c.op) << c.list_field;
    EXPECT_EQ(CodesOf(GetReqResult(root.get()).get(), "PCMDS"), c.expected) << int(c.op) << c.list_field;
  }
  // The list request is run anew: a change of it shows in the next result.
  persons->Insert(new tLimitReq(kOpEqual, 1, Int(1)));
  ASSERT_TRUE(persons->ValidateRequest());
  auto* list = new tLimit();
  list->SetListValue(persons.get(), pers_, "КодЛица");
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(new tLimitReq(kOpInList, 3, list));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(GetReqResult(root.get()).get(), "PCMDS"), (Codes{1, 2}));
}

TEST_F(RequestApplyTest, ResultOfWhatIsNotARootOrNamesItself) {
  // No request gives no result and no exception, unlike a request of the wrong kind.
  EXPECT_EQ(GetReqResult(nullptr), nullptr);
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* condition = new tLimitReq(kOpEqual, 2, Bool(1));
  root->Insert(condition);
  try {
    GetReqResult(condition);
    ADD_FAILURE() << "a field condition gave a result";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "GetReqResult: Некорректный тип запроса - \"tLimitReq\". Запрос должен быть корневым.");
  }
  // A root whose list is its own result.
  auto* list = new tLimit();
  list->SetListValue(root.get(), pcmds_, "Код");
  root->Insert(new tLimitReq(kOpInList, 1, list));
  // Validation lets the self-reference pass. It is caught only when the result is asked for, where
  // it would otherwise call itself without end.
  ASSERT_TRUE(root->ValidateRequest());
  try {
    GetReqResult(root.get());
    ADD_FAILURE() << "no refusal";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "GetReqResult: Запрос использует свой результат в качестве списка.");
  }
  // The refusal leaves nothing behind: the root runs again once the list is gone.
  tRequest* self_list = root->Children().front();
  core::DisposeObject(self_list);
  EXPECT_EQ(CodesOf(GetReqResult(root.get()).get(), "PCMDS"), (Codes{1, 3, 5}));
}

// What the application's handler of a link limit's question saw and answers.
struct LinkAsk {
  int asked = 0;
  tLinker* linker = nullptr;
  uint16_t number = 0;
  bool answer = false;
  tLinkInfo* link = nullptr;
} g_link_ask;
void AnswerLinkAsk(core::tEventCall& call) {
  auto* e = static_cast<tEvent_FindLinkLimitLink*>(call.Data);
  ++g_link_ask.asked;
  g_link_ask.linker = e->Linker;
  g_link_ask.number = e->Number;
  // Leaving Handled unset means "no answer", and the root's own links are searched. Setting it
  // with a null link is an answer too: there is no such link, and the condition becomes invalid.
  if (!g_link_ask.answer) return;
  e->Link = g_link_ask.link;
  call.Handled = true;
}

TEST_F(RequestApplyTest, LinkLimitAsksTheApplicationForItsLinkFirst) {
  core::Owned<dblayer::tMemRecord> current(new dblayer::tMemRecord(1, "PERS", "PERS"));
  current->AddField(dblayer::ftLongInt, 10, "КодЛица");
  current->AllocateRecord();
  current->SetAsInteger("КодЛица", 2);
  // The two windows agree in number and table and differ only in the current record, so the
  // commands found show which of them was used. Person 2 in the answered one gives commands 3 and
  // 4.
  tLinkInfo listed, answered;
  listed.Number = answered.Number = 7;
  listed.Table = answered.Table = pers_;
  answered.Current = current.get();  // only the answered window has a current record
  tLinker links{&listed};
  const core::tEventHandler handler = core::Proc2EventHandler(AnswerLinkAsk);
  core::InstallAppEventHandler(kEvFindLinkLimitLink, handler);
  // Takes the application-wide handler off again however the test ends, by a return or an
  // exception. Later tests would otherwise have their links answered from here.
  struct Remove {
    core::tEventHandler handler;
    ~Remove() { core::RemoveAppEventHandler(kEvFindLinkLimitLink, handler); }
  } remove{handler};
  struct Case {
    const char* what;
    bool answer;
    tLinkInfo* link;
    bool valid;
    Codes expected;
  };
  const Case cases[] = {
      {"no answer: the root's link of the number", false, nullptr, true, {}},
      {"the application's link", true, &answered, true, {3, 4}},
      {"the application knows no such link", true, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    g_link_ask = {};
    g_link_ask.answer = c.answer;
    g_link_ask.link = c.link;
    // A limit that knows its link only by number, as a loaded one does.
    auto* limit = new tLinkLimit(0, "КодЛица", &listed, kLinkField);
    // Clearing the pointer leaves the number 7, taken from the link passed above, as the one way
    // to find the window.
    limit->SetLink(nullptr);
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    root->SetLinker(&links);
    auto* condition = new tLimitReq(kOpEqual, 3, limit);
    root->Insert(condition);
    // Setup is where the link is looked up, and the application must be asked exactly once. The
    // linker and number it was given are those of this root and this limit.
    root->Setup();
    EXPECT_EQ(g_link_ask.asked, 1) << c.what;
    EXPECT_EQ(g_link_ask.linker, &links) << c.what;
    EXPECT_EQ(g_link_ask.number, 7) << c.what;
    EXPECT_EQ((condition->Flags() & kRfInvalid) == 0, c.valid) << c.what;
    // An invalid condition has no link to compare and no result worth running, so the case ends
    // here.
    if (!c.valid) continue;
    EXPECT_EQ(limit->Link(), c.link != nullptr ? c.link : &listed) << c.what;
    // The listed window has no current record: its condition matches nothing.
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), c.expected) << c.what;
  }
}

TEST_F(RequestApplyTest, AllRecordsOfAnOpenTableAreTheSetItsDatabaseFindsByName) {
  for (const char* name : {"PCMDS", "PERS", "DEPT"}) {
    dblayer::TSubSchema* table = Table(name);
    // An open handler is the precondition of the comparison below, hence ASSERT: without one the
    // rest would say nothing about open tables.
    ASSERT_NE(table->Handler(), nullptr) << name;
    SetPtr by_name(dblayer::GetRelTableFromName(db_, name));
    SetPtr all = AllRecords(table);
    ASSERT_NE(all, nullptr) << name;
    // The same owner, table handle and item number show that both ways reach one open table. Equal
    // codes alone could also come from two separate openings of it.
    EXPECT_EQ(all->Master(), by_name->Master()) << name;
    EXPECT_EQ(all->TableHandle(), by_name->TableHandle()) << name;
    EXPECT_EQ(all->ItemNum(), by_name->ItemNum()) << name;
    EXPECT_EQ(CodesOf(all.get(), name), CodesOf(by_name.get(), name)) << name;
  }
}

TEST_F(RequestApplyTest, ResultSetsLeaveNothingBehindInTheTablesList) {
  // Every record set of a table enters its handler's list; one left there each time a request
  // runs fills the list until requests fail.
  core::tMaster* handler = db_->SubSchemaOpen("PCMDS");
  // Taken before any request exists, so the final count must come back to this number and not
  // merely stay small.
  const int before = handler->Count();
  for (int round = 0; round < 3; ++round) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    root->Insert(new tLimitReq(kOpEqual, 1, Int(4)));
    root->Insert(new tLimitReq(kOpEqual, 2, Bool(0)));
    ASSERT_TRUE(root->ValidateRequest());
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{4}));
    // The returned set is dropped at once. This covers a set that no request ever used, which must
    // leave the list just as the results do.
    AllRecords(pcmds_);
  }
  // By now the roots and sets of all three rounds are destroyed, since each lived inside the loop.
  // One entry left per round would show as three more.
  EXPECT_EQ(handler->Count(), before);
}

// All three surnames end in the first pattern, and the code condition cuts them to 2 and 3. The
// pattern "с*" must then give 3 alone; a matcher kept from the first run would still give 2 and 3.
TEST_F(RequestApplyTest, APatternAppliedAgainFollowsItsTextAndOperation) {
  core::Owned<tRootReq> root(new tRootReq(pers_, kOpAnd));
  auto* match = new tLimitReq(kOpMatchNoCase, 2, Text("*ОВ"));
  root->Insert(match);
  root->InsertBefore(new tLimitReq(4, 1, Int(2)), nullptr);  // КодЛица >= 2
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), (Codes{2, 3}));
  // The same condition with another pattern, then with letter case counting.
  match->SetFirst(Text("с*"));
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), (Codes{3}));
  // Neither this change nor the next is followed by validation, so the condition itself must
  // notice them when it runs. With case counting, the small "с" matches no surname and the capital
  // one matches Сидоров again.
  match->SetOperation(kOpMatchCase);
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), Codes{});
  match->SetFirst(Text("С*"));
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PERS"), (Codes{3}));
}

}  // namespace
}  // namespace requests::testing
