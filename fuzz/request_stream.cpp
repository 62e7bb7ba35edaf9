// Stored requests over damaged bytes: whatever loads is validated, its lines rendered, copied
// through its stored form and stored again, against the description of MORVINA (PCMDS, PERS,
// DEPT and the text-bodied TXT) opened as the main database without table files.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "requests/requests.h"

namespace {

// Creates each field once in the schema and then lists it in the tables that use it, so КодЛица in
// PCMDS and in PERS is one shared field object. The caller takes ownership of the result.
dblayer::TSchemaDef* Morvina() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("MORVINA");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* code = field("Код", ftLongInt, 10);
  tpSchemaField* special = field("Спецсимвол", ftBoolean, 1);
  tpSchemaField* person = field("КодЛица", ftLongInt, 10);
  tpSchemaField* about = field("Описание", ftMemo, 200);
  tpSchemaField* surname = field("Фамилия", ftAsciz, 20);
  tpSchemaField* dept = field("КодОтдела", ftLongInt, 10);
  tpSchemaField* start = field("Нач.Данных", ftLongInt, 10);
  TSubSchema* pcmds = CreateSubSchema(def, "PCMDS", "Команды", "");
  // The first field of each table gets all three flags. КодЛица below is a key without
  // kFieldUnique here, so several commands may name one person, while PERS lists the same field as
  // its unique one.
  CreateSubSchemaField(pcmds, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(pcmds, special, 0, "", "");
  CreateSubSchemaField(pcmds, person, kFieldKey, "", "");
  CreateSubSchemaField(pcmds, about, 0, "", "");
  TSubSchema* pers = CreateSubSchema(def, "PERS", "Лица", "");
  CreateSubSchemaField(pers, person, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(pers, surname, kFieldKey, "", "");
  CreateSubSchemaField(pers, dept, kFieldKey, "", "");
  TSubSchema* depts = CreateSubSchema(def, "DEPT", "Отделы", "");
  CreateSubSchemaField(depts, dept, kFieldMain | kFieldUnique | kFieldKey, "", "");
  TSubSchema* txt = CreateSubSchema(def, "TXT", "Тексты", "");
  CreateSubSchemaField(txt, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(txt, start, 0, "TextId", "");
  return def;
}

// The static initialiser runs its body once per process, so later inputs work against the same
// open database. The schema is opened last, after the layers it relies on are started, and Owned
// hands it over to the project.
void Start() {
  static const bool started = [] {
    fuzz::StartCore();
    fuzz::StartDbLayer();
    requests::InitRequests();
    dblayer::ProjectOpenBySchema(core::Owned<dblayer::TSchemaDef>(Morvina()), true, "", 0);
    return true;
  }();
  (void)started;
}

// The text is thrown away, since producing it is the point. Nodes reached through ForBranch get
// their line rendered but not their edit parameter.
void Render(requests::tRequest* node) {
  std::string line;
  node->GetStrRepresentation(line);
  (void)node->GetEditParam();
  if (auto* logic = dynamic_cast<requests::tLogicReq*>(node))
    logic->ForBranch([](requests::tRequest* child) {
      std::string text;
      child->GetStrRepresentation(text);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  // Declared outside the try so that an object already read is still freed when a later step
  // throws.
  core::tSObject* object = nullptr;
  try {
    auto stream = fuzz::StreamOf(data, size);
    object = stream->Get();
    // The stream may yield an object of another class, which is only stored again, or null, which
    // is skipped.
    if (auto* node = dynamic_cast<requests::tRequest*>(object)) {
      node->ValidateRequest();
      Render(node);
      // A copy through the stored form, stored again.
      core::tRamStream copy(0, 4096);
      copy.Put(node);
      // Put leaves the position after the bytes written and Get reads from the current position,
      // so the copy must be rewound first.
      copy.Seek(0);
      core::tSObject* again = copy.Get();
      if (auto* copied = dynamic_cast<requests::tRequest*>(again)) Render(copied);
      fuzz::Free(again);
    } else if (object != nullptr) {
      core::tRamStream out(0, 4096);
      out.Put(object);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  fuzz::Free(object);
  return 0;
}
