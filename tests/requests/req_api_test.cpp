// The procedural request interface over MORVINA's tables (see morvina_db.h).
#include <cstring>
#include <functional>
#include <map>

#include "core/core.h"
#include "platform/testing/fault_env.h"
#include "requests/rel_dates.h"
#include "requests/req_api.h"
#include "requests/special_kinds.h"
#include "tests/requests/morvina_db.h"
#include "tests/requests/morvina_schema_fixture.h"

namespace requests::testing {
namespace {

using ReqApiTest = MorvinaDbTest;

tReqValue Integer(int32_t v) { return tReqValue::Of(kArgInteger, v); }

// The message raised by the call; empty when it raised nothing.
template <class F>
std::string Raised(F call) {
  // Only core::Exception is turned into text; anything else passes through and fails the test. An
  // exception with an empty text would look like no exception, so callers compare with a full
  // message or test that the result is not empty.
  try {
    call();
  } catch (const core::Exception& e) {
    return e.what();
  }
  return {};
}

TEST_F(ReqApiTest, NewRootTakesTheLogicCode) {
  // One logic code carries two things: kCodeNotOr is split into the operation "or" and a negation
  // flag on the root.
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeNotOr));
  EXPECT_EQ(root->Operation(), kOpOr);
  EXPECT_TRUE(root->Negation());
  EXPECT_EQ(root->GetTable(), pcmds_);
}

// Each case uses a different tag of tReqValue against a field, and the records found show whether
// the value was converted properly: the real 4.0 on an integer field, for instance, finds code 4.
TEST_F(ReqApiTest, TypedValuesBecomeLimitsOfTheFieldsType) {
  // OfPointer is given the address of this variable, so it is declared ahead of the cases and
  // lives through the whole loop.
  const int32_t five = 5;
  struct Case {
    const char* table;
    const char* field;
    tReqValue value;
    Codes codes;
  };
  const Case cases[] = {
      {"PCMDS", "Код", Integer(3), {3}},
      {"PCMDS", "Спецсимвол", tReqValue::Of(kArgBoolean, 1), {1, 3, 5}},
      {"PCMDS", "Код", tReqValue::OfReal(4.0L), {4}},
      {"PERS", "Фамилия", tReqValue::OfText("Петров"), {2}},
      {"PCMDS", "Код", tReqValue::OfPointer(&five), {5}},
      {"PCMDS", "Код", tReqValue::OfVariant(core::Variant(int32_t{6})), {6}},
  };
  for (const Case& c : cases) {
    core::Owned<tRootReq> root(NewRootReq(Table(c.table), kCodeAnd));
    tLimitReq* condition = nNewRequest(root.get(), kOpEqual, c.table, {c.value}, c.field);
    ASSERT_NE(condition, nullptr);
    // The new condition is already in the root's tree, so the root frees it and the pointer is
    // just for looking.
    EXPECT_EQ(root->Children().front(), condition);
    ASSERT_TRUE(root->ValidateRequest()) << c.field << " " << int(c.value.Tag);
    EXPECT_EQ(CodesOf(root->GetResult().get(), c.table), c.codes) << int(c.value.Tag);
  }
}

// All cases share one root. Each failed call must leave it without children, which is checked
// after every case, so no case can disturb the next.
TEST_F(ReqApiTest, WrongCallsRaiseTheirTexts) {
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
  const std::string type_text =
      "Неверный вызов \"nNewRequestTrans\", неверный тип параметра границы. Обратитесь к разработчику.";
  struct Case {
    int operation;
    const char* table;
    const char* field;
    std::vector<tReqValue> values;
    std::string text;
  };
  const Case cases[] = {
      {kOpEqual, "PCMDS", "Код", {tReqValue::Of(kArgChar, 'A')}, type_text},
      {kOpEqual, "PCMDS", "Код", {tReqValue::Of(7, 1)}, type_text},
      {kOpEqual, "PCMDS", "Код", {tReqValue::OfText("1")}, type_text},
      {5, "PCMDS", "Код", {Integer(1)},
       "Неверный вызов \"nNewRequestTrans\", не указана верхняя граница. Обратитесь к разработчику."},
      {kOpEqual, "PCMDS", "Код", {},
       "Неверный вызов \"nNewRequestTrans\", не указана нижняя граница. Обратитесь к разработчику."},
      {kOpEqual, "NONE", "Код", {Integer(1)}, "Не найден описатель таблицы \"NONE\"."},
      {kOpEqual, "PCMDS", "Нет", {Integer(1)},
       "Не найдено поле \"Нет\" в описателе таблицы \"PCMDS\"."},
  };
  // The texts tell the stages apart: a wrong tag, or text for an integer field, is a wrong bound
  // type; operation 5 with one value lacks its upper bound; an empty list lacks the lower one;
  // unknown tables and fields are reported by name.
  for (const Case& c : cases) {
    EXPECT_EQ(Raised([&] { nNewRequest(root.get(), c.operation, c.table, c.values, c.field); }), c.text)
        << c.table << " " << c.field;
    EXPECT_TRUE(root->Children().empty());
  }
}

// A root over PCMDS with one condition: Код >= 3 (A) or Спецсимвол = 1 (B).
tRootReq* Root(dblayer::TSubSchema* table, int code, bool a) {
  // The caller gets a bare pointer and has to free it or hand it on. Operation 4 is "greater or
  // equal", so A selects codes 3 to 6 and B selects 1, 3 and 5.
  tRootReq* root = NewRootReq(table, code);
  if (a)
    nNewRequest(root, 4, "PCMDS", {Integer(3)}, "Код");
  else
    nNewRequest(root, kOpEqual, "PCMDS", {tReqValue::Of(kArgBoolean, 1)}, "Спецсимвол");
  return root;
}

