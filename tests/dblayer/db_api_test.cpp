// The procedural database routines over records, table descriptions, databases and objects of
// a shared kind word: field lookups, values, empty values, companions, aggregate types.
#include <cstring>

#include "dblayer/data_changer.h"
#include "dblayer/db_api.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// A record of the given fields (code, size, name) with its own area.
tMemRecord* MakeRecord(std::initializer_list<std::tuple<uint8_t, uint16_t, const char*>> fields,
                       const char* name = "REC") {
  auto* r = new tMemRecord(0, name, name);
  for (auto [code, size, field] : fields) r->AddField(code, size, field);
  // The area is allocated last because its length depends on the fields added before.
  r->AllocateRecord();
  return r;
}

// Another object of the single-record table's kind word that is no such table.
class KindShare : public core::tSubject {
 public:
  // Only the kind word is passed on. A routine that cast by kind alone would treat this object as
  // a tSimTable and read members it does not have.
  KindShare() : tSubject(kKindSimTable) {}
};

// The fixture describes one table, TAB, whose four fields cover an alias, a text, a multi-level
// code and a number with decimals. def_ and table_ are plain pointers that the tests use for
// direct access; the fixture itself releases only db_.
class DbApiTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    def_ = new TSchemaDef;
    def_->PutDataBaseName("BASE");
    tpSchemaField* x = CreateSchemaField(def_, "X", "Икс", ftLongInt, 4, 0, "");
    tpSchemaField* y = CreateSchemaField(def_, "Y", "Игрек", ftAsciz, 10, 0, "");
    tpSchemaField* code = CreateSchemaField(def_, "CODE", "", ftCode, 3, 0, "");
    // Each level of the code is shown with 2 digits; the display width and information word
    // checked below depend on it.
    dynamic_cast<TpSchemaSpecField*>(code)->PutCharacteristic(2);
    tpSchemaField* sum = CreateSchemaField(def_, "SUM", "", ftDouble, 8, 0, "");
    // These 3 decimals come back in the upper half of the field's information word.
    dynamic_cast<TpSchemaRealField*>(sum)->PutFieldDecimals(3);
    table_ = CreateSubSchema(def_, "TAB", "Таблица", "");
    // X under the alias "Y" comes first, the domain Y second.
    CreateSubSchemaField(table_, x, kFieldData, "Y", "Псевдоним");
    CreateSubSchemaField(table_, y, kFieldData, "", "");
    CreateSubSchemaField(table_, code, kFieldData, "", "");
    CreateSubSchemaField(table_, sum, kFieldData, "", "");
    db_.reset(new TSubd(def_));
  }
  void TearDown() override {
    // The database is released before the base fixture is torn down, in the reverse of the order
    // of SetUp.
    db_.reset();
    DbLayerTest::TearDown();
  }

  TSchemaDef* def_ = nullptr;
  TSubSchema* table_ = nullptr;
  core::Owned<TSubd> db_;
};

