// Records and tables by name: fields by name and alias, key searches with their messages,
// positions, variants; typed value conversion; link paths by names; descriptive texts.
#include <cstring>
#include <functional>
#include <limits>

#include "core/dates.h"
#include "core/memory_stream.h"
#include "core/strings.h"
#include "dblayer/compound_record.h"
#include "dblayer/db_utils.h"
#include "dblayer/field_types.h"
#include "dblayer/tab_select.h"
#include "dblayer/value_paths.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// Makes a record in the required order: room for the fields, then the fields, then the storage.
// Text fields hold 10 characters; other types pass size 0 and take the size of their type. The
// caller owns the result.
tMemRecord* MemRecord(const char* name, std::initializer_list<std::pair<const char*, uint8_t>> fields) {
  auto* r = new tMemRecord(static_cast<int>(fields.size()), name, name);
  for (const auto& [field, type] : fields) r->AddField(type, type == ftAsciz ? 10 : 0, field);
  r->AllocateRecord();
  return r;
}

class DbUtilsTest : public DbLayerTest {
 protected:
  // Only the tests that call OpenShop start the engine, so it is stopped only when it has a
  // context.
  void TearDown() override {
    if (engine_.context != nullptr) engine_.Stop();
    DbLayerTest::TearDown();
  }
  // SHOP.ZST: CLIENTS (main key ID; sense NAME, CITY), ORDERS (automatic NO; sense CODE and a
  // sense reference ID), and two tables referring to each other: AT (main AK; sense AN and a
  // reference BK) and BT (main BK; sense BN and a reference AK).
  void OpenShop() {
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    TSchemaDef def;
    def.PutDataBaseName("SHOP");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(&def, name, "", type, size, 0, "");
    };
    tpSchemaField* id = field("ID", ftLongInt, 4);
    tpSchemaField* name = field("NAME", ftAsciz, 20);
    tpSchemaField* city = field("CITY", ftAsciz, 10);
    tpSchemaField* no = field("NO", ftLongInt, 4);
    tpSchemaField* code = field("CODE", ftAsciz, 10);
    tpSchemaField* ak = field("AK", ftLongInt, 4);
    tpSchemaField* bk = field("BK", ftLongInt, 4);
    tpSchemaField* an = field("AN", ftAsciz, 10);
    tpSchemaField* bn = field("BN", ftAsciz, 10);
    const uint32_t data = kFieldData;
    TSubSchema* clients = CreateSubSchema(&def, "CLIENTS", "", "");
    CreateSubSchemaField(clients, id, data | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(clients, name, data | kFieldSense, "", "");
    CreateSubSchemaField(clients, city, data | kFieldSense, "", "");
    TSubSchema* orders = CreateSubSchema(&def, "ORDERS", "", "");
    // The engine side numbers the orders, which is why the row added below names no NO.
    CreateSubSchemaField(orders, no, data | kFieldUnique | kSpecAutomatic, "", "");
    CreateSubSchemaField(orders, code, data | kFieldSense, "", "");
    // The schema field is the same one that is the main key of CLIENTS; marked as a key here, it
    // forms the link from an order to its client.
    CreateSubSchemaField(orders, id, data | kFieldKey | kFieldSense, "", "");
    TSubSchema* at = CreateSubSchema(&def, "AT", "", "");
    CreateSubSchemaField(at, ak, data | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(at, an, data | kFieldSense, "", "");
    CreateSubSchemaField(at, bk, data | kFieldKey | kFieldSense, "", "");
    TSubSchema* bt = CreateSubSchema(&def, "BT", "", "");
    CreateSubSchemaField(bt, bk, data | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(bt, bn, data | kFieldSense, "", "");
    CreateSubSchemaField(bt, ak, data | kFieldKey | kFieldSense, "", "");
    for (TSubSchema* t : {clients, orders, at, bt}) t->PutModeOpen(3);
    const std::string file = dir_ / "SHOP.ZST";
    // The definition goes through a file: def is a local that ends with this method, while the
    // tests use the description that the opened database holds.
    SchemaDefWrite(file, def);
    db_ = DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    // The table files must be created before the rows below can be added; CreateTable returns 0 on
    // success.
    for (const char* t : {"CLIENTS", "ORDERS", "AT", "BT"})
      ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaAddr(t)), 0);
    // The rows are chosen for the sense texts: order "a" leads to client 7, and the single rows of
    // AT and BT refer to each other.
    Add("CLIENTS", {{"ID", "7"}, {"NAME", "c"}, {"CITY", "d"}});
    Add("CLIENTS", {{"ID", "8"}, {"NAME", "e"}, {"CITY", "f"}});
    Add("ORDERS", {{"CODE", "a"}, {"ID", "7"}});
    Add("AT", {{"AK", "1"}, {"AN", "x"}, {"BK", "1"}});
    Add("BT", {{"BK", "1"}, {"BN", "y"}, {"AK", "1"}});
  }
  // Writes one row through a change table: fill its record, hand it to the table, then dispose
  // both. Fields not listed keep the values of a fresh change record.
  void Add(const char* table, std::initializer_list<std::pair<const char*, std::string>> values) {
    tTable* t = db_->GetSubTable(table);
    tSimTable* change = t->CreateChangeTab(0);
    for (const auto& [field, value] : values) {
      tIARecord& r = *change->Rec();
      const int n = r.FieldFromNameE(field);
      // All values arrive as text; the field's type decides whether to store them as they are or
      // convert them. stoi throws on text that is no number.
      if (r.FieldType(n) == ftAsciz)
        r.SetAsStringByNumber(n, value);
      else
        r.SetAsIntegerByNumber(n, std::stoi(value));
    }
    t->AddSimDomain(change);
    core::DisposeObject(change);
    core::DisposeObject(t);
  }

  EngineRun engine_;
  TSubd* db_ = nullptr;
};

TEST_F(DbUtilsTest, FieldNumberTakesTheAliasedSubRecord) {
  tGRecord g;
  tMemRecord* a = MemRecord("A", {{"ID", ftLongInt}, {"NAME", ftAsciz}});
  tMemRecord* b = MemRecord("B", {{"ID", ftLongInt}, {"CITY", ftAsciz}});
  g.AddData(a);
  // Field numbers run on through the parts: A has 1 and 2, B has 3 and 4, so SECOND^ID is 2 + 1 =
  // 3.
  g.AddData(b);
  SetAlias(b, "SECOND");
  EXPECT_EQ(GetAlias(b), "SECOND");
  EXPECT_EQ(GetAlias(a), "");
  EXPECT_EQ(FieldNumber(&g, "SECOND^ID"), 3);
  EXPECT_EQ(FieldNumber(&g, "SECOND^CITY"), 4);
  // Without an alias the first match wins, which is the field in A.
  EXPECT_EQ(FieldNumber(&g, "ID"), 1);
  // An unknown alias gives -1 here; FieldNumber below turns a failed search into an error.
  EXPECT_EQ(FieldFromAliasRec(&g, "NONE", "ID"), -1);
  // NAME exists in A, but the alias limits the search to B.
  EXPECT_EQ(ErrorOf([&] { FieldNumber(&g, "SECOND^NAME"); }),
            "FieldNumber: Поле \"SECOND^NAME\" - не найдено. Подсхема \"A\".");
}