// With A = {3, 4, 5, 6} and B = {1, 3, 5} each expected set can be worked out by hand: "and"
// leaves {3, 5}, its negation the other four codes. A negated source keeps its own "not" inside
// the result, so A and not B is {4, 6}.
TEST_F(ReqApiTest, AttachCombinesByNegationAndOperation) {
  struct Case {
    int source_code, attach_code;
    Codes codes;
  };
  const Case cases[] = {
      {kCodeAnd, kCodeAnd, {3, 5}},             // A and B
      {kCodeAnd, kCodeOr, {1, 3, 4, 5, 6}},     // A or B
      {kCodeAnd, kCodeNotAnd, {1, 2, 4, 6}},    // not (A and B)
      {kCodeAnd, kCodeNotOr, {2}},              // not (A or B)
      {kCodeNotAnd, kCodeAnd, {4, 6}},          // A and not B
      {kCodeOr, kCodeOr, {1, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    tRootReq* destination = Root(pcmds_, kCodeAnd, true);
    tRootReq* source = Root(pcmds_, c.source_code, false);
    AttachRequest(source, destination, c.attach_code);
    // The owner is made after the call because AttachRequest takes the destination by reference
    // and may put another root in its place. The source is not freed here: a successful attach has
    // taken it over.
    core::Owned<tRootReq> merged(destination);
    ASSERT_TRUE(merged->ValidateRequest());
    EXPECT_EQ(CodesOf(merged->GetResult().get(), "PCMDS"), c.codes)
        << c.source_code << " " << c.attach_code;
  }
  // An empty slot takes the source itself.
  tRootReq* empty = nullptr;
  tRootReq* source = Root(pcmds_, kCodeAnd, false);
  AttachRequest(source, empty, kCodeOr);
  EXPECT_EQ(empty, source);
  // Both variables now point to one object, so it is disposed of once, through the slot.
  core::DisposeObject(empty);
}

// A parameter record with one integer parameter of the name.
dblayer::tMemRecord* Params(const char* name, int32_t value) {
  // The order matters: fields are declared first, then the record's storage is allocated, and only
  // then can a value be set. The first argument matches the number of fields added.
  auto* params = new dblayer::tMemRecord(1, "P", "P");
  params->AddField(dblayer::ftLongInt, 10, name);
  params->AllocateRecord();
  params->SetAsInteger(name, value);
  return params;
}

// The two names differ only in case and still clash, so parameter names are compared without
// regard to case; the message quotes the source's spelling.
TEST_F(ReqApiTest, AttachWithASharedParameterLeavesBothRoots) {
  tRootReq* destination = Root(pcmds_, kCodeAnd, true);
  destination->SetParamRec(Params("П", 1));
  // Unlike in the successful attaches, the source has an owner here: a refused attach leaves it
  // with the caller.
  core::Owned<tRootReq> source(Root(pcmds_, kCodeAnd, false));
  source->SetParamRec(Params("п", 2));
  tRootReq* before = destination;
  EXPECT_EQ(Raised([&] { AttachRequest(source.get(), destination, kCodeOr); }),
            "Не удалось объединить запросы. Запросы содержат параметры с одинаковыми именами - \"п\".");
  core::Owned<tRootReq> kept(destination);
  // A refusal must come before anything is changed: same destination object, same child count,
  // same operation, and both roots still give their own results.
  EXPECT_EQ(destination, before);
  EXPECT_EQ(kept->Children().size(), 1u);
  EXPECT_EQ(kept->Operation(), kOpAnd);
  EXPECT_EQ(source->Children().size(), 1u);
  EXPECT_EQ(CodesOf(kept->GetResult().get(), "PCMDS"), (Codes{3, 4, 5, 6}));
  EXPECT_EQ(CodesOf(source->GetResult().get(), "PCMDS"), (Codes{1, 3, 5}));
}

TEST_F(ReqApiTest, AttachAppendsTheSourcesParametersWithTheirValues) {
  tRootReq* destination = Root(pcmds_, kCodeAnd, true);
  destination->SetParamRec(Params("От", 3));
  tRootReq* source = NewRootReq(pcmds_, kCodeAnd);
  source->SetParamRec(Params("До", 4));
  // Operation 7 is "less or equal" on field 1. The condition finds its parameter by name, so it
  // works in the merged tree only if the parameter came along with its value.
  source->Insert(new tLimitReq(7, 1, new tParamLimit(0, "До")));  // Код <= До
  AttachRequest(source, destination, kCodeAnd);
  core::Owned<tRootReq> merged(destination);
  ASSERT_NE(merged->ParamRec(), nullptr);
  ASSERT_EQ(merged->ParamRec()->FieldNum(), 2);
  EXPECT_EQ(merged->ParamRec()->GetAsInteger("От"), 3);
  EXPECT_EQ(merged->ParamRec()->GetAsInteger("До"), 4);
  ASSERT_TRUE(merged->ValidateRequest());
  // Код >= 3 from the destination and Код <= 4 from the source leave 3 and 4. The value 3 of "От"
  // takes no part, as no condition uses it.
  EXPECT_EQ(CodesOf(merged->GetResult().get(), "PCMDS"), (Codes{3, 4}));
}

// Counts the message boxes since the last reset; every case sets it back to 0.
int g_questions = 0;
// What the hook answers: in the cases below 10 lets the change go ahead and 11 refuses it.
int g_answer = 10;
int Answer(const std::string&, uint16_t) {
  ++g_questions;
  return g_answer;
}

// Renaming with the same type asks nothing and keeps the parameter limits. A change to a date or a
// deletion no longer fits the conditions, so one question is asked and, on consent, the limits
// become constants. A refusal leaves the tree alone.
TEST_F(ReqApiTest, ParameterChangeAsksOnceForTheWholeTree) {
  // Two conditions use the same parameter, so a question asked per condition instead of per tree
  // would be counted as 2.
  auto build = [&] {
    core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
    root->SetParamRec(Params("П", 2));
    root->Insert(new tLimitReq(4, 1, new tParamLimit(0, "П")));
    root->Insert(new tLimitReq(7, 1, new tParamLimit(0, "П")));
    EXPECT_TRUE(root->ValidateRequest());
    return root;
  };
  // The hook is shared by the whole program, so the former one is kept here and put back at the
  // end of the test.
  core::MessageBoxHook previous = core::SetMessageBoxHook(Answer);
  struct Case {
    uint16_t mode;
    uint8_t new_type;
    int answer;
    bool allowed;
    int questions;
    bool constants;
  };
  const Case cases[] = {
      {kParamUsed, 0, 10, false, 0, false},
      {kParamChange, dblayer::ftLongInt, 10, true, 0, false},  // renamed
      {kParamChange, dblayer::ftDate, 10, true, 1, true},
      {kParamDelete, 0, 10, true, 1, true},
      {kParamDelete, 0, 11, false, 1, false},
  };
  for (const Case& c : cases) {
    // A new tree for every case, because an allowed change rewrites the limits.
    core::Owned<tRootReq> root = build();
    g_questions = 0;
    g_answer = c.answer;
    EXPECT_EQ(CanChangeReqParam(root.get(), "П", "Н", c.new_type, c.mode), c.allowed) << c.mode;
    EXPECT_EQ(g_questions, c.questions) << c.mode;
    for (tRequest* child : root->Children()) {
      // The cast holds because build inserts nothing but tLimitReq nodes.
      tLimit* limit = static_cast<tLimitReq*>(child)->First();
      EXPECT_EQ(limit->Kind(), c.constants ? kLimitValue : kLimitParam) << c.mode;
      if (c.constants) {
        // The constant takes over the value the parameter had at that moment, the 2 set in build.
        EXPECT_EQ(*static_cast<const int32_t*>(limit->GetValueAddr()), 2);
      }
      if (c.mode == kParamChange && !c.constants) {
        // A rename has to reach the limits too, since they refer to the parameter by name.
        EXPECT_EQ(static_cast<tParamLimit*>(limit)->Name(), "Н");
      }
    }
  }
  core::SetMessageBoxHook(previous);
}

// ExecRequest narrows what it is given in place: the set keeps the three matching records, and so
// does the table object. It returns 1 when a request was run and 0 when there was none.
TEST_F(ReqApiTest, ExecNarrowsATableObjectOrASet) {
  core::Owned<tRootReq> root(Root(pcmds_, kCodeAnd, false));
  ASSERT_TRUE(root->ValidateRequest());
  SetPtr all = AllRecords(pcmds_);
  EXPECT_EQ(ExecRequest(root.get(), all.get()), 1);
  EXPECT_EQ(CodesOf(all.get(), "PCMDS"), (Codes{1, 3, 5}));
  core::Owned<dblayer::tTable> table(db_->SubSchemaOpen("PCMDS")->GetNotVirtTable());
  EXPECT_EQ(ExecRequest(root.get(), table.get()), 1);
  EXPECT_EQ(dynamic_cast<dblayer::TAZnTable*>(table.get())->tItemNum(), 3);
  EXPECT_EQ(ExecRequest(nullptr, table.get()), 0);
  auto* child = root->Children().front();
  // A condition taken out of the tree is not enough to run; the message names the class that was
  // passed.
  EXPECT_EQ(Raised([&] { ExecRequest(child, all.get()); }),
            "ExecRequest: Некорректный тип запроса - \"tLimitReq\". Запрос должен быть корневым.");
}

TEST_F(ReqApiTest, CopyKeepsParametersAndSpecialRequests) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  root->SetParamRec(Params("П", 7));
  auto* user = new tUserReq(kKindDOW);
  root->Insert(user);
  // The node gets its kind's own data in these two steps after it is in the tree; the handle
  // compared at the end comes from that.
  PrepareUserReq(user);
  user->InitInstance();
  core::Owned<tRootReq> copy(CopyReq(root.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTable(), pers_);
  EXPECT_EQ(copy->ParamRec()->GetAsInteger("П"), 7);
  ASSERT_EQ(copy->Children().size(), 1u);
  auto* copied = dynamic_cast<tUserReq*>(copy->Children()[0]);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(GetDOWRequestHnd(copied), nullptr);
  // The copy must have a handle of its own; a shared one would tie the lives of the two trees
  // together.
  EXPECT_NE(GetDOWRequestHnd(copied), GetDOWRequestHnd(user));
}

// Stores the roots under their names in a new resource file of objects.
void WriteRequests(const std::string& file, const std::vector<std::pair<std::string, tRootReq*>>& roots) {
  // Takes over the roots: each is written and then disposed of, so callers must not use the
  // pointers afterwards. The file is closed when the function returns, which lets LoadRequest open
  // it.
  core::Owned<core::tResourceFile> resources(
      new core::tResourceFile(new core::tDosStream(file, core::kStreamCreateMode)));
  for (const auto& entry : roots) {
    tRootReq* root = entry.second;
    resources->Put(entry.first, root);
    core::DisposeObject(root);
  }
}

// The text is "file - name". Spaces around both parts are dropped, a bare file name is looked up
// in the database's folder, and each part that is missing or not found has its own message.
TEST_F(ReqApiTest, LoadRequestFindsFileAndNameOrSaysWhy) {
  const std::string folder(db_->Schema()->GetDataBasePath());
  ASSERT_FALSE(folder.empty());
  tRootReq* by_person = NewRootReq(pcmds_, kCodeAnd);
  nNewRequest(by_person, kOpEqual, "PCMDS", {Integer(2)}, "КодЛица");
  WriteRequests(dir_ / "REQS.RES", {{"Лицо 2", by_person}, {"Спец", Root(pcmds_, kCodeAnd, false)}});
  // A relative name is found in the database's folder.
  core::Owned<tRootReq> loaded(LoadRequest("PCMDS", " REQS.RES - Лицо 2 "));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{3, 4}));
  // Another table with the same field is moved there.
  core::Owned<tRootReq> moved(LoadRequest("PERS", "REQS.RES - Лицо 2"));
  EXPECT_EQ(moved->GetTable(), pers_);
  // The condition is found again by field name in the new table, so the same request that selects
  // commands 3 and 4 selects person 2 here.
  EXPECT_EQ(CodesOf(moved->GetResult().get(), "PERS"), Codes{2});
  // A separator is added only when the folder does not already end in one, so that the expected
  // messages hold the same path as the real ones.
  const std::string sep = folder.back() == '/' || folder.back() == '\\' ? "" : "\\";
  const std::string file = folder + sep + "REQS.RES";
  struct Case {
    const char* table;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"PCMDS", "REQS.RES",
       "В файле ресурсов не найден запрос с указанным именем.\rОбратитесь к администратору.\r\r"
       "Файл: \"" + file + "\".\rЗапрос: \"(имя запроса не задано)\"."},
      {"PCMDS", "REQS.RES - Нет",
       "В файле ресурсов не найден запрос с указанным именем.\rОбратитесь к администратору.\r\r"
       "Файл: \"" + file + "\".\rЗапрос: \"Нет\"."},
      {"PCMDS", " - Лицо 2", "Не задано имя файла запросов.\rОбратитесь к администратору."},
      {"PCMDS", "NONE.RES - Лицо 2",
       "Файл запросов не найден.\rОбратитесь к администратору.\r\rФайл: \"" + folder + sep +
           "NONE.RES\".\rЗапрос: \"Лицо 2\"."},
      // DEPT has no "Спецсимвол".
      {"DEPT", "REQS.RES - Спец",
       "Запрос не может быть использован для таблицы.\r\rзапрос: \"Спец\"\rтаблица: \"DEPT\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Raised([&] { core::Owned<tRootReq> r(LoadRequest(c.table, c.text)); }), c.message) << c.text;
}

TEST_F(ReqApiTest, DamagedRequestFileGivesTheResourceFileError) {
  {
    // The inner block closes the stream before the file is opened again for loading.
    core::Owned<core::tStream> s(new core::tDosStream(dir_ / "BAD.RES", core::kStreamCreateMode));
    const std::string junk = "not a resource file at all, only some bytes";
    s->WriteRaw(junk.data(), junk.size());
  }
  // Checks that some core exception comes out and leaves its text open, since the damage is
  // arbitrary.
  EXPECT_FALSE(Raised([&] { core::Owned<tRootReq> r(LoadRequest("PCMDS", "BAD.RES - R")); }).empty());
}

// An equality fixes the one value a new record can have to satisfy the request, so it becomes a
// default; "greater or equal" allows many values and gives none.
TEST_F(ReqApiTest, EqualConditionsGiveNewRecordsTheirValues) {
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
  nNewRequest(root.get(), kOpEqual, "PCMDS", {Integer(2)}, "КодЛица");
  nNewRequest(root.get(), 4, "PCMDS", {Integer(3)}, "Код");  // not "равно": no default
  ASSERT_TRUE(root->ValidateRequest());
  // The record of a new record of the table.
  core::Owned<dblayer::tTable> table(db_->GetSubTable("PCMDS"));
  core::Owned<dblayer::tSimTable> change(table->CreateChangeTab(0));
  dblayer::tIARecord* record = change->Rec();
  // Two steps: marking flags the fields that will get a value and says whether there were any, and
  // setting writes the values into the record.
  EXPECT_TRUE(MarkDefaultFields(record, root.get()));
  SetDefaultFields(record, root.get());
  EXPECT_EQ(record->GetAsInteger("КодЛица"), 2);
  // Field 3 is КодЛица, with the equality, and field 1 is Код, with the "greater or equal"
  // condition.
  EXPECT_NE(record->FieldSpecific(3) & kFieldDefaultFromRequest, 0u);
  EXPECT_EQ(record->FieldSpecific(1) & kFieldDefaultFromRequest, 0u);
  // A negated node gives nothing.
  root->SetNegation(true);
  // Under "not", an equality names the value a record must not have, so no field can be filled
  // from it.
  EXPECT_FALSE(MarkDefaultFields(record, root.get()));
}

TEST_F(ReqApiTest, BuildingRoutinesMakeTheTree) {
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
  // Commands of persons of department 20, through the link PCMDS.КодЛица - PERS.КодЛица.
  const int32_t dept = 20;
  dblayer::PTransInfo path = CreateTransInfo("PCMDS", "КодЛица", "PERS", nullptr, "КодЛица");
  ASSERT_NE(path, nullptr);
  // The path is moved into the condition and must not be used afterwards. The last argument is the
  // field of the linked table that is compared.
  tLimitReq* linked = NewRequest(root.get(), kOpEqual, std::move(path), nullptr,
                                 NewVLimit(0, dblayer::ftLongInt, 4, &dept), 3);
  // The last step of the path carries that field number, here field 3 of PERS, the department.
  EXPECT_EQ(linked->Path()->steps.back().outgoing, 3);
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{5}));
  // A record's value as an equality; a field the record lacks is refused in the system's words.
  core::Owned<dblayer::tTable> table(db_->GetSubTable("PCMDS"));
  core::Owned<dblayer::tSimTable> change(table->CreateChangeTab(0));
  change->Rec()->SetAsInteger("Код", 5);
  core::Owned<tRootReq> by_record(NewRootReq(pcmds_, kCodeAnd));
  // Both the field and the value come from the record, which holds 5 in Код, so the request is Код
  // = 5.
  addReqRec(by_record.get(), nullptr, change->Rec(), "Код");
  ASSERT_TRUE(by_record->ValidateRequest());
  EXPECT_EQ(CodesOf(by_record->GetResult().get(), "PCMDS"), (Codes{5}));
  EXPECT_EQ(Raised([&] { addReqRec(by_record.get(), nullptr, change->Rec(), "Нет"); }),
            "Не могу создать запрос!\r[подсхема: PCMDS; поле: Нет]\rОбратитесь к администратору.");
  // Tree operations, the privilege level and the text without "~".
  tRequest* first = by_record->Children().front();
  // Deleting takes the node out of the tree without destroying it, which is why the same pointer
  // can be inserted again below.
  DeleteReq(by_record.get(), first);
  EXPECT_TRUE(by_record->Children().empty());
  InsertReq(by_record.get(), first);
  // With no owner given the call does nothing: the node stays where it was.
  InsertReqBefore(nullptr, first, nullptr);
  EXPECT_EQ(first->Owner(), by_record.get());
  SetReqRPL(first, 7);
  // The level sits in the high byte of the flags, so setting it must leave the low bits, such as
  // kRfNewLayout, as they were.
  EXPECT_EQ(first->Flags() >> 8, 7);
  EXPECT_TRUE(first->Flags() & kRfNewLayout);
  EXPECT_EQ(DrawReq(first).find('~'), std::string::npos);
  // FreeReqHandle frees the tree and clears the handle, so the owner has to let go first;
  // otherwise the root would be freed twice.
  tRequest* handle = by_record.release();
  FreeReqHandle(handle);
  EXPECT_EQ(handle, nullptr);
  // A relative date of today less two days.
  core::Owned<tLimit> relative(NewRLimit(0, true, 2, -2, 2));
  ASSERT_NE(relative->GetValueAddr(), nullptr);
  EXPECT_EQ(relative->Kind(), kLimitRelative);
}

