// Table conversion over engine tables: every old storage's resources carried into the
// destination's volumes (SHA-256 of each), records of bad data reported and left without
// references, and the engine's rejects kept in "ConvProb" with a keyless description.
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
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

// One call of the conversion's error callback, cut down to the two values the tests check. Record
// numbers start at 1, and 0 stands for a report about the whole table, such as a missing storage
// file.
struct Report {
  uint16_t code;
  int32_t record;
};
// The callback is a plain function and cannot capture a test's state, so the reports live in one
// static list for the whole process. SetUp empties it, and a test that checks reports again after
// a further conversion has to clear it first, or earlier entries would satisfy the check.
std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}
// Matches the convertor's callback signature. The third and fourth arguments are dropped, so a
// report on a nested field is seen here with just its code and the number of the record.
void Collect(uint16_t code, int32_t record, int16_t, tIARecord*) {
  Reports().push_back({code, record});
}
// Tells whether such a report came at least once; repeats and other reports go unnoticed. Tests
// that must exclude further reports check the size of the list as well.
bool Reported(uint16_t code, int32_t record) {
  for (const Report& r : Reports())
    if (r.code == code && r.record == record) return true;
  return false;
}

// The bytes depend on size and seed alone, so a test can rebuild the expected data instead of
// keeping it. Since 13 * 256 is a multiple of 256, the pattern would repeat every 256 bytes
// without the i / 251 term: with seed 1, byte 0 is 101 and byte 256 is 102. That lets a digest
// notice blocks that are swapped or repeated.
Bytes Payload(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + seed * 101 + i / 251) & 0xFF);
  return bytes;
}
// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void AppendU32(Bytes& to, uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A record of the source: its name, its quantity as text, and its data (empty: none).
struct Doc {
  std::string name;
  // Kept as text because the tests need values that are not plain numbers. The expected number
  // comes from std::stoi, which skips leading blanks and stops at the first other character, so "
  // 7 " gives 7 and "12a" gives 12.
  std::string qty;
  Bytes data;
};

// SetUp creates these tables on disk and TearDown closes them. Each name must also be in
// Description(), because Sub() dereferences whatever the schema lookup returns.
constexpr const char* kTables[] = {"ONEFILE", "VER2",     "CURRENT",  "CLDOCS",   "CLDOCS_C", "NEWDOCS",
                                   "NEWDOCS2", "NEWDOCS3", "NEWDOCSK", "NEWDOCSU", "VER2B",    "MEMODOCS",
                                   "NESTSRC",  "NESTDST"};

