// Tests over a database of engine tables that this process opens as the station ST1, with
// transactions: the engine started in the scratch directory, the description written there,
// opened, and every table of it created empty.
#ifndef TESTS_DBLAYER_STATION_DB_FIXTURE_H_
#define TESTS_DBLAYER_STATION_DB_FIXTURE_H_

#include <string>

#include "dblayer/schema_file.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {

class StationDbTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
  }
  void TearDown() override {
    engine_.Stop();
    DbLayerTest::TearDown();
  }

  // The description as "<its database name>.ZST" in the scratch directory; the file's name.
  std::string WriteDescription(TSchemaDef& def) {
    const std::string file = dir_ / (std::string(def.GetDataBaseName()) + ".ZST");
    SchemaDefWrite(file, def);
    return file;
  }
  // Opens the description as `db_` and creates its tables in their order.
  void OpenDatabase(const std::string& file) {
    db_ = DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
  }

  EngineRun engine_;
  TSubd* db_ = nullptr;
};

}  // namespace dblayer::testing

#endif  // TESTS_DBLAYER_STATION_DB_FIXTURE_H_
