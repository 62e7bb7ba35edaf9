// Table-file maintenance in one program: the pack that skips an empty log, rejects moved into
// "Problem" beside a key-free description, the check's codes, the questions about a broken
// maintenance, the messages, and the binary-data definitions a database gets when opened.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/memory_stream.h"
#include "dblayer/bin_data.h"
#include "dblayer/configuration.h"
#include "dblayer/table_maint.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/record_access.h"
#include "engine/table_api.h"
#include "engine/batch_updates.h"
#include "engine/table_verify.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

namespace fs = std::filesystem;

class TableMaintTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    fs::create_directory(dir_ / "work");
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_ / "work", dir_.path(), engine::kZnModeTransactions));
    db_ = DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    BinData_PrepareSUBD(db_);
    ASSERT_EQ(CreateTable(true, Goods()), 0);
  }
  void TearDown() override {
    ProjErrMes(0);
    engine_.Stop();
    DbLayerTest::TearDown();
  }
  // BASE.ZST, keyed: GOODS (a unique text NAME, a number QTY) under a key of its own, and
  // DOCS with binary data.
  std::string Description() {
    TSchemaDef def;
    def.PutDataBaseName("BASE");
    def.PutDBCryptoKey("DBKEY");
    tpSchemaField* name = CreateSchemaField(&def, "NAME", "", ftAsciz, 20, 0, "");
    tpSchemaField* qty = CreateSchemaField(&def, "QTY", "", ftLongInt, 4, 0, "");
    TSubSchema* goods = CreateSubSchema(&def, "GOODS", "", "");
    goods->PutModeOpen(3);
    goods->PutProtectLevel(1);
    goods->PutSubSchCryptoKey("TKEY");
    CreateSubSchemaField(goods, name, kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(goods, qty, kFieldData, "", "");
    TSubSchema* docs = CreateSubSchema(&def, "DOCS", "", "");
    docs->PutModeOpen(3);
    CreateSubSchemaField(docs, name, kFieldData, "", "");
    for (const char* f : {"Нач.Данных", "СохрРазмер", "CRCресурса"})
      CreateSubSchemaField(docs, CreateSchemaField(&def, f, "", ftLongInt, 4, 0, ""), kFieldData, "", "");
    const std::string file = dir_ / "BASE.ZST";
    SchemaDefWrite(file, def);
    return file;
  }
  TSubSchema& Goods() { return *db_->Schema()->FindSubSchemaAddr("GOODS"); }
  TSubSchema& Docs() { return *db_->Schema()->FindSubSchemaAddr("DOCS"); }
  std::string Full() { return SubSchFullName(true, Goods()); }

  void Add(const std::vector<std::pair<std::string, int32_t>>& records) {
    tTable* t = db_->GetSubTable("GOODS");
    for (const auto& [name, qty] : records) {
      tSimTable* change = t->CreateChangeTab(0);
      change->Rec()->SetAsStringByNumber(1, name);
      change->Rec()->SetAsIntegerByNumber(2, qty);
      t->AddSimDomain(change);
      core::DisposeObject(change);
    }
    core::DisposeObject(t);
  }
  // Record `to` becomes a copy of record `from` through the log, unique key and all, as a
  // batch without the key check leaves it.
  void Duplicate(uint32_t from, uint32_t to) {
    auto* t = dynamic_cast<TAZnTable*>(db_->GetSubTable("GOODS"));
    ASSERT_NE(t, nullptr);
    engine::tTableInfo info;
    ASSERT_EQ(engine::znTableInfo(t->TableHandle(), info), 0);
    struct Copy {
      uint32_t to;
      std::vector<uint8_t> record;
      static int16_t Apply(void* user, uint8_t* record) {
        auto* c = static_cast<Copy*>(user);
        const uint32_t number = record[0] | record[1] << 8 | record[2] << 16;
        if (number != c->to) return 0;
        std::copy(c->record.begin() + 3, c->record.end(), record + 3);
        return 1;
      }
    } copy{to, std::vector<uint8_t>(info.record_length + 3)};
    ASSERT_GE(engine::znReadRecord(nullptr, t->TableHandle(), from, copy.record.data()), 0);
    EXPECT_EQ(engine::znModifyRecords(t->GetPBCB(), engine::kBatchNoUniqueCheck, &Copy::Apply, &copy), 0);
    core::DisposeObject(t);
    CloseTables();
  }
  // The program's handles of the tables go, as before any maintenance.
  void CloseTables() {
    db_->SubSchemaClose("GOODS");
    db_->SubSchemaClose("DOCS");
  }
  std::pair<int32_t, int32_t> State() {
    int32_t records = 0, log = 0;
    EXPECT_EQ(Analize(true, Goods(), records, log), 0);
    return {records, log};
  }
  static ino_t Inode(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  EngineRun engine_;
  TSubd* db_ = nullptr;
};

TEST_F(TableMaintTest, EmptyLogIsNotPackedCompressAlwaysRuns) {
  Add({{"apple", 5}, {"pear", 7}, {"plum", 9}});
  CloseTables();
  EXPECT_EQ(State(), std::make_pair(0, 3));
  EXPECT_EQ(UpdateTable(true, Goods()), 0);
  EXPECT_EQ(State(), std::make_pair(3, 0));
  const ino_t packed = Inode(Full() + ".ZAS");
  ASSERT_NE(packed, 0u);
  EXPECT_EQ(UpdateTable(true, Goods()), 0);
  EXPECT_EQ(Inode(Full() + ".ZAS"), packed);
  EXPECT_EQ(CompressTable(true, Goods()), 0);
  EXPECT_NE(Inode(Full() + ".ZAS"), packed);
  EXPECT_EQ(State(), std::make_pair(3, 0));
}

TEST_F(TableMaintTest, RejectsGoToProblemBesideAKeyFreeDescription) {
  Add({{"apple", 5}, {"pear", 7}, {"plum", 9}});
  CloseTables();
  Duplicate(1, 2);
  EXPECT_EQ(UpdateTable(true, Goods()), -25);
  EXPECT_EQ(ProjErrMes(-25), "Отвергнута часть записей! Отвергнутые собраны в директории Problem");
  // The flag is the message's once.
  EXPECT_EQ(ProjErrMes(-25), "Отвергнута часть записей!");
  // The reject leaves through the log.
  EXPECT_EQ(State(), std::make_pair(3, 1));
  EXPECT_EQ(engine::znTableVerify(Full(), "TKEY", "DBKEY", engine::kVerifyUnique), 0);

  // The rejected record, under the table's name and keys.
  const std::string problem = dir_ / "Problem";
  ASSERT_TRUE(fs::exists(problem + "/GOODS.ZNB"));
  engine::tTableHandle h = nullptr;
  ASSERT_EQ(engine::znTableOpen(problem + "/GOODS", "TKEY", "DBKEY", h, 0), 0);
  engine::tTableState state;
  ASSERT_EQ(engine::znTableState(h, state), 0);
  EXPECT_EQ(state.const_records + state.added, 1u);
  engine::znTableClose(h);

  core::Owned<TSchemaDef> copy = SchemaDefRead(problem + "/BASE.ZST");
  EXPECT_EQ(copy->GetDBCryptoKey(), "");
  TSubSchema* goods = copy->FindSubSchemaAddr("GOODS");
  ASSERT_NE(goods, nullptr);
  EXPECT_EQ(goods->GetProtectLevel(), 0);
  EXPECT_EQ(goods->GetSubSchCryptoKey(), "");
  EXPECT_EQ(goods->StoredModeOpen(), 3);
  // Neither key is anywhere in the file.
  std::ifstream in(problem + "/BASE.ZST", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find("TKEY"), std::string::npos);
  EXPECT_EQ(bytes.find("DBKEY"), std::string::npos);

  // The rejects of the next pack do not take the place of these, nor of the data file that a
  // transfer cut off before its head followed left under the next name.
  { std::ofstream(problem + "/GOODS01.ZDT", std::ios::binary) << "cut off"; }
  Duplicate(1, 3);
  EXPECT_EQ(UpdateTable(true, Goods()), -25);
  EXPECT_EQ(ProjErrMes(-25), "Отвергнута часть записей! Отвергнутые собраны в директории Problem");
  std::ifstream left(problem + "/GOODS01.ZDT", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(left)), {}), "cut off");
  EXPECT_FALSE(fs::exists(problem + "/GOODS01.ZNB"));
  for (const char* name : {"/GOODS", "/GOODS02"}) {
    ASSERT_EQ(engine::znTableOpen(problem + name, "TKEY", "DBKEY", h, 0), 0) << name;
    ASSERT_EQ(engine::znTableState(h, state), 0);
    EXPECT_EQ(state.const_records + state.added, 1u) << name;
    engine::znTableClose(h);
  }
}