// A database with a source table for each kind of storage and several destinations, made afresh
// for each test. The helpers fall into three groups: the fillers write source records and their
// storages, Convert() runs one conversion, and Converted() reads the destination back in a form
// that can be compared with the source documents.
class TableConvertorTest : public dblayer::testing::DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    Reports().clear();
    std::filesystem::create_directory(dir_ / "work");
    engine_.init.station_name = "ST1";
    // A failed ASSERT inside Start() leaves only Start(), so the wrapper is needed to stop SetUp
    // too. The engine has to be running before the database is opened and its tables are created.
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_ / "work", dir_.path(), engine::kZnModeTransactions));
    db_ = DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    BinData_PrepareSUBD(db_);
    for (const char* t : kTables) ASSERT_EQ(CreateTable(true, Sub(t)), 0);
  }
  void TearDown() override {
    // The tables are closed while the engine is still running, and only then is it stopped.
    for (const char* t : kTables) db_->SubSchemaClose(t);
    engine_.Stop();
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
    // The sources differ in which of the fields below they hold. ONEFILE has its start under this
    // name and no volume number, VER2 has a volume number but no "Размер", and CURRENT has the
    // volume number and both sizes. The tests expect them to be recognised as one-file, version 2
    // and current volumes, so adding or dropping a field here can change the kind.
    tpSchemaField* old_start = CreateSchemaField(&def, "НачДанных", "", ftLongInt, 4, 0, "");
    tpSchemaField* start = CreateSchemaField(&def, "Нач.Данных", "", ftLongInt, 4, 0, "");
    tpSchemaField* volume = CreateSchemaField(&def, "N файла", "", ftLongInt, 4, 0, "");
    tpSchemaField* size = CreateSchemaField(&def, "Размер", "", ftLongInt, 4, 0, "");
    tpSchemaField* stored = CreateSchemaField(&def, "СохрРазмер", "", ftLongInt, 4, 0, "");
    tpSchemaField* crc = CreateSchemaField(&def, "CRCресурса", "", ftLongInt, 4, 0, "");
    // The field definitions are shared between the tables by pointer, so a change to one of them
    // changes every table that lists it.
    auto table = [&](const char* n, std::vector<tpSchemaField*> fields) {
      TSubSchema* s = CreateSubSchema(&def, n, "", "");
      s->PutModeOpen(3);
      for (tpSchemaField* f : fields) CreateSubSchemaField(s, f, kFieldData, "", "");
      return s;
    };
    table("ONEFILE", {name, qty_text, old_start, size, stored, crc});
    table("VER2", {name, qty_text, start, volume, stored, crc});
    table("VER2B", {name, qty_text, start, volume, stored, crc});
    table("MEMODOCS", {name, qty_text, CreateSchemaField(&def, "ТЕКСТ", "", ftMemo, 300, 0, "")});
    // Records with an address inside: the field holds a nested record of its own layout.
    tpSchemaField* address = CreateSchemaField(&def, "АДРЕС", "", ftBinary, 24, 0, "");
    table("NESTSRC", {name, address});
    table("NESTDST", {name, address});
    TSubSchema* current = table("CURRENT", {name, qty_text, start, volume, size, stored, crc});
    current->PutProtectLevel(1);
    current->PutSubSchCryptoKey("SRCKEY");
    // Clusters: the main table's name is the key of its clusters in CLDOCS_C.
    TSubSchema* clustered = CreateSubSchema(&def, "CLDOCS", "", "");
    clustered->PutModeOpen(3);
    CreateSubSchemaField(clustered, name, kFieldData | kFieldMain, "", "");
    CreateSubSchemaField(clustered, qty_text, kFieldData, "", "");
    table("CLDOCS_C", {name, CreateSchemaField(&def, "N кластера", "", ftLongInt, 4, 0, ""),
                       CreateSchemaField(&def, "РазмДанных", "", ftWord, 5, 0, ""),
                       CreateSchemaField(&def, "ДАННЫЕ", "", ftBinary, 16, 0, "")});
    // NEWDOCSK differs from the others by its key only, NEWDOCSU by a name that is not unique.
    for (const char* n : {"NEWDOCS", "NEWDOCS2", "NEWDOCS3", "NEWDOCSK", "NEWDOCSU"}) {
      TSubSchema* dest = CreateSubSchema(&def, n, "", "");
      dest->PutModeOpen(3);
      dest->PutProtectLevel(1);
      dest->PutSubSchCryptoKey(std::string_view(n) == "NEWDOCSK" ? "OTHERKEY" : "TKEY");
      // The conditional covers the whole of "kFieldData | kFieldUnique", so NEWDOCSU gets a plain
      // name field and the other four a unique one. The unique name is what makes the engine
      // refuse a second record called "same" in the tests of rejects.
      CreateSubSchemaField(dest, name, std::string_view(n) == "NEWDOCSU" ? kFieldData : kFieldData | kFieldUnique, "",
                           "");
      // The integer field is defined as "QTYN" but placed in the table as "QTY". It thus answers
      // to the same name as the text quantity of the sources, and the conversion has to turn text
      // into a number.
      CreateSubSchemaField(dest, qty, kFieldData, "QTY", "");
      for (tpSchemaField* f : {start, volume, size, stored, crc}) CreateSubSchemaField(dest, f, kFieldData, "", "");
    }
    const std::string file = dir_ / "BASE.ZST";
    // The definition is a local object, so what reaches DataBaseOpen is the file written here, by
    // the path returned.
    SchemaDefWrite(file, def);
    return file;
  }
  TSubSchema& Sub(const std::string& name) { return *db_->Schema()->FindSubSchemaAddr(name); }
  // The table's path without an extension; the tests append ".ZNB", ".ZDT" and the like to reach
  // its separate files.
  std::string Full(const std::string& name) { return SubSchFullName(true, Sub(name)); }
  void Write(const std::string& name, const Bytes& bytes) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), name,
                                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
              0u);
  }

  // Adds the records; `refs` sets each record's reference fields.
  template <class Refs>
  void AddDocs(const std::string& table, const std::vector<Doc>& docs, Refs&& refs) {
    // The table is opened for this call and disposed at its end, and each record is built in a
    // change table of its own.
    tTable* t = db_->GetSubTable(table);
    for (size_t i = 0; i < docs.size(); ++i) {
      tSimTable* change = t->CreateChangeTab(0);
      change->Rec()->SetAsString("NAME", docs[i].name);
      tIARecord* r = change->Rec();
      // Text tables take the quantity as it stands, so blanks and stray letters reach the
      // conversion. Tables with an integer quantity, which are filled directly as well, get the
      // number parsed here.
      if (r->FieldType(r->FieldFromNameE("QTY")) == ftAsciz)
        r->SetAsString("QTY", docs[i].qty);
      else
        r->SetAsInteger("QTY", std::stoi(docs[i].qty));
      // Runs before the record is added, so the references it sets are stored along with the other
      // fields. The index lets the caller find the offset it noted for that document.
      refs(*r, i);
      ASSERT_GT(t->AddSimDomain(change), 0);
      core::DisposeObject(change);
    }
    core::DisposeObject(t);
  }
  // An old resource: "bd", flags, data.
  static int32_t AddOld(Bytes& file, const Bytes& data) {
    // The returned offset is that of the "bd" mark, not of the data three bytes further on. That
    // is why the fillers store the data size plus 3 in "СохрРазмер".
    const auto at = static_cast<int32_t>(file.size());
    file.push_back('b');
    file.push_back('d');
    file.push_back(0);
    file.insert(file.end(), data.begin(), data.end());
    return at;
  }

  // VER2 over a version-2 storage of two volumes, the records alternating between them.
  void FillVersion2(const std::vector<Doc>& docs) {
    const std::string lock = ChangeBinDataExt(Full("VER2"), ".ZVL");
    Bytes volumes[2];
    for (Bytes& v : volumes) {
      // The ten opening bytes put the first resource of each volume at offset 10, so a start of 0
      // can stand for a record without data.
      v = {'K', 'e', 'l', 'v', 'o', '+', 2, 0, 0, 0};
    }
    std::vector<std::pair<int, int32_t>> v2_at;
    // For Docs(), "first" goes to volume 0 at 10, "empty" gets 0, "large" goes to volume 0 at 10 +
    // 3 + 1024 = 1037, and "small" to volume 1 at 10. The pair keeps the volume's number for
    // records without data too, but those never use it.
    for (size_t i = 0; i < docs.size(); ++i)
      v2_at.emplace_back(static_cast<int>(i % 2), docs[i].data.empty() ? 0 : AddOld(volumes[i % 2], docs[i].data));
    Bytes sizes;
    // The sizes are taken once all resources are in place: 71040 and 14 bytes for Docs(). The
    // table has 256 entries of four bytes, with 0 for the volumes not in use.
    for (int n = 0; n < 256; ++n) AppendU32(sizes, n < 2 ? static_cast<uint32_t>(volumes[n].size()) : 0);
    Bytes lock_file;
    // The checksum covers just the 1024 bytes of sizes and stands in front of them, so the lock
    // file is 1028 bytes long. Changing a size without recomputing it would make the two disagree.
    AppendU32(lock_file, core::UpDateCRC(0xFFFFFFFF, sizes.data(), sizes.size()));
    lock_file.insert(lock_file.end(), sizes.begin(), sizes.end());
    Write(lock, lock_file);
    for (int n = 0; n < 2; ++n) Write(GetPartName(lock, n), volumes[n]);
    AddDocs("VER2", docs, [&](tIARecord& r, size_t i) {
      if (docs[i].data.empty()) return;
      r.SetAsInteger("Нач.Данных", v2_at[i].second);
      r.SetAsInteger("N файла", v2_at[i].first);
      r.SetAsInteger("СохрРазмер", static_cast<int32_t>(docs[i].data.size()) + 3);
    });
  }
  // The table's records with their data in the current volumes.
  void FillCurrent(const std::string& table, const std::vector<Doc>& docs) {
    AddDocs(table, docs, [&](tIARecord& r, size_t i) {
      if (docs[i].data.empty()) return;
      core::Owned<core::tStream> source(new core::tRamStream(1, 4096));
      source->WriteRaw(docs[i].data.data(), docs[i].data.size());
      // Writing leaves the stream at its end, so it is wound back before PutData is given the
      // stream to take the data from.
      source->Seek(0);
      // The record goes in as the last argument so that the references to the stored data land in
      // it before AddDocs adds it. The third argument is true for the first record alone, so a
      // list of several documents covers both of its values.
      GetBinDataDef(&r)->PutData(source.get(), static_cast<int32_t>(docs[i].data.size()), i == 0, &r);
    });
  }
  // The table made anew, empty.
  void Recreate(const std::string& table) {
    // Closed first, since the files are about to be deleted. The tests need an empty table before
    // converting again into the same destination: with unique names, records left from the last
    // run would cause refusals.
    db_->SubSchemaClose(table);
    ASSERT_GE(DeleteTable(true, Sub(table)), 0);
    ASSERT_GE(CreateTable(true, Sub(table)), 0);
  }
  Bytes FileBytes(const std::string& name) {
    std::string text;
    // A file that cannot be read gives the same empty result as an empty one. A comparison of two
    // files therefore proves something only where one of them is known to hold bytes.
    if (platform::ReadWholeFile(platform::GetEnv(), name, &text) != 0) return {};
    return Bytes(text.begin(), text.end());
  }

  // Converts the table into NEWDOCS; the result and the records written.
  std::pair<int32_t, int32_t> Convert(const std::string& table, const std::string& dest = "NEWDOCS",
                                      uint8_t* kind = nullptr, int32_t* snapshot = nullptr) {
    tTableConvertor c;
    // The false withholds permission to copy files, so records are converted one by one. The
    // convertor is local and gone by the time the caller opens the destination to read it.
    c.CreateWithParam(db_->GetSubTable(table), 0, false, Collect, out_, db_->GetSubTable(dest));
    if (kind != nullptr) *kind = c.BinDataKind();
    int32_t written = 0;
    // Starts at record 1 and asks for the bulk road; a last record of 0 means up to the end. The
    // returned number counts records converted without trouble, while `written` counts those that
    // reached the destination, so either may be the larger.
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
      // The stored size decides whether there is data. Without any the digest stays "", which is
      // different from the SHA-256 of zero bytes.
      if (r->GetAsInteger("СохрРазмер") != 0) {
        core::Owned<core::tStream> data = GetBinDataStream(r);
        sha = Sha256(Contents(*data));
      }
      const int qty = r->FieldFromNameE("QTY");
      // The quantity is read by the field's actual type, because VER2B keeps it as text and the
      // NEWDOCS tables as a number. Keyed by name, two records of one name would fall together,
      // and the callers' size checks would show it.
      out[core::TrimRightSp(r->GetAsString("NAME"))] = {
          r->FieldType(qty) == ftAsciz ? std::atoi(r->GetAsString("QTY").c_str()) : r->GetAsInteger("QTY"), sha};
    }
    core::DisposeObject(t);
    return out;
  }

  // Where the conversions make "ConvProb".
  std::string out_ = dir_ / "out";
  dblayer::testing::EngineRun engine_;
  TSubd* db_ = nullptr;
};