TEST_F(DbApiTest, FieldLookupsOnDescriptionsDatabasesAndRecords) {
  core::Owned<tMemRecord> rec(MakeRecord({{ftAsciz, 10, "A"}, {ftLongInt, 4, "B"}}));
  // Failure has two forms. An empty name or a null object gives -1, while a name unknown to a
  // table description gives 0xFFFF, which a test for a negative number would miss. A record
  // answers -1 for an unknown name.
  EXPECT_EQ(FieldNum(table_, ""), -1);
  EXPECT_EQ(FieldNum(nullptr, "X"), -1);
  EXPECT_EQ(FieldNum(table_, "NOSUCH"), 0xFFFF);
  EXPECT_EQ(FieldNum(table_, "y"), 1);  // the alias wins over the class of field 2
  EXPECT_EQ(FieldNum(table_, "X"), 1);  // a class matches when no name does
  EXPECT_EQ(FieldNum(table_, "CODE"), 3);
  EXPECT_EQ(FieldNum(rec.get(), "NOSUCH"), -1);
  EXPECT_EQ(FieldNum(rec.get(), "B"), 2);
  EXPECT_EQ(FieldNum(db_.get(), "X"), def_->FindFieldName("X"));

  // A database numbers its fields from 0, a table from 1. A loop over a table must therefore run
  // from 1 up to and including FieldCount; number 0 there yields an empty name.
  EXPECT_EQ(FirstFieldNum(db_.get()), 0);
  EXPECT_EQ(FirstFieldNum(table_), 1);
  EXPECT_EQ(FieldCount(db_.get()), 4);
  EXPECT_EQ(FieldCount(table_), 4);
  EXPECT_EQ(FieldCount(rec.get()), 2);
  EXPECT_EQ(FieldCount(nullptr), 0);
  EXPECT_EQ(FieldName(db_.get(), 0), std::string(def_->FindFieldIndex(0)->GetFieldName()));
  EXPECT_EQ(FieldName(table_, 0), "");
  EXPECT_EQ(FieldName(table_, 1), "Y");
  // The name is the alias when there is one, while the class is the name of the underlying schema
  // field.
  EXPECT_EQ(FieldClass(table_, 1), "X");
  EXPECT_EQ(FieldTitle(table_, 1), "Псевдоним");
  // Field 2 has no title of its own in the table, so the schema field's title is used.
  EXPECT_EQ(FieldTitle(table_, 2), "Игрек");
  EXPECT_EQ(FieldType(table_, 2), ftAsciz);
  EXPECT_EQ(FieldLength(table_, 2), 10u);
  // A number past the last field gives length 0 and raises no error.
  EXPECT_EQ(FieldLength(table_, 9), 0u);
  EXPECT_EQ(FieldLength(rec.get(), 1), 10u);
  // A code of 3 levels of 2 digits is shown in 8 places; its information word is length and
  // digits.
  EXPECT_EQ(FieldVLength(table_, 3), 8u);
  // The lower half is the length, 3. The upper half holds the 2 digits in its high byte and the 3
  // levels in its low byte, which makes 0x02030003 in all.
  EXPECT_EQ(FieldSpec(table_, 3), 3u | (0x0203u << 16));
  // Length 8 in the lower half and 3 decimals in the upper give 0x00030008. A plain whole number,
  // as in the next check, leaves the upper half zero.
  EXPECT_EQ(FieldSpec(table_, 4), 8u | (3u << 16));
  EXPECT_EQ(FieldSpec(table_, 1), 4u);
  EXPECT_EQ(FieldByFlag(table_, kFieldData, 2), 2);
  // No field of this table is marked main, and the miss is again reported as 0xFFFF.
  EXPECT_EQ(FieldByFlag(table_, kFieldMain, 1), 0xFFFF);
  EXPECT_EQ(FieldClassByFlag(table_, kFieldData, 0), "X");
  EXPECT_EQ(FieldNameByFlag(table_, kFieldData, 3), "CODE");

  EXPECT_EQ(GetName(db_.get()), "BASE");
  EXPECT_EQ(GetName(table_), "TAB");
  EXPECT_EQ(GetLongName(table_), "Таблица");
  core::Owned<tMemRecord> long_named(MakeRecord({{ftByte, 0, "A"}}, "LONGNAMED"));
  // A record's name is cut to 8 characters, so the ninth letter is lost.
  EXPECT_EQ(GetName(long_named.get()), "LONGNAME");
  EXPECT_EQ(GetName(nullptr), "");
}

