// Selection tables over engine tables: selections by key, range, mask, list and link, sorts
// (also by fields of merged tables), deletes with the referential rules, automatic keys, the
// handler's key cache, restrictors and the stored form.
#include "core/named_events.h"
#include "engine/context.h"
#include "tests/dblayer/station_db_fixture.h"
#include "core/scoped_hook.h"

namespace dblayer::testing {
namespace {

// Tests selection tables against a small database whose description is built in code and written
// out before it is opened. A table object carries its own selection and sort order over an engine
// table that other objects may share, so many tests change the data through one object and read it
// through another. The usual path is to add records through a change table, narrow or sort, then
// compare the values read row by row. Tables that a test opens are its own to dispose. The key
// cache is also tested alone, without a database, and one test stores a change table built purely
// in memory.
class TabSelectTest : public StationDbTest {
 protected:
  void SetUp() override {
    // The base fixture must be set up before the database opens. A fatal failure while opening
    // ends SetUp here, and the framework then skips the test body, so no test runs on a missing
    // database.
    StationDbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(Description()));
  }
  // SHOP.ZST: CLIENTS (main key ID, NAME, GRADE); ORDERS (automatic key NO, a plain reference
  // ID, F); NOTES (a cascade reference ID, TEXT); TICKETS (a 2-byte automatic key N); SMALL
  // (a signed 2-byte automatic key C).
  std::string Description() {
    TSchemaDef def;
    def.PutDataBaseName("SHOP");
    // One field object is attached to several tables below: the same ID serves CLIENTS, ORDERS and
    // NOTES. Fields are numbered from 1 in the order they are attached to a table, so ID is field
    // 1 in CLIENTS but field 2 in ORDERS. Tests that pass bare numbers depend on this order.
    tpSchemaField* id = CreateSchemaField(&def, "ID", "", ftLongInt, 4, 0, "");
    tpSchemaField* name = CreateSchemaField(&def, "NAME", "", ftAsciz, 20, 0, "");
    tpSchemaField* grade = CreateSchemaField(&def, "GRADE", "", ftLongInt, 4, 0, "");
    tpSchemaField* no = CreateSchemaField(&def, "NO", "", ftLongInt, 4, 0, "");
    tpSchemaField* f = CreateSchemaField(&def, "F", "", ftLongInt, 4, 0, "");
    tpSchemaField* text = CreateSchemaField(&def, "TEXT", "", ftAsciz, 10, 0, "");
    tpSchemaField* n = CreateSchemaField(&def, "N", "", ftWord, 2, 0, "");
    TSubSchema* clients = CreateSubSchema(&def, "CLIENTS", "", "");
    clients->PutModeOpen(3);
    CreateSubSchemaField(clients, id, kFieldData | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(clients, name, kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(clients, grade, kFieldData, "", "");
    TSubSchema* orders = CreateSubSchema(&def, "ORDERS", "", "");
    orders->PutModeOpen(3);
    CreateSubSchemaField(orders, no, kFieldData | kFieldUnique | kSpecAutomatic, "", "");
    CreateSubSchemaField(orders, id, kFieldData | kFieldKey, "", "");
    CreateSubSchemaField(orders, f, kFieldData, "", "");
    TSubSchema* notes = CreateSubSchema(&def, "NOTES", "", "");
    notes->PutModeOpen(3);
    // The cascade flag is the difference from ORDERS: when a client is deleted with cascading on,
    // its notes are deleted too, while its orders only have their ID set to zero.
    CreateSubSchemaField(notes, id, kFieldData | kFieldKey | kFieldCascadeLink, "", "");
    CreateSubSchemaField(notes, text, kFieldData, "", "");
    TSubSchema* tickets = CreateSubSchema(&def, "TICKETS", "", "");
    tickets->PutModeOpen(3);
    CreateSubSchemaField(tickets, n, kFieldData | kFieldUnique | kSpecAutomatic, "", "");
    CreateSubSchemaField(tickets, text, kFieldData, "", "");
    TSubSchema* small = CreateSubSchema(&def, "SMALL", "", "");
    small->PutModeOpen(3);
    CreateSubSchemaField(small, CreateSchemaField(&def, "C", "", ftInteger, 2, 0, ""),
                         kFieldData | kFieldUnique | kSpecAutomatic, "", "");
    return WriteDescription(def);
  }
  // Makes a new table object with a selection of its own; the caller disposes it. The check is an
  // EXPECT because an ASSERT cannot be used in a function that returns a value, so after a failed
  // cast the caller receives null.
  tTabSelect* Table(const char* name) {
    auto* t = dynamic_cast<tTabSelect*>(db_->GetSubTable(name));
    EXPECT_NE(t, nullptr);
    return t;
  }
  // Adds a record of "FIELD=value" pairs (numbers, else texts) through a change table.
  int32_t Add(tTable* t, std::initializer_list<std::pair<const char*, std::string>> values) {
    // The change table comes with the next automatic key already filled in. A caller that leaves
    // out NO therefore gets the next order number, and one that names it overrides the key.
    tSimTable* change = t->CreateChangeTab(0);
    for (const auto& [field, value] : values) {
      tIARecord& r = *change->Rec();
      const int n = r.FieldFromNameE(field);
      if (r.FieldType(n) == ftAsciz)
        r.SetAsStringByNumber(n, value);
      else
        r.SetAsIntegerByNumber(n, std::stoi(value));
    }
    int32_t result = 0;
    // The change table belongs to this helper, so it is disposed on the failing path as well, and
    // the exception goes on with its own type. The result on success is the record's number in the
    // table, not its position in the selection.
    try {
      result = t->AddSimDomain(change);
    } catch (...) {
      core::DisposeObject(change);
      throw;
    }
    core::DisposeObject(change);
    return result;
  }
  // The field's values over the table's rows in order.
  static std::vector<int32_t> Ints(tTable* t, const char* field) {
    // Reads through the table's own record, so a field of a merged table can be asked for as well.
    // Positions start at 1, and an empty selection gives an empty list. Afterwards the record
    // holds the last row read.
    std::vector<int32_t> values;
    const int n = t->Rec()->FieldFromNameE(field);
    for (int32_t p = 1; p <= t->tItemNum(); ++p) {
      t->ItemGet(p);
      values.push_back(t->Rec()->GetAsIntegerByNumber(n));
    }
    return values;
  }
  // Passes the address of a four-byte number, so it suits the long integer fields and "RowPos";
  // texts go to KeySelect directly. As the tests use them, mode 1 keeps the matches within the
  // selection, 2 adds matches and 4 takes them out; kind 0 is equal, 2 above, 3 greater or equal,
  // 4 below.
  static void Select(TTabSelect1* t, uint8_t mode, uint8_t kind, int32_t value, const char* field) {
    t->KeySelect(mode, kind, &value, field);
  }
  // Three clients 1, 2, 3 (grades 30, 10, 20) and orders 1..4 of clients 1, 2, 2, 3.
  void FillShop() {
    // Both tables must be empty beforehand: the tests rely on the client IDs matching the record
    // numbers, and on the automatic key numbering the orders from 1.
    tTabSelect* clients = Table("CLIENTS");
    Add(clients, {{"ID", "1"}, {"NAME", "Ivanov"}, {"GRADE", "30"}});
    Add(clients, {{"ID", "2"}, {"NAME", "Petrov"}, {"GRADE", "10"}});
    Add(clients, {{"ID", "3"}, {"NAME", "Sidorov"}, {"GRADE", "20"}});
    core::DisposeObject(clients);
    tTabSelect* orders = Table("ORDERS");
    for (int client : {1, 2, 2, 3}) Add(orders, {{"ID", std::to_string(client)}, {"F", "7"}});
    core::DisposeObject(orders);
  }
};

TEST_F(TabSelectTest, KeySelectNarrowsWidensAndRemoves) {
  tTabSelect* t = Table("ORDERS");
  // The orders name client 1 although CLIENTS is empty: adding a record does not require the
  // referenced one to exist.
  for (int f : {7, 8, 9}) Add(t, {{"ID", "1"}, {"F", std::to_string(f)}});
  Select(t, 1, 0, 7, "F");
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{7}));
  Select(t, 2, 0, 8, "F");
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{7, 8}));
  // Mode 4 takes the matching row out of {7, 8} and leaves {8}, so the next step starts from a
  // single row that does not match its value.
  Select(t, 4, 0, 7, "F");
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{8}));
  Select(t, 3, 0, 9, "F");
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{8, 9}));
  // Comparisons: greater or equal 8 within the selection.
  t->KeyRecovery();
  Select(t, 1, 3, 8, "F");
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{8, 9}));
  // "RowPos" (counted from 0) takes the row at that position whatever the mode.
  t->KeyRecovery();
  // The mode given is the widening one, yet the result is one row rather than three: position 2 of
  // {7, 8, 9} is the order with F 9.
  Select(t, 2, 0, 2, "RowPos");
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{9}));
  // A field the table lacks.
  try {
    Select(t, 1, 0, 1, "NOSUCH");
    ADD_FAILURE();
  } catch (const EDBException& e) {
    EXPECT_EQ(e.Code(), 15);
    EXPECT_NE(e.Message().find("ORDERS, поле : NOSUCH"), std::string::npos) << e.Message();
  }
  // The failed call left the previous selection in place.
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{9}));
  core::DisposeObject(t);
}

