// Codifier tables and the record change controller in this program: the service byte, the
// stored form, subordinate selections, the controller's operation and rights tables, its
// technical fields, codes and rollback.
#include "dblayer/data_changer.h"
#include "dblayer/record_checksum.h"
#include "engine/context.h"
#include "platform/testing/fake_clock.h"
#include "tests/dblayer/station_db_fixture.h"

namespace dblayer::testing {
namespace {

// A leaf is stored as its level and an owner as 255 minus its level, so level 2 gives 2 or 253. An
// owner at level 0 is the exception with 127. Levels up to 126 keep the two ranges apart, since
// owners then start at 129.
TEST(ServiceByte, LevelAndOwnerBothWays) {
  struct Case {
    int level;
    bool owner;
    uint8_t value;
  };
  for (const Case& c : {Case{0, false, 0}, Case{0, true, 127}, Case{1, false, 1}, Case{1, true, 254},
                        Case{2, true, 253}, Case{126, false, 126}, Case{126, true, 129}}) {
    EXPECT_EQ(sgSet(c.level, c.owner), c.value) << c.level << " " << c.owner;
    EXPECT_EQ(sgLevel(c.value), c.level) << int(c.value);
    EXPECT_EQ(sgIsOwner(c.value), c.owner) << int(c.value);
  }
}

// Kind 4 is enough by itself, whatever the field flags are. With kind 0 both fields must be
// marked, the code with 0x4000 and the service byte with 0x20000, and either one alone is not
// enough.
TEST(ServiceByte, CodifierByKindOrByFields) {
  struct Case {
    uint8_t kind;
    uint32_t code_flags;
    uint32_t service_flags;
    bool codifier;
  };
  for (const Case& c : {Case{4, 0x1000, 0x1000, true}, Case{0, 0x5000, 0x21000, true},
                        Case{0, 0x1000, 0x21000, false}, Case{0, 0x5000, 0x1000, false}}) {
    TSchemaDef def;
    TSubSchema* t = CreateSubSchema(&def, "T", "", "");
    t->PutSubSchemaKind(c.kind);
    CreateSubSchemaField(t, CreateSchemaField(&def, "C", "", ftCode, 3, 0, ""), c.code_flags, "", "");
    CreateSubSchemaField(t, CreateSchemaField(&def, "S", "", ftByte, 1, 0, ""), c.service_flags, "", "");
    EXPECT_EQ(IsCodeSub(*t), c.codifier) << int(c.kind) << " " << c.code_flags << " " << c.service_flags;
  }
}

class CodifierTest : public StationDbTest {
 protected:
  void SetUp() override {
    StationDbTest::SetUp();
    // A fatal failure inside OpenDatabase only returns from that function. The wrapper makes SetUp
    // stop as well, so no test goes on without a database.
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(Description()));
  }
  // TREE: a 3-level code, its service byte, a name. GOODS: a main key, a name, a price and the
  // technical fields.
  std::string Description() {
    TSchemaDef def;
    def.PutDataBaseName("SHOP");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(&def, name, "", type, size, 0, "");
    };
    TSubSchema* tree = CreateSubSchema(&def, "TREE", "", "");
    tree->PutModeOpen(3);
    // The value is the table's rights: 7 allows operations 1 to 4. RightsDecideWhatMayChange puts
    // other values on GOODS.
    tree->PutSubFlag(7);
    CreateSubSchemaField(tree, field("CODE", ftCode, 3), kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(tree, field("SG", ftByte, 1), kFieldData | kFieldCodeService, "", "");
    // One schema field serves both tables. It is bound to TREE here and to GOODS below.
    tpSchemaField* name = field("NAME", ftAsciz, 10);
    CreateSubSchemaField(tree, name, kFieldData, "", "");
    TSubSchema* goods = CreateSubSchema(&def, "GOODS", "", "");
    goods->PutModeOpen(3);
    goods->PutSubFlag(7);
    CreateSubSchemaField(goods, field("ID", ftLongInt, 4), kFieldData | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(goods, name, kFieldData, "", "");
    CreateSubSchemaField(goods, field("PRICE", ftLongInt, 4), kFieldData, "", "");
    CreateSubSchemaField(goods, field("КтоВвел", ftLongInt, 4), kFieldData, "", "");
    CreateSubSchemaField(goods, field("ДатаПриема", ftDate, 2), kFieldData, "", "");
    CreateSubSchemaField(goods, field("ДатаИзмен.", ftDate, 2), kFieldData, "", "");
    CreateSubSchemaField(goods, field("Ответств.", ftLongInt, 4), kFieldData, "", "");
    // The alias equals the own name of the field before it, so a lookup by name can mean either.
    // TechnicalFieldsOnAddAndCorrection therefore reads both by number.
    CreateSubSchemaField(goods, field("ОТВ2", ftLongInt, 4), kFieldData, "Ответств.", "");
    CreateSubSchemaField(goods, field("КонтрСумма", ftByte, 1), kFieldData, "", "");
    return WriteDescription(def);
  }
  // Answers a new table object that the caller has to own. If the table is not a tCode the test is
  // marked as failed, but the caller still gets the null pointer.
  tCode* Tree() {
    auto* t = dynamic_cast<tCode*>(db_->GetSubTable("TREE"));
    EXPECT_NE(t, nullptr);
    return t;
  }
  // Missing levels are filled with zeros to the three bytes of the field, so Code({1, 2}) is {1,
  // 2, 0} and Code({}) is the root.
  static std::vector<uint8_t> Code(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> code(bytes);
    code.resize(3, 0);
    return code;
  }
  // Adds the codes through the table.
  static void AddCodes(tCode* t, std::initializer_list<std::vector<uint8_t>> codes) {
    for (const std::vector<uint8_t>& code : codes) {
      // Each code is set as raw bytes in a change table of its own and then added. The assertion
      // leaves only this helper, so the calling test runs on after a failed add.
      core::Owned<tSimTable> change(t->CreateChangeTab(0));
      change->Rec()->SetField(t->CodeNumber(), code.data());
      ASSERT_GT(t->AddSimDomain(change.get()), 0);
    }
  }
  // The codes of the table's rows in code order, as "1.2".
  static std::vector<std::string> Codes(tCode* t) {
    // The table keeps this sort afterwards. The tests call KeyRecovery before they select or look
    // up again.
    t->UnSort();
    t->SetSortFieldByNum(t->CodeNumber(), false);
    t->Sort();
    std::vector<std::string> codes;
    // Rows are numbered from 1. ItemGet has to come before BufferCode, which reads the code of the
    // row fetched last.
    for (int32_t p = 1; p <= t->tItemNum(); ++p) {
      t->ItemGet(p);
      const std::vector<uint8_t> c = t->BufferCode();
      std::string text = std::to_string(c[0]);
      for (size_t i = 1; i < c.size() && c[i] != 0; ++i) text += "." + std::to_string(c[i]);
      codes.push_back(text);
    }
    return codes;
  }
};

TEST_F(CodifierTest, StoredFormEndsWithAnEmptyVersionedBlock) {
  core::Owned<tCode> t(Tree());
  EXPECT_EQ(t->StoreID(), 328);
  core::Owned<core::tStream> whole = MemoryStream();
  t->Store(*whole);
  core::Owned<core::tStream> plain = MemoryStream();
  // The qualified call skips the override and writes the base part alone, which serves as the
  // expected beginning of the full form and as a form without the block.
  t->tTabSelect::Store(*plain);
  const Bytes all = Contents(*whole), base = Contents(*plain);
  ASSERT_EQ(all.size(), base.size() + 5);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + static_cast<long>(base.size())), base);
  EXPECT_EQ(Bytes(all.end() - 5, all.end()), (Bytes{0xFA, 0x00, 0x05, 0x00, 0xFB}));

