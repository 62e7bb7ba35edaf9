// Set-up of request trees against the description, and their lines.
#include "requests/texts.h"
#include "tests/requests/morvina_schema_fixture.h"

namespace requests::testing {
namespace {

using RequestSetupTest = MorvinaSchemaTest;

// Each row builds one condition, puts it under a fresh root on PCMDS and runs Setup, which must
// mark both the condition and the root invalid, or neither. Setup only marks: the condition is
// still read afterwards, which would not do after ValidateRequest, since that frees what does not
// match.
TEST_F(RequestSetupTest, ValidityOfOperationFieldAndLimits) {
  // PCMDS: 1 Код (main key), 2 Спецсимвол (logical), 3 КодЛица (key), 4 Описание (memo).
  struct Case {
    const char* what;
    // A factory and not a ready node, because the tree takes the condition over and the row itself
    // must own nothing.
    std::function<tLimitReq*()> make;
    bool valid;
    // Empty has two meanings: on a valid row no notice may come at all, on an invalid row the
    // notices are not looked at.
    std::string notice;
  } cases[] = {
      {"memo равно", [] { return new tLimitReq(kOpEqual, 4, TextLimit("x")); }, false,
       "Операция сравнения запроса \"равно\" неприменима для поля \"Описание\" таблицы \"PCMDS\"."},
      {"memo pattern", [] { return new tLimitReq(kOpMatchNoCase, 4, TextLimit("*x*")); }, true, ""},
      {"23 without path", [] { return new tLimitReq(kOpPresent, -1, nullptr); }, false, ""},
      {"between with one value", [] { return new tLimitReq(1, 1, IntLimit(1)); }, false, ""},
      {"between with both", [] { return new tLimitReq(1, 1, IntLimit(1), IntLimit(5)); }, true, ""},
      {"a code operation on a number", [] { return new tLimitReq(15, 1, IntLimit(1)); }, false,
       "Операция сравнения запроса \"подчинено\" неприменима для поля \"Код\" таблицы \"PCMDS\"."},
      {"a text for a number", [] { return new tLimitReq(kOpEqual, 1, TextLimit("abc")); }, false,
       "Тип границы запроса не совпадает с типом поля \"Код\" таблицы \"PCMDS\"."},
      {"a number converted to a logical", [] { return new tLimitReq(kOpEqual, 2, IntLimit(1)); }, true, ""},
      {"a parameter the request lacks", [] { return new tLimitReq(kOpEqual, 1, new tParamLimit(0, "Нет")); }, false,
       "Тип границы запроса не совпадает с типом поля \"Код\" таблицы \"PCMDS\"."},
      {"a field beyond the table", [] { return new tLimitReq(kOpEqual, 9, IntLimit(1)); }, false, ""},
      {"an unused second value", [] { return new tLimitReq(kOpEqual, 1, IntLimit(1), IntLimit(2)); }, false, ""},
      {"unique without sub-request", [] { return new tLimitReq(kOpUnique, 1, nullptr); }, false, ""},
      {"unique with a sub-request", [] {
         auto* c = new tLimitReq(kOpUnique, 1, nullptr);
         // An empty sub-request is enough to make the operation valid; the row before differs only
         // in having none.
         c->SetSubRequest(new tReqLimit(kOpAnd, false));
         return c;
       }, true, ""},
      {"a join without a field list", [] {
         auto* c = new tLimitReq(kOpUnique, 1, nullptr);
         auto* sub = new tReqLimit(kOpAnd, false);
         // The one difference from the valid row above is this list of two items, so it is the
         // list that makes the condition invalid.
         auto* list = new tRSCollection();
         list->Insert(new tRSItem());
         list->Insert(new tRSItem());
         sub->SetRSList(list);
         c->SetSubRequest(sub);
         return c;
       }, false, ""},
  };
  // The sound-alike and phonetic operations need the field's companions, which no PCMDS field
  // has.
  const auto not_for_code = [](int op) {
    // Builds the expected notice from the operation's own text, looked up by number, so these rows
    // need no copy of the wording.
    return core::Format("Операция сравнения запроса \"%s\" неприменима для поля \"Код\" таблицы \"PCMDS\".",
                        RequestText(kStrOperation + op));
  };
  // A second array, since its rows call not_for_code, which is declared after the first. The
  // sound-alike row passes two values and still expects the notice about the field, not one about
  // the values.
  const Case by_companions[] = {
      {"sound-alike without its sound", [] { return new tLimitReq(kOpSound, 1, TextLimit("x"), IntLimit(1)); },
       false, not_for_code(kOpSound)},
      {"phonetic without its code", [] { return new tLimitReq(kOpOSK, 1, TextLimit("x")); }, false,
       not_for_code(kOpOSK)},
  };
  // Pointers into both arrays let one loop run all the rows; the arrays are fixed and outlive the
  // vector.
  std::vector<const Case*> all;
  for (const Case& c : cases) all.push_back(&c);
  for (const Case& c : by_companions) all.push_back(&c);
  for (const Case* each : all) {
    const Case& c = *each;
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    // Listening starts before Setup, because that is when the notices are raised.
    Listen(root.get());
    tLimitReq* condition = c.make();
    root->Insert(condition);
    root->Setup();
    EXPECT_EQ(!condition->Invalid(), c.valid) << c.what;
    // The root has no fault of its own in any row, so its mark can only come from the child.
    EXPECT_EQ(!root->Invalid(), c.valid) << c.what;
    if (!c.notice.empty()) {
      // The whole list is compared, so exactly one notice is allowed, and those of earlier rows
      // must not carry over.
      EXPECT_EQ(Notices(), std::vector<std::string>{c.notice}) << c.what;
    }
    if (c.valid) {
      EXPECT_TRUE(Notices().empty()) << c.what;
    }
  }
}

// The login table's password fields never take part in a condition; its other fields and the
// same names in another table do.
TEST_F(RequestSetupTest, ThePasswordsOfTheLoginTableNeverMatch) {
  using namespace dblayer;
  TSchemaDef* def = db_->Schema();
  // The three field definitions are shared by both tables, so a different result for the same
  // field can only come from the table.
  tpSchemaField* name = CreateSchemaField(def, "ИмяПольз.", "", ftAsciz, 20, 0, "");
  tpSchemaField* system = CreateSchemaField(def, "СистПароль", "", ftAsciz, 20, 0, "");
  tpSchemaField* own = CreateSchemaField(def, "ЛичнПароль", "", ftAsciz, 20, 0, "");
  TSubSchema* users = CreateSubSchema(def, "USERS", "Пользователи", "");
  TSubSchema* copy = CreateSubSchema(def, "USERCOPY", "Копия", "");
  for (TSubSchema* t : {users, copy}) {
    t->PutModeOpen(3);
    // The order of these calls gives the field numbers used in the rows below: 1 the name, 2 and 3
    // the passwords.
    CreateSubSchemaField(t, name, kFieldMain | kFieldUnique | kFieldKey, "", "");
    CreateSubSchemaField(t, system, 0, "", "");
    CreateSubSchemaField(t, own, 0, "", "");
  }
  struct Case {
    TSubSchema* table;
    int field;
    bool valid;
  } cases[] = {
      {users, 1, true}, {users, 2, false}, {users, 3, false}, {copy, 1, true}, {copy, 2, true}, {copy, 3, true},
  };
  for (const Case& c : cases) {
    // Adds the table and field number to a failure, for example "USERS 2", as the checks below do
    // not tell the rows apart.
    SCOPED_TRACE(std::string(c.table->GetSubSchemaName()) + " " + std::to_string(c.field));
    core::Owned<tRootReq> root(new tRootReq(c.table, kOpAnd));
    // The three fields are all ftAsciz and get the same text value, so a mismatch of types cannot
    // be what makes a row invalid.
    tLimitReq* condition = new tLimitReq(kOpEqual, c.field, TextLimit("x"));
    root->Insert(condition);
    root->Setup();
    EXPECT_EQ(!condition->Invalid(), c.valid);
    EXPECT_EQ(!root->Invalid(), c.valid);
  }
}

TEST_F(RequestSetupTest, PathsMustStartAtTheOwnersTable) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* good = new tLimitReq(kOpPresent, -1, nullptr);
  // The path leaves PCMDS by its field 3 and enters PERS by its field 1. The condition itself has
  // no field, hence the -1 above.
  good->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  auto* elsewhere = new tLimitReq(kOpPresent, -1, nullptr);
  // This path starts at PERS, while the owner's table is PCMDS, so the condition cannot be reached
  // from its owner.
  elsewhere->SetUpTransfer(Path2(pers_, 3, dept_, 1));
  auto* one = new tLimitReq(kOpEqual, 1, IntLimit(1));
  one->SetUpTransfer(Path1(pcmds_));
  root->Insert(good);
  root->Insert(elsewhere);
  root->Insert(one);
  root->Setup();
  EXPECT_FALSE(good->Invalid());
  EXPECT_TRUE(elsewhere->Invalid());
  // A path of one table is dropped when it is set.
  EXPECT_EQ(one->Path(), nullptr);
  EXPECT_FALSE(one->Invalid());
  // Validation frees what does not match.
  EXPECT_TRUE(root->ValidateRequest());
  // Three conditions went in and the one with the foreign path is gone, so "elsewhere" must not be
  // used from here on. ValidateRequest returned true although it dropped a node: its result does
  // not say that nothing was removed.
  EXPECT_EQ(root->Children().size(), 2u);
}

TEST_F(RequestSetupTest, LinesOfTheTree) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* branch = new tLogicReq(kOpOr, true);
  auto* inner = new tLogicReq(kOpAnd, false);
  // InsertBefore with nullptr appends, and the numbers expected below rest on that: this condition
  // is 1, the branch 2, the property added later 3.
  root->InsertBefore(new tLimitReq(kOpEqual, 2, BoolLimit(1)), nullptr);
  root->InsertBefore(branch, nullptr);
  branch->InsertBefore(new tLimitReq(kOpEqual, 1, IntLimit(7)), nullptr);
  branch->InsertBefore(inner, nullptr);
  auto* deep = new tLimitReq(6, 3, IntLimit(12));
  inner->InsertBefore(deep, nullptr);
  std::string text;
  root->GetStrRepresentation(text);
  // rfind from position 0 that returns 0 is a test for "starts with". Visible leaves out the \x02
  // and \x03 marks that the next check spells out.
  EXPECT_EQ(Visible(text).rfind("* выбрать записи, для которых", 0), 0u);
  // A hex escape swallows every hex digit after it, so a mark written directly before 0-9 or a-f
  // would need the literal split there.
  EXPECT_EQ(text, "\x02*\x03 выбрать записи, для которых\x02все условия выполнены\x03");
  branch->GetStrRepresentation(text);
  // The indent is two blanks a level. "Or" together with the negation reads as "none of the
  // conditions holds". The string still held the root's line, so each call replaces its content.
  EXPECT_EQ(Visible(text), "  2 [+] []ни одно из условий не выполнено");
  deep->GetStrRepresentation(text);
  // The number is the way down from the root: second child, its second child, its first child.
  // Three levels give the six blanks of the next check.
  EXPECT_EQ(deep->Number(), "2.2.1");
  EXPECT_EQ(Visible(text), "      2.2.1 полеКодЛицаменьше12");
  auto* property = new tLimitReq(kOpPresent, -1, nullptr);
  property->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  root->InsertBefore(property, nullptr);
  property->GetStrRepresentation(text);
  EXPECT_EQ(Visible(text), "  3 свойство[КодЛица-Лица]присутствует");
  // A root with another table moves its conditions by name.
  EXPECT_EQ(root->GetTable(), pcmds_);
}