TEST_F(TableMaintTest, ARepairOfARenameCutOffKeepsTheMovedFiles) {
  Add({{"apple", 5}, {"pear", 7}});
  CloseTables();
  const std::string full = Full(), temp = (fs::path(full).parent_path() / ChangeName("GOODS")).string();
  ASSERT_EQ(engine::znTableRename(full, "TKEY", "DBKEY", temp), 0);
  // The way back was cut off after the log: the head still has the temporary name.
  fs::rename(temp + ".ZDN", full + ".ZDN");
  EXPECT_EQ(RepareTable(true, Goods()), -55);
  EXPECT_TRUE(fs::exists(full + ".ZDN"));
  EXPECT_TRUE(fs::exists(temp + ".ZNB"));
  EXPECT_FALSE(fs::exists(full + ".ZNB"));
  // Put back by hand, the repair brings the table home with its records.
  fs::rename(full + ".ZDN", temp + ".ZDN");
  EXPECT_EQ(RepareTable(true, Goods()), 0);
  EXPECT_EQ(State(), std::make_pair(0, 2));
}

TEST_F(TableMaintTest, CheckAnswersTheVerificationCode) {
  Add({{"apple", 5}, {"pear", 7}});
  CloseTables();
  ASSERT_EQ(UpdateTable(true, Goods()), 0);
  EXPECT_EQ(CheckTab(true, Goods()), 0);

  // A duplicate unique key leads to the pack, and the pack's answer.
  Duplicate(1, 2);
  EXPECT_EQ(CheckTab(true, Goods()), -25);
  EXPECT_TRUE(fs::exists(dir_ / "Problem/GOODS.ZNB"));
  EXPECT_EQ(CheckTab(true, Goods()), 0);

  // A damaged constant part is never reported as sound.
  const std::string data = Full() + ".ZDT";
  fs::resize_file(data, fs::file_size(data) / 2);
  const int verified = engine::znTableVerify(Full(), "TKEY", "DBKEY", engine::kVerifyUnique);
  ASSERT_LT(verified, 0);
  EXPECT_EQ(CheckTab(true, Goods()), verified);
}