TEST_F(DbUtilsTest, FieldCopyNeedsEqualTypes) {
  // The two records list their fields in opposite order, so a copy by position would fail or mix
  // them up.
  core::Owned<tMemRecord> a(MemRecord("SRC", {{"N", ftLongInt}, {"S", ftAsciz}}));
  core::Owned<tMemRecord> b(MemRecord("DST", {{"S", ftAsciz}, {"N", ftLongInt}}));
  a->SetAsInteger("N", 42);
  a->SetAsString("S", "text");
  FieldCopy(a.get(), b.get(), "N");
  FieldCopy(a.get(), b.get(), "S");
  EXPECT_EQ(b->GetAsInteger("N"), 42);
  EXPECT_EQ(b->GetAsString("S"), "text");
  // Field 1 is a number in the source and a text in the target.
  EXPECT_EQ(ErrorOf([&] { FieldCopy(a.get(), b.get(), 1, 1); }),
            "FieldCopy: Типы полей несовместимы.\rSource: \"SRC\", 1\rDestination: \"DST\", 1.");
}

TEST_F(DbUtilsTest, PositionsOutsideTheRowsAreMinusOne) {
  OpenShop();
  tTable* t = db_->GetSubTable("CLIENTS");
  // Rows count from 1, so with two clients both 0 and 3 lie outside.
  EXPECT_EQ(posLogToPhys(t, 0), -1);
  EXPECT_EQ(posLogToPhys(t, 3), -1);
  const int32_t second = posLogToPhys(t, 2);
  EXPECT_GT(second, 0);
  // The two conversions undo each other for a row that exists.
  EXPECT_EQ(posPhysToLog(t, second), 2);
  EXPECT_EQ(posPhysToLog(t, 0), -1);
  core::DisposeObject(t);
}

TEST_F(DbUtilsTest, KeySearchesFindOrNameWhatIsMissing) {
  OpenShop();
  // A successful search hands over a new change table that the caller disposes. The test resets
  // the pointer after each one, so a later null really means that nothing was found.
  tSimTable* record = nullptr;
  const int32_t key = 8;
  // The return value is the record's physical number, which the next search uses as its key.
  const int32_t number = GetRecByKeyE("CLIENTS", "ID", &key, record);
  ASSERT_NE(record, nullptr);
  EXPECT_GT(number, 0);
  EXPECT_EQ(core::TrimSp(record->Rec()->GetAsString("NAME")), "e");
  core::DisposeObject(record);
  record = nullptr;
  // By physical number: the same record.
  uint8_t physical[3] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                         static_cast<uint8_t>(number >> 16)};
  // An empty field name means that the key is a physical number, given as three bytes with the low
  // byte first.
  EXPECT_EQ(GetRecByKey("CLIENTS", "", physical, record), number);
  EXPECT_EQ(core::TrimSp(record->Rec()->GetAsString("CITY")), "f");
  core::DisposeObject(record);
  record = nullptr;

  const int32_t missing = 99;
  // The plain search reports a missing key by a result of 0 or less; the variant ending in E
  // raises the long message instead.
  EXPECT_LE(FindRecByKey(db_, "CLIENTS", "ID", &missing), 0);
  EXPECT_EQ(ErrorOf([&] { GetRecByKeyE("CLIENTS", "ID", &missing, record); }),
            "Не удалось найти запись в таблице \"CLIENTS\". Поиск производился по полю \"ID\" для "
            "значения 99. Возможно, в БД нарушена ссылочная целостность, поэтому рекомендуется "
            "выполнить соответствующий пункт контроля целостности. Если ошибка будет повторяться - "
            "обратитесь к разработчикам.");
  // The failed search left the pointer as it was.
  EXPECT_EQ(record, nullptr);
  // Low byte first this is 0x0F4240, the 1000000 named in the message.
  const uint8_t far[3] = {0x40, 0x42, 0x0F};
  EXPECT_EQ(ErrorOf([&] { GetRecByKeyE("CLIENTS", "", far, record); }),
            "Не удалось найти запись по физическому номеру.\rТаблица: \"CLIENTS\", значение: 1000000.");
  EXPECT_EQ(ErrorOf([&] { GetRecByKey("NOSUCH", "ID", &key, record); }), "Не найдена подсхема NOSUCH");
  // Errors of the arguments carry the name SearchByKey, also when the call came through
  // GetRecByKey.
  EXPECT_EQ(ErrorOf([&] { GetRecByKey("CLIENTS", "ID", nullptr, record); }),
            "SearchByKey: не указано значение ключа");
  EXPECT_EQ(ErrorOf([&] { SearchByKey(nullptr, "CLIENTS", "ID", record, &key); }),
            "SearchByKey: Неверный параметр \"СУБД\" (nil).");
}

TEST_F(DbUtilsTest, VariantsByTypeCode) {
  uint8_t buffer[16] = {};
  struct Case {
    uint8_t type;
    uint16_t length;
    core::Variant in;
    std::vector<uint8_t> bytes;
    core::Variant out;
  };
  // Each case stores in and reads back out; they differ where the type cuts or rounds. A text of
  // length 3 keeps "abc" plus an end byte, a counted string puts its length first, 513 is 0x0201
  // and so gives bytes 1 and 2, and 2.6 rounds to 3. Binary data is filled with zeros, and these
  // come back as part of the value.
  const Case cases[] = {
      {ftAsciz, 3, core::Variant("abcd"), {'a', 'b', 'c', 0}, core::Variant("abc")},
      {ftBoolean, 1, core::Variant(true), {1}, core::Variant(true)},
      {ftChar, 1, core::Variant("xy"), {'x'}, core::Variant("x")},
      {ftWord, 2, core::Variant(int32_t{513}), {1, 2}, core::Variant(int32_t{513})},
      {ftString, 2, core::Variant("abc"), {2, 'a', 'b'}, core::Variant("ab")},
      {ftLongInt, 4, core::Variant(int32_t{-2}), {0xFE, 0xFF, 0xFF, 0xFF}, core::Variant(int32_t{-2})},
      {ftShortInt, 1, core::Variant(int32_t{-1}), {0xFF}, core::Variant(int32_t{-1})},
      {ftComp, 8, core::Variant(2.6), {3, 0, 0, 0, 0, 0, 0, 0}, core::Variant(3.0)},
      {ftBinary, 3, core::Variant("ab"), {'a', 'b', 0}, core::Variant(std::string("ab\0", 3))},
  };
  for (const Case& c : cases) {
    // Cleared each time so that bytes from the previous case cannot make this one pass.
    std::memset(buffer, 0, sizeof buffer);
    VariantAsValue(c.in, c.type, c.length, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.bytes.size()), c.bytes) << int(c.type);
    EXPECT_EQ(ValueAsVariant(buffer, c.type, c.length), c.out) << int(c.type);
  }
  // An empty text has no first character to store.
  EXPECT_NE(ErrorOf([&] { VariantAsValue(core::Variant(""), ftChar, 1, buffer); }), "");
  EXPECT_EQ(ErrorOf([&] { VariantAsValue(core::Variant(1), 30, 1, buffer); }),
            "VariantAsValue: конвертация типа не поддерживается. Код типа: 30.");
  EXPECT_EQ(ErrorOf([&] { ValueAsVariant(buffer, 19, 1); }),
            "ValueAsVariant: конвертация типа не поддерживается. Код типа: 19.");
  EXPECT_TRUE(ValueAsVariant(buffer, ftNone, 0).IsEmpty());
}

