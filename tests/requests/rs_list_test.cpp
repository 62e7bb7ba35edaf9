// Result-set field lists: join field numbers, names and the stored form.
#include <algorithm>

#include "tests/requests/morvina_schema.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {
namespace {

// Checks a three-table join list against its stored bytes and its field numbering. SetUp opens a
// database over the MORVINA description and looks up the tables, and ThreeItems builds PCMDS -
// PERS - DEPT from them, each item owned by the one before. Some tests store the list and load it
// again, at times with the bytes altered in between; others ask for join field numbers and names.
// The table pointers are good only until TearDown disposes of the database.
class RSListTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    db_ = dblayer::ProjectOpenBySchema(core::Owned<dblayer::TSchemaDef>(MorvinaSchema()), true, "", 0);
    // A failed assertion leaves SetUp here, before the lookups below go through a null db_.
    ASSERT_NE(db_, nullptr);
    pcmds_ = db_->Schema()->FindSubSchemaAddr("PCMDS");
    pers_ = db_->Schema()->FindSubSchemaAddr("PERS");
    dept_ = db_->Schema()->FindSubSchemaAddr("DEPT");
  }
  void TearDown() override {
    // The database goes before the units that the base fixture shuts down, the reverse of SetUp.
    core::DisposeObject(db_);
    RequestsTest::TearDown();
  }
  // PCMDS, PERS reached by КодЛица (named "Лица"), DEPT reached from PERS by КодОтдела.
  core::Owned<tRSCollection> ThreeItems() {
    core::Owned<tRSCollection> list(new tRSCollection());
    auto* base = new tRSItem();
    base->SetPath(Path1(pcmds_));
    auto* persons = new tRSItem();
    // Leaves PCMDS by its field 3, КодЛица, and enters PERS by its field 1, also КодЛица.
    persons->SetPath(Path2(pcmds_, 3, pers_, 1));
    persons->SetName("Лица");
    persons->SetOwnerItem(base);
    auto* depts = new tRSItem();
    depts->SetPath(Path2(pers_, 3, dept_, 1));
    depts->SetOwnerItem(persons);
    // The order of insertion numbers the tables 1, 2, 3. Both the stored owner indexes and the
    // join field numbers depend on it.
    list->Insert(base);
    list->Insert(persons);
    list->Insert(depts);
    return list;
  }

  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* pcmds_ = nullptr;
  dblayer::TSubSchema* pers_ = nullptr;
  dblayer::TSubSchema* dept_ = nullptr;
};

// A string as stored: a length byte, then the characters, so "DEPT" is 4, D, E, P, T. The cast
// leaves room for at most 255 bytes.
Bytes Str(const std::string& s) { return Cat({{static_cast<uint8_t>(s.size())}, Text(s)}); }
const Bytes kMorvina = Cat({Str("MORVINA"), {0}});

TEST_F(RSListTest, ThreeItemListIsStoredAsItsFixedBytes) {
  core::Owned<tRSCollection> list = ThreeItems();
  // Tables and fields are stored by name, not by number. Owners are not stored within the items
  // but follow the last one: a count of 3, then the two-byte indexes -1 (no owner), 0 and 1, low
  // byte first.
  const Bytes expected = Cat({
      GraphHead(), Named("tRSCollection"), {3, 0, 8, 0, 8, 0},
      // PCMDS alone
      Named("tRSItem"), {0}, kMorvina, {1, 0}, Str("PCMDS"), {0}, {0, 0},
      // "Лица": PCMDS.КодЛица - PERS.КодЛица
      Named("tRSItem"), Str("Лица"), kMorvina, {2, 0}, Str("PCMDS"), Str("КодЛица"),
      Str("КодЛица"), Str("PERS"), {0}, {0, 0},
      // PERS.КодОтдела - DEPT.КодОтдела
      Named("tRSItem"), {0}, kMorvina, {2, 0}, Str("PERS"), Str("КодОтдела"), Str("КодОтдела"),
      Str("DEPT"), {0}, {0, 0},
      // owners
      {3, 0, 0xFF, 0xFF, 0, 0, 1, 0},
  });
  EXPECT_EQ(Stored(list.get()), expected);
  core::Owned<tRSCollection> loaded = Loaded<tRSCollection>(expected);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Count(), 3);
  EXPECT_EQ(loaded->Item(0)->OwnerItem(), nullptr);
  EXPECT_EQ(loaded->Item(1)->OwnerItem(), loaded->Item(0));
  EXPECT_EQ(loaded->Item(2)->OwnerItem(), loaded->Item(1));
  EXPECT_EQ(loaded->Item(1)->GetTableDescr(), pers_);
  // The bytes hold only the name КодОтдела; loading has found its number in PERS again.
  EXPECT_EQ(loaded->Item(2)->Path()->steps[0].outgoing, 3);
  EXPECT_EQ(loaded->Item(1)->Name(), "Лица");
  // Storing the loaded list again shows that reading lost nothing, including what the checks above
  // do not look at.
  EXPECT_EQ(Stored(loaded.get()), expected);
}