  // Both forms load, finding the code and service fields; what follows stays readable.
  for (const Bytes& form : {all, base}) {
    Bytes bytes = form;
    // A byte that belongs to the next object. A load that finds no block must leave it unread, and
    // a load that finds one must stop right before it.
    bytes.push_back(0x5A);
    core::Owned<core::tStream> s = MemoryStream(bytes);
    core::Owned<tCode> loaded(new tCode());
    loaded->Load(*s);
    EXPECT_EQ(loaded->CodeNumber(), 1);
    EXPECT_EQ(loaded->ServiceNumber(), 2);
    EXPECT_EQ(loaded->CodeLength(), 3);
    EXPECT_EQ(s->ReadU8(), 0x5A);
  }
  // A block that claims more than the stream holds is the stream's error.
  Bytes damaged = base;
  // Differs from the accepted block in one byte, 0x40 in place of 0x05, so it claims 64 bytes
  // although the stream ends after these five.
  for (uint8_t b : {0xFA, 0x00, 0x40, 0x00, 0xFB}) damaged.push_back(b);
  core::Owned<core::tStream> s = MemoryStream(damaged);
  core::Owned<tCode> loaded(new tCode());
  EXPECT_THROW(loaded->Load(*s), core::EStreamException);
}

TEST_F(CodifierTest, SubordinatesByFlags) {
  core::Owned<tCode> t(Tree());
  AddCodes(t.get(), {Code({1}), Code({1, 1}), Code({1, 2}), Code({2}), Code({2, 1})});
  struct Case {
    uint8_t flags;
    std::vector<uint8_t> code;
    std::vector<std::string> rows;
  };
  // Flag value 2 gives the next level only, and 3 gives those of them without subordinates, which
  // is none here since 1 and 2 both have some. With 4 the code itself comes along with what is
  // below it, while 0 leaves it out.
  for (const Case& c : {Case{2, Code({1}), {"1.1", "1.2"}}, Case{3, Code({}), {}},
                        Case{2, Code({}), {"1", "2"}}, Case{4, Code({1}), {"1", "1.1", "1.2"}},
                        Case{0, Code({2}), {"2.1"}}}) {
    // Drops the selection of the case before. Otherwise the next one would search only among the
    // rows already selected.
    t->KeyRecovery();
    t->Subordinate(1, c.flags, c.code.data());
    EXPECT_EQ(Codes(t.get()), c.rows) << int(c.flags);
  }
  // Non-owners of the next level: a leaf at level 1 is found, the owners are not.
  AddCodes(t.get(), {Code({3})});
  t->KeyRecovery();
  t->Subordinate(1, 3, Code({}).data());
  EXPECT_EQ(Codes(t.get()), (std::vector<std::string>{"3"}));
}

