// "fixture ZST RECORDS CHANGES": builds the database: its description, the tables of every kind
// the packer meets, RECORDS records in the big table (a tenth of them in the others), one
// pack of every table, and then CHANGES changes through the change logs, so that a packing
// run finds work in every table but the quiet one (and the kind-1 table, which it must leave
// alone although its log is not empty).
// "fill-volume ZST": volume 0 of the binary table made full, its room taken by a hole of
// garbage, so that the blobs stored next go to volume 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/coding.h"
#include "core/files.h"
#include "dblayer/bin_data.h"
#include "dblayer/dblayer.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"
#include "tools/e2e/e2e.h"

namespace e2e {
namespace {

std::string KeyOf(long n) {
  char text[32];
  std::snprintf(text, sizeof text, "K%07ld", n);
  return text;
}

void Describe(dblayer::TSchemaDef& def) {
  def.PutDataBaseName(kDatabase);
  using dblayer::CreateSchemaField;
  dblayer::tpSchemaField* fields[] = {
      CreateSchemaField(&def, "KEY", "", dblayer::ftAsciz, 12, 0, ""),
      CreateSchemaField(&def, "NAME", "", dblayer::ftAsciz, 30, 0, ""),
      CreateSchemaField(&def, "QTY", "", dblayer::ftLongInt, 4, 0, ""),
      CreateSchemaField(&def, "DAY", "", dblayer::ftDate, 2, 0, ""),
      CreateSchemaField(&def, "MEMO", "", dblayer::ftMemo, 60, 0, ""),
      CreateSchemaField(&def, "CRC", "", dblayer::ftLongInt, 4, 0, ""),
  };
  std::vector<dblayer::tpSchemaField*> references;
  for (const char* name : {"Нач.Данных", "N файла", "Размер", "СохрРазмер", "CRCресурса"})
    references.push_back(CreateSchemaField(&def, name, "", dblayer::ftLongInt, 4, 0, ""));
  struct Spec {
    const char* name;
    uint8_t kind;
    const char* sub;
  };
  const Spec specs[] = {{kGoods, 0, ""}, {kPrices, 0, kSubPath}, {kSecret, 0, ""}, {kKind4, 4, ""},
                        {kQuiet, 0, ""}, {kKind1, 1, ""},         {kBlobs, 0, ""}};
  for (const Spec& s : specs) {
    if (s.name == std::string(kBlobs) && !g_with_blobs) continue;
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(&def, s.name, "", s.sub);
    t->PutSubSchemaKind(s.kind);
    // Open to changes through the database layer too, as the binary-data packs beside writing
    // programs have it.
    if (s.name == std::string(kBlobs)) t->PutModeOpen(7);
    if (s.name == std::string(kSecret)) {
      t->PutProtectLevel(1);
      t->PutSubSchCryptoKey(kSecretKey);
    }
    for (size_t k = 0; k < std::size(fields); ++k)
      dblayer::CreateSubSchemaField(t, fields[k],
                                    k == 0 ? dblayer::kFieldKey | dblayer::kFieldData
                                           : dblayer::kFieldData,
                                    "", "");
    if (s.name == std::string(kBlobs))
      for (dblayer::tpSchemaField* f : references)
        dblayer::CreateSubSchemaField(t, f, dblayer::kFieldData, "", "");
  }
}

// Volume 0 made full, its room taken by a hole that costs no disk, as if a resource of half a
// gigabyte had been stored and replaced: what is stored next goes to volume 1. Less room is
// left than the smallest blob the scenario stores. Answers the size the volume had.
uint32_t FillVolumeZero(dblayer::tBinDataStorage& storage) {
  return storage.Locked([&] {
    const uint32_t before = storage.GetVolumeSize(0);
    const uint32_t size = dblayer::kMultiVolumeLimit - 200;
    const uint8_t zero = 0;
    storage.GetVolumeStream(0, int32_t(size - 1), false)->Write(&zero, 1);
    storage.SetVolumeSize(0, size);
    return before;
  });
}

// The hole taken away again once nothing follows it: the volume as a pack of it leaves it.
void EmptyVolumeZeroOfItsHole(dblayer::tBinDataStorage& storage, uint32_t size) {
  storage.Locked([&] {
    storage.SetVolumeSize(0, size);
    storage.DeleteUnusedVolumes();
  });
}

struct LoadSource {
  Table* table;
  long next, count;
  uint32_t volume_zero = 0;  // its size before the hole
  static int16_t Fill(void* user, uint8_t* record) {
    auto* self = static_cast<LoadSource*>(user);
    std::vector<uint8_t> r(self->table->RecordLength());
    const std::string key = KeyOf(++self->next);
    self->table->Fill(key, 0, r);
    if (self->table->HasBlobs()) {
      if (self->next == self->count / 2 + 1) self->volume_zero = FillVolumeZero(self->table->Storage());
      self->table->PutBlob(key, 0, r);
    }
    std::copy(r.begin() + 3, r.end(), record + 3);
    return 1;
  }
};

int Fail(const std::string& what, int result) {
  Say("fixture: " + what + " failed: " + std::to_string(result));
  return 1;
}

}  // namespace

int FixtureCommand(const Args& args) {
  if (args.size() != 3) {
    Say("usage: e2etool fixture ZST RECORDS CHANGES");
    return 2;
  }
  const std::string zst = args[0];
  const long records = std::atol(args[1].c_str());
  const long changes = std::atol(args[2].c_str());
  {
    dblayer::TSchemaDef def;
    Describe(def);
    dblayer::SchemaDefWrite(zst, def);
    InstallEngine(zst, "FIXTURE");
    for (int i = 0; i < def.GetSubSchemasNumber(); ++i) {
      dblayer::TSubSchema* t = def.FindSubSchemaIndex(i);
      const std::string path = TablePath(zst, std::string(t->GetSubSchemaName()));
      const size_t slash = path.find_last_of('/');
      core::SCreateDir(path.substr(0, slash));
      // The description was written without its directory; the table's name carries it.
      engine::tTableHandle h = nullptr;
      std::vector<engine::tElemDesc> elements = dblayer::PSubToElements(*t);
      // Kind 1 too: the packer must pass it by, files and log and all.
      if (t->GetSubSchemaKind() != 0 && t->GetSubSchemaKind() != 4 &&
          t->GetSubSchemaName() != std::string_view(kKind1))
        continue;
      const std::string key = t->GetSubSchCryptoKey();
      if (int r = engine::znTableCreate(path, key, key, h, elements, 0, ""); r < 0)
        return Fail("create " + path, r);
      engine::znTableClose(h);
      if (dblayer::SubContainsBinData(*t)) dblayer::CreateBinDataLockFile(path + ".ZVL", nullptr);
    }
  }
  for (const std::string& name : DumpedTables()) {
    const long count = name == kGoods ? records : records / 10;
    uint32_t volume_zero = 0;
    {
      // Loading writes the constant part: the table held alone.
      Table t(zst, name, 0);
      if (t.Result() < 0) return Fail("open " + name, t.Result());
      LoadSource source{&t, 0, count};
      if (int r = engine::znLoadRecords(t.Handle(), uint32_t(count), 0, LoadSource::Fill, &source);
          r < 0)
        return Fail("load " + name, r);
      volume_zero = source.volume_zero;
    }
    if (name == kBlobs) {
      Table t(zst, name);
      if (t.Result() < 0) return Fail("open " + name, t.Result());
      // Half the blobs went to volume 1; volume 0 small again keeps the database's size, which
      // vetlan's room estimate counts hole and all, a few megabytes.
      EmptyVolumeZeroOfItsHole(t.Storage(), volume_zero);
      if (t.Storage().GetNonEmptyVolumeNumbers().size() < 2)
        return Fail("blobs over two volumes in " + name, -1);
    }
    if (int r = engine::znUpdateTable(TablePath(zst, name), TableKey(name), "", 0); r < 0)
      return Fail("pack " + name, r);
  }
  // The changes: new versions, deletions and new records, table by table in turn.
  std::vector<std::string> changed = ChangedTables();
  changed.push_back(kKind1);
  for (size_t i = 0; i < changed.size(); ++i) {
    Table t(zst, changed[i]);
    if (t.Result() < 0) return Fail("open " + changed[i], t.Result());
    std::map<std::string, uint32_t> keys;
    if (int r = t.Scan(keys); r < 0) return Fail("scan " + changed[i], r);
    const long count = changed[i] == kGoods ? records : records / 10;
    const long mine = changes / long(changed.size());
    std::vector<uint8_t> record(t.RecordLength());
    for (long c = 0; c < mine; ++c) {
      int r = 0;
      const long n = 1 + (c * 7919) % count;
      const auto it = keys.find(KeyOf(n));
      if (c % 5 == 4) {
        t.Fill(KeyOf(count + 1 + c), 0, record);
        if (t.HasBlobs()) t.PutBlob(KeyOf(count + 1 + c), 0, record);
        core::PutU24(record.data(), 0);
        r = engine::znRecordUpdate(t.Handle(), record.data(), nullptr);
      } else if (it == keys.end()) {
        continue;
      } else if (c % 5 == 3) {
        r = engine::znRecordDelete(t.Handle(), it->second);
        keys.erase(it);
      } else {
        // Every other blob replaced, the others kept with their record's new version.
        if (t.HasBlobs() && c % 2 == 0 && (r = t.Read(it->second, record)) < 0)
          return Fail("read of " + changed[i], r);
        t.Fill(it->first, uint32_t(1 + c), record);
        if (t.HasBlobs() && c % 2 != 0) t.PutBlob(it->first, uint32_t(1 + c), record);
        core::PutU24(record.data(), it->second);
        r = engine::znRecordUpdate(t.Handle(), record.data(), nullptr);
      }
      if (r < 0) return Fail("change of " + changed[i], r);
    }
  }
  UninstallEngine();
  Say("fixture ready");
  return 0;
}

int FillVolumeCommand(const Args& args) {
  if (args.size() != 1) {
    Say("usage: e2etool fill-volume ZST");
    return 2;
  }
  InstallEngine(args[0], "FILLER");
  Table t(args[0], kBlobs);
  if (t.Result() < 0 || !t.HasBlobs()) return Fail("open " + std::string(kBlobs), t.Result());
  FillVolumeZero(t.Storage());
  Say("volume 0 full");
  return 0;
}

}  // namespace e2e