const std::vector<Doc>& Docs() {
  // The sizes cover an ordinary resource, none at all, one beyond 65535 bytes and a single byte.
  // The order matters: several tests expect the bad-characters report for record 3, which is
  // "12a", and exactly one record of the four to have trouble.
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
  // The file's own header takes 6 bytes, so "first" starts at 6, "large" at 6 + 3 + 1024 = 1033
  // and "small" at 1033 + 3 + 70000 = 71036. "empty" adds nothing to the file and keeps start 0.
  for (const Doc& d : Docs()) one_file_starts.push_back(d.data.empty() ? 0 : AddOld(zbd, d.data));
  Write(OldOneFileBinDataFileName(Full("ONEFILE")), zbd);
  AddDocs("ONEFILE", Docs(), [&](tIARecord& r, size_t i) {
    if (Docs()[i].data.empty()) return;
    r.SetAsInteger("НачДанных", one_file_starts[i]);
    r.SetAsInteger("СохрРазмер", static_cast<int32_t>(Docs()[i].data.size()) + 3);
    r.SetAsInteger("Размер", static_cast<int32_t>(Docs()[i].data.size()));
  });

  FillVersion2(Docs());
  // CURRENT keeps its data in the current volumes under a key of its own.
  FillCurrent("CURRENT", Docs());

  struct Case {
    std::string table;
    std::string dest;
    uint8_t kind;
  };
  // Each source has a destination of its own, so the unique names of one case cannot clash with
  // those of another.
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
  // The answer tells which side of a clustered pair the name is: 1 for the main table, 2 for the
  // table of clusters, 0 for neither. The fields filled in point to the other side.
  EXPECT_EQ(GetClustBinDataSubInfo(db_, "CLDOCS", info), 1);
  EXPECT_EQ(info.cluster_table, "CLDOCS_C");
  EXPECT_EQ(info.reference_field, "NAME");
  EXPECT_EQ(info.data_field, "ДАННЫЕ");
  EXPECT_EQ(GetClustBinDataSubInfo(db_, "CLDOCS_C", info), 2);
  EXPECT_EQ(info.main_table, "CLDOCS");
  EXPECT_EQ(GetClustBinDataSubInfo(db_, "ONEFILE", info), 0);

  std::vector<Doc> docs = Docs();
  // Clusters hold few bytes, so the large document is cut down: at 15 bytes a cluster, 5000 bytes
  // take 334 records where 70000 would take 4667.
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
    // SetField takes the whole field, so the buffer has the field's full length. A short last
    // cluster leaves zeros behind its data, and "РазмДанных" tells how many bytes count.
    Bytes field(r->FieldLen(r->FieldFromNameE("ДАННЫЕ")), 0);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + count),
              field.begin());
    r->SetField(r->FieldFromNameE("ДАННЫЕ"), field.data());
    ASSERT_GT(clusters->AddSimDomain(change), 0);
    core::DisposeObject(change);
  };
  // One byte of the field is left unused in every cluster. The "split" chain below needs this to
  // stay under 20, since its third cluster takes what remains of 40 bytes after two full ones;
  // with 15 the parts are 15, 15 and 10.
  const size_t capacity = clusters->Rec()->FieldLen(clusters->Rec()->FieldFromNameE("ДАННЫЕ")) - 1;
  for (const Doc& d : docs)
    if (d.name != "split")
      for (size_t at = 0, n = 1; at < d.data.size(); at += capacity, ++n)
        add(d.name, static_cast<int32_t>(n), d.data, at, std::min(capacity, d.data.size() - at));
  // The chain of "split" has a cluster of another key in its middle.
  add("split", 1, docs.back().data, 0, capacity);
  // Position in the table is what breaks the chain, so this call has to stay between the first and
  // second cluster of "split". "other" has no record in CLDOCS and does not add to the five
  // records expected below.
  add("other", 1, docs.back().data, 0, 1);
  add("split", 2, docs.back().data, capacity, capacity);
  add("split", 3, docs.back().data, 2 * capacity, 40 - 2 * capacity);
  core::DisposeObject(clusters);

  uint8_t kind = 0;
  const auto [result, written] = Convert("CLDOCS", "NEWDOCS", &kind);
  EXPECT_EQ(kind, kBinKindClusters);
  EXPECT_EQ(written, 5);
  // Five records less two: the third for the letter in its quantity and the fifth for its broken
  // chain. Both are still written, "split" without data.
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
  // The storage is 6 + 3 + 300 = 309 bytes and the resource starts at 6. The first reference ends
  // exactly at 309, the second one byte past the end, and the third starts at 319, outside the
  // file. The fourth starts at 7, where the "bd" mark does not begin.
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
  // Goes into NEWDOCS2, which is still empty; in NEWDOCS the same names are already taken and
  // would be refused.
  Convert("ONEFILE", "NEWDOCS2");
  EXPECT_TRUE(Reported(kConvNoOneFile, 0));
  for (int32_t record : {1, 2, 3, 4}) EXPECT_TRUE(Reported(kConvBinData, record)) << record;
  for (const auto& [name, value] : Converted("NEWDOCS2")) EXPECT_EQ(value.second, "") << name;
}

