// The registry in a database table: which tables serve, the path walk, puts through the data
// changer, look-ups, a damaged table, and branches copied in from a registry file.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "core/owned.h"
#include "dblayer/bin_data.h"
#include "dblayer/dblayer.h"
#include "engine/context.h"
#include "platform/testing/fault_env.h"
#include "platform/whole_files.h"
#include "project/registry_db.h"
#include "project/registry_file.h"
#include "project/registry_types.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/platform/test_support.h"

namespace project {
namespace {

using dblayer::TSubSchema;
using dblayer::testing::ErrorOf;

class RegDbTest : public dblayer::testing::DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    db_ = dblayer::DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    dblayer::BinData_PrepareSUBD(db_);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
  }
  void TearDown() override {
    for (core::tRegNode*& n : nodes_) core::DisposeObject(n);
    for (core::tStream*& s : streams_) core::DisposeObject(s);
    engine_.Stop();
    DbLayerTest::TearDown();
  }
  // REG: the registry; NOBIN: the layout without binary data; BAD: no TypeCode; FLAT: the
  // registry without a key on ParentId.
  std::string Description() {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("REGDB");
    using namespace dblayer;
    tpSchemaField* id = CreateSchemaField(&def, "Id", "", ftLongInt, 4, 0, "");
    tpSchemaField* parent = CreateSchemaField(&def, "ParentId", "", ftLongInt, 4, 0, "");
    tpSchemaField* name = CreateSchemaField(&def, "Name", "", ftAsciz, 40, 0, "");
    tpSchemaField* code = CreateSchemaField(&def, "TypeCode", "", ftByte, 1, 0, "");
    std::vector<tpSchemaField*> bin;
    for (const char* f : {"Нач.Данных", "Размер", "СохрРазмер", "CRCресурса"})
      bin.push_back(CreateSchemaField(&def, f, "", ftLongInt, 4, 0, ""));
    for (const char* t : {"REG", "NOBIN", "BAD", "FLAT"}) {
      TSubSchema* s = CreateSubSchema(&def, t, "", "");
      s->PutModeOpen(3);
      CreateSubSchemaField(s, id, kFieldData | kFieldUnique | kFieldMain, "", "");
      CreateSubSchemaField(s, parent, kFieldData | (std::string(t) == "FLAT" ? 0 : kFieldKey), "", "");
      CreateSubSchemaField(s, name, kFieldData, "", "");
      if (std::string(t) != "BAD") CreateSubSchemaField(s, code, kFieldData, "", "");
      if (std::string(t) != "NOBIN")
        for (tpSchemaField* f : bin) CreateSubSchemaField(s, f, kFieldData, "", "");
    }
    const std::string file = dir_ / "REGDB.ZST";
    dblayer::SchemaDefWrite(file, def);
    return file;
  }
  std::string DumpWithValues();
  int Children(const char* path) {
    core::Owned<core::tRegSelection> all(At(Root(), path, false)->CreateSnapshot());
    return all->GetCount();
  }
  core::tRegNode* Keep(core::tRegNode* n) {
    nodes_.push_back(n);
    return n;
  }
  core::tRegNode* Root(const char* table = "REG") { return Keep(CreateDBReg(db_, table)); }
  core::tRegNode* At(core::tRegNode* n, const char* path, bool create = true) {
    core::tRegNode* child = nullptr;
    n->New(child, path, create);
    return Keep(child);
  }
  // Every record "Id ParentId Name TypeCode Size", in table order.
  std::vector<std::string> Dump(const char* table = "REG") {
    std::vector<std::string> lines;
    for (const tDBRegRec& r : GetDBRegStorage(db_, table)->AllRecs())
      lines.push_back(std::to_string(r.Id) + " " + std::to_string(r.ParentId) + " " + r.Name +
                      " " + std::to_string(r.Code) + " " + std::to_string(r.Size));
    return lines;
  }
  // A record written past the registry, as a damaged table may hold it.
  void AddRaw(int32_t id, int32_t parent, const char* name, int32_t code) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable("REG"));
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    change->Rec()->SetAsInteger("Id", id);
    change->Rec()->SetAsInteger("ParentId", parent);
    change->Rec()->SetAsString("Name", name);
    change->Rec()->SetAsInteger("TypeCode", code);
    t->AddSimDomain(change);
    core::DisposeObject(change);
  }

  platform::testing::TempDir dir_;
  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  std::vector<core::tRegNode*> nodes_;
  std::vector<core::tStream*> streams_;
};

