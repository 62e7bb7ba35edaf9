// Narrowing a description to one project.
#include "dblayer/configuration.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

class ConfigurationTest : public DbLayerTest {
 protected:
  // Tables MAIN1 and SHARED (project P), OTHER (project Q only) and FREE (no project); field
  // ONLYQ is used by OTHER alone.
  void SetUp() override {
    DbLayerTest::SetUp();
    tpSchemaField* id = CreateSchemaField(&def_, "ID", "", ftLongInt, 0, 0, "");
    tpSchemaField* only_q = CreateSchemaField(&def_, "ONLYQ", "", ftWord, 0, 0, "");
    tpSchemaField* name = CreateSchemaField(&def_, "NAME", "", ftAsciz, 20, 0, "");
    main_ = CreateSubSchema(&def_, "MAIN1", "", "");
    CreateSubSchemaField(main_, id, kFieldMain, "", "");
    shared_ = CreateSubSchema(&def_, "SHARED", "", "");
    CreateSubSchemaField(shared_, name, kFieldData, "", "");
    TSubSchema* other = CreateSubSchema(&def_, "OTHER", "", "");
    CreateSubSchemaField(other, only_q, kFieldData, "QQ", "");
    TSubSchema* free = CreateSubSchema(&def_, "FREE", "", "");
    CreateSubSchemaField(free, name, kFieldData, "", "");
    auto* p = new TProject("P");
    p->Tables() = {main_, shared_};
    // When the description is narrowed to P, this entry supplies SHARED's table flag 0x21 and
    // access level 4.
    p->Properties().push_back({shared_, 0x21, 4});
    def_.AddProject(p);
    auto* q = new TProject("Q");
    q->Tables() = {other, shared_};
    def_.AddProject(q);
    def_.ConstrAliases();
  }

  TSchemaDef def_;
  TSubSchema* main_ = nullptr;
  TSubSchema* shared_ = nullptr;
};

TEST_F(ConfigurationTest, UnknownProjectChangesNothing) {
  const Bytes before = Written(def_);
  // A project name must match exactly: neither another letter case nor a trailing blank is
  // forgiven. Comparing the written bytes shows that a failed call leaves no partial narrowing
  // behind.
  for (const char* name : {"X", "p", "P "}) {
    EXPECT_FALSE(CreateZst(def_, name)) << name;
    EXPECT_EQ(Written(def_), before);
  }
}

TEST_F(ConfigurationTest, ProjectKeepsItsTablesAndUnlistedOnes) {
  ASSERT_TRUE(CreateZst(def_, "P"));
  // Of the four tables only OTHER goes, because another project lists it and P does not. FREE
  // stays since no project claims it.
  EXPECT_EQ(def_.GetSubSchemasNumber(), 3);
  EXPECT_GE(def_.FindSubSchemaName("MAIN1"), 0);
  EXPECT_GE(def_.FindSubSchemaName("SHARED"), 0);
  EXPECT_GE(def_.FindSubSchemaName("FREE"), 0);
  EXPECT_LT(def_.FindSubSchemaName("OTHER"), 0);
  EXPECT_EQ(def_.FindFieldAddr("ONLYQ"), nullptr);
  EXPECT_NE(def_.FindFieldAddr("NAME"), nullptr);
  // ONLYQ goes with OTHER, its only user, which leaves ID and NAME of the three fields.
  EXPECT_EQ(def_.GetFieldsNumber(), 2);
  EXPECT_EQ(shared_->GetSubFlag(), 0x21);
  EXPECT_EQ(shared_->GetSubSchemaAccessLevel(), 4);
  EXPECT_EQ(def_.Projects(), nullptr);
  // Written and read again: no project block, the narrowed tables.
  core::Owned<core::tStream> s = MemoryStream(Written(def_));
  core::Owned<TSchemaDef> back = SchemaDefFromStream(*s);
  EXPECT_EQ(back->Projects(), nullptr);
  EXPECT_EQ(back->GetSubSchemasNumber(), 3);
}

TEST_F(ConfigurationTest, CopiedTableFieldKeepsItsSettings) {
  tpSubSchemaField* f = def_.FindSubSchemaAddr("OTHER")->FindFieldIndexSub(0);
  f->PutAccessLevel(3);
  core::Owned<tpSubSchemaField> copy(CopySubSchFld(*f));
  // The copy points at the same schema field as the original; only the table's own settings
  // (alias, flag, access level) are duplicated.
  EXPECT_EQ(copy->SchemaField(), f->SchemaField());
  EXPECT_EQ(copy->GetAliasName(), "QQ");
  EXPECT_EQ(copy->GetFieldFlag(), kFieldData);
  EXPECT_EQ(copy->GetAccessLevel(), 3);
}

TEST_F(ConfigurationTest, ConfigurationAndBackWritesTheSameDescription) {
  // Settings are given distinct values at database, table and field level, so that one lost on the
  // way shows up in the byte comparison at the end.
  def_.PutDataBaseName("SHOP");
  def_.PutDataBaseTitle("Магазин");
  def_.PutDBCryptoKey("KEY");
  def_.PutFurtherValue(7);
  shared_->PutProtectLevel(2);
  shared_->PutSubSchCryptoKey("OWN");
  shared_->PutModeOpen(2);
  // The cast is unchecked and relies on ID being a whole-number field, whose class holds the low
  // and high bounds.
  auto* range = static_cast<TpSchemaDiapField*>(def_.FindFieldAddr("ID"));
  range->PutFieldLow("-5");
  range->PutFieldHigh("500");
  TcSchemaDef config;
  GetConfiguration(config, def_);
  ASSERT_EQ(config.ConfigProjects().size(), 2u);
  // The configuration form refers to tables by name, not by pointer, so it does not depend on the
  // tables of def_.
  EXPECT_EQ(config.ConfigProjects()[0]->Tables(), (std::vector<std::string>{"MAIN1", "SHARED"}));
  EXPECT_EQ(config.ConfigProjects()[0]->Properties()[0].table.view(), "SHARED");
  TSchemaDef back;
  ASSERT_TRUE(PutProject(config, back));
  // Comparing the written forms covers whatever the stream holds, including the projects and their
  // table links, which have to be rebuilt from names.
  EXPECT_EQ(Written(back), Written(def_));
}

TEST_F(ConfigurationTest, ProjectListsATableOnce) {
  tCProject p("P");
  p.AddTable("B");
  p.AddTable("A");
  p.AddTable("B");
  p.AddTable("b");
  // The list is kept sorted and the second B is dropped. Names differ by case, and by character
  // code the lower-case b follows the capitals.
  EXPECT_EQ(p.Tables(), (std::vector<std::string>{"A", "B", "b"}));
}

}  // namespace
}  // namespace dblayer::testing
