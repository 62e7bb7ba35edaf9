// The group projection kind over MORVINA (see morvina_db.h): commands whose person is in PERS.
#include <algorithm>

#include "project/project.h"
#include "requests/req_api.h"
#include "requests/special_kinds.h"
#include "tests/requests/morvina_db.h"
#include "tests/requests/morvina_schema_fixture.h"

namespace requests::testing {
namespace {

// Request builds a root with a single projection under it, ByPerson pairs one field of each table,
// and the result tests call ValidateRequest before they read GetResult.
class GrProjTest : public MorvinaDbTest {
 protected:
  // A root over PCMDS (of the operation) with one group projection; the kind in `kind`.
  core::Owned<tRootReq> Request(tGrProjRequest*& kind, uint8_t operation = kOpAnd) {
    core::Owned<tRootReq> root(new tRootReq(pcmds_, operation));
    auto* user = new tUserReq(kKindGrProj);
    root->Insert(user);
    EXPECT_TRUE(PrepareUserReq(user));
    user->InitInstance();
    // `kind` is a plain pointer to the handler of the request inserted above, so it may be used
    // only while the returned root lives.
    kind = GetGrProjRequest(user);
    return root;
  }
  // PCMDS.КодЛица against PERS.КодЛица.
  static void ByPerson(tGrProjRequest* kind, dblayer::TSubSchema* pers) {
    // The table goes first: ChangeDstSub empties both field lists, so fields set before it would
    // be lost.
    kind->ChangeDstSub(pers);
    kind->Source().Fields = {3};
    kind->Destination().Fields = {1};
  }
};

TEST_F(GrProjTest, NewRequestStartsEmptyOnTheFirstUsableTable) {
  tGrProjRequest* kind = nullptr;
  core::Owned<tRootReq> root = Request(kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->Source().Table, pcmds_);
  // Tables come in name order; one below the session's level is passed over.
  EXPECT_EQ(kind->Destination().Table, dept_);
  project::InitConfigure();
  const uint8_t level = 5;
  project::SetDefaults("УрПользов", &level);
  ASSERT_EQ(project::CurrentUserLevel(), 5);
  // With the session at level 5, DEPT at 2 is passed over, while PCMDS at 5 is accepted: an equal
  // level is enough, and the source table may be its own destination.
  dept_->PutSubSchemaAccessLevel(2);
  pcmds_->PutSubSchemaAccessLevel(5);
  // `kind` now points into `other`. The first request stays under `root` with its earlier
  // destination and is the one evaluated at the end.
  core::Owned<tRootReq> other = Request(kind);
  EXPECT_EQ(kind->Destination().Table, pcmds_);
  ASSERT_NE(kind->Dop(), nullptr);
  EXPECT_EQ(kind->Dop()->Item(), 5);
  // Empty lists: every record holds.
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 2, 3, 4, 5, 6}));
}

TEST_F(GrProjTest, KeepsRecordsWhoseFieldsOccurInTheOtherTable) {
  tGrProjRequest* kind = nullptr;
  core::Owned<tRootReq> root = Request(kind);
  ByPerson(kind, pers_);
  ASSERT_TRUE(root->ValidateRequest());
  // The commands' persons are 1 1 2 2 3 9. PERS has no person 9, so command 6 drops out.
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 2, 3, 4, 5}));
  std::string text;
  root->Children()[0]->GetStrRepresentation(text);
  EXPECT_EQ(Visible(text), "  1 совпадает с таблицейЛицапогруппе полейбез ограничений");
  // The additional request narrows the other table first: Петров only.
  tRootReq* more = NewRootReq(pers_, kCodeAnd);
  nNewRequest(more, kOpEqual, "PERS", {tReqValue::OfText("Петров")}, "Фамилия");
  kind->Dop()->SetRequest(more);
  ASSERT_TRUE(root->ValidateRequest());
  // Петров is person 2, whose commands are 3 and 4.
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{3, 4}));
  // `text` still holds the first description, so the comparison below also requires the call to
  // replace the string and not append to it.
  root->Children()[0]->GetStrRepresentation(text);
  EXPECT_EQ(Visible(text), "  1 совпадает с таблицейЛицапогруппе полейс ограничениями");
}