TEST_F(DbApiTest, ValuesAreCopiedWithAClosingZeroByName) {
  struct Case {
    uint8_t code;
    uint16_t size;
    uint32_t length;
    bool closing_zero;
  };
  const Case cases[] = {
      {ftAsciz, 10, 10, true}, {ftMemo, 6, 6, true},        {ftCode, 3, 3, true},
      {ftBinary, 5, 5, true},  {ftString, 4, 4, false},     {ftLongInt, 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.code});
    core::Owned<tMemRecord> rec(MakeRecord({{c.code, c.size, "F"}}));
    std::memset(rec->Data(), 'v', rec->AreaLen());
    EXPECT_EQ(FieldLength(rec.get(), 1), c.length);
    // The buffer is two bytes longer than the value and filled with 0xEE. The first spare byte
    // shows whether a closing zero was written, the second whether anything was written beyond it.
    std::vector<uint8_t> out(c.length + 2, 0xEE);
    EXPECT_TRUE(nGetField(rec.get(), "F", out.data()));
    EXPECT_EQ(std::count(out.begin(), out.begin() + c.length, 'v'), static_cast<long>(c.length));
    // Reading by name closes texts, memos, codes and binaries with a zero, so the caller needs
    // room for the length plus one. A ftString value and a number get none.
    EXPECT_EQ(out[c.length], c.closing_zero ? 0 : 0xEE);
    EXPECT_EQ(out[c.length + 1], 0xEE);
    std::vector<uint8_t> plain(c.length + 1, 0xEE);
    // Reading by number copies just the field's length for every type here. A caller that wants a
    // C string must add the closing zero itself.
    EXPECT_TRUE(GetField(rec.get(), 1, plain.data()));
    EXPECT_EQ(plain[c.length], 0xEE);
  }
  // No record: the output is cleared and nothing is copied.
  std::vector<uint8_t> out(4, 0xEE);
  // A table description knows its fields but holds no values. Field 1 is 4 bytes long, and those
  // bytes are zeroed even though the call answers false, so the buffer must be large enough in
  // that case too.
  EXPECT_FALSE(GetField(table_, 1, out.data()));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(DbApiTest, EmptyValuesPerType) {
  struct Case {
    uint8_t code;
    uint16_t size;
    std::vector<uint8_t> value;
    bool null;
  };
  // Each type has its own sign of emptiness. A text is judged only up to its first zero, so the x
  // behind it does not count, and blanks alone are empty. A ftString goes by its leading length
  // byte, a code by its first level. A binary is empty when the byte after its data is 0xFF, so
  // one full of zeros is a value. A whole number is empty when it is zero.
  const Case cases[] = {
      {ftAsciz, 4, {' ', ' ', 0, 'x', 0}, true},
      {ftAsciz, 4, {' ', 'a', 0, 0, 0}, false},
      {ftMemo, 4, {' ', ' ', ' ', ' ', 0}, true},
      {ftString, 4, {0, 'a', 'b', 0, 0}, true},
      {ftString, 4, {1, 'a', 0, 0, 0}, false},
      {ftCode, 3, {0, 1, 0}, true},
      {ftCode, 3, {1, 0, 0}, false},
      {ftBinary, 3, {1, 2, 3, 0xFF}, true},
      {ftBinary, 3, {0, 0, 0, 0}, false},
      {ftLongInt, 0, {0, 0, 0, 0}, true},
      {ftLongInt, 0, {0, 0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.code});
    core::Owned<tMemRecord> rec(MakeRecord({{c.code, c.size, "F"}}));
    // The value is laid straight over the field's storage, closing byte included: a text of size 4
    // takes 5 bytes. A longer value would run past the record's area.
    std::memcpy(rec->Data(), c.value.data(), c.value.size());
    EXPECT_EQ(FieldIsNull(rec.get(), 1), c.null);
  }
}