TEST_F(TabSelectTest, AddThroughANarrowedSelectionShowsTheNewRecord) {
  tTabSelect* t = Table("ORDERS");
  for (int f : {7, 8}) Add(t, {{"ID", "1"}, {"F", std::to_string(f)}});
  Select(t, 1, 0, 7, "F");
  ASSERT_EQ(Ints(t, "F"), (std::vector<int32_t>{7}));
  // The result is 3, the record's number in the table, although only two rows are selected. The
  // new row joins even though its F of 9 does not match the earlier condition: a selection is a
  // set of records, not a condition tested again later.
  EXPECT_EQ(Add(t, {{"ID", "1"}, {"F", "9"}}), 3);
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{7, 9}));
  // A sorted selection places it by the sort.
  t->SetSortField("F", true);
  // The flag true means descending, so {7, 9} becomes 9, 7, and the added 6 belongs at the end.
  t->Sort();
  EXPECT_EQ(Add(t, {{"ID", "1"}, {"F", "6"}}), 4);
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{9, 7, 6}));
  // Records added elsewhere stay outside the selection.
  tTabSelect* other = Table("ORDERS");
  Add(other, {{"ID", "1"}, {"F", "7"}});
  core::DisposeObject(other);
  // Touch makes the table notice the outside change. The new record has F 7, the very value first
  // selected, and still does not join, because it was added through another object.
  t->Touch();
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{9, 7, 6}));
  core::DisposeObject(t);
}

TEST_F(TabSelectTest, AddInsideATransactionJoinsTheSelectionAtTheCommit) {
  tTabSelect* t = Table("ORDERS");
  for (int f : {7, 8}) Add(t, {{"ID", "1"}, {"F", std::to_string(f)}});
  Select(t, 1, 0, 7, "F");
  int16_t level = 0;
  // The list of tables taking part is emptied first, then this table is entered, and only then
  // does the transaction start. The same three steps come before the later transactions too.
  ClearTrans();
  AddTransTab(t);
  StartTransaction(level);
  // The record number is known inside the transaction, but the selection still shows only 7 until
  // the commit.
  EXPECT_EQ(Add(t, {{"ID", "1"}, {"F", "9"}}), 3);
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{7}));
  Commit(level, true);
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{7, 9}));
  // Rolled back: the selection stays as it was.
  ClearTrans();
  AddTransTab(t);
  StartTransaction(level);
  Add(t, {{"ID", "1"}, {"F", "10"}});
  RollBack();
  t->Touch();
  EXPECT_EQ(Ints(t, "F"), (std::vector<int32_t>{7, 9}));
  // A selection freed before the commit is not told of it.
  ClearTrans();
  AddTransTab(t);
  StartTransaction(level);
  Add(t, {{"ID", "1"}, {"F", "11"}});
  // The table is freed while its added record is still waiting for the commit. The commit must
  // store the record without reaching for the freed selection.
  core::DisposeObject(t);
  Commit(level, true);
  tTabSelect* all = Table("ORDERS");
  // 11 was committed and is there; 10 is missing because its transaction was rolled back.
  EXPECT_EQ(Ints(all, "F"), (std::vector<int32_t>{7, 8, 9, 11}));
  core::DisposeObject(all);
}

