// Table objects: the page geometry, logical merges and their stored form over tables held in
// memory, companion fields, and engine tables made by their handler: positions and record
// numbers, changes through change tables in transactions, notification, the stored form.
#include "core/log_hook.h"
#include "core/soundex.h"
#include "core/stream_cache.h"
#include "core/stream_registry.h"
#include "core/system_hooks.h"
#include "dblayer/compound_record.h"
#include "engine/context.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "core/scoped_hook.h"

namespace dblayer::testing {
namespace {

// Optimize takes the page geometry by reference and answers whether it had to change it. A length
// of 10 with a count of 100000 gives 102 records a page, or 80 when capped, with 2 pages either
// way; a length or a count of zero still gives a usable geometry, 8 records in 3 pages.
TEST(TablePageGeometry, OptimizeFollowsRecordLengthAndCount) {
  struct Case {
    uint32_t length;
    int32_t count;
    bool capped;
    uint16_t records, pages;
  } cases[] = {
      {100, 1000, false, 15, 4}, {300, 0, false, 8, 3},  {10, 100000, true, 80, 2},
      {10, 100000, false, 102, 2}, {200, 3, false, 12, 2}, {0, 50, false, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " " << c.count << " " << c.capped);
    // Both start at zero, which matches no expected geometry, so the first call must answer true.
    // The second call gets the values the first one left here, so it must answer false.
    uint16_t r = 0, p = 0;
    EXPECT_TRUE(tStrSubdTable::Optimize(c.length, c.count, c.capped, r, p));
    EXPECT_EQ(r, c.records);
    EXPECT_EQ(p, c.pages);
    // The same geometry again is no change.
    EXPECT_FALSE(tStrSubdTable::Optimize(c.length, c.count, c.capped, r, p));
  }
}

// --- Tables held in memory --------------------------------------------------------------------

constexpr int16_t kIdMemTable = 30001;

// A stream table over records kept in a memory stream.
class MemTable : public tStrSubdTable {
  VT_CLASS(MemTable)
 public:
  // Leaves the table without a record and a record stream until Load has run; a table made this
  // way must be loaded before rows are read or appended.
  MemTable() = default;
  // The stream's unit is one record of RecordLen bytes, so Seek, Read, Write and GetSize in this
  // class count records, not bytes. The record's layout must therefore be settled before it comes
  // here, as KeyRecord does by calling AllocateRecord.
  explicit MemTable(tIARecord* record) : tStrSubdTable(record) {
    SetRecStream(new core::tRamStream(4, static_cast<uint16_t>(record->RecordLen()), 16));
  }
  int16_t StoreID() const override { return kIdMemTable; }
  // The base restores the record first, because the new stream takes its unit from that record's
  // length. The stream starts empty: a loaded table has its fields and merges but none of the rows
  // appended before storing. Without a record no stream is made.
  void Load(core::tStream& stream) override {
    tStrSubdTable::Load(stream);
    if (own_rec_ != nullptr)
      SetRecStream(new core::tRamStream(4, static_cast<uint16_t>(own_rec_->RecordLen()), 16));
  }
  void ItemScan() override {
    // cur_pos_ counts from 1 and the stream from 0, so position 1 reads element 0. The row is
    // brought into the buffer before the base's scan step, so that what this step does with the
    // record sees the new row and not the previous one.
    rec_stream_->Seek(cur_pos_ - 1);
    rec_stream_->Read(buffer_.data(), 1);
    tStrSubdTable::ItemScan();
  }
  int32_t tItemNum() override { return rec_stream_->GetSize(); }
  // Sets the fields through the own record and writes buffer_, which works because the record's
  // fields lie in that buffer. The row the table was showing is overwritten there, while cur_pos_
  // stays, so a test calls ItemGet before it reads fields again.
  void Append(int32_t key, std::string_view text) {
    own_rec_->SetAsIntegerByNumber(1, key);
    own_rec_->SetAsStringByNumber(2, text);
    rec_stream_->Seek(rec_stream_->GetSize());
    rec_stream_->Write(buffer_.data(), 1);
  }
  // Opens the inherited flag to the tests: with it set, AddTable accepts a merge by a key that is
  // not unique, which MergeRefusals relies on.
  void SetRelation() { is_relation_ = 1; }
};
VT_DEFINE_CLASS(MemTable, tStrSubdTable, 0)

// A record "NAME" of a key (long integer) and a text; the key unique when asked.
tMemRecord* KeyRecord(const std::string& name, const std::string& key, bool unique,
                      const std::string& text = "TEXT") {
  auto* r = new tMemRecord(2, name, name);
  r->AddField(ftLongInt, 4, key);
  r->AddField(ftAsciz, 10, text);
  // The flag is added to the field's present specifics, so whatever AddField set there stays.
  if (unique) r->SetSpecific(1, r->FieldSpecific(1) | kSpecUniqueKey);
  r->AllocateRecord();
  return r;
}

// Holds an owner table with the keys 2 and 7 and a client table with the unique keys 1 and 2, so
// the owner's first row has a partner and its second has none. The fixture disposes of both
// tables; a test that merges clients_ into owner_ gives it away and must set the pointer to null.
class MemTableTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    // The class is registered under the number StoreID answers, so that a stream can make a
    // MemTable again when Reload, or a stored list of merged tables, reads one back.
    core::RegisterTypeAs(MemTable::StaticClass(), kIdMemTable, "");
    owner_ = new MemTable(KeyRecord("ORDERS", "CLIENT", false, "NOTE"));
    owner_->Append(2, "second");
    owner_->Append(7, "none");
    clients_ = new MemTable(KeyRecord("CLIENTS", "ID", true, "NAME"));
    clients_->Append(1, "Ivanov");
    clients_->Append(2, "Petrov");
  }
  void TearDown() override {
    core::DisposeObject(owner_);
    core::DisposeObject(clients_);
    DbLayerTest::TearDown();
  }
  // Stores the table and loads it as a new one.
  MemTable* Reload(MemTable* table) {
    // The caller owns the new table. The stream is set back to its start because Put leaves it
    // behind the stored object. An object of another class gives null, which the caller has to
    // check.
    core::Owned<core::tStream> s = MemoryStream();
    s->Put(table);
    s->Seek(0);
    return dynamic_cast<MemTable*>(s->Get());
  }

  MemTable* owner_ = nullptr;
  MemTable* clients_ = nullptr;
};