TEST_F(TableMaintTest, LogRepairDeletesItsTemporariesWhateverTheResult) {
  Add({{"apple", 5}});
  CloseTables();
  for (const char* ext : {".~dn", ".~dr"}) std::ofstream(Full() + ext) << "x";
  EXPECT_EQ(RestoreTable(true, Goods()), 0);
  for (const char* ext : {".~dn", ".~dr"}) EXPECT_FALSE(fs::exists(Full() + ext)) << ext;
  EXPECT_EQ(State(), std::make_pair(0, 1));
}

// A maintenance broken off after its new constant part was made: the table's data file has
// gone into "$TECHTAB".
class BrokenMaintenanceTest : public TableMaintTest {
 protected:
  // `packed_first`: the log starts past a constant part; else on an empty one, which
  // conflicts with the new part.
  void Break(bool packed_first) {
    Add({{"apple", 5}, {"pear", 7}});
    CloseTables();
    if (packed_first) {
      ASSERT_EQ(UpdateTable(true, Goods()), 0);
      Add({{"plum", 9}});
      CloseTables();
    }
    // The engine names it in capitals; the folder is found whatever its case.
    ASSERT_EQ(engine::znTableTechFileName(Full(), tech_name_), 0);
    fs::create_directory(dir_ / "$TECHTAB");
    tech_ = dir_ / "$TECHTAB/GOODS.ZDT";
    if (fs::exists(Full() + ".ZDT"))
      fs::rename(Full() + ".ZDT", tech_);
    else
      std::ofstream(tech_) << "new part";
    ASSERT_TRUE(engine::znIsTableMaintenanceBreaked(Full()));
  }
  std::string tech_name_;
  std::string tech_;
};