TEST_F(GrProjTest, EmptyListsUnderOrAddEveryRecord) {
  tGrProjRequest* kind = nullptr;
  core::Owned<tRootReq> root = Request(kind, kOpOr);
  int32_t one = 1;
  // Код = 1 alone would give only command 1. The other five can come only from the projection,
  // whose empty lists match every record.
  root->InsertBefore(new tLimitReq(kOpEqual, 1, new tLimit(0, &one, 4, dblayer::ftLongInt)), nullptr);
  ASSERT_TRUE(root->ValidateRequest());
  EXPECT_EQ(CodesOf(root->GetResult().get(), "PCMDS"), (Codes{1, 2, 3, 4, 5, 6}));
}

TEST_F(GrProjTest, ValidationStrictAndNot) {
  struct Case {
    std::vector<int16_t> source, destination;
    bool strict;
    std::string message;
    size_t left;
  };
  // Strict cases leave both lists as given. Otherwise lists of unequal length are emptied, and a
  // bad pair is removed from both sides: {2, 3} against {1, 1} loses its first pair and keeps 3
  // against 1.
  const Case cases[] = {
      {{3, 1}, {1}, true, "Указано разное количество полей в подсхемах: 2 и 1", 2},
      {{3, 1}, {1}, false, "Указано разное количество полей в подсхемах: 2 и 1", 0},
      {{2, 3}, {1, 1}, true,
       "Пара полей должна быть одинакового типа:  поле Спецсимвол подсхемы PCMDS и поле КодЛица подсхемы PERS", 2},
      {{2, 3}, {1, 1}, false,
       "Пара полей должна быть одинакового типа:  поле Спецсимвол подсхемы PCMDS и поле КодЛица подсхемы PERS", 1},
      {{9, 3}, {1, 1}, false, "Не указано поле подсхемы PCMDS", 1},
  };
  for (const Case& c : cases) {
    // ValidDataEx may shorten the lists in place, so each case works on fresh copies.
    tSubFieldsList source{pcmds_, c.source};
    tSubFieldsList destination{pers_, c.destination};
    // Starting from -1 shows that a strict call really wrote the 0 expected below.
    int index = -1;
    std::string message;
    EXPECT_FALSE(ValidDataEx(source, destination, index, c.strict, message));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(source.Fields.size(), c.left);
    // Two left means nothing was removed, so the destination keeps its own length, which is 1 in
    // the first case. After a non-strict call both lists are equally long.
    EXPECT_EQ(destination.Fields.size(), c.left == 2 ? c.destination.size() : c.left);
    if (c.strict) {
      EXPECT_EQ(index, c.source.size() == c.destination.size() ? 0 : 0);
    }
  }
  // No pairs at all is valid even in strict mode, which is why a new request with empty lists
  // passes validation.
  tSubFieldsList empty_a{pcmds_, {}}, empty_b{pers_, {}};
  int index = 0;
  std::string message;
  EXPECT_TRUE(ValidDataEx(empty_a, empty_b, index, true, message));
}

TEST_F(GrProjTest, NewDestinationDropsBothListsAndTheAdditionalRequest) {
  tGrProjRequest* kind = nullptr;
  core::Owned<tRootReq> root = Request(kind);
  ByPerson(kind, pers_);
  kind->Dop()->SetRequest(NewRootReq(pers_, kCodeAnd));
  // The old field numbers and the additional request refer to PERS and would mean nothing for
  // DEPT, so all are dropped and the handler moves to the new table.
  kind->ChangeDstSub(dept_);
  EXPECT_TRUE(kind->Source().Fields.empty());
  EXPECT_TRUE(kind->Destination().Fields.empty());
  EXPECT_EQ(kind->Destination().Table, dept_);
  EXPECT_EQ(kind->Dop()->Request(), nullptr);
  EXPECT_EQ(kind->Dop()->Table(), dept_);
}