TEST_F(TableConvertorTest, RejectedRecordsAreKeptInConvProbWithoutKeys) {
  const std::vector<Doc> docs = {{"same", "1", {}}, {"other", "2", {}}, {"same", "3", {}}};
  AddDocs("ONEFILE", docs, [](tIARecord&, size_t) {});
  // A storage with nothing but its header is enough, as no record has data. With no file at all
  // the conversion would also report kConvNoOneFile.
  Write(OldOneFileBinDataFileName(Full("ONEFILE")), {'K', 'E', 'L', 'V', 'O', '+'});
  const auto [result, written] = Convert("ONEFILE");
  // All three records convert without trouble; it is the engine that refuses the second "same" for
  // its unique name. Hence result 3 but only 2 written, and the refusal is reported for record 0,
  // as the batch's and not a record's.
  EXPECT_EQ(result, 3);
  EXPECT_EQ(written, 2);
  EXPECT_TRUE(Reported(kConvBatch, 0));
  EXPECT_EQ(Converted().size(), 2u);
  const std::string folder = dir_ / "out/ConvProb";
  const std::string table_file = folder + "/" + std::filesystem::path(Full("NEWDOCS")).filename().string();
  EXPECT_TRUE(std::filesystem::exists(table_file + ".ZNB"));
  core::Owned<TSchemaDef> kept = SchemaDefRead(folder + "/BASE.ZST");
  ASSERT_NE(kept, nullptr);
  // The open database has the key "DBKEY" and NEWDOCS has "TKEY", so empty keys here show that the
  // kept description is not a plain copy.
  EXPECT_EQ(kept->GetDBCryptoKey(), "");
  EXPECT_EQ(kept->FindSubSchemaAddr("NEWDOCS")->GetSubSchCryptoKey(), "");
}