TEST_F(TabSelectTest, RangeMaskListTransferAndLogic) {
  FillShop();
  tTabSelect* clients = Table("CLIENTS");
  const int32_t low = 10, high = 20;
  // The upper bound is passed before the lower one. Kind 2 includes both ends, so grades 10 and 20
  // match, which are clients 2 and 3.
  clients->KeyRange(1, 2, &high, &low, "GRADE");
  EXPECT_EQ(Ints(clients, "ID"), (std::vector<int32_t>{2, 3}));
  // Kind 0 leaves the ends out. The rows still selected have grades 10 and 20, exactly the ends,
  // so nothing remains.
  clients->KeyRange(1, 0, &high, &low, "GRADE");
  EXPECT_EQ(Ints(clients, "ID"), (std::vector<int32_t>{}));
  clients->KeyRecovery();
  // With true the mask ignores case: "*OV" matches the small "ov" that ends all three names. With
  // false the case counts, and "P*" finds only Petrov.
  clients->KeyWildCard(1, "NAME", true, "*OV");
  EXPECT_EQ(clients->tItemNum(), 3);
  clients->KeyWildCard(1, "NAME", false, "P*");
  EXPECT_EQ(Ints(clients, "ID"), (std::vector<int32_t>{2}));

  // The orders of the selected clients, by the link and by a list of values.
  tTabSelect* orders = Table("ORDERS");
  // Only client 2 is selected at this point, so its orders 2 and 3 are taken.
  orders->TransferList(1, "ID", clients);
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{2, 3}));
  orders->KeyRecovery();
  clients->KeyRecovery();
  // Grades above 15 belong to clients 1 and 3. Their IDs form the list, and through it orders 1
  // and 4 are selected. The list is a table of its own that the caller disposes.
  Select(clients, 1, 2, 15, "GRADE");
  tTable* ids = clients->KeyList("ID");
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids->tItemNum(), 2);
  orders->KeyFromList(1, "ID", dynamic_cast<TAZnTable*>(ids));
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{1, 4}));
  core::DisposeObject(ids);
  EXPECT_THROW(orders->KeyFromList(1, "ID", nullptr), EDBException);
  EXPECT_THROW(orders->TransferList(1, "ID", nullptr), EDBException);

  // Logic with another table's selection.
  tTabSelect* other = Table("ORDERS");
  Select(other, 1, 0, 2, "ID");
  // The union of {1, 4} with the other table's {2, 3} gives all four orders; taking the same {2,
  // 3} away again brings back {1, 4}.
  orders->LogicOper(engine::kLogicOr, other);
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{1, 2, 3, 4}));
  orders->LogicOper(engine::kLogicAndNot, other);
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{1, 4}));
  core::DisposeObject(other);
  core::DisposeObject(orders);
  core::DisposeObject(clients);
}