TEST_F(GrProjTest, StoresBothObjectsAndComesBack) {
  tGrProjRequest* kind = nullptr;
  core::Owned<tRootReq> root = Request(kind);
  ByPerson(kind, pers_);
  tRootReq* more = NewRootReq(pers_, kCodeAnd);
  nNewRequest(more, kOpEqual, "PERS", {tReqValue::OfText("Петров")}, "Фамилия");
  kind->Dop()->SetRequest(more);
  const Bytes stored = Stored(root.get());
  const Bytes tag = Named("tGrProjRequest");
  auto at = std::search(stored.begin(), stored.end(), tag.begin(), tag.end());
  ASSERT_NE(at, stored.end());
  // Version 1: the source names, the destination table and names, the request, the handler.
  const Bytes expected = Cat({{0xFA, 1, 34, 0, 0xFB, 1, 0, 7}, Text("КодЛица"),
                              {4}, Text("PERS"), {1, 0, 7}, Text("КодЛица"), {1, 0}, {2, 0}});
  // The block starts right after the class name and runs to the end of the stream, so only its
  // head is compared. The bytes 34, 0 are its length, low byte first: 8 + 7 + 1 + 4 + 3 + 7 + 2 +
  // 2 = 34. Fields are stored by name, each name after a length byte.
  const Bytes block(at + static_cast<long>(tag.size()), stored.end());
  // Without this check a short block would send the iterator below past its end.
  ASSERT_GE(block.size(), expected.size());
  EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(expected.size())), expected);
  const Bytes dop_tag = Named("tDopReqHandler");
  auto dop_at = std::search(stored.begin(), stored.end(), dop_tag.begin(), dop_tag.end());
  ASSERT_NE(dop_at, stored.end());
  // Its table's name, then the additional request by Put.
  const Bytes dop_head = Cat({{0xFA, 1}});
  EXPECT_EQ(Bytes(dop_at + static_cast<long>(dop_tag.size()), dop_at + static_cast<long>(dop_tag.size()) + 2), dop_head);
  const Bytes dop_name = Cat({{4}, Text("PERS")});
  // The name begins 5 bytes in, after 0xFA, the version, two length bytes and 0xFB. It takes 5
  // bytes itself: the length 4 and the letters of PERS. The length bytes are skipped here because
  // they are not compared.
  EXPECT_EQ(Bytes(dop_at + static_cast<long>(dop_tag.size()) + 5,
                  dop_at + static_cast<long>(dop_tag.size()) + 10), dop_name);

  core::Owned<tRootReq> loaded = Loaded<tRootReq>(stored);
  ASSERT_NE(loaded, nullptr);
  auto* user = dynamic_cast<tUserReq*>(loaded->Children().at(0));
  ASSERT_NE(user, nullptr);
  tGrProjRequest* back = GetGrProjRequest(user);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(user->Kind(), kKindGrProj);
  ASSERT_NE(back->Dop(), nullptr);
  ASSERT_NE(back->Dop()->Request(), nullptr);
  EXPECT_EQ(GetDopRequest(user), back->Dop());
  ASSERT_TRUE(loaded->ValidateRequest());
  // The stream held only the name КодЛица; after validation it must again be field number 3 of
  // PCMDS.
  EXPECT_EQ(back->Source().Fields, (std::vector<int16_t>{3}));
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{3, 4}));
  // A copy carries the lists and its own additional request.
  core::Owned<tUserReq> copy(user->CopyInstance());
  tGrProjRequest* copied = GetGrProjRequest(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->Destination().Fields, (std::vector<int16_t>{1}));
  ASSERT_NE(copied->Dop()->Request(), nullptr);
  // Different pointers show that the copy has a request of its own, so changing one does not alter
  // the other.
  EXPECT_NE(copied->Dop()->Request(), back->Dop()->Request());
}

}  // namespace
}  // namespace requests::testing
