// Report-form files over damaged bytes: the bytes read as a whole ".RWF" file and as the object
// stream of a form body, against the description of MORVINA (PCMDS, PERS, DEPT) opened as the
// main database without table files. Whatever reads is repaired, counted, checked, written
// and read again; the answer to bad bytes is the stream's error or the system's message.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"

namespace {

dblayer::TSchemaDef* Morvina() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("MORVINA");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* code = field("Код", ftLongInt, 10);
  tpSchemaField* person = field("КодЛица", ftLongInt, 10);
  tpSchemaField* surname = field("Фамилия", ftAsciz, 20);
  tpSchemaField* dept = field("КодОтдела", ftLongInt, 10);
  tpSchemaField* born = field("ДатаРожд", ftDate, 10);
  tpSchemaField* title = field("Название", ftAsciz, 30);
  TSubSchema* pcmds = CreateSubSchema(def, "PCMDS", "Команды принтеров", "");
  CreateSubSchemaField(pcmds, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(pcmds, person, kFieldKey, "", "");
  TSubSchema* pers = CreateSubSchema(def, "PERS", "Лица", "");
  CreateSubSchemaField(pers, person, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(pers, surname, kFieldKey, "", "");
  CreateSubSchemaField(pers, dept, kFieldKey, "", "");
  CreateSubSchemaField(pers, born, 0, "", "");
  TSubSchema* depts = CreateSubSchema(def, "DEPT", "Отделы", "");
  CreateSubSchemaField(depts, dept, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(depts, title, 0, "", "");
  return def;
}

void Start() {
  static const bool started = [] {
    fuzz::StartCore();
    fuzz::StartDbLayer();
    requests::InitRequests();
    reportwriter::InitReportWriter();
    dblayer::ProjectOpenBySchema(core::Owned<dblayer::TSchemaDef>(Morvina()), true, "", 0);
    return true;
  }();
  (void)started;
}

// What the editor and the executor ask of a form read.
void Use(reportwriter::tFSCol& form) {
  using namespace reportwriter;
  form.RelinkFields();
  form.SetNFlags();
  for (int i = 0; i < form.Nodes()->Count(); ++i) (void)form.Nodes()->Node(i)->GetVName();
  for (int i = 0; i < form.Count(); ++i)
    for (int j = 0; j < form.Line(i)->Count(); ++j)
      if (tARField* f = form.Line(i)->Field(j)) (void)f->GetAsStr();
  CheckGroupTotalFields(form);
  const std::string image = FormFileImage(form);
  core::Owned<core::tResourceFile> again(new core::tResourceFile(fuzz::StreamOf(reinterpret_cast<const uint8_t*>(image.data()), image.size()).release()));
  tReadResult result;
  core::Owned<tFSCol> back = ReadRForm(*again, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  if (size > (1 << 16)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  try {
    {
      core::tDosStream s("F.RWF", core::kStreamCreateMode);
      if (size > 0) s.WriteRaw(data, size);
    }
    core::Owned<core::tResourceFile> file;
    reportwriter::tReadResult result;
    core::Owned<reportwriter::tFSCol> form = reportwriter::OpenRForm("F.RWF", true, file, result);
    if (form != nullptr) Use(*form);
  } catch (const std::exception&) {
    // The stream's error or the system's message: the answer to damaged bytes.
  }
  try {
    auto stream = fuzz::StreamOf(data, size);
    core::Owned<core::tSObject> object(stream->Get());
    if (auto* form = dynamic_cast<reportwriter::tFSCol*>(object.get()); form != nullptr && !form->Nodes()->Damaged)
      Use(*form);
  } catch (const std::exception&) {
  }
  return 0;
}
