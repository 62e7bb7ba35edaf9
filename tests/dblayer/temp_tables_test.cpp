// Temporary tables and fields: generated names, reserved table names, and what adding and
// dropping leave in the description held in memory.
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "dblayer/table_maint.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// Checks temporary tables and fields against a small database with one table, GOODS. SetUp builds
// the description in memory, writes it to the scratch directory and opens the database from that
// file, so db_ holds a description read back from disk. The tests then go from generating names,
// through reserving them with marker files, to adding and dropping tables and fields, and at last
// to storing records with the engine running.
class TempTablesTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    TSchemaDef def;
    def.PutDataBaseName("BASE");
    TSubSchema* s = CreateSubSchema(&def, "GOODS", "", "");
    CreateSubSchemaField(s, CreateSchemaField(&def, "F", "", ftString, 10, 0, ""), kFieldData, "", "");
    const std::string file = dir_ / "BASE.ZST";
    SchemaDefWrite(file, def);
    db_ = DataBaseOpen(file, true);
    // A fatal failure here makes the framework skip the test body, so the tests can use db_
    // without checking it.
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    ShowLeakObjects();
    DbLayerTest::TearDown();
  }
  TSubd* db_ = nullptr;
};

TEST_F(TempTablesTest, NamesCountLikeAnOdometer) {
  EXPECT_EQ(FirstName(3), "AAA");
  // Z wraps to A and carries to the left: AAZ becomes ABA. ZZ has no letter left to carry into, so
  // the answer is empty, not a longer name. The first pair is spelled out because the list takes
  // its element type from it.
  for (auto [name, next] : {std::pair{"AAA", "AAB"}, {"AAZ", "ABA"}, {"AZ", "BA"}, {"AZZ", "BAA"}, {"ZZ", ""}})
    EXPECT_EQ(NextName(name), next) << name;
}

TEST_F(TempTablesTest, TableNamesSkipFilesAndAreReservedOnce) {
  const std::string dir = dir_.path() + "/";
  // A .ZNB file alone, with no .ZTR marker, is enough to make the first name count as taken.
  std::ofstream(dir + "$AAAAAAA.ZNB") << "x";
  EXPECT_EQ(NewSubNameEx(db_, dir_.path()), "$AAAAAAB");
  EXPECT_TRUE(std::filesystem::exists(dir + "$AAAAAAB.ZTR"));
  // The name is taken until its table is dropped, by this program and any other.
  EXPECT_EQ(NewSubNameEx(db_, dir), "$AAAAAAC");
  EXPECT_EQ(NewSubNameEx(nullptr, dir), "");
}

TEST_F(TempTablesTest, TempTableAndFieldsComeAndGo) {
  TSubSchema* table = CreateTempSubSchemaEx(db_);
  ASSERT_NE(table, nullptr);
  const std::string name(table->GetSubSchemaName());
  EXPECT_EQ(name.size(), 8u);
  EXPECT_EQ(name[0], '$');
  EXPECT_EQ(table->StoredModeOpen(), 3);
  // The description is searched by the folded name, not by the name as generated.
  EXPECT_EQ(db_->Schema()->FindSubSchemaAddr(FoldName(name)), table);
  const std::string marker = std::string(table->GetSubSchemaPath()) + name + ".ZTR";
  EXPECT_TRUE(std::filesystem::exists(marker)) << marker;

  EXPECT_EQ(AddTempField(table, "SUM", "Сумма", ftLongInt, 4, 0, kFieldData), "AAAAAAAA");
  EXPECT_EQ(AddTempField(table, "NAME", "", ftString, 20, 0, kFieldData), "AAAAAAAB");
  EXPECT_EQ(table->GetFieldsNumber(), 2);
  // Fields are numbered from 1, and the alias finds the field whose generated name is AAAAAAAA.
  EXPECT_EQ(table->FindAliasField("SUM"), 1);
  EXPECT_NE(db_->Schema()->FindFieldAddr("AAAAAAAB"), nullptr);
  EXPECT_EQ(AddTempField(nullptr, "X", "", ftLongInt, 4, 0, 0), "");

  // The call sets the caller's pointer to null, so the name and marker path were copied
  // beforehand.
  DropSubSchema(table, false);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(db_->Schema()->FindSubSchemaAddr(FoldName(name)), nullptr);
  EXPECT_FALSE(std::filesystem::exists(marker));
  DropSchemaFieldEx(db_, "AAAAAAAA");
  EXPECT_EQ(db_->Schema()->FindFieldAddr("AAAAAAAA"), nullptr);
  // Fields belong to the database's description and outlive their table: each must be dropped by
  // itself.
  EXPECT_NE(db_->Schema()->FindFieldAddr("AAAAAAAB"), nullptr);
  DropSchemaField("AAAAAAAB");
  EXPECT_EQ(db_->Schema()->FindFieldAddr("AAAAAAAB"), nullptr);
}

// A temporary table lies in the temporary directory, away from the database's folder: its engine
// files are made there, it takes records, and dropping it deletes them.
TEST_F(TempTablesTest, ATempTableHoldsRecordsInTheTemporaryDirectory) {
  EngineRun engine;
  engine.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
  TSubSchema* table = CreateTempSubSchemaEx(db_);
  ASSERT_NE(table, nullptr);
  const std::string name(table->GetSubSchemaName());
  const std::string folder(table->GetSubSchemaPath());
  ASSERT_NE(AddTempField(table, "NAME", "", ftAsciz, 20, 0, kFieldData), "");
  ASSERT_EQ(ErrorOf([&] { CreateTableE(*table); }), "");
  EXPECT_TRUE(std::filesystem::exists(folder + name + ".ZNB"));
  {
    // The inner block releases the table object before the table is dropped.
    core::Owned<tTable> t(db_->GetSubTable(name));
    ASSERT_NE(t.get(), nullptr);
    for (const char* value : {"a", "b"}) {
      // Each record gets a change table of its own; number 1 is NAME, the only field added.
      core::Owned<tSimTable> change(t->CreateChangeTab(0));
      change->Rec()->SetAsStringByNumber(1, value);
      t->AddSimDomain(change.get());
    }
    EXPECT_EQ(t->tItemNum(), 2);
  }
  // Here true is passed because engine files exist; the drop comes while the engine is still
  // running.
  DropSubSchema(table, true);
  EXPECT_FALSE(std::filesystem::exists(folder + name + ".ZNB"));
  EXPECT_FALSE(std::filesystem::exists(folder + name + ".ZTR"));
  engine.Stop();
}

}  // namespace
}  // namespace dblayer::testing