TEST_F(DbUtilsTest, ConvDataTypeValueTable) {
  struct Case {
    // A string object, because some sources contain zero bytes and need an explicit length.
    std::string source;  // the source bytes
    uint8_t source_type;
    bool strict;
    uint16_t target_length;
    uint8_t target_type;
    bool ok;
    std::vector<uint8_t> stored;  // checked when ok
  };
  // These helpers spell out the expected bytes, low byte first.
  auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
  auto i32 = [](int32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  // 0x00015180 is 86400, one second past the last second of a day, 86399.
  const std::string s86400("\x80\x51\x01\x00", 4);
  // Strict mode refuses what loose mode fits in. 300 does not fit a byte: strict fails, loose
  // keeps 300 - 256 = 44. "abcd" needs five bytes with its end byte: loose keeps "abc". Input that
  // has no meaning for the target fails in both modes, such as 31 February or "12x". Hexadecimal
  // text gives one byte for two digits, so "0A1b" fills two bytes exactly.
  const Case cases[] = {
      {"Д", ftAsciz, true, 1, ftBoolean, true, {1}},
      {"д", ftAsciz, true, 1, ftBoolean, true, {1}},
      {"Да", ftAsciz, true, 1, ftBoolean, true, {1}},
      {"нет", ftAsciz, true, 1, ftBoolean, true, {0}},
      {"", ftAsciz, true, 1, ftBoolean, true, {0}},
      {"01/02/03", ftAsciz, true, 2, ftDate, true, u16(core::DMYtoDate(1, 2, core::CompleteYear(3)))},
      {"01/02/2003", ftAsciz, true, 2, ftDate, true, u16(core::DMYtoDate(1, 2, 2003))},
      {"31/02/2003", ftAsciz, false, 2, ftDate, false, {}},
      {s86400, ftLongInt, true, 4, ftTime, false, {}},
      {s86400, ftLongInt, false, 4, ftTime, true, i32(86400)},
      {"12:30", ftAsciz, true, 4, ftTime, true, i32(12 * 3600 + 30 * 60)},
      {"300", ftAsciz, true, 1, ftByte, false, {}},
      {"300", ftAsciz, false, 1, ftByte, true, {44}},
      {"300", ftAsciz, true, 8, ftComp, true, {44, 1, 0, 0, 0, 0, 0, 0}},
      {"12x", ftAsciz, false, 4, ftLongInt, false, {}},
      {std::string(6, '\1'), ftReal, false, 4, ftLongInt, false, {}},
      {std::string("\xFB\xFF\xFF\xFF", 4), ftLongInt, true, 4, ftAsciz, true, {'-', '5', 0, 0}},
      {"abcd", ftAsciz, true, 4, ftAsciz, false, {}},
      {"abcd", ftAsciz, false, 4, ftAsciz, true, {'a', 'b', 'c', 0}},
      {"ab", ftAsciz, true, 2, ftChar, false, {}},
      {"0A1b", ftAsciz, true, 2, ftBinary, true, {0x0A, 0x1B}},
      {"0A1b2C", ftAsciz, true, 2, ftBinary, false, {}},
      {"1.2", ftAsciz, true, 3, ftCode, true, {1, 2, 0}},
      {std::string("\1\2", 2), ftBinary, true, 3, ftBinary, false, {}},
      {std::string("\1\2", 2), ftWord, false, 3, ftBinary, true, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    uint8_t target[16];
    // A filler that no expected result contains, so a byte the conversion forgot to write shows
    // up.
    std::memset(target, 0xEE, sizeof target);
    // The length of a text source includes its end byte, hence the one added for ftAsciz.
    const bool ok = ConvDataTypeValue(c.source.data(), c.source_type,
                                      static_cast<uint16_t>(c.source.size() + (c.source_type == ftAsciz)),
                                      c.strict, c.target_length, c.target_type, target);
    EXPECT_EQ(ok, c.ok) << c.source << " -> " << int(c.target_type);
    // The bytes are compared only when the conversion succeeded and was meant to.
    if (ok && c.ok) {
      EXPECT_EQ(std::vector<uint8_t>(target, target + c.stored.size()), c.stored)
          << c.source << " -> " << int(c.target_type);
    }
  }
}

// Reals that have no place in the target: a failed conversion when strict; otherwise the
// nearest value of the target's range. Not a number has no value to store at all.
TEST_F(DbUtilsTest, ConvDataTypeValueOfRealsOutOfRange) {
  struct Case {
    long double value;
    bool strict;
    uint8_t target_type;
    uint16_t target_length;
    bool ok;
    std::vector<uint8_t> stored;  // checked when ok
  };
  // The lowest n bytes of v, low byte first: le(12, 4) is 0C 00 00 00.
  auto le = [](uint64_t v, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return bytes;
  };
  // The bytes of a floating value exactly as it lies in memory.
  auto bits = [](auto x) {
    std::vector<uint8_t> bytes(sizeof x);
    std::memcpy(bytes.data(), &x, sizeof x);
    return bytes;
  };
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  // Losing a fraction is no failure even when strict: 12.7 gives 12 and -12.7 gives -12, cut
  // toward zero. Leaving the range is: 3e9 exceeds 2147483647, so strict fails and loose stores
  // that limit. The limit for a time is 86399 and for a period 65535. An infinity fits a double as
  // it is, while the finite 1e4000 does not.
  const Case cases[] = {
      {12.7L, true, ftLongInt, 4, true, le(12, 4)},
      {-12.7L, true, ftLongInt, 4, true, le(uint32_t(-12), 4)},
      {3e9L, true, ftLongInt, 4, false, {}},
      {3e9L, false, ftLongInt, 4, true, le(0x7FFFFFFF, 4)},
      {-3e9L, false, ftLongInt, 4, true, le(0x80000000u, 4)},
      {1e20L, true, ftLongInt, 4, false, {}},
      {1e20L, false, ftLongInt, 4, true, le(0x7FFFFFFF, 4)},
      {inf, true, ftInteger, 2, false, {}},
      {inf, false, ftInteger, 2, true, le(0x7FFF, 2)},
      {-inf, false, ftByte, 1, true, {0}},
      {nan, true, ftLongInt, 4, false, {}},
      {nan, false, ftLongInt, 4, false, {}},
      {-inf, true, ftDate, 2, false, {}},
      {-inf, false, ftDate, 2, true, le(0, 2)},
      {1e20L, true, ftTime, 4, false, {}},
      {1e20L, false, ftTime, 4, true, le(86399, 4)},
      {nan, false, ftTime, 4, false, {}},
      {1e6L, true, ftPeriod, 2, false, {}},
      {1e6L, false, ftPeriod, 2, true, le(65535, 2)},
      {3e9L, true, ftComp, 8, true, le(3000000000u, 8)},
      {1e300L, true, ftComp, 8, false, {}},
      {1e300L, false, ftComp, 8, true, le(0x7FFFFFFFFFFFFFFFull, 8)},
      {-inf, false, ftComp, 8, true, le(0x8000000000000000ull, 8)},
      {nan, false, ftComp, 8, false, {}},
      {1e300L, true, ftSingle, 4, false, {}},
      {1e300L, false, ftSingle, 4, true, bits(std::numeric_limits<float>::infinity())},
      {1e4000L, true, ftDouble, 8, false, {}},
      {-1e4000L, false, ftDouble, 8, true, bits(-std::numeric_limits<double>::infinity())},
      {inf, true, ftDouble, 8, true, bits(std::numeric_limits<double>::infinity())},
  };
  for (const Case& c : cases) {
    uint8_t source[10] = {};
    // Copies the ten bytes of an extended value and leaves out the padding, so this relies on long
    // double being the 80-bit format.
    std::memcpy(source, &c.value, 10);
    uint8_t target[16];
    std::memset(target, 0xEE, sizeof target);
    const bool ok = ConvDataTypeValue(source, ftExtended, 10, c.strict, c.target_length, c.target_type, target);
    EXPECT_EQ(ok, c.ok) << double(c.value) << " -> " << int(c.target_type) << (c.strict ? " strict" : "");
    if (ok && c.ok) {
      EXPECT_EQ(std::vector<uint8_t>(target, target + c.stored.size()), c.stored)
          << double(c.value) << " -> " << int(c.target_type);
    }
  }
  // A whole number that the 32-bit target cannot hold fails as well when strict.
  uint8_t target[4] = {};
  // The length 11 is ten digits and the end byte.
  EXPECT_FALSE(ConvDataTypeValue("3000000000", ftAsciz, 11, true, 4, ftLongInt, target));
  // The lowest 32-bit value still fits, so the strict check must not refuse it.
  EXPECT_TRUE(ConvDataTypeValue("-2147483648", ftAsciz, 12, true, 4, ftLongInt, target));
  EXPECT_EQ(std::vector<uint8_t>(target, target + 4), le(0x80000000u, 4));
}

TEST_F(DbUtilsTest, ReCreateRecFollowsTheDescription) {
  // A plain pointer rather than an owner, because ReCreateRec rebuilds the record behind it; what
  // it points to afterwards is disposed at the end.
  tIARecord* record = MemRecord("OLD", {{"N", ftLongInt}, {"S", ftAsciz}, {"GONE", ftWord}});
  record->SetAsInteger("N", 42);
  record->SetAsString("S", "text");
  // Two bytes, to match the ftWord field that SetField copies into.
  const uint16_t gone = 7;
  record->SetField(3, &gone);
  // The description now has N as a text and S longer.
  core::Owned<tMemRecord> now(new tMemRecord(2, "NEW", "NEW"));
  now->AddField(ftAsciz, 6, "N");
  now->AddField(ftAsciz, 20, "S");
  now->AllocateRecord();
  ReCreateRec(now.get(), record);
  // The two described fields come first, in the description's order; the field it does not know
  // follows them.
  ASSERT_EQ(record->FieldNum(), 3);
  EXPECT_EQ(record->FieldType(1), ftAsciz);
  // The number 42 was converted to the field's new text type.
  EXPECT_EQ(core::TrimSp(record->GetAsStringByNumber(1)), "42");
  // 20 characters and the end byte.
  EXPECT_EQ(record->FieldLen(2), 21u);
  EXPECT_EQ(core::TrimSp(record->GetAsStringByNumber(2)), "text");
  EXPECT_NE(record->FieldSpecific(2) & 0x2000, 0u);
  EXPECT_EQ(record->FieldType(3), ftWord);  // kept with its old definition and value
  uint16_t kept = 0;
  record->GetField(3, &kept);
  EXPECT_EQ(kept, 7);
  // The layout is new, but the record keeps its own name.
  EXPECT_EQ(record->DataFName(), "OLD");
  core::DisposeObject(record);
}

TEST_F(DbUtilsTest, LinkPathStreamFormByNames) {
  OpenShop();
  TSchemaDef* def = db_->Schema();
  PTransInfo path = NewTransInfo(2);
  TSubSchema* orders = def->FindSubSchemaAddr("ORDERS");
  TSubSchema* clients = def->FindSubSchemaAddr("CLIENTS");
  // The path leads from the order's ID to the client's ID; its two outer ends stay open.
  path->steps[0] = {orders, -1, static_cast<int16_t>(orders->FindField("ID"))};
  path->steps[1] = {clients, static_cast<int16_t>(clients->FindField("ID")), -1};
  core::Owned<core::tStream> s = MemoryStream();
  WriteTransInfo(*s, path.get());
  // A missing path is written as a step count of zero, so the reader can tell it from a damaged
  // one.
  WriteTransInfo(*s, nullptr);
  // The form is a two-byte count, then the table names with the two field names of each link
  // between them, every name after its length byte. A zero byte follows the last table, and the
  // final two zeros are the count of the missing path. Names rather than numbers let the path
  // survive a changed field order.
  const Bytes golden = {2, 0, 6, 'O', 'R', 'D', 'E', 'R', 'S', 2, 'I', 'D', 2, 'I', 'D',
                        7, 'C', 'L', 'I', 'E', 'N', 'T', 'S', 0, 0, 0};
  EXPECT_EQ(Contents(*s), golden);
  s->Seek(0);
  PTransInfo back;
  ASSERT_TRUE(ReadTransInfo(*s, back));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->steps.size(), 2u);
  EXPECT_EQ(back->steps[0].table, orders);
  EXPECT_EQ(back->steps[0].incoming, -1);
  // ID is the third field of ORDERS but the first of CLIENTS; the numbers were looked up again
  // from the names.
  EXPECT_EQ(back->steps[0].outgoing, 3);
  EXPECT_EQ(back->steps[1].table, clients);
  EXPECT_EQ(back->steps[1].incoming, 1);
  EXPECT_EQ(back->steps[1].outgoing, -1);
  // A missing path reads successfully and sets back to null, unlike a failed read, which returns
  // false.
  EXPECT_TRUE(ReadTransInfo(*s, back));
  EXPECT_EQ(back, nullptr);
}

TEST_F(DbUtilsTest, LinkPathWithUnknownNamesReadsAsNoPathInStep) {
  OpenShop();
  // Besides the unknown table NOPE the path names an unknown field ZZ in CLIENTS, but only the
  // first problem is reported. The last byte is no part of the path: it marks where reading must
  // stop.
  const Bytes bytes = {3, 0, 4, 'N', 'O', 'P', 'E', 2, 'I', 'D', 2, 'I', 'D', 7, 'C', 'L', 'I',
                       'E', 'N', 'T', 'S', 2, 'Z', 'Z', 2, 'I', 'D', 6, 'O', 'R', 'D', 'E', 'R',
                       'S', 0, 0xAB};
  core::Owned<core::tStream> s = MemoryStream(bytes);
  // Static, so that the lambdas below can use it without capturing; it has to be cleared before
  // each use.
  static std::vector<std::string> notices;
  notices.clear();
  // The notification goes to the object being read, so the handler is installed on the stream.
  core::InstallEventHandler(s.get(), kEvNotifyInvalid,
                            core::Proc2EventHandler([](core::tEventCall& call) {
                              notices.push_back(static_cast<tEvent_NotifyInvalid*>(call.Data)->Reason);
                            }));
  PTransInfo back;
  EXPECT_FALSE(ReadTransInfo(*s, back));
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(notices, (std::vector<std::string>{"Не найден описатель таблицы \"NOPE\"."}));
  // All three steps were read to their end despite the error, so data after the path can still be
  // loaded.
  EXPECT_EQ(s->ReadU8(), 0xAB);  // the stream stayed in step

  // A field the table lacks.
  const Bytes field = {2, 0, 6, 'O', 'R', 'D', 'E', 'R', 'S', 2, 'Q', 'Q', 2, 'I', 'D',
                       7, 'C', 'L', 'I', 'E', 'N', 'T', 'S', 0};
  core::Owned<core::tStream> f = MemoryStream(field);
  core::InstallEventHandler(f.get(), kEvNotifyInvalid,
                            core::Proc2EventHandler([](core::tEventCall& call) {
                              notices.push_back(static_cast<tEvent_NotifyInvalid*>(call.Data)->Reason);
                            }));
  notices.clear();
  // QQ stands where the outgoing field of ORDERS is expected; both tables are known this time.
  EXPECT_FALSE(ReadTransInfo(*f, back));
  EXPECT_EQ(notices,
            (std::vector<std::string>{"Не найдено поле \"QQ\" в описателе таблицы \"ORDERS\"."}));
}

TEST_F(DbUtilsTest, SenseTextFollowsReferencesOnce) {
  OpenShop();
  tTable* orders = db_->GetSubTable("ORDERS");
  orders->ItemGet(1);
  // The order's own value comes first, then the sense fields of client 7, which it refers to.
  EXPECT_EQ(GetSenseText(orders), "a, c d");
  // Without the first part the nested level's comma comes before its second value.
  EXPECT_EQ(GetSenseText(orders, "CODE"), "c, d");
  core::DisposeObject(orders);
  // AT refers to BT, which refers back: each pair is followed once.
  tTable* at = db_->GetSubTable("AT");
  at->ItemGet(1);
  // x is from AT, y from BT, and the second x from AT again by the reference back. There the link
  // from AT to BT has already been used, so the text ends instead of going round forever.
  EXPECT_EQ(GetSenseText(at), "x, y, x");
  core::DisposeObject(at);
  EXPECT_THROW(GetSenseText(nullptr), EDBException);
}

TEST_F(DbUtilsTest, SenseStrOfAReferencedRecord) {
  OpenShop();
  core::Owned<tTable> orders(db_->GetSubTable("ORDERS"));
  // The numbers are taken from the record by name, so the cases do not depend on the field order.
  const int id = orders->Rec()->FieldFromNameE("ID");
  const int code = orders->Rec()->FieldFromNameE("CODE");
  const int32_t seven = 7, nine = 9;
  // Only a reference field with an existing key gives a text; an unknown key, a plain field and a
  // wrong field number all give an empty one without an error.
  const struct {
    int field;
    const void* value;
    const char* text;
  } cases[] = {
      {id, &seven, "c"},      // the first sense field of client 7
      {id, &nine, ""},        // no such client
      {code, "a", ""},        // refers to nothing
      {99, &seven, ""},       // no such field
  };
  for (const auto& c : cases) EXPECT_EQ(GetSenseStr(orders.get(), c.field, c.value), c.text) << c.field;
  // A missing table, unlike a missing record, is an error.
  EXPECT_THROW(GetSenseStr(nullptr, id, &seven), EDBException);
}

TEST_F(DbUtilsTest, RFDescrOfEachKindOfField) {
  core::Owned<tMemRecord> r(new tMemRecord(6, "R", "R"));
  // The title is longer than a description holds, to show the cut to 30 characters below.
  r->AddField(ftAsciz, 12, "S", std::string(40, 'T'));
  r->AddField(ftDate, 0, "D");
  r->AddField(ftDouble, 0, "SUM");
  r->SetDecimal(3, 2);
  r->AddField(ftCode, 3, "C");
  // The word packs 2 in the high byte and 3 in the low byte; the description is still expected to
  // give the field length 3, not a value from this word.
  r->SetInfo(4, 2 << 8 | 3);
  r->AddField(ftLongInt, 0, "N");
  r->AddField(ftSingle, 0, "F");
  r->SetDecimal(6, 1);
  // Storage is allocated only after the decimals and the code's word are set; values can be put in
  // from here on.
  r->AllocateRecord();
  r->SetAsString("S", "abc");
  const struct {
    int n;
    uint8_t type;
    // What the length means depends on the type: characters for a text, display width for a date
    // or whole number, decimals for a real.
    uint8_t length;
  } cases[] = {
      {1, ftAsciz, 12},   // the characters, not the end byte
      {2, ftDate, 10},
      {3, ftDouble, 2},   // the decimals
      {4, ftCode, 3},     // the code's own length
      {5, ftLongInt, static_cast<uint8_t>(DefaultDisplayWidth(ftLongInt))},
      {6, ftSingle, 1},
  };
  for (const auto& c : cases) {
    tRFDescr d;
    GetRFDescr(r.get(), c.n, d);
    EXPECT_EQ(d.Type, c.type) << c.n;
    EXPECT_EQ(d.Length, c.length) << c.n;
  }
  tRFDescr d;
  GetRFDescr(r.get(), 1, d);
  EXPECT_EQ(d.Title, std::string(30, 'T'));
  EXPECT_EQ(d.Name, "S");
  EXPECT_EQ(d.Class, "");  // no main database
  // The value holds the raw bytes of the field, here with their end byte, so it can be read as a C
  // string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.Value.data())), "abc");
}

TEST_F(DbUtilsTest, RFDescrKeepsAClassOfTheMainDatabase) {
  OpenShop();
  core::Owned<tTable> clients(db_->GetSubTable("CLIENTS"));
  // Loads the row, so that the description below carries the value of client 7.
  clients->ItemGet(1);
  tRFDescr d;
  // The table itself is passed here, where the previous test passed a bare record.
  GetRFDescr(clients.get(), clients->Rec()->FieldFromNameE("NAME"), d);
  // The class is filled in because OpenShop leaves a main database whose schema has a field of
  // this name.
  EXPECT_EQ(d.Class, "NAME");
  EXPECT_NE(d.Flags & kFieldSense, 0u);
  EXPECT_EQ(d.Spec, 20u);
  EXPECT_EQ(d.Length, 20);
  EXPECT_EQ(core::TrimSp(reinterpret_cast<const char*>(d.Value.data())), "c");
}

}  // namespace
}  // namespace dblayer::testing