TEST_F(RegDbTest, OnlyATableOfTheLayoutWithBinaryDataServes) {
  EXPECT_TRUE(IsRegSubSchema(db_->Schema()->FindSubSchemaAddr("REG")));
  EXPECT_FALSE(IsRegSubSchema(db_->Schema()->FindSubSchemaAddr("NOBIN")));
  EXPECT_FALSE(IsRegSubSchema(db_->Schema()->FindSubSchemaAddr("BAD")));
  struct Case {
    dblayer::tASubd* dbms;
    const char* name;
    const char* message;
  } cases[] = {
      {nullptr, "REG", "GetDBRegStorage: Отсутствует СУБД. Нет доступа к подсхеме реестра."},
      {db_, "NONE", "GetDBRegStorage: СУБД не содержит подсхемы с именем \"NONE\"."},
      {db_, "BAD",
       "Подсхема с именем BAD имеет несоответствующий формат для хранения данных реестра."},
      {db_, "NOBIN",
       "Подсхема с именем NOBIN не хранит заголовки бинарных данных и не может использоваться "
       "для хранения данных реестра."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { CreateDBReg(c.dbms, c.name); }), c.message);
  // One storage per table, shared by its nodes.
  EXPECT_EQ(Root()->GetStorage(), Root()->GetStorage());
}

TEST_F(RegDbTest, APathWithCreateMakesItsNodesAndPutsGoThroughTheChanger) {
  core::tRegNode* b = At(Root(), "\\A\\B");
  EXPECT_EQ(b->GetLocation(), "\\A\\B");
  EXPECT_EQ(Dump(), (std::vector<std::string>{"1 0 A 1 0", "2 1 B 1 0"}));
  core::WriteInteger(b, "x", 5);
  core::WriteAscii(b, "s", "строка");
  core::WriteInteger(b, "x", 6);
  EXPECT_EQ(Dump(), (std::vector<std::string>{"1 0 A 1 0", "2 1 B 1 0", "3 2 x 2 4", "4 2 s 5 6"}));
  EXPECT_EQ(core::ReadInteger(b, "x"), 6);
  EXPECT_EQ(core::ReadAscii(b, "s"), "строка");
  // A node put over the node keeps it; another type over it is refused.
  Root()->PutData("A", kRegIdNode, 0, nullptr);
  EXPECT_EQ(ErrorOf([&] { core::WriteInteger(Root(), "A", 1); }),
            "Ошибка. Попытка заменить тип узлового элемента A на тип, отличный от узла.");
  EXPECT_EQ(Dump().size(), 4u);
  uint8_t buf[4];
  EXPECT_EQ(ErrorOf([&] { b->GetData("x", kRegIdAscii, 4, buf); }),
            "Ошибка при получении данных в реестре для базы данных.\r\nУзел \"\\A\\B\", элемент "
            "\"x\": несоответствие типа.");
  EXPECT_EQ(ErrorOf([&] { b->GetData("none", kRegIdAscii, 4, buf); }),
            "Ошибка при получении данных в реестре для базы данных.\r\nВ узле \"\\A\\B\" нет "
            "элемента с именем \"none\"");
  b->Rename("s", "t");
  EXPECT_EQ(ErrorOf([&] { b->Rename("t", "x"); }),
            "Ошибка при переименовании в реестре для базы данных.\r\nЭлемент с именем \"x\" уже "
            "есть в узле \"\\A\\B\"");
  b->Delete("t");
  b->Delete("missing");
  EXPECT_EQ(Dump(), (std::vector<std::string>{"1 0 A 1 0", "2 1 B 1 0", "3 2 x 2 4"}));
}