TEST_F(TabSelectTest, SortOrdersAndSelectionsKeepTheOrder) {
  FillShop();
  tTabSelect* clients = Table("CLIENTS");
  clients->SetSortField("GRADE", true);
  clients->Sort();
  EXPECT_TRUE(clients->Sorted());
  EXPECT_EQ(Ints(clients, "GRADE"), (std::vector<int32_t>{30, 20, 10}));
  // A selection of a sorted table comes sorted; positions still map to records.
  Select(clients, 1, 4, 25, "GRADE");
  EXPECT_EQ(Ints(clients, "GRADE"), (std::vector<int32_t>{20, 10}));
  clients->tGotoNum(1);
  EXPECT_EQ(clients->ConvPosToFiz(), 3);
  // Copies: of the selection unsorted, in full sorted, in full up to the first row.
  tTable* copy = clients->CopyTable();
  tTable* full = clients->CopyTableFull(-1);
  // The argument is the last row to copy, counted from 0, and -1 means no limit. With 0 only the
  // first sorted row, grade 20, is copied.
  tTable* first = clients->CopyTableFull(0);
  EXPECT_EQ(Ints(copy, "GRADE"), (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(Ints(full, "GRADE"), (std::vector<int32_t>{20, 10}));
  EXPECT_TRUE(dynamic_cast<tTabSelect*>(full)->Sorted());
  EXPECT_EQ(Ints(first, "GRADE"), (std::vector<int32_t>{20}));
  // Narrowing the copy must not reach the original, which keeps its two rows.
  Select(dynamic_cast<tTabSelect*>(copy), 1, 0, 10, "GRADE");
  EXPECT_EQ(clients->tItemNum(), 2);
  for (tTable* t : {copy, full, first}) core::DisposeObject(t);
  // "RowPos" on a sorted table: the unsorted selection gets the same record.
  Select(clients, 1, 0, 1, "RowPos");
  EXPECT_EQ(Ints(clients, "GRADE"), (std::vector<int32_t>{10}));
  clients->UnSort();
  EXPECT_FALSE(clients->Sorted());
  EXPECT_EQ(Ints(clients, "GRADE"), (std::vector<int32_t>{10}));
  // Sorting without sort fields is the unsorted order.
  clients->KeyRecovery();
  // The sort field set at the start is no longer in the list after UnSort, so this call has
  // nothing to sort by.
  clients->Sort();
  EXPECT_FALSE(clients->Sorted());
  EXPECT_EQ(Ints(clients, "ID"), (std::vector<int32_t>{1, 2, 3}));
  core::DisposeObject(clients);
}

TEST_F(TabSelectTest, SortFieldErrorsLeaveTheListUnchanged) {
  tTabSelect* t = Table("CLIENTS");
  t->SetSortFieldByNum(3, false);
  // The same field is refused even with the other direction: the list compares fields, not field
  // and direction together.
  EXPECT_EQ(ErrorOf([&] { t->SetSortFieldByNum(3, true); }),
            "Таблица CLIENTS Поле GRADE. Запрещено повторение ключа в списке ключей для сортировки");
  EXPECT_EQ(ErrorOf([&] { t->SetSortFieldByNum(-1, false); }),
            "Установка номера поля для сортировки таблицы CLIENTS: подан неверный номер поля (-1),");
  // An unknown name resolves to -1 and gives the same message as the wrong number itself.
  EXPECT_EQ(ErrorOf([&] { t->SetSortField("NOSUCH", false); }),
            "Установка номера поля для сортировки таблицы CLIENTS: подан неверный номер поля (-1),");
  // More fields than the list holds.
  t->SetSortFieldByNum(1, false);
  t->SetSortFieldByNum(2, false);
  // Field numbers start at 1, so 0 is refused, and the list stays at its three fields.
  EXPECT_EQ(ErrorOf([&] { t->SetSortFieldByNum(0, false); }),
            "Установка номера поля для сортировки таблицы CLIENTS: подан неверный номер поля (0),");
  EXPECT_EQ(t->SortCount(), 3);
  t->Sort();
  // The fields are fixed while the table is sorted, because the present order was built from them.
  EXPECT_EQ(ErrorOf([&] { t->SetSortFieldByNum(1, false); }),
            "Таблица CLIENTS. Установка ключа сортировки допустима только для несортированной таблицы");
  EXPECT_EQ(t->SortCount(), 3);
  core::DisposeObject(t);
}

TEST_F(TabSelectTest, MergedFieldsSelectAndSortTheOwner) {
  FillShop();
  tTabSelect* orders = Table("ORDERS");
  tAHandler* h = dynamic_cast<tAHandler*>(orders->Master());
  // The merged table stays with its owner: the test disposes only orders at the end.
  auto* clients = dynamic_cast<tTabSelect*>(h->MergePrimitive(orders, "ID", "CLIENTS", "ID"));
  ASSERT_NE(clients, nullptr);
  // Orders of clients graded above 15: clients 1 and 3.
  Select(orders, 1, 2, 15, "GRADE");
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(clients->tItemNum(), 3);
  // Widened by the orders of client 2 through its name.
  orders->KeySelect(2, 0, "Petrov", "NAME");
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{1, 2, 3, 4}));
  // Ordered by the client's grade, descending: 30 (order 1), 20 (order 4), 10 (orders 2, 3).
  orders->SetSortField("GRADE", true);
  orders->Sort();
  // Orders 2 and 3 share the grade 10 of client 2 and keep their record order.
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{1, 4, 2, 3}));
  EXPECT_EQ(Ints(orders, "GRADE"), (std::vector<int32_t>{30, 20, 10, 10}));
  orders->tGotoNum(2);
  EXPECT_EQ(orders->ConvPosToFiz(), 4);
  core::DisposeObject(orders);
}

TEST_F(TabSelectTest, ReferencedRecordIsNotDeletedWithoutCascade) {
  FillShop();
  tTabSelect* clients = Table("CLIENTS");
  try {
    // Cascading is not switched on in the description here, so the orders of client 2 block the
    // deletion. The exception is caught by hand because the details it carries are checked.
    clients->DeleteDomain(2);
    ADD_FAILURE();
  } catch (const EDelLinkedRecord& e) {
    EXPECT_EQ(e.Message(), "Запись не удалена, поскольку на неё обнаружены ссылки.");
    EXPECT_EQ(e.RecNo(), 2);
    // Field 1 is ID as CLIENTS numbers it; in ORDERS the same field is number 2.
    EXPECT_EQ(e.KeyField(), 1);
    ASSERT_NE(e.Table(), nullptr);
    EXPECT_EQ(e.Table()->tGetPos(), 2);
    EXPECT_EQ(e.Table()->ConvPosToFiz(), 2);
  }
  EXPECT_EQ(TransState(), 2);
  EXPECT_EQ(clients->tItemNum(), 3);
  tTabSelect* orders = Table("ORDERS");
  EXPECT_EQ(Ints(orders, "ID"), (std::vector<int32_t>{1, 2, 2, 3}));
  core::DisposeObject(orders);
  core::DisposeObject(clients);
}

TEST_F(TabSelectTest, CascadeDeletesLinksAndClearsPlainReferences) {
  // The flag 0x08 in the description switches cascading on, which Cascade() reports as 1 below. It
  // is set before the test makes its CLIENTS tables.
  db_->Schema()->FindSubSchemaAddr("CLIENTS")->PutSubFlag(0x08);
  FillShop();
  tTabSelect* notes = Table("NOTES");
  for (int client : {2, 1, 2}) Add(notes, {{"ID", std::to_string(client)}, {"TEXT", "n"}});
  tTabSelect* clients = Table("CLIENTS");
  EXPECT_EQ(clients->Cascade(), 1);
  std::vector<std::string> asked;
  // A local class cannot have static data members, so the log and the skipped name live in static
  // variables inside functions. They outlast the test, which is why both are cleared before use.
  struct Ask {
    static void Handler(core::tEventCall& call) {
      auto* ask = static_cast<tEvent_MayDeleteLinked*>(call.Data);
      Log().push_back(std::string(ask->Table->GetSubSchemaName()));
      // The answer 0 keeps the table asked about out of the deletion. Otherwise the answer is left
      // as it came and the table is processed.
      if (Skip() == ask->Table->GetSubSchemaName()) ask->Answer = 0;
    }
    static std::vector<std::string>& Log() {
      static std::vector<std::string> log;
      return log;
    }
    static std::string& Skip() {
      static std::string skip;
      return skip;
    }
  };
  Ask::Log().clear();
  Ask::Skip().clear();
  core::InstallEventHandler(db_, kEvMayDeleteLinked, core::Proc2EventHandler(Ask::Handler));
  clients->DeleteDomain(2);
  // Client 2 has two notes and two orders, yet the log names each table once: the question is put
  // per table, not per record.
  EXPECT_EQ(Ask::Log(), (std::vector<std::string>{"NOTES", "ORDERS"}));
  EXPECT_EQ(Ints(clients, "ID"), (std::vector<int32_t>{1, 3}));
  tTabSelect* orders = Table("ORDERS");
  // The plain references are zeroed, the records stay.
  EXPECT_EQ(Ints(orders, "ID"), (std::vector<int32_t>{1, 0, 0, 3}));
  notes->Touch();
  EXPECT_EQ(Ints(notes, "ID"), (std::vector<int32_t>{1}));

  // A table the application keeps out is left alone.
  Ask::Skip() = "ORDERS";
  // With client 1 selected, AbsDeleteRec(0) deletes the whole selection. NOTES still loses its
  // record of client 1, but order 1 keeps the ID of a client that is gone, since ORDERS was kept
  // out.
  Select(clients, 1, 0, 1, "ID");
  clients->AbsDeleteRec(0);
  EXPECT_EQ(clients->tItemNum(), 0);
  clients->KeyRecovery();
  EXPECT_EQ(Ints(clients, "ID"), (std::vector<int32_t>{3}));
  orders->Touch();
  EXPECT_EQ(Ints(orders, "ID"), (std::vector<int32_t>{1, 0, 0, 3}));
  notes->Touch();
  EXPECT_EQ(notes->tItemNum(), 0);
  // The handler is taken off the database before the test ends, with the same pair of event and
  // function it was installed with.
  core::RemoveEventHandler(db_, kEvMayDeleteLinked, core::Proc2EventHandler(Ask::Handler));
  for (tTable* t : std::initializer_list<tTable*>{orders, notes, clients}) core::DisposeObject(t);
}