// A field number is only a position in one table, so the move looks up the old field's name in the
// new table. Field 3 of PCMDS becomes 1 in PERS; a name that is not found gives -1, and the
// condition stays in the tree.
TEST_F(RequestSetupTest, MovingToAnotherTableRebindsFieldsByName) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* by_person = new tLimitReq(kOpEqual, 3, IntLimit(1));
  auto* by_code = new tLimitReq(kOpEqual, 1, IntLimit(1));
  root->Insert(by_person);
  root->Insert(by_code);
  root->TransferToTable(pers_);
  EXPECT_EQ(root->GetTable(), pers_);
  EXPECT_EQ(by_person->Field(), 1);  // КодЛица is PERS's first field
  EXPECT_EQ(by_code->Field(), -1);   // PERS has no Код
}

TEST_F(RequestSetupTest, MovingKeepsTheConditionsAlongAPath) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* persons = new tLogicReq(kOpAnd, false);
  // The path ends in PERS, so the field numbers of the conditions below this node count in PERS
  // and not in the root's table.
  persons->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  auto* by_dept = new tLimitReq(kOpEqual, 3, IntLimit(20));
  persons->Insert(by_dept);
  root->Insert(persons);
  // Moving to the same table still must not touch what lies behind a path: field 3 is КодЛица in
  // PCMDS but КодОтдела in PERS.
  root->TransferToTable(pcmds_);
  EXPECT_EQ(by_dept->Field(), 3);  // PERS.КодОтдела, untouched
  EXPECT_EQ(persons->Path()->steps[0].outgoing, 3);
  EXPECT_TRUE(root->ValidateRequest());
}