TEST_F(RSListTest, OwnerIndexesOfAnotherCountAreSkipped) {
  core::Owned<tRSCollection> list = ThreeItems();
  // The stored list ends with its owner block: a two-byte count and three two-byte indexes, 8
  // bytes in all.
  Bytes bytes = Stored(list.get());
  // Two owner indexes for three items.
  bytes.resize(bytes.size() - 8);
  bytes.insert(bytes.end(), {2, 0, 0xFF, 0xFF, 0, 0});
  // The stream is kept here instead of calling Loaded, because its position after the read is
  // checked too.
  core::Owned<core::tStream> s = MemoryStream(bytes);
  core::Owned<core::tSObject> object(s->Get());
  auto* loaded = dynamic_cast<tRSCollection*>(object.get());
  ASSERT_NE(loaded, nullptr);
  // Skipped indexes are still read to their end, so whatever follows the list in a stream would be
  // found at its place.
  EXPECT_EQ(s->GetPos(), s->GetSize());
  // Index 0 was given for this item; no owner shows that the block was dropped whole, not applied
  // as far as it goes.
  EXPECT_EQ(loaded->Item(1)->OwnerItem(), nullptr);
}

TEST_F(RSListTest, StoredListWhoseTableWasRemovedReportsIt) {
  core::Owned<tRSCollection> list = ThreeItems();
  Bytes bytes = Stored(list.get());
  // DEPT renamed to a table the description lacks.
  const Bytes dept = Str("DEPT");
  // The length byte is part of the pattern, so at[0] is the 4 and at[1] the D. Overwriting one
  // letter gives "XEPT" and leaves every length valid.
  auto at = std::search(bytes.begin(), bytes.end(), dept.begin(), dept.end());
  ASSERT_NE(at, bytes.end());
  at[1] = 'X';
  // Static because the handler's lambda captures nothing and can reach no local variable. Cleared
  // since it outlives a run of the test.
  static std::vector<std::string> reasons;
  reasons.clear();
  core::Owned<core::tStream> s = MemoryStream(bytes);
  // The handler has to be on the stream before Get, as the missing table is reported during
  // reading.
  core::InstallEventHandler(s.get(), dblayer::kEvNotifyInvalid,
                            core::Proc2EventHandler([](core::tEventCall& call) {
                              reasons.push_back(
                                  static_cast<dblayer::tEvent_NotifyInvalid*>(call.Data)->Reason);
                            }));
  core::Owned<core::tSObject> object(s->Get());
  auto* loaded = dynamic_cast<tRSCollection*>(object.get());
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0], "Не найден описатель таблицы \"XEPT\".");
  // The item stays in the list without a table description, so the list keeps its three items.
  EXPECT_EQ(loaded->Item(2)->GetTableDescr(), nullptr);
  // 9 was the first field of DEPT, after the 4 of PCMDS and 4 of PERS. Without its description the
  // third table adds no numbers.
  EXPECT_EQ(JTableNo(loaded, 9), 0);
}

TEST_F(RSListTest, JoinFieldNumbersNamesAndLengths) {
  core::Owned<tRSCollection> list = ThreeItems();
  // PCMDS 4 fields, PERS 4, DEPT 2.
  struct Case {
    // `n` counts through the fields of all tables from 1; `table` and `field` are the expected
    // 1-based parts, both 0 when n is out of range.
    int n, table, field;
    std::string name;
    uint32_t length;
  } cases[] = {
      {0, 0, 0, "", 0},
      {-1, 0, 0, "", 0},
      {1, 1, 1, "Код[Команды принтеров]", 4},
      {4, 1, 4, "Описание[Команды принтеров]", 200},
      {5, 2, 1, "КодЛица[Лица]", 4},
      {9, 3, 1, "КодОтдела[Отделы]", 4},
      {10, 3, 2, "Название[Отделы]", 30},
      {11, 0, 0, "", 0},
  };
  // For n = 9, the 4 fields of PCMDS and 4 of PERS are passed, leaving field 1 of table 3. The ten
  // fields end at 10, so 11 fails like 0 and -1.
  for (const Case& c : cases) {
    EXPECT_EQ(JTableNo(list.get(), c.n), c.table) << c.n;
    EXPECT_EQ(JFieldNo(list.get(), c.n), c.field) << c.n;
    // The brackets hold the item's own name if it was given one, as "Лица"; the other two items
    // still show a text for their table.
    EXPECT_EQ(rsFieldName(list.get(), c.n), c.name) << c.n;
    EXPECT_EQ(rsFieldLength(list.get(), c.n), c.length) << c.n;
  }
  EXPECT_EQ(JTableNo(nullptr, 1), 0);
}