// Turning a sub-request into a root and back gives separate trees each time: the node it started
// from keeps its two children.
TEST_F(ReqApiTest, SubRequestsAndRootsTurnIntoEachOther) {
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
  auto* params = new dblayer::tMemRecord(2, "P", "P");
  params->AddField(dblayer::ftLongInt, 10, "П");
  params->AddField(dblayer::ftLongInt, 10, "Q");
  params->AllocateRecord();
  params->SetAsInteger("П", 2);
  // Nothing in the sub-request uses Q; it is there to show that it stays behind.
  params->SetAsInteger("Q", 9);
  root->SetParamRec(params);
  auto* condition = new tLimitReq(kOpMin, 1, nullptr);
  root->Insert(condition);
  tReqLimit* sub = NewReqLimit(nullptr, nullptr, kCodeOr);
  // The condition was made without a limit because its value comes from this sub-request. The root
  // then owns the whole branch.
  condition->SetSubRequest(sub);
  InsertReqBefore(sub, new tLimitReq(kOpEqual, 1, new tParamLimit(0, "П")), nullptr);
  int32_t five = 5;
  InsertReqBefore(sub, new tLimitReq(kOpEqual, 1, NewVLimit(0, dblayer::ftLongInt, 4, &five)), nullptr);

  core::Owned<tRootReq> alone(ReqLimitToRootReq(sub));
  ASSERT_NE(alone, nullptr);
  // The sub-request was made without a table of its own, so the new root gets the one it worked on
  // inside the tree.
  EXPECT_EQ(alone->GetTable(), pcmds_);
  EXPECT_EQ(alone->Operation(), kOpOr);
  EXPECT_EQ(sub->Children().size(), 2u);
  // Only the parameter the sub-request uses comes along, with its value.
  ASSERT_NE(alone->ParamRec(), nullptr);
  ASSERT_EQ(alone->ParamRec()->FieldNum(), 1);
  EXPECT_EQ(alone->ParamRec()->GetAsInteger("П"), 2);
  ASSERT_TRUE(alone->ValidateRequest());
  // Код = П with П = 2, or Код = 5.
  EXPECT_EQ(CodesOf(alone->GetResult().get(), "PCMDS"), (Codes{2, 5}));

  core::Owned<tReqLimit> back(RootReqToReqLimit(alone.get(), nullptr));
  EXPECT_EQ(back->Operation(), kOpOr);
  EXPECT_EQ(back->Children().size(), 2u);
  EXPECT_EQ(back->OwnTable(), pcmds_);
  EXPECT_EQ(Raised([&] { ReqLimitToRootReq(nullptr); }), "ReqLimitToRootReq: Запрос не задан.");
  // A root passed where a sub-request is expected is refused by its class, and the message names
  // both classes.
  EXPECT_EQ(Raised([&] { ReqLimitToRootReq(root.get()); }),
            "ReqLimitToRootReq: Некорректный тип запроса - \"tRootReq\". Ожидается \"tReqLimit\".");
  EXPECT_EQ(Raised([&] { RootReqToReqLimit(nullptr, nullptr); }), "RootReqToReqLimit: Запрос не задан.");
}