TEST_F(BrokenMaintenanceTest, ConflictIsSettledByTheQuestions) {
  struct Case {
    const char* answers;
    int asked;
    int result;
  } cases[] = {
      // Stop; keep the table; keep the log: nothing is touched.
      {"Y", 1, -51},
      {"NN", 3, -51},
      {"NNN", 3, -51},
      // Dropping either side of the conflict is refused while the new part is all the
      // constant part there is.
      {"NY", 2, -43},
      {"NNY", 3, -43},
  };
  Break(false);
  EXPECT_EQ(engine::znGetTableZDNStart(Full()), 1);
  EXPECT_EQ(TryRenameZDT(Full()), -51);  // no one to ask
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    std::string answers = c.answers;
    std::vector<std::string> asked;
    core::ScopedHook<&SetQuestionRoutine> questions([&](const std::string& text, bool yes_no) {
      EXPECT_TRUE(yes_no);
      asked.push_back(text);
      const bool yes = !answers.empty() && answers[0] == 'Y';
      if (!answers.empty()) answers.erase(0, 1);
      return yes;
    });
    EXPECT_EQ(TryRenameZDT(Full()), c.result);
    ASSERT_EQ(static_cast<int>(asked.size()), c.asked);
    EXPECT_EQ(asked[0].rfind("Обнаружен файл новой постоянной части \"" + tech_name_ + "\"", 0), 0u) << asked[0];
    if (c.asked > 1) {
      EXPECT_EQ(asked[1], "Удалить новую постоянную часть?");
    }
    EXPECT_TRUE(fs::exists(tech_));
    EXPECT_TRUE(engine::znIsTableMaintenanceBreaked(Full()));
  }
  // Whoever stops at the question stops the pack too, the files as they are.
  core::ScopedHook<&SetQuestionRoutine> agreeing([](const std::string&, bool) { return true; });
  try {
    UpdateTable(true, Goods());
    ADD_FAILURE() << "no exception";
  } catch (const engine::EZNException& e) {
    EXPECT_EQ(e.Code(), 51);
  }
  EXPECT_TRUE(fs::exists(tech_));
}

TEST_F(BrokenMaintenanceTest, AMaintenanceWithoutConflictIsFinishedBeforeThePack) {
  Break(true);
  EXPECT_EQ(engine::znGetTableZDNStart(Full()), 3);
  core::ScopedHook<&SetQuestionRoutine> unexpected([](const std::string& text, bool) -> bool {
    ADD_FAILURE() << text;
    return false;
  });
  EXPECT_EQ(UpdateTable(true, Goods()), 0);
  EXPECT_FALSE(engine::znIsTableMaintenanceBreaked(Full()));
  EXPECT_FALSE(fs::exists(tech_));
  EXPECT_EQ(State(), std::make_pair(3, 0));
}