TEST_F(MemTableTest, MergedTableFollowsTheOwnersRecord) {
  // Field 1 of the owner, CLIENT, is linked with field 1 of the client table, ID. The joined
  // record numbers the owner's fields first: 1 CLIENT, 2 NOTE, 3 ID, 4 NAME.
  owner_->AddTable(1, 1, clients_);
  MemTable* merged = clients_;
  // The owner disposes of its merged tables, so the fixture's pointer is cleared; otherwise
  // TearDown would dispose of the same table twice.
  clients_ = nullptr;
  EXPECT_TRUE(owner_->HasSubjectsTable());
  EXPECT_TRUE(merged->HasOwnerTable());
  EXPECT_EQ(merged->OwnerTable(), owner_);
  ASSERT_TRUE(owner_->Rec()->IsCompaund());
  EXPECT_EQ(owner_->Rec()->FieldNum(), 4);
  EXPECT_NE(owner_->Rec()->FieldSpecific(1) & kSpecMergeLink, 0u);

  // The owner's first row has the key 2. That is the ID of the second client, so field 4 of the
  // joined record shows "Petrov".
  EXPECT_EQ(owner_->ItemGet(1), 2);
  EXPECT_FALSE(owner_->tEndOfData());
  EXPECT_EQ(owner_->Rec()->GetAsStringByNumber(4), "Petrov");
  // A key the merged table lacks leaves its buffer empty.
  owner_->ItemGet(2);
  // The end is reached because row 2 is the last of the owner's two rows; it says nothing about
  // the key 7 having no partner.
  EXPECT_TRUE(owner_->tEndOfData());
  EXPECT_EQ(owner_->Rec()->GetAsIntegerByNumber(3), 0);
  EXPECT_EQ(owner_->Rec()->GetAsStringByNumber(4), "");
}

TEST_F(MemTableTest, WideKeysAreReadInFull) {
  // Keys wider than any fixed area: the lookup compares all of them.
  const auto wide = [](const std::string& name, bool unique) {
    auto* r = new tMemRecord(2, name, name);
    r->AddField(ftAsciz, 400, "KEY");
    r->AddField(ftLongInt, 4, "N");
    if (unique) r->SetSpecific(1, r->FieldSpecific(1) | kSpecUniqueKey);
    r->AllocateRecord();
    return r;
  };
  auto* owner = new MemTable(wide("OWNER", false));
  auto* keys = new MemTable(wide("KEYS", true));
  // Both texts begin with the same 389 letters and differ in the 390th. A lookup that compared a
  // shorter part would take them for equal and could find the first row, with N 1, where the
  // second is wanted.
  const std::string a(390, 'a'), b = std::string(389, 'a') + "b";
  // Both tables get the same two rows, written one after the other from the start of a new stream:
  // N is 1 beside the first text and 2 beside the second. N then tells which row a lookup has
  // found.
  for (auto* t : {owner, keys}) {
    t->OwnPIRec()->SetAsStringByNumber(1, a);
    t->OwnPIRec()->SetAsIntegerByNumber(2, 1);
    t->RecStream()->Write(t->Buffer(), 1);
    t->OwnPIRec()->SetAsStringByNumber(1, b);
    t->OwnPIRec()->SetAsIntegerByNumber(2, 2);
    t->RecStream()->Write(t->Buffer(), 1);
  }
  // The joined record is KEY, N, KEY, N, so field 4 is the N of the merged table. The positions
  // are read as 2 and then 1, so the lookup also has to go back to an earlier row.
  owner->AddTable(1, 1, keys);
  owner->ItemGet(2);
  EXPECT_EQ(owner->Rec()->GetAsIntegerByNumber(4), 2);
  owner->ItemGet(1);
  EXPECT_EQ(owner->Rec()->GetAsIntegerByNumber(4), 1);
  // The merged table goes with its owner, so keys is not disposed of separately.
  core::DisposeObject(owner);
}

TEST_F(MemTableTest, MergeRefusals) {
  // The same shape as the fixture's client table but without the unique flag on ID. A refused
  // AddTable leaves the table with the caller, which is why this one can be offered again below,
  // where the relation accepts and takes it over.
  MemTable* plain = new MemTable(KeyRecord("CLIENTS", "ID", false, "NAME"));
  EXPECT_EQ(ErrorOf([&] { owner_->AddTable(1, 1, plain); }),
            "Логическое слияние таблиц по неуникальному ключу (поле \"ID\" таблицы \"CLIENTS\") "
            "запрещено, попытка слияния к таблице \"ORDERS\" по полю \"CLIENT\".");
  // The client table's key is unique, so this refusal has another ground: NOTE is a text and ID a
  // long integer. The message must name both tables with their fields.
  try {
    owner_->AddTable(2, 1, clients_);
    FAIL();
  } catch (const EDBException& e) {
    EXPECT_EQ(e.Code(), 18);
    EXPECT_NE(e.Message().find("ORDERS, поле: NOTE; CLIENTS, поле: ID"), std::string::npos);
  }
  // Nothing changed by the refusals.
  EXPECT_FALSE(owner_->HasSubjectsTable());
  EXPECT_FALSE(owner_->Rec()->IsCompaund());
  // The link flag is what a successful merge sets on the owner's field, as the first merge test
  // shows for field 1. Here it must not be left on field 2 by the attempt that failed.
  EXPECT_EQ(owner_->Rec()->FieldSpecific(2) & kSpecMergeLink, 0u);
  // A relation may merge by any key.
  owner_->SetRelation();
  owner_->AddTable(1, 1, plain);
  EXPECT_TRUE(owner_->HasSubjectsTable());
}

TEST_F(MemTableTest, MergedTablesComeBackFromTheStoredForm) {
  owner_->AddTable(1, 1, clients_);
  clients_ = nullptr;
  // A second merge by a field of the first merged record: stored by that sub-record.
  auto* cities_rec = new tMemRecord(1, "CITIES", "CITIES");
  cities_rec->AddField(ftAsciz, 10, "CITY");
  cities_rec->SetSpecific(1, cities_rec->FieldSpecific(1) | kSpecUniqueKey);
  cities_rec->AllocateRecord();
  // Field 4 of the joined record is the client's NAME, so this merge hangs on a merged table and
  // not on the owner's own fields. The record grows to 2 + 2 + 1 = 5 fields, and the number 4 must
  // come back after loading.
  owner_->AddTable(4, 1, new MemTable(cities_rec));
  MemTable* loaded = Reload(owner_);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->MergedTables().size(), 2u);
  EXPECT_EQ(loaded->MergedTables()[0]->OwnerField(), 1);
  EXPECT_EQ(loaded->MergedTables()[0]->LinkField(), 1);
  EXPECT_EQ(loaded->MergedTables()[0]->AutoKey(), 0);
  EXPECT_EQ(loaded->MergedTables()[1]->OwnerField(), 4);
  EXPECT_EQ(loaded->MergedTables()[1]->DataFName(), "CITIES");
  EXPECT_EQ(loaded->Rec()->FieldNum(), 5);
  core::DisposeObject(loaded);

  // Without merged tables the list is the count 0 alone: the stored form ends there.
  core::Owned<core::tStream> s = MemoryStream();
  // Stored directly rather than through Put, so the bytes end with the table's own data and the
  // last two are the 16-bit count of merged tables.
  MemTable* alone = new MemTable(KeyRecord("X", "K", false));
  alone->Store(*s);
  const Bytes bytes = Contents(*s);
  EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0, 0}));
  core::DisposeObject(alone);
}