TEST_F(ReqApiTest, PropertyRecordsReadAndChangeNodes) {
  core::Owned<tRootReq> root(Root(pcmds_, kCodeNotOr, true));  // not (Код >= 3)
  nNewRequest(root.get(), kOpEqual, "PCMDS", {Integer(1)}, "Код");
  ASSERT_TRUE(root->ValidateRequest());
  // nNewRequest puts a new condition in front of the others, so the second child is the older one,
  // Код >= 3; that is why operation 4 is expected below.
  tRequest* second = root->Children()[1];
  tReqProperty p;
  GetReqProperty(second, p);
  EXPECT_EQ(p.Root, root.get());
  EXPECT_EQ(p.Owner, root.get());
  EXPECT_EQ(p.Previous, root->Children()[0]);
  EXPECT_EQ(p.Next, nullptr);
  // A condition has no logic of its own, so the code reported for it is that of the root above it.
  EXPECT_EQ(p.LogicCode, kCodeNotOr);
  EXPECT_EQ(p.Table, pcmds_);
  EXPECT_EQ(p.Field, 1);
  EXPECT_EQ(p.FieldType, dblayer::ftLongInt);
  EXPECT_EQ(p.Operation, 4);
  ASSERT_NE(p.First, nullptr);
  // Код >= 5 instead, under a plain "or" root.
  const int32_t five = 5;
  p.First = NewVLimit(0, dblayer::ftLongInt, 4, &five);
  // The high byte of the flags is the level, so 0x0300 sets level 3.
  p.Flags = 0x0300;
  // Only the limit and the flags differ from what was read, so the operation stays "greater or
  // equal" and the condition becomes Код >= 5.
  SetReqProperty(second, p);
  EXPECT_EQ(second->Flags() >> 8, 3);
  tReqProperty r;
  GetReqProperty(root.get(), r);
  EXPECT_EQ(r.LogicCode, kCodeNotOr);
  EXPECT_EQ(r.FieldNode, root->Children()[0]);
  // One code replaces both the operation and the negation, so kCodeOr also clears the "not".
  r.LogicCode = kCodeOr;
  SetReqProperty(root.get(), r);
  EXPECT_EQ(root->Operation(), kOpOr);
  EXPECT_FALSE(root->Negation());
  // Код = 1 or Код >= 5, without negation. The result follows the changed nodes although
  // ValidateRequest is not called again.
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 5, 6}));
}

