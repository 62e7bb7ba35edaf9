// Table conversion over engine tables: every old storage's resources carried into the
// destination's volumes (SHA-256 of each), records of bad data reported and left without
// references, and the engine's rejects kept in "ConvProb" with a keyless description.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/files.h"
#include "core/memory_stream.h"
#include "core/strings.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "dblayer/table_maint.h"
#include "engine/engine.h"
#include "packer/table_convertor.h"
#include "platform/whole_files.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/packer/sha256.h"

namespace packer::testing {
namespace {

using namespace dblayer;
using Bytes = std::vector<uint8_t>;

struct Report {
  uint16_t code;
  int32_t record;
};
std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}
void Collect(uint16_t code, int32_t record, int16_t, tIARecord*) {
  Reports().push_back({code, record});
}
bool Reported(uint16_t code, int32_t record) {
  for (const Report& r : Reports())
    if (r.code == code && r.record == record) return true;
  return false;
}

Bytes Payload(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + seed * 101 + i / 251) & 0xFF);
  return bytes;
}
void AppendU32(Bytes& to, uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A record of the source: its name, its quantity as text, and its data (empty: none).
struct Doc {
  std::string name;
  std::string qty;
  Bytes data;
};

constexpr const char* kTables[] = {"ONEFILE", "VER2",     "CURRENT", "CLDOCS",
                                   "CLDOCS_C", "NEWDOCS", "NEWDOCS2", "NEWDOCS3"};

class TableConvertorTest : public dblayer::testing::DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    Reports().clear();
    std::filesystem::create_directory(dir_ / "work");
    init_.temp_directory = dir_ / "work";
    init_.station_name = "ST1";
    init_.trans_directory = dir_.path();
    init_.mode = engine::kZnModeTransactions;
    ASSERT_EQ(engine::znCreate(context_), 0);
    ASSERT_EQ(engine::znInit(context_, &init_), 0);
    db_ = DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    BinData_PrepareSUBD(db_);
    for (const char* t : kTables) ASSERT_EQ(CreateTable(true, Sub(t)), 0);
  }
  void TearDown() override {
    for (const char* t : kTables) db_->SubSchemaClose(t);
    ShowLeakObjects();
    engine::znShut(context_);
    DbLayerTest::TearDown();
  }
  // BASE.ZST, keyed: sources in each older storage, with the quantity as text, and NEWDOCS with
  // a unique name, a 16-bit quantity and the current volumes (and two more like it).
  std::string Description() {
    TSchemaDef def;
    def.PutDataBaseName("BASE");
    def.PutDBCryptoKey("DBKEY");
    tpSchemaField* name = CreateSchemaField(&def, "NAME", "", ftAsciz, 20, 0, "");
    tpSchemaField* qty_text = CreateSchemaField(&def, "QTY", "", ftAsciz, 10, 0, "");
    tpSchemaField* qty = CreateSchemaField(&def, "QTYN", "", ftInteger, 6, 0, "");
    tpSchemaField* old_start = CreateSchemaField(&def, "НачДанных", "", ftLongInt, 4, 0, "");
    tpSchemaField* start = CreateSchemaField(&def, "Нач.Данных", "", ftLongInt, 4, 0, "");
    tpSchemaField* volume = CreateSchemaField(&def, "N файла", "", ftLongInt, 4, 0, "");
    tpSchemaField* size = CreateSchemaField(&def, "Размер", "", ftLongInt, 4, 0, "");
    tpSchemaField* stored = CreateSchemaField(&def, "СохрРазмер", "", ftLongInt, 4, 0, "");
    tpSchemaField* crc = CreateSchemaField(&def, "CRCресурса", "", ftLongInt, 4, 0, "");
    auto table = [&](const char* n, std::vector<tpSchemaField*> fields) {
      TSubSchema* s = CreateSubSchema(&def, n, "", "");
      s->PutModeOpen(3);
      for (tpSchemaField* f : fields) CreateSubSchemaField(s, f, kFieldData, "", "");
      return s;
    };
    table("ONEFILE", {name, qty_text, old_start, size, stored, crc});
    table("VER2", {name, qty_text, start, volume, stored, crc});
    table("CURRENT", {name, qty_text, start, volume, size, stored, crc})->PutSubSchCryptoKey("SRCKEY");
    // Clusters: the main table's name is the key of its clusters in CLDOCS_C.
    TSubSchema* clustered = CreateSubSchema(&def, "CLDOCS", "", "");
    clustered->PutModeOpen(3);
    CreateSubSchemaField(clustered, name, kFieldData | kFieldMain, "", "");
    CreateSubSchemaField(clustered, qty_text, kFieldData, "", "");
    table("CLDOCS_C", {name, CreateSchemaField(&def, "N кластера", "", ftLongInt, 4, 0, ""),
                       CreateSchemaField(&def, "РазмДанных", "", ftWord, 5, 0, ""),
                       CreateSchemaField(&def, "ДАННЫЕ", "", ftBinary, 16, 0, "")});
    for (const char* n : {"NEWDOCS", "NEWDOCS2", "NEWDOCS3"}) {
      TSubSchema* dest = CreateSubSchema(&def, n, "", "");
      dest->PutModeOpen(3);
      dest->PutSubSchCryptoKey("TKEY");
      CreateSubSchemaField(dest, name, kFieldData | kFieldUnique, "", "");
      CreateSubSchemaField(dest, qty, kFieldData, "QTY", "");
      for (tpSchemaField* f : {start, volume, size, stored, crc}) CreateSubSchemaField(dest, f, kFieldData, "", "");
    }
    const std::string file = dir_ / "BASE.ZST";
    SchemaDefWrite(file, def);
    return file;
  }
  TSubSchema& Sub(const std::string& name) { return *db_->Schema()->FindSubSchemaAddr(name); }
  std::string Full(const std::string& name) { return SubSchFullName(true, Sub(name)); }
  void Write(const std::string& name, const Bytes& bytes) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), name,
                                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
              0u);
  }

  // Adds the records; `refs` sets each record's reference fields.
  template <class Refs>
  void AddDocs(const std::string& table, const std::vector<Doc>& docs, Refs&& refs) {
    tTable* t = db_->GetSubTable(table);
    for (size_t i = 0; i < docs.size(); ++i) {
      tSimTable* change = t->CreateChangeTab(0);
      change->Rec()->SetAsString("NAME", docs[i].name);
      change->Rec()->SetAsString("QTY", docs[i].qty);
      refs(*change->Rec(), i);
      ASSERT_GT(t->AddSimDomain(change), 0);
      core::DisposeObject(change);
    }
    core::DisposeObject(t);
  }
  // An old resource: "bd", flags, data.
  static int32_t AddOld(Bytes& file, const Bytes& data) {
    const auto at = static_cast<int32_t>(file.size());
    file.push_back('b');
    file.push_back('d');
    file.push_back(0);
    file.insert(file.end(), data.begin(), data.end());
    return at;
  }

  // Converts the table into NEWDOCS; the result and the records written.
  std::pair<int32_t, int32_t> Convert(const std::string& table, const std::string& dest = "NEWDOCS",
                                      uint8_t* kind = nullptr, int32_t* snapshot = nullptr) {
    tTableConvertor c;
    c.CreateWithParam(db_->GetSubTable(table), 0, false, Collect, dir_ / "out", db_->GetSubTable(dest));
    if (kind != nullptr) *kind = c.BinDataKind();
    int32_t written = 0;
    const int32_t result = c.ConvertTable(written, 1, true, 0);
    if (snapshot != nullptr) *snapshot = c.SnapshotCount();
    return {result, written};
  }
  // NEWDOCS by name: the quantity and the SHA-256 of the data ("" for no data).
  std::map<std::string, std::pair<int, std::string>> Converted(const std::string& dest = "NEWDOCS") {
    std::map<std::string, std::pair<int, std::string>> out;
    tTable* t = db_->GetSubTable(dest);
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      tIARecord* r = t->Rec();
      std::string sha;
      if (r->GetAsInteger("СохрРазмер") != 0) {
        Owned<core::tStream> data = GetBinDataStream(r);
        sha = Sha256(Contents(*data));
      }
      out[core::TrimRightSp(r->GetAsString("NAME"))] = {r->GetAsInteger("QTY"), sha};
    }
    core::DisposeObject(t);
    return out;
  }

  engine::INIT init_;
  engine::tZnContext* context_ = nullptr;
  TSubd* db_ = nullptr;
};