TEST_F(RegDbTest, AWalkWithoutCreateNamesWhereItStopped) {
  core::tRegNode* root = Root();
  At(root, "\\A");
  core::WriteInteger(root, "L", 1);
  EXPECT_EQ(ErrorOf([&] { At(root, "\\X", false); }),
            "tDBRegStorage.StepForward: В корневом узле отсутствует узел \"X\" и создание\rузлов "
            "запрещено. Путь: \"\\X\".");
  EXPECT_EQ(ErrorOf([&] { At(root, "\\A\\Y", false); }),
            "tDBRegStorage.StepForward: В узле \"\\A\" отсутствует узел \"Y\" и создание\rузлов "
            "запрещено. Путь: \"\\A\\Y\".");
  EXPECT_NE(ErrorOf([&] { At(root, "\\L\\M", false); }), "");
  // With create, the leaf on the way becomes a node.
  At(root, "\\L\\M");
  EXPECT_EQ(Dump(), (std::vector<std::string>{"1 0 A 1 0", "2 0 L 1 0", "3 2 M 1 0"}));
}

TEST_F(RegDbTest, AnAbsolutePathNearTheCurrentNodeWalksUpFromIt) {
  core::tRegNode* root = Root();
  At(root, "\\A\\B\\D");
  core::tRegNode* c = At(root, "\\A\\B\\C");
  // Behind the node's back A takes another name: only a walk up from C still finds D.
  root->Rename("A", "Z");
  c->OpenNode("\\A\\B\\D", false);
  EXPECT_EQ(c->GetLocation(), "\\A\\B\\D");
  core::WriteInteger(c, "here", 1);
  EXPECT_EQ(core::ReadInteger(At(root, "\\Z\\B\\D", false), "here"), 1);
  // Far from it, the walk starts at the root.
  core::tRegNode* c2 = At(root, "\\Z\\B\\C");
  EXPECT_EQ(ErrorOf([&] { c2->OpenNode("\\X", false); }),
            "tDBRegStorage.StepForward: В корневом узле отсутствует узел \"X\" и создание\rузлов "
            "запрещено. Путь: \"\\X\".");
}

TEST_F(RegDbTest, ADamagedTableIsReportedNotWalkedForever) {
  AddRaw(1, 2, "A", 1);
  AddRaw(2, 1, "B", 1);
  AddRaw(3, 0, "C", 9);
  core::tRegNode* root = Root();
  EXPECT_EQ(ErrorOf([&] { GetDBRegStorage(db_, "REG")->GetItemPath(1); }),
            "Ошибка при попытке выполнить переход на уровень выше в реестре");
  core::tRegItemDef def;
  EXPECT_EQ(ErrorOf([&] { root->FindItemDef("C", def, false); }),
            "Ошибка получения типа по коду (код 9)");
}

// A registry file: \S with "a" (Integer 1) and node "n" holding "b" (Integer 2).
class RegDbCopyTest : public RegDbTest {
 protected:
  core::tRegNode* Source() {
    auto* s = new core::tRamStream(1, 4096);
    streams_.push_back(s);
    core::tRegNode* src = Keep(CreateBFReg(s));
    src->OpenNode("\\S", true);
    core::WriteInteger(src, "a", 1);
    core::tRegNode* n = At(src, "n");
    core::WriteInteger(n, "b", 2);
    return src;
  }
  void FailEachWriteOfACopy();
};