TEST_F(MemTableTest, OldEntriesAndVanishedFieldsOnLoad) {
  // The owner's part up to its merged-table count, then entries of both forms by hand.
  core::Owned<core::tStream> head = MemoryStream();
  owner_->Store(*head);
  Bytes prefix = Contents(*head);
  // The owner has no merged tables, so its stored form ends in the two bytes of a zero count. They
  // are cut off to make room for a count written by hand.
  prefix.resize(prefix.size() - 2);

  core::Owned<core::tStream> s = MemoryStream(prefix);
  // The stream is made from the prefix, and writing goes on behind it. Without this move the new
  // count would not be sure to follow the owner's part.
  s->Seek(static_cast<int32_t>(prefix.size()));
  s->WriteU16(3);
  // An older entry: numbers, no marker.
  s->Put(clients_);
  s->WriteI16(1);
  s->WriteI16(1);
  // A marked entry whose link field no longer exists.
  MemTable* gone = new MemTable(KeyRecord("GONE", "ID", true));
  s->Put(gone);
  s->WriteU16(kMergedEntryMarker);
  // The length is given because the text has zero bytes inside: 1 + 1 + 6 + 1 + 6 = 15. Built from
  // the literal alone, the string would end at the first zero and hold just "1". The entry by
  // names below has 1 + 1 + 6 + 1 + 2 = 11.
  s->WriteStr(std::string("1\0CLIENT\0NOSUCH", 15));
  // A marked entry by names.
  MemTable* other = new MemTable(KeyRecord("OTHER", "ID", true));
  s->Put(other);
  s->WriteU16(kMergedEntryMarker);
  s->WriteStr(std::string("1\0CLIENT\0ID", 11));
  core::DisposeObject(gone);
  core::DisposeObject(other);

  s->Seek(0);
  MemTable* loaded = new MemTable();
  loaded->Load(*s);
  // Of the three entries the one whose link field is missing is dropped, and loading goes on with
  // the entry after it. The record has 2 own fields and 2 from each remaining table, 6 in all.
  ASSERT_EQ(loaded->MergedTables().size(), 2u);
  EXPECT_EQ(loaded->MergedTables()[0]->DataFName(), "CLIENTS");
  EXPECT_EQ(loaded->MergedTables()[1]->DataFName(), "OTHER");
  EXPECT_EQ(loaded->MergedTables()[1]->OwnerField(), 1);
  EXPECT_EQ(loaded->Rec()->FieldNum(), 6);
  core::DisposeObject(loaded);
}

TEST_F(MemTableTest, ChangeTableHoldsACopyOfTheRecord) {
  // A position fills the change table from that row, here the second with the key 7; position 0
  // gives a cleared record, as tested further down.
  tSimTable* change = owner_->CreateChangeTab(2);
  EXPECT_EQ(change->Kind(), kKindSimTable);
  EXPECT_EQ(change->Master(), owner_);
  EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(1), 7);
  // A stream table adds nothing by itself and starts no transaction.
  EXPECT_THROW(owner_->AddSimDomain(change), core::EError);
  // In these tests 2 is the answer when no transaction is running, so it is checked after changes
  // that were refused as well as after finished ones.
  EXPECT_EQ(TransState(), 2);
  core::DisposeObject(change);
  try {
    owner_->AddSimDomain(nullptr);
    FAIL();
  } catch (const EDBException& e) {
    EXPECT_EQ(e.Code(), 1);
  }
  // Cleared: zeros.
  change = owner_->CreateChangeTab(0);
  EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(1), 0);
  core::DisposeObject(change);
  EXPECT_EQ(ErrorOf([] { tTable t(nullptr); }),
            "Ошибка инициализации таблицы: некорректная инт. запись");
  EXPECT_EQ(ErrorOf([] { tSimTable t(nullptr); }),
            "Ошибка инициализации \"простой\" таблицы: некорректная инт. запись");
}

// The companions of the text in field 1 are found in fields 3 and 4 although a number lies
// between. The checks for -1 cover a companion itself, a field that is not text, a text followed
// by an ordinary text, and a null record.
TEST(CompanionFields, SoundAndOSKFieldsFollowTheirTextField) {
  tMemRecord r(6, "PEOPLE", "PEOPLE");
  r.AddField(ftAsciz, 30, "ФИО");
  r.AddField(ftLongInt, 4, "N");
  r.AddField(ftAsciz, 30, "ОСК");
  r.AddField(ftAsciz, 10, "Звучание");
  r.AddField(ftAsciz, 10, "Город");
  r.AddField(ftAsciz, 10, "Улица");
  r.AllocateRecord();
  EXPECT_EQ(FindOSKField(&r, 1), 3);
  EXPECT_EQ(FindSoundField(&r, 1), 4);
  EXPECT_EQ(FindSoundField(&r, 4), -1);  // a companion has none
  EXPECT_EQ(FindOSKField(&r, 3), -1);
  EXPECT_EQ(FindSoundField(&r, 2), -1);  // not text
  EXPECT_EQ(FindSoundField(&r, 5), -1);  // followed by an ordinary text field
  EXPECT_EQ(FindSoundField(nullptr, 1), -1);
  EXPECT_TRUE(ExistOSKField(&r));

  r.SetAsStringByNumber(1, "Сидоров Иван");
  // Each calculation reads the text field and writes into its companion. The expected value puts
  // the first name "ИВАН" before a shortened and recoded surname, "СИТОР"; the sound field must
  // equal Soundex of the whole text.
  CalcOSKField(&r);
  CalcSoundField(&r);
  EXPECT_EQ(r.GetAsStringByNumber(3), "ИВАНСИТОР");
  EXPECT_EQ(r.GetAsStringByNumber(4), core::Soundex("Сидоров Иван"));
  // A name in Latin letters gives an empty companion, and the value calculated for the previous
  // name must not stay behind.
  r.SetAsStringByNumber(1, "Smith John");
  CalcOSKField(&r);
  EXPECT_EQ(r.GetAsStringByNumber(3), "");
}


// --- Engine tables ----------------------------------------------------------------------------

// A table whose repeat hook gives a duplicate name a new one, as the hook of a selection table
// gives a new key.
class RenamingTable : public TZnTable {
  VT_CLASS(RenamingTable)
 public:
  RenamingTable(tIARecord* record, engine::tTableHandle handle) : TZnTable(record, handle) {}
  // Answering 1 asks AddSimDomain to try again with the changed record, 0 ends the attempts. The
  // hook is also called once more at the end, without an error after a success, so a null error
  // must not lead to a new name.
  int RepAddSim(std::exception_ptr error, tSimTable* change, int mode) override {
    // Recorded before the early return, so the list holds the mode of each call, while
    // in_transaction grows just for the calls that rename.
    asked.push_back(mode);
    if (error == nullptr || give_up) return 0;
    in_transaction.push_back(IsTransaction());
    // The number of calls so far makes the name, so the first repeat uses "renamed1" and a second
    // in a row would use "renamed2" instead of meeting the same duplicate.
    change->Rec()->SetAsStringByNumber(1, "renamed" + std::to_string(asked.size()));
    return 1;
  }
  bool give_up = false;
  std::vector<int> asked;
  std::vector<bool> in_transaction;
};
VT_DEFINE_CLASS(RenamingTable, TZnTable, 0)