// Rejects of a later conversion into the same folder take the next free name beside those
// kept before; when the folder cannot be made they stay with the engine and the log says so.
TEST_F(TableConvertorTest, LaterRejectsTakeTheNextFreeNameOrAreLogged) {
  const std::vector<Doc> docs = {{"same", "1", {}}, {"other", "2", {}}, {"same", "3", {}}};
  AddDocs("ONEFILE", docs, [](tIARecord&, size_t) {});
  Write(OldOneFileBinDataFileName(Full("ONEFILE")), {'K', 'E', 'L', 'V', 'O', '+'});
  const std::string name = std::filesystem::path(Full("NEWDOCS")).filename().string();
  const std::string folder = dir_ / "out/ConvProb";
  const std::string kept = folder + "/" + name;
  // Asked for before any conversion, so that the same path can be checked twice: absent once the
  // rejects have been moved to the folder, present when they had to stay with the engine.
  const std::string problem = FindProblem() + ".ZNB";
  ASSERT_EQ(Convert("ONEFILE").second, 2);
  const Bytes first = FileBytes(kept + ".ZNB");
  ASSERT_FALSE(first.empty());
  // Without this "same" and "other" would already be there, all three records would be refused and
  // none written.
  Recreate("NEWDOCS");
  ASSERT_EQ(Convert("ONEFILE").second, 2);
  EXPECT_EQ(FileBytes(kept + ".ZNB"), first);
  // The next name keeps the first six characters and adds a number: a table file ABCDEFGH would
  // give ABCDEF01.
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + name.substr(0, 6) + "01.ZNB"));
  EXPECT_FALSE(std::filesystem::exists(problem));
  for (const std::string& line : log_) EXPECT_EQ(line.find("Отвергнуто"), std::string::npos) << line;

  // A plain file stands where the output folder should be, so "ConvProb" cannot be made under it.
  // Convert() reads `out_` on each call, so the next conversion goes there.
  Write(dir_ / "blocked", {'x'});
  out_ = dir_ / "blocked";
  Recreate("NEWDOCS");
  ASSERT_EQ(Convert("ONEFILE").second, 2);
  EXPECT_TRUE(std::filesystem::exists(problem));
  const std::string said = "Таблица " + name + " : Отвергнуто 1 записей. ";
  std::vector<std::string> told;
  for (const std::string& line : log_)
    if (line.starts_with(said)) told.push_back(line);
  // The log was found free of refusals after the first two conversions, so this one line belongs
  // to the third.
  EXPECT_EQ(told.size(), 1u) << ::testing::PrintToString(log_);
}

// A convertor that notes what the conversion asked of it.
class WatchedConvertor : public tTableConvertor {
 public:
  void Made(int32_t n) override { made.push_back(n); }
  // Records are told apart by who reads the source: `read` gets those that ConvertRecord must
  // fetch itself, `handed` those already supplied to it. The work is passed on to the base class,
  // so the conversion runs as usual.
  bool ConvertRecord(int32_t record, bool read_source) override {
    (read_source ? read : handed).push_back(record);
    return tTableConvertor::ConvertRecord(record, read_source);
  }
  std::vector<int32_t> made, read, handed;
};