class ChangerTest : public CodifierTest {
 protected:
  core::Owned<tTable> Goods() { return core::Owned<tTable>(db_->GetSubTable("GOODS")); }
  // One operation through a new controller on the record at the position.
  static uint16_t Run(tTable* t, int op, int32_t position, const std::function<void(tIARecord&)>& edit = {}) {
    // The controller lives for one operation, so calls are linked through the table alone. The
    // order is fixed: the position first, then the start that fills the work record, the edit, and
    // the finish that writes. An add is run with position 0.
    core::Owned<tData_Changer> c(CreateDataChangerHook(t));
    c->SetParams(position);
    c->start_Change_Rec(op);
    if (edit) edit(*c->WorkRecord());
    c->finish_Change_Rec(op);
    return c->State();
  }
};

// Operation 1 adds, 2 corrects, 3 adds beside the current record and 4 deletes. Once the
// controller has added its record, a further add becomes a correction. A record marked as deleted
// turns a correction into a deletion, and with both marks 1, 2 and 3 all become a deletion.
TEST_F(ChangerTest, RealOperationByState) {
  core::Owned<tTable> goods = Goods();
  core::Owned<tData_Changer> c(CreateDataChangerHook(goods.get()));
  struct Case {
    uint16_t state;
    int real[5];  // for operations 0..4
  };
  for (const Case& k : {Case{0, {0, 1, 2, 3, 4}}, Case{kDcAdded, {0, 2, 2, 2, 4}},
                        Case{kDcMarkedDeleted, {0, 0, 4, 0, 4}}, Case{kDcAdded | kDcMarkedDeleted, {0, 4, 4, 4, 4}},
                        Case{kDcNoOperation, {0, 0, 0, 0, 0}}}) {
    // The state is put in directly, so the table of operations is checked without running any of
    // them.
    c->SetStateOfAdd(k.state);
    for (int op = 0; op <= 4; ++op) EXPECT_EQ(c->CovToRealOperation(op), k.real[op]) << k.state << " " << op;
  }
}