const std::vector<Doc>& Docs() {
  static const std::vector<Doc> docs = {{"first", "12", Payload(1024, 1)},
                                        {"empty", " 7 ", {}},
                                        {"large", "12a", Payload(70000, 2)},
                                        {"small", "3", Payload(1, 3)}};
  return docs;
}

TEST_F(TableConvertorTest, EveryOldStorageIsCarriedIntoTheVolumes) {
  // The one-file storage beside ONEFILE.
  Bytes zbd = {'K', 'E', 'L', 'V', 'O', '+'};
  std::vector<int32_t> one_file_starts;
  for (const Doc& d : Docs()) one_file_starts.push_back(d.data.empty() ? 0 : AddOld(zbd, d.data));
  Write(OldOneFileBinDataFileName(Full("ONEFILE")), zbd);
  AddDocs("ONEFILE", Docs(), [&](tIARecord& r, size_t i) {
    if (Docs()[i].data.empty()) return;
    r.SetAsInteger("НачДанных", one_file_starts[i]);
    r.SetAsInteger("СохрРазмер", static_cast<int32_t>(Docs()[i].data.size()) + 3);
    r.SetAsInteger("Размер", static_cast<int32_t>(Docs()[i].data.size()));
  });

  // The version-2 storage of VER2: two volumes, the records alternating between them.
  const std::string lock = ChangeBinDataExt(Full("VER2"), ".ZVL");
  Bytes volumes[2];
  for (Bytes& v : volumes) {
    v = {'K', 'e', 'l', 'v', 'o', '+', 2, 0, 0, 0};
  }
  std::vector<std::pair<int, int32_t>> v2_at;
  for (size_t i = 0; i < Docs().size(); ++i)
    v2_at.emplace_back(static_cast<int>(i % 2), Docs()[i].data.empty() ? 0 : AddOld(volumes[i % 2], Docs()[i].data));
  Bytes sizes;
  for (int n = 0; n < 256; ++n) AppendU32(sizes, n < 2 ? static_cast<uint32_t>(volumes[n].size()) : 0);
  Bytes lock_file;
  AppendU32(lock_file, core::UpDateCRC(0xFFFFFFFF, sizes.data(), sizes.size()));
  lock_file.insert(lock_file.end(), sizes.begin(), sizes.end());
  Write(lock, lock_file);
  for (int n = 0; n < 2; ++n) Write(GetPartName(lock, n), volumes[n]);
  AddDocs("VER2", Docs(), [&](tIARecord& r, size_t i) {
    if (Docs()[i].data.empty()) return;
    r.SetAsInteger("Нач.Данных", v2_at[i].second);
    r.SetAsInteger("N файла", v2_at[i].first);
    r.SetAsInteger("СохрРазмер", static_cast<int32_t>(Docs()[i].data.size()) + 3);
  });

  // CURRENT keeps its data in the current volumes under a key of its own.
  AddDocs("CURRENT", Docs(), [&](tIARecord& r, size_t i) {
    if (Docs()[i].data.empty()) return;
    Owned<core::tStream> source(new core::tRamStream(1, 4096));
    source->WriteRaw(Docs()[i].data.data(), Docs()[i].data.size());
    source->Seek(0);
    GetBinDataDef(&r)->PutData(source.get(), static_cast<int32_t>(Docs()[i].data.size()), i == 0, &r);
  });

  struct Case {
    std::string table;
    std::string dest;
    uint8_t kind;
  };
  for (const Case& c : std::vector<Case>{{"ONEFILE", "NEWDOCS", kBinKindOneFile},
                                         {"VER2", "NEWDOCS2", kBinKindVersion2},
                                         {"CURRENT", "NEWDOCS3", kBinKindVolumes}}) {
    SCOPED_TRACE(c.table);
    Reports().clear();
    uint8_t kind = 0;
    int32_t snapshot = 0;
    const auto [result, written] = Convert(c.table, c.dest, &kind, &snapshot);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(snapshot, 4);
    // "12a" is read as 12 with the bad-characters code; the rest is clean.
    EXPECT_EQ(result, 3);
    EXPECT_EQ(written, 4);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, kConvBadChars);
    EXPECT_EQ(Reports()[0].record, 3);
    const auto converted = Converted(c.dest);
    ASSERT_EQ(converted.size(), Docs().size());
    for (const Doc& d : Docs()) {
      SCOPED_TRACE(d.name);
      ASSERT_EQ(converted.count(d.name), 1u);
      EXPECT_EQ(converted.at(d.name).first, std::stoi(d.qty));
      EXPECT_EQ(converted.at(d.name).second, d.data.empty() ? "" : Sha256(d.data));
    }
  }
}