TEST_F(TabSelectTest, WholeSelectionDeletesExactlyItsRecords) {
  FillShop();
  tTabSelect* orders = Table("ORDERS");
  Select(orders, 1, 0, 2, "ID");
  // Here 0 stands for the whole selection, orders 2 and 3. DeleteDomain below treats 0 as a wrong
  // number instead, so the two calls cannot be exchanged.
  orders->AbsDeleteRec(0);
  EXPECT_EQ(orders->tItemNum(), 0);
  orders->KeyRecovery();
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{1, 4}));
  // Positions that map to no record, and negative numbers, delete nothing.
  for (int32_t position : {0, -1, 3, 99})
    EXPECT_EQ(ErrorOf([&] { orders->DeleteDomain(position); }),
              core::Format("Неверный номер записи для удаления. Номер %d, таблица ORDERS", position));
  EXPECT_EQ(ErrorOf([&] { orders->AbsDeleteRec(-5); }),
            "Неверный номер записи для удаления. Номер -5, таблица ORDERS");
  EXPECT_EQ(orders->tItemNum(), 2);
  // A table opened for reading refuses.
  db_->SubSchemaClose("ORDERS");
  db_->Schema()->FindSubSchemaAddr("ORDERS")->PutModeOpen(1);
  tTabSelect* reader = Table("ORDERS");
  EXPECT_EQ(ErrorOf([&] { reader->DeleteDomain(1); }), "Изменение данных запрещено!");
  EXPECT_EQ(reader->tItemNum(), 2);
  core::DisposeObject(reader);
}

TEST_F(TabSelectTest, AutomaticKeys) {
  tTabSelect* t = Table("TICKETS");
  tSimTable* change = t->CreateChangeTab(0);
  // In an empty table the first automatic key is 1.
  EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(1), 1);
  core::DisposeObject(change);
  // Adds a record with the given key and returns the key offered to the next one. The second
  // change table is only read and never added, so it uses up no key.
  const auto next_after = [&](int32_t greatest) {
    Add(t, {{"N", std::to_string(greatest)}, {"TEXT", "x"}});
    tSimTable* c = t->CreateChangeTab(0);
    const int32_t key = c->Rec()->GetAsIntegerByNumber(1);
    core::DisposeObject(c);
    return key;
  };
  // The increment must carry from the low byte to the high one: FF 00 becomes 00 01 as stored. The
  // next case checks that 0xFFFE counts as 65534, not as a negative number.
  EXPECT_EQ(next_after(0x00FF), 0x0100);
  EXPECT_EQ(next_after(0xFFFE), 0xFFFF);
  core::DisposeObject(t);
  // Bytes FF FF (a signed -1) are the greatest: the key is not set.
  tTabSelect* small = Table("SMALL");
  Add(small, {{"C", "-1"}});
  tSimTable* c = small->CreateChangeTab(0);
  // No greater two-byte value exists, so the key stays 0 instead of wrapping round.
  EXPECT_EQ(c->Rec()->GetAsIntegerByNumber(1), 0);
  core::DisposeObject(c);
  core::DisposeObject(small);
}

TEST_F(TabSelectTest, CollidingAddRepeatsThroughTheKeyHook) {
  tTabSelect* t = Table("ORDERS");
  Add(t, {{"ID", "1"}});
  tSimTable* change = t->CreateChangeTab(0);
  // Key 2 is only proposed when the change table is made; nothing reserves it until the record is
  // added.
  EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(1), 2);
  // Meanwhile the key is taken.
  tTabSelect* other = Table("ORDERS");
  Add(other, {{"NO", "2"}, {"ID", "5"}});
  // The hook is a lambda without captures, and it can reach this variable only because it is
  // static. Static also means it keeps old values, hence the clearing.
  static std::vector<int> asked;
  asked.clear();
  {
    core::ScopedHook<&SetKeyRepeatHook> repeat([](int arg) {
      asked.push_back(arg);
      return true;
    });
    // Key 2 is taken by now. After the hook's yes the add is repeated with a fresh key 3, and the
    // change record shows that key as well. The hook was called twice, with 1 and then with 0.
    EXPECT_EQ(t->AddSimDomain(change), 3);
    EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(1), 3);
    EXPECT_EQ(asked, (std::vector<int>{1, 0}));
  }
  // Without the hook's yes the duplicate stands.
  change->Rec()->SetAsIntegerByNumber(1, 3);
  // The hook ended with its block, so nobody agrees to a new key and the taken 3 is an error. The
  // change table remains the test's to dispose.
  EXPECT_THROW(t->AddSimDomain(change), engine::EZNException);
  core::DisposeObject(change);
  core::DisposeObject(other);
  core::DisposeObject(t);
}