// Right 1 covers the adds 1 and 3, right 2 the correction and right 4 the deletion. The right is
// checked for the real operation: on a record marked as deleted a correction counts as a deletion,
// so it is refused with right 2 and allowed with right 4.
TEST_F(ChangerTest, RightsDecideWhatMayChange) {
  core::Owned<tTable> goods = Goods();
  // The table needs a record first, because on an empty one only adds are allowed and the rights
  // would not show.
  ASSERT_EQ(Run(goods.get(), 1, 0, [](tIARecord& r) { r.SetAsInteger("ID", 1); }) & kDcChanged, kDcChanged);
  struct Case {
    uint8_t rights;
    uint16_t state;
    bool allowed[5];
  };
  for (const Case& k : {Case{7, 0, {false, true, true, true, true}}, Case{1, 0, {false, true, false, true, false}},
                        Case{2, 0, {false, false, true, false, false}},
                        Case{2, kDcMarkedDeleted, {false, false, false, false, false}},
                        Case{4, kDcMarkedDeleted, {false, false, true, false, true}}}) {
    // The rights are changed in the open database's schema, so tables opened earlier are affected
    // too.
    db_->Schema()->FindSubSchemaAddr("GOODS")->PutSubFlag(k.rights);
    core::Owned<tData_Changer> c(CreateDataChangerHook(goods.get()));
    c->SetStateOfAdd(k.state);
    for (int op = 0; op <= 4; ++op) EXPECT_EQ(c->Can_Change_Rec(op), k.allowed[op]) << int(k.rights) << " " << op;
  }
  // On an empty table only an add, unless the record is known by its number.
  db_->Schema()->FindSubSchemaAddr("GOODS")->PutSubFlag(7);
  // Deletes the only record, which needs the rights 7 put back just before.
  EXPECT_EQ(Run(goods.get(), 4, 1) & kDcChanged, kDcChanged);
  core::Owned<tData_Changer> c(CreateDataChangerHook(goods.get()));
  EXPECT_TRUE(c->Can_Change_Rec(1));
  EXPECT_FALSE(c->Can_Change_Rec(2));
  EXPECT_EQ(ErrorOf([&] { c->start_Change_Rec(4); }), "Запрещено изменение данных");
  // The flag says that the record is known by its number, so the empty table no longer rules out a
  // correction.
  c->SetStateOfAdd(kDcPhysical);
  EXPECT_TRUE(c->Can_Change_Rec(2));
}

int32_t User77() {
  return 77;
}