TEST_F(TableConvertorTest, ClusteredDataAreCarriedAndSplitChainsRefused) {
  tClustBinDataInfo info;
  MakeClustBinDataSubsInfo(db_);
  EXPECT_EQ(GetClustBinDataSubInfo(db_, "CLDOCS", info), 1);
  EXPECT_EQ(info.cluster_table, "CLDOCS_C");
  EXPECT_EQ(info.reference_field, "NAME");
  EXPECT_EQ(info.data_field, "ДАННЫЕ");
  EXPECT_EQ(GetClustBinDataSubInfo(db_, "CLDOCS_C", info), 2);
  EXPECT_EQ(info.main_table, "CLDOCS");
  EXPECT_EQ(GetClustBinDataSubInfo(db_, "ONEFILE", info), 0);

  std::vector<Doc> docs = Docs();
  docs[2].data = Payload(5000, 5);
  docs.push_back({"split", "9", Payload(40, 6)});
  AddDocs("CLDOCS", docs, [](tIARecord&, size_t) {});
  tTable* clusters = db_->GetSubTable("CLDOCS_C");
  auto add = [&](const std::string& key, int32_t number, const Bytes& data, size_t at, size_t count) {
    tSimTable* change = clusters->CreateChangeTab(0);
    tIARecord* r = change->Rec();
    r->SetAsString("NAME", key);
    r->SetAsInteger("N кластера", number);
    r->SetAsInteger("РазмДанных", static_cast<int32_t>(count));
    Bytes field(r->FieldLen(r->FieldFromNameE("ДАННЫЕ")), 0);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + count),
              field.begin());
    r->SetField(r->FieldFromNameE("ДАННЫЕ"), field.data());
    ASSERT_GT(clusters->AddSimDomain(change), 0);
    core::DisposeObject(change);
  };
  const size_t capacity = clusters->Rec()->FieldLen(clusters->Rec()->FieldFromNameE("ДАННЫЕ")) - 1;
  for (const Doc& d : docs)
    if (d.name != "split")
      for (size_t at = 0, n = 1; at < d.data.size(); at += capacity, ++n)
        add(d.name, static_cast<int32_t>(n), d.data, at, std::min(capacity, d.data.size() - at));
  // The chain of "split" has a cluster of another key in its middle.
  add("split", 1, docs.back().data, 0, capacity);
  add("other", 1, docs.back().data, 0, 1);
  add("split", 2, docs.back().data, capacity, capacity);
  add("split", 3, docs.back().data, 2 * capacity, 40 - 2 * capacity);
  core::DisposeObject(clusters);

  uint8_t kind = 0;
  const auto [result, written] = Convert("CLDOCS", "NEWDOCS", &kind);
  EXPECT_EQ(kind, kBinKindClusters);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(Reported(kConvBinData, 5));
  const auto converted = Converted();
  for (const Doc& d : docs) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(converted.at(d.name).second, d.data.empty() || d.name == "split" ? "" : Sha256(d.data));
  }
}