class EngineTableTest : public DbLayerTest {
 protected:
  // The engine has to run before the database is opened, and the table's files are made from the
  // description found in the opened database. A failed step ends SetUp, so no later step works
  // with a null db_.
  void SetUp() override {
    DbLayerTest::SetUp();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    db_ = DataBaseOpen(Description(3), true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaAddr("GOODS")), 0);
  }
  void TearDown() override {
    engine_.Stop();
    DbLayerTest::TearDown();
  }
  // BASE.ZST: table GOODS of a unique text NAME (20) and a number QTY, in the open mode.
  std::string Description(uint16_t mode, const std::string& name = "BASE") {
    TSchemaDef def;
    def.PutDataBaseName(name);
    tpSchemaField* text = CreateSchemaField(&def, "NAME", "", ftAsciz, 20, 0, "");
    tpSchemaField* qty = CreateSchemaField(&def, "QTY", "", ftLongInt, 4, 0, "");
    TSubSchema* t = CreateSubSchema(&def, "GOODS", "", "");
    // Mode 3 lets the table be changed, while mode 1 gives a table that refuses additions and
    // edits, as ReadOnlyTableRefusesChanges expects.
    t->PutModeOpen(mode);
    // The unique flag on NAME does two jobs: it makes the engine refuse a second "apple", and it
    // allows a table to be merged by NAME.
    CreateSubSchemaField(t, text, kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(t, qty, kFieldData, "", "");
    const std::string file = dir_ / (name + ".ZST");
    SchemaDefWrite(file, def);
    return file;
  }
  // Each call gives a new table object under the same handler, so several can look at GOODS at
  // once. The test has to dispose of each; TableLeftOpenIsReportedAtTheEnd leaves one open on
  // purpose.
  TZnTable* Table() {
    auto* t = dynamic_cast<TZnTable*>(db_->GetSubTable("GOODS"));
    EXPECT_NE(t, nullptr);
    return t;
  }
  // Adds a record through a change table; the answer of AddSimDomain.
  int32_t Add(tTable* t, const std::string& name, int32_t qty) {
    tSimTable* change = t->CreateChangeTab(0);
    change->Rec()->SetAsStringByNumber(1, name);
    change->Rec()->SetAsIntegerByNumber(2, qty);
    int32_t result = 0;
    try {
      result = t->AddSimDomain(change);
    } catch (...) {
      // The change table belongs to this helper, not to the table it is added to. It is disposed
      // of here before the error goes on, so tests that expect an exception leave no object
      // behind.
      core::DisposeObject(change);
      throw;
    }
    core::DisposeObject(change);
    return result;
  }
  std::string NameAt(tTable* t, int32_t position) {
    // Reading moves the table to the position, so the current record and tGetPos differ after the
    // call.
    t->ItemGet(position);
    std::string text = t->Rec()->GetAsStringByNumber(1);
    // Cuts the trailing spaces. For a text of spaces alone the search gives npos, which wraps to 0
    // when 1 is added, and the whole text is erased.
    return text.erase(text.find_last_not_of(' ') + 1);
  }

  EngineRun engine_;
  TSubd* db_ = nullptr;
};

TEST_F(EngineTableTest, RecordsAddedAndChangedThroughChangeTables) {
  TZnTable* t = Table();
  EXPECT_EQ(t->Kind(), kKindTable);
  // The master of an engine table is the handler of its subschema, which SubSchemaOpen gives back
  // rather than making another.
  EXPECT_EQ(t->Master(), db_->SubSchemaOpen("GOODS"));
  EXPECT_EQ(t->WhatData(), 0);
  EXPECT_EQ(t->tItemNum(), 0);
  EXPECT_EQ(Add(t, "apple", 5), 1);
  EXPECT_EQ(Add(t, "pear", 7), 2);
  EXPECT_EQ(Add(t, "plum", 9), 3);
  ASSERT_EQ(t->tItemNum(), 3);
  EXPECT_EQ(TransState(), 2);

  EXPECT_EQ(NameAt(t, 2), "pear");
  // Reading position 2 leaves the table at 3, the next one to read. The end of data is answered
  // once the last row has been read, not one read later.
  EXPECT_EQ(t->tGetPos(), 3);
  EXPECT_FALSE(t->tEndOfData());
  t->ItemGet(3);
  EXPECT_TRUE(t->tEndOfData());

  // The usual way to change a row: copy it into a change table, set the fields there, and give the
  // copy back with the position it belongs to. The quantity goes from 7 to 70 and the number of
  // rows stays 3.
  tSimTable* change = t->CreateChangeTab(2);
  EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(2), 7);
  change->Rec()->SetAsIntegerByNumber(2, 70);
  t->EditSimDomain(change, 2);
  core::DisposeObject(change);
  t->ItemGet(2);
  EXPECT_EQ(t->Rec()->GetAsIntegerByNumber(2), 70);
  EXPECT_EQ(t->tItemNum(), 3);

  // Positions and record numbers, both ways.
  for (int32_t position = 1; position <= 3; ++position) {
    t->tGotoNum(position);
    // The selection is unsorted and nothing was deleted, so positions and record numbers are equal
    // here; the sorted table further down tells them apart. A number or position beyond the three
    // records gives -1 in either direction.
    const int32_t number = t->ConvPosToFiz();
    EXPECT_EQ(number, position);
    EXPECT_EQ(t->ConvFizToPoz(number), position);
  }
  EXPECT_EQ(t->ConvFizToPoz(99), -1);
  t->tGotoNum(4);
  EXPECT_EQ(t->ConvPosToFiz(), -1);

  // By record number: read, and changed in place.
  t->phItemGet(3);
  EXPECT_EQ(t->Rec()->GetAsIntegerByNumber(2), 9);
  // While this is set, EditSimDomain takes its second argument as a record number and does not
  // convert it from a position. It is set back right after the edit, as later edits on the table
  // would otherwise be read the same way.
  t->SetNotConvertEdit(1);
  change = t->CreateChangeTab(-1);
  change->Rec()->SetAsIntegerByNumber(2, 90);
  t->EditSimDomain(change, 3);
  core::DisposeObject(change);
  t->SetNotConvertEdit(0);
  t->ItemGet(3);
  EXPECT_EQ(t->Rec()->GetAsIntegerByNumber(2), 90);

  // A duplicate key rolls its own transaction back and passes the engine's error on.
  EXPECT_THROW(Add(t, "apple", 1), engine::EZNException);
  EXPECT_EQ(TransState(), 2);
  EXPECT_EQ(t->tItemNum(), 3);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, OtherTablesOfTheHandlerAreTold) {
  // Three tables of one handler, which differ in how they take news of a change: the writer keeps
  // the mode it was made with, the reader refreshes itself, and the third ignores the message
  // until it is touched.
  TZnTable* writer = Table();
  TZnTable* reader = Table();
  TZnTable* deaf = Table();
  EXPECT_EQ(writer->Master(), reader->Master());
  reader->SetUpdateMode(1);
  deaf->SetUpdateMode(2);
  EXPECT_EQ(Add(writer, "apple", 5), 1);
  // The commit told every table of the handler; the refreshing one shows the record.
  EXPECT_TRUE(reader->IsUpdate());
  EXPECT_EQ(reader->tItemNum(), 1);
  EXPECT_FALSE(deaf->IsUpdate());
  EXPECT_EQ(deaf->tItemNum(), 0);
  // The table that made the change is not marked by its own commit.
  EXPECT_FALSE(writer->IsUpdate());
  // A change message from elsewhere: restrictors re-applied (nothing here) and marked.
  writer->SetUpdateMode(0);
  core::SendMess(writer->Master(), nullptr, 8, 0, kMsgRecordsChanged);
  // Asking clears the mark, so one change is answered once and the second call gives false. Code
  // that needs the answer twice has to keep it.
  EXPECT_TRUE(writer->IsUpdate());
  EXPECT_FALSE(writer->IsUpdate());
  // Touch brings the deaf one up to date.
  EXPECT_TRUE(deaf->Touch());
  EXPECT_EQ(deaf->tItemNum(), 1);
  EXPECT_FALSE(deaf->Touch());
  for (TZnTable* t : {writer, reader, deaf}) core::DisposeObject(t);
}

