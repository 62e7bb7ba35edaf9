/*
 * Checks the schema description in memory: how names are compared, how aliases lead to fields,
 * which table a field is the main key of, and how bounds, keys and open modes are limited. Most
 * tests work on the def_ of the fixture, and several fill it with BuildTwoTables, whose tables
 * share fields and an alias on purpose so that the lookups have to choose. Fields belong to the
 * description and tables only refer to them. Aliases can be looked up in the whole description
 * only after ConstrAliases has gathered them from the tables.
 */
#include <cstring>

#include "core/date_pictures.h"

#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

class SchemaTest : public DbLayerTest {
 protected:
  // Tables A (main key K1, then K2) and B (main key K2) over fields K1, K2 and V.
  void BuildTwoTables() {
    // Positions matter to the tests. In A, V, K1 and K2 have the indexes 0, 1 and 2, while the
    // lookups by name count from 1, so K2 is found as 3.
    k1_ = CreateSchemaField(&def_, "K1", "", ftLongInt, 0, 0, "");
    k2_ = CreateSchemaField(&def_, "K2", "", ftLongInt, 0, 0, "");
    v_ = CreateSchemaField(&def_, "V", "", ftAsciz, 20, 0, "");
    TSubSchema* a = CreateSubSchema(&def_, "A", "", "");
    CreateSubSchemaField(a, v_, kFieldData, "", "");
    CreateSubSchemaField(a, k1_, kFieldMain, "FIRST", "");
    CreateSubSchemaField(a, k2_, kFieldMain, "", "");
    TSubSchema* b = CreateSubSchema(&def_, "B", "", "");
    // The same alias as on K1 in A, but on another field: the clash that the alias tests rely on.
    CreateSubSchemaField(b, k2_, kFieldMain | kFieldKey, "FIRST", "");
    CreateSubSchemaField(b, v_, kFieldData, "VV", "");
    def_.ConstrAliases();
  }

  TSchemaDef def_;
  tpSchemaField* k1_ = nullptr;
  tpSchemaField* k2_ = nullptr;
  tpSchemaField* v_ = nullptr;
};

TEST_F(SchemaTest, NamesFoldLatinAndCyrillicLetters) {
  CreateSchemaField(&def_, "абвёрz", "", ftAsciz, 5, 0, "");
  for (const char* spelling : {"абвёрz", "АБВЁРZ", "аБвЁрZ"})
    EXPECT_EQ(def_.FindFieldName(spelling), 0) << spelling;
  EXPECT_EQ(ErrorOf([&] { CreateSchemaField(&def_, "АБВЁРZ", "", ftAsciz, 5, 0, ""); }),
            "Ошибка создания поля схемы АБВЁРZ");
  // The refused duplicate has left nothing behind in the collection.
  EXPECT_EQ(def_.GetFieldsNumber(), 1);
  EXPECT_EQ(def_.FindFieldName("абвёр"), -1);  // a shorter name is another name
  CreateSubSchema(&def_, "Таб", "", "");
  EXPECT_EQ(ErrorOf([&] { CreateSubSchema(&def_, "ТАБ", "", ""); }), "Ошибка создания подсхемы ТАБ");
  EXPECT_EQ(ErrorOf([&] { CreateSubSchemaField(nullptr, nullptr, 0, "", ""); }),
            "Ошибка создания поля подсхемы: некорректная подсхема");
  def_.PutDataBaseName("база_данных");
  // The name is raised to capitals and cut to eight characters.
  EXPECT_EQ(def_.GetDataBaseName(), "БАЗА_ДАН");
}