TEST_F(TableMaintTest, NamesKindsAndMessages) {
  for (auto [name, temp] : {std::pair{"GOODS", "GOODS_"}, {"ABCDEFGH", "ABCDEFG_"}, {"A", "A_"}})
    EXPECT_EQ(ChangeName(name), temp) << name;
  for (auto [name, engine_name] : {std::pair{"A B", "A_B"}, {"Нач.Данных", "Нач_Данных"}, {"Ёлка", "_лка"},
                                   {"счёт", "сч_т"}, {"Цена_9", "Цена_9"}})
    EXPECT_EQ(FormZarnexFieldName(name), engine_name) << name;
  for (auto [dir, drive] : {std::pair{"C:\\DATA", true}, {"\\\\SRV\\S", true}, {"DATA", false}, {"", false},
                            {"D\\X", true}, {"DA\\X", false}})
    EXPECT_EQ(PathWithDrive(dir), drive) << dir;
  std::string work;
  engine::znTempPath(engine_.context, work);
  EXPECT_EQ(FindProblem(), work + "PROBLEM");
  EXPECT_FALSE(Exist_Memo(Goods()));

  EXPECT_TRUE(ExistTable(true, Goods()));
  EXPECT_FALSE(ExistTable(true, Docs()));
  // A view (kind 1) has its file ".TVS"; other kinds have no engine files at all.
  Docs().PutSubSchemaKind(1);
  std::ofstream(dir_ / "DOCS.TVS") << "view";
  EXPECT_TRUE(ExistTable(true, Docs()));
  for (uint8_t kind : {1, 2, 3}) {
    Docs().PutSubSchemaKind(kind);
    EXPECT_EQ(CreateTable(true, Docs()), 0);
    EXPECT_EQ(UpdateTable(true, Docs()), 0);
    EXPECT_EQ(CompressTable(true, Docs()), 0);
    EXPECT_EQ(RestoreTable(true, Docs()), 0);
    EXPECT_EQ(RestoreJornal(true, Docs(), true, 1), 0);
    EXPECT_FALSE(fs::exists(dir_ / "DOCS.ZNB"));
  }
  Docs().PutSubSchemaKind(0);

  std::string engine_text;
  engine::znMessage(-12, engine_text);
  struct Case {
    int result;
    std::string text;
  } cases[] = {
      {0, ""},
      {-33, "не имеет индексов! Необходимо индексирование."},
      {-51, "повреждена! Необходимо восстановление"},
      {-12, engine_text},
      {7, "Отвергнуто 7 записей."},
  };
  for (const Case& c : cases) EXPECT_EQ(ProjErrMes(c.result), c.text) << c.result;
  EXPECT_FALSE(engine_text.empty());
}

TEST_F(TableMaintTest, KeyFreeDescriptionOfEveryKind) {
  TcSchemaDef def;
  def.PutDataBaseName("BASE");
  def.PutDBCryptoKey("DBKEY");
  tpSchemaField* f = CreateSchemaField(&def, "F", "", ftLongInt, 4, 0, "");
  struct Table {
    const char* name;
    uint8_t kind;
  } tables[] = {{"ORD", 0}, {"VIEWED", 4}, {"OTHER", 1}};
  for (const Table& t : tables) {
    TSubSchema* s = CreateSubSchema(&def, t.name, "", "SUB");
    s->PutSubSchemaKind(t.kind);
    s->PutSubFlag(0x09);
    s->PutModeOpen(4);
    s->PutProtectLevel(2);
    s->PutSubSchCryptoKey("TKEY");
    CreateSubSchemaField(s, f, kFieldData | 0x3E020 | 0x100, "", "");
  }
  const std::string file = dir_ / "COPY.ZST";
  ASSERT_TRUE(StoreSchemaWithOutKeys(def, file));
  core::Owned<TSchemaDef> copy = SchemaDefRead(file);
  EXPECT_EQ(copy->GetDBCryptoKey(), "");
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    TSubSchema* s = copy->FindSubSchemaAddr(t.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetProtectLevel(), 0);
    EXPECT_EQ(s->GetSubSchCryptoKey(), "");
    const bool plain = t.kind != 1;
    EXPECT_EQ(s->GetSubSchemaKind(), plain ? 0 : 1);
    EXPECT_EQ(s->GetSubSchemaPath(), plain ? "" : "SUB");
    EXPECT_EQ(s->GetSubFlag(), plain ? 0x01 : 0x09);
    EXPECT_EQ(s->StoredModeOpen(), plain ? 7 : 4);
    EXPECT_EQ(s->FindFieldIndexSub(0)->GetFieldFlag(), plain ? kFieldData | 0x100 : kFieldData | 0x3E020 | 0x100);
  }
}