TEST_F(TableConvertorTest, DataThatCannotBeCarriedLeaveNoReference) {
  Bytes zbd = {'K', 'E', 'L', 'V', 'O', '+'};
  const int32_t good = AddOld(zbd, Payload(300, 4));
  Write(OldOneFileBinDataFileName(Full("ONEFILE")), zbd);
  struct Ref {
    int32_t start, stored;
  };
  const std::vector<Ref> refs = {{good, 303}, {good, 304}, {static_cast<int32_t>(zbd.size()) + 10, 20}, {good + 1, 303}};
  std::vector<Doc> docs;
  for (size_t i = 0; i < refs.size(); ++i) docs.push_back({"d" + std::to_string(i), "1", {}});
  AddDocs("ONEFILE", docs, [&](tIARecord& r, size_t i) {
    r.SetAsInteger("НачДанных", refs[i].start);
    r.SetAsInteger("СохрРазмер", refs[i].stored);
  });
  const auto [result, written] = Convert("ONEFILE");
  EXPECT_EQ(written, 4);
  EXPECT_EQ(result, 1);
  for (int32_t record : {2, 3, 4}) EXPECT_TRUE(Reported(kConvBinData, record)) << record;
  const auto converted = Converted();
  EXPECT_EQ(converted.at("d0").second, Sha256(Payload(300, 4)));
  for (const char* name : {"d1", "d2", "d3"}) EXPECT_EQ(converted.at(name).second, "") << name;

  // Without its file every record with data is reported, none keeps a reference.
  Reports().clear();
  ASSERT_EQ(platform::GetEnv().DeleteFile(OldOneFileBinDataFileName(Full("ONEFILE"))), 0u);
  Convert("ONEFILE", "NEWDOCS2");
  EXPECT_TRUE(Reported(kConvNoOneFile, 0));
  for (int32_t record : {1, 2, 3, 4}) EXPECT_TRUE(Reported(kConvBinData, record)) << record;
  for (const auto& [name, value] : Converted("NEWDOCS2")) EXPECT_EQ(value.second, "") << name;
}

