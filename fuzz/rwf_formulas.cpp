// Formula texts of stored forms through the Python passes: the bytes read as a ".RWF" file
// against the description of MORVINA, and every formula, print condition and common-functions
// text of what reads compiled and checked as Python 2 text. Nothing is run: compiling is the
// reading of a stored text; the answer to bad text is a syntax error in the system's form.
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

void Check(const std::string& text, bool statements) {
  if (text.empty()) return;
  try {
    (void)reportwriter::CheckFormulaText(text, statements);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  if (size > (1 << 16)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  core::Owned<reportwriter::tFSCol> form;
  try {
    {
      core::tDosStream s("F.RWF", core::kStreamCreateMode);
      if (size > 0) s.WriteRaw(data, size);
    }
    core::Owned<core::tResourceFile> file;
    reportwriter::tReadResult result;
    form = reportwriter::OpenRForm("F.RWF", true, file, result);
  } catch (const std::exception&) {
    return 0;  // the stream's error or the system's message
  }
  if (form == nullptr) return 0;
  Check(form->CommonFuncs, true);
  for (int i = 0; i < form->Count(); ++i)
    for (int j = 0; j < form->Line(i)->Count(); ++j)
      if (reportwriter::tARField* f = form->Line(i)->Field(j)) {
        if (auto* calc = dynamic_cast<reportwriter::tRFCalc*>(f)) Check(calc->Text, false);
        Check(f->Condition, false);
      }
  return 0;
}