TEST_F(RegDbCopyTest, EachPolicyAndMergingNodes) {
  core::tRegNode* t = At(Root(), "\\T");
  core::WriteInteger(t, "a", 7);
  core::tRegNode* n = At(t, "n");
  core::WriteInteger(n, "c", 3);
  const std::vector<std::string> before = Dump();
  EXPECT_EQ(before, (std::vector<std::string>{"1 0 T 1 0", "2 1 a 2 4", "3 1 n 1 0", "4 3 c 2 4"}));
  core::tRegNode* src = Source();
  EXPECT_EQ(ErrorOf([&] { RegCopy(t, src, kRegCopyCancel); }),
            "Обнаружены элементы с одинаковым именем \"a\".\r\nПути к элементам:\r\nисточник: "
            "\"\\S\";\r\nприёмник: \"\\T\".\r\nОперация копирования отменена.");
  EXPECT_EQ(Dump(), before);
  // Skip: "a" stays 7; the nodes "n" merge, "b" comes in under the existing n (Id 3) with its
  // physical number in the file (5) above the largest Id (4).
  RegCopy(t, src, kRegCopySkip);
  EXPECT_EQ(Dump(), (std::vector<std::string>{"1 0 T 1 0", "2 1 a 2 4", "3 1 n 1 0", "4 3 c 2 4",
                                              "9 3 b 2 4"}));
  EXPECT_EQ(core::ReadInteger(t, "a"), 7);
  EXPECT_EQ(core::ReadInteger(n, "b"), 2);
  // Replace: the target's "a" goes, the source's comes with Id 3 + 9; "b" clashes too.
  RegCopy(t, src, kRegCopyReplace);
  EXPECT_EQ(core::ReadInteger(t, "a"), 1);
  EXPECT_EQ(core::ReadInteger(n, "b"), 2);
  EXPECT_EQ(core::ReadInteger(n, "c"), 3);
  // And back out into a new file.
  auto* out = new core::tRamStream(1, 4096);
  streams_.push_back(out);
  core::tRegNode* file = Keep(CreateBFReg(out));
  RegCopy(file, At(Root(), "\\T", false), kRegCopyCancel);
  EXPECT_EQ(core::ReadInteger(file, "a"), 1);
  EXPECT_EQ(core::ReadInteger(At(file, "n", false), "c"), 3);
}

// A copy whose writes of the table or its transaction fail before the commit leaves the table
// as it was; one whose writes fail after it (the transaction log's) is done and says so. The
// writes fail in turn from the first until a copy meets no failure; the next copy goes through.
void RegDbCopyTest::FailEachWriteOfACopy() {
  core::tRegNode* t = At(Root(), "\\T");
  core::WriteInteger(t, "a", 7);
  core::WriteInteger(At(t, "n"), "c", 3);
  core::tRegNode* src = Source();
  const std::vector<std::string> before = Dump();
  bool copied = false, failed_after = false;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(::testing::Message() << "write " << nth);
    ASSERT_LT(nth, 500);
    const std::vector<std::string> start = Dump();
    platform::FaultEnv env;
    env.FailNth(platform::FaultEnv::Op::kWrite, nth, platform::kErrorWriteFault);
    std::string message;
    {
      platform::ScopedEnv scoped(&env);
      message = ErrorOf([&] { RegCopy(t, src, kRegCopyReplace); });
    }
    const bool failed = env.Failed(platform::FaultEnv::Op::kWrite);
    if (message.empty()) {
      // Done: the copy is in, whatever failed after its commit.
      EXPECT_EQ(core::ReadInteger(t, "a"), 1);
      EXPECT_EQ(core::ReadInteger(At(t, "n", false), "b"), 2);
      EXPECT_EQ(core::ReadInteger(At(t, "n", false), "c"), 3);
      EXPECT_NE(Dump(), before);
      copied = true;
      if (!failed) break;
      failed_after = true;
      continue;
    }
    EXPECT_TRUE(failed) << message;
    // Every failure before the commit comes before any after it.
    EXPECT_FALSE(copied) << message;
    EXPECT_EQ(Dump(), start) << message;
  }
  EXPECT_TRUE(failed_after);
  RegCopy(t, src, kRegCopyReplace);
  EXPECT_EQ(core::ReadInteger(t, "a"), 1);
}