TEST_F(ReqApiTest, LimitPropertiesOfEachKind) {
  tLinkInfo link;  // outlives the limits
  tLimProperty p;
  GetLimProperty(nullptr, p);
  // A null limit is described rather than refused: kind 255, with the flag for a limit that is not
  // set up.
  EXPECT_EQ(p.Kind, 255);
  EXPECT_EQ(p.Flags, kLfNotSetUp);
  core::Owned<tLimit> param(NewPLimit(0, "П"));
  GetLimProperty(param.get(), p);
  EXPECT_EQ(p.Kind, kLimitParam);
  EXPECT_EQ(p.Name, "П");
  // Two days before the start of the month, by a global parameter's sign.
  core::Owned<tRelLimit> relative(static_cast<tRelLimit*>(NewRLimit(0, true, 1, -2, 2)));
  GetLimProperty(relative.get(), p);
  EXPECT_EQ(p.Kind, kLimitRelative);
  // Base kind 0 is today. Sublimit 0 replaces the base and sublimit 1 the offset, which the next
  // part uses.
  EXPECT_EQ(p.BaseKind, 0);
  EXPECT_EQ(p.Offset, -2);
  EXPECT_EQ(p.Anchor, 1);
  relative->SetSublimit(0, NewGPLimit(0, "Дата"));
  relative->SetSublimit(1, NewPLimit(0, "Дней"));
  GetLimProperty(relative.get(), p);
  EXPECT_EQ(p.BaseKind, 3);
  EXPECT_EQ(p.BaseName, "Дата");
  EXPECT_EQ(p.OffsetKind, kLimitParam);
  EXPECT_EQ(p.Name, "Дней");
  // Once a parameter gives the size of the offset, the number keeps just the direction: -2 is
  // reported as -1.
  EXPECT_EQ(p.Offset, -1);
  // A base that is a link limit cannot be described.
  relative->SetSublimit(0, new tLinkLimit(0, "Дата", &link, kLinkField));
  // The property record has base kinds for today, a fixed date and the two sorts of parameter, and
  // none for a link, so the call raises and names the class.
  EXPECT_EQ(Raised([&] { GetLimProperty(relative.get(), p); }),
            "Относительная граница запроса: Неверный тип базовой границы: \"tLinkLimit\".");
}

TEST_F(ReqApiTest, ValueListsRunTheirRequestOverTheTable) {
  // The hook is how the value lists get at requests; if it were not set, the call below could not
  // be made.
  ASSERT_TRUE(dialogs::RootRequestHook());
  core::Owned<dblayer::tTable> table(db_->SubSchemaOpen("PCMDS")->GetNotVirtTable());
  std::unique_ptr<dialogs::tListRequest> request(dialogs::RootRequestHook()(table.get()));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->TableName(), "PCMDS");
  // What a linked window's key adds: commands of person 2.
  request->AddCondition("КодЛица", kOpEqual, "2");
  request->Reset();
  request->Run(table.get());
  // The cast gives access to the item interface, which the base table type does not show here.
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table.get());
  Codes codes;
  // Items are numbered from 1, and each has to be fetched before its record is read.
  for (int32_t i = 1; i <= z->tItemNum(); ++i) {
    z->ItemGet(i);
    codes.push_back(z->Rec()->GetAsIntegerByNumber(1));
  }
  EXPECT_EQ(codes, (Codes{3, 4}));
}