namespace dblayer::testing {
namespace {

TEST_F(DbUtilsTest, FieldsByNameWithTheirMessages) {
  core::Owned<tMemRecord> r(MemRecord("REC", {{"N", ftLongInt}, {"S", ftAsciz}}));
  const int32_t seven = 7;
  // The value is copied from a bare address, so the variable must have the size of the field: 32
  // bits for ftLongInt.
  FieldSet(r.get(), "N", &seven);
  EXPECT_EQ(r->GetAsInteger("N"), 7);
  int32_t out = 0;
  FieldValue(r.get(), "N", &out);
  EXPECT_EQ(out, 7);
  // FieldGet gives the address inside the record, so writing there changes the field directly. The
  // three bytes are two letters and the end byte.
  std::memcpy(FieldGet(r.get(), "S"), "ab", 3);
  EXPECT_EQ(r->GetAsString("S"), "ab");
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { FieldSet(r.get(), "N", nullptr); },
       "FieldSet: Адрес аргумента не может быть NIL.\rИмя поля: \"N\", подсхема \"REC\"."},
      {[&] { FieldSet(r.get(), "X", &seven); },
       "FieldSet: Поле \"X\" - не найдено. Подсхема \"REC\"."},
      {[&] { FieldGet(r.get(), "X"); }, "FieldGet: Поле \"X\" - не найдено. Подсхема \"REC\"."},
      {[&] { FieldValue(r.get(), "X", &out); },
       "FieldValue: Поле \"X\" - не найдено. Подсхема \"REC\"."},
  };
  // Each message starts with the function that was called, although the search for the field is
  // common to all.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message);
}