TEST_F(RegDbCopyTest, AFailureAtAnyWriteOfACopyLeavesTheTableAsItWasOrTheCopyDone) {
  FailEachWriteOfACopy();
}

// Look-ups go through the keys on Id and ParentId; a table without the ParentId key is read
// whole. Both answer what the table holds, after puts, renames and deletes.
TEST_F(RegDbTest, LookUpsFindWhatTheWholeTableHolds) {
  for (const char* table : {"REG", "FLAT"}) {
    SCOPED_TRACE(table);
    core::tRegNode* root = Root(table);
    for (int a = 0; a < 6; ++a) {
      core::tRegNode* n = At(root, ("\\N" + std::to_string(a)).c_str());
      for (int b = 0; b < 4; ++b) {
        core::tRegNode* m = At(n, ("M" + std::to_string(b)).c_str());
        for (int c = 0; c < 3; ++c) core::WriteInteger(m, "v" + std::to_string(c), a * 100 + b * 10 + c);
        core::WriteInteger(n, "x" + std::to_string(b), b);
      }
    }
    At(root, "\\N2")->Rename("M1", "Z");
    At(root, "\\N3\\M0", false)->Delete("v1");
    tDBRegStorage* storage = GetDBRegStorage(db_, table);
    const std::vector<tDBRegRec> all = storage->AllRecs();
    ASSERT_EQ(all.size(), 6u * (1 + 4 * 5) - 1);
    std::map<int32_t, tDBRegRec> by_id;
    for (const tDBRegRec& r : all) by_id[r.Id] = r;
    auto path_of = [&](int32_t id) {
      std::string path;
      for (; id != 0; id = by_id[id].ParentId) path = "\\" + by_id[id].Name + path;
      return path.empty() ? std::string("\\") : path;
    };
    std::map<int32_t, std::set<int32_t>> children;
    for (const tDBRegRec& r : all) children[r.ParentId].insert(r.Id);
    for (const tDBRegRec& r : all) {
      tDBRegRec found;
      ASSERT_TRUE(storage->RecById(r.Id, found));
      EXPECT_EQ(found.Phys, r.Phys);
      ASSERT_TRUE(storage->FindRec(r.ParentId, r.Name, found));
      EXPECT_EQ(found.Id, r.Id);
      EXPECT_EQ(storage->GetItemPath(r.Id), path_of(r.Id));
      std::set<int32_t> ids;
      for (const tDBRegRec& c : storage->Children(r.Id)) ids.insert(c.Id);
      EXPECT_EQ(ids, children[r.Id]) << r.Name;
    }
    tDBRegRec none;
    EXPECT_FALSE(storage->RecById(100000, none));
    EXPECT_FALSE(storage->FindRec(by_id.begin()->first, "нет", none));
    EXPECT_EQ(core::ReadInteger(At(root, "\\N5\\M3", false), "v2"), 532);
  }
  EXPECT_EQ(Dump("FLAT"), Dump("REG"));
}

// Every record with its value in hexadecimal: "Id ParentId Name TypeCode Size Value".
std::string RegDbTest::DumpWithValues() {
  tDBRegStorage* storage = GetDBRegStorage(db_, "REG");
  std::string text;
  for (const tDBRegRec& r : storage->AllRecs()) {
    text += std::to_string(r.Id) + " " + std::to_string(r.ParentId) + " " + r.Name + " " +
            std::to_string(r.Code) + " " + std::to_string(r.Size) + " ";
    core::Owned<core::tStream> value = storage->ValueOf(r);
    value->Seek(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(value->GetSize()));
    if (!bytes.empty()) value->ReadRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
    for (uint8_t b : bytes) text += "0123456789ABCDEF"[b >> 4], text += "0123456789ABCDEF"[b & 15];
    text += "\n";
  }
  return text;
}