TEST_F(RequestSetupTest, EditCodesAndLimitSlots) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* branch = new tLogicReq(kOpOr, false);
  auto* range = new tLimitReq(5, 1, IntLimit(1), new tParamLimit(0, "До"));
  root->InsertBefore(branch, nullptr);
  branch->InsertBefore(range, nullptr);
  // The codes contain zero bytes, so the expected strings come from lists of characters; a plain
  // literal would end at the first zero.
  EXPECT_EQ(root->GetEditParam(), std::string({0, 1, 2}));
  EXPECT_EQ(branch->GetEditParam(), std::string({0, 1, 0x20, 2}));
  EXPECT_EQ(range->GetEditParam(), std::string({0, 1, 0x22, 3, 4, 8, 5, 0x18, 25}));
  std::vector<tLimit*> seen;
  // The visitor gets the slot itself by reference, together with the condition that holds it, and
  // returns true to go on. The first value comes before the second.
  root->ForEachLimit([&](tLimit*& slot, tRequest* node) {
    EXPECT_EQ(node, range);
    seen.push_back(slot);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<tLimit*>{range->First(), range->Second()}));
  EXPECT_TRUE(range->Second()->IsSecond());
  EXPECT_FALSE(range->First()->IsSecond());
}

// A special request kind of the tests: it takes requests of its identifier over.
int g_inits = 0, g_copies = 0;
// Runs for each request being prepared in the application, so it leaves other kinds alone. The
// handlers are put on the single request, not on the kind.
void AttachTestKind(core::tEventCall& call) {
  auto* e = static_cast<tEvent_PrepareUserReq*>(call.Data);
  if (e->Request->Kind() != "TESTKIND1") return;
  core::InstallEventHandler(e->Request, kEvUserReqInit, core::Proc2EventHandler([](core::tEventCall&) { ++g_inits; }));
  core::InstallEventHandler(e->Request, kEvUserReqCopy, core::Proc2EventHandler([](core::tEventCall&) { ++g_copies; }));
  // The handler appends to the string it is given, so the indent and number already there stay in
  // front.
  core::InstallEventHandler(e->Request, kEvUserReqText, core::Proc2EventHandler([](core::tEventCall& c) {
                              *static_cast<std::string*>(c.Data) += "особое условие";
                            }));
}