TEST_F(SchemaTest, FirstAliasWinsAndLookupsUseIt) {
  BuildTwoTables();
  ASSERT_EQ(def_.Aliases().Count(), 2);  // FIRST once, VV
  // Count() stands for "not found"; the ASSERT_LT after the loop stops the test before the index
  // is used out of range.
  int index = def_.Aliases().Count();
  for (int i = 0; i < def_.Aliases().Count(); ++i)
    if (def_.Aliases().Entry(i)->name.view() == "FIRST") index = i;
  ASSERT_LT(index, def_.Aliases().Count());
  // A comes before B, so FIRST leads to K1 for the whole description, although B gives the same
  // alias to K2.
  EXPECT_EQ(def_.Aliases().Entry(index)->field, k1_);
  TSubSchema* a = def_.FindSubSchemaAddr("a");
  EXPECT_EQ(a->FindField("k2"), 3);
  EXPECT_EQ(a->FindAliasField("FIRST"), 2);
  EXPECT_EQ(a->FindAliasField("first"), -1);  // alias lookups in a table are exact
  EXPECT_EQ(a->GetMainNumber(), 2);
  EXPECT_EQ(a->FindFieldIndexSub(1)->GetFieldKeyType(), 5);
  EXPECT_EQ(a->FindFieldIndexSub(0)->GetFieldKeyType(), 2);
}

TEST_F(SchemaTest, MainTableLooksOnlyAtEachTablesFirstMainKeyField) {
  BuildTwoTables();
  EXPECT_EQ(def_.GetFieldMain("K1"), def_.FindSubSchemaAddr("A"));
  EXPECT_EQ(def_.GetFieldMain("first"), def_.FindSubSchemaAddr("A"));  // through the alias
  // A's second main-key field is K2, but only B's first main-key field counts.
  EXPECT_EQ(def_.GetFieldMain("K2"), def_.FindSubSchemaAddr("B"));
  EXPECT_EQ(def_.GetFieldMain("V"), nullptr);
  EXPECT_EQ(def_.GetFieldMain("NOSUCH"), nullptr);
}

// K2 is used in A (table 0) with kFieldMain alone and in B (table 1) with kFieldMain and
// kFieldKey. The mode says how a use's flags must meet the mask, and each case lists the tables
// left.
TEST_F(SchemaTest, UsesOfAFieldFilteredByFlags) {
  BuildTwoTables();
  struct Case {
    uint32_t mask;
    int mode;
    std::vector<uint32_t> uses;
  } cases[] = {
      {kFieldMain | kFieldKey, 0, {1}},     // all bits
      {kFieldMain | kFieldKey, 2, {0}},     // not all
      {kFieldKey, 3, {0}},                  // none
      {kFieldMain | kFieldKey, 1, {0, 1}},  // any
  };
  for (const Case& c : cases) {
    auto uses = def_.GetAlFieldsWithFlag("K2", c.mask, c.mode);
    ASSERT_TRUE(uses.has_value());
    std::vector<uint32_t> tables;
    // The low 16 bits of an entry hold the table's index.
    for (uint32_t e : *uses) tables.push_back(e & 0xFFFF);
    EXPECT_EQ(tables, c.uses) << "mode " << c.mode;
  }
  auto uses = def_.GetAlFieldsWithFlag("K2", kFieldMain, 0);
  EXPECT_EQ(def_.SchFieldFromAliasData(uses->at(0)), k2_);
  EXPECT_EQ(def_.SubFieldFromAliasData(uses->at(0)), def_.FindSubSchemaAddr("A")->FindFieldIndexSub(2));
  // An unknown field gives no list at all, while a known field without uses gives an empty one;
  // callers can tell the two apart.
  EXPECT_FALSE(def_.GetAlFieldsWithFlag("NOSUCH", 0, 0).has_value());
  TSchemaDef empty;
  CreateSchemaField(&empty, "F", "", ftByte, 0, 0, "");
  EXPECT_TRUE(empty.GetAlFieldsWithFlag("F", 0, 0)->empty());
}

TEST_F(SchemaTest, RenameMovesTheFieldInItsCollection) {
  BuildTwoTables();
  EXPECT_EQ(def_.FindFieldIndex(0), k1_);
  k1_->PutFieldName("ZZ");
  // The collection is ordered by name, so a rename has to take the field out and put it in again:
  // K1 stood first, and as ZZ it comes after K2 and V.
  EXPECT_EQ(def_.FindFieldIndex(def_.GetFieldsNumber() - 1), k1_);
  EXPECT_EQ(def_.FindFieldAddr("zz"), k1_);
  EXPECT_EQ(ErrorOf([&] { k1_->PutFieldName("V"); }), "Ошибка создания поля схемы V");
  EXPECT_EQ(def_.FindFieldAddr("ZZ"), k1_);  // a refused rename keeps the old name
  EXPECT_EQ(def_.FindFieldAddr("V"), v_);
}