TEST_F(EngineTableTest, DuplicateKeyRepeatedThroughTheHookInOneTransaction) {
  TZnTable* plain = Table();
  Add(plain, "apple", 5);
  core::DisposeObject(plain);
  tAHandler* h = db_->SubSchemaOpen("GOODS");
  auto* t = new RenamingTable(h->CreateRec(), h->GetHandle());
  // The steps by which a test puts a table of its own class under the handler: a new record and
  // the engine handle, entry in the handler's list, and then a selection of all records, without
  // which the table has no rows to show.
  h->Insert(t);
  t->ChangeResetClearBCB(GetAllRecBCB(h->GetHandle()));
  t->MarkAllRecords();
  // The first add meets the duplicate; the hook's new name goes in.
  EXPECT_EQ(Add(t, "apple", 1), 2);
  // Mode 1 came with the error of the duplicate, mode 0 after the renamed record had gone in. The
  // second call carries no error, so in_transaction has a single entry, and it shows that the hook
  // ran before the transaction was closed.
  EXPECT_EQ(t->asked, (std::vector<int>{1, 0}));
  EXPECT_EQ(t->in_transaction, std::vector<bool>{true});
  EXPECT_EQ(NameAt(t, 2), "renamed1");
  // Still a duplicate after the hook gives up: nothing added, the transaction rolled back.
  t->asked.clear();
  t->give_up = true;
  // "renamed1" is now a name in the table, so it meets the duplicate again. The hook answers 0
  // this time and the engine's error reaches the caller, with the two earlier records left as they
  // were.
  EXPECT_THROW(Add(t, "renamed1", 1), engine::EZNException);
  EXPECT_EQ(t->asked, (std::vector<int>{1, 0}));
  EXPECT_EQ(t->tItemNum(), 2);
  EXPECT_EQ(TransState(), 2);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, ReadOnlyTableRefusesChanges) {
  // A second description in the same directory names the same GOODS, so it opens the files SetUp
  // made, this time in mode 1.
  TSubd* ro = DataBaseOpen(Description(1, "RO"), false);
  auto* t = dynamic_cast<TZnTable*>(ro->GetSubTable("GOODS"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TableFlag() & kTabMayChange, 0);
  // A change table can still be made, as it is just a copy in memory; the refusal comes when it is
  // handed back, and before a transaction is begun.
  tSimTable* change = t->CreateChangeTab(0);
  EXPECT_EQ(ErrorOf([&] { t->AddSimDomain(change); }), "Изменение данных запрещено!");
  EXPECT_EQ(ErrorOf([&] { t->EditSimDomain(change, 1); }), "Изменение данных запрещено!");
  EXPECT_EQ(TransState(), 2);
  core::DisposeObject(change);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, TableFlagFollowsTheOpenMode) {
  TZnTable* t = Table();
  // The plain table's operations (selections, sorting, key lists) come with every mode.
  const uint16_t operations = 0x08 | 0x80 | 0x100 | 0x200 | 0x400;
  EXPECT_EQ(t->TableFlag(), 0x30 | operations);  // mode 3, no table flags
  core::DisposeObject(t);
  db_->Schema()->FindSubSchemaAddr("GOODS")->PutModeOpen(7);
  db_->Schema()->FindSubSchemaAddr("GOODS")->PutSubFlag(0x0B);
  // The handler was opened under the old mode and flags. It is closed, after its table has been
  // disposed of, so that the next Table() opens the subschema with the new ones.
  db_->SubSchemaClose("GOODS");
  t = Table();
  EXPECT_EQ(t->TableFlag(), 0x10 | 0x40 | 0x20 | 0x03 | operations);
  EXPECT_EQ(t->Cascade(), 1);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, HandlerTableIsPageCachedByItsGeometry) {
  TZnTable* t = Table();
  for (int i = 0; i < 30; ++i) Add(t, "n" + std::to_string(i), i);
  // The table is made anew after the 30 additions, because the expected geometry is the one for 30
  // records and the first table was made when there were none.
  core::DisposeObject(t);
  t = Table();
  EXPECT_TRUE(t->Virtual());
  EXPECT_TRUE(core::IsVirtualStream(t->RecStream()));
  uint16_t r = 0, p = 0;
  tStrSubdTable::Optimize(t->OwnPIRec()->RecordLen(), 30, false, r, p);
  EXPECT_EQ(t->PageRecs(), r);
  EXPECT_EQ(t->PageCount(), p);
  // Rows are read from the last to the first, so pages have to be fetched against the stream's
  // direction. Position i holds the name numbered i - 1.
  for (int i = 30; i >= 1; --i) EXPECT_EQ(NameAt(t, i), "n" + std::to_string(i - 1));
  // The plain table reads the same rows.
  tTable* plain = db_->GetSubNotVirtTable("GOODS");
  EXPECT_FALSE(core::IsVirtualStream(static_cast<tStrSubdTable*>(plain)->RecStream()));
  EXPECT_EQ(NameAt(plain, 17), "n16");
  EXPECT_EQ(db_->SubSchemaOpen("GOODS")->DataCount(), 30);
  // An empty table starts with no rows although the engine's table holds 30.
  tTable* empty = db_->GetSubEmptyTable("GOODS");
  EXPECT_EQ(empty->tItemNum(), 0);
  for (tTable* x : {static_cast<tTable*>(t), plain, empty}) core::DisposeObject(x);
}

TEST_F(EngineTableTest, RelationRefusesChanges) {
  // A join's table: its rows change only through the tables it joins.
  struct Relation : TZnTable {
    using TZnTable::TZnTable;
    void Make() { is_relation_ = 1; }
  };
  tAHandler* h = db_->SubSchemaOpen("GOODS");
  auto* t = new Relation(h->CreateRec(), h->GetHandle());
  h->Insert(t);
  t->ChangeResetClearBCB(GetAllRecBCB(h->GetHandle()));
  t->Make();
  // Just the bits of mode 3 are left: a relation has none of the operation bits 0x788 that a plain
  // table of the same mode shows.
  EXPECT_EQ(t->TableFlag(), 0x10 | 0x20);
  tSimTable* change = t->CreateChangeTab(0);
  const std::string refused = "Изменение данных через связанную таблицу \"GOODS\" невозможно";
  EXPECT_EQ(ErrorOf([&] { t->AddSimDomain(change); }), refused);
  EXPECT_EQ(ErrorOf([&] { t->EditSimDomain(change, 1); }), refused);
  // Editing the current record directly is refused like the two ways through a change table, with
  // the same message and without a transaction.
  EXPECT_EQ(ErrorOf([&] { t->EditDomain(1); }), refused);
  EXPECT_EQ(TransState(), 2);
  t->tGotoNum(1);
  EXPECT_EQ(t->ConvPosToFiz(), -1);
  core::DisposeObject(change);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, StoredFormKeepsTheSortOrderByName) {
  TZnTable* t = Table();
  // Fields are given by number and a minus means descending: QTY ascending, then NAME descending.
  t->SetSortFields({2, -1});
  t->SetChSel(0);
  core::Owned<core::tStream> whole = MemoryStream();
  // The class is named in the call, so the bytes are those of TZnTable's own Store and not of an
  // override. The tTable part, stored the same way, is the beginning of it, and cutting that off
  // leaves the tail that is compared.
  t->TZnTable::Store(*whole);
  core::Owned<core::tStream> base = MemoryStream();
  t->tTable::Store(*base);
  const Bytes all = Contents(*whole), head = Contents(*base);
  ASSERT_EQ(Bytes(all.begin(), all.begin() + static_cast<long>(head.size())), head);
  // ChSel, Sorted, 0, count, marker, then "QTY" ascending and "NAME" descending.
  EXPECT_EQ(Bytes(all.begin() + static_cast<long>(head.size()), all.end()),
            (Bytes{0, 0, 0, 0, 2, 0, 0, 0, 0xDC, 0xFF, 3, 'Q', 'T', 'Y', 0, 4, 'N', 'A', 'M', 'E', 1}));

  // The tables below are made without a record or a handler, so the database in which their names
  // are looked up is set before the first load.
  StreamDataBaseName() = "BASE";
  // Puts a tail behind the common head and loads it. In the older tail {1, 0, 1, 2, 0xFF, 0xFF, 2,
  // 0}, one entry is in use of two stored; the 16-bit numbers are -1 and 2, low byte first, so the
  // order is -1 alone.
  const auto load = [&](const Bytes& tail) {
    Bytes bytes = head;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    core::Owned<core::tStream> s = MemoryStream(bytes);
    auto* loaded = new TZnTable();
    loaded->Load(*s);
    // Just the first SortCount() entries are the order. They are copied because the table is
    // disposed of before the result is returned.
    std::vector<int16_t> order(loaded->SortFields().begin(),
                               loaded->SortFields().begin() + loaded->SortCount());
    const uint8_t ch_sel = loaded->ChSel();
    core::DisposeObject(loaded);
    return std::make_pair(order, ch_sel);
  };
  EXPECT_EQ(load(Bytes(all.begin() + static_cast<long>(head.size()), all.end())),
            std::make_pair(std::vector<int16_t>{2, -1}, uint8_t{0}));
  // A name that no longer resolves is dropped.
  EXPECT_EQ(load({1, 0, 0, 0, 2, 0, 0, 0, 0xDC, 0xFF, 3, 'Q', 'T', 'Y', 1, 4, 'G', 'O', 'N', 'E', 0}),
            std::make_pair(std::vector<int16_t>{-2}, uint8_t{1}));
  // The older form: count in use, stored entries, numbers.
  EXPECT_EQ(load({1, 0, 1, 2, 0xFF, 0xFF, 2, 0}),
            std::make_pair(std::vector<int16_t>{-1}, uint8_t{1}));
  // Stored sorted: loaded unsorted and without an order.
  EXPECT_EQ(load({1, 1, 0, 0, 1, 0, 0, 0, 0xDC, 0xFF, 3, 'Q', 'T', 'Y', 0}),
            std::make_pair(std::vector<int16_t>{}, uint8_t{1}));
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, TablesAreCreatedAndDeletedFromTheirDescription) {
  TSubSchema* goods = db_->Schema()->FindSubSchemaAddr("GOODS");
  // The path leads to a directory of its own, so a second GOODS can be made and deleted there
  // while the one from SetUp stays in place.
  goods->PutSubSchemaPath("SUB");
  EXPECT_EQ(CreateTable(true, *goods), 0);
  EXPECT_TRUE(EqualDefs(PSubToElements(*goods), ReadTableDef(*goods)));
  EXPECT_EQ(DeleteTable(true, *goods), 0);
  EXPECT_THROW(ReadTableDef(*goods), engine::EZNException);
  // The database directory's table is still there.
  goods->PutSubSchemaPath("");
  EXPECT_TRUE(EqualDefs(PSubToElements(*goods), ReadTableDef(*goods)));
  goods->PutSubSchemaKind(1);
  // With kind 1 the deletion answers success but leaves the engine's files alone. The definition
  // read after the kind is set back to 0 shows that.
  EXPECT_EQ(DeleteTable(true, *goods), 0);
  goods->PutSubSchemaKind(0);
  EXPECT_TRUE(EqualDefs(PSubToElements(*goods), ReadTableDef(*goods)));
}

TEST_F(EngineTableTest, PositionsOfASortedTableGoThroughRecordHandles) {
  TZnTable* t = Table();
  int32_t qty = 0;
  for (const char* name : {"a", "b", "c", "d"}) Add(t, name, qty++);
  // By QTY descending: d c b a.
  ResultPtr all = GetAllRecBCB(t->TableHandle());
  ResultPtr sorted;
  // Sorting reads the full selection, so it has to come before that selection is moved into the
  // table in the next step. The -2 stands for field 2, QTY, descending.
  ASSERT_EQ(engine::znSortResults(sorted, all.get(), {{-2, 0}}), 0);
  // The table now holds two results: the unsorted selection and the sorted one that gives the
  // positions. SetOneBCB later goes back to the first, so both must be installed.
  t->BCBRelChange(std::move(all));
  t->TAZnTable::ChangeResetClearBCB(std::move(sorted));
  ASSERT_TRUE(t->TwoBCBActive());
  EXPECT_EQ(NameAt(t, 1), "d");
  EXPECT_EQ(NameAt(t, 4), "a");
  for (int32_t position = 1; position <= 4; ++position) {
    t->tGotoNum(position);
    const int32_t number = t->ConvPosToFiz();
    // The records were added as a, b, c, d with quantities 0 to 3, so the descending order puts
    // record 4 at position 1 and record 1 at position 4. The way back must give the same position.
    EXPECT_EQ(number, 5 - position);
    EXPECT_EQ(t->ConvFizToPoz(number), position);
  }
  // Back to the unsorted selection.
  t->SetOneBCB();
  EXPECT_FALSE(t->TwoBCBActive());
  EXPECT_EQ(NameAt(t, 1), "a");
  t->tGotoNum(2);
  EXPECT_EQ(t->ConvPosToFiz(), 2);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, ValueListBecomesATableOfItsColumn) {
  TZnTable* t = Table();
  // Gives the quantities 10, 20, 10, 20, 10, so five records fall into two groups.
  for (int i = 0; i < 5; ++i) Add(t, "n" + std::to_string(i), i % 2 == 0 ? 10 : 20);
  ResultPtr groups;
  ASSERT_EQ(engine::znGroupBy(t->GetRelBCB(), {engine::ColNum(2, 0)}, &groups, nullptr, nullptr,
                              0, nullptr, 0, {}),
            0);
  ASSERT_EQ(engine::znResultsType(groups.get()), 4);
  auto* h = static_cast<TZnHandler*>(db_->SubSchemaOpen("GOODS"));
  // The handler takes the column of the new table from here, as the list of values does not go
  // with the whole record. It must be set before GetTablePrimitive, which takes over the result.
  h->SetColumnField(2);
  tTable* values = h->GetTablePrimitive(std::move(groups));
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->ClassType(), TAZnTable::StaticClass());
  EXPECT_FALSE(h->Building());
  ASSERT_EQ(values->Rec()->FieldNum(), 1);
  EXPECT_EQ(values->Rec()->FieldSelfName(1), "QTY");
  ASSERT_EQ(values->tItemNum(), 2);
  values->ItemGet(1);
  EXPECT_EQ(values->Rec()->GetAsIntegerByNumber(1), 10);
  values->ItemGet(2);
  EXPECT_EQ(values->Rec()->GetAsIntegerByNumber(1), 20);
  // A column the description lacks gives no table.
  h->SetColumnField(9);
  ResultPtr again;
  ASSERT_EQ(engine::znGroupBy(t->GetRelBCB(), {engine::ColNum(2, 0)}, &again, nullptr, nullptr, 0,
                              nullptr, 0, {}),
            0);
  // The description has two fields, so column 9 cannot be found. The result was moved into the
  // call, and the test has nothing left to free.
  EXPECT_EQ(h->GetTablePrimitive(std::move(again)), nullptr);
  core::DisposeObject(values);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, ComplementAndRefreshOfTheSelection) {
  TZnTable* t = Table();
  int32_t qty = 7;
  for (const char* name : {"a", "b", "c"}) Add(t, name, qty--);
  // The extreme values come as the raw bytes of the field, low byte first: the quantities 7, 6 and
  // 5 give 7 as the largest and 5 as the smallest.
  EXPECT_EQ(t->MaxKeyValue(2), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(t->MinKeyValue(2), (Bytes{5, 0, 0, 0}));
  // The complement of all records is empty, and the complement of that is all three again, so
  // nothing of the selection's extent is lost on the way.
  t->Complement();
  EXPECT_EQ(t->tItemNum(), 0);
  t->Complement();
  EXPECT_EQ(t->tItemNum(), 3);
  // All but record 1, combined in the engine, installed.
  const uint32_t one = 1;
  ResultPtr first;
  // Finds the record by its number, so the result holds record 1 alone. Combining it with the
  // table's three records leaves two, with "b", record 2, now at position 1.
  ASSERT_EQ(engine::znSearch(nullptr, first, t->TableHandle(), true, &one, nullptr, 0, 2), 0);
  t->ChangeResetClearBCB(t->AddResult(first.get(), 4));
  EXPECT_EQ(t->tItemNum(), 2);
  EXPECT_EQ(NameAt(t, 1), "b");
  t->tGotoNum(1);
  EXPECT_EQ(t->ConvPosToFiz(), 2);
  // The refresh must keep the narrowed selection and not go back to all three records.
  DirtyTouch(t);
  EXPECT_EQ(t->tItemNum(), 2);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, CopyMergeRefusals) {
  TZnTable* t = Table();
  EXPECT_EQ(ErrorOf([&] { t->CopyMerge(nullptr); }),
            "Ошибка копирования слияния: Таблица-источник не задана. Таблица: \"GOODS\".");
  TSubd* other = DataBaseOpen(Description(3, "OTHER"), false);
  TSubSchema* other_goods = other->Schema()->FindSubSchemaAddr("GOODS");
  // The other database lies in the same directory, where GOODS already has files, so its table is
  // given a directory of its own before it is made.
  other_goods->PutSubSchemaPath("OTHER");
  ASSERT_EQ(CreateTable(true, *other_goods), 0);
  auto* foreign = dynamic_cast<TZnTable*>(other->GetSubTable("GOODS"));
  EXPECT_EQ(ErrorOf([&] { t->CopyMerge(foreign); }),
            "Ошибка копирования слияния: Таблица-источник из другой БД. Источник: \"GOODS\", "
            "приёмник: \"GOODS\".");
  // The same table without merges: nothing to copy.
  TZnTable* same = Table();
  t->CopyMerge(same);
  EXPECT_FALSE(t->HasSubjectsTable());
  // A merge by the unique name is rebuilt through a new table of the merged table.
  tTable* merged = Table();
  same->AddTable(1, 1, merged);
  t->CopyMerge(same);
  ASSERT_EQ(t->MergedTables().size(), 1u);
  // The source keeps its merged table and the receiver gets a new one. Each owner disposes of its
  // own, which is why merged is missing from the tables freed at the end.
  EXPECT_NE(t->MergedTables()[0], merged);
  EXPECT_EQ(t->MergedTables()[0]->OwnerField(), 1);
  EXPECT_EQ(t->MergedTables()[0]->LinkField(), 1);
  EXPECT_EQ(t->MergedTables()[0]->AutoKey(), 0);
  EXPECT_FALSE(static_cast<tStrSubdTable*>(t->MergedTables()[0])->Virtual());
  for (tTable* x : {static_cast<tTable*>(t), static_cast<tTable*>(foreign), static_cast<tTable*>(same)})
    core::DisposeObject(x);
}

TEST_F(EngineTableTest, MergeThroughTheHandler) {
  TZnTable* t = Table();
  Add(t, "apple", 5);
  tAHandler* h = db_->SubSchemaOpen("GOODS");
  // The fields are given by name, and "goods" in small letters finds the table. It is merged with
  // itself by NAME, so the joined record is NAME, QTY, NAME, QTY and field 4 shows the same
  // quantity, 5.
  tTable* merged = h->MergePrimitive(t, "NAME", "goods", "NAME");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(t->MergedTables(), std::vector<tTable*>{merged});
  EXPECT_EQ(merged->AutoKey(), 0);
  t->ItemGet(1);
  EXPECT_EQ(t->Rec()->GetAsIntegerByNumber(4), 5);

  // Gives the code of a database error, or 0 if nothing was thrown; an exception of another kind
  // goes through and fails the test.
  const auto code = [](auto f) {
    try {
      f();
    } catch (const EDBException& e) {
      return e.Code();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { h->MergePrimitive(t, "NOSUCH", "GOODS", "NAME"); }), 15);
  EXPECT_EQ(code([&] { h->MergePrimitive(t, "NAME", "GOODS", "NOSUCH"); }), 15);
  EXPECT_EQ(code([&] { h->MergePrimitive(t, "NAME", "NOSUCH", "NAME"); }), 1);
  EXPECT_EQ(code([&] { h->MergePrimitive(nullptr, "NAME", "GOODS", "NAME"); }), 1);
  EXPECT_EQ(ErrorOf([&] { h->fnMergePrimitive(t, 9, "GOODS", 1); }),
            "Слияние по полю с неверным номером");
  EXPECT_EQ(ErrorOf([&] { h->fnMergePrimitive(nullptr, 1, "GOODS", 1); }),
            "Слияние допустимо только для корректной таблицы");
  TSubd* other = DataBaseOpen(Description(3, "OTHER"), false);
  TSubSchema* other_goods = other->Schema()->FindSubSchemaAddr("GOODS");
  other_goods->PutSubSchemaPath("OTHER");
  ASSERT_EQ(CreateTable(true, *other_goods), 0);
  tTable* foreign = other->GetSubTable("GOODS");
  EXPECT_EQ(code([&] { h->fnMergePrimitive(foreign, 1, "GOODS", 1); }), 16);
  // Every refusal left the table as it was and no new table behind.
  EXPECT_EQ(t->MergedTables().size(), 1u);
  // The two are the owner and its merged table, both listed by this handler. A table made for a
  // merge that was then refused would raise the count.
  EXPECT_EQ(h->Count(), 2);
  core::DisposeObject(foreign);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, DamagedStoredFormGivesTheStreamsError) {
  TZnTable* t = Table();
  t->SetSortFields({1});
  core::Owned<core::tStream> s = MemoryStream();
  s->Put(t);
  Bytes bytes = Contents(*s);
  core::DisposeObject(t);
  StreamDataBaseName() = "BASE";
  core::RegisterTypeAs(TZnTable::StaticClass(), 30002, "");
  // The stored bytes are cut once just before the last one and once in the middle. In both cases
  // the stream's own exception must come out, not a table that is half filled.
  for (size_t cut : {bytes.size() - 1, bytes.size() / 2}) {
    core::Owned<core::tStream> damaged = MemoryStream(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    EXPECT_THROW(damaged->Get(), core::EStreamException) << cut;
  }
}

TEST_F(EngineTableTest, TableLeftOpenIsReportedAtTheEnd) {
  std::vector<std::string> log;
  // The log hook below is a lambda without a capture that gets no user pointer, so it reaches the
  // local list through this static, which needs no capture.
  static std::vector<std::string>* lines = &log;
  {
    core::ScopedHook<&core::SetLogHook> logged(
        core::LogHook{[](void*, std::string_view text) { lines->emplace_back(text); }, nullptr});
    // The closing message goes to a message box and not to the log. Collecting it in the same list
    // also checks that it comes after the log lines.
    core::ScopedHook<&core::SetMessageBoxHook> box([](const std::string& text, uint16_t) {
      lines->push_back(text);
      return 0;
    });
    // The table is left open on purpose: it is the one object the report has to count and name by
    // its subschema.
    Table();
    EXPECT_EQ(ShowLeakObjects(), 1);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"В базе данных BASE не закрыты таблицы по :\r\n",
                                           "  GOODS\r\n", ".\r\n",
                                           "Не освобождено объектов СУБД - 1, обратитесь к разработчику."}));
}