// A branch of every type copied from a file into the table under each policy, then back out:
// the table holds the golden records, the file read back holds what went in.
TEST_F(RegDbCopyTest, EveryPolicyGivesTheGoldenTable) {
  auto* in = new core::tRamStream(1, 4096);
  streams_.push_back(in);
  core::tRegNode* src = Keep(CreateBFReg(in));
  src->OpenNode("\\Настройки", true);
  core::WriteInteger(src, "Число", -5);
  core::WriteAscii(src, "Имя", "Склад №1");
  const double pi = 3.25;
  src->PutData("Дробь", kRegIdFloat, sizeof pi, &pi);
  const uint8_t yes = 1;
  src->PutData("Флаг", kRegIdBoolean, 1, &yes);
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF, 0x10};
  src->PutData("Байты", kRegIdBinary, sizeof bytes, bytes);
  core::tRegNode* deep = At(src, "Окна\\Главное");
  core::WriteInteger(deep, "X", 10);
  core::WriteInteger(deep, "Y", 20);
  core::tRegNode* t = At(Root(), "\\T");
  core::WriteInteger(t, "Число", 99);
  core::WriteInteger(At(t, "Окна"), "Z", 1);
  std::string dump;
  for (uint8_t policy : {kRegCopySkip, kRegCopyReplace}) {
    RegCopy(t, src, policy);
    dump += "policy " + std::to_string(policy) + "\n" + DumpWithValues();
  }
  core::tRegNode* fresh = At(Root(), "\\U");
  RegCopy(fresh, src, kRegCopyCancel);
  dump += "policy 0\n" + DumpWithValues();
  std::string golden;
  platform::ReadWholeFile(platform::GetEnv(),
                          std::string(VT_SOURCE_DIR) + "/tests/project/golden/registry_table.txt", &golden);
  EXPECT_EQ(dump, golden);
  auto* out = new core::tRamStream(1, 4096);
  streams_.push_back(out);
  core::tRegNode* file = Keep(CreateBFReg(out));
  RegCopy(file, fresh, kRegCopyCancel);
  EXPECT_EQ(core::ReadInteger(file, "Число"), -5);
  EXPECT_EQ(core::ReadAscii(file, "Имя"), "Склад №1");
  double back = 0;
  file->GetData("Дробь", kRegIdFloat, sizeof back, &back);
  EXPECT_EQ(back, pi);
  uint8_t got[4] = {};
  file->GetData("Байты", kRegIdBinary, sizeof got, got);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(core::ReadInteger(At(file, "Окна\\Главное", false), "Y"), 20);
}

// The copy adds its records in one batch under one lock of the binary data, whatever the
// branch's size.
TEST_F(RegDbCopyTest, ACopyLocksTheBinaryDataOnceWhateverItsSize) {
  auto locks_of_copy = [&](int values, const char* target) {
    auto* s = new core::tRamStream(1, 4096);
    streams_.push_back(s);
    core::tRegNode* src = Keep(CreateBFReg(s));
    for (int i = 0; i < values; ++i) core::WriteAscii(src, "v" + std::to_string(i), "значение");
    core::tRegNode* t = At(Root(), target);
    platform::FaultEnv env;
    env.FailNth(platform::FaultEnv::Op::kLock, 0, 0);
    {
      platform::ScopedEnv scoped(&env);
      RegCopy(t, src, kRegCopyCancel);
    }
    EXPECT_EQ(Children(target), values);
    return env.Calls(platform::FaultEnv::Op::kLock);
  };
  EXPECT_EQ(locks_of_copy(200, "\\B"), locks_of_copy(2, "\\A"));
}