// Conditions can be made before there is a root: each call gets the chain so far and puts its
// condition in front, so the root ends up with the children third, second, first.
TEST_F(ReqApiTest, ChainedConditionsBecomeTheRootsChildrenLastFirst) {
  const int32_t one = 1, four = 4, dept = 20;
  // Takes the constant by reference, so the address passed on is that of the caller's variable and
  // not of a copy that ends with the call.
  auto integer = [](const int32_t& v) { return NewVLimit(0, dblayer::ftLongInt, 4, &v); };
  tLimitReq* first =
      CreateRequest(nullptr, kOpEqual, "PCMDS", nullptr, nullptr, integer(one), "Код");
  // A single condition has no owner yet; one appears when a second joins the chain.
  EXPECT_EQ(first->Owner(), nullptr);
  tLimitReq* second =
      CreateRequest(nullptr, kOpEqual, "PCMDS", first, nullptr, integer(four), "Код");
  // Commands of department 20's persons, along PCMDS.КодЛица - PERS.КодЛица.
  tLimitReq* third = CreateRequest(CreateTransInfo("PCMDS", "КодЛица", "PERS", nullptr, "КодЛица"),
                                   kOpEqual, "PERS", second, nullptr, integer(dept), "КодОтдела");
  EXPECT_EQ(third->Path()->steps.back().outgoing, 3);
  // Any further use of the chain goes through the root, which now owns all three conditions.
  core::Owned<tRootReq> root(CreateRootReq("PCMDS", kCodeOr, third));
  ASSERT_EQ(root->Children().size(), 3u);
  EXPECT_EQ(root->Children()[0], third);
  EXPECT_EQ(root->Children()[2], first);
  ASSERT_TRUE(root->ValidateRequest());
  // Codes 1 and 4 come from the two direct conditions, and 5 is the command of the person in
  // department 20.
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 4, 5}));
  // One condition makes a root by itself.
  core::Owned<tRootReq> single(CreateRootReq(
      "PCMDS", kCodeAnd,
      CreateRequest(nullptr, kOpEqual, "PCMDS", nullptr, nullptr, integer(four), "Код")));
  EXPECT_EQ(CodesOf(single->GetResult().get(), "PCMDS"), Codes{4});

  // Wrong names raise in the system's words, free what was given and leave the chain.
  tLimitReq* chain =
      CreateRequest(nullptr, kOpEqual, "PCMDS", nullptr, nullptr, integer(one), "Код");
  chain = CreateRequest(nullptr, kOpEqual, "PCMDS", chain, nullptr, integer(four), "Код");
  struct Case {
    const char* table;
    const char* field;
    std::string text;
  };
  const Case cases[] = {
      {"NONE", "Код", "Не найден описатель таблицы \"NONE\"."},
      {"PCMDS", "Нет", "Не найдено поле \"Нет\" в описателе таблицы \"PCMDS\"."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Raised([&] {
                // Each call gets a new limit because a failed call frees the limit it was given.
                // The chain must come out of it unharmed, as it is used again by the next case.
                CreateRequest(nullptr, kOpEqual, c.table, chain, nullptr, integer(one), c.field);
              }),
              c.text);
  EXPECT_EQ(Raised([&] { CreateRootReq("NONE", kCodeAnd, chain); }),
            "Не найден описатель таблицы \"NONE\".");
  ASSERT_NE(chain->Owner(), nullptr);
  // The two conditions are still together after three failed calls, so nothing was added, taken
  // out or freed.
  EXPECT_EQ(chain->Owner()->Children().size(), 2u);
  // A condition of a tree is no chain's.
  EXPECT_EQ(Raised([&] {
              // This condition was moved into the root above, so it can no longer be extended as a
              // chain.
              CreateRequest(nullptr, kOpEqual, "PCMDS", first, nullptr, integer(one), "Код");
            }),
            "Ошибка вставки запроса: некорректный запрос");
  // Frees every condition of the chain and clears the variable.
  FreeReqChain(chain);
  EXPECT_EQ(chain, nullptr);
}

// Neither walk visits the node it starts from. ForEach stops at the direct children, 2 for the
// root, while ForBranch goes all the way down: the same 2 plus the 2 under the "or" node makes 4.
TEST_F(ReqApiTest, WalksVisitTheChildrenOrTheWholeBranch) {
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
  tLogicReq* either = NewLogicReq(root.get(), nullptr, kCodeOr);
  nNewRequest(root.get(), kOpEqual, "PCMDS", {Integer(1)}, "Код");
  // The limits have no value because the request is never run; only the shape of the tree counts.
  either->InsertBefore(new tLimitReq(kOpEqual, 1, NewVLimit(0, dblayer::ftLongInt, 4, nullptr)),
                       nullptr);
  either->InsertBefore(new tLimitReq(kOpEqual, 1, NewVLimit(0, dblayer::ftLongInt, 4, nullptr)),
                       nullptr);
  struct Case {
    tRequest* node;
    bool branch;
    size_t visited;
  };
  const Case cases[] = {{root.get(), false, 2},
                        {root.get(), true, 4},
                        {either, false, 2},
                        {root->Children().front(), true, 0},
                        {nullptr, true, 0}};
  for (const Case& c : cases) {
    std::vector<tRequest*> seen;
    auto visit = [&](tRequest* node) { seen.push_back(node); };
    if (c.branch)
      ForBranch(c.node, visit);
    else
      ForEach(c.node, visit);
    EXPECT_EQ(seen.size(), c.visited) << c.branch;
  }
}

// A global parameter "Лица" whose value is the persons of department 10.
struct PersonsParam {
  dblayer::TSubSchema* table = nullptr;
  dblayer::tSAB* set = nullptr;
  // The callback is a plain function plus a data pointer, and the data must be the PersonsParam
  // registered with it. A parameter is described piece by piece, one call per code; the address of
  // the set is just one of the answers.
  static void Ask(void* data, int code, std::string_view name, int32_t,
                  project::tGParamReply& reply) {
    auto* self = static_cast<PersonsParam*>(data);
    // For an unknown name the reply stays untouched.
    if (name != "Лица") return;
    switch (code) {
      case project::kGpNumber:
        reply.Number = 1;
        break;
      case project::kGpType:
        reply.Number = 0;
        break;
      case project::kGpSpec:
        // For a set, the description asked for is the table its records belong to.
        reply.Address = self->table;
        break;
      case project::kGpAddress:
        reply.Address = self->set;
        break;
      default:
        break;
    }
  }
};