TEST_F(TableConvertorTest, AlikeTablesAreCopiedAsFilesAndOthersConverted) {
  FillCurrent("CURRENT", Docs());
  ASSERT_EQ(Convert("CURRENT", "NEWDOCS").second, 4);
  // The source keeps records in its constant part and in its change log.
  db_->SubSchemaClose("NEWDOCS");
  ASSERT_EQ(UpdateTable(true, Sub("NEWDOCS")), 0);
  // Must come after the update, so that "later" stays in the change log while the four earlier
  // records are in the constant part. The checks on ".ZDT" and ".ZDR" further down need both to
  // hold something.
  FillCurrent("NEWDOCS", {{"later", "5", Payload(20, 7)}});
  FillVersion2(Docs());
  const auto expected = Converted("NEWDOCS");
  ASSERT_EQ(expected.size(), 5u);
  std::vector<std::string> names;
  for (const Doc& d : Docs()) names.push_back(d.name);
  names.push_back("later");
  struct Case {
    const char* source;
    const char* dest;
    bool allowed;
    bool dest_holds_one;
    bool may_copy;
    int32_t last = 0;
  };
  // The first case is the one where files are copied, and the next five each take away one
  // condition for it. In the last, MayCopy still says yes because it is asked before the range is
  // given; ConvertTable then converts records 1 to 3 one by one.
  for (const Case& c : std::vector<Case>{{"NEWDOCS", "NEWDOCS2", true, false, true},
                                         {"NEWDOCS", "NEWDOCS2", false, false, false},
                                         {"NEWDOCS", "NEWDOCS3", true, true, false},
                                         {"NEWDOCS", "NEWDOCSK", true, false, false},
                                         {"NEWDOCS", "NEWDOCSU", true, false, false},
                                         // Alike, but the data are in an older storage.
                                         {"VER2", "VER2B", true, false, false},
                                         // Alike, but only some of the records are asked for.
                                         {"NEWDOCS", "NEWDOCS2", true, false, true, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.dest << (c.allowed ? "" : ", not allowed")
                                      << ", last " << c.last);
    Reports().clear();
    Recreate(c.dest);
    if (c.dest_holds_one) FillCurrent(c.dest, {{"earlier", "1", Payload(10, 9)}});
    // Taken after the table is made and before the conversion, to show later that copying leaves
    // this file alone.
    const Bytes head = FileBytes(Full(c.dest) + ".ZNB");
    int32_t written = 0, result = 0;
    bool may_copy = false;
    std::vector<int32_t> made, converted;
    {
      // Lives in a block of its own so that the convertor is gone before the tables are read,
      // closed and compared; what it noted is copied out first.
      WatchedConvertor w;
      w.CreateWithParam(db_->GetSubTable(c.source), 0, c.allowed, Collect, dir_ / "out", db_->GetSubTable(c.dest));
      may_copy = w.MayCopy();
      result = w.ConvertTable(written, 1, true, c.last);
      made = w.made;
      converted = w.handed;
      converted.insert(converted.end(), w.read.begin(), w.read.end());
    }
    EXPECT_EQ(may_copy, c.may_copy);
    const int32_t count = c.last != 0 ? c.last : std::string_view(c.source) == "VER2" ? 4 : 5;
    EXPECT_EQ(result, count);
    EXPECT_EQ(written, count);
    EXPECT_TRUE(Reports().empty());
    const auto sha = Converted(c.dest);
    EXPECT_EQ(sha.size(), static_cast<size_t>(count + (c.dest_holds_one ? 1 : 0)));
    for (int32_t i = 0; i < count; ++i) {
      const std::string& name = names[static_cast<size_t>(i)];
      // The digests read from NEWDOCS serve for the VER2 case too, since both were filled from the
      // same documents in the same order.
      EXPECT_EQ(sha.at(name).second, expected.at(name).second) << name;
    }
    if (!c.may_copy || c.last != 0) {
      std::vector<int32_t> all(static_cast<size_t>(count));
      std::iota(all.begin(), all.end(), 1);
      // Whichever road was taken, each record from 1 to the last must have been converted exactly
      // once and in order.
      EXPECT_EQ(converted, all);
      continue;
    }
    // No record went through the conversion: the files were put in place, the destination's
    // head kept, and the table reads back sound.
    EXPECT_EQ(made, std::vector<int32_t>{0});
    EXPECT_TRUE(converted.empty());
    db_->SubSchemaClose(c.source);
    db_->SubSchemaClose(c.dest);
    // Missing files read as empty and would compare equal, so the source is first shown to have
    // data in these two.
    ASSERT_FALSE(FileBytes(Full(c.source) + ".ZDT").empty());
    ASSERT_FALSE(FileBytes(Full(c.source) + ".ZDR").empty());
    for (const char* extension : {".ZAS", ".ZDT", ".ZDN", ".ZDR"}) {
      SCOPED_TRACE(extension);
      EXPECT_EQ(FileBytes(Full(c.dest) + extension), FileBytes(Full(c.source) + extension));
    }
    EXPECT_EQ(FileBytes(Full(c.dest) + ".ZNB"), head);
    for (int n = 0; n < 2; ++n)
      EXPECT_EQ(FileBytes(GetPartName(ChangeBinDataExt(Full(c.dest), ".ZVL"), n)),
                FileBytes(GetPartName(ChangeBinDataExt(Full(c.source), ".ZVL"), n)));
    // The copied files are read with the destination's own key, which works because NEWDOCS and
    // NEWDOCS2 share "TKEY". That is also why NEWDOCSK, with another key, has to be converted.
    EXPECT_EQ(engine::znTableVerify(Full(c.dest), Sub(c.dest).GetSubSchCryptoKey(), "DBKEY", 0), 0);
  }
}

TEST_F(TableConvertorTest, FailedCopyLeavesTheDestinationAsItWas) {
  FillCurrent("CURRENT", Docs());
  ASSERT_EQ(Convert("CURRENT", "NEWDOCS").second, 4);
  // A folder where a volume of the destination would go makes the copy of the data fail.
  const std::string from = ChangeBinDataExt(Full("NEWDOCS"), ".ZVL"), to = ChangeBinDataExt(Full("NEWDOCS2"), ".ZVL");
  for (int n = 0; n < 4; ++n) {
    if (!std::filesystem::exists(GetPartName(from, n))) continue;
    // A volume left from the table's creation is removed first, as a folder cannot be made where a
    // file stands. Only volumes that the source really has are blocked, since those are the ones
    // to be copied.
    std::filesystem::remove(GetPartName(to, n));
    std::filesystem::create_directory(GetPartName(to, n));
  }
  db_->SubSchemaClose("NEWDOCS2");
  std::map<std::string, Bytes> before;
  for (const char* extension : {".ZNB", ".ZAS", ".ZDT", ".ZDN"}) before[extension] = FileBytes(Full("NEWDOCS2") + extension);
  tTableConvertor c;
  c.CreateWithParam(db_->GetSubTable("NEWDOCS"), 0, true, Collect, dir_ / "out", db_->GetSubTable("NEWDOCS2"));
  // Shows that the failure below comes from the copying itself and not from a refusal to try it.
  ASSERT_TRUE(c.MayCopy());
  // Starts at 7 so that the 0 expected afterwards proves the call has set it.
  int32_t written = 7;
  EXPECT_EQ(c.ConvertTable(written, 1, true, 0), 0);
  EXPECT_EQ(written, 0);
  for (const auto& [extension, bytes] : before) {
    EXPECT_EQ(FileBytes(Full("NEWDOCS2") + extension), bytes) << extension;
    // A "$" after the extension would be a half-finished file left beside the real one.
    EXPECT_FALSE(std::filesystem::exists(Full("NEWDOCS2") + extension + "$")) << extension;
  }
  EXPECT_EQ(engine::znTableVerify(Full("NEWDOCS2"), Sub("NEWDOCS2").GetSubSchCryptoKey(), "DBKEY", 0), 0);
  EXPECT_TRUE(Converted("NEWDOCS2").empty());
}

TEST_F(TableConvertorTest, BulkRoadHandsOverTheWholeResultOnly) {
  FillCurrent("CURRENT", Docs());
  struct Case {
    bool bulk;
    int32_t first, last;
    std::vector<int32_t> handed, read, made;
  };
  // Records are handed over only if the bulk road is asked for and the range is the whole table,
  // with the end given as 0 or as the actual count, 4. A range that starts later or ends sooner
  // falls back to reading each record.
  for (const Case& c : std::vector<Case>{{true, 1, 0, {1, 2, 3, 4}, {}, {0, 1, 2, 3}},
                                         {true, 1, 4, {1, 2, 3, 4}, {}, {0, 1, 2, 3}},
                                         {false, 1, 0, {}, {1, 2, 3, 4}, {0, 1, 2, 3}},
                                         {true, 2, 0, {}, {2, 3, 4}, {1, 2, 3}},
                                         {true, 1, 3, {}, {1, 2, 3}, {0, 1, 2}}}) {
    SCOPED_TRACE(::testing::Message() << c.bulk << " " << c.first << ".." << c.last);
    Reports().clear();
    Recreate("NEWDOCS");
    WatchedConvertor w;
    w.CreateWithParam(db_->GetSubTable("CURRENT"), 0, false, Collect, dir_ / "out", db_->GetSubTable("NEWDOCS"));
    int32_t written = 0;
    const int32_t result = w.ConvertTable(written, c.first, c.bulk, c.last);
    EXPECT_EQ(w.handed, c.handed);
    EXPECT_EQ(w.read, c.read);
    // Each road calls the hook with the number of the record before.
    EXPECT_EQ(w.made, c.made);
    // One of the two lists is empty in each case, so the sum is the number of records converted.
    const auto count = static_cast<int32_t>(c.read.size() + c.handed.size());
    EXPECT_EQ(written, count);
    // "12a", the third, reads with the bad-characters code.
    const bool third = c.first <= 3;
    EXPECT_EQ(result, count - (third ? 1 : 0));
    EXPECT_EQ(Reported(kConvBadChars, 3), third);
    // The convertor is still alive at this point, unlike in the other tests, so it is cleared
    // before the destination is opened for reading.
    w.Clear();
    const auto converted = Converted("NEWDOCS");
    ASSERT_EQ(converted.size(), static_cast<size_t>(count));
    for (int32_t i = c.first; i < c.first + count; ++i) {
      const Doc& d = Docs()[static_cast<size_t>(i - 1)];
      EXPECT_EQ(converted.at(d.name).second, d.data.empty() ? "" : Sha256(d.data)) << d.name;
    }
  }
}

TEST_F(TableConvertorTest, LongTextIsCarriedAsBinaryData) {
  tTable* t = db_->GetSubTable("MEMODOCS");
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"letter", "Dear sir,\r\nthe goods arrived.   "}, {"blank", "     "}, {"none", ""}, {"long", std::string(299, 'x')}};
  for (const auto& [name, text] : texts) {
    tSimTable* change = t->CreateChangeTab(0);
    change->Rec()->SetAsString("NAME", name);
    change->Rec()->SetAsString("QTY", "1");
    const int n = change->Rec()->FieldFromNameE("ТЕКСТ");
    // SetField copies raw bytes, so the value is filled with zeros to the field's full length. The
    // memo is declared 300 long, and the 299 letters of "long" still leave room for a closing
    // zero.
    std::string value(change->Rec()->FieldLen(n), '\0');
    value.replace(0, text.size(), text);
    change->Rec()->SetField(n, value.data());
    ASSERT_GT(t->AddSimDomain(change), 0);
    core::DisposeObject(change);
  }
  core::DisposeObject(t);
  uint8_t kind = 0;
  const auto [result, written] = Convert("MEMODOCS", "NEWDOCS", &kind);
  EXPECT_EQ(kind, kBinKindLongText);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(written, 4);
  // No report is expected, and each one that comes is shown with its code and record, which tells
  // more than a failed count would.
  for (const Report& r : Reports()) ADD_FAILURE() << r.code << " " << r.record;
  const auto converted = Converted();
  auto sha = [](std::string_view text) { return Sha256(Bytes(text.begin(), text.end())); };
  // Trailing blanks are cut; nothing left, nothing stored.
  EXPECT_EQ(converted.at("letter").second, sha("Dear sir,\r\nthe goods arrived."));
  EXPECT_EQ(converted.at("blank").second, "");
  EXPECT_EQ(converted.at("none").second, "");
  EXPECT_EQ(converted.at("long").second, sha(std::string(299, 'x')));
  tTable* dest = db_->GetSubTable("NEWDOCS");
  for (int32_t i = 1; i <= dest->tItemNum(); ++i) {
    dest->ItemGet(i);
    if (core::TrimRightSp(dest->Rec()->GetAsString("NAME")) == "letter") {
      // The size is that of the text after cutting: 9 characters, 2 for the line break and 18 more
      // make 29, without the three blanks at the end.
      EXPECT_EQ(dest->Rec()->GetAsInteger("Размер"), 29);
    }
  }
  core::DisposeObject(dest);
}