TEST_F(RequestSetupTest, SpecialRequestsAreServedByTheirKind) {
  g_inits = g_copies = 0;
  // This handler is application-wide and outlives the request, so the test removes it at its end
  // by naming the same function.
  core::InstallAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(AttachTestKind));
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* user = new tUserReq("TESTKIND1");
  // Must come before InitInstance: preparing is what attaches the init handler, and without it
  // g_inits would stay 0.
  ASSERT_TRUE(PrepareUserReq(user));
  user->InitInstance();
  root->Insert(user);
  std::string text;
  user->GetStrRepresentation(text);
  EXPECT_EQ(Visible(text), "  1 особое условие");
  core::Owned<tUserReq> copy(user->CopyInstance());
  EXPECT_EQ(copy->Kind(), "TESTKIND1");
  // Still 1 after CopyInstance: a copy raises the copy event and not a second init.
  EXPECT_EQ(g_inits, 1);
  EXPECT_EQ(g_copies, 1);
  // Its own data is the layout mark alone.
  const Bytes stored = Stored(user);
  // The first flag byte is 0xA0 here and 0x20 in the older bytes below; they differ in bit 7.
  EXPECT_EQ(stored, Cat({GraphHead(), Named("tUserReq"), {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00}, Text("2.1")}));
  // An older layout is read by its loader, or else read and let go.
  const Bytes old = Cat({Named("tUserReq"), {0x20, 0x00, 0x00, 0x00, 0x00, 0x00}, Named("tLimit"),
                         {0x00, 0x00, 0x0A, 0x01, 0, 0, 0, 0x01, 0x00, 0x07}, {0xAB}});
  core::Owned<core::tStream> s = MemoryStream(old);
  core::Owned<core::tSObject> loaded(s->Get());
  ASSERT_NE(dynamic_cast<tUserReq*>(loaded.get()), nullptr);
  // The marker byte after the object shows that the loader took exactly its own bytes. Had the old
  // tLimit been left unread, another byte would come back here.
  EXPECT_EQ(s->ReadU8(), 0xAB);
  core::RemoveAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(AttachTestKind));
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// st2op turns an editor position into an operation and op2st turns it back. The editor's strings
// are numbered by position and the request's own by operation, so the two tables of texts have to
// agree through this mapping.
TEST_F(RequestSetupTest, OperationsInTheEditorsOrderByTheirStringNumbers) {
  struct Case {
    int position, operation;
    const char* text;
  };
  const Case cases[] = {
      {1, kOpEqual, "равно"},
      {6, kOpMatchCase, "совпадает (с уч. рег.)"},
      {15, 1, "между (без границ)"},
      {31, kOpMax, "максимально"},
      {32, 33, ""},  // no condition has the last position's operation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st2op(c.position), c.operation) << c.position;
    EXPECT_EQ(core::LoadResString(core::ResString(kStrEditorOperation + c.position)), c.text) << c.position;
  }
  // Every operation an editor shows sits at one position and has the text of its number.
  for (int p = 1; p < kEditorPositions; ++p) {
    // The round trip also proves that no two of these positions share an operation, as op2st could
    // return only one of them.
    EXPECT_EQ(op2st(st2op(p)), p);
    EXPECT_EQ(core::LoadResString(core::ResString(kStrEditorOperation + p)),
              RequestText(kStrOperation + st2op(p)));
  }
  // Zero is the answer for "none" both ways: an operation without a position, position 0, and the
  // position just past the end.
  EXPECT_EQ(op2st(27), 0);
  EXPECT_EQ(st2op(0), 0);
  EXPECT_EQ(st2op(kEditorPositions + 1), 0);
  // The words before a value are empty entries; the last operation's number is a kind's name.
  EXPECT_EQ(core::LoadResString(core::ResString(kStrValueWord + kOpEqual)), "");
  EXPECT_EQ(core::LoadResString(core::ResString(kStrValueWord + kOpMax)), "значение");
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// Set-ups of the special requests that count them.
int g_setups = 0;
void CountSetup(core::tEventCall&) { ++g_setups; }
tUserReq* SetupCounting() {
  auto* user = new tUserReq("COUNTING2");
  // Attached to the instance directly, so this kind needs no application handler and no
  // PrepareUserReq.
  core::InstallEventHandler(user, kEvUserReqSetup, core::Proc2EventHandler(CountSetup));
  return user;
}

// Two counting nodes sit in the inner branch and one in the root, so one pass gives 3. If the
// branch were set up a second time on its own, the count would be 5.
TEST_F(RequestSetupTest, ValidationSetsEveryNodeUpOnce) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* any = new tLogicReq(kOpOr, false);
  root->Insert(any);
  any->InsertBefore(SetupCounting(), nullptr);
  any->InsertBefore(SetupCounting(), nullptr);
  root->InsertBefore(SetupCounting(), nullptr);
  // Cleared only after the tree is built, so whatever inserting may raise is not counted.
  g_setups = 0;
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(g_setups, 3);
  // A set-up of its own still reaches every node once, and an invalid node still marks its
  // owners.
  g_setups = 0;
  root->Setup();
  EXPECT_EQ(g_setups, 3);
  any->InsertBefore(new tLimitReq(kOpEqual, 99, nullptr), nullptr);
  root->Setup();
  // One invalid child marks even an "or" whose other children are valid; the operation makes no
  // difference.
  EXPECT_TRUE(any->Invalid());
  EXPECT_TRUE(root->Invalid());
  // Validation drops the invalid node and the rest is valid again.
  EXPECT_TRUE(root->ValidateRequest());
  EXPECT_EQ(any->Children().size(), 2u);
}