TEST_F(DbApiTest, CompanionFieldsFollowTheirTextField) {
  struct Case {
    std::vector<std::pair<uint8_t, const char*>> fields;
    int field, sound, osk;
  };
  // Companions are looked for after the text field and may come in either order. Another text
  // field in between ends the search, as OTHER does, but a number is passed over. A companion has
  // none itself, and a field that is not a text has none either.
  const Case cases[] = {
      {{{ftAsciz, "NAME"}, {ftAsciz, "Звучание"}}, 2, -1, -1},
      {{{ftAsciz, "NAME"}, {ftAsciz, "ОСК"}, {ftAsciz, "Звучание"}}, 1, 3, 2},
      {{{ftAsciz, "NAME"}, {ftAsciz, "Звучание"}, {ftAsciz, "ОСК"}}, 1, 2, 3},
      {{{ftAsciz, "NAME"}, {ftAsciz, "OTHER"}, {ftAsciz, "Звучание"}}, 1, -1, -1},
      {{{ftAsciz, "NAME"}, {ftLongInt, "N"}, {ftAsciz, "Звучание"}}, 1, 3, -1},
      {{{ftLongInt, "N"}, {ftAsciz, "Звучание"}}, 1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.size() * 10 + c.field);
    core::Owned<tMemRecord> rec(new tMemRecord(0, "R", "R"));
    // Only texts need a size here; the number is given 0 and takes the size of its type.
    for (auto [code, name] : c.fields) rec->AddField(code, code == ftAsciz ? 10 : 0, name);
    rec->AllocateRecord();
    EXPECT_EQ(FindSoundField(rec.get(), c.field), c.sound);
    EXPECT_EQ(FindOSKField(rec.get(), c.field), c.osk);
    const uint32_t flag = FieldFlag(rec.get(), c.field);
    // The field's flags must agree with the two lookups, so a caller may test the flag in place of
    // searching.
    EXPECT_EQ((flag & kFlagSoundField) != 0, c.sound > 0);
    EXPECT_EQ((flag & kFlagOSKField) != 0, c.osk > 0);
  }
}

TEST_F(DbApiTest, AggregateResultTypes) {
  struct Case {
    uint8_t type;
    int function;
    uint8_t result;
  };
  // Functions 1 and 6 give a 32-bit count whatever the text holds. Function 2, the sum, widens:
  // whole numbers, dates and periods to ftComp, ftSingle and ftDouble to ftDouble, the other reals
  // to ftExtended. 130 is 2 + 128 and widens in the same way. Functions 4 and 5 keep the field's
  // own type, and 0 means that there is no result, as for the sum of a text.
  const Case cases[] = {
      {ftAsciz, 1, ftLongInt},   {ftAsciz, 6, ftLongInt},     {ftAsciz, 2, 0},
      {ftLongInt, 2, ftComp},    {ftDate, 2, ftComp},         {ftPeriod, 2, ftComp},
      {ftByte, 130, ftComp},
      {ftSingle, 2, ftDouble},   {ftDouble, 2, ftDouble},     {ftReal, 2, ftExtended},
      {ftComp, 2, ftExtended},   {ftExtended, 130, ftExtended}, {ftCode, 2, 0},
      {ftByte, 3, ftDouble},     {ftCode, 4, ftCode},         {ftAsciz, 5, ftAsciz},
      {ftLongInt, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 1000 + c.function);
    EXPECT_EQ(FieldFunType(c.type, c.function), c.result);
  }
  struct Size {
    uint8_t type;
    uint32_t length, size;
  };
  // Texts, codes and binaries take one byte more than their length. Numbers take the size of their
  // type, so ftExtended gives 10 even when the length passed is 0.
  for (const Size& s : {Size{ftAsciz, 10, 11}, {ftCode, 3, 4}, {ftBinary, 5, 6}, {ftLongInt, 4, 4},
                        {ftReal, 6, 6}, {ftExtended, 0, 10}})
    EXPECT_EQ(fSizeOf(s.type, s.length), s.size) << int{s.type};
}