TEST_F(TableConvertorTest, RejectedRecordsAreKeptInConvProbWithoutKeys) {
  const std::vector<Doc> docs = {{"same", "1", {}}, {"other", "2", {}}, {"same", "3", {}}};
  AddDocs("ONEFILE", docs, [](tIARecord&, size_t) {});
  Write(OldOneFileBinDataFileName(Full("ONEFILE")), {'K', 'E', 'L', 'V', 'O', '+'});
  const auto [result, written] = Convert("ONEFILE");
  EXPECT_EQ(result, 3);
  EXPECT_EQ(written, 2);
  EXPECT_TRUE(Reported(kConvBatch, 0));
  EXPECT_EQ(Converted().size(), 2u);
  const std::string folder = dir_ / "out/ConvProb";
  const std::string table_file = folder + "/" + std::filesystem::path(Full("NEWDOCS")).filename().string();
  EXPECT_TRUE(std::filesystem::exists(table_file + ".ZNB"));
  Owned<TSchemaDef> kept = SchemaDefRead(folder + "/BASE.ZST");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetDBCryptoKey(), "");
  EXPECT_EQ(kept->FindSubSchemaAddr("NEWDOCS")->GetSubSchCryptoKey(), "");
}

// --- Tables held in memory -------------------------------------------------------------------

constexpr int16_t kIdMemoryTable = 30102;

// A structured table over records in memory that refuses the name it is told.
class MemoryTable : public tStrSubdTable {
  VT_CLASS(MemoryTable)
 public:
  MemoryTable() = default;
  explicit MemoryTable(tIARecord* record) : tStrSubdTable(record) {
    SetRecStream(new core::tRamStream(4, static_cast<uint16_t>(record->RecordLen()), 16));
  }
  int16_t StoreID() const override { return kIdMemoryTable; }
  void ItemScan() override {
    rec_stream_->Seek(cur_pos_ - 1);
    rec_stream_->Read(buffer_.data(), 1);
    tStrSubdTable::ItemScan();
  }
  int32_t tItemNum() override { return rec_stream_->GetSize(); }
  int32_t AddDomain() override {
    if (!refused.empty() && core::TrimRightSp(own_rec_->GetAsStringByNumber(1)) == refused) return -1;
    rec_stream_->Seek(rec_stream_->GetSize());
    rec_stream_->Write(buffer_.data(), 1);
    return rec_stream_->GetSize();
  }
  std::string refused;
};
VT_DEFINE_CLASS(MemoryTable, tStrSubdTable, 0)

tMemRecord* NameQty(uint8_t qty_type, uint16_t qty_size) {
  auto* r = new tMemRecord(2, "MEM", "MEM");
  r->AddField(ftAsciz, 10, "NAME");
  r->AddField(qty_type, qty_size, "QTY");
  r->AllocateRecord();
  return r;
}

class MemoryConvertTest : public dblayer::testing::DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    core::RegisterTypeAs(MemoryTable::StaticClass(), kIdMemoryTable, "");
    Reports().clear();
  }
};

TEST_F(MemoryConvertTest, StructuredDestinationStopsAtTheFirstRefusal) {
  auto* source = new MemoryTable(NameQty(ftAsciz, 8));
  for (const char* name : {"one", "two", "bad", "four"}) {
    source->ClearDomain();
    source->Rec()->SetAsStringByNumber(1, name);
    source->Rec()->SetAsStringByNumber(2, "70000");
    source->AddDomain();
  }
  auto* dest = new MemoryTable(NameQty(ftInteger, 6));
  dest->refused = "bad";
  tTableConvertor c;
  c.CreateWithParam(source, 0, false, Collect, "", dest);
  EXPECT_EQ(c.BinDataKind(), kBinKindNone);
  int32_t written = 0;
  // Every quantity is out of range: no record read converts clean, and the fourth is not read.
  EXPECT_EQ(c.ConvertTable(written, 1, false, 0), 1);
  EXPECT_EQ(written, 2);
  EXPECT_TRUE(Reported(kConvAdd, 3));
  EXPECT_FALSE(Reported(kConvNumber, 4));
  ASSERT_EQ(dest->tItemNum(), 2);
  dest->ItemGet(2);
  EXPECT_EQ(core::TrimRightSp(dest->Rec()->GetAsStringByNumber(1)), "two");
  EXPECT_EQ(dest->Rec()->GetAsIntegerByNumber(2), 32767);
}

TEST_F(TableConvertorTest, MissingTableIsRefused) {
  tTableConvertor c;
  try {
    c.CreateWithParam(nullptr, 0, false, nullptr, "", nullptr);
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Ошибка инициализации конвертора таблиц: некорректная таблица(ы)");
  }
}

}  // namespace
}  // namespace packer::testing