TEST_F(TabSelectTest, DistinctRowsAndTheGreatestValue) {
  FillShop();
  tTabSelect* orders = Table("ORDERS");
  std::vector<uint8_t> value;
  // Field 2 of ORDERS is ID. Its greatest value, 3, is in record 4, and the value comes back as
  // its four stored bytes, low byte first. With 1 as the third argument the least ID is sought,
  // found in record 1.
  EXPECT_EQ(MinMaxSubSearch(orders, 2, 0, value), 4);
  EXPECT_EQ(value, (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(MinMaxSubSearch(orders, 2, 1, value), 1);
  // F is 7 throughout, so the pairs are (1,7), (2,7), (2,7), (3,7), and one of the two orders of
  // client 2 drops out.
  DistinctSelect(orders, "ID;F");
  EXPECT_EQ(Ints(orders, "ID"), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_THROW(DistinctSelect(orders, "ID;NOSUCH"), EDBException);
  EXPECT_THROW(DistinctSelect(nullptr, ""), EDBException);
  EXPECT_THROW(MinMaxSubSearch(nullptr, 1, 0, value), EDBException);
  core::DisposeObject(orders);
  // The current user's code for technical fields comes from the project's hook.
  EXPECT_EQ(CurrentUserCode(), 0);
  {
    // The hook holds only inside this block; afterwards the code is 0 again.
    core::ScopedHook<&SetCurrentUserHook> user([] { return int32_t{42}; });
    EXPECT_EQ(CurrentUserCode(), 42);
  }
  EXPECT_EQ(CurrentUserCode(), 0);
}

// --- The key cache ----------------------------------------------------------------------------

int g_searches = 0;
// Stands in for the engine's search by a unique key: it counts the call and passes everything on
// unchanged. An answer from the cache does not come here, so the count tells the two apart.
int32_t CountedByUniq(engine::tReqResult* source, engine::tTableHandle table, int element,
                      uint32_t& reference, const void* value) {
  ++g_searches;
  return engine::znRecordByUniq(source, table, element, reference, value);
}

TEST_F(TabSelectTest, KeyLookupsGoThroughTheCache) {
  FillShop();
  core::ScopedHook<&SetZnRecordByUniq> counted(CountedByUniq);
  // Installed and reset after the filling, so only the lookups below are counted.
  g_searches = 0;
  tTabSelect* clients = Table("CLIENTS");
  const int32_t two = 2;
  EXPECT_EQ(clients->GetFromKey(1, &two), 2);
  EXPECT_EQ(clients->Rec()->GetAsStringByNumber(2).substr(0, 6), "Petrov");
  EXPECT_EQ(g_searches, 1);
  // Asking for the position or for mere existence uses the pair that GetFromKey stored, so the
  // count stays at 1.
  EXPECT_EQ(clients->GetKeySel(1, &two), 2);
  EXPECT_TRUE(clients->ExistsKey(1, &two));
  EXPECT_EQ(g_searches, 1);
  // Texts are found by their characters.
  EXPECT_EQ(clients->GetFromKey(2, "Sidorov"), 3);
  EXPECT_EQ(clients->GetFromKey(2, "Sidorov"), 3);
  EXPECT_EQ(g_searches, 2);

  // The cached record changed its key: searched again, and the stale pair goes.
  tSimTable* change = clients->CreateChangeTab(2);
  change->Rec()->SetAsIntegerByNumber(1, 20);
  clients->EditSimDomain(change, 2);
  core::DisposeObject(change);
  EXPECT_EQ(clients->GetFromKey(1, &two), 0);
  EXPECT_EQ(clients->Rec()->GetAsIntegerByNumber(1), 0);
  EXPECT_EQ(g_searches, 3);
  auto* h = static_cast<TZnHandler*>(clients->Master());
  EXPECT_EQ(h->KeyCache().SearchInCache(1, {2, 0, 0, 0}), -1);

  // A cached record outside the selection counts as stale there.
  const int32_t one = 1;
  EXPECT_EQ(clients->GetFromKey(1, &one), 1);
  tTabSelect* narrow = Table("CLIENTS");
  Select(narrow, 1, 0, 3, "ID");
  // The cache belongs to the handler and is shared by both tables. Record 1 is cached but lies
  // outside the narrow selection, so both lookups search again: one search for the wide table and
  // two here bring the count from 3 to 6. A missing key is 0 for GetFromKey but -1 for GetKeySel.
  EXPECT_EQ(narrow->GetFromKey(1, &one), 0);
  EXPECT_EQ(narrow->GetKeySel(1, &one), -1);
  EXPECT_EQ(g_searches, 6);
  core::DisposeObject(narrow);
  core::DisposeObject(clients);
}

TEST(RecKeyCache, LeastRecentlyUsedLeavesFirst) {
  tRecKeyCache cache;
  // Two bytes keep the keys 0 to 1000 distinct; with one byte, 256 would be the same key as 0.
  const auto key = [](int i) { return std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}; };
  // A thousand pairs fill the cache exactly without pushing one out, and key 0 gets the first
  // stamp.
  for (int i = 0; i < 1000; ++i) cache.Accept(1, key(i), i + 1);
  EXPECT_EQ(cache.Count(), 1000u);
  EXPECT_EQ(cache.StampOf(1, key(0)), tRecKeyCache::kClockStart);
  // Using key 0 again makes key 1 the oldest.
  cache.Accept(1, key(0), 1);
  cache.Accept(1, key(1000), 1001);
  EXPECT_EQ(cache.Count(), 1000u);
  EXPECT_EQ(cache.SearchInCache(1, key(0)), 1);
  EXPECT_EQ(cache.SearchInCache(1, key(1)), -1);
  EXPECT_EQ(cache.SearchInCache(1, key(1000)), 1001);
  // Forgetting the newest gives its stamp back; an empty key and a switched-off cache keep
  // nothing.
  const int32_t clock = cache.Clock();
  cache.DelFromCache(1, key(1000));
  EXPECT_EQ(cache.Clock(), clock - 1);
  cache.Accept(2, {}, 5);
  EXPECT_EQ(cache.SearchInCache(2, {}), -1);
  cache.ClearCache();
  cache.SetCapacity(0);
  cache.Accept(1, key(3), 4);
  EXPECT_EQ(cache.Count(), 0u);
  // Clearing put the clock back to its start, and a cache of capacity 0 takes no stamp for a pair
  // it does not keep.
  EXPECT_EQ(cache.Clock(), tRecKeyCache::kClockStart);
}

// A lookup that finds its key refreshes the pair it found without searching again: the pair
// found last must never answer for another key, nor outlive its leaving.
TEST(RecKeyCache, ThePairFoundLastAnswersOnlyForItself) {
  using Bytes = std::vector<uint8_t>;
  tRecKeyCache cache;
  cache.Accept(1, Bytes{7}, 10);
  cache.Accept(1, Bytes{7, 0}, 11);
  cache.Accept(2, Bytes{7}, 12);
  cache.Accept(1, Bytes{8}, 13);
  // The order matters: a hit is followed by a near miss, such as the same bytes under another
  // field, a longer key with the same beginning, or an empty key. A pair remembered from the
  // previous lookup and compared carelessly would give a wrong number here.
  const struct {
    int16_t field;
    Bytes key;
    int32_t number;
  } cases[] = {{1, {7}, 10}, {1, {7, 0}, 11}, {2, {7}, 12}, {1, {8}, 13}, {1, {7}, 10},
               {2, {7, 0}, -1}, {1, {}, -1}, {3, {7}, -1}, {1, {7}, 10}};
  for (const auto& c : cases)
    EXPECT_EQ(cache.SearchInCache(c.field, c.key), c.number) << c.field << " " << c.key.size();

  // Found, then forgotten or evicted: gone.
  EXPECT_EQ(cache.SearchInCache(1, Bytes{8}), 13);
  cache.DelFromCache(1, Bytes{8});
  EXPECT_EQ(cache.SearchInCache(1, Bytes{8}), -1);
  cache.SetCapacity(3);
  // Three pairs are left and the capacity is three, so the cache is full. Finding {7} does not
  // renew its stamp; only Accept does, so it still leaves first.
  EXPECT_EQ(cache.SearchInCache(1, Bytes{7}), 10);
  cache.Accept(1, Bytes{9}, 14);  // {7} is the oldest and leaves
  EXPECT_EQ(cache.SearchInCache(1, Bytes{7}), -1);
  EXPECT_EQ(cache.SearchInCache(1, Bytes{9}), 14);
  // A refresh through the pair found renews its number and its stamp.
  EXPECT_EQ(cache.SearchInCache(1, Bytes{7, 0}), 11);
  cache.Accept(1, Bytes{7, 0}, 21);
  // The renewed pair has the newest stamp, one below the clock.
  EXPECT_EQ(cache.StampOf(1, Bytes{7, 0}), cache.Clock() - 1);
  EXPECT_EQ(cache.SearchInCache(1, Bytes{7, 0}), 21);

  // A copy answers from its own pairs once the original changes or goes.
  EXPECT_EQ(cache.SearchInCache(2, Bytes{7}), 12);
  auto copy = std::make_unique<tRecKeyCache>(cache);
  tRecKeyCache assigned;
  assigned = cache;
  cache.ClearCache();
  EXPECT_EQ(cache.SearchInCache(2, Bytes{7}), -1);
  for (tRecKeyCache* other : {copy.get(), &assigned}) {
    EXPECT_EQ(other->SearchInCache(2, Bytes{7}), 12);
    other->DelFromCache(2, Bytes{7});
    EXPECT_EQ(other->SearchInCache(2, Bytes{7}), -1);
    EXPECT_EQ(other->SearchInCache(1, Bytes{9}), 14);
    // Of the three pairs copied, {7} under field 2 was removed, which leaves {7, 0} and {9}. The
    // second pass also shows that the two copies do not share their pairs.
    EXPECT_EQ(other->Count(), 2u);
  }
}

// --- Restrictors ------------------------------------------------------------------------------

TEST_F(TabSelectTest, OneValueRestrictorNarrowsAfterAChange) {
  FillShop();
  tTabSelect* orders = Table("ORDERS");
  const int32_t two = 2, three = 3;
  // The arguments after the value are the field number (2, ID in ORDERS), the kind of comparison
  // and the mode, with 0 and 1 meaning equal and narrow as in KeySelect.
  auto* limit = new tOneLimit(orders, &two, 2, 0, 1);
  orders->Restrictors()->Add(limit);
  // Adding a restrictor filters nothing by itself. The selection changes when the table is told
  // that records changed, or when Filters is called.
  EXPECT_EQ(orders->tItemNum(), 4);
  core::SendMess(orders->Master(), nullptr, 8, 0, kMsgRecordsChanged);
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{2, 3}));
  // A second restrictor widening by another value.
  orders->Restrictors()->Add(new tOneLimit(orders, &three, 2, 0, 2));
  orders->SetSortField("NO", true);
  orders->Sort();
  // The restrictors apply in the order they were added: the first narrows to orders 2 and 3 of
  // client 2, the second adds order 4 of client 3. The descending sort by NO gives 4, 3, 2.
  orders->Filters();
  EXPECT_EQ(Ints(orders, "NO"), (std::vector<int32_t>{4, 3, 2}));

  // Copies are independent.
  tResMaster* copy = nullptr;
  ASSERT_TRUE(orders->Restrictors()->CopyAllRestrict(copy));
  ASSERT_EQ(copy->Restrictors().size(), 2u);
  auto* copied = dynamic_cast<tOneLimit*>(copy->Restrictors()[0]);
  ASSERT_NE(copied, nullptr);
  const int32_t one = 1;
  // The copy now limits by 1, while the first byte of the original's value is still 2, so the
  // value itself was copied and not a pointer to it.
  copied->SetLLimit(&one);
  EXPECT_EQ(limit->Value()[0], 2);
  EXPECT_EQ(copied->Value()[0], 1);
  core::DisposeObject(copy);

  // Field number 0 is refused in the constructor, so no object comes to exist.
  EXPECT_EQ(ErrorOf([&] { tOneLimit bad(orders, &one, 0, 0, 1); }),
            "Ошибка инициализации \"рестриктора\" поля");
  core::DisposeObject(orders);
}