TEST_F(TableMaintTest, OpenedDatabaseAnswersItsBinaryDataDefinitions) {
  tBinDataDef* def = GetBinDataDefByName(db_, "docs");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Table(), &Docs());
  EXPECT_EQ(GetBinDataDef(&Docs()), def);
  EXPECT_EQ(GetBinDataDefByName(nullptr, "DOCS"), def);
  EXPECT_EQ(GetBinDataDef(&Goods()), nullptr);
  // Preparing again makes no second definition.
  BinData_PrepareSUBD(db_);
  EXPECT_EQ(GetBinDataDef(&Docs()), def);

  ASSERT_EQ(CreateTable(true, Docs()), 0);
  tTable* t = db_->GetSubTable("DOCS");
  tSimTable* change = t->CreateChangeTab(0);
  const std::string text = "stored text";
  core::Owned<core::tStream> source(new core::tRamStream(1, 4096));
  source->WriteRaw(text.data(), text.size());
  source->Seek(0);
  GetBinDataDef(change->Rec())->PutData(source.get(), static_cast<int32_t>(text.size()), false, change->Rec());
  ASSERT_EQ(t->AddSimDomain(change), 1);
  core::DisposeObject(change);
  t->ItemGet(1);
  core::Owned<core::tStream> back = GetBinDataStream(t->Rec());
  EXPECT_EQ(Contents(*back), Bytes(text.begin(), text.end()));
  core::DisposeObject(t);
  EXPECT_TRUE(def->HasStorage());

  tTable* goods = db_->GetSubTable("GOODS");
  EXPECT_EQ(ErrorOf([&] { GetBinDataStream(goods->Rec()); }),
            "Ошибка получения информации о бинарных данных по записи.");
  core::DisposeObject(goods);
  // The definition closes its files when the database closes the table.
  CloseTables();
  EXPECT_FALSE(def->HasStorage());
  EXPECT_EQ(GetBinDataDef(&Docs()), def);
}

TEST_F(TableMaintTest, RestoreMendsADamagedLog) {
  Add({{"apple", 5}, {"pear", 7}, {"plum", 9}});
  CloseTables();
  const std::string log = Full() + ".ZDN";
  ASSERT_TRUE(fs::exists(log));
  fs::resize_file(log, fs::file_size(log) - 3);
  const int verified = engine::znTableVerify(Full(), "TKEY", "DBKEY", engine::kVerifyUnique);
  ASSERT_LT(verified, 0);
  const int restored = RestoreTable(true, Goods());
  EXPECT_GE(restored, 0) << ProjErrMes(restored);
  EXPECT_EQ(CheckTab(true, Goods()), 0);
  EXPECT_EQ(engine::znTableVerify(Full(), "TKEY", "DBKEY", engine::kVerifyUnique), 0);
}

TEST_F(TableMaintTest, CreateThatFailsRaisesWithTheTableName) {
  // The table's own directory cannot be made: a file has its name.
  std::ofstream(dir_ / "SUB") << "file";
  Docs().PutSubSchemaPath("SUB");
  try {
    CreateTableE(Docs());
    ADD_FAILURE() << "no exception";
  } catch (const engine::EZNException& e) {
    EXPECT_GT(e.Code(), 0);
    EXPECT_NE(e.Message().find("DOCS"), std::string::npos) << e.Message();
  }
  Docs().PutSubSchemaPath("");
}

}  // namespace
}  // namespace dblayer::testing