// The address field of NESTSRC holds {CITY text 12, ZIP text 8}; NESTDST keeps it as
// {ZIP 32-bit, CITY text 16}. The zip code is asked for under another name.
tMemRecord* SourceAddress() {
  // The caller takes over the new record: the test wraps it in an Owned, the convertor below
  // passes it to its nested convertor. Fields are added before AllocateRecord, which needs the
  // finished layout.
  auto* r = new tMemRecord(2, "АДРЕС", "АДРЕС");
  r->AddField(ftAsciz, 12, "CITY");
  r->AddField(ftAsciz, 8, "ZIP");
  r->AllocateRecord();
  return r;
}
tMemRecord* DestAddress(uint16_t city_length = 16) {
  // With the usual city length the record takes 4 + 16 = 20 bytes and fits the 24-byte field; a
  // length of 30 makes it 34, which the last part of the nested test relies on.
  auto* r = new tMemRecord(2, "АДРЕС", "АДРЕС");
  r->AddField(ftLongInt, 12, "ИНДЕКС");
  r->AddField(ftAsciz, city_length, "CITY");
  r->AllocateRecord();
  return r;
}

class RenamingRecordConvertor : public TRecordConvertor {
 public:
  // Looks up the destination's "ИНДЕКС" as "ZIP" in the source. Other names pass unchanged, so
  // CITY still finds its namesake.
  int FieldNumberFromName(tIARecord* source, tIARecord* dest, std::string_view name) override {
    return TRecordConvertor::FieldNumberFromName(source, dest, name == "ИНДЕКС" ? "ZIP" : name);
  }
};

class AddressConvertor : public tTableConvertor {
 public:
  explicit AddressConvertor(uint16_t city_length = 16) : city_length_(city_length) {}

 protected:
  void BuildRecConvertors(tConvErrorProc callback) override {
    // The base class first builds the convertor for the outer record, and the nested one is then
    // added to it. It gets the same callback, so its reports arrive with those of the outer
    // record.
    tTableConvertor::BuildRecConvertors(callback);
    auto* nested = new RenamingRecordConvertor;
    nested->CreateWithParams(SourceAddress(), UserValue(), callback, DestAddress(city_length_));
    AddRecConv(nested);
  }