// --- The stored form --------------------------------------------------------------------------

TEST_F(TabSelectTest, StoredFormNamesTheDatabaseAndLoadsEmpty) {
  FillShop();
  tTabSelect* t = Table("CLIENTS");
  core::Owned<core::tStream> whole = MemoryStream();
  t->Store(*whole);
  core::Owned<core::tStream> zn = MemoryStream();
  // The qualified call bypasses the overriding Store and writes only the inner part, so the test
  // can find that part inside the whole form.
  t->TZnTable::Store(*zn);
  const Bytes all = Contents(*whole), middle = Contents(*zn);
  // The 9 bytes in front are the length byte, the four letters of SHOP and four zero bytes; four
  // more bytes close the form after the inner part.
  ASSERT_EQ(all.size(), 9 + middle.size() + 4);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 9), (Bytes{4, 'S', 'H', 'O', 'P', 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(all.begin() + 9, all.end() - 4), middle);
  EXPECT_EQ(Bytes(all.end() - 4, all.end()), (Bytes{0, 1, 0xFF, 0xFF}));
  EXPECT_EQ(t->StoreID(), 1239);

  // Loaded while the database is open: an empty selection over the table, Cascade as the
  // description now says.
  db_->Schema()->FindSubSchemaAddr("CLIENTS")->PutSubFlag(0x08);
  core::Owned<core::tStream> s = MemoryStream(all);
  auto* loaded = new tTabSelect();
  loaded->Load(*s);
  EXPECT_EQ(loaded->Master(), t->Master());
  EXPECT_EQ(loaded->TableHandle(), t->TableHandle());
  EXPECT_EQ(loaded->Cascade(), 1);
  // The rows selected when storing are not restored: the table comes back empty, and KeyRecovery
  // brings in all three clients.
  EXPECT_EQ(loaded->tItemNum(), 0);
  EXPECT_TRUE(loaded->Virtual());
  loaded->KeyRecovery();
  EXPECT_EQ(loaded->tItemNum(), 3);
  core::DisposeObject(loaded);
  core::DisposeObject(t);
}