TEST_F(EngineTableTest, RecordsAndTablesReachedFromObjects) {
  tAHandler* h = db_->SubSchemaOpen("GOODS");
  tTable* t = GetTable(h);
  EXPECT_EQ(t->Master(), h);
  EXPECT_EQ(ExtractRec(t), t->Rec());
  EXPECT_EQ(ExtractRec(t->Rec()), t->Rec());
  // Makes a change table from a table; its master is the handler, not the table it came from.
  tSimTable* change = GetDBRecord(t);
  EXPECT_EQ(change->Master(), h);
  EXPECT_EQ(ExtractRec(change), change->Rec());
  EXPECT_EQ(change->Rec()->FieldNum(), 2);
  EXPECT_EQ(GetOwnTableDescr(change), h->Schema());
  // Without a database the name is looked up among the open ones, and its case does not matter.
  EXPECT_EQ(GetTableDescr(nullptr, "goods"), h->Schema());
  tSRecord* r = CreateRecord("GOODS");
  EXPECT_EQ(r->Table(), h->Schema());
  EXPECT_EQ(ErrorOf([] { CreateRecord("NOSUCH"); }), "CreateRecord: Не найдена подсхема \"NOSUCH\"");
  EXPECT_EQ(ErrorOf([] { ExtractRec(nullptr); }), "ExtractRec: неверный параметр.");
  EXPECT_EQ(ErrorOf([&] { ExtractRec(db_); }),
            "ExtractRec: Не удалось извлечь инт. запись.\r[тип параметра: TSubd]");
  EXPECT_EQ(ErrorOf([] { GetTable(nullptr); }),
            "Ошибка получения таблицы: не указан обработчик таблицы");
  // A table is an object but not a handler, so it is refused with a message different from the one
  // for null.
  EXPECT_EQ(ErrorOf([&] { GetTable(t); }),
            "Ошибка получения таблицы: некорректный обработчик таблицы");
  core::DisposeObject(r);
  core::DisposeObject(change);
  core::DisposeObject(t);
}

TEST_F(EngineTableTest, DatabaseOfAnObject) {
  TZnTable* t = Table();
  TSubSchema* goods = db_->Schema()->FindSubSchemaAddr("GOODS");
  EXPECT_EQ(GetOwnDataBase(goods), db_);
  // The cast picks the overload for objects in general, which has to find the database from the
  // table. The null below goes the same way and gives null, not an exception.
  EXPECT_EQ(GetOwnDataBase(static_cast<core::TObject*>(t)), db_);
  EXPECT_EQ(GetOwnDataBase(static_cast<core::TObject*>(nullptr)), nullptr);
  core::DisposeObject(t);
}

}  // namespace
}  // namespace dblayer::testing