TEST_F(DbApiTest, SumsOfWholeNumbersShowAsTheirFieldsDid) {
  // Within 32 bits a sum shows as the 32-bit whole number it was, whatever the decimals;
  // past them in whole figures.
  const uint32_t flag_sets[] = {0, kConvShowZero, kConvGroups | kConvPlus, kConvZeros, kConvWords, kConvRoman,
                                kConvNoCut};
  // The two limits of the 32-bit range are the last values that must still take the 32-bit path.
  for (const int32_t narrow : {0, 7, -5, 1999, 1234567, INT32_MAX, INT32_MIN}) {
    // A sum of whole numbers is passed as 8 bytes, so the pointer must lead to an int64_t; a
    // pointer to narrow would be read past its end.
    const int64_t wide = narrow;
    for (uint32_t flags : flag_sets) {
      SCOPED_TRACE(std::to_string(narrow) + " " + std::to_string(flags));
      EXPECT_EQ(FieldFunToText(ftLongInt, 2, &wide, 12, flags, 2), ValueToText(ftLongInt, &narrow, 12, flags));
      // The sum of a byte field is compared with a ftLongInt, not a byte: the 32-bit form is used
      // whatever the width of the summed field.
      EXPECT_EQ(FieldFunToText(ftByte, 130, &wide, 5, flags, 0), ValueToText(ftLongInt, &narrow, 5, flags));
    }
  }
  struct Case {
    int64_t sum;
    uint32_t flags;
    std::string text;
  };
  // 4294967296 is 2 to the 32nd, so cutting it to 32 bits would show 0. The first two texts are
  // padded to the width of 12. The grouped one needs 13 places and stays whole because of
  // kConvNoCut, and the 2 decimals passed add no fraction.
  const Case cases[] = {
      {int64_t{4294967296}, 0, "4294967296  "},
      {int64_t{-6442450944}, kConvShowZero, "-6442450944 "},
      {int64_t{4294967296}, kConvGroups, "4`294`967`296"},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldFunToText(ftLongInt, 2, &c.sum, 12, c.flags | kConvNoCut, 2), c.text);
  // Other aggregates keep their result type's converter.
  const double average = 2.5;
  // An average is a ftDouble, and here the decimals passed do reach the converter.
  EXPECT_EQ(FieldFunToText(ftLongInt, 3, &average, 6, 0, 1), ValueToText(ftDouble, &average, 6, 0, {}, 1));
}

TEST_F(DbApiTest, ObjectsOfASharedKindWordAreToldByClass) {
  core::Owned<KindShare> other(new KindShare);
  // Where the object is of the wrong class, the lookups answer as they do for no object at all: 0,
  // -1 or null, with no exception.
  EXPECT_EQ(FieldCount(other.get()), 0);
  EXPECT_EQ(FieldNum(other.get(), "A"), -1);
  EXPECT_EQ(FieldAddr(other.get(), 1), nullptr);
  EXPECT_EQ(ApiRecord(other.get()), nullptr);
  std::vector<uint8_t> out(4, 0xEE);
  EXPECT_FALSE(GetField(other.get(), 1, out.data()));

  // The record change controller shares the kind word too.
  core::Owned<tTable> table(new tTable(MakeRecord({{ftLongInt, 0, "A"}})));
  // The controller is built over the table and declared after it, so it is destroyed first, while
  // the table still exists.
  core::Owned<tData_Changer> changer(new tData_Changer(table.get()));
  EXPECT_EQ(changer->Kind(), kKindSimTable);
  // The controller reports no fields although its table has one; the lookup does not reach through
  // to the table.
  EXPECT_EQ(FieldCount(changer.get()), 0);
  EXPECT_EQ(FieldAddr(changer.get(), 1), nullptr);
  EXPECT_EQ(FieldCount(table.get()), 1);

  core::Owned<tSimTable> single(new tSimTable(MakeRecord({{ftLongInt, 0, "A"}})));
  EXPECT_EQ(FieldCount(single.get()), 1);
  const int32_t seven = 7;
  EXPECT_TRUE(SetField(single.get(), 1, &seven));
  EXPECT_EQ(single->Rec()->GetAsIntegerByNumber(1), 7);
  EXPECT_EQ(FieldToStr(single.get(), 1), single->Rec()->FieldToStr(1));
  std::string text = nFieldToStringNoFlag(single.get(), "A");
  // The text comes padded with blanks to 128 characters, so it has to be trimmed before it is
  // compared.
  EXPECT_EQ(text.size(), 128u);
  EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), "7");
  // Ownership is given up first because FreeDBHandle destroys the object itself; without release
  // it would be destroyed twice. The handle is passed by reference and comes back null.
  core::TObject* handle = single.release();
  FreeDBHandle(handle);
  EXPECT_EQ(handle, nullptr);
}