// The lowest signed value and the highest byte value mark an empty field, so a bound equal to one
// is moved a step inward: -32768 becomes -32767, and 255 becomes 254.
TEST_F(SchemaTest, BoundsAvoidTheEmptyMarkers) {
  auto* i16 = static_cast<TpSchemaDiapField*>(CreateSchemaField(&def_, "I", "", ftInteger, 0, 0, ""));
  auto* u8 = static_cast<TpSchemaDiapField*>(CreateSchemaField(&def_, "B", "", ftByte, 0, 0, ""));
  auto* i32 = static_cast<TpSchemaDiapField*>(CreateSchemaField(&def_, "L", "", ftLongInt, 0, 0, ""));
  auto* dt = static_cast<TpSchemaDiapField*>(CreateSchemaField(&def_, "D", "", ftDate, 0, 0, ""));
  i16->PutFieldLow("-32768");
  EXPECT_EQ(*i16->GetFieldLow(), "-32767");
  u8->PutFieldHigh("255");
  EXPECT_EQ(*u8->GetFieldHigh(), "254");
  // An empty text means no bound of one's own; the conversion then gives the lowest usable value,
  // one above the 32-bit minimum.
  i32->PutFieldLow("");
  int32_t low = 0;
  i32->ConvertLow(&low);
  EXPECT_EQ(low, -2147483647);
  uint8_t high = 0;
  u8->ConvertHigh(&high);
  EXPECT_EQ(high, 254);
  // A nonzero start value proves that the conversion writes the zero itself.
  uint16_t date = 0x1234;
  dt->ConvertLow(&date);  // never set: zero bytes
  EXPECT_EQ(date, 0);
  dt->PutFieldHigh("05/03/24");
  dt->ConvertHigh(&date);
  EXPECT_EQ(date, core::DateStringToDate("dd/mm/yy", "05/03/24"));
}

TEST_F(SchemaTest, TableKeysAndOpenModes) {
  def_.PutDBCryptoKey("DBKEY");
  TSubSchema* t = CreateSubSchema(&def_, "T", "", "");
  t->PutSubSchCryptoKey("OWN");
  EXPECT_EQ(t->GetSubSchCryptoKey(), "DBKEY");  // no protection level: the key was not kept
  t->PutProtectLevel(1);
  t->PutSubSchCryptoKey("OWNKEY123");
  // A table key is cut to eight characters.
  EXPECT_EQ(t->GetSubSchCryptoKey(), "OWNKEY12");
  TSubSchema* seans = CreateSubSchema(&def_, "SEANS", "", "");
  t->PutModeOpen(2);
  seans->PutModeOpen(2);
  // The override replaces the mode set on T, but the table named SEANS keeps its own.
  SetConstOpenOverride(4);
  EXPECT_EQ(t->GetModeOpen(), 4);
  EXPECT_EQ(seans->GetModeOpen(), 2);
}

TEST_F(SchemaTest, AliasRecordLivesWhileANameOrTitleIsSet) {
  tpSubSchemaField f;
  EXPECT_FALSE(f.HasAliasRecord());
  f.PutAliasName("ALIASNAME_LONG");
  // An alias name is cut to ten characters.
  EXPECT_EQ(f.GetAliasName(), "ALIASNAME_");
  f.PutAliasTitle("T");
  // Clearing the name must not drop the record while the title still needs it; only when both are
  // empty does it go.
  f.PutAliasName("");
  EXPECT_TRUE(f.HasAliasRecord());
  f.PutAliasTitle("");
  EXPECT_FALSE(f.HasAliasRecord());
}

}  // namespace
}  // namespace dblayer::testing