// Department 10 is persons 1 and 2, who have commands 1 to 4, so the lists select those and "not
// in list" gives 5 and 6. The current record is person 2 alone, hence 3 and 4.
TEST_F(ReqApiTest, SetAndLinkLimitsTakeAnotherTablesRecords) {
  SetPtr persons = AllRecords(pers_);
  int32_t dept = 10;
  persons->Select(1, 2, 3, &dept, nullptr);
  PersonsParam param{pers_, persons.get()};
  // The window of persons, on person 2.
  core::Owned<dblayer::tTable> pers_table(db_->GetSubTable("PERS"));
  core::Owned<dblayer::tSimTable> current(pers_table->CreateChangeTab(0));
  current->Rec()->SetAsInteger("КодЛица", 2);
  tLinkInfo link;
  // One link serves both link cases: Current is the record the window stands on, Data the set of
  // records it shows.
  link.Number = 1;
  link.Table = pers_;
  link.Current = current->Rec();
  link.Data = persons.get();
  struct Case {
    const char* what;
    std::function<tLimit*()> make;
    uint8_t operation;
    Codes codes;
  };
  const Case cases[] = {
      {"set",
       [&] { return NewVSetLimit(0, pers_, "КодЛица", dblayer::CopyRelTable(persons.get())); },
       kOpInList,
       {1, 2, 3, 4}},
      {"global set", [&] { return NewGPSetLimit(0, "КодЛица", "Лица"); }, kOpNotInList, {5, 6}},
      {"current record", [&] { return NewLFLimit(0, &link, "КодЛица"); }, kOpEqual, {3, 4}},
      {"window's records",
       [&] { return NewLLLimit(0, &link, "КодЛица"); },
       kOpInList,
       {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeAnd));
    // Set for every case, though only the global set asks for it; it has to be in place before the
    // request is validated.
    root->SetGParam({&PersonsParam::Ask, &param});
    tLimit* limit = c.make();
    NewRequest(root.get(), c.operation, nullptr, nullptr, limit, 3);
    ASSERT_TRUE(root->ValidateRequest()) << c.what;
    ReCalcLimits(root.get());
    EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), c.codes) << c.what;
  }
  // Limits count themselves in the link they use. Each root dies at the end of its turn, so both
  // counts must be back at 0.
  EXPECT_EQ(link.RecordUsers, 0);
  EXPECT_EQ(link.SetUsers, 0);
  core::Owned<tLimit> set(
      NewVSetLimit(0x10, pers_, "КодЛица", dblayer::CopyRelTable(persons.get())));
  EXPECT_EQ(set->Flags(), 0x10);
  EXPECT_EQ(set->Kind(), kLimitValue);
  EXPECT_EQ(set->Type(), 0);
}

// A link limit points to a window's data, and a pointer cannot be stored. After loading it is
// empty until SetUpLinks finds the window with the same number, 7 here.
TEST_F(ReqApiTest, SetUpLinksGivesALoadedRequestItsWindows) {
  tLinkInfo link;
  link.Number = 7;
  link.Table = pers_;
  core::Owned<tRootReq> built(NewRootReq(pcmds_, kCodeAnd));
  NewRequest(built.get(), kOpEqual, nullptr, nullptr, NewLFLimit(0, &link, "КодЛица"), 3);
  // The stored form keeps the link's number only.
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(Stored(built.get()));
  ASSERT_NE(loaded, nullptr);
  // The table is given before the links are set up, since the conditions refer to its fields.
  loaded->SetTable(pcmds_);
  auto* limit =
      static_cast<tLinkLimit*>(static_cast<tLimitReq*>(loaded->Children().front())->First());
  EXPECT_EQ(limit->Link(), nullptr);
  core::Owned<dblayer::tTable> pers_table(db_->GetSubTable("PERS"));
  core::Owned<dblayer::tSimTable> current(pers_table->CreateChangeTab(0));
  current->Rec()->SetAsInteger("КодЛица", 1);
  tLinkInfo window;
  window.Number = 7;
  window.Table = pers_;
  window.Current = current->Rec();
  tLinker linker{&window};
  SetUpLinks(loaded.get(), &linker);
  EXPECT_EQ(loaded->Linker(), &linker);
  // Matched by number: this is another tLinkInfo than the one the request was built with.
  EXPECT_EQ(limit->Link(), &window);
  EXPECT_FALSE(loaded->Children().front()->Invalid());
  // Connecting the limit also registers it as a user of the window's current record.
  EXPECT_EQ(window.RecordUsers, 1);
  ReCalcLimits(loaded.get());
  // The window stands on person 1, whose commands are 1 and 2; the person was never part of the
  // stored request.
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{1, 2}));
}

// Every part follows the same pattern: read the properties, change a few, write them back. What is
// not changed keeps the value that was read.
TEST_F(ReqApiTest, LimitPropertiesChangeEachKind) {
  // A constant: an external value is pointed elsewhere, an owned one takes a new format.
  const int32_t a = 1, b = 2;
  core::Owned<tLimit> external(NewVLimit(kLfExternal, dblayer::ftLongInt, 4, &a));
  const char text[11] = "abc";
  core::Owned<tLimit> owned(NewVLimit(0, dblayer::ftAsciz, 10, text));
  tLimProperty p;
  GetLimProperty(external.get(), p);
  p.Value = &b;
  SetLimProperty(external.get(), p);
  // An external limit refers to the caller's memory, so the address itself is compared and not
  // just the value.
  EXPECT_EQ(external->GetValueAddr(), &b);
  GetLimProperty(owned.get(), p);
  p.Spec = 20;
  SetLimProperty(owned.get(), p);
  // The new length 20 plus the closing zero gives 21 bytes, and the text already there is kept.
  EXPECT_EQ(owned->ValueSize(), 21);
  EXPECT_STREQ(static_cast<const char*>(owned->GetValueAddr()), "abc");
  // Parameters and links are renamed; a link also changes its kind and window.
  core::Owned<tLimit> param(NewGPLimit(0, "Старый"));
  GetLimProperty(param.get(), p);
  p.Name = "Новый";
  SetLimProperty(param.get(), p);
  EXPECT_EQ(static_cast<taParamLimit*>(param.get())->Name(), "Новый");
  // Declared before the limit that uses them, so that they outlive it.
  tLinkInfo first, second;
  second.Table = pers_;
  core::Owned<tLimit> link(NewLFLimit(0, &first, "КодЛица"));
  GetLimProperty(link.get(), p);
  p.Link = &second;
  p.LinkKind = kLinkSet;
  p.Name = "КодОтдела";
  SetLimProperty(link.get(), p);
  auto* linked = static_cast<tLinkLimit*>(link.get());
  EXPECT_EQ(linked->Link(), &second);
  EXPECT_EQ(linked->FieldName(), "КодОтдела");
  // The move has to undo the count in the old window and make one in the new, under the new kind:
  // the limit now uses the set and not the current record.
  EXPECT_EQ(first.RecordUsers, 0);
  EXPECT_EQ(second.SetUsers, 1);
  link.reset();
  EXPECT_EQ(second.SetUsers, 0);

  // A relative date: three days after a fixed date, then between parameters, then from today.
  core::Owned<tLimit> relative(NewRLimit(0, true, kAnchorMonth, -2, kUnitMonths));
  const uint16_t base = core::DMYtoDate(10, 3, 2024);
  GetLimProperty(relative.get(), p);
  p.BaseKind = 1;
  p.BaseDate = base;
  p.Anchor = kAnchorDay;
  p.Unit = kUnitDays;
  p.Offset = 3;
  SetLimProperty(relative.get(), p);
  uint16_t value = 0;
  std::memcpy(&value, relative->GetValueAddr(), 2);
  // Three days from 10 March 2024 at the start of the day, which is 13 March. The limit must agree
  // with the function that does the arithmetic.
  EXPECT_EQ(value, RelativeDate(base, kAnchorDay, true, kUnitDays, 3));
  tLimProperty back;
  GetLimProperty(relative.get(), back);
  EXPECT_EQ(back.BaseKind, 1);
  EXPECT_EQ(back.BaseDate, base);
  EXPECT_EQ(back.Offset, 3);
  EXPECT_EQ(back.Unit, kUnitDays);
  // Base kind 2 is a parameter of the request, known by its name; the offset comes from a global
  // one, so -1 is again just the direction.
  p.BaseKind = 2;
  p.BaseName = "Дата";
  p.OffsetKind = kLimitGParam;
  p.Name = "Дней";
  p.Offset = -1;
  SetLimProperty(relative.get(), p);
  GetLimProperty(relative.get(), back);
  EXPECT_EQ(back.BaseKind, 2);
  EXPECT_EQ(back.BaseName, "Дата");
  EXPECT_EQ(back.OffsetKind, kLimitGParam);
  EXPECT_EQ(back.Name, "Дней");
  EXPECT_EQ(back.Offset, -1);
  p.BaseKind = 0;
  p.OffsetKind = 0;
  p.Offset = 0;
  // The names left in the record from the step before are ignored, because the kinds no longer
  // refer to them.
  SetLimProperty(relative.get(), p);
  GetLimProperty(relative.get(), back);
  EXPECT_EQ(back.BaseKind, 0);
  EXPECT_EQ(back.OffsetKind, 0);
  std::memcpy(&value, relative->GetValueAddr(), 2);
  EXPECT_EQ(value, core::Today());
}