// Neighbouring "i" nodes matter most here: a walk that steps on after removing a child would skip
// the one that moved into its place. "iii" must leave an empty root and still return true.
TEST_F(RequestSetupTest, ValidationDropsEveryUnmatchedChildAndKeepsTheOthersInOrder) {
  // "v" a condition that matches PCMDS, "i" one on a field it lacks; the ones that match keep
  // their order and are numbered anew.
  for (const std::string layout : {"i", "vi", "iv", "viiv", "iivii", "vvv", "iii"}) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
    std::vector<tRequest*> kept;
    for (char c : layout) {
      auto* node = c == 'v' ? new tLimitReq(kOpEqual, 1, IntLimit(static_cast<int32_t>(kept.size())))
                            : new tLimitReq(kOpEqual, 99, nullptr);
      root->InsertBefore(node, nullptr);
      // Only the matching nodes are remembered, as pointers to the others dangle after validation.
      if (c == 'v') kept.push_back(node);
    }
    EXPECT_TRUE(root->ValidateRequest()) << layout;
    // Compares pointers, so the surviving nodes must be the very same objects and not equal
    // copies.
    EXPECT_EQ(root->Children(), kept) << layout;
    // Index counts from 0 without gaps: in "viiv" the last condition goes from 3 to 1.
    for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k]->Index(), static_cast<int16_t>(k)) << layout;
  }
}

}  // namespace
}  // namespace requests::testing