TEST_F(ChangerTest, TechnicalFieldsOnAddAndCorrection) {
  platform::CivilTime day;
  // A fixed day keeps core::Today() the same through the test. Advancing the clock by 86400000
  // milliseconds then moves it by exactly one day.
  day.year = 2024, day.month = 3, day.day = 5, day.hour = 10;
  platform::FakeClock clock(day);
  platform::ScopedEnv scoped(&clock);
  core::ScopedHook<&SetCurrentUserHook> user(User77);
  core::Owned<tTable> goods = Goods();
  const uint16_t today = core::Today();
  Run(goods.get(), 1, 0, [](tIARecord& r) {
    r.SetAsInteger("ID", 1);
    r.SetAsString("NAME", "tea");
    r.SetAsInteger("ДатаПриема", 500);
    r.SetAsInteger("ОТВ2", 5);
  });
  // Refers to the table's own record buffer. Each ItemGet refills it, so the values read through
  // it are those of the row fetched last.
  tIARecord& r = *goods->Rec();
  goods->ItemGet(1);
  // The controller fills the technical fields itself when it writes. The user's number goes in as
  // 77, and the 500 entered in "ДатаПриема" is replaced by 0.
  EXPECT_EQ(r.GetAsInteger("КтоВвел"), 77);
  EXPECT_EQ(r.GetAsInteger("ДатаПриема"), 0);
  EXPECT_EQ(r.GetAsInteger("ДатаИзмен."), today);
  // Field 7 is "Ответств." itself; the name finds the alias of field 8, which is not set.
  EXPECT_EQ(r.GetAsIntegerByNumber(7), 77);
  EXPECT_EQ(r.GetAsIntegerByNumber(8), 5);
  bool equal = false;
  CheckRCV(&r, equal);
  EXPECT_TRUE(equal);

  // A correction a day later by another user: the change fields and the checksum follow,
  // who entered stays.
  clock.Advance(86400000);
  // The second hook lies over the first until the test ends. "КтоВвел" must still hold 77 after
  // the correction, while field 7 goes to 8.
  core::ScopedHook<&SetCurrentUserHook> other_user([]() -> int32_t { return 8; });
  EXPECT_EQ(Run(goods.get(), 2, 1, [](tIARecord& w) { w.SetAsInteger("PRICE", 4); }) & kDcChanged, kDcChanged);
  goods->ItemGet(1);
  EXPECT_EQ(r.GetAsInteger("PRICE"), 4);
  EXPECT_EQ(r.GetAsInteger("КтоВвел"), 77);
  EXPECT_EQ(r.GetAsInteger("ДатаИзмен."), today + 1);
  EXPECT_EQ(r.GetAsIntegerByNumber(7), 8);
  CheckRCV(&r, equal);
  EXPECT_TRUE(equal);

  // Nothing changed (trailing blanks are no change): nothing is written, no field is set.
  clock.Advance(86400000);
  EXPECT_EQ(Run(goods.get(), 2, 1, [](tIARecord& w) { w.SetAsString("NAME", "tea   "); }) & kDcChanged, 0);
  goods->ItemGet(1);
  // The clock stands two days past the first one, but the date stays at the day of the last real
  // correction.
  EXPECT_EQ(r.GetAsInteger("ДатаИзмен."), today + 1);
  EXPECT_EQ(r.GetAsString("NAME").substr(0, 4), "tea ");
}

// Answers every question of a controller with nothing, so that the rights decide.
class Owner : public core::tSObject {};

TEST_F(ChangerTest, TwoOwnedControllersNeverEditOneRecord) {
  core::Owned<tTable> goods = Goods();
  Run(goods.get(), 1, 0, [](tIARecord& r) { r.SetAsInteger("ID", 1); });
  Run(goods.get(), 1, 0, [](tIARecord& r) { r.SetAsInteger("ID", 2); });
  // Declared before the controllers and so destroyed after them, which keeps the pointers given to
  // SetOwnerObject valid.
  Owner owner_a, owner_b;
  core::Owned<tData_Changer> a(CreateDataChangerHook(goods.get()));
  core::Owned<tData_Changer> b(CreateDataChangerHook(goods.get()));
  a->SetOwnerObject(&owner_a);
  b->SetOwnerObject(&owner_b);
  a->SetParams(1);
  // This edit is never finished, so record 1 stays occupied to the end of the test.
  a->start_Change_Rec(2);
  b->SetParams(1);
  EXPECT_EQ(ErrorOf([&] { b->start_Change_Rec(2); }), "Вы уже изменяете эту запись!");
  b->SetParams(2);
  // The refused start leaves the controller usable: with another position it starts at once.
  EXPECT_EQ(ErrorOf([&] { b->start_Change_Rec(2); }), "");
  // Without owners nobody is kept apart.
  core::Owned<tData_Changer> c(CreateDataChangerHook(goods.get()));
  c->SetParams(1);
  EXPECT_EQ(ErrorOf([&] { c->start_Change_Rec(2); }), "");
}