// The handler is a plain function without data, so the object it knows and the record it answers
// with are passed in these two variables.
core::TObject* g_foreign = nullptr;
tIARecord* g_foreign_rec = nullptr;
void AnswerForeign(core::tEventCall& call) {
  auto* p = static_cast<tEvent_ExtractRec*>(call.Data);
  // Questions about other objects must be passed on; otherwise the default answer for ordinary
  // records would be lost while this handler is installed.
  if (p->Object != g_foreign) return core::PassEvent(call);
  p->Record = g_foreign_rec;
  // Marks the question as answered, so that it goes no further.
  call.Handled = true;
}

TEST_F(DbUtilsTest, RecordsOfObjectsAreAskedOfTheApplication) {
  core::Owned<tMemRecord> r(MemRecord("REC", {{"N", ftLongInt}}));
  core::Owned<core::tSObject> foreign(new core::tSObject);
  tIARecord* got = nullptr;
  // A record is its own answer.
  EXPECT_TRUE(TryExtractRec(r.get(), got));
  EXPECT_EQ(got, r.get());
  EXPECT_FALSE(TryExtractRec(nullptr, got));
  // The Try form reports an object without a record by false; ExtractRec raises an error that
  // names its class.
  EXPECT_FALSE(TryExtractRec(foreign.get(), got));
  EXPECT_EQ(ErrorOf([&] { ExtractRec(foreign.get()); }),
            "ExtractRec: Не удалось извлечь инт. запись.\r[тип параметра: tSObject]");
  // A unit answers for its own objects, and the utilities reach their fields by name.
  g_foreign = foreign.get();
  g_foreign_rec = r.get();
  core::InstallAppEventHandler(kEvExtractRec, core::Proc2EventHandler(AnswerForeign));
  EXPECT_EQ(ExtractRec(foreign.get()), r.get());
  // Names work on any object for which someone supplies a record.
  EXPECT_EQ(FieldNumber(foreign.get(), "N"), 1);
  EXPECT_EQ(ExtractRec(r.get()), r.get());  // the others still by default
  // Removed before the test ends, because the two variables point to objects that are destroyed
  // with it.
  core::RemoveAppEventHandler(kEvExtractRec, core::Proc2EventHandler(AnswerForeign));
  TSchemaDef def;
  TSubSchema* table = CreateSubSchema(&def, "T", "", "");
  TSubSchema* sub = nullptr;
  EXPECT_TRUE(TryExtractSubSchema(table, sub));
  EXPECT_EQ(sub, table);
  // A record is not a table description, so the search fails.
  EXPECT_FALSE(TryExtractSubSchema(r.get(), sub));
  // Titles: the description's, else the record's full name.
  TSubSchema* titled = CreateSubSchema(&def, "U", "Заказы", "");
  // The full name is the first of the two names, and GetSubTitle falls back on it.
  tMemRecord full(1, "Полное", "R");
  EXPECT_EQ(GetSubTitle(titled), "Заказы");
  EXPECT_EQ(GetSubTitle(&full), "Полное");
  // Null gives an empty title, but an object that has neither description nor record raises an
  // error.
  EXPECT_EQ(GetSubTitle(nullptr), "");
  EXPECT_EQ(ErrorOf([&] { GetSubTitle(foreign.get()); }),
            "GetSubTitle: Не удалось извлечь полное имя подсхемы.\r[тип параметра: tSObject]");
}

