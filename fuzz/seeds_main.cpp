// Writes the seed inputs of the fuzz targets with the system's own writers:
//   fuzz_seeds <corpus directory>
// Each target's seeds go to <corpus directory>/<target>/seed-<n>, replacing older ones.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "cellui/history.h"
#include "core/collections.h"
#include "core/compressed_streams.h"
#include "core/named_item_file.h"
#include "core/resource_file.h"
#include "core/short_strings.h"
#include "dblayer/dblayer.h"
#include "dialogs/desktop_file.h"
#include "dialogs/macros.h"
#include "engine/byte_order.h"
#include "engine/number_table.h"
#include "engine/table.h"
#include "engine/trans_log.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/page_cache_support.h"
#include "fuzz/table_support.h"
#include "platform/env.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;
bool g_ok = true;

void Seed(const std::string& target, int n, const Bytes& bytes) {
  const std::string dir = g_root + "/" + target;
  platform::GetEnv().CreateDirectory(dir);
  const std::string name = dir + "/seed-" + std::to_string(n);
  if (!fuzz::WriteWholeFile(name, bytes.data(), bytes.size())) {
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
    g_ok = false;
  }
}

Bytes BytesOf(core::tStream& s) {
  Bytes bytes(static_cast<size_t>(s.GetSize()));
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

core::tStringCollection* Strings(std::initializer_list<const char*> texts) {
  auto* c = new core::tStringCollection(4, 4);
  for (const char* t : texts) c->Insert(const_cast<uint8_t*>(core::NewShortStr(t)));
  return c;
}

// Three nodes in a ring, the first with a rider attached.
core::tCollection* Ring() {
  auto* c = new core::tCollection(4, 4);
  fuzz::FuzzNode* nodes[3];
  for (uint8_t i = 0; i < 3; ++i) {
    nodes[i] = new fuzz::FuzzNode;
    nodes[i]->id = i;
    c->Insert(nodes[i]);
  }
  for (int i = 0; i < 3; ++i) nodes[i]->peer = nodes[(i + 1) % 3];
  new fuzz::FuzzRider(nodes[0]);
  return c;
}

Bytes Stored(core::tSObject* object) {
  core::tRamStream s(0, 4096);
  s.Put(object);
  fuzz::Free(object);
  return BytesOf(s);
}

void ObjectSeeds() {
  Seed("object_stream", 1, Stored(Strings({"alpha", "beta", "кот"})));
  auto* outer = new core::tCollection(2, 2);
  outer->Insert(Strings({"x"}));
  outer->Insert(new core::tCollection(0, 0));
  Seed("object_stream", 2, Stored(outer));
  Seed("object_graph", 1, Stored(Ring()));
}

void ResourceSeeds() {
  auto* stream = new core::tRamStream(0, 4096);
  core::tSObject* file = new core::tResourceFile(stream);
  auto& rf = static_cast<core::tResourceFile&>(*file);
  auto* nested = new core::tCollection(2, 2);
  nested->Insert(Strings({"x", "y"}));
  for (auto [key, object] : {std::pair<const char*, core::tSObject*>{"STRINGS", Strings({"one", "two"})},
                             {"NESTED", nested}}) {
    rf.Put(key, object);
    fuzz::Free(object);
  }
  core::tResourceLabel label;
  label.Numbers[0] = label.Numbers[1] = 2;
  rf.SetLabel(label);
  rf.Flush();
  Seed("resource_file", 1, BytesOf(*stream));
  fuzz::Free(file);
}

void NamedItemSeeds() {
  // Written in place, since the stream is no file, through a work copy in the current
  // directory.
  platform::GetEnv().SetCurrentDirectory(fuzz::ScratchDir());
  auto* stream = new core::tRamStream(0, 4096);
  core::tSObject* file = new core::tResFile(stream, false);
  auto& rf = static_cast<core::tResFile&>(*file);
  rf.GetStore(core::OrdinalName(55), "CONFIG")->WriteString("project settings");
  rf.FinishStore("CONFIG");
  rf.GetStore("TEXT", core::OrdinalName(7))->WriteString("Кот");
  rf.FinishStore(core::OrdinalName(7));
  rf.Flush();
  Seed("named_item_file", 1, BytesOf(*stream));
  fuzz::Free(file);
}

void CompressedSeeds() {
  for (uint8_t encipher : {0, 1}) {
    core::tRamStream base(0, 4096);
    {
      core::TCompressionStream packer(core::TCompressionLevel::clDefault, encipher != 0, &base);
      const std::string text = "Вы желаете прервать процесс ? 0123456789 0123456789 0123456789";
      packer.Write(text.data(), static_cast<uint16_t>(text.size()));
      packer.Finish();
    }
    Bytes bytes = BytesOf(base);
    bytes.insert(bytes.begin(), encipher);
    Seed("compressed_stream", encipher + 1, bytes);
  }
}

void EngineSeeds() {
  const auto& files = fuzz::SeedTableFiles();
  const char* const kTargets[] = {"table_head", "table_assoc", "table_data", "table_log",
                                  "table_images"};
  for (int kind = engine::kTfHead; kind <= engine::kTfImages; ++kind)
    Seed(kTargets[kind], 1, files.at(kind));
  Seed("table_index", 1, fuzz::SeedIndexArea());
  // A pack of ten records that dropped the 3rd and the 7th.
  engine::tNumberTableHead head;
  head.const_records = 8;
  head.total = 10;
  head.added = 2;
  head.live = 8;
  Bytes numbers(engine::kNumberTableHeadSize);
  engine::WriteNumberTableHead(head, numbers.data());
  for (uint32_t old = 1, next = 1; old <= 10; ++old) {
    const uint32_t n = old == 3 || old == 7 ? 0 : next++;
    for (int b = 0; b < 4; ++b) numbers.push_back(static_cast<uint8_t>(n >> (8 * b)));
  }
  Seed("number_table", 1, numbers);
  Seed("trans_log", 1, engine::EncodeTransLog({}));
  engine::tTransData one{"ST1", engine::MakeTransId(1, 0x20000000), {"/DATA/T", "/DATA/U"}};
  engine::tTransData two{"ST2", engine::MakeTransId(2, 0x20000100), {"/DATA/V"}};
  Seed("trans_log", 2, engine::EncodeTransLog({one, two}));
}

void PoolSeeds() {
  fuzz::RunCache(
      "PPool_A", nullptr, 0, [](const std::string& directory) {
        Bytes pool, dictionary;
        if (fuzz::ReadWholeFile(directory + "PPool_A", pool)) {
          // The area as the pool uses it; the rest of the file is unused room.
          pool.resize(std::min(pool.size(), size_t{32} + engine::GetU32(&pool[16])));
          Seed("page_cache", 1, pool);
        }
        if (fuzz::ReadWholeFile(directory + "DBCDict", dictionary)) {
          dictionary.resize(std::min<size_t>(dictionary.size(), engine::GetU32(&dictionary[4])));
          Seed("cache_dictionary", 1, dictionary);
        }
      });
}

void SchemaSeeds() {
  using namespace dblayer;
  fuzz::StartDbLayer();
  TSchemaDef def;
  def.PutDataBaseTitle("Учёт");
  tpSchemaField* name = CreateSchemaField(&def, "Имя", "Имя клиента", ftAsciz, 30, 0x11, "");
  auto* code = static_cast<TpSchemaSpecField*>(CreateSchemaField(&def, "КОД", "", ftCode, 3, 0, ""));
  code->PutCharacteristic(2);
  auto* sum = static_cast<TpSchemaRealField*>(CreateSchemaField(&def, "SUM", "", ftDouble, 0, 0, ""));
  sum->PutFieldDecimals(2);
  TSubSchema* clients = CreateSubSchema(&def, "CLIENTS", "Клиенты", "DATA");
  CreateSubSchemaField(clients, code, kFieldMain | kFieldKey, "", "");
  CreateSubSchemaField(clients, name, kFieldData, "ФИО", "Фамилия");
  CreateSubSchemaField(clients, sum, kFieldData, "", "");
  TSubSchema* orders = CreateSubSchema(&def, "ORDERS", "", "");
  CreateSubSchemaField(orders, code, kFieldRef, "", "");
  def.ConstrAliases();
  auto* project = new TProject("MAIN");
  project->Tables() = {clients, orders};
  def.AddProject(project);
  core::tRamStream s(0, 4096);
  SchemaDefToStream(def, &s);
  Seed("schema_file", 1, BytesOf(s));
}

// Desktops as the application writes them, without a screen: no windows, the macros and the
// input history.
void DesktopSeeds() {
  dialogs::MacroSystem() = new dialogs::tMacroSystem();
  dialogs::MacroSystem()->RemoveHandlers();
  for (int n = 1; n <= 2; ++n) {
    if (n == 2) {
      dialogs::MacroSystem()->Macros->PutMacro(
          new dialogs::tMacroDef({0x3F00, 0}, {{0x1E61, 0}, {0x3062, 0}}, "два"));
      dialogs::MacroSystem()->Macros->PutMacro(new dialogs::tMacroDef({0x6200, 4}, {{0x1C0D, 0}}, ""));
      cellui::HistoryAdd(120, "A.DSK");
      cellui::HistoryAdd(1, "комментарий");
    }
    core::tRamStream s(0, 4096);
    const std::string sig = dialogs::DesktopSignature();
    s.WriteRaw(sig.data(), sig.size());
    dialogs::SaveDesktopToStream(s);
    Seed("desktop_file", n, BytesOf(s));
  }
  cellui::ClearHistory();
  delete dialogs::MacroSystem();
  dialogs::MacroSystem() = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
    return 2;
  }
  g_root = argv[1];
  fuzz::StartCore();
  fuzz::RegisterGraphClasses();
  ObjectSeeds();
  ResourceSeeds();
  NamedItemSeeds();
  CompressedSeeds();
  EngineSeeds();
  PoolSeeds();
  SchemaSeeds();
  fuzz::StartDialogs();
  int dialog_seed = 0;
  for (const Bytes& form : fuzz::DialogSeedForms()) Seed("dialog_forms", ++dialog_seed, form);
  DesktopSeeds();
  return g_ok ? 0 : 1;
}