TEST_F(RSListTest, TableNamesEndWithDotsAtThirtyCharacters) {
  core::Owned<tRSCollection> list = ThreeItems();
  // "Команды принтеров," is 18, "Лица," 23; "Отделы" would reach 29: it fits.
  EXPECT_EQ(rsListTBNames(list.get()), "Команды принтеров,Лица,Отделы,");
  // The list stops at the first name that does not fit: "Отделы" would only reach 18 + 6 = 24, yet
  // it is not tried, and the dots stand for both.
  list->Item(1)->SetName("Лица отделов");
  // 18 + 13 = 31: the second name would pass 30.
  EXPECT_EQ(rsListTBNames(list.get()), "Команды принтеров,...");
  list->Item(1)->SetName("Лица и");
  // 18 + 7 = 25, then "Отделы" (6) would make 31.
  EXPECT_EQ(rsListTBNames(list.get()), "Команды принтеров,Лица и,...");
}

// A field name in a fixed 11 bytes: the length, the characters, then zeros. The name may take at
// most 10 bytes, or the copy would run past the end; "КодОтдела" takes 9.
Bytes Field11(const std::string& name) {
  Bytes b(11, 0);
  b[0] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), b.begin() + 1);
  return b;
}

TEST_F(RSListTest, ConditionOverAJoinStoresItsFieldsAsReferencesIntoTheList) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* unique = new tLimitReq(kOpUnique, 1, nullptr);
  auto* sub = new tReqLimit(kOpAnd, false);
  // The request gets the raw pointer: release() gives up ownership here, so the test must not free
  // the list.
  sub->SetRSList(ThreeItems().release());
  unique->SetSubRequest(sub);
  // PCMDS.КодЛица (3) and PERS.КодОтдела (4 + 3).
  dblayer::PFieldList fields = dblayer::NewFieldList(nullptr, 2);
  fields->fields = {3, 7};
  unique->SetFieldList(std::move(fields));
  root->Insert(unique);
  const Bytes stored = Stored(root.get());
  // A field is stored as the index of its list item and its name. Join number 7 becomes item 1
  // with КодОтдела, since 7 - 4 = 3 is that field's number in PERS.
  const Bytes tail = Cat({{2, 0}, Cat({Str("MORVINA"), {0}}), Cat({Str("PCMDS"), {0, 0, 0}}),
                          {0, 0}, Field11("КодЛица"), {1, 0}, Field11("КодОтдела"), {0xFF, 0xFF}});
  // Without this check, stepping back by the tail's length could go before the start of the stored
  // bytes.
  ASSERT_GE(stored.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), stored.end() - static_cast<long>(tail.size())));
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(stored);
  ASSERT_NE(loaded, nullptr);
  auto* back = static_cast<tLimitReq*>(loaded->Children()[0]);
  ASSERT_NE(back->FieldList(), nullptr);
  // Item index and name are turned back into join numbers: item 1 starts after 4 fields, and 4 + 3
  // = 7.
  EXPECT_EQ(back->FieldList()->fields, (std::vector<int16_t>{3, 7}));
  EXPECT_EQ(back->GroupField(), -1);
  ASSERT_NE(back->SubRequest()->RSList(), nullptr);
  EXPECT_EQ(back->SubRequest()->RSList()->Count(), 3);
  EXPECT_EQ(Stored(loaded.get()), stored);
  // With the list's table gone from the description, the entries are -1.
  Bytes renamed = stored;
  // PCMDS followed by three zeros also occurs in the list's first item. The item index and field
  // name after it make the pattern match only the head of the field list.
  const Bytes table = Cat({Str("PCMDS"), {0, 0, 0}, {0, 0}, Field11("КодЛица")});
  auto at = std::search(renamed.begin(), renamed.end(), table.begin(), table.end());
  ASSERT_NE(at, renamed.end());
  at[1] = 'X';
  core::Owned<core::tStream> s = MemoryStream(renamed);
  static std::vector<std::string> reasons;
  reasons.clear();
  core::InstallEventHandler(s.get(), dblayer::kEvNotifyInvalid,
                            core::Proc2EventHandler([](core::tEventCall& call) {
                              reasons.push_back(static_cast<dblayer::tEvent_NotifyInvalid*>(call.Data)->Reason);
                            }));
  core::Owned<core::tSObject> object(s->Get());
  auto* missing = dynamic_cast<tRootReq*>(object.get());
  ASSERT_NE(missing, nullptr);
  // Looks for the reason anywhere among the reports, so others may come with it.
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "Не найден описатель таблицы \"XCMDS\"."), reasons.end());
  // Both entries are lost, even the one in PERS, whose table still exists; the field list keeps
  // its length of two.
  EXPECT_EQ(static_cast<tLimitReq*>(missing->Children()[0])->FieldList()->fields, (std::vector<int16_t>{-1, -1}));
}

}  // namespace
}  // namespace requests::testing