TEST_F(TabSelectTest, MergedTablesComeBackWithTheStoredForm) {
  FillShop();
  tTabSelect* orders = Table("ORDERS");
  auto* h = dynamic_cast<tAHandler*>(orders->Master());
  h->MergePrimitive(orders, "ID", "CLIENTS", "ID");
  core::Owned<core::tStream> s = MemoryStream();
  orders->Store(*s);
  // Storing leaves the stream at its end, so it is rewound before loading.
  s->Seek(0);
  auto* loaded = new tTabSelect();
  loaded->Load(*s);
  ASSERT_EQ(loaded->MergedTables().size(), 1u);
  auto* clients = dynamic_cast<tTabSelect*>(loaded->MergedTables()[0]);
  ASSERT_NE(clients, nullptr);
  EXPECT_EQ(clients->Master(), db_->SubSchemaOpen("CLIENTS"));
  // Both come back over their tables: the owner selects through the merged field.
  loaded->KeyRecovery();
  Select(loaded, 1, 0, 10, "GRADE");
  EXPECT_EQ(Ints(loaded, "NO"), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Ints(loaded, "GRADE"), (std::vector<int32_t>{10, 10}));
  core::DisposeObject(loaded);
  core::DisposeObject(orders);
}

TEST_F(DbLayerTest, ChangeTableStoresItsRecordAsAPeer) {
  auto* record = new tMemRecord(2, "GOODS", "GOODS");
  record->AddField(ftLongInt, 4, "QTY");
  record->AddField(ftAsciz, 10, "NAME");
  // The fields come first, because the buffer allocated here has to have room for them.
  record->AllocateRecord();
  auto* change = new tSimTable(record);
  core::Owned<core::tStream> s = MemoryStream();
  change->Store(*s);
  const Bytes bytes = Contents(*s);
  // The record is the first subject; the reference to it closes the form.
  ASSERT_GE(bytes.size(), 2u);
  // The reference is a two-byte number, low byte first: 1 for the first subject.
  EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{1, 0}));
  s->Seek(0);
  auto* loaded = new tSimTable();
  loaded->Load(*s);
  // Awaken comes after loading and before the record is asked for; the record is stored as a
  // separate subject that the table only refers to.
  loaded->Awaken();
  ASSERT_NE(loaded->Rec(), nullptr);
  EXPECT_EQ(loaded->Rec()->FieldNum(), 2);
  EXPECT_EQ(loaded->Rec()->FieldName(2), "NAME");
  loaded->Rec()->SetAsIntegerByNumber(1, 77);
  // QTY is the first field, so its low byte is byte 0 of the table's buffer. Finding 77 there
  // shows that the loaded record writes into the table's own memory.
  EXPECT_EQ(loaded->Buffer()[0], 77);
  core::DisposeObject(loaded);
  core::DisposeObject(change);
}

TEST_F(TabSelectTest, APlainTableOffersSelectionsSortsAndKeyLists) {
  // 0x08, 0x80 selections and the complement, 0x100 sorting, 0x200 key lists, 0x400 a
  // selection by another table's values; the open mode's bits stay.
  tTabSelect* t = Table("CLIENTS");
  const uint16_t operations = 0x08 | 0x80 | 0x100 | 0x200 | 0x400;
  EXPECT_EQ(t->TableFlag() & operations, operations);
  // Outside these bits the flags must equal those of the base class, so the derived table adds
  // operations and changes nothing else.
  EXPECT_EQ(t->TableFlag() & ~operations, t->TTabSelect1::TableFlag() & ~operations);
  core::DisposeObject(t);
}

}  // namespace
}  // namespace dblayer::testing