TEST_F(DbUtilsTest, FieldListsByName) {
  core::Owned<tMemRecord> r(MemRecord("REC", {{"N", ftLongInt}, {"S", ftAsciz}, {"M", ftLongInt}}));
  r->SetAsInteger("N", 5);
  r->SetAsString("S", "ab");
  r->SetAsInteger("M", 6);
  // Names in a list are separated by zero bytes, so the view needs its length: M, zero, N makes 3.
  // The numbers follow the list, not the record.
  EXPECT_EQ(FieldNumbers(r.get(), std::string_view("M\0N", 3)), (std::vector<int>{3, 1}));
  EXPECT_TRUE(FieldDataExist(r.get(), "S"));
  FieldClear(r.get(), std::string_view("S\0N", 3));
  // A cleared field counts as having no data, for texts and for numbers alike.
  EXPECT_FALSE(FieldDataExist(r.get(), "S"));
  EXPECT_FALSE(FieldDataExist(r.get(), "N"));
  // The field that was not in the list keeps its value.
  EXPECT_EQ(r->GetAsInteger("M"), 6);
  // Texts trimmed, numbers with their decimals.
  core::Owned<tMemRecord> t(new tMemRecord(3, "T", "T"));
  t->AddField(ftAsciz, 10, "S");
  t->AddField(ftDouble, 0, "SUM");
  t->SetDecimal(2, 2);
  t->AddField(ftLongInt, 0, "N");
  t->AllocateRecord();
  t->SetAsString("S", "ab   ");
  const double sum = 3.5;
  t->SetField(2, &sum);
  t->SetAsInteger("N", -7);
  EXPECT_EQ(FieldStrName(t.get(), "S"), "ab");
  // 3.5 is filled up to the two decimals set for the field.
  EXPECT_EQ(FieldStrName(t.get(), "SUM"), "3.50");
  EXPECT_EQ(FieldStr(t.get(), 3), "-7");
  // Specific-word bits by name and for the last fields.
  const uint32_t base = t->FieldSpecific(1);
  FieldSpec(t.get(), std::string_view("S\0N", 3), 0x40000, true);
  EXPECT_EQ(t->FieldSpecific(1), base | 0x40000);
  // SUM lies between the two named fields and must stay untouched.
  EXPECT_EQ(t->FieldSpecific(2) & 0x40000, 0u);
  EXPECT_NE(t->FieldSpecific(3) & 0x40000, 0u);
  // The last two of three fields are 2 and 3, so the bit set on field 1 stays.
  LastSpec(t.get(), 2, 0x40000, false);
  EXPECT_EQ(t->FieldSpecific(1), base | 0x40000);
  EXPECT_EQ(t->FieldSpecific(3) & 0x40000, 0u);
  LastSpec(t.get(), 5, 0x80000, true);  // more than there are: every field
  for (int n = 1; n <= 3; ++n) EXPECT_NE(t->FieldSpecific(n) & 0x80000, 0u) << n;
  // All three find their fields through FieldNumber, so they share one message; in the first list
  // the good name N comes before the bad one.
  for (auto call : std::initializer_list<std::function<void()>>{
           [&] { FieldNumbers(r.get(), std::string_view("N\0X", 3)); },
           [&] { FieldDataExist(r.get(), "X"); },
           [&] { FieldClear(r.get(), "X"); }})
    EXPECT_EQ(ErrorOf(call), "FieldNumber: Поле \"X\" - не найдено. Подсхема \"REC\".");
}