// A memo field's text is in the record: its value's text is that text.
TEST_F(DbApiTest, TheTextOfAMemoFieldByNameIsItsText) {
  core::Owned<tSimTable> single(new tSimTable(MakeRecord({{ftMemo, 20, "M"}})));
  char note[32] = "note";  // the field's whole width is copied
  // The rest of the array is zero, so the text stored in the field ends right after the word.
  ASSERT_TRUE(SetField(single.get(), 1, note));
  const std::string text = nFieldToStringNoFlag(single.get(), "M");
  EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), "note");
}

TEST_F(DbApiTest, RefusalsInTheSystemsWords) {
  core::Owned<KindShare> other(new KindShare);
  EXPECT_EQ(ErrorOf([&] { ItemNum(other.get()); }), "Получение количества записей в выборке: неверный параметр");
  // The message names the base class tSubject, since KindShare brings no class name of its own.
  EXPECT_EQ(ErrorOf([&] { MakeEmpty(other.get()); }), "Получение пустой выборки. Недопустимый тип объекта - \"tSubject\".");
  EXPECT_EQ(ErrorOf([&] { CreatePartDBRec(table_, {}); }), "Ошибка создания инт. записи: не указан список полей");
  EXPECT_EQ(ErrorOf([&] { GetRefTableDescr(nullptr, "X"); }), "Поиск подсхемы по главному ключу: не указанв СУБД");
  EXPECT_EQ(ErrorOf([&] { SetRecordData(nullptr, nullptr); }),
            "Ошибка установки буфера инт. записи: некорректная инт. запись");
  // A null object and one of the wrong class are refused alike, with the database exception and
  // not an empty result.
  EXPECT_THROW(Select(nullptr, 1, 2, 1, nullptr, nullptr), EDBException);
  EXPECT_THROW(Select(other.get(), 1, 2, 1, nullptr, nullptr), EDBException);

  // A record of some fields of a table, by the description's definitions.
  core::Owned<tRecord> part(CreatePartDBRec(table_, {4, 2}));
  // The fields follow the order of the list, not of the table: first field 4, the double SUM, then
  // field 2, Y. The record takes the table's name.
  ASSERT_EQ(part->FieldNum(), 2);
  EXPECT_EQ(part->FieldType(1), ftDouble);
  EXPECT_EQ(part->FieldName(2), "Y");
  EXPECT_EQ(part->DataFName(), "TAB");

  std::string date, time;
  // TAB has neither of these fields. The names come from a fixed choice, so a caller must still
  // check that the table has them.
  GetDataChngFields(table_, date, time);
  EXPECT_EQ(date + "|" + time, "ДатаИзмен.|ВремяИзмен");
  // The table name SEANS alone selects the other pair; the table has no fields at all.
  TSubSchema* seans = CreateSubSchema(def_, "SEANS", "", "");
  GetDataChngFields(seans, date, time);
  EXPECT_EQ(date + "|" + time, "ДатаВхода|ВремяВхода");
  EXPECT_EQ(GetFlags(nullptr), 0u);
  seans->PutSubSchemaKind(4);
  seans->PutSubFlag(0x08);
  seans->PutModeOpen(3);
  // The upper half of the word is the open mode. It is read back through the getter, so the check
  // follows what the description reports and not the 3 that was put in.
  EXPECT_EQ(GetFlags(seans), 0x11u | 0x0800u | (uint32_t{seans->GetModeOpen()} << 16));
}

}  // namespace
}  // namespace dblayer::testing