TEST_F(ChangerTest, AViewReadsTheRecordWithoutRightsAndKeepsNobodyOff) {
  core::Owned<tTable> goods = Goods();
  Run(goods.get(), 1, 0, [](tIARecord& r) { r.SetAsInteger("ID", 1); });
  Run(goods.get(), 1, 0, [](tIARecord& r) { r.SetAsInteger("ID", 2); });
  // With no rights at all a change would be refused, so the start below succeeds only because a
  // view does not ask for them.
  db_->Schema()->FindSubSchemaAddr("GOODS")->PutSubFlag(0);
  Owner owner_a, owner_b;
  core::Owned<tData_Changer> viewer(CreateDataChangerHook(goods.get()));
  viewer->SetOwnerObject(&owner_a);
  viewer->SetParams(2);
  EXPECT_EQ(ErrorOf([&] { viewer->start_View_Rec(); }), "");
  EXPECT_EQ(viewer->WorkRecord()->GetAsInteger("ID"), 2);
  // A view sets none of the state flags, so it leaves no trace of an operation.
  EXPECT_EQ(viewer->State(), 0);
  // An editor of the same record is not kept off by the look at it.
  db_->Schema()->FindSubSchemaAddr("GOODS")->PutSubFlag(7);
  // The viewer is still open on record 2 and has a different owner, so the start would fail if a
  // view occupied the record.
  core::Owned<tData_Changer> editor(CreateDataChangerHook(goods.get()));
  editor->SetOwnerObject(&owner_b);
  editor->SetParams(2);
  EXPECT_EQ(ErrorOf([&] { editor->start_Change_Rec(2); }), "");
}

// Operation 3 takes the next code on the same level and operation 1 the next free one below the
// current record. The first level ends at 254 and the level below it at 255, so 1.254 is still
// followed by 1.255.
TEST_F(ChangerTest, CodesStopAtTheLevelsLimit) {
  core::Owned<tCode> t(Tree());
  AddCodes(t.get(), {Code({253}), Code({1}), Code({1, 254})});
  struct Case {
    int op;
    std::vector<uint8_t> current;
    std::string error;
    std::vector<uint8_t> next;
  };
  // The order of the cases matters. The second starts from the 254 that the first added, and the
  // fourth from the 1.255 that the third added.
  for (const Case& c : {Case{3, Code({253}), "", Code({254})}, Case{3, Code({254}), "Уровень кодификатора полностью заполнен!", {}},
                        Case{1, Code({1}), "", Code({1, 255})}, Case{3, Code({1, 255}), "Уровень кодификатора полностью заполнен!", {}}}) {
    t->KeyRecovery();
    const int32_t position = t->GetKeySel(t->CodeNumber(), c.current.data());
    ASSERT_GT(position, 0);
    core::Owned<tData_Changer> changer(CreateDataChangerHook(t.get()));
    changer->SetParams(position);
    EXPECT_EQ(ErrorOf([&] { changer->start_Change_Rec(c.op); }), c.error);
    // The refused start has made no code, so there is nothing to compare or to finish.
    if (!c.error.empty()) continue;
    std::vector<uint8_t> code(3);
    // The new code is in the work record as soon as the operation has started, before anything is
    // written.
    changer->WorkRecord()->GetField(t->CodeNumber(), code.data());
    EXPECT_EQ(code, c.next);
    changer->finish_Change_Rec(c.op);
    EXPECT_GT(changer->Number(), 0);
  }
}

TEST_F(ChangerTest, RollbackAfterAnAddLeavesNoRecord) {
  core::Owned<tTable> goods = Goods();
  core::Owned<tData_Changer> c(CreateDataChangerHook(goods.get()));
  c->SetParams(0);
  c->start_Change_Rec(1);
  c->WorkRecord()->SetAsInteger("ID", 3);
  int16_t level = 0;
  ClearTrans();
  // The table is entered in the cleared list before the transaction starts. Only the finish runs
  // inside it, so the write is what the rollback takes back.
  AddTransTab(goods.get());
  StartTransaction(level);
  c->finish_Change_Rec(1);
  EXPECT_GT(c->Number(), 0);
  EXPECT_EQ(c->State() & (kDcFinishInTrans | kDcAddInTrans | kDcChanged),
            kDcFinishInTrans | kDcAddInTrans | kDcChanged);
  RollBack();
  // The controller follows the rollback: it has no number or position any more, and the flags for
  // an added, stored or changed record are cleared. The entered values stay in the work record.
  EXPECT_EQ(c->Number(), 0);
  EXPECT_EQ(c->Position(), -1);
  EXPECT_EQ(c->State() & (kDcAdded | kDcPhysical | kDcChanged | kDcFinishInTrans), 0);
  EXPECT_EQ(c->WorkRecord()->GetAsInteger("ID"), 3);
  // Brings back the whole table before the rows are counted, so the zero is not the result of a
  // selection. The cast is needed because Goods() answers the tTable base.
  dynamic_cast<TAZnTable*>(goods.get())->KeyRecovery();
  EXPECT_EQ(goods->tItemNum(), 0);
}

