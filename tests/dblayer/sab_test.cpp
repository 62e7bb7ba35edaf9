// Search results over engine tables: combining with whole-table operands, group, code-tree,
// mask, user, least/greatest and sound-alike selections, transfer along a link and aggregates.
#include <cstdio>
#include <cstring>
#include <set>

#include "core/dates.h"
#include "core/real48.h"
#include "dblayer/batch_ops.h"
#include "dblayer/db_api.h"
#include "dblayer/osk.h"
#include "tests/dblayer/station_db_fixture.h"

namespace dblayer::testing {
namespace {

using Ids = std::vector<std::string>;

// Fixture for these tests. It opens a database built from Description(), and its helpers add
// records, make search results and read a result back as sorted text of the first field. Objects
// handed to Own() live until TearDown().
class SabTest : public StationDbTest {
 protected:
  void SetUp() override {
    StationDbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(Description()));
  }
  void TearDown() override {
    // Last made goes first, because later objects may be built from earlier ones, as a copy is
    // from its source. This runs before the base TearDown() because the objects were made from
    // db_.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    StationDbTest::TearDown();
  }
  // PEOPLE: ID, NAME, its sound and phonetic companions, BORN, GRP. CODES: TITLE, CODE (3
  // levels); CODESB the same with service bytes. KINDS: a codifier of KIND with service
  // bytes; ITEMS: NAME, KIND. ORDERS: NO, ID (a link to PEOPLE). PAYS: ID, PAY (6-byte real).
  // MANY: ID (a key), NAME. STOCK: QTY, a number whose description gives it no size.
  std::string Description() {
    TSchemaDef def;
    def.PutDataBaseName("BASE");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(&def, name, "", type, size, 0, "");
    };
    tpSchemaField* id = field("ID", ftLongInt, 4);
    tpSchemaField* name = field("NAME", ftAsciz, 20);
    tpSchemaField* sound = field("Звучание", ftAsciz, 4);
    tpSchemaField* osk = field("ОСК", ftAsciz, 20);
    tpSchemaField* born = field("BORN", ftDate, 2);
    tpSchemaField* grp = field("GRP", ftLongInt, 4);
    tpSchemaField* title = field("TITLE", ftAsciz, 10);
    tpSchemaField* code = field("CODE", ftCode, 3);
    tpSchemaField* no = field("NO", ftLongInt, 4);
    tpSchemaField* pay = field("PAY", ftReal, 6);
    tpSchemaField* sbc = field("СБК", ftByte, 1);
    tpSchemaField* kind = field("KIND", ftCode, 3);
    tpSchemaField* qty = field("QTY", ftLongInt, 0);
    // The order of the fields in each list sets the field numbers the tests pass. In PEOPLE, ID is
    // 1, NAME 2, the sound code 3, the phonetic code 4, BORN 5 and GRP 6, so moving a field here
    // changes what the selections below work on.
    auto table = [&](const char* n, std::vector<std::pair<tpSchemaField*, uint32_t>> fields) {
      TSubSchema* t = CreateSubSchema(&def, n, "", "");
      t->PutModeOpen(3);
      for (auto [f, flags] : fields) CreateSubSchemaField(t, f, flags, "", "");
    };
    table("PEOPLE", {{id, kFieldData | kFieldUnique}, {name, kFieldData}, {sound, kFieldData}, {osk, kFieldData},
                     {born, kFieldData}, {grp, kFieldData}});
    table("CODES", {{title, kFieldData}, {code, kFieldData | kFieldUnique}});
    table("CODESB", {{title, kFieldData}, {code, kFieldData | kFieldUnique}, {sbc, kFieldData}});
    table("KINDS", {{title, kFieldData}, {kind, kFieldData | kFieldUnique | kFieldMain}, {sbc, kFieldData}});
    table("ITEMS", {{name, kFieldData}, {kind, kFieldData}});
    table("ORDERS", {{no, kFieldData | kFieldUnique}, {id, kFieldData}});
    table("PAYS", {{id, kFieldData}, {pay, kFieldData}});
    table("MANY", {{id, kFieldData | kFieldKey | kFieldUnique}, {name, kFieldData}});
    table("STOCK", {{qty, kFieldData}});
    return WriteDescription(def);
  }
  template <class T>
  T* Own(T* object) {
    // An object must be registered once only, since TearDown() disposes of every entry. A
    // selection done in place returns an object that is already listed and must not come here
    // again.
    owned_.push_back(object);
    return object;
  }
  tTable* Table(const char* name) {
    // The map yields null for a name not seen before, so the table is opened at its first use and
    // the same object serves the rest of the test.
    if (tables_[name] == nullptr) tables_[name] = Own(db_->GetSubTable(name));
    return tables_[name];
  }
  // A record of the table filled by `fill`.
  template <class F>
  void Add(const char* name, F fill) {
    // The record is composed in a change table, which AddSimDomain() then adds to the real one.
    // The change table is not passed to Own(), so it is disposed of here.
    tSimTable* change = Table(name)->CreateChangeTab(0);
    fill(*change->Rec());
    Table(name)->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // People 1..6: names, their sound codes as given, born in March 1999 for odd ids, groups
  // 1 1 1 2 2 3.
  void FillPeople(const std::vector<std::string>& sounds = {"А500", "А490", "А510", "А511", "А489", "Б500"}) {
    const int groups[] = {1, 1, 1, 2, 2, 3};
    for (int i = 1; i <= 6; ++i)
      Add("PEOPLE", [&](tIARecord& r) {
        r.SetAsInteger("ID", i);
        r.SetAsString("NAME", "n" + std::to_string(i));
        r.SetAsString("Звучание", sounds[static_cast<size_t>(i - 1)]);
        // Person 3 is born on 3 March 1999 and person 4 on 4 April 1999. Person 6 has the date 0,
        // which the empty mask is expected to find.
        r.SetAsInteger("BORN", i == 6 ? 0 : core::DMYtoDate(i, i % 2 == 1 ? 3 : 4, 1999));
        r.SetAsInteger("GRP", groups[i - 1]);
      });
  }
  // Codes titled by their dotted form, with their service bytes where the table has them:
  // the level, or 255 less the level for a code that owns others.
  void FillCodes(const char* table = "CODES",
                 const std::vector<std::vector<uint8_t>>& codes = {{1}, {1, 1}, {1, 2}, {1, 2, 1}, {2}, {2, 1}}) {
    // Taken by value because the code is padded with zeros below. The title, the owner check and
    // the service byte all need its true length, so they are worked out before the padding.
    for (std::vector<uint8_t> c : codes) {
      // A code owns another when that one is exactly one level longer and begins with it: 1.2 owns
      // 1.2.1, while 1 does not own 1.2.1 directly.
      const bool owner = std::any_of(codes.begin(), codes.end(), [&](const std::vector<uint8_t>& d) {
        return d.size() == c.size() + 1 && std::equal(c.begin(), c.end(), d.begin());
      });
      Add(table, [&](tIARecord& r) {
        std::string title;
        for (uint8_t b : c) title += (title.empty() ? "" : ".") + std::to_string(b);
        r.SetAsString("TITLE", title);
        // With the default codes, 1 owns 1.1 and gets 255 - 1 = 254, 1.2 gets 253, and the leaf
        // 1.2.1 gets its level, 3.
        const uint8_t service = static_cast<uint8_t>(owner ? 255 - c.size() : c.size());
        c.resize(3, 0);
        r.SetField(2, c.data());
        // CODES has two fields and skips this step; CODESB and KINDS have the service byte as
        // their third field.
        if (r.FieldNum() > 2) r.SetField(3, &service);
      });
    }
  }
  // Each call makes a new object, so narrowing one in place does not affect another made by the
  // same name.
  tSAB* Whole(const char* name) { return Own(GetRelTableFromName(db_, name)); }
  // The first field's text of every row.
  Ids Rows(tSAB* sab, const char* name) {
    // The rows are read through a table object opened just for this and freed on return, so the
    // cached object in Table() keeps its own selection.
    core::Owned<tTable> t(db_->SubSchemaOpen(name)->GetNotVirtTable());
    auto* z = dynamic_cast<TAZnTable*>(t.get());
    FilterTable(sab, z);
    Ids ids;
    for (int32_t i = 1; i <= z->tItemNum(); ++i) {
      z->ItemGet(i);
      const uint8_t type = z->Rec()->FieldType(1);
      std::string id = type == ftAsciz ? z->Rec()->GetAsStringByNumber(1)
                                       : std::to_string(z->Rec()->GetAsIntegerByNumber(1));
      // Trailing spaces go, so that the expected values can be written without padding. For a text
      // of spaces alone, npos + 1 wraps to 0 and the whole string is erased.
      id.erase(id.find_last_not_of(' ') + 1);
      ids.push_back(id);
    }
    // Sorted as text, not as numbers, so expected lists must follow that order: "190", "1900",
    // "199".
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<uint8_t> Int(int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  }
  // Pads a code with zero bytes to four, one more than the field holds. An empty code becomes all
  // zeros and stands for the root of the tree in the cases below.
  static std::vector<uint8_t> Code(std::vector<uint8_t> c) {
    c.resize(4, 0);
    return c;
  }
  // The people whose id is at most `most`, as a new object.
  tSAB* IdsUpTo(int most) {
    // Operation 5 narrows into a new object. The whole-table object it starts from is already
    // owned by Whole(), so only the result needs registering here.
    const auto v = Int(most);
    return Own(Whole("PEOPLE")->Select(5, 7, 1, v.data(), nullptr));
  }

  // In order of creation, which TearDown() relies on.
  std::vector<core::TObject*> owned_;
  // Holds plain pointers for lookup; the tables themselves are disposed of through owned_.
  std::map<std::string, tTable*> tables_;
};

// As the expected rows show, operation 1 keeps the common rows, 2 joins, 3 keeps rows found in
// just one operand, and 0 takes the complement without a second operand. Adding 4 gives the same
// result in a new object, so 5 is 1 and 6 is 2.
TEST_F(SabTest, CombiningWithWholeTableOperands) {
  FillPeople();
  struct Case {
    char self, other;  // W whole, A ids 1-3, B ids 2-4, N none
    int operation;
    Ids rows;
    bool whole;
  };
  const Case cases[] = {
      {'A', 'W', 1, {"1", "2", "3"}, false},
      {'W', 'W', 2, {"1", "2", "3", "4", "5", "6"}, true},
      {'W', 'W', 3, {}, false},
      {'W', 'W', 1, {"1", "2", "3", "4", "5", "6"}, true},
      {'A', 'W', 2, {"1", "2", "3", "4", "5", "6"}, true},
      {'A', 'W', 6, {"1", "2", "3", "4", "5", "6"}, true},
      {'A', 'W', 3, {"4", "5", "6"}, false},
      {'W', 'A', 3, {"4", "5", "6"}, false},
      {'W', 'A', 1, {"1", "2", "3"}, false},
      {'A', 'B', 3, {"1", "4"}, false},
      {'A', 'B', 5, {"2", "3"}, false},
      {'A', 'N', 0, {"4", "5", "6"}, false},
      {'W', 'N', 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.self) + c.other + std::to_string(c.operation));
    // Operands are made afresh for every case, because operations below 4 change the first one in
    // place.
    tSAB* self = c.self == 'W' ? Whole("PEOPLE") : IdsUpTo(3);
    tSAB* other = c.other == 'W' ? Whole("PEOPLE") : c.other == 'A' ? IdsUpTo(3) : nullptr;
    if (c.other == 'B') {
      const auto low = Int(2), high = Int(4);
      other = Own(Whole("PEOPLE")->Select(5, 5, 1, low.data(), high.data()));
    }
    auto* answer = static_cast<tSAB*>(LogicOper(c.operation, self, other));
    // An operation in place returns self, which is already owned; registering it again would
    // dispose of it twice.
    if (answer != self) Own(answer);
    EXPECT_EQ(answer != self, c.operation >= 4);
    // The flag has to follow the result: ids 1-3 joined with the whole table count as whole again,
    // while the whole table less itself is an ordinary empty result.
    EXPECT_EQ(answer->WholeTable(), c.whole);
    EXPECT_EQ(Rows(answer, "PEOPLE"), c.rows);
    EXPECT_EQ(answer->ItemNum(), static_cast<int32_t>(c.rows.size()));
  }
  // Unlike the complement, an and needs its second operand, and a null one raises an exception.
  EXPECT_THROW(LogicOper(engine::kLogicAnd, Whole("PEOPLE"), nullptr), EDBException);
}

TEST_F(SabTest, ANewObjectOperationLeavesTheSourceAndSharesItsOwner) {
  FillPeople();
  tSAB* source = IdsUpTo(3);
  const auto two = Int(2);
  // Condition 9 drops the rows equal to the value, so ids 1-3 become 1 and 3 in the new object.
  tSAB* answer = Own(source->Select(5, 9, 1, two.data(), nullptr));
  ASSERT_NE(answer, source);
  EXPECT_EQ(answer->Master(), source->Master());
  EXPECT_EQ(Rows(answer, "PEOPLE"), (Ids{"1", "3"}));
  EXPECT_EQ(Rows(source, "PEOPLE"), (Ids{"1", "2", "3"}));
  // In place the same selection narrows the source itself.
  EXPECT_EQ(source->Select(1, 9, 1, two.data(), nullptr), source);
  EXPECT_EQ(Rows(source, "PEOPLE"), (Ids{"1", "3"}));
  MakeEmpty(source);
  EXPECT_EQ(source->ItemNum(), 0);

  // A table object's selection as a search result, and a copy that goes its own way.
  auto* people = dynamic_cast<tTabSelect*>(Table("PEOPLE"));
  ASSERT_NE(people, nullptr);
  EXPECT_EQ(ItemNum(people), 6);
  const auto four = Int(4);
  // Condition 4 is strictly less, so the bound 4 leaves ids 1, 2 and 3.
  people->KeySelect(1, 4, four.data(), "ID");
  tSAB* shown = Own(DBTableToRel(people));
  EXPECT_EQ(Rows(shown, "PEOPLE"), (Ids{"1", "2", "3"}));
  tSAB* copy = Own(CopyRelTable(shown));
  // The copy is narrowed in place to id 2; the count of 3 checked below shows that the object it
  // was copied from does not follow.
  copy->Select(1, 2, 1, two.data(), nullptr);
  EXPECT_EQ(Rows(copy, "PEOPLE"), (Ids{"2"}));
  EXPECT_EQ(shown->ItemNum(), 3);
  MakeEmpty(people);
  EXPECT_EQ(ItemNum(people), 0);
  // GetRecRelTable() yields all six records even though the selection of the table object has just
  // been emptied, whereas DBTableToRel() above took the selection over.
  EXPECT_EQ(Own(GetRecRelTable(people))->ItemNum(), 6);
  // Condition 27 calls a user function, so a null one is refused with an exception.
  EXPECT_THROW(Whole("PEOPLE")->Select(1, 27, 1, nullptr, nullptr), EDBException);
}

// Groups 1, 2 and 3 have three, two and one people. Condition 25 keeps the rows whose group size
// lies within the bounds, both included, and 26 keeps those outside them.
TEST_F(SabTest, GroupSelectionsCountRepeatsFromOne) {
  FillPeople();
  struct Case {
    int condition;
    int32_t least, most;
    Ids rows;
  };
  // With bounds 2 to 3, groups 1 and 2 pass and person 6 is left out. The reversed bounds 3 to 2
  // hold no size, so 25 finds nothing and 26 finds every row.
  const Case cases[] = {
      {25, 0, 1, {"6"}},
      {25, 2, 3, {"1", "2", "3", "4", "5"}},
      {25, 3, 2, {}},
      {26, 3, 2, {"1", "2", "3", "4", "5", "6"}},
      {26, 2, 3, {"6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition * 100 + c.least * 10 + c.most);
    const auto least = Int(c.least), most = Int(c.most);
    tSAB* sab = Whole("PEOPLE");
    sab->Select(1, c.condition, 6, least.data(), most.data());
    EXPECT_EQ(Rows(sab, "PEOPLE"), c.rows);
  }
  tSAB* unique = Whole("PEOPLE");
  unique->gSelect(1, 29, {6}, nullptr, nullptr);
  // Condition 29 leaves one row for each distinct group. Only the count is checked, so the test
  // does not depend on which row stands for its group.
  EXPECT_EQ(unique->ItemNum(), 3);
  // Within a selection the groups are counted among its rows only.
  tSAB* first_four = IdsUpTo(4);
  const auto one = Int(1), one_more = Int(1);
  // Among people 1-4 group 2 occurs once, so person 4 passes the bounds 1 to 1, though over the
  // whole table that group has two.
  first_four->Select(1, 25, 6, one.data(), one_more.data());
  EXPECT_EQ(Rows(first_four, "PEOPLE"), (Ids{"4"}));
}

TEST_F(SabTest, CodeTreeSelections) {
  FillCodes("CODES");
  FillCodes("CODESB");
  struct Case {
    int condition;
    std::vector<uint8_t> code;
    Ids rows;
  };
  // Conditions 15 and 16 take the whole subtree, 17 and 18 its leaves, 19 and 20 the direct
  // children. The even one of each pair adds the given code itself, so 18 on code 1 gives 1
  // besides the leaves 1.1 and 1.2.1.
  const Case cases[] = {
      {15, {1}, {"1.1", "1.2", "1.2.1"}},
      {16, {1}, {"1", "1.1", "1.2", "1.2.1"}},
      {15, {1, 2}, {"1.2.1"}},
      {15, {}, {"1", "1.1", "1.2", "1.2.1", "2", "2.1"}},
      {19, {1}, {"1.1", "1.2"}},
      {20, {1}, {"1", "1.1", "1.2"}},
      {19, {}, {"1", "2"}},
      {19, {1, 2, 1}, {}},
      {17, {1}, {"1.1", "1.2.1"}},
      {18, {1}, {"1", "1.1", "1.2.1"}},
      {17, {}, {"1.1", "1.2.1", "2.1"}},
  };
  // Without service bytes the tree is read from the codes themselves.
  for (const char* table : {"CODES", "CODESB"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(table) + " " + std::to_string(c.condition));
      const auto code = Code(c.code);
      tSAB* sab = Whole(table);
      EXPECT_EQ(Select(sab, 1, c.condition, 2, code.data(), nullptr), sab);
      EXPECT_EQ(Rows(sab, table), c.rows);
    }
  // An or adds the subtree to what was there.
  tSAB* sab = Whole("CODES");
  const auto two = Code({2}), one_two = Code({1, 2});
  sab->Select(1, 20, 2, two.data(), nullptr);
  // The first selection left 2 and 2.1; this one brings in 1.2 and 1.2.1 from outside them, so an
  // or must look at the whole table and not at the current rows.
  sab->Select(2, 16, 2, one_two.data(), nullptr);
  EXPECT_EQ(Rows(sab, "CODES"), (Ids{"1.2", "1.2.1", "2", "2.1"}));
}

// ITEMS has no service byte of its own, but its KIND field is the main field of KINDS, which has
// one. In this tree of two levels the leaves below 1 are also its direct children, hence the equal
// results of 17 and 19.
TEST_F(SabTest, LeavesAndSubordinatesThroughTheCodifierOfTheDomain) {
  FillCodes("KINDS", {{1}, {1, 1}, {1, 2}, {2}});
  for (auto [name, kind] : {std::pair{"a", std::vector<uint8_t>{1, 1}}, {"b", {1, 2}}, {"c", {1}}, {"d", {2}}})
    Add("ITEMS", [&](tIARecord& r) {
      r.SetAsString("NAME", name);
      // The loop variable is a copy, so it can be padded in place to the three bytes of the field.
      kind.resize(3, 0);
      r.SetField(2, kind.data());
    });
  struct Case {
    int condition;
    Ids rows;
  };
  for (const Case& c : {Case{17, {"a", "b"}}, {18, {"a", "b", "c"}}, {19, {"a", "b"}}, {20, {"a", "b", "c"}}}) {
    SCOPED_TRACE(c.condition);
    const auto one = Code({1});
    tSAB* items = Whole("ITEMS");
    EXPECT_EQ(items->Select(1, c.condition, 2, one.data(), nullptr), items);
    EXPECT_EQ(Rows(items, "ITEMS"), c.rows);
  }
}

TEST_F(SabTest, FailuresEndTheSelectionAndKeepTheObject) {
  FillPeople();
  tSAB* sab = IdsUpTo(3);
  const auto one = Int(1);
  EXPECT_THROW(sab->Select(1, 21, 1, one.data(), nullptr), engine::EZNException);
  auto raising = [](void*, tIARecord*) -> int { core::Raise(core::EError("нет")); };
  // The lambda captures nothing and so converts to a plain function pointer. That conversion has
  // to come first, as a lambda object itself cannot be cast to void*.
  tSABUserTest test = raising;
  EXPECT_EQ(ErrorOf([&] { sab->gSelect(1, 27, {1, 6}, reinterpret_cast<void*>(test), nullptr); }), "нет");
  EXPECT_EQ(ErrorOf([&] { sab->Select(1, 27, 6, reinterpret_cast<void*>(test), nullptr); }), "нет");
  // An unsupported condition and two exceptions thrown from inside the user function must all
  // leave the three rows of the object untouched.
  EXPECT_EQ(Rows(sab, "PEOPLE"), (Ids{"1", "2", "3"}));
  // A table object over the search result's rows, and the restriction every caller meets.
  core::Owned<tTable> table(GetTable(sab));
  EXPECT_EQ(table->tItemNum(), 3);
  // Each call returns the restriction that was in force before it: null here, and sab when the
  // restriction is lifted below.
  EXPECT_EQ(SetRestrictingSAB(sab), nullptr);
  tSAB* restricted = Own(fGetRecRelTable(Table("PEOPLE")));
  EXPECT_EQ(Rows(restricted, "PEOPLE"), (Ids{"1", "2", "3"}));
  EXPECT_EQ(SetRestrictingSAB(nullptr), sab);
  EXPECT_EQ(Own(fGetRecRelTable(Table("PEOPLE")))->ItemNum(), 6);
}

TEST_F(SabTest, MasksOnADateFieldMatchItsText) {
  FillPeople();
  struct Case {
    const char* mask;
    int condition;
    Ids rows;
  };
  const Case cases[] = {
      {"*/03/1999", 13, {"1", "3", "5"}},
      {"0?/04/*", 13, {"2", "4"}},
      {"*", 13, {"1", "2", "3", "4", "5", "6"}},
      {"", 13, {"6"}},
      {"/^0[12]/", 14, {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    tSAB* sab = Whole("PEOPLE");
    sab->Select(1, c.condition, 5, c.mask, nullptr);
    EXPECT_EQ(Rows(sab, "PEOPLE"), c.rows);
  }
  // "*" within a selection keeps just its rows.
  tSAB* three = IdsUpTo(3);
  three->Select(1, 13, 5, "*", nullptr);
  EXPECT_EQ(Rows(three, "PEOPLE"), (Ids{"1", "2", "3"}));
}

TEST_F(SabTest, MasksOnANumberWithoutASizeMatchItsShownText) {
  for (int32_t qty : {1, 19, 190, 199, 200, 1900, -19})
    Add("STOCK", [&](tIARecord& r) { r.SetAsInteger("QTY", qty); });
  struct Case {
    const char* mask;
    int condition;
    Ids rows;
  };
  // "19*" leaves out -19, whose text begins with the minus sign. "/^19.$/" wants exactly one
  // character after 19, so it takes 190 and 199 but neither 19 nor 1900.
  const Case cases[] = {
      {"19*", 14, {"19", "190", "1900", "199"}},
      {"19*", 13, {"19", "190", "1900", "199"}},
      {"-*", 13, {"-19"}},
      {"2", 13, {"200"}},  // a mask shorter than the shown text matches its beginning
      {"/^19.$/", 14, {"190", "199"}},
      {"*", 13, {"-19", "1", "19", "190", "1900", "199", "200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    tSAB* sab = Whole("STOCK");
    sab->Select(1, c.condition, 1, c.mask, nullptr);
    EXPECT_EQ(Rows(sab, "STOCK"), c.rows);
    // A prepared mask, as a browser's search keeps one, selects the same.
    tSABMask mask(c.condition, 1, c.mask);
    EXPECT_EQ(Rows(Whole("STOCK")->Select(1, mask), "STOCK"), c.rows);
  }
}

// Fields are numbered by their place in the list given to gSelect(), not in the table: with {1,
// 6}, number 1 is ID and number 2 is GRP. Leaving out id 4 makes the answer depend on both.
int GroupAtLeast(void* data, tIARecord* record) {
  return record->GetAsIntegerByNumber(2) >= *static_cast<int*>(data) && record->GetAsIntegerByNumber(1) != 4;
}

TEST_F(SabTest, UserConditionsSeeTheListedFields) {
  FillPeople();
  int least = 2;
  tSAB* several = Whole("PEOPLE");
  // Groups of at least 2 are people 4, 5 and 6, and the function turns down 4. The address of
  // least is handed through to the function as its data.
  several->gSelect(1, 27, {1, 6}, reinterpret_cast<void*>(&GroupAtLeast), &least);
  EXPECT_EQ(Rows(several, "PEOPLE"), (Ids{"5", "6"}));
  auto one_field = [](void* data, tIARecord* record) {
    // A selection by one field gives the function a record in which that field is number 1, so
    // this reads GRP, not ID. Only person 6 has a group of at least 3.
    return static_cast<int>(record->GetAsIntegerByNumber(1) >= *static_cast<int*>(data));
  };
  tSAB* single = Whole("PEOPLE");
  int from = 3;
  tSABUserTest test = one_field;
  single->Select(1, 27, 6, reinterpret_cast<void*>(test), &from);
  EXPECT_EQ(Rows(single, "PEOPLE"), (Ids{"6"}));
}

TEST_F(SabTest, LeastAndGreatestAndTransfer) {
  FillPeople();
  // Leaving out person 6 shows that the extremes are taken within the selection: the greatest
  // group here is 2, not 3. Every row that shares the extreme value stays.
  tSAB* least = IdsUpTo(5);
  least->Select(1, 31, 6, nullptr, nullptr);
  EXPECT_EQ(Rows(least, "PEOPLE"), (Ids{"1", "2", "3"}));
  tSAB* greatest = IdsUpTo(5);
  greatest->Select(1, 32, 6, nullptr, nullptr);
  EXPECT_EQ(Rows(greatest, "PEOPLE"), (Ids{"4", "5"}));

  for (int i = 1; i <= 4; ++i)
    Add("ORDERS", [&](tIARecord& r) {
      r.SetAsInteger("NO", 10 + i);
      // Orders 11, 12 and 13 go to people 4, 5 and 6, and order 14 to person 2.
      r.SetAsInteger("ID", i == 4 ? 2 : i + 3);
    });
  // The people with an order, then the orders of people 1-4.
  tSAB* buyers = Whole("PEOPLE");
  EXPECT_EQ(Transfer(buyers, 1, 1, Whole("ORDERS"), 2), buyers);
  EXPECT_EQ(Rows(buyers, "PEOPLE"), (Ids{"2", "4", "5", "6"}));
  tSAB* orders = Whole("ORDERS");
  // Operation 5 makes a new object, so orders keeps its four rows. Of people 1-4, only 2 and 4
  // have orders, which are 14 and 11.
  tSAB* theirs = Own(orders->Transfer(5, 2, IdsUpTo(4), 1));
  EXPECT_EQ(Rows(theirs, "ORDERS"), (Ids{"11", "14"}));
  EXPECT_TRUE(orders->ItemNum() == 4);
}

TEST_F(SabTest, SoundAlikeBoundsAndPhoneticCodes) {
  FillPeople();
  struct Case {
    const char* text;
    uint8_t tolerance;
    Ids rows;
  };
  // "Ан" sounds А500; "А" sounds А000, whose lower bound stays at А000.
  const Case cases[] = {
      {"Ан", 10, {"1", "2", "3"}},
      {"Ан", 11, {"1", "2", "3", "4", "5"}},
      {"Ан", 0, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + std::to_string(c.tolerance));
    tSAB* sab = Whole("PEOPLE");
    // The selection names the text field, NAME, but compares its sound companion. Tolerance 10
    // around 500 accepts 490 to 510; tolerance 11 also lets in 489 and 511. Б500 has the right
    // number but another letter.
    Select(sab, 1, 28, 2, c.text, &c.tolerance);
    EXPECT_EQ(Rows(sab, "PEOPLE"), c.rows);
  }
  // Made before the next two records are added, yet the selection still finds one of them. With
  // tolerance 10 the range runs from А000 to А010, so А011 stays out.
  tSAB* low = Whole("PEOPLE");
  const uint8_t ten = 10;
  Add("PEOPLE", [](tIARecord& r) {
    r.SetAsInteger("ID", 7);
    r.SetAsString("Звучание", "А000");
  });
  Add("PEOPLE", [](tIARecord& r) {
    r.SetAsInteger("ID", 8);
    r.SetAsString("Звучание", "А011");
  });
  Select(low, 1, 28, 2, "А", &ten);
  EXPECT_EQ(Rows(low, "PEOPLE"), (Ids{"7"}));
  // Field 5 is BORN, which has no sound or phonetic companion, so both conditions refuse it with a
  // message of their own.
  EXPECT_EQ(ErrorOf([&] { Select(Whole("PEOPLE"), 1, 28, 5, "x", &ten); }), "Выборка по созвучию: неверный номер поля");
  EXPECT_EQ(ErrorOf([&] { Select(Whole("PEOPLE"), 1, 30, 5, "x", nullptr); }), "Выборка по ОСК: неверный номер поля");

  const std::string key = Str2OSK("ИВАНОВА");
  ASSERT_GT(key.size(), 2u);
  Add("PEOPLE", [&](tIARecord& r) {
    r.SetAsInteger("ID", 9);
    // The stored value is one letter longer than the key, so a match shows that a key of more than
    // two letters is compared with the beginning of the value.
    r.SetAsString("ОСК", key + "А");
  });
  tSAB* phonetic = Whole("PEOPLE");
  Select(phonetic, 1, 30, 2, "ИВАНОВА", nullptr);
  EXPECT_EQ(Rows(phonetic, "PEOPLE"), (Ids{"9"}));
  // A key of two letters: the values equal to it, or beginning with the typed text itself.
  ASSERT_EQ(Str2OSK("ЗУЕВ"), "ЗА");
  // "ЗА" equals the key and "ЗУЕВЫ" begins with the typed text. "ЗАБ" merely begins with the short
  // key and must be left out.
  for (auto [id, value] : {std::pair{10, "ЗА"}, {11, "ЗУЕВЫ"}, {12, "ЗАБ"}})
    Add("PEOPLE", [&](tIARecord& r) {
      r.SetAsInteger("ID", id);
      r.SetAsString("ОСК", value);
    });
  tSAB* short_key = Whole("PEOPLE");
  EXPECT_EQ(Select(short_key, 1, 30, 2, "ЗУЕВ", nullptr), short_key);
  EXPECT_EQ(Rows(short_key, "PEOPLE"), (Ids{"10", "11"}));
}

// Writes a PAYS record directly: ID in the first four bytes, then the six-byte real at offset 4.
// The counter behind data carries on from call to call, so record n pays 1000n + 0.5.
bool FillPay(uint8_t* record, uint32_t, void* data) {
  int& n = *static_cast<int*>(data);
  ++n;
  std::memcpy(record, &n, 4);
  core::ExtendedToReal48(n * 1000.0L + 0.5L, record + 4);
  return true;
}

TEST_F(SabTest, SumOfSixByteRealsOverManyRowsIsExact) {
  int n = 0;
  AppendRecords(Table("PAYS"), 7000, FillPay, false, &n);
  tSAB* pays = Whole("PAYS");
  ASSERT_EQ(pays->ItemNum(), 7000);
  std::vector<uint8_t> out;
  FieldFun(pays, 2, 2, out);
  ASSERT_EQ(out.size(), 10u);
  long double sum = 0;
  // Functions 2 and 3 differ in the form of their answer: the sum is a ten-byte extended real, the
  // average an eight-byte double. The ten bytes are copied over a zeroed long double, which
  // therefore must use the same format.
  std::memcpy(&sum, out.data(), 10);
  // 1000 * (7000 * 7001 / 2) + 7000 * 0.5 = 24503500000 + 3500. Halves are exact in binary, so the
  // sum, and the average 24503503500 / 7000 = 3500500.5, are compared without a tolerance.
  EXPECT_EQ(sum, 24503503500.0L);
  FieldFun(pays, 2, 3, out);
  ASSERT_EQ(out.size(), 8u);
  double average = 0;
  std::memcpy(&average, out.data(), 8);
  EXPECT_EQ(average, 3500500.5);
  FieldFun(pays, 1, 1, out);
  int32_t count = 0;
  std::memcpy(&count, out.data(), 4);
  EXPECT_EQ(count, 7000);
  EXPECT_EQ(ErrorOf([&] { FieldFun(pays, 2, 9, out); }),
            "Неверные параметры: \"FieldFun\", таблица \"PAYS\", поле 2, функция 9.");
}

TEST_F(SabTest, SumOfWholeNumbersPassesThirtyTwoBits) {
  // Rows added to PAYS step by step, the sum of ID over the whole table after each step.
  struct Step {
    std::vector<int32_t> ids;
    int64_t sum;
  };
  // Each step adds to the last sum: 2 + 2 * 2147483647 = 4294967296, which is 2^32 and would be 0
  // if only 32 bits were kept. Taking away 5 * 2147483647 then gives -6442450939, beyond the range
  // on the negative side.
  const Step steps[] = {
      {{5, -3}, 2},
      {{INT32_MAX, INT32_MAX}, int64_t{4294967296}},
      {{-INT32_MAX, -INT32_MAX, -INT32_MAX, -INT32_MAX, -INT32_MAX}, int64_t{-6442450939}},
  };
  for (const Step& step : steps) {
    for (int32_t id : step.ids) Add("PAYS", [&](tIARecord& r) { r.SetAsInteger("ID", id); });
    SCOPED_TRACE(step.sum);
    std::vector<uint8_t> out;
    FieldFun(Whole("PAYS"), 1, 2, out);
    ASSERT_EQ(out.size(), 8u);
    int64_t sum = 0;
    std::memcpy(&sum, out.data(), 8);
    EXPECT_EQ(sum, step.sum);
    // The declared result type must agree with the eight bytes just read as a whole number.
    EXPECT_EQ(FieldFunType(ftLongInt, 2), ftComp);
  }
}

// Records of MANY for the engine's loader: the record number's three bytes, then ID and NAME.
int g_many = 0;
// The counter is global, so a test must set it to 0 before loading to get ids from 1. ID lies at
// offset 3 and NAME at 7, where snprintf stays within the 20 bytes of the field.
int16_t LoadMany(void*, uint8_t* record) {
  const int n = ++g_many;
  std::memcpy(record + 3, &n, 4);
  std::snprintf(reinterpret_cast<char*>(record + 7), 20, "n%d", n);
  return 1;
}

TEST_F(SabTest, PreparedMasksSelectAsTheirTexts) {
  // Enough records in the constant part for a few of them to be held as their record numbers.
  g_many = 0;
  ASSERT_EQ(engine::znLoadRecords(SubSchFullName(*db_->Schema()->FindSubSchemaAddr("MANY")), "", "", 0, LoadMany,
                                  nullptr, 2000),
            0);
  const auto low = Int(10), high = Int(12);
  auto few = [&] { return Own(Whole("MANY")->Select(5, 5, 1, low.data(), high.data())); };
  struct Case {
    int operation, condition;
    const char* text;
    Ids rows;
  };
  // Condition 13 heeds the case of letters and 14 does not, so "N1?" finds rows only with 14. The
  // space closing "/^n1[02] /" matches the padding after the three-character name. The or brings
  // in n2000 from outside the three rows.
  const Case cases[] = {
      {1, 13, "n1*", {"10", "11", "12"}},
      {1, 14, "N1?", {"10", "11", "12"}},
      {1, 13, "N1?", {}},
      {1, 14, "??1", {"11"}},
      {1, 13, "/^n1[02] /", {"10", "12"}},
      {5, 13, "*2", {"12"}},
      {5, 13, "n*", {"10", "11", "12"}},
      {2, 13, "n2000", {"10", "11", "12", "2000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.operation << " " << c.condition << " " << c.text);
    tSAB* by_text = few();
    tSAB* by_text_out = by_text->Select(c.operation, c.condition, 2, c.text, nullptr);
    tSAB* sab = few();
    // Remembered so that the check below can tell by address whether the selection kept the row
    // set or built another.
    engine::tReqResult* rows_before = sab->Result();
    // One mask serves both selections of the case. The second one replaces operation 5 by 1, which
    // narrows in place and so returns an object that few() already owns.
    tSABMask mask(c.condition, 2, c.text);
    tSAB* out = sab->Select(c.operation, mask);
    EXPECT_EQ(Rows(out, "MANY"), c.rows);
    EXPECT_EQ(Rows(by_text_out, "MANY"), c.rows);
    if (c.operation == 5) {
      // A new object; this one keeps its rows.
      Own(out);
      Own(by_text_out);
      EXPECT_NE(out, sab);
      EXPECT_EQ(Rows(sab, "MANY"), (Ids{"10", "11", "12"}));
    } else {
      EXPECT_EQ(out, sab);
    }
    // Rows that all pass are kept as they are, nothing made anew.
    if (c.operation == 1 && c.rows.size() == 3) {
      EXPECT_EQ(sab->Result(), rows_before);
    }
    // Selecting again by the same prepared mask answers the same.
    EXPECT_EQ(Rows(few()->Select(c.operation == 5 ? 1 : c.operation, mask), "MANY"), c.rows);
  }
}

TEST_F(SabTest, APreparedMaskFollowsItsSelectionIntoAnotherTable) {
  FillCodes("CODES");
  FillCodes("CODESB");
  // The two tables hold the same titles but differ in their fields, so the mask must not stay
  // bound to the table it was first used on. Title "1" has no dot and does not match.
  tSABMask mask(13, 1, "1.*");
  EXPECT_EQ(Rows(Whole("CODES")->Select(1, mask), "CODES"), (Ids{"1.1", "1.2", "1.2.1"}));
  EXPECT_EQ(Rows(Whole("CODESB")->Select(1, mask), "CODESB"), (Ids{"1.1", "1.2", "1.2.1"}));
  // A field that is no text is matched through its text, as the plain selection does.
  FillPeople();
  tSABMask born(13, 5, "*/03/1999");
  EXPECT_EQ(Rows(Whole("PEOPLE")->Select(1, born), "PEOPLE"), (Ids{"1", "3", "5"}));
  // A mask on the record number fails as the plain selection does.
  tSABMask number(13, 0, "1*");
  EXPECT_THROW(Whole("PEOPLE")->Select(1, number), core::Exception);
  EXPECT_THROW(Whole("PEOPLE")->Select(1, 13, 0, "1*", nullptr), core::Exception);
}

}  // namespace
}  // namespace dblayer::testing