 private:
  uint16_t city_length_;
};

TEST_F(TableConvertorTest, NestedRecordsAreConvertedInsideTheirField) {
  tTable* t = db_->GetSubTable("NESTSRC");
  const std::vector<std::array<const char*, 3>> rows = {{"one", "Томск", "634050"}, {"two", "Омск", "64400x"}};
  for (const auto& [name, city, zip] : rows) {
    tSimTable* change = t->CreateChangeTab(0);
    change->Rec()->SetAsString("NAME", name);
    core::Owned<tMemRecord> address(SourceAddress());
    address->SetAsString("CITY", city);
    address->SetAsString("ZIP", zip);
    const int n = change->Rec()->FieldFromNameE("АДРЕС");
    // The field is longer than the nested record, so the rest is left as zeros. The copy below
    // relies on the nested record being no longer than the field.
    Bytes field(change->Rec()->FieldLen(n), 0);
    std::memcpy(field.data(), address->Data(), address->AreaLen());
    change->Rec()->SetField(n, field.data());
    ASSERT_GT(t->AddSimDomain(change), 0);
    core::DisposeObject(change);
  }
  core::DisposeObject(t);
  // The bulk road converts in the destination's own buffer; the other road in the engine's,
  // where the nested record must follow.
  for (bool bulk : {true, false}) {
    SCOPED_TRACE(bulk ? "bulk" : "appended");
    Reports().clear();
    Recreate("NESTDST");
    {
      AddressConvertor c;
      c.CreateWithParam(db_->GetSubTable("NESTSRC"), 0, true, Collect, dir_ / "out", db_->GetSubTable("NESTDST"));
      // A nested convertor changes the layout inside the field: no copy of the files.
      EXPECT_FALSE(c.MayCopy());
      int32_t written = 0;
      // Both records are written, but "64400x" counts as trouble, so only one is clean. Its
      // leading digits are kept and give 64400.
      EXPECT_EQ(c.ConvertTable(written, 1, bulk, 0), 1);
      EXPECT_EQ(written, 2);
    }
    // The zip code with a letter is reported for its nested field.
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, kConvBadChars);
    EXPECT_EQ(Reports()[0].record, 2);
    tTable* dest = db_->GetSubTable("NESTDST");
    ASSERT_EQ(dest->tItemNum(), 2);
    std::map<std::string, std::pair<std::string, int32_t>> got;
    for (int32_t i = 1; i <= 2; ++i) {
      dest->ItemGet(i);
      core::Owned<tMemRecord> address(DestAddress());
      const int n = dest->Rec()->FieldFromNameE("АДРЕС");
      Bytes field(dest->Rec()->FieldLen(n), 0);
      dest->Rec()->GetField(n, field.data());
      // The raw field is laid over a record of the destination's layout, so the checks see what
      // was really stored and not the convertor's own buffers.
      std::memcpy(address->Data(), field.data(), address->AreaLen());
      got[core::TrimRightSp(dest->Rec()->GetAsString("NAME"))] = {core::TrimRightSp(address->GetAsString("CITY")),
                                                                  address->GetAsInteger("ИНДЕКС")};
    }
    core::DisposeObject(dest);
    EXPECT_EQ(got.at("one"), std::make_pair(std::string("Томск"), 634050));
    EXPECT_EQ(got.at("two"), std::make_pair(std::string("Омск"), 64400));
  }

  // A nested record larger than its field is refused before anything is converted.
  AddressConvertor too_long(30);
  try {
    too_long.CreateWithParam(db_->GetSubTable("NESTSRC"), 0, false, Collect, "", db_->GetSubTable("NESTDST"));
    // Reached only if CreateWithParam did not throw.
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Ошибка инициализации конвертора таблиц: вложенная запись не помещается в поле \"АДРЕС\"");
  }
}

// --- Tables held in memory -------------------------------------------------------------------

constexpr int16_t kIdMemoryTable = 30102;

// A structured table over records in memory that refuses the name it is told.
class MemoryTable : public tStrSubdTable {
  VT_CLASS(MemoryTable)
 public:
  MemoryTable() = default;
  explicit MemoryTable(tIARecord* record) : tStrSubdTable(record) {
    // The stream's unit is one whole record, so positions, sizes and counts in the methods below
    // are in records and not in bytes.
    SetRecStream(new core::tRamStream(4, static_cast<uint16_t>(record->RecordLen()), 16));
  }
  int16_t StoreID() const override { return kIdMemoryTable; }
  void ItemScan() override {
    // Table positions start at 1 and stream positions at 0. The record is loaded into the buffer
    // before the base class scans it.
    rec_stream_->Seek(cur_pos_ - 1);
    rec_stream_->Read(buffer_.data(), 1);
    tStrSubdTable::ItemScan();
  }
  int32_t tItemNum() override { return rec_stream_->GetSize(); }
  int32_t AddDomain() override {
    // A refusal returns -1 and leaves the stream untouched; with `refused` empty nothing is
    // refused. Otherwise the record goes to the end, and the new size is also its number.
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
    // 70000 does not fit the destination's 16-bit quantity, so every record that is read gets a
    // number report. That makes it possible to tell that the fourth was never read.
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
  // A quantity out of range is stored as 0, neither cut to 16 bits nor left out with its record.
  EXPECT_EQ(dest->Rec()->GetAsIntegerByNumber(2), 0);
}

TEST_F(TableConvertorTest, MissingTableIsRefused) {
  tTableConvertor c;
  try {
    // No callback is given either, so the exception is the only way this refusal can be seen.
    c.CreateWithParam(nullptr, 0, false, nullptr, "", nullptr);
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Ошибка инициализации конвертора таблиц: некорректная таблица(ы)");
  }
}

}  // namespace
}  // namespace packer::testing