TEST_F(DbUtilsTest, TableCopyChangeTablesAndKeySearch) {
  OpenShop();
  core::Owned<tTable> clients(db_->GetSubTable("CLIENTS"));
  core::Owned<tTable> copy(TableCopy(clients.get()));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(copy->tItemNum(), 2);
  // The copy is ready for changes, as a table from OpenTable is.
  EXPECT_EQ(copy->GetUpdateMode(), 2);
  const int id = clients->Rec()->FieldFromNameE("ID");
  const int32_t eight = 8, nine = 9;
  // Client 8 was added second, so the search gives 2; a key that is not there gives 0 or less.
  EXPECT_EQ(TableSearch(clients.get(), id, &eight), 2);
  EXPECT_LE(TableSearch(clients.get(), id, &nine), 0);
  // A change table of the record at hand, written back through its table.
  clients->ItemGet(2);
  // The change table is made from the table's current record, so ItemGet(2) has to come first.
  tSimTable* change = sfCreate(clients.get());
  change->Rec()->SetAsString("CITY", "z");
  // Writes the changed record over row 2 of the table it was made from; disposing the change table
  // alone would lose the change.
  sfEditItem(change, 2);
  core::DisposeObject(change);
  // Read again, so that the check sees the stored row and not an older buffer.
  clients->ItemGet(2);
  EXPECT_EQ(core::TrimSp(clients->Rec()->GetAsString("CITY")), "z");
  // Built on a bare record, so there is no table to which sfEditItem could write.
  core::Owned<tSimTable> free_change(new tSimTable(MemRecord("FREE", {{"N", ftLongInt}})));
  const struct {
    std::function<void()> call;
  } nil[] = {
      {[] { TableCopy(nullptr); }},
      {[] { TableSearch(nullptr, 1, "x"); }},
      {[] { sfEditItem(nullptr, 1); }},
      {[&] { sfEditItem(free_change.get(), 1); }},  // no table of its own
  };
  for (const auto& c : nil) {
    // EXPECT_THROW would check only the type; the error code has to be compared too.
    try {
      c.call();
      // Reached only if the call did not throw.
      ADD_FAILURE();
    } catch (const EDBException& e) {
      EXPECT_EQ(e.Code(), 1);
    }
  }
}

TEST_F(DbUtilsTest, DomainsToRecTakesTheSchemaFields) {
  TSchemaDef def;
  def.PutDataBaseName("DOM");
  CreateSchemaField(&def, "NAME", "Имя", ftAsciz, 20, 0, "");
  CreateSchemaField(&def, "SUM", "", ftDouble, 8, 0, "");
  // A code field is created as a special kind of schema field, the one that has the characteristic
  // set below.
  auto* code = dynamic_cast<TpSchemaSpecField*>(CreateSchemaField(&def, "CODE", "", ftCode, 3, 0, ""));
  ASSERT_NE(code, nullptr);
  code->PutCharacteristic(4);
  tMemRecord r(3, "R", "R");
  // Takes type and size of each named schema field: 4 + 1 + 3 + 1 + 4 = 13 characters with the two
  // separators.
  DomainsToRec(&def, &r, std::string_view("NAME\0SUM\0CODE", 13));
  ASSERT_EQ(r.FieldNum(), 3);
  EXPECT_EQ(r.FieldFromName("NAME"), 1);
  // 20 characters and the end byte.
  EXPECT_EQ(r.FieldLen(1), 21u);
  EXPECT_EQ(r.FieldType(2), ftDouble);
  EXPECT_EQ(r.FieldLen(3), 3u);
  // The characteristic 4 is in the high byte and the length 3 in the low byte.
  EXPECT_EQ(r.IntFieldInfo(3), 4 << 8 | 3);
  // The whole code, five levels of three characters with the dots: 3 × (4 + 1) − 1.
  EXPECT_EQ(r.IntFullSize(3), 14);
  EXPECT_EQ(ErrorOf([&] { DomainsToRec(&def, &r, "NONE"); }), "Поле схемы БД \"NONE\" не найдено.");
  EXPECT_EQ(ErrorOf([&] { DomainsToRec(nullptr, &r, "NAME"); }), "DomainsToRec: Не задана схема БД");
  TSubSchema* table = CreateSubSchema(&def, "T", "", "");
  // The field enters the table under the alias, by which the next line finds it.
  sscAddField(table, "SUM", "ИТОГ", kFieldData);
  EXPECT_EQ(table->FindAliasField("ИТОГ"), 1);
  EXPECT_EQ(ErrorOf([&] { sscAddField(table, "NONE", "", 0); }),
            "sscAddField: не найдено поле схемы NONE");
}

TEST_F(DbUtilsTest, TablesOpenedByNameOrRefusedByName) {
  OpenShop();
  core::Owned<tTable> clients(OpenTable(db_, "CLIENTS"));
  EXPECT_EQ(clients->tItemNum(), 2);
  // Prepared for change: what it adds it shows, what others add it leaves alone.
  auto* zn = dynamic_cast<TZnTable*>(clients.get());
  ASSERT_NE(zn, nullptr);
  // These are the settings that a table prepared for change has; update mode 2 belongs to them.
  EXPECT_EQ(zn->ChSel(), 1);
  EXPECT_EQ(zn->GetNotConvertEdit(), 0);
  EXPECT_EQ(clients->GetUpdateMode(), 2);
  tSimTable* change = clients->CreateChangeTab(0);
  change->Rec()->SetAsInteger("ID", 9);
  clients->AddSimDomain(change);
  core::DisposeObject(change);
  // The row went in through this very table, so it is counted at once.
  EXPECT_EQ(clients->tItemNum(), 3);
  Add("CLIENTS", {{"ID", "10"}, {"NAME", "g"}});
  // Add works through a table object of its own, so the file now has four clients while this table
  // still shows three.
  EXPECT_EQ(clients->tItemNum(), 3);
  core::Owned<tTable> empty(OpenEmptyTable("CLIENTS"));
  // The table is open and can be changed, but none of the stored rows is selected.
  EXPECT_EQ(empty->tItemNum(), 0);
  EXPECT_EQ(empty->GetUpdateMode(), 2);
  // Without a database argument the main one is used, here the shop that was just opened.
  std::vector<tTable*> both = OpenTables(std::string_view("CLIENTS\0ORDERS", 14));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]->tItemNum(), 1);
  for (tTable* t : both) EXPECT_EQ(t->GetUpdateMode(), 2);
  // The tables in the vector are plain pointers, and the caller disposes each one.
  for (tTable* t : both) core::DisposeObject(t);
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[] { OpenTable(nullptr, "CLIENTS"); }, "OpenTable: Неверный параметр \"СУБД\" (nil)."},
      {[&] { OpenTable(db_, "NONE"); }, "OpenTable: Не могу открыть таблицу Подсхема \"NONE\"."},
      {[] { OpenEmptyTable(nullptr, "CLIENTS"); },
       "OpenEmptyTable: Неверный параметр \"СУБД\" (nil)."},
      {[] { OpenTables(std::string_view("CLIENTS\0NONE", 12)); },
       "OpenTables: Не могу открыть таблицу Подсхема \"NONE\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message);
}