TEST_F(ReqApiTest, LoadRequestRFReadsTheProgramsResource) {
  tRootReq* by_person = NewRootReq(pcmds_, kCodeAnd);
  nNewRequest(by_person, kOpEqual, "PCMDS", {Integer(2)}, "КодЛица");
  core::RegisterObjectResource("ЛИЦО2", by_person);
  // The registered resource has its own stored form, so the tree can go before the first load.
  core::DisposeObject(by_person);
  // With an empty table name the request is loaded for the table it was stored with.
  core::Owned<tRootReq> loaded(LoadRequestRF(core::kMainInstance, "", "ЛИЦО2"));
  EXPECT_EQ(loaded->GetTable(), pcmds_);
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{3, 4}));
  core::Owned<tRootReq> moved(LoadRequestRF(core::kMainInstance, "PERS", "ЛИЦО2"));
  EXPECT_EQ(CodesOf(moved->GetResult().get(), "PERS"), Codes{2});
  EXPECT_EQ(
      Raised([&] { core::Owned<tRootReq> r(LoadRequestRF(core::kMainInstance, "DEPT", "ЛИЦО2")); }),
      "Запрос не может быть использован для таблицы.\r\rзапрос: \"ЛИЦО2\"\rтаблица: \"DEPT\"");
  const std::string missing =
      Raised([&] { core::Owned<tRootReq> r(LoadRequestRF(core::kMainInstance, "", "НЕТ")); });
  // Compares the beginning of the message, as the rest depends on the name of the module.
  EXPECT_EQ(missing.rfind("Ресурс \"НЕТ\" отсутствует в модуле", 0), 0u) << missing;
  // The registration would otherwise stay in force for the tests that follow.
  core::UnregisterResource("ЛИЦО2", core::kObjectResourceType);
}

// The fault-injecting Env that also fails the Nth read from now.
class ReadFaultEnv : public platform::FaultEnv {
 public:
  // Starts the count anew, so nth is relative to this call: 1 fails the very next read. With 0 no
  // read fails, and the object just counts.
  void FailNthRead(int nth, uint32_t error) {
    reads_ = 0;
    fail_at_ = nth;
    error_ = error;
  }
  int Reads() const { return reads_; }
  uint32_t ReadFile(platform::FileHandle handle, void* buffer, size_t count,
                    size_t* done) override {
    // Failed reads are counted too, and later ones go through normally, so exactly one read fails
    // per call of FailNthRead.
    ++reads_;
    if (fail_at_ > 0 && reads_ == fail_at_) {
      *done = 0;
      // The error is both returned and stored as the last error, so code that looks at either one
      // sees it.
      platform::SetLastError(error_);
      return error_;
    }
    return FaultEnv::ReadFile(handle, buffer, count, done);
  }

 private:
  int reads_ = 0;
  int fail_at_ = 0;
  uint32_t error_ = 0;
};

// The number of live objects of each class.
std::map<const core::TMetaClass*, int32_t> LiveCounts() {
  // Comparing whole maps shows which class has left an object behind, where a single total would
  // hide one class making up for another.
  std::map<const core::TMetaClass*, int32_t> counts;
  for (const core::tLiveClass& live : core::LiveObjects()) counts[live.meta] = live.count;
  return counts;
}

// A first load without faults counts the reads, then the load is repeated with each of them
// failing in turn, so every point where it can break off is tried.
TEST_F(ReqApiTest, LoadRequestFailingAtAnyReadLeavesNothing) {
  tRootReq* by_person = NewRootReq(pcmds_, kCodeAnd);
  nNewRequest(by_person, kOpEqual, "PCMDS", {Integer(2)}, "КодЛица");
  WriteRequests(dir_ / "REQS.RES", {{"Лицо 2", by_person}});
  // Put in force after the file is written, so the faults and the count concern loading alone.
  ReadFaultEnv env;
  platform::ScopedEnv scoped(&env);
  env.FailNthRead(0, 0);
  {
    // Held in an inner block so that the loaded tree is gone before the live objects are counted.
    core::Owned<tRootReq> loaded(LoadRequest("PCMDS", "REQS.RES - Лицо 2"));
    ASSERT_NE(loaded, nullptr);
  }
  const int reads = env.Reads();
  ASSERT_GT(reads, 2);
  // Taken after one complete load, so anything set up once on first use is already included and
  // does not count as left over.
  const auto before = LiveCounts();
  for (int nth = 1; nth <= reads; ++nth) {
    SCOPED_TRACE(nth);
    env.FailNthRead(nth, platform::kErrorReadFault);
    tRootReq* loaded = nullptr;
    const std::string message = Raised([&] { loaded = LoadRequest("PCMDS", "REQS.RES - Лицо 2"); });
    // The variable was null before the call, so it stays null only if the failure came out as an
    // exception and not as a half-built tree.
    EXPECT_EQ(loaded, nullptr);
    // The core's stream error with the file and the system's text of the read fault.
    EXPECT_EQ(
        message.rfind("Чтение за концом файла \"" + std::string(dir_ / "REQS.RES") + "\".\r", 0),
        0u)
        << message;
    EXPECT_NE(message.find("Системе не удается произвести чтение с указанного устройства."),
              std::string::npos);
    // Everything made before the failing read must have been freed again, whichever read it was.
    EXPECT_EQ(LiveCounts(), before);
  }
  // The file is as it was: the next load, without faults, succeeds.
  env.FailNthRead(0, 0);
  core::Owned<tRootReq> again(LoadRequest("PCMDS", "REQS.RES - Лицо 2"));
  EXPECT_EQ(CodesOf(again->GetResult().get(), "PCMDS"), (Codes{3, 4}));
}

}  // namespace
}  // namespace requests::testing
