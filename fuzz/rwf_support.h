// What the report-form fuzz targets share: the description of MORVINA (PCMDS, PERS, DEPT) opened
// as the main database without table files, and the bytes read as a ".RWF" file.
#ifndef FUZZ_RWF_SUPPORT_H_
#define FUZZ_RWF_SUPPORT_H_

#include <cstdint>

#include "core/file_streams.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"

namespace fuzz {

inline dblayer::TSchemaDef* MorvinaSchema() {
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
inline void StartReportForms() {
  static const bool started = [] {
    StartCore();
    StartDbLayer();
    requests::InitRequests();
    reportwriter::InitReportWriter();
    dblayer::ProjectOpenBySchema(core::Owned<dblayer::TSchemaDef>(MorvinaSchema()), true, "", 0);
    return true;
  }();
  (void)started;
}

// The bytes as the file "F.RWF" of the current Env, read as a form (null: none). Throws the
// stream's error or the system's message.
inline core::Owned<reportwriter::tFSCol> ReadFormBytes(const uint8_t* data, size_t size) {
  {
    core::tDosStream s("F.RWF", core::kStreamCreateMode);
    if (size > 0) s.WriteRaw(data, size);
  }
  core::Owned<core::tResourceFile> file;
  reportwriter::tReadResult result;
  return reportwriter::OpenRForm("F.RWF", true, file, result);
}

}  // namespace fuzz

#endif  // FUZZ_RWF_SUPPORT_H_