// projtool run in `dir`: its exit code; what it wrote goes to `output`.
uint32_t RunProjtool(const platform::testing::TempDir& dir, std::vector<std::string> args,
                     std::string& output) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.read = false;
  mode.write = true;
  mode.share_read = true;
  mode.creation = platform::Creation::kCreateAlways;
  platform::FileHandle out = platform::kInvalidHandle;
  EXPECT_EQ(env.OpenFile(dir / "out.txt", mode, &out), 0u);
  platform::ProcessStart start;
  start.argv = {VT_PROJTOOL};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.directory = dir.path();
  start.null_input = true;
  start.output = out;
  start.error = out;
  platform::ProcessId child = 0;
  uint32_t code = 99;
  if (env.StartProcess(start, &child) == 0) env.WaitProcess(child, &code);
  env.CloseFile(out);
  platform::ReadWholeFile(env, dir / "out.txt", &output);
  return code;
}

// projtool copies a branch from a file into the table and back out into another file.
TEST_F(RegDbTest, ProjtoolCopiesFileToTableToFile) {
  for (const char* t : {"REG", "NOBIN", "BAD", "FLAT"}) db_->SubSchemaClose(t);
  std::string output;
  auto run = [&](std::vector<std::string> args) { return RunProjtool(dir_, std::move(args), output); };
  ASSERT_EQ(run({"reg-new", "in.reg"}), 0u) << output;
  ASSERT_EQ(run({"reg-put", "in.reg", "\\S\\N", "b", "Integer", "2"}), 0u) << output;
  ASSERT_EQ(run({"reg-put", "in.reg", "\\S", "a", "Binary", "00AB"}), 0u) << output;
  ASSERT_EQ(run({"reg-put", "REGDB.ZST:REG", "\\T", "a", "Integer", "7"}), 0u) << output;
  EXPECT_EQ(run({"reg-copy", "in.reg", "REGDB.ZST:REG", "--policy", "0", "--from", "\\S", "--to",
                 "\\T"}),
            1u);
  ASSERT_EQ(run({"reg-copy", "in.reg", "REGDB.ZST:REG", "--policy", "2", "--from", "\\S", "--to",
                 "\\T"}),
            0u)
      << output;
  ASSERT_EQ(run({"reg-ls", "REGDB.ZST:REG"}), 0u) << output;
  EXPECT_EQ(output, "T\\\n  N\\\n    b Integer 2\n  a Binary 00AB\n");
  // The records the file's elements became: the physical number in the file (N 3, b 4, a 5)
  // above the largest Id before (2, the "a" that went).
  EXPECT_EQ(Dump(), (std::vector<std::string>{"1 0 T 1 0", "5 1 N 1 0", "7 1 a 7 2", "6 5 b 2 4"}));
  db_->SubSchemaClose("REG");
  ASSERT_EQ(run({"reg-new", "out.reg"}), 0u) << output;
  ASSERT_EQ(run({"reg-copy", "REGDB.ZST:REG", "out.reg", "--policy", "0"}), 0u) << output;
  ASSERT_EQ(run({"reg-ls", "out.reg"}), 0u) << output;
  EXPECT_EQ(output, "T\\\n  N\\\n    b Integer 2\n  a Binary 00AB\n");
}

// A put into the table refused for its type or its value makes no record of its path.
TEST_F(RegDbTest, ProjtoolPutRefusedMakesNoRecordOfItsPath) {
  for (const char* t : {"REG", "NOBIN", "BAD", "FLAT"}) db_->SubSchemaClose(t);
  std::string output;
  EXPECT_EQ(RunProjtool(dir_, {"reg-put", "REGDB.ZST:REG", "\\New\\Deep", "x", "NoSuchType", "1"},
                        output),
            1u)
      << output;
  EXPECT_EQ(RunProjtool(dir_, {"reg-put", "REGDB.ZST:REG", "\\New\\Deep", "x", "Integer", "abc"},
                        output),
            1u)
      << output;
  EXPECT_NE(output.find("'abc'"), std::string::npos) << output;
  EXPECT_TRUE(Dump().empty()) << Dump()[0];
}

}  // namespace
}  // namespace project