TEST_F(DbUtilsTest, FieldAddressesAndIntegersByName) {
  core::Owned<tMemRecord> r(MemRecord("REC", {{"N", ftLongInt}, {"S", ftAsciz}}));
  r->SetAsInteger("N", -5);
  EXPECT_EQ(GetAsInteger(r.get(), "N"), -5);
  std::vector<uint8_t*> addresses;
  FieldAddress(r.get(), std::string_view("S\0N", 3), addresses);
  // The addresses stand in the order of the names, not of the fields.
  EXPECT_EQ(addresses, (std::vector<uint8_t*>{r->GetFieldAddr(2), r->GetFieldAddr(1)}));
  // A missing field: its address is nil, the others are still given, the first one is named.
  EXPECT_EQ(ErrorOf([&] { FieldAddress(r.get(), std::string_view("N\0X\0S\0Y", 7), addresses); }),
            "FieldAddress: Поле \"X\" - не найдено. Подсхема \"REC\".");
  // X and Y both give null, though the message names only X. Every name keeps its place, so the
  // list can still be matched with the names.
  EXPECT_EQ(addresses,
            (std::vector<uint8_t*>{r->GetFieldAddr(1), nullptr, r->GetFieldAddr(2), nullptr}));
}

TEST_F(DbUtilsTest, ChangeStatusIsKeptAndPutBack) {
  OpenShop();
  core::Owned<tTable> clients(db_->GetSubTable("CLIENTS"));
  auto* zn = dynamic_cast<TZnTable*>(clients.get());
  ASSERT_NE(zn, nullptr);
  zn->SetNoSignal(1);
  zn->SetUpdateMode(1);
  // The status packs the signal setting and the write mode into one byte, which can be kept and
  // put back later.
  const uint8_t before = GetChngStatus(clients.get());
  EXPECT_EQ(before, kChngNoSignal | kChngWriteMode1);
  PrepareForChange(clients.get());
  // Preparing for change raised the write mode to 2 but left the no-signal setting alone.
  EXPECT_EQ(GetChngStatus(clients.get()), kChngNoSignal | kChngWriteMode2);
  SetChngStatus(clients.get(), before);
  EXPECT_EQ(GetChngStatus(clients.get()), before);
  // The write modes are separate bits, so a status may name none of them or several; the cases
  // show what is then taken.
  const struct {
    uint8_t set;
    uint8_t got;
  } cases[] = {
      {kChngWriteMode0, kChngWriteMode0},
      {kChngNoRefresh | kChngRecordNumbers | kChngNoSignal | kChngWriteMode2, 0x27},
      {kChngRecordNumbers | kChngWriteMode1, 0x12},
      // No write mode: the mode stays; the lowest of several wins.
      {kChngNoRefresh, kChngNoRefresh | kChngWriteMode1},
      {kChngWriteMode0 | kChngWriteMode2, kChngWriteMode0},
  };
  for (const auto& c : cases) {
    // Each case starts from mode 1 with all other settings off. Where set names no mode, the 1 in
    // the result therefore comes from here.
    SetChngStatus(clients.get(), kChngWriteMode1);
    SetChngStatus(clients.get(), c.set);
    EXPECT_EQ(GetChngStatus(clients.get()), c.got) << int(c.set);
  }
  SetChngStatus(clients.get(), kChngRecordNumbers | kChngWriteMode0);
  EXPECT_EQ(zn->GetNotConvertEdit(), 1);
  // The status lacked the no-refresh bit, so refreshing is switched on.
  EXPECT_EQ(zn->ChSel(), 1);
  EXPECT_EQ(zn->NoSignal(), 0);
  EXPECT_EQ(clients->GetUpdateMode(), 0);
  // Other tables have no status and keep theirs.
  core::Owned<tTable> free(new tTable(MemRecord("REC", {{"N", ftLongInt}})));
  free->SetUpdateMode(1);
  // The status belongs to TZnTable; for a plain table reading gives 0 and setting does nothing, so
  // its update mode stays 1.
  EXPECT_EQ(GetChngStatus(free.get()), 0);
  SetChngStatus(free.get(), kChngWriteMode2);
  EXPECT_EQ(free->GetUpdateMode(), 1);
}

TEST_F(DbUtilsTest, LinkPathTransferredToAnotherDescriptionByNames) {
  OpenShop();
  TSchemaDef* def = db_->Schema();
  TSubSchema* orders = def->FindSubSchemaAddr("ORDERS");
  TSubSchema* clients = def->FindSubSchemaAddr("CLIENTS");
  // The same tables described again with their fields in another order, and once without ID.
  TSchemaDef other;
  other.PutDataBaseName("SHOP");
  tpSchemaField* id = CreateSchemaField(&other, "ID", "", ftLongInt, 4, 0, "");
  tpSchemaField* code = CreateSchemaField(&other, "CODE", "", ftAsciz, 10, 0, "");
  TSubSchema* reordered = CreateSubSchema(&other, "ORDERS", "", "");
  // CODE now comes first, which moves ID from field 3 to field 2.
  CreateSubSchemaField(reordered, code, kFieldData, "", "");
  CreateSubSchemaField(reordered, id, kFieldData | kFieldKey, "", "");
  TSubSchema* without_id = CreateSubSchema(&other, "ORDERS2", "", "");
  CreateSubSchemaField(without_id, code, kFieldData, "", "");
  PTransInfo path = NewTransInfo(2);
  // The transfer changes the path in place, so each case needs the original steps again.
  auto reset = [&] {
    path->steps[0] = {orders, -1, static_cast<int16_t>(orders->FindField("ID"))};
    path->steps[1] = {clients, static_cast<int16_t>(clients->FindField("ID")), -1};
  };
  const struct {
    TSubSchema* to;
    // Expected number of the first step's outgoing field: ID is field 2 in the new order, and -1
    // where the table has no ID.
    int16_t outgoing;
  } cases[] = {{reordered, 2}, {without_id, -1}};
  for (const auto& c : cases) {
    reset();
    // Puts the new table into the first step and looks up its outgoing field there by name;
    // keeping the old number 3 would point past the fields of the new table.
    TITransferToTable(path.get(), c.to);
    EXPECT_EQ(path->steps[0].table, c.to);
    EXPECT_EQ(path->steps[0].incoming, -1);
    EXPECT_EQ(path->steps[0].outgoing, c.outgoing);
    // The second step is not touched.
    EXPECT_EQ(path->steps[1].table, clients);
    EXPECT_EQ(path->steps[1].incoming, 1);
  }
  PTransInfo none;
  // A null path and a path without steps are both left as they are.
  TITransferToTable(none.get(), reordered);
  PTransInfo empty = std::make_unique<tTransInfo>();
  TITransferToTable(empty.get(), reordered);
  EXPECT_TRUE(empty->steps.empty());
}

}  // namespace
}  // namespace dblayer::testing