TEST_F(ChangerTest, CommandsAddFindAndCorrectByKey) {
  core::Owned<tTable> goods = Goods();
  core::Owned<tData_Changer> adder(CreateDataChangerHook(goods.get()));
  adder->SetParams(0);
  adder->start_Change_Rec(1);
  adder->WorkRecord()->SetAsInteger("ID", 9);
  adder->WorkRecord()->SetAsString("NAME", "tea");
  int32_t key = 0;
  // Command 3 finishes the add and answers the main key through the pointer. The mask below
  // includes kDcCommandAdd and the expected value does not, so that flag has to be clear again
  // afterwards.
  adder->Command(3, &key);
  EXPECT_EQ(key, 9);
  EXPECT_EQ(adder->State() & (kDcAdded | kDcPhysical | kDcChanged | kDcCommandAdd), kDcAdded | kDcPhysical | kDcChanged);
  // A further add of the same controller corrects the record it added.
  adder->WorkRecord()->SetAsInteger("PRICE", 5);
  // The controller is now in the state kDcAdded, in which an add is carried out as a correction.
  // The table therefore still has one record.
  adder->Command(3, &key);
  EXPECT_EQ(goods->tItemNum(), 1);

  // Another controller finds the record by its key, corrects it and answers the key.
  core::Owned<tData_Changer> editor(CreateDataChangerHook(goods.get()));
  editor->SetParams(0);
  // Starts as an add without a record. Command 2 then reads the key through the pointer and moves
  // the controller to the record found.
  editor->start_Change_Rec(1);
  int32_t wanted = 9;
  editor->Command(2, &wanted);
  EXPECT_EQ(editor->Number(), adder->Number());
  EXPECT_EQ(editor->WorkRecord()->GetAsInteger("PRICE"), 5);
  editor->WorkRecord()->SetAsInteger("PRICE", 6);
  int32_t answered = 0;
  // Command 1 writes the correction. For this command the pointer only receives the key, so the 0
  // in it is replaced by 9.
  editor->Command(1, &answered);
  EXPECT_EQ(answered, 9);
  // The adder shows the same record: the price follows.
  EXPECT_EQ(adder->WorkRecord()->GetAsInteger("PRICE"), 6);
  goods->ItemGet(1);
  EXPECT_EQ(goods->Rec()->GetAsInteger("PRICE"), 6);

  // An unknown key leaves the controller without a record.
  wanted = 10;
  editor->Command(2, &wanted);
  EXPECT_EQ(editor->State(), 0);
}

TEST_F(ChangerTest, ControllerIsToldFromASimpleTable) {
  core::Owned<tTable> goods = Goods();
  core::Owned<tData_Changer> c(CreateDataChangerHook(goods.get()));
  core::Owned<tSimTable> simple(goods->CreateChangeTab(0));
  // Both report the same kind, so Kind() cannot tell them apart and IsDataChanger is needed.
  EXPECT_EQ(c->Kind(), simple->Kind());
  EXPECT_TRUE(IsDataChanger(c.get()));
  EXPECT_FALSE(IsDataChanger(simple.get()));
  EXPECT_EQ(ErrorOf([] { CreateData_Ch(nullptr); }), "Ошибка инициализации объекта изменения данных: некорректная таблица");
}

}  // namespace
}  // namespace dblayer::testing
